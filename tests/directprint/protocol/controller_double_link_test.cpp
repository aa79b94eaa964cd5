// The product's socket, stream parser, codec, session and trace driven against the printer-
// controller double over a real loopback connection, in the session's calling order.

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>

#include "directprint/protocol/direct_print_session.h"
#include "directprint/protocol/direct_print_socket.h"
#include "directprint/protocol/hoson_codec.h"
#include "directprint/protocol/hoson_stream.h"
#include "directprint/protocol/protocol_trace.h"
#include "directprint/support/controller_double.h"
#include "directprint/support/controller_profile.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace {

using namespace ryn::direct_print;
namespace dw = qelvo_test::dpwire;
using Role = DirectPrintFrameRole;
using State = DirectPrintSessionState;

// Also the base for later command ids in the two-pass job: pass infos use 0x7001 and 0x7002, the
// pass end 0x7003. The terminal reply has 0x7000 itself, since it answers the job and not the last
// message.
constexpr std::uint32_t kJobId = 0x7000;

// The double has its own tuple type, separate from the product's, so profile tuples are copied
// field by field before they go into a rule.
dw::Tuple tuple_of(const DirectPrintSemanticTuple& t) { return dw::Tuple{t.type, t.group, t.value}; }

// Everything one call of pump gathered. Both predicates search all results so far, so the
// acceptance and the status may come in either order and in the same chunk or different ones.
struct Received {
  std::vector<DirectPrintInboundResult> results;
  std::vector<std::string> diagnostics;
  int status = ryn::DirectPrintSocketRead::data;  // the last receive's when it delivered no data
  // Checks the accepted flag before it dereferences accepted_frame, so results without an accepted
  // frame, such as a status, are passed over.
  bool accepted(std::uint32_t sequence) const {
    for (const auto& r : results)
      if (r.accepted && r.accepted_frame->sequence == sequence) return true;
    return false;
  }
  bool status_applied() const {
    for (const auto& r : results)
      if (r.status_applied) return true;
    return false;
  }
};

// Joins one double, one session, one parser and one trace for each test. Everything on the product
// side runs on the test's thread: nothing is read from the socket except inside pump, so the
// session changes only through calls the test makes.
class DoubleLink : public ::testing::Test {
 protected:
  void SetUp() override {
    profile_ = std::make_shared<const DirectPrintProfile>(dw::load_synthetic_profile());
    controller_ = dw::ControllerDouble::standard();
    session_ = std::make_unique<DirectPrintSession>(profile_);
    // The parser gets a pointer into the profile, so profile_ must stay alive and must not be
    // replaced while this parser is in use.
    parser_ = std::make_unique<HosonStreamParser>(&profile_->protocol);
    std::string error;
    // The double has to exist by now, because the trace is opened with its port. A fatal failure
    // here keeps the test body from running.
    ASSERT_TRUE(trace_.open(profile_->profile_id, "127.0.0.1", controller_->port(), "", dir_.path(), &error)) << error;
  }

  const DirectPrintProtocol& p() const { return profile_->protocol; }
  dw::Tuple command_tuple(const std::string& name) const { return tuple_of(p().commands.at(name).tuple); }
  // Wraps a status as a rule step, so a test can place it before, after or in place of the
  // acceptance of the command that triggers it.
  dw::Step status_step(const std::vector<std::pair<std::uint16_t, std::int64_t>>& fields) const {
    return dw::Step::reply(controller_->wire().status_tuple, dw::status_message(controller_->wire(), 0, fields).records, 0);
  }
  // All three fields are present, so it counts as a full status, and it is the one that startup
  // accepts as "idle". The running status used later differs only in field 100, which is 1.
  static std::vector<std::pair<std::uint16_t, std::int64_t>> idle() { return {{100, 0}, {101, 0}, {102, 0}}; }

  // Opens the connection only. Callers must still call begin_startup before they send the probe.
  // The sequence counter is left alone, so a second connection goes on from the last number.
  bool connect() {
    socket_ = ryn::DirectPrintSocket::create();
    std::string error;
    // Returns before the session hears of the attempt, so a refused connection leaves its state
    // and generation as they were.
    if (!socket_->connect({"127.0.0.1", controller_->port(), ""}, 10000, error)) return false;
    session_->begin_connection(profile_);
    // Drops any partial frame left from an earlier connection; otherwise the new stream's first
    // bytes would be joined to it.
    parser_->clear();
    return true;
  }

  // Frames, registers, traces and sends one host frame; returns its sequence.
  std::uint32_t send(Role role, const HosonBytes& payload, std::uint8_t outer_type = 1,
                     std::optional<std::uint32_t> pass = std::nullopt, std::optional<std::uint32_t> inner = std::nullopt) {
    DirectPrintPendingFrame frame;
    // Both generations are taken from the session at this moment. The session refuses a frame with
    // an old connection generation, so a frame must not be prepared before a reconnect and
    // registered after it.
    frame.connection_generation = session_->snapshot().connection_generation;
    frame.job_generation = session_->snapshot().job_generation;
    frame.sequence = next_sequence_++;
    frame.role = role;
    // The flag sets pass 0 apart from "no pass", which the index alone could not do as both are 0.
    frame.has_pass_index = pass.has_value();
    frame.pass_index = pass.value_or(0);
    frame.frame = encode_hoson_outer_frame(p(), frame.sequence, outer_type, payload);
    // Kept apart from wire_: sent_ has host frames only, to compare with what the double received,
    // while wire_ mixes both directions in order, to compare with the trace file.
    sent_.push_back(frame.frame);
    wire_.push_back(frame.frame);
    std::string error;
    EXPECT_TRUE(trace_.record_wire(false, frame.frame, "send", frame.sequence, outer_type, inner, {}, {}, &error)) << error;
    EXPECT_TRUE(socket_->send_all(frame.frame.data(), frame.frame.size(), 10000, error)) << error;
    // Registered after the bytes have left. No acceptance can slip through in between, because
    // only pump reads the socket and it runs on this same thread.
    EXPECT_TRUE(session_->register_pending_frame(frame, &error)) << error;
    return frame.sequence;
  }

  std::uint32_t send_command(Role role, const std::string& name, std::uint32_t id,
                             const std::vector<HosonRecord>& records = {}, std::optional<std::uint32_t> pass = std::nullopt) {
    std::string error;
    const HosonBytes payload = encode_hoson_inner_message(p(), p().commands.at(name), id, records, &error);
    // An empty payload is the encoder's sign of failure, with the reason in error.
    EXPECT_FALSE(payload.empty()) << error;
    return send(role, payload, 1, pass, id);
  }

  // Receives and dispatches until `done` holds or a receive delivers no data.
  Received pump(const std::function<bool(const Received&)>& done, std::uint32_t timeout_ms = 20000) {
    Received r;
    // The condition is tested before the first receive and then once per chunk, after all of the
    // chunk's events were dispatched. A condition that already holds reads nothing, and the
    // results may contain more than was waited for.
    while (!done(r)) {
      // The timeout applies to each receive and not to the whole loop, so a peer that keeps
      // sending can hold the loop longer.
      ryn::DirectPrintSocketRead read = socket_->receive(p().receive_chunk_bytes, timeout_ms);
      // Ending without data is not reported as a failure here, because some tests want exactly
      // that. Callers have to assert what they waited for.
      if (read.status != ryn::DirectPrintSocketRead::data) {
        r.status = read.status;
        return r;
      }
      std::string error;
      // Recorded before parsing, so the trace has the raw bytes even when the parser rejects them.
      EXPECT_TRUE(trace_.record_wire(true, read.bytes, "socket_receive", {}, {}, {}, {}, {}, &error)) << error;
      received_.insert(received_.end(), read.bytes.begin(), read.bytes.end());
      wire_.push_back(read.bytes);
      std::vector<HosonStreamEvent> events;
      EXPECT_TRUE(parser_->feed(read.bytes.data(), read.bytes.size(), events, &error)) << error;
      for (const HosonStreamEvent& e : events) {
        // Diagnostic and frame are looked at separately, since an event may bring one without the
        // other.
        if (!e.diagnostic.empty()) r.diagnostics.push_back(e.diagnostic);
        if (e.frame) r.results.push_back(session_->dispatch_inbound(*e.frame));
      }
    }
    return r;
  }

  // Startup: a probe accepted and a full idle status bring the session to READY.
  void start_ready() {
    // The rule is in place before the connection exists, so the probe cannot reach the double
    // ahead of its answer.
    controller_->add_rule({{.tuple = command_tuple("probe")}, {dw::Step::standard(), status_step(idle())}});
    ASSERT_TRUE(connect());
    session_->begin_startup();
    const std::uint32_t probe = send_command(Role::startup, "probe", 1);
    // Waits for both, since readiness needs the probe no longer pending and a full status in hand.
    // Stopping at the first could leave the other unread.
    const Received r = pump([&](const Received& got) { return got.accepted(probe) && got.status_applied(); });
    ASSERT_TRUE(r.accepted(probe));
    std::string text;
    ASSERT_TRUE(session_->complete_startup(true, *session_->snapshot().latest_status, &text, {"idle"})) << text;
    ASSERT_EQ(session_->state(), State::READY);
  }

  std::size_t pending() const { return session_->snapshot().pending_frame_count; }

  // Declared first so that it is destroyed last: the trace writes into this directory and goes
  // away before it does.
  qelvo_test::TempDir dir_{"double_link"};
  std::shared_ptr<const DirectPrintProfile> profile_;
  std::unique_ptr<dw::ControllerDouble> controller_;
  std::unique_ptr<DirectPrintSession> session_;
  std::unique_ptr<HosonStreamParser> parser_;
  std::unique_ptr<ryn::DirectPrintSocket> socket_;
  DirectPrintProtocolTrace trace_{DirectPrintProtocolTraceMode::Lossless};
  // The first frame of a fixture has sequence 0, which is therefore an ordinary number here and
  // not a mark for "none".
  std::uint32_t next_sequence_ = 0;
  std::vector<HosonBytes> sent_;
  HosonBytes received_;
  std::vector<HosonBytes> wire_;  // TX frames and RX chunks in the order they crossed
};

HosonRecord int_record(std::uint16_t vid, std::int64_t value) {
  const dw::Record r = dw::int_record(vid, value);
  return HosonRecord{r.vid, r.value_type, r.count, r.data};
}

TEST_F(DoubleLink, TwoPassJobIsAcceptedAndReturnsToReady) {
  // A fatal assertion inside a helper leaves only the helper. The wrapper makes it stop the test
  // as well.
  ASSERT_NO_FATAL_FAILURE(start_ready());
  controller_->add_rule({{.tuple = command_tuple("job_start")}, {dw::Step::standard(), status_step({{100, 1}, {101, 0}, {102, 0}})}});
  controller_->add_rule({{.tuple = command_tuple("pass_end")},
                         {dw::Step::standard(),
                          dw::Step::reply(tuple_of(p().job_terminal_reply_tuple), {dw::int_record(1, 0)}, kJobId),
                          status_step(idle())}});
  std::string text;
  ASSERT_TRUE(session_->begin_job(kJobId, 2, &text, false)) << text;
  send_command(Role::job_start, "job_start", kJobId, {int_record(1, 2), int_record(4, 1)}, 0);
  // The condition ignores the received data and asks the session. It can also end by a timeout, so
  // the state is asserted again afterwards.
  pump([&](const Received&) { return session_->state() == State::PRINTING; });
  ASSERT_EQ(session_->state(), State::PRINTING);
  for (std::uint32_t pass = 0; pass < 2; ++pass) {
    // The fill byte is 0xA0 for pass 0 and 0xA1 for pass 1, so swapped or repeated raster frames
    // would show in the byte comparison below.
    send(Role::raster, HosonBytes(300, static_cast<std::uint8_t>(0xA0 + pass)), 2, pass);
    send_command(Role::pass_info, "pass_info", kJobId + 1 + pass, {int_record(10, pass)}, pass);
  }
  send_command(Role::pass_end, "pass_end", kJobId + 3, {int_record(20, 1)}, 1);
  // Nothing was received since printing began, so two rasters, two pass infos and the pass end are
  // all still pending. This one loop has to take in their acceptances, the terminal reply and the
  // idle status.
  pump([&](const Received&) { return session_->state() == State::READY; });
  EXPECT_EQ(session_->state(), State::READY);
  EXPECT_EQ(session_->snapshot().accepted_pass_count, 2u);
  EXPECT_EQ(pending(), 0u);
  EXPECT_TRUE(session_->snapshot().terminal_reply_seen);

  // The double recorded every frame byte for byte, decoded the job's messages, and the trace holds
  // the TX frames and RX chunks in the order they crossed.
  const std::vector<dw::ReceivedFrame> frames = controller_->frames();
  // Seven frames in all: probe, job start, two for each of the two passes, and the pass end. The
  // assertion guards the indexing that follows, where 1 is the job start and 2 the first raster.
  ASSERT_EQ(frames.size(), sent_.size());
  for (std::size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(frames[i].bytes, sent_[i]) << i;
  ASSERT_TRUE(frames[1].message);
  EXPECT_EQ(frames[1].message->command_id, kJobId);
  EXPECT_EQ(frames[2].outer_type, 2);
  std::string error;
  // The file is read back below, so buffered records have to be written out first.
  ASSERT_TRUE(trace_.flush(&error)) << error;
  std::ifstream in(std::filesystem::path(trace_.directory_utf8()) / "wire.bin", std::ios::binary);
  const HosonBytes wire_bin((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  HosonBytes expected;
  for (const HosonBytes& piece : wire_) expected.insert(expected.end(), piece.begin(), piece.end());
  // Sizes are compared on their own for a readable failure; the content check is a plain bool so
  // that a mismatch does not print both buffers.
  EXPECT_EQ(wire_bin.size(), expected.size());
  EXPECT_TRUE(wire_bin == expected);
}

TEST_F(DoubleLink, GarbageBeforeAStatusGivesTheParserDiagnosticAndTheStatusApplies) {
  ASSERT_NO_FATAL_FAILURE(start_ready());
  ASSERT_TRUE(controller_->send_raw({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  // Field 101 is 1 here and was 0 in the startup status, so the last check can tell this status
  // from the one already held.
  ASSERT_TRUE(controller_->send_status({{100, 0}, {101, 1}, {102, 0}}));
  const Received r = pump([](const Received& got) { return got.status_applied(); });
  ASSERT_TRUE(r.status_applied());
  ASSERT_FALSE(r.diagnostics.empty());
  EXPECT_EQ(r.diagnostics[0],
            "Hoson TCP stream contained 10 unframed byte(s); parser resynchronized without dropping the connection.");
  EXPECT_EQ(session_->snapshot().latest_status->at(101), 1);
}

TEST_F(DoubleLink, DamagedFramesAreSkippedAndTheNextStatusApplies) {
  using Damage = dw::Step::Damage;
  struct Case {
    Damage damage;
    std::string diagnostic_start;
  };
  // The cut case declares 40 payload bytes but brings 20, so the parser takes the missing 20 from
  // the status behind it. The status must still be applied, which means the parser has to search
  // those bytes again and not discard them with the damaged frame.
  for (const Case& c : {Case{Damage::check_byte, "Hoson outer header checksum mismatch;"},
                        Case{Damage::payload_crc, "Hoson outer payload CRC mismatch. for outer sequence "},
                        // The status behind the cut frame completes its declared length: the CRC fails.
                        Case{Damage::cut_short, "Hoson outer payload CRC mismatch. for outer sequence 0, type 1, "
                                                "declared payload 40 byte(s), observed prefix 20 byte(s);"}}) {
    // A fresh double and session for each case; the trace carries on.
    controller_ = dw::ControllerDouble::standard();
    // The parser is not rebuilt; connect clears it. The sequence goes back to 0 with the new
    // session, so each case's probe has the same number.
    session_ = std::make_unique<DirectPrintSession>(profile_);
    next_sequence_ = 0;
    controller_->add_rule({{.tuple = command_tuple("probe")},
                           {dw::Step::standard(), dw::Step::damaged_frame(1, HosonBytes(40, 0x33), c.damage),
                            status_step(idle())}});
    ASSERT_TRUE(connect());
    session_->begin_startup();
    const std::uint32_t probe = send_command(Role::startup, "probe", 1);
    const Received r = pump([&](const Received& got) { return got.accepted(probe) && got.status_applied(); });
    EXPECT_TRUE(r.status_applied());
    ASSERT_FALSE(r.diagnostics.empty());
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The rest of the diagnostic is left open.
    EXPECT_EQ(r.diagnostics[0].rfind(c.diagnostic_start, 0), 0u) << r.diagnostics[0];
  }
}

TEST_F(DoubleLink, AWithheldAcceptanceLeavesTheFramePendingAndReadinessRefused) {
  // There is no standard step, so the double sends the status but no acceptance for the probe.
  controller_->add_rule({{.tuple = command_tuple("probe")}, {status_step(idle())}});
  ASSERT_TRUE(connect());
  session_->begin_startup();
  send_command(Role::startup, "probe", 1);
  // Must wait for the status alone; a condition that included the acceptance would run into the 20
  // second timeout.
  const Received r = pump([](const Received& got) { return got.status_applied(); });
  ASSERT_TRUE(r.status_applied());
  std::string text;
  EXPECT_FALSE(session_->complete_startup(true, *session_->snapshot().latest_status, &text, {"idle"}));
  EXPECT_EQ(text, "Direct Print startup still has 1 unaccepted outer frame(s); readiness cannot be claimed.");
  EXPECT_EQ(session_->state(), State::RECOVERY_BLOCKED);
}

TEST_F(DoubleLink, ARetransmissionRequestIsAnsweredWithTheSameBytes) {
  controller_->add_rule({{.tuple = command_tuple("probe")}, {dw::Step::retransmit()}});
  ASSERT_TRUE(connect());
  session_->begin_startup();
  const std::uint32_t probe = send_command(Role::startup, "probe", 1);
  Received r = pump([](const Received& got) { return !got.results.empty(); });
  ASSERT_EQ(r.results.size(), 1u);
  const HosonBytes replay = r.results[0].replay_bytes;
  // The bytes handed back must equal the first transmission, sequence included, so that the
  // printer sees the same frame and not a new one.
  ASSERT_EQ(replay, sent_[0]);
  std::string error;
  // The session only returns the bytes; putting them on the wire is the caller's work. The frame
  // is not registered again, since it never stopped being pending.
  ASSERT_TRUE(socket_->send_all(replay.data(), replay.size(), 10000, error)) << error;
  r = pump([&](const Received& got) { return got.accepted(probe); });
  EXPECT_TRUE(r.accepted(probe));
  const std::vector<dw::ReceivedFrame> frames = controller_->frames();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[1].bytes, frames[0].bytes);
  EXPECT_EQ(frames[1].sequence, probe);
  EXPECT_EQ(pending(), 0u);
}

TEST_F(DoubleLink, DelayedAcceptanceAndOneByteChunksChangeNothing) {
  // Every frame now arrives over many receives, so the parser has to keep a partial header or
  // payload from one feed to the next.
  controller_->set_chunk_bytes(1);
  controller_->add_rule({{.tuple = command_tuple("probe")},
                         {dw::Step::wait(std::chrono::milliseconds(50)), dw::Step::standard(), status_step(idle())}});
  ASSERT_TRUE(connect());
  session_->begin_startup();
  const std::uint32_t probe = send_command(Role::startup, "probe", 1);
  const Received r = pump([&](const Received& got) { return got.accepted(probe) && got.status_applied(); });
  ASSERT_TRUE(r.accepted(probe));
  std::string text;
  EXPECT_TRUE(session_->complete_startup(true, *session_->snapshot().latest_status, &text, {"idle"})) << text;
  // An unfinished frame is normal and must not be reported as garbage or damage.
  EXPECT_TRUE(r.diagnostics.empty());
}

TEST_F(DoubleLink, AResetEndsTheConnectionAndANewOneReachesTheSameDouble) {
  controller_->add_rule({{.tuple = command_tuple("probe")}, {dw::Step::reset_connection()}});
  ASSERT_TRUE(connect());
  session_->begin_startup();
  send_command(Role::startup, "probe", 1);
  // The condition never holds, so only a receive without data can end the loop, and the status
  // tells how the connection ended.
  const Received r = pump([](const Received&) { return false; });
  EXPECT_EQ(r.status, ryn::DirectPrintSocketRead::error);
  // The session has no view of the socket and learns of the loss only through this call.
  session_->connection_lost("Direct Print connection reset.");
  EXPECT_EQ(session_->state(), State::UNKNOWN_REMOTE_STATE);

  controller_->refuse_connections(true);
  EXPECT_FALSE(connect());
  controller_->refuse_connections(false);
  ASSERT_TRUE(connect());
  // The client's connect can return before the double has counted the connection, hence the wait.
  // The expected number is 2, so the refused attempt does not count.
  ASSERT_TRUE(qelvo_test::wait_until([&] { return controller_->connections() == 2; }));
  session_->begin_startup();
  const std::uint32_t probe = send_command(Role::startup, "probe", 2);
  EXPECT_TRUE(pump([&](const Received& got) { return got.accepted(probe); }).accepted(probe));
  const std::vector<dw::ReceivedFrame> frames = controller_->frames();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].connection, 1u);
  EXPECT_EQ(frames[1].connection, 2u);
}

TEST_F(DoubleLink, SilenceMakesReceivesTimeOutWithTheFramePending) {
  controller_->add_rule({{.tuple = command_tuple("probe")}, {dw::Step::go_silent()}});
  ASSERT_TRUE(connect());
  session_->begin_startup();
  send_command(Role::startup, "probe", 1);
  // Makes certain the probe has arrived before the short timeout starts, so the silence is the
  // double's doing and not a frame still on its way.
  ASSERT_TRUE(controller_->wait_frames(1));
  const Received r = pump([](const Received&) { return false; }, 200);
  EXPECT_EQ(r.status, ryn::DirectPrintSocketRead::timeout);
  // A timeout by itself drops nothing: the frame stays pending and the connection stays up, unlike
  // after a reset.
  EXPECT_EQ(pending(), 1u);
  EXPECT_TRUE(controller_->connected());
}

}  // namespace
