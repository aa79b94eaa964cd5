// Applying snapshots to the main window (offscreen): 500 preparation rows (files with 96 x 96
// thumbnails and nests with their files) built for the first time, the same rows again (nothing
// may be rebuilt), the same rows with one title changed (one card rebuilt) and with every size
// text changed (a batch whose files were all read: the apply rebuilds a few cards, the passes
// after it the rest). Reports the time of each apply and "cards", the cards built by it.
//
// BM_LargePreparationList: a list of 20,000 rows (the pages of a large PDF) in a shown 1366 x 768
// window: built from nothing, refreshed with the same rows, with one row changed, and with 100
// rows appended; and one row changed and 100 appended to lists of 10, 1,000 and 10,000 rows, and
// one row changed after the list was scrolled through page by page (every row has had its card).
// Each timed refresh is the apply and the events that follow it.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QScrollBar>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench_product_qt_main.h"
#include "bench_util.h"
#include "ui/mainwindow/main_window.h"
#include "ui/mainwindow/preparation_widgets.h"
#include "ui/theme/qt_application.h"

namespace {

using ryn::qtui::MainWindowSnapshot;
using ryn::qtui::PreparationRow;
using ryn::qtui::QtMainWindowPreview;

MainWindowSnapshot rows_snapshot(int count) {
  auto pixels = std::make_shared<std::vector<std::uint32_t>>(96 * 96, 0xFF3F7FD6u);
  MainWindowSnapshot snapshot;
  int nest = 0;
  for (int i = 0; i < count; ++i) {
    PreparationRow row;
    if (i % 10 == 0) {
      nest = i + 1;
      row.id = "nest:" + std::to_string(nest);
      row.kind = "nest";
      row.copies_text = "9 files";
      row.nest_mode = "box";
    } else {
      row.id = (i % 10 < 4 ? "nestfile:" + std::to_string(nest) + ":" : "file:") + std::to_string(i + 1000);
      row.kind = i % 10 < 4 ? "nest_file" : "file";
      if (row.kind == "nest_file") row.parent_id = "nest:" + std::to_string(nest);
      row.quantity = 1 + i % 3;
      row.size_text = "10.00 x 8.00 in";
      row.dpi_text = "300 dpi";
      row.dpi_band_key = "dpi:300";
      row.thumbnail.width = 96;
      row.thumbnail.height = 96;
      row.thumbnail.stride = 96 * 4;
      row.thumbnail.shared_pixels = pixels;
    }
    row.title = "artwork_" + std::to_string(i) + ".png";
    row.subtitle = "/srv/jobs/" + row.title;
    snapshot.preparation_rows.push_back(row);
  }
  return snapshot;
}

enum class Apply { first, same, one_title, every_size };

void BM_ApplyPreparationRows(benchmark::State& state) {
  const int count = qelvo_bench::smoke() ? 50 : 500;
  const MainWindowSnapshot snapshot = rows_snapshot(count);
  MainWindowSnapshot changed = snapshot;
  changed.preparation_rows[count / 2].title += " (2)";
  MainWindowSnapshot sized = snapshot;
  for (PreparationRow& row : sized.preparation_rows) {
    if (!row.size_text.empty()) row.size_text = "12.00 x 9.60 in";
  }
  const auto mode = static_cast<Apply>(state.range(0));
  int cards = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto window = std::make_unique<QtMainWindowPreview>(MainWindowSnapshot{}, ryn::qtui::MainWindowCallbacks{});
    if (mode != Apply::first) window->apply_main_window_snapshot(snapshot);
    const int before = window->cards_built();
    state.ResumeTiming();
    window->apply_main_window_snapshot(mode == Apply::one_title    ? changed
                                       : mode == Apply::every_size ? sized
                                                                   : snapshot);
    state.PauseTiming();
    cards = window->cards_built() - before;
    window.reset();
    QApplication::processEvents();
    state.ResumeTiming();
  }
  state.counters["cards"] = cards;
  const char* labels[] = {"first build", "same rows", "one title changed", "every size changed"};
  state.SetLabel(labels[static_cast<int>(mode)]);
}

// A fixed count: the untimed set-up (a window with every card built) dwarfs the timed apply.
BENCHMARK(BM_ApplyPreparationRows)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Iterations(3)->Unit(benchmark::kMillisecond);

enum class Large { first, same, one_changed, appended, changed_after_scroll };

void BM_LargePreparationList(benchmark::State& state) {
  const int count = qelvo_bench::smoke() ? 200 : static_cast<int>(state.range(1));
  const auto mode = static_cast<Large>(state.range(0));
  const MainWindowSnapshot all = rows_snapshot(count + 100);
  MainWindowSnapshot before = all;
  before.preparation_rows.resize(static_cast<std::size_t>(count));
  MainWindowSnapshot after = before;
  if (mode == Large::one_changed || mode == Large::changed_after_scroll) after.preparation_rows[static_cast<std::size_t>(count / 2)].title += " (2)";
  if (mode == Large::appended) after = all;
  int cards = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto window = std::make_unique<QtMainWindowPreview>(MainWindowSnapshot{}, ryn::qtui::MainWindowCallbacks{});
    window->resize(1366, 768);
    window->show();
    if (mode != Large::first) window->apply_main_window_snapshot(before);
    QApplication::processEvents();
    if (mode == Large::changed_after_scroll) {
      // The operator scrolled through the whole list: every row has had its card.
      QScrollBar* bar = window->preparation_list()->verticalScrollBar();
      for (bar->setValue(0); bar->value() < bar->maximum(); bar->setValue(bar->value() + bar->pageStep())) {
        QApplication::processEvents();
      }
      QApplication::processEvents();
    }
    const int before_cards = window->card_updates();
    state.ResumeTiming();
    window->apply_main_window_snapshot(after);
    QApplication::processEvents();
    state.PauseTiming();
    cards = window->card_updates() - before_cards;
    window.reset();
    QApplication::processEvents();
    state.ResumeTiming();
  }
  state.counters["rows"] = static_cast<double>(after.preparation_rows.size());
  state.counters["card_updates"] = cards;
  const char* labels[] = {"first build", "same rows", "one row changed", "100 rows appended",
                          "one row changed, the list scrolled through"};
  state.SetLabel(labels[static_cast<int>(mode)]);
}

BENCHMARK(BM_LargePreparationList)
    ->ArgsProduct({{0, 1, 2, 3}, {20000}})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
// The cost of one refresh as the list grows.
BENCHMARK(BM_LargePreparationList)
    ->ArgsProduct({{2, 3}, {10, 1000, 10000}})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LargePreparationList)
    ->ArgsProduct({{4}, {10, 1000, 10000}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  qelvo_bench::use_private_config_home();
  return qelvo_bench::run_with_product_qt_application(argc, argv, [] {});
}
