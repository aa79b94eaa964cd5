// The media feed: the MotorRun request built from the live motor geometry (timings, limits and the
// exact records), and the feed run against the printer-controller double (correlated completion,
// stop, pause/resume and the completion watchdog).

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "directprint/client/client_fixture.h"
#include "directprint/client/media_feed.h"
#include "directprint/protocol/hoson_codec.h"

namespace {

using namespace client_fixture;

DirectPrintProfile feed_profile(std::uint32_t minimum_ms, std::uint32_t margin_ms) {
  DirectPrintProfile p = short_profile();
  p.media_feed->minimum_completion_timeout_ms = minimum_ms;
  p.media_feed->completion_margin_ms = margin_ms;
  return p;
}

MediaFeedCalibration calibration(double units_per_mm, double max_speed, double acceleration) {
  return MediaFeedCalibration{1, units_per_mm, max_speed, acceleration};
}

struct RequestCase {
  const char* name;
  std::uint32_t minimum_ms;
  MediaFeedCalibration live;
  double distance_m;
  double speed_m_per_hour;
  std::uint64_t motion_ms;         // with the timeout below when the request is accepted
  std::uint64_t timeout_ms;
  const char* error;               // else the refusal
};

class MediaFeedRequest : public ::testing::TestWithParam<RequestCase> {};

TEST_P(MediaFeedRequest, TimingAndLimits) {
  const RequestCase& c = GetParam();
  const MediaFeedMotorRun r = run_media_feed(feed_profile(c.minimum_ms, 5000), c.live, c.distance_m, c.speed_m_per_hour, 7);
  EXPECT_EQ(r.error, c.error);
  if (*c.error == '\0') {
    EXPECT_FALSE(r.payload.empty());
    EXPECT_EQ(r.motion_ms, c.motion_ms);
    EXPECT_EQ(r.completion_timeout_ms, c.timeout_ms);
  } else {
    EXPECT_TRUE(r.payload.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, MediaFeedRequest,
    ::testing::Values(
        // 1000 mm at 100 mm/s reaches full speed: 100/500 + 1000/100 = 10.2 s.
        RequestCase{"full_speed", 10000, calibration(1.0, 200.0, 500.0), 1.0, 360.0, 10200, 15200, ""},
        RequestCase{"minimum_wins", 20000, calibration(1.0, 200.0, 500.0), 1.0, 360.0, 10200, 20000, ""},
        // 10 mm never reaches 100 mm/s: 2 * sqrt(10/500) = 0.2828 s.
        RequestCase{"triangle", 10000, calibration(1.0, 200.0, 500.0), 0.01, 360.0, 283, 10000, ""},
        RequestCase{"speed_at_limit", 10000, calibration(1.0, 100.0, 500.0), 1.0, 360.0, 10200, 15200, ""},
        RequestCase{"speed_over_limit", 10000, calibration(1.0, 100.0, 500.0), 1.0, 360.0 * 1.000001, 0, 0,
                    "The requested feed speed exceeds the live printer motor limit."},
        RequestCase{"half_unit_per_second", 10000, calibration(0.5, 200.0, 500.0), 1.0, 3.6, 0, 0,
                    "The live media-feed calibration cannot be represented by PrintExp's MotorRun wire domain."},
        RequestCase{"zero_distance", 10000, calibration(1.0, 200.0, 500.0), 0.0, 360.0, 0, 0,
                    "The media-feed request or live motor geometry is invalid."},
        RequestCase{"negative_motor", 10000, MediaFeedCalibration{-1, 1.0, 200.0, 500.0}, 1.0, 360.0, 0, 0,
                    "The media-feed request or live motor geometry is invalid."},
        RequestCase{"nan_speed", 10000, calibration(1.0, 200.0, 500.0), 1.0, std::nan(""), 0, 0,
                    "The media-feed request or live motor geometry is invalid."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MediaFeedMessages, MotorRunRecordsAreByteExact) {
  const DirectPrintProfile p = feed_profile(10000, 5000);
  const MediaFeedMotorRun r = run_media_feed(p, calibration(2.5, 200.0, 400.0), 1.0, 360.0, 41);
  ASSERT_TRUE(r.error.empty()) << r.error;
  const HosonRecordsParseResult parsed = parse_hoson_records(p.protocol, r.payload);
  ASSERT_TRUE(parsed.message) << parsed.error;
  EXPECT_EQ(parsed.message->command_id, 41u);
  EXPECT_EQ(parsed.message->tuple, p.media_feed->commands.run);
  auto le = [](std::uint64_t v) {
    std::vector<std::uint8_t> b(8);
    for (int i = 0; i < 8; ++i) b[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
    return b;
  };
  const auto& w = p.media_feed->wire;
  // distance 2.5 x 1000 mm as float64; speed 2.5 x 100 = 250; acceleration 2.5 x 400 = 1000.
  const std::vector<std::pair<std::uint16_t, std::vector<std::uint8_t>>> expected = {
      {1, le(static_cast<std::uint64_t>(w.run_kind))},  {1, le(1)},
      {1, le(static_cast<std::uint64_t>(w.run_mode))},  {2, le(std::bit_cast<std::uint64_t>(2500.0))},
      {1, le(static_cast<std::uint64_t>(w.run_direction))}, {1, le(250)},
      {1, le(1000)},                                     {1, le(static_cast<std::uint64_t>(w.final_flag))}};
  ASSERT_EQ(parsed.message->records.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const HosonRecord& rec = parsed.message->records[i];
    EXPECT_EQ(rec.vid, i) << i;
    EXPECT_EQ(rec.value_type, expected[i].first) << i;
    EXPECT_EQ(rec.count, 1u) << i;
    EXPECT_EQ(rec.data, expected[i].second) << i;
  }
  // Speed units are truncated toward zero: 2.5 x 100.3 = 250.75 -> 250.
  const MediaFeedMotorRun t = run_media_feed(p, calibration(2.5, 200.0, 400.0), 1.0, 100.3 * 3.6, 41);
  ASSERT_TRUE(t.error.empty()) << t.error;
  EXPECT_EQ(parse_hoson_records(p.protocol, t.payload).message->records[5].data, le(250));
}

TEST(MediaFeedMessages, ResultRecordIsCheckedForCorrelationCountAndType) {
  const DirectPrintProfile p = feed_profile(10000, 5000);
  const auto& run = p.media_feed->commands.run;
  const std::uint16_t vid = p.media_feed->result.record_vid;
  auto encode = [&](std::uint32_t id, DirectPrintSemanticTuple tuple, std::vector<HosonRecord> records) {
    DirectPrintCommand c;
    c.tuple = tuple;
    std::string error;
    return encode_hoson_inner_message(p.protocol, c, id, records, &error);
  };
  auto rec = [](std::uint16_t vid, std::uint16_t type, std::uint32_t count, std::int64_t v) {
    HosonRecord r{vid, type, count, {}};
    r.data.resize(static_cast<std::size_t>(hoson_record_data_length(type, count).value_or(8)));
    for (std::size_t i = 0; i < 8 && i < r.data.size(); ++i)
      r.data[i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(v) >> (8 * i));
    return r;
  };
  std::string error;
  EXPECT_EQ(read_media_feed_result(p, encode(5, run, {rec(vid, 1, 1, 3)}), 5, &error), 3);
  const std::string invalid = "The printer returned an invalid media-feed result record.";
  for (const auto& records : {std::vector<HosonRecord>{rec(vid, 1, 2, 0)}, std::vector<HosonRecord>{rec(vid, 3, 1, 0)},
                              std::vector<HosonRecord>{rec(static_cast<std::uint16_t>(vid + 1), 1, 1, 0)}}) {
    error.clear();
    const auto payload = encode(5, run, records);
    ASSERT_FALSE(payload.empty()) << error;
    EXPECT_FALSE(read_media_feed_result(p, payload, 5, &error).has_value());
    EXPECT_EQ(error, invalid) << records[0].value_type << "/" << records[0].count;
  }
  DirectPrintSemanticTuple other = run;
  other.value = static_cast<std::uint16_t>(run.value + 1);
  EXPECT_FALSE(read_media_feed_result(p, encode(5, other, {rec(vid, 1, 1, 0)}), 5, &error).has_value());
  EXPECT_EQ(error, "The media-feed completion reply correlation changed unexpectedly.");
  EXPECT_FALSE(read_media_feed_result(p, encode(6, run, {rec(vid, 1, 1, 0)}), 5, &error).has_value());
  EXPECT_EQ(error, "The media-feed completion reply correlation changed unexpectedly.");

  // A reply that repeats the result VID is refused by the record parser before the result is read
  // (the product's encoder refuses such a list; the double's codec writes it).
  dw::Message twice;
  twice.prefix = dw::controller_wire_from_profile(p).inner_prefix;
  twice.command_id = 5;
  twice.tuple = tuple_of(run);
  twice.records = {dw::int_record(vid, 3), dw::int_record(vid, 3)};
  const std::vector<std::uint8_t> repeated = dw::encode_inner(dw::controller_wire_from_profile(p), twice);
  const HosonRecordsParseResult parsed = parse_hoson_records(p.protocol, repeated);
  ASSERT_FALSE(parsed.message.has_value());
  error.clear();
  EXPECT_FALSE(read_media_feed_result(p, repeated, 5, &error).has_value());
  EXPECT_EQ(error, "The media-feed completion reply is invalid: " + parsed.error);
  EXPECT_NE(parsed.error.find("duplicate VID"), std::string::npos) << parsed.error;
}

class MediaFeedRun : public ClientFixture {
 protected:
  DirectPrintRunResult feed(double distance_m, double speed, std::shared_ptr<DirectPrintRunControl> control = nullptr) {
    return client_->feed(distance_m, speed, std::move(control), [this](const DirectPrintRunProgress& p) {
      std::lock_guard lock(mutex_);
      if (p.phase == "feed_cancelling") ++cancelling_;
      if (phases_.empty() || phases_.back() != p.phase) phases_.push_back(p.phase);
    });
  }
  std::vector<std::string> phases() {
    std::lock_guard lock(mutex_);
    return phases_;
  }
  dw::Tuple run_tuple() const { return tuple_of(profile_->media_feed->commands.run); }
  std::vector<dw::ReceivedFrame> frames_with(const DirectPrintSemanticTuple& t) const {
    std::vector<dw::ReceivedFrame> out;
    for (const dw::ReceivedFrame& f : controller_->frames())
      if (f.message && f.message->tuple == tuple_of(t)) out.push_back(f);
    return out;
  }
  // The MotorRun's reply: its id, `tuple` (the run tuple unless given) and the result record.
  void reply_to_run(std::int64_t value, std::optional<dw::Tuple> tuple = {}) {
    const auto runs = frames_with(profile_->media_feed->commands.run);
    ASSERT_FALSE(runs.empty());
    dw::Message m;
    m.prefix = controller_->wire().inner_prefix;
    m.command_id = runs.back().message->command_id;
    m.tuple = tuple.value_or(run_tuple());
    m.records = {dw::int_record(profile_->media_feed->result.record_vid, value)};
    ASSERT_TRUE(controller_->send_message(m));
  }
  std::mutex mutex_;
  int cancelling_ = 0;
};

TEST_F(MediaFeedRun, CompletesOnlyOnTheCorrelatedReplyWithTheSuccessValue) {
  make(short_profile());
  connect_ready();
  phases_.clear();
  auto task = in_background([&] { return feed(0.5, 36.0); });
  ASSERT_TRUE(qelvo_test::wait_until([&] { return !frames_with(profile_->media_feed->commands.run).empty(); }));
  // The MotorRun's id under another value of its tuple is not the completion.
  dw::Tuple other = run_tuple();
  other.value = profile_->media_feed->commands.stop.value;
  reply_to_run(0, other);
  reply_to_run(profile_->media_feed->result.success_value);
  const DirectPrintRunResult r = task.get();
  EXPECT_TRUE(r.success) << r.message;
  EXPECT_EQ(phases(), (std::vector<std::string>{"feed_starting", "feeding", "feed_completed"}));
  const auto run = frames_with(profile_->media_feed->commands.run);
  ASSERT_EQ(run.size(), 1u);
  EXPECT_EQ(run[0].message->records.size(), 8u);
  EXPECT_FALSE(client_->impl().feed_active);
}

TEST_F(MediaFeedRun, AnotherResultValueIsNoSuccess) {
  make(short_profile());
  connect_ready();
  auto task = in_background([&] { return feed(0.5, 36.0); });
  ASSERT_TRUE(qelvo_test::wait_until([&] { return !frames_with(profile_->media_feed->commands.run).empty(); }));
  reply_to_run(profile_->media_feed->result.success_value + 5);
  const DirectPrintRunResult r = task.get();
  EXPECT_FALSE(r.success);
  EXPECT_FALSE(r.cancelled);
  EXPECT_EQ(r.message, "The printer did not confirm successful media-feed completion.");
}

TEST_F(MediaFeedRun, StopIsSentOnceAndTheReplyEndsTheFeedCancelled) {
  make(short_profile());
  connect_ready();
  phases_.clear();
  auto control = std::make_shared<DirectPrintRunControl>();
  auto task = in_background([&] { return feed(0.5, 36.0, control); });
  const auto& F = *profile_->media_feed;
  ASSERT_TRUE(qelvo_test::wait_until([&] { return !frames_with(F.commands.run).empty(); }));
  post_control_request(control, DirectPrintControlRequest::pause);
  ASSERT_TRUE(qelvo_test::wait_until([&] { return !frames_with(F.commands.pause).empty(); }));
  post_control_request(control, DirectPrintControlRequest::stop);
  ASSERT_TRUE(qelvo_test::wait_until([&] { return !frames_with(F.commands.stop).empty(); }));
  post_control_request(control, DirectPrintControlRequest::stop);
  post_control_request(control, DirectPrintControlRequest::resume);  // dropped after the stop
  ASSERT_TRUE(qelvo_test::wait_until([&] {
    std::lock_guard lock(mutex_);
    return cancelling_ >= 2;
  }));
  reply_to_run(F.result.success_value + 9);  // any value ends a stopped feed cancelled
  const DirectPrintRunResult r = task.get();
  EXPECT_TRUE(r.cancelled) << r.message;
  EXPECT_FALSE(r.success);
  EXPECT_EQ(frames_with(F.commands.stop).size(), 1u);
  EXPECT_TRUE(frames_with(F.commands.resume).empty());
  EXPECT_EQ(phases(), (std::vector<std::string>{"feed_starting", "feeding", "feed_paused", "feed_cancelling",
                                                "feed_cancelled"}));
}

TEST_F(MediaFeedRun, PanelPauseResumeAndCancelFollowThePrinterWithoutCommands) {
  make(short_profile());
  connect_ready();
  phases_.clear();
  const auto& F = *profile_->media_feed;
  auto control = std::make_shared<DirectPrintRunControl>();
  auto task = in_background([&] { return feed(0.5, 36.0, control); });
  ASSERT_TRUE(qelvo_test::wait_until([&] { return !frames_with(F.commands.run).empty(); }));
  auto panel = [&](std::uint16_t value, dw::Record record) {
    dw::Message m;
    m.prefix = controller_->wire().inner_prefix;
    m.tuple = dw::Tuple{3, 1, value};
    m.records = {std::move(record)};
    return controller_->send_message(m);
  };
  auto reached = [&](const std::string& phase) {
    return qelvo_test::wait_until([&] {
      const auto seen = phases();
      return std::find(seen.begin(), seen.end(), phase) != seen.end();
    });
  };
  ASSERT_TRUE(panel(1, dw::int_record(110, 1)));
  ASSERT_TRUE(reached("feed_paused"));
  ASSERT_TRUE(panel(2, dw::int_record(110, 2)));
  ASSERT_TRUE(reached("feed_resumed"));
  ASSERT_TRUE(panel(3, dw::bytes_record(111, {0xCA, 0xFE})));
  ASSERT_TRUE(reached("feed_cancelling"));
  post_control_request(control, DirectPrintControlRequest::pause);  // dropped after the panel cancel
  reply_to_run(F.result.success_value);
  const DirectPrintRunResult r = task.get();
  EXPECT_TRUE(r.cancelled) << r.message;
  for (const auto& t : {F.commands.pause, F.commands.resume, F.commands.stop}) EXPECT_TRUE(frames_with(t).empty());
  const auto seen = phases();
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "feed_paused"), 1);
  EXPECT_EQ(seen.back(), "feed_cancelled");
}

TEST_F(MediaFeedRun, ExpiredWatchdogSendsTheStopAndFailsEvenOnALateSuccess) {
  // 1 mm at 100 mm/s on the double's motor takes 100 ms; the completion timeout is the 1000 ms floor.
  // A pause does not hold the watchdog: paused for longer than the time left, the feed still fails.
  for (const bool paused : {false, true}) {
    SCOPED_TRACE(paused ? "paused past the deadline" : "running");
    controller_ = dw::ControllerDouble::standard();
    make(feed_profile(1000, 1));
    connect_ready();
    phases_.clear();
    const auto& F = *profile_->media_feed;
    controller_->add_rule({{.tuple = tuple_of(F.commands.stop)}, {dw::Step::standard()}});
    auto control = std::make_shared<DirectPrintRunControl>();
    auto task = in_background([&] { return feed(0.001, 360.0, control); });
    if (paused) {
      ASSERT_TRUE(qelvo_test::wait_until([&] { return !frames_with(F.commands.run).empty(); }));
      post_control_request(control, DirectPrintControlRequest::pause);
    }
    ASSERT_TRUE(qelvo_test::wait_until([&] { return !frames_with(F.commands.stop).empty(); }));
    reply_to_run(F.result.success_value);
    const DirectPrintRunResult r = task.get();
    EXPECT_FALSE(r.success);
    EXPECT_FALSE(r.cancelled);
    EXPECT_EQ(r.message, "Direct Print media-feed completion watchdog expired before the correlated board reply.");
    EXPECT_EQ(frames_with(F.commands.stop).size(), 1u);
    EXPECT_EQ(frames_with(F.commands.pause).size(), paused ? 1u : 0u);
    const auto seen = phases();
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "feed_paused"), paused ? 1 : 0);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "feed_resumed"), 0);
  }
}

TEST_F(MediaFeedRun, AnOperatorPauseAndResumeSendTheirCommandsAndTheFeedCompletes) {
  make(short_profile());
  connect_ready();
  phases_.clear();
  const auto& F = *profile_->media_feed;
  auto control = std::make_shared<DirectPrintRunControl>();
  auto task = in_background([&] { return feed(0.5, 36.0, control); });
  ASSERT_TRUE(qelvo_test::wait_until([&] { return !frames_with(F.commands.run).empty(); }));
  post_control_request(control, DirectPrintControlRequest::pause);
  ASSERT_TRUE(qelvo_test::wait_until([&] { return !frames_with(F.commands.pause).empty(); }));
  post_control_request(control, DirectPrintControlRequest::pause);  // already paused: nothing more
  post_control_request(control, DirectPrintControlRequest::resume);
  ASSERT_TRUE(qelvo_test::wait_until([&] { return !frames_with(F.commands.resume).empty(); }));
  ASSERT_TRUE(qelvo_test::wait_until([&] {
    const auto seen = phases();
    return !seen.empty() && seen.back() == "feed_resumed";
  }));
  reply_to_run(F.result.success_value);
  const DirectPrintRunResult r = task.get();
  EXPECT_TRUE(r.success) << r.message;
  EXPECT_EQ(phases(), (std::vector<std::string>{"feed_starting", "feeding", "feed_paused", "feed_resumed", "feed_completed"}));
  EXPECT_EQ(frames_with(F.commands.pause).size(), 1u);
  EXPECT_EQ(frames_with(F.commands.resume).size(), 1u);
  EXPECT_TRUE(frames_with(F.commands.stop).empty());
}

TEST_F(MediaFeedRun, ADeadlineBeyondTheClockRangeIsClamped) {
  // 1e11 m at 360 m/h: about 1e15 ms, inside the signed 64-bit range but past a nanosecond clock's end.
  make(short_profile());
  connect_ready();
  auto task = in_background([&] { return feed(1e11, 360.0); });
  ASSERT_TRUE(qelvo_test::wait_until([&] { return !frames_with(profile_->media_feed->commands.run).empty(); }));
  reply_to_run(profile_->media_feed->result.success_value);
  const DirectPrintRunResult r = task.get();
  EXPECT_TRUE(r.success) << r.message;
}

TEST_F(MediaFeedRun, RefusalsSendNothing) {
  DirectPrintProfile p = short_profile();
  p.media_feed.reset();
  make(std::move(p));
  connect_ready();
  const std::size_t before = controller_->frames().size();
  DirectPrintRunResult r = feed(1.0, 360.0);
  EXPECT_EQ(r.message, "The selected Direct Print profile has no exact media-feed contract.");
  make(short_profile());
  connect_ready();
  const std::size_t connected = controller_->frames().size();
  r = feed(1.0, 1e9);
  EXPECT_EQ(r.message, "The requested feed speed exceeds the live printer motor limit.");
  EXPECT_EQ(controller_->frames().size(), connected);
  EXPECT_LE(before, connected);
}

}  // namespace
