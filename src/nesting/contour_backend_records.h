#pragma once

// The interface of a contour nest backend: what the vector nest entry hands to a backend (the
// parts and settings of one run), the callbacks through which a backend logs, shows liveness and
// learns that it must stop, and what a backend hands back. Both backends, the contour placement
// adapter and the grouped vector rows backend, take and return these records, so the entry treats
// them alike.

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "nesting/contour_records.h"
#include "nesting/nest_progress.h"

namespace ryn {

inline constexpr const char* kContourNativeBackendName = "experimental-contour-native";

struct ExperimentalContourBackendRequest {
  std::vector<ContourPart> parts;
  ContourNestSettings settings{23.0, 120.0, 0.5, 0.25, 40, {0.0, 90.0}, 10000, {}};
  // Time budget of the genetic order search in milliseconds; 0 leaves the solver's own choice.
  // Lets tests and benchmarks bound a run.
  std::uint64_t solver_time_budget_ms = 0;
  // Threads the solvers may use, from the caller's run plan; below 1 counts as 1.
  std::uint32_t solver_threads = 1;
};

// Each may be empty. The backends pass copies on to the solvers, which may call `cancel` from
// several threads at once.
struct ExperimentalContourBackendCallbacks {
  std::function<void(const std::string&)> log;
  std::function<void()> progress;  // liveness signal, called after every backend log line
  std::function<bool()> cancel;
  // True ends the search with the best complete layout it has (ContourPlacementCallbacks::stop).
  std::function<bool()> stop;
  // Where the search stands, from the solvers' threads.
  std::function<void(const NestProgress&)> placement_progress;
};

struct ExperimentalContourBackendResult {
  bool ok = false;
  // The solver run's elapsed milliseconds, then three further solver timings.
  std::array<std::uint64_t, 4> timings_ms{};
  std::string backend_name;
  std::string backend_summary;
  std::string error;
  std::vector<ContourSheet> sheets;
  std::vector<UnplacedContour> unplaced;
  VectorNestingCounters counters;
};

}  // namespace ryn
