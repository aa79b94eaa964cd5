// The Direct Print queue in the program as the operator meets it, against the printer-controller
// double (its own frame codec, on a thread of this test; it shares no code with the client): the
// real main window over the runtime service with the program's hooks, offscreen, the synthetic
// profile in the program's profile folder. What a kill -9 leaves of the queue is its file as the
// last write left it: the test copies the file at the moment of the kill, lets the program go, and
// starts it again from the copy.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <QApplication>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QPlainTextEdit>
#include <QSettings>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "app/orderly_end.h"
#include "core/sha256.h"
#include "directprint/config/job_plan.h"
#include "directprint/config/job_test_support.h"
#include "directprint/support/controller_double.h"
#include "directprint/support/controller_profile.h"
#include "runtime/core/main_window_service.h"
#include "runtime/core/product_qt_runtime_service.h"
#include "runtime/jobs/direct_print_queue.h"
#include "runtime/jobs/direct_print_queue_writer.h"
#include "runtime/wiring/direct_print_runtime_fixture.h"
#include "runtime/wiring/direct_print_state.h"
#include "runtime/wiring/program_runtime_hooks.h"
#include "support/direct_print_fixture.h"
#include "support/direct_print_service_release.h"
#include "support/child_markers.h"
#include "support/file_bytes.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"
#include "ui/mainwindow/main_window.h"

namespace {

namespace fs = std::filesystem;
namespace dp = ryn::direct_print;
namespace dw = qelvo_test::dpwire;
using namespace ryn::gui::runtime;
using nlohmann::json;
using ryn::qtui::QueueItemState;
using ryn::qtui::QueueRow;

std::uint8_t busy_pixel(std::uint32_t s, std::uint32_t r, std::uint32_t x) { return static_cast<std::uint8_t>((s + r + x) % 4); }

class DirectPrintQueueProgram : public ::testing::Test {
 protected:
  qelvo_test::TempDir home{"qelvo_direct_print_queue"};
  qelvo_test::ScopedEnv config_env{"QELVO_CONFIG_HOME", home.file("config")};
  qelvo_test::ScopedEnv cache_env{"QELVO_CACHE_HOME", home.file("cache")};
  const qelvo_test::ProgramProfileFolder profile_folder{home.path() / "direct_print_profiles"};
  const fs::path profiles = profile_folder.path();
  json profile = direct_print_runtime_fixture::runnable_profile();
  // Files the profile names beside it (path relative to the profile folder, contents), written
  // after the test profile's own.
  std::map<std::string, std::string> profile_files;
  std::unique_ptr<dw::ControllerDouble> controller = dw::ControllerDouble::standard();
  std::shared_ptr<ProductQtRuntimeService> service;
  ryn::qtui::MainWindowCallbacks callbacks;
  std::unique_ptr<ryn::qtui::QtMainWindowPreview> window;

  void SetUp() override {
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(home.file("qt")));
    // A frame the double holds keeps the job waiting for it, never a watchdog.
    profile["protocol"]["watchdogs_ms"]["outer_accept"] = 60000;
    for (json& dialect : profile["wire_protocol_dialects"]) dialect["outer_accept_timeout_ms"] = 60000;
  }
  void TearDown() override { close_program(); }

  // The program starts: the profile in its profile folder, the printer at the double's port.
  void open_program() {
    profile_folder.install(profile);
    for (const auto& [relative, contents] : profile_files) std::ofstream(profiles / relative, std::ios::binary) << contents;
    ryn::RipSettings settings;
    settings.output_target = "hoson_direct";
    settings.output_direct_profile_id = "synthetic_dtf";
    settings.output_direct_host = "127.0.0.1";
    settings.output_direct_port = controller->port();
    ProductQtRuntimeServiceOptions options;
    options.hooks = make_program_runtime_hooks();
    options.hardware_concurrency = [] { return 2u; };
    callbacks = make_product_qt_callbacks(settings, ryn::JobSettings{}, false, &service, options);
    ASSERT_TRUE(service);
    direct_print_state(*service).queue_report = [](const ryn::DiagnosticsReportRequest&) { return true; };
    window = std::make_unique<ryn::qtui::QtMainWindowPreview>(callbacks.snapshot(), callbacks);
    window->resize(1366, 768);
    window->show();
  }
  // The program goes (a job still running is ended as Force Disconnect ends it).
  void close_program() {
    window.reset();
    callbacks = {};
    qelvo_test::release_direct_print_service(service);
  }
  // What a kill -9 now leaves of the queue, and the program killed.
  std::string kill_program() {
    const std::string left = qelvo_test::read_all(direct_print_queue_path());
    close_program();
    return left;
  }
  // The next start after the kill, from what it left.
  void start_after_kill(const std::string& left) {
    std::ofstream(direct_print_queue_path(), std::ios::binary | std::ios::trunc) << left;
    open_program();
    turn();
  }

  void turn() {
    QApplication::processEvents();
    window->refresh_main_window_slot();
  }
  template <class Ready>
  bool wait(Ready&& ready) {
    return qelvo_test::wait_until([&] {
      turn();
      return ready();
    });
  }
  QPushButton* main_button() const { return window->findChild<QPushButton*>("sendToRipButton"); }
  std::string main_text() const { return main_button()->text().toStdString(); }
  RuntimeDirectPrintState& dps() { return direct_print_state(*service); }
  dw::Tuple tuple_of(const std::string& command) {
    const dp::DirectPrintSemanticTuple& t = dps().profile->protocol.commands.at(command).tuple;
    return dw::Tuple{t.type, t.group, t.value};
  }
  std::size_t frames_of(const std::string& command) {
    const dw::Tuple t = tuple_of(command);
    std::size_t n = 0;
    for (const dw::ReceivedFrame& f : controller->frames()) n += f.message && f.message->tuple == t;
    return n;
  }
  std::size_t rasters() {
    std::size_t n = 0;
    for (const dw::ReceivedFrame& f : controller->frames()) n += f.outer_type == 2;
    return n;
  }

  // The operator's Connect from the main button, up to Ready; the double plays the job flow.
  void connect_in_window(const dw::JobFlow* flow = nullptr) {
    const dp::DirectPrintCommand& probe = dps().profile->protocol.commands.at("probe");
    controller->add_rule({{.tuple = tuple_of("probe")},
                          {dw::Step::standard(), dw::Step::reply(dw::Tuple{probe.reply_tuple->type, probe.reply_tuple->group,
                                                                           probe.reply_tuple->value})}});
    controller->add_rule({{.tuple = tuple_of("read_config")}, {dw::Step::standard(), dw::Step::reply(dw::Tuple{11, 3, 1})}});
    turn();
    ASSERT_EQ(main_text(), "Connect");
    const std::size_t before = controller->connections();
    main_button()->click();
    ASSERT_TRUE(wait([&] { return controller->connections() > before && controller->connected(); }));
    controller->send_status(dw::kIdleStatus);
    ASSERT_TRUE(wait([&] { return !direct_print_operation_active(*service); }));
    ASSERT_TRUE(service->direct_print_ready) << service->direct_print_status_text;
    controller->play_job_flow(flow != nullptr ? *flow : dw::job_flow_from_profile(*dps().profile));
  }
  // A print item of a ready file in the queue; returns its pass count as the printer plans it.
  std::uint32_t add_sheet(const std::string& id, std::uint64_t order, std::uint32_t rows) {
    DirectPrintQueueItem item;
    item.id = id;
    item.title = "sheet" + std::to_string(order);
    item.output_path = home.file(item.title + ".prt");
    item.order_index = order;
    qelvo_test::job::write_ready_file(item.output_path, 40, rows, busy_pixel);
    service->direct_print_queue.push_back(item);
    service->next_direct_print_order = order + 1;
    ++service->runtime_state.revision;
    const auto plan = dp::plan_direct_print_job(dps().profile, item.output_path, service->rip_settings.output_direct_options,
                                                nullptr, {}, std::span<const std::uint8_t>(controller->read_config_reply(9)));
    EXPECT_TRUE(plan.ok()) << plan.error;
    return plan.ok() ? static_cast<std::uint32_t>((*plan.value)->passes.size()) : 0u;
  }
  const DirectPrintQueueItem& item(const std::string& id) {
    const DirectPrintQueueItem* found = find_direct_print_queue_item(*service, id);
    if (found == nullptr) throw std::runtime_error("no item " + id);
    return *found;
  }
  // The Direct Print list's row of the item, as the window shows it.
  QueueRow shown_row(const std::string& id) {
    for (const QueueRow& row : window->fetch_main_window_snapshot().direct_print_rows)
      if (row.id == id) return row;
    ADD_FAILURE() << "no row " << id;
    return {};
  }
  void select_in_list(const std::string& id) {
    QListWidget* list = window->direct_print_list();
    list->clearSelection();
    for (int i = 0; i < list->count(); ++i)
      if (list->item(i)->data(Qt::UserRole).toString().toStdString() == id) list->item(i)->setSelected(true);
    turn();
  }
  // The item as the queue file on disk holds it; null before it is written.
  json saved_item(const std::string& id) {
    try {
      const json root = json::parse(qelvo_test::read_all(direct_print_queue_path()));
      for (const json& i : root.at("items"))
        if (i.value("id", "") == id) return i;
    } catch (const std::exception&) {
    }
    return nullptr;
  }
  // The printer takes its time to accept the kSlow-th PassInfo of a job.
  static constexpr std::size_t kSlow = 4;
  // Connected, a 200-row sheet queued and printed from the main button, up to the slow PassInfo;
  // `passes` is the job's pass count.
  void print_until_the_slow_pass(std::uint32_t& passes) {
    open_program();
    connect_in_window();
    passes = add_sheet("direct:1", 1, 200);
    ASSERT_GE(passes, 8u);
    const dw::Tuple info = tuple_of("pass_info");
    controller->add_rule({{.tuple = info}, {dw::Step::standard()}, static_cast<int>(kSlow - 1)});
    controller->add_rule({{.tuple = info}, {dw::Step::wait(std::chrono::milliseconds(2500)), dw::Step::standard()}});
    turn();
    main_button()->click();
    ASSERT_TRUE(wait([&] { return frames_of("pass_info") == kSlow; })) << service->direct_print_status_text;
  }
  bool finished() { return wait([&] { return !direct_print_operation_active(*service) && !service->direct_print_queue_run_active; }); }
};

// A kill -9 at a pass: the restored job says how many of its passes had reached the printer, as
// the wire had them, also when the window's thread never ran after the printer accepted them: the
// count reaches the queue file from the job's own thread.
TEST_F(DirectPrintQueueProgram, AKillAtAPassComesBackWithThePassesTheWireHad) {
  open_program();
  connect_in_window();
  const std::uint32_t passes = add_sheet("direct:1", 1, 200);
  ASSERT_GE(passes, 8u);
  constexpr std::size_t kAccepted = 6;
  controller->add_rule({{.outer_type = std::uint8_t{2}}, {dw::Step::standard()}, static_cast<int>(kAccepted)});
  controller->add_rule({{.outer_type = std::uint8_t{2}}, {}});  // the next raster is held: the job waits at a pass
  turn();
  ASSERT_EQ(main_text(), "Print");
  main_button()->click();
  ASSERT_TRUE(wait([&] { return frames_of("job_start") == 1; })) << service->direct_print_status_text;

  // From here the window's thread does nothing at all until the kill.
  const auto at_the_pass = [&] { return frames_of("pass_info") == kAccepted && rasters() == kAccepted + 1; };
  ASSERT_TRUE(qelvo_test::wait_until(at_the_pass, qelvo_test::kWaitLimit, std::chrono::milliseconds(20)));
  const auto file_has_them = [&] {
    const json saved = saved_item("direct:1");
    return saved.is_object() && saved.value("passes_accepted", 0u) == kAccepted;
  };
  ASSERT_TRUE(qelvo_test::wait_until(file_has_them, qelvo_test::kWaitLimit, std::chrono::milliseconds(5)))
      << "the queue file holds " << saved_item("direct:1").dump() << " while the printer accepted " << kAccepted
      << " passes";
  start_after_kill(kill_program());

  const QueueRow row = shown_row("direct:1");
  EXPECT_EQ(row.state, QueueItemState::queued);
  EXPECT_EQ(row.detail, "Restored after QELVO closed; press Print to start this job. When QELVO closed, at least " +
                            std::to_string(kAccepted) + " of its " + std::to_string(passes) + " passes (" +
                            std::to_string(direct_print_pass_percent(kAccepted, passes)) +
                            "%) had reached the printer: the sheet may be partly printed, so check it before printing "
                            "it again.");
}

// A kill -9 soon after a job starts, the printer holding a raster of it: at the job's first raster
// (only its JobStart accepted) and at its ninth (8 passes accepted within moments of the start,
// fewer than the queue file's interval between pass writes). From the JobStart's acceptance on, the
// job comes back as one that may be partly printed, never as one to start: the record of the start
// reaches the queue file before any pass goes out, whatever the window's thread does.
TEST_F(DirectPrintQueueProgram, AKillSoonAfterAJobStartsComesBackAsPossiblyPartlyPrinted) {
  for (const std::size_t accepted : {std::size_t{0}, std::size_t{8}}) {
    SCOPED_TRACE(accepted);
    controller = dw::ControllerDouble::standard();
    fs::remove(direct_print_queue_path());
    open_program();
    connect_in_window();
    const std::uint32_t passes = add_sheet("direct:1", 1, 400);
    ASSERT_GT(passes, accepted + 1);
    if (accepted != 0) {
      controller->add_rule({{.outer_type = std::uint8_t{2}}, {dw::Step::standard()}, static_cast<int>(accepted)});
    }
    controller->add_rule({{.outer_type = std::uint8_t{2}}, {}});  // the next raster is held
    turn();
    ASSERT_EQ(main_text(), "Print");
    main_button()->click();
    // From here the window's thread does nothing at all until the kill, which comes the moment
    // the printer has the raster it holds.
    ASSERT_TRUE(qelvo_test::wait_until([&] { return rasters() == accepted + 1; }, qelvo_test::kWaitLimit,
                                       std::chrono::milliseconds(1)));
    start_after_kill(kill_program());

    const QueueRow row = shown_row("direct:1");
    EXPECT_EQ(row.state, QueueItemState::queued);
    const std::string restored = "Restored after QELVO closed; press Print to start this job. When QELVO closed, ";
    EXPECT_EQ(row.detail.rfind(restored, 0), 0u) << row.detail;
    const std::string partly = ": the sheet may be partly printed, so check it before printing it again.";
    ASSERT_GE(row.detail.size(), partly.size()) << row.detail;
    EXPECT_EQ(row.detail.substr(row.detail.size() - partly.size()), partly) << row.detail;
    EXPECT_EQ(frames_of("pass_info"), accepted);
    close_program();
  }
}

// A kill -9 in a job's first moments: the printer has accepted its JobStart and has no raster of it
// yet, and the record of that acceptance has not reached the queue file (its write is held, as a
// slow disk holds it). The job comes back as one the printer may have begun: its start was on
// record before its first frame went.
TEST_F(DirectPrintQueueProgram, AKillBetweenTheJobStartsAcceptanceAndItsFirstRasterIsSaidAtTheNextStart) {
  open_program();
  connect_in_window();
  add_sheet("direct:1", 1, 200);
  DirectPrintQueueWriter& writer = direct_print_queue_writer(*service);
  std::mutex mutex;
  std::condition_variable changed;
  bool held = false;
  bool let_go = false;
  writer.set_write_hook_for_testing([&] {
    if (!writer.mark().job_started) return;
    std::unique_lock<std::mutex> lock(mutex);
    held = true;
    changed.notify_all();
    changed.wait(lock, [&] { return let_go; });
  });
  const auto release = [&] {
    {
      std::lock_guard<std::mutex> lock(mutex);
      let_go = true;
    }
    changed.notify_all();
  };
  turn();
  ASSERT_EQ(main_text(), "Print");
  main_button()->click();
  // From here the window's thread does nothing at all until the kill.
  const bool accepted = qelvo_test::wait_until([&] {
    std::lock_guard<std::mutex> lock(mutex);
    return held;
  });
  EXPECT_TRUE(accepted) << "the printer's acceptance of the JobStart never came to be written";
  EXPECT_EQ(frames_of("job_start"), 1u);
  EXPECT_EQ(rasters(), 0u) << "a raster went before the kill";
  const std::string left = qelvo_test::read_all(direct_print_queue_path());
  release();
  writer.set_write_hook_for_testing({});
  close_program();
  start_after_kill(left);

  const QueueRow row = shown_row("direct:1");
  EXPECT_EQ(row.state, QueueItemState::queued);
  EXPECT_EQ(row.detail,
            "Restored after QELVO closed; press Print to start this job. When QELVO closed, this job was starting at "
            "the printer, which may have begun it: the sheet may be partly printed, so check it before printing it "
            "again.");
}

// The configuration folder on a disk of its own, 4 MB: a tmpfs the child program mounts in a user
// and mount namespace of its own (util-linux unshare and mount), so that it works for a user who
// is not root and leaves no mount behind.
constexpr const char* kFullDiskEnv = "QELVO_DIRECT_PRINT_FULL_DISK";
constexpr int kNoNamespace = 77;

// Direct Print with the configuration folder full as Print is pressed: the first job does not
// start (no frame of it reaches the printer), its row and a notice say why and what to do, and the
// second waits too. Once room is made, Print prints both, once each; a start after them has
// nothing to print again. Runs only as the child of the test below, on its small disk.
TEST_F(DirectPrintQueueProgram, OnAFullConfigurationDiskNoJobStartsThatCannotBeRecorded) {
  const std::string disk = qelvo_test::env_or_empty(kFullDiskEnv);
  if (disk.empty()) return;
  qelvo_test::ScopedEnv on_the_disk{"QELVO_CONFIG_HOME", disk};
  open_program();
  connect_in_window();
  add_sheet("direct:1", 1, 40);
  add_sheet("direct:2", 2, 40);
  save_direct_print_queue(*service);
  wait_for_direct_print_queue_save(*service);
  ASSERT_TRUE(saved_item("direct:2").is_object());
  {
    std::ofstream filler(fs::path(disk) / "filler", std::ios::binary);
    const std::string block(1 << 16, 'f');
    while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) {
    }
  }
  turn();
  ASSERT_EQ(main_text(), "Print");
  main_button()->click();
  ASSERT_TRUE(finished()) << service->direct_print_status_text;
  EXPECT_EQ(frames_of("job_start"), 0u);
  EXPECT_EQ(rasters(), 0u);
  const QueueRow first = shown_row("direct:1");
  EXPECT_EQ(first.state, QueueItemState::queued);
  const std::string head = "Direct Print did not start sheet1: the Direct Print queue file that is to hold its start "
                           "cannot be saved (";
  const std::string tail = "), and a start after QELVO closed would not know that the printer may have begun it. Make "
                           "room on that disk, then press Print again.";
  EXPECT_EQ(first.detail.rfind(head, 0), 0u) << first.detail;
  EXPECT_NE(first.detail.find("No space left on device"), std::string::npos) << first.detail;
  ASSERT_GE(first.detail.size(), tail.size());
  EXPECT_EQ(first.detail.substr(first.detail.size() - tail.size()), tail) << first.detail;
  EXPECT_EQ(service->runtime_state.notice.title, "Direct Print not started");
  EXPECT_EQ(service->runtime_state.notice.message, first.detail);
  EXPECT_EQ(shown_row("direct:2").state, QueueItemState::queued);
  EXPECT_TRUE(service->direct_print_ready) << "the printer is as ready as before";
  const auto said_started = [&] {
    const std::vector<std::string> lines = service->runtime_state.log_lines();
    return std::count(lines.begin(), lines.end(), "[INFO] Direct Print started: sheet1");
  };
  EXPECT_EQ(said_started(), 0) << "a job that did not start is said started";

  fs::remove(fs::path(disk) / "filler");
  turn();
  ASSERT_EQ(main_text(), "Print");
  main_button()->click();
  ASSERT_TRUE(wait([&] {
    return item("direct:1").state_code == QueueItemState::completed && item("direct:2").state_code == QueueItemState::completed &&
           !direct_print_operation_active(*service);
  })) << service->direct_print_status_text;
  EXPECT_EQ(frames_of("job_start"), 2u);
  EXPECT_EQ(said_started(), 1);

  close_program();
  open_program();
  turn();
  EXPECT_EQ(shown_row("direct:1").state, QueueItemState::completed);
  EXPECT_EQ(shown_row("direct:2").state, QueueItemState::completed);
  EXPECT_NE(main_text(), "Print");  // nothing waits to be printed again
  EXPECT_EQ(frames_of("job_start"), 2u);
}

// The case above in a child of this program whose configuration folder is a disk of 4 MB.
TEST(DirectPrintFullDisk, NoJobStartsThatTheQueueFileCannotHold) {
  qelvo_test::TempDir home{"qelvo_dp_full_disk"};
  const fs::path disk = home.path() / "config";
  fs::create_directories(disk);
  std::vector<std::string> env = qelvo_test::this_environment();
  env.push_back(std::string(kFullDiskEnv) + "=" + disk.string());
  const std::string exe = fs::read_symlink("/proc/self/exe").string();
  const std::string mount = "mount -t tmpfs -o size=4m qelvo_config \"$1\" || exit " + std::to_string(kNoNamespace) +
                            "; exec \"$0\" --gtest_filter=DirectPrintQueueProgram.OnAFullConfigurationDiskNoJobStartsThatCannotBeRecorded";
  const fs::path log = home.path() / "child.log";
  qelvo_test::ChildProgram child;
  ASSERT_TRUE(child.start_program({"unshare", "--user", "--map-root-user", "--mount", "--", "/bin/sh", "-c", mount, exe,
                                   disk.string()},
                                  env, log));
  const int status = child.ended_status(std::chrono::minutes(5));
  const std::string output = qelvo_test::read_all(log);
  ASSERT_NE(status, -1) << "the child did not end\n" << output;
  if (WIFEXITED(status) && (WEXITSTATUS(status) == kNoNamespace ||
                            output.find("unshare: ") != std::string::npos)) {
    GTEST_SKIP() << "this machine gives this user no user and mount namespace to mount a small disk in: " << output;
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
  EXPECT_NE(output.find("[       OK ] DirectPrintQueueProgram.OnAFullConfigurationDiskNoJobStartsThatCannotBeRecorded"),
            std::string::npos)
      << output;
}

// A kill -9 right after the printer confirmed the job's end, while the program still waits for
// the printer to come to rest: the job comes back printed, never as partly printed or waiting.
TEST_F(DirectPrintQueueProgram, AKillAfterTheJobsEndComesBackPrinted) {
  open_program();
  dw::JobFlow flow = dw::job_flow_from_profile(*dps().profile);
  flow.idle_after_end = false;  // the terminal reply comes; the printer never reports rest after it
  flow.print_time = std::chrono::milliseconds(200);
  connect_in_window(&flow);
  const std::uint32_t passes = add_sheet("direct:1", 1, 60);
  turn();
  main_button()->click();
  ASSERT_TRUE(wait([&] {
    const json saved = saved_item("direct:1");
    return saved.is_object() && saved.value("state_code", "") == "completed";
  })) << saved_item("direct:1").dump();
  EXPECT_TRUE(direct_print_operation_active(*service));  // the job still waits for the printer's rest
  EXPECT_NE(item("direct:1").state_code, QueueItemState::completed);
  start_after_kill(kill_program());

  const QueueRow row = shown_row("direct:1");
  EXPECT_EQ(row.state, QueueItemState::completed);
  EXPECT_EQ(row.state_text, "Completed");
  EXPECT_EQ(row.detail, "The printer confirmed the end of this job before QELVO closed: the sheet is printed.");
  EXPECT_EQ(item("direct:1").passes_accepted, passes);
  turn();
  EXPECT_NE(main_text(), "Print");  // nothing waits to be printed
}

// The printer controller restarted between two jobs: the second job's first preamble command goes
// out on the dead connection. It says that none of its passes reached the printer (never the first
// job's count), and Print on it prints it again once the printer is connected anew.
TEST_F(DirectPrintQueueProgram, AJobThatSentNothingSaysSoAndPrintsAgainFromTheQueue) {
  open_program();
  connect_in_window();
  add_sheet("direct:1", 1, 40);
  const std::uint32_t second = add_sheet("direct:2", 2, 40);
  const dw::Tuple preamble = tuple_of(dps().profile->protocol.job_start_preamble.front());
  controller->add_rule({{.tuple = preamble}, {dw::Step::standard()}});        // job 1's
  controller->add_rule({{.tuple = preamble}, {dw::Step::reset_connection()}});  // job 2's: the controller is gone
  turn();
  main_button()->click();
  ASSERT_TRUE(finished()) << service->direct_print_status_text;
  ASSERT_EQ(item("direct:1").state_code, QueueItemState::completed) << item("direct:1").detail;
  ASSERT_EQ(item("direct:2").state_code, QueueItemState::failed) << item("direct:2").detail;
  EXPECT_EQ(frames_of("job_start"), 1u);
  const QueueRow failed = shown_row("direct:2");
  EXPECT_EQ(failed.percent, 0);
  const std::string none = "None of its " + std::to_string(second) + " passes had reached the printer when it stopped.";
  ASSERT_GE(failed.detail.size(), none.size());
  EXPECT_EQ(failed.detail.substr(failed.detail.size() - none.size()), none) << failed.detail;
  EXPECT_EQ(failed.detail.find("All "), std::string::npos) << failed.detail;
  EXPECT_EQ(item("direct:2").passes_accepted, 0u);

  // The controller is back on the same port; the operator connects and prints the job again.
  select_in_list("direct:2");
  connect_in_window();
  select_in_list("direct:2");
  EXPECT_EQ(main_text(), "Print");
  main_button()->click();
  ASSERT_TRUE(finished()) << service->direct_print_status_text;
  EXPECT_EQ(item("direct:2").state_code, QueueItemState::completed) << item("direct:2").detail;
  EXPECT_EQ(frames_of("job_start"), 2u);
  EXPECT_EQ(item("direct:1").state_code, QueueItemState::completed);  // printed once only
}

// A Cancel pressed while the printer has not yet accepted the pass just sent: the pass it then
// accepts counts. The cancelled job's count is the printer's.
TEST_F(DirectPrintQueueProgram, ACancelCountsThePassesThePrinterAccepted) {
  std::uint32_t passes = 0;
  ASSERT_NO_FATAL_FAILURE(print_until_the_slow_pass(passes));
  QToolButton* cancel = window->findChild<QToolButton*>("directPrintCancelButton");
  ASSERT_NE(cancel, nullptr);
  ASSERT_TRUE(wait([&] { return cancel->isEnabled(); }));
  cancel->click();
  ASSERT_TRUE(finished()) << service->direct_print_status_text;
  ASSERT_EQ(item("direct:1").state_code, QueueItemState::cancelled) << item("direct:1").detail;
  // Every PassInfo the double received it accepted (no PassEnd went out).
  const std::size_t wire = frames_of("pass_info");
  EXPECT_EQ(wire, kSlow);
  EXPECT_EQ(item("direct:1").passes_accepted, wire);
  const std::string reached = std::to_string(wire) + " of its " + std::to_string(passes) + " passes (" +
                              std::to_string(direct_print_pass_percent(static_cast<std::uint32_t>(wire), passes)) +
                              "%) had reached the printer when it stopped";
  EXPECT_NE(shown_row("direct:1").detail.find(reached), std::string::npos) << shown_row("direct:1").detail;
  EXPECT_EQ(shown_row("direct:1").percent, direct_print_pass_percent(static_cast<std::uint32_t>(wire), passes));
}

// SIGTERM (a logout, a shutdown) while a job prints ends the program as File > Exit does, which
// cannot wait for the job: the job is stopped as the operator's Cancel stops it, the program's end
// does not wait for the rest of it, and the queue keeps it with the passes that reached the printer:
// the signal comes while the printer has not yet accepted the PassInfo just sent, and the pass it
// accepts while the job is stopped counts too.
TEST_F(DirectPrintQueueProgram, ASignalThatEndsTheProgramStopsAPrintingJob) {
  std::uint32_t passes = 0;
  ASSERT_NO_FATAL_FAILURE(print_until_the_slow_pass(passes));
  const dw::Tuple info = tuple_of("pass_info");
  const dw::Tuple cancel = tuple_of("cancel");
  ryn::app::OrderlyEnd orderly(&ryn::qtui::end_main_window);
  ASSERT_EQ(::raise(SIGTERM), 0);
  ASSERT_TRUE(qelvo_test::wait_until([&] {
    QApplication::processEvents();
    return !window->isVisible();
  }));
  // The window closed with the words of the stop; the program's end waits for the job's stop only.
  const std::string log = window->log_view()->toPlainText().toStdString();
  EXPECT_NE(log.find("[WARN] QELVO received SIGTERM (a logout, a shutdown or kill): it ends as File > Exit does."),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("[WARN] Exiting: the printer operation in progress is stopped"), std::string::npos) << log;
  ASSERT_EQ(dps().task.wait_for(qelvo_test::kDirectPrintTaskEndLimit), std::future_status::ready);
  window.reset();
  callbacks = {};
  service.reset();
  std::size_t sent = 0;
  std::size_t cancels = 0;
  for (const dw::ReceivedFrame& f : controller->frames()) {
    sent += f.message && f.message->tuple == info;
    cancels += f.message && f.message->tuple == cancel;
  }
  EXPECT_EQ(sent, kSlow);  // each of them the double accepted
  EXPECT_GE(cancels, 1u);
  const json saved = saved_item("direct:1");
  ASSERT_TRUE(saved.is_object());
  EXPECT_EQ(saved["state_code"], "queued");
  EXPECT_EQ(saved["passes_accepted"], kSlow);
  EXPECT_NE(saved["detail"].get<std::string>().find("at least " + std::to_string(kSlow) + " of its " +
                                                    std::to_string(passes) + " passes"),
            std::string::npos)
      << saved.dump();
}

// A protective alarm opens a box that names it and gives its cause and remedy in the profile's
// words; only the anti-collision protection asks for the carriage path, platform height and servo
// state to be checked. The alarms: the test profile's media-empty alarm, one for each other code
// of its diagnostic catalogue, and the controller's anti-collision protection (error 012008, a
// catalogue entry of its own).
struct AlarmBox {
  const char* name;  // the profile's alarm
  std::int64_t code;
  std::string title;
  std::string body;
};

void PrintTo(const AlarmBox& c, std::ostream* os) { *os << c.name; }

class DirectPrintAlarmBox : public DirectPrintQueueProgram, public ::testing::WithParamInterface<AlarmBox> {
 protected:
  void declare_alarms() {
    json catalog = json::parse(qelvo_test::read_all(qelvo_test::direct_print_profile_folder() / "assets" / "error_catalog.json"));
    catalog["entries"].push_back({{"code", 12008}, {"source_code", "E12008"}, {"module", "Error"}, {"type", "Motion"},
                                  {"summary", "Anti-collision protection"},
                                  {"reason", "The carriage met an obstruction on its path."},
                                  {"solution", "Remove the obstruction."}});
    catalog["record_count"] = catalog["entries"].size();
    const std::string text = catalog.dump(2);
    profile_files["assets/error_catalog_alarms.json"] = text;
    json& protocol = profile["protocol"];
    protocol["diagnostics"]["catalog_relative_path"] = "assets/error_catalog_alarms.json";
    protocol["diagnostics"]["catalog_sha256"] = ryn::sha256_hex(text);
    protocol["diagnostics"]["expected_entries"] = catalog["entries"].size();
    const json media = protocol["protective_alarms"]["media_empty"];
    for (const auto& [name, summary, code] : {std::tuple{"ink_low", "Ink low", 21}, {"head_temperature", "Head temperature out of range", 33},
                                               {"anti_collision", "Anti-collision protection", 12008}}) {
      const std::string predicate = std::string(name) + "_status";
      protocol["status_predicates"][predicate] = {{"102", code}};
      json alarm = media;
      alarm["summary"] = summary;
      alarm["diagnostic_code"] = code;
      alarm["active_statuses"] = {predicate};
      protocol["protective_alarms"][name] = alarm;
    }
  }
};

TEST_P(DirectPrintAlarmBox, TheBoxGivesTheProfilesCauseAndRemedy) {
  const AlarmBox& c = GetParam();
  declare_alarms();
  open_program();
  ASSERT_TRUE(dps().profile) << dps().profile_error;
  connect_in_window();
  // The box is answered once it shows: its title and text are kept, Close pressed.
  QString title, body;
  QTimer watch;
  watch.setInterval(5);
  QObject::connect(&watch, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr || !box->isVisible()) return;
    title = box->windowTitle();
    body = box->text();
    for (QAbstractButton* button : box->buttons())
      if (button->text() == "Close") button->click();
  });
  watch.start();
  ASSERT_TRUE(controller->report_board_status({{100, 0}, {101, 0}, {102, c.code}}));
  ASSERT_TRUE(wait([&] {
    dps().last_control_poll = {};
    return !title.isEmpty();
  })) << service->direct_print_status_text;
  EXPECT_EQ(dps().protective_alarm.name, c.name);
  EXPECT_EQ(title.toStdString(), c.title);
  EXPECT_EQ(body.toStdString(), c.body);
  EXPECT_EQ(body.contains("carriage path"), std::string(c.name) == "anti_collision") << body.toStdString();
  turn();
  EXPECT_EQ(frames_of("alarm_reset"), 0u);  // Close sends nothing
}

const std::string kUnlockWords =
    "Unlock sends the exact PrintExp Release command and waits for a fresh released status. Printing will not resume "
    "automatically.";

INSTANTIATE_TEST_SUITE_P(
    Alarms, DirectPrintAlarmBox,
    ::testing::Values(
        AlarmBox{"media_empty", 17, "Printer protective alarm: Media empty",
                 "Media empty. Press Unlock only after the cause is removed.\n\nCause: The film roll ran out.\nRemedy: "
                 "Load a new roll and release the alarm.\n\n" + kUnlockWords},
        AlarmBox{"ink_low", 21, "Printer protective alarm: Ink low",
                 "Ink low. Press Unlock only after the cause is removed.\n\nCause: An ink tank is below its warning "
                 "level.\nRemedy: Refill the tank.\n\n" + kUnlockWords},
        AlarmBox{"head_temperature", 33, "Printer protective alarm: Head temperature out of range",
                 "Head temperature out of range. Press Unlock only after the cause is removed.\n\n" + kUnlockWords},
        AlarmBox{"anti_collision", 12008, "Printer protective alarm: Anti-collision protection",
                 "Anti-collision protection. Press Unlock only after the cause is removed.\n\nCause: The carriage met "
                 "an obstruction on its path.\nRemedy: Remove the obstruction.\n\nAnti-collision protection is "
                 "active (printer error 012008). Remove the obstruction and confirm that the carriage path, platform "
                 "height, and servo state are safe. " + kUnlockWords}),
    [](const ::testing::TestParamInfo<AlarmBox>& info) { return std::string(info.param.name); });

// The connection drops in the middle of a job, at the raster of a pass. When the same controller
// takes the new connection it still prints the job: the raster goes again, once, and the job goes
// on to its end. When the controller restarted it comes back at rest and knows nothing of the job:
// the job ends there, in words, and nothing more of it reaches the printer; Print prints it again.
struct MidJobDrop {
  const char* name;
  bool restarted;   // the controller restarts: its job and its printing state are gone
  bool greets;      // the new connection opens with the board's status
  std::string said;  // how the row's detail begins ("" for a job that goes on); {pass}: the raster's pass
};

void PrintTo(const MidJobDrop& c, std::ostream* os) { *os << c.name; }

class DirectPrintMidJobDrop : public DirectPrintQueueProgram, public ::testing::WithParamInterface<MidJobDrop> {};

TEST_P(DirectPrintMidJobDrop, OnlyTheControllerThatStillHoldsTheJobGetsTheRestOfIt) {
  const MidJobDrop& c = GetParam();
  profile["protocol"]["raster_ack_recovery"]["disconnect_wait_ms"] = 50;
  profile["protocol"]["raster_ack_recovery"]["settle_ms"] = 10;
  open_program();
  connect_in_window();
  const std::uint32_t passes = add_sheet("direct:1", 1, 200);
  constexpr std::uint32_t kAccepted = 4;  // the drop comes at the raster of pass 5
  ASSERT_GT(passes, kAccepted + 1);
  controller->set_status_on_connect(c.greets);
  controller->add_rule({{.outer_type = std::uint8_t{2}}, {dw::Step::standard()}, static_cast<int>(kAccepted)});
  controller->add_rule({{.outer_type = std::uint8_t{2}},
                        {c.restarted ? dw::Step::restart_controller() : dw::Step::reset_connection()}});
  const std::size_t first = controller->connections();
  turn();
  ASSERT_EQ(main_text(), "Print");
  main_button()->click();
  ASSERT_TRUE(finished()) << service->direct_print_status_text;
  EXPECT_EQ(controller->connections(), first + 1);  // one reconnect, no retry
  std::vector<dw::ReceivedFrame> rasters, after;
  for (const dw::ReceivedFrame& f : controller->frames()) {
    if (f.outer_type == 2) rasters.push_back(f);
    if (f.connection > first) after.push_back(f);
  }
  ASSERT_GT(rasters.size(), kAccepted);
  const dw::ReceivedFrame& dropped = rasters[kAccepted];
  EXPECT_EQ(dropped.connection, first);
  if (c.said.empty()) {
    EXPECT_EQ(item("direct:1").state_code, QueueItemState::completed) << item("direct:1").detail;
    ASSERT_EQ(rasters.size(), passes + 1u);  // every pass's, and the dropped one's once more
    EXPECT_EQ(rasters[kAccepted + 1].connection, first + 1);
    EXPECT_EQ(rasters[kAccepted + 1].sequence, dropped.sequence);
    EXPECT_EQ(rasters[kAccepted + 1].bytes, dropped.bytes);
    EXPECT_EQ(frames_of("job_start"), 1u);
    return;
  }
  // Nothing of the job went to the restarted controller; the row says what reached the printer.
  EXPECT_TRUE(after.empty()) << after.size() << " frames reached the restarted controller";
  const QueueRow row = shown_row("direct:1");
  EXPECT_EQ(row.state, QueueItemState::failed);
  EXPECT_EQ(row.state_text, "Failed");
  std::string said = c.said;
  said.replace(said.find("{pass}"), 6, std::to_string(kAccepted + 1));
  EXPECT_EQ(row.detail, said + " Nothing more of the job was sent; print it again. " +
                            std::to_string(kAccepted) + " of its " + std::to_string(passes) + " passes (" +
                            std::to_string(direct_print_pass_percent(kAccepted, passes)) +
                            "%) had reached the printer when it stopped: the sheet may be partly printed, so check it "
                            "before printing it again.");
  EXPECT_EQ(item("direct:1").passes_accepted, kAccepted);

  // The operator connects to the restarted controller and prints the job again, whole.
  select_in_list("direct:1");
  connect_in_window();
  select_in_list("direct:1");
  ASSERT_EQ(main_text(), "Print");
  main_button()->click();
  ASSERT_TRUE(finished()) << service->direct_print_status_text;
  EXPECT_EQ(item("direct:1").state_code, QueueItemState::completed) << item("direct:1").detail;
  EXPECT_EQ(frames_of("job_start"), 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Controllers, DirectPrintMidJobDrop,
    ::testing::Values(
        MidJobDrop{"SameControllerStillPrinting", false, true, ""},
        MidJobDrop{"RestartedAndIdle", true, true,
                   "The printer restarted in the middle of the job: when Direct Print reconnected to send the raster of "
                   "pass {pass} again, the printer reported an idle status and no longer held the job."},
        MidJobDrop{"RestartedAndSilent", true, false,
                   "When Direct Print reconnected to send the raster of pass {pass} again, the printer sent no status "
                   "within 3000 ms, so it did not show that it still held the job (it may have restarted)."}),
    [](const ::testing::TestParamInfo<MidJobDrop>& info) { return std::string(info.param.name); });

}  // namespace
