// Cost of the scan pass over a full folder: listing and sorting cover every file each pass,
// the content probe reads up to 128 KiB of every supported file in the window (256). Files are
// sparse 1 MiB PNG names, so the probes read real file bytes without filling the disk. The first
// pass detects its window; a steady pass comes after the window has gone round the folder twice
// (every file is then followed and re-probed as unchanged).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "bench_util.h"
#include "hotfolder/hot_folder_scan.h"
#include "input/base/source_identity.h"
#include "support/temp_dir.h"

namespace {

constexpr std::int64_t kFileBytes = 1 << 20;

struct Folder {
  qelvo_test::TempDir dir{"bench_hot_scan"};
  explicit Folder(int files) {
    for (int i = 0; i < files; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "/order_%05d.png", i);
      const int fd = ::open((dir.path().string() + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd >= 0) {
        if (::ftruncate(fd, kFileBytes) != 0) std::perror("ftruncate");
        ::close(fd);
      }
    }
  }
};

struct Run {
  ryn::HotFolderSettings settings;
  ryn::HotFolderState journal;
  ryn::HotFolderScanProbes probes;
  std::atomic<std::uint64_t> bytes{0};
  explicit Run(const std::string& folder) {
    settings.enabled = true;
    settings.folder_path = folder;
    settings.settle_seconds = 1000000;  // nothing leaves the window: every pass probes it all
    probes.probe_content = [this](const std::string& key, std::string& signature) {
      const bool ok = ryn::probe_source(key, signature);
      bytes.fetch_add(kFileBytes <= 65536 ? kFileBytes : 131072);
      return ok;
    };
  }
};

int file_count(const benchmark::State& state) { return static_cast<int>(state.range(0)); }

void BM_FirstPass(benchmark::State& state) {
  Folder folder(file_count(state));
  Run run(folder.dir.path().string());
  for (auto _ : state) {
    ryn::HotFolderScanTracker tracker;
    ryn::HotFolderScanResult result;
    ryn::scan_hot_folder(run.settings, run.journal, tracker, result, run.probes);
    benchmark::DoNotOptimize(result.events.size());
  }
  state.counters["probe_bytes_per_pass"] =
      static_cast<double>(run.bytes.load()) / static_cast<double>(state.iterations());
}

void BM_SteadyPass(benchmark::State& state) {
  Folder folder(file_count(state));
  Run run(folder.dir.path().string());
  ryn::HotFolderScanTracker tracker;
  ryn::HotFolderScanResult result;
  const int warm = 2 * (file_count(state) / 256 + 1);
  for (int i = 0; i < warm; ++i) {
    ryn::scan_hot_folder(run.settings, run.journal, tracker, result, run.probes);
  }
  run.bytes.store(0);
  for (auto _ : state) {
    ryn::scan_hot_folder(run.settings, run.journal, tracker, result, run.probes);
    benchmark::DoNotOptimize(result.events.size());
  }
  state.counters["probe_bytes_per_pass"] =
      static_cast<double>(run.bytes.load()) / static_cast<double>(state.iterations());
  state.counters["tracked"] = static_cast<double>(tracker.candidates.size());
}

void register_all() {
  const std::int64_t files = qelvo_bench::smoke() ? 300 : 10000;
  benchmark::RegisterBenchmark("BM_FirstPass", BM_FirstPass)->Arg(files)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_SteadyPass", BM_SteadyPass)->Arg(files)->Unit(benchmark::kMillisecond);
}

}  // namespace

QELVO_BENCH_MAIN_WITH(register_all)
