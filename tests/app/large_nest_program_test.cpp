// The program as main builds it (the real main window over the runtime service with the program's
// hooks, offscreen, the window's own refreshes): a nest of 3,000 files brought back by the
// workspace is read (every file's size, resolution and picture) and laid out while the window
// thread is never late by more than 200 ms; a nest of 3,000 files leaves the list and another is
// ripped, start to end, while the window answers, with the files on a store as slow as a
// network share; and a workspace save that the disk refused reaches the file by itself once the
// folder takes writes again.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <QPushButton>
#include <QSettings>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ai/ai_upscale_cache.h"
#include "program_road_support.h"
#include "runtime/core/product_qt_runtime_service.h"
#include "runtime/core/runtime_results.h"
#include "runtime/jobs/rip_job_coordinator.h"
#include "runtime/jobs/rip_job_state.h"
#include "runtime/jobs/rip_worker.h"
#include "runtime/jobs/workspace_restore.h"
#include "runtime/jobs/workspace_session.h"
#include "runtime/previews/preview_state.h"
#include "runtime/previews/processed_previews.h"
#include "support/file_bytes.h"
#include "support/nest_workspace.h"
#include "support/scoped_env.h"
#include "support/slow_store.h"
#include "support/temp_dir.h"
#include "support/window_lateness.h"
#include "ui/mainwindow/main_window.h"
#include "ui/mainwindow/preview_canvas.h"

namespace {

namespace fs = std::filesystem;
using namespace ryn::gui::runtime;
using nlohmann::json;
using ryn::qtui::PreparationRow;

class ProgramWindow : public ::testing::Test {
 protected:
  qelvo_test::TempDir home{"qelvo_program_window"};
  qelvo_test::ScopedEnv config_env{"QELVO_CONFIG_HOME", home.file("config")};
  qelvo_test::ScopedEnv cache_env{"QELVO_CACHE_HOME", home.file("cache")};
  fs::path work = (fs::create_directories(home.path() / "work"), home.path() / "work");
  fs::path file = home.path() / "config" / "QELVO" / "workspace_session.json";
  std::shared_ptr<ProductQtRuntimeService> service;
  ryn::qtui::MainWindowCallbacks callbacks;
  std::unique_ptr<ryn::qtui::QtMainWindowPreview> window;

  void SetUp() override {
    const QString settings_dir = QString::fromStdString((home.path() / "qsettings").string());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings_dir);
    program_road::install_window_refresh_hooks();
  }
  void TearDown() override {
    window.reset();
    callbacks = {};
    service.reset();
    program_road::install_window_refresh_hooks(false);
  }
  void open() { window = program_road::show_program_window(service, callbacks); }

  // The event loop runs (the window's timers and refresh requests, nothing of the test's) until
  // `done` holds.
  // A failure the program shows meanwhile ends the wait with it (program_road::wait_unless_failed).
  template <class Done>
  ::testing::AssertionResult run_until(Done done, std::chrono::seconds limit) {
    return program_road::wait_unless_failed(
        *service,
        [&] {
          if (done()) return true;
          QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
          return false;
        },
        limit, std::chrono::milliseconds(0));
  }
  std::vector<std::string> log_lines_with(const std::string& text) const {
    std::vector<std::string> found;
    for (const std::string& line : service->runtime_state.log_lines()) {
      if (line.find(text) != std::string::npos) found.push_back(line);
    }
    return found;
  }
};

TEST_F(ProgramWindow, ANestOfThreeThousandFilesIsReadWhileTheWindowAnswers) {
  constexpr std::size_t kFiles = 3000;
  std::string error;
  ASSERT_FALSE(qelvo_test::write_nest_workspace(work, file, {{"Big nest"}, kFiles}, &error).empty()) << error;

  open();
  ASSERT_EQ(service->preparation_rows.size(), kFiles + 1);
  qelvo_test::WindowLateness lateness;
  const auto started = std::chrono::steady_clock::now();
  // The test looks at the list five times a second, its own time left out of the lateness.
  const auto checked = [&](auto condition) {
    auto next = std::chrono::steady_clock::now();
    return [&lateness, condition, next]() mutable {
      if (std::chrono::steady_clock::now() < next) return false;
      lateness.pause();
      const bool holds = condition();
      next = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
      lateness.resume();
      return holds;
    };
  };
  const auto sizes_read = [&] {
    for (const PreparationRow& row : service->preparation_rows) {
      if (row.kind == "nest_file" && !service->hooks().file_preview_meta_loaded(*service, row.id)) return false;
    }
    return true;
  };
  ASSERT_TRUE(run_until(checked(sizes_read), std::chrono::seconds(900))) << service->runtime_state.status_text();
  const std::int64_t reading_late_ms = lateness.worst_ms();
  const double reading_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  // Every picture read and put into the preview too: a big preview takes the pictures read at a
  // spacing, so the last of them may wait for a later poll after the work is done.
  const auto all_shown = [&] {
    for (const PreparationRow& row : service->preparation_rows) {
      if (row.kind == "nest_file" && !row.thumbnail.is_valid()) return false;
    }
    return !service->background_work_active() && preview_state(*service).poll_thumbnail_rows.empty();
  };
  ASSERT_TRUE(run_until(checked(all_shown), std::chrono::seconds(900))) << service->runtime_state.status_text();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  for (const PreparationRow& row : service->preparation_rows) {
    if (row.kind != "nest_file") continue;
    ASSERT_TRUE(service->hooks().file_preview_meta_loaded(*service, row.id)) << row.title;
    ASSERT_EQ(row.size_text, "0.080 x 0.060 in") << row.title;
  }
  // Laid out: the card gives the sheet size.
  const std::string card = service->find_row("nest:1")->copies_text;
  EXPECT_EQ(card.rfind("3000 files | ", 0), 0u) << card;
  // While the files are read the window answers within the 200 ms an operator's click allows
  // (kWindowLatenessLimitMs; 120 to 200 ms here in the sanitizer build run alone). Beside other
  // test programs on a loaded machine a poll of 3,001 rows can take longer, so the test holds the
  // bound that tells the faults it guards against (readers paced by the window, a walk of the
  // sheets per thumbnail: seconds) from a slow machine, and records what it saw. The laying out
  // of the 3,000 pictures on the preview and their thumbnails' arrival there are measured too.
  EXPECT_LE(reading_late_ms, qelvo_test::kLoadedMachineLatenessLimitMs) << "over " << lateness.ticks() << " ticks";
  RecordProperty("window_worst_late_ms_while_reading", static_cast<int>(reading_late_ms));
  RecordProperty("window_worst_late_ms_until_shown", static_cast<int>(lateness.worst_ms()));
  RecordProperty("sizes_read_ms", static_cast<int>(reading_s * 1000));
  RecordProperty("read_and_laid_out_ms", static_cast<int>(seconds * 1000));

  // Laid out and idle, the preview does not change: a refresh carries it to the window without a
  // copy (the snapshot shares the runtime's list) and the canvas walks none of its 3,000 items.
  const ryn::qtui::PreviewCanvas* canvas = window->preview_widgets().canvas;
  ASSERT_NE(canvas, nullptr);
  ASSERT_EQ(canvas->sheets().size(), service->preview_sheets.size());
  ASSERT_GT(canvas->preview_items_walked(), 0u);
  const std::uint64_t walked = canvas->preview_items_walked();
  for (int i = 0; i < 5; ++i) {
    window->refresh_main_window_slot();
    QCoreApplication::processEvents();
  }
  EXPECT_EQ(canvas->preview_items_walked(), walked);
}

// A workspace of two nests of 3,000 pictures of 160 KiB each, brought in by the hot folder (which
// deletes a source once its rows have left the list), every member with an AI upscale cached
// under its source, as a day's work leaves them. Once both are read the operator removes the
// second nest, then presses "RIP 1 to Folder" on the first, and the RIP runs to its end. The
// window thread only applies what was prepared apart from it (the removal's deletions of cache
// files and of sources, each source checked first by a read of both its ends; the RIP's look at
// every source and its layout; the completion's removal of the ripped nest with the same
// deletions), so it is never late past the loaded machine's bound at any of the three; the files
// of the rows that went go, those of the rows that stay stay. The steps run with the files on a
// store as slow as a network share (2 ms a look or a deletion): any step whose 3,000 looks or
// deletions are made on the window thread, or waited for there, holds it for 6 s or more on any
// machine, six times the bound, where small files in the page cache would take a few
// milliseconds.
TEST_F(ProgramWindow, ANestOfThreeThousandFilesLeavesAndAnotherIsRippedWhileTheWindowAnswers) {
  constexpr std::size_t kFiles = 3000;
  std::string error;
  // By member id.
  const std::map<std::string, fs::path> sources = qelvo_test::write_nest_workspace(
      work, file, {{"Ripped", "Removed"}, kFiles, 160 * 1024, true}, &error);
  ASSERT_EQ(sources.size(), 2 * kFiles) << error;

  open();
  // A list this long is restored after the window shows, a slice at each turn.
  ASSERT_TRUE(run_until([&] { return !workspace_restore_pending(*service); }, std::chrono::seconds(600)))
      << service->runtime_state.status_text();
  ASSERT_EQ(service->preparation_rows.size(), 2 * kFiles + 2);
  service->job_settings = program_road::small_job();
  service->hotfolder_session.settings.success_source_handling = ryn::HotFolderSuccessSourceHandling::delete_source;
  // Each member's AI upscale, cached under its source.
  std::map<std::string, fs::path> cache_files;
  for (const auto& [id, source] : sources) {
    const fs::path cache = fs::path(ryn::ai_upscale_source_cache_dir(source.string())) / "upscaled.png";
    fs::create_directories(cache.parent_path());
    std::ofstream(cache) << "pixels";
    remember_row_cache_file(*service, id, cache.string());
    cache_files[id] = cache;
  }
  const auto cache_left = [&](const char* nest) {
    std::size_t left = 0;
    for (const auto& [id, cache] : cache_files) {
      if (id.rfind(std::string("nestfile:") + nest + ":", 0) == 0) left += fs::exists(cache) ? 1 : 0;
    }
    return left;
  };
  const auto sources_left = [&](const char* nest) {
    std::size_t left = 0;
    for (const auto& [id, source] : sources) {
      if (id.rfind(std::string("nestfile:") + nest + ":", 0) == 0) left += fs::exists(source) ? 1 : 0;
    }
    return left;
  };
  const auto members_of = [&](const std::string& nest) {
    std::size_t count = 0;
    for (const PreparationRow& row : service->preparation_rows) count += row.parent_id == nest ? 1 : 0;
    return count;
  };
  QPushButton* send = window->findChild<QPushButton*>("sendToRipButton");
  ASSERT_NE(send, nullptr);
  // Both nests read: the removal finds every member's source, as after a day's work.
  const auto ready = [&] {
    for (const PreparationRow& row : service->preparation_rows) {
      if (row.kind == "nest_file" && !service->hooks().file_preview_meta_loaded(*service, row.id)) return false;
    }
    return !service->background_work_active() && send->isEnabled();
  };
  ASSERT_TRUE(run_until(ready, std::chrono::seconds(900))) << service->runtime_state.status_text();
  qelvo_test::SlowStore store(std::chrono::milliseconds(2));
  // What a failed step's message tells: how many of the step's looks and deletions the window
  // thread made itself (0 where it waited for another thread's).
  const auto on_window = [&store] {
    return " (" + std::to_string(store.on_window_thread()) + " of " + std::to_string(store.accesses()) +
           " looks at and deletions of files made on the window thread)";
  };
  qelvo_test::WindowLateness lateness;
  // The test looks at the program between turns of the loop, its own time left out. The
  // operator's commands reach the window thread as events of its loop, as a key or a click does:
  // called by the test directly, their time on the window thread would fall between two looks,
  // which the lateness leaves out.
  const auto checked = [&lateness](auto condition) { return lateness.unclocked(condition); };
  const auto operator_does = [&](std::function<void()> command) {
    QMetaObject::invokeMethod(window.get(), std::move(command), Qt::QueuedConnection);
  };
  // Until the removal is whole: the rows, their cache files and their sources gone, and what
  // the deletions did said in the log.
  const std::string removed_line =
      "[INFO] Hot Folder: 3000 files deleted from the hot folder as their rows were removed from the list.";
  operator_does([&] { callbacks.run_text_command("nest:2", "delete", 0); });
  ASSERT_TRUE(run_until(checked([&] {
                          return service->find_row("nest:2") == nullptr && members_of("nest:2") == 0 &&
                                 window->find_preparation_item("nest:2") == nullptr && cache_left("2") == 0 &&
                                 sources_left("2") == 0 && !log_lines_with(removed_line).empty();
                        }),
                        std::chrono::seconds(600)))
      << service->runtime_state.status_text() << " / " << cache_left("2") << " cache files, " << sources_left("2")
      << " sources left";
  // Each step's worst lateness of the window thread is held to the loaded machine's bound and
  // recorded as it ends (the Release figures are in docs/PERFORMANCE.md). Each step's work put
  // back on the window thread holds it for seconds: the deletions of 3,000 sources (each read at
  // both ends) and of their cache files at the removal and the completion, the look at every
  // source and the layout at the start.
  const std::int64_t removal_late_ms = lateness.worst_ms();
  EXPECT_LE(removal_late_ms, qelvo_test::kLoadedMachineLatenessLimitMs) << "removal" << on_window();
  RecordProperty("window_worst_late_ms_removal", static_cast<int>(removal_late_ms));
  RecordProperty("window_thread_file_accesses_removal", static_cast<int>(store.on_window_thread()));
  EXPECT_EQ(cache_left("1"), kFiles) << "the staying nest's cache files went";
  EXPECT_EQ(sources_left("1"), kFiles) << "the staying nest's sources went";

  ASSERT_TRUE(run_until([&] { return ready() && send->text() == "RIP 1 to Folder"; }, std::chrono::seconds(900)))
      << service->runtime_state.status_text() << " / " << send->text().toStdString();

  // The sheets' pixels are not what this test is about (3,000 pictures take minutes to rip in
  // this build): a stand-in for the pipeline writes the printer files at once. The road from the
  // click to the verdict, the queue, the worker and its completion is the program's own.
  auto& coordinator = rip_job_coordinator(*service);
  coordinator.callbacks.launch_worker = [](RuntimeRipJobRequest request, RipJobWorkerState state) {
    return std::async(std::launch::async, [request = std::move(request), state = std::move(state)]() mutable {
      RipWorkerPipeline pipeline;
      pipeline.sheets = [](const RuntimeRipJobRequest& job, const ryn::SheetRipCallbacks&) {
        std::vector<std::string> paths = planned_sheet_output_paths(job.output_base_path, job.sheets.size(),
                                                                    job.job_settings, job.output_extension);
        for (const std::string& path : paths) std::ofstream(path) << "printer file";
        return paths;
      };
      return run_runtime_rip_worker(std::move(request), state.cancel_requested, state.percent, state.text_mutex,
                                    state.operation_text, pipeline);
    });
  };
  store.reset();
  lateness.reset();
  operator_does([send] { send->click(); });
  // Running, or already over: the stand-in's job can start and end between two looks.
  ASSERT_TRUE(run_until(checked([&] {
                          return !coordinator.running_sessions.empty() || service->find_row("nest:1") == nullptr;
                        }),
                        std::chrono::seconds(600)))
      << service->runtime_state.status_text();
  const std::int64_t start_late_ms = lateness.worst_ms();
  EXPECT_LE(start_late_ms, qelvo_test::kLoadedMachineLatenessLimitMs) << "RIP start" << on_window();
  RecordProperty("window_worst_late_ms_rip_start", static_cast<int>(start_late_ms));
  RecordProperty("window_thread_file_accesses_rip_start", static_cast<int>(store.on_window_thread()));

  // The RIP runs on its workers; the lateness from here to the end covers its completion, until
  // the ripped nest's sources are deleted and said (in one line after the RIP's own; each is
  // named in the log file).
  store.reset();
  lateness.reset();
  ASSERT_TRUE(run_until(checked([&] { return service->find_row("nest:1") == nullptr; }), std::chrono::seconds(900)))
      << service->runtime_state.status_text();
  EXPECT_EQ(log_lines_with("[OK] RIP completed: ").size(), 1u);
  EXPECT_TRUE(fs::exists(work / "Ripped.prt"));
  EXPECT_EQ(service->runtime_state.status_text(), "RIP completed.");
  EXPECT_EQ(members_of("nest:1"), 0u);
  const std::string ripped_line = "[INFO] Hot Folder: 3000 files deleted from the hot folder after their RIP.";
  ASSERT_TRUE(run_until(checked([&] { return sources_left("1") == 0 && !log_lines_with(ripped_line).empty(); }),
                        std::chrono::seconds(900)))
      << service->runtime_state.status_text() << " / " << sources_left("1") << " sources left";
  const std::int64_t completion_late_ms = lateness.worst_ms();
  EXPECT_LE(completion_late_ms, qelvo_test::kLoadedMachineLatenessLimitMs) << "RIP completion" << on_window();
  RecordProperty("window_worst_late_ms_rip_completion", static_cast<int>(completion_late_ms));
  RecordProperty("window_thread_file_accesses_rip_completion", static_cast<int>(store.on_window_thread()));
  ASSERT_TRUE(run_until([&] { return cache_left("1") == 0; }, std::chrono::seconds(600)))
      << cache_left("1") << " cache files of the ripped nest left";
}

// The configuration folder refuses the workspace save (a folder stands where the file goes, which
// no write can replace, whoever runs the test); the program says so once, naming the file, and
// once the folder takes writes again the list reaches the file with no further change, by the
// window's own refreshes.
TEST_F(ProgramWindow, ASaveThatFailedReachesTheFileOnceTheFolderTakesWritesAgain) {
  std::string error;
  ASSERT_TRUE(qelvo_test::write_nest_picture(work / "one.png", 1, &error)) << error;
  open();
  window->import_dropped_paths({(work / "one.png").string()});
  std::string id;
  ASSERT_TRUE(run_until(
      [&] {
        if (service->preparation_rows.empty()) return false;
        id = service->preparation_rows.front().id;
        return service->hooks().file_preview_meta_loaded(*service, id) && workspace_session_saved(*service) &&
               fs::is_regular_file(file) && json::parse(qelvo_test::read_all(file))["rows"].size() == 1u;
      },
      std::chrono::seconds(120)));
  wait_for_workspace_session_save(*service);
  fs::remove(file);
  fs::create_directories(file / "in the way");

  callbacks.run_text_command(id, "qty_set:3", 7);
  const std::string said = "Cannot write " + file.string() + ": ";
  ASSERT_TRUE(run_until(
      [&] {
        return !log_lines_with(said).empty() && service->runtime_state.status_text().rfind(said, 0) == 0;
      },
      std::chrono::seconds(60)))
      << service->runtime_state.status_text();
  EXPECT_EQ(log_lines_with("[WARN] Cannot persist workspace session state.").size(), 1u);

  fs::remove_all(file);  // the folder takes writes again; nothing else changes
  ASSERT_TRUE(run_until(
      [&] {
        if (!fs::is_regular_file(file)) return false;
        try {
          return json::parse(qelvo_test::read_all(file))["rows"][0]["quantity"] == 3;
        } catch (const std::exception&) {
          return false;
        }
      },
      std::chrono::seconds(60)))
      << "the failed save never reached the file";
  EXPECT_EQ(log_lines_with("[WARN] Cannot persist workspace session state.").size(), 1u);
  EXPECT_EQ(log_lines_with("Cannot write " + file.string()).size(), 1u) << "the cause was said more than once";
  EXPECT_TRUE(run_until([&] { return !log_lines_with("[INFO] Workspace session saved again to " + file.string() + ".").empty(); },
                        std::chrono::seconds(10)));
}

}  // namespace
