// The program's start over a workspace of a few hundred hot-folder auto-RIP rows while the hot
// folder hands it a multi-page PDF that becomes a nest of its pages, as a shop's program starts
// after a kill: the runtime service with the program's hooks and the real main window (offscreen,
// 1366 x 768) made over what an earlier run left - its rows handed in by the hot folder (pictures
// of 64 x 64 px), each with its auto-RIP intent still pending ("Add and auto RIP"), so that the
// start queues a RIP job for every row - the PDF handed to the hot-folder session's inbox as the
// first scan hands it, then the event loop alone (the window's own refreshes) until every row is
// restored, the PDF's nest is whole and the jobs are queued, and two seconds more. Each iteration
// makes the workspace and the intents again (untimed).
//
// Counters: `whole_ms` from the start until the list is whole and the jobs queued,
// `worst_lateness_ms` the window thread's longest lateness from its first show on (a timer due
// every 10 ms, less the time the thread waited for a core), `worst_wall_late_ms` the same as the
// clock saw it, `rows` the list's rows and `jobs` the RIP jobs queued or running at the end. The
// arguments: the rows restored, the PDF's pages. QELVO_BENCH_SMOKE=1 restores 20 rows and a PDF of
// 4 pages.

#include <benchmark/benchmark.h>

#include <QApplication>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench_product_qt_main.h"
#include "bench_program_window.h"
#include "bench_util.h"
#include "hotfolder/hot_folder_intent.h"
#include "hotfolder/hot_folder_ready_file.h"
#include "hotfolder/hot_folder_runtime_state.h"
#include "hotfolder/hot_folder_settings.h"
#include "input/base/source_identity.h"
#include "input/codecs/png_codec.h"
#include "input/pdf_fixture.h"
#include "runtime/core/product_qt_runtime_service.h"
#include "runtime/jobs/rip_job_coordinator.h"
#include "runtime/jobs/rip_job_state.h"
#include "runtime/jobs/workspace_restore.h"
#include "runtime/jobs/workspace_session.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/window_lateness.h"
#include "ui/mainwindow/main_window.h"

namespace {

namespace fs = std::filesystem;
using namespace ryn::gui::runtime;
using Clock = std::chrono::steady_clock;
using qelvo_bench::ms_since;

// The file handed to the hot-folder session's inbox as ready, as its scan hands it.
void hand_to_hot_folder(ProductQtRuntimeService& service, const fs::path& path) {
  const ryn::SourceObservation seen = ryn::snapshot_source_identity(path.string());
  ryn::HotFolderReadyFile ready;
  ready.path = ready.normalized_path = path.string();
  ready.size_bytes = static_cast<std::uint64_t>(seen.size_bytes);
  ready.last_write_unix_seconds = seen.last_write_unix_seconds;
  ready.fingerprint = seen.fingerprint;
  ready.content_signature = seen.content_signature;
  service.hotfolder_session.inbox_callbacks().on_ready_file(ready);
}

// Turns the loop until `done` holds.
template <class Done>
void turn_until(Done done) {
  while (!done()) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
}

bool idle(ProductQtRuntimeService& service) {
  return !workspace_restore_pending(service) && !service.background_work_active();
}

// Every listed file's auto-RIP intent, as a kill leaves them pending before their RIPs.
std::vector<ryn::HotFolderAutoRipIntent> intents_for(const ProductQtRuntimeService& service) {
  std::vector<ryn::HotFolderAutoRipIntent> intents;
  for (const ryn::qtui::PreparationRow& row : service.preparation_rows) {
    if (row.kind != "file") continue;
    ryn::HotFolderAutoRipIntent intent;
    intent.id = row.id;
    const std::string path = ryn::normalize_source_path(row.subtitle);
    intent.source_snapshot = ryn::snapshot_from_observation(path, ryn::snapshot_source_identity(path));
    intents.push_back(std::move(intent));
  }
  return intents;
}

// Written once the program that made the rows has ended (its own runtime state saved).
void save_pending_intents(std::vector<ryn::HotFolderAutoRipIntent> intents) {
  ryn::HotFolderRuntimeState state = ryn::load_hotfolder_runtime_state(ryn::hotfolder_runtime_state_path());
  state.pending_intents = std::move(intents);
  (void)ryn::save_hotfolder_runtime_state(ryn::hotfolder_runtime_state_path(), state);
}

// The next start takes files with "Add and auto RIP" from the folder of the pictures.
void save_auto_rip_settings(const fs::path& folder) {
  ryn::HotFolderSettings settings;
  settings.enabled = true;
  settings.folder_path = folder.string();
  settings.incoming_file_mode = ryn::HotFolderIncomingFileMode::auto_rip;
  (void)ryn::save_hotfolder_settings(ryn::hotfolder_settings_path(), settings);
}

void BM_StartRestoringRowsWhilePdfNests(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  const int pages = static_cast<int>(state.range(1));
  qelvo_test::TempDir dir("bench_start_rows");
  qelvo_test::ScopedEnv config("QELVO_CONFIG_HOME", dir.file("config"));
  qelvo_test::ScopedEnv cache("QELVO_CACHE_HOME", dir.file("cache"));
  const fs::path art = dir.path() / "hot";
  fs::create_directories(art);
  std::vector<fs::path> pictures;
  {
    std::vector<std::uint8_t> rgba(64 * 64 * 4, 255);
    for (int i = 0; i < rows; ++i) {
      for (std::size_t p = 0; p < rgba.size(); p += 4) rgba[p] = static_cast<std::uint8_t>(i * 7 + p / 256);
      pictures.push_back(art / ("art" + std::to_string(i) + ".png"));
      (void)ryn::write_png_rgba(pictures.back().string(), 64, 64, 300.0f, rgba);
    }
  }
  const fs::path pdf = dir.path() / "pages.pdf";  // handed in, not found by the scan
  std::ofstream(pdf, std::ios::binary) << qelvo_test::many_page_pdf(pages);
  double whole_ms = 0;
  std::int64_t worst = 0, worst_wall = 0;
  std::size_t listed = 0, jobs = 0;
  std::int64_t runs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(dir.path() / "config");
    fs::remove_all(dir.path() / "cache");
    std::vector<ryn::HotFolderAutoRipIntent> intents;
    {
      qelvo_bench::ProgramWindow earlier;
      for (const fs::path& picture : pictures) hand_to_hot_folder(*earlier.service, picture);
      turn_until([&] {
        return earlier.service->preparation_rows.size() >= static_cast<std::size_t>(rows) && idle(*earlier.service);
      });
      wait_for_workspace_session_save(*earlier.service);
      intents = intents_for(*earlier.service);
    }
    save_pending_intents(std::move(intents));
    save_auto_rip_settings(art);
    state.ResumeTiming();
    const Clock::time_point began = Clock::now();
    qelvo_bench::ProgramWindow program;
    qelvo_test::WindowLateness lateness;
    hand_to_hot_folder(*program.service, pdf);
    const std::size_t whole = static_cast<std::size_t>(rows + 1 + pages);
    const auto queued = [&] {
      const auto& coordinator = rip_job_coordinator(*program.service);
      return !coordinator.queued_requests.empty() || !coordinator.running_sessions.empty();
    };
    turn_until([&] {
      return program.service->preparation_rows.size() >= whole && !workspace_restore_pending(*program.service) &&
             queued();
    });
    whole_ms += ms_since(began);
    const Clock::time_point more = Clock::now() + std::chrono::seconds(2);
    turn_until([&] { return Clock::now() >= more; });
    worst = std::max(worst, lateness.worst_ms());
    worst_wall = std::max(worst_wall, lateness.worst_wall_ms());
    listed = program.service->preparation_rows.size();
    {
      const auto& coordinator = rip_job_coordinator(*program.service);
      jobs = coordinator.queued_requests.size() + coordinator.running_sessions.size();
    }
    state.PauseTiming();
    program.service->hooks().cancel_all_rip_jobs(*program.service);
    state.ResumeTiming();
    ++runs;
  }
  const double n = static_cast<double>(std::max<std::int64_t>(runs, 1));
  state.counters["whole_ms"] = whole_ms / n;
  state.counters["worst_lateness_ms"] = static_cast<double>(worst);
  state.counters["worst_wall_late_ms"] = static_cast<double>(worst_wall);
  state.counters["rows"] = static_cast<double>(listed);
  state.counters["jobs"] = static_cast<double>(jobs);
}

}  // namespace

int main(int argc, char** argv) {
  return qelvo_bench::run_with_product_qt_application(argc, argv, [] {
    ryn::qtui::install_runtime_window_refresh_hooks();
    benchmark::RegisterBenchmark("BM_StartRestoringRowsWhilePdfNests", BM_StartRestoringRowsWhilePdfNests)
        ->Args(qelvo_bench::smoke() ? std::vector<std::int64_t>{20, 4} : std::vector<std::int64_t>{466, 400})
        ->Iterations(qelvo_bench::smoke() ? 1 : 3)
        ->Unit(benchmark::kMillisecond);
  });
}
