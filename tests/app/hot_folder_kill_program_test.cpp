// The hot folder's auto RIP killed with SIGKILL just after a printer file is renamed into place:
// a child copy of this test program runs the program (the real window over the runtime service
// with the program's hooks, the real scan over a hot folder on disk, the real RIP to a folder),
// and this side watches the output folder, kills the program at once or a little after a new
// printer file appears there, and starts it again from what it left on disk. The saves that
// learn of a finished job may not have reached the disk by then; what the start decides must
// come from the printer files on disk. In the end every picture has exactly one printer file and
// no job is left unfinished: the list is empty and the hot folder holds no job to do.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/product_controller.h"
#include "hotfolder/hot_folder_runtime_state.h"
#include "hotfolder/hot_folder_session.h"
#include "hotfolder/hot_folder_settings.h"
#include "input/codecs/png_codec.h"
#include "program_road_support.h"
#include "runtime/core/platform_services.h"
#include "runtime/core/product_qt_runtime_service.h"
#include "runtime/core/runtime_desktop.h"
#include "support/child_markers.h"
#include "support/file_bytes.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"
#include "ui/mainwindow/main_window.h"
#include "ui/theme/qt_platform_services.h"

namespace hot_folder_kill {

namespace fs = std::filesystem;
using namespace ryn::gui::runtime;

constexpr const char* kDirEnv = "QELVO_HOT_FOLDER_KILL_DIR";
constexpr int kPictures = 6;
// A start and the RIPs under the sanitizers on a loaded machine.
constexpr std::chrono::seconds kLimit{300};

using qelvo_test::env_or_empty;
using qelvo_test::write_marker;

// The printer files published in `out`, by picture ("pic3" for "pic3.prt" and for a second
// "pic3_2.prt"); a temporary has its own extension and is not one.
std::map<std::string, int> printer_files(const fs::path& out) {
  std::map<std::string, int> files;
  std::error_code ec;
  for (fs::directory_iterator it(out, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    if (it->path().extension() != ".prt") continue;
    const std::string stem = it->path().stem().string();
    ++files[stem.substr(0, stem.find('_'))];
  }
  return files;
}

int total(const std::map<std::string, int>& files) {
  int n = 0;
  for (const auto& [name, count] : files) n += count;
  return n;
}

// The program side of HotFolderKill.APrinterFileJustWrittenIsNeverMadeAgain: runs only in the
// child that test starts (its folder in the environment) and never returns there; otherwise
// nothing. It says how far it is in "state" each time that changes.
TEST(HotFolderKilledProgram, RunsOnlyAsTheChildOfTheKillTest) {
  const fs::path dir = env_or_empty(kDirEnv);
  if (dir.empty()) return;
  static QtProductGuiPlatformServices platform;
  set_product_gui_platform_services(&platform);
  install_product_gui_runtime_desktop(ryn::app::make_program_runtime_desktop());
  program_road::install_window_refresh_hooks();
  std::shared_ptr<ProductQtRuntimeService> service;
  ryn::qtui::MainWindowCallbacks callbacks;
  std::unique_ptr<ryn::qtui::QtMainWindowPreview> window =
      program_road::show_program_window(service, callbacks);
  service->job_settings = program_road::small_job();
  service->rip_settings.custom_output_folder_enabled = true;
  service->rip_settings.custom_output_folder_path = (dir / "out").string();
  std::string said;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(900);
  while (std::chrono::steady_clock::now() < until) {
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    const HotFolderRuntime& runtime = service->hotfolder_session.runtime;
    const std::string state =
        "rows=" + std::to_string(service->preparation_rows.size()) +
        " busy=" + std::to_string(service->background_work_active() ? 1 : 0) +
        " pending=" + std::to_string(runtime.pending_intents.size()) +
        " ripping=" + std::to_string(runtime.ripping_intents.size()) +
        " processed=" + std::to_string(service->hotfolder_session.processed_sources.size());
    if (state != said) {
      write_marker(dir / "state", state);
      said = state;
    }
  }
  std::_Exit(3);
}

class HotFolderKill : public ::testing::Test {
 protected:
  qelvo_test::TempDir home{"qelvo_hot_folder_kill"};
  qelvo_test::ScopedEnv config_env{"QELVO_CONFIG_HOME", home.file("config")};
  qelvo_test::ScopedEnv cache_env{"QELVO_CACHE_HOME", home.file("cache")};
  qelvo_test::ScopedEnv no_override{"RYN_RIP_MAX_CONCURRENT_JOBS"};
  qelvo_test::ScopedEnv no_sheet_threads{"RYN_RIP_SHEET_THREADS"};
  fs::path hot = (fs::create_directories(home.path() / "hot"), home.path() / "hot");
  fs::path out = (fs::create_directories(home.path() / "out"), home.path() / "out");
  qelvo_test::ChildProgram child;
  int runs = 0;
  fs::path child_log;

  void kill_child() { child.kill(); }
  void start_program() {
    fs::remove(home.path() / "state");
    std::vector<std::string> env = qelvo_test::this_environment();
    env.push_back(std::string(kDirEnv) + "=" + home.path().string());
    child_log = home.path() / ("program-" + std::to_string(runs++) + ".log");
    ASSERT_TRUE(child.start("HotFolderKilledProgram.RunsOnlyAsTheChildOfTheKillTest", std::move(env), child_log));
  }
  bool child_running() const { return child.running(); }
  std::string child_output() const { return qelvo_test::read_all(child_log); }
  std::string state() const {
    std::error_code ec;
    return fs::exists(home.path() / "state", ec) ? qelvo_test::read_all(home.path() / "state")
                                                 : std::string();
  }
  std::string seen() const {
    std::string text = "printer files:";
    for (const auto& [name, count] : printer_files(out))
      text += " " + name + "x" + std::to_string(count);
    return text + "\nstate: " + state() + "\n" + child_output();
  }
};

// Six pictures of 2 x 2 in, "Add and auto RIP". The program is killed three times, each time at
// another moment just after a new printer file is renamed into place (at once, and 0.05 s and
// 0.15 s after it is seen), and started again. Then it runs until nothing is left to do.
TEST_F(HotFolderKill, APrinterFileJustWrittenIsNeverMadeAgain) {
  ryn::HotFolderSettings settings = program_road::quick_hot_folder(hot);
  settings.incoming_file_mode = ryn::HotFolderIncomingFileMode::auto_rip;
  settings.success_source_handling = ryn::HotFolderSuccessSourceHandling::keep_and_mark_processed;
  ASSERT_TRUE(ryn::save_hotfolder_settings(settings));
  for (int i = 0; i < kPictures; ++i) {
    const fs::path made = home.path() / ("made" + std::to_string(i) + ".png");
    // Each of its own shade: no two are the same file.
    std::vector<std::uint8_t> rgba(600 * 600 * 4, 255);
    for (std::size_t p = 0; p < rgba.size(); p += 4)
      rgba[p] = static_cast<std::uint8_t>(20 + 35 * i);
    std::string error;
    ASSERT_TRUE(ryn::write_png_rgba(made.string(), 600, 600, 300.0f, rgba, &error)) << error;
    fs::rename(made, hot / ("pic" + std::to_string(i) + ".png"));
  }

  const std::chrono::milliseconds kill_after[] = {
      std::chrono::milliseconds(0), std::chrono::milliseconds(50), std::chrono::milliseconds(150)};
  for (const std::chrono::milliseconds after : kill_after) {
    const int before = total(printer_files(out));
    if (before >= kPictures) break;  // nothing left to be cut off
    ASSERT_NO_FATAL_FAILURE(start_program());
    // A new printer file in place: the program is killed right after.
    const bool appeared = qelvo_test::wait_until(
        [&] { return total(printer_files(out)) > before || !child_running(); }, kLimit,
        std::chrono::milliseconds(1));
    if (after.count() > 0) std::this_thread::sleep_for(after);
    ASSERT_TRUE(appeared && child_running()) << "no new printer file while the program ran\n"
                                             << seen();
    kill_child();
  }

  // Started once more, it finishes what is left.
  ASSERT_NO_FATAL_FAILURE(start_program());
  const std::string done =
      "rows=0 busy=0 pending=0 ripping=0 processed=" + std::to_string(kPictures);
  ASSERT_TRUE(qelvo_test::wait_until([&] { return state() == done || !child_running(); }, kLimit,
                                     std::chrono::milliseconds(20)))
      << seen();
  ASSERT_TRUE(child_running()) << seen();
  EXPECT_EQ(state(), done) << seen();
  std::map<std::string, int> expected;
  for (int i = 0; i < kPictures; ++i) expected["pic" + std::to_string(i)] = 1;
  EXPECT_EQ(printer_files(out), expected) << seen();
  // What the program saves comes to hold no job to do either.
  EXPECT_TRUE(qelvo_test::wait_until(
      [&] {
        const ryn::HotFolderRuntimeState saved = ryn::load_hotfolder_runtime_state();
        return saved.pending_intents.empty() && saved.ripped_intents.empty();
      },
      kLimit))
      << seen();
  kill_child();
}

}  // namespace hot_folder_kill
