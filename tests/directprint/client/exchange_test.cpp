// The client's exchange layer (waits, outer frames and acceptance, inbound frames) over a loopback
// connection to the printer-controller double, the run brought to READY with the session's own
// start-up steps.

#include <gtest/gtest.h>

#include <linux/sockios.h>
#include <sys/ioctl.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "directprint/client/client.h"
#include "directprint/client/client_impl.h"
#include "directprint/protocol/hoson_codec.h"
#include "directprint/support/controller_double.h"
#include "directprint/support/controller_profile.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace {

using namespace ryn::direct_print;
namespace dw = qelvo_test::dpwire;
using Kind = DirectPrintFrameKind;
using namespace std::chrono_literals;

// The synthetic profile with short watchdogs, and record count 0 as the suffix of the commands
// that declare neither suffix nor records (so that they form a complete control command).
std::shared_ptr<const DirectPrintProfile> test_profile() {
  // The loaded profile is changed as a local copy and handed out as a pointer to const, so the
  // client and the fixture share one profile that stays fixed during a test.
  DirectPrintProfile p = dw::load_synthetic_profile();
  for (auto& [name, command] : p.protocol.commands)
    if (command.suffix_hex.empty() && command.records.empty()) command.suffix_hex = {0, 0, 0, 0};
  // The tests rely on these lengths. A withheld acceptance or reply costs 400 ms, while statuses
  // sent 250 ms apart arrive within one such period.
  p.protocol.watchdogs_ms["outer_accept"] = 400;
  p.protocol.watchdogs_ms["control_poll"] = 20;
  p.protocol.watchdogs_ms["semantic_reply"] = 400;
  return std::make_shared<const DirectPrintProfile>(std::move(p));
}

// The client and the controller double each have their own tuple type. Rules match on the
// double's, so tuples taken from the profile pass through here.
dw::Tuple tuple_of(const DirectPrintSemanticTuple& t) { return dw::Tuple{t.type, t.group, t.value}; }

// Fixture with one client and one controller double per test. Member order matters: client_ is
// built from profile_, the port of controller_ and the path of dir_, and x_ is a reference into
// client_. Destruction runs the other way, so the client goes before the controller and the
// directory it uses.
class Exchange : public ::testing::Test {
 protected:
  Exchange()
      : profile_(test_profile()),
        controller_(dw::ControllerDouble::standard()),
        client_(profile_, ryn::DirectPrintEndpoint{"127.0.0.1", controller_->port(), ""}, {}, dir_.path()),
        x_(client_.impl()) {
    // The hook reads the latch at each call, so a value stored later by another thread is seen by
    // a wait or send already running.
    x_.hooks.forced_disconnect_latched = [this] { return latch_.load(); };
  }

  // at() throws for a name the profile lacks, so a misspelt command fails the test instead of
  // adding a rule that matches nothing.
  dw::Tuple command_tuple(const std::string& name) const { return tuple_of(profile_->protocol.commands.at(name).tuple); }
  dw::Step status_step(const std::vector<std::pair<std::uint16_t, std::int64_t>>& fields) const {
    return dw::Step::reply(controller_->wire().status_tuple, dw::status_message(controller_->wire(), 0, fields).records, 0);
  }
  static std::vector<std::pair<std::uint16_t, std::int64_t>> idle() { return {{100, 0}, {101, 0}, {102, 0}}; }

  // Connects and brings the session to READY: a probe accepted, then a full idle status.
  void bring_ready() { bring_ready(x_); }
  // Takes the implementation as a parameter so that a test can start a second client with its own
  // profile. A failed ASSERT leaves only this helper, which is why callers wrap it in
  // ASSERT_NO_FATAL_FAILURE.
  void bring_ready(DirectPrintClient::Impl& x) {
    x.begin_run(nullptr, {});
    std::string error;
    ASSERT_TRUE(x.socket->connect(x.endpoint, 10000, error)) << error;
    // The trace is opened once per client. A second call after a reconnect keeps writing to the
    // same trace, so one wire.bin covers both connections.
    if (!x.trace.is_open()) { ASSERT_TRUE(x.trace.open(profile_->profile_id, "127.0.0.1", controller_->port(), "", dir_.path(), &error)) << error; }
    x.session->begin_connection(x.profile);
    // Input left from an earlier connection must not be joined to the first bytes of the new one.
    x.parser->clear();
    x.session->begin_startup();
    // The rule has to be in place before the probe is sent, because the controller answers while
    // send_command is still waiting for the acceptance.
    controller_->add_rule({{.tuple = command_tuple("probe")}, {dw::Step::standard(), status_step(idle())}});
    ASSERT_TRUE(x.send_command("probe", x.next_command_id(), Kind::startup, 0, false, 0)) << x.failure_message;
    auto deadline = std::chrono::steady_clock::now() + 20s;
    // The wait ends with the first status the session holds. It must succeed before the next step,
    // which dereferences that optional status.
    ASSERT_TRUE(x.await_control_reply(deadline, [&] { return x.session->snapshot().latest_status.has_value(); }, false, true))
        << x.failure_message;
    ASSERT_TRUE(x.session->complete_startup(true, *x.session->snapshot().latest_status, &error, {"idle"})) << error;
  }

  qelvo_test::TempDir dir_{"client_exchange"};
  std::shared_ptr<const DirectPrintProfile> profile_;
  std::unique_ptr<dw::ControllerDouble> controller_;
  DirectPrintClient client_;
  DirectPrintClient::Impl& x_;
  // Atomic because the operator threads of the forced disconnect tests store it while the test's
  // own thread reads it through the hook.
  std::atomic<bool> latch_{false};
};

TEST_F(Exchange, FramesTakeConsecutiveSequencesAcrossAReconnectAndEveryByteIsTraced) {
  ASSERT_NO_FATAL_FAILURE(bring_ready());
  // The counter holds the sequence the next frame will take. With N here, the first hello takes N,
  // the oversized frame N+1, the second hello N+2 and the probe after the reconnect N+3.
  const std::uint32_t first = x_.outer_sequence;
  ASSERT_TRUE(x_.send_command("hello", x_.next_command_id(), Kind::maintenance, 0, false, 0)) << x_.failure_message;
  // A frame above the payload limit still consumes its sequence.
  auto deadline = x_.watchdog_deadline("outer_accept");
  // One byte over the limit fails while the frame is being built. Nothing reaches the wire, so the
  // connection stays usable and no reconnect is asked for.
  EXPECT_FALSE(x_.send_outer_frame(std::vector<std::uint8_t>(profile_->protocol.max_payload_bytes + 1, 0), 2, Kind::maintenance,
                                   0, false, 0, deadline));
  EXPECT_EQ(x_.failure_message, "Cannot build Direct Print outer frame.");
  EXPECT_FALSE(x_.reconnect_required);
  // A new run begins after the failure, on the same connection and with the sequence counter
  // carrying on.
  x_.begin_run(nullptr, {});
  ASSERT_TRUE(x_.send_command("hello", x_.next_command_id(), Kind::maintenance, 0, false, 0)) << x_.failure_message;
  auto frames = controller_->frames();
  // The probe from the start-up and the two hellos. The oversized frame never arrived, which
  // leaves the gap between the sequences of frames[1] and frames[2].
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[1].sequence, first);
  EXPECT_EQ(frames[2].sequence, first + 2);

  // Across a reconnect the numbering continues.
  x_.socket->close();
  ASSERT_NO_FATAL_FAILURE(bring_ready());
  frames = controller_->frames();
  EXPECT_EQ(frames.back().sequence, first + 3);
  EXPECT_EQ(frames.back().connection, 2u);

  std::string error;
  // The file is read back through a separate stream, so buffered trace output has to be written
  // out first.
  ASSERT_TRUE(x_.trace.flush(&error)) << error;
  std::ifstream in(std::filesystem::path(x_.trace.directory_utf8()) / "wire.bin", std::ios::binary);
  const std::string wire((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Covers the frames of both connections. Each must appear in wire.bin as one unbroken run of
  // bytes, exactly as the controller received it.
  for (const dw::ReceivedFrame& f : frames)
    EXPECT_NE(wire.find(std::string(f.bytes.begin(), f.bytes.end())), std::string::npos) << "frame " << f.sequence;
}

TEST_F(Exchange, RefusalsBeforeSendingSendNothing) {
  ASSERT_NO_FATAL_FAILURE(bring_ready());
  // Counted after the start-up, so the probe is part of the baseline and any later difference is a
  // frame that should not have been sent.
  const std::size_t before = controller_->frames().size();
  EXPECT_FALSE(x_.send_command("no_such", x_.next_command_id(), Kind::maintenance, 0, false, 0));
  EXPECT_EQ(x_.failure_message, "Direct Print profile references missing command 'no_such'.");
  auto deadline = std::chrono::steady_clock::now() + 1s;
  EXPECT_FALSE(x_.await_status_predicate("no_such", 0, deadline));
  EXPECT_EQ(x_.failure_message, "Direct Print profile references missing status predicate 'no_such'.");
  // Both refusals come from a name lookup in the profile, before any exchange, so the state of the
  // printer is still known.
  EXPECT_FALSE(x_.reconnect_required);

  // A send whose deadline has passed sends nothing and leaves the remote state unknown.
  std::string error;
  auto passed = std::chrono::steady_clock::now() - 1ms;
  // The payload is a valid hello, which leaves the expired deadline as the only reason for the
  // send to fail.
  std::vector<std::uint8_t> payload = build_control_command_payload(profile_->protocol, profile_->protocol.commands.at("hello"),
                                                                    x_.next_command_id(), &error, nullptr);
  EXPECT_FALSE(x_.send_outer_frame(payload, 1, Kind::maintenance, 0, false, 0, passed));
  EXPECT_EQ(x_.failure_message, "Direct Print outer acceptance timed out while sending.");
  EXPECT_TRUE(x_.reconnect_required);
  EXPECT_EQ(x_.session->state(), DirectPrintSessionState::UNKNOWN_REMOTE_STATE);
  EXPECT_EQ(controller_->frames().size(), before);
}

TEST_F(Exchange, WithheldAcceptance) {
  ASSERT_NO_FATAL_FAILURE(bring_ready());
  // No other traffic: the acceptance times out; a stale acceptance of the same sequence (left
  // from before the counter wrapped) does not count.
  controller_->add_rule({{.tuple = command_tuple("hello")}, {}});
  // The counter still holds the sequence the coming hello will take, so the planted entry has
  // exactly that number. If the send did not discard it, the wait would succeed at once although
  // the rule, with its empty step list, answers nothing.
  x_.accepted_outer_sequences.insert(x_.outer_sequence);
  EXPECT_FALSE(x_.send_command("hello", x_.next_command_id(), Kind::maintenance, 0, false, 0));
  EXPECT_EQ(x_.failure_message, "Direct Print outer acceptance timed out.");
  EXPECT_TRUE(x_.reconnect_required);
}

TEST_F(Exchange, StatusesArrivingDuringTheWaitRestartItsDeadline) {
  ASSERT_NO_FATAL_FAILURE(bring_ready());
  std::vector<dw::Step> steps;
  // The acceptance comes after four pauses of 250 ms, about 1000 ms in all, against a watchdog of
  // 400 ms. A fixed deadline would expire after the first status; one restarted by each status
  // never has to cover more than about 250 ms.
  for (int i = 0; i < 4; ++i) {
    steps.push_back(dw::Step::wait(250ms));
    steps.push_back(status_step(idle()));
  }
  steps.push_back(dw::Step::accept());
  controller_->add_rule({{.tuple = command_tuple("hello")}, steps});
  EXPECT_TRUE(x_.send_command("hello", x_.next_command_id(), Kind::maintenance, 0, false, 0)) << x_.failure_message;
  EXPECT_EQ(x_.session->state(), DirectPrintSessionState::READY);
}

TEST_F(Exchange, ThePeerClosingDuringTheAcceptanceWait) {
  ASSERT_NO_FATAL_FAILURE(bring_ready());
  // The connection closes in place of an acceptance. The message expected here names the
  // acceptance wait and differs from the one for a close during an ordinary wait.
  controller_->add_rule({{.tuple = command_tuple("hello")}, {dw::Step::close_connection()}});
  EXPECT_FALSE(x_.send_command("hello", x_.next_command_id(), Kind::maintenance, 0, false, 0));
  EXPECT_EQ(x_.failure_message, "Direct Print connection closed while awaiting outer acceptance.");
  EXPECT_TRUE(x_.reconnect_required);
}

TEST_F(Exchange, AForcedDisconnectFromAnotherThreadEndsABlockedWait) {
  ASSERT_NO_FATAL_FAILURE(bring_ready());
  controller_->add_rule({{.tuple = command_tuple("hello")}, {}});
  // Frame one is the probe and frame two the hello, so the latch is set only after the hello has
  // arrived, when the client is left waiting for its acceptance. The client must notice it within
  // the 400 ms watchdog, or the failure would be the timeout instead.
  std::thread operator_thread([&] {
    controller_->wait_frames(2);
    latch_ = true;
  });
  x_.phase = "maintenance";
  EXPECT_FALSE(x_.send_command("hello", x_.next_command_id(), Kind::maintenance, 0, false, 0));
  // Destroying a thread that is still joinable terminates the program. Only EXPECT checks stand
  // between its start and this join, because a failed ASSERT would return early.
  operator_thread.join();
  EXPECT_EQ(x_.failure_message,
            "Direct Print was stopped by the operator's forced disconnect request. The retained socket is being closed "
            "without claiming that the printer reached Ready; reconnect explicitly before any further printer operation.");
  EXPECT_TRUE(x_.forced_disconnect);
  EXPECT_TRUE(x_.reconnect_required);
  DirectPrintRunResult result;
  // The failed send has only set flags on the implementation. Finishing the run carries them into
  // the result, and the socket is closed by the time it returns.
  x_.finish_run(result, false, false);
  EXPECT_TRUE(result.forced_disconnect);
  EXPECT_TRUE(result.connection_closed);
  EXPECT_FALSE(x_.socket->is_connected());
}

TEST_F(Exchange, AForcedDisconnectFromAnotherThreadEndsABlockedSend) {
  // A profile whose frames are larger than the loopback buffers, and a peer that stops reading.
  DirectPrintProfile big = *profile_;
  // 64 MiB, chosen to be far more than the socket buffers on both sides can hold.
  big.protocol.max_payload_bytes = 64u << 20;
  const auto big_profile = std::make_shared<const DirectPrintProfile>(big);
  // A second client on its own connection to the same controller, sharing the fixture's latch. The
  // fixture's own client stays unconnected in this test.
  DirectPrintClient client(big_profile, x_.endpoint, {}, dir_.path());
  DirectPrintClient::Impl& x = client.impl();
  x.hooks.forced_disconnect_latched = [this] { return latch_.load(); };
  ASSERT_NO_FATAL_FAILURE(bring_ready(x));
  // The hello is accepted first, so its send completes normally. Only then does the controller
  // stop reading, which leaves the next frame undrained.
  controller_->add_rule({{.tuple = command_tuple("hello")}, {dw::Step::accept(), dw::Step::stop_reading()}});
  ASSERT_TRUE(x.send_command("hello", x.next_command_id(), Kind::maintenance, 0, false, 0)) << x.failure_message;

  std::thread operator_thread([&] {
    // The send is blocked once the kernel holds a full send queue that the peer does not drain.
    qelvo_test::wait_until([&] {
      // Starts at zero so that a failing ioctl reads as an empty queue and not as an undefined
      // value.
      int queued = 0;
      ::ioctl(x.socket->native_handle(), SIOCOUTQ, &queued);
      // 1 MiB of unacknowledged data is a small part of the 64 MiB frame, so most of the frame is
      // still to be sent when the latch is set.
      return queued >= (1 << 20);
    });
    latch_ = true;
  });
  // Long enough that the deadline is not what ends the send.
  auto deadline = std::chrono::steady_clock::now() + 120s;
  // The payload is exactly at the limit, so it passes the size check that a payload one byte
  // longer fails.
  const bool sent = x.send_outer_frame(std::vector<std::uint8_t>(big.protocol.max_payload_bytes, 0x5A), 2,
                                       Kind::maintenance, 0, false, 0, deadline);
  operator_thread.join();
  EXPECT_FALSE(sent);
  EXPECT_TRUE(x.forced_disconnect);
  EXPECT_TRUE(x.reconnect_required);
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(x.failure_message.rfind("Direct Print was stopped by the operator's forced disconnect request.", 0), 0u);
}

TEST_F(Exchange, WaitConditionsAndWatchdogs) {
  // A condition that already holds needs no socket at all.
  auto deadline = std::chrono::steady_clock::now() + 1s;
  // Called before bring_ready, while the socket is not yet connected.
  EXPECT_TRUE(x_.await_control_reply(deadline, [] { return true; }, true, true));

  ASSERT_NO_FATAL_FAILURE(bring_ready());
  // A passed deadline: quiet in READY, with the reconnect flag in other states.
  auto passed = std::chrono::steady_clock::now() - 1ms;
  // The last argument decides what an expired deadline means: with false the wait simply ends and
  // returns true, with true it is a failure.
  EXPECT_TRUE(x_.await_control_reply(passed, [] { return false; }, true, false));
  EXPECT_FALSE(x_.await_control_reply(passed, [] { return false; }, true, true));
  EXPECT_EQ(x_.failure_message, "Direct Print protocol watchdog expired in state READY.");
  EXPECT_FALSE(x_.reconnect_required);
  std::string text;
  // Moves the session to JOB_STARTING without sending anything. The same expired deadline now also
  // asks for a reconnect, since a started job leaves the printer's state in doubt.
  ASSERT_TRUE(x_.session->begin_job(9, 1, &text, false)) << text;
  EXPECT_FALSE(x_.await_control_reply(passed, [] { return false; }, true, true));
  EXPECT_EQ(x_.failure_message, "Direct Print protocol watchdog expired in state JOB_STARTING.");
  EXPECT_TRUE(x_.reconnect_required);
}

TEST_F(Exchange, AReplyOfAnotherTupleTypeEndsTheFeedWaitButNotTheSemanticWait) {
  ASSERT_NO_FATAL_FAILURE(bring_ready());
  // Kept in a variable because both waits below look for a reply to this same command id.
  const std::uint32_t id = x_.next_command_id();
  const DirectPrintSemanticTuple reply = *profile_->protocol.commands.at("hello").reply_tuple;
  // The reply has the expected group and value but a type one higher. The cast is needed because
  // the addition yields an int, which braces will not narrow to a byte.
  controller_->add_rule({{.tuple = command_tuple("hello")},
                         {dw::Step::standard(), dw::Step::reply(dw::Tuple{static_cast<std::uint8_t>(reply.type + 1), reply.group, reply.value})}});
  ASSERT_TRUE(x_.send_command("hello", id, Kind::maintenance, 0, false, 0)) << x_.failure_message;
  auto deadline = x_.watchdog_deadline("semantic_reply");
  // This check is given the id, group and value but no type, so the altered reply satisfies it.
  EXPECT_TRUE(x_.await_control_reply(deadline, [&] { return x_.semantic_reply_arrived(id, reply.group, reply.value); }, true, true))
      << x_.failure_message;
  // A fresh deadline, since the first wait has already used part of the old one. The full tuple is
  // compared this time, so the wait runs its 400 ms out.
  deadline = x_.watchdog_deadline("semantic_reply");
  EXPECT_FALSE(x_.await_semantic_reply(id, reply, deadline));
  EXPECT_EQ(x_.failure_message, "Direct Print protocol watchdog expired in state READY.");
}

TEST_F(Exchange, ThePeerClosingDuringAWait) {
  ASSERT_NO_FATAL_FAILURE(bring_ready());
  ASSERT_TRUE(controller_->drop_connection(false));
  // Far longer than the close takes to arrive, so the wait ends through the close and not through
  // its watchdog.
  auto deadline = std::chrono::steady_clock::now() + 20s;
  EXPECT_FALSE(x_.await_control_reply(deadline, [] { return false; }, true, true));
  EXPECT_EQ(x_.failure_message, "Direct Print connection closed with unknown remote state.");
  EXPECT_TRUE(x_.reconnect_required);
  EXPECT_EQ(x_.session->state(), DirectPrintSessionState::UNKNOWN_REMOTE_STATE);
}

TEST_F(Exchange, InboundFramesOfOneChunkWarningsAndProgress) {
  ASSERT_NO_FATAL_FAILURE(bring_ready());
  const dw::ControllerWire& w = controller_->wire();
  // Garbage, then two statuses in one write: the warning is traced first, both statuses are taken.
  dw::Bytes chunk = {9, 9, 9, 9, 9};
  // The frames carry sequences 51 and 52, and field 101 holds 1 and then 2, so the last record
  // shows which status was taken last.
  for (std::int64_t v : {1, 2}) {
    const dw::Bytes frame = dw::encode_outer(w, 50 + static_cast<std::uint32_t>(v), 1,
                                             dw::encode_inner(w, dw::status_message(w, 0, {{100, 0}, {101, v}, {102, 0}})));
    chunk.insert(chunk.end(), frame.begin(), frame.end());
  }
  const std::size_t records = x_.status_records.size();
  ASSERT_TRUE(controller_->send_raw(chunk));
  auto deadline = std::chrono::steady_clock::now() + 20s;
  ASSERT_TRUE(x_.await_control_reply(deadline, [&] { return x_.status_records.size() >= records + 2; }, true, true))
      << x_.failure_message;
  // The wait stops at two or more records; the exact count shows that the garbage bytes did not
  // produce a record of their own.
  EXPECT_EQ(x_.status_records.size(), records + 2);
  EXPECT_EQ(x_.status_records.back().status.at(101), 2);
  EXPECT_EQ(x_.phase, "protocol_warning");
  std::string error;
  ASSERT_TRUE(x_.trace.flush(&error)) << error;
  std::ifstream in(std::filesystem::path(x_.trace.directory_utf8()) / "events.jsonl");
  const std::string events((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The start-up has already logged parsed frames, so the search for one starts at the last
  // ignored event. Finding it there proves the order.
  const std::size_t ignored = events.rfind("protocol_frame_ignored");
  ASSERT_NE(ignored, std::string::npos);
  EXPECT_NE(events.find("outer_frame_parsed", ignored), std::string::npos);
}

TEST_F(Exchange, AProtectiveAlarmIsReportedOnceAndStopsARunThatDoesNotTolerateIt) {
  ASSERT_NO_FATAL_FAILURE(bring_ready());
  x_.protective_alarm_tolerated = true;
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(controller_->send_status({{100, 0}, {101, 0}, {102, 17}}));
  auto deadline = std::chrono::steady_clock::now() + 20s;
  // Three statuses: the idle one from the start-up and the two alarms just sent.
  ASSERT_TRUE(x_.await_control_reply(deadline, [&] { return x_.session->snapshot().status_count >= 3; }, true, true))
      << x_.failure_message;
  EXPECT_EQ(x_.printer_notices.size(), 1u);
  EXPECT_EQ(x_.phase, "protective_alarm");

  // Starting a new run drops the tolerance set above, so the same status now stops the run. The
  // connection is still good, hence no reconnect.
  x_.begin_run(nullptr, {});
  ASSERT_TRUE(controller_->send_status({{100, 0}, {101, 0}, {102, 17}}));
  deadline = std::chrono::steady_clock::now() + 20s;
  EXPECT_FALSE(x_.await_control_reply(deadline, [] { return false; }, true, true));
  EXPECT_EQ(x_.failure_message, "Media empty. Transmission stopped and will not resume automatically.");
  EXPECT_FALSE(x_.reconnect_required);
}

TEST_F(Exchange, AFatalPrinterMessageFailsTheRunUnderItsDisplayCode) {
  ASSERT_NO_FATAL_FAILURE(bring_ready());
  // Gives the client a configuration to capture when the run is rejected, which the last checks
  // look for.
  x_.live_config_read = controller_->read_config_reply(7);
  const dw::ControllerWire& w = controller_->wire();
  dw::Message message;
  message.tuple = w.diagnostic_tuple;
  // The number 33 appears in the display code padded to six digits, as 000033.
  message.records = {dw::bytes_record(200, {'E', '3', '3'}), dw::int_record(201, 3), dw::int_record(202, 33), dw::int_record(203, 0)};
  ASSERT_TRUE(controller_->send_message(message));
  auto deadline = std::chrono::steady_clock::now() + 20s;
  EXPECT_FALSE(x_.await_control_reply(deadline, [] { return false; }, true, true));
  EXPECT_EQ(x_.failure_stage, "printer_error_000033");
  EXPECT_EQ(x_.failure_message.rfind("Printer Error 000033: Head temperature out of range", 0), 0u) << x_.failure_message;
  // Unlike a protective alarm, a fatal message also demands a reconnect.
  EXPECT_TRUE(x_.reconnect_required);
  ASSERT_TRUE(x_.rejected_config_capture);
  EXPECT_EQ(x_.rejection_stage, "printer_error_000033");
}

TEST_F(Exchange, ARetransmissionRequestIsAnsweredWithTheStoredBytes) {
  ASSERT_NO_FATAL_FAILURE(bring_ready());
  // The controller asks for the hello again before accepting it, so send_command succeeds only
  // after the replay.
  controller_->add_rule({{.tuple = command_tuple("hello")}, {dw::Step::retransmit()}});
  ASSERT_TRUE(x_.send_command("hello", x_.next_command_id(), Kind::maintenance, 0, false, 0)) << x_.failure_message;
  const auto frames = controller_->frames();
  // The probe, the hello and its replay. The check also guards the two index expressions that
  // follow.
  ASSERT_GE(frames.size(), 3u);
  // Equal bytes mean the same sequence and content: the stored frame is sent again, not encoded
  // anew.
  EXPECT_EQ(frames[frames.size() - 1].bytes, frames[frames.size() - 2].bytes);
}

TEST_F(Exchange, AReplayWhoseSendFailsClosesTheSocketWithoutFailingTheRun) {
  ASSERT_NO_FATAL_FAILURE(bring_ready());
  // A frame pending in the session, asked for again by the printer, which then resets.
  DirectPrintPendingFrame pending;
  // The frame is attached to the current connection and given sequence 900, which must agree in
  // the pending entry, the encoded frame, the trace and the printer's request.
  pending.connection_generation = x_.session->snapshot().connection_generation;
  pending.sequence = 900;
  pending.role = Kind::maintenance;
  pending.frame = encode_hoson_outer_frame(profile_->protocol, 900, 2, std::vector<std::uint8_t>(8, 1));
  std::string text;
  ASSERT_TRUE(x_.session->register_pending_frame(pending, &text)) << text;
  // This frame never went through send_outer_frame, so the test registers and traces it by hand.
  ASSERT_TRUE(x_.trace.record_wire(false, pending.frame, "maintenance", 900, 2, std::nullopt, {}, {}, &text)) << text;
  dw::Bytes request = dw::encode_outer(controller_->wire(), 900, 6, {});
  ASSERT_TRUE(controller_->send_raw(request));
  ASSERT_TRUE(controller_->drop_connection(true));
  auto deadline = std::chrono::steady_clock::now() + 20s;
  // The sequence is entered as replayed even though the send fails, so the wait ends normally and
  // the closed socket is the only sign of the failure.
  EXPECT_TRUE(x_.await_control_reply(deadline, [&] { return x_.replayed_outer_sequences.count(900) != 0; }, true, true))
      << x_.failure_message;
  EXPECT_EQ(x_.failure_message, "");
  EXPECT_FALSE(x_.socket->is_connected());
}

TEST_F(Exchange, DuringAPrintProgressOnlyRisesAndARepeatedPauseMessageAddsOneNotice) {
  ASSERT_NO_FATAL_FAILURE(bring_ready());
  std::vector<DirectPrintRunProgress> published;
  x_.progress_callback = [&](const DirectPrintRunProgress& p) { published.push_back(p); };
  x_.passes_total = 2;
  // With a total of 100 mm the completed length equals the percentage, so 55 percent gives 55 mm.
  x_.total_length_mm = 100.0;
  std::string text;
  const std::uint32_t job = x_.next_command_id();
  // The job is begun in the session first, because the command below carries the job generation
  // read from its snapshot and the same id.
  ASSERT_TRUE(x_.session->begin_job(job, 2, &text, false)) << text;
  controller_->add_rule({{.tuple = command_tuple("job_start")}, {dw::Step::standard(), status_step({{100, 1}, {101, 0}, {102, 0}})}});
  ASSERT_TRUE(x_.send_command("job_start", job, Kind::job_start, x_.session->snapshot().job_generation, true, 0))
      << x_.failure_message;
  auto deadline = std::chrono::steady_clock::now() + 20s;
  ASSERT_TRUE(x_.await_control_reply(deadline, [&] { return x_.session->state() == DirectPrintSessionState::PRINTING; }, true, true))
      << x_.failure_message;

  const dw::ControllerWire& w = controller_->wire();
  auto progress = [&](double percent) {
    dw::Message m = dw::status_message(w, 0, {{100, 1}, {101, 0}, {102, 0}});
    m.records.push_back(dw::int_record(7, 300, w.status_key_value_type));
    m.records.push_back(dw::float_record(8, percent));
    return m;
  };
  for (double percent : {40.0, 30.0, 55.0}) ASSERT_TRUE(controller_->send_message(progress(percent)));
  // Read after the messages were sent, which works because the client takes in frames only while a
  // wait is running.
  const std::uint64_t statuses = x_.session->snapshot().status_count;
  deadline = std::chrono::steady_clock::now() + 20s;
  ASSERT_TRUE(x_.await_control_reply(deadline, [&] { return x_.session->snapshot().status_count >= statuses + 3; }, true, true))
      << x_.failure_message;
  std::vector<double> seen;
  for (const DirectPrintRunProgress& p : published)
    if (p.physical_progress_known) seen.push_back(p.physical_progress_percent);
  // 30 arrives after 40 and is dropped, while 55 is higher and is published.
  EXPECT_EQ(seen, (std::vector<double>{40.0, 55.0}));
  EXPECT_DOUBLE_EQ(published.back().completed_length_mm, 55.0);

  // The media-empty message pauses the print; its repeat adds no second notice.
  dw::Message pause;
  pause.tuple = w.diagnostic_tuple;
  pause.records = {dw::bytes_record(200, {'E'}), dw::int_record(201, 3), dw::int_record(202, 17), dw::int_record(203, 0)};
  const std::size_t notices = x_.printer_notices.size();
  ASSERT_TRUE(controller_->send_message(pause));
  ASSERT_TRUE(controller_->send_message(pause));
  // Messages arrive in order, so once this status is counted both pause messages before it have
  // been handled.
  ASSERT_TRUE(controller_->send_status({{100, 1}, {101, 0}, {102, 0}}));
  const std::uint64_t before = x_.session->snapshot().status_count;
  deadline = std::chrono::steady_clock::now() + 20s;
  ASSERT_TRUE(x_.await_control_reply(deadline, [&] { return x_.session->snapshot().status_count > before; }, true, true))
      << x_.failure_message;
  EXPECT_TRUE(x_.printer_paused);
  EXPECT_EQ(x_.printer_notices.size(), notices + 1);
  EXPECT_EQ(x_.phase, "pause_active_print");
  // Paused and cancelling come from the session.
  x_.report_progress("printing", "Paused by the printer.");
  EXPECT_TRUE(published.back().paused);
  EXPECT_FALSE(published.back().cancelling);
  // The cancel request changes only the session. The next report picks it up from there, with no
  // flag set by the caller.
  ASSERT_TRUE(x_.session->request_cancel(&text)) << text;
  x_.report_progress("cancelling", "Cancelling.");
  EXPECT_TRUE(published.back().cancelling);
}

}  // namespace
