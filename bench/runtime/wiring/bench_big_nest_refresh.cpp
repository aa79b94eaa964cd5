// The window's regular refresh with big nests in the list: the runtime service with the program's
// hooks and the real main window (offscreen, 1366 x 768) over a workspace of two nests of
// `files` pictures each (every member read: size, resolution, thumbnail), one nest selected and
// its preview laid out, as a day's work leaves the list. Once nothing runs any more, each
// iteration is one refresh as the window's timer makes it (the runtime's snapshot poll, then the
// window's apply of it). range(1): 0 the list as it stands, 1 one member's quantity changed
// before each refresh (what a click on a row costs the next refresh), 2 a slice of 64 members'
// quantities changed before each (a refresh after a batch of rows changed). Sizes 10,000 and
// 19,000 (a big ZIP's pictures, a big PDF's pages in each of the two nests) run a fixed 40
// refreshes: making and reading their nests takes minutes.
//
// Counters: the refresh's time on the window thread (the iteration time), the runtime's part
// (`snapshot_ms`, the poll with every step and the workspace change test) and the window's apply
// of it (`apply_ms`), means per refresh. QELVO_BENCH_SMOKE=1 uses nests of 100 pictures.

#include <benchmark/benchmark.h>

#include <QApplication>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "bench_product_qt_main.h"
#include "bench_program_window.h"
#include "bench_util.h"
#include "runtime/core/main_window_service.h"
#include "runtime/core/product_qt_runtime_service.h"
#include "runtime/core/runtime_text_rules.h"
#include "runtime/wiring/program_runtime_hooks.h"
#include "support/nest_workspace.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "ui/mainwindow/main_window.h"
#include "ui/theme/qt_application.h"

namespace {

namespace fs = std::filesystem;
using namespace ryn::gui::runtime;
using Clock = std::chrono::steady_clock;
using qelvo_bench::ms_since;

void BM_BigNestRefresh(benchmark::State& state) {
  const auto files = static_cast<std::size_t>(state.range(0));
  const std::int64_t mode = state.range(1);
  const std::size_t changed = mode == 2 ? 64 : mode == 1 ? 1 : 0;
  qelvo_test::TempDir dir("bench_big_nest_refresh");
  qelvo_test::ScopedEnv config("QELVO_CONFIG_HOME", dir.file("config"));
  qelvo_test::ScopedEnv cache("QELVO_CACHE_HOME", dir.file("cache"));
  const fs::path work = dir.path() / "work";
  fs::create_directories(work);
  std::string error;
  if (qelvo_test::write_nest_workspace(work, dir.path() / "config" / "QELVO" / "workspace_session.json",
                                       {{"nest:1", "nest:2"}, files}, &error)
          .empty()) {
    state.SkipWithError(("the workspace was not written: " + error).c_str());
    return;
  }

  qelvo_bench::ProgramWindow program;
  const std::shared_ptr<ProductQtRuntimeService>& service = program.service;
  ryn::qtui::QtMainWindowPreview* window = program.window.get();
  // Every row restored (a long list comes back in slices), every member read and the nest laid
  // out, nothing running.
  const auto read = [&] {
    if (service->preparation_rows.size() < 2 * files + 2) return false;
    for (const ryn::qtui::PreparationRow& row : service->preparation_rows) {
      if (row.kind == "nest_file" && !service->hooks().file_preview_meta_loaded(*service, row.id)) return false;
    }
    return !service->background_work_active();
  };
  const Clock::time_point until = Clock::now() + std::chrono::minutes(20);
  while (!read() && Clock::now() < until) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  if (!read()) {
    state.SkipWithError("the nests were not read within 20 minutes");
    return;
  }
  for (int i = 0; i < 3; ++i) window->refresh_main_window(1);  // the workspace saved, the caches warm

  double snapshot_ms = 0;
  double apply_ms = 0;
  std::int64_t turn = 0;
  for (auto _ : state) {
    for (std::size_t i = 0; i < changed; ++i) {
      ryn::qtui::PreparationRow& row =
          service->preparation_rows[2 + (static_cast<std::size_t>(turn) * changed + i) % files];
      row.quantity = 1 + static_cast<std::int32_t>(turn % 3);
      refresh_row_copies_text(row);
    }
    ++turn;
    const Clock::time_point start = Clock::now();
    const ryn::qtui::MainWindowSnapshot snapshot = service->snapshot();
    snapshot_ms += ms_since(start);
    const Clock::time_point applied = Clock::now();
    window->apply_main_window_snapshot(snapshot);
    apply_ms += ms_since(applied);
  }
  state.counters["rows"] = static_cast<double>(service->preparation_rows.size());
  state.counters["snapshot_ms"] = snapshot_ms / static_cast<double>(turn);
  state.counters["apply_ms"] = apply_ms / static_cast<double>(turn);
}

}  // namespace

int main(int argc, char** argv) {
  return qelvo_bench::run_with_product_qt_application(argc, argv, [] {
    ryn::qtui::install_runtime_window_refresh_hooks();
    const int files = qelvo_bench::smoke() ? 100 : 3000;
    benchmark::RegisterBenchmark("BM_BigNestRefresh", BM_BigNestRefresh)
        ->ArgsProduct({{files}, {0, 1, 2}})
        ->Unit(benchmark::kMillisecond);
    if (!qelvo_bench::smoke()) {
      benchmark::RegisterBenchmark("BM_BigNestRefresh", BM_BigNestRefresh)
          ->ArgsProduct({{10000, 19000}, {0, 1, 2}})
          ->Iterations(40)
          ->Unit(benchmark::kMillisecond);
    }
  });
}
