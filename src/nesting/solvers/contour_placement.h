#pragma once

// The contour placement engine's entry and result: `run_nesting_placement` prepares the parts of
// a contour nest, runs the SVGnest-parity genetic placement (strategy 1) or the deterministic
// VectorNesting fallback (strategy 0), and returns the sheets, the unplaced parts and a one-line
// summary. Progress lines and notes travel only through the callbacks; the engine never writes to
// the process logger.
//
// Placed sheets use the contour nest records (ContourSheet, ContourPlacement, UnplacedContour):
// a placement's copy_id and part_id are the solver's id and name, `contour` the placed outline,
// `outer_rings` the component rings, `collision_rings` the solver rings. y coordinates are stacked:
// each sheet is moved by the used lengths of the sheets before it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "nesting/contour_records.h"
#include "nesting/solvers/contour_backend_request.h"
#include "nesting/solvers/solver_part_preparation.h"

namespace ryn {

// The placement settings block of a contour request.
struct VectorNestingSettings {
  double sheet_width = 23.0;
  double max_length = 120.0;
  double gap = 0.5;
  double placement_step = 0.25;  // passed through to the fallback
  std::int32_t max_sheets = 40;
  std::vector<double> rotations = {0.0, 90.0};
  std::uint64_t max_candidates = 10000;  // passed through to the fallback
  std::function<bool()> cancel;
};

enum ContourPlacementStrategy : std::int32_t {
  kVectorNestingFallback = 0,
  kSvgnestParity = 1,
};

struct ContourPlacementRequest {
  std::vector<ContourBackendPart> parts;
  VectorNestingSettings vector_settings;
  ContourPreparationSettings preparation;
  std::int32_t strategy = kVectorNestingFallback;
  std::vector<double> requested_rotations = {0.0, 90.0, 180.0, 270.0};
  bool prepare_contours = false;
  // Caps the fitness evaluation workers of strategy 1; 0 leaves the automatic choice. Lets a
  // benchmark compare worker counts.
  std::uint64_t max_fitness_threads = 0;
  // Time budget of strategy 1's order search in milliseconds; 0 leaves the automatic budget.
  std::uint64_t time_budget_ms = 0;
  // Threads the solver may use, from the caller's run plan (the machine's hardware threads in
  // the program); below 1 counts as 1.
  std::uint32_t solver_threads = 1;
};

struct VectorNestingStats {
  std::uint64_t input_parts = 0;
  std::uint64_t worker_parts = 0;
  std::uint64_t passes = 0;
  std::uint64_t candidate_positions = 0;
  std::uint64_t rejected_candidates = 0;
  std::uint64_t placed = 0;
  std::uint64_t elapsed_ms = 0;
  bool cancelled = false;
};

struct SolverPlacement {
  std::vector<ContourSheet> sheets;
  std::vector<UnplacedContour> unplaced;
  VectorNestingStats stats;
};

struct ContourPlacementStats {
  std::uint64_t elapsed_ms = 0;
  std::uint64_t prepare_ms = 0;
  std::uint64_t preprocess_ms = 0;
  std::uint64_t placement_ms = 0;
  std::uint64_t reserved_ms_1 = 0;
  std::uint64_t solver_ms = 0;
  std::uint64_t reserved_ms_2 = 0;
  ContourPreparationReport preparation_report;
  VectorNestingStats placement_stats;
  std::uint64_t input_shapes = 0;
  std::uint64_t solver_shapes = 0;
  std::uint64_t sheets = 0;
  std::uint64_t placed = 0;
  std::uint64_t unplaced = 0;
  bool cancelled = false;
  std::string strategy;  // "svgnest-parity-placement", "vector-nesting-fallback" or "unknown"
  std::vector<std::string> notes;
};

struct ContourPlacementResult {
  bool ok = false;
  std::string backend;  // "experimental-contour-native"
  std::string error;
  SolverPlacement placement;
  ContourPlacementStats stats;
};

// One per run; used on the engine's thread only.
struct ContourSolverLogContext {
  explicit ContourSolverLogContext(const ContourPlacementCallbacks& callbacks)
      : callbacks(callbacks), start(std::chrono::steady_clock::now()), last(start) {}

  const ContourPlacementCallbacks& callbacks;
  std::chrono::steady_clock::time_point start;
  std::chrono::steady_clock::time_point last;
};

ContourPlacementResult run_nesting_placement(const ContourPlacementRequest& request,
                                             const ContourPlacementCallbacks& callbacks);

std::string format_contour_placement_summary(const ContourPlacementStats& stats);
void log_contour_solver_line(ContourSolverLogContext& context, const std::string& message);
bool is_cancel_requested(const ContourPlacementCallbacks& callbacks);
std::uint64_t count_placed_parts(const SolverPlacement& placement);
ContourPlacementResult cancel_native_solver(ContourPlacementResult result,
                                            std::chrono::steady_clock::time_point run_start,
                                            ContourSolverLogContext& context);
std::uint64_t whole_ms_since(std::chrono::steady_clock::time_point start);

// Strategy 1 (SVGnest parity).
ContourPlacementResult run_svgnest_parity_placement(ContourPlacementResult result,
                                                    const ContourPlacementRequest& request,
                                                    const VectorNestingSettings& settings,
                                                    const std::vector<ContourBackendPart>& parts,
                                                    const ContourPlacementCallbacks& callbacks,
                                                    ContourSolverLogContext& context);

}  // namespace ryn
