#pragma once

// Copies of prepared parts as the SVGnest-parity strategy places them (one instance per copy,
// normalised to the origin, with the source part's full ring sets for mapping the result back),
// the solver shapes the genetic search reads, and the adapters around the placement worker: a
// genetic candidate to a worker request, and the worker's result to placed contour sheets.

#include <cstdint>
#include <vector>

#include "nesting/solvers/contour_placement.h"
#include "nesting/solvers/genetic_search.h"
#include "nesting/solvers/placement_worker.h"

namespace ryn {

struct ContourPartInstance {
  // The fields of a PlacementWorkerPart.
  std::string id;
  std::string source_name;
  std::string shape_key;
  NestPolygon outline;
  NestPolygonSet rings;
  double rotation = 0.0;
  double width = 0.0;
  double height = 0.0;
  double frame_offset_x = 0.0;
  double frame_offset_y = 0.0;
  bool ignore_render_frame = false;
  // The instance's own.
  std::uint64_t source_index = 0;
  std::vector<double> rotations;
  NestPolygonSet source_rings;
  NestPolygonSet source_preview_rings;
  NestPolygonSet source_hole_rings;
  double source_offset_x = 0.0;
  double source_offset_y = 0.0;
  std::uint64_t copy_index = 0;
  std::uint64_t copy_count = 0;
};

std::vector<ContourPartInstance> build_contour_part_instances(
    const std::vector<ContourBackendPart>& parts, const ContourPlacementRequest& request,
    const VectorNestingSettings& settings);
std::vector<ContourSolverShape> build_contour_solver_shapes(
    const std::vector<ContourPartInstance>& instances, const VectorNestingSettings& settings);
NestPolygonSet contour_part_rings(const ContourBackendPart& part);
NestPolygon outline_convex_hull(const NestPolygon& points);

PlacementWorkerRequest build_placement_worker_request(
    const std::vector<ContourPartInstance>& instances,
    const ExperimentalContourGeneticCandidate& candidate, const VectorNestingSettings& settings,
    std::vector<std::uint64_t>* order_out, bool allow_row_template, bool allow_left_compaction);
SolverPlacement materialize_worker_result(const PlacementWorkerResult& worker,
                                          const std::vector<ContourPartInstance>& instances,
                                          const std::vector<std::uint64_t>& order,
                                          std::uint64_t part_count);
// A layout holds at most `max_sheets` sheets (no limit when it is 0 or less): the copies on the
// sheets beyond the limit become unplaced with the reason "sheet count limit reached", after the
// unplaced entries already there. Returns the number of copies moved.
std::size_t limit_sheet_count(SolverPlacement& placement, std::int32_t max_sheets);
// Fitness and worker-result cache keys of a genetic candidate ("2:90000,0:0,"); the fitness key
// names the source of each position, so swapping copies of one source shares an evaluation.
std::string candidate_order_key(const ExperimentalContourGeneticCandidate& candidate);
std::string candidate_fitness_key(const ExperimentalContourGeneticCandidate& candidate,
                                  const std::vector<ContourPartInstance>& instances);

NestPolygonSet transform_ring_set(const NestPolygonSet& rings, double ox, double oy, double angle,
                                  double x, double y);
PolygonBounds placed_frame_bounds(double w, double h, double ox, double oy, double angle, double x,
                                  double y);

}  // namespace ryn
