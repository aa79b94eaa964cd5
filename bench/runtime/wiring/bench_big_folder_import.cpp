// A folder of `files` small pictures imported as a new nest on the window's own road: the runtime
// service with the program's hooks and the real main window (offscreen, 1366 x 768) with the
// program's refresh hooks, the folder added as File > Add adds it, then the event loop alone (the
// window's own refreshes) until every member is in the nest. range(1) is the road of the nest's
// rows: 0 one row each, then moved into the nest, all in the import's step (the road of a small
// folder); 1 the nest listed at once and its members made apart and put in a slice at a time.
//
// Counters: `step_ms`, the add's call on the window thread (a folder of more than a few entries
// is listed apart: the call answers and the poll after its listing makes the rows and nest);
// `made_ms`, the add that made the rows and nest (the session's add_paths trace line: the call
// itself for a folder listed in place, the poll's for one listed apart); `listed_ms`, from the add until the first row is listed; `whole_ms`, from the add until every
// member is listed; `worst_late_ms`, the window thread's worst lateness meanwhile (a timer due
// every 10 ms), the add's call and the poll that makes the import included;
// `worst_late_listed_ms`, the same until the nest is listed (the add's call and that poll).
// QELVO_BENCH_SMOKE=1 imports 600 pictures.

#include <benchmark/benchmark.h>

#include <QApplication>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench_product_qt_main.h"
#include "bench_program_window.h"
#include "bench_util.h"
#include "input/codecs/png_codec.h"
#include "runtime/core/main_window_service.h"
#include "runtime/core/product_qt_runtime_service.h"
#include "runtime/wiring/program_runtime_hooks.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/window_lateness.h"
#include "ui/mainwindow/main_window.h"
#include "ui/theme/qt_application.h"

namespace {

namespace fs = std::filesystem;
using namespace ryn::gui::runtime;
using Clock = std::chrono::steady_clock;
using qelvo_bench::ms_since;

// The folder of `files` pictures, made once for each size.
fs::path picture_folder(const fs::path& under, std::size_t files) {
  const fs::path folder = under / ("art" + std::to_string(files));
  if (fs::exists(folder)) return folder;
  fs::create_directories(folder);
  for (std::size_t i = 0; i < files; ++i) {
    std::vector<std::uint8_t> px(8 * 8 * 4, static_cast<std::uint8_t>(i % 256));
    (void)ryn::write_png_rgba((folder / ("art" + std::to_string(i) + ".png")).string(), 8, 8, 300, px);
  }
  return folder;
}

void BM_BigFolderImport(benchmark::State& state) {
  const auto files = static_cast<std::size_t>(state.range(0));
  const bool whole_road = state.range(1) != 0;
  static qelvo_test::TempDir pictures("bench_big_folder_pictures");
  const fs::path folder = picture_folder(pictures.path(), files);
  double step_ms = 0;
  double made_ms = 0;
  double listed_ms = 0;
  double whole_ms = 0;
  double worst_late_ms = 0;
  double worst_late_listed_ms = 0;
  for (auto _ : state) {
    qelvo_test::TempDir dir("bench_big_folder_import");
    qelvo_test::ScopedEnv config("QELVO_CONFIG_HOME", dir.file("config"));
    qelvo_test::ScopedEnv cache("QELVO_CACHE_HOME", dir.file("cache"));
    qelvo_bench::ProgramWindow program;
    const std::shared_ptr<ProductQtRuntimeService>& service = program.service;
    ryn::qtui::QtMainWindowPreview* window = program.window.get();
    for (int i = 0; i < 3; ++i) window->refresh_main_window(1);
    ProductGuiImportSessionCallbacks timed = service->import_session.callbacks();
    if (!whole_road) timed.add_nest_whole = nullptr;
    // The session's own timing of the add that made the rows (its add_paths trace line).
    timed.trace_line = [inner = timed.trace_line, &made_ms](const std::string& line) {
      constexpr const char* kMade = "event=add_paths ms=";
      if (line.rfind(kMade, 0) == 0) made_ms += std::stod(line.substr(std::string(kMade).size()));
      if (inner) inner(line);
    };
    service->import_session.set_callbacks(std::move(timed));
    // The list holds nothing but the nest and its members: a look costs the loop nothing.
    const auto members = [&] { return service->preparation_rows.size() - std::min<std::size_t>(1, service->preparation_rows.size()); };

    qelvo_test::WindowLateness lateness;
    const Clock::time_point start = Clock::now();
    (void)service->add_import_paths({folder.string()}, ryn::qtui::UiWindowContext{});
    step_ms += ms_since(start);
    while (service->preparation_rows.empty()) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    listed_ms += ms_since(start);
    // The tick after the nest is listed tells how late the poll that made it was.
    const std::int64_t listed_ticks = lateness.ticks();
    while (lateness.ticks() == listed_ticks) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    worst_late_listed_ms = std::max(worst_late_listed_ms, static_cast<double>(lateness.worst_ms()));
    while (members() < files) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    whole_ms += ms_since(start);
    // The tick after the last slice tells how late it was.
    const std::int64_t ticks = lateness.ticks();
    while (lateness.ticks() == ticks) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    worst_late_ms = std::max(worst_late_ms, static_cast<double>(lateness.worst_ms()));
    state.SetIterationTime(ms_since(start) / 1000.0);
  }
  const double turns = static_cast<double>(state.iterations());
  state.counters["step_ms"] = step_ms / turns;
  state.counters["made_ms"] = made_ms / turns;
  state.counters["listed_ms"] = listed_ms / turns;
  state.counters["whole_ms"] = whole_ms / turns;
  state.counters["worst_late_ms"] = worst_late_ms;
  state.counters["worst_late_listed_ms"] = worst_late_listed_ms;
}

}  // namespace

int main(int argc, char** argv) {
  return qelvo_bench::run_with_product_qt_application(argc, argv, [] {
    ryn::qtui::install_runtime_window_refresh_hooks();
    if (qelvo_bench::smoke()) {
      benchmark::RegisterBenchmark("BM_BigFolderImport", BM_BigFolderImport)
          ->ArgsProduct({{600}, {0, 1}})
          ->Iterations(1)
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond);
    } else {
      benchmark::RegisterBenchmark("BM_BigFolderImport", BM_BigFolderImport)
          ->ArgsProduct({{3000, 10000}, {0, 1}})
          ->Iterations(3)
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond);
    }
  });
}
