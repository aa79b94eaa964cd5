#pragma once

// The genetic search over the order and the rotation of a contour nest's solver shapes: weighted
// selection, one-point order crossover, swap and rotation mutation and one elite, scored by a
// fitness callback (a full placement; lower is better). Every random draw happens on the calling
// thread, so with a deterministic fitness callback, no time budget and no cancellation a run gives
// the same best candidate and counters for any number of evaluation workers.
//
// The clock is injectable so that tests can drive the time budget deterministically.

#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "nesting/solvers/search_rotations.h"

namespace ryn {

struct ExperimentalContourGeneticCandidate {
  std::vector<std::uint64_t> order;  // shape indices in placement order
  std::vector<double> rotations;     // per position of `order`
  double fitness = std::numeric_limits<double>::infinity();
  bool evaluated = false;
};

struct ExperimentalContourGeneticSettings {
  double sheet_width = 0.0;
  double max_length = 0.0;
  std::uint64_t population_size = 0;  // 0: automatic (the same for the next three)
  std::uint64_t generations = 0;
  std::uint64_t time_budget_ms = 0;
  std::uint64_t stall_generations = 0;
  double mutation_rate = 10.0;  // percent per position
  double orthogonal_rotation_probability = 0.85;
  double min_improvement = 0.0001;
  std::uint64_t parallel_fitness_threads = 1;
  bool time_budget_enabled = true;
  bool stop_on_stall = true;
};

class ExperimentalContourGeneticRng {
 public:
  virtual ~ExperimentalContourGeneticRng() = default;
  virtual double next_double() = 0;  // [0, 1)
  std::uint64_t uniform_index(std::uint64_t n);
};

// MT19937-64 (std::mt19937_64 is the published generator and seeding); 53-bit doubles.
class ExperimentalContourGeneticMt19937Rng : public ExperimentalContourGeneticRng {
 public:
  static constexpr std::uint64_t kSearchSeed = 0x51454C564F5F4741ULL;  // "QELVO_GA"
  explicit ExperimentalContourGeneticMt19937Rng(std::uint64_t seed = kSearchSeed) : engine_(seed) {}
  double next_double() override;

 private:
  std::mt19937_64 engine_;
};

using GeneticSearchClock = std::function<std::chrono::steady_clock::time_point()>;

struct ExperimentalContourGeneticSearchRequest {
  std::vector<ContourSolverShape> shapes;
  ExperimentalContourGeneticSettings settings;
  // Required; may be called from several threads at once.
  std::function<double(const ExperimentalContourGeneticCandidate&)> fitness;
  ExperimentalContourGeneticRng* rng = nullptr;  // borrowed; absent: the search seeds its own
  std::function<bool()> cancel;
  // True ends the search with the best found so far, as a spent time budget does: no further
  // fitness call starts, and a call that ends after the stop without a finite score (a placement
  // the stop broke off) is not counted. May be called from several threads at once.
  std::function<bool()> stop;
  GeneticSearchClock clock;  // empty: the steady clock
};

struct ExperimentalContourGeneticResolvedSettings {
  std::uint64_t population_size = 1;
  std::uint64_t generations = 1;
  std::uint64_t time_budget_ms = 1;
  std::uint64_t stall_generations = 1;
  double mutation_rate = 0.0;
  double orthogonal_rotation_probability = 0.0;
  double min_improvement = 0.0;
  std::uint64_t parallel_fitness_threads = 1;
  bool time_budget_enabled = true;
  bool stop_on_stall = true;
  std::uint64_t source_groups = 0;
  bool single_source_group = false;
  bool repeated_copies = false;
};

struct ExperimentalContourGeneticSearchResult {
  bool ok = false;
  std::string error;
  std::vector<std::uint64_t> best_order;
  std::vector<double> best_rotations;
  std::uint64_t generations = 0;
  bool timed_out = false;
  bool stopped_on_stall = false;
  bool stopped = false;  // the stop callback ended the search
  bool cancelled = false;
  std::int32_t best_generation = -1;
  double best_fitness = std::numeric_limits<double>::infinity();
  std::uint64_t elapsed_ms = 0;
  std::uint64_t generation_limit = 0;
  std::uint64_t population_size = 0;
  std::uint64_t evaluations = 0;
  std::uint64_t stall_count = 0;
  std::uint64_t source_groups = 0;
  bool single_source_group = false;
  bool repeated_copies = false;
  std::uint64_t parallel_fitness_threads = 1;
};

struct ExperimentalContourGeneticEvaluation {
  std::uint64_t index = 0;
  double fitness = std::numeric_limits<double>::infinity();
  bool ok = false;
};

ExperimentalContourGeneticSearchResult run_contour_genetic_search(
    const ExperimentalContourGeneticSearchRequest& request);
// The evaluation worker (0 .. parallel_fitness_threads - 1) the calling fitness call runs on; 0
// for a sequential evaluation. Lets a fitness function keep per-worker state such as caches.
std::size_t genetic_fitness_worker_index();

// `thread_cap` bounds the fitness workers; 0 takes the request's count as it is (the caller chose
// it from the threads its run may use).
ExperimentalContourGeneticResolvedSettings resolve_contour_genetic_settings(
    const ExperimentalContourGeneticSearchRequest& request, unsigned thread_cap = 0);

}  // namespace ryn
