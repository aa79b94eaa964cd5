// The Direct Print queue in the program as the operator meets it, against the printer-controller
// double (its own frame codec, on a thread of this test; it shares no code with the client): the
// real main window over the runtime service with the program's hooks, offscreen, the synthetic
// profile beside the program. What a kill -9 leaves of the queue is its file as the last write
// left it: the test copies the file at the moment of the kill, lets the program go, and starts it
// again from the copy.

#include <gtest/gtest.h>

#include <signal.h>

#include <QApplication>
#include <QListWidget>
#include <QPushButton>
#include <QSettings>
#include <QPlainTextEdit>
#include <QToolButton>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/orderly_end.h"
#include "directprint/config/job_plan.h"
#include "directprint/config/job_test_support.h"
#include "directprint/support/controller_double.h"
#include "directprint/support/controller_profile.h"
#include "runtime/core/main_window_service.h"
#include "runtime/core/product_qt_runtime_service.h"
#include "runtime/jobs/direct_print_queue.h"
#include "runtime/wiring/direct_print_runtime_fixture.h"
#include "runtime/wiring/direct_print_state.h"
#include "runtime/wiring/program_runtime_hooks.h"
#include "support/direct_print_fixture.h"
#include "support/direct_print_service_release.h"
#include "support/file_bytes.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"
#include "ui/dialogs/output_settings_dialog.h"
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
  fs::path profiles = ryn::program_direct_print_profile_folder();
  json profile = direct_print_runtime_fixture::runnable_profile();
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
  void TearDown() override {
    close_program();
    std::error_code ignored;
    fs::remove_all(profiles, ignored);
  }

  // The program starts: the profile beside it, the printer at the double's port.
  void open_program() {
    std::error_code ignored;
    fs::remove_all(profiles, ignored);
    fs::copy(qelvo_test::direct_print_profile_folder(), profiles, fs::copy_options::recursive);
    std::ofstream(profiles / "synthetic_dtf.json") << profile.dump(2);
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
  open_program();
  connect_in_window();
  const std::uint32_t passes = add_sheet("direct:1", 1, 200);
  ASSERT_GE(passes, 8u);
  constexpr std::size_t kSlow = 4;  // the printer takes its time to accept this PassInfo
  const dw::Tuple info = tuple_of("pass_info");
  controller->add_rule({{.tuple = info}, {dw::Step::standard()}, static_cast<int>(kSlow - 1)});
  controller->add_rule({{.tuple = info}, {dw::Step::wait(std::chrono::milliseconds(2500)), dw::Step::standard()}});
  turn();
  main_button()->click();
  ASSERT_TRUE(wait([&] { return frames_of("pass_info") == kSlow; })) << service->direct_print_status_text;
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
// does not wait for the rest of it, and the queue keeps it with the passes that reached the printer.
TEST_F(DirectPrintQueueProgram, ASignalThatEndsTheProgramStopsAPrintingJob) {
  open_program();
  connect_in_window();
  const std::uint32_t passes = add_sheet("direct:1", 1, 200);
  ASSERT_GE(passes, 8u);
  constexpr std::size_t kSlow = 4;  // the printer takes its time from the fourth PassInfo on
  const dw::Tuple info = tuple_of("pass_info");
  controller->add_rule({{.tuple = info}, {dw::Step::standard()}, static_cast<int>(kSlow - 1)});
  controller->add_rule({{.tuple = info}, {dw::Step::wait(std::chrono::milliseconds(2500)), dw::Step::standard()}});
  turn();
  main_button()->click();
  ASSERT_TRUE(wait([&] { return frames_of("pass_info") == kSlow; })) << service->direct_print_status_text;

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
  for (const dw::ReceivedFrame& f : controller->frames()) sent += f.message && f.message->tuple == info;
  EXPECT_LT(sent, passes);
  const json saved = saved_item("direct:1");
  ASSERT_TRUE(saved.is_object());
  EXPECT_EQ(saved["state_code"], "queued");
  EXPECT_NE(saved["detail"].get<std::string>().find("had reached the printer"), std::string::npos) << saved.dump();
}

}  // namespace
