// Building main-window snapshots of a busy runtime service: 500 preparation rows with 256 x 256
// thumbnails and 200 RIP outputs, one of them shown in the preview. Reports the time per
// snapshot and "pixels_copied", the pictures of the last snapshot that do not share the service's
// pixel buffer (it must stay 0: a snapshot is built on every poll of the main window).

#include <benchmark/benchmark.h>

#include <cstddef>

#include "bench_util.h"
#include "runtime/core/product_qt_runtime_service.h"
#include "runtime/core/runtime_service_fill.h"

namespace {

using namespace ryn::gui::runtime;

void BM_RuntimeSnapshot(benchmark::State& state) {
  const auto rows = static_cast<std::size_t>(state.range(0));
  const auto outputs = static_cast<std::size_t>(state.range(1));
  ProductQtRuntimeServiceOptions options;  // every hook empty: the snapshot's own work only
  options.hardware_concurrency = [] { return 4u; };
  ProductQtRuntimeService service(ryn::RipSettings{}, ryn::JobSettings{}, options);
  qelvo_test::fill_runtime_service(service, rows, outputs, 256);

  std::size_t copied = 0;
  for (auto _ : state) {
    ryn::qtui::MainWindowSnapshot snapshot = service.snapshot();
    state.PauseTiming();
    copied = qelvo_test::copied_pictures(service, snapshot);
    if (snapshot.preparation_rows.size() != rows) state.SkipWithError("rows missing");
    state.ResumeTiming();
    benchmark::DoNotOptimize(snapshot);
  }
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["outputs"] = static_cast<double>(outputs);
  state.counters["pixels_copied"] = static_cast<double>(copied);
}

void register_sizes() {
  auto* bench = benchmark::RegisterBenchmark("BM_RuntimeSnapshot", BM_RuntimeSnapshot);
  bench->Unit(benchmark::kMillisecond);
  if (qelvo_bench::smoke()) {
    bench->Args({20, 8});
  } else {
    bench->Args({500, 200});
  }
}

}  // namespace

int main(int argc, char** argv) {
  register_sizes();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
