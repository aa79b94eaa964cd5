// Contour placement on the irregular strip instances (albano, shirts, trousers), scaled to a
// 23-inch strip, gap 0, one long sheet: the genetic SVGnest-parity strategy with 1, 2 and 4
// fitness workers next to the deterministic vector nesting. Each benchmark reports the density
// (the copies' total area over the strip width times the used length) and its run time.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench_util.h"
#include "nesting/irregular_instances.h"  // tests/nesting
#include "nesting/solvers/contour_placement.h"
#include "nesting/vector_nesting.h"

namespace {

// Compares two nesting solvers on the same parts by run time and by how tightly they fill one long
// strip. Registration happens during static initialisation, ahead of the main that BENCHMARK_MAIN
// supplies. Each benchmark loads its instance and builds its settings before the timed loop, runs
// the solver inside it, and afterwards turns the last result into counters through a shared report
// step.
constexpr double kStripLength = 1000.0;  // one sheet holds every copy

ryn::ContourPlacementRequest genetic_request(const ryn::test::IrregularInstance& instance,
                                             std::uint64_t threads) {
  ryn::ContourPlacementRequest r;
  r.strategy = ryn::kSvgnestParity;
  r.prepare_contours = true;
  r.vector_settings.sheet_width = ryn::test::kIrregularStripWidthIn;
  r.vector_settings.max_length = kStripLength;
  r.vector_settings.gap = 0;
  r.vector_settings.max_sheets = 1;
  r.requested_rotations = {0, 180};  // every part of these instances allows exactly these
  r.max_fitness_threads = threads;
  // Each part keeps its quantity instead of being repeated, so the request has one entry per
  // distinct shape.
  for (const ryn::ContourPart& p : instance.parts) {
    ryn::ContourBackendPart part;
    part.name = p.id;
    part.contour = p.contour;
    part.qty = p.qty;
    r.parts.push_back(std::move(part));
  }
  return r;
}

void report(benchmark::State& state, const ryn::test::IrregularInstance& instance, double length,
            bool complete) {
  // The area counts every copy, so a layout that left some out would look too dense; it scores 0,
  // as does a zero length, which also avoids dividing by zero. For example, an area of 920 on a
  // strip 23 wide and 50 long gives 0.8.
  state.counters["density"] =
      complete && length > 0 ? instance.total_area / (ryn::test::kIrregularStripWidthIn * length)
                             : 0.0;
  state.counters["length_in"] = length;
  state.counters["copies"] = instance.copies;
}

void BM_GeneticPlacement(benchmark::State& state, const std::string& name, std::uint64_t threads) {
  ryn::test::IrregularInstance instance;
  if (!ryn::test::load_irregular_instance(name, instance)) {
    // An instance that cannot be loaded shows up as an error on this benchmark alone, and the
    // others still run.
    state.SkipWithError("reference instance missing");
    return;
  }
  const ryn::ContourPlacementRequest request = genetic_request(instance, threads);
  ryn::ContourPlacementResult result;
  for (auto _ : state) {
    result = ryn::run_nesting_placement(request, {});
    benchmark::DoNotOptimize(result.placement.sheets.data());
  }
  double length = 0;
  // With max_sheets at 1 the sum is that sheet's length, or 0 when nothing was placed.
  for (const ryn::ContourSheet& sheet : result.placement.sheets) length += sheet.used_length;
  report(state, instance, length, result.ok && result.placement.unplaced.empty());
}

void BM_DeterministicPlacement(benchmark::State& state, const std::string& name) {
  ryn::test::IrregularInstance instance;
  if (!ryn::test::load_irregular_instance(name, instance)) {
    state.SkipWithError("reference instance missing");
    return;
  }
  ryn::ContourNestSettings s;
  s.sheet_w = ryn::test::kIrregularStripWidthIn;
  s.max_length = kStripLength;
  s.placement_step = 0.25;
  s.max_sheets = 1;
  s.max_candidates = 10000;
  ryn::VectorNestingResult result;
  // The result lives outside the loop because its length and unplaced list are read after timing
  // ends.
  for (auto _ : state) {
    ryn::solve_vector_nest(s, result, instance.parts);
    benchmark::DoNotOptimize(result.sheets.data());
  }
  report(state, instance, result.sheets.empty() ? 0.0 : result.sheets[0].used_length,
         result.unplaced.empty());
}

int register_instances() {
  // Smoke registers 2 benchmarks; a full run registers 12, which is three instances with three
  // thread counts plus one deterministic run each.
  const bool smoke = qelvo_bench::smoke();
  const std::vector<std::string> names =
      smoke ? std::vector<std::string>{"albano"}
            : std::vector<std::string>{"albano", "shirts", "trousers"};
  const std::vector<std::uint64_t> thread_counts =
      smoke ? std::vector<std::uint64_t>{1} : std::vector<std::uint64_t>{1, 2, 4};
  for (const auto& name : names) {
    for (std::uint64_t threads : thread_counts) {
      // Real time is used because the main thread's processor time would leave out work done on
      // the fitness workers. One iteration means the solver runs once per repetition.
      benchmark::RegisterBenchmark(
          ("BM_GeneticPlacement/" + name + "/threads:" + std::to_string(threads)).c_str(),
          BM_GeneticPlacement, name, threads)
          ->Unit(benchmark::kMillisecond)
          ->Iterations(1)
          ->UseRealTime();
    }
    // Registered outside the thread loop, since this solver is given no thread count.
    benchmark::RegisterBenchmark(("BM_DeterministicPlacement/" + name).c_str(),
                                 BM_DeterministicPlacement, name)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1)
        ->UseRealTime();
  }
  return 0;
}

// Initialising this constant is what makes the registration run; the value itself carries nothing.
const int registered = register_instances();

}  // namespace

BENCHMARK_MAIN();
