#pragma once

// Records that carry a contour nest from the vector nest entry to the placement backends and
// back: the parts to nest, the settings of a run, the sheets with their placements, the copies
// left unplaced and the counters of a run. Lengths are inches, angles degrees; every record owns
// its strings and vectors, so copies are deep.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "nesting/polygon_geometry.h"

namespace ryn {

struct ContourNestSettings {
  double sheet_w = 0.0;         // usable sheet width
  double max_length = 0.0;      // longest allowed sheet
  double gap = 0.0;             // minimum distance between two placed copies
  double placement_step = 0.0;  // step of the sheet search's grid phase
  std::int32_t max_sheets = 0;
  std::vector<double> default_rotations;  // for parts that list none of their own
  std::uint64_t max_candidates = 0;       // evaluation budget of one sheet search
  std::function<bool()> cancel;           // may be empty
};

struct ContourPart {
  std::string id;
  NestPolygon contour;        // used only when components is empty
  NestPolygonSet components;  // outer rings used for placing
  NestPolygonSet preview;     // carried along into the placement only
  NestPolygonSet holes;       // allowed only with exactly one outer ring
  double render_w = 0.0;      // declared print size; not finite or not positive: not declared
  double render_h = 0.0;
  std::int32_t qty = 0;                 // 0 or less places and reports nothing
  std::vector<double> shape_rotations;  // empty: the settings' default rotations
};

struct ContourPlacement {
  std::string copy_id;
  std::string part_id;
  NestPolygon contour;  // first outer ring as placed
  NestPolygonSet outer_rings;
  NestPolygonSet preview_rings;
  NestPolygonSet collision_rings;
  NestPolygonSet holes;
  std::vector<std::int32_t> ring_signs;
  PolygonBounds bounds;  // of the outer rings as placed
  double x = 0.0;        // the bounds' minimum corner
  double y = 0.0;
  double rotation = 0.0;  // [0, 360)
  double box_x = 0.0;     // render box (declared print area) as placed
  double box_y = 0.0;
  double box_w = 0.0;
  double box_h = 0.0;
  std::vector<PolygonBounds> ring_bounds;
};

struct ContourSheet {
  std::vector<ContourPlacement> placements;  // placing order
  double used_length = 0.0;
};

struct UnplacedContour {
  std::string copy_id;
  std::string part_id;
  std::string reason;
};

struct VectorNestingCounters {
  std::uint64_t input_parts = 0;
  std::uint64_t shape_copies = 0;
  std::uint64_t sheet_searches = 0;
  std::uint64_t orientations = 0;
  std::uint64_t orientations_rejected = 0;
  std::uint64_t orientations_pruned = 0;
  std::uint64_t feature_evaluations = 0;
  std::uint64_t grid_evaluations = 0;
  std::uint64_t positions_evaluated = 0;
  std::uint64_t positions_rejected = 0;
  std::uint64_t candidate_translations = 0;
  std::uint64_t pairs_skipped_by_bounds = 0;
  std::uint64_t ring_pair_tests = 0;
  std::uint64_t collisions = 0;
  std::uint64_t placed = 0;
  std::uint64_t width_early_stops = 0;
  std::uint64_t elapsed_ms = 0;
  bool cancelled = false;

  static constexpr std::size_t kValueCount = 17;
  // The first seventeen values in their order, for callers that add them element by element.
  std::uint64_t value(std::size_t index) const;
  std::uint64_t& value(std::size_t index);
};

struct VectorNestingResult {
  std::vector<ContourSheet> sheets;
  std::vector<UnplacedContour> unplaced;
  VectorNestingCounters counters;
};

// Bounds of the finite points of each ring; invalid for a ring without finite points.
std::vector<PolygonBounds> ring_bounds_list(const NestPolygonSet& rings);
// Per ring the orientation sign of its uncleaned shoelace area (0 below 3 points).
std::vector<std::int32_t> ring_orientation_signs(const NestPolygonSet& rings);
// Valid entries moved; invalid ones stay invalid and zero.
std::vector<PolygonBounds> translate_bounds_list(const std::vector<PolygonBounds>& list, double dx,
                                                 double dy);
PolygonBounds translate_bounds(const PolygonBounds& bounds, double dx, double dy);

}  // namespace ryn
