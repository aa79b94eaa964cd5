// Applying RIP output rows to the main window's queue list (offscreen): 300 merged rows (groups
// of 12 sheets, expanded, and single outputs) built from an empty list, and the same rows again
// (the list must be left alone). Reports the time of each apply and "rebuilt" (1 when the list
// was rebuilt).

#include <benchmark/benchmark.h>

#include <QApplication>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench_util.h"
#include "ui/mainwindow/main_window.h"
#include "ui/theme/qt_application.h"

namespace {

using ryn::qtui::MainWindowSnapshot;
using ryn::qtui::QtMainWindowPreview;
using ryn::qtui::QueueItemState;
using ryn::qtui::QueueRow;

void create_application(ryn::qtui::ProductQtApplicationHolder& holder) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // Timing lines of the large applies go to a private folder, never the user's configuration.
  static std::string config = [] {
    char pattern[] = "/tmp/qelvo_bench_config_XXXXXX";
    const char* made = ::mkdtemp(pattern);
    return std::string(made != nullptr ? made : "/tmp");
  }();
  ::setenv("QELVO_CONFIG_HOME", config.c_str(), 1);
  ryn::qtui::create_qt_application(holder);
}

// `count` rows: every third output a group of 12 sheets followed by its sheets, the others single.
MainWindowSnapshot rip_output_snapshot(int count) {
  MainWindowSnapshot snapshot;
  snapshot.output_mode = "tcp";
  int output = 0;
  while (static_cast<int>(snapshot.rip_output_rows.size()) < count) {
    ++output;
    QueueRow row;
    row.id = "ripout:" + std::to_string(output);
    row.title = "order_" + std::to_string(output) + ".tif";
    row.detail = "22.00 x 40.00 in | 720 x 1440 dpi";
    row.order_index = static_cast<std::uint64_t>(output);
    row.state = output % 5 == 0 ? QueueItemState::sent : QueueItemState::ready;
    row.state_text = output % 5 == 0 ? "Sent" : "Ready";
    row.sendable = row.state == QueueItemState::ready;
    const bool group = output % 3 == 0;
    if (group) {
      row.kind = "rip_output_group";
      row.child_count = 12;
      row.expanded = true;
    }
    snapshot.rip_output_rows.push_back(row);
    for (int sheet = 1; group && sheet <= 12 && static_cast<int>(snapshot.rip_output_rows.size()) < count; ++sheet) {
      QueueRow child = row;
      child.id = row.id + ":" + std::to_string(sheet);
      child.kind = "rip_output_child";
      child.parent_id = row.id;
      child.sheet_index = sheet;
      child.child_count = 0;
      snapshot.rip_output_rows.push_back(child);
    }
  }
  return snapshot;
}

void BM_ApplyRipOutputRows(benchmark::State& state) {
  const int count = qelvo_bench::smoke() ? 30 : 300;
  const MainWindowSnapshot snapshot = rip_output_snapshot(count);
  const bool same = state.range(0) == 1;
  int rebuilt = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto window = std::make_unique<QtMainWindowPreview>(MainWindowSnapshot{}, ryn::qtui::MainWindowCallbacks{});
    if (same) window->apply_main_window_snapshot(snapshot);
    state.ResumeTiming();
    window->apply_main_window_snapshot(snapshot);
    state.PauseTiming();
    rebuilt = window->last_apply_report().rip_applied ? 1 : 0;
    window.reset();
    QApplication::processEvents();
    state.ResumeTiming();
  }
  state.counters["rows"] = count;
  state.counters["rebuilt"] = rebuilt;
  state.SetLabel(same ? "same rows" : "rebuild");
}

BENCHMARK(BM_ApplyRipOutputRows)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  auto holder = std::make_unique<ryn::qtui::ProductQtApplicationHolder>();
  create_application(*holder);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  holder.reset();
  return 0;
}
