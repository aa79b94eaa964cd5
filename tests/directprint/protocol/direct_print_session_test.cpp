/*
 * Exercises the session's state machine without a socket. Host frames are registered with it;
 * printer frames are encoded to bytes, parsed by the codec and dispatched into it, and the tests
 * then read its state and snapshot. The Driver holds the profile and the session and wraps the
 * usual order: begin connection, begin startup, complete startup, begin job, then register frames
 * and dispatch answers. Everything is synchronous, so each state can be checked right after the
 * call that causes it. Tests that need another job flow change the profile before they build the
 * Driver.
 */
#include "directprint/protocol/direct_print_session.h"

#include <gtest/gtest.h>

#include "wire_test_support.h"

namespace {

using namespace ryn::direct_print;
using namespace wire_test;
using State = DirectPrintSessionState;
using Role = DirectPrintFrameRole;

// The terminal reply must have this id to count for the job; the main path test also sends the
// next id to show that it is ignored.
constexpr std::uint32_t kJobId = 0x5000;

// Drives a session with frames built by the codec, as the client would.
class Driver {
 public:
  // The session is built from the member and not from the parameter, which has been moved from by
  // then. This relies on profile_ being declared before session.
  explicit Driver(std::shared_ptr<DirectPrintProfile> profile = make_profile())
      : profile_(std::move(profile)), session(profile_) {}

  const DirectPrintProtocol& p() const { return profile_->protocol; }

  // Completes startup with "idle" as the only allowed state, so the session is READY afterwards.
  // The status is an argument, but one that does not match idle fails the assertion.
  void connect(const PrintExpStatusSnapshot& status = idle()) {
    session.begin_connection(profile_);
    session.begin_startup();
    std::string text;
    ASSERT_TRUE(session.complete_startup(true, status, &text, {"idle"})) << text;
  }

  // Connected, a job of `passes` passes begun, its JobStart accepted and the board printing.
  void start_printing(std::uint32_t passes) {
    // With the default profile both steps are needed: the acceptance alone leaves the session
    // waiting for the board, and the running status takes it to PRINTING.
    connect();
    session.begin_job(kJobId, passes, nullptr, false);
    accept(send(Role::job_start, 0));
    status(state(2));
  }

  // Idle needs state 1 and motion 0. In state() the motion field is 1 throughout, so none of those
  // statuses can pass for idle.
  static PrintExpStatusSnapshot idle() { return {{kStateVid, 1}, {kMotionVid, 0}}; }
  // The tests use 2 for printing, 3 for paused, 8 for the alarm "b_lid" and 9 for the alarm
  // "a_head".
  static PrintExpStatusSnapshot state(std::int64_t value) {
    return {{kStateVid, value}, {kMotionVid, 1}};
  }

  // Registers a host frame and returns its sequence.
  std::uint32_t send(Role role, std::optional<std::uint32_t> pass = std::nullopt) {
    // Only registers the frame; no bytes go anywhere. An acceptance is simulated later by passing
    // the returned sequence to accept.
    DirectPrintPendingFrame frame;
    frame.connection_generation = session.snapshot().connection_generation;
    frame.job_generation = session.snapshot().job_generation;
    frame.sequence = next_sequence_++;
    frame.role = role;
    frame.has_pass_index = pass.has_value();
    frame.pass_index = pass.value_or(0);
    // Rasters use outer type 2 and all other roles type 1. The four payload bytes are filler: the
    // role and the pass index are set on the pending frame itself.
    frame.frame = outer(p(), frame.sequence, role == Role::raster ? 2 : 1, HosonBytes(4, 0x42));
    std::string text;
    EXPECT_TRUE(session.register_pending_frame(frame, &text)) << text;
    return frame.sequence;
  }

  DirectPrintInboundResult frame(std::uint32_t sequence, std::uint8_t type,
                                 const HosonBytes& payload = {}) {
    // Goes through real bytes and the real parser, so a frame the codec would reject fails here
    // and never reaches the session.
    const auto parsed = parse_hoson_outer_frame(p(), outer(p(), sequence, type, payload));
    EXPECT_TRUE(parsed.frame) << parsed.error;
    return session.dispatch_inbound(*parsed.frame);
  }
  // Outer type 3 accepts the host frame whose sequence it repeats.
  DirectPrintInboundResult accept(std::uint32_t sequence) { return frame(sequence, 3); }
  DirectPrintInboundResult status(const PrintExpStatusSnapshot& snapshot) {
    std::vector<std::pair<std::int64_t, std::int64_t>> pairs(snapshot.begin(), snapshot.end());
    // Sequence 900, like 901 for the terminal reply, is far above the numbers send gives out from
    // 0, so a printer message cannot be mistaken for one of the pending host frames.
    return frame(900, 1, inner(p(), kStatusTuple, 77, status_pairs(pairs)));
  }
  DirectPrintInboundResult terminal_reply(std::uint32_t id = kJobId) {
    return frame(901, 1, inner(p(), kTerminalTuple, id, {int_record(1, 0)}));
  }

  State now() const { return session.state(); }

  // Public so that tests can hand the same profile back to begin_connection and
  // select_wire_profile.
  std::shared_ptr<DirectPrintProfile> profile_;
  DirectPrintSession session;

 private:
  std::uint32_t next_sequence_ = 0;
};

// The choices that shape a job: what proves that the board has started, and what must follow the
// accepted pass end before the job is complete.
struct FlowCase {
  DirectPrintStartBoundary boundary;
  bool terminal_reply_required;
  bool postamble;
};

class SessionMainPath : public ::testing::TestWithParam<FlowCase> {};

TEST_P(SessionMainPath, JobRunsBackToReady) {
  const FlowCase c = GetParam();
  auto profile = make_profile();
  // Set before the Driver is built, so the session works with this flow from its first connection
  // on.
  profile->protocol.job_flow.start_boundary = c.boundary;
  profile->protocol.job_flow.terminal_reply_required = c.terminal_reply_required;
  Driver d(profile);
  d.connect();
  std::string text;
  ASSERT_TRUE(d.session.begin_job(kJobId, 2, &text, c.postamble)) << text;
  EXPECT_EQ(d.now(), State::JOB_STARTING);
  const auto job_start = d.send(Role::job_start, 0);
  EXPECT_TRUE(d.accept(job_start).accepted);
  // With status_predicate the acceptance is not enough, and a running status must follow. With
  // outer_acceptance the same acceptance already means PRINTING.
  if (c.boundary == DirectPrintStartBoundary::status_predicate) {
    EXPECT_EQ(d.now(), State::WAIT_BOARD_START);
    EXPECT_TRUE(d.status(Driver::state(2)).status_applied);
  }
  EXPECT_EQ(d.now(), State::PRINTING);
  for (std::uint32_t pass = 0; pass < 2; ++pass) {
    EXPECT_TRUE(d.accept(d.send(Role::raster, pass)).accepted);
    EXPECT_TRUE(d.accept(d.send(Role::pass_info, pass)).accepted);
  }
  // Two rasters and two pass infos were accepted but the count is 2, so a pass counts once and not
  // once per frame.
  EXPECT_EQ(d.session.snapshot().accepted_pass_count, 2u);
  d.accept(d.send(Role::pass_end, 2));
  // With no reply and no postamble to wait for, the accepted pass end finishes the job at once. In
  // the other flows it leads only to TX_COMPLETE.
  if (!c.terminal_reply_required && !c.postamble) {
    EXPECT_EQ(d.now(), State::JOB_COMPLETE);
  } else {
    EXPECT_EQ(d.now(), State::TX_COMPLETE);
    if (c.terminal_reply_required) {
      d.terminal_reply(kJobId + 1);  // another command's reply changes nothing
      EXPECT_EQ(d.now(), State::TX_COMPLETE);
      d.terminal_reply();
      EXPECT_TRUE(d.session.snapshot().terminal_reply_seen);
    } else {
      // The session cannot see for itself that a postamble is done, so the caller has to say so.
      // The call is valid only after the pass end was accepted.
      ASSERT_TRUE(d.session.arm_postamble_completion(&text)) << text;
    }
    EXPECT_EQ(d.now(), State::JOB_COMPLETE);
  }
  // Completion and readiness are separate steps: the job is over, but the session stays put until
  // a status proves the printer idle.
  d.status(Driver::state(2));
  EXPECT_EQ(d.now(), State::JOB_COMPLETE) << "not idle yet";
  d.status(Driver::idle());
  EXPECT_EQ(d.now(), State::READY);
}

// No row asks for both a terminal reply and a postamble. The body would take the reply branch for
// such a row and never arm the postamble.
INSTANTIATE_TEST_SUITE_P(
    Flows, SessionMainPath,
    ::testing::Values(FlowCase{DirectPrintStartBoundary::status_predicate, true, false},
                      FlowCase{DirectPrintStartBoundary::status_predicate, false, false},
                      FlowCase{DirectPrintStartBoundary::outer_acceptance, true, false},
                      FlowCase{DirectPrintStartBoundary::outer_acceptance, false, false},
                      FlowCase{DirectPrintStartBoundary::outer_acceptance, false, true}));

TEST(DirectPrintSession, FreshStartStatusAndEarlierStartStatus) {
  // Without fresh status required, a start status already taken in proves the board start.
  Driver relaxed;
  relaxed.connect(Driver::idle());
  relaxed.session.begin_job(kJobId, 1, nullptr, false);
  // The running status comes before the job start is even registered. It is remembered, so the
  // later acceptance goes straight to PRINTING.
  relaxed.status(Driver::state(2));
  relaxed.accept(relaxed.send(Role::job_start, 0));
  EXPECT_EQ(relaxed.now(), State::PRINTING);

  auto profile = make_profile();
  profile->protocol.job_flow.start_requires_fresh_status = true;
  Driver strict(profile);
  strict.connect();
  strict.session.begin_job(kJobId, 1, nullptr, false);
  // The same order as above, but with fresh status required this earlier status does not count,
  // and the acceptance leaves the session waiting until the status is repeated.
  strict.status(Driver::state(2));
  strict.accept(strict.send(Role::job_start, 0));
  EXPECT_EQ(strict.now(), State::WAIT_BOARD_START);
  strict.status(Driver::state(2));
  EXPECT_EQ(strict.now(), State::PRINTING);
}

TEST(DirectPrintSession, CancelDrainsAndReturnsToReady) {
  for (const bool terminal_reply : {true, false}) {
    Driver d;
    d.connect();
    d.session.begin_job(kJobId, 3, nullptr, false);
    d.accept(d.send(Role::job_start, 0));
    d.status(Driver::state(2));
    // Both rasters are left unaccepted so that there is something for the cancel to forget.
    const auto raster0 = d.send(Role::raster, 0);
    const auto raster1 = d.send(Role::raster, 1);
    std::string text;
    ASSERT_TRUE(d.session.request_cancel(&text)) << text;
    EXPECT_EQ(d.now(), State::CANCELLING);
    EXPECT_EQ(d.session.snapshot().pending_frame_count, 0u) << "job data frames are forgotten";
    // Has to be sent after request_cancel, which clears the pending job data.
    const auto cancel = d.send(Role::cancel);
    // The printer had accepted this raster before it heard of the cancel. The frame is no longer
    // pending, so the answer is kept for the log and neither counts as accepted nor moves the
    // state.
    const auto late = d.accept(raster0);
    EXPECT_TRUE(late.retained);
    EXPECT_FALSE(late.accepted);
    EXPECT_TRUE(d.accept(raster1).retained);
    EXPECT_EQ(d.now(), State::CANCELLING);
    EXPECT_TRUE(d.accept(cancel).accepted);
    // The accepted cancel only starts the drain. A terminal reply or an explicit arm call has to
    // end it, and the two rounds of the loop take one each.
    EXPECT_EQ(d.now(), State::CANCEL_DRAIN);
    if (terminal_reply) {
      d.terminal_reply();
    } else {
      ASSERT_TRUE(d.session.arm_cancel_completion(&text)) << text;
    }
    EXPECT_EQ(d.now(), State::JOB_COMPLETE);
    // JOB_COMPLETE is too early: the confirmation needs an idle status that arrives after the
    // drain.
    EXPECT_FALSE(d.session.confirm_cancelled_idle(&text));
    EXPECT_EQ(text, "Direct Print cancelled session has not reached proven idle READY.");
    d.status(Driver::idle());
    // A cancelled job stops at CANCELLED where a finished one goes to READY, so the caller has to
    // confirm before the next job can start.
    EXPECT_EQ(d.now(), State::CANCELLED);
    ASSERT_TRUE(d.session.confirm_cancelled_idle(&text)) << text;
    EXPECT_EQ(d.now(), State::READY);
    EXPECT_FALSE(d.session.snapshot().cancel_requested);
  }
}

// A PassInfo the printer accepts after the cancel was asked for still counts: the job's count is
// the printer's. An acceptance of a frame the job never sent counts nothing.
TEST(DirectPrintSession, PassesAcceptedAfterACancelAreCounted) {
  Driver d;
  d.start_printing(4);
  d.accept(d.send(Role::raster, 0));
  d.accept(d.send(Role::pass_info, 0));
  // This raster is never accepted, yet pass 1 is counted below, so the count depends on the pass
  // info alone.
  d.send(Role::raster, 1);
  const auto info1 = d.send(Role::pass_info, 1);
  const auto info2 = d.send(Role::pass_info, 2);
  ASSERT_EQ(d.session.snapshot().accepted_pass_count, 1u);
  std::string text;
  ASSERT_TRUE(d.session.request_cancel(&text)) << text;
  // The answer is retained and not accepted, as for any job data after a cancel, but the count
  // still goes from 1 to 2.
  EXPECT_TRUE(d.accept(info1).retained);
  EXPECT_EQ(d.session.snapshot().accepted_pass_count, 2u);
  EXPECT_TRUE(d.accept(info1).retained);  // the same acceptance again
  // The sequences run from 0 for the job start to 5 for info2, so this one is 105 and belongs to
  // no frame. The count stays at 2 until info2 itself brings it to 3.
  d.accept(info2 + 100);
  EXPECT_EQ(d.session.snapshot().accepted_pass_count, 2u);
  d.accept(info2);
  EXPECT_EQ(d.session.snapshot().accepted_pass_count, 3u);
}

TEST(DirectPrintSession, CancelTerminalReplySupersedesTheCancelAcceptance) {
  auto profile = make_profile();
  profile->protocol.job_flow.cancel_terminal_reply_supersedes_outer_acceptance = true;
  Driver d(profile);
  d.connect();
  d.session.begin_job(kJobId, 1, nullptr, false);
  d.accept(d.send(Role::job_start, 0));
  d.session.request_cancel(nullptr);
  d.send(Role::cancel);
  // The cancel frame was never accepted. With this flag the terminal reply settles it too, so
  // nothing stays pending that would hold up the idle proof.
  d.terminal_reply();
  EXPECT_EQ(d.session.snapshot().pending_frame_count, 0u);
  d.status(Driver::idle());
  EXPECT_EQ(d.now(), State::CANCELLED);
}

TEST(DirectPrintSession, PauseAndResumeFollowTheirPredicates) {
  Driver d;
  d.start_printing(2);
  std::string text;
  ASSERT_TRUE(d.session.request_pause(&text));
  EXPECT_EQ(d.now(), State::PAUSING);
  // The panel may report the same pause that the host asked for. The call succeeds and the session
  // goes on waiting for the status.
  EXPECT_TRUE(d.session.on_panel_pause(&text)) << "no change while pausing";
  d.status(Driver::state(2));
  // A request does not pause anything by itself: a status that still shows printing leaves the
  // session in PAUSING.
  EXPECT_EQ(d.now(), State::PAUSING);
  d.status(Driver::state(3));
  EXPECT_EQ(d.now(), State::PAUSED);
  // A PassEnd accepted while paused still completes the transmission.
  d.accept(d.send(Role::pass_end, 2));
  EXPECT_EQ(d.now(), State::TX_COMPLETE);
  // Pausing is also possible after the last data has been accepted, while the printer is still
  // working through it.
  ASSERT_TRUE(d.session.request_pause(&text));
  d.status(Driver::state(3));
  ASSERT_TRUE(d.session.request_resume(&text));
  EXPECT_EQ(d.now(), State::RESUMING);
  EXPECT_TRUE(d.session.on_panel_resume(&text)) << "no change while resuming";
  d.status(Driver::state(2));
  // The session has to remember where the pause began. Returning to PRINTING would lose the fact
  // that the pass end was accepted.
  EXPECT_EQ(d.now(), State::TX_COMPLETE) << "back to the state the pause interrupted";
}

TEST(DirectPrintSession, RefusedRequestsKeepTheState) {
  Driver d;
  d.connect();  // READY
  struct Case {
    const char* name;
    std::function<bool(std::string*)> call;
    const char* text;
  };
  auto& s = d.session;
  // Every call is made in READY, where none of them applies. The job with 0 passes gets the same
  // text as a job outside READY, so that message alone does not tell which condition failed.
  const Case cases[] = {
      {"pause", [&](std::string* t) { return s.request_pause(t); },
       "Pause is available only at a proven active outer-frame boundary."},
      {"panel pause", [&](std::string* t) { return s.on_panel_pause(t); },
       "A physical-panel pause was reported without an active print."},
      {"resume", [&](std::string* t) { return s.request_resume(t); },
       "Resume is available only from PAUSED state."},
      {"panel resume", [&](std::string* t) { return s.on_panel_resume(t); },
       "A physical-panel resume was reported without a panel pause."},
      {"cancel", [&](std::string* t) { return s.request_cancel(t); },
       "Cancel requires an active Direct Print job."},
      {"panel cancel", [&](std::string* t) { return s.on_panel_cancel(t); },
       "A physical-panel cancel was reported without an active print."},
      {"arm cancel", [&](std::string* t) { return s.arm_cancel_completion(t); },
       "Direct Print cancel completion can be armed only during cancellation."},
      {"arm postamble", [&](std::string* t) { return s.arm_postamble_completion(t); },
       "Direct Print postamble completion can be armed only after the selected operation's "
       "accepted PassEnd."},
      {"confirm cancelled", [&](std::string* t) { return s.confirm_cancelled_idle(t); },
       "Direct Print cancelled session has not reached proven idle READY."},
      {"select profile", [&](std::string* t) { return s.select_wire_profile(d.profile_, t); },
       "A Direct Print wire profile can be selected only during startup."},
      {"startup again",
       [&](std::string* t) { return s.complete_startup(true, Driver::idle(), t, {"idle"}); },
       "Direct Print startup readiness arrived in the wrong state."},
      {"job without passes", [&](std::string* t) { return s.begin_job(1, 0, t, false); },
       "Direct Print can start a job only from fingerprinted READY state."},
      {"release",
       [&](std::string* t) { return s.release_protective_alarm("a_head", Driver::idle(), t); },
       "Direct Print protective alarm cannot be released outside its retained fingerprinted alarm "
       "state."},
  };
  for (const Case& c : cases) {
    std::string text;
    EXPECT_FALSE(c.call(&text)) << c.name;
    EXPECT_EQ(text, c.text) << c.name;
    // The cases share one session, so each refusal must leave READY untouched or the next case
    // would start from the wrong state.
    EXPECT_EQ(d.now(), State::READY) << c.name;
  }
  EXPECT_FALSE(s.is_cancel_pending());

  std::string text;
  DirectPrintPendingFrame frame;
  frame.connection_generation = 99;
  // The bytes are not empty here, so the refusal can only come from the generation. The next
  // attempt does the reverse, with the right generation and no bytes.
  frame.frame = {1};
  EXPECT_FALSE(s.register_pending_frame(frame, &text));
  EXPECT_EQ(text, "Cannot register a frame from an old connection generation.");
  frame.connection_generation = s.snapshot().connection_generation;
  frame.frame.clear();
  EXPECT_FALSE(s.register_pending_frame(frame, &text));
  EXPECT_EQ(text, "Cannot register an empty immutable Hoson frame.");
  const auto sequence = d.send(Role::maintenance);
  // Takes over the number of a frame still waiting for its acceptance. Two frames with one
  // sequence could not be told apart when the printer answers.
  frame.sequence = sequence;
  frame.frame = {1};
  EXPECT_FALSE(s.register_pending_frame(frame, &text));
  EXPECT_EQ(text, "Hoson outer sequence is already pending.");
}

TEST(DirectPrintSession, StartupFailuresBlockRecovery) {
  struct Case {
    const char* name;
    bool fingerprint;
    PrintExpStatusSnapshot status;
    std::vector<std::string> allowed;
    bool pending;
    const char* reason;
  };
  // Each row breaks one condition and meets the others, so the reason names exactly that check.
  // The list of allowed states is strict: an empty one allows nothing, not everything.
  const Case cases[] = {
      {"fingerprint",
       false,
       Driver::idle(),
       {"idle"},
       false,
       "Live printer fingerprint did not match the selected profile."},
      {"partial status",
       true,
       {{kStateVid, 1}},
       {"idle"},
       false,
       "Direct Print startup did not receive a full status snapshot."},
      {"empty allowed list",
       true,
       Driver::idle(),
       {},
       false,
       "Printer state after startup is not allowed for this Direct Print operation. Last full "
       "status: VID3=1, VID17=0"},
      {"pending frame",
       true,
       Driver::idle(),
       {"idle"},
       true,
       "Direct Print startup still has 1 unaccepted outer frame(s); readiness cannot be claimed."},
  };
  for (const Case& c : cases) {
    Driver d;
    d.session.begin_connection(d.profile_);
    d.session.begin_startup();
    if (c.pending) d.send(Role::startup);
    std::string text;
    EXPECT_FALSE(d.session.complete_startup(c.fingerprint, c.status, &text, c.allowed)) << c.name;
    EXPECT_EQ(text, c.reason) << c.name;
    EXPECT_EQ(d.now(), State::RECOVERY_BLOCKED) << c.name;
    // The reason is stored in the snapshot as well as returned, so it can be read after the call.
    EXPECT_EQ(d.session.snapshot().reason, c.reason) << c.name;
    EXPECT_FALSE(d.session.snapshot().fingerprinted) << c.name;
    // Frames are still dispatched: an alarm status moves on to PROTECTIVE_ALARM.
    d.status(Driver::state(9));
    EXPECT_EQ(d.now(), State::PROTECTIVE_ALARM) << c.name;
  }

  // An alarm at startup is readiness into PROTECTIVE_ALARM.
  Driver d;
  d.session.begin_connection(d.profile_);
  d.session.begin_startup();
  // An empty allowed list is no obstacle here, although it refuses idle above: an alarm is
  // recognised first and completes startup into its own state.
  EXPECT_TRUE(d.session.complete_startup(true, Driver::state(9), nullptr, {}));
  EXPECT_EQ(d.now(), State::PROTECTIVE_ALARM);
  EXPECT_EQ(d.session.snapshot().retained_alarm, "a_head");

  // A printer that boots in the alarm: the startup still selects its wire profile and completes;
  // once fingerprinted, the alarm state no longer accepts one.
  Driver boot;
  boot.session.begin_connection(boot.profile_);
  boot.session.begin_startup();
  // The alarm status arrives before startup is complete, so the state leaves startup early. The
  // calls below show that startup can still be finished from there.
  boot.status(Driver::state(9));
  ASSERT_EQ(boot.now(), State::PROTECTIVE_ALARM);
  std::string text;
  EXPECT_TRUE(boot.session.select_wire_profile(boot.profile_, &text)) << text;
  EXPECT_TRUE(boot.session.complete_startup(true, Driver::state(9), &text, {"idle"})) << text;
  // The state is PROTECTIVE_ALARM both times. What changed is that startup has completed, so the
  // refusal depends on the fingerprint and not on the state alone.
  EXPECT_FALSE(boot.session.select_wire_profile(boot.profile_, &text));
  EXPECT_EQ(text, "A Direct Print wire profile can be selected only during startup.");
}

TEST(DirectPrintSession, ProtectiveAlarmsAndRelease) {
  Driver d;
  d.connect();
  d.session.begin_job(kJobId, 1, nullptr, false);
  d.accept(d.send(Role::job_start, 0));
  d.status(Driver::state(2));
  d.status(Driver::state(9));
  EXPECT_EQ(d.now(), State::PROTECTIVE_ALARM);
  // Counts separate alarms and not statuses: a repeat of 9 keeps it at 1, and the change to 8
  // raises it to 2.
  EXPECT_EQ(d.session.snapshot().alarm_generation, 1u);
  d.status(Driver::state(9));
  EXPECT_EQ(d.session.snapshot().alarm_generation, 1u) << "same alarm";
  d.status(Driver::idle());
  EXPECT_EQ(d.now(), State::PROTECTIVE_ALARM) << "left only by an explicit release";
  d.status(Driver::state(8));
  EXPECT_EQ(d.session.snapshot().alarm_generation, 2u) << "another alarm";
  EXPECT_EQ(d.session.snapshot().retained_alarm, "b_lid");

  std::string text;
  // The session retains only the latest alarm, "b_lid", so a release that names the earlier one is
  // refused even though the status is idle.
  EXPECT_FALSE(d.session.release_protective_alarm("a_head", Driver::idle(), &text));
  EXPECT_EQ(text,
            "Direct Print protective alarm cannot be released outside its retained fingerprinted "
            "alarm state.");
  // The name is right this time, but the status still shows the alarm. The release needs both.
  EXPECT_FALSE(d.session.release_protective_alarm("b_lid", Driver::state(8), &text));
  EXPECT_EQ(text, "The printer did not confirm the profile-declared released status.");
  EXPECT_EQ(d.now(), State::PROTECTIVE_ALARM);
  const auto count = d.session.snapshot().status_count;
  ASSERT_TRUE(d.session.release_protective_alarm("b_lid", Driver::idle(), &text)) << text;
  EXPECT_EQ(d.now(), State::READY);
  // The status passed to the release serves as evidence only; it is not counted as one received
  // from the printer.
  EXPECT_EQ(d.session.snapshot().status_count, count);
  EXPECT_FALSE(d.session.snapshot().retained_alarm);
}

TEST(DirectPrintSession, IdleNeedsAStatusNewerThanThePassEndAndNoPendingFrame) {
  auto profile = make_profile();
  profile->protocol.job_flow.terminal_reply_required = false;
  // One profile serves both rounds, but each has its own Driver, so pending frames and sequences
  // start afresh.
  for (const bool raster_pending : {false, true}) {
    Driver d(profile);
    d.connect();
    d.session.begin_job(kJobId, 1, nullptr, false);
    d.accept(d.send(Role::job_start, 0));
    d.status(Driver::state(2));
    std::optional<std::uint32_t> raster;
    if (raster_pending) raster = d.send(Role::raster, 0);
    d.status(Driver::idle());  // idle-looking status before the PassEnd was registered
    d.accept(d.send(Role::pass_end, 1));
    EXPECT_EQ(d.now(), State::JOB_COMPLETE) << "the status before the PassEnd proves nothing";
    d.status(Driver::idle());
    if (raster) {
      EXPECT_EQ(d.now(), State::JOB_COMPLETE) << "a raster frame is still pending";
      // The idle status has already been seen, so this last acceptance is enough for READY and no
      // further status is needed.
      d.accept(*raster);
    }
    EXPECT_EQ(d.now(), State::READY);
  }
}

TEST(DirectPrintSession, EdgeCases) {
  // Generations wrap past 0: the largest value plus one would be 0, and the result is 1, the same
  // as for a start from 0.
  EXPECT_EQ(next_direct_print_generation(UINT64_MAX), 1u);
  EXPECT_EQ(next_direct_print_generation(0), 1u);
  EXPECT_EQ(direct_print_session_state_name(static_cast<State>(18)), "FAULT");
  EXPECT_EQ(direct_print_session_state_name(State::RECOVERY_BLOCKED), "RECOVERY_BLOCKED");
  EXPECT_EQ(direct_print_session_state_name(State::DISCONNECTED), "DISCONNECTED");

  Driver d;
  d.connect();
  d.session.begin_job(kJobId, 3, nullptr, false);
  d.accept(d.send(Role::job_start, 0));
  // Passes are accepted in the order 0, 2, 1 and all three count, so the count does not depend on
  // the order. It also works before the board start is proven.
  for (const std::uint32_t pass : {0u, 2u, 1u}) d.accept(d.send(Role::pass_info, pass));
  EXPECT_EQ(d.session.snapshot().accepted_pass_count, 3u);

  // Retransmission request: the pending bytes come back and stay pending.
  const auto pending = d.send(Role::raster, 1);
  // Outer type 6 asks for the frame again. It is no acceptance, so the count of pending frames
  // stays at 1.
  const auto replay = d.frame(pending, 6);
  EXPECT_FALSE(replay.replay_bytes.empty());
  EXPECT_EQ(d.session.snapshot().pending_frame_count, 1u);
  // No frame with sequence 4242 is pending, so there is nothing to replay and the request is only
  // retained.
  EXPECT_TRUE(d.frame(4242, 6).retained);
  EXPECT_FALSE(d.frame(0, 5).retained);

  const auto odd = d.frame(1, 9);
  EXPECT_TRUE(odd.retained);
  EXPECT_EQ(
      odd.text,
      "Printer sent an unrecognized Hoson outer message type 9; frame retained in the wire log.");
  const auto broken = d.frame(1, 1, HosonBytes(10));
  EXPECT_EQ(broken.text,
            "Printer sent an unrecognized Hoson semantic payload; frame retained in the wire log: "
            "Hoson inner payload "
            "is shorter than the HSPP trailer.");
  HosonBytes body = {2, 0, 0, 1, 0, 0, 0, 0x20, 0x05, 0, 0x00, 0x05, 1, 0, 0, 0};
  // The trailer is added properly so that the payload passes the first check and fails on its
  // record layout. The case before it fails on the trailer already, which gives a different text.
  const auto layout = d.frame(1, 1, append_hspp_trailer(d.p(), body));
  EXPECT_EQ(layout.text,
            "Printer sent an unrecognized Hoson inner record layout; frame retained in the wire "
            "log: Hoson record "
            "header exceeds the validated HSPP body.");
  // A status is read as pairs of records, so a single record has no partner.
  const auto bad_status = d.frame(1, 1, inner(d.p(), kStatusTuple, 1, {int_record(1, 3)}));
  EXPECT_EQ(bad_status.text,
            "Printer sent an unrecognized status-record layout; frame retained in the wire log: "
            "PrintExp status-pair "
            "payload has an odd record count.");
  // State 9 would raise an alarm if it were taken in. As the motion field is absent the status is
  // incomplete, and the session must not act on half of it.
  const auto partial = d.status({{kStateVid, 9}});
  EXPECT_FALSE(partial.status_applied) << "an incomplete status is not taken in";
  EXPECT_EQ(d.now(), State::WAIT_BOARD_START);

  const auto config =
      d.frame(1, 1, inner(d.p(), kReadConfigReply, 55, {int_record(1, 1), int_record(2, 2)}));
  ASSERT_TRUE(config.message);
  EXPECT_EQ(config.message->command_id, 55u);
  // Two records went in but none come out: the session passes on the id of this reply and leaves
  // its records undecoded.
  EXPECT_TRUE(config.message->records.empty());
  EXPECT_FALSE(config.retained);

  // A second connection: the first one's frames are gone, their acceptances retained.
  const auto old_generation = d.session.snapshot().connection_generation;
  const auto old_sequence = d.send(Role::raster, 2);
  d.session.begin_connection(d.profile_);
  EXPECT_EQ(d.session.snapshot().connection_generation, old_generation + 1);
  EXPECT_EQ(d.session.snapshot().pending_frame_count, 0u);
  // The sequence was valid on the first connection. After the reconnect it matches nothing, so a
  // late answer cannot be credited to the new connection.
  EXPECT_TRUE(d.accept(old_sequence).retained);

  d.session.connection_lost("");
  EXPECT_EQ(d.now(), State::UNKNOWN_REMOTE_STATE);
  EXPECT_EQ(d.session.snapshot().reason, "Printer connection ended with unknown remote job state.");
  // Once the connection is lost, each of these types is retained without effect, and even an alarm
  // status does not move the state. Late bytes must not turn an unknown remote state into a known
  // one.
  for (const std::uint8_t type : {1, 3, 5, 6, 9}) {
    EXPECT_TRUE(d.frame(0, type).retained);
    EXPECT_TRUE(d.status(Driver::state(9)).retained);
    EXPECT_EQ(d.now(), State::UNKNOWN_REMOTE_STATE);
  }
  d.session.reset();
  EXPECT_EQ(d.now(), State::DISCONNECTED);
}

}  // namespace
