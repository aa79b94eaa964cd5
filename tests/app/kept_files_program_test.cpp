// What the program keeps on the disk, with something else at each name, in the real program in a
// child process: a child copy of this test program runs the program's controller as main runs it
// (its start-up services and diagnostics with its log in the configuration folder, as an installed
// copy that may not write beside itself keeps it, its configuration lock, the GUI session over the
// runtime service with the program's hooks, the real main window, a hot folder on disk and the real
// RIP of a picture at the start), and this side puts a FIFO, a symbolic link or a second name (a
// hard link) of a file of its own at every file the program writes or reads back: its stores, their
// side files and journals, its logs, its update trace and telemetry, its locks. The start comes up
// (the window shows and the RIP ends in an output), File > Exit and one SIGTERM each end it with
// status 0, no file a link or a second name leads to is written, and the logs go on in files of
// their own.
//
// The operator's settings files are no part of the table: they are the operator's, read and saved
// through a link by design (a settings.json linked into a synced folder stays linked).
// A FIFO or a link at the configuration folder's lock refuses the start (config_folder_lock_test).

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QTimer>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "app/gui_session.h"
#include "app/product_controller.h"
#include "core/diagnostics_crash.h"
#include "core/logger.h"
#include "hotfolder/hot_folder_settings.h"
#include "program_road_support.h"
#include "settings/job_settings_store.h"
#include "settings/settings_file.h"
#include "support/child_markers.h"
#include "support/file_bytes.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace kept_files {

namespace fs = std::filesystem;
using namespace ryn::gui::runtime;

constexpr const char* kDirEnv = "QELVO_KEPT_FILES_DIR";
constexpr const char* kExitEnv = "QELVO_KEPT_FILES_EXIT";
// A start and its RIP under the sanitizers on a loaded machine; the end after File > Exit or the
// signal, whose wait is a hang guard only.
constexpr std::chrono::seconds kLimit{120};
constexpr std::chrono::seconds kEndLimit{60};

// The program side: runs only in the child the tests start (their folder in the environment) and
// ends the process with the controller's status; otherwise nothing. Its diagnostics take the
// folder of an installed copy that cannot write beside itself ("installed" is a file), so its log
// lies in the configuration folder. It writes "up" once its window shows a RIP output, and then
// ends as File > Exit does when the test asks for it.
TEST(KeptFilesProgram, RunsOnlyAsTheChildOfTheKeptFilesTests) {
  const fs::path dir = qelvo_test::env_or_empty(kDirEnv);
  if (dir.empty()) return;
  const bool exit_by_menu = !qelvo_test::env_or_empty(kExitEnv).empty();
  ryn::app::ProductControllerHooks controller =
      program_road::child_program_controller(dir, dir / "installed" / "qelvo_gui");
  controller.run_gui_session = [&](const ryn::app::ProductControllerOptions& options, std::ostream& err) {
    ryn::app::GuiSessionHooks session = program_road::child_session_hooks();
    session.run_main_window_shell = [&](ryn::qtui::MainWindowSnapshot snapshot, ryn::qtui::MainWindowCallbacks callbacks) {
      std::weak_ptr<ProductQtRuntimeService> service =
          std::dynamic_pointer_cast<ProductQtRuntimeService>(callbacks.runtime_service);
      QTimer watch;
      bool up = false;
      QObject::connect(&watch, &QTimer::timeout, [&] {
        const std::shared_ptr<ProductQtRuntimeService> s = service.lock();
        if (!s || up || s->rip_outputs.rows.empty()) return;
        up = true;
        qelvo_test::write_marker(dir / "up", std::to_string(s->rip_outputs.rows.size()));
        if (exit_by_menu) program_road::trigger_file_exit();
      });
      watch.start(20);
      return ryn::qtui::run_main_window_shell(std::move(snapshot), std::move(callbacks));
    };
    return ryn::app::run_product_gui_session(options, err, session);
  };
  ryn::app::ProductControllerLaunch launch;
  launch.args = {"qelvo_gui", "--seed-raster", (dir / "badge.png").string(), "--run-seed-rip-on-start"};
  const int status = ryn::app::run_product_controller(std::move(launch), std::cout, std::cerr, controller);
  std::cout.flush();
  std::_Exit(status);
}

enum class Kind { fifo, symlink, hard_link };
enum class End { exit, sigterm };

// A file the program keeps: its path in the configuration folder (or, `in_hot_folder`, in the
// watched folder), and whether the program starts with a FIFO or a link at it.
struct KeptName {
  std::string path;
  bool in_hot_folder = false;
  bool only_a_second_name = false;  // a FIFO or a link refuses the start (the configuration lock)
};

std::vector<KeptName> kept_names() {
  return {
      // Stores.
      {"workspace_session.json"},
      {"ready_rip_outputs/state.json"},
      {"ready_rip_outputs/direct_print_queue.json"},
      {"ready_rip_outputs/tcp_sends.json"},
      {"hotfolder_state.json"},
      {"hotfolder_runtime_state.json"},
      {"hotfolder_history.json"},
      {"mandatory_update_latch.json"},
      {"first_launch_color_config_prompt.json"},
      {"rip_jobs_stopped_at_exit.json"},
      // Side files and journals.
      {"ready_rip_outputs/tcp_sends.json.progress"},
      {"unfinished_print_files.txt"},
      {"unfinished_print_files.txt.lock"},
      {"rip_job_outputs.txt"},
      {"pdf_refusals.txt"},
      // Logs, the update trace, the telemetry.
      {"logs/qelvo_gui_" + ryn::format_log_date() + ".log"},
      {"logs/update_trace.log"},
      {"runtime_perf_telemetry.log"},
      // Locks.
      {"qelvo_gui.lock", false, true},
      {".qelvo_hot_folder.lock", true},
  };
}

struct Case {
  const char* name;
  Kind kind;
  End end;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class KeptFiles : public ::testing::TestWithParam<Case> {
 protected:
  qelvo_test::TempDir home{"qelvo_kept_files"};
  fs::path config = home.path() / "config";
  fs::path folder = config / "QELVO";
  fs::path hot = home.path() / "hot";
  fs::path outside = home.path() / "outside";
  qelvo_test::ChildProgram child;

  void SetUp() override {
    for (const fs::path& made : {folder, hot, outside, home.path() / "home"}) fs::create_directories(made);
    std::ofstream(home.path() / "installed") << "not a folder";
    program_road::write_art(home.path() / "badge.png", {"badge.png", 90, 45, 100.0f});
    // The RIP's output is kept in the configuration folder for a printer that is never sent to.
    ryn::RipSettings settings;
    settings.image_processing.auto_crop_enabled = false;
    settings.output_target = "tcp";
    settings.output_tcp_host = "127.0.0.1";
    settings.output_tcp_port = 9;
    settings.output_tcp_auto_send = false;
    ASSERT_TRUE(ryn::write_rip_settings(settings, (folder / "settings.json").string()));
    ASSERT_TRUE(ryn::save_job_settings((folder / "job_settings.json").string(), program_road::small_job()));
    ASSERT_TRUE(ryn::save_hotfolder_settings((folder / "hotfolder_settings.json").string(),
                                             program_road::quick_hot_folder(hot)));
  }
  fs::path at(const KeptName& name) const { return (name.in_hot_folder ? hot : folder) / name.path; }
  void start_program(bool exit_by_menu) {
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + (home.path() / "home").string(),
                                    "QELVO_CONFIG_HOME=" + config.string(),
                                    "QELVO_CACHE_HOME=" + (home.path() / "cache").string(),
                                    "QELVO_LOG_HOME=" + (home.path() / "log_home").string(),
                                    "TMPDIR=" + (home.path() / "home").string(), "QT_QPA_PLATFORM=offscreen",
                                    std::string(kDirEnv) + "=" + home.path().string()};
    if (exit_by_menu) env.push_back(std::string(kExitEnv) + "=1");
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "ASAN_SYMBOLIZER_PATH"}) {
      if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
    }
    ASSERT_TRUE(child.start("KeptFilesProgram.RunsOnlyAsTheChildOfTheKeptFilesTests", std::move(env),
                            home.path() / "program.log"));
  }
  std::string program_output() const { return qelvo_test::read_all(home.path() / "program.log"); }
  // What stands at each name now, for the messages of a failure.
  std::string names_now(const std::vector<KeptName>& names) const {
    std::string text;
    for (const KeptName& name : names) {
      struct stat st {};
      const bool there = ::lstat(at(name).c_str(), &st) == 0;
      text += name.path + ": " +
              (!there                ? std::string("nothing")
               : S_ISFIFO(st.st_mode) ? std::string("a FIFO")
               : S_ISLNK(st.st_mode)  ? std::string("a link")
               : S_ISREG(st.st_mode)  ? "a file of " + std::to_string(st.st_nlink) + " name(s)"
                                      : std::string("something else")) +
              "\n";
    }
    return text;
  }
};

TEST_P(KeptFiles, TheStartComesUpEndsAndWritesNothingALinkOrASecondNameLeadsTo) {
  const Case c = GetParam();
  const std::vector<KeptName> names = kept_names();
  struct Outside {
    fs::path file;
    std::string bytes;
    ino_t inode = 0;
  };
  std::vector<Outside> files;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const KeptName& name = names[i];
    if (name.only_a_second_name && c.kind != Kind::hard_link) continue;
    const fs::path file = at(name);
    fs::create_directories(file.parent_path());
    if (c.kind == Kind::fifo) {
      ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0) << file;
      continue;
    }
    Outside kept{outside / ("file_" + std::to_string(i) + ".txt"), "the user's own file " + std::to_string(i) + "\n"};
    std::ofstream(kept.file) << kept.bytes;
    struct stat st {};
    ASSERT_EQ(::stat(kept.file.c_str(), &st), 0);
    kept.inode = st.st_ino;
    if (c.kind == Kind::symlink) {
      fs::create_symlink(kept.file, file);
    } else {
      fs::create_hard_link(kept.file, file);
    }
    files.push_back(std::move(kept));
  }

  start_program(c.end == End::exit);
  ASSERT_TRUE(qelvo_test::wait_until([&] { return fs::exists(home.path() / "up") || !child.running(); }, kLimit))
      << "the start did not come up\n" << names_now(names) << program_output();
  ASSERT_TRUE(fs::exists(home.path() / "up")) << "the program ended before it was up\n" << program_output();
  if (c.end == End::sigterm) ASSERT_TRUE(child.signal(SIGTERM));
  const int status = child.ended_status(kEndLimit);
  ASSERT_NE(status, -1) << "the program did not end\n" << names_now(names) << program_output();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << (WIFSIGNALED(status) ? "ended by signal " + std::to_string(WTERMSIG(status))
                              : "status " + std::to_string(WEXITSTATUS(status)))
      << "\n"
      << program_output();

  for (const Outside& kept : files) {
    SCOPED_TRACE(kept.file.string());
    EXPECT_EQ(qelvo_test::read_all(kept.file), kept.bytes) << "written through\n" << names_now(names);
    struct stat st {};
    ASSERT_EQ(::stat(kept.file.c_str(), &st), 0);
    EXPECT_EQ(st.st_ino, kept.inode);
  }
  // The logs, the trace and the telemetry went on in files of their own.
  const std::vector<std::pair<fs::path, std::string>> logs = {
      {folder / "logs" / ("qelvo_gui_" + ryn::format_log_date() + ".log"), "Diagnostics initialized"},
      {folder / "logs" / "update_trace.log", "\"stage\":"},
      {folder / "runtime_perf_telemetry.log", " source=runtime "},
  };
  for (const auto& [log, line] : logs) {
    SCOPED_TRACE(log.string());
    struct stat st {};
    ASSERT_EQ(::lstat(log.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_nlink, 1u);
    EXPECT_NE(qelvo_test::read_all(log).find(line), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(
    AtEveryName, KeptFiles,
    ::testing::Values(Case{"FIFOs_Exit", Kind::fifo, End::exit}, Case{"FIFOs_SIGTERM", Kind::fifo, End::sigterm},
                      Case{"links_Exit", Kind::symlink, End::exit}, Case{"links_SIGTERM", Kind::symlink, End::sigterm},
                      Case{"second_names_Exit", Kind::hard_link, End::exit},
                      Case{"second_names_SIGTERM", Kind::hard_link, End::sigterm}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace kept_files
