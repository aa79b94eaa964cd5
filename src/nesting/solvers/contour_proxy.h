#pragma once

// Proxy rings of contour components: the solver places one clockwise proxy per component (the
// cleaned ring, a version simplified to a vertex budget, or a convex envelope snapped to a cell
// grid) so that no-fit-polygon work stays fast. Also the ring operations that part preparation
// shares: collinear-vertex removal, clockwise orientation, the convex hull and the sampled
// containment test.

#include <cstdint>
#include <string>

#include "nesting/polygon_geometry.h"
#include "nesting/solvers/contour_backend_request.h"

namespace ryn {

struct ContourShape {
  NestPolygon proxy_ring;  // clockwise; empty when the component is unusable
  // "original", "simplify", "grid-proxy", "original-auto", "simplify-auto", "grid-proxy-auto",
  // "original-fallback" or "invalid"
  std::string proxy_mode_name;
  bool concave = false;
  double fill_ratio = 1.0;
  std::uint64_t input_vertices = 0;
  std::uint64_t simplified_vertices = 0;
  std::uint64_t grid_proxy_vertices = 0;
  std::uint64_t proxy_vertices = 0;
};

ContourShape build_contour_shape(const NestPolygon& ring,
                                 const ContourPreparationSettings& settings);
NestPolygon simplify_to_vertex_budget(const NestPolygon& ring, std::uint64_t budget,
                                      double tolerance);
// Convex envelope of the grid cells the ring occupies, clockwise; empty when it cannot be built
// within `max_cells` cells.
NestPolygon build_grid_proxy(const NestPolygon& ring, double cell, std::uint64_t max_cells);
// Monotone chain; counter-clockwise, without collinear points.
NestPolygon convex_hull(const NestPolygon& points);
NestPolygon remove_collinear_vertices(const NestPolygon& ring);
NestPolygon make_clockwise(const NestPolygon& ring);
// Every vertex of `inner` and every midpoint of its edges lies inside `outer` or on its boundary.
bool ring_samples_inside(const NestPolygon& inner, const NestPolygon& outer);

}  // namespace ryn
