/*
 * Turns prepared parts into one instance per copy, describes those to the solver and the placement
 * worker, and converts the worker's answer back into sheets with the source geometry. Outlines are
 * moved so that their bounds start at (0, 0), and the shift is kept in the instance; on the way
 * back the source rings get the same shift before they are rotated about the origin and moved into
 * place. The worker refers to parts by their position in its request, so the order list filled
 * while building the request must be passed on, with the same instances, when its result is
 * converted.
 */
#include "nesting/solvers/part_instances.h"

#include <algorithm>
#include <cmath>

#include "nesting/solvers/nfp_cache.h"

namespace ryn {
namespace {

// Maps an angle into 0 up to but not including 360: -90 gives 270 and 725 gives 5. Non-finite
// angles count as 0.
double fold_angle(double angle) {
  if (!std::isfinite(angle)) return 0.0;
  double a = std::fmod(angle, 360.0);
  if (a < 0.0) a += 360.0;
  // A tiny negative angle such as -1e-12 lands on or just below 360 after the addition; it is the
  // same direction as 0 and must compare equal to it.
  if (std::abs(a - 360.0) <= 1e-9) a = 0.0;
  return a;
}

// Keeps the first occurrence of each direction in source order: {0, 360, -90, 270} becomes {0,
// 270}. The result has at least one angle, so later code need not handle an empty list.
std::vector<double> folded_rotation_list(const std::vector<double>& source) {
  std::vector<double> out;
  for (double angle : source) {
    const double a = fold_angle(angle);
    const bool known =
        std::any_of(out.begin(), out.end(), [&](double k) { return std::abs(k - a) <= 1e-7; });
    if (!known) out.push_back(a);
  }
  if (out.empty()) out.push_back(0.0);
  return out;
}

bool finite_positive(double v) { return std::isfinite(v) && v > 0.0; }

// Tells whether the bounds leave a gap to the frame from (0, 0) to (w, h): a 100 wide frame with
// contents ending at 98 does. Contents reaching over the frame are no gap, and invalid bounds give
// false.
bool frame_not_filled(const PolygonBounds& b, double w, double h) {
  return b.valid && (b.min_x > 1e-9 || b.min_y > 1e-9 || w - b.max_x > 1e-9 || h - b.max_y > 1e-9 ||
                     (b.max_x - b.min_x) + 1e-9 < w || (b.max_y - b.min_y) + 1e-9 < h);
}

// Gives the solver a single polygon for a part. With fewer than two rings it is the cleaned
// contour or else the one ring; several rings are replaced by the hull around them all, which also
// covers the space between them.
NestPolygon placement_outline(const ContourBackendPart& part, const NestPolygonSet& n) {
  if (n.size() < 2) {
    NestPolygon c = clean_polygon(part.contour);
    if (c.size() >= 3) return c;
    if (n.size() == 1) return n.front();
    return {};
  }
  NestPolygon all;
  for (const NestPolygon& ring : n) all.insert(all.end(), ring.begin(), ring.end());
  NestPolygon hull = outline_convex_hull(all);
  if (hull.size() >= 3) return hull;
  // Reached when the rings' points yield no hull, for instance because they lie on one line; the
  // box of the rings then stands in.
  const PolygonBounds b = polygon_set_bounds(n);
  if (!b.valid) return {};
  return {{b.min_x, b.min_y}, {b.max_x, b.min_y}, {b.max_x, b.max_y}, {b.min_x, b.max_y}};
}

}  // namespace

// Components take precedence and the contour is used when none survives cleaning. The result may
// be empty, so callers check the bounds for validity.
NestPolygonSet contour_part_rings(const ContourBackendPart& part) {
  NestPolygonSet rings = clean_polygon_set(part.components);
  if (rings.empty()) rings = clean_polygon_set({part.contour});
  return rings;
}

// Builds the hull as two monotone chains over the sorted points and returns it counter-clockwise.
// Fewer than three distinct points, or points all on a line, give an empty polygon.
NestPolygon outline_convex_hull(const NestPolygon& input) {
  NestPolygon pts;
  // A NaN coordinate has no order and would break the sort below.
  for (const NestPoint& p : input) {
    if (std::isfinite(p.x) && std::isfinite(p.y)) pts.push_back(p);
  }
  // Exact sort, then runs of x within 1e-9 re-sorted by y: a strict weak order throughout.
  std::sort(pts.begin(), pts.end(), [](const NestPoint& a, const NestPoint& b) {
    return a.x < b.x || (a.x == b.x && a.y < b.y);
  });
  for (std::size_t s = 0; s < pts.size();) {
    // Without the second sort, (0, 5) would precede (1e-10, 0) although both are on the same
    // vertical within the tolerance, and the chain would visit them in the wrong order.
    std::size_t e = s + 1;
    while (e < pts.size() && pts[e].x - pts[e - 1].x <= 1e-9) ++e;
    std::sort(pts.begin() + static_cast<std::ptrdiff_t>(s),
              pts.begin() + static_cast<std::ptrdiff_t>(e),
              [](const NestPoint& a, const NestPoint& b) { return a.y < b.y; });
    s = e;
  }
  NestPolygon unique;
  for (const NestPoint& p : pts) {
    if (!unique.empty() && std::abs(p.x - unique.back().x) <= 1e-9 &&
        std::abs(p.y - unique.back().y) <= 1e-9) {
      continue;
    }
    unique.push_back(p);
  }
  if (unique.size() < 3) return {};
  const auto cross = [](const NestPoint& o, const NestPoint& a, const NestPoint& b) {
    // Positive for a left turn from o over a to b. The loops drop the middle point at 1e-9 or
    // less, so right turns and straight runs both go: of (0, 0), (5, 0), (10, 0) the middle one is
    // removed.
    return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
  };
  NestPolygon chain;
  for (const NestPoint& p : unique) {
    while (chain.size() >= 2 && cross(chain[chain.size() - 2], chain.back(), p) <= 1e-9) {
      chain.pop_back();
    }
    chain.push_back(p);
  }
  // Marks the end of the lower chain. The second loop pops only beyond this mark, so the lower
  // chain and the rightmost point, where both chains meet, stay untouched.
  const std::size_t lower = chain.size();
  // Walks back from the last point but one down to index 0; with four points it visits 2, 1, 0.
  // The decrement inside the condition keeps the unsigned counter from wrapping before the end is
  // noticed.
  for (std::size_t k = unique.size() - 1; k-- > 0;) {
    while (chain.size() > lower &&
           cross(chain[chain.size() - 2], chain.back(), unique[k]) <= 1e-9) {
      chain.pop_back();
    }
    chain.push_back(unique[k]);
  }
  // The upper chain ends on the point the lower one began with, so the repeated point is dropped.
  chain.pop_back();
  NestPolygon hull = clean_polygon(chain);
  if (polygon_signed_area(hull) < 0.0) std::reverse(hull.begin(), hull.end());
  return hull.size() < 3 ? NestPolygon{} : hull;
}

// Each part is worked out once as `base` and then copied per piece. Solver geometry comes from the
// prepared part, while the rings, preview and holes to be shown come from the part of the same
// name in the request.
std::vector<ContourPartInstance> build_contour_part_instances(
    const std::vector<ContourBackendPart>& parts, const ContourPlacementRequest& request,
    const VectorNestingSettings& settings) {
  std::vector<ContourPartInstance> out;
  std::uint64_t source_index = 0;
  for (const ContourBackendPart& prepared : parts) {
    // Skipped parts also use up no `source_index`, which therefore counts accepted parts and is
    // not a position in `parts`.
    if (prepared.qty < 1) continue;
    const NestPolygonSet r = contour_part_rings(prepared);
    const PolygonBounds b = polygon_set_bounds(r);
    // The lower corner of the rings, subtracted from the solver geometry: rings starting at (12,
    // 7) are moved by (-12, -7). It is stored below as the offset that the way back needs.
    const double u = b.valid ? b.min_x : 0.0;
    const double t = b.valid ? b.min_y : 0.0;
    const NestPolygonSet n = translate_polygon_set(r, -u, -t);
    ContourBackendPart moved = prepared;
    moved.components = n;
    moved.contour = translate_polygon(prepared.contour, -u, -t);
    // Gives a part that has components but no contour an outline to work with.
    if (moved.contour.empty() && !n.empty()) moved.contour = n.front();

    ContourPartInstance base;
    base.source_name = prepared.name;
    base.outline = placement_outline(moved, n);
    // A part of several rings collides as its single outline, not ring by ring. The rings stay as
    // they are if no outline could be made.
    base.rings = n.size() >= 2 && base.outline.size() >= 3 ? NestPolygonSet{base.outline} : n;
    // The part name serves as id and name, so the copies share one key and their NFPs can be
    // shared as well.
    base.shape_key = nfp_shape_fingerprint({prepared.name, prepared.name, "", base.outline});

    // The first request part of that name wins; without one the prepared part serves as its own
    // source.
    const ContourBackendPart* source = &prepared;
    for (const ContourBackendPart& p : request.parts) {
      if (p.name == prepared.name) {
        source = &p;
        break;
      }
    }
    base.source_rings = contour_part_rings(*source);
    const NestPolygonSet preview = clean_polygon_set(source->preview);
    const PolygonBounds pb = polygon_set_bounds(preview);
    const PolygonBounds sb = polygon_set_bounds(base.source_rings);
    // A preview is used only if its bounds enclose those of the source rings within 1e-7. With
    // rings from 0 to 100 and a preview from 0 to 90, the source rings are shown instead.
    if (preview.empty()) {
      base.source_preview_rings = base.source_rings;
    } else if (!pb.valid || !sb.valid ||
               (pb.min_x <= sb.min_x + 1e-7 && pb.min_y <= sb.min_y + 1e-7 &&
                sb.max_x <= pb.max_x + 1e-7 && sb.max_y <= pb.max_y + 1e-7)) {
      base.source_preview_rings = preview;
    } else {
      base.source_preview_rings = base.source_rings;
    }
    base.source_hole_rings = clean_polygon_set(source->holes);

    const PolygonBounds ob = polygon_bounds(base.outline);
    // Takes the declared render size first, then the extent of the source rings, then that of the
    // outline. Width and height choose independently.
    base.width = finite_positive(source->render_w) ? source->render_w
                 : sb.valid                        ? sb.max_x - sb.min_x
                 : ob.valid                        ? ob.max_x - ob.min_x
                                                   : 0.0;
    base.height = finite_positive(source->render_h) ? source->render_h
                  : sb.valid                        ? sb.max_y - sb.min_y
                  : ob.valid                        ? ob.max_y - ob.min_y
                                                    : 0.0;
    if (sb.valid) {
      // Compares with the far edge, not the extent, because the frame starts at 0: rings from 5 to
      // 105 with a render width of 100 widen the frame to 105.
      base.width = std::max(base.width, sb.max_x);
      base.height = std::max(base.height, sb.max_y);
    }
    // Applies only when both render sizes are given, and is judged after the frame was widened. A
    // gap in either the source or the prepared rings is enough.
    base.ignore_render_frame = finite_positive(source->render_w) &&
                               finite_positive(source->render_h) &&
                               (frame_not_filled(sb, base.width, base.height) ||
                                frame_not_filled(b, base.width, base.height));
    // Rotations given for the part replace the general ones from the settings; the two lists are
    // not merged.
    base.rotations = folded_rotation_list(
        !prepared.shape_rotations.empty() ? prepared.shape_rotations : settings.rotations);
    base.source_index = source_index++;
    base.frame_offset_x = base.source_offset_x = u;
    base.frame_offset_y = base.source_offset_y = t;
    base.copy_count = static_cast<std::uint64_t>(prepared.qty);
    for (std::int32_t k = 0; k < prepared.qty; ++k) {
      ContourPartInstance instance = base;
      // A single piece keeps the plain name; three pieces of "leg" become leg#1, leg#2 and leg#3,
      // with `copy_index` running from 0 to 2.
      instance.id = prepared.qty == 1 ? prepared.name : prepared.name + "#" + std::to_string(k + 1);
      instance.copy_index = static_cast<std::uint64_t>(k);
      out.push_back(std::move(instance));
    }
  }
  return out;
}

// Shapes come out in the order of the instances, so an index is valid for both lists. Width and
// height are those of the unrotated outline.
std::vector<ContourSolverShape> build_contour_solver_shapes(
    const std::vector<ContourPartInstance>& instances, const VectorNestingSettings& settings) {
  std::vector<ContourSolverShape> out;
  out.reserve(instances.size());
  for (const ContourPartInstance& instance : instances) {
    ContourSolverShape s;
    s.id = instance.id;
    s.name = instance.source_name;
    s.copy_index = instance.copy_index;
    s.copy_count = instance.copy_count;
    s.area = std::abs(polygon_signed_area(instance.outline));
    const PolygonBounds b = polygon_bounds(instance.outline);
    s.width = b.width();
    s.height = b.height();
    s.rotations = !instance.rotations.empty() ? instance.rotations : settings.rotations;
    if (s.rotations.empty()) s.rotations = {0.0};
    for (double angle : s.rotations) {
      const double a = fold_angle(angle);
      const PolygonBounds rb = polygon_bounds(rotate_polygon(instance.outline, a, {0.0, 0.0}));
      // One entry per rotation in the same order, holding the folded angle. Only the size is kept,
      // so the centre of the rotation does not matter: a 30 by 20 outline at 90 degrees is 20 by
      // 30.
      s.rotation_bounds.push_back({a, rb.width(), rb.height(), rb.valid});
    }
    out.push_back(std::move(s));
  }
  return out;
}

// `candidate.order` holds indexes into `instances`, in the order the parts are handed over.
// `order_out`, if given, is cleared and receives the index behind each part of the request.
PlacementWorkerRequest build_placement_worker_request(
    const std::vector<ContourPartInstance>& instances,
    const ExperimentalContourGeneticCandidate& candidate, const VectorNestingSettings& settings,
    std::vector<std::uint64_t>* order_out, bool allow_row_template, bool allow_left_compaction) {
  PlacementWorkerRequest r;
  r.bin_id = "-1";
  r.bin_name = "bin";
  r.bin_polygon = make_rectangle_polygon(settings.sheet_width, settings.max_length);
  r.bin_key = nfp_shape_fingerprint({"-1", "bin", "", r.bin_polygon});
  r.rotation_penalty_enabled = true;
  r.row_template_enabled = allow_row_template;
  r.left_compaction_enabled = allow_left_compaction;
  r.rotation_penalty = placement_rotation_penalty;
  // Written so that a NaN gap, like a negative one, ends as 0.
  r.spacing = settings.gap > 0.0 ? settings.gap : 0.0;
  r.parts.reserve(candidate.order.size());
  if (order_out) {
    order_out->clear();
    order_out->reserve(candidate.order.size());
  }
  for (std::size_t i = 0; i < candidate.order.size(); ++i) {
    const std::uint64_t index = candidate.order[i];
    // Unknown indexes are skipped, but rotations are still read by the slot `i`. With three
    // instances, the order {2, 9, 0} gives parts 2 and 0, rotations from slots 0 and 2, and
    // `order_out` {2, 0}.
    if (index >= instances.size()) continue;
    const ContourPartInstance& inst = instances[index];
    PlacementWorkerPart part;
    part.id = inst.id;
    part.source_name = inst.source_name;
    part.shape_key = inst.shape_key;
    part.outline = inst.outline;
    part.rings = inst.rings;
    part.rotation = i < candidate.rotations.size() ? candidate.rotations[i] : inst.rotation;
    part.width = inst.width;
    part.height = inst.height;
    part.frame_offset_x = inst.frame_offset_x;
    part.frame_offset_y = inst.frame_offset_y;
    part.ignore_render_frame = inst.ignore_render_frame;
    r.parts.push_back(std::move(part));
    if (order_out) order_out->push_back(index);
  }
  return r;
}

// The sequence matters: the offset is removed first so that the rotation turns around the part's
// own corner. With offset (12, 7), 180 degrees and target (100, 50), the point (22, 7) goes to
// (10, 0), then (-10, 0), then (90, 50).
NestPolygonSet transform_ring_set(const NestPolygonSet& rings, double ox, double oy, double angle,
                                  double x, double y) {
  NestPolygonSet out;
  for (const NestPolygon& ring : translate_polygon_set(rings, -ox, -oy)) {
    out.push_back(translate_polygon(rotate_polygon(ring, angle, {0.0, 0.0}), x, y));
  }
  return out;
}

// Box around the render frame after the same transform as the rings, so the two stay aligned. A
// 100 by 50 frame turned by 90 degrees takes up 50 by 100; a size that is not finite and positive
// gives invalid bounds.
PolygonBounds placed_frame_bounds(double w, double h, double ox, double oy, double angle, double x,
                                  double y) {
  if (!finite_positive(w) || !finite_positive(h)) return {};
  return polygon_bounds(
      transform_ring_set({make_rectangle_polygon(w, h)}, ox, oy, angle, x, y).front());
}

SolverPlacement materialize_worker_result(const PlacementWorkerResult& worker,
                                          const std::vector<ContourPartInstance>& instances,
                                          const std::vector<std::uint64_t>& order,
                                          std::uint64_t part_count) {
  SolverPlacement out;
  const PlacementWorkerStats& ws = worker.stats;
  out.stats.input_parts = part_count;
  out.stats.worker_parts = ws.input_parts;
  out.stats.passes = ws.placement_passes;
  out.stats.candidate_positions = ws.first_vertices + ws.candidate_vertices;
  out.stats.rejected_candidates = ws.render_frame_rejects + ws.small_region_skips;
  out.stats.placed = ws.placed;
  // Raised to 0 before the cast, since a negative value would become a huge unsigned one.
  out.stats.elapsed_ms = static_cast<std::uint64_t>(std::max<std::int64_t>(ws.elapsed_ms, 0));

  for (const PlacementWorkerSheet& ws_sheet : worker.sheets) {
    ContourSheet sheet;
    sheet.used_length = ws_sheet.used_length > 0.0 ? ws_sheet.used_length : 0.0;
    for (const PlacementWorkerPlacement& wp : worker.placements) {
      if (wp.sheet != ws_sheet.index) continue;
      const ContourPartInstance* inst = nullptr;
      // Maps the worker's input position to an instance, checking both steps. If either is out of
      // range, the placement keeps the worker's own geometry and frame.
      if (wp.input_index < order.size() && order[wp.input_index] < instances.size()) {
        inst = &instances[order[wp.input_index]];
      }
      ContourPlacement p;
      p.copy_id = wp.id;
      p.part_id = wp.name.empty() ? wp.id : wp.name;
      p.contour = wp.polygon;
      p.collision_rings = wp.rings;
      p.bounds = wp.polygon_bounds;
      p.x = wp.x;
      p.y = wp.y;
      p.box_x = wp.frame_x;
      p.box_y = wp.frame_y;
      p.box_w = wp.frame_width;
      p.box_h = wp.frame_height;
      p.rotation = fold_angle(wp.rotation_deg);
      if (inst) {
        const double ox = inst->source_offset_x;
        const double oy = inst->source_offset_y;
        // Uses `wp.x` and `wp.y`, the point the worker placed, because `p.x` and `p.y` get another
        // meaning below.
        p.outer_rings = transform_ring_set(inst->source_rings, ox, oy, p.rotation, wp.x, wp.y);
        p.preview_rings =
            transform_ring_set(inst->source_preview_rings, ox, oy, p.rotation, wp.x, wp.y);
        p.holes = transform_ring_set(inst->source_hole_rings, ox, oy, p.rotation, wp.x, wp.y);
        const PolygonBounds f =
            placed_frame_bounds(inst->width, inst->height, ox, oy, p.rotation, wp.x, wp.y);
        if (f.valid) {
          p.box_x = f.min_x;
          p.box_y = f.min_y;
          p.box_w = f.max_x - f.min_x;
          p.box_h = f.max_y - f.min_y;
        }
      }
      // The preview falls back to the outer rings, so these must have had their own fallback
      // first.
      if (p.outer_rings.empty()) p.outer_rings = p.collision_rings;
      if (p.preview_rings.empty()) p.preview_rings = p.outer_rings;
      bool any = false;
      for (const NestPolygon& ring : p.outer_rings) {
        const PolygonBounds rb = polygon_bounds(ring);
        // Stored for invalid rings too, so that the bounds keep the same index as their ring.
        p.ring_bounds.push_back(rb);
        if (!rb.valid) continue;
        // From here on the position is the lower corner of the shown rings: rings starting at 40
        // and 25 give 25. `any` makes the first valid ring replace the worker's point rather than
        // be compared with it.
        p.x = any ? std::min(p.x, rb.min_x) : rb.min_x;
        p.y = any ? std::min(p.y, rb.min_y) : rb.min_y;
        any = true;
      }
      p.ring_signs = ring_orientation_signs(p.outer_rings);
      sheet.placements.push_back(std::move(p));
    }
    // Empty sheets without a used length are left out, so a sheet's position here can differ from
    // the worker's index.
    if (!sheet.placements.empty() || sheet.used_length > 0.0)
      out.sheets.push_back(std::move(sheet));
  }
  for (const PlacementWorkerUnplaced& u : worker.unplaced) {
    out.unplaced.push_back({u.id, u.name.empty() ? u.id : u.name,
                            u.reason.empty() ? "not placed by SVGnest parity worker" : u.reason});
  }
  return out;
}

// Zero or a negative limit means no limit. With sheets of 5, 4 and 2 parts and a limit of 2, the
// last two parts become unplaced, 2 is returned and a placed count of 11 drops to 9.
std::size_t limit_sheet_count(SolverPlacement& placement, std::int32_t max_sheets) {
  if (max_sheets <= 0 || placement.sheets.size() <= static_cast<std::size_t>(max_sheets)) return 0;
  std::size_t moved = 0;
  for (std::size_t s = static_cast<std::size_t>(max_sheets); s < placement.sheets.size(); ++s) {
    // Has to run before the resize, which destroys the placements that are read here.
    for (const ContourPlacement& p : placement.sheets[s].placements) {
      placement.unplaced.push_back({p.copy_id, p.part_id, "sheet count limit reached"});
      ++moved;
    }
  }
  placement.sheets.resize(static_cast<std::size_t>(max_sheets));
  // The minimum keeps the unsigned count from wrapping below zero if it is smaller than the number
  // moved.
  placement.stats.placed -= std::min<std::uint64_t>(placement.stats.placed, moved);
  return moved;
}

}  // namespace ryn
