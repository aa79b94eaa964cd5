// Where printer files go, as the operator meets it in the real main window over the runtime
// service with the program's hooks: what a RIP killed at its half leaves in the ready-outputs
// folder is gone at the next start (the restored outputs keep theirs), and a RIP to Folder
// beside artwork in a folder that cannot be written says so and where the file can go instead;
// a gang sheet of loose files goes beside them.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "core/logger.h"
#include "program_road_support.h"
#include "runtime/core/platform_services.h"
#include "rip/pipeline/print_file_temp_journal.h"
#include "runtime/core/rip_output_paths.h"
#include "runtime/jobs/rip_job_coordinator.h"
#include "runtime/jobs/workspace_session.h"
#include "ui/mainwindow/preparation_widgets.h"
#include "support/small_printer_file.h"
#include "support/without_dac_override.h"

namespace {

using namespace program_road;

// The log file's WARN and ERROR lines of the test.
class ProblemLines {
 public:
  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
  ryn::ScopedLogSink sink_{ryn::Logger::instance(), [this](ryn::LogLevel level, const std::string& line) {
                             std::lock_guard<std::mutex> lock(mutex_);
                             if (level >= ryn::LogLevel::WARN) lines_.push_back(line);
                           }};
};

// The ready-outputs folder as a run killed during a RIP to Ready Jobs leaves it (the job's
// folder with a finished sheet and the next one half written), beside an output of an earlier
// run that kept its pending folder, recorded in state.json: the next start removes the first and
// keeps the second. A RIP to Folder killed beside the artwork left its temporary there, named in
// the journal of unfinished temporaries: it goes too, but not the artwork folder's published
// output or a temporary-named file the journal does not name.
TEST(RipWorkAtStart, WhatAKilledRipLeftIsRemovedAtTheNextStart) {
  qelvo_test::TempDir home{"qelvo_killed_rip"};
  const qelvo_test::ScopedEnv config{"QELVO_CONFIG_HOME", (home.path() / "config").string()};
  const fs::path ready = ready_rip_outputs_dir();
  const fs::path killed = ready / "pending_job_14_90011";
  fs::create_directories(killed);
  std::ofstream(killed / "Nest_1_14_90011_S1.prt") << "sheet";
  const fs::path half = killed / "Nest_1_14_90011_S2.prt.ryn_tmp_31337_90022_0";
  std::ofstream(half).close();
  fs::resize_file(half, 3 * 1024 * 1024);
  const fs::path kept = ready / "pending_job_12_5" / "Kept_12_5.prt";
  fs::create_directories(kept.parent_path());
  qelvo_test::write_small_printer_file(kept.string());
  std::ofstream(ready / "state.json")
      << R"({"next_id": 20, "selected_id": "", "outputs": [{"id": "ripout:12", "title": "Kept", )"
      << R"("output_paths": [")" << kept.string() << R"("]}]})";

  const fs::path art = home.path() / "customer art";
  fs::create_directories(art);
  const fs::path beside = art / "nest3000.prt.ryn_tmp_999999999_90033_0";
  std::ofstream(beside).close();
  fs::resize_file(beside, 2 * 1024 * 1024);
  const fs::path published = art / "logo.prt";
  std::ofstream(published) << "printer file";
  const fs::path foreign = art / "logo.prt.ryn_tmp_999999998_90044_0";
  std::ofstream(foreign) << "not journalled";
  const fs::path journal = ready.parent_path() / "unfinished_print_files.txt";
  std::ofstream(journal) << beside.string() << "\n";

  std::shared_ptr<ProductQtRuntimeService> service;
  ryn::qtui::MainWindowCallbacks callbacks;
  std::unique_ptr<QtMainWindowPreview> window = show_program_window(service, callbacks);
  const std::string line = "[INFO] Removed what unfinished RIPs left in " + ready.string() +
                           " and in 1 other folder(s) when QELVO was killed or crashed during them: 2 "
                           "temporary printer file(s) and 1 unfinished job folder(s), 5.0 MB.";
  ASSERT_TRUE(qelvo_test::wait_until([&] {
    QCoreApplication::processEvents();
    window->refresh_main_window_slot();
    return window->fetch_main_window_snapshot().log_text.find(line) != std::string::npos;
  })) << window->fetch_main_window_snapshot().log_text;
  EXPECT_FALSE(fs::exists(killed));
  EXPECT_TRUE(fs::exists(kept));
  EXPECT_FALSE(fs::exists(beside));
  EXPECT_TRUE(fs::exists(published));
  EXPECT_TRUE(fs::exists(foreign));
  EXPECT_FALSE(fs::exists(journal));
  EXPECT_EQ(ryn::print_file_temp_journal(), journal.string());  // this run's RIPs are journalled
  ASSERT_EQ(service->rip_outputs.rows.size(), 1u);
  EXPECT_EQ(service->rip_outputs.rows[0].id, "ripout:12");
  window.reset();
  callbacks = {};
  service.reset();
  ryn::set_print_file_temp_journal("");
}

// A session that ends cleanly leaves no job folder for the next start to remove (its start said
// "Removed what unfinished RIPs left ...: 2 unfinished job folder(s)" after a clean end): a batch
// for the printer refused when it was to start (a source gone since it was listed) takes the
// folders made for its jobs with it, and the end takes those of jobs that never wrote a file (one
// made here as a job the end discards leaves it). The next start says nothing of RIP leftovers.
TEST_F(ProgramRoad, ACleanEndLeavesNoJobFolderForTheNextStart) {
  service->rip_settings.output_target = "tcp";
  service->runtime_state.output_target = "tcp";
  service->rip_settings.output_tcp_auto_send = false;
  const fs::path ready = ready_rip_outputs_dir();
  const auto job_folders = [&] {
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(ready, ec)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("pending_job_", 0) == 0) found.push_back(name);
    }
    return found;
  };
  const fs::path art = home.path() / "art";
  fs::create_directories(art);
  write_art(art / "badge.png", {"badge.png", 100, 100, 100.0f});
  write_art(art / "label.png", {"label.png", 200, 100, 100.0f});
  window->import_dropped_paths({(art / "badge.png").string(), (art / "label.png").string()});
  ASSERT_TRUE(wait([&] {
    std::size_t loaded = 0;
    for (const auto& [id, meta] : service->file_preview_meta) loaded += meta.loaded ? 1 : 0;
    return service->preparation_rows.size() == 2 && loaded == 2 && !service->background_work_active();
  })) << log_text();
  fs::remove(art / "label.png");
  window->preparation_list()->selectAll();
  turn();
  ASSERT_NE(send_button(), nullptr);
  send_button()->click();
  ASSERT_TRUE(wait([&] { return log_lines_with("RIP source disappeared: label.png") == 1 && !service->background_work_active(); }))
      << log_text();
  EXPECT_TRUE(printer_files(ready).empty());
  EXPECT_EQ(job_folders(), std::vector<std::string>{}) << "the refused batch left its jobs' folders";
  const fs::path discarded = make_pending_job_path(77, 1);
  ASSERT_TRUE(fs::is_directory(discarded));
  window.reset();
  service.reset();  // File > Exit
  EXPECT_EQ(job_folders(), std::vector<std::string>{}) << "the end left a job's empty folder";

  ryn::qtui::MainWindowCallbacks callbacks;
  window = show_program_window(service, callbacks);
  ASSERT_TRUE(wait([&] { return !service->background_work_active(); }));
  for (std::future<void>& task : service->rip_output_preview_store_tasks) {
    if (task.valid()) task.wait();
  }
  turn();
  EXPECT_EQ(log_lines_with("Removed what unfinished RIPs left"), 0u) << log_text();
  window.reset();
  service.reset();
}

// A hand RIP for the printer killed right after its printer file landed, before the program took
// its end (the RIP output state never held it): the next start removes what it wrote and says
// which RIP that was, by the title the list showed it by, that nothing of it was kept and that
// its row, still in the list, is to be sent to RIP again. A second RIP of the row then makes its
// output.
TEST_F(ProgramRoad, AHandRipKilledAsItsPrinterFileLandsIsNamedAtTheNextStart) {
  const auto for_the_printer = [&] {  // the outputs wait in the list: nothing is sent
    service->rip_settings.output_target = "tcp";
    service->runtime_state.output_target = "tcp";
    service->rip_settings.output_tcp_auto_send = false;
  };
  for_the_printer();
  const fs::path art = home.path() / "art";
  fs::create_directories(art);
  write_art(art / "shirt front.png", {"shirt front.png", 150, 100, 100.0f});
  const std::string id = import_one_file(art / "shirt front.png");
  ASSERT_FALSE(id.empty());
  wait_for_workspace_session_save(*service);
  // The kill: the configuration folder copied as the RIP's worker ends, its printer file in place.
  const fs::path config_dir = home.path() / "config";
  const fs::path killed = home.path() / "config_at_kill";
  RuntimeRipJobCoordinator::Callbacks& rip = rip_job_coordinator(*service).callbacks;
  rip.launch_worker = [real = rip.launch_worker, config_dir, killed](RuntimeRipJobRequest request,
                                                                     RipJobWorkerState worker) {
    return std::async(std::launch::async, [real, config_dir, killed, request = std::move(request), worker]() mutable {
      RuntimeRipJobCompletion done = real(std::move(request), std::move(worker)).get();
      copy_folder_as_a_kill_leaves_it(config_dir, killed);
      return done;
    });
  };
  window->select_preparation_row(QString::fromStdString(id), Qt::NoModifier);
  turn();
  send_button()->click();
  ASSERT_TRUE(wait([&] { return service->rip_outputs.rows.size() == 1 && !service->background_work_active(); }))
      << log_text();
  const fs::path ready = ready_rip_outputs_dir();
  const fs::path ready_at_kill = killed / ready.lexically_relative(config_dir);
  std::vector<fs::path> left;
  for (const auto& entry : fs::directory_iterator(ready_at_kill)) {
    if (entry.path().filename().string().rfind("pending_job_", 0) == 0) left.push_back(entry.path());
  }
  ASSERT_EQ(left.size(), 1u) << "the kill came before the file landed";
  ASSERT_EQ(printer_files(left[0]).size(), 1u);

  window.reset();
  service.reset();
  fs::remove_all(config_dir);
  fs::rename(killed, config_dir);
  ryn::qtui::MainWindowCallbacks callbacks;
  window = show_program_window(service, callbacks);
  const std::string removed = "[INFO] Removed what unfinished RIPs left in " + ready.string() +
                              " when QELVO was killed or crashed during them: 0 temporary printer file(s) and "
                              "1 unfinished job folder(s), ";
  const std::string said =
      "[WARN] QELVO was killed or crashed during the RIP of shirt front.png, so no printer file of it was "
      "kept; its row is in the list: send it to RIP again.";
  ASSERT_TRUE(wait([&] { return log_lines_with(removed) == 1 && log_lines_with(said) == 1; })) << log_text();
  EXPECT_EQ(log_lines_with(", of the RIP of shirt front.png."), 1u) << log_text();
  EXPECT_FALSE(fs::exists(left[0]));
  ASSERT_EQ(rows_of_kind("file").size(), 1u);
  EXPECT_EQ(rows_of_kind("file")[0].title, "shirt front.png");
  EXPECT_TRUE(service->rip_outputs.rows.empty());

  // A second click rips it.
  for_the_printer();
  ASSERT_TRUE(wait([&] {
    const auto meta = service->file_preview_meta.find(id);
    return meta != service->file_preview_meta.end() && meta->second.loaded && !service->background_work_active();
  })) << log_text();
  window->select_preparation_row(QString::fromStdString(id), Qt::NoModifier);
  turn();
  send_button()->click();
  ASSERT_TRUE(wait([&] { return service->rip_outputs.rows.size() == 1 && !service->background_work_active(); }))
      << log_text();
  EXPECT_EQ(service->rip_outputs.rows[0].title, "shirt front.png");
  window.reset();
  service.reset();
}

// A RIP to Folder (no custom output folder) of artwork whose folder cannot be written, by a user
// for whom the folder's mode counts: the RIP stops at once with the folder and what to do,
// and the log holds no raw writer failure.
TEST_F(ProgramRoad, ARipToFolderBesideArtworkInAReadOnlyFolderSaysWhereItCanGo) {
  failures_expected = true;  // the RIP fails
  const fs::path folder = home.path() / "read_only";
  fs::create_directories(folder);
  write_art(folder / "logo.png", {"logo.png", 60, 60, 100.0f});
  const std::string id = import_one_file(folder / "logo.png");
  ASSERT_FALSE(id.empty());
  ASSERT_TRUE(wait([&] { return service->find_row(id)->thumbnail.is_valid(); }));
  ::chmod(folder.c_str(), 0555);
  ProblemLines problems;
  {
    const qelvo_test::WithoutDacOverride as_a_user;
    window->select_preparation_row(QString::fromStdString(id), Qt::NoModifier);
    turn();
    ASSERT_NE(send_button(), nullptr);
    ASSERT_TRUE(send_button()->isEnabled());
    send_button()->click();
    const std::string words =
        "[WARN] RIP failed: Cannot save the printer file beside the artwork: its folder " +
        folder.string() +
        " cannot be written (Permission denied). Turn on \"Use custom output folder\" in "
        "Settings > Output Settings and choose a folder you can write to, or copy the artwork to "
        "such a folder. [Error ID: QELVO-RIP-OUTPUT-FAILED]";
    EXPECT_TRUE(wait([&] {
      return window->fetch_main_window_snapshot().log_text.find(words) != std::string::npos &&
             !service->background_work_active();
    })) << window->fetch_main_window_snapshot().log_text;
  }
  ::chmod(folder.c_str(), 0755);
  EXPECT_TRUE(files_with_extension(folder, ".prt").empty());
  for (const std::string& line : problems.lines()) {
    EXPECT_EQ(line.find("HosonWriter"), std::string::npos) << line;
    EXPECT_EQ(line.find("errno"), std::string::npos) << line;
  }
}

// The file rows' menu as the operator answers it: "Add to new nest".
struct AddToNewNestMenu : HeadlessProductGuiPlatformServices {
  std::int32_t show_file_row_menu(const ProductGuiRowMenuRequest&, const std::vector<ProductGuiNestMenuEntry>&,
                                  std::size_t& chosen) override {
    chosen = 0;  // the first nest entry: the new nest
    return 1000;
  }
};

// A gang sheet made with "Add to new nest" from loose files, with the output beside the source
// ("Using source folder for output."): its printer file is written beside the loose files (the
// folder of the nest's first file), never into a folder of the program's own.
TEST_F(ProgramRoad, AGangSheetOfLooseFilesIsWrittenBesideThem) {
  const fs::path loose = home.path() / "loose";
  const fs::path other = home.path() / "elsewhere";
  fs::create_directories(loose);
  fs::create_directories(other);
  write_art(loose / "badge.png", {"badge.png", 90, 45, 100.0f});
  write_art(other / "mark.png", {"mark.png", 60, 60, 100.0f});
  window->import_dropped_paths({(loose / "badge.png").string(), (other / "mark.png").string()});
  ASSERT_TRUE(wait([&] {
    const std::vector<PreparationRow> files = rows_of_kind("file");
    if (files.size() != 2) return false;
    for (const PreparationRow& row : files) {
      const auto meta = service->file_preview_meta.find(row.id);
      if (meta == service->file_preview_meta.end() || !meta->second.loaded || !row.thumbnail.is_valid()) return false;
    }
    return true;
  }));
  const std::vector<PreparationRow> files = rows_of_kind("file");
  window->select_preparation_row(QString::fromStdString(files[0].id), Qt::NoModifier);
  window->select_preparation_row(QString::fromStdString(files[1].id), Qt::ControlModifier);
  AddToNewNestMenu menu;
  set_product_gui_platform_services(&menu);
  QListWidgetItem* card = window->find_preparation_item(QString::fromStdString(files[0].id));
  ASSERT_NE(card, nullptr);
  window->show_preparation_context_menu(window->preparation_list()->visualItemRect(card).center());
  set_product_gui_platform_services(nullptr);
  ASSERT_TRUE(wait([&] { return rows_of_kind("nest").size() == 1 && rows_of_kind("nest_file").size() == 2; }));
  const PreparationRow nest = rows_of_kind("nest")[0];

  window->select_preparation_row(QString::fromStdString(nest.id), Qt::NoModifier);
  turn();
  ASSERT_TRUE(send_button()->isEnabled()) << send_button()->text().toStdString();
  send_button()->click();
  ASSERT_TRUE(wait([&] { return service->find_row(nest.id) == nullptr && !service->background_work_active(); }))
      << window->fetch_main_window_snapshot().log_text;
  const std::vector<fs::path> beside = files_with_extension(loose, ".prt");
  ASSERT_EQ(beside.size(), 1u) << window->fetch_main_window_snapshot().log_text;
  EXPECT_EQ(beside[0].filename().string().rfind(nest.title, 0), 0u) << beside[0];
  EXPECT_TRUE(files_with_extension(other, ".prt").empty());
  EXPECT_TRUE(printer_files(home.path() / "config").empty());
}

}  // namespace
