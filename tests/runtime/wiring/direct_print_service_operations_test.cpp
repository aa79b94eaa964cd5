// Printer service operations, device-setting writes and the protective-alarm release in the
// program's service against the printer-controller double, the operator's commands given through
// the window's Direct Print toolbar slot: the refusals in their order, a
// cleaning and the X-margin capture run to completion, which settings a change must write, the
// write before the next job with its failures, and the alarm kept, counted and released.

#include "direct_print_runtime_fixture.h"

#include "directprint/client/client_impl.h"
#include "directprint/profile/setting_values.h"

namespace {

using namespace direct_print_runtime_fixture;
using Fields = std::vector<std::pair<std::uint16_t, std::int64_t>>;

// The three sets use the same ids and differ in the values of 100 and 102. In the tests below,
// kPrinting makes the service show a busy printer, kIdle lets a running operation finish, and
// kAlarm raises the alarm named media_empty.
const Fields kIdle = {{100, 0}, {101, 0}, {102, 0}};
const Fields kPrinting = {{100, 1}, {101, 0}, {102, 0}};
const Fields kAlarm = {{100, 0}, {101, 0}, {102, 17}};

// Compared with the whole status text, so a change of wording in the service has to be repeated
// here.
constexpr const char* kNotConnected =
    "Direct Print is not connected. Press Connect and wait for Ready before starting a printer action.";
constexpr const char* kNoAlarm = "No retained Direct Print protective alarm is available to release.";

// The runnable profile with the service operations the Direct Print toolbar names: a cleaning,
// the X-margin capture and a held jog with short hold intervals.
json service_profile() {
  json p = runnable_profile();
  json& ops = p["operations"];
  // Assigning a JSON value copies it, so the toolbar name and the original name stay two separate
  // entries. The copied cleaning still reports itself as "light cleaning", which the first test
  // waits for.
  ops["clean_small"] = ops["clean_light"];
  ops["x_offset"] = ops["capture_x_margin"];
  ops["jog_left"] = ops["jog_forward"];
  // Changes the jog_left copy alone; jog_forward keeps its own delay. The repeat time on the next
  // line belongs to the jog_hold command instead.
  ops["jog_left"]["start_repeat_delay_ms"] = 150;
  p["protocol"]["commands"]["jog_hold"]["repeat_ms"] = 100;
  // Leaves room for the margin captured in the X-offset test, which has to come out above 10.
  p["settings"]["job_start_x_margin_mm"]["maximum"] = 1000;
  return p;
}

// Installs the profile before each test but does not start the service, because tests choose their
// settings, and one of them another profile, first. The tuple helpers read the loaded profile, so
// they can be used only after start() with a profile selected.
class DirectPrintService : public DirectPrintRuntime {
 protected:
  void SetUp() override { install_profile(service_profile()); }

  dw::Tuple tuple_of(const dp::DirectPrintSemanticTuple& t) const { return {t.type, t.group, t.value}; }
  dw::Tuple command(const std::string& name) { return tuple_of(dps().profile->protocol.commands.at(name).tuple); }
  // Dereferences the optional reply tuple, so it may be asked only for commands that declare one,
  // as clean, read_x_position and alarm_reset must here.
  dw::Tuple reply(const std::string& name) { return tuple_of(*dps().profile->protocol.commands.at(name).reply_tuple); }
  // Wraps a status message as one step of a rule, so the double sends it as part of its answer to
  // a command. controller->send_status() is the counterpart for a status at a moment the test
  // chooses.
  dw::Step status_step(const Fields& fields) {
    return dw::Step::reply(controller->wire().status_tuple, dw::status_message(controller->wire(), 0, fields).records, 0);
  }
  // Counts the received frames whose decoded message carries the tuple of the named command.
  // Frames without a decoded message are skipped.
  std::size_t frames_of(const std::string& name) {
    std::size_t n = 0;
    for (const dw::ReceivedFrame& f : controller->frames())
      if (f.message && f.message->tuple == command(name)) ++n;
    return n;
  }
  std::size_t log_count(const std::string& prefix) const {
    std::size_t n = 0;
    // rfind with position 0 matches at the start of the line only, so the same text further inside
    // a line is not counted.
    for (const std::string& l : service->runtime_state.log_lines()) n += l.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
  }
  // Reports that no operation is active any more, not that it succeeded; callers check the status
  // or the log for the outcome.
  bool task_ends() { return poll_until([&] { return !direct_print_operation_active(*service); }); }
  // A token of the window's Direct Print toolbar, through its callback slot.
  void toolbar(const std::string& token) { callbacks.run_direct_print_queue_command({}, token, 0); }
  // A held jog: the running printer task until its release is posted.
  void start_held_jog() {
    toolbar("jog_left_start");
    // A failed ASSERT leaves this helper but not the calling test, which then runs on with the
    // failure recorded.
    ASSERT_TRUE(direct_print_operation_active(*service)) << status();
    // Waits for a hold frame at the double, so the jog is really under way before the test tries
    // something else against it.
    ASSERT_TRUE(poll_until([&] { return frames_of("jog_hold") > 0; }));
  }
  void release_held_jog() {
    toolbar("jog_left_release");
    ASSERT_TRUE(task_ends());
  }
};

// The steps share one service after the first restart, so each must leave it idle for the next.
// The undeclared operation comes last because it leaves the error stop set.
TEST_F(DirectPrintService, ServiceOperationsRefuseInOrderAndACleaningCompletesSafely) {
  // No profile: its error.
  ryn::RipSettings none = direct_settings();
  none.output_direct_profile_id = "";
  start(none);
  // Neither a profile nor a connection exists at this point, and the profile error is the one
  // shown, which fixes the order of these two checks.
  toolbar("clean_small");
  EXPECT_EQ(status(), "No Direct Print profile is selected.");
  stop();

  // Not connected: refused, nothing queued for later.
  start(direct_settings());
  toolbar("clean_small");
  EXPECT_EQ(status(), kNotConnected);
  EXPECT_FALSE(direct_print_operation_active(*service));
  ASSERT_TRUE(connect_to_double());
  ASSERT_TRUE(service->direct_print_ready) << status();
  // The connection is up now, so a press kept from before it would have shown as a clean frame
  // here.
  EXPECT_EQ(frames_of("clean"), 0u);
  // The window enables the buttons of the operations the profile declares available.
  const std::map<std::string, std::string> reasons = callbacks.snapshot().direct_print_action_reasons;
  // An empty reason means the button is enabled, a text says why it is not, and an operation the
  // profile does not declare has no entry at all. The count is checked so that a missing entry is
  // not taken for an empty reason.
  EXPECT_EQ(reasons.count("clean_small"), 1u);
  EXPECT_EQ(reasons.at("clean_small"), "");
  EXPECT_EQ(reasons.at("x_offset"), "");
  EXPECT_EQ(reasons.at("head_swap"), "not qualified on this controller");
  EXPECT_EQ(reasons.count("clean_large"), 0u);

  // Between two jobs of a queue run, the next one held back (here by the error stop).
  add_print_item("direct:1", 1, "held back");
  // The run flag is set by hand while no task is active, so the refusal must come from the queue
  // run itself and not from a busy printer task.
  service->direct_print_queue_run_active = true;
  service->direct_print_error_stop = true;
  toolbar("clean_small");
  EXPECT_EQ(status(), "A printer service operation cannot start while the print queue is running.");
  EXPECT_FALSE(direct_print_operation_active(*service));
  // Undoes the state set by hand, so the jog that follows does not meet the queue-run refusal.
  service->direct_print_queue_run_active = false;
  service->direct_print_error_stop = false;
  service->direct_print_queue.clear();

  // While another printer task runs (the held jog): nothing, and the status stays.
  start_held_jog();
  // A marker text: had the refused press written any status, the marker would be gone.
  service->direct_print_status_text = "unchanged";
  toolbar("clean_small");
  EXPECT_EQ(status(), "unchanged");
  EXPECT_EQ(service->direct_print_running_operation, "jog_left");
  release_held_jog();
  EXPECT_EQ(status(), "Direct Print operation completed safely: jog_left.");
  EXPECT_EQ(frames_of("clean"), 0u);

  // The cleaning: its command, the printer busy, then idle again.
  controller->add_rule({{.tuple = command("clean")},
                        {dw::Step::standard(), dw::Step::reply(reply("clean")), status_step(kPrinting)}});
  // The rule above acknowledges the command, replies and reports a busy printer, but not an idle
  // one. The operation therefore stays open until the test sends kIdle. The started text is set
  // before the toolbar call returns, so it needs no polling.
  toolbar("clean_small");
  EXPECT_EQ(status(), "Direct Print operation started: clean_small");
  EXPECT_EQ(service->direct_print_running_operation, "clean_small");
  // The start appears in the status text alone; the completion further down is also logged.
  EXPECT_TRUE(log_starting("[INFO] Direct Print operation started").empty());
  // Makes sure the service has seen the busy printer before the idle status goes out, so the
  // completion follows a real change from busy to idle.
  ASSERT_TRUE(poll_until([&] { return status() == "light cleaning"; })) << status();
  ASSERT_TRUE(controller->send_status(kIdle));
  ASSERT_TRUE(task_ends());
  EXPECT_EQ(status(), "Direct Print operation completed safely: clean_small.");
  EXPECT_TRUE(has_log("[INFO] Direct Print operation completed safely: clean_small."));
  EXPECT_EQ(frames_of("clean"), 1u);
  EXPECT_TRUE(service->direct_print_ready);
  EXPECT_TRUE(service->direct_print_running_operation.empty());
  EXPECT_EQ(dps().run_control, nullptr);

  // An operation the profile does not declare fails like any run, with its rejection line.
  start_direct_print_operation(*service, "clean_huge", 0);
  ASSERT_TRUE(task_ends());
  EXPECT_EQ(status(), "The selected profile does not define operation 'clean_huge'.");
  const std::string rejection = log_starting("[ERROR] Direct Print rejection: operation=clean_huge; stage=protocol; ");
  EXPECT_NE(rejection.find("; reason=The selected profile does not define operation 'clean_huge'."), std::string::npos)
      << rejection;
  // The failed run sets the error stop, yet the connection stays Ready, so a wrong operation name
  // does not cost a reconnect.
  EXPECT_TRUE(service->direct_print_error_stop);
  EXPECT_TRUE(service->direct_print_ready);
}

// Runs the capture twice from a fresh profile, double and service, once with a unit on the setting
// and once without, and follows the value from the reply into the settings, the message and the
// saved file.
TEST_F(DirectPrintService, TheXOffsetCaptureIsSavedAndShownWithTheSettingsLabelAndUnit) {
  struct Case {
    const char* name;
    bool unit;
  };
  for (const Case c : {Case{"with its unit", true}, Case{"without a unit", false}}) {
    SCOPED_TRACE(c.name);
    json profile = service_profile();
    if (!c.unit) profile["settings"]["job_start_x_margin_mm"].erase("unit");
    // Replaces the profile from SetUp and must come before start(). The new double on the next
    // line keeps the rule of the first round out of the second.
    install_profile(profile);
    controller = dw::ControllerDouble::standard();
    start(direct_settings());
    ASSERT_TRUE(connect_to_double());
    ASSERT_TRUE(service->direct_print_ready) << status();
    auto& x = dps().client->impl();
    // The graph is resolved from the configuration read over the connection, so this has to follow
    // Ready. It supplies the resolution and offsets for the expected value.
    const auto graph = x.resolve_live_print_graph(x.live_config_read);
    ASSERT_TRUE(graph.ok()) << graph.error;
    // Three inches from the origin.
    controller->add_rule({{.tuple = command("read_x_position")},
                          {dw::Step::standard(), dw::Step::reply(reply("read_x_position"),
                                                                 {dw::int_record(700, 3 * graph.value->raster_dpi_value)})}});
    // The reply carries 3 times the raster dpi, so at 720 dpi it would be 2160. Three inches are 3
    // * 25.4 = 76.2 mm; both offsets are taken off and a negative result becomes 0.
    const double expected = std::max(0.0, 76.2 - graph.value->margin_set_offset_mm - graph.value->origin_to_zero_mm);
    // Guards the test itself: a result clamped to 0 or close to the default could pass without a
    // real capture.
    ASSERT_GT(expected, 10.0);  // far from the default of 5

    toolbar("x_offset");
    ASSERT_TRUE(task_ends());
    const std::string value = service->rip_settings.output_direct_options["job_start_x_margin_mm"];
    // The stored value is text, so it is compared as a number with a small tolerance. If the
    // option were missing, operator[] would give an empty string and stod would throw.
    EXPECT_NEAR(std::stod(value), expected, 1e-9);
    const std::string shown = "Read from printer Left margin: " + value + (c.unit ? " mm." : ".");
    EXPECT_EQ(status(), shown);
    EXPECT_TRUE(has_log("[INFO] " + shown));
    // Loads the settings again, which shows that the value was saved and not just changed in
    // memory.
    EXPECT_EQ(ryn::load_rip_settings().output_direct_options.at("job_start_x_margin_mm"), value);
    stop();
  }
}

// Each case starts from two equal requests and alters one or both. Ids are reported when both
// requests mean the same printer and the text of a device-side value differs.
TEST_F(DirectPrintService, ChangedDeviceSideSettingsAreThoseOfTheSamePrinterWhoseValueTextChanged) {
  start(direct_settings());
  ryn::OutputSettingsDialogRequest base;
  base.output_target = "hoson_direct";
  base.output_direct_profile_id = "synthetic_dtf";
  base.output_direct_host = "10.0.0.5";
  base.output_direct_port = 9100;
  base.output_direct_local_bind_address = "10.0.0.1";
  base.output_direct_options = {{"dryer_delay_s", "20"}};
  // Every device-side setting of the profile, in id order.
  const Strings all_device = {"dryer_delay_s",    "feed_step_um",         "heater_level",
                              "ink_pressure_kpa", "platen_temperature_c", "vacuum_enabled"};
  // change receives both requests, so a case can spoil the old side, the new side or neither.
  // error holds a fragment to look for, and an empty one means no error is expected.
  struct Case {
    const char* name;
    std::function<void(ryn::OutputSettingsDialogRequest& old_request, ryn::OutputSettingsDialogRequest& new_request)> change;
    bool ok;
    Strings ids;
    std::string error;
  };
  const Case cases[] = {
      {"20 to 21", [](auto&, auto& n) { n.output_direct_options["dryer_delay_s"] = "21"; }, true, {"dryer_delay_s"}, ""},
      {"the same text", [](auto&, auto&) {}, true, {}, ""},
      {"a setting that is not device-side", [](auto&, auto& n) { n.output_direct_options["print_speed"] = "1"; }, true,
       {}, ""},
      {"another profile",
       [](auto&, auto& n) {
         // The delay changes here too, as in the other cases with a different printer or old
         // target. The empty list is thus due to the different target and not to a lack of
         // changes.
         n.output_direct_profile_id = "other";
         n.output_direct_options["dryer_delay_s"] = "21";
       },
       true, {}, ""},
      {"another host",
       [](auto&, auto& n) {
         n.output_direct_host = "10.0.0.6";
         n.output_direct_options["dryer_delay_s"] = "21";
       },
       true, {}, ""},
      {"another port",
       [](auto&, auto& n) {
         n.output_direct_port = 9101;
         n.output_direct_options["dryer_delay_s"] = "21";
       },
       true, {}, ""},
      {"another local address",
       [](auto&, auto& n) {
         n.output_direct_local_bind_address = "";
         n.output_direct_options["dryer_delay_s"] = "21";
       },
       true, {}, ""},
      {"the old target was not Direct Print",
       [](auto& o, auto& n) {
         o.output_target = "tcp";
         n.output_direct_options["dryer_delay_s"] = "21";
       },
       true, {}, ""},
      {"old settings that no longer validate",
       [](auto& o, auto&) { o.output_direct_options["heater_level"] = "no such level"; }, true, all_device, ""},
      {"the new target is not Direct Print",
       [](auto&, auto& n) {
         // The invalid heater level does not matter here: with a target other than Direct Print
         // the call still succeeds and reports nothing. The last case has the same bad level with
         // the Direct Print target and fails.
         n.output_target = "file";
         n.output_direct_options["heater_level"] = "no such level";
       },
       true, {}, ""},
      {"new settings that do not validate",
       [](auto&, auto& n) { n.output_direct_options["heater_level"] = "no such level"; }, false, {}, "heater_level"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ryn::OutputSettingsDialogRequest old_request = base;
    ryn::OutputSettingsDialogRequest new_request = base;
    c.change(old_request, new_request);
    // Both outputs start with old content, so the checks also prove that the call clears them, on
    // failure as well as on success.
    Strings ids = {"left over"};
    std::string error = "left over";
    EXPECT_EQ(collect_changed_direct_print_device_settings(*service, old_request, new_request, ids, error), c.ok);
    EXPECT_EQ(ids, c.ids);
    if (c.error.empty()) {
      EXPECT_EQ(error, "");
    } else {
      EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
  }

  // The same change as in the first case, which gave one id. Without a profile it must be refused
  // instead of giving an empty success.
  ryn::OutputSettingsDialogRequest changed = base;
  changed.output_direct_options["dryer_delay_s"] = "21";
  Strings ids;
  std::string error;

  // No profile loaded.
  service->rip_settings.output_direct_profile_id = "";
  reload_direct_print_profile(*service);
  EXPECT_FALSE(collect_changed_direct_print_device_settings(*service, base, changed, ids, error));
  EXPECT_EQ(error, "No Direct Print profile is selected.");
  EXPECT_TRUE(ids.empty());
}

// Follows setting ids from pending to applying when a write begins, then out of both lists on
// success or back to pending on failure.
TEST_F(DirectPrintService, PendingDeviceSettingsAreWrittenBeforeTheNextJob) {
  start(direct_settings());
  std::vector<std::string> order;
  std::mutex order_mutex;
  // Records the order of settings and print calls. Prints are answered here without reaching the
  // client, so they add no writes at the double; other calls go on to the real client. The test
  // reads order only after the task has ended or the item is completed.
  dps().task_runner = [&](const DirectPrintTaskCall& call) {
    if (call.operation == "print") {
      std::lock_guard<std::mutex> lock(order_mutex);
      order.push_back("print");
      return ready_result(true);
    }
    if (call.operation == "settings") {
      std::lock_guard<std::mutex> lock(order_mutex);
      order.push_back("settings");
    }
    return run_direct_print_client_call(call);
  };
  ASSERT_TRUE(connect_to_double());
  ASSERT_TRUE(service->direct_print_ready) << status();

  // Print writes the pending settings first, then runs the job.
  add_print_item("direct:1", 1, "after the settings");
  service->rip_settings.output_direct_options["dryer_delay_s"] = "9";
  dps().pending_setting_ids = {"dryer_delay_s"};
  std::size_t writes = controller->writes_taken();
  press_print();
  EXPECT_EQ(status(), "Applying profile-declared Direct Print device settings.");
  EXPECT_TRUE(has_log("[INFO] Direct Print device setting apply started."));
  EXPECT_EQ(service->direct_print_running_operation, "settings");
  // The move from pending to applying is complete when press_print returns, before the write has
  // finished.
  EXPECT_EQ(dps().applying_setting_ids, Strings{"dryer_delay_s"});
  EXPECT_TRUE(dps().pending_setting_ids.empty());
  // One press carries through both tasks: the settings write ends, and the job then starts without
  // a second press.
  ASSERT_TRUE(poll_until([&] { return item("direct:1").state_code == QueueItemState::completed; })) << status();
  EXPECT_EQ(order, (Strings{"settings", "print"}));
  EXPECT_EQ(controller->writes_taken(), writes + 1);
  EXPECT_TRUE(dps().pending_setting_ids.empty());
  EXPECT_TRUE(dps().applying_setting_ids.empty());
  // The option text "9" ends up as the integer 9 in the client's live fields, so the written value
  // is known without another connection.
  EXPECT_EQ(dps().client->impl().live_setting_fields.at("dryer_delay_s"), dp::DirectPrintLiveValue{std::int64_t{9}});

  // The second id has no value: nothing is sent, both stay pending, the error stop holds.
  add_print_item("direct:2", 2, "waits");
  dps().pending_setting_ids = {"dryer_delay_s", "no_such_setting"};
  writes = controller->writes_taken();
  press_print();
  const std::string unavailable = "The exact value for Direct Print setting 'no_such_setting' is unavailable.";
  // The first id does have a value, yet it is not written either: the values of the whole list are
  // settled before anything is sent.
  EXPECT_EQ(status(), unavailable);
  EXPECT_TRUE(has_log("[ERROR] Direct Print device settings were not sent: " + unavailable));
  EXPECT_TRUE(service->direct_print_error_stop);
  EXPECT_EQ(dps().pending_setting_ids, (Strings{"dryer_delay_s", "no_such_setting"}));
  EXPECT_FALSE(direct_print_operation_active(*service));
  EXPECT_EQ(item("direct:2").state_code, QueueItemState::queued);
  EXPECT_EQ(controller->writes_taken(), writes);

  // A write the printer refuses: its ids are pending again and the queue run stops.
  service->rip_settings.output_direct_options["dryer_delay_s"] = "11";
  // Replaces the list left by the previous step, whose unknown id would stop this write before it
  // reached the printer.
  dps().pending_setting_ids = {"dryer_delay_s"};
  controller->set_ack_fault(dw::AckFault::wrong_value);
  press_print();
  EXPECT_EQ(dps().applying_setting_ids, Strings{"dryer_delay_s"});
  ASSERT_TRUE(task_ends());
  EXPECT_EQ(dps().pending_setting_ids, Strings{"dryer_delay_s"});
  EXPECT_TRUE(dps().applying_setting_ids.empty());
  EXPECT_FALSE(service->direct_print_queue_run_active);
  EXPECT_EQ(item("direct:2").state_code, QueueItemState::queued);
  EXPECT_FALSE(log_starting("[ERROR] Direct Print rejection: operation=settings; ").empty());
  // The third entry has no print after it: the failed write kept the waiting job from starting.
  EXPECT_EQ(order, (Strings{"settings", "print", "settings"}));

  // The next Ready boundary writes them before any job: the job waits for Print.
  controller->set_ack_fault(dw::AckFault::none);
  // The refused write may or may not have cost the connection, and the test accepts both. A
  // connection still open is closed, so the next connect goes through a new Ready.
  if (service->direct_print_ready) {
    std::string error;
    ASSERT_TRUE(close_retained_direct_print_connection(*service, error)) << error;
  }
  // No Print press follows: connecting alone starts the pending write. The item is still queued at
  // the end, so Ready does not start the job.
  ASSERT_TRUE(connect_to_double());
  ASSERT_TRUE(task_ends());
  ASSERT_TRUE(service->direct_print_ready) << status();
  EXPECT_EQ(order, (Strings{"settings", "print", "settings", "settings"}));
  EXPECT_TRUE(dps().pending_setting_ids.empty());
  EXPECT_EQ(dps().client->impl().live_setting_fields.at("dryer_delay_s"), dp::DirectPrintLiveValue{std::int64_t{11}});
  EXPECT_EQ(item("direct:2").state_code, QueueItemState::queued);
}

// The notice count and the log belong to the service and carry on over a reconnect, so the
// expected numbers grow from 1 to 2 within this one test.
TEST_F(DirectPrintService, AProtectiveAlarmIsKeptCountedOncePerConnectionAndReleasedByUnlock) {
  start(direct_settings());
  toolbar("unlock_protective_alarm");
  EXPECT_EQ(status(), kNoAlarm);

  // The service's exact text, used both for the status and, behind its prefix, for counting log
  // lines.
  const std::string message = "Media empty. Press Unlock only after the cause is removed.";
  const std::string alarm_line = "[ERROR] Direct Print protective alarm: " + message;
  ASSERT_TRUE(connect_to_double(kAlarm));
  ASSERT_TRUE(dps().protective_alarm.active) << status();
  EXPECT_EQ(dps().protective_alarm.name, "media_empty");
  EXPECT_EQ(status(), message);
  EXPECT_TRUE(service->direct_print_error_stop);
  EXPECT_EQ(dps().alarm_notice_count, 1u);
  EXPECT_EQ(log_count(alarm_line), 1u);

  // Reported again on the same connection: the text again, no new count or line.
  ASSERT_TRUE(controller->send_status(kAlarm));
  // Emptied so that the poll below can succeed only on a newly written text and not on the one
  // from the first report.
  service->direct_print_status_text.clear();
  // Puts the time of the last control poll back to its default value, so that the next poll does
  // not count as recently done.
  dps().last_control_poll = {};
  ASSERT_TRUE(poll_until([&] { return status() == message; }));
  EXPECT_EQ(dps().alarm_notice_count, 1u);
  EXPECT_EQ(log_count(alarm_line), 1u);

  // Unlock: the reset, a fresh released status, Ready; printing stays stopped.
  controller->add_rule({{.tuple = command("alarm_reset")},
                        {dw::Step::standard(), dw::Step::reply(reply("alarm_reset"), {dw::int_record(121, 1)}),
                         status_step(kIdle)}});
  // The double answers with an acknowledgement, a reply and then an idle status. The operation has
  // to see that last status before it can report the release.
  toolbar("unlock_protective_alarm");
  EXPECT_EQ(status(), "Sending the exact PrintExp protective Release command and waiting for a fresh released status.");
  EXPECT_TRUE(has_log("[INFO] Direct Print protective Release started."));
  ASSERT_TRUE(task_ends());
  EXPECT_EQ(status(), "Printer protection released and Ready confirmed. Printing remains stopped until an explicit Print action.");
  EXPECT_FALSE(dps().protective_alarm.active);
  // The release clears the error stop but does not resume the queue run, as the next check shows;
  // printing needs its own action.
  EXPECT_FALSE(service->direct_print_error_stop);
  EXPECT_FALSE(service->direct_print_queue_run_active);
  EXPECT_TRUE(service->direct_print_ready);
  EXPECT_EQ(frames_of("alarm_reset"), 1u);
  // With the alarm gone, a second press is refused as it was before the first alarm, and the frame
  // count stays at 1.
  toolbar("unlock_protective_alarm");
  EXPECT_EQ(status(), kNoAlarm);
  EXPECT_EQ(frames_of("alarm_reset"), 1u);

  // The same alarm after a reconnect is a new one.
  std::string error;
  ASSERT_TRUE(close_retained_direct_print_connection(*service, error)) << error;
  ASSERT_TRUE(connect_to_double(kAlarm));
  ASSERT_TRUE(dps().protective_alarm.active) << status();
  // The same alarm code counts again because the connection is new, while the repeat on the first
  // connection left the count at 1.
  EXPECT_EQ(dps().alarm_notice_count, 2u);
  EXPECT_EQ(log_count(alarm_line), 2u);
}

}  // namespace
