// The collision-free test of one orientation at one position: inside the sheet and at least the
// gap away from every copy already on it. Three levels of bounding-box rejection (whole
// placement, ring-bounds pairs, each ring pair) come before any exact ring test.

#include <algorithm>
#include <cmath>

#include "nesting/polygon_collision.h"
#include "nesting/vector_nesting_search.h"

namespace ryn {
namespace {

// Decides whether a candidate position is free by comparing it with the placements on the sheet
// one after another, stopping at the first collision. Cheap box tests run first; the candidate's
// rings are moved to the position only when a placement is near enough to need them. PositionRings
// keeps the moved rings and boxes for the remaining placements, so one state belongs to one
// orientation at one position and must start fresh for the next. Boxes exactly the gap apart are
// not rejected here but go on to the exact test.
bool apart_by_more_than(const PolygonBounds& a, const PolygonBounds& b, double g) {
  return b.min_x > g + a.max_x || a.min_x > g + b.max_x || b.min_y > g + a.max_y ||
         a.min_y > g + b.max_y;
}

// Falls back to computing the winding when the stored list is too short for this ring.
int sign_at(const std::vector<std::int32_t>& signs, std::size_t i, const NestPolygon& ring) {
  if (i < signs.size()) return signs[i];
  return orientation_sign(ring_signed_area(ring));
}

}  // namespace

// Does its work once per state and ignores x and y after that; the counter therefore counts
// positions that needed real rings, not calls.
void translate_candidate_rings(const ShapeOrientation& o, double x, double y, PositionRings& state,
                               VectorNestingCounters& counters) {
  if (state.translated) return;
  state.outer_rings = translate_polygon_set(o.outer_rings, x, y);
  state.preview_rings =
      o.preview_rings.empty() ? state.outer_rings : translate_polygon_set(o.preview_rings, x, y);
  state.holes = translate_polygon_set(o.holes, x, y);
  state.translated = true;
  ++counters.candidate_translations;
}

// Has its own ready flag, apart from the rings, so that the boxes can rule out a placement before
// any ring is moved.
const std::vector<PolygonBounds>& candidate_ring_bounds(const ShapeOrientation& o, double x,
                                                        double y, PositionRings& state) {
  if (!state.ring_bounds_ready) {
    state.ring_bounds = translate_bounds_list(o.ring_bounds, x, y);
    state.ring_bounds_ready = true;
  }
  return state.ring_bounds;
}

bool shapes_collide(const NestPolygon& a, const NestPolygonSet& holes_a, const NestPolygon& b,
                    const NestPolygonSet& holes_b, double gap) {
  if (shapes_overlap(a, holes_a, b, holes_b, kGeometryEpsilon)) return true;
  // With no gap to keep, the overlap test alone decides.
  if (gap <= kGeometryEpsilon) return false;
  const NestPolygon ca = clean_polygon(a);
  const NestPolygon cb = clean_polygon(b);
  if (ca.empty() || cb.empty()) return false;
  // Holes are listed together with the outer ring, so a shape lying inside a hole must also keep
  // the gap to the hole's edge.
  const NestPolygonSet list_a = make_ring_list(ca, clean_polygon_set(holes_a));
  const NestPolygonSet list_b = make_ring_list(cb, clean_polygon_set(holes_b));
  for (const NestPolygon& ra : list_a) {
    for (const NestPolygon& rb : list_b) {
      if (rings_closer_than(ra, rb, gap)) return true;
    }
  }
  return false;
}

// The bounds k must be those of o at (x, y). False also comes back on cancellation, so a caller
// that needs to tell the two apart has to ask for the cancel state itself.
bool is_collision_free(const PolygonBounds& k, const ShapeOrientation& o, double x, double y,
                       const ContourSheet& sheet, const ContourNestSettings& settings,
                       VectorNestingCounters& counters, PositionRings& state) {
  const auto cancelled = [&] { return vector_nest_cancel_requested(settings); };
  if (cancelled()) return false;
  // Touching the sheet edge is allowed, and 1e-9 absorbs rounding. The gap is kept between shapes,
  // not towards the edge.
  if (!k.valid || k.min_x < -1e-9 || k.min_y < -1e-9 || k.max_x > settings.sheet_w + 1e-9 ||
      k.max_y > settings.max_length + 1e-9) {
    return false;
  }
  const double g = std::max(settings.gap, 0.0);

  for (const ContourPlacement& p : sheet.placements) {
    if (cancelled()) return false;
    if (!p.bounds.valid || apart_by_more_than(k, p.bounds, g)) {
      ++counters.pairs_skipped_by_bounds;
      continue;
    }

    // A placement without stored ring boxes gets them from its rings, or from its single contour
    // if it has no rings.
    std::vector<PolygonBounds> placed_bounds = p.ring_bounds;
    if (placed_bounds.empty()) {
      if (!p.outer_rings.empty()) {
        placed_bounds = ring_bounds_list(p.outer_rings);
      } else if (!p.contour.empty()) {
        placed_bounds = {polygon_bounds(p.contour)};
      }
    }

    const std::vector<PolygonBounds>& cand_bounds = candidate_ring_bounds(o, x, y, state);
    // Shapes made of several rings can have overlapping overall boxes while no two of their rings
    // are near. If either box list is empty this shortcut is left out and the exact tests decide.
    if (!o.ring_bounds.empty() && !placed_bounds.empty()) {
      bool near = false;
      for (const PolygonBounds& cb : cand_bounds) {
        if (!cb.valid) continue;
        for (const PolygonBounds& pb : placed_bounds) {
          if (pb.valid && !apart_by_more_than(cb, pb, g)) {
            near = true;
            break;
          }
        }
        if (near) break;
      }
      if (!near) {
        ++counters.pairs_skipped_by_bounds;
        continue;
      }
    }

    translate_candidate_rings(o, x, y, state, counters);
    const NestPolygonSet contour_only{p.contour};
    const NestPolygonSet& rings = p.outer_rings.empty() ? contour_only : p.outer_rings;
    const std::vector<std::int32_t> placed_signs =
        p.ring_signs.empty() ? ring_orientation_signs(rings) : p.ring_signs;
    static const NestPolygonSet kNoHoles;

    for (std::size_t i = 0; i < state.outer_rings.size(); ++i) {
      if (cancelled()) return false;
      const NestPolygon& c = state.outer_rings[i];
      // Holes belong to ring 0, as prepare_part accepts them only for a shape with one outer ring;
      // further rings are tested as solid.
      const NestPolygonSet& h = i == 0 ? state.holes : kNoHoles;
      for (std::size_t j = 0; j < rings.size(); ++j) {
        if (cancelled()) return false;
        const NestPolygon& r = rings[j];
        const NestPolygonSet& hg = j == 0 ? p.holes : kNoHoles;
        // A ring without a valid box cannot be ruled out by distance, so it goes to the exact
        // test.
        const bool have_ci = i < cand_bounds.size() && cand_bounds[i].valid;
        const bool have_rj = j < placed_bounds.size() && placed_bounds[j].valid;
        if (have_ci && have_rj) {
          const PolygonBounds& a = cand_bounds[i];
          const PolygonBounds& b = placed_bounds[j];
          // With a gap of 0.25 and a ending at x = 10, a ring starting at 10.25 is still tested,
          // while one starting at 10.5 is skipped.
          if (b.min_x > g + a.max_x || a.min_x > g + b.max_x || b.min_y > g + a.max_y ||
              a.min_y > g + b.max_y) {
            continue;
          }
        }
        ++counters.ring_pair_tests;
        bool collide = false;
        // Without holes on either side the boxes and windings already at hand are reused. The
        // orientation's signs stay right at any position, since moving a ring does not change its
        // winding.
        if (h.empty() && hg.empty()) {
          const PolygonBounds bc = have_ci ? cand_bounds[i] : polygon_bounds(c);
          const PolygonBounds br = have_rj ? placed_bounds[j] : polygon_bounds(r);
          collide = rings_overlap_prepared(c, bc, sign_at(o.ring_signs, i, c), r, br,
                                           sign_at(placed_signs, j, r), kGeometryEpsilon) ||
                    (settings.gap > kGeometryEpsilon && rings_closer_than(c, r, settings.gap));
        } else {
          collide = shapes_collide(c, h, r, hg, settings.gap);
        }
        if (collide) {
          ++counters.collisions;
          return false;
        }
      }
    }
  }
  return true;
}

}  // namespace ryn
