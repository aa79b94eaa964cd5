// One copy of the program on one configuration folder: the lock the folder's owner holds, a second
// copy refused in words before it touches anything, and a copy killed with SIGKILL leaving nothing
// stuck.

#include "app/config_folder_lock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/product_controller.h"
#include "core/file_ops.h"
#include "support/child_markers.h"
#include "support/file_bytes.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"
#include "support/without_dac_override.h"

namespace {

namespace fs = std::filesystem;
using ryn::app::ConfigFolderLock;

const std::string kProgram = std::string(QELVO_BUILD_DIR) + "/src/app/qelvo_gui";

// What a holder writes into the lock file: its process id and its host.
std::string holder_words(long pid) { return std::to_string(pid) + "\n" + ryn::local_host_name() + "\n"; }
std::string own_words() { return holder_words(::getpid()); }

TEST(ConfigFolderLock, OneHolderAtATimeAndTheLockGoesWithIt) {
  qelvo_test::TempDir dir{"qelvo_folder_lock"};
  const fs::path folder = dir.path() / "QELVO";
  {
    const ConfigFolderLock first = ConfigFolderLock::claim(folder);
    ASSERT_EQ(first.status(), ConfigFolderLock::Status::held) << first.error();
    EXPECT_EQ(qelvo_test::read_all(folder / ryn::app::kConfigFolderLockName), own_words());
    // Another claim is refused, even from this process, and names the owner.
    const ConfigFolderLock second = ConfigFolderLock::claim(folder);
    EXPECT_EQ(second.status(), ConfigFolderLock::Status::in_use);
    EXPECT_EQ(second.owner_pid(), static_cast<long>(::getpid()));
    EXPECT_EQ(second.folder(), folder.string());
    EXPECT_EQ(ryn::app::config_folder_in_use_line(second),
              "qelvo_gui: another copy of QELVO (process " + std::to_string(::getpid()) + " on host " +
                  ryn::local_host_name() + ") is using the configuration folder " + folder.string() +
                  "; this copy ends without changing anything in it");
  }
  EXPECT_EQ(ConfigFolderLock::claim(folder).status(), ConfigFolderLock::Status::held);
  // A folder where no lock can be taken: the program runs unguarded and says why.
  std::ofstream(dir.path() / "file") << "x";
  const ConfigFolderLock none = ConfigFolderLock::claim(dir.path() / "file" / "QELVO");
  EXPECT_EQ(none.status(), ConfigFolderLock::Status::unlocked);
  EXPECT_NE(none.error().find("cannot create directory"), std::string::npos) << none.error();
}

// The built program on `config` (offscreen); its output goes to `log`.
void start_program(qelvo_test::ChildProgram& child, const fs::path& root, const fs::path& config,
                   const fs::path& log) {
  std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + (root / "home").string(),
                                  "QELVO_CONFIG_HOME=" + config.string(), "QELVO_LOG_HOME=" + (root / "logs").string(),
                                  "QT_QPA_PLATFORM=offscreen"};
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
  }
  ASSERT_TRUE(child.start_program({kProgram}, std::move(env), log));
}

// The program's own controller with its default hooks, its session and services recorded: the
// refused copy starts neither, and shows its box here.
struct RecordedController {
  ryn::app::ProductControllerHooks hooks = ryn::app::default_product_controller_hooks();
  std::vector<std::string> shown;
  bool session = false;
  std::vector<std::string> start_log_lines;  // what the session was given for the window's log
  ryn::app::ProductControllerLaunch launch;

  RecordedController() {
    hooks.show_config_folder_in_use = [this](const std::string& title, const std::string& text) {
      shown = {title, text};
    };
    hooks.run_gui_session = [this](const ryn::app::ProductControllerOptions& options, std::ostream&) {
      session = true;
      start_log_lines = options.start_log_lines;
      return 0;
    };
    ryn::app::StartupServiceSteps& steps = hooks.startup_steps;
    steps = {};
    steps.initialize_diagnostics = [this] { session = true; };
    steps.start_diagnostics_services = steps.start_ui_hang_watchdog = steps.ui_heartbeat = [] {};
    steps.stop_ui_hang_watchdog = steps.shutdown_diagnostics = [] {};
    steps.record_breadcrumb = [](const std::string&) {};
    steps.report_first_run_archive_migration = [](const std::string&) {};
    steps.prune_processed_preview_cache = [](std::size_t) {};
    hooks.create_qt_application = [] { return true; };
    launch.args = {"qelvo_gui"};
  }
};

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

  qelvo_test::ChildProgram first;
  start_program(first, dir.path(), config, dir.path() / "first.log");
  // The owner writes its id once it holds the lock (a claim here meanwhile would take the lock
  // from under the starting program and have it refused).
  const fs::path lock_file = folder / ryn::app::kConfigFolderLockName;
  ASSERT_TRUE(qelvo_test::wait_until(
      [&] { return fs::exists(lock_file) && qelvo_test::read_all(lock_file) == holder_words(first.pid()); },
      std::chrono::seconds(120)))
      << qelvo_test::read_all(dir.path() / "first.log");
  EXPECT_EQ(ConfigFolderLock::claim(folder).status(), ConfigFolderLock::Status::in_use);
  const std::string before = qelvo_test::read_all(folder / "workspace_session.json");
  // The second copy: the program's own controller on the same folder.
  qelvo_test::ScopedEnv env{"QELVO_CONFIG_HOME", config.string()};
  RecordedController second;
  ryn::app::ProductControllerHooks& hooks = second.hooks;
  std::vector<std::string>& shown = second.shown;
  bool& session = second.session;
  const ryn::app::ProductControllerLaunch& launch = second.launch;
  std::ostringstream out, err;
  EXPECT_EQ(ryn::app::run_product_controller(launch, out, err, hooks), ryn::app::kExitConfigFolderInUse);
  EXPECT_FALSE(session) << "the refused copy started";
  const std::string owner = "(process " + std::to_string(first.pid()) + " on host " + ryn::local_host_name() + ")";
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
  EXPECT_EQ(qelvo_test::read_all(lock_file), holder_words(first.pid()));
  EXPECT_TRUE(first.running()) << qelvo_test::read_all(dir.path() / "first.log");

  // Killed, the first copy leaves nothing stuck: the next start owns the folder.
  first.kill();
  err.str("");
  EXPECT_EQ(ryn::app::run_product_controller(launch, out, err, hooks), 0);
  EXPECT_TRUE(session);
  EXPECT_TRUE(err.str().empty()) << err.str();
}

// A lock held by a process that runs no more, as a copy killed a moment before leaves it: the
// lock file names a child that ended and is not reaped (a zombie), while its open of the file
// lives on (in a grandchild, as it lives on in the last threads of a killed process the kernel
// still tears down) until release().
struct ZombieHolder {
  pid_t named = -1;
  int release_fd = -1;

  explicit ZombieHolder(const fs::path& lock_file) {
    const std::string words = holder_words(0);  // made here: the child allocates nothing
    const std::string host = words.substr(words.find('\n') + 1);
    int release_pipe[2];
    int ready[2];
    if (::pipe(release_pipe) != 0 || ::pipe(ready) != 0) return;
    named = ::fork();
    if (named == 0) {
      ::close(release_pipe[1]);
      ::close(ready[0]);
      const int fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
      if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
      char text[320];
      const int n = std::snprintf(text, sizeof text, "%ld\n%s", static_cast<long>(::getpid()), host.c_str());
      if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, text, static_cast<std::size_t>(n), 0) != n) ::_exit(1);
      if (::fork() == 0) {
        char c = 0;
        (void)!::write(ready[1], "x", 1);
        while (::read(release_pipe[0], &c, 1) < 0 && errno == EINTR) {
        }
        ::_exit(0);
      }
      ::_exit(0);
    }
    ::close(release_pipe[0]);
    ::close(ready[1]);
    release_fd = release_pipe[1];
    char c = 0;
    const bool locked = ::read(ready[0], &c, 1) == 1;
    ::close(ready[0]);
    siginfo_t info {};
    if (!locked || ::waitid(P_PID, static_cast<id_t>(named), &info, WEXITED | WNOWAIT) != 0) release();
  }
  ZombieHolder(const ZombieHolder&) = delete;
  ZombieHolder& operator=(const ZombieHolder&) = delete;
  ~ZombieHolder() {
    release();
    if (named > 0) ::waitpid(named, nullptr, 0);
  }
  bool holds() const { return release_fd >= 0; }
  void release() {
    if (release_fd >= 0) ::close(release_fd);
    release_fd = -1;
  }
  // The state letter of /proc/<pid>/stat.
  char state() const {
    const std::string stat = qelvo_test::read_all("/proc/" + std::to_string(named) + "/stat");
    const std::size_t end = stat.rfind(") ");
    return end == std::string::npos ? '?' : stat[end + 2];
  }
};

// The zombie the lock file names holds nothing: the claim waits while the lock goes (here, when
// the test lets it go at the second pause) and then owns the folder, without a word of refusal.
TEST(ConfigFolderLock, AHolderThatRunsNoMoreIsWaitedForNeverRefused) {
  qelvo_test::TempDir dir{"qelvo_folder_lock_zombie"};
  const fs::path folder = dir.path() / "QELVO";
  fs::create_directories(folder);
  ZombieHolder zombie(folder / ryn::app::kConfigFolderLockName);
  ASSERT_TRUE(zombie.holds());
  ASSERT_EQ(zombie.state(), 'Z');
  EXPECT_FALSE(ryn::process_is_alive(zombie.named));
  int pauses = 0;
  const ConfigFolderLock lock = ConfigFolderLock::claim(folder, [&] {
    if (++pauses == 2) zombie.release();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));  // the holder's end comes by itself
  });
  EXPECT_EQ(lock.status(), ConfigFolderLock::Status::held) << lock.error();
  EXPECT_GE(pauses, 2);
  EXPECT_EQ(qelvo_test::read_all(folder / ryn::app::kConfigFolderLockName), own_words());
}

// A restart that starts the program again before the killed copy is reaped: the program's
// controller sees the lock taken by a zombie, keeps trying (it opens the lock file again) rather
// than showing its box, and starts once the lock goes.
TEST(ConfigFolderProgram, ACopyKilledAMomentBeforeHoldsNothing) {
  qelvo_test::TempDir dir{"qelvo_folder_program_zombie"};
  const fs::path config = dir.path() / "cfg";
  const fs::path folder = config / "QELVO";
  fs::create_directories(folder);
  const fs::path lock_file = folder / ryn::app::kConfigFolderLockName;
  ZombieHolder zombie(lock_file);
  ASSERT_TRUE(zombie.holds());
  const int opens = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  ASSERT_GE(opens, 0);
  ASSERT_GE(::inotify_add_watch(opens, lock_file.c_str(), IN_OPEN), 0);
  qelvo_test::ScopedEnv env{"QELVO_CONFIG_HOME", config.string()};
  RecordedController copy;
  std::ostringstream out, err;
  std::future<int> code =
      std::async(std::launch::async, [&] { return ryn::app::run_product_controller(copy.launch, out, err, copy.hooks); });
  int opened = 0;
  const bool tried_again = qelvo_test::wait_until(
      [&] {
        alignas(inotify_event) char events[4096];
        for (ssize_t got; (got = ::read(opens, events, sizeof events)) > 0;) {
          for (ssize_t at = 0; at < got; at += static_cast<ssize_t>(sizeof(inotify_event)) +
                                           reinterpret_cast<const inotify_event*>(events + at)->len) {
            ++opened;
          }
        }
        return opened >= 2 || code.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
      },
      std::chrono::seconds(120));
  zombie.release();
  ::close(opens);
  EXPECT_TRUE(tried_again);
  ASSERT_EQ(code.get(), 0) << err.str();
  EXPECT_TRUE(copy.session);
  EXPECT_TRUE(copy.shown.empty()) << copy.shown.back();
  EXPECT_TRUE(err.str().empty()) << err.str();
}

// What stands at the lock's name decides whether a copy can be kept out. Something that is no
// lock file there (a link, a FIFO, a folder) fails closed: the program's controller says why and
// what to do in its box and on standard error, ends with 22 and starts nothing, and the folder
// and what the link leads to are as they were. A second name of another file of the user's (a
// backup of hard links) is a file that locks, left unwritten: the program starts. A folder in
// which this user can make no file runs unlocked, as nothing of its work is saved there either,
// and the window's log says so.
TEST(ConfigFolderProgram, ALockThatCannotBeKeptFailsClosedInWords) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& at, const fs::path& elsewhere)> make;
    std::string cause;  // empty: the program starts
  };
  const std::vector<Case> cases = {
      {"a link to a file elsewhere", [](const fs::path& at, const fs::path& elsewhere) { fs::create_symlink(elsewhere, at); },
       " is a symbolic link, not a file"},
      {"a FIFO", [](const fs::path& at, const fs::path&) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); },
       " is not a regular file"},
      {"a folder", [](const fs::path& at, const fs::path&) { fs::create_directory(at); }, " is a folder, not a file"},
      {"a second name of a file elsewhere",
       [](const fs::path& at, const fs::path& elsewhere) { fs::create_hard_link(elsewhere, at); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qelvo_test::TempDir dir{"qelvo_folder_lock_fault"};
    const fs::path config = dir.path() / "cfg";
    const fs::path folder = config / "QELVO";
    fs::create_directories(folder);
    const fs::path lock_file = folder / ryn::app::kConfigFolderLockName;
    const fs::path elsewhere = dir.path() / "elsewhere.txt";
    std::ofstream(elsewhere) << "the user's own words";
    c.make(lock_file, elsewhere);
    qelvo_test::ScopedEnv env{"QELVO_CONFIG_HOME", config.string()};
    RecordedController copy;
    std::ostringstream out, err;
    const int code = ryn::app::run_product_controller(copy.launch, out, err, copy.hooks);
    EXPECT_EQ(qelvo_test::read_all(elsewhere), "the user's own words");
    if (c.cause.empty()) {
      EXPECT_EQ(code, 0) << err.str();
      EXPECT_TRUE(copy.session);
      EXPECT_TRUE(copy.shown.empty());
      continue;
    }
    EXPECT_EQ(code, ryn::app::kExitConfigFolderUnlocked);
    EXPECT_FALSE(copy.session) << "the refused copy started";
    const std::string cause = lock_file.string() + c.cause;
    const std::string remedy =
        "Remove what stands at that name (qelvo_gui.lock), so that QELVO can make its lock file there, then start "
        "QELVO again.";
    EXPECT_EQ(err.str(), "qelvo_gui: the configuration folder " + folder.string() + " cannot be locked (" + cause +
                             "), so a second copy would not be kept out; this copy ends without changing anything "
                             "in it. " +
                             remedy + "\n");
    ASSERT_EQ(copy.shown.size(), 2u);
    EXPECT_EQ(copy.shown[0], "QELVO cannot lock its configuration folder");
    EXPECT_EQ(copy.shown[1], "QELVO keeps a lock in its configuration folder\n\n" + folder.string() +
                                 "\n\nso that a second copy started on it cannot save over this copy's work, but it "
                                 "cannot keep the lock there: " +
                                 cause + ". So this copy closes without changing anything.\n\n" + remedy);
    // Nothing of it reached the folder.
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
      names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{ryn::app::kConfigFolderLockName});
  }

  // A folder this user may not make files in.
  qelvo_test::TempDir dir{"qelvo_folder_lock_read_only"};
  const fs::path config = dir.path() / "cfg";
  const fs::path folder = config / "QELVO";
  fs::create_directories(folder);
  fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
  qelvo_test::ScopedEnv env{"QELVO_CONFIG_HOME", config.string()};
  RecordedController copy;
  std::ostringstream out, err;
  int code = -1;
  {
    const qelvo_test::WithoutDacOverride as_a_user;
    code = ryn::app::run_product_controller(copy.launch, out, err, copy.hooks);
  }
  fs::permissions(folder, fs::perms::owner_all);
  EXPECT_EQ(code, 0) << err.str();
  EXPECT_TRUE(copy.session);
  const std::string line = "The configuration folder " + folder.string() + " could not be locked (this user may not create " +
                           (folder / ryn::app::kConfigFolderLockName).string() +
                           " (Permission denied)); a second copy started on it will not be refused";
  EXPECT_EQ(err.str(), "qelvo_gui: " + line + "\n");
  EXPECT_EQ(copy.start_log_lines, std::vector<std::string>{"[WARN] " + line});
}

}  // namespace
