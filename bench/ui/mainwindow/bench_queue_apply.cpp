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
//
// BM_RipOutputListUpdate: a list of 10, 1,000 or 10,000 single outputs in a shown 1366 x 768
// window, scrolled to its middle, and the refreshes of a shop's day over it, five of each: the same
// rows again, one output sent (in view), a RIP's output added at the end, an output deleted from
// the middle. Each timed refresh is the apply and the events until no row waits for its widget.
// Counters: `fill_ms` the list's first fill until then, `<refresh>_ms` the mean of each kind
// (`changed_worst_ms` the longest sent), `worst_lateness_ms` the window thread's longest lateness
// over the refreshes (a refresh counted whole), `widgets` the row widgets the list holds after
// them, `scroll_worst_ms` the longest of 30 page scrolls from the top with the events they cause.
// The iteration's time is the mean refresh with one output sent.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QListWidget>
#include <QScrollBar>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench_product_qt_main.h"
#include "bench_util.h"
#include "support/window_lateness.h"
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

// Turns the event loop until no row waits for its widget, then once more.
void settle(QtMainWindowPreview& window) {
  while (window.queue_rows_waiting() > 0) QApplication::processEvents();
  QApplication::processEvents();
}

struct UpdateCost {
  double total_ms = 0, worst_ms = 0;
  int count = 0;
  void add(double ms) {
    total_ms += ms;
    worst_ms = std::max(worst_ms, ms);
    ++count;
  }
  double mean_ms() const { return count == 0 ? 0 : total_ms / count; }
};

void BM_RipOutputListUpdate(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const int outputs = qelvo_bench::smoke() ? 10 : static_cast<int>(state.range(0));
  constexpr int kUpdates = 5;
  MainWindowSnapshot snapshot = batch_snapshot(outputs);
  snapshot.queue_rows.clear();
  snapshot.background_work_active = false;
  double fill_ms = 0, scroll_worst_ms = 0;
  std::int64_t lateness_ms = 0;
  UpdateCost same, changed, added, deleted;
  int widgets = 0;
  for (auto _ : state) {
    auto window = std::make_unique<QtMainWindowPreview>(MainWindowSnapshot{}, ryn::qtui::MainWindowCallbacks{});
    window->resize(1366, 768);
    window->show();
    QApplication::processEvents();
    QListWidget* list = window->rip_output_list();
    const Clock::time_point began = Clock::now();
    window->apply_main_window_snapshot(snapshot);
    settle(*window);
    fill_ms = qelvo_bench::ms_since(began);
    // The list scrolled to its middle, where an operator looks for an order.
    QScrollBar* bar = list->verticalScrollBar();
    bar->setValue(bar->maximum() / 2);
    settle(*window);
    qelvo_test::WindowLateness lateness;
    const auto timed = [&](UpdateCost& cost, const MainWindowSnapshot& next) {
      const Clock::time_point start = Clock::now();
      window->apply_main_window_snapshot(next);
      settle(*window);
      const double ms = qelvo_bench::ms_since(start);
      cost.add(ms);
      lateness_ms = std::max<std::int64_t>(lateness_ms, static_cast<std::int64_t>(ms));
    };
    MainWindowSnapshot current = snapshot;
    for (int update = 0; update < kUpdates; ++update) {
      timed(same, current);
      // One output sent, one a little further on each time (in view at the list's middle).
      QueueRow& row = current.rip_output_rows[static_cast<std::size_t>(outputs / 2 + update) % current.rip_output_rows.size()];
      row.state = QueueItemState::sent;
      row.state_text = "Sent";
      row.sendable = false;
      timed(changed, current);
      // A RIP done: its output comes at the end.
      QueueRow done = current.rip_output_rows.back();
      done.id = "ripout:" + std::to_string(outputs + 1 + update);
      done.order_index = static_cast<std::uint64_t>(outputs + 1 + update);
      current.rip_output_rows.push_back(done);
      timed(added, current);
      // An output deleted from the middle.
      current.rip_output_rows.erase(current.rip_output_rows.begin() +
                                    static_cast<std::ptrdiff_t>(current.rip_output_rows.size() / 2));
      timed(deleted, current);
    }
    lateness_ms = std::max(lateness_ms, lateness.worst_ms());
    widgets = 0;
    for (int i = 0; i < list->count(); ++i) widgets += list->itemWidget(list->item(i)) != nullptr ? 1 : 0;
    scroll_worst_ms = 0;
    bar->setValue(0);
    settle(*window);
    for (int page = 0; page < 30 && bar->value() < bar->maximum(); ++page) {
      const Clock::time_point scrolled = Clock::now();
      bar->setValue(bar->value() + bar->pageStep());
      settle(*window);
      scroll_worst_ms = std::max(scroll_worst_ms, qelvo_bench::ms_since(scrolled));
    }
    state.SetIterationTime(changed.mean_ms() / 1000.0);
    window.reset();
    QApplication::processEvents();
  }
  state.counters["rows"] = outputs;
  state.counters["fill_ms"] = fill_ms;
  state.counters["same_ms"] = same.mean_ms();
  state.counters["changed_ms"] = changed.mean_ms();
  state.counters["changed_worst_ms"] = changed.worst_ms;
  state.counters["added_ms"] = added.mean_ms();
  state.counters["deleted_ms"] = deleted.mean_ms();
  state.counters["worst_lateness_ms"] = static_cast<double>(lateness_ms);
  state.counters["scroll_worst_ms"] = scroll_worst_ms;
  state.counters["widgets"] = widgets;
}

BENCHMARK(BM_RipOutputListUpdate)->Arg(10)->Arg(1000)->Arg(10000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  qelvo_bench::use_private_config_home();
  return qelvo_bench::run_with_product_qt_application(argc, argv, [] {});
}
