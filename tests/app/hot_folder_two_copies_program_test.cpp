// Two copies of the program, each with its own configuration folder, watching one hot folder:
// two child copies of this test program each run the program (the real window over the runtime
// service with the program's hooks, the real scan over the folder on disk). The first takes every
// picture; the second says at once, in its status text, its log and its hot-folder diagnostics,
// which copy holds the folder, and takes none; once the first is killed, the second takes the
// folder over on its next scan.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/product_controller.h"
#include "core/lock_file.h"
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
#include "ui/dialogs/hot_folder_dialog.h"
#include "ui/mainwindow/main_window.h"
#include "ui/theme/qt_platform_services.h"

namespace hot_folder_two_copies {

namespace fs = std::filesystem;
using namespace ryn::gui::runtime;

constexpr const char* kDirEnv = "QELVO_HOT_FOLDER_COPY_DIR";
constexpr int kPictures = 3;
// A start under the sanitizers on a loaded machine.
constexpr std::chrono::seconds kLimit{300};

// The program side of HotFolderTwoCopies.TheSecondCopyLeavesTheFolderToTheFirst: runs only in a
// child that test starts (its folder in the environment) and never returns there. It says what it
// took and logged in "state", and its status text in "status", each time they change.
TEST(HotFolderCopyProgram, RunsOnlyAsAChildOfTheTwoCopiesTest) {
  const fs::path dir = qelvo_test::env_or_empty(kDirEnv);
  if (dir.empty()) return;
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
    const auto held_lines = std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
      return line.find("is watched by another copy of QELVO") != std::string::npos;
    });
    const std::string diagnostics =
        ryn::format_service_diagnostics(session.build_dialog_diagnostics()).toStdString();
    const std::size_t watched = diagnostics.find("Watched by another copy of QELVO: ");
    const std::string state = "rows=" + std::to_string(service->preparation_rows.size()) +
                              " passes=" + std::to_string(std::min<std::uint64_t>(status.scan_pass_count, 3)) +
                              " held_lines=" + std::to_string(held_lines) + " held_by=" + status.held_by +
                              "\n" + (watched == std::string::npos ? "" : diagnostics.substr(watched, diagnostics.find('\n', watched) - watched));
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

  void start() {
    std::vector<std::string> env;
    for (const std::string& entry : qelvo_test::this_environment()) {
      if (entry.rfind("QELVO_CONFIG_HOME=", 0) == 0 || entry.rfind("QELVO_CACHE_HOME=", 0) == 0) continue;
      env.push_back(entry);
    }
    env.push_back("QELVO_CONFIG_HOME=" + (home / "config").string());
    env.push_back("QELVO_CACHE_HOME=" + (home / "cache").string());
    env.push_back(std::string(kDirEnv) + "=" + home.string());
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
  // Waits for a state of this copy while it runs.
  bool reaches(const std::string& wanted) const {
    return qelvo_test::wait_until([&] { return state() == wanted || !running(); }, kLimit,
                                  std::chrono::milliseconds(20)) &&
           state() == wanted;
  }
};

TEST(HotFolderTwoCopies, TheSecondCopyLeavesTheFolderToTheFirst) {
  qelvo_test::TempDir home{"qelvo_hot_folder_copies"};
  const fs::path hot = home.path() / "hot";
  fs::create_directories(hot);
  Copy first(home.path() / "first");
  Copy second(home.path() / "second");
  ryn::HotFolderSettings settings = program_road::quick_hot_folder(hot);
  for (const Copy* copy : {&first, &second}) {
    ASSERT_TRUE(ryn::save_hotfolder_settings((copy->home / "config" / "QELVO" / "hotfolder_settings.json").string(),
                                             settings));
  }
  for (int i = 0; i < kPictures; ++i) {
    const fs::path made = home.path() / ("made" + std::to_string(i) + ".png");
    std::vector<std::uint8_t> rgba(64 * 64 * 4, 255);
    for (std::size_t p = 0; p < rgba.size(); p += 4) rgba[p] = static_cast<std::uint8_t>(20 + 60 * i);
    std::string error;
    ASSERT_TRUE(ryn::write_png_rgba(made.string(), 64, 64, 300.0f, rgba, &error)) << error;
    fs::rename(made, hot / ("pic" + std::to_string(i) + ".png"));
  }

  first.start();
  ASSERT_GT(first.program.pid(), 0);
  ASSERT_TRUE(first.reaches("rows=" + std::to_string(kPictures) + " passes=3 held_lines=0 held_by=\n")) << first.seen();
  second.start();
  ASSERT_GT(second.program.pid(), 0);
  const std::string holder = "process " + std::to_string(first.program.pid()) + " on host " + ryn::local_host_name();
  const std::string held = "Hot Folder " + hot.string() + " is watched by another copy of QELVO (" + holder +
                           "); this copy takes none of its files while that copy watches it.";
  // Three passes of the second copy: it said so once, took nothing, and its diagnostics name the
  // copy that holds the folder.
  ASSERT_TRUE(second.reaches("rows=0 passes=3 held_lines=1 held_by=" + holder +
                             "\nWatched by another copy of QELVO: " + holder + " (this copy takes none of its files)"))
      << second.seen();
  EXPECT_EQ(second.marker("status"), held) << second.seen();
  EXPECT_EQ(first.state(), "rows=" + std::to_string(kPictures) + " passes=3 held_lines=0 held_by=\n") << first.seen();

  // The first copy ends (killed: the kernel drops its lock): the second takes the folder over.
  first.kill();
  ASSERT_TRUE(second.reaches("rows=" + std::to_string(kPictures) + " passes=3 held_lines=1 held_by=\n"))
      << second.seen();
  second.kill();
}

}  // namespace hot_folder_two_copies
