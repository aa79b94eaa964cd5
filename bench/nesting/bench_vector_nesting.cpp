// Contour nesting on the irregular strip instances (albano, shirts, trousers), scaled to a 23-inch
// strip with gap 0 on one long sheet. Each benchmark reports the density: the copies' total area
// over the strip width times the used length (the literature's best layouts reach about 0.88 to
// 0.92 on these instances).

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench_util.h"
#include "nesting/irregular_instances.h"  // tests/nesting
#include "nesting/vector_nesting.h"

namespace {

ryn::ContourNestSettings strip_settings() {
  ryn::ContourNestSettings s;
  s.sheet_w = ryn::test::kIrregularStripWidthIn;
  s.max_length = 1000;  // one strip
  s.gap = 0;
  s.placement_step = 0.25;
  s.max_sheets = 1;
  s.max_candidates = 4096;
  return s;
}

void BM_VectorNesting(benchmark::State& state, const std::string& name) {
  ryn::test::IrregularInstance instance;
  if (!ryn::test::load_irregular_instance(name, instance)) {
    state.SkipWithError("reference instance missing");
    return;
  }
  const ryn::ContourNestSettings settings = strip_settings();
  ryn::VectorNestingResult result;
  for (auto _ : state) {
    ryn::solve_vector_nest(settings, result, instance.parts);
    benchmark::DoNotOptimize(result.sheets.data());
  }
  const double length = result.sheets.empty() ? 0.0 : result.sheets[0].used_length;
  // A copy left unplaced would flatter the density: report the layout as failed.
  state.counters["density"] = result.unplaced.empty() && length > 0
                                  ? instance.total_area / (settings.sheet_w * length)
                                  : 0.0;
  state.counters["length_in"] = length;
  state.counters["copies"] = instance.copies;
}

int register_instances() {
  const std::vector<std::string> names =
      qelvo_bench::smoke() ? std::vector<std::string>{"albano"}
                           : std::vector<std::string>{"albano", "shirts", "trousers"};
  for (const auto& name : names) {
    benchmark::RegisterBenchmark(("BM_VectorNesting/" + name).c_str(), BM_VectorNesting, name)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
  }
  return 0;
}

const int registered = register_instances();

}  // namespace

BENCHMARK_MAIN();
