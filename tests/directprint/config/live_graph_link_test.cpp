// The standard configuration read from the printer-controller double over a loopback connection
// with the product's socket, stream parser and codec: the fingerprint matches, the live graph
// parses and exactly one wire dialect is selected.

#include <gtest/gtest.h>

#include "directprint/config/fingerprint.h"
#include "directprint/config/live_graph.h"
#include "directprint/config/wire_dialect.h"
#include "directprint/protocol/direct_print_socket.h"
#include "directprint/protocol/hoson_codec.h"
#include "directprint/protocol/hoson_stream.h"
#include "directprint/support/controller_double.h"
#include "directprint/support/controller_profile.h"

namespace {

using namespace ryn::direct_print;
namespace dw = qelvo_test::dpwire;

// The checks run in dependency order: connection, request, reply, fingerprint, graph, and then the
// dialect, which takes the parsed graph as input. ASSERT leaves the test at the first failure, so
// no later step works on a missing result.
TEST(LiveGraphLink, StandardConfigurationOverTheSocket) {
  const DirectPrintProfile profile = dw::load_synthetic_profile();
  const auto controller = dw::ControllerDouble::standard();
  const auto socket = ryn::DirectPrintSocket::create();
  std::string error;
  ASSERT_TRUE(socket->connect({"127.0.0.1", controller->port(), ""}, 10000, error)) << error;
  HosonStreamParser parser(&profile.protocol);

  const HosonBytes request =
      encode_hoson_inner_message(profile.protocol, profile.protocol.commands.at("read_config"), 0x200, {}, &error);
  // The encoder reports failure by returning no bytes, with the text in error. Without this check
  // the empty message would go on to the outer frame encoder.
  ASSERT_FALSE(request.empty()) << error;
  const HosonBytes frame = encode_hoson_outer_frame(profile.protocol, 1, 1, request);
  ASSERT_TRUE(socket->send_all(frame.data(), frame.size(), 10000, error)) << error;
  std::vector<std::uint8_t> reply;
  // TCP keeps no message boundaries, so one read may hold part of a frame or several frames. The
  // parser lives outside the loop to carry a partial frame from one read to the next.
  while (reply.empty()) {
    ryn::DirectPrintSocketRead read = socket->receive(profile.protocol.receive_chunk_bytes, 20000);
    // Any status other than data ends the test here, so a lost connection cannot keep the loop
    // running on an empty reply.
    ASSERT_EQ(read.status, ryn::DirectPrintSocketRead::data);
    std::vector<HosonStreamEvent> events;
    ASSERT_TRUE(parser.feed(read.bytes.data(), read.bytes.size(), events, &error)) << error;
    // Frames of another outer type are passed over. If one read completes several frames of type
    // 1, the last payload is kept.
    for (const HosonStreamEvent& e : events)
      if (e.frame && e.frame->outer_type == 1) reply = e.frame->payload;
  }

  const PrinterFingerprintResult fingerprint = check_live_printer_fingerprint(profile, reply);
  ASSERT_TRUE(fingerprint.matched) << fingerprint.error;
  const ConfigResult<LivePrintExpGraph> graph = parse_live_printexp_graph_for_ready_file(profile, reply);
  ASSERT_TRUE(graph.ok()) << graph.error;
  EXPECT_EQ(graph.value->head_count, 2);
  EXPECT_EQ(graph.value->x_fire_extent, 134);
  const WireDialectSelection dialect = select_direct_print_wire_dialect(profile, reply, {}, "direct", *graph.value);
  ASSERT_TRUE(dialect.profile) << dialect.error;
  EXPECT_EQ(dialect.dialect_id, "base");
  const ConfigResult<MediaFeedCalibration> feed = read_media_feed_calibration(profile, reply);
  ASSERT_TRUE(feed.ok()) << feed.error;
  // 2.0 is exact in binary, so the ratio can be compared without a tolerance.
  EXPECT_EQ(feed.value->gear_ratio, 2.0);
}

}  // namespace
