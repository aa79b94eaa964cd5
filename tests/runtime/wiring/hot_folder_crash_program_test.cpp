// The hot folder across an abrupt end and a disk that refuses writes, as the program runs it: the
// runtime service with the program's hooks, the real scan, the real RIP and the session's files.
// - Auto-RIP jobs queued and running when the program is killed (SIGKILL: no orderly shutdown)
//   are ripped once each after the restart, which says so; the one ripped before is not again.
// - The hot folder's own files, while their folder refuses writes, are said once and written
//   again by themselves once it takes writes: their contents catch up.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "hotfolder/hot_folder_history.h"
#include "hotfolder/hot_folder_runtime_state.h"
#include "hotfolder/hot_folder_settings.h"
#include "hotfolder/hot_folder_state.h"
#include "input/codecs/png_codec.h"
#include "runtime/core/product_qt_runtime_service.h"
#include "runtime/jobs/rip_job_coordinator.h"
#include "runtime/jobs/rip_job_output_journal.h"
#include "runtime/jobs/rip_job_state.h"
#include "runtime/jobs/workspace_session.h"
#include "runtime/wiring/program_runtime_hooks.h"
#include "settings/device_catalog.h"
#include "support/file_bytes.h"
#include "support/scoped_env.h"
#include "support/small_printer_file.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace {

namespace fs = std::filesystem;
using namespace ryn::gui::runtime;

ryn::JobSettings small_job() {
  ryn::JobSettings job;
  job.device = {ryn::DeviceBoard::Hoson, ryn::PrintHead::i3200};
  const ryn::PrintMode* mode = ryn::find_print_mode(job.device, "360x600_1pass");
  if (mode != nullptr) job.print_mode = *mode;
  job.white_choke_enabled = false;
  return job;
}

void write_png(const fs::path& path, std::uint8_t red) {
  std::vector<std::uint8_t> rgba(24 * 24 * 4, 255);
  for (std::size_t i = 0; i < rgba.size(); i += 4) rgba[i] = red;
  std::string error;
  ASSERT_TRUE(ryn::write_png_file(path.string(), 24, 24, 300.0f, rgba, &error)) << error;
}

// The program's hooks; with `hold_after` set, the RIP workers launched after that many never end
// (a RIP still running when the program is killed).
struct CrashHooks : ProgramRuntimeHooks {
  int hold_after = -1;
  void configure_rip_job_coordinator_callbacks(ProductQtRuntimeService& s) override {
    ProgramRuntimeHooks::configure_rip_job_coordinator_callbacks(s);
    if (hold_after < 0) return;
    auto& callbacks = rip_job_coordinator(s).callbacks;
    callbacks.launch_worker = [real = callbacks.launch_worker, left = std::make_shared<int>(hold_after)](
                                  RuntimeRipJobRequest request, RipJobWorkerState worker) {
      if ((*left)-- > 0) return real(std::move(request), std::move(worker));
      return std::async(std::launch::async, [] {
        for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
        return RuntimeRipJobCompletion{};
      });
    };
  }
};

class HotFolderCrash : public ::testing::Test {
 protected:
  qelvo_test::TempDir home{"qelvo_hot_crash"};
  qelvo_test::ScopedEnv env{"QELVO_CONFIG_HOME", home.path().string()};
  qelvo_test::ScopedEnv no_sheet_threads{"RYN_RIP_SHEET_THREADS"};
  fs::path config = home.path() / "QELVO";
  fs::path hot = (fs::create_directories(home.path() / "hot"), home.path() / "hot");
  fs::path out = home.path() / "out";
  std::shared_ptr<ProductQtRuntimeService> service;
  ryn::qtui::MainWindowCallbacks callbacks;

  void TearDown() override { stop(); }
  void start(int hold_after = -1) {
    auto hooks = std::make_shared<CrashHooks>();
    hooks->hold_after = hold_after;
    ProductQtRuntimeServiceOptions options;
    options.hooks = hooks;
    options.hardware_concurrency = [] { return 2u; };
    ryn::RipSettings settings;
    settings.image_processing.auto_crop_enabled = false;
    settings.custom_output_folder_enabled = true;
    settings.custom_output_folder_path = out.string();
    callbacks = make_product_qt_callbacks(settings, small_job(), false, &service, options);
  }
  void stop() {
    callbacks = {};
    service.reset();
  }
  void use_hot_folder(ryn::HotFolderIncomingFileMode mode = ryn::HotFolderIncomingFileMode::auto_rip) {
    ryn::HotFolderSettings settings;
    settings.enabled = true;
    settings.folder_path = hot.string();
    settings.settle_seconds = 0;
    settings.scan_interval_seconds = 1;
    settings.incoming_file_mode = mode;
    settings.success_source_handling = ryn::HotFolderSuccessSourceHandling::keep_and_mark_processed;
    ASSERT_TRUE(ryn::save_hotfolder_settings(settings));
  }
  template <class Done>
  bool poll_until(Done done) {
    return qelvo_test::wait_until([&] {
      (void)callbacks.snapshot();
      return done();
    });
  }
  std::size_t log_count(const std::string& line) const {
    std::size_t n = 0;
    for (const std::string& l : service->runtime_state.log_lines()) n += l == line ? 1 : 0;
    return n;
  }
  std::size_t log_count_starting(const std::string& prefix) const {
    std::size_t n = 0;
    for (const std::string& l : service->runtime_state.log_lines()) n += l.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
  }
  std::string log_text() const { return ::testing::PrintToString(service->runtime_state.log_lines()); }
  // Printer files per picture: "pic2" -> 1.
  std::map<std::string, int> printer_files() const {
    std::map<std::string, int> files;
    if (!fs::exists(out)) return files;
    for (const auto& entry : fs::recursive_directory_iterator(out)) {
      if (!entry.is_regular_file() || entry.path().extension() != ".prt") continue;
      const std::string name = entry.path().filename().string();
      for (int i = 0; i < 4; ++i) {
        const std::string pic = "pic" + std::to_string(i);
        if (name.find(pic) != std::string::npos) ++files[pic];
      }
    }
    return files;
  }
};

// Four pictures arrive with auto RIP. The first is ripped; the next RIP runs and never ends, the
// others wait behind it; the program is killed then. At the restart the three that had not
// finished are ripped once each, and the log says so; the first is not ripped again.
TEST_F(HotFolderCrash, AutoRipJobsCutOffByAKillAreRippedOnceAtTheRestart) {
  use_hot_folder();
  for (int i = 0; i < 4; ++i) write_png(hot / ("pic" + std::to_string(i) + ".png"), 40 + 50 * i);
  const fs::path killed_at = home.path() / "killed_at";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The program that is killed: no test verdict here, only the state it reaches.
    int code = 1;
    try {
      start(1);
      service->hotfolder_session.sync_service();
      const bool reached = poll_until([&] {
        const RuntimeRipJobCoordinator& jobs = rip_job_coordinator(*service);
        return log_count_starting("[OK] RIP completed: ") == 1 && !jobs.running_sessions.empty() &&
               service->preparation_rows.size() == 3;
      });
      if (reached) {
        // What a running program has written within a second of this moment.
        save_workspace_session(*service);
        service->hotfolder_session.flush_stores();
        std::ofstream(killed_at) << "ready";
        for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
      }
    } catch (...) {
    }
    ::_exit(code);
  }
  const bool ready = qelvo_test::wait_until([&] {
    int status = 0;
    if (::waitpid(child, &status, WNOHANG) == child) return true;  // it ended by itself
    return fs::exists(killed_at);
  });
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(ready && fs::exists(killed_at)) << "the killed program never had its RIPs running";
  std::map<std::string, int> before = printer_files();
  ASSERT_EQ(before.size(), 1u);
  ASSERT_EQ(before.begin()->second, 1);
  // Nothing ended those RIPs: the saved state still holds the three.
  ASSERT_EQ(ryn::load_hotfolder_runtime_state().pending_intents.size(), 3u);

  start();
  // Said once the start's check of the restored sources (made apart from the window) is applied,
  // naming the three jobs (the one the kill let finish is not among them).
  const std::string requeued =
      "[INFO] Hot Folder: 3 auto-RIP job(s) that had not finished before QELVO closed are queued again: ";
  ASSERT_TRUE(poll_until([&] { return log_count_starting(requeued) > 0; })) << log_text();
  EXPECT_EQ(log_count_starting(requeued), 1u) << log_text();
  for (const std::string& line : service->runtime_state.log_lines()) {
    if (line.rfind(requeued, 0) != 0) continue;
    for (int i = 0; i < 4; ++i) {
      const std::string name = "pic" + std::to_string(i);
      EXPECT_EQ(line.find(name + ".png") != std::string::npos, before.count(name) == 0) << line;
    }
  }
  ASSERT_TRUE(poll_until([&] {
    return log_count_starting("[OK] RIP completed: ") == 3 && service->preparation_rows.empty() &&
           !service->background_work_active();
  })) << log_text();
  EXPECT_EQ(printer_files(), (std::map<std::string, int>{{"pic0", 1}, {"pic1", 1}, {"pic2", 1}, {"pic3", 1}}));
  service->hotfolder_session.flush_stores();
  EXPECT_TRUE(ryn::load_hotfolder_runtime_state().pending_intents.empty());
  // The scan finds the three again in the folder: known rows, not new orders.
  EXPECT_EQ(ryn::load_hotfolder_state().processed_sources.size(), 4u);
}

// One auto-RIP job runs when the program is killed, and the saved state holds it as unfinished;
// the journal of its printer files says what of them the disk holds (all, some or none of the two
// sheets it was to write). The start goes by the disk: a job whose files are all there counts as
// ripped (its item leaves the list as after its RIP, its source is marked processed, nothing is
// ripped); one cut off between its sheets is not ripped again by itself (no sheet is made twice)
// and its item stays for the operator, who is told; one with none is ripped once. A text put at
// each sheet's path after the kill is no printer file of the job: said, left as it is, and the
// job is ripped once. A line after one the kill cut is read; a journal over its cap is set aside
// and said, and the job is ripped once.
struct CutCase {
  const char* name;
  int sheets_on_disk;  // of 2
  enum class At { printer_files, text_files } at = At::printer_files;
  enum class Journal { whole, after_a_cut_line, over_its_cap } journal = Journal::whole;
};
void PrintTo(const CutCase& c, std::ostream* os) { *os << c.name; }

class HotFolderCrashJournal : public HotFolderCrash, public ::testing::WithParamInterface<CutCase> {};

TEST_P(HotFolderCrashJournal, TheStartGoesByThePrinterFilesOnDisk) {
  const CutCase c = GetParam();
  use_hot_folder();
  write_png(hot / "pic0.png", 90);
  const fs::path killed_at = home.path() / "killed_at";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int code = 1;
    try {
      start(0);  // its RIP never ends
      service->hotfolder_session.sync_service();
      const bool reached = poll_until([&] {
        return !rip_job_coordinator(*service).running_sessions.empty() &&
               service->hotfolder_session.runtime.ripping_intents.size() == 1;
      });
      if (reached) {
        save_workspace_session(*service);
        service->hotfolder_session.flush_stores();
        std::ofstream(killed_at) << "ready";
        for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
      }
    } catch (...) {
    }
    ::_exit(code);
  }
  const bool ready = qelvo_test::wait_until([&] {
    int status = 0;
    if (::waitpid(child, &status, WNOHANG) == child) return true;
    return fs::exists(killed_at);
  });
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ASSERT_TRUE(ready && fs::exists(killed_at)) << "the killed program never had its RIP running";
  const ryn::HotFolderRuntimeState saved = ryn::load_hotfolder_runtime_state();
  ASSERT_EQ(saved.pending_intents.size(), 1u);
  // What the job's worker journals before it writes, and the sheets it had published.
  fs::create_directories(out);
  const std::vector<std::string> planned = {(out / "cut_S1.prt").string(), (out / "cut_S2.prt").string()};
  const std::string journal = default_rip_job_output_journal_path();
  if (c.journal == CutCase::Journal::after_a_cut_line) {
    std::ofstream(journal, std::ios::binary) << "{\"files\":[{\"dev\":0,\"ino\":0,\"path\":\"" << out.string();
  }
  set_rip_job_output_journal(journal);
  ASSERT_TRUE(journal_rip_job_outputs(saved.pending_intents[0].id, planned));
  set_rip_job_output_journal("");
  if (c.journal == CutCase::Journal::over_its_cap) fs::resize_file(journal, kRipJobOutputJournalCap + 1);
  for (int i = 0; i < 2; ++i) {
    const std::string& sheet = planned[static_cast<std::size_t>(i)];
    if (c.at == CutCase::At::text_files) {
      std::ofstream(sheet) << "some words put there by hand, 53 bytes of them: ....\n";
    } else if (i < c.sheets_on_disk) {
      qelvo_test::write_small_printer_file(sheet);
    }
  }
  std::ofstream(planned[1] + ".ryn_tmp_1_2_0") << "half a sh";  // a temporary is never a sheet

  start();
  const std::string taken =
      "[INFO] Hot Folder: 1 auto-RIP job(s) had written their printer files just before QELVO closed; "
      "their items leave the list as after their RIP: pic0.png.";
  const std::string requeued =
      "[INFO] Hot Folder: 1 auto-RIP job(s) that had not finished before QELVO closed are queued again: "
      "pic0.png.";
  const std::string cut_off = "[WARN] Hot Folder: the RIP of pic0.png had written 1 of its 2 printer files in " +
                              out.string() + " when QELVO closed.";
  const std::string refused = "[WARN] Hot Folder: " + planned[0] +
                              " (and 1 more of its files) is not taken as a printer file of the RIP of pic0.png, "
                              "which had not finished when QELVO closed: it does not begin with a printer file's "
                              "header. The file is left as it is, and the RIP does not count as done.";
  const std::string unread = "[WARN] Hot Folder: the record of the printer files its auto-RIP jobs write, " + journal +
                             ", was not read: it is larger than its limit of 64 MiB (" +
                             std::to_string(kRipJobOutputJournalCap + 1) + " bytes); it was set aside as " + journal +
                             ".unreadable-";
  const bool ripped_again = c.at == CutCase::At::text_files || c.journal == CutCase::Journal::over_its_cap;
  if (ripped_again) {
    ASSERT_TRUE(poll_until([&] {
      return log_count_starting("[OK] RIP completed: ") == 1 && service->preparation_rows.empty() &&
             !service->background_work_active();
    })) << log_text();
    EXPECT_EQ(log_count(requeued), 1u) << log_text();
    EXPECT_EQ(log_count(taken), 0u) << log_text();
    EXPECT_EQ(printer_files(), (std::map<std::string, int>{{"pic0", 1}}));
    if (c.at == CutCase::At::text_files) {
      EXPECT_EQ(log_count(refused), 1u) << log_text();
      EXPECT_EQ(qelvo_test::read_all(planned[0]).size(), 53u);
    } else {
      EXPECT_EQ(log_count_starting(unread), 1u) << log_text();
      EXPECT_FALSE(qelvo_test::files_beside(journal, "unreadable").empty());
    }
  } else if (c.sheets_on_disk == 2) {
    ASSERT_TRUE(poll_until([&] {
      return log_count(taken) == 1 && service->preparation_rows.empty() && !service->background_work_active();
    })) << log_text();
    EXPECT_EQ(log_count(requeued), 0u) << log_text();
    EXPECT_TRUE(printer_files().empty());
    service->hotfolder_session.flush_stores();
    EXPECT_EQ(ryn::load_hotfolder_state().processed_sources.size(), 1u);
    EXPECT_TRUE(ryn::load_hotfolder_runtime_state().pending_intents.empty());
  } else if (c.sheets_on_disk == 1) {
    ASSERT_TRUE(poll_until([&] {
      return log_count_starting(cut_off) == 1 && !service->background_work_active();
    })) << log_text();
    EXPECT_EQ(log_count(requeued), 0u) << log_text();
    EXPECT_EQ(log_count(taken), 0u) << log_text();
    EXPECT_EQ(service->preparation_rows.size(), 1u);
    EXPECT_TRUE(rip_job_coordinator(*service).running_sessions.empty());
    EXPECT_TRUE(printer_files().empty());
    service->hotfolder_session.flush_stores();
    EXPECT_TRUE(ryn::load_hotfolder_runtime_state().pending_intents.empty());
  } else {
    ASSERT_TRUE(poll_until([&] {
      return log_count_starting("[OK] RIP completed: ") == 1 && service->preparation_rows.empty() &&
             !service->background_work_active();
    })) << log_text();
    EXPECT_EQ(log_count(requeued), 1u) << log_text();
    EXPECT_EQ(printer_files(), (std::map<std::string, int>{{"pic0", 1}}));
  }
}

INSTANTIATE_TEST_SUITE_P(Sheets, HotFolderCrashJournal,
                         ::testing::Values(CutCase{"all_sheets_on_disk", 2}, CutCase{"one_of_two_on_disk", 1},
                                           CutCase{"none_on_disk", 0},
                                           CutCase{"a_text_at_each_sheet", 0, CutCase::At::text_files},
                                           CutCase{"all_on_disk_after_a_cut_line", 2, CutCase::At::printer_files,
                                                   CutCase::Journal::after_a_cut_line},
                                           CutCase{"all_on_disk_journal_over_its_cap", 2, CutCase::At::printer_files,
                                                   CutCase::Journal::over_its_cap}),
                         [](const ::testing::TestParamInfo<CutCase>& info) { return std::string(info.param.name); });

// The history and the runtime state cannot be written (a folder stands where each file goes: a
// write fails as root too) while files are taken: said once each. Once the folder takes writes
// again, with nothing else done, both files catch up with what was taken meanwhile.
TEST_F(HotFolderCrash, TheHotFoldersFilesCatchUpOnceTheirFolderTakesWritesAgain) {
  use_hot_folder(ryn::HotFolderIncomingFileMode::add_to_rip);
  start();
  // What the start writes is on disk before the files are taken away from under the writer.
  service->hotfolder_session.flush_stores();
  for (const char* name : {"hotfolder_history.json", "hotfolder_runtime_state.json"}) {
    fs::remove(config / name);
    fs::create_directories(config / name / "x");
  }
  for (int i = 0; i < 3; ++i) write_png(hot / ("pic" + std::to_string(i) + ".png"), 40 + 50 * i);
  ASSERT_TRUE(poll_until([&] { return service->preparation_rows.size() == 3; })) << log_text();
  // More saves while they fail: each file's failure is still said once.
  for (int i = 3; i < 4; ++i) write_png(hot / ("pic" + std::to_string(i) + ".png"), 40 + 50 * i);
  ASSERT_TRUE(poll_until([&] {
    return service->preparation_rows.size() == 4 &&
           log_count("[WARN] Cannot persist hotfolder_runtime_state.json.") == 1 &&
           log_count("[WARN] Cannot persist hotfolder_history.json.") == 1;
  })) << log_text();

  for (const char* name : {"hotfolder_history.json", "hotfolder_runtime_state.json"}) {
    fs::remove_all(config / name);
  }
  ASSERT_TRUE(poll_until([&] {
    std::vector<ryn::HotFolderEvent> events;
    return fs::is_regular_file(config / "hotfolder_runtime_state.json") &&
           ryn::load_hotfolder_runtime_state().telemetry.imported == 4 &&
           ryn::load_hot_folder_history(events, 0, "") &&
           events.size() == service->hotfolder_session.runtime.history.events.size() &&
           log_count("[INFO] Hot Folder: hotfolder_history.json saved again after a failed write.") == 1 &&
           log_count("[INFO] Hot Folder: hotfolder_runtime_state.json saved again after a failed "
                     "write.") == 1;
  })) << log_text();
  std::vector<ryn::HotFolderEvent> events;
  ASSERT_TRUE(ryn::load_hot_folder_history(events, 0, ""));
  EXPECT_EQ(events.back().message, service->hotfolder_session.runtime.history.events.back().message);
  EXPECT_EQ(log_count("[WARN] Cannot persist hotfolder_runtime_state.json."), 1u);
  EXPECT_EQ(log_count("[WARN] Cannot persist hotfolder_history.json."), 1u);
}

}  // namespace
