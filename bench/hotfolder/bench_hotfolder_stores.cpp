// Cost of the hot-folder stores on the GUI thread: the full event history and the runtime state
// are rewritten after events and imports, and the journal is read once at start. Sizes: a full
// 300-event history; a runtime state with 40 outputs and 1,024 source-backed intents; a journal
// just under its 4 MiB read cap (smoke: a small journal).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "bench_util.h"
#include "hotfolder/hot_folder_history.h"
#include "hotfolder/hot_folder_runtime_state.h"
#include "hotfolder/hot_folder_state.h"
#include "support/temp_dir.h"

namespace {

// Builds the same snapshot for the same n on every run, and a distinct path, size and time for
// each n: source(5) has size 1000005 and time 1709647634. Only the content signature is shared by
// all of them.
ryn::SourceIdentitySnapshot source(int n) {
  ryn::SourceIdentitySnapshot s;
  s.source_backed = true;
  s.normalized_path = "/srv/hotfolder/incoming/customer order " + std::to_string(n) + ".png";
  s.size_bytes = 1000000 + n;
  s.last_write_unix_seconds = 1709647629 + n;
  s.content_signature = "0123456789abcdef";
  // Joined from the fields set above, so it has to come after them. For n = 7 it ends in
  // "|1000007|1709647636|sig:0123456789abcdef".
  s.fingerprint = s.normalized_path + "|" + std::to_string(s.size_bytes) + "|" +
                  std::to_string(s.last_write_unix_seconds) + "|sig:" + s.content_signature;
  return s;
}

// The events are built once, before the timed loop, so an iteration measures only the save, which
// goes to the same path each time.
void BM_SaveFullHistory(benchmark::State& state) {
  qelvo_test::TempDir dir("bench_hot_history");
  const std::string path = dir.file("hotfolder_history.json");
  std::vector<ryn::HotFolderEvent> events;
  for (int n = 0; n < 300; ++n) {
    ryn::HotFolderEvent e;
    e.unix_seconds = 1709647629 + n;
    e.kind = ryn::HotFolderEventKind::imported;
    e.source_path = source(n).normalized_path;
    e.file_id = "file:" + std::to_string(n);
    // Repeats the path just assigned, so each event carries it twice, which adds to the size of
    // the record being saved.
    e.message = "Hot Folder imported source: " + e.source_path;
    events.push_back(std::move(e));
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(ryn::save_hot_folder_history(events, 300, path));
  }
  state.counters["file_bytes"] = static_cast<double>(std::filesystem::file_size(path));
}

void BM_SaveRuntimeState(benchmark::State& state) {
  qelvo_test::TempDir dir("bench_hot_runtime");
  const std::string path = dir.file("hotfolder_runtime_state.json");
  ryn::HotFolderRuntimeState record;
  for (int n = 0; n < 40; ++n) {
    record.recent_resolved_outputs.push_back(
        {1709647629 + n, "order " + std::to_string(n), "/srv/out/order " + std::to_string(n) + ".prt", false});
  }
  for (int n = 0; n < 1024; ++n) {
    // The braces fill the intent by position, so this line depends on the order of its fields.
    record.pending_intents.push_back({0, "file:" + std::to_string(n), source(n), 1709647629});
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(ryn::save_hotfolder_runtime_state(path, record));
  }
  state.counters["file_bytes"] = static_cast<double>(std::filesystem::file_size(path));
}

// Finds the journal size by trial: it adds 1,000 entries, saves, and measures the real file, until
// one batch passes the target. The entry count is therefore a multiple of 1,000.
void BM_LoadJournal(benchmark::State& state) {
  qelvo_test::TempDir dir("bench_hot_journal");
  const std::string path = dir.file("hotfolder_state.json");
  // Grow the journal until the next batch would pass the read cap.
  const std::uint64_t target = static_cast<std::uint64_t>(state.range(0));
  ryn::HotFolderState journal;
  ryn::HotFolderState last_fitting;
  std::uintmax_t size = 0;
  // Has no end condition; the size check below ends it. The second batch covers sources 1000 to
  // 1999, so no path repeats.
  for (int n = 0;; n += 1000) {
    for (int i = n; i < n + 1000; ++i) {
      const ryn::SourceIdentitySnapshot s = source(i);
      journal.processed_sources.push_back({s.normalized_path, static_cast<std::uint64_t>(s.size_bytes),
                                           s.last_write_unix_seconds, s.content_signature});
    }
    ryn::save_hotfolder_state(path, journal);
    size = std::filesystem::file_size(path);
    if (size > target) break;
    // A copy, because the journal itself keeps growing. A file of exactly the target size still
    // counts as fitting.
    last_fitting = journal;
  }
  journal = std::move(last_fitting);
  // The file on disk still holds the batch that went over, so the smaller journal must be written
  // back before loading is timed.
  ryn::save_hotfolder_state(path, journal);
  for (auto _ : state) {
    benchmark::DoNotOptimize(ryn::load_hotfolder_state(path).processed_sources.size());
  }
  state.counters["entries"] = static_cast<double>(journal.processed_sources.size());
  state.counters["file_bytes"] = static_cast<double>(std::filesystem::file_size(path));
}

void register_all() {
  benchmark::RegisterBenchmark("BM_SaveFullHistory", BM_SaveFullHistory)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_SaveRuntimeState", BM_SaveRuntimeState)->Unit(benchmark::kMillisecond);
  // The argument reaches the benchmark as range(0), the target in bytes.
  benchmark::RegisterBenchmark("BM_LoadJournal", BM_LoadJournal)
      ->Arg(qelvo_bench::smoke() ? 262144 : static_cast<std::int64_t>(ryn::kHotFolderStateReadCap))
      ->Unit(benchmark::kMillisecond);
}

}  // namespace

QELVO_BENCH_MAIN_WITH(register_all)
