// Cost of the scan pass over a full folder: listing and sorting cover every file each pass,
// the content probe reads up to 128 KiB of every supported file in the window (256). Files are
// sparse 1 MiB PNG names, so the probes read real file bytes without filling the disk. The first
// pass detects its window; a steady pass comes after the window has gone round the folder twice
// (every file is then followed and re-probed as unchanged). A taken folder of many tiny files
// rests: a pass reads it again only when its watch saw a change ("watched"), or when its last
// reading lies long enough back, which every pass of the "read" case forces (what every pass
// cost before the watch).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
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

// A hot folder holding one dropped folder, "pile", of `files` tiny notes and ten pictures.
struct Pile {
  qelvo_test::TempDir dir{"bench_hot_pile"};
  explicit Pile(int files) {
    const std::filesystem::path pile = dir.path() / "pile";
    std::filesystem::create_directories(pile);
    for (int i = 0; i < files; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, i < 10 ? "/art_%02d.png" : "/note_%06d.txt", i);
      const int fd = ::open((pile.string() + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd >= 0) {
        if (::write(fd, "x", 1) != 1) std::perror("write");
        ::close(fd);
      }
    }
  }
};

void BM_TakenFolderPass(benchmark::State& state) {
  const bool read_each_pass = state.range(1) != 0;
  Pile pile(file_count(state));
  Run run(pile.dir.path().string());
  run.settings.settle_seconds = 0;
  std::int64_t now = 4102444800;  // 2100-01-01: past every write
  run.probes.now_unix_seconds = [&now] { return now; };
  ryn::HotFolderScanTracker tracker;
  ryn::HotFolderScanResult result;
  std::size_t taken = 0;
  for (int i = 0; i < 3; ++i) {  // seen, taken, read once more under its watch
    ryn::scan_hot_folder(run.settings, run.journal, tracker, result, run.probes);
    taken += result.ready_folders.size();
  }
  if (taken != 1) state.SkipWithError("the folder was not taken");
  for (auto _ : state) {
    if (read_each_pass) now += 100000;
    ryn::scan_hot_folder(run.settings, run.journal, tracker, result, run.probes);
    benchmark::DoNotOptimize(result.events.size());
  }
  state.SetLabel(read_each_pass ? "read" : "watched");
}

void register_all() {
  const std::int64_t files = qelvo_bench::smoke() ? 300 : 10000;
  benchmark::RegisterBenchmark("BM_FirstPass", BM_FirstPass)->Arg(files)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_SteadyPass", BM_SteadyPass)->Arg(files)->Unit(benchmark::kMillisecond);
  const std::int64_t pile = qelvo_bench::smoke() ? 300 : 100000;
  benchmark::RegisterBenchmark("BM_TakenFolderPass", BM_TakenFolderPass)
      ->Args({pile, 1})
      ->Args({pile, 0})
      ->Unit(benchmark::kMicrosecond);
}

}  // namespace

QELVO_BENCH_MAIN_WITH(register_all)
