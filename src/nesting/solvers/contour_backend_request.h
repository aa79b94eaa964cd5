#pragma once

// What the contour placement engine receives: the parts of a contour nest with their rings,
// quantities and rotations, the preparation settings of their proxy rings, and the three
// callbacks through which the engine logs, shows liveness and learns that it must stop.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "nesting/nest_progress.h"
#include "nesting/polygon_geometry.h"

namespace ryn {

// One part of a contour nest as the solvers see it.
struct ContourBackendPart {
  std::string name;
  NestPolygon contour;        // the outer contour ring
  NestPolygonSet components;  // separate component rings; empty when the part is one outline
  NestPolygonSet preview;
  NestPolygonSet holes;
  double render_w = 0.0;  // print size, inches
  double render_h = 0.0;
  std::int32_t qty = 1;
  std::vector<double> shape_rotations;  // degrees; empty: the request's rotation list
};

// Proxy modes of ContourPreparationSettings::proxy_mode; any other value behaves as auto.
enum ContourProxyMode : std::int32_t {
  kProxyAuto = 0,
  kProxyOriginal = 1,
  kProxySimplify = 2,
  kProxyGrid = 3,
};

struct ContourPreparationSettings {
  std::int32_t proxy_mode = kProxyAuto;
  std::uint64_t max_vertices = 40;
  double simplify_tolerance_mm = 0.5;
  double grid_cell_mm = 1.0;
  std::uint64_t max_grid_cells = 25000;
  std::uint64_t max_rotations = 8;
};

// Each may be empty. `cancel`, `stop` and `progress` may be called from several threads at once.
struct ContourPlacementCallbacks {
  std::function<void(const std::string&)> log;
  std::function<void()> ping;
  std::function<bool()> cancel;
  // True asks the run to end now with the best complete layout it has: the order search stops,
  // layouts in progress are dropped. A run that has none ends without a layout (not cancelled).
  std::function<bool()> stop;
  // Where the run stands (`best_is_rectangles` stays false).
  std::function<void(const NestProgress&)> progress;
};

}  // namespace ryn
