// The client's service runs against the printer-controller double: named operations and their
// result capture, hold-to-move motion, device-side setting writes, the protective-alarm release
// and the nozzle-check modes.

#include "directprint/client/client_fixture.h"
#include "directprint/config/live_graph.h"
#include "directprint/protocol/hoson_codec.h"

namespace {

using namespace client_fixture;

// Each test drives one client call against the double and checks two things afterwards: the
// progress reports gathered in phases_ and actions_, and the frames the double received. The
// progress callbacks fill both lists, on a background thread when the run goes through
// in_background, so a test reads them only after task.get() has returned.
class Operations : public ClientFixture {
 protected:
  // Lets a rule follow a command's acknowledgement and reply with a status carrying the given
  // records, so one scripted exchange can also move the printer to another state.
  dw::Step status_step(const Fields& f) {
    return dw::Step::reply(controller_->wire().status_tuple, dw::status_message(controller_->wire(), 0, f).records, 0);
  }
  // Clears phases_ but lets actions_ grow, so after several runs in one test the action texts have
  // to be addressed from the end. Each progress report is stored, repeats included, so an exact
  // comparison of phases_ also proves that no phase was reported twice.
  DirectPrintRunResult run(const std::string& name, std::shared_ptr<DirectPrintRunControl> control = nullptr) {
    phases_.clear();
    return client_->run_operation(name, std::move(control), [this](const DirectPrintRunProgress& p) {
      phases_.push_back(p.phase);
      actions_.push_back(p.action);
    });
  }
  // Clears actions_ as well, because the settings tests search that list for a sentence and a
  // match left by an earlier call would satisfy them wrongly.
  DirectPrintRunResult apply(const std::vector<std::string>& ids) {
    phases_.clear();
    actions_.clear();
    return client_->apply_settings(ids, nullptr, [this](const DirectPrintRunProgress& p) {
      phases_.push_back(p.phase);
      actions_.push_back(p.action);
    });
  }
  bool saw(const std::string& phase) const { return std::find(phases_.begin(), phases_.end(), phase) != phases_.end(); }
  // This is a total that includes the start-up traffic. A test that wants to prove silence
  // therefore takes a baseline once the client is connected and compares with it at the end.
  std::size_t frame_count() const { return controller_->frames().size(); }

  std::vector<std::string> actions_;
};

const Fields kPrinting = {{100, 1}, {101, 0}, {102, 0}};
const Fields kReleased = {{100, 0}, {101, 0}, {102, 0}};

TEST_F(Operations, NamedOperationsRefusedBeforeSendingSendNothing) {
  DirectPrintProfile p = short_profile();
  // Available but without a command, so this operation passes the availability check that stops
  // "head_swap" and is refused one step later, at the command lookup.
  DirectPrintOperation bare;
  bare.available = true;
  p.operations["bare"] = bare;
  make(std::move(p));
  connect_ready();
  const std::size_t before = frame_count();
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"nope", "The selected profile does not define operation 'nope'."},
      {"head_swap", "Direct Print operation is disabled: not qualified on this controller"},
      {"bare", "The selected profile does not define a command for operation 'bare'."},
  };
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    const DirectPrintRunResult r = run(name);
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.message, text);
    EXPECT_TRUE(client_->is_ready());
  }
  // One comparison after the loop covers all the cases, since a frame sent by any of them would
  // leave the count higher.
  EXPECT_EQ(frame_count(), before);
}

TEST_F(Operations, CommandOperationsFollowTheirReplyAndStatuses) {
  DirectPrintProfile p = short_profile();
  // No reply tuple is declared here and "blink" below names no statuses, so the run has nothing to
  // wait for after the command is accepted.
  DirectPrintCommand lamp;
  lamp.tuple = {43, 1, 1};
  lamp.suffix_hex = {0, 0, 0, 0};
  p.protocol.commands["lamp"] = lamp;
  DirectPrintOperation blink;
  blink.available = true;
  blink.reason = "blinking";
  blink.command = "lamp";
  p.operations["blink"] = blink;
  make(std::move(p));
  connect_ready();

  // Neither reply nor statuses: done once the command is accepted.
  DirectPrintRunResult r = run("blink");
  ASSERT_TRUE(r.success) << r.message;
  EXPECT_EQ(frames_of("lamp").size(), 1u);
  EXPECT_EQ(phases_, (std::vector<std::string>{"operation_active", "operation_complete"}));

  // A reply, an active and a terminal status; the printer turns idle once the run reports active.
  controller_->add_rule({{.tuple = command_tuple("clean")},
                         {dw::Step::standard(), dw::Step::reply(reply_tuple("clean")), status_step(kPrinting)}});
  // The callback reads the status predicate at the moment of each report. That ties the phase to
  // the printer state the client knew then, which a list of phases alone could not show.
  auto& x = client_->impl();
  std::vector<std::string> seen;
  // Atomic because the callback sets it on the run's thread while the test thread polls it. The
  // plain vector beside it is read only after task.get().
  std::atomic<bool> active{false};
  auto task = in_background([&] {
    return client_->run_operation("clean_light", nullptr, [&](const DirectPrintRunProgress& progress) {
      seen.push_back(progress.phase + (x.status_predicate_holds("printing") ? ":printing" : ":idle"));
      actions_.push_back(progress.action);
      if (progress.phase == "operation_active") active = true;
    });
  });
  // The scripted rule stops at the printing status, so the run stays open until the idle status is
  // sent by hand. Sending that only after the active report fixes the order of the two reports
  // compared below.
  ASSERT_TRUE(qelvo_test::wait_until([&] { return active.load(); }));
  ASSERT_TRUE(controller_->send_status(kIdle));
  r = task.get();
  ASSERT_TRUE(r.success) << r.message;
  EXPECT_EQ(seen, (std::vector<std::string>{"operation_active:printing", "operation_complete:idle"}));
  // The last entry belongs to the completion report, so the one before it is the active report.
  // Counting from the end skips what the "blink" run left in the list.
  EXPECT_EQ(actions_.at(actions_.size() - 2), "light cleaning");
}

TEST_F(Operations, TheCurrentXCaptureBecomesTheMarginSetting) {
  DirectPrintProfile p = short_profile();
  // Raised so that the 500 mm row fits within the margin range while the 2540 mm row still exceeds
  // it.
  p.settings.at("job_start_x_margin_mm").maximum = 1000.0;
  const DirectPrintOperation& op = p.operations.at("capture_x_margin");
  const DirectPrintSemanticTuple reply = *p.protocol.commands.at("read_x_position").reply_tuple;
  // The reply as the double's own codec writes it.
  auto message = [&](std::vector<dw::Record> records) {
    dw::Message m;
    m.prefix = controller_->wire().inner_prefix;
    m.command_id = 9;
    m.tuple = tuple_of(reply);
    m.records = std::move(records);
    return dw::encode_inner(controller_->wire(), m);
  };
  struct Case {
    std::string name;
    std::int64_t value;
    double offset;
    double origin;
    bool clamp;
    int records;
    std::string text;  // the captured text, or the error
    bool ok;
  };
  // The position is divided by the raster dpi, turned into millimetres and reduced by both
  // offsets: 14400 / 720 = 20 inches = 508 mm, and 508 - 5 - 3 = 500. Position 0 with an offset of
  // 0.5 gives -0.5, which is either clamped to 0 or refused. 72000 / 720 = 100 inches = 2540 mm,
  // above the maximum of 1000.
  const std::vector<Case> cases = {
      {"20 inches", 14400, 5.0, 3.0, true, 1, "500", true},
      {"below zero, not clamped", 0, 0.5, 0.0, false, 1,
       "Direct Print current-X result is outside the selected profile's margin range.", false},
      {"below zero, clamped", 0, 0.5, 0.0, true, 1, "0", true},
      {"two records", 14400, 5.0, 3.0, true, 2, "Direct Print current-X reply must contain exactly one scalar record.",
       false},
      {"beyond the maximum", 72000, 0.0, 0.0, true, 1,
       "Direct Print current-X result is outside the selected profile's margin range.", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LivePrintExpGraph graph;
    graph.raster_dpi_value = 720;
    graph.margin_set_offset_mm = c.offset;
    graph.origin_to_zero_mm = c.origin;
    // A copy for each row, so the clamp flag set for one row does not carry over to the next.
    DirectPrintOperation declared = op;
    declared.result_capture->clamp_negative_to_zero = c.clamp;
    std::vector<dw::Record> records = {dw::int_record(700, c.value)};
    // The first record alone would give the valid 500, so this row fails purely on the number of
    // records.
    if (c.records == 2) records.push_back(dw::int_record(701, 1));
    const OperationResultCapture got = capture_operation_result(p, declared, graph, message(records));
    if (c.ok) {
      EXPECT_EQ(got.error, "");
      EXPECT_EQ(got.captured_settings, (std::map<std::string, std::string>{{"job_start_x_margin_mm", c.text}}));
    } else {
      EXPECT_EQ(got.error, c.text);
      // An error and a captured value exclude each other: a refused reply must leave no setting
      // behind that a caller could apply.
      EXPECT_TRUE(got.captured_settings.empty());
    }
  }

  // End to end: the printer's reply and the live geometry give the captured value.
  make(p);
  connect_ready();
  auto& x = client_->impl();
  // Resolved from the configuration the client read at start-up, so the expected margin below
  // rests on the same dpi and offsets that the run itself uses.
  const ConfigResult<LivePrintExpGraph> live = x.resolve_live_print_graph(x.live_config_read);
  ASSERT_TRUE(live.ok()) << live.error;
  // Scaling by the live dpi keeps the distance at 50.8 mm whatever the resolution; at 720 dpi, for
  // example, the position would be 1440.
  const std::int64_t position = 2 * live.value->raster_dpi_value;  // two inches from the origin
  controller_->add_rule({{.tuple = command_tuple("read_x_position")},
                         {dw::Step::standard(), dw::Step::reply(reply_tuple("read_x_position"),
                                                                {dw::int_record(700, position)})}});
  const DirectPrintRunResult r = run("capture_x_margin");
  ASSERT_TRUE(r.success) << r.message;
  // The lower bound of zero mirrors the clamping of the capture, for a live geometry whose offsets
  // add up to more than 50.8 mm.
  const double margin = std::max(0.0, 50.8 - live.value->margin_set_offset_mm - live.value->origin_to_zero_mm);
  EXPECT_EQ(r.captured_settings,
            (std::map<std::string, std::string>{{"job_start_x_margin_mm", format_setting_number(margin == 0.0 ? 0.0 : margin)}}));
}

// Momentary motion: the synthetic jog with a hold interval the tests can wait for.
DirectPrintProfile motion_profile() {
  DirectPrintProfile p = short_profile();
  // The start delay on the next line matters as much as this hold interval: it leaves the test
  // thread time to post a release while the repeated starts are still going out.
  p.protocol.commands.at("jog_hold").repeat_ms = 100;
  p.operations.at("jog_forward").start_repeat_delay_ms = 150;
  return p;
}

TEST_F(Operations, AReleasePendingBeforeTheMotionEndsItWithoutTraffic) {
  make(motion_profile());
  auto control = std::make_shared<DirectPrintRunControl>();
  // Posted before the run begins, so the request is already waiting in the control object when the
  // run first looks at it. The client is deliberately not connected beforehand, which lets the
  // connection count show how early the run ended.
  post_control_request(control, DirectPrintControlRequest::release_motion);
  const DirectPrintRunResult r = run("jog_forward", control);
  ASSERT_TRUE(r.success) << r.message;
  EXPECT_EQ(phases_, std::vector<std::string>{"operation_complete"});
  EXPECT_EQ(controller_->connections(), 0u);  // no settings resolution, so no connection either
}

TEST_F(Operations, AReleaseDuringTheRepeatedStartsLetsThemAllGoOutAndSendsNoHold) {
  make(motion_profile());
  connect_ready();
  auto control = std::make_shared<DirectPrintRunControl>();
  auto task = in_background([&] { return run("jog_forward", control); });
  // The first start frame marks the beginning of the repeat sequence. A release posted now arrives
  // between the starts, not before them as in the previous test.
  ASSERT_TRUE(qelvo_test::wait_until([&] { return !frames_of("jog").empty(); }));
  post_control_request(control, DirectPrintControlRequest::release_motion);
  const DirectPrintRunResult r = task.get();
  ASSERT_TRUE(r.success) << r.message;
  const auto starts = frames_of("jog");
  // The release does not cut the sequence short: all three starts go out, and they share one
  // command id, so they are repeats of a single command and not three separate motions.
  ASSERT_EQ(starts.size(), 3u);
  EXPECT_EQ(starts[1].message->command_id, starts[0].message->command_id);
  EXPECT_EQ(starts[2].message->command_id, starts[0].message->command_id);
  EXPECT_TRUE(frames_of("jog_hold").empty());
  EXPECT_EQ(frames_of("jog_release").size(), 1u);
  EXPECT_TRUE(saw("operation_releasing"));
  // The run goes from starting straight to releasing. The active phase belongs to the holding
  // stage, which is never entered here.
  EXPECT_FALSE(saw("operation_active"));
  EXPECT_EQ(phases_.back(), "operation_complete");
}

TEST_F(Operations, HoldCommandsKeepTheMotionAliveUntilReleasedAndOtherRequestsAreDropped) {
  make(motion_profile());
  connect_ready();
  auto control = std::make_shared<DirectPrintRunControl>();
  auto task = in_background([&] { return run("jog_forward", control); });
  // Hold frames prove that the starts are over and the run is in its holding loop, which is the
  // stage where pause and resume must have no effect.
  ASSERT_TRUE(qelvo_test::wait_until([&] { return frames_of("jog_hold").size() >= 2; }));
  post_control_request(control, DirectPrintControlRequest::pause);
  post_control_request(control, DirectPrintControlRequest::resume);
  // Waiting for a further hold before posting the stop separates it from the two requests that are
  // to be dropped.
  ASSERT_TRUE(qelvo_test::wait_until([&] { return frames_of("jog_hold").size() >= 3; }));
  // A stop ends a momentary motion in the same way as a release: exactly one "jog_release" frame
  // follows, and the run succeeds.
  post_control_request(control, DirectPrintControlRequest::stop);
  const DirectPrintRunResult r = task.get();
  ASSERT_TRUE(r.success) << r.message;
  const auto starts = frames_of("jog");
  const auto holds = frames_of("jog_hold");
  ASSERT_EQ(starts.size(), 3u);
  // The set starts with the one id shared by the starts. It reaches holds + 1 only if no hold
  // repeats another's id or that of the start; three holds, for example, must give four ids.
  std::set<std::uint32_t> ids = {starts[0].message->command_id};
  for (const auto& hold : holds) ids.insert(hold.message->command_id);
  EXPECT_EQ(ids.size(), holds.size() + 1) << "every hold takes a new inner id";
  EXPECT_TRUE(frames_of("pause").empty());
  EXPECT_TRUE(frames_of("resume").empty());
  const auto release = frames_of("jog_release");
  ASSERT_EQ(release.size(), 1u);
  // The release has to be the last word on the motion, since a hold arriving after it could keep
  // the axis moving.
  EXPECT_GT(release[0].ordinal, holds.back().ordinal);
  EXPECT_TRUE(saw("operation_active"));
  EXPECT_EQ(phases_.back(), "operation_complete");
}

TEST_F(Operations, IncompleteMomentaryOperationsAreRefused) {
  struct Case {
    std::string name;
    std::function<void(DirectPrintProfile&)> change;
    std::string text;
  };
  // In the second row the operation still names its hold command but the protocol no longer
  // declares it. A dangling name is treated like a missing one, hence the same text as in the
  // first row.
  const std::vector<Case> cases = {
      {"no release", [](auto& p) { p.operations.at("jog_forward").release_command.reset(); },
       "Profile momentary operation is missing its start, hold, or release command."},
      {"hold not declared", [](auto& p) { p.protocol.commands.erase("jog_hold"); },
       "Profile momentary operation is missing its start, hold, or release command."},
      {"no repeat", [](auto& p) { p.protocol.commands.at("jog_hold").repeat_ms.reset(); },
       "Profile momentary hold command has no repeat interval."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DirectPrintProfile p = motion_profile();
    c.change(p);
    make(std::move(p));
    const DirectPrintRunResult r = run("jog_forward");
    EXPECT_EQ(r.message, c.text);
  }
  // No case connects first, so a count of zero shows that the refusal rests on the profile alone.
  EXPECT_EQ(controller_->connections(), 0u);
}

// Command-backed settings: "dryer" takes the printer from idle to "drying" (and is bound to the
// live VacuumEnable field); "lamp" needs idle and leaves no status of its own.
DirectPrintProfile command_settings_profile() {
  DirectPrintProfile p = short_profile();
  // The keys with the "true_" prefix describe switching on, and the unprefixed ones switching off.
  // For "dryer", on leads from idle to drying and off leads back; "lamp" has no terminal status in
  // either direction, so there is no state that could prove it already done.
  const std::string settings = R"({
    "dryer": {"group": "g", "label": "l", "kind": "boolean", "default": true,
      "metadata": {"apply_on_change": true, "live_xpv_name": "VacuumEnable", "live_xpv_kind": "integer",
                   "live_xpv_id": 603, "live_xpv_wire_type": 1,
                   "true_command": "dryer_on", "true_required_status": "idle", "true_terminal_status": "drying",
                   "command": "dryer_off", "required_status": "drying", "terminal_status": "idle",
                   "reply_timeout_ms": 3000}},
    "lamp": {"group": "g", "label": "l", "kind": "boolean", "default": true,
      "metadata": {"apply_on_change": true, "true_command": "lamp_on", "true_required_status": "idle",
                   "command": "lamp_off", "required_status": "idle", "reply_timeout_ms": 3000}}})";
  for (auto& [id, setting] : parse_profile_settings(nlohmann::json{{"settings", nlohmann::json::parse(settings)}}))
    p.settings[id] = setting;
  // Command and reply differ only in the middle number: "dryer_on" is sent as {50, 1, 1} and
  // answered by {50, 2, 1}. The tests rely on this pairing when they write their rules with
  // literal tuples.
  auto add = [&](const std::string& name, std::uint16_t value) {
    DirectPrintCommand c;
    c.tuple = {50, 1, value};
    c.suffix_hex = {0, 0, 0, 0};
    c.reply_tuple = DirectPrintSemanticTuple{50, 2, value};
    p.protocol.commands[name] = c;
  };
  add("dryer_on", 1);
  add("dryer_off", 2);
  add("lamp_on", 3);
  add("lamp_off", 4);
  // Holds while record 100 reads 5, which is the value that kDryingStatus sends.
  p.protocol.status_predicates["drying"].integer_records = {{100, 5}};
  return p;
}

const Fields kDryingStatus = {{100, 5}, {101, 0}, {102, 0}};

TEST_F(Operations, CommandBackedSettingsWaitForTheWorkThatNeedsIdle) {
  make(command_settings_profile());
  connect_ready();
  // The drying status ends the idle state as soon as the dryer command is answered. If the lamp
  // came second, its required status would no longer hold.
  controller_->add_rule({{.tuple = dw::Tuple{50, 1, 1}},
                         {dw::Step::standard(), dw::Step::reply({50, 2, 1}), status_step(kDryingStatus)}});
  controller_->add_rule({{.tuple = dw::Tuple{50, 1, 3}}, {dw::Step::standard(), dw::Step::reply({50, 2, 3})}});
  // The dryer is named first on purpose: the order expected below, 3 before 1, can then only come
  // from the client's own sorting and not from the request.
  DirectPrintRunResult r = apply({"dryer", "lamp"});
  ASSERT_TRUE(r.success) << r.message;
  std::vector<std::uint16_t> order;
  for (const dw::ReceivedFrame& f : controller_->frames())
    if (f.message && f.message->tuple.type == 50) order.push_back(f.message->tuple.value);
  EXPECT_EQ(order, (std::vector<std::uint16_t>{3, 1})) << "the lamp (needs idle) before the dryer (leaves idle)";
  EXPECT_TRUE(saw("setting_readback")) << "the dryer is bound to a live field";
  EXPECT_EQ(phases_.back(), "settings_complete");

  const std::size_t before = frame_count();

  // Switching the lamp off requires idle, which no longer holds.
  std::string error;
  // Changes only the values selected in the client. The baseline was taken before this call, so
  // the final count also shows that selecting a value sends nothing by itself.
  ASSERT_TRUE(client_->replace_settings({{"lamp", "false"}}, &error)) << error;
  r = apply({"lamp"});
  EXPECT_EQ(r.message, "Direct Print retained connection is not in a status allowed for this operation.");
  EXPECT_EQ(frame_count(), before);
}

TEST_F(Operations, AStepAlreadyHoldingSendsNothingAndOneThatCannotStartNamesItsStatus) {
  // Off means idle, which the printer already reports.
  make(command_settings_profile(), {{"dryer", "false"}});
  connect_ready();
  std::size_t before = frame_count();
  DirectPrintRunResult r = apply({"dryer"});
  ASSERT_TRUE(r.success) << r.message;
  EXPECT_EQ(frame_count(), before);
  // The run succeeds either way, so this text is what shows that the step was skipped because its
  // terminal status, idle, already held.
  EXPECT_NE(std::find(actions_.begin(), actions_.end(), "Direct Print setting 'dryer' already matches the live printer state."),
            actions_.end());

  // Without a terminal status the off command waits for "drying", which never comes.
  DirectPrintProfile p = command_settings_profile();
  // With the terminal status gone, the client can no longer conclude that "off" is already
  // reached. The required status then decides, and the idle printer does not meet it.
  p.settings.at("dryer").metadata.texts.erase("terminal_status");
  // Blocks the lamp as well, so no step can run first and change the state, and the message has to
  // list both settings with the status each one needs.
  p.settings.at("lamp").metadata.texts["required_status"] = "drying";
  make(std::move(p), {{"dryer", "false"}, {"lamp", "false"}});
  connect_ready();
  before = frame_count();
  r = apply({"dryer", "lamp"});
  EXPECT_EQ(r.message, "Device-side Direct Print settings cannot be applied from the current printer state: dryer requires "
                       "drying; lamp requires drying;");
  EXPECT_EQ(frame_count(), before);
}

TEST_F(Operations, LiveConfigurationSettingsAreWrittenByReadModifyWriteAndProven) {
  make(short_profile());
  connect_ready();
  // Nothing to do.
  std::size_t before = frame_count();
  // An empty request is a success with an empty message; the explanation appears only in the
  // progress text.
  DirectPrintRunResult r = apply({});
  ASSERT_TRUE(r.success) << r.message;
  EXPECT_EQ(r.message, "");
  EXPECT_EQ(actions_.back(), "No device-side setting change is required.");
  EXPECT_EQ(frame_count(), before);

  // The printer already holds the value: one read, no write.
  r = apply({"dryer_delay_s"});
  ASSERT_TRUE(r.success) << r.message;
  EXPECT_NE(std::find(actions_.begin(), actions_.end(),
                      "Fresh printer configuration already contains the manually selected values; no write was sent."),
            actions_.end());
  // Checked through the write counter and not the frame count, because the fresh read that
  // precedes the decision does send frames.
  EXPECT_EQ(controller_->writes_taken(), 0u);

  // A changed value is written, acknowledged and read back.
  std::string error;
  ASSERT_TRUE(client_->replace_settings({{"dryer_delay_s", "9"}}, &error)) << error;
  r = apply({"dryer_delay_s"});
  ASSERT_TRUE(r.success) << r.message;
  EXPECT_NE(std::find(actions_.begin(), actions_.end(),
                      "Fresh-config RMW, exact 7/4/1 ACK, and complete XTFX readback all matched."),
            actions_.end());
  EXPECT_EQ(controller_->writes_taken(), 1u);
  EXPECT_TRUE(controller_->write_breaches().empty());
  auto& x = client_->impl();
  // The cached live value comes back as an integer although the setting was selected as the text
  // "9", so later code can compare it by type as well as by value.
  EXPECT_EQ(x.live_setting_fields.at("dryer_delay_s"), DirectPrintLiveValue{std::int64_t{9}});
  // The double now serves the settings object the client wrote and read back.
  const auto served = split_config_read_reply(*profile_, controller_->read_config_reply(1));
  const auto read_back = split_config_read_reply(*profile_, x.live_config_read);
  ASSERT_TRUE(served.ok() && read_back.ok());
  // Both replies are split first, so the comparison is about the complete settings object: a
  // changed field other than the dryer delay would show up too.
  EXPECT_EQ(served.value->xtfx_object, read_back.value->xtfx_object);

  // A readback that does not hold the written object closes the connection.
  controller_->set_after_write(dw::AfterWrite::serve_old);
  ASSERT_TRUE(client_->replace_settings({{"dryer_delay_s", "11"}}, &error)) << error;
  r = apply({"dryer_delay_s"});
  EXPECT_EQ(r.message, "Direct Print settings readback differs from the intended complete XTFX; persistence or "
                       "unrelated-field integrity was not proven.");
  EXPECT_TRUE(r.connection_closed);
  EXPECT_FALSE(client_->is_ready());
}

// Protective-alarm release after a start-up in the alarm.
class Release : public Operations {
 protected:
  // The observed start-up has to be scripted before connecting, and the alarm status is passed in
  // as the printer's first state. Connecting still succeeds: the alarm is a session state, not a
  // failed connection.
  void connect_in_alarm() {
    script_observed();
    const DirectPrintRunResult r = connect({}, kAlarm);
    ASSERT_TRUE(r.success) << r.message;
    ASSERT_EQ(client_->impl().session->state(), DirectPrintSessionState::PROTECTIVE_ALARM);
  }
  // With released set to false, the reset is acknowledged and answered but no status follows,
  // which separates "the command completed" from "the printer confirmed it".
  void script_reset(std::vector<dw::Record> records, bool released) {
    std::vector<dw::Step> steps = {dw::Step::standard(), dw::Step::reply(reply_tuple("alarm_reset"), std::move(records))};
    if (released) steps.push_back(status_step(kReleased));
    controller_->add_rule({{.tuple = command_tuple("alarm_reset")}, steps});
  }
  DirectPrintRunResult release() {
    phases_.clear();
    return client_->release_protective_alarm(nullptr, [this](const DirectPrintRunProgress& p) { phases_.push_back(p.phase); });
  }
};

TEST_F(Release, TheSelectedVariantsResetAndAFreshReleasedStatusReturnToReady) {
  struct Case {
    std::string name;
    std::function<void(DirectPrintProfile&)> change;
    std::vector<dw::Record> records;
    std::string text;  // empty: released
  };
  // Each row is scripted with a released status, so the refused one fails because of its result
  // record. With value 0 the release goes through only when the variant does not demand a non-zero
  // result.
  const std::vector<Case> cases = {
      {"result 1", [](auto&) {}, {dw::int_record(121, 1)}, ""},
      {"result 0, required non-zero", [](auto&) {}, {dw::int_record(121, 0)},
       "The printer rejected the protective-release command."},
      {"result 0, not required",
       [](auto& p) { p.protocol.protective_alarms.at("media_empty").reset_variants.at(0).require_nonzero_result = false; },
       {dw::int_record(121, 0)}, ""},
      {"no result record declared",
       [](auto& p) {
         // The requirement is dropped together with the record id and type, since without a
         // declared record there is no result to test.
         auto& v = p.protocol.protective_alarms.at("media_empty").reset_variants.at(0);
         v.require_nonzero_result = false;
         v.result_record_vid.reset();
         v.result_value_type.reset();
       },
       {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DirectPrintProfile p = short_profile();
    c.change(p);
    make(std::move(p));
    connect_in_alarm();
    // The double keeps its frames from one case to the next, so each case counts its resets from
    // here.
    const std::size_t resets = frames_of("alarm_reset").size();
    script_reset(c.records, true);
    const DirectPrintRunResult r = release();
    EXPECT_EQ(frames_of("alarm_reset").size(), resets + 1);
    // The alarm declares more than one reset command, and the live selector picks one. A second
    // one must not be tried, not even after a rejection.
    EXPECT_TRUE(frames_of("alarm_reset_legacy").empty());
    if (c.text.empty()) {
      ASSERT_TRUE(r.success) << r.message;
      EXPECT_EQ(phases_.back(), "protective_alarm_released");
      EXPECT_EQ(r.session_status.state, DirectPrintSessionState::READY);
    } else {
      EXPECT_EQ(r.message, c.text);
      EXPECT_EQ(client_->impl().session->state(), DirectPrintSessionState::PROTECTIVE_ALARM);
    }
    // Ends this case's client before the next pass of the loop sets up another one against the
    // same double.
    client_.reset();
  }
}

TEST_F(Release, AReleasedStatusFromBeforeTheResetDoesNotCount) {
  DirectPrintProfile p = short_profile();
  // The confirmation never arrives in this test, so the short watchdog limits how long the release
  // waits for it.
  p.protocol.watchdogs_ms["status_transition"] = 300;
  make(std::move(p));
  connect_in_alarm();
  auto& x = client_->impl();
  ASSERT_TRUE(controller_->send_status(kReleased));
  const std::uint64_t count = x.session->snapshot().status_count;
  // Polling until the status count rises makes sure that the client has taken in the early
  // released status before the reset goes out. Otherwise it could arrive during the release and
  // pass for a fresh one.
  ASSERT_TRUE(qelvo_test::wait_until([&] { return client_->poll_idle(5).success && x.session->snapshot().status_count > count; }));
  script_reset({dw::int_record(121, 1)}, false);
  const DirectPrintRunResult r = release();
  EXPECT_EQ(r.message, "The protective-release command completed, but the printer did not confirm a fresh released status.");
  // The alarm state outlasts a released status that no reset preceded, while the connection itself
  // stays usable.
  EXPECT_EQ(x.session->state(), DirectPrintSessionState::PROTECTIVE_ALARM);
  EXPECT_TRUE(client_->is_ready());
}

TEST_F(Release, RefusalsBeforeTheResetSendNothing) {
  make(short_profile());
  connect_ready();
  DirectPrintRunResult r = release();
  EXPECT_EQ(r.message,
            "Direct Print protective release requires the retained connection to be in a recognized protective-alarm state.");
  client_.reset();

  make(short_profile());
  connect_in_alarm();
  auto& x = client_->impl();
  const std::size_t before = frame_count();
  // A selector has to be an integer. A text "0" and a floating-point 0.0 are both treated as if
  // the field were absent, although each looks like a zero.
  for (const DirectPrintLiveValue& selector : {DirectPrintLiveValue{std::string("0")}, DirectPrintLiveValue{0.0}}) {
    x.live_setting_fields["alarm_reset_mode"] = selector;
    r = release();
    EXPECT_EQ(r.message,
              "The live printer configuration does not contain the profile-declared protective-release selector; no "
              "reset command was sent.");
  }
  // The right type this time, but no reset variant is declared for 7, which leads to the other
  // message. The value is placed straight into the client's cache, so the double's configuration
  // plays no part.
  x.live_setting_fields["alarm_reset_mode"] = std::int64_t{7};
  r = release();
  EXPECT_EQ(r.message,
            "The live printer protective-release selector has no proven PrintExp command variant; no reset command was "
            "sent.");
  EXPECT_EQ(frame_count(), before);
  EXPECT_TRUE(client_->is_ready());
}

TEST_F(Operations, NozzleCheckModesReachTheirRunsOrAreRefusedBeforeSending) {
  std::vector<std::string> calls;
  // The hooks belong to one client, and make() sets up a new one, so they have to be installed
  // again after each call to it.
  auto install = [&] {
    auto& hooks = client_->impl().nozzle_hooks;
    hooks.native = [&](DirectPrintRunResult& result) -> DirectPrintRunResult& {
      calls.push_back("native");
      return client_->impl().finish_run(result, true, false);
    };
    hooks.reusable = [&](DirectPrintRunResult& result, const std::string& label,
                         const ReusableNozzleDiagnosticRequest& request) -> DirectPrintRunResult& {
      // Condenses a request into one string, with "-" for a part left open. The "custom" mode thus
      // shows as channel H0C1 with two repeats, while "reusable" passes neither a channel nor a
      // count.
      calls.push_back(label + "|" + request.physical_channel_id.value_or("-") + "|" +
                      (request.repeat_count ? std::to_string(*request.repeat_count) : "-"));
      return client_->impl().finish_run(result, true, false);
    };
  };
  // The synthetic profile names no "nozzle_check" operation of its own.
  auto nozzle_profile = [] {
    DirectPrintProfile p = short_profile();
    DirectPrintOperation check;
    check.available = true;
    check.reason = "nozzle check";
    p.operations["nozzle_check"] = check;
    return p;
  };
  for (const std::string mode : {"native", "custom", "reusable"}) {
    make(nozzle_profile(), {{"nozzle_check_mode", mode}});
    install();
    EXPECT_TRUE(run("nozzle_check").success) << mode;
  }
  EXPECT_EQ(calls, (std::vector<std::string>{"native", "Nozzle x2 qualification|H0C1|2",
                                             "Reusable all-channel nozzle diagnostic|-|-"}));

  DirectPrintProfile other = nozzle_profile();
  // The new choice is a valid selection, so the setting resolves, but no run belongs to it. The
  // later case differs: there the mode setting itself offers no choice to select.
  other.settings.at("nozzle_check_mode").choices.push_back({"other", "Other", {}});
  make(std::move(other), {{"nozzle_check_mode", "other"}});
  install();
  EXPECT_EQ(run("nozzle_check").message, "The selected profile does not bind the requested nozzle-check mode.");
  DirectPrintProfile unbound = nozzle_profile();
  unbound.nozzle_check.mode_setting_id = "dryer_delay_s";
  make(std::move(unbound));
  install();
  EXPECT_EQ(run("nozzle_check").message, "The nozzle-check mode setting has no selected profile choice.");
  // Without a stand-in the client's own run is reached; here the double never answers the start-up,
  // so it ends before any frame of the check.
  make(nozzle_profile());
  const DirectPrintRunResult own = run("nozzle_check");
  EXPECT_FALSE(own.success);
  EXPECT_FALSE(own.message.empty());
  // Still the three calls from the loop: the two refused modes never reached the hooks installed
  // for them, and the last client ran without any.
  EXPECT_EQ(calls.size(), 3u);
  EXPECT_TRUE(frames_of("nozzle_job_start").empty());
}

}  // namespace
