// Applying snapshots to the main window (offscreen): 500 preparation rows (files with 96 x 96
// thumbnails and nests with their files) built for the first time, the same rows again (nothing
// may be rebuilt), and the same rows with one title changed (one card rebuilt). Reports the time
// of each apply and "cards", the cards built by it.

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
using ryn::qtui::PreparationRow;
using ryn::qtui::QtMainWindowPreview;

// Created by main before the benchmarks run and destroyed after them (never at exit, when Qt's
// own globals may already be gone).
[[maybe_unused]] ryn::qtui::ProductQtApplicationHolder* application_holder = nullptr;

void create_application(ryn::qtui::ProductQtApplicationHolder& holder) {
  {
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
}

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

enum class Apply { first, same, one_title };

void BM_ApplyPreparationRows(benchmark::State& state) {
  const int count = qelvo_bench::smoke() ? 50 : 500;
  const MainWindowSnapshot snapshot = rows_snapshot(count);
  MainWindowSnapshot changed = snapshot;
  changed.preparation_rows[count / 2].title += " (2)";
  const auto mode = static_cast<Apply>(state.range(0));
  int cards = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto window = std::make_unique<QtMainWindowPreview>(MainWindowSnapshot{}, ryn::qtui::MainWindowCallbacks{});
    if (mode != Apply::first) window->apply_main_window_snapshot(snapshot);
    const int before = window->cards_built();
    state.ResumeTiming();
    window->apply_main_window_snapshot(mode == Apply::one_title ? changed : snapshot);
    state.PauseTiming();
    cards = window->cards_built() - before;
    window.reset();
    QApplication::processEvents();
    state.ResumeTiming();
  }
  state.counters["cards"] = cards;
  state.SetLabel(mode == Apply::first ? "first build" : mode == Apply::same ? "same rows" : "one title changed");
}

// A fixed count: the untimed set-up (a window with every card built) dwarfs the timed apply.
BENCHMARK(BM_ApplyPreparationRows)->Arg(0)->Arg(1)->Arg(2)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  auto holder = std::make_unique<ryn::qtui::ProductQtApplicationHolder>();
  create_application(*holder);
  application_holder = holder.get();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  holder.reset();
  return 0;
}
