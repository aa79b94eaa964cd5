/*
 * Moves the edges of a ring outward by a distance and checks that the result is still a sound
 * outline. grow_solver_ring cleans the ring, tries the Clipper offset, then the rectilinear one,
 * and tests whichever it got. The two helpers refuse differently: the Clipper one mostly returns
 * an empty ring, which triggers the fallback, while the rectilinear one returns its cleaned input,
 * whose unchanged area then fails the caller's growth test.
 */
#include "nesting/solvers/solver_ring_growth.h"

#include <cmath>
#include <vector>

#include "nesting/solvers/clipper_ops.h"
#include "nesting/solvers/contour_proxy.h"

namespace ryn {
namespace {

constexpr double kPrepEps = 1e-8;

double abs_area(const NestPolygon& ring) { return std::abs(polygon_signed_area(ring)); }

}  // namespace

bool is_rectilinear_ring(const NestPolygon& ring) {
  const std::size_t n = ring.size();
  if (n < 3) return false;
  for (std::size_t i = 0; i < n; ++i) {
    const double dx = std::abs(ring[(i + 1) % n].x - ring[i].x);
    const double dy = std::abs(ring[(i + 1) % n].y - ring[i].y);
    // Equal answers mean a slanted edge when both are true and a zero-length edge when both are
    // false; either one disqualifies the ring.
    if ((dx > kPrepEps) == (dy > kPrepEps)) return false;
  }
  return true;
}

NestPolygon grow_solver_ring(const NestPolygon& ring, double d) {
  const NestPolygon p = remove_collinear_vertices(ring);
  // Written as a negated comparison so that a NaN distance also leaves the ring ungrown.
  if (!(d > kPrepEps) || p.size() < 3) return p;
  NestPolygon v = grow_ring_with_clipper(p, d);
  if (v.size() < 3) v = grow_rectilinear_ring(p, d);
  // The vertex cap is tighter than the one in grow_ring_with_clipper: a square may come out with
  // at most 12 vertices here, against 28 there.
  const bool accepted = v.size() >= 3 && is_simple_polygon(v) && abs_area(p) > kPrepEps &&
                        abs_area(v) > abs_area(p) + kPrepEps && v.size() <= 2 * p.size() + 4 &&
                        ring_samples_inside(p, v);
  return make_clockwise(accepted ? v : p);
}

NestPolygon grow_ring_with_clipper(const NestPolygon& ring, double d) {
  const NestPolygon q = remove_collinear_vertices(ring);
  if (!(d > kPrepEps) || q.size() < 3) return q;
  if (abs_area(q) <= kPrepEps || !is_simple_polygon(q)) return {};
  NestPolygon o = make_clockwise(remove_collinear_vertices(clipper_offset_ring(q, d)));
  if (o.size() >= 3 && is_simple_polygon(o) && abs_area(o) > abs_area(q) + kPrepEps &&
      o.size() <= 3 * q.size() + 16 && ring_samples_inside(q, o)) {
    return o;
  }
  return {};
}

NestPolygon grow_rectilinear_ring(const NestPolygon& ring, double d) {
  const NestPolygon q = remove_collinear_vertices(ring);
  const std::size_t n = q.size();
  if (!(d > kPrepEps) || n < 3) return q;
  const double a = polygon_signed_area(q);
  if (std::abs(a) <= kPrepEps) return q;
  if (!is_rectilinear_ring(q) || !is_simple_polygon(q)) return q;
  const bool ccw = a >= 0.0;

  struct Line {
    NestPoint start;
    NestPoint dir;
  };
  std::vector<Line> edges;
  edges.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const NestPoint& s = q[i];
    const NestPoint& e = q[(i + 1) % n];
    const double dx = e.x - s.x;
    const double dy = e.y - s.y;
    const double len = std::sqrt(dx * dx + dy * dy);
    if (len <= kPrepEps) return q;
    // Outward normal scaled to d; its sign depends on the winding. For a counter-clockwise ring,
    // the edge from (0,0) to (4,0) with d = 0.5 gives (0, -0.5) and so moves down.
    const double nx = (ccw ? dy : -dy) * d / len;
    const double ny = (ccw ? -dx : dx) * d / len;
    edges.push_back({{s.x + nx, s.y + ny}, {dx, dy}});
  }

  NestPolygon grown;
  grown.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const Line& prev = edges[(i + n - 1) % n];
    const Line& cur = edges[i];
    const NestPoint& s = prev.start;
    const NestPoint& u = prev.dir;
    const NestPoint& t0 = cur.start;
    const NestPoint& w = cur.dir;
    // New corner i is where the shifted previous and current edges cross; a denominator near zero
    // means they are parallel. For a 4 by 2 rectangle at the origin and d = 0.5, the lines from
    // (-0.5, 2) along (0, -2) and from (0, -0.5) along (4, 0) give den = 8 and t = 1.25, so the
    // corner is (-0.5, -0.5).
    const double den = w.y * u.x - w.x * u.y;
    if (std::abs(den) <= kPrepEps) return q;
    const double t = ((t0.x - s.x) * w.y - (t0.y - s.y) * w.x) / den;
    const NestPoint v{s.x + t * u.x, s.y + t * u.y};
    if (!std::isfinite(v.x) || !std::isfinite(v.y)) return q;
    grown.push_back(v);
  }

  NestPolygon o = remove_collinear_vertices(grown);
  if (o.size() < 3) return q;
  const double oa = polygon_signed_area(o);
  if ((ccw && oa < 0.0) || (!ccw && oa > 0.0)) o = NestPolygon(o.rbegin(), o.rend());
  // Opposite sides of a notch narrower than 2 * d move past each other, so the moved outline must
  // prove itself simple, rectilinear and larger before it replaces the input.
  if (o.size() > 2 * n + 4 || !is_rectilinear_ring(o) || !is_simple_polygon(o) ||
      std::abs(polygon_signed_area(o)) <= std::abs(a) + kPrepEps) {
    return q;
  }
  return ring_samples_inside(q, o) ? o : q;
}

}  // namespace ryn
