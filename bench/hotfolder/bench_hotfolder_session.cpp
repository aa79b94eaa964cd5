// Cost of the GUI hot-folder session on the GUI thread: a burst of 300 recorded events (each
// rewrites hotfolder_history.json), and the maintenance dialog's diagnostics and both
// operational snapshots built over a full 300-event history (the dialog asks for diagnostics
// once a second; the snapshots are made when the operator copies or exports them).
#include <benchmark/benchmark.h>

#include <string>

#include "bench_util.h"
#include "hotfolder/hot_folder_session.h"
#include "hotfolder/hot_folder_snapshot.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace {

using ryn::gui::runtime::ProductGuiHotFolderSession;

ryn::HotFolderEvent imported(int n) {
  ryn::HotFolderEvent e;
  e.unix_seconds = 1709647629 + n;
  e.kind = ryn::HotFolderEventKind::imported;
  e.source_path = "/srv/hotfolder/incoming/customer order " + std::to_string(n) + ".png";
  e.file_id = "file:" + std::to_string(n);
  e.message = "Hot Folder imported source: " + e.source_path;
  return e;
}

// A session with a full history, 40 outputs and 64 waiting intents.
void fill(ProductGuiHotFolderSession& session) {
  for (int n = 0; n < 300; ++n) session.runtime.history.append(imported(n));
  for (int n = 0; n < 40; ++n) {
    session.runtime.recent_resolved_outputs.push_back(
        {1709647629 + n, "order " + std::to_string(n), "/srv/out/order " + std::to_string(n) + ".prt",
         false});
  }
  for (int n = 0; n < 64; ++n) {
    ryn::HotFolderAutoRipIntent intent;
    intent.id = "file:" + std::to_string(n);
    intent.source_snapshot.source_backed = true;
    intent.source_snapshot.normalized_path = imported(n).source_path;
    intent.created_at_unix_seconds = 1709647629;
    session.runtime.pending_intents.push_back(intent);
  }
  session.settings.folder_path = "/srv/hotfolder/incoming";
}

void BM_Record300Events(benchmark::State& state) {
  qelvo_test::TempDir dir("bench_hot_session");
  qelvo_test::ScopedEnv config("QELVO_CONFIG_HOME", dir.file("config"));
  const int events = static_cast<int>(state.range(0));
  for (auto _ : state) {
    ProductGuiHotFolderSession session;
    for (int n = 0; n < events; ++n) session.record_event(imported(n));
    benchmark::DoNotOptimize(session.runtime.history.events.size());
  }
  // Time per event: the iteration time divided by this.
  state.counters["events"] = events;
}

void BM_DialogDiagnostics(benchmark::State& state) {
  qelvo_test::TempDir dir("bench_hot_session");
  qelvo_test::ScopedEnv config("QELVO_CONFIG_HOME", dir.file("config"));
  ProductGuiHotFolderSession session;
  fill(session);
  for (auto _ : state) benchmark::DoNotOptimize(session.build_dialog_diagnostics().history_text.size());
}

void BM_SnapshotText(benchmark::State& state) {
  ProductGuiHotFolderSession session;
  fill(session);
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        ryn::format_hot_folder_snapshot_text(session.build_operational_snapshot({})).size());
  }
}

void BM_SnapshotJson(benchmark::State& state) {
  ProductGuiHotFolderSession session;
  fill(session);
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        ryn::build_hot_folder_snapshot_json(session.build_operational_snapshot({})).size());
  }
}

void register_all() {
  benchmark::RegisterBenchmark("BM_Record300Events", BM_Record300Events)
      ->Arg(qelvo_bench::smoke() ? 3 : 300)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_DialogDiagnostics", BM_DialogDiagnostics)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("BM_SnapshotText", BM_SnapshotText)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("BM_SnapshotJson", BM_SnapshotJson)->Unit(benchmark::kMicrosecond);
}

}  // namespace

QELVO_BENCH_MAIN_WITH(register_all)
