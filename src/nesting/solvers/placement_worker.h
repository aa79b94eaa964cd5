#pragma once

// The ordered placement worker: evaluates one ordering of contour parts, each with one rotation,
// by placing them in that order onto as many sheets as needed, at vertices of the region that
// no-fit polygons leave free. Its fitness (smaller is better) drives the genetic search; the
// result of the winning ordering becomes the nest. All no-fit polygons of a call are requested in
// one batch from the caller's cache before placement starts.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "nesting/solvers/placement_geometry.h"

namespace ryn {

struct PlacementWorkerRequest {
  std::string bin_id = "-1";
  std::string bin_name = "bin";
  std::string bin_key;
  NestPolygon bin_polygon;
  std::vector<PlacementWorkerPart> parts;  // placement order
  bool explore_concave = false;
  bool rotation_penalty_enabled = true;
  bool left_compaction_enabled = true;
  bool row_template_enabled = false;
  double length_weight = 1000.0;
  double min_region_area = 2.0;  // square inches
  double spacing = 0.0;
  std::function<double(double)> rotation_penalty;  // empty: placement_rotation_penalty
};

// One candidate position of a part.
struct PlacementWorkerCandidate {
  bool valid = false;
  double x = 0.0;
  double y = 0.0;
  double score = 0.0;
  double length = 0.0;
  double width = 0.0;
  double compact_score = 0.0;
  double alignment = 0.0;
  double straddle = 0.0;
  double overlap = 0.0;
};

struct PlacementWorkerSheet {
  std::uint64_t index = 0;
  std::uint64_t first_placement = 0;
  std::uint64_t placement_count = 0;
  double offset_y = 0.0;
  double used_length = 0.0;
  PolygonBounds polygon_bounds;
  PolygonBounds frame_bounds;
  PolygonBounds local_polygon_bounds;
  PolygonBounds local_frame_bounds;
};

struct PlacementWorkerPlacement {
  std::string id;
  std::string name;
  std::uint64_t input_index = 0;
  std::uint64_t sheet = 0;
  double x = 0.0;
  double y = 0.0;
  double local_x = 0.0;
  double local_y = 0.0;
  double offset_y = 0.0;
  double rotation_deg = 0.0;
  double frame_x = 0.0;
  double frame_y = 0.0;
  double frame_width = 0.0;
  double frame_height = 0.0;
  NestPolygon polygon;
  NestPolygonSet rings;
  PolygonBounds polygon_bounds;
  PolygonBounds frame_bounds;
  PolygonBounds local_polygon_bounds;
  PolygonBounds local_frame_bounds;
};

struct PlacementWorkerUnplaced {
  std::string id;
  std::string name;
  std::uint64_t input_index = 0;
  std::string reason;
};

struct PlacementWorkerResult {
  bool ok = false;
  std::string error;
  double bin_area = 0.0;
  double fitness = 0.0;
  double base_fitness = 0.0;
  double rotation_penalty_total = 0.0;
  double stacked_length = 0.0;
  PolygonBounds bounds;
  std::vector<PlacementWorkerSheet> sheets;
  std::vector<PlacementWorkerPlacement> placements;
  std::vector<PlacementWorkerUnplaced> unplaced;
  PlacementWorkerStats stats;
};

PlacementWorkerResult run_placement_worker(const PlacementWorkerRequest& request, NfpCache& cache,
                                           const ContourPlacementCallbacks& callbacks);

double placement_rotation_penalty(double rotation_deg);

// The candidate order: compact score (when compact), then length, width, score, y, x.
bool placement_candidate_better(const PlacementWorkerCandidate& candidate,
                                const PlacementWorkerCandidate& best, bool compact);

}  // namespace ryn
