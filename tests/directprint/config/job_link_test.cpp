// A planned job sent to the printer-controller double over a loopback connection with the
// product's socket, stream parser, codec and session, in the order of a print: job_start, each
// pass raster as outer type 2 and, once accepted, its pass_info, then PassEnd.

#include <cstring>
#include <functional>
#include <set>

#include <gtest/gtest.h>

#include "directprint/config/job_commands.h"
#include "directprint/config/job_pass_encoder.h"
#include "directprint/config/job_test_support.h"
#include "directprint/protocol/direct_print_session.h"
#include "directprint/protocol/direct_print_socket.h"
#include "directprint/protocol/hoson_codec.h"
#include "directprint/protocol/hoson_stream.h"
#include "directprint/support/controller_double.h"
#include "directprint/support/controller_profile.h"
#include "support/temp_dir.h"

namespace {

using namespace ryn::direct_print;
namespace dw = qelvo_test::dpwire;
namespace job = qelvo_test::job;
using Role = DirectPrintFrameRole;
using State = DirectPrintSessionState;
using T = DirectPrintRecordType;

constexpr std::uint32_t kJobId = 0x5100;
const std::string kUuid = "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9";

dw::Tuple tuple_of(const DirectPrintSemanticTuple& t) { return dw::Tuple{t.type, t.group, t.value}; }

DirectPrintRecordTemplate templ(std::uint16_t vid, T type, const std::string& source) {
  DirectPrintRecordTemplate t;
  t.vid = vid;
  t.type = type;
  t.source = source;
  return t;
}

// The synthetic profile with record lists that carry every source of its command.
std::shared_ptr<const DirectPrintProfile> full_record_profile() {
  return job::edited_profile([](DirectPrintProfile& p) {
    p.job_start_records.clear();
    std::uint16_t vid = 1;
    for (const char* s : {"pass_count", "start_direction", "print_speed", "eclosion_mode", "fire_dpi", "job_start_x_margin"})
      p.job_start_records.push_back(templ(vid++, T::int32, s));
    for (const char* s : {"total_feed_mm", "width_mm", "height_mm"}) p.job_start_records.push_back(templ(vid++, T::float64, s));
    p.job_start_records.push_back(templ(vid++, T::string64, "file_name"));
    p.job_start_records.push_back(templ(vid++, T::string64, "job_uuid"));
    p.pass_info_records.clear();
    vid = 20;
    for (const char* s : {"pass_count", "pass_index", "payload_len", "fire_start", "fire_len", "left_pos", "right_pos",
                          "direction", "print_direction", "fire_dpi"})
      p.pass_info_records.push_back(templ(vid++, T::int32, s));
    p.pass_info_records.push_back(templ(vid++, T::float64, "y_step_mm"));
    p.pass_info_records.push_back(templ(vid++, T::float32_array, "direction_pattern"));
    p.pass_end_records = {templ(40, T::float32_array, "zeros_direction_pattern"), templ(41, T::int32, "pass_index")};
  });
}

std::int64_t int_of(const dw::Record& r) { return dw::record_int(r).value_or(-999999); }
double double_of(const dw::Record& r) {
  double v = 0;
  if (r.data.size() == 8) std::memcpy(&v, r.data.data(), 8);
  return v;
}
std::vector<float> floats_of(const dw::Record& r) {
  std::vector<float> out(r.data.size() / 4);
  if (!out.empty()) std::memcpy(out.data(), r.data.data(), out.size() * 4);
  return out;
}
std::string text_of(const dw::Record& r) {
  std::string s(r.data.begin(), r.data.end());
  return s.substr(0, s.find('\0'));
}

class JobLink : public ::testing::Test {
 protected:
  void SetUp() override {
    profile_ = full_record_profile();
    controller_ = dw::ControllerDouble::standard();
    session_ = std::make_unique<DirectPrintSession>(profile_);
    parser_ = std::make_unique<HosonStreamParser>(&profile_->protocol);
    socket_ = ryn::DirectPrintSocket::create();
    std::string error;
    ASSERT_TRUE(socket_->connect({"127.0.0.1", controller_->port(), ""}, 10000, error)) << error;
    session_->begin_connection(profile_);
  }

  const DirectPrintProtocol& p() const { return profile_->protocol; }
  dw::Step status_step(const std::vector<std::pair<std::uint16_t, std::int64_t>>& fields) const {
    return dw::Step::reply(controller_->wire().status_tuple, dw::status_message(controller_->wire(), 0, fields).records, 0);
  }
  static std::vector<std::pair<std::uint16_t, std::int64_t>> idle() { return {{100, 0}, {101, 0}, {102, 0}}; }

  std::uint32_t send(Role role, const HosonBytes& payload, std::uint8_t outer_type, std::optional<std::uint32_t> pass) {
    DirectPrintPendingFrame frame;
    frame.connection_generation = session_->snapshot().connection_generation;
    frame.job_generation = session_->snapshot().job_generation;
    frame.sequence = next_sequence_++;
    frame.role = role;
    frame.has_pass_index = pass.has_value();
    frame.pass_index = pass.value_or(0);
    frame.frame = encode_hoson_outer_frame(p(), frame.sequence, outer_type, payload);
    std::string error;
    EXPECT_TRUE(socket_->send_all(frame.frame.data(), frame.frame.size(), 10000, error)) << error;
    EXPECT_TRUE(session_->register_pending_frame(frame, &error)) << error;
    return frame.sequence;
  }

  // Receives and dispatches until `done` holds or a receive delivers no data.
  bool pump(const std::function<bool()>& done) {
    while (!done()) {
      ryn::DirectPrintSocketRead read = socket_->receive(p().receive_chunk_bytes, 20000);
      if (read.status != ryn::DirectPrintSocketRead::data) return false;
      std::vector<HosonStreamEvent> events;
      std::string error;
      EXPECT_TRUE(parser_->feed(read.bytes.data(), read.bytes.size(), events, &error)) << error;
      for (const HosonStreamEvent& e : events)
        if (e.frame) {
          const DirectPrintInboundResult r = session_->dispatch_inbound(*e.frame);
          if (r.accepted && r.accepted_frame) accepted_.insert(r.accepted_frame->sequence);
        }
    }
    return true;
  }

  std::shared_ptr<const DirectPrintProfile> profile_;
  std::unique_ptr<dw::ControllerDouble> controller_;
  std::unique_ptr<DirectPrintSession> session_;
  std::unique_ptr<HosonStreamParser> parser_;
  std::unique_ptr<ryn::DirectPrintSocket> socket_;
  std::uint32_t next_sequence_ = 0;
  std::set<std::uint32_t> accepted_;
  qelvo_test::TempDir dir_;
};

TEST_F(JobLink, PlannedJobIsSentAndDecodedByTheDouble) {
  // Start-up: a probe accepted and an idle status.
  controller_->add_rule({{.tuple = tuple_of(p().commands.at("probe").tuple)}, {dw::Step::standard(), status_step(idle())}});
  std::string error;
  HosonBytes probe = encode_hoson_inner_message(p(), p().commands.at("probe"), 1, {}, &error);
  session_->begin_startup();
  const std::uint32_t probe_sequence = send(Role::startup, probe, 1, std::nullopt);
  ASSERT_TRUE(pump([&] { return accepted_.count(probe_sequence) > 0 && session_->snapshot().latest_status; }));
  ASSERT_TRUE(session_->complete_startup(true, *session_->snapshot().latest_status, &error, {"idle"})) << error;
  ASSERT_EQ(session_->state(), State::READY);

  // The plan of a small ready file for the standard printer, from the double's configuration read.
  const std::string path = dir_.file("link sheet.prt");
  job::write_ready_file(path, 40, 60, [](std::uint32_t s, std::uint32_t r, std::uint32_t x) { return (s * 7 + r + x) % 4; });
  const dw::Bytes reply = controller_->read_config_reply(9);
  auto planned = plan_direct_print_job(profile_, path, job::plain_settings(), nullptr, std::nullopt,
                                       std::span<const std::uint8_t>(reply));
  ASSERT_TRUE(planned.ok()) << planned.error;
  const DirectPrintJobPlan& plan = **planned.value;
  const std::uint32_t n = static_cast<std::uint32_t>(plan.passes.size());
  ASSERT_GT(n, 2u);

  // The double starts the job on job_start and ends it after PassEnd (frame ordinal 2 + 2n).
  controller_->add_rule({{.tuple = tuple_of(p().commands.at("job_start").tuple)},
                         {dw::Step::standard(), status_step({{100, 1}, {101, 0}, {102, 0}})}});
  controller_->add_rule({{.ordinal = 2 + 2 * static_cast<std::size_t>(n)},
                         {dw::Step::standard(), dw::Step::reply(tuple_of(p().job_terminal_reply_tuple), {dw::int_record(1, 0)}, kJobId),
                          status_step(idle())}});
  ASSERT_TRUE(session_->begin_job(kJobId, n, &error, false)) << error;
  const HosonBytes job_start = build_job_start_command(plan, kJobId, kUuid, error);
  ASSERT_FALSE(job_start.empty()) << error;
  send(Role::job_start, job_start, 1, 0);
  ASSERT_TRUE(pump([&] { return session_->state() == State::PRINTING; }));
  std::vector<std::vector<std::uint8_t>> rasters;
  for (std::uint32_t i = 0; i < n; ++i) {
    rasters.push_back(encode_direct_print_pass(plan, i, {}, error));
    ASSERT_EQ(rasters.back().size(), plan.passes[i].payload_len) << error;
    const std::uint32_t raster_sequence = send(Role::raster, rasters.back(), 2, i);
    ASSERT_TRUE(pump([&] { return accepted_.count(raster_sequence) > 0; })) << "pass " << i;
    const HosonBytes info = build_pass_info_command(plan, i, kJobId + 1 + i, error);
    ASSERT_FALSE(info.empty()) << error;
    send(Role::pass_info, info, 1, i);
  }
  const HosonBytes pass_end = build_pass_end_command(plan, kJobId + 1 + n, error);
  ASSERT_FALSE(pass_end.empty()) << error;
  send(Role::pass_end, pass_end, 1, n - 1);
  ASSERT_TRUE(pump([&] { return session_->state() == State::READY; }));
  EXPECT_EQ(session_->snapshot().accepted_pass_count, n);
  EXPECT_EQ(session_->snapshot().pending_frame_count, 0u);

  // The double's own decoding of every frame.
  const std::vector<dw::ReceivedFrame> frames = controller_->frames();
  ASSERT_EQ(frames.size(), 3 + 2 * static_cast<std::size_t>(n));
  const DirectPrintRasterGeometry& g = plan.geometry;
  ASSERT_TRUE(frames[1].message);
  const std::vector<dw::Record>& js = frames[1].message->records;
  ASSERT_EQ(js.size(), 11u);
  EXPECT_EQ(frames[1].message->command_id, kJobId);
  const std::vector<std::int64_t> start_ints = {n, plan.first_pass_direction, plan.print_speed_wire, 0, 720, g.job_start_x_margin};
  for (std::size_t k = 0; k < start_ints.size(); ++k) EXPECT_EQ(int_of(js[k]), start_ints[k]) << "job_start record " << k;
  EXPECT_EQ(double_of(js[6]), g.total_feed_mm);
  EXPECT_EQ(double_of(js[7]), g.width_mm);
  EXPECT_EQ(double_of(js[8]), g.height_mm);
  EXPECT_EQ(text_of(js[9]), "link sheet.prt");
  EXPECT_EQ(text_of(js[10]), kUuid);
  for (std::uint32_t i = 0; i < n; ++i) {
    SCOPED_TRACE(i);
    const dw::ReceivedFrame& raster = frames[2 + 2 * i];
    const dw::ReceivedFrame& info = frames[3 + 2 * i];
    EXPECT_EQ(raster.outer_type, 2);
    const auto outer = dw::parse_outer(controller_->wire(), raster.bytes);
    ASSERT_TRUE(outer);
    EXPECT_EQ(outer->payload.size(), plan.passes[i].payload_len);
    EXPECT_TRUE(outer->payload == rasters[i]);
    ASSERT_TRUE(info.message);
    const std::vector<dw::Record>& r = info.message->records;
    ASSERT_EQ(r.size(), 12u);
    const DirectPrintPass& pass = plan.passes[i];
    const std::vector<std::int64_t> ints = {n, i, pass.payload_len, pass.fire_start, pass.fire_len, pass.left_pos, pass.right_pos,
                                            pass.direction, plan.print_direction_wire, 720};
    for (std::size_t k = 0; k < ints.size(); ++k) EXPECT_EQ(int_of(r[k]), ints[k]) << "pass_info record " << k;
    const std::int64_t rows = (i + 1) % 6 == 0 ? 43 - 6 : 43;
    EXPECT_DOUBLE_EQ(double_of(r[10]), i + 1 == n ? 0.0 : 25.4 / 1800 * static_cast<double>(rows));
    EXPECT_EQ(floats_of(r[11]), plan.encoder.direction_patterns[static_cast<std::size_t>(pass.direction)]);
  }
  const dw::ReceivedFrame& end = frames.back();
  ASSERT_TRUE(end.message);
  EXPECT_EQ(end.message->tuple, tuple_of(p().commands.at("pass_info").tuple));
  ASSERT_EQ(end.message->records.size(), 2u);
  EXPECT_EQ(floats_of(end.message->records[0]), std::vector<float>(16, 0.0f));
  EXPECT_EQ(int_of(end.message->records[1]), 0);
}

}  // namespace
