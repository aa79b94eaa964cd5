#pragma once

// Counters of one ordered placement worker call, their one-line text form, and the worker's
// prefixed progress lines, which reach the log only through the contour-nest callbacks.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "nesting/solvers/contour_backend_request.h"

namespace ryn {

struct PlacementWorkerStats {
  std::int64_t elapsed_ms = 0;
  std::int64_t nfp_ms = 0;
  std::int64_t placement_ms = 0;
  std::int64_t materialize_ms = 0;
  std::uint64_t nfp_requested = 0;
  std::uint64_t nfp_unique = 0;
  std::uint64_t nfp_generated = 0;
  std::uint64_t nfp_cache_hits = 0;
  std::uint64_t nfp_canonical_hits = 0;
  std::uint64_t nfp_canonicalized = 0;
  std::uint64_t nfp_cache_size = 0;
  std::uint64_t nfp_batch_elapsed_ms = 0;
  std::uint64_t nfp_generation_ms = 0;
  std::uint64_t input_parts = 0;
  std::uint64_t valid_parts = 0;
  std::uint64_t invalid_parts = 0;
  std::uint64_t sheets = 0;
  std::uint64_t placed = 0;
  std::uint64_t unplaced = 0;
  std::uint64_t bin_nfp_missing = 0;
  std::uint64_t pair_nfp_missing = 0;
  std::uint64_t final_nfp_empty = 0;
  std::uint64_t candidate_vertices = 0;
  std::uint64_t small_region_skips = 0;
  std::uint64_t render_frame_rejects = 0;
  std::uint64_t overlap_rejects = 0;  // positions whose part met a placed part
  std::uint64_t first_vertices = 0;
  std::uint64_t attempts = 0;
  std::uint64_t placement_passes = 0;
  double repeated_adjustment = 0.0;
  double repeated_empty_strip = 0.0;
  double repeated_envelope_empty = 0.0;
  double repeated_row_left_gap = 0.0;
  std::uint64_t repeated_rows = 0;
  double repeated_row_slack = 0.0;
  double repeated_sparse_last_row_slack = 0.0;
  double repeated_interlock = 0.0;
  bool repeated_template_measured = false;
  bool repeated_template_selected = false;
  std::int64_t repeated_template_ms = 0;
  double repeated_template_fitness = 0.0;
  double repeated_baseline_fitness = 0.0;
  std::uint64_t repeated_template_capacity = 0;
  std::uint64_t repeated_template_rows = 0;
  double repeated_template_height = 0.0;
  double repeated_baseline_height = 0.0;
  bool cancelled = false;
  bool repeated_row_compaction_measured = false;
  std::uint64_t repeated_row_compaction_moves = 0;
  std::int64_t repeated_row_compaction_ms = 0;
  std::vector<std::string> notes;
};

// Notes that can repeat per result or per sheet stop at this many.
inline constexpr std::size_t kPlacementWorkerNoteCap = 8;
void add_capped_note(PlacementWorkerStats& stats, std::string note);

std::string format_placement_worker_stats(const PlacementWorkerStats& stats);

// Made at the start of a worker call; both times start at the moment it is made.
struct PlacementWorkerLogTimer {
  explicit PlacementWorkerLogTimer(const ContourPlacementCallbacks& callbacks)
      : callbacks(callbacks), start(std::chrono::steady_clock::now()), previous(start) {}

  const ContourPlacementCallbacks& callbacks;
  std::chrono::steady_clock::time_point start;
  std::chrono::steady_clock::time_point previous;
};

inline constexpr const char* kPlacementWorkerLogPrefix =
    "[INFO] Experimental contour placement worker: ";

// "[INFO] Experimental contour placement worker: [t+<total>ms | +<delta>ms] <message>" through
// the log callback, then a ping.
void log_placement_worker_line(PlacementWorkerLogTimer& timer, const std::string& message);

}  // namespace ryn
