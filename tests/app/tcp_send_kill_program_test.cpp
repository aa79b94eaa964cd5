// The TCP/IP send road across the program's ends, with the real program in a child process: a
// child copy of this test program runs the program's controller as main runs it (its start-up,
// settings files, configuration lock, the GUI session over the runtime service with the
// program's hooks, the real main window, a hot folder on disk with "Add and auto RIP", the real
// RIP and the automatic send after it), and this side is the printer: a port of its own that
// reads, holds, and ends the program - SIGKILL at the last byte of a sheet, 50 ms after it, in the
// middle of a sheet and while sheets wait queued; SIGTERM and File > Exit during a send - and
// starts it again from what it left on disk. Every picture must reach the port whole exactly
// once; a sheet cut by an end is said and, being the automatic send, sent again whole once.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "app/gui_session.h"
#include "app/product_controller.h"
#include "directprint/support/printer_port.h"
#include "hotfolder/hot_folder_settings.h"
#include "input/codecs/png_codec.h"
#include "program_road_support.h"
#include "runtime/core/platform_services.h"
#include "runtime/core/runtime_desktop.h"
#include "settings/job_settings_store.h"
#include "settings/settings_file.h"
#include "support/child_markers.h"
#include "support/file_bytes.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"
#include "ui/mainwindow/main_window.h"

namespace tcp_send_kill {

namespace fs = std::filesystem;
using namespace ryn::gui::runtime;
using qelvo_test::PortStream;
using qelvo_test::PrinterPort;
using ryn::qtui::QueueItemState;

constexpr const char* kDirEnv = "QELVO_TCP_SEND_END_DIR";
constexpr const char* kSeedEnv = "QELVO_TCP_SEND_END_SEED";
constexpr int kPictures = 6;
// A start and the RIPs under the sanitizers on a loaded machine; an end after a signal.
constexpr std::chrono::seconds kLimit{300};

// What the child's window shows of its RIP outputs and its hot folder, for the other side.
std::string program_state(ProductQtRuntimeService& service) {
  int sent = 0, queued = 0, sending = 0, again = 0, cancelled = 0;
  for (const RuntimeQueueRowState& row : service.rip_outputs.rows) {
    if (row.kind == kRipOutputChildKind) continue;
    sent += row.state == QueueItemState::sent ? 1 : 0;
    again += row.state_text == "Sent again" ? 1 : 0;
    cancelled += row.state_text.rfind("Cancelled at ", 0) == 0 ? 1 : 0;
    queued += row.state == QueueItemState::queued ? 1 : 0;
    sending += row.state == QueueItemState::sending || row.state == QueueItemState::waiting ? 1 : 0;
  }
  const HotFolderRuntime& hot = service.hotfolder_session.runtime;
  return "sent=" + std::to_string(sent) + " queued=" + std::to_string(queued) + " sending=" + std::to_string(sending) +
         " rows=" + std::to_string(service.preparation_rows.size()) +
         " pending=" + std::to_string(hot.pending_intents.size()) + " ripping=" + std::to_string(hot.ripping_intents.size()) +
         " again=" + std::to_string(again) + " cancelled=" + std::to_string(cancelled);
}

// The program's main window, where it runs.
ryn::qtui::QtMainWindowPreview* main_window() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (auto* window = dynamic_cast<ryn::qtui::QtMainWindowPreview*>(widget)) return window;
  }
  return nullptr;
}

// The program side: runs only in the child the tests start (their folder in the environment) and
// ends the process with the controller's status; otherwise nothing. It says how far it is in
// "state" each time that changes, and ends as File > Exit does once "exit" appears. Once "cancel"
// appears it cancels the send under way as the operator does in the list and says "cancelled";
// with "cancel" holding "kill" it kills itself the moment the cancel has returned.
TEST(TcpSendEndedProgram, RunsOnlyAsTheChildOfTheSendEndTests) {
  const fs::path dir = qelvo_test::env_or_empty(kDirEnv);
  if (dir.empty()) return;
  ryn::app::ProductControllerHooks controller = program_road::child_program_controller(dir);
  controller.run_gui_session = [&](const ryn::app::ProductControllerOptions& options, std::ostream& err) {
    ryn::app::GuiSessionHooks session = program_road::child_session_hooks();
    session.run_main_window_shell = [&](ryn::qtui::MainWindowSnapshot snapshot, ryn::qtui::MainWindowCallbacks callbacks) {
      std::weak_ptr<ProductQtRuntimeService> service =
          std::dynamic_pointer_cast<ProductQtRuntimeService>(callbacks.runtime_service);
      QTimer watch;
      std::string said;
      bool exited = false;
      bool cancelled = false;
      QObject::connect(&watch, &QTimer::timeout, [&] {
        const std::shared_ptr<ProductQtRuntimeService> s = service.lock();
        if (!s) return;
        const std::string state = program_state(*s);
        if (state != said) qelvo_test::write_marker(dir / "state", said = state);
        if (!cancelled && fs::exists(dir / "cancel")) {
          std::string sending;
          for (const RuntimeQueueRowState& row : s->rip_outputs.rows) {
            if (row.kind != kRipOutputChildKind && row.state == QueueItemState::sending) sending = row.id;
          }
          ryn::qtui::QtMainWindowPreview* window = main_window();
          if (!sending.empty() && window != nullptr) {
            cancelled = true;
            const bool kill = qelvo_test::read_all(dir / "cancel") == "kill";
            window->cancel_queue_rows({sending});
            if (kill) ::raise(SIGKILL);
            qelvo_test::write_marker(dir / "cancelled", "x");
          }
        }
        if (!exited && fs::exists(dir / "exit")) exited = program_road::trigger_file_exit();
      });
      watch.start(20);
      return ryn::qtui::run_main_window_shell(std::move(snapshot), std::move(callbacks));
    };
    return ryn::app::run_product_gui_session(options, err, session);
  };
  std::vector<std::string> args = {"qelvo_gui"};
  const std::string seed = qelvo_test::env_or_empty(kSeedEnv);
  if (!seed.empty()) args.insert(args.end(), {"--seed-raster", seed, "--run-seed-rip-on-start"});
  ryn::app::ProductControllerLaunch launch;
  launch.args = args;
  const int status = ryn::app::run_product_controller(std::move(launch), std::cout, std::cerr, controller);
  std::cout.flush();
  std::_Exit(status);
}

class TcpSendEnd : public ::testing::Test {
 protected:
  qelvo_test::TempDir home{"qelvo_tcp_send_end"};
  fs::path config = home.path() / "config";
  fs::path folder = config / "QELVO";
  fs::path hot = (fs::create_directories(home.path() / "hot"), home.path() / "hot");
  PrinterPort port;
  qelvo_test::ChildProgram child;
  int runs = 0;
  std::string seed;

  void SetUp() override {
    fs::create_directories(folder);
    fs::create_directories(home.path() / "home");
    ryn::RipSettings settings;
    settings.output_target = "tcp";
    settings.output_tcp_host = "127.0.0.1";
    settings.output_tcp_port = port.port();
    settings.output_tcp_auto_send = true;  // and the safe transfer speed, as they come
    settings.image_processing.auto_crop_enabled = false;
    ASSERT_TRUE(ryn::write_rip_settings(settings, (folder / "settings.json").string()));
    ASSERT_TRUE(ryn::save_job_settings((folder / "job_settings.json").string(), program_road::small_job()));
  }
  void TearDown() override {
    port.on_read({});
    port.hold_at(0);
    kill_child();
  }
  void kill_child() { child.kill(); }
  void start_program() {
    fs::remove(home.path() / "state");
    fs::remove(home.path() / "exit");
    fs::remove(home.path() / "cancel");
    fs::remove(home.path() / "cancelled");
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + (home.path() / "home").string(),
                                    "QELVO_CONFIG_HOME=" + config.string(),
                                    "QELVO_CACHE_HOME=" + (home.path() / "cache").string(),
                                    "QELVO_LOG_HOME=" + (home.path() / "logs").string(),
                                    "TMPDIR=" + (home.path() / "home").string(), "QT_QPA_PLATFORM=offscreen",
                                    std::string(kDirEnv) + "=" + home.path().string()};
    if (!seed.empty()) env.push_back(std::string(kSeedEnv) + "=" + seed);
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "ASAN_SYMBOLIZER_PATH"}) {
      if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
    }
    ASSERT_TRUE(child.start("TcpSendEndedProgram.RunsOnlyAsTheChildOfTheSendEndTests", std::move(env),
                            home.path() / ("program-" + std::to_string(runs++) + ".log")));
  }
  bool running() const { return child.running(); }
  std::string state() const {
    std::error_code ec;
    return fs::exists(home.path() / "state", ec) ? qelvo_test::read_all(home.path() / "state") : std::string();
  }
  // Everything the program's runs wrote on their output, in order.
  std::string output() const {
    std::string text;
    for (int i = 0; i < runs; ++i) text += qelvo_test::read_all(home.path() / ("program-" + std::to_string(i) + ".log"));
    return text;
  }
  std::string seen() const {
    std::string text = "state: " + state() + "\nport:";
    for (const PortStream& s : port.streams()) text += " " + std::to_string(s.count) + "/" + port_stream_end_name(s.end);
    return text + "\n" + output();
  }
  // The printer files in the RIP output store, by their file name.
  std::map<std::string, std::string> printer_files() const {
    std::map<std::string, std::string> files;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder / "ready_rip_outputs", ec), end; !ec && it != end; it.increment(ec)) {
      if (it->path().extension() == ".prt") files[it->path().filename().string()] = qelvo_test::read_all(it->path());
    }
    return files;
  }
  std::uint64_t printer_file_size() const {
    for (const auto& [name, bytes] : printer_files()) return bytes.size();
    return 0;
  }
  // Kills the program and lets the port read what its streams still hold, to their ends: the
  // port takes one connection after the other.
  void kill_and_drain() {
    kill_child();
    port.on_read({});
    port.hold_at(0);
    ASSERT_TRUE(qelvo_test::wait_until([&] {
      for (const PortStream& stream : port.streams()) {
        if (stream.end == PortStream::End::open) return false;
      }
      return true;
    })) << seen();
  }
  // The child's status once it ended, -1 when it did not within the limit.
  int ended_status() { return child.ended_status(kLimit); }
  // A picture ripped at the start, its automatic send held by the printer at 64 KiB (and shown
  // sending when `shown`); false when the program ended before.
  bool start_with_a_send_held(bool shown) {
    program_road::write_art(home.path() / "badge.png", {"badge.png", 600, 600, 300.0f});
    seed = (home.path() / "badge.png").string();
    port.hold_at(65536);
    start_program();
    const bool held = qelvo_test::wait_until(
        [&] {
          const std::vector<PortStream> streams = port.streams();
          return (!streams.empty() && streams[0].count == 65536 &&
                  (!shown || state().find("sending=1") != std::string::npos)) ||
                 !running();
        },
        kLimit, std::chrono::milliseconds(5));
    return held && running();
  }
};

// Six pictures of 2 x 2 in into a hot folder on "Add and auto RIP", sent as each RIP ends. The
// program is killed four times, each in another place of a send, and started again; then it runs
// until nothing is left to do.
TEST_F(TcpSendEnd, KillsAimedAtSendsLoseNoSheetAndSendNoneTwice) {
  ryn::HotFolderSettings settings = program_road::quick_hot_folder(hot);
  settings.incoming_file_mode = ryn::HotFolderIncomingFileMode::auto_rip;
  settings.success_source_handling = ryn::HotFolderSuccessSourceHandling::keep_and_mark_processed;
  ASSERT_TRUE(ryn::save_hotfolder_settings((folder / "hotfolder_settings.json").string(), settings));
  for (int i = 0; i < kPictures; ++i) {
    std::vector<std::uint8_t> rgba(600 * 600 * 4, 255);
    for (std::size_t p = 0; p < rgba.size(); p += 4) rgba[p] = static_cast<std::uint8_t>(20 + 35 * i);
    const fs::path made = home.path() / ("made" + std::to_string(i) + ".png");
    std::string error;
    ASSERT_TRUE(ryn::write_png_rgba(made.string(), 600, 600, 300.0f, rgba, &error)) << error;
    fs::rename(made, hot / ("pic" + std::to_string(i) + ".png"));
  }

  // The first sheet waits at the port's door until its size is known: the pictures are alike,
  // and so are their printer files' sizes.
  port.hold_at(1);
  ASSERT_NO_FATAL_FAILURE(start_program());
  std::uint64_t size = 0;
  ASSERT_TRUE(qelvo_test::wait_until([&] { return (size = printer_file_size()) > 0 || !running(); }, kLimit,
                                     std::chrono::milliseconds(20)))
      << seen();
  ASSERT_GT(size, 0u) << seen();

  // At the last byte of a sheet, and 50 ms after it.
  for (const int after_ms : {0, 50}) {
    std::atomic<bool> fired{false};
    const pid_t program = child.pid();
    port.on_read([&, program, after_ms](std::size_t, std::uint64_t count) {
      if (count != size || fired.exchange(true)) return;
      if (after_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(after_ms));
      ::kill(program, SIGKILL);
    });
    port.hold_at(0);
    ASSERT_TRUE(qelvo_test::wait_until([&] { return fired.load() || !running(); }, kLimit, std::chrono::milliseconds(5)))
        << "no sheet reached its last byte\n" << seen();
    ASSERT_TRUE(fired.load()) << "the program ended before the kill\n" << seen();
    ASSERT_NO_FATAL_FAILURE(kill_and_drain());
    ASSERT_NO_FATAL_FAILURE(start_program());
  }
  // In the middle of a sheet, and while sheets wait queued behind a sheet being sent.
  for (const bool queued : {false, true}) {
    const std::uint64_t at = queued ? 65536 : size / 2;
    port.hold_at(at);
    ASSERT_TRUE(qelvo_test::wait_until(
        [&] {
          const std::vector<PortStream> streams = port.streams();
          const bool held = !streams.empty() && streams.back().count == at && streams.back().end == PortStream::End::open;
          return (held && (!queued || state().find("queued=0") == std::string::npos)) || !running();
        },
        kLimit, std::chrono::milliseconds(5)))
        << seen();
    ASSERT_TRUE(running()) << seen();
    ASSERT_NO_FATAL_FAILURE(kill_and_drain());
    ASSERT_NO_FATAL_FAILURE(start_program());
  }

  const std::string done = "sent=" + std::to_string(kPictures) + " queued=0 sending=0 rows=0 pending=0 ripping=0";
  ASSERT_TRUE(qelvo_test::wait_until([&] { return state().rfind(done + " again=", 0) == 0 || !running(); }, kLimit,
                                     std::chrono::milliseconds(20)))
      << seen();
  const std::map<std::string, std::string> files = printer_files();
  ASSERT_EQ(files.size(), static_cast<std::size_t>(kPictures)) << "each picture ripped once\n" << seen();
  for (const auto& [name, bytes] : files) EXPECT_EQ(port.whole_copies_of(bytes), 1u) << name << "\n" << seen();
  std::size_t normal = 0;
  for (const PortStream& stream : port.streams()) normal += stream.end == PortStream::End::normal ? 1 : 0;
  EXPECT_EQ(normal, static_cast<std::size_t>(kPictures)) << "no stream ended as a job but the whole sheets\n" << seen();
  // The sheet cut in its middle was said, and sent again whole.
  const std::regex cut("The send of pic[0-9][^ ]* was cut at [0-9]+ of " + std::to_string(size) +
                       " bytes when QELVO closed: the printer may hold part of it\\. It is sent again whole\\.");
  EXPECT_TRUE(std::regex_search(output(), cut)) << seen();
  kill_child();
}

struct EndCase {
  const char* name;
  bool exit_command;  // File > Exit; else SIGTERM
};
inline void PrintTo(const EndCase& c, std::ostream* out) { *out << c.name; }

class TcpSendEndedDuringASend : public TcpSendEnd, public ::testing::WithParamInterface<EndCase> {};

// A picture ripped at the start and sent to a printer that takes its first 64 KiB and then no
// more. SIGTERM or File > Exit ends the program at once with status 0, the connection reset; the
// next start says how much of the sheet went and sends it again whole, once.
TEST_P(TcpSendEndedDuringASend, TheSendStopsAtOnceAndTheNextStartTellsAndSendsItWhole) {
  const EndCase c = GetParam();
  ASSERT_TRUE(start_with_a_send_held(false)) << seen();
  if (c.exit_command) {
    qelvo_test::write_marker(home.path() / "exit", "x");
  } else {
    ASSERT_TRUE(child.signal(SIGTERM));
  }
  const int status = ended_status();
  ASSERT_NE(status, -1) << "the program did not end\n" << seen();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << seen();
  port.hold_at(0);
  ASSERT_TRUE(qelvo_test::wait_until([&] { return port.streams()[0].end != PortStream::End::open; })) << seen();
  EXPECT_EQ(port.streams()[0].end, PortStream::End::reset) << seen();
  EXPECT_NE(output().find("QELVO closed during the send of badge"), std::string::npos) << seen();

  // Started again, as an operator does.
  seed.clear();
  ASSERT_NO_FATAL_FAILURE(start_program());
  ASSERT_TRUE(qelvo_test::wait_until([&] { return state().rfind("sent=1 queued=0 sending=0", 0) == 0 || !running(); },
                                     kLimit, std::chrono::milliseconds(20)))
      << seen();
  EXPECT_NE(state().find(" again=1"), std::string::npos) << "its row says it was sent again\n" << seen();
  const std::map<std::string, std::string> files = printer_files();
  ASSERT_EQ(files.size(), 1u) << seen();
  EXPECT_EQ(port.whole_copies_of(files.begin()->second), 1u) << seen();
  EXPECT_EQ(port.streams().size(), 2u) << seen();
  const std::regex said("The send of badge[^ ]* was cut at [0-9]+ of " + std::to_string(files.begin()->second.size()) +
                        " bytes when QELVO closed: the printer may hold part of it\\. It is sent again whole\\.");
  EXPECT_TRUE(std::regex_search(output(), said)) << seen();
  kill_child();
}

INSTANTIATE_TEST_SUITE_P(Ends, TcpSendEndedDuringASend,
                         ::testing::Values(EndCase{"SIGTERM", false}, EndCase{"File_Exit", true}),
                         [](const ::testing::TestParamInfo<EndCase>& info) { return std::string(info.param.name); });

struct CancelKill {
  const char* name;
  bool in_the_click;           // the program kills itself as the cancel returns
  int after_ms;                // else: killed this long after the cancel returned
  bool after_the_row_changed;  // ... or once its row says "Cancelled at"
};
inline void PrintTo(const CancelKill& c, std::ostream* out) { *out << c.name; }

class TcpSendKilledAfterCancel : public TcpSendEnd, public ::testing::WithParamInterface<CancelKill> {};

// A picture ripped at the start, its automatic send held at 64 KiB by the printer; the operator
// cancels it and the program is killed: as the cancel returns, 50 or 300 ms later, or once its row
// says so. The next start sends nothing again; the row keeps what reached the printer.
TEST_P(TcpSendKilledAfterCancel, TheCancelledSheetIsNeverSentAgain) {
  const CancelKill c = GetParam();
  ASSERT_TRUE(start_with_a_send_held(true)) << seen();
  qelvo_test::write_marker(home.path() / "cancel", c.in_the_click ? "kill" : "");
  if (c.in_the_click) {
    ASSERT_NE(child.ended_status(kLimit), -1) << "the program did not kill itself\n" << seen();
  } else {
    ASSERT_TRUE(qelvo_test::wait_until(
        [&] {
          return (c.after_the_row_changed ? state().find("cancelled=1") != std::string::npos
                                          : fs::exists(home.path() / "cancelled")) ||
                 !running();
        },
        kLimit, std::chrono::milliseconds(1)))
        << seen();
    std::this_thread::sleep_for(std::chrono::milliseconds(c.after_ms));
  }
  ASSERT_NO_FATAL_FAILURE(kill_and_drain());
  ASSERT_EQ(port.streams().size(), 1u) << seen();

  seed.clear();
  ASSERT_NO_FATAL_FAILURE(start_program());
  // The start has taken the send record: a sheet it sends again reads queued or sending from then.
  const auto settled = [&] {
    const std::string now = state();
    return now.rfind("sent=0 ", 0) == 0 && now.find(" rows=0 ") != std::string::npos;
  };
  ASSERT_TRUE(qelvo_test::wait_until([&] { return settled() || !running(); }, kLimit, std::chrono::milliseconds(20)))
      << seen();
  EXPECT_EQ(state().find("queued=0 sending=0"), std::string("sent=0 ").size()) << "the cancelled sheet is sent again\n" << seen();
  EXPECT_NE(state().find(" cancelled=1"), std::string::npos) << "its row does not keep what reached the printer\n" << seen();
  EXPECT_EQ(port.streams().size(), 1u) << seen();
  EXPECT_EQ(output().find("sent again whole"), std::string::npos) << seen();
  kill_child();
}

INSTANTIATE_TEST_SUITE_P(Kills, TcpSendKilledAfterCancel,
                         ::testing::Values(CancelKill{"in_the_click", true, 0, false},
                                           CancelKill{"50_ms_after", false, 50, false},
                                           CancelKill{"300_ms_after", false, 300, false},
                                           CancelKill{"after_the_row_said_so", false, 0, true}),
                         [](const ::testing::TestParamInfo<CancelKill>& info) { return std::string(info.param.name); });

}  // namespace tcp_send_kill
