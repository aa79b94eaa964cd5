// The Output settings command and the Direct Print settings command in the program's service, with
// fake dialogs that accept chosen values or cancel: what is refused and why, what reaches
// settings.json, what happens to the retained connection and to the device settings waiting for
// the printer, and the live Step and BiDir callbacks of the open Direct Print settings dialog.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "directprint/client/client_impl.h"
#include "directprint/support/controller_double.h"
#include "runtime/core/product_qt_runtime_service.h"
#include "runtime/core/runtime_desktop.h"
#include "runtime/jobs/direct_print_queue.h"
#include "runtime/wiring/direct_print_state.h"
#include "runtime/wiring/program_runtime_hooks.h"
#include "settings/settings_file.h"
#include "settings/settings_file_load.h"
#include "support/direct_print_fixture.h"
#include "support/direct_print_service_release.h"
#include "support/localhost.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace {

namespace fs = std::filesystem;
namespace dp = ryn::direct_print;
namespace dw = qelvo_test::dpwire;
using namespace ryn::gui::runtime;
using nlohmann::json;
using ryn::OutputSettingsDialogRequest;
using ryn::qtui::CommandResult;
using ryn::qtui::MainWindowCommand;
using ryn::qtui::QueueItemState;
using Options = std::map<std::string, std::string>;

// The refusal callback handed to the open Output dialog and the command result after it closes are
// both compared with this one text, so the two must stay word for word the same.
constexpr const char* kActiveText =
    "Direct Print printer settings cannot change while a Direct Print session or queued job exists. Complete or "
    "cancel and drain the current work first.";
// Expected on the status line as it stands and in the log behind "[INFO] ": the save itself
// succeeded and the write to the printer is still to come.
constexpr const char* kDeferredText =
    "Direct Print settings saved; device application is deferred until the current printer operation reaches a "
    "safe Ready state.";

// Releases a fake print task that waits for it.
struct Gate {
  std::promise<void> promise;
  // A shared future can be copied into the fake print task, which then waits on its own copy
  // instead of reaching back into the fixture from its thread.
  std::shared_future<void> opened = promise.get_future().share();
  // Setting a promise twice throws std::future_error. The flag makes open() repeatable, which is
  // needed because a test may open the gate and TearDown opens it again.
  bool done = false;
  void open() {
    if (!done) promise.set_value();
    done = true;
  }
};

// A test normally calls start() with the settings to begin from, then connect_to_double() if it
// needs a Ready printer, then sets edit_output or edit_options and issues the command. The
// commands run the real service code; the dialogs, the message box and the print task are fakes.
// State is read from three places: the service, settings.json and the controller double.
class SettingsFlows : public ::testing::Test {
 protected:
  // Declaration order matters here: the environment variable and the profile folder below are
  // built from home.path(), so home has to come first and is destroyed after them.
  qelvo_test::TempDir home{"qelvo_settings_flows"};
  qelvo_test::ScopedEnv env{"QELVO_CONFIG_HOME", home.path().string()};
  const qelvo_test::ProgramProfileFolder profiles{home.path() / "direct_print_profiles"};
  std::unique_ptr<dw::ControllerDouble> controller = dw::ControllerDouble::standard();
  std::shared_ptr<ProductQtRuntimeService> service;
  ryn::qtui::MainWindowCallbacks callbacks;

  // The fake dialogs: the Output dialog applies `edit_output` to the request it was given and
  // keeps what the runtime's refusal says of the edit (then accepts regardless, as if the printer's
  // state changed after OK), the Direct Print settings dialog applies `edit_options` and calls
  // `while_open` with its callbacks; each accepts unless told to cancel. Message boxes over the
  // window are kept as title and text.
  std::function<void(OutputSettingsDialogRequest&)> edit_output = [](OutputSettingsDialogRequest&) {};
  // Receives the option map the dialog hands back, so a test changes single entries by key and
  // leaves the others as the dialog got them.
  std::function<void(Options&)> edit_options = [](Options&) {};
  std::function<void(const ryn::DirectPrintLiveCalibrationCallbacks&)> while_open =
      [](const ryn::DirectPrintLiveCalibrationCallbacks&) {};
  // One flag answers for both dialogs. Setting it to false still runs the edit functions, so a
  // cancelled dialog returns edited values that the command has to ignore.
  bool accept = true;
  // Tells a refusal made before the dialog opens (the count stays 0) from one made after it was
  // accepted.
  int output_dialogs = 0;
  std::string refusal_said;
  std::vector<std::pair<std::string, std::string>> boxes;
  std::vector<bool> live_flags;  // what the Direct Print settings dialog was told, per opening

  Gate gate;

  void SetUp() override {
    // The changes below are made on the JSON in memory, before install() is given the profile, so
    // each test starts with a profile already shaped for it.
    json profile = qelvo_test::synthetic_profile_json();
    json& watchdogs = profile["protocol"]["watchdogs_ms"];
    // These limits, in milliseconds, bound how long a failed connection attempt can last, and
    // connect_to_double() relies on such an attempt ending by itself.
    watchdogs["outer_accept"] = 3000;
    watchdogs["semantic_reply"] = 3000;
    watchdogs["status_transition"] = 3000;
    // A held jog: the real printer task that runs until its release is posted.
    json& ops = profile["operations"];
    // jog_left starts as a copy of jog_forward and gets its own delay afterwards; the other way
    // round, the copy would overwrite the delay.
    ops["jog_left"] = ops["jog_forward"];
    ops["jog_left"]["start_repeat_delay_ms"] = 150;
    profile["protocol"]["commands"]["jog_hold"]["repeat_ms"] = 100;
    profiles.install(profile);

    ProductGuiRuntimeDesktop desktop;
    desktop.show_output_dialog = [this](const OutputSettingsDialogRequest&, OutputSettingsDialogRequest& edited,
                                        ryn::UiLanguage, const ryn::OutputSettingsRefusal& refusal) {
      ++output_dialogs;
      // The edit comes before the refusal check, so the callback judges the changed request and
      // not the one the dialog opened with. An empty answer means no objection, and "(none)" marks
      // that no callback was passed at all.
      edit_output(edited);
      refusal_said = refusal ? refusal(edited) : "(none)";
      return accept;
    };
    desktop.show_message_box = [this](std::uint64_t, const std::string& title, const std::string& text,
                                      std::int32_t) { boxes.emplace_back(title, text); };
    desktop.show_direct_print_settings_dialog =
        [this](const dp::DirectPrintProfile&, const Options&, bool live, ryn::UiLanguage, Options& edited,
               const ryn::DirectPrintLiveCalibrationCallbacks* live_callbacks) {
          live_flags.push_back(live);
          // The live callbacks may be absent, hence the null check. They run before the options
          // are edited, while the command is still waiting for the dialog to return.
          if (live_callbacks != nullptr) while_open(*live_callbacks);
          edit_options(edited);
          return accept;
        };
    // The fakes capture the fixture and have to be in place before a test issues a command that
    // opens a dialog; TearDown swaps in an empty desktop so that they do not outlive it.
    install_product_gui_runtime_desktop(std::move(desktop));
  }
  void TearDown() override {
    // The fake print waits without a timeout, so the gate opens before the service is released.
    // Otherwise a test that stops halfway through a print would leave that task waiting.
    gate.open();
    // The callbacks are dropped before the service they work on is released, and the desktop with
    // its captured fixture pointer goes last.
    callbacks = {};
    qelvo_test::release_direct_print_service(service);
    install_product_gui_runtime_desktop({});
  }

  // Points Direct Print at the double on the loopback address, with the port the double reports.
  // The TCP fields keep their defaults, which is why a later test expects port 9100 there.
  ryn::RipSettings direct_settings() const {
    ryn::RipSettings s;
    s.output_target = "hoson_direct";
    s.output_direct_profile_id = "synthetic_dtf";
    s.output_direct_host = "127.0.0.1";
    s.output_direct_port = controller->port();
    return s;
  }
  // settings.json holds the settings; the program's service starts on them. The helpers below
  // report a failure to the test, which stops there (ASSERT_TRUE on the result).
  ::testing::AssertionResult start(const ryn::RipSettings& settings) {
    // The settings go through the file: they are saved here and loaded again when the callbacks
    // are made, so the service starts on what settings.json really gives back.
    if (!ryn::save_rip_settings(settings)) return ::testing::AssertionFailure() << "settings.json not saved";
    ProductQtRuntimeServiceOptions options;
    options.hooks = make_program_runtime_hooks();
    options.hardware_concurrency = [] { return 2u; };
    // This call fills in the service pointer. dps() dereferences it, so the task runner can be
    // replaced only after this line.
    callbacks = make_product_qt_callbacks(ryn::load_rip_settings(), ryn::JobSettings{}, false, &service, options);
    // Prints wait for the gate; everything else goes to the double.
    dps().task_runner = [opened = gate.opened](const DirectPrintTaskCall& call) {
      // The jog, connection and device setting tasks take the real client path to the double. Only
      // "print" is faked, so a print can be held open for as long as a test needs.
      if (call.operation != "print") return run_direct_print_client_call(call);
      dp::DirectPrintRunProgress progress;
      // Reported before the wait, so the live values reach the service while the print still
      // counts as running. start_print() waits for the 110, and the open-dialog test checks both
      // numbers.
      progress.live_adjustment_known = true;
      progress.live_step = 110;
      progress.live_bidir = 0.35;
      call.progress(progress);
      opened.wait();
      dp::DirectPrintRunResult r;
      r.success = true;
      // The print ends in READY, the state in which device settings that were put off during the
      // print can be written.
      r.session_status.state = dp::DirectPrintSessionState::READY;
      return r;
    };
    return ::testing::AssertionSuccess();
  }
  // Valid only after start(), since it dereferences the service.
  RuntimeDirectPrintState& dps() { return direct_print_state(*service); }
  // Matches a whole log line, including its "[INFO] " or "[ERROR] " prefix; a line that merely
  // contains the text does not count.
  bool has_log(const std::string& line) const {
    for (const std::string& l : service->runtime_state.log_lines())
      if (l == line) return true;
    return false;
  }
  // The window shows no command result: a refusal reaches the operator in a box over the window
  // and on the status line.
  ::testing::AssertionResult said(const CommandResult& result) const {
    // Looks at the newest box only, so an earlier box with the same text cannot hide that a later
    // one says something else. The empty check guards the call to back().
    if (boxes.empty() || boxes.back() != std::make_pair(std::string("Output Settings"), result.message))
      return ::testing::AssertionFailure() << "no box says: " << result.message;
    if (service->runtime_state.status_text() != result.message)
      return ::testing::AssertionFailure() << "the status line says: " << service->runtime_state.status_text();
    return ::testing::AssertionSuccess();
  }
  // Takes a snapshot before each check, so a condition on the service sees the state that call
  // leaves behind. Waits that concern only the double use wait_until directly, without touching
  // the service.
  bool poll_until(const std::function<bool()>& done) {
    return qelvo_test::wait_until([&] {
      (void)callbacks.snapshot();
      return done();
    });
  }
  // The Direct Print list's "settings" token, as the window sends it.
  void open_direct_print_settings() { callbacks.run_direct_print_queue_command({}, "settings", 0); }
  // Goes straight to execute(), so the tests can compare the status, code and message that the
  // window itself does not show.
  CommandResult output_command() {
    ryn::qtui::MainWindowCommandRequest request;
    request.command = MainWindowCommand::output;
    return service->execute(request, {});
  }
  // Returns the raw text, so comparing two readings shows whether a command changed the file at
  // all. A file that cannot be opened reads as an empty string.
  std::string settings_file_text() const {
    std::ifstream in(home.path() / "QELVO" / "settings.json");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  ::testing::AssertionResult connect_to_double() {
    // Checked first because the next line dereferences the profile; the status text goes into the
    // failure to tell why there is none.
    if (!dps().profile) return ::testing::AssertionFailure() << "no profile: " << service->direct_print_status_text;
    const dp::DirectPrintProfile& p = *dps().profile;
    // Converts the profile's tuple type to the double's own, so the rules follow whatever commands
    // the profile defines.
    const auto tuple = [](const dp::DirectPrintSemanticTuple& t) { return dw::Tuple{t.type, t.group, t.value}; };
    controller->add_rule({{.tuple = tuple(p.protocol.commands.at("probe").tuple)},
                          {dw::Step::standard(), dw::Step::reply(tuple(*p.protocol.commands.at("probe").reply_tuple))}});
    controller->add_rule({{.tuple = tuple(p.protocol.commands.at("read_config").tuple)},
                          {dw::Step::standard(), dw::Step::reply(dw::Tuple{11, 3, 1})}});
    // Counted before the attempt starts: a connection left from earlier must not pass for the new
    // one when a test connects a second time.
    const std::size_t before = controller->connections();
    start_direct_print_connection(*service, 0);
    // A connection attempt that fails ends by the client's own watchdogs, and the wait with it.
    const auto connected = [&] { return controller->connections() > before && controller->connected(); };
    // The wait also ends when the attempt is over without a connection, so connected() is asked
    // again before the status is sent. A failed attempt therefore goes on to the Ready check below
    // and is reported there with its reason.
    if (poll_until([&] { return connected() || !direct_print_operation_active(*service); }) && connected())
      controller->send_status({{100, 0}, {101, 0}, {102, 0}});
    // The end of the operation proves nothing about its success, so the Ready flag is tested
    // separately afterwards.
    if (!poll_until([&] { return !direct_print_operation_active(*service); }))
      return ::testing::AssertionFailure() << "the connection attempt does not end";
    if (!service->direct_print_ready)
      return ::testing::AssertionFailure() << "not Ready: " << service->direct_print_status_text;
    return ::testing::AssertionSuccess();
  }
  // Places an item directly in the queue in any state, without running it. Order numbers start at
  // 1: an empty queue gives the first item size 0 + 1.
  DirectPrintQueueItem& add_item(const std::string& id, QueueItemState state) {
    DirectPrintQueueItem item;
    item.id = id;
    item.title = id;
    item.output_path = (home.path() / (id + ".prt")).string();
    // Puts a real file behind the item's output path. Its content does not matter here, since the
    // fake print never reads it.
    std::ofstream(item.output_path) << "prt";
    item.order_index = service->direct_print_queue.size() + 1;
    item.state_code = state;
    service->direct_print_queue.push_back(item);
    return service->direct_print_queue.back();
  }
  // Print on a Ready connection: the one queued item runs (and waits for the gate).
  ::testing::AssertionResult start_print() {
    // Needs a Ready connection from connect_to_double(). Marking the run as active and starting
    // the next task by hand stands for the operator's Print.
    add_item("direct:1", QueueItemState::queued);
    service->direct_print_queue_run_active = true;
    start_next_direct_print_task(*service);
    if (!direct_print_operation_active(*service))
      return ::testing::AssertionFailure() << "the print did not start: " << service->direct_print_status_text;
    // 110 is the step the fake print reports, so seeing it shows that progress has arrived and not
    // merely that the task was started. The wait also ends if the print stops early, and the
    // second comparison tells the two apart.
    if (!poll_until([&] { return dps().live_step == 110 || !direct_print_operation_active(*service); }) ||
        dps().live_step != 110)
      return ::testing::AssertionFailure() << "the print reported no live values: " << service->direct_print_status_text;
    return ::testing::AssertionSuccess();
  }
};

// A port outside the range falls back to the default and is not clamped: 65536 and -1 both become
// 9100, not 65535 or 1, while 65535 is kept as the highest valid value. An empty host becomes
// 127.0.0.1.
TEST_F(SettingsFlows, OutputSavesTheEditedValuesWithTheTcpEndpointBroughtIntoRange) {
  ASSERT_TRUE(start(ryn::RipSettings{}));
  struct Case {
    std::string host;
    std::int32_t port;
    std::string saved_host;
    std::int32_t saved_port;
  };
  for (const Case& c : {Case{"", 0, "127.0.0.1", 9100}, Case{"printer.lan", 65536, "printer.lan", 9100},
                        Case{"10.0.0.7", 65535, "10.0.0.7", 65535}, Case{"10.0.0.8", -1, "10.0.0.8", 9100}}) {
    SCOPED_TRACE(c.host + ":" + std::to_string(c.port));
    // The lambda holds a reference to the loop's case, so it is good for this round only; a new
    // edit replaces it before the next command after the loop.
    edit_output = [&c](OutputSettingsDialogRequest& r) {
      // Upper case on purpose: the target and the units are expected back in lower case.
      r.output_target = "TCP";
      r.output_tcp_host = c.host;
      r.output_tcp_port = c.port;
      r.display_units = "MM";
    };
    const CommandResult result = output_command();
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.code, "product_gui_runtime.settings_output");
    EXPECT_EQ(result.message, "Output settings saved.");
    const ryn::RipSettings saved = ryn::load_rip_settings();
    EXPECT_EQ(saved.output_target, "tcp");
    EXPECT_EQ(saved.output_tcp_host, c.saved_host);
    EXPECT_EQ(saved.output_tcp_port, c.saved_port);
    EXPECT_EQ(saved.display_units, "mm");
    // The saved file, the service's settings and the state shown by the window are separate
    // copies, and a successful save has to update each.
    EXPECT_EQ(service->rip_settings.output_tcp_port, c.saved_port);
    EXPECT_EQ(service->runtime_state.output_target, "tcp");
  }

  // A cancelled dialog saves nothing.
  const std::string before = settings_file_text();
  accept = false;
  // The fake still changes the port to 9300 before it cancels, so an unchanged file proves that
  // the edit was thrown away.
  edit_output = [](OutputSettingsDialogRequest& r) { r.output_tcp_port = 9300; };
  const CommandResult cancelled = output_command();
  EXPECT_EQ(cancelled.status, 5);
  EXPECT_EQ(cancelled.code, "product_gui_runtime.output_cancelled");
  EXPECT_EQ(cancelled.message, "Output settings dialog cancelled.");
  EXPECT_TRUE(settings_file_text() == before);
}

TEST_F(SettingsFlows, OutputIsRefusedWhileAPrinterTaskRuns) {
  ASSERT_TRUE(start(direct_settings()));
  ASSERT_TRUE(connect_to_double());
  // The jog runs through the real client against the double and lasts until its release is posted,
  // so the printer is certain to be busy during the command below.
  start_direct_print_operation(*service, "jog_left", 0);
  ASSERT_TRUE(direct_print_operation_active(*service)) << service->direct_print_status_text;
  const CommandResult result = output_command();
  EXPECT_EQ(result.status, 3);
  EXPECT_EQ(result.code, "product_gui_runtime.direct_print_settings_busy");
  EXPECT_EQ(result.message,
            "Direct Print settings cannot open while a printer operation is active. Wait for its confirmed terminal "
            "state.");
  EXPECT_TRUE(said(result));
  // The refusal comes before the dialog is opened, unlike the queue refusals, which depend on what
  // was edited.
  EXPECT_EQ(output_dialogs, 0);
  ryn::qtui::MainWindowCommandRequest request;
  request.command = MainWindowCommand::output;
  const ryn::qtui::CommandAvailability availability = service->availability(request);
  // The command stays visible but disabled, with a reason of its own that is worded differently
  // from the refusal in execute().
  EXPECT_TRUE(availability.visible);
  EXPECT_FALSE(availability.enabled);
  EXPECT_EQ(availability.reason, "Wait for the current printer operation to finish before opening Direct Print settings.");

  // Once the jog is released the dialog opens.
  dp::post_control_request(dps().run_control, dp::DirectPrintControlRequest::release_motion);
  // Posting the release only asks for the stop; the command is allowed again once the task itself
  // has ended.
  ASSERT_TRUE(poll_until([&] { return !direct_print_operation_active(*service); }));
  EXPECT_EQ(output_command().code, "product_gui_runtime.settings_output");
  EXPECT_EQ(output_dialogs, 1);
}

// Which Direct Print changes the queue's items forbid; nothing is saved when refused.
TEST_F(SettingsFlows, DirectPrintChangesAreRefusedWhileTheQueueHoldsWork) {
  // The outcome depends on the item's state and on the edited field together. A waiting job blocks
  // a change of host or options but lets the operator leave Direct Print; a running job blocks
  // leaving too. Finished jobs block nothing, and the TCP port is outside Direct Print, so it may
  // change even during a job.
  struct Case {
    const char* name;
    QueueItemState state;
    std::function<void(OutputSettingsDialogRequest&)> edit;
    bool refused;
  };
  const auto host = [](OutputSettingsDialogRequest& r) { r.output_direct_host = "10.1.1.1"; };
  const auto options = [](OutputSettingsDialogRequest& r) { r.output_direct_options["job_start_x_margin_mm"] = "7"; };
  const auto to_file = [](OutputSettingsDialogRequest& r) { r.output_target = "file"; };
  const auto tcp_only = [](OutputSettingsDialogRequest& r) { r.output_tcp_port = 9200; };
  const Case cases[] = {
      {"host change, job waiting", QueueItemState::queued, host, true},
      {"option change, job waiting", QueueItemState::queued, options, true},
      {"leaving Direct Print, job waiting", QueueItemState::queued, to_file, false},
      {"leaving Direct Print, job running", QueueItemState::running, to_file, true},
      {"host change, job cancelling", QueueItemState::cancelling, host, true},
      {"host change, jobs finished", QueueItemState::completed, host, false},
      {"TCP change, job running", QueueItemState::running, tcp_only, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case writes the starting settings again and gets a new service, so an edit saved by one
    // case does not carry over to the next.
    ASSERT_TRUE(start(direct_settings()));
    service->direct_print_queue.clear();  // the queue file keeps the items of the case before
    add_item("direct:1", c.state);
    const std::string before = settings_file_text();
    edit_output = c.edit;
    // The fake accepts even after the callback objected, so this covers both checks: the one
    // inside the dialog and the one the command makes after OK.
    const CommandResult result = output_command();
    // The dialog learns it before it closes, with the edits still in it.
    EXPECT_EQ(refusal_said, c.refused ? kActiveText : "");
    if (c.refused) {
      EXPECT_EQ(result.status, 3);
      EXPECT_EQ(result.code, "product_gui_runtime.direct_print_settings_active");
      EXPECT_EQ(result.message, kActiveText);
      EXPECT_TRUE(said(result));
      EXPECT_TRUE(settings_file_text() == before);
    } else {
      EXPECT_EQ(result.code, "product_gui_runtime.settings_output");
      // Each permitted edit really differs from the starting settings, so an unchanged file here
      // would mean that the save was skipped.
      EXPECT_FALSE(settings_file_text() == before);
    }
    // The same order as in TearDown, repeated here because the next round starts another service.
    callbacks = {};
    qelvo_test::release_direct_print_service(service);
  }
}

TEST_F(SettingsFlows, LeavingDirectPrintClosesTheConnectionAndDropsThePendingDeviceSettings) {
  ASSERT_TRUE(start(direct_settings()));
  ASSERT_TRUE(connect_to_double());
  // A completed item, so the queue holds something but gives no reason to refuse the change.
  add_item("direct:1", QueueItemState::completed);
  // A write that failed earlier: its id waits and the error stop holds.
  dps().pending_setting_ids = {"dryer_delay_s"};
  // The error stop must not keep the operator from leaving Direct Print.
  service->direct_print_error_stop = true;
  edit_output = [](OutputSettingsDialogRequest& r) { r.output_target = "file"; };
  const CommandResult result = output_command();
  EXPECT_EQ(result.code, "product_gui_runtime.settings_output");
  EXPECT_EQ(result.message, "Output settings saved.");
  // The client is gone as soon as the command returns, but the double notices the closed socket on
  // its own side later, hence the wait further down.
  EXPECT_EQ(dps().client, nullptr);
  EXPECT_FALSE(service->direct_print_ready);
  // Ids left waiting here would belong to a printer that is no longer the target.
  EXPECT_TRUE(dps().pending_setting_ids.empty());
  EXPECT_TRUE(qelvo_test::wait_until([&] { return !controller->connected(); }));
  EXPECT_EQ(ryn::load_rip_settings().output_target, "file");
  EXPECT_EQ(service->runtime_state.output_target, "file");
}

TEST_F(SettingsFlows, AHostChangeClosesTheConnectionFirstAndAFailedCloseSavesNothing) {
  QELVO_SKIP_WITHOUT_LOCALHOST();
  ASSERT_TRUE(start(direct_settings()));
  ASSERT_TRUE(connect_to_double());
  // "localhost" reaches the same double: the connection closes before the save.
  edit_output = [](OutputSettingsDialogRequest& r) { r.output_direct_host = "localhost"; };
  EXPECT_EQ(output_command().code, "product_gui_runtime.settings_output");
  EXPECT_EQ(dps().client, nullptr);
  EXPECT_TRUE(qelvo_test::wait_until([&] { return !controller->connected(); }));
  EXPECT_EQ(ryn::load_rip_settings().output_direct_host, "localhost");

  // At a protective alarm the connection cannot close: nothing is saved.
  ASSERT_TRUE(connect_to_double());
  ASSERT_TRUE(controller->send_status({{100, 0}, {101, 0}, {102, 17}}));
  // poll_until takes its snapshot before it checks the condition. This reset serves the first
  // snapshot, and the one inside the condition serves the snapshot of the following round.
  dps().last_control_poll = {};
  ASSERT_TRUE(poll_until([&] {
    dps().last_control_poll = {};
    return dps().protective_alarm.active;
  }));
  const std::string before = settings_file_text();
  // Going back to the first address is again a change of identity, so the command has to close the
  // connection, which the alarm prevents.
  edit_output = [](OutputSettingsDialogRequest& r) { r.output_direct_host = "127.0.0.1"; };
  const CommandResult refused = output_command();
  EXPECT_EQ(refused.status, 3);
  EXPECT_EQ(refused.code, "product_gui_runtime.direct_print_identity_disconnect_failed");
  // The text has two parts: what the Output command was trying to do, then, after the colon, the
  // reason the disconnect gave.
  EXPECT_EQ(refused.message,
            "Direct Print connection could not be closed at a proven Ready boundary before changing the output mode "
            "or printer identity: Direct Print cannot close the retained connection while printer protection is "
            "active. Remove the cause and use Unlock first.");
  EXPECT_TRUE(said(refused));
  EXPECT_TRUE(settings_file_text() == before);
  // The retained connection survives the refusal, so the operator can still use Unlock on it.
  EXPECT_NE(dps().client, nullptr);
}

TEST_F(SettingsFlows, OutputOptionChangesReachThePrinterOrStopDirectPrint) {
  ASSERT_TRUE(start(direct_settings()));
  ASSERT_TRUE(connect_to_double());
  // A device-side option changed on the connected printer is written at once.
  const std::size_t writes = controller->writes_taken();
  edit_output = [](OutputSettingsDialogRequest& r) { r.output_direct_options["dryer_delay_s"] = "9"; };
  const CommandResult applied = output_command();
  EXPECT_EQ(applied.code, "product_gui_runtime.settings_output");
  EXPECT_EQ(applied.message, "Output settings saved; Direct Print device settings are being applied.");
  // Read before any polling, while the write is still under way; the wait on the next line lets it
  // finish.
  EXPECT_EQ(dps().applying_setting_ids, std::vector<std::string>{"dryer_delay_s"});
  ASSERT_TRUE(poll_until([&] { return !direct_print_operation_active(*service); }));
  EXPECT_EQ(controller->writes_taken(), writes + 1);
  EXPECT_NE(dps().client, nullptr);

  // Options the profile refuses are saved, but Direct Print stops until the operator acts.
  edit_output = [](OutputSettingsDialogRequest& r) { r.output_direct_options["dryer_delay_s"] = "9999"; };
  const CommandResult stopped = output_command();
  EXPECT_EQ(stopped.status, 3);
  EXPECT_EQ(stopped.code, "product_gui_runtime.direct_print_setting_plan_failed");
  // rfind with position 0 tests for a prefix. The profile's own reason follows the colon and is
  // left open here.
  EXPECT_EQ(stopped.message.rfind("Output settings were saved, but Direct Print device settings could not be prepared: ", 0),
            0u)
      << stopped.message;
  EXPECT_TRUE(service->direct_print_error_stop);
  EXPECT_FALSE(service->direct_print_status_text.empty());
  EXPECT_TRUE(has_log("[ERROR] Direct Print settings were saved but device application was stopped: " +
                      service->direct_print_status_text));
  // The refused value is in the file all the same. The Direct Print settings command treats the
  // same 9999 differently and saves nothing.
  EXPECT_EQ(ryn::load_rip_settings().output_direct_options.at("dryer_delay_s"), "9999");
}

TEST_F(SettingsFlows, AFailedSaveChangesNothing) {
  ASSERT_TRUE(start(direct_settings()));
  // Leaving Direct Print normally drops these ids, so finding them still there at the end shows
  // that the clean-up does not run when the save fails.
  dps().pending_setting_ids = {"dryer_delay_s"};
  // While the dialog is open a non-empty folder takes the place of settings.json: it cannot be
  // replaced.
  const fs::path file = home.path() / "QELVO" / "settings.json";
  // The swap happens inside the dialog, after the command has read the file successfully, so the
  // failure falls on the save and not on the load.
  edit_output = [&file](OutputSettingsDialogRequest& r) {
    // The regular file has to go first, because a directory cannot be created under a path that is
    // a file.
    fs::remove(file);
    fs::create_directories(file / "inside");
    r.output_target = "tcp";
    r.output_tcp_port = 9300;
  };
  const CommandResult result = output_command();
  EXPECT_EQ(result.status, 3);
  EXPECT_EQ(result.code, "product_gui_runtime.output_save_failed");
  EXPECT_EQ(result.message, "Output settings could not be saved.");
  EXPECT_TRUE(said(result));
  // The dialog asked for "tcp" and port 9300; the service still holds the starting target and the
  // default port, so memory and disk do not drift apart.
  EXPECT_EQ(service->rip_settings.output_target, "hoson_direct");
  EXPECT_EQ(service->rip_settings.output_tcp_port, 9100);
  EXPECT_EQ(service->runtime_state.output_target, "hoson_direct");
  EXPECT_EQ(dps().pending_setting_ids, std::vector<std::string>{"dryer_delay_s"});
  EXPECT_TRUE(fs::is_directory(file / "inside"));
}

// settings.json could not be read (the program started on defaults for the session): neither
// command opens its dialog or saves over the file, and each says why.
TEST_F(SettingsFlows, ASettingsFileThatCouldNotBeReadIsNotSavedOver) {
  ASSERT_TRUE(start(direct_settings()));
  const fs::path file = home.path() / "QELVO" / "settings.json";
  const std::string broken = "{\"output_target\": \"hoson_direct\", ";
  // The file is broken after the start, so the service still holds good settings and the refusal
  // must come from reading the file again when the command is issued.
  std::ofstream(file, std::ios::binary | std::ios::trunc) << broken;
  const std::string reason = ryn::load_rip_settings_result().message;
  // The helper below calls reason.back(), which needs a non-empty string.
  ASSERT_FALSE(reason.empty());
  const auto refusal = [&](const std::string& operation) {
    // Adds a full stop only where the reason lacks one, so the sentence never ends in two.
    return operation + " cannot continue safely: settings file '" + file.string() + "': " + reason +
           (reason.back() == '.' ? "" : ".") + " Repair or replace this file, then retry.";
  };
  // Both edits would change the settings if a dialog did open, so the unchanged file and settings
  // at the end mean something.
  edit_output = [](OutputSettingsDialogRequest& r) { r.output_target = "file"; };
  edit_options = [](Options& o) { o["job_start_x_margin_mm"] = "7"; };
  const ryn::RipSettings before = service->rip_settings;

  const CommandResult output = output_command();
  EXPECT_EQ(output.status, 3);
  EXPECT_EQ(output.code, "product_gui_runtime.output_load_failed");
  EXPECT_EQ(output.message, refusal("Output settings editing"));
  EXPECT_EQ(output_dialogs, 0);

  open_direct_print_settings();
  EXPECT_EQ(service->direct_print_status_text, refusal("Direct Print settings editing"));
  EXPECT_TRUE(has_log("[ERROR] " + refusal("Direct Print settings editing")));
  // The settings dialog records a flag at each opening, so an empty list means that it never
  // opened.
  EXPECT_TRUE(live_flags.empty());

  // The broken text must survive exactly, so that it can still be repaired by hand.
  EXPECT_EQ(settings_file_text(), broken);
  EXPECT_TRUE(service->rip_settings == before);
}

TEST_F(SettingsFlows, DirectPrintSettingsSaveOnlyWhatTheConnectionAllows) {
  ASSERT_TRUE(start(direct_settings()));
  // Not connected: a device-backed change saves nothing.
  const std::string before = settings_file_text();
  edit_options = [](Options& o) { o["dryer_delay_s"] = "9"; };
  open_direct_print_settings();
  // Without a connection the dialog still opens, but is told that the configuration is not live.
  EXPECT_EQ(live_flags, std::vector<bool>{false});
  EXPECT_EQ(service->direct_print_status_text,
            "Device-backed Direct Print settings changed without a live Ready configuration; nothing was saved.");
  EXPECT_TRUE(has_log(
      "[ERROR] Device-backed Direct Print settings changed without a live Ready configuration; nothing was saved."));
  EXPECT_TRUE(settings_file_text() == before);

  // A setting that the printer does not hold saves.
  edit_options = [](Options& o) { o["job_start_x_margin_mm"] = "7"; };
  open_direct_print_settings();
  EXPECT_EQ(service->direct_print_status_text, "Direct Print settings saved.");
  EXPECT_TRUE(has_log("[INFO] Direct Print settings saved."));
  EXPECT_EQ(ryn::load_rip_settings().output_direct_options.at("job_start_x_margin_mm"), "7");
  EXPECT_EQ(service->rip_settings.output_direct_options.at("job_start_x_margin_mm"), "7");
  EXPECT_TRUE(dps().pending_setting_ids.empty());

  // A value the profile refuses saves nothing.
  const std::string saved = settings_file_text();
  // Still not connected, yet the message differs from the one for "9" above: the value is judged
  // by the profile before the missing connection matters.
  edit_options = [](Options& o) { o["dryer_delay_s"] = "9999"; };
  open_direct_print_settings();
  EXPECT_EQ(service->direct_print_status_text.rfind("Direct Print settings were not saved: ", 0), 0u)
      << service->direct_print_status_text;
  EXPECT_TRUE(settings_file_text() == saved);

  // A cancelled dialog does nothing.
  accept = false;
  // A marker text: any message set by the cancelled command would overwrite it.
  service->direct_print_status_text = "unchanged";
  edit_options = [](Options& o) { o["job_start_x_margin_mm"] = "9"; };
  open_direct_print_settings();
  EXPECT_EQ(service->direct_print_status_text, "unchanged");
  EXPECT_TRUE(settings_file_text() == saved);
}

TEST_F(SettingsFlows, TheOpenDialogAdjustsTheRunningPrintAndDefersDeviceSettingsUntilReady) {
  ASSERT_TRUE(start(direct_settings()));
  // No print: nothing is adjustable and the presses reach nothing.
  std::vector<ryn::DirectPrintLiveCalibrationDialogState> seen;
  // Asks for the state first and then presses, so both are tried with no print running. Having no
  // run control must be harmless.
  while_open = [&seen](const ryn::DirectPrintLiveCalibrationCallbacks& live) {
    seen.push_back(live.query_state());
    live.step_increase();
    live.bidir_decrease();
  };
  accept = false;
  open_direct_print_settings();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_FALSE(seen[0].available);
  EXPECT_EQ(dps().run_control, nullptr);

  // The order matters: the print needs the Ready connection, and it then stays open at the gate
  // until the test releases it.
  ASSERT_TRUE(connect_to_double());
  ASSERT_TRUE(start_print());
  // While the print runs: the live values, adjustable until it pauses; every press posts.
  while_open = [&](const ryn::DirectPrintLiveCalibrationCallbacks& live) {
    seen.push_back(live.query_state());
    live.step_decrease();
    live.step_increase();
    live.bidir_decrease();
    live.bidir_increase();
    {
      // The progress is shared with the print task's thread, so it is changed under its mutex. The
      // block ends before the next query, because std::mutex is not recursive and would deadlock
      // if that call locked it too.
      std::lock_guard<std::mutex> lock(dps().progress_state->mutex);
      dps().progress_state->progress.paused = true;
    }
    seen.push_back(live.query_state());
  };
  accept = true;
  edit_options = [](Options& o) { o["dryer_delay_s"] = "9"; };
  open_direct_print_settings();
  // One state came from the first opening and two from this one: before and after the pause.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_TRUE(seen[1].available);
  EXPECT_EQ(seen[1].step, 110);
  EXPECT_DOUBLE_EQ(seen[1].bidir, 0.35);
  EXPECT_FALSE(seen[2].available);
  using R = dp::DirectPrintControlRequest;
  // Taking a request removes it, so the loop empties the mailbox. The result shows that the four
  // presses arrived in order and that nothing from the first opening was left in it.
  std::vector<R> posted;
  while (const std::optional<R> r = dps().run_control->take_request()) posted.push_back(*r);
  EXPECT_EQ(posted, (std::vector<R>{R::step_decrease, R::step_increase, R::bidir_decrease, R::bidir_increase}));

  // The device-backed change is saved and waits for the print to end.
  EXPECT_EQ(live_flags.back(), true);
  EXPECT_EQ(service->direct_print_status_text, kDeferredText);
  EXPECT_TRUE(has_log(std::string("[INFO] ") + kDeferredText));
  EXPECT_EQ(ryn::load_rip_settings().output_direct_options.at("dryer_delay_s"), "9");
  // The id has to wait because the print occupies the printer; it is the link between the saved
  // value and the later write.
  EXPECT_EQ(dps().pending_setting_ids, std::vector<std::string>{"dryer_delay_s"});
  // Back at Ready after the print the write goes to the printer.
  const std::size_t writes = controller->writes_taken();
  gate.open();
  // Waits for the log line and not just for an idle printer: between the end of the print and the
  // start of the write no operation is active, and a plain idle check could pass in that gap.
  ASSERT_TRUE(poll_until([&] { return has_log("[INFO] Direct Print device setting apply started."); }))
      << service->direct_print_status_text;
  ASSERT_TRUE(poll_until([&] { return !direct_print_operation_active(*service); }));
  EXPECT_TRUE(dps().pending_setting_ids.empty());
  EXPECT_TRUE(dps().applying_setting_ids.empty());
  EXPECT_EQ(controller->writes_taken(), writes + 1);
  // The option was saved as the text "9", while the client's live value is the integer 9. The
  // explicit std::int64_t fixes the type that is compared.
  EXPECT_EQ(dps().client->impl().live_setting_fields.at("dryer_delay_s"), dp::DirectPrintLiveValue{std::int64_t{9}});
}

}  // namespace
