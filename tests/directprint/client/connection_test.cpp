// The client's connection against the printer-controller double: preconditions and the process
// interlock, connect with probe, fingerprint and wire dialect, the start-up run with its backup,
// printer-panel actions, the disconnect, the idle poll and the destruction.

#include "directprint/client/client_fixture.h"

namespace {

using namespace client_fixture;

// The empty subclass only names the suite. Each test gets a new fixture with its own double,
// temporary directory and leave flag, but client_ stays null until make() has run.
class Connection : public ClientFixture {};

// Passing a context gives the run a place for the initial backup; a connect without one leaves
// that step out of the test. The two connects share one backup root, so the result code changes
// from 0 for the first save to 1 when the second finds it there.
TEST_F(Connection, ObservedProbeFingerprintsSelectsTheDialectAndRetainsAReadyConnection) {
  make(short_profile());
  script_observed();
  const DirectPrintRunResult r = connect(context(dir_.path() / "backups"));
  ASSERT_TRUE(r.success) << r.message;
  EXPECT_TRUE(client_->is_ready());
  EXPECT_EQ(r.session_status.state, DirectPrintSessionState::READY);
  const std::vector<std::string> order = {"connecting", "startup_board_status_observed", "startup_protocol_selected",
                                          "wire_dialect_selected", "startup_protocol_confirmed"};
  // Each search starts at the previous match, so the listed phases must occur in this order while
  // other phases may lie between them.
  auto at = phases_.begin();
  for (const std::string& phase : order) {
    at = std::find(at, phases_.end(), phase);
    ASSERT_NE(at, phases_.end()) << phase;
  }
  EXPECT_EQ(phases_.back(), "ready");
  EXPECT_EQ(client_->impl().startup_variant_id, "direct");
  EXPECT_FALSE(client_->impl().wire_dialect_id.empty());
  ASSERT_TRUE(r.initial_backup.has_value());
  EXPECT_EQ(r.initial_backup->code, 0);
  EXPECT_NE(events().find("\"startup_complete\""), std::string::npos);

  // A second client for the same printer verifies the backup.
  client_.reset();
  // The first client is destroyed before this call because make() constructs the new client before
  // it assigns client_, so both would otherwise exist at once. The double's script is added again
  // as well, since the first start-up has used its rules.
  make(short_profile());
  script_observed();
  const DirectPrintRunResult again = connect(context(dir_.path() / "backups"));
  ASSERT_TRUE(again.success) << again.message;
  ASSERT_TRUE(again.initial_backup.has_value());
  EXPECT_EQ(again.initial_backup->code, 1);
}

// The probe's reply is held back for 400 ms against a watchdog of 150 ms, so the client has to
// leave the direct variant and go on with the deferred one. The test then follows the failure to
// its end: the reason kept, the frames sent, the message and the closed connection.
TEST_F(Connection, DeferredProbeReusesTheCorrelationAndAnUnmatchedDialectIsCapturedAndRefused) {
  DirectPrintProfile p = short_profile();
  p.protocol.watchdogs_ms["semantic_reply"] = 150;  // the probe reply watchdog
  make(std::move(p));
  // The probe reply arrives only after the wait has ended.
  controller_->add_rule({{.tuple = command_tuple("probe")},
                         {dw::Step::standard(), dw::Step::wait(std::chrono::milliseconds(400)),
                          dw::Step::reply(reply_tuple("probe"))}});
  const DirectPrintRunResult r = connect();
  EXPECT_FALSE(r.success);
  EXPECT_EQ(client_->impl().startup_variant_id, "deferred");
  EXPECT_EQ(client_->impl().startup_variant_reason,
            "the first startup probe produced no exact semantic reply within 150 ms; the deferred branch must confirm "
            "itself with the next exact reply");
  // A reply that misses the watchdog does not count as a probe reply, so nothing is kept here.
  EXPECT_TRUE(client_->impl().probe_reply_payloads.empty());
  const auto hello = frames_of("hello");
  const auto read = frames_of("read_config");
  ASSERT_EQ(hello.size(), 1u);
  ASSERT_EQ(read.size(), 1u);
  // The deferred variant sends the configuration read under the inner id that hello already used
  // instead of taking a new one. Giving each command its own id would break this pairing.
  EXPECT_EQ(read[0].message->command_id, hello[0].message->command_id);
  // No dialect serves the deferred start-up of this printer.
  EXPECT_EQ(r.message.rfind("No proven structural PrintExp wire dialect matches the live printer; no JobStart was sent.", 0),
            0u)
      << r.message;
  // The failure also says that the probe went unanswered, and for how long it was awaited.
  const std::string unanswered = "The printer did not answer the start-up probe 'probe' within 150 ms.";
  // The size is compared first because the unsigned subtraction would wrap for a message shorter
  // than the sentence, and substr would then throw. The empty string makes such a message fail as
  // an ordinary mismatch that prints the text.
  EXPECT_EQ(r.message.size() > unanswered.size() ? r.message.substr(r.message.size() - unanswered.size()) : "",
            unanswered)
      << r.message;
  EXPECT_EQ(r.failure_stage, "wire_dialect");
  EXPECT_TRUE(r.rejected_config_capture.has_value());
  // The effective profile is set only with a selected dialect, so a refusal must leave it null.
  EXPECT_EQ(client_->impl().effective_profile, nullptr);
  // Refused during start-up: the socket and the trace are closed as an unsafe disconnect.
  EXPECT_TRUE(r.connection_closed);
  EXPECT_FALSE(client_->is_ready());
  EXPECT_EQ(r.session_status.reason, "Direct Print retained socket left the proven READY boundary.");
  EXPECT_NE(events().find("unsafe_disconnect"), std::string::npos);
}

// The client is called directly on the test's thread, since no connection is expected and the
// double has nothing to send. The connection count near the end covers all six refusals: the five
// cases and the client without a profile.
TEST_F(Connection, PreconditionsRefuseBeforeAnyConnection) {
  struct Case {
    std::string name;
    std::function<void(DirectPrintProfile&)> change;
    std::map<std::string, std::string> options;
    std::string host;
    std::string text;
  };
  // An empty expected text means that some message must be given but its wording is left open. The
  // two option cases use this: one value is no number, the other is a number outside the setting's
  // range.
  const std::vector<Case> cases = {
      {"evidence only", [](auto& p) { p.support.transmission_enabled = false; }, {}, "127.0.0.1",
       "The selected Direct Print profile is evidence-only and cannot transmit."},
      {"empty host", [](auto&) {}, {}, "", "Direct Print endpoint is incomplete."},
      {"no drain, no poll",
       [](auto& p) {
         p.protocol.watchdogs_ms.erase("drain");
         p.protocol.watchdogs_ms.erase("control_poll");
       },
       {}, "127.0.0.1", "Direct Print profile is missing watchdog 'drain'."},
      {"bad option", [](auto&) {}, {{"step_adjustment", "oops"}}, "127.0.0.1", ""},
      {"step outside", [](auto&) {}, {{"step_adjustment", "500"}}, "127.0.0.1", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DirectPrintProfile p = short_profile();
    c.change(p);
    make(std::move(p), c.options, c.host);
    const DirectPrintRunResult r = client_->connect(nullptr, {}, std::nullopt);
    EXPECT_FALSE(r.success);
    // No connection was opened, so the result must not report one as closed.
    EXPECT_FALSE(r.connection_closed);
    EXPECT_FALSE(r.message.empty());
    if (!c.text.empty()) { EXPECT_EQ(r.message, c.text); }
  }
  // Built by hand because make() takes a profile by value and cannot pass a null one.
  DirectPrintClient none(nullptr, ryn::DirectPrintEndpoint{"127.0.0.1", controller_->port(), ""}, {}, dir_.path());
  EXPECT_EQ(none.connect(nullptr, {}, std::nullopt).message, "No Direct Print profile was supplied.");
  EXPECT_EQ(controller_->connections(), 0u);

  // replace_settings keeps the previous values when the new ones do not resolve.
  make(short_profile(), {{"step_adjustment", "120"}});
  std::string error;
  EXPECT_FALSE(client_->replace_settings({{"step_adjustment", "oops"}}, &error));
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(client_->impl().option_values.at("step_adjustment"), "120");
  EXPECT_TRUE(client_->replace_settings({{"step_adjustment", "130"}}, &error)) << error;
  // A successful replacement resolves the settings at once, without a connection, so both the raw
  // option and the resolved value are current when the call returns.
  ASSERT_TRUE(client_->impl().resolved_settings.has_value());
  EXPECT_EQ(client_->impl().resolved_settings->get_text("step_adjustment"), "130");
}

TEST_F(Connection, AListedProcessBlocksAFreshConnectAndIsOnlyObservedOnARetainedOne) {
  const std::string name = "qelvo-standin-" + dir_.path().filename().string();
  DirectPrintProfile p = short_profile();
  p.process_interlock.image_names = {"C:\\Tools\\" + name};
  make(p);
  {
    StandIn stand_in(dir_.path(), name);
    ASSERT_TRUE(interlock_lists(stand_in));
    const DirectPrintRunResult blocked = client_->connect(nullptr, {}, std::nullopt);
    EXPECT_EQ(blocked.message, "Direct Print is blocked while this external process is running: " +
                                   normalize_process_image_name(name) +
                                   ". Close it explicitly; QELVO will not terminate it.");
    EXPECT_EQ(controller_->connections(), 0u);
  }
  connect_ready();
  {
    StandIn stand_in(dir_.path(), name);
    ASSERT_TRUE(interlock_lists(stand_in));
    EXPECT_TRUE(client_->poll_idle(1).success);
    EXPECT_TRUE(client_->poll_idle(1).success);
    std::string e = events();
    // Two polls see the same running process but leave one event, so a long idle period does not
    // fill the trace. Both polls also succeed: on a retained connection the process is recorded
    // and nothing is cancelled.
    EXPECT_EQ(count(e, "\"retained_process_interlock_observed\""), 1u);
    EXPECT_NE(e.find("observe_without_cancel_or_disconnect"), std::string::npos);
    // A fresh connection while the process runs is blocked.
    client_->impl().socket->close();
    // Closing the socket does not inform the session, so the loss is reported to it by hand.
    // Together the two calls end the connection without going through disconnect(), which would
    // also close the trace.
    client_->impl().session->connection_lost("test");
    EXPECT_EQ(client_->connect(nullptr, {}, std::nullopt).message.rfind("Direct Print is blocked", 0), 0u);
    EXPECT_FALSE(client_->is_ready());
  }
  // After a reconnect the process, started again, is traced once more on the new connection.
  connect_ready();
  // The second event counted below shows that the memory of having reported the process belongs to
  // the connection and not to the client's lifetime.
  StandIn stand_in(dir_.path(), name);
  ASSERT_TRUE(interlock_lists(stand_in));
  EXPECT_TRUE(client_->poll_idle(1).success);
  EXPECT_TRUE(client_->poll_idle(1).success);
  // The test closed only the socket, so both connections share the trace.
  EXPECT_EQ(count(events(), "\"retained_process_interlock_observed\""), 2u);
}

TEST_F(Connection, FingerprintMismatchIsCapturedAndSavedAsTheInitialBackup) {
  DirectPrintProfile p = short_profile();
  // The expected value is changed in the profile, not in the printer. The double stays standard
  // and the first required field, BoardModel, no longer agrees with it.
  p.fingerprint.required_xpv_fields[0].equals = std::int64_t{8};
  make(std::move(p));
  script_observed();
  const DirectPrintRunResult r = connect(context(dir_.path() / "backups"));
  EXPECT_FALSE(r.success);
  EXPECT_EQ(r.message, "Live printer fingerprint mismatch at BoardModel; transmission is blocked.");
  EXPECT_EQ(r.failure_stage, "fingerprint");
  ASSERT_TRUE(r.rejected_config_capture.has_value());
  // The refused configuration is still saved, with code 0 for a new backup, so a mismatch leaves
  // the printer's state on disk for diagnosis.
  ASSERT_TRUE(r.initial_backup.has_value());
  EXPECT_EQ(r.initial_backup->code, 0);

  // A backup root below a regular file: the saving fails too.
  std::ofstream(dir_.path() / "file") << "x";
  script_observed();
  // The same client tries again. The mismatch stays at the front of the message and the failed
  // save is appended, so the second error does not hide the first. Only the beginning is compared
  // because the rest depends on the file system.
  const DirectPrintRunResult twice = connect(context(dir_.path() / "file" / "backups"));
  EXPECT_EQ(twice.message.rfind("Live printer fingerprint mismatch at BoardModel; transmission is blocked. The rejected "
                                "live configuration also could not be saved locally: ",
                                0),
            0u)
      << twice.message;
}

TEST_F(Connection, ABackupThatCannotBeSavedKeepsTheReadyConnection) {
  make(short_profile());
  // A regular file where a directory is needed makes the save fail whatever rights the user has.
  // Removing write permission instead would have no effect for root.
  std::ofstream(dir_.path() / "file") << "x";
  script_observed();
  const DirectPrintRunResult r = connect(context(dir_.path() / "file" / "backups"));
  EXPECT_FALSE(r.success);
  EXPECT_EQ(r.message.rfind("The first unchanged printer configuration could not be saved; no Direct Print device write "
                            "was sent: ",
                            0),
            0u)
      << r.message;
  // The result is a failure although the connection stays open and usable. A caller must not take
  // a false success flag to mean that the client is disconnected; connection_closed and is_ready()
  // tell that.
  EXPECT_TRUE(client_->is_ready());
}

TEST_F(Connection, StatusesThatAreNotAllowedAreWaitedForUntilOnePeriodPassesWithoutANewOne) {
  DirectPrintProfile p = short_profile();
  // In the short profile this watchdog also limits the wait for the first status. The helper sends
  // the busy status as soon as the client is connected, so that first wait is met and the 300 ms
  // run out in the later wait for an allowed status.
  p.protocol.watchdogs_ms["status_transition"] = 300;
  make(std::move(p));
  script_observed();
  const DirectPrintRunResult r = connect({}, kBusy);
  EXPECT_FALSE(r.success);
  EXPECT_EQ(r.message,
            "Printer did not finish initialization before the profile status-transition watchdog expired. Last full "
            "status: VID100=1, VID101=0, VID102=0");
  EXPECT_NE(std::find(phases_.begin(), phases_.end(), "waiting_printer_initialization"), phases_.end());
}

// A start-up that runs out of time says what never came: the first status, or the configuration
// reply, and of that reply the size it declared against the profile's limit when it was skipped;
// after a probe that went unanswered, that too.
TEST_F(Connection, AStartUpWatchdogSaysWhatNeverCame) {
  const std::string limit = std::to_string(dw::load_synthetic_profile().protocol.max_payload_bytes);
  // One byte above the limit is the smallest payload that must be skipped.
  const std::string over = std::to_string(dw::load_synthetic_profile().protocol.max_payload_bytes + 1);
  struct Case {
    const char* what;
    bool status;              // the double sends the first status
    std::size_t reply_bytes;  // the configuration reply's payload (0: as it is)
    bool answers;             // the double answers the probe and the configuration read
    std::vector<std::string> said;
  };
  const std::vector<Case> cases = {
      {"no first status", false, 0, true,
       {"Direct Print protocol watchdog expired in state STARTING. The printer sent no complete status within 300 ms "
        "of the connection."}},
      {"configuration reply over the limit", true, dw::load_synthetic_profile().protocol.max_payload_bytes + 1, true,
       {"Direct Print protocol watchdog expired in state STARTING. The printer did not answer 'read_config' within "
        "3000 ms. The printer sent a frame declaring " + over + " payload bytes (outer sequence ",
        "), more than the profile's limit of " + limit + " bytes; it was skipped."}},
      {"probe and configuration read unanswered", true, 0, false,
       {"Direct Print protocol watchdog expired in state STARTING. The printer did not answer the start-up probe "
        "'probe' within 300 ms. The printer did not answer 'read_config' within 300 ms."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own double so that rules, connections and the reply size do not carry
    // over. It has to be replaced before make(), which copies the double's port into the client's
    // endpoint.
    controller_ = dw::ControllerDouble::standard();
    controller_->set_read_reply_payload_bytes(c.reply_bytes);
    DirectPrintProfile p = short_profile();
    // Only the watchdog meant to expire is shortened. The oversized reply keeps the 3000 ms of the
    // short profile, which is why its expected text names that figure and the other two name 300
    // ms.
    if (!c.status) p.protocol.watchdogs_ms["status_transition"] = 300;  // the first status's watchdog
    if (!c.answers) p.protocol.watchdogs_ms["semantic_reply"] = 300;    // the probe's and the read's
    make(std::move(p));
    if (!c.answers) {
      // These rules accept the frame and send no semantic reply; the count of -1 keeps them in
      // force. They are added before script_observed() so that they take both commands ahead of
      // the rules there that would answer them.
      for (const char* command : {"probe", "read_config"})
        controller_->add_rule({{.tuple = command_tuple(command)}, {dw::Step::accept()}, -1});
    }
    script_observed();
    // The connect() helper sends a status as soon as the client is connected, so the case without
    // a first status has to start the client itself.
    const DirectPrintRunResult r =
        c.status ? connect() : in_background([&] { return client_->connect(nullptr, {}, std::nullopt); }).get();
    EXPECT_FALSE(r.success);
    // The first text must open the message and the last may stand anywhere in it. The oversized
    // case needs both, because the outer sequence number between them is not known beforehand; a
    // case with a single text is compared whole.
    EXPECT_EQ(r.message.rfind(c.said.front(), 0), 0u) << r.message;
    EXPECT_NE(r.message.find(c.said.back()), std::string::npos) << r.message;
    if (c.said.size() == 1) {
      EXPECT_EQ(r.message, c.said.front());
    }
    EXPECT_TRUE(r.connection_closed);
  }
}

// The printer starts busy and raises the alarm while the client waits for its initialization. The
// alarm ends that wait with a successful connect, because the connection is needed for clearing
// it.
TEST_F(Connection, AProtectiveAlarmCompletesStartUpAndIsKeptButRefusedOnTheRetainedBranch) {
  make(short_profile());
  script_observed();
  const DirectPrintRunResult r = connect({}, kBusy, kAlarm);
  ASSERT_TRUE(r.success) << r.message;
  EXPECT_EQ(phases_.back(), "protective_alarm_connected");
  EXPECT_EQ(r.session_status.state, DirectPrintSessionState::PROTECTIVE_ALARM);
  EXPECT_TRUE(client_->is_ready());

  // The retained branch refuses it for an operation, with the reconnect flag.
  auto& x = client_->impl();
  // The connected client is driven through its internals here, and begin_run() comes first so that
  // the failure text and the reconnect flag belong to this attempt. is_ready() is true in
  // PROTECTIVE_ALARM too, so it is not enough to admit an operation; the retained branch demands
  // the READY state itself.
  x.begin_run(nullptr, {});
  EXPECT_FALSE(x.connect_and_fingerprint({"idle"}));
  EXPECT_EQ(x.failure_message, "Direct Print retained socket is not at a fingerprinted READY boundary.");
  EXPECT_TRUE(x.reconnect_required);
}

TEST_F(Connection, ARetainedReadyConnectionMustHoldAnAllowedStatus) {
  make(short_profile());
  connect_ready();
  controller_->send_status(kBusy);
  auto& x = client_->impl();
  // The busy status arrives at its own time, so frames are handled until the client has taken it
  // in. The idle poll goes on succeeding meanwhile: a busy printer is no error for the poll, only
  // for an operation that needs idle.
  ASSERT_TRUE(qelvo_test::wait_until([&] {
    x.begin_run(nullptr, {});
    x.handle_protocol_frame();
    return client_->poll_idle(5).success && !x.status_predicate_holds("idle");
  }));
  x.begin_run(nullptr, {});
  EXPECT_FALSE(x.connect_and_fingerprint({"idle"}));
  EXPECT_EQ(x.failure_message, "Direct Print retained connection is not in a status allowed for this operation.");
  // The printer's state is known and merely unsuitable, so the same connection can serve a later
  // attempt. The alarm case above asks for a reconnect instead.
  EXPECT_FALSE(x.reconnect_required);
}

TEST_F(Connection, ARefusedConnectionIsTracedAndClosed) {
  make(short_profile());
  controller_->refuse_connections(true);
  const DirectPrintRunResult r = client_->connect(nullptr, {}, std::nullopt);
  EXPECT_FALSE(r.success);
  EXPECT_FALSE(r.message.empty());
  // events() flushes a trace that is still open and then reads its file, so it can be used whether
  // or not the failed run has closed it.
  const std::string e = events();
  EXPECT_NE(e.find("tcp_connect_failed"), std::string::npos);
  EXPECT_NE(e.find("connect_failed"), std::string::npos);
}

TEST_F(Connection, DisconnectSendsTheSoftExitAtReadyAndRefusesUnderProtection) {
  make(short_profile());
  EXPECT_TRUE(client_->disconnect().success);  // nothing to close
  connect_ready();
  // The folder is noted before the disconnect, which closes the trace; the file is then read by
  // path, without asking the client for it.
  const fs::path trace = client_->impl().trace.directory_utf8();
  const DirectPrintRunResult r = client_->disconnect();
  ASSERT_TRUE(r.success) << r.message;
  EXPECT_EQ(r.session_status.state, DirectPrintSessionState::DISCONNECTED);
  EXPECT_EQ(frames_of("soft_exit").size(), 1u);
  std::ifstream in(trace / "events.jsonl");
  std::stringstream s;
  s << in.rdbuf();
  EXPECT_NE(s.str().find("clean_disconnect"), std::string::npos);
  EXPECT_NE(s.str().find("PrintExp SoftExit transport acceptance and proven READY boundary."), std::string::npos);
  EXPECT_NE(s.str().find("\"soft_exit\""), std::string::npos);

  // The same client connects again after its clean disconnect, and the start-up needs new rules
  // because the first connect used the earlier ones.
  script_observed();
  ASSERT_TRUE(connect({}, kBusy, kAlarm).success);
  const DirectPrintRunResult refused = client_->disconnect();
  // The refusal leaves the connection open, as the next check shows. Closing it would take away
  // the link over which the protection has to be unlocked.
  EXPECT_EQ(refused.message,
            "Direct Print cannot close the retained connection while printer protection is active. Remove the cause "
            "and use Unlock first.");
  EXPECT_TRUE(client_->is_ready());
  // Destroying it leaves no connection open.
  client_.reset();
  EXPECT_TRUE(qelvo_test::wait_until([&] { return !controller_->connected(); }));
}

TEST_F(Connection, IdlePollHandlesPanelActionsAlarmsAndThePeersClose) {
  make(short_profile());
  EXPECT_EQ(client_->poll_idle(1).message,
            "Direct Print idle polling requires a retained READY or protective-alarm connection.");
  connect_ready();
  EXPECT_TRUE(client_->poll_idle(1).success);
  // A panel pause while READY: traced and listed, nothing else.
  dw::Message pause;
  pause.tuple = dw::Tuple{3, 1, 1};
  pause.records.push_back(dw::int_record(110, 1));
  ASSERT_TRUE(controller_->send_message(pause));
  DirectPrintRunResult r;
  // The poll takes in what arrives within its few milliseconds, so it is repeated until the action
  // shows up. A failed poll ends the loop too, and the check below then prints its message instead
  // of a bare timeout.
  ASSERT_TRUE(qelvo_test::wait_until([&] {
    r = client_->poll_idle(5);
    return !r.success || !r.panel_actions.empty();
  }));
  EXPECT_TRUE(r.success) << r.message;
  EXPECT_EQ(r.panel_actions, std::vector<std::string>{"pause"});
  // With no print running there is nothing to pause, so the action is reported to the caller and
  // the session state is left alone.
  EXPECT_EQ(r.session_status.state, DirectPrintSessionState::READY);
  EXPECT_NE(events().find("physical_panel_action"), std::string::npos);
  // A protective alarm during the poll.
  ASSERT_TRUE(controller_->send_status(kAlarm));
  ASSERT_TRUE(qelvo_test::wait_until([&] {
    r = client_->poll_idle(5);
    return !r.success || r.session_status.state == DirectPrintSessionState::PROTECTIVE_ALARM;
  }));
  EXPECT_TRUE(r.success) << r.message;
  // The printer closes.
  ASSERT_TRUE(controller_->drop_connection(false));
  ASSERT_TRUE(qelvo_test::wait_until([&] {
    r = client_->poll_idle(5);
    return !r.success;
  }));
  // A close by the printer makes the poll fail and marks the connection as closed, unlike the
  // alarm before it, which is a successful poll with another state.
  EXPECT_EQ(r.message, "Direct Print retained connection was closed by the printer.");
  EXPECT_TRUE(r.connection_closed);
}

TEST_F(Connection, DestroyingAReadyClientSendsTheSoftExit) {
  make(short_profile());
  connect_ready();
  const fs::path trace = client_->impl().trace.directory_utf8();
  client_.reset();
  // Nothing is waited for here, so the destructor has to finish the soft exit and write the
  // trace's end before it returns.
  EXPECT_EQ(frames_of("soft_exit").size(), 1u);
  std::ifstream in(trace / "events.jsonl");
  std::stringstream s;
  s << in.rdbuf();
  EXPECT_NE(s.str().find("clean_disconnect"), std::string::npos);
}

// Printer-panel actions, matched against messages the test builds.
HosonRecord int8_record(std::uint16_t vid, std::int64_t value) {
  HosonRecord r{vid, 1, 1, {}};
  // The value is stored as eight bytes, lowest first: 1 becomes 01 followed by seven zero bytes.
  // The conversion to unsigned comes before the shift, so a negative value gives its two's
  // complement bytes.
  for (int i = 0; i < 8; ++i) r.data.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) >> (8 * i)));
  return r;
}

TEST_F(Connection, PanelActionsMatchByTupleAndFirstRecordAndActOnlyWhereTheyMeanSomething) {
  DirectPrintProfile p = short_profile();
  // The actions are written by hand to cover both ways of matching. The pause needs record 12 to
  // hold the integer 1, while the cancel and the lights need one record to end with given bytes.
  // The two lights are identical and entered in reverse order, so the result shows that the name
  // decides and not the order of insertion.
  auto& actions = p.protocol.panel_actions;
  actions.clear();
  actions["pause"] = {{3, 1, 1}, {{12, 1}}, std::nullopt, {}};
  actions["cancel"] = {{3, 1, 3}, {}, std::uint16_t{111}, {0xCA, 0xFE}};
  actions["zzz_light"] = {{3, 1, 9}, {}, std::uint16_t{20}, {0xAB}};
  actions["aaa_light"] = {{3, 1, 9}, {}, std::uint16_t{20}, {0xAB}};
  make(std::move(p));
  connect_ready();
  auto& x = client_->impl();
  const HosonTuple pause{3, 1, 1};
  const HosonTuple cancel{3, 1, 3};
  const HosonTuple light{3, 1, 9};
  // This holds the value 1 as well, but in four bytes; the integer match takes only the eight-byte
  // form.
  HosonRecord short12{12, 1, 1, {1, 0, 0, 0}};
  struct Case {
    std::string name;
    HosonInnerMessage message;
    std::vector<std::string> listed;
  };
  // Only the first record with the wanted number is looked at. With records 12 holding 2 and then
  // 1 the pause does not match, although the second would fit; a record 13 in front does no harm.
  // For the cancel, 00 01 CA FE ends with the wanted bytes and matches, while the single byte CA
  // is too short to hold them.
  const std::vector<Case> cases = {
      {"record 12 of 4 bytes", {1, pause, {short12}}, {}},
      {"no record 12", {1, pause, {int8_record(13, 1)}}, {}},
      {"first record 12 holds 2", {1, pause, {int8_record(12, 2), int8_record(12, 1)}}, {}},
      {"record 12 holds 1", {1, pause, {int8_record(13, 5), int8_record(12, 1)}}, {"pause"}},
      {"other tuple", {1, {3, 1, 2}, {int8_record(12, 1)}}, {}},
      {"bytes at the end", {1, cancel, {HosonRecord{111, 5, 4, {0, 1, 0xCA, 0xFE}}}}, {"cancel"}},
      {"only the first record counts",
       {1, cancel, {HosonRecord{111, 5, 1, {0}}, HosonRecord{111, 5, 2, {0xCA, 0xFE}}}}, {}},
      {"record shorter than the bytes", {1, cancel, {HosonRecord{111, 5, 1, {0xCA}}}}, {}},
      {"two actions match: the first name acts", {1, light, {HosonRecord{20, 5, 2, {1, 0xAB}}}}, {"aaa_light"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    x.begin_run(nullptr, {});
    // The return value tells whether the run may go on, not whether an action matched, so it is
    // true for the cases that list nothing as well.
    EXPECT_TRUE(x.handle_panel_tuple(c.message));
    EXPECT_EQ(x.panel_actions, c.listed);
    EXPECT_EQ(x.session->state(), DirectPrintSessionState::READY);
    EXPECT_FALSE(x.printer_paused || x.panel_cancel_requested);
  }
  EXPECT_NE(events().find("Matched profile-declared physical-panel action."), std::string::npos);

  // A panel cancel during a media feed only sets the flags.
  x.begin_run(nullptr, {});
  // The flag is set by hand in place of a real feed. A feed is not a job for the session, so its
  // state stays READY and the request flag is what tells the feed to stop.
  x.feed_active = true;
  EXPECT_TRUE(x.handle_panel_tuple({1, cancel, {HosonRecord{111, 5, 2, {0xCA, 0xFE}}}}));
  EXPECT_TRUE(x.panel_cancel_requested);
  EXPECT_EQ(x.phase, "panel_feed_cancel");
  EXPECT_EQ(x.session->state(), DirectPrintSessionState::READY);

  // A panel pause while the job starts: the session refuses and the run fails for a reconnect.
  x.begin_run(nullptr, {});
  std::string text;
  // The job is begun in the session alone and no frame is sent. This puts it in the starting
  // state, in which a pause has no active print to act on and the call returns false.
  ASSERT_TRUE(x.session->begin_job(x.next_command_id(), 1, &text, false)) << text;
  EXPECT_FALSE(x.handle_panel_tuple({1, pause, {int8_record(12, 1)}}));
  EXPECT_EQ(x.failure_message, "A physical-panel pause was reported without an active print.");
  EXPECT_TRUE(x.reconnect_required);
}


TEST_F(Connection, AnEnabledServiceSettingIsSuspendedForAnIdleOnlyRunAndRestoredAfterIt) {
  // The argument gives the stop command a terminal status of idle, so the suspension is complete
  // only when the printer reports idle and not already at the reply.
  make(dryer_profile(true));
  script_observed();
  {
    const DirectPrintRunResult connected = connect({}, kDrying);
    ASSERT_TRUE(connected.success) << connected.message << " (last phase: " << (phases_.empty() ? std::string("none") : phases_.back()) << ")";
  }
  auto status_step = [&](const Fields& f) {
    return dw::Step::reply(controller_->wire().status_tuple, dw::status_message(controller_->wire(), 0, f).records, 0);
  };
  // Each command gets its reply and then the status it leads to. Without those statuses neither
  // the suspension nor the restoration could observe its end.
  controller_->add_rule({{.tuple = dw::Tuple{50, 1, 2}}, {dw::Step::standard(), dw::Step::reply({50, 2, 2}), status_step(kIdle)}});
  controller_->add_rule({{.tuple = dw::Tuple{50, 1, 1}}, {dw::Step::standard(), dw::Step::reply({50, 2, 1}), status_step(kDrying)}});
  auto& x = client_->impl();
  // The steps of an idle-only run are called one by one in their order: begin the run, check the
  // preconditions, resolve the settings, which suspends the dryer, and finally restore it.
  x.begin_run(nullptr, [this](const DirectPrintRunProgress& p) { phases_.push_back(p.phase); });
  ASSERT_TRUE(x.check_transmission_preconditions()) << x.failure_message;
  ASSERT_TRUE(x.resolve_settings_for_run({})) << x.failure_message;
  EXPECT_EQ(x.phase, "idle_setting_suspended");
  ASSERT_TRUE(x.restore_idle_suspended_setting()) << x.failure_message;
  EXPECT_EQ(x.phase, "idle_setting_restored");
  std::vector<std::uint16_t> order;
  for (const dw::ReceivedFrame& f : controller_->frames())
    if (f.message && f.message->tuple.type == 50) order.push_back(f.message->tuple.value);
  // Value 2 is the command that switches the dryer off and value 1 the one that switches it on, so
  // the list proves the suspension came before the restoration and each was sent once.
  EXPECT_EQ(order, (std::vector<std::uint16_t>{2, 1}));

  // Idle already: nothing is suspended and nothing restored.
  ASSERT_TRUE(controller_->send_status(kIdle));
  DirectPrintRunResult polled;
  // The client learns the new status only by polling. The frame count is taken after this loop, so
  // the comparison covers just the two calls that must send nothing.
  ASSERT_TRUE(qelvo_test::wait_until([&] {
    polled = client_->poll_idle(5);
    return !polled.success || x.status_predicate_holds("idle");
  }));
  ASSERT_TRUE(polled.success) << polled.message;
  const auto idle_frames = controller_->frames().size();
  x.begin_run(nullptr, {});
  ASSERT_TRUE(x.resolve_settings_for_run({})) << x.failure_message;
  EXPECT_TRUE(x.restore_idle_suspended_setting());
  EXPECT_EQ(controller_->frames().size(), idle_frames);
  // A step whose terminal status already holds sends nothing.
  const auto before = controller_->frames().size();
  // The step asks for drying beforehand and idle afterwards. The printer is idle already, so the
  // step counts as done even though its required status does not hold.
  DirectPrintCommandSettingStep step{"dryer", "dryer_off", "drying", std::string("idle"), {}, {}, 3000};
  EXPECT_TRUE(x.apply_command_setting_step(step));
  EXPECT_EQ(controller_->frames().size(), before);
}

TEST_F(Connection, SuspensionRefusals) {
  // Two enabled owners: refused before any connection.
  make(dryer_profile(true, true));
  auto& x = client_->impl();
  x.begin_run(nullptr, {});
  ASSERT_TRUE(x.check_transmission_preconditions()) << x.failure_message;
  // Both settings are on by default and both claim the suspension. Picking one would leave the
  // other's state unclear, so the run is refused while the settings are resolved, before a socket
  // is opened.
  EXPECT_FALSE(x.resolve_settings_for_run({}));
  EXPECT_EQ(x.failure_message, "More than one enabled Direct Print setting owns idle-operation suspension.");
  EXPECT_EQ(controller_->connections(), 0u);

  // The stop command accepted, yet the printer does not report idle.
  make(dryer_profile(false));
  script_observed();
  {
    const DirectPrintRunResult connected = connect({}, kDrying);
    ASSERT_TRUE(connected.success) << connected.message << " (last phase: " << (phases_.empty() ? std::string("none") : phases_.back()) << ")";
  }
  // The stop command is answered but no idle status follows. This profile gives the command no
  // terminal status, so the step ends with the reply and the check for idle after it has to notice
  // the difference.
  controller_->add_rule({{.tuple = dw::Tuple{50, 1, 2}}, {dw::Step::standard(), dw::Step::reply({50, 2, 2})}});
  // make() has replaced the client, so x refers to one that no longer exists and a new reference
  // is needed.
  auto& y = client_->impl();
  y.begin_run(nullptr, {});
  ASSERT_TRUE(y.check_transmission_preconditions()) << y.failure_message;
  EXPECT_FALSE(y.resolve_settings_for_run({}));
  EXPECT_EQ(y.failure_message,
            "Direct Print operation requires idle, but the printer did not report idle after the profile-declared "
            "service setting 'dryer' was suspended.");
  EXPECT_FALSE(y.reconnect_required);
  // The refused run keeps no setting on record as suspended, and the answered command leaves the
  // connection usable.
  EXPECT_FALSE(y.suspended_setting_id.has_value());

  // No owner and a start-up that ended in protective alarm.
  make(short_profile());
  script_observed();
  ASSERT_TRUE(connect({}, kBusy, kAlarm).success);
  auto& z = client_->impl();
  z.begin_run(nullptr, {});
  ASSERT_TRUE(z.check_transmission_preconditions()) << z.failure_message;
  z.session->snapshot();
  // The retained branch refuses PROTECTIVE_ALARM first; the no-owner text needs the check passed,
  // as on a fresh start-up that ends in the alarm.
  EXPECT_FALSE(z.resolve_settings_for_run({}));
  EXPECT_EQ(z.failure_message, "Direct Print retained socket is not at a fingerprinted READY boundary.");
}

TEST_F(Connection, APrinterBootingInAProtectiveAlarmConnectsAndARunEndingThereKeepsOrClosesTheConnection) {
  make(short_profile());
  script_observed();
  // Here the alarm is the very first status, so the whole start-up, including the choice of
  // dialect, runs while the alarm stands.
  const DirectPrintRunResult r = connect({}, kAlarm);
  ASSERT_TRUE(r.success) << r.message;
  EXPECT_EQ(phases_.back(), "protective_alarm_connected");
  EXPECT_EQ(r.session_status.state, DirectPrintSessionState::PROTECTIVE_ALARM);
  EXPECT_FALSE(client_->impl().wire_dialect_id.empty());
  EXPECT_TRUE(client_->is_ready());

  // A run failing without the reconnect flag keeps the connection; with it the connection closes.
  auto& x = client_->impl();
  DirectPrintRunResult kept;
  x.begin_run(nullptr, {});
  x.fail_run("refused before sending", false);
  x.finish_run(kept, false, false);
  EXPECT_FALSE(kept.connection_closed);
  EXPECT_TRUE(client_->is_ready());
  // The path is taken while the connection is open, because the next run closes it and its trace.
  const fs::path trace = x.trace.directory_utf8();
  DirectPrintRunResult closed;
  x.begin_run(nullptr, {});
  x.fail_run("state no longer proven", true);
  x.finish_run(closed, false, false);
  EXPECT_TRUE(closed.connection_closed);
  EXPECT_FALSE(client_->is_ready());
  EXPECT_NE(events_at(trace).find("unknown_remote_state"), std::string::npos);
}

TEST_F(Connection, EveryProbeReplyOfTheStartUpIsKept) {
  DirectPrintProfile p = short_profile();
  // The direct variant asks the probe again before the configuration read.
  auto& steps = p.protocol.startup.variants.at(0).steps;
  // The reference above already names this variant; the check stops the test if the profile's
  // order changes, before the extra step goes into the wrong one.
  ASSERT_EQ(p.protocol.startup.variants.at(0).id, "direct");
  DirectPrintStartupStep again;
  again.command = "probe";
  again.wait_reply = true;
  steps.insert(steps.begin(), again);
  make(std::move(p));
  controller_->add_rule({{.tuple = command_tuple("probe")},
                         {dw::Step::standard(), dw::Step::reply(reply_tuple("probe"), {dw::int_record(5, 41)})}});
  // Both rules match the same command. The first serves the first probe and this one the second,
  // so the values 41 and 42 show which reply belongs to which request.
  controller_->add_rule({{.tuple = command_tuple("probe")},
                         {dw::Step::standard(), dw::Step::reply(reply_tuple("probe"), {dw::int_record(5, 42)})}});
  controller_->add_rule({{.tuple = command_tuple("read_config")}, {dw::Step::standard(), dw::Step::reply(dw::Tuple{11, 3, 1})}});
  const DirectPrintRunResult r = connect();
  ASSERT_TRUE(r.success) << r.message;
  const auto& payloads = client_->impl().probe_reply_payloads;
  ASSERT_EQ(payloads.size(), 2u);
  const auto probes = frames_of("probe");
  ASSERT_EQ(probes.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    const auto message = dw::parse_inner(controller_->wire(), payloads[i]);
    ASSERT_TRUE(message.has_value());
    // Payload i must carry the inner id of probe frame i and the value 41 + i. Keeping only the
    // latest reply, or storing them in another order, would fail here.
    EXPECT_EQ(message->command_id, probes[i].message->command_id);
    ASSERT_EQ(message->records.size(), 1u);
    EXPECT_EQ(dw::record_int(message->records[0]), 41 + static_cast<std::int64_t>(i));
  }
}

TEST_F(Connection, APreferredResolutionTheConfigurationLacksFallsBackToTheActiveOne) {
  DirectPrintProfile p = short_profile();
  // The standard printer's configuration has no 1440 dpi family, so the preference cannot be met
  // and the lookup below returns the active 720 by 1800 instead. Connecting is not affected by the
  // unmet preference.
  p.ready_file.required_x_dpi = 1440;
  make(std::move(p));
  ASSERT_TRUE(connect_ready().success);
  auto& x = client_->impl();
  const ConfigResult<LivePrintExpGraph> graph = x.resolve_live_print_graph(x.live_config_read);
  ASSERT_TRUE(graph.ok()) << graph.error;
  EXPECT_EQ(graph.value->resolution_family_x_dpi, 720);
  EXPECT_EQ(graph.value->resolution_family_y_dpi, 1800);
  // The preferred resolution alone is refused.
  EXPECT_FALSE(parse_live_printexp_graph(*profile_, x.live_config_read, 1440, 1800).ok());
}

TEST_F(Connection, TwoMatchingDialectsAreRefusedAndCaptured) {
  DirectPrintProfile p = short_profile();
  // This is a copy and not a reference, because the push_back below may move the vector's
  // elements. Only the id differs, and the id plays no part in the structural match, so both
  // dialects fit the printer equally.
  DirectPrintWireDialect twin = p.wire_protocol_dialects.at(0);
  twin.id = "base_twin";
  p.wire_protocol_dialects.push_back(twin);
  make(std::move(p));
  script_observed();
  const DirectPrintRunResult r = connect();
  EXPECT_FALSE(r.success);
  EXPECT_EQ(r.message.rfind("The live printer matches multiple structural PrintExp wire dialects; no JobStart was sent. "
                            "Matches:",
                            0),
            0u)
      << r.message;
  EXPECT_EQ(r.failure_stage, "wire_dialect");
  EXPECT_TRUE(r.rejected_config_capture.has_value());
  EXPECT_EQ(client_->impl().effective_profile, nullptr);
  EXPECT_TRUE(r.connection_closed);
}

TEST_F(Connection, StartUpBindsLiveSettingsAndRefusesValuesTheProfileCannotHold) {
  // The option asks for 0.5 while the printer holds 0.1. The live value has to win, and it must
  // appear in the result, the resolved settings and the raw options alike; a place left at 0.5
  // would disagree with the machine.
  make(short_profile(), {{"head_voltage_offset", "0.5"}});
  script_observed();
  const DirectPrintRunResult r = connect();
  ASSERT_TRUE(r.success) << r.message;
  EXPECT_NE(std::find(phases_.begin(), phases_.end(), "live_settings_hydrated"), phases_.end());
  ASSERT_TRUE(r.captured_settings.contains("head_voltage_offset"));
  // The expected text comes from the formatter the settings use, so the comparison does not depend
  // on how 0.1 is written out.
  const std::string live = format_setting_number(0.1);  // the standard printer's value
  EXPECT_EQ(r.captured_settings.at("head_voltage_offset"), live);
  EXPECT_EQ(client_->impl().resolved_settings->get_text("head_voltage_offset"), live);
  EXPECT_EQ(client_->impl().option_values.at("head_voltage_offset"), live);

  // The printer holds a value outside the profile's limits.
  client_.reset();
  DirectPrintProfile narrow = short_profile();
  // The printer's 0.1 now lies above the maximum of 0.05. The default is moved to 0 to stay within
  // the narrowed range, which leaves the live value as the one at fault.
  narrow.settings.at("head_voltage_offset").maximum = 0.05;
  narrow.settings.at("head_voltage_offset").default_value = "0";
  make(std::move(narrow));
  script_observed();
  const DirectPrintRunResult refused = connect();
  EXPECT_FALSE(refused.success);
  EXPECT_EQ(refused.message.rfind("Direct Print startup could not bind live printer settings: ", 0), 0u)
      << refused.message;
  EXPECT_EQ(refused.failure_stage, "live_settings");
  EXPECT_TRUE(refused.rejected_config_capture.has_value());
  EXPECT_EQ(std::find(phases_.begin(), phases_.end(), "live_settings_hydrated"), phases_.end());
}

TEST_F(Connection, AnIdleOnlyRunWhoseFreshStartUpEndsInAnAlarmNeedsAnOwner) {
  make(short_profile());
  auto& x = client_->impl();
  std::string error;
  ASSERT_TRUE(client_->replace_settings({}, &error)) << error;
  script_observed();
  // The run makes the connection itself instead of finding a retained one. The helper runs the
  // body on a task and returns its result, so x is read below only after that task has ended.
  const bool resolved = while_connecting(
      [&] {
        x.begin_run(nullptr, {});
        // A run that handles the alarm itself; any other run stops at the alarm status.
        x.protective_alarm_tolerated = true;
        return x.check_transmission_preconditions() && x.resolve_settings_for_run({});
      },
      Fields{{100, 3}, {101, 0}, {102, 17}});  // the alarm, and not idle
  EXPECT_FALSE(resolved);
  EXPECT_EQ(x.session->state(), DirectPrintSessionState::PROTECTIVE_ALARM);
  // A fresh start-up gets past the check that stops a retained alarm connection, so the refusal
  // comes from the search for a setting that could explain the status, and this profile has none.
  EXPECT_EQ(x.failure_message, "Direct Print operation requires idle and no profile setting owns the live non-idle state.");
  EXPECT_FALSE(x.reconnect_required);
}

TEST_F(Connection, AFreshReadbackMustAnswerTheCommandItWasAskedWith) {
  make(short_profile());
  connect_ready();
  auto& x = client_->impl();
  x.begin_run(nullptr, {});
  std::vector<std::uint8_t> payload;
  PrinterFingerprintResult fingerprint;
  ASSERT_TRUE(x.read_fresh_configuration(payload, fingerprint, true)) << x.failure_message;
  EXPECT_TRUE(fingerprint.matched);

  // A reply found under the read's inner id whose configuration names another command.
  x.begin_run(nullptr, {});
  // The counter is read before the call and so gives the id the next read will use. The planted
  // reply is filed under that id, while the configuration inside it names id + 7. Matching the
  // outer entry alone would accept a configuration that answers another command.
  const std::uint32_t id = x.command_id_counter;
  const DirectPrintSemanticTuple reply = *profile_->protocol.commands.at("read_config").reply_tuple;
  x.semantic_replies.push_back({id, reply.type, reply.group, reply.value, controller_->read_config_reply(id + 7)});
  EXPECT_FALSE(x.read_fresh_configuration(payload, fingerprint, true));
  EXPECT_EQ(x.failure_message, "Fresh Direct Print configuration reply correlation changed unexpectedly.");
  // Once a reply and its content disagree, later replies on this connection cannot be relied on
  // either, so a reconnect is asked for.
  EXPECT_TRUE(x.reconnect_required);
}

TEST_F(Connection, ADisconnectWithoutSoftExitAndADestroyedClientWithoutSocketCloseTheirTraces) {
  DirectPrintProfile p = short_profile();
  // With no disconnect command in the profile, the disconnect rests on the READY state alone, and
  // the trace has to give that shorter reason without mentioning a soft exit.
  p.protocol.disconnect_command.reset();
  make(std::move(p));
  connect_ready();
  fs::path trace = client_->impl().trace.directory_utf8();
  const DirectPrintRunResult r = client_->disconnect();
  ASSERT_TRUE(r.success) << r.message;
  EXPECT_EQ(r.session_status.state, DirectPrintSessionState::DISCONNECTED);
  std::string e = events_at(trace);
  EXPECT_NE(e.find("\"Proven READY boundary.\""), std::string::npos);
  EXPECT_EQ(e.find("\"soft_exit\""), std::string::npos);
  // The double notices the closed socket on its own time, so this is waited for and not checked
  // once.
  EXPECT_TRUE(qelvo_test::wait_until([&] { return !controller_->connected(); }));

  // The socket is gone while the trace is still open.
  connect_ready();
  // The disconnect closed the first trace, so the new connection writes to another folder and the
  // path is read again.
  trace = client_->impl().trace.directory_utf8();
  // Only the socket is closed, so the destructor finds an open trace but no connection for a soft
  // exit. It has to end the trace with a reason of its own and must not record a clean disconnect.
  client_->impl().socket->close();
  client_.reset();
  e = events_at(trace);
  EXPECT_NE(e.find("runner_destroyed"), std::string::npos);
  EXPECT_EQ(e.find("clean_disconnect"), std::string::npos);
}

}  // namespace
