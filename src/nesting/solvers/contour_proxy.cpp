/*
 * Turns a part's outline into a lighter proxy ring and records how it was obtained.
 * build_contour_shape drives the work: it cleans the ring, makes it clockwise, measures vertex
 * count, concavity and fill ratio, and from these and the configured mode picks the ring itself, a
 * simplified ring or a grid proxy. The grid proxy is the convex hull of the grid cells the ring
 * occupies, simplified again to the vertex budget. Rings that cannot be used come back with fewer
 * than three points or empty instead of as errors, so callers test the size. Nothing is shared
 * between calls.
 */
#include "nesting/solvers/contour_proxy.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

namespace ryn {
namespace {

// Serves as two kinds of limit: on cross products, which are areas, and in convex_hull also on
// coordinate differences, which are lengths.
constexpr double kPrepEps = 1e-8;

// Twice the signed area of the triangle; positive when the path turns right at v. For (0,0),
// (0,1), (1,1) it gives 1. Its sign is opposite to that of cross() below, so the two are not
// interchangeable.
double turn(const NestPoint& prev, const NestPoint& v, const NestPoint& next) {
  return (next.x - prev.x) * (v.y - prev.y) - (next.y - prev.y) * (v.x - prev.x);
}

double cross(const NestPoint& o, const NestPoint& a, const NestPoint& b) {
  return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
}

// Millimetre settings in inches; negative (and NaN) values count as 0.
double mm_to_inches(double mm) { return mm > 0.0 ? mm / 25.4 : 0.0; }

// Rounds up so the cells cover the whole extent: 2.5 over cells of 1 gives 3. NaN and values below
// 1 give 1, so callers can divide by the result. The upper limit comes before the cast because
// converting a double beyond the 64-bit range is undefined.
std::uint64_t cell_count(double extent, double cell) {
  const double n = std::ceil(extent / cell);
  if (!(n >= 1.0)) return 1;
  if (n >= 1.8e19) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(n);
}

// A convex ring turns the same way at each corner, so two opposite turns prove a concavity,
// whichever way the ring runs. Nearly straight corners are skipped since their sign is only
// rounding noise. Triangles cannot be concave.
bool concave_ring(const NestPolygon& s) {
  const NestPolygon c = remove_collinear_vertices(s);
  const std::size_t n = c.size();
  if (n < 4) return false;
  int seen = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double t = turn(c[(i + n - 1) % n], c[i], c[(i + 1) % n]);
    if (std::abs(t) <= kPrepEps) continue;
    const int sign = t > 0 ? 1 : -1;
    if (seen != 0 && sign != seen) return true;
    seen = sign;
  }
  return false;
}

}  // namespace

// Each vertex is judged against its neighbours in the cleaned ring, not against those kept so far,
// so the starting vertex does not matter. The limit is an area, not an angle: a right corner with
// legs of 0.00005 gives 2.5e-9 and is dropped. If fewer than three vertices would remain, the
// cleaned ring is returned.
NestPolygon remove_collinear_vertices(const NestPolygon& ring) {
  NestPolygon c = clean_polygon(ring);
  const std::size_t n = c.size();
  if (n <= 3) return c;
  NestPolygon kept;
  kept.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (std::abs(turn(c[(i + n - 1) % n], c[i], c[(i + 1) % n])) > kPrepEps) kept.push_back(c[i]);
  }
  return kept.size() < 3 ? c : kept;
}

// Reverses a ring of positive signed area; zero-area rings and those under three points keep their
// order.
NestPolygon make_clockwise(const NestPolygon& ring) {
  if (ring.size() >= 3 && polygon_signed_area(ring) > 0.0) return {ring.rbegin(), ring.rend()};
  return ring;
}

NestPolygon convex_hull(const NestPolygon& input) {
  NestPolygon pts;
  pts.reserve(input.size());
  for (const NestPoint& p : input) {
    // Non-finite points must go before sorting: a NaN breaks the ordering std::sort relies on.
    if (std::isfinite(p.x) && std::isfinite(p.y)) pts.push_back(p);
  }
  if (pts.size() >= 2) {
    // x values within 1e-8 count as equal and are then ordered by y. An exact sort followed by
    // a y sort of each run of near-equal x keeps the comparison a strict weak order.
    std::sort(pts.begin(), pts.end(), [](const NestPoint& a, const NestPoint& b) {
      return a.x < b.x || (a.x == b.x && a.y < b.y);
    });
    for (std::size_t start = 0; start < pts.size();) {
      std::size_t end = start + 1;
      while (end < pts.size() && pts[end].x - pts[end - 1].x <= kPrepEps) ++end;
      std::sort(pts.begin() + static_cast<std::ptrdiff_t>(start),
                pts.begin() + static_cast<std::ptrdiff_t>(end),
                [](const NestPoint& a, const NestPoint& b) { return a.y < b.y; });
      start = end;
    }
    // After the sort equal points are neighbours, so comparing with the last kept point is enough.
    NestPolygon unique;
    for (const NestPoint& p : pts) {
      if (!unique.empty() && std::abs(p.x - unique.back().x) <= kPrepEps &&
          std::abs(p.y - unique.back().y) <= kPrepEps) {
        continue;
      }
      unique.push_back(p);
    }
    pts = std::move(unique);
  }
  if (pts.size() < 3) return pts;

  // Lower half of the hull, left to right. A point that does not make a strict left turn is
  // popped, which also drops points along a straight edge.
  NestPolygon chain;
  for (const NestPoint& p : pts) {
    while (chain.size() >= 2 && cross(chain[chain.size() - 2], chain.back(), p) <= kPrepEps) {
      chain.pop_back();
    }
    chain.push_back(p);
  }
  // The upper half walks back from the second-last point. `lower` guards the finished half: pops
  // stop there, so the rightmost point stays as the base of the new half. Points all on one line
  // leave a chain of two.
  const std::size_t lower = chain.size();
  for (std::size_t k = pts.size() - 1; k-- > 0;) {
    const NestPoint& p = pts[k];
    while (chain.size() > lower && cross(chain[chain.size() - 2], chain.back(), p) <= kPrepEps) {
      chain.pop_back();
    }
    chain.push_back(p);
  }
  chain.pop_back();  // the first point again
  return remove_collinear_vertices(chain);
}

// Tests the vertices and edge midpoints of `inner`; the midpoints catch an edge that spans a notch
// of `outer` with both ends inside. True speaks for those samples only, and an empty `inner` gives
// true.
bool ring_samples_inside(const NestPolygon& inner, const NestPolygon& outer) {
  const std::size_t n = inner.size();
  for (std::size_t i = 0; i < n; ++i) {
    const NestPoint& a = inner[i];
    const NestPoint& b = inner[(i + 1) % n];
    if (!point_in_polygon(outer, a, 1)) return false;
    if (!point_in_polygon(outer, {(a.x + b.x) * 0.5, (a.y + b.y) * 0.5}, 1)) return false;
  }
  return true;
}

NestPolygon simplify_to_vertex_budget(const NestPolygon& ring, std::uint64_t budget,
                                      double tolerance) {
  NestPolygon r = remove_collinear_vertices(ring);
  // A ring already within budget returns here without the tolerance being applied at all.
  if (r.size() <= budget) return r;
  const PolygonBounds b = polygon_bounds(r);
  const double extent = b.valid ? std::max(b.width(), b.height()) : tolerance;
  // The floor lets a tolerance of 0 grow by multiplication.
  double t = std::max(tolerance, 1e-6);
  for (int round = 0; round < 12; ++round) {
    NestPolygon c = remove_collinear_vertices(simplify_polygon(r, t, true));
    // Only a smaller ring that still has an area's worth of points is accepted, and the next round
    // starts from it. The tolerance grows 1.6 times a round, to about 176 times its start in the
    // twelfth, so the result can still exceed the budget.
    if (c.size() >= 3 && c.size() < r.size()) {
      r = std::move(c);
      if (r.size() <= budget) return r;
    }
    t *= 1.6;
    if (t > 2.0 * extent) return r;
  }
  return r;
}

NestPolygon build_grid_proxy(const NestPolygon& ring, double cell, std::uint64_t max_cells) {
  const PolygonBounds b = polygon_bounds(ring);
  // The negated comparisons also reject NaN.
  if (!(cell > 0.0) || !b.valid || !(b.width() > 0.0) || !(b.height() > 0.0)) return {};
  const std::uint64_t columns = cell_count(b.width(), cell);
  const std::uint64_t rows = cell_count(b.height(), cell);
  // Dividing avoids overflow in rows * columns. With 25000 cells and 300 columns, 83 rows pass and
  // 84 do not.
  if (rows > max_cells / columns) return {};

  const NestPolygon cleaned = clean_polygon(ring);
  const double inset = 0.05 * cell;
  const auto hits = [&](double x, double y) { return point_in_ring(cleaned, {x, y}, 1); };
  NestPolygon corners;
  for (std::uint64_t i = 0; i < rows; ++i) {
    // Edges are computed from the index, not by adding up, so neighbouring cells share exactly the
    // same edge and no error accumulates.
    const double y0 = b.min_y + static_cast<double>(i) * cell;
    const double y1 = b.min_y + static_cast<double>(i + 1) * cell;
    for (std::uint64_t j = 0; j < columns; ++j) {
      const double x0 = b.min_x + static_cast<double>(j) * cell;
      const double x1 = b.min_x + static_cast<double>(j + 1) * cell;
      bool occupied = hits((x0 + x1) * 0.5, (y0 + y1) * 0.5) || hits(x0 + inset, y0 + inset) ||
                      hits(x1 - inset, y0 + inset) || hits(x1 - inset, y1 - inset) ||
                      hits(x0 + inset, y1 - inset);
      if (!occupied) {
        // A ring that only touches the cell at a vertex still occupies it.
        for (const NestPoint& v : cleaned) {
          if (v.x >= x0 - 1e-9 && v.x <= x1 + 1e-9 && v.y >= y0 - 1e-9 && v.y <= y1 + 1e-9) {
            occupied = true;
            break;
          }
        }
      }
      if (occupied) {
        corners.insert(corners.end(), {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}});
      }
    }
  }
  // Each cleaned vertex marks the cell it lies in, so the hull encloses the ring to within
  // rounding. Being convex, it also fills in the ring's notches.
  const NestPolygon hull = convex_hull(corners);
  if (hull.size() < 3) return {};
  return make_clockwise(hull);
}

ContourShape build_contour_shape(const NestPolygon& ring,
                                 const ContourPreparationSettings& settings) {
  ContourShape shape;
  NestPolygon s = make_clockwise(remove_collinear_vertices(ring));
  // remove_collinear_vertices leaves rings of 3 points alone; three points on one line are no
  // usable component either, so their collinear vertices go here as they do in longer rings.
  if (s.size() == 3) {
    NestPolygon kept;
    for (std::size_t i = 0; i < 3; ++i) {
      if (std::abs(turn(s[(i + 2) % 3], s[i], s[(i + 1) % 3])) > kPrepEps) kept.push_back(s[i]);
    }
    if (kept.size() < 3) s = std::move(kept);
  }
  shape.input_vertices = s.size();
  if (s.size() < 3) {
    shape.proxy_mode_name = "invalid";
    return shape;
  }

  // Keeps the budget within 8 to 256: 0 becomes 8, 40 stays and 1000 becomes 256.
  const std::uint64_t budget =
      std::max<std::uint64_t>(std::min<std::uint64_t>(settings.max_vertices, 256), 8);
  const double tolerance = mm_to_inches(settings.simplify_tolerance_mm);
  const double cell = mm_to_inches(settings.grid_cell_mm);

  const PolygonBounds b = polygon_bounds(s);
  const double box_area = std::max(b.width(), 0.0) * std::max(b.height(), 0.0);
  if (box_area > 1e-9) shape.fill_ratio = std::abs(polygon_signed_area(s)) / box_area;
  shape.concave = concave_ring(s);

  // Candidates are built on first use and kept, an empty grid included, so the tests and the
  // assignments below share one build. The matching vertex counts are recorded only for candidates
  // actually built.
  std::optional<NestPolygon> simplified;
  std::optional<NestPolygon> grid;
  const auto simplified_candidate = [&]() -> const NestPolygon& {
    if (!simplified) {
      simplified = make_clockwise(simplify_to_vertex_budget(s, budget, tolerance));
      shape.simplified_vertices = simplified->size();
    }
    return *simplified;
  };
  const auto grid_candidate = [&]() -> const NestPolygon& {
    if (!grid) {
      NestPolygon g = build_grid_proxy(s, cell, settings.max_grid_cells);
      if (!g.empty()) g = make_clockwise(simplify_to_vertex_budget(g, budget, tolerance));
      grid = std::move(g);
      shape.grid_proxy_vertices = grid->size();
    }
    return *grid;
  };

  NestPolygon r;
  switch (settings.proxy_mode) {
    case kProxyOriginal:
      r = s;
      shape.proxy_mode_name = "original";
      break;
    case kProxySimplify:
      r = simplified_candidate();
      shape.proxy_mode_name = "simplify";
      break;
    case kProxyGrid:
      // The call fills `grid`, which makes the dereference below valid. A grid that cannot be
      // built falls back to simplification, and the mode name says so.
      if (grid_candidate().size() >= 3) {
        r = *grid;
        shape.proxy_mode_name = "grid-proxy";
      } else {
        r = simplified_candidate();
        shape.proxy_mode_name = "simplify";
      }
      break;
    default:
      // Small rings are used as they are. From 17 to 64 vertices a concave, sparse ring takes the
      // grid, whose cost is incurred only once the cheaper tests pass; an L filling 3 of 4 squares
      // has ratio 0.75 and is simplified instead.
      if (shape.input_vertices <= 16) {
        r = s;
        shape.proxy_mode_name = "original-auto";
      } else if (shape.input_vertices <= 64 && shape.concave && shape.fill_ratio <= 0.72 &&
                 grid_candidate().size() >= 3) {
        r = *grid;
        shape.proxy_mode_name = "grid-proxy-auto";
      } else if (simplified_candidate().size() >= 3) {
        r = *simplified;
        shape.proxy_mode_name = "simplify-auto";
      } else {
        r = s;
        shape.proxy_mode_name = "original-fallback";
      }
      break;
  }
  // A shorter ring leaves proxy_ring empty and proxy_vertices at 0.
  if (r.size() >= 3) shape.proxy_ring = make_clockwise(r);
  shape.proxy_vertices = shape.proxy_ring.size();
  return shape;
}

}  // namespace ryn
