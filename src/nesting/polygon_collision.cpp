/*
 * Decides whether rings, polygons with holes and placed copies share area or come too close, by
 * passing each question down from placements to rings to edge pairs. A bounds check usually comes
 * first, then edge pairs, then sample points, which find the containment that no edge crossing
 * shows. The prepared and the cleaning ring tests differ in who supplies clean rings, bounds and
 * signs, and then share the same steps. A placement check asks for overlap before spacing, because
 * spacing is measured between edges only. The functions keep no state and leave their arguments
 * unchanged.
 */
#include "nesting/polygon_collision.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "nesting/placement_transforms.h"

namespace ryn {
namespace {

constexpr double kEps = kGeometryEpsilon;

// Twice the signed area of triangle a, b, c, positive when c lies left of a to b: (0,0), (2,0),
// (1,3) gives 6. It grows with the length of a-b, so a fixed tolerance on it allows less distance
// on longer edges.
double cross(const NestPoint& a, const NestPoint& b, const NestPoint& c) {
  return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
}

// A value within tol of zero belongs to neither side, so an end resting on the other line gives
// false.
bool strictly_opposite(double u, double v, double tol) {
  return (u > tol && v < -tol) || (u < -tol && v > tol);
}

NestPoint midpoint(const NestPoint& a, const NestPoint& b) {
  return {(a.x + b.x) * 0.5, (a.y + b.y) * 0.5};
}

using InsideTest = bool (*)(const NestPolygon&, NestPoint, int);

// Vertex samples first, then edge midpoints: a ring whose vertices all sit on the other's
// boundary (a diamond inscribed in a square) still shows its interior through a midpoint.
bool any_sample_strictly_inside(const NestPolygon& a, const NestPolygon& b, InsideTest inside) {
  // Mode 0 leaves the boundary out, so rings that merely share an edge yield no hit here.
  for (const NestPoint& v : a) {
    if (inside(b, v, 0)) return true;
  }
  // Both directions are needed: when b lies wholly within a, no vertex of a is inside b.
  for (const NestPoint& v : b) {
    if (inside(a, v, 0)) return true;
  }
  const std::size_t na = a.size();
  for (std::size_t i = 0; i < na; ++i) {
    if (inside(b, midpoint(a[i], a[(i + 1) % na]), 0)) return true;
  }
  const std::size_t nb = b.size();
  for (std::size_t i = 0; i < nb; ++i) {
    if (inside(a, midpoint(b[i], b[(i + 1) % nb]), 0)) return true;
  }
  return false;
}

// A point is on the boundary when mode 1 accepts it and mode 0 refuses it.
bool all_vertices_on_boundary(const NestPolygon& a, const NestPolygon& b, InsideTest inside) {
  for (const NestPoint& v : a) {
    if (!inside(b, v, 1) || inside(b, v, 0)) return false;
  }
  return true;
}

// Steps shared by the prepared and the cleaning overlap tests, after the bounds check.
bool overlap_after_bounds(const NestPolygon& a, int sign_a, const NestPolygon& b, int sign_b,
                          double tol, bool preskip, InsideTest inside, double area_a,
                          double area_b) {
  const std::size_t na = a.size();
  const std::size_t nb = b.size();
  for (std::size_t i = 0; i < na; ++i) {
    const NestPoint& a1 = a[i];
    const NestPoint& a2 = a[(i + 1) % na];
    for (std::size_t j = 0; j < nb; ++j) {
      const NestPoint& b1 = b[j];
      const NestPoint& b2 = b[(j + 1) % nb];
      // segments_cross repeats this box check itself, but segments_overlap_collinear has none, so
      // the skip spares it the work.
      if (preskip && segment_boxes_separated(a1, a2, b1, b2, 0.0, tol)) continue;
      if (segments_cross(a1, a2, b1, b2, tol)) return true;
      if (!segments_overlap_collinear(a1, a2, b1, b2, tol)) continue;
      // A ring with sign +1 has its interior left of its edges, one with -1 right. e is the sign b
      // would have if its edge ran the same way as a's, so sign_a == e puts both interiors on the
      // same side of the shared stretch. Two counter-clockwise squares side by side run their
      // common edge in opposite directions: e is -1, sign_a is 1, no overlap.
      const double dot = (b2.x - b1.x) * (a2.x - a1.x) + (b2.y - b1.y) * (a2.y - a1.y);
      int e = 0;
      if (dot > kEps) {
        e = sign_b;
      } else if (dot < -kEps) {
        e = -sign_b;
      } else {
        continue;
      }
      // A sign of 0 means almost no area, hence no known interior side, so such a ring cannot
      // decide here.
      if (sign_a != 0 && sign_b != 0 && sign_a == e) return true;
    }
  }
  if (any_sample_strictly_inside(a, b, inside)) return true;
  // Each ring has all its vertices on the other's boundary and no sample fell inside, so agreement
  // of the absolute areas decides whether they count as the same shape.
  if (all_vertices_on_boundary(a, b, inside) && all_vertices_on_boundary(b, a, inside)) {
    return std::abs(std::abs(area_a) - std::abs(area_b)) <= tol;
  }
  return false;
}

// True when b's box meets a's box grown by d on all sides; boxes exactly d apart still count.
bool edge_boxes_within(const NestPoint& a1, const NestPoint& a2, const NestPoint& b1,
                       const NestPoint& b2, double d) {
  return std::min(b1.x, b2.x) <= std::max(a1.x, a2.x) + d &&
         std::max(b1.x, b2.x) >= std::min(a1.x, a2.x) - d &&
         std::min(b1.y, b2.y) <= std::max(a1.y, a2.y) + d &&
         std::max(b1.y, b2.y) >= std::min(a1.y, a2.y) - d;
}

bool bounds_within(const PolygonBounds& a, const PolygonBounds& b, double u) {
  return !(b.min_x > a.max_x + u || a.min_x > b.max_x + u || b.min_y > a.max_y + u ||
           a.min_y > b.max_y + u);
}

}  // namespace

// The margin widens the first box and tol must be exceeded on top of it. With p ending at x = 1, q
// starting at 1.5, margin 0.4 and tol 0.05, 1.45 > 1.4 separates them. A negative margin counts as
// 0.
bool segment_boxes_separated(NestPoint p1, NestPoint p2, NestPoint q1, NestPoint q2, double margin,
                             double tol) {
  const double m = std::max(margin, 0.0);
  return std::min(q1.x, q2.x) - tol > std::max(p1.x, p2.x) + m ||
         std::min(p1.x, p2.x) - m - tol > std::max(q1.x, q2.x) ||
         std::min(q1.y, q2.y) - tol > std::max(p1.y, p2.y) + m ||
         std::min(p1.y, p2.y) - m - tol > std::max(q1.y, q2.y);
}

bool segments_cross(NestPoint p1, NestPoint p2, NestPoint q1, NestPoint q2, double tol) {
  if (segment_boxes_separated(p1, p2, q1, q2, 0.0, tol)) return false;
  if (!strictly_opposite(cross(p1, p2, q1), cross(p1, p2, q2), tol)) return false;
  // The second side test is needed because q1 and q2 may straddle the line through p1-p2 far
  // beyond its ends.
  return strictly_opposite(cross(q1, q2, p1), cross(q1, q2, p2), tol);
}

bool segments_overlap_collinear(NestPoint p1, NestPoint p2, NestPoint q1, NestPoint q2,
                                double tol) {
  const double dx = p2.x - p1.x;
  const double dy = p2.y - p1.y;
  const double len = dx * dx + dy * dy;
  const double qlen = (q2.x - q1.x) * (q2.x - q1.x) + (q2.y - q1.y) * (q2.y - q1.y);
  // len and qlen are squared lengths. Dropping point-like segments here also keeps the divisions
  // by len below from dividing by zero.
  if (tol * tol >= len || tol * tol >= qlen) return false;
  if (std::abs(dx * (q1.y - p1.y) - dy * (q1.x - p1.x)) > tol) return false;
  if (std::abs(dx * (q2.y - p1.y) - dy * (q2.x - p1.x)) > tol) return false;
  // Positions of q1 and q2 along the first segment, 0 at p1 and 1 at p2.
  const double t1 = ((q1.x - p1.x) * dx + (q1.y - p1.y) * dy) / len;
  const double t2 = ((q2.x - p1.x) * dx + (q2.y - p1.y) * dy) / len;
  // The shared part is a fraction of the first segment, not a length. For (0,0)-(4,0) and
  // (3,0)-(6,0), t is 0.75 and 1.5, leaving 0.25; a second segment starting at (4,0) leaves 0 and
  // does not overlap.
  return std::min(std::max(t1, t2), 1.0) - std::max(std::min(t1, t2), 0.0) > tol;
}

// Nothing is cleaned on this path, so the vertices must already be finite. The signs must match
// the real direction of the rings, since a wrong one reverses the verdict on shared edges.
bool rings_overlap_prepared(const NestPolygon& a, const PolygonBounds& ba, int sign_a,
                            const NestPolygon& b, const PolygonBounds& bb, int sign_b, double tol) {
  if (a.size() < 3 || b.size() < 3 || !ba.valid || !bb.valid) return false;
  if (bb.min_x - tol > ba.max_x || ba.min_x - tol > bb.max_x || bb.min_y - tol > ba.max_y ||
      ba.min_y - tol > bb.max_y) {
    return false;
  }
  return overlap_after_bounds(a, sign_a, b, sign_b, tol, true, &point_in_ring, ring_signed_area(a),
                              ring_signed_area(b));
}

bool polygons_overlap(const NestPolygon& ring_a, const NestPolygon& ring_b, double tol) {
  const NestPolygon a = clean_polygon(ring_a);
  const NestPolygon b = clean_polygon(ring_b);
  // Three cleaned points are all finite, so the bounds below are valid without a check.
  if (a.size() < 3 || b.size() < 3) return false;
  const PolygonBounds ba = polygon_bounds(a);
  const PolygonBounds bb = polygon_bounds(b);
  if (ba.max_x < bb.min_x - tol || bb.max_x < ba.min_x - tol || ba.max_y < bb.min_y - tol ||
      bb.max_y < ba.min_y - tol) {
    return false;
  }
  const double area_a = polygon_signed_area(a);
  const double area_b = polygon_signed_area(b);
  return overlap_after_bounds(a, orientation_sign(area_a), b, orientation_sign(area_b), tol, false,
                              &point_in_polygon, area_a, area_b);
}

NestPolygonSet make_ring_list(const NestPolygon& ring, const NestPolygonSet& set) {
  NestPolygonSet out;
  out.reserve(set.size() + 1);
  out.push_back(ring);
  out.insert(out.end(), set.begin(), set.end());
  return out;
}

// Material is what lies strictly inside outer and neither in nor on a hole. Counting the hole's
// edge as hole lets a part that fills a hole exactly go unreported.
bool any_sample_point_inside(const NestPolygonSet& rings, const NestPolygon& outer,
                             const NestPolygonSet& holes) {
  const NestPolygonSet cleaned_holes = clean_polygon_set(holes);
  const auto inside = [&](NestPoint p) {
    if (!point_in_polygon(outer, p, 0)) return false;
    for (const NestPolygon& hole : cleaned_holes) {
      if (point_in_polygon(hole, p, 1)) return false;
    }
    return true;
  };
  for (const NestPolygon& ring : rings) {
    const std::size_t n = ring.size();
    for (std::size_t i = 0; i < n; ++i) {
      if (inside(ring[i])) return true;
      if (inside(midpoint(ring[i], ring[(i + 1) % n]))) return true;
    }
  }
  return false;
}

bool shapes_overlap(const NestPolygon& outer_a, const NestPolygonSet& holes_a,
                    const NestPolygon& outer_b, const NestPolygonSet& holes_b, double tol) {
  const NestPolygon a = clean_polygon(outer_a);
  const NestPolygon b = clean_polygon(outer_b);
  if (a.size() < 3 || b.size() < 3) return false;
  const NestPolygonSet ha = clean_polygon_set(holes_a);
  const NestPolygonSet hb = clean_polygon_set(holes_b);
  // Without holes the ring test takes over, which also judges collinear shared edges by direction.
  if (ha.empty() && hb.empty()) return polygons_overlap(a, b, tol);

  const PolygonBounds ba = polygon_bounds(a);
  const PolygonBounds bb = polygon_bounds(b);
  if (!ba.valid || !bb.valid || bb.min_x - tol > ba.max_x || bb.max_x < ba.min_x - tol ||
      bb.min_y - tol > ba.max_y || bb.max_y < ba.min_y - tol) {
    return false;
  }
  const NestPolygonSet list_a = make_ring_list(a, ha);
  const NestPolygonSet list_b = make_ring_list(b, hb);
  for (const NestPolygon& ra : list_a) {
    for (std::size_t i = 0; i < ra.size(); ++i) {
      const NestPoint& a1 = ra[i];
      const NestPoint& a2 = ra[(i + 1) % ra.size()];
      for (const NestPolygon& rb : list_b) {
        for (std::size_t j = 0; j < rb.size(); ++j) {
          // Hole edges count like outer edges, since a proper crossing of any two boundaries
          // leaves material of both shapes beside the crossing point.
          if (segments_cross(a1, a2, rb[j], rb[(j + 1) % rb.size()], tol)) return true;
        }
      }
    }
  }
  // With no crossing, one shape may still lie within the other's material. A 3..7 square in the
  // 2..8 hole of a 0..10 square has every sample in the hole, and no sample of the large shape
  // falls in it, so the answer is false.
  return any_sample_point_inside(list_a, b, hb) || any_sample_point_inside(list_b, a, ha);
}

// Only distances between edges are measured, so a ring deep inside another is not reported;
// placements_collide tests overlap first for that reason.
bool rings_closer_than(const NestPolygon& a, const NestPolygon& b, double gap) {
  if (!(gap > kEps) || a.empty() || b.empty()) return false;
  // The reduced gap and the strict comparisons below let rings exactly gap apart pass.
  const double g = std::max(gap - kEps, 0.0);
  const double g2 = g * g;
  const std::size_t na = a.size();
  const std::size_t nb = b.size();
  for (std::size_t i = 0; i < na; ++i) {
    const NestPoint& a1 = a[i];
    const NestPoint& a2 = a[(i + 1) % na];
    for (std::size_t j = 0; j < nb; ++j) {
      const NestPoint& b1 = b[j];
      const NestPoint& b2 = b[(j + 1) % nb];
      if (!edge_boxes_within(a1, a2, b1, b2, g)) continue;
      // Crossing needs its own test, because the ends may all be far away: two edges of length 10
      // crossing at their middles have every end 5 from the other edge.
      if (edge_boxes_within(a1, a2, b1, b2, kEps)) {
        const double d1 = cross(a1, a2, b1);
        const double d2 = cross(a1, a2, b2);
        const double d3 = cross(b1, b2, a1);
        const double d4 = cross(b1, b2, a2);
        if (strictly_opposite(d1, d2, kEps) && strictly_opposite(d3, d4, kEps)) return true;
        if ((std::abs(d1) <= kEps && point_on_segment(b1, a1, a2, kEps)) ||
            (std::abs(d2) <= kEps && point_on_segment(b2, a1, a2, kEps)) ||
            (std::abs(d3) <= kEps && point_on_segment(a1, b1, b2, kEps)) ||
            (std::abs(d4) <= kEps && point_on_segment(a2, b1, b2, kEps))) {
          return true;
        }
      }
      // Two segments that do not cross are closest at an end of one of them, so four end distances
      // suffice.
      if (point_segment_distance_squared(a1, b1, b2) < g2 ||
          point_segment_distance_squared(a2, b1, b2) < g2 ||
          point_segment_distance_squared(b1, a1, a2) < g2 ||
          point_segment_distance_squared(b2, a1, a2) < g2) {
        return true;
      }
    }
  }
  return false;
}

bool is_valid_polygon_with_holes(const NestPolygon& outer_ring, const NestPolygonSet& holes) {
  const NestPolygon outer = clean_polygon(outer_ring);
  if (!is_simple_polygon(outer) || std::abs(polygon_signed_area(outer)) <= kEps) return false;
  const NestPolygonSet cleaned = clean_polygon_set(holes);
  // clean_polygon_set drops rings with fewer than 3 points, so a shorter list means a degenerate
  // hole, which makes the polygon invalid.
  if (cleaned.size() < holes.size()) return false;
  const std::size_t no = outer.size();
  for (std::size_t h = 0; h < cleaned.size(); ++h) {
    const NestPolygon& hole = cleaned[h];
    if (!is_simple_polygon(hole) || std::abs(polygon_signed_area(hole)) <= kEps) return false;
    for (const NestPoint& v : hole) {
      if (!point_in_polygon(outer, v, 0)) return false;
    }
    const std::size_t nh = hole.size();
    for (std::size_t i = 0; i < no; ++i) {
      for (std::size_t j = 0; j < nh; ++j) {
        // Vertices inside are not enough: in a concave outer ring a hole edge can leave and
        // re-enter between two inner vertices. Touching the outer ring is refused too.
        if (edges_cross_or_touch(outer[i], outer[(i + 1) % no], hole[j], hole[(j + 1) % nh])) {
          return false;
        }
      }
    }
    // Comparing with earlier holes only visits each pair once. Holes may touch each other but not
    // overlap or nest.
    for (std::size_t k = 0; k < h; ++k) {
      if (polygons_overlap(hole, cleaned[k], kEps)) return false;
    }
  }
  return true;
}

// The first non-empty source wins, and its rings are returned uncleaned. With no source the list
// is empty and placements_collide finds no collision from rings.
NestPolygonSet placement_collision_rings(const ContourPlacement& p) {
  if (!p.collision_rings.empty()) return p.collision_rings;
  if (!p.outer_rings.empty()) return p.outer_rings;
  if (!p.contour.empty()) return {p.contour};
  return {};
}

bool placements_collide(const ContourPlacement& a, const ContourPlacement& b, double gap) {
  const PolygonBounds ba = placement_stored_bounds(a);
  const PolygonBounds bb = placement_stored_bounds(b);
  if (!ba.valid || !bb.valid) return false;
  const double u = std::max(gap, 0.0);
  if (!bounds_within(ba, bb, u)) return false;
  const NestPolygonSet rings_a = placement_collision_rings(a);
  const NestPolygonSet rings_b = placement_collision_rings(b);
  for (const NestPolygon& ra : rings_a) {
    const PolygonBounds rba = polygon_bounds(ra);
    for (const NestPolygon& rb : rings_b) {
      const PolygonBounds rbb = polygon_bounds(rb);
      if (!rba.valid || !rbb.valid || !bounds_within(rba, rbb, u)) continue;
      // Each ring is passed without holes and so counts as solid: a copy lying inside a ring of
      // the other collides.
      if (shapes_overlap(ra, {}, rb, {}, kEps)) return true;
      // For a gap of 1e-9 or less only overlap counts, so copies may touch; with a larger gap
      // touching is a collision.
      if (gap > kEps) {
        const NestPolygon ca = clean_polygon(ra);
        const NestPolygon cb = clean_polygon(rb);
        if (!ca.empty() && !cb.empty() && rings_closer_than(ca, cb, gap)) return true;
      }
    }
  }
  return false;
}

}  // namespace ryn
