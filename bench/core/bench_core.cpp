// Foundation costs: logging a line, a suppressed DEBUG line, and atomic file replacement.
#include "bench_util.h"
#include "core/file_ops.h"
#include "core/logger.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// The directory is made on the first call and every later call returns the same path.
// Initialisation of a function-local static is thread-safe, so the threads of a multi-threaded
// benchmark agree on one folder. mkdtemp overwrites the trailing X characters in place, so pattern
// must be writable and holds the final name afterwards.
fs::path bench_folder() {
  static const fs::path folder = [] {
    std::string pattern = (fs::temp_directory_path() / "qelvo_bench_core.XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    return fs::path(pattern);
  }();
  return folder;
}

// A formatted INFO line through the whole path: ring, daily file, one sink.
void BM_LoggerInfoLine(benchmark::State& state) {
  // Each benchmark thread runs this function itself, so the four-thread run has four loggers that
  // share only the folder and the name "bench".
  ryn::Logger logger;
  logger.add_sink([](ryn::LogLevel, const std::string& line) { benchmark::DoNotOptimize(line.data()); });
  logger.set_log_file(bench_folder().string(), "bench");
  std::int64_t i = 0;
  for (auto _ : state) {
    logger.log(ryn::LogLevel::INFO, "RIP strip ", i++, " done in ", 12.5, " ms for ", "sheet_0001.prn");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LoggerInfoLine)->Threads(1)->Threads(4);

// A DEBUG line under the default INFO level: no formatting, no lock.
void BM_LoggerSuppressedDebug(benchmark::State& state) {
  ryn::Logger logger;
  std::int64_t i = 0;
  for (auto _ : state) {
    // Arguments are evaluated before the call, so i++ still happens for a suppressed line and
    // belongs to the measured cost.
    logger.log(ryn::LogLevel::DEBUG, "row ", i++, " value ", 0.25);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LoggerSuppressedDebug);

void BM_AtomicWrite(benchmark::State& state) {
  const std::string bytes(static_cast<std::size_t>(state.range(0)), 'q');
  // The size is part of the name, so each size replaces its own file: the first write creates it,
  // later iterations replace it.
  const std::string target = (bench_folder() / ("atomic_" + std::to_string(state.range(0)) + ".bin")).string();
  const ryn::FileWriteOptions options{true, true};
  for (auto _ : state) {
    const auto r = ryn::atomic_write_file(target, bytes, options);
    if (!r.ok) state.SkipWithError(r.message.c_str());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// Registered at run time because the sizes depend on smoke(): 1 KiB is always measured, 1 MiB and
// 100 MiB only in a full run. It must be called before the benchmarks are run.
void register_atomic_write() {
  auto* b = benchmark::RegisterBenchmark("BM_AtomicWrite", BM_AtomicWrite)->Unit(benchmark::kMicrosecond);
  b->Arg(1 << 10);
  if (!qelvo_bench::smoke()) b->Arg(1 << 20)->Arg(100 << 20);
}

}  // namespace

int main(int argc, char** argv) {
  register_atomic_write();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  // The error_code overload does not throw, so a failed cleanup leaves the exit status at 0.
  fs::remove_all(bench_folder(), ec);
  return 0;
}
