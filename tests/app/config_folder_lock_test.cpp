// One copy of the program on one configuration folder: the lock the folder's owner holds, a second
// copy refused in words before it touches anything, and a copy killed with SIGKILL leaving nothing
// stuck.

#include "app/config_folder_lock.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/product_controller.h"
#include "support/file_bytes.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace {

namespace fs = std::filesystem;
using ryn::app::ConfigFolderLock;

const std::string kProgram = std::string(QELVO_BUILD_DIR) + "/src/app/qelvo_gui";

TEST(ConfigFolderLock, OneHolderAtATimeAndTheLockGoesWithIt) {
  qelvo_test::TempDir dir{"qelvo_folder_lock"};
  const fs::path folder = dir.path() / "QELVO";
  {
    const ConfigFolderLock first = ConfigFolderLock::claim(folder);
    ASSERT_EQ(first.status(), ConfigFolderLock::Status::held) << first.error();
    EXPECT_EQ(qelvo_test::read_all(folder / ryn::app::kConfigFolderLockName), std::to_string(::getpid()) + "\n");
    // Another claim is refused, even from this process, and names the owner.
    const ConfigFolderLock second = ConfigFolderLock::claim(folder);
    EXPECT_EQ(second.status(), ConfigFolderLock::Status::in_use);
    EXPECT_EQ(second.owner_pid(), static_cast<long>(::getpid()));
    EXPECT_EQ(second.folder(), folder.string());
    EXPECT_EQ(ryn::app::config_folder_in_use_line(second),
              "qelvo_gui: another copy of QELVO (process " + std::to_string(::getpid()) +
                  ") is using the configuration folder " + folder.string() +
                  "; this copy ends without changing anything in it");
  }
  EXPECT_EQ(ConfigFolderLock::claim(folder).status(), ConfigFolderLock::Status::held);
  // A folder where no lock can be taken: the program runs unguarded and says why.
  std::ofstream(dir.path() / "file") << "x";
  const ConfigFolderLock none = ConfigFolderLock::claim(dir.path() / "file" / "QELVO");
  EXPECT_EQ(none.status(), ConfigFolderLock::Status::unlocked);
  EXPECT_NE(none.error().find("cannot create directory"), std::string::npos) << none.error();
}

struct Child {
  pid_t pid = -1;
  ~Child() { stop(); }
  void stop() {
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
  }
  bool running() const { return pid > 0 && ::waitpid(pid, nullptr, WNOHANG) == 0; }
};

// The built program on `config` (offscreen); its output goes to `log`.
void start_program(Child& child, const fs::path& root, const fs::path& config, const fs::path& log) {
  std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + (root / "home").string(),
                                  "QELVO_CONFIG_HOME=" + config.string(), "QELVO_LOG_HOME=" + (root / "logs").string(),
                                  "QT_QPA_PLATFORM=offscreen"};
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
  }
  std::vector<std::string> args = {kProgram};
  std::vector<char*> argv, envp;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  const int spawned = posix_spawn(&child.pid, kProgram.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ASSERT_EQ(spawned, 0);
}

// The program holds its folder: a second copy on it is refused in words, ends with 21 and
// changes nothing there (the first copy's workspace stays byte for byte, the first runs on); once
// the first is killed, the folder is free again.
TEST(ConfigFolderProgram, ASecondCopyIsRefusedInWordsWhileTheFirstKeepsItsWork) {
  if (!fs::exists(kProgram)) GTEST_SKIP() << "qelvo_gui is not built";
  qelvo_test::TempDir dir{"qelvo_folder_program"};
  const fs::path config = dir.path() / "cfg";
  const fs::path folder = config / "QELVO";
  fs::create_directories(folder);
  std::ofstream(dir.path() / "art.png") << "x";
  const std::string workspace =
      "{\"rows\": [{\"id\": \"file:1\", \"kind\": \"file\", \"thumbnail_path\": \"" +
      (dir.path() / "art.png").string() + "\", \"title\": \"art.png\"}], \"next_id\": 2}";
  std::ofstream(folder / "workspace_session.json") << workspace;

  Child first;
  start_program(first, dir.path(), config, dir.path() / "first.log");
  // The owner writes its id once it holds the lock (a claim here meanwhile would take the lock
  // from under the starting program and have it refused).
  const fs::path lock_file = folder / ryn::app::kConfigFolderLockName;
  ASSERT_TRUE(qelvo_test::wait_until(
      [&] { return fs::exists(lock_file) && qelvo_test::read_all(lock_file) == std::to_string(first.pid) + "\n"; },
      std::chrono::seconds(120)))
      << qelvo_test::read_all(dir.path() / "first.log");
  EXPECT_EQ(ConfigFolderLock::claim(folder).status(), ConfigFolderLock::Status::in_use);
  const std::string before = qelvo_test::read_all(folder / "workspace_session.json");
  // The second copy: the program's own controller on the same folder.
  qelvo_test::ScopedEnv env{"QELVO_CONFIG_HOME", config.string()};
  ryn::app::ProductControllerHooks hooks = ryn::app::default_product_controller_hooks();
  std::vector<std::string> shown;
  bool session = false;
  hooks.show_config_folder_in_use = [&](const std::string& title, const std::string& text) {
    shown = {title, text};
  };
  hooks.run_gui_session = [&](const ryn::app::ProductControllerOptions&, std::ostream&) {
    session = true;
    return 0;
  };
  // The program's services, recorded: none of them may start in the refused copy.
  ryn::app::StartupServiceSteps& steps = hooks.startup_steps;
  steps = {};
  steps.initialize_diagnostics = [&] { session = true; };
  steps.start_diagnostics_services = steps.start_ui_hang_watchdog = steps.ui_heartbeat = [] {};
  steps.stop_ui_hang_watchdog = steps.shutdown_diagnostics = [] {};
  steps.record_breadcrumb = [](const std::string&) {};
  steps.report_first_run_archive_migration = [](const std::string&) {};
  steps.prune_processed_preview_cache = [](std::size_t) {};
  hooks.create_qt_application = [] { return true; };
  ryn::app::ProductControllerLaunch launch;
  launch.args = {"qelvo_gui"};
  std::ostringstream out, err;
  EXPECT_EQ(ryn::app::run_product_controller(launch, out, err, hooks), ryn::app::kExitConfigFolderInUse);
  EXPECT_FALSE(session) << "the refused copy started";
  const std::string owner = "(process " + std::to_string(first.pid) + ")";
  EXPECT_EQ(err.str(), "qelvo_gui: another copy of QELVO " + owner + " is using the configuration folder " +
                           folder.string() + "; this copy ends without changing anything in it\n");
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0], "QELVO is already running");
  EXPECT_EQ(shown[1], "Another copy of QELVO " + owner + " is using the configuration folder\n\n" + folder.string() +
                          "\n\nTwo copies on one folder would save over each other's work, so this copy closes "
                          "without changing anything. Use the copy that is running, or close it and start QELVO "
                          "again.");
  // Nothing of it reached the folder: the first copy's workspace and lock are as they were (the
  // first copy itself may write there meanwhile; the refused one never started its services).
  EXPECT_EQ(qelvo_test::read_all(folder / "workspace_session.json"), before);
  EXPECT_EQ(qelvo_test::read_all(lock_file), std::to_string(first.pid) + "\n");
  EXPECT_TRUE(first.running()) << qelvo_test::read_all(dir.path() / "first.log");

  // Killed, the first copy leaves nothing stuck: the next start owns the folder.
  first.stop();
  err.str("");
  EXPECT_EQ(ryn::app::run_product_controller(launch, out, err, hooks), 0);
  EXPECT_TRUE(session);
  EXPECT_TRUE(err.str().empty()) << err.str();
}

}  // namespace
