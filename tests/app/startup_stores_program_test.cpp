// The start over the configuration folder's own stores, in the real main window over the runtime
// service with the program's hooks: stores grown past their size caps are set aside once, moved
// and never copied, so the disk does not grow from one start to the next; and stores filled just
// under their caps with what their restores leave out neither hold the window nor flood it: each
// store's faults are one line of the log, the status line stays a line, and the window paints and
// answers while the workspace's rows are read.
//
// What is asserted holds whatever the machine's speed (counts of lines, bytes on the disk, files
// set aside); the window's lateness is held to the shared loaded-machine bound and recorded.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QApplication>
#include <QPlainTextEdit>
#include <QStatusBar>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "hotfolder/hot_folder_history.h"
#include "hotfolder/hot_folder_runtime_state.h"
#include "hotfolder/hot_folder_settings.h"
#include "hotfolder/hot_folder_state.h"
#include "program_road_support.h"
#include "runtime/core/rip_output_paths.h"
#include "runtime/jobs/direct_print_queue.h"
#include "runtime/jobs/rip_output_preview_store.h"
#include "runtime/jobs/rip_output_state.h"
#include "runtime/jobs/rip_exit_notes.h"
#include "runtime/jobs/workspace_restore.h"
#include "runtime/jobs/workspace_session.h"
#include "support/file_bytes.h"
#include "support/full_stores.h"
#include "support/paint_counter.h"
#include "support/small_printer_file.h"
#include "support/window_lateness.h"
#include "update/update_manager.h"

namespace {

namespace fs = std::filesystem;
using namespace ryn::gui::runtime;

// The bytes the files below `folder` take on the disk (not their lengths: a sparse file takes none).
std::uint64_t disk_use(const fs::path& folder) {
  std::uint64_t bytes = 0;
  std::error_code ec;
  for (const auto& entry : fs::recursive_directory_iterator(folder, ec)) {
    struct stat st {};
    if (::lstat(entry.path().c_str(), &st) == 0) bytes += static_cast<std::uint64_t>(st.st_blocks) * 512;
  }
  return bytes;
}

struct Store {
  fs::path path;
  std::uint64_t cap;
};

class StartOverStores : public ::testing::Test {
 protected:
  qelvo_test::TempDir home{"qelvo_start_stores"};
  qelvo_test::ScopedEnv config{"QELVO_CONFIG_HOME", (home.path() / "config").string()};
  qelvo_test::ScopedEnv cache{"QELVO_CACHE_HOME", (home.path() / "cache").string()};
  std::shared_ptr<ProductQtRuntimeService> service;
  ryn::qtui::MainWindowCallbacks callbacks;
  std::unique_ptr<ryn::qtui::QtMainWindowPreview> window;
  qelvo_test::PaintCounter paints;

  void SetUp() override { program_road::install_window_refresh_hooks(); }
  void TearDown() override {
    end();
    set_direct_print_queue_file_cap_for_testing(0);
    set_workspace_session_cap_for_testing(0);
    program_road::install_window_refresh_hooks(false);
  }
  // The program's start: the service restores its stores, then the window shows.
  void start() {
    window = program_road::show_program_window(service, callbacks);
    paints.paints = 0;
    window->installEventFilter(&paints);
  }
  // File > Exit: the service's end saves what it holds.
  void end() {
    window.reset();
    callbacks = {};
    service.reset();
  }
  // The loop turns, as the program's, until the start's restores are done and nothing runs.
  ::testing::AssertionResult settle() {
    const bool settled = qelvo_test::wait_until(
        [&] {
          QApplication::processEvents();
          return paints.paints > 0 && !workspace_restore_pending(*service) && !service->background_work_active();
        },
        3 * qelvo_test::kWaitLimit, std::chrono::milliseconds(1));
    if (settled) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the start did not settle; " << paints.paints << " paints";
  }
  std::vector<std::string> lines_starting(const std::string& start) const {
    std::vector<std::string> found;
    for (const std::string& line : service->runtime_state.log_lines()) {
      if (line.rfind(start, 0) == 0) found.push_back(line);
    }
    return found;
  }
  static std::vector<fs::path> set_aside(const fs::path& store) { return qelvo_test::kept_unreadable_copies(store); }
};

// Every capped store of the configuration folder grown past its cap (sparse, as a disk that lost
// its sizes leaves them): the first start sets each aside, moved whole with its own bytes, and
// starts it empty; the second finds nothing to set aside. Neither makes the disk's use grow by
// more than the program's own small files.
TEST_F(StartOverStores, TwoStartsOverStoresPastTheirCapsSetEachAsideOnceAndTheDiskDoesNotGrow) {
  const std::vector<Store> stores = {
      {workspace_session_path(), kWorkspaceSessionReadCap},
      {direct_print_queue_path(), 64ull << 20},
      {ryn::hotfolder_settings_path(), ryn::kHotFolderSettingsReadCap},
      {ryn::hotfolder_state_path(), ryn::kHotFolderStateReadCap},
      {ryn::hotfolder_runtime_state_path(), ryn::kHotFolderRuntimeStateReadCap},
      {ryn::hot_folder_history_path(), ryn::kHotFolderHistoryReadCap},
      {ryn::UpdateManager::default_mandatory_latch_path(), 65536},
  };
  // Past each cap by 32 MiB: a copy of any of them would show.
  std::vector<ino_t> inodes;
  for (const Store& store : stores) {
    ASSERT_FALSE(store.path.empty());
    qelvo_test::write_sparse_file(store.path, store.cap + (32ull << 20));
    struct stat st {};
    ASSERT_EQ(::stat(store.path.c_str(), &st), 0);
    inodes.push_back(st.st_ino);
  }
  constexpr std::uint64_t kOwnFiles = 8ull << 20;  // what the program writes of its own
  const std::uint64_t before = disk_use(home.path());
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE("start " + std::to_string(run));
    start();
    ASSERT_TRUE(settle());
    end();
    EXPECT_LE(disk_use(home.path()), before + kOwnFiles);
    for (std::size_t i = 0; i < stores.size(); ++i) {
      SCOPED_TRACE(stores[i].path.string());
      const std::vector<fs::path> aside = set_aside(stores[i].path);
      ASSERT_EQ(aside.size(), 1u);
      struct stat st {};
      ASSERT_EQ(::stat(aside[0].c_str(), &st), 0);
      EXPECT_EQ(st.st_ino, inodes[i]);  // the file itself, moved
      EXPECT_EQ(static_cast<std::uint64_t>(st.st_size), stores[i].cap + (32ull << 20));
    }
  }
}

// A start over the RIP outputs' state.json cut to 300 bytes (a write the disk never finished),
// with six outputs in the ready-outputs folder as the program left them: the window's log says it
// once, in one line, why and where the file went, and names the outputs that left the list (the
// one the cut text still holds by its title, the others by their printer files) and where their
// printer files are; those stay on the disk, untouched by this start's sweep and the next's.
TEST_F(StartOverStores, ACutRipOutputStateIsOneLineNamingTheOutputsThatLeftTheList) {
  const fs::path ready = ready_rip_outputs_dir();
  nlohmann::json outputs = nlohmann::json::array();
  std::vector<fs::path> files;
  const std::vector<std::string> titles = {"shirts", "Nest 1", "logo", "Nest 2", "caps", "hoodie"};
  for (std::size_t i = 0; i < titles.size(); ++i) {
    const std::string number = std::to_string(i + 1);
    const fs::path file = ready / ("ripout_" + number) / (titles[i] + "_" + number + "_S1.prt");
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << "printer file";
    files.push_back(file);
    outputs.push_back({{"id", "ripout:" + number}, {"title", titles[i]}, {"output_paths", {file.string()}}});
  }
  const std::string whole = nlohmann::json{{"next_id", 7}, {"outputs", outputs}}.dump(2);
  ASSERT_GT(whole.size(), 300u);
  ASSERT_LT(whole.find("\"shirts\""), 300u);
  ASSERT_GT(whole.find("\"Nest 1\""), 300u);
  std::ofstream(ready / "state.json", std::ios::binary) << whole.substr(0, 300);
  start();
  ASSERT_TRUE(settle());
  const std::string log = window->log_view()->toPlainText().toStdString();
  std::vector<std::string> said;
  for (std::size_t at = 0, end = 0; at < log.size(); at = end + 1) {
    end = std::min(log.find('\n', at), log.size());
    const std::string line = log.substr(at, end - at);
    if (line.find("RIP output") != std::string::npos || line.find("state.json") != std::string::npos) {
      said.push_back(line);
    }
  }
  const std::vector<fs::path> aside = set_aside(ready / "state.json");
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(said, std::vector<std::string>{
                      "[WARN] The RIP output state file could not be restored (it is cut short); it was set aside as " +
                      aside[0].string() +
                      ", and the RIP output state starts empty; 6 RIP output(s) left the list; their printer files "
                      "are still in " + ready.string() +
                      ": \"shirts\" (ripout_1/shirts_1_S1.prt); ripout_2/Nest 1_2_S1.prt; ripout_3/logo_3_S1.prt; "
                      "3 more are named in the log file."});
  EXPECT_TRUE(service->rip_outputs.rows.empty());
  for (const fs::path& file : files) EXPECT_TRUE(fs::exists(file)) << file;
  // File > Exit, and a start again: the files stay where the line said, at this start too (its
  // sweep took their folders for what unfinished RIPs left, and removed them).
  end();
  start();
  ASSERT_TRUE(settle());
  for (std::future<void>& task : service->rip_output_preview_store_tasks) {
    if (task.valid()) task.wait();
  }
  for (const fs::path& file : files) EXPECT_TRUE(fs::exists(file)) << file;
  EXPECT_TRUE(lines_starting("[INFO] Removed what unfinished RIPs left").empty())
      << window->log_view()->toPlainText().toStdString();
}

// Outputs the program ripped itself ("shirts.png" twice, the second numbered "shirts.png (2)", and
// "logo.png"), then a start over their state.json cut before its first output: the line names
// every output that left the list by the title the list showed it by, beside its printer files,
// never by its folder alone.
TEST_F(StartOverStores, ACutRipOutputStateNamesTheOutputsItLeftByTheirTitles) {
  start();
  ASSERT_TRUE(settle());
  service->rip_settings.output_target = "tcp";
  service->runtime_state.output_target = "tcp";
  service->rip_settings.output_tcp_auto_send = false;
  const fs::path art = home.path() / "art";
  fs::create_directories(art);
  program_road::write_art(art / "shirts.png", {"shirts.png", 120, 90, 100.0f});
  program_road::write_art(art / "logo.png", {"logo.png", 60, 60, 100.0f});
  const auto turn_until = [&](auto done) {
    return qelvo_test::wait_until([&] {
      QApplication::processEvents();
      window->refresh_main_window_slot();
      return done();
    });
  };
  for (const fs::path& picture : {art / "shirts.png", art / "shirts.png", art / "logo.png"}) {
    SCOPED_TRACE(picture.string());
    const std::size_t outputs = service->rip_outputs.rows.size();
    window->import_dropped_paths({picture.string()});
    ASSERT_TRUE(turn_until([&] {
      return service->preparation_rows.size() == 1 &&
             service->file_preview_meta.count(service->preparation_rows[0].id) != 0 &&
             service->file_preview_meta.at(service->preparation_rows[0].id).loaded &&
             !service->background_work_active();
    }));
    window->select_preparation_row(QString::fromStdString(service->preparation_rows[0].id), Qt::NoModifier);
    ASSERT_NE(window->send_selection_to_rip(), 0);
    ASSERT_TRUE(turn_until([&] {
      return service->rip_outputs.rows.size() == outputs + 1 && service->preparation_rows.empty() &&
             !service->background_work_active();
    })) << window->log_view()->toPlainText().toStdString();
  }
  std::vector<std::string> titles;
  for (const RuntimeQueueRowState& row : service->rip_outputs.rows) titles.push_back(row.title);
  std::sort(titles.begin(), titles.end());
  ASSERT_EQ(titles, (std::vector<std::string>{"logo.png", "shirts.png", "shirts.png (2)"}));
  end();
  const fs::path ready = ready_rip_outputs_dir();
  const std::string whole = qelvo_test::read_all(ready / "state.json");
  const std::size_t first = whole.find("\"outputs\"");
  ASSERT_NE(first, std::string::npos);
  std::ofstream(ready / "state.json", std::ios::binary | std::ios::trunc) << whole.substr(0, first + 14);

  start();
  ASSERT_TRUE(settle());
  const std::vector<std::string> said = lines_starting("[WARN] The RIP output state file could not be restored");
  ASSERT_EQ(said.size(), 1u) << window->log_view()->toPlainText().toStdString();
  const std::string& line = said[0];
  EXPECT_NE(line.find("3 RIP output(s) left the list; their printer files are still in " + ready.string() + ": "),
            std::string::npos)
      << line;
  for (const char* title : {"shirts.png", "shirts.png (2)", "logo.png"}) {
    EXPECT_NE(line.find("\"" + std::string(title) + "\" (ripout_"), std::string::npos) << title << "\n" << line;
  }
  for (const char* by_folder_alone : {": ripout_", "; ripout_"}) {
    EXPECT_EQ(line.find(by_folder_alone), std::string::npos) << line;
  }
}

// Stores filled just under their caps with what their restores leave out (the two largest with
// caps of 4 MiB, set for the test, so that the start stays short under the sanitizers; the others
// at their own): the window paints and answers while the workspace's rows are read, each store's
// faults are one line, however many items it holds, and the status line names the last exit's
// RIPs by the first few and a count. The next start finds none of it again.
TEST_F(StartOverStores, StoresJustUnderTheirCapsAreSaidInOneLineEachAndHoldNeitherStartNorWindow) {
  constexpr std::uint64_t kCap = 4ull << 20;
  set_direct_print_queue_file_cap_for_testing(kCap);
  set_workspace_session_cap_for_testing(kCap);
  const std::size_t titles = qelvo_test::write_exit_titles(rips_stopped_at_exit_path(), 1024 * 1024);
  const std::size_t items = qelvo_test::write_queue_without_files(direct_print_queue_path(), kCap);
  const std::size_t rows = qelvo_test::write_rows_of_the_wrong_kind(workspace_session_path(), kCap);
  const std::size_t events =
      qelvo_test::write_events_of_the_wrong_kind(ryn::hot_folder_history_path(), ryn::kHotFolderHistoryReadCap);
  ASSERT_GT(titles, 100000u);
  ASSERT_GT(items, 50000u);

  // The start's reads before the window (the queue, the titles, the hot-folder files) are
  // recorded; from the window's first show on it answers while the workspace's rows are read.
  const auto began = std::chrono::steady_clock::now();
  start();
  RecordProperty("start_ms", static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                  std::chrono::steady_clock::now() - began)
                                                  .count()));
  qelvo_test::WindowLateness lateness;
  ASSERT_TRUE(settle());
  EXPECT_GT(paints.paints, 0);
  EXPECT_LE(lateness.worst_ms(), qelvo_test::kLoadedMachineLatenessLimitMs);
  RecordProperty("worst_lateness_ms", static_cast<int>(lateness.worst_ms()));

  // One line for each store's faults, the first three named.
  const auto count = [](std::size_t n) { return std::to_string(n); };
  const std::vector<std::string> queue = lines_starting(
      "[WARN] Rejected " + count(items) +
      " invalid persisted Direct Print queue item(s): item 1 (direct:1): no printer file; item 2 (direct:2): no "
      "printer file; item 3 (direct:3): no printer file; 1000 more are named in the log file, " +
      count(items - 1003) + " more only counted here.");
  EXPECT_EQ(queue.size(), 1u);
  EXPECT_EQ(lines_starting("[WARN] Workspace session: " + count(rows) +
                           " row(s) were not restored: row 1 (file:1): key 'quantity' has the wrong type; row 2")
                .size(),
            1u);
  EXPECT_EQ(lines_starting("[WARN] Hot Folder history '" + ryn::hot_folder_history_path() + "': " + count(events) +
                           " values were not taken as saved, the first: event 1: 'unix_seconds' is a string")
                .size(),
            1u);
  const std::string cancelled = "The last exit cancelled the RIPs of j1, j2, j3 and " + count(titles - 3) +
                                " more, so no printer files of them were written; their rows are not in the list.";
  EXPECT_EQ(lines_starting("[WARN] " + cancelled).size(), 1u);
  // What must not happen, counted: a line per item, a status line that lists them all.
  EXPECT_LE(service->runtime_state.log_lines().size(), 16u) << ::testing::PrintToString(service->runtime_state.log_lines());
  EXPECT_LE(window->statusBar()->currentMessage().size(), 400) << window->statusBar()->currentMessage().toStdString();
  EXPECT_TRUE(service->direct_print_queue.empty());
  EXPECT_TRUE(service->preparation_rows.empty());
  end();

  // Said once: the stores the restores took nothing of were set aside, the others saved as
  // restored, so the next start has nothing to say of them.
  EXPECT_EQ(set_aside(direct_print_queue_path()).size(), 1u);
  EXPECT_EQ(set_aside(workspace_session_path()).size(), 1u);
  start();
  ASSERT_TRUE(settle());
  EXPECT_TRUE(lines_starting("[WARN]").empty()) << ::testing::PrintToString(service->runtime_state.log_lines());
  EXPECT_EQ(set_aside(direct_print_queue_path()).size(), 1u);
  EXPECT_EQ(set_aside(workspace_session_path()).size(), 1u);
}

// Fifteen RIP outputs, each with a preview store under its own cap (the caps made smaller for the
// test, in proportion: 1 MiB of one index, 4 MiB of all, so that the start stays short under the
// sanitizers; 15 stores of 60 MB under the real caps took past 2.9 GB and showed no window). The
// window shows and answers; the start read the stores in turn within the budget and says once, in
// one line, which it left; every output is listed with its printer file; the next start does the
// same with the same stores, which stay on disk.
TEST_F(StartOverStores, FifteenPreviewStoresUnderTheirCapsAreReadWithinOneBudget) {
  struct SmallCaps {
    SmallCaps() { set_preview_store_caps_for_testing({1u << 20, 4u << 20, 256u << 20}); }
    ~SmallCaps() { set_preview_store_caps_for_testing({}); }
  } caps;
  nlohmann::json outputs = nlohmann::json::array();
  std::vector<fs::path> indexes;
  for (int n = 1; n <= 15; ++n) {
    const std::string id = "ripout:" + std::to_string(n);
    const fs::path folder = ready_rip_outputs_dir() / ("ripout_" + std::to_string(n));
    fs::create_directories(folder);
    const fs::path printer_file = folder / ("sheet" + std::to_string(n) + ".prt");
    qelvo_test::write_small_printer_file(printer_file.string());
    ryn::qtui::PreviewSheet sheet;
    sheet.id = "sheet-1";
    sheet.width_in = 22;
    sheet.height_in = 10;
    for (int i = 0; i < 1200; ++i) {  // 0.9 MB of index
      ryn::qtui::PreviewSheetItem item;
      item.id = "item-" + std::to_string(i);
      item.title = std::string(40, 't');
      item.width_in = 1;
      item.height_in = 1;
      sheet.items.push_back(item);
    }
    write_preview_sheet_store(id, {sheet});
    indexes.push_back(folder / kPreviewSheetStoreFileName);
    outputs.push_back({{"id", id}, {"title", "Job " + std::to_string(n)}, {"output_paths", {printer_file.string()}}});
  }
  ASSERT_GT(fs::file_size(indexes[0]), 800000u);
  ASSERT_LT(fs::file_size(indexes[0]), 1u << 20);
  std::uint64_t taken = 0;
  std::size_t fit = 0;
  while (fit < indexes.size() && taken + fs::file_size(indexes[fit]) <= (4u << 20)) {
    taken += fs::file_size(indexes[fit++]);
  }
  ASSERT_EQ(fit, 4u);
  std::ofstream(rip_output_state_path()) << nlohmann::json{{"outputs", outputs}}.dump(2);

  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE("start " + std::to_string(run));
    start();
    qelvo_test::WindowLateness lateness;
    ASSERT_TRUE(settle());
    EXPECT_GT(paints.paints, 0);
    EXPECT_LE(lateness.worst_ms(), qelvo_test::kLoadedMachineLatenessLimitMs);
    ASSERT_EQ(service->rip_outputs.rows.size(), 15u);
    for (std::size_t n = 0; n < indexes.size(); ++n) {
      const RipOutputRecord& record = service->rip_outputs.records.at("ripout:" + std::to_string(n + 1));
      EXPECT_EQ(record.output_paths.size(), 1u) << n;
      EXPECT_EQ(record.preview_sheets.size(), n < fit ? 1u : 0u) << n;
    }
    const std::vector<std::string> unread = lines_starting(
        "[WARN] 11 RIP output preview store(s) were not read: with the stores read before them they would take "
        "more than the 4 MiB a start reads of all of them, so their outputs are listed without preview sheets (the "
        "next start reads them once RIP outputs no longer needed are deleted): " +
        indexes[fit].string() + " (");
    EXPECT_EQ(unread.size(), 1u) << ::testing::PrintToString(service->runtime_state.log_lines());
    EXPECT_EQ(lines_starting("[WARN]").size(), 1u) << ::testing::PrintToString(service->runtime_state.log_lines());
    end();
    for (const fs::path& index : indexes) EXPECT_TRUE(fs::exists(index)) << index;
  }
}

}  // namespace
