#pragma once

// The placement worker's output in the form the independent contour layout check reads: each
// copy's own outline turned by the worker's rotation and moved by its translation, x and y the
// bounds' minimum; sheets in the worker's stacked coordinates.

#include <cmath>
#include <vector>

#include "nesting/contour_layout_check.h"
#include "nesting/solvers/placement_worker.h"

namespace ryn::test {

inline std::vector<ContourSheet> worker_sheets(const PlacementWorkerRequest& request,
                                               const PlacementWorkerResult& r) {
  std::vector<ContourSheet> sheets(r.sheets.size());
  for (const PlacementWorkerPlacement& p : r.placements) {
    const double a = p.rotation_deg * 3.14159265358979323846 / 180.0;
    double min_x = INFINITY;
    double min_y = INFINITY;
    for (const NestPoint& v : clean_polygon(request.parts[p.input_index].outline)) {
      min_x = std::min(min_x, v.x * std::cos(a) - v.y * std::sin(a));
      min_y = std::min(min_y, v.x * std::sin(a) + v.y * std::cos(a));
    }
    ContourPlacement c;
    c.copy_id = p.id;
    c.part_id = request.parts[p.input_index].id;
    c.rotation = p.rotation_deg;
    c.x = min_x + p.x;
    c.y = min_y + p.y;
    sheets[p.sheet].placements.push_back(c);
  }
  for (std::size_t s = 0; s < r.sheets.size(); ++s) sheets[s].used_length = r.sheets[s].used_length;
  return sheets;
}

// One checked part per request part (ids are unique within a worker request).
inline std::vector<CheckedPart> worker_parts(const PlacementWorkerRequest& request) {
  std::vector<CheckedPart> parts;
  for (const PlacementWorkerPart& p : request.parts) parts.push_back({p.id, {p.outline}, 1, {}});
  return parts;
}

inline std::vector<UnplacedContour> worker_unplaced(const PlacementWorkerResult& r) {
  std::vector<UnplacedContour> out;
  for (const PlacementWorkerUnplaced& u : r.unplaced) out.push_back({u.id, u.id, u.reason});
  return out;
}

inline ContourLayoutReport check_worker_layout(const PlacementWorkerRequest& request,
                                               const PlacementWorkerResult& r, double gap = 0.0) {
  const PolygonBounds bin = polygon_bounds(request.bin_polygon);
  ContourLayoutLimits limits;
  limits.sheet_width = bin.max_x;
  limits.max_length = bin.max_y;
  limits.gap = gap;
  return check_contour_layout(worker_sheets(request, r), worker_unplaced(r), worker_parts(request),
                              limits);
}

}  // namespace ryn::test
