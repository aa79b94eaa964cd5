// The autotune's synthetic workload: rendering each image of "synthetic_mix" and
// "synthetic_large" (megapixels per second, peak RSS; one reused buffer, 331,200,000 bytes for
// the largest panel) and writing the whole mix set as PNGs (time per set). QELVO_BENCH_SMOKE=1
// renders the first small image and writes the small set.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bench_memory.h"
#include "bench_util.h"
#include "ui/dialogs/rip_autotune.h"
#include "support/program_scratch.h"

namespace {

std::vector<ryn::SyntheticImageSpec> rendered_images() {
  std::vector<ryn::SyntheticImageSpec> specs = ryn::synthetic_workload_images("synthetic_mix");
  for (const auto& spec : ryn::synthetic_workload_images("synthetic_large")) {
    // Only the last entry taken is compared, and it moves with each push, so this drops a large
    // image that directly follows its twin, such as one that already closes the mix.
    if (spec.file_name != specs.back().file_name) specs.push_back(spec);
  }
  if (qelvo_bench::smoke()) specs.resize(1);
  return specs;
}

void BM_RenderSyntheticImage(benchmark::State& state) {
  // The argument is an index into the same list the registration below counted, so both must see
  // the same smoke setting; at() throws on an index past the end.
  const ryn::SyntheticImageSpec spec = rendered_images().at(static_cast<std::size_t>(state.range(0)));
  state.SetLabel(spec.file_name);
  // Reset before the buffer exists, so that its allocation counts towards the peak.
  qelvo_bench::reset_peak_rss();
  std::vector<std::uint8_t> pixels;
  for (auto _ : state) {
    ryn::render_synthetic_image(spec, pixels);
    benchmark::DoNotOptimize(pixels.data());
  }
  const double megapixels = static_cast<double>(spec.width) * spec.height / 1e6;
  // The library multiplies the value by the iterations and divides by the time: an image of 2 MP
  // rendered 10 times in 0.5 s gives 40 MP/s.
  state.counters["MP/s"] = benchmark::Counter(megapixels, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["buffer_bytes"] = static_cast<double>(pixels.size());
  state.counters["peak_rss_MiB"] = qelvo_bench::peak_rss_mib();
}
BENCHMARK(BM_RenderSyntheticImage)
    ->Apply([](benchmark::internal::Benchmark* b) {
      for (std::size_t i = 0; i < rendered_images().size(); ++i) b->Arg(static_cast<std::int64_t>(i));
    })
    ->Unit(benchmark::kMillisecond);

void BM_WriteSyntheticSet(benchmark::State& state) {
  ryn::RipPerformanceAutotuneRequest request;
  request.workload = qelvo_bench::smoke() ? "synthetic_small" : "synthetic_mix";
  state.SetLabel(request.workload);
  static const qelvo_test::ProgramScratch scratch("qelvo_bench_autotune");
  const std::filesystem::path folder = std::filesystem::path(scratch.path()) / "workload";
  qelvo_bench::reset_peak_rss();
  for (auto _ : state) {
    // Each pass starts without the folder, so no PNG of an earlier set is left; removing a missing
    // folder is no error.
    std::filesystem::remove_all(folder);
    std::string error;
    if (!ryn::generate_synthetic_workload(request, folder, {}, error)) state.SkipWithError(error.c_str());
  }
  std::filesystem::remove_all(folder);
  state.counters["peak_rss_MiB"] = qelvo_bench::peak_rss_mib();
}
// One iteration, so the reported time is that of one whole set.
BENCHMARK(BM_WriteSyntheticSet)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
BENCHMARK_MAIN();
