// The program's start over the biggest stores its configuration folder can hold: each filled to
// just under its size cap with what its restore leaves out (the workspace of 64 MiB, rows of the
// wrong kind; the Direct Print queue of 64 MiB, items without a printer file; the 1 MiB of titles
// the last exit cancelled; the hot-folder history of 4 MiB, events of the wrong kind), then the
// runtime service with the program's hooks and the real main window (offscreen, 1366 x 768) made
// over them, as the program starts. Each iteration writes the stores again (untimed: the start
// sets aside what it could take nothing of); the iteration's time is the start's until restored.
//
// Counters: `start_ms` the service's restores and the window made (the window thread, before the
// window shows), `first_paint_ms` from the start to the window's first paint, `restored_ms` from
// the start until the workspace's rows are all read and nothing runs, `worst_lateness_ms` the
// window thread's longest lateness from its first show on, `log_lines` what the start said.
// QELVO_BENCH_SMOKE=1 uses caps of 256 KiB.

#include <benchmark/benchmark.h>

#include <QApplication>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>

#include "bench_product_qt_main.h"
#include "bench_program_window.h"
#include "bench_util.h"
#include "hotfolder/hot_folder_history.h"
#include "runtime/jobs/direct_print_queue.h"
#include "runtime/jobs/rip_exit_notes.h"
#include "runtime/jobs/workspace_restore.h"
#include "runtime/jobs/workspace_session.h"
#include "support/full_stores.h"
#include "support/paint_counter.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/window_lateness.h"
#include "ui/mainwindow/main_window.h"

namespace {

namespace fs = std::filesystem;
using namespace ryn::gui::runtime;
using Clock = std::chrono::steady_clock;
using qelvo_bench::ms_since;

void BM_StartOverFullStores(benchmark::State& state) {
  const bool smoke = qelvo_bench::smoke();
  const std::uint64_t big = smoke ? 256 * 1024 : 64ull << 20;
  set_workspace_session_cap_for_testing(smoke ? big : 0);
  set_direct_print_queue_file_cap_for_testing(smoke ? big : 0);
  double start_ms = 0, paint_ms = 0, restored_ms = 0, lines = 0;
  std::int64_t worst = 0;
  std::int64_t runs = 0;
  for (auto _ : state) {
    qelvo_test::TempDir dir("bench_start_stores");
    qelvo_test::ScopedEnv config("QELVO_CONFIG_HOME", dir.file("config"));
    qelvo_test::ScopedEnv cache("QELVO_CACHE_HOME", dir.file("cache"));
    qelvo_test::write_exit_titles(rips_stopped_at_exit_path(), smoke ? big : 1024 * 1024);
    qelvo_test::write_queue_without_files(direct_print_queue_path(), big);
    qelvo_test::write_rows_of_the_wrong_kind(workspace_session_path(), big);
    qelvo_test::write_events_of_the_wrong_kind(ryn::hot_folder_history_path(),
                                               smoke ? big : ryn::kHotFolderHistoryReadCap);
    const Clock::time_point began = Clock::now();
    qelvo_bench::ProgramWindow program;
    start_ms += ms_since(began);
    qelvo_test::PaintCounter paints;
    program.window->installEventFilter(&paints);
    qelvo_test::WindowLateness lateness;
    while (paints.paints == 0) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    paint_ms += ms_since(began);
    const auto busy = [&] {
      return workspace_restore_pending(*program.service) || program.service->background_work_active();
    };
    while (busy()) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    const double restored = ms_since(began);
    restored_ms += restored;
    state.SetIterationTime(restored / 1000.0);
    worst = std::max(worst, lateness.worst_ms());
    lines += static_cast<double>(program.service->runtime_state.log_lines().size());
    ++runs;
  }
  set_workspace_session_cap_for_testing(0);
  set_direct_print_queue_file_cap_for_testing(0);
  const double n = static_cast<double>(std::max<std::int64_t>(runs, 1));
  state.counters["start_ms"] = start_ms / n;
  state.counters["first_paint_ms"] = paint_ms / n;
  state.counters["restored_ms"] = restored_ms / n;
  state.counters["worst_lateness_ms"] = static_cast<double>(worst);
  state.counters["log_lines"] = lines / n;
}

}  // namespace

int main(int argc, char** argv) {
  return qelvo_bench::run_with_product_qt_application(argc, argv, [] {
    ryn::qtui::install_runtime_window_refresh_hooks();
    benchmark::RegisterBenchmark("BM_StartOverFullStores", BM_StartOverFullStores)
        ->Iterations(qelvo_bench::smoke() ? 1 : 3)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  });
}
