#pragma once

// Deterministic vector nesting: copies of contour parts (outer rings with optional holes) are
// placed sheet after sheet so that no two overlap and every pair keeps the gap. The same settings
// and parts always give the same sheets, placements, unplaced list and counters; the run uses no
// random numbers, no threads and no clock except for the elapsed-time counter. Bad input never
// throws: it turns into unplaced entries with fixed reason texts.

#include <cstdint>
#include <string>
#include <vector>

#include "nesting/contour_records.h"

namespace ryn {

// One copy of a part to place (internal to a run, visible for the search and its tests).
struct ShapeCopy {
  std::string copy_id;
  std::string part_id;
  NestPolygonSet outer_rings;
  NestPolygonSet preview_rings;
  NestPolygonSet holes;
  std::vector<double> rotations;
  double area = 0.0;
  PolygonBounds bounds;  // of the outer rings
  double box_width = 0.0;
  double box_height = 0.0;
  bool declared_size = false;
  std::uint64_t sequence = 0;  // 0-based count of accepted copies in input order
};

// One rotation of a shape copy, moved so that its outer rings' bounds start at (0, 0).
struct ShapeOrientation {
  double rotation = 0.0;  // folded into [0, 360)
  NestPolygonSet outer_rings;
  NestPolygonSet preview_rings;
  NestPolygonSet holes;
  std::vector<PolygonBounds> ring_bounds;
  std::vector<std::int32_t> ring_signs;
  PolygonBounds bounds;
  double box_offset_x = 0.0;  // where the rotated render box starts relative to the outer rings
  double box_offset_y = 0.0;
  double box_width = 0.0;
  double box_height = 0.0;
  bool box_exceeds = false;
};

inline constexpr const char* kUnplacedInvalidSettings = "invalid vector nesting sheet constraints";
inline constexpr const char* kUnplacedInvalidContour = "invalid or non-simple polygon contour";
inline constexpr const char* kUnplacedTooLarge = "polygon bounds exceed sheet constraints";
inline constexpr const char* kUnplacedNoPosition = "no collision-free placement found";
inline constexpr const char* kUnplacedSheetLimit = "sheet count limit reached";

// Runs the whole nest into `result` (cleared first) and returns it.
VectorNestingResult& solve_vector_nest(const ContourNestSettings& settings,
                                       VectorNestingResult& result,
                                       const std::vector<ContourPart>& parts);

std::vector<double> resolve_shape_rotations(const ContourPart& part,
                                            const ContourNestSettings& settings);
NestPolygonSet part_outer_rings(const ContourPart& part);
bool vector_nest_cancel_requested(const ContourNestSettings& settings);

// The smaller of (r mod 90) and 90 - (r mod 90) after folding r into [0, 360).
double right_angle_closeness(double rotation);

}  // namespace ryn
