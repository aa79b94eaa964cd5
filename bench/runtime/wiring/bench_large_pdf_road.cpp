// A PDF of 19,000 pages on the window's own road: the runtime service with the program's hooks and
// the real main window (offscreen, 1366 x 768) with the program's refresh hooks, the PDF handed to
// the service as a drop hands it, then the event loop alone (the window's own refreshes) until the
// size of every page is read. Then the program ends and starts again over the same workspace, and
// runs until every page is read again.
//
// Counters: pages a second from the drop, and from the restart; the window thread's worst
// lateness on each road (a timer due every 10 ms); the time from the service's start to its window
// shown (what the operator waits for after a restart); and the part of each road until the list is
// whole (the nest's 19,000 rows made after the drop, the 19,001 rows restored after the restart):
// its time and the window thread's worst lateness meanwhile.
// The second argument is Auto Crop (1, the program's default: each page's metadata then renders
// the page to find its content, besides its thumbnail); the third the road the PDF comes by: 0 the
// operator's import (a drop on the window), 1 the hot folder (the ready file handed to the
// hot-folder session's inbox, as its scan hands it). QELVO_BENCH_SMOKE=1 reads a PDF of 40
// pages; QELVO_BENCH_LIMIT_S=N stops each road after N seconds (the rate is then that of the
// pages read by then); QELVO_BENCH_PDF=<file> reads that PDF instead (of as many pages as the
// first argument says).

#include <benchmark/benchmark.h>

#include <QApplication>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "bench_product_qt_main.h"
#include "bench_util.h"
#include "input/base/source_identity.h"
#include "input/pdf_fixture.h"
#include "runtime/core/main_window_service.h"
#include "runtime/core/product_qt_runtime_service.h"
#include "runtime/jobs/workspace_restore.h"
#include "runtime/jobs/workspace_session.h"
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

struct Program {
  std::shared_ptr<ProductQtRuntimeService> service;
  ryn::qtui::MainWindowCallbacks callbacks;
  std::unique_ptr<ryn::qtui::QtMainWindowPreview> window;

  explicit Program(bool auto_crop) {
    ProductQtRuntimeServiceOptions options;
    options.hooks = make_program_runtime_hooks();
    ryn::RipSettings settings;
    settings.image_processing.auto_crop_enabled = auto_crop;
    callbacks = make_product_qt_callbacks(settings, ryn::JobSettings{}, false, &service, options);
    window = std::make_unique<ryn::qtui::QtMainWindowPreview>(callbacks.snapshot(), callbacks);
    window->resize(1366, 768);
    window->show();
  }
  ~Program() {
    window.reset();
    callbacks = {};
    service.reset();
  }
  // The file handed to the hot-folder session's inbox as ready, as its scan hands it.
  void hand_to_hot_folder(const fs::path& path) {
    const ryn::SourceObservation seen = ryn::snapshot_source_identity(path.string());
    ryn::HotFolderReadyFile ready;
    ready.path = ready.normalized_path = path.string();
    ready.size_bytes = static_cast<std::uint64_t>(seen.size_bytes);
    ready.last_write_unix_seconds = seen.last_write_unix_seconds;
    ready.fingerprint = seen.fingerprint;
    ready.content_signature = seen.content_signature;
    service->hotfolder_session.inbox_callbacks().on_ready_file(ready);
  }
  std::size_t page_rows() const {
    std::size_t rows = 0;
    for (const ryn::qtui::PreparationRow& row : service->preparation_rows) rows += row.kind == "nest_file" ? 1 : 0;
    return rows;
  }
  std::size_t pages_read() const {
    std::size_t read = 0;
    for (const ryn::qtui::PreparationRow& row : service->preparation_rows) {
      read += row.kind == "nest_file" && service->hooks().file_preview_meta_loaded(*service, row.id) ? 1 : 0;
    }
    return read;
  }
};

// The event loop alone until `whole` holds: how long it took and how late the window thread was.
struct Filling {
  double ms = 0;
  double worst_late_ms = 0;
};

template <class Whole>
Filling fill(Clock::time_point start, Whole whole) {
  Filling filling;
  qelvo_test::WindowLateness lateness;
  while (!whole()) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
  filling.ms = ms_since(start);
  // The tick after the last slice tells how late it was.
  const std::int64_t ticks = lateness.ticks();
  while (lateness.ticks() == ticks) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
  filling.worst_late_ms = static_cast<double>(lateness.worst_ms());
  return filling;
}

struct Road {
  std::size_t pages_read = 0;
  double pages_per_s = 0;
  double worst_late_ms = 0;
};

// Runs the event loop until `pages` page rows are read (looked at once a second; the look stays
// inside the lateness, as leaving it out would also leave out a stall the loop had just ended), or
// for `limit` at most: the rate is then that of the pages read by
// then (a slow road would take an hour for the whole file).
Road read_all(Program& program, std::size_t pages, Clock::time_point start, std::chrono::seconds limit) {
  Road road;
  qelvo_test::WindowLateness lateness;
  Clock::time_point look = Clock::now();
  std::size_t read = 0;
  for (;;) {
    QApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    if (Clock::now() < look) continue;
    read = program.pages_read();
    if (read >= pages || Clock::now() - start > limit) break;
    look = Clock::now() + std::chrono::seconds(1);
  }
  road.pages_read = read;
  road.pages_per_s = static_cast<double>(read) / (ms_since(start) / 1000.0);
  road.worst_late_ms = static_cast<double>(lateness.worst_ms());
  return road;
}

void BM_LargePdfPagesRead(benchmark::State& state) {
  const int pages = static_cast<int>(state.range(0));
  const bool auto_crop = state.range(1) != 0;  // the program's default: on
  const bool hot_folder = state.range(2) != 0;
  qelvo_test::TempDir dir("bench_large_pdf");
  qelvo_test::ScopedEnv config("QELVO_CONFIG_HOME", dir.file("config"));
  qelvo_test::ScopedEnv cache("QELVO_CACHE_HOME", dir.file("cache"));
  const char* given = std::getenv("QELVO_BENCH_PDF");
  const fs::path pdf = given != nullptr ? fs::path(given) : dir.path() / "many.pdf";
  if (given == nullptr) std::ofstream(pdf, std::ios::binary) << qelvo_test::many_page_pdf(pages);
  Road dropped;
  Road restarted;
  Filling imported;
  Filling restored;
  double first_snapshot_ms = 0;
  // QELVO_BENCH_LIMIT_S: the most each road runs (the whole file by default).
  const char* limit_text = std::getenv("QELVO_BENCH_LIMIT_S");
  const std::chrono::seconds limit(limit_text != nullptr ? std::atoi(limit_text) : 3600);
  for (auto _ : state) {
    fs::remove_all(dir.path() / "config");
    {
      Program program(auto_crop);
      const Clock::time_point start = Clock::now();
      if (hot_folder) {
        program.hand_to_hot_folder(pdf);
      } else {
        (void)program.callbacks.import_paths({pdf.string()}, 0);
      }
      imported = fill(start, [&] { return program.page_rows() == static_cast<std::size_t>(pages); });
      dropped = read_all(program, static_cast<std::size_t>(pages), start, limit);
      wait_for_workspace_session_save(*program.service);
    }
    const Clock::time_point start = Clock::now();
    Program program(auto_crop);
    QApplication::processEvents();
    first_snapshot_ms = ms_since(start);
    restored = fill(start, [&] { return !workspace_restore_pending(*program.service); });
    restarted = read_all(program, static_cast<std::size_t>(pages), start, limit);
  }
  state.counters["pages"] = pages;
  state.counters["pages_read_dropped"] = static_cast<double>(dropped.pages_read);
  state.counters["pages_read_restarted"] = static_cast<double>(restarted.pages_read);
  state.counters["pages_per_s_dropped"] = dropped.pages_per_s;
  state.counters["worst_late_ms_dropped"] = dropped.worst_late_ms;
  state.counters["pages_per_s_restarted"] = restarted.pages_per_s;
  state.counters["worst_late_ms_restarted"] = restarted.worst_late_ms;
  state.counters["first_snapshot_ms_restarted"] = first_snapshot_ms;
  state.counters["import_whole_ms"] = imported.ms;
  state.counters["import_worst_late_ms"] = imported.worst_late_ms;
  state.counters["restore_whole_ms"] = restored.ms;
  state.counters["restore_worst_late_ms"] = restored.worst_late_ms;
}

}  // namespace

int main(int argc, char** argv) {
  return qelvo_bench::run_with_product_qt_application(argc, argv, [] {
    ryn::qtui::install_runtime_window_refresh_hooks();
    benchmark::RegisterBenchmark("BM_LargePdfPagesRead", BM_LargePdfPagesRead)
        ->Args({qelvo_bench::smoke() ? 40 : 19000, 1, 0})
        ->Args({qelvo_bench::smoke() ? 40 : 19000, 0, 0})
        ->Args({qelvo_bench::smoke() ? 40 : 19000, 1, 1})
        ->Unit(benchmark::kSecond)
        ->Iterations(1);
  });
}
