// SIGTERM (a logout, a shutdown, `kill`) and SIGINT (Ctrl+C) end the program as File > Exit does:
// a child copy of this test program runs the program's controller as main runs it (its start-up
// services and diagnostics, its configuration folder's lock, the GUI session over the runtime
// service with the program's hooks, the real main window), idle or while a RIP runs, and this
// side sends it the signal. It ends with status 0, its workspace written, a running RIP cancelled
// and noted for the next start, and no diagnostics session left behind for the next start to
// report as an unexpected exit. The RIP's pixels are not what this is about: a stand-in for the
// pipeline holds the RIP until it is cancelled. While a Direct Print job prints (to the printer-
// controller double on a thread of this side), a second signal right after the first still lets
// the job's cancel reach the printer and its count the queue file before it ends the program.
// Also with a RIP pressed while a slow PDF nest is still being listed: the window answers
// throughout, the RIP waits for the listing, and the signal ends the program in seconds.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/gui_session.h"
#include "app/product_controller.h"
#include "core/logger.h"
#include "directprint/config/job_test_support.h"
#include "directprint/support/controller_double.h"
#include "directprint/support/controller_profile.h"
#include "input/pdf/pdf_render_service.h"
#include "input/pdf_fixture.h"
#include "input/raster_fixture.h"
#include "program_road_support.h"
#include "runtime/core/platform_services.h"
#include "runtime/core/runtime_desktop.h"
#include "runtime/jobs/direct_print_queue.h"
#include "runtime/jobs/rip_listing_waits.h"
#include "runtime/wiring/direct_print_runtime_fixture.h"
#include "runtime/wiring/direct_print_state.h"
#include "settings/settings_file.h"
#include "support/child_markers.h"
#include "support/direct_print_fixture.h"
#include "support/file_bytes.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"
#include "support/window_lateness.h"
#include "ui/mainwindow/main_window.h"

namespace {

namespace fs = std::filesystem;
using namespace ryn::gui::runtime;

constexpr const char* kDirEnv = "QELVO_SIGNAL_END_DIR";
constexpr const char* kRipEnv = "QELVO_SIGNAL_END_RIP";
// The ready file the child prints with Direct Print (the printer is in its saved settings, the
// profile in profile_folder(<its folder>)).
constexpr const char* kSheetEnv = "QELVO_SIGNAL_END_SHEET";
// The PDF the child lists and presses RIP for while its pages are read.
constexpr const char* kListingEnv = "QELVO_SIGNAL_END_LISTING";
// The child starts on a settings file with a value it cannot read: the start's notice shows.
constexpr const char* kNoticeEnv = "QELVO_SIGNAL_END_NOTICE";
constexpr const char* kNoticeTitle = "QELVO settings: values reset to defaults";
// A start and a RIP's start under the sanitizers on a loaded machine; the end after the signal.
constexpr std::chrono::seconds kLimit{120};

// The folder the child reads its Direct Print profiles from, in the folder of kDirEnv.
fs::path profile_folder(const fs::path& dir) { return dir / "direct_print_profiles"; }
// Hang guards only, far above what the window may take: a press of RIP, and the end after the
// signal, that wait for a listing of minutes take longer.
constexpr std::chrono::seconds kPressLimit{30};
constexpr std::chrono::seconds kEndLimit{30};
constexpr int kSlowPages = 30;

std::string env_or_empty(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

// Whole or not there: the other side may look at any moment.
void write_marker(const fs::path& path, const std::string& text = "x") {
  const fs::path part = path.string() + ".part";
  std::ofstream(part) << text;
  fs::rename(part, path);
}

// The operator's Direct Print in the child's window: Connect from the main button, the sheet
// queued once the printer is Ready, and Print from the main button.
void print_from_the_window(std::weak_ptr<ProductQtRuntimeService> weak, const std::string& sheet) {
  auto* driver = new QTimer(QCoreApplication::instance());
  driver->setInterval(20);
  QObject::connect(driver, &QTimer::timeout, [driver, weak, sheet, step = 0]() mutable {
    const std::shared_ptr<ProductQtRuntimeService> service = weak.lock();
    QPushButton* button = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets())
      if (auto* found = top->findChild<QPushButton*>("sendToRipButton")) button = found;
    if (!service || button == nullptr) return;
    if (step == 0 && button->text() == "Connect") {
      button->click();
      step = 1;
    } else if (step == 1 && service->direct_print_ready && !direct_print_operation_active(*service)) {
      program_road::queue_direct_print_sheet(*service, sheet);
      step = 2;
    } else if (step == 2 && button->text() == "Print") {
      button->click();
      driver->stop();
    }
  });
  driver->start();
}

// A PDF of 8 x 10 in pages, each drawing one 3000 x 3000 JPEG of noise twenty times: reading a
// page for its row takes seconds.
std::string slow_pdf(int pages) {
  const std::string jpeg = qelvo_test::jpeg_by_rows(3000, 3000, [](int y, std::uint8_t* samples) {
    std::uint32_t state = 2654435761u * static_cast<std::uint32_t>(y + 1);
    for (int i = 0; i < 3000 * 3; ++i) {
      state ^= state << 13;
      state ^= state >> 17;
      state ^= state << 5;
      samples[i] = static_cast<std::uint8_t>(state);
    }
  });
  std::string content;
  for (int k = 0; k < 20; ++k) {
    content += "q 200 0 0 200 " + std::to_string(k % 2 * 200) + " " + std::to_string(k / 2 * 50) +
               " cm /Im0 Do Q\n";
  }
  std::vector<std::string> bodies = {
      "<< /Type /Catalog /Pages 2 0 R >>", "",
      qelvo_test::pdf_stream("/Type /XObject /Subtype /Image /Width 3000 /Height 3000 /ColorSpace "
                             "/DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode",
                             jpeg),
      qelvo_test::pdf_stream("", content)};
  std::string kids;
  for (int page = 0; page < pages; ++page) {
    bodies.push_back(
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 576 720] /Resources << /XObject "
        "<< /Im0 3 0 R >> >> /Contents 4 0 R >>");
    kids += std::to_string(bodies.size()) + " 0 R ";
  }
  bodies[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>";
  return qelvo_test::build_pdf(bodies);
}

// The child's operator: drops the PDF on the window, selects its nest once its pages are listed
// and presses RIP while they are still being read, the window's lateness measured from just
// before the press: "listing" is written just before it, "pressed" (the pages read at the press)
// once the press has returned and the RIP list shows the RIP waiting. The lateness goes to
// "lateness" at the end.
class ListingOperator {
 public:
  ListingOperator(std::weak_ptr<ProductQtRuntimeService> service, fs::path pdf, fs::path dir)
      : service_(std::move(service)), pdf_(std::move(pdf)), dir_(std::move(dir)) {
    QObject::connect(&timer_, &QTimer::timeout, [this] { step(); });
    timer_.start(20);
  }
  ~ListingOperator() {
    if (lateness_) write_marker(dir_ / "lateness", std::to_string(lateness_->worst_ms()));
  }

 private:
  void step() {
    const std::shared_ptr<ProductQtRuntimeService> service = service_.lock();
    if (!service) return;
    if (window_ == nullptr) {
      for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* window = dynamic_cast<ryn::qtui::QtMainWindowPreview*>(widget)) window_ = window;
      }
      if (window_ != nullptr) window_->import_dropped_paths({pdf_.string()});
      return;
    }
    if (!pressed_) {
      std::string nest;
      std::size_t pages = 0;
      std::size_t read = 0;
      for (const ryn::qtui::PreparationRow& row : service->preparation_rows) {
        if (row.kind == "nest") nest = row.id;
        if (row.kind != "nest_file") continue;
        ++pages;
        const auto meta = service->file_preview_meta.find(row.id);
        read += meta != service->file_preview_meta.end() && meta->second.loaded ? 1 : 0;
      }
      if (nest.empty() || pages != kSlowPages) return;
      pressed_ = true;
      window_->select_preparation_row(QString::fromStdString(nest), Qt::NoModifier);
      write_marker(dir_ / "listing");
      lateness_ = std::make_unique<qelvo_test::WindowLateness>();
      // The press on a turn of its own, so that the probe's tick after it sees how long it took.
      QTimer::singleShot(0, window_, [this, read] {
        window_->findChild<QPushButton*>("sendToRipButton")->click();
        read_at_press_ = read;
      });
      return;
    }
    if (written_ || read_at_press_ < 0) return;
    for (const RuntimeQueueRowState& row : service->runtime_state.mirrored_queue_rows) {
      if (row.kind != kRipListingRowKind || !row.busy) continue;
      written_ = true;
      write_marker(dir_ / "pressed", std::to_string(read_at_press_));
    }
  }

  std::weak_ptr<ProductQtRuntimeService> service_;
  fs::path pdf_;
  fs::path dir_;
  QTimer timer_;
  ryn::qtui::QtMainWindowPreview* window_ = nullptr;
  bool pressed_ = false;
  bool written_ = false;
  std::int64_t read_at_press_ = -1;
  std::unique_ptr<qelvo_test::WindowLateness> lateness_;
};

// The program side: runs only in the child the test starts (its folder in the environment), and
// ends the process with the controller's status; otherwise nothing.
TEST(SignalEndedProgram, RunsOnlyAsTheChildOfTheSignalTest) {
  const fs::path dir = env_or_empty(kDirEnv);
  if (dir.empty()) return;
  const bool rip = !env_or_empty(kRipEnv).empty();
  const std::string sheet = env_or_empty(kSheetEnv);
  const fs::path listing = env_or_empty(kListingEnv);
  const bool notice = !env_or_empty(kNoticeEnv).empty();
  const qelvo_test::ProgramProfileFolder profiles{profile_folder(dir)};
  std::unique_ptr<ListingOperator> listing_operator;
  // "notice" once the start's notice is up, over nothing else.
  QTimer notice_watch;
  if (notice) {
    QObject::connect(&notice_watch, &QTimer::timeout, [&notice_watch, marker = dir / "notice"] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr || !box->isVisible() || box->windowTitle() != kNoticeTitle) return;
      notice_watch.stop();
      write_marker(marker);
    });
    notice_watch.start(20);
  }
  ryn::app::ProductControllerHooks controller = program_road::child_program_controller(dir);
  controller.run_gui_session = [&](const ryn::app::ProductControllerOptions& options, std::ostream& err) {
    // The start's diagnostics are up: the other side reads the log file the program writes.
    write_marker(dir / "log_path", ryn::Logger::instance().current_log_path());
    ryn::app::GuiSessionHooks session = program_road::child_session_hooks();
    session.run_main_window_shell = [&](ryn::qtui::MainWindowSnapshot snapshot,
                                        ryn::qtui::MainWindowCallbacks callbacks) {
      auto service = std::dynamic_pointer_cast<ProductQtRuntimeService>(callbacks.runtime_service);
      if (!sheet.empty()) {
        print_from_the_window(service, sheet);
      } else if (rip) {
        program_road::hold_rips_until_cancelled(*service, [marker = dir / "ripping"] { write_marker(marker); });
      } else if (!listing.empty()) {
        // Were the listing to end first, its RIP is held rather than made.
        program_road::hold_rips_until_cancelled(*service);
        listing_operator = std::make_unique<ListingOperator>(service, listing, dir);
      } else {
        QTimer::singleShot(0, [marker = dir / "up"] { write_marker(marker); });
      }
      service.reset();
      // As main runs the window: a page render still running at the end stops at once.
      QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit,
                       [] { ryn::cancel_pdf_renders(); });
      return ryn::qtui::run_main_window_shell(std::move(snapshot), std::move(callbacks));
    };
    return ryn::app::run_product_gui_session(options, err, session);
  };
  std::vector<std::string> args = {"qelvo_gui"};
  if (sheet.empty() && listing.empty() && !notice) {
    args.insert(args.end(), {"--seed-raster", (dir / "badge.png").string()});
  }
  if (rip) args.push_back("--run-seed-rip-on-start");
  ryn::app::ProductControllerLaunch launch;
  launch.args = args;
  const int status = ryn::app::run_product_controller(std::move(launch), std::cout, std::cerr, controller);
  listing_operator.reset();
  std::cout.flush();
  std::_Exit(status);
}

struct Case {
  const char* name;
  int signal;
  bool rip;
};

class SignalEndedProgramTest : public ::testing::Test {
 protected:
  qelvo_test::TempDir home{"qelvo_signal_end"};
  fs::path config = home.path() / "config";
  fs::path folder = config / "QELVO";
  qelvo_test::ChildProgram child;

  // `extra`: more of the child's environment.
  void start_program(bool rip, std::vector<std::string> extra = {}) {
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + (home.path() / "home").string(),
                                    "QELVO_CONFIG_HOME=" + config.string(),
                                    "QELVO_CACHE_HOME=" + (home.path() / "cache").string(),
                                    "QELVO_LOG_HOME=" + (home.path() / "logs").string(), "QT_QPA_PLATFORM=offscreen",
                                    std::string(kDirEnv) + "=" + home.path().string()};
    if (rip) env.push_back(std::string(kRipEnv) + "=1");
    env.insert(env.end(), extra.begin(), extra.end());
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
      if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
    }
    ASSERT_TRUE(child.start("SignalEndedProgram.RunsOnlyAsTheChildOfTheSignalTest", std::move(env),
                            home.path() / "program.log"));
  }
  std::string program_output() const { return qelvo_test::read_all(home.path() / "program.log"); }
  bool running() const { return child.running(); }
  // The child has `signal` sent and not yet taken (a running child's /proc status).
  bool signal_pending(int signal) const {
    std::ifstream status("/proc/" + std::to_string(child.pid()) + "/status");
    const std::uint64_t bit = std::uint64_t{1} << (signal - 1);
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("ShdPnd:", 0) == 0 || line.rfind("SigPnd:", 0) == 0) {
        if ((std::stoull(line.substr(7), nullptr, 16) & bit) != 0) return true;
      }
    }
    return false;
  }
  // The wait status once the child ended, -1 when it did not within the limit.
  int ended_status(std::chrono::seconds limit = kLimit) { return child.ended_status(limit); }
  std::vector<std::string> files_in(const fs::path& dir) const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) names.push_back(entry.path().filename().string());
    return names;
  }
  // The program's log file, where the child said it is once its start had it, from the size it
  // had then (in the test's own folder, shared by the children of one test).
  fs::path log_file;
  std::uintmax_t log_start = 0;
  bool log_known() {
    const fs::path marker = home.path() / "log_path";
    if (!log_file.empty() || !fs::exists(marker)) return !log_file.empty();
    log_file = qelvo_test::read_all(marker);
    std::error_code ec;
    log_start = fs::file_size(log_file, ec);
    return true;
  }
  // The lines of the program's log since its start that hold `text`.
  std::size_t log_lines_with(const std::string& text) const {
    const std::string all = qelvo_test::read_all(log_file);
    std::istringstream lines(all.substr(std::min<std::size_t>(all.size(), log_start)));
    std::size_t n = 0;
    for (std::string line; std::getline(lines, line);) n += line.find(text) != std::string::npos ? 1 : 0;
    return n;
  }
};

class SignalEnd : public SignalEndedProgramTest, public ::testing::WithParamInterface<Case> {};

TEST_P(SignalEnd, EndsAsExitWithStatus0AndNoReportForTheNextStart) {
  const Case c = GetParam();
  fs::create_directories(home.path() / "home");
  program_road::write_art(home.path() / "badge.png", {"badge.png", 90, 45, 100.0f});
  start_program(c.rip);
  const fs::path ready = home.path() / (c.rip ? "ripping" : "up");
  ASSERT_TRUE(qelvo_test::wait_until([&] { return fs::exists(ready) || !running(); }, kLimit))
      << program_output();
  ASSERT_TRUE(fs::exists(ready)) << "the program ended before the signal\n" << program_output();
  ASSERT_TRUE(child.signal(c.signal));
  const int status = ended_status();
  ASSERT_NE(status, -1) << "the program did not end\n" << program_output();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << (WIFSIGNALED(status) ? "ended by signal " + std::to_string(WTERMSIG(status))
                              : "status " + std::to_string(WEXITSTATUS(status)))
      << "\n"
      << program_output();

  // The workspace holds the row, as Exit saves it.
  const nlohmann::json workspace =
      nlohmann::json::parse(qelvo_test::read_all(folder / "workspace_session.json"), nullptr, false);
  ASSERT_TRUE(workspace.is_object()) << qelvo_test::read_all(folder / "workspace_session.json");
  ASSERT_EQ(workspace["rows"].size(), 1u) << workspace.dump(1);
  EXPECT_EQ(workspace["rows"][0]["title"], "badge.png");
  // A RIP that ran was cancelled by the end, and the next start is to say so.
  const fs::path stopped = folder / "rip_jobs_stopped_at_exit.json";
  if (c.rip) {
    EXPECT_EQ(qelvo_test::read_all(stopped),
              "{\n  \"rows\": [\n    \"file:1\"\n  ],\n  \"titles\": [\n    \"badge.png\"\n  ],\n  \"version\": 1\n}");
  } else {
    EXPECT_FALSE(fs::exists(stopped));
  }
  // The session closed as a clean shutdown: nothing for the next start to report.
  EXPECT_EQ(files_in(folder / "crashes" / "session_state"), std::vector<std::string>{});
  EXPECT_EQ(files_in(folder / "crashes" / "pending_reports"), std::vector<std::string>{});
}

// RIP pressed while a PDF nest of slow pages is still being listed: the press returns at once and
// the window stays on time, the RIP waits for the listing in a row of the RIP list that can be
// cancelled, and SIGTERM then ends the program in seconds, as Exit, the waiting RIP noted as one
// the end cancelled.
TEST_F(SignalEndedProgramTest, RipPressedWhileAPdfNestIsListedLeavesTheWindowOnTimeAndSigtermEndsIt) {
  fs::create_directories(home.path() / "home");
  const fs::path pdf = home.path() / "slow.pdf";
  qelvo_test::write_text_file(pdf.string(), slow_pdf(kSlowPages));
  start_program(false, {std::string(kListingEnv) + "=" + pdf.string()});
  const fs::path listing = home.path() / "listing";
  const fs::path pressed = home.path() / "pressed";
  // The start and the listing of the pages (their count) take their time under the sanitizers;
  // the press is then bounded on its own.
  ASSERT_TRUE(qelvo_test::wait_until([&] { return fs::exists(listing) || !running(); }, kLimit))
      << program_output();
  ASSERT_TRUE(qelvo_test::wait_until([&] { return fs::exists(pressed) || !running(); }, kPressLimit,
                                     std::chrono::milliseconds(20)))
      << "the press of RIP did not return: the window thread waits for the listing\n"
      << program_output();
  ASSERT_TRUE(fs::exists(pressed)) << "the program ended before the signal\n" << program_output();
  EXPECT_LT(std::stoi(qelvo_test::read_all(pressed)), kSlowPages)
      << "pressed once the listing had ended";

  const auto signalled = std::chrono::steady_clock::now();
  ASSERT_TRUE(child.signal(SIGTERM));
  const int status = ended_status(kEndLimit);
  ASSERT_NE(status, -1) << "the program did not end after SIGTERM\n" << program_output();
  RecordProperty("end_after_sigterm_ms",
                 static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::steady_clock::now() - signalled)
                                      .count()));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << program_output();
  const int worst = std::stoi(qelvo_test::read_all(home.path() / "lateness"));
  RecordProperty("worst_lateness_ms", worst);
  EXPECT_LE(worst, qelvo_test::kLoadedMachineLatenessLimitMs);
  // The waiting RIP is noted by its nest's row, as a running one is by its row.
  const nlohmann::json stopped =
      nlohmann::json::parse(qelvo_test::read_all(folder / "rip_jobs_stopped_at_exit.json"), nullptr, false);
  EXPECT_EQ(stopped.value("titles", nlohmann::json()), nlohmann::json::array({"slow"})) << stopped.dump(1);
  ASSERT_EQ(stopped.value("rows", nlohmann::json()).size(), 1u) << stopped.dump(1);
  EXPECT_EQ(stopped["rows"][0].get<std::string>().rfind("nest:", 0), 0u) << stopped.dump(1);
  EXPECT_EQ(files_in(folder / "crashes" / "pending_reports"), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalEnd,
                         ::testing::Values(Case{"SIGTERM_idle", SIGTERM, false}, Case{"SIGINT_idle", SIGINT, false},
                                           Case{"SIGTERM_during_a_RIP", SIGTERM, true},
                                           Case{"SIGINT_during_a_RIP", SIGINT, true}),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// A Direct Print job prints, the printer has not accepted the PassInfo just sent, and a second
// SIGTERM comes 2 ms after the first: before the program ends (at once after that, by the signal)
// the job's cancel reaches the printer and the queue file keeps the job with every pass the
// printer accepted. The printer never accepts that PassInfo, so those are the ones before it. The
// job comes back waiting, or cancelled when the printer confirmed the cancel before the window
// had closed (a busy machine): either way with its count.
TEST_F(SignalEndedProgramTest, ASecondSignalLetsTheCancelOfAPrintingJobReachThePrinterFirst) {
  namespace dw = qelvo_test::dpwire;
  const qelvo_test::ProgramProfileFolder profiles{profile_folder(home.path())};
  nlohmann::json profile = direct_print_runtime_fixture::runnable_profile();
  profile["protocol"]["watchdogs_ms"]["outer_accept"] = 60000;  // the held PassInfo waits, never a watchdog
  profile["protocol"]["watchdogs_ms"]["control_poll"] = 100;
  for (nlohmann::json& dialect : profile["wire_protocol_dialects"]) dialect["outer_accept_timeout_ms"] = 60000;
  profiles.install(profile);

  const ryn::direct_print::DirectPrintProfile wire = dw::load_synthetic_profile();
  const auto tuple_of = [&](const std::string& command) {
    const auto& t = wire.protocol.commands.at(command).tuple;
    return dw::Tuple{t.type, t.group, t.value};
  };
  std::unique_ptr<dw::ControllerDouble> controller = dw::ControllerDouble::standard();
  const auto& probe = *wire.protocol.commands.at("probe").reply_tuple;
  controller->add_rule({{.tuple = tuple_of("probe")},
                        {dw::Step::standard(), dw::Step::reply(dw::Tuple{probe.type, probe.group, probe.value})}});
  controller->add_rule({{.tuple = tuple_of("read_config")}, {dw::Step::standard(), dw::Step::reply(dw::Tuple{11, 3, 1})}});
  controller->set_status_on_connect(true);
  controller->play_job_flow(dw::job_flow_from_profile(wire));
  constexpr std::size_t kHeld = 4;  // the PassInfo in flight at the signals
  const dw::Tuple info = tuple_of("pass_info");
  controller->add_rule({{.tuple = info}, {dw::Step::standard()}, static_cast<int>(kHeld - 1)});
  controller->add_rule({{.tuple = info}, {}});
  const auto count = [&](const dw::Tuple& tuple) {
    std::size_t n = 0;
    for (const dw::ReceivedFrame& f : controller->frames()) n += f.message && f.message->tuple == tuple;
    return n;
  };

  fs::create_directories(home.path() / "home");
  const std::string sheet = (home.path() / "sheet.prt").string();
  qelvo_test::job::write_ready_file(sheet, 40, 200, [](std::uint32_t s, std::uint32_t r, std::uint32_t x) {
    return static_cast<std::uint8_t>((s + r + x) % 4);
  });
  fs::path queue_file;
  {
    qelvo_test::ScopedEnv config_env{"QELVO_CONFIG_HOME", config.string()};
    qelvo_test::ScopedEnv cache_env{"QELVO_CACHE_HOME", (home.path() / "cache").string()};
    ryn::RipSettings settings;
    settings.output_target = "hoson_direct";
    settings.output_direct_profile_id = "synthetic_dtf";
    settings.output_direct_host = "127.0.0.1";
    settings.output_direct_port = controller->port();
    ASSERT_TRUE(ryn::save_rip_settings(settings));
    queue_file = direct_print_queue_path();
  }
  start_program(false, {std::string(kSheetEnv) + "=" + sheet});
  ASSERT_TRUE(qelvo_test::wait_until([&] { return count(info) == kHeld || !running(); }, kLimit)) << program_output();
  ASSERT_TRUE(running()) << program_output();
  ASSERT_TRUE(log_known());
  ASSERT_TRUE(child.signal(SIGTERM));
  // A signal sent while the same one still waits to be taken is no second signal: the second goes
  // once the first was taken (its handler only notes it; the window has not seen it yet).
  ASSERT_TRUE(qelvo_test::wait_until([&] { return !signal_pending(SIGTERM); }, kLimit));
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_TRUE(child.signal(SIGTERM));
  const int status = ended_status();
  ASSERT_NE(status, -1) << "the program did not end\n" << program_output();
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status << "\n" << program_output();

  // What the program sent before it ended reaches the double still.
  EXPECT_TRUE(qelvo_test::wait_until([&] { return count(tuple_of("cancel")) >= 1; })) << program_output();
  EXPECT_EQ(count(info), kHeld);
  const nlohmann::json saved = nlohmann::json::parse(qelvo_test::read_all(queue_file), nullptr, false);
  ASSERT_TRUE(saved.is_object() && saved["items"].size() == 1u) << qelvo_test::read_all(queue_file);
  const nlohmann::json& item = saved["items"][0];
  const bool waiting = item["state_code"] == "queued";
  EXPECT_TRUE(waiting || item["state_code"] == "cancelled") << item.dump();
  EXPECT_EQ(item["passes_accepted"], kHeld - 1);
  EXPECT_NE(item["detail"].get<std::string>().find((waiting ? " at least " : " ") + std::to_string(kHeld - 1) + " of its "),
            std::string::npos)
      << item.dump();
  // The end the second signal made was asked for: the log says it came, and the next start finds
  // no unfinished session (it would say "Diagnostics recovered 1 unfinished session(s)" and file
  // a report of an end without clean shutdown).
  EXPECT_EQ(log_lines_with("[WARN ] QELVO received SIGTERM (a logout, a shutdown or kill): it ends as File > Exit does."),
            1u);
  EXPECT_EQ(log_lines_with("[WARN ] QELVO received SIGTERM again while it was ending: it ends now."), 1u)
      << qelvo_test::read_all(log_file).substr(log_start);
  EXPECT_EQ(files_in(folder / "crashes" / "session_state"), std::vector<std::string>{});
  EXPECT_EQ(files_in(folder / "crashes" / "pending_reports"), std::vector<std::string>{});
}

// SIGTERM while the start shows its notice of settings it could not read (a TCP/IP port "abc"):
// the notice goes and the program ends in seconds, as Exit ends the window (status 0, no session
// left for the next start to report), before anything of the session began.
TEST_F(SignalEndedProgramTest, ASignalEndsTheProgramWhileTheStartsNoticeIsUp) {
  fs::create_directories(home.path() / "home");
  fs::create_directories(folder);
  std::ofstream(folder / "settings.json") << R"({"output_tcp_port": "abc"})";
  start_program(false, {std::string(kNoticeEnv) + "=1"});
  ASSERT_TRUE(qelvo_test::wait_until([&] { return fs::exists(home.path() / "notice") || !running(); }, kLimit))
      << program_output();
  ASSERT_TRUE(running()) << "the program ended before the signal\n" << program_output();
  ASSERT_TRUE(child.signal(SIGTERM));
  const int status = ended_status(kEndLimit);
  ASSERT_NE(status, -1) << "the program did not end while its notice was up\n" << program_output();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << (WIFSIGNALED(status) ? "ended by signal " + std::to_string(WTERMSIG(status))
                              : "status " + std::to_string(WEXITSTATUS(status)))
      << "\n"
      << program_output();
  EXPECT_NE(program_output().find("QELVO received SIGTERM (a logout, a shutdown or kill): it ends as File > Exit does."),
            std::string::npos)
      << program_output();
  EXPECT_FALSE(fs::exists(folder / "workspace_session.json"));  // no session had begun
  EXPECT_EQ(files_in(folder / "crashes" / "session_state"), std::vector<std::string>{});
  EXPECT_EQ(files_in(folder / "crashes" / "pending_reports"), std::vector<std::string>{});
}

}  // namespace
