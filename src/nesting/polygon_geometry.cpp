/*
 * Cleans, measures, tests, moves and simplifies rings, returning new values and leaving the input
 * as it was. polygon_signed_area and point_in_polygon clean their ring first, while
 * ring_signed_area and point_in_ring run the same helpers on the points as given. Simplicity rests
 * on raw cross products and the point-on-segment test, applied to pairs of edges that share no
 * end. Closed-ring simplification checks its own result with those area and simplicity tests
 * before handing it out.
 */
#include "nesting/polygon_geometry.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace ryn {
namespace {

constexpr double kPi = 3.141592653589793;

bool finite_point(const NestPoint& p) { return std::isfinite(p.x) && std::isfinite(p.y); }

// Each axis is compared alone, so points up to about 1.41e-9 apart diagonally still match.
bool same_point(const NestPoint& a, const NestPoint& b) {
  return std::abs(a.x - b.x) <= kGeometryEpsilon && std::abs(a.y - b.y) <= kGeometryEpsilon;
}

double shoelace(const NestPolygon& ring) {
  const std::size_t n = ring.size();
  if (n < 3) return 0.0;
  double sum = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const NestPoint& a = ring[i];
    // The modulo supplies the implied closing edge. The rectangle (0,0), (2,0), (2,3), (0,3) sums
    // 0 + 6 + 6 + 0 = 12, giving an area of 6.
    const NestPoint& b = ring[(i + 1) % n];
    sum += a.x * b.y - b.x * a.y;
  }
  return 0.5 * sum;
}

void widen(PolygonBounds& bounds, const NestPoint& p) {
  if (!finite_point(p)) return;
  // The first finite point sets both corners; widening the default zero box instead would pull the
  // origin into the bounds.
  if (!bounds.valid) {
    bounds = {p.x, p.y, p.x, p.y, true};
    return;
  }
  bounds.min_x = std::min(bounds.min_x, p.x);
  bounds.min_y = std::min(bounds.min_y, p.y);
  bounds.max_x = std::max(bounds.max_x, p.x);
  bounds.max_y = std::max(bounds.max_y, p.y);
}

double cross(const NestPoint& a, const NestPoint& b, const NestPoint& c) {
  return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
}

bool in_ring(const NestPolygon& ring, NestPoint point, int boundary_mode) {
  const std::size_t n = ring.size();
  if (n < 3 || !finite_point(point)) return false;
  // The boundary is settled first, because the crossing count below gives no dependable answer for
  // points on an edge.
  for (std::size_t i = 0; i < n; ++i) {
    if (point_on_segment(point, ring[i], ring[(i + 1) % n], kGeometryEpsilon)) {
      return boundary_mode == 1;
    }
  }
  bool inside = false;
  for (std::size_t i = 0, j = n - 1; i < n; j = i++) {
    const NestPoint& pi = ring[i];
    const NestPoint& pj = ring[j];
    // Counts edges crossed by a ray towards +x; an odd count means inside. The strict comparison
    // on both ends counts a vertex at the ray's height consistently for its two edges, and skips
    // horizontal edges, so the division never meets a zero height difference.
    if ((point.y < pi.y) != (point.y < pj.y) &&
        point.x < (pj.x - pi.x) * (point.y - pi.y) / (pj.y - pi.y) + pi.x) {
      inside = !inside;
    }
  }
  return inside;
}

// Marks the points of (start, end) that Douglas-Peucker keeps; the recursion on the right half
// is a loop so that long runs do not deepen the stack twice.
void mark_span(const NestPolygon& ring, std::size_t start, std::size_t end, double tolerance,
               std::vector<char>& keep) {
  while (end > start + 1) {
    double best = -1.0;
    std::size_t pos = start;
    for (std::size_t i = start + 1; i < end; ++i) {
      // The distance is to the segment, not to its endless line, so a run that doubles back beyond
      // an end is still seen as far away.
      const double d = std::sqrt(point_segment_distance_squared(ring[i], ring[start], ring[end]));
      if (d > best) {
        best = d;
        pos = i;
      }
    }
    // best stays at -1 only if no distance compared greater, and with a positive tolerance that
    // returns here. Past this line pos therefore lies strictly between start and end, so both
    // halves shrink and the work ends.
    if (best <= tolerance) return;
    keep[pos] = 1;
    mark_span(ring, start, pos, tolerance, keep);
    start = pos;
  }
}

}  // namespace

NestPolygon clean_polygon(const NestPolygon& ring) {
  NestPolygon out;
  out.reserve(ring.size());
  for (const NestPoint& p : ring) {
    if (!finite_point(p)) continue;
    // Comparison is with the last kept point, so tiny steps cannot add up unnoticed: x values 0,
    // 0.6e-9 and 1.2e-9 keep the first and the third.
    if (!out.empty() && same_point(p, out.back())) continue;
    out.push_back(p);
  }
  if (out.size() >= 2 && same_point(out.back(), out.front())) out.pop_back();
  return out;
}

// Dropped rings shift the later ones, so positions in the result need not match the input;
// is_valid_polygon_with_holes compares the sizes to detect a loss.
NestPolygonSet clean_polygon_set(const NestPolygonSet& rings) {
  NestPolygonSet out;
  for (const NestPolygon& ring : rings) {
    NestPolygon cleaned = clean_polygon(ring);
    if (cleaned.size() >= 3) out.push_back(std::move(cleaned));
  }
  return out;
}

double polygon_signed_area(const NestPolygon& ring) { return shoelace(clean_polygon(ring)); }

double ring_signed_area(const NestPolygon& ring) { return shoelace(ring); }

int orientation_sign(double signed_area) {
  if (signed_area > kGeometryEpsilon) return 1;
  if (signed_area < -kGeometryEpsilon) return -1;
  return 0;
}

PolygonBounds polygon_bounds(const NestPolygon& ring) {
  PolygonBounds bounds;
  for (const NestPoint& p : ring) widen(bounds, p);
  return bounds;
}

PolygonBounds polygon_set_bounds(const NestPolygonSet& rings) {
  PolygonBounds bounds;
  for (const NestPolygon& ring : rings) {
    for (const NestPoint& p : ring) widen(bounds, p);
  }
  return bounds;
}

PolygonBounds unite_bounds(const PolygonBounds& a, const PolygonBounds& b) {
  // With both sides invalid a fresh zero box is returned, whatever numbers they carried.
  if (!a.valid) return b.valid ? b : PolygonBounds{};
  if (!b.valid) return a;
  return {std::min(a.min_x, b.min_x), std::min(a.min_y, b.min_y), std::max(a.max_x, b.max_x),
          std::max(a.max_y, b.max_y), true};
}

double point_segment_distance_squared(NestPoint p, NestPoint a, NestPoint b) {
  const double dx = b.x - a.x;
  const double dy = b.y - a.y;
  const double len2 = dx * dx + dy * dy;
  // A point-like segment is measured from a, which keeps the division below away from a zero or
  // tiny len2.
  if (len2 <= 1e-18) {
    return (p.x - a.x) * (p.x - a.x) + (p.y - a.y) * (p.y - a.y);
  }
  double t = ((p.x - a.x) * dx + (p.y - a.y) * dy) / len2;
  // Clamping moves the nearest point to an end when the projection falls outside. For p (5,3) and
  // segment (0,0)-(4,0), t is 1.25, becomes 1, and the result is 1 + 9 = 10.
  t = std::min(t, 1.0);
  t = std::max(t, 0.0);
  const double qx = a.x + t * dx - p.x;
  const double qy = a.y + t * dy - p.y;
  return qx * qx + qy * qy;
}

bool point_on_segment(NestPoint p, NestPoint a, NestPoint b, double tolerance) {
  // c is the distance from the line times the segment length: at tolerance 1e-9 a segment of
  // length 100 accepts only 1e-11 off the line. The box comparisons then confine the point to the
  // stretch between the ends.
  const double c = (b.x - a.x) * (p.y - a.y) - (p.x - a.x) * (b.y - a.y);
  return std::abs(c) <= tolerance && std::min(a.x, b.x) - tolerance <= p.x &&
         p.x <= std::max(a.x, b.x) + tolerance && std::min(a.y, b.y) - tolerance <= p.y &&
         p.y <= std::max(a.y, b.y) + tolerance;
}

// The ring is copied and cleaned on each call, which adds up in loops over many points;
// point_in_ring avoids that for rings that are already clean.
bool point_in_polygon(const NestPolygon& ring, NestPoint point, int boundary_mode) {
  return in_ring(clean_polygon(ring), point, boundary_mode);
}

bool point_in_ring(const NestPolygon& ring, NestPoint point, int boundary_mode) {
  return in_ring(ring, point, boundary_mode);
}

bool edges_cross_or_touch(NestPoint p, NestPoint s, NestPoint q, NestPoint r) {
  constexpr double eps = kGeometryEpsilon;
  if (std::min(q.x, r.x) - eps > std::max(p.x, s.x) ||
      std::min(p.x, s.x) - eps > std::max(q.x, r.x) ||
      std::min(q.y, r.y) - eps > std::max(p.y, s.y) ||
      std::min(p.y, s.y) - eps > std::max(q.y, r.y)) {
    return false;
  }
  const double f = cross(p, s, q);
  const double g = cross(p, s, r);
  const double e = cross(q, r, p);
  const double h = cross(q, r, s);
  const auto opposite = [](double u, double v) {
    return (u > eps && v < -eps) || (u < -eps && v > eps);
  };
  if (opposite(f, g) && opposite(e, h)) return true;
  // One end resting on the other edge counts as contact. This also covers collinear edges that
  // overlap, since at least one end then lies on the other edge.
  return (std::abs(f) <= eps && point_on_segment(q, p, s, eps)) ||
         (std::abs(g) <= eps && point_on_segment(r, p, s, eps)) ||
         (std::abs(e) <= eps && point_on_segment(p, q, r, eps)) ||
         (std::abs(h) <= eps && point_on_segment(s, q, r, eps));
}

bool is_simple_polygon(const NestPolygon& input) {
  const NestPolygon ring = clean_polygon(input);
  const std::size_t n = ring.size();
  if (n < 3) return false;
  // Refuses rings folded flat and also figure eights whose two lobes cancel.
  if (std::abs(shoelace(ring)) <= kGeometryEpsilon) return false;
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = i + 1; j < n; ++j) {
      // Edges i and j are adjacent when they share an end, the last and first edge included.
      if (j == i + 1 || (i == 0 && j == n - 1)) continue;
      // Neighbours had to be skipped because their shared end would always count as touching. A
      // ring of 4 tests only pairs (0,2) and (1,3), a triangle none. A ring that pinches at a
      // repeated vertex is not simple.
      if (edges_cross_or_touch(ring[i], ring[(i + 1) % n], ring[j], ring[(j + 1) % n])) {
        return false;
      }
    }
  }
  return true;
}

// Counter-clockwise from the origin when both sizes are positive, so its signed area is positive.
NestPolygon make_rectangle_polygon(double width, double height) {
  return {{0.0, 0.0}, {width, 0.0}, {width, height}, {0.0, height}};
}

double normalize_rotation_degrees(double angle) {
  if (!std::isfinite(angle)) return 0.0;
  // fmod keeps the sign, so -90 stays -90 and becomes 270 on the next line.
  double a = std::fmod(angle, 360.0);
  if (a < 0.0) a += 360.0;
  // Folds values just under a full turn to 0, including a tiny negative angle that the addition
  // brought up to 360.
  if (std::abs(a - 360.0) <= kGeometryEpsilon) return 0.0;
  return a;
}

// Positive angles turn counter-clockwise with y up. Quarter turns are not exact, because the
// cosine of the rounded angle is a tiny non-zero number, so compare results with a tolerance.
NestPolygon rotate_polygon(const NestPolygon& ring, double angle_degrees, NestPoint pivot) {
  const double theta = angle_degrees * kPi / 180.0;
  const double c = std::cos(theta);
  const double s = std::sin(theta);
  NestPolygon out;
  out.reserve(ring.size());
  for (const NestPoint& p : ring) {
    const double dx = p.x - pivot.x;
    const double dy = p.y - pivot.y;
    out.push_back({pivot.x + dx * c - dy * s, pivot.y + dx * s + dy * c});
  }
  return out;
}

NestPolygonSet rotate_translate_polygon_set(const NestPolygonSet& rings, double angle_degrees,
                                            double dx, double dy) {
  NestPolygonSet out;
  out.reserve(rings.size());
  for (const NestPolygon& ring : rings) {
    // The turn about (0,0) comes before the shift: (1,0) turned by 90 and moved by dx 5 lands near
    // (5,1), whereas shifting first would give (0,6).
    out.push_back(translate_polygon(rotate_polygon(ring, angle_degrees, {0.0, 0.0}), dx, dy));
  }
  return out;
}

NestPolygon translate_polygon(const NestPolygon& ring, double dx, double dy) {
  NestPolygon out;
  out.reserve(ring.size());
  for (const NestPoint& p : ring) out.push_back({p.x + dx, p.y + dy});
  return out;
}

NestPolygonSet translate_polygon_set(const NestPolygonSet& rings, double dx, double dy) {
  NestPolygonSet out;
  out.reserve(rings.size());
  for (const NestPolygon& ring : rings) out.push_back(translate_polygon(ring, dx, dy));
  return out;
}

NestPolygon simplify_polyline(const NestPolygon& ring, double tolerance) {
  const std::size_t n = ring.size();
  // The negated comparison also catches a NaN tolerance, which returns the ring unchanged.
  if (n < 3 || !(tolerance > 0.0)) return ring;
  std::vector<char> keep(n, 0);
  keep[0] = 1;
  keep[n - 1] = 1;
  mark_span(ring, 0, n - 1, tolerance, keep);
  NestPolygon out;
  for (std::size_t i = 0; i < n; ++i) {
    if (keep[i]) out.push_back(ring[i]);
  }
  return out;
}

NestPolygon simplify_polygon(const NestPolygon& ring, double tolerance, bool closed) {
  NestPolygon cleaned = clean_polygon(ring);
  const std::size_t n = cleaned.size();
  if (n < 3 || !(tolerance > 0.0)) return cleaned;
  if (!closed) return simplify_polyline(cleaned, tolerance);
  if (n == 3) return cleaned;

  // Point 0 and the point farthest from it become the fixed ends of both chains, so neither can be
  // simplified away.
  std::size_t far = 0;
  double far_d2 = 0.0;
  for (std::size_t i = 1; i < n; ++i) {
    const double dx = cleaned[i].x - cleaned[0].x;
    const double dy = cleaned[i].y - cleaned[0].y;
    const double d2 = dx * dx + dy * dy;
    if (d2 > far_d2) {
      far_d2 = d2;
      far = i;
    }
  }
  if (far == 0) return cleaned;

  const NestPolygon chain_one(cleaned.begin(),
                              cleaned.begin() + static_cast<std::ptrdiff_t>(far) + 1);
  NestPolygon chain_two(cleaned.begin() + static_cast<std::ptrdiff_t>(far), cleaned.end());
  // The second chain ends at point 0 again, so the closing edge is simplified as well.
  chain_two.push_back(cleaned[0]);
  const NestPolygon one = simplify_polyline(chain_one, tolerance);
  const NestPolygon two = simplify_polyline(chain_two, tolerance);

  NestPolygon joined = one;
  // The ends of the second chain are already in the first, so only its inner points are added. For
  // a square with far = 2 the chains 0,1,2 and 2,3,0 join to 0,1,2,3.
  if (two.size() > 2) joined.insert(joined.end(), two.begin() + 1, two.end() - 1);
  NestPolygon result = clean_polygon(joined);
  // A large tolerance can flatten both chains to the two split points, and separately simplified
  // chains can cross; either case returns the cleaned ring.
  if (result.size() >= 3 && std::abs(polygon_signed_area(result)) > kGeometryEpsilon &&
      is_simple_polygon(result)) {
    return result;
  }
  return cleaned;
}

}  // namespace ryn
