// Hot-folder intake on the GUI thread: an inbox of ready PNG files (copies of one picture under
// other names, each its own order) drained into the preparation list poll by poll, as the
// window's refreshes do: 200 files into a list that already holds 2,000 rows, and a drop of
// 10,000 files into an empty list. Each ready file is matched against every row and imported
// through the import session; a batch writes the runtime state and saves the workspace once.
// Reported: the time until every file is a row, the number of polls, the longest poll and the
// peak resident memory.
// BM_DropIntoWindow adds the window (offscreen, 1366 x 768): each poll is one refresh of the
// window, the intake's batch, the snapshot of the list, its apply to the window and the events
// that follow (layout, paint, the cards that came into view), so the longest poll is the longest
// time the window could not answer during the drop (the workspace is written on its own thread:
// the poll pays only for the copy of the list it hands over). Also reported: the polls over
// 100 ms (a frame the operator would see late).
// BM_AdoptRowsOfOneSource marks the rows one ready file added (the pages of one PDF, up to the
// list's row limit) as held by its source, as the drain does after the import: the rows are
// found by id in one walk of the list, where a search of the list for each took the square of
// the rows (a 100,000-page PDF held the window for minutes there).
// BM_DrainListedFolder offers again a dropped folder whose files the list already holds, ahead
// of other rows (a start after a kill: the hot folder's scan finds the folder of a nest listed
// before a ZIP's 10,000 pictures): each file is matched to its row, marked and skipped, the folder
// in one batch. Reported as BM_DrainReadyFiles.
// QELVO_BENCH_SMOKE=1 drains 5 files into 50 rows and 20 files into the window, adopts 100
// rows, and offers a folder of 5 listed files ahead of 50 rows.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QApplication>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench_memory.h"
#include "bench_product_qt_main.h"
#include "bench_util.h"
#include "hotfolder/hot_folder_session.h"
#include "input/base/source_identity.h"
#include "input/codecs/png_codec.h"
#include "runtime/core/product_qt_runtime_service.h"
#include "runtime/hotfolder/hotfolder_intake.h"
#include "runtime/jobs/workspace_session.h"
#include "runtime/previews/preview_hooks.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "ui/mainwindow/main_window.h"
#include "ui/mainwindow/preparation_widgets.h"
#include "ui/theme/qt_application.h"

namespace {

namespace fs = std::filesystem;
using namespace ryn::gui::runtime;

std::string write_png(const fs::path& path) {
  std::vector<std::uint8_t> px(16 * 16 * 4, 200);
  ryn::write_png_rgba(path.string(), 16, 16, 300, px);
  return path.string();
}

ryn::HotFolderReadyFile ready_file(const std::string& path) {
  const ryn::SourceObservation seen = ryn::snapshot_source_identity(path);
  ryn::HotFolderReadyFile ready;
  ready.path = ready.normalized_path = path;
  ready.size_bytes = static_cast<std::uint64_t>(seen.size_bytes);
  ready.last_write_unix_seconds = seen.last_write_unix_seconds;
  ready.fingerprint = seen.fingerprint;
  ready.content_signature = seen.content_signature;
  return ready;
}

// The runtime service with the preview hooks, as the intake meets it.
std::unique_ptr<ProductQtRuntimeService> make_service() {
  ProductQtRuntimeServiceOptions options;
  options.hooks = std::make_shared<RuntimePreviewHooks>();
  return std::make_unique<ProductQtRuntimeService>(ryn::RipSettings{}, ryn::JobSettings{}, options);
}

// Drains the inbox poll by poll until the backlog is empty; the polls it took, and the longest
// poll in `longest_ms` (kept when longer).
int drain_all(ProductQtRuntimeService& service, double& longest_ms) {
  int polls = 0;
  for (bool more = true; more; ++polls) {
    const auto start = std::chrono::steady_clock::now();
    more = drain_hotfolder_events(service);
    longest_ms = std::max(longest_ms, std::chrono::duration<double, std::milli>(
                                          std::chrono::steady_clock::now() - start)
                                          .count());
  }
  return polls;
}

// `count` rows of one listed picture, ids from "file:<first>" on.
void list_rows(ProductQtRuntimeService& service, int count, int first, const std::string& title,
               const std::string& picture) {
  for (int i = 0; i < count; ++i) {
    ryn::qtui::PreparationRow row;
    row.id = "file:" + std::to_string(first + i);
    row.kind = "file";
    row.title = title + " " + std::to_string(i);
    row.subtitle = row.thumbnail_path = picture;
    row.quantity = 1;
    service.preparation_rows.push_back(row);
  }
}

void BM_DrainReadyFiles(benchmark::State& state) {
  const int files = static_cast<int>(state.range(0));
  const int rows = static_cast<int>(state.range(1));
  qelvo_test::TempDir dir("bench_hot_intake");
  qelvo_test::ScopedEnv config("QELVO_CONFIG_HOME", dir.file("config"));
  fs::create_directories(dir.path() / "hot");
  const std::string listed = write_png(dir.path() / "listed.png");
  std::vector<ryn::HotFolderReadyFile> ready;
  for (int i = 0; i < files; ++i) {
    ready.push_back(ready_file(write_png(dir.path() / "hot" / ("drop " + std::to_string(i) + ".png"))));
  }
  int polls = 0;
  int added = 0;
  double longest_ms = 0;
  double peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto service = make_service();
    list_rows(*service, rows, 100000, "listed", listed);
    ryn::HotFolderServiceCallbacks inbox = service->hotfolder_session.inbox_callbacks();
    for (const ryn::HotFolderReadyFile& r : ready) inbox.on_ready_file(r);
    qelvo_bench::reset_peak_rss();
    state.ResumeTiming();
    polls = drain_all(*service, longest_ms);
    state.PauseTiming();
    peak = std::max(peak, qelvo_bench::peak_rss_mib());
    added = static_cast<int>(service->preparation_rows.size()) - rows;
    service.reset();
    state.ResumeTiming();
  }
  // Time per imported file: the iteration time divided by this.
  state.counters["files"] = files;
  state.counters["rows_added"] = added;
  state.counters["polls"] = polls;
  state.counters["longest_poll_ms"] = longest_ms;
  state.counters["peak_rss_mib"] = peak;
}

void BM_DropIntoWindow(benchmark::State& state) {
  const int files = static_cast<int>(state.range(0));
  qelvo_test::TempDir dir("bench_hot_window");
  qelvo_test::ScopedEnv config("QELVO_CONFIG_HOME", dir.file("config"));
  fs::create_directories(dir.path() / "hot");
  std::vector<ryn::HotFolderReadyFile> ready;
  const std::string first = write_png(dir.path() / "hot" / "drop 0.png");
  for (int i = 0; i < files; ++i) {
    const fs::path copy = dir.path() / "hot" / ("drop " + std::to_string(i) + ".png");
    if (i > 0) fs::copy_file(first, copy);
    ready.push_back(ready_file(copy.string()));
  }
  int polls = 0;
  int rows = 0;
  int items = 0;
  int cards = 0;
  int late = 0;
  double longest_ms = 0;
  double total_ms = 0;
  double peak = 0;
  std::array<double, 4> longest_step{};  // drain, snapshot, apply, events
  for (auto _ : state) {
    state.PauseTiming();
    auto service = make_service();
    auto window = std::make_unique<ryn::qtui::QtMainWindowPreview>(
        ryn::qtui::MainWindowSnapshot{}, ryn::qtui::MainWindowCallbacks{});
    window->resize(1366, 768);
    window->show();
    QApplication::processEvents();
    ryn::HotFolderServiceCallbacks inbox = service->hotfolder_session.inbox_callbacks();
    for (const ryn::HotFolderReadyFile& r : ready) inbox.on_ready_file(r);
    qelvo_bench::reset_peak_rss();
    const int cards_before = window->cards_built();
    state.ResumeTiming();
    polls = late = 0;
    longest_ms = total_ms = 0;
    longest_step = {};
    for (bool more = true; more; ++polls) {
      // Each step of the poll is timed apart: the drain, the snapshot, its apply, the events.
      std::array<std::chrono::steady_clock::time_point, 5> at;
      at[0] = std::chrono::steady_clock::now();
      more = drain_hotfolder_events(*service);
      at[1] = std::chrono::steady_clock::now();
      ryn::qtui::MainWindowSnapshot snapshot = service->build_main_window_snapshot();
      at[2] = std::chrono::steady_clock::now();
      window->apply_main_window_snapshot(snapshot);
      at[3] = std::chrono::steady_clock::now();
      QApplication::processEvents();
      at[4] = std::chrono::steady_clock::now();
      for (std::size_t i = 0; i < longest_step.size(); ++i) {
        longest_step[i] = std::max(
            longest_step[i], std::chrono::duration<double, std::milli>(at[i + 1] - at[i]).count());
      }
      const double ms = std::chrono::duration<double, std::milli>(at[4] - at[0]).count();
      longest_ms = std::max(longest_ms, ms);
      total_ms += ms;
      if (ms > 100.0) ++late;
    }
    state.PauseTiming();
    wait_for_workspace_session_save(*service);
    peak = std::max(peak, qelvo_bench::peak_rss_mib());
    rows = static_cast<int>(service->preparation_rows.size());
    items = window->preparation_list()->count();
    cards = window->cards_built() - cards_before;
    window.reset();
    service.reset();
    QApplication::processEvents();
    state.ResumeTiming();
  }
  state.counters["files"] = files;
  state.counters["rows"] = rows;
  state.counters["list_items"] = items;
  state.counters["cards_built"] = cards;
  state.counters["polls"] = polls;
  state.counters["mean_poll_ms"] = polls > 0 ? total_ms / polls : 0;
  state.counters["longest_poll_ms"] = longest_ms;
  state.counters["polls_over_100ms"] = late;
  state.counters["longest_drain_ms"] = longest_step[0];
  state.counters["longest_snapshot_ms"] = longest_step[1];
  state.counters["longest_apply_ms"] = longest_step[2];
  state.counters["longest_events_ms"] = longest_step[3];
  state.counters["peak_rss_mib"] = peak;
}

void BM_DrainListedFolder(benchmark::State& state) {
  const int files = static_cast<int>(state.range(0));
  const int others = static_cast<int>(state.range(1));
  qelvo_test::TempDir dir("bench_hot_listed");
  qelvo_test::ScopedEnv config("QELVO_CONFIG_HOME", dir.file("config"));
  const fs::path dropped = dir.path() / "hot" / "dropped";
  fs::create_directories(dropped);
  const std::string other = write_png(dir.path() / "other.png");
  ryn::HotFolderReadyFolder ready;
  ready.path = ready.normalized_path = dropped.string();
  ready.fingerprint = "settled";
  for (int i = 0; i < files; ++i) {
    ready.files.push_back(ready_file(write_png(dropped / ("art " + std::to_string(i) + ".png"))));
  }
  const auto offer = [&ready](ProductQtRuntimeService& service) {
    service.hotfolder_session.settings.folder_import_mode = ryn::HotFolderImportMode::import_to_list;
    service.hotfolder_session.inbox_callbacks().on_ready_folder(ready);
  };
  int polls = 0;
  double longest_ms = 0;
  std::size_t rows = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto service = make_service();
    offer(*service);
    double untimed_ms = 0;
    (void)drain_all(*service, untimed_ms);
    list_rows(*service, others, 900000, "other", other);
    offer(*service);
    state.ResumeTiming();
    polls = drain_all(*service, longest_ms);
    state.PauseTiming();
    rows = service->preparation_rows.size();
    service.reset();
    state.ResumeTiming();
  }
  state.counters["files"] = files;
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["polls"] = polls;
  state.counters["longest_poll_ms"] = longest_ms;
}

void BM_AdoptRowsOfOneSource(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  qelvo_test::TempDir dir("bench_hot_adopt");
  qelvo_test::ScopedEnv config("QELVO_CONFIG_HOME", dir.file("config"));
  const std::string pdf = dir.file("book.pdf");
  ryn::HotFolderReadyFile ready;
  ready.path = ready.normalized_path = pdf;
  ready.fingerprint = pdf + "|1|1";
  std::vector<ryn::qtui::PreparationRow> list;
  std::vector<std::string> ids;
  for (int i = 0; i < rows; ++i) {
    ryn::qtui::PreparationRow row;
    row.id = "file:" + std::to_string(i + 1);
    row.kind = "file";
    row.title = "book.pdf p. " + std::to_string(i + 1);
    row.subtitle = row.thumbnail_path = pdf;
    row.page_index = i;
    row.page_count = rows;
    ids.push_back(row.id);
    list.push_back(std::move(row));
  }
  for (auto _ : state) {
    // A service of its own each time: the rows are new to it, as an import's rows are.
    state.PauseTiming();
    auto service = make_service();
    service->preparation_rows = list;
    state.ResumeTiming();
    adopt_rows_for_hotfolder_source(*service, ids, ready);
    state.PauseTiming();
    service.reset();
    state.ResumeTiming();
  }
  state.counters["rows"] = rows;
}

void register_all() {
  auto* bench = benchmark::RegisterBenchmark("BM_DrainReadyFiles", BM_DrainReadyFiles);
  auto* window = benchmark::RegisterBenchmark("BM_DropIntoWindow", BM_DropIntoWindow);
  auto* adopt = benchmark::RegisterBenchmark("BM_AdoptRowsOfOneSource", BM_AdoptRowsOfOneSource);
  auto* listed = benchmark::RegisterBenchmark("BM_DrainListedFolder", BM_DrainListedFolder);
  if (qelvo_bench::smoke()) {
    bench->Args({5, 50});
    window->Arg(20);
    adopt->Arg(100);
    listed->Args({5, 50});
  } else {
    bench->Args({200, 2000})->Args({10000, 0});
    window->Arg(10000);
    adopt->Arg(2000)->Arg(20000);
    listed->Args({3000, 10000});
  }
  listed->Unit(benchmark::kMillisecond)->Iterations(1);
  adopt->Iterations(5);
  bench->Unit(benchmark::kMillisecond)->Iterations(1);
  window->Unit(benchmark::kMillisecond)->Iterations(1);
  adopt->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char** argv) {
  return qelvo_bench::run_with_product_qt_application(argc, argv, [] {
    register_all();
  });
}
