// Two copies of the program, each with its own configuration folder, watching one hot folder:
// two child copies of this test program each run the program (the real window over the runtime
// service with the program's hooks, the real scan over the folder on disk). The first takes every
// picture; the second says at once, in its status text, its log and its hot-folder diagnostics,
// which copy holds the folder, and takes none; once the first is killed, the second takes the
// folder over on its next scan. A folder in which neither copy can keep the lock is taken by
// neither, each saying why, until the cause is gone.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/product_controller.h"
#include "core/lock_file.h"
#include "hotfolder/hot_folder_lock.h"
#include "hotfolder/hot_folder_session.h"
#include "hotfolder/hot_folder_settings.h"
#include "input/codecs/png_codec.h"
#include "program_road_support.h"
#include "runtime/core/platform_services.h"
#include "runtime/core/product_qt_runtime_service.h"
#include "runtime/core/runtime_desktop.h"
#include "support/child_markers.h"
#include "support/file_bytes.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"
#include "support/without_dac_override.h"
#include "ui/dialogs/hot_folder_dialog.h"
#include "ui/mainwindow/main_window.h"
#include "ui/theme/qt_platform_services.h"

namespace hot_folder_two_copies {

namespace fs = std::filesystem;
using namespace ryn::gui::runtime;

constexpr const char* kDirEnv = "QELVO_HOT_FOLDER_COPY_DIR";
// Set: the copy meets file modes as a user other than the folder's owner does (root otherwise
// opens every file; tests/support/without_dac_override.h).
constexpr const char* kAnotherUserEnv = "QELVO_HOT_FOLDER_COPY_AS_ANOTHER_USER";
constexpr int kPictures = 3;
// A start under the sanitizers on a loaded machine.
constexpr std::chrono::seconds kLimit{300};

// The program side of HotFolderTwoCopies.TheSecondCopyLeavesTheFolderToTheFirst: runs only in a
// child that test starts (its folder in the environment) and never returns there. It says what it
// took and logged in "state", and its status text in "status", each time they change.
TEST(HotFolderCopyProgram, RunsOnlyAsAChildOfTheTwoCopiesTest) {
  const fs::path dir = qelvo_test::env_or_empty(kDirEnv);
  if (dir.empty()) return;
  // Before the hot folder's thread starts: it takes the capabilities of the thread that starts it.
  std::optional<qelvo_test::WithoutDacOverride> as_another_user;
  if (!qelvo_test::env_or_empty(kAnotherUserEnv).empty()) as_another_user.emplace();
  static QtProductGuiPlatformServices platform;
  set_product_gui_platform_services(&platform);
  install_product_gui_runtime_desktop(ryn::app::make_program_runtime_desktop());
  program_road::install_window_refresh_hooks();
  std::shared_ptr<ProductQtRuntimeService> service;
  ryn::qtui::MainWindowCallbacks callbacks;
  std::unique_ptr<ryn::qtui::QtMainWindowPreview> window = program_road::show_program_window(service, callbacks);
  std::string said_state;
  std::string said_status;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(900);
  while (std::chrono::steady_clock::now() < until) {
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    ProductGuiHotFolderSession& session = service->hotfolder_session;
    const ryn::HotFolderServiceStatus status =
        session.service ? session.service->status() : ryn::HotFolderServiceStatus{};
    const std::vector<std::string> lines = service->runtime_state.log_lines();
    const auto lines_with = [&lines](const char* words) {
      return std::count_if(lines.begin(), lines.end(),
                           [words](const std::string& line) { return line.find(words) != std::string::npos; });
    };
    const std::string diagnostics =
        ryn::format_service_diagnostics(session.build_dialog_diagnostics()).toStdString();
    // The diagnostics' line on another copy, or on the lock this copy cannot keep.
    std::string about_lock;
    for (const char* lead : {"Watched by another copy of QELVO: ", "Lock not kept: "}) {
      const std::size_t at = diagnostics.find(lead);
      if (at != std::string::npos) about_lock = diagnostics.substr(at, diagnostics.find('\n', at) - at);
    }
    const std::string state = "rows=" + std::to_string(service->preparation_rows.size()) +
                              " passes=" + std::to_string(std::min<std::uint64_t>(status.scan_pass_count, 3)) +
                              " held_lines=" + std::to_string(lines_with("is watched by another copy of QELVO")) +
                              " refused_lines=" + std::to_string(lines_with("this copy cannot keep its lock there")) +
                              " held_by=" + status.held_by + "\n" + about_lock;
    if (state != said_state) {
      qelvo_test::write_marker(dir / "state", state);
      said_state = state;
    }
    const std::string shown = service->runtime_state.status_text();
    if (shown != said_status) {
      qelvo_test::write_marker(dir / "status", shown);
      said_status = shown;
    }
  }
  std::_Exit(3);
}

// One copy of the program in a child: its configuration folder, its markers, its output.
struct Copy {
  fs::path home;
  qelvo_test::ChildProgram program;

  explicit Copy(fs::path folder) : home(std::move(folder)) { fs::create_directories(home / "config"); }
  Copy(const Copy&) = delete;
  Copy& operator=(const Copy&) = delete;

  void start(bool as_another_user = false) {
    std::vector<std::string> env;
    for (const std::string& entry : qelvo_test::this_environment()) {
      if (entry.rfind("QELVO_CONFIG_HOME=", 0) == 0 || entry.rfind("QELVO_CACHE_HOME=", 0) == 0) continue;
      env.push_back(entry);
    }
    env.push_back("QELVO_CONFIG_HOME=" + (home / "config").string());
    env.push_back("QELVO_CACHE_HOME=" + (home / "cache").string());
    env.push_back(std::string(kDirEnv) + "=" + home.string());
    if (as_another_user) env.push_back(std::string(kAnotherUserEnv) + "=1");
    program.start("HotFolderCopyProgram.RunsOnlyAsAChildOfTheTwoCopiesTest", std::move(env), home / "program.log");
  }
  void kill() { program.kill(); }
  bool running() const { return program.running(); }
  std::string marker(const char* name) const {
    std::error_code ec;
    return fs::exists(home / name, ec) ? qelvo_test::read_all(home / name) : std::string();
  }
  std::string state() const { return marker("state"); }
  std::string seen() const {
    return "state: " + state() + "\nstatus: " + marker("status") + "\n" + qelvo_test::read_all(home / "program.log");
  }
  // Waits for a state of this copy while it runs (and, with `took_none`, while it has taken no
  // picture).
  bool reaches(const std::string& wanted, bool took_none = false) const {
    const auto taken = [&] { return took_none && state().rfind("rows=0 ", 0) != 0 && !state().empty(); };
    return qelvo_test::wait_until([&] { return state() == wanted || !running() || taken(); }, kLimit,
                                  std::chrono::milliseconds(20)) &&
           state() == wanted;
  }
};

// Two copies' configuration folders, each with the hot folder set up, and the pictures in it.
class HotFolderTwoCopies : public ::testing::Test {
 protected:
  qelvo_test::TempDir home{"qelvo_hot_folder_copies"};
  fs::path hot = home.path() / "hot";
  Copy first{home.path() / "first"};
  Copy second{home.path() / "second"};

  void SetUp() override {
    fs::create_directories(hot);
    ryn::HotFolderSettings settings = program_road::quick_hot_folder(hot);
    for (const Copy* copy : {&first, &second}) {
      ASSERT_TRUE(ryn::save_hotfolder_settings(
          (copy->home / "config" / "QELVO" / "hotfolder_settings.json").string(), settings));
    }
    for (int i = 0; i < kPictures; ++i) {
      const fs::path made = home.path() / ("made" + std::to_string(i) + ".png");
      std::vector<std::uint8_t> rgba(64 * 64 * 4, 255);
      for (std::size_t p = 0; p < rgba.size(); p += 4) rgba[p] = static_cast<std::uint8_t>(20 + 60 * i);
      std::string error;
      ASSERT_TRUE(ryn::write_png_rgba(made.string(), 64, 64, 300.0f, rgba, &error)) << error;
      fs::rename(made, hot / ("pic" + std::to_string(i) + ".png"));
    }
  }
  static std::string holder_of(const Copy& copy) {
    return "process " + std::to_string(copy.program.pid()) + " on host " + ryn::local_host_name();
  }
  static std::string left_to(const std::string& holder, int refused_lines) {
    return "rows=0 passes=3 held_lines=1 refused_lines=" + std::to_string(refused_lines) + " held_by=" + holder +
           "\nWatched by another copy of QELVO: " + holder + " (this copy takes none of its files)";
  }
  static std::string took(int held_lines, int refused_lines) {
    return "rows=" + std::to_string(kPictures) + " passes=3 held_lines=" + std::to_string(held_lines) +
           " refused_lines=" + std::to_string(refused_lines) + " held_by=\n";
  }
};

TEST_F(HotFolderTwoCopies, TheSecondCopyLeavesTheFolderToTheFirst) {
  first.start();
  ASSERT_GT(first.program.pid(), 0);
  ASSERT_TRUE(first.reaches(took(0, 0))) << first.seen();
  second.start();
  ASSERT_GT(second.program.pid(), 0);
  const std::string holder = holder_of(first);
  const std::string held = "Hot Folder " + hot.string() + " is watched by another copy of QELVO (" + holder +
                           "); this copy takes none of its files while that copy watches it.";
  // Three passes of the second copy: it said so once, took nothing, and its diagnostics name the
  // copy that holds the folder.
  ASSERT_TRUE(second.reaches(left_to(holder, 0))) << second.seen();
  EXPECT_EQ(second.marker("status"), held) << second.seen();
  EXPECT_EQ(first.state(), took(0, 0)) << first.seen();

  // The first copy ends (killed: the kernel drops its lock): the second takes the folder over.
  first.kill();
  ASSERT_TRUE(second.reaches(took(1, 0))) << second.seen();
  second.kill();
}

// What stands in the way of the lock, as the program's words name it, and how it goes away.
struct BrokenLock {
  const char* name;
  std::function<std::string(const fs::path& hot)> make;  // returns the cause's words
  std::function<void(const fs::path& hot)> mend;
};

void PrintTo(const BrokenLock& broken, std::ostream* out) { *out << broken.name; }

const BrokenLock kBrokenLocks[] = {
    {"AFolderAtItsName",
     [](const fs::path& hot) {
       fs::create_directory(hot / ryn::kHotFolderLockName);
       return (hot / ryn::kHotFolderLockName).string() + " is a folder, not a file";
     },
     [](const fs::path& hot) { fs::remove(hot / ryn::kHotFolderLockName); }},
    // Root's file of mode 000, and root's folder that only its owner may write, as a copy run by
    // another user meets them.
    {"ARootFileOfMode000",
     [](const fs::path& hot) {
       std::ofstream(hot / ryn::kHotFolderLockName).close();
       fs::permissions(hot / ryn::kHotFolderLockName, fs::perms::none);
       return "this user may not open " + (hot / ryn::kHotFolderLockName).string() + " (Permission denied)";
     },
     [](const fs::path& hot) {
       fs::permissions(hot / ryn::kHotFolderLockName, fs::perms::owner_read | fs::perms::owner_write);
     }},
    {"AFolderOnlyItsOwnerMayWrite",
     [](const fs::path& hot) {
       fs::permissions(hot, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
       return "this user may not create " + (hot / ryn::kHotFolderLockName).string() + " (Permission denied)";
     },
     [](const fs::path& hot) { fs::permissions(hot, fs::perms::owner_write, fs::perm_options::add); }},
};

class HotFolderBrokenLock : public HotFolderTwoCopies, public ::testing::WithParamInterface<BrokenLock> {};

// Two copies, run as a user other than the folder's owner, on a hot folder in which neither can
// keep the lock: each says once, in its log and status, why (naming the cause and what to do) and
// that it takes none of the files, and its diagnostics name the cause; neither takes a picture
// (both took every one). Once the cause is gone, the next scans give the folder to one copy, which
// takes the pictures, while the other says which copy holds it.
TEST_P(HotFolderBrokenLock, NeitherCopyTakesAFileUntilTheLockCanBeKept) {
  const std::string cause = GetParam().make(hot);
  first.start(true);
  second.start(true);
  ASSERT_GT(first.program.pid(), 0);
  ASSERT_GT(second.program.pid(), 0);
  const std::string refused = "rows=0 passes=3 held_lines=0 refused_lines=1 held_by=\nLock not kept: " + cause +
                              " (this copy takes none of its files)";
  for (const Copy* copy : {&first, &second}) {
    ASSERT_TRUE(copy->reaches(refused, true)) << copy->seen();
    const std::string status = copy->marker("status");
    EXPECT_EQ(status.rfind("Hot Folder " + hot.string() + ": this copy cannot keep its lock there (" + cause +
                               "), so it takes none of the folder's files (another copy of QELVO could be taking "
                               "them unseen); it tries again at each scan. ",
                           0),
              0u)
        << status;
  }

  GetParam().mend(hot);
  ASSERT_TRUE(qelvo_test::wait_until(
      [&] {
        return first.state() == took(0, 1) || second.state() == took(0, 1) || !first.running() || !second.running();
      },
      kLimit, std::chrono::milliseconds(20)))
      << first.seen() << second.seen();
  const bool first_took = first.state() == took(0, 1);
  Copy& taker = first_took ? first : second;
  Copy& other = first_took ? second : first;
  ASSERT_EQ(taker.state(), took(0, 1)) << taker.seen();
  EXPECT_TRUE(other.reaches(left_to(holder_of(taker), 1))) << other.seen();
  EXPECT_EQ(taker.state(), took(0, 1)) << taker.seen();
  first.kill();
  second.kill();
}

INSTANTIATE_TEST_SUITE_P(Causes, HotFolderBrokenLock, ::testing::ValuesIn(kBrokenLocks),
                         [](const ::testing::TestParamInfo<BrokenLock>& info) { return info.param.name; });

}  // namespace hot_folder_two_copies
