// The controller double's own codec against the wire's published vectors, and against the
// product's codec in both directions.

#include "directprint/support/controller_wire.h"

#include <gtest/gtest.h>

#include <cstring>

#include "directprint/protocol/hoson_codec.h"
#include "directprint/protocol/hoson_stream.h"
#include "directprint/support/controller_double.h"
#include "directprint/support/controller_profile.h"

namespace {

using namespace qelvo_test::dpwire;
namespace dp = ryn::direct_print;

ControllerWire example_wire() {
  ControllerWire w;
  w.outer_magic = {0x11, 0x22, 0x33, 0x44};
  w.hspp_magic = {0x11, 0x22, 0x33, 0x44};
  w.max_payload_bytes = 4096;
  return w;
}

TEST(ControllerWireCodec, ReproducesThePublishedVectors) {
  const Bytes abc{'a', 'b', 'c'};
  EXPECT_EQ(crc32_of(abc.data(), abc.size()), 0x352441C2u);

  const Bytes frame = encode_outer(example_wire(), 0, 1, abc);
  const Bytes header{0x11, 0x22, 0x33, 0x44, 0, 0, 0, 0, 1, 3, 0, 0, 0, 0xC2, 0x41, 0x24, 0x35, 0x29};
  EXPECT_EQ(Bytes(frame.begin(), frame.begin() + 18), header);

  const Bytes message = encode_inner(example_wire(), Message{2, 1, Tuple{1, 2, 3}, {}});
  const std::uint8_t* trailer = message.data() + message.size() - 58;
  auto le32 = [](const std::uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t{p[3]} << 24; };
  EXPECT_EQ(le32(trailer + 22), 0xFFFF6554u);  // folded checksum of a trailer with magic 11 22 33 44
  EXPECT_EQ(le32(trailer + 14), 0x190A55ADu);  // tail CRC of 32 zero bytes
  EXPECT_TRUE(parse_inner(example_wire(), message));
}

class CrossCodec : public ::testing::Test {
 protected:
  CrossCodec() : profile_(load_synthetic_profile()), wire_(controller_wire_from_profile(profile_)) {}
  const dp::DirectPrintProtocol& p() const { return profile_.protocol; }

  static std::vector<dp::HosonRecord> product(const std::vector<Record>& records) {
    std::vector<dp::HosonRecord> out;
    for (const Record& r : records) out.push_back(dp::HosonRecord{r.vid, r.value_type, r.count, r.data});
    return out;
  }

  // The double's bytes equal the product's, and each side parses the other's to the same content.
  void expect_same(const std::string& what, const std::string& command, std::uint32_t id,
                   const std::vector<Record>& records) {
    SCOPED_TRACE(what);
    const dp::DirectPrintCommand& c = p().commands.at(command);
    std::string error;
    const dp::HosonBytes ours = dp::encode_hoson_inner_message(p(), c, id, product(records), &error);
    ASSERT_FALSE(ours.empty()) << error;
    const Bytes theirs = encode_inner(wire_, Message{2, id, Tuple{c.tuple.type, c.tuple.group, c.tuple.value}, records});
    EXPECT_EQ(ours, theirs);

    const std::optional<Message> back = parse_inner(wire_, ours);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->command_id, id);
    EXPECT_EQ(back->records, records);
    const dp::HosonRecordsParseResult parsed = dp::parse_hoson_records(p(), theirs);
    ASSERT_TRUE(parsed.message) << parsed.error;
    EXPECT_EQ(parsed.message->records.size(), records.size());
    for (std::size_t i = 0; i < records.size() && i < parsed.message->records.size(); ++i) {
      EXPECT_EQ(parsed.message->records[i].vid, records[i].vid);
      EXPECT_EQ(parsed.message->records[i].value_type, records[i].value_type);
      EXPECT_EQ(parsed.message->records[i].count, records[i].count);
      EXPECT_EQ(parsed.message->records[i].data, records[i].data);
    }

    for (std::uint8_t type : {1, 2}) {
      const dp::HosonBytes frame = dp::encode_hoson_outer_frame(p(), 0xFFFFFFF0u + type, type, ours);
      EXPECT_EQ(frame, encode_outer(wire_, 0xFFFFFFF0u + type, type, ours));
      const std::optional<OuterFrame> outer = parse_outer(wire_, frame);
      ASSERT_TRUE(outer);
      EXPECT_EQ(outer->payload, ours);
      const dp::HosonOuterParseResult r = dp::parse_hoson_outer_frame(p(), encode_outer(wire_, 7, type, theirs));
      ASSERT_TRUE(r.frame) << r.error;
      EXPECT_EQ(r.frame->sequence, 7u);
      EXPECT_EQ(r.frame->payload, theirs);
    }
  }

  dp::DirectPrintProfile profile_;
  ControllerWire wire_;
};

TEST_F(CrossCodec, EveryValueTypeAndMessageKindIsByteIdenticalBothWays) {
  expect_same("every value type", "job_start", 0x01020304,
              {int_record(1, -5, 1), float_record(2, 2.5), int_record(3, 1LL << 40, 3), int_record(4, -1, 4),
               bytes_record(5, {1, 2, 3}, 5), bytes_record(6, {}, 6), array32_record(8, {7, 0xFFFFFFFFu})});
  expect_same("control", "probe", 1, {});
  expect_same("job pass_info", "pass_info", 2, {int_record(10, 0), int_record(11, 720), bytes_record(12, {9, 9})});
  expect_same("configuration write", "write_config", 3,
              {int_record(410, 0), int_record(412, 1), int_record(413, 2), int_record(411, 0),
               bytes_record(414, Bytes(40, 0x5A))});

  // Status and configuration replies carry tuples of no command: built by the double, parsed and
  // decoded by the product.
  const Message status = status_message(wire_, 9, {{100, 0}, {101, 1}, {102, 0}});
  const dp::HosonRecordsParseResult parsed = dp::parse_hoson_records(p(), encode_inner(wire_, status));
  ASSERT_TRUE(parsed.message) << parsed.error;
  bool complete = false;
  std::string error;
  const auto snapshot = dp::decode_printexp_status_pairs(*parsed.message, p(), &complete, &error);
  ASSERT_TRUE(snapshot) << error;
  EXPECT_TRUE(complete);
  const dp::PrintExpStatusSnapshot expected{{100, 0}, {101, 1}, {102, 0}};
  EXPECT_EQ(*snapshot, expected);
}

TEST_F(CrossCodec, StandardPrinterReadReplyParsesInTheProductCodec) {
  const auto controller = ControllerDouble::standard();
  const Bytes reply = controller->read_config_reply(0xABCDEF01u);
  const dp::HosonRecordsParseResult parsed = dp::parse_hoson_records(p(), reply);
  ASSERT_TRUE(parsed.message) << parsed.error;
  EXPECT_EQ(parsed.message->command_id, 0xABCDEF01u);
  EXPECT_EQ(parsed.message->tuple, *p().commands.at("read_config").reply_tuple);
  const auto& records = parsed.message->records;
  ASSERT_EQ(records.size(), 3u);
  const auto& contract = *p().config_write;
  EXPECT_EQ(records[0].vid, contract.read_signature_vids[0]);
  EXPECT_EQ(records[1].vid, contract.read_signature_vids[1]);
  EXPECT_EQ(records[0].value_type, contract.scalar_value_type);
  EXPECT_EQ(records[2].vid, contract.read_blob_vid);
  EXPECT_EQ(records[2].value_type, contract.blob_value_type);
  EXPECT_EQ(records[2].data, controller->config().read_blob);
  EXPECT_EQ(records[2].count, records[2].data.size());
}

}  // namespace
