// Applying RIP output rows to the main window's queue list (offscreen): 300 merged rows (groups
// of 12 sheets, expanded, and single outputs) built from an empty list, and the same rows again
// (the list must be left alone). Reports the time of each apply and "rebuilt" (1 when the list
// was rebuilt).
//
// BM_RefreshRipOutputList: the refreshes of a hot-folder batch with 500 outputs in the list, in a
// shown 1366 x 768 window: the list built from nothing (what every refresh cost while the list
// was rebuilt whole), a refresh with one RIP job's progress changed, one with a finished job's
// row replaced by its output, and one with an output deleted from the middle. Each timed
// refresh is the apply and the events that follow it (layout, the width fit, paint); "built"
// counts the row widgets it built.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QListWidget>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench_product_qt_main.h"
#include "bench_util.h"
#include "ui/mainwindow/main_window.h"
#include "ui/theme/qt_application.h"

namespace {

using ryn::qtui::MainWindowSnapshot;
using ryn::qtui::QtMainWindowPreview;
using ryn::qtui::QueueItemState;
using ryn::qtui::QueueRow;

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

// `outputs` single outputs behind two RIP jobs (one running, one queued), as a batch's list holds.
MainWindowSnapshot batch_snapshot(int outputs) {
  MainWindowSnapshot snapshot;
  snapshot.output_mode = "tcp";
  snapshot.background_work_active = true;
  for (int job = 1; job <= 2; ++job) {
    QueueRow row;
    row.id = "queue:" + std::to_string(job);
    row.title = "sprite_job_" + std::to_string(job) + ".png";
    row.state = job == 1 ? QueueItemState::running : QueueItemState::queued;
    row.state_text = job == 1 ? "Running" : "Queued";
    row.percent = job == 1 ? 40 : 0;
    row.busy = true;
    snapshot.queue_rows.push_back(row);
  }
  for (int output = 1; output <= outputs; ++output) {
    QueueRow row;
    row.id = "ripout:" + std::to_string(output);
    row.title = "sprite_" + std::to_string(output) + ".png";
    row.detail = "23.000 x 1.597 in";
    row.order_index = static_cast<std::uint64_t>(output);
    row.state = QueueItemState::ready;
    row.state_text = "Ready";
    row.percent = 100;
    row.sendable = true;
    snapshot.rip_output_rows.push_back(row);
  }
  return snapshot;
}

enum class Refresh { build, progress, job_done, delete_one };

void BM_RefreshRipOutputList(benchmark::State& state) {
  const int outputs = qelvo_bench::smoke() ? 20 : static_cast<int>(state.range(1));
  const auto mode = static_cast<Refresh>(state.range(0));
  const MainWindowSnapshot before = batch_snapshot(outputs);
  MainWindowSnapshot after = before;
  switch (mode) {
    case Refresh::build:
      break;
    case Refresh::progress:
      after.queue_rows[0].percent = 41;
      break;
    case Refresh::job_done: {
      after.queue_rows.erase(after.queue_rows.begin());
      QueueRow done = after.rip_output_rows.back();
      done.id = "ripout:" + std::to_string(outputs + 1);
      done.order_index = static_cast<std::uint64_t>(outputs + 1);
      after.rip_output_rows.push_back(done);
      break;
    }
    case Refresh::delete_one:
      after.rip_output_rows.erase(after.rip_output_rows.begin() + outputs / 2);
      break;
  }
  int built = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto window = std::make_unique<QtMainWindowPreview>(MainWindowSnapshot{}, ryn::qtui::MainWindowCallbacks{});
    window->resize(1366, 768);
    window->show();
    if (mode != Refresh::build) window->apply_main_window_snapshot(before);
    QApplication::processEvents();
    const int rows_before = window->queue_rows_built();
    state.ResumeTiming();
    window->apply_main_window_snapshot(after);
    QApplication::processEvents();
    state.PauseTiming();
    built = window->queue_rows_built() - rows_before;
    window.reset();
    QApplication::processEvents();
    state.ResumeTiming();
  }
  state.counters["rows"] = static_cast<double>(after.queue_rows.size() + after.rip_output_rows.size());
  state.counters["built"] = built;
  const char* labels[] = {"list built whole", "one job's progress", "a job done: its row out, its output in",
                          "an output deleted"};
  state.SetLabel(labels[static_cast<int>(mode)]);
}

BENCHMARK(BM_RefreshRipOutputList)
    ->ArgsProduct({{0, 1, 2, 3}, {500}})
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  qelvo_bench::use_private_config_home();
  return qelvo_bench::run_with_product_qt_application(argc, argv, [] {});
}
