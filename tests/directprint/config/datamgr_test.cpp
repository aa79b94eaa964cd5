#include "directprint/config/datamgr.h"

#include <cmath>

#include <gtest/gtest.h>

#include "directprint/support/synthetic_printer.h"

namespace {

using namespace ryn::direct_print;
namespace cfg = qelvo_test::dpcfg;

TEST(DataMgrFieldLists, CountsTypesAndValues) {
  std::vector<cfg::Field> many;
  for (int i = 0; i < 257; ++i) many.push_back(cfg::u8_field(static_cast<std::uint8_t>(i), 1));
  const cfg::Bytes list257 = cfg::field_list(many);
  EXPECT_FALSE(read_datamgr_field_list(list257, 0)) << "257 fields";
  many.pop_back();
  EXPECT_TRUE(read_datamgr_field_list(cfg::field_list(many), 0)) << "256 fields";
  EXPECT_FALSE(read_datamgr_field_list(cfg::field_list({}), 0)) << "0 fields";

  cfg::Field bad{1, 0x89, 1, {0}};
  EXPECT_FALSE(read_datamgr_field_list(cfg::field_list({bad}), 0));

  const cfg::Bytes bytes = cfg::field_list({cfg::u8_array_field(1, {1, 2, 3, 4, 5}, 6), cfg::i32_field(2, -4, 6),
                                            cfg::i16_field(3, -2), cfg::f32_field(4, 1.5f)});
  const auto list = read_datamgr_field_list(bytes, 0);
  ASSERT_TRUE(list);
  EXPECT_EQ(list->fields[0].data_length, 5u) << "0x86 count 5";
  EXPECT_EQ(list->fields[1].data_length, 4u) << "type 6 scalar";
  EXPECT_EQ(list->fields[1].int_value, -4);
  EXPECT_EQ(list->fields[2].int_value, -2);
  EXPECT_EQ(list->fields[3].float_value, 1.5);
  EXPECT_EQ(list->end_offset, bytes.size());
  EXPECT_EQ(find_integer_field(*list, 3), -2);
  EXPECT_FALSE(find_integer_field(*list, 4)) << "a float is no integer field";

  EXPECT_FALSE(read_datamgr_field_list(cfg::field_list({cfg::f32_field(1, INFINITY)}), 0));
  EXPECT_TRUE(read_datamgr_field_list(cfg::field_list({cfg::f32_array_field(1, {INFINITY})}), 0));
  cfg::Bytes cut = bytes;
  cut.pop_back();
  EXPECT_FALSE(read_datamgr_field_list(cut, 0));
}

TEST(DataMgrHeaders, PrefixNameAndKind) {
  const cfg::Bytes later = cfg::object_header(1, 5, "AB", 0);
  EXPECT_FALSE(read_datamgr_object_header(later, 0, false, 1, 0)) << "later element with a non-zero prefix";
  const auto first = read_datamgr_object_header(later, 0, true, 1, 0);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->object_id, 5u);
  EXPECT_EQ(first->name, "AB");
  EXPECT_EQ(first->body_offset, later.size());
  cfg::Bytes no_kind = later;
  no_kind.resize(no_kind.size() - 4);
  EXPECT_FALSE(read_datamgr_object_header(no_kind, 0, true, 1, 0)) << "name runs to the end";
  EXPECT_FALSE(read_channel_object_header(cfg::object_header(0, 1, "X", 2), 0, false, 1));
  EXPECT_EQ(read_channel_object_header(cfg::object_header(0, 1, "X", 1), 0, false, 1)->kind, 1u);
  EXPECT_FALSE(read_catalog_object_header(cfg::object_header(0, 1, "X\x01", 0), 0, false, 1)) << "unprintable name";
}

TEST(DataMgrSignatures, ExactAndEachOnce) {
  const DataMgrSignature sig = {{4, 3}, {5, 3}};
  auto list = [](std::vector<cfg::Field> fields) { return *read_datamgr_field_list(cfg::field_list(fields), 0); };
  EXPECT_TRUE(matches_signature(list({cfg::u16_field(4, 1), cfg::u8_field(9, 1), cfg::u16_field(5, 1)}), sig,
                                SignatureMode::each_once));
  EXPECT_FALSE(matches_signature(list({cfg::u16_field(4, 1), cfg::u16_field(4, 2), cfg::u16_field(5, 1)}), sig,
                                 SignatureMode::each_once))
      << "(4,3) twice";
  EXPECT_FALSE(matches_signature(list({cfg::i16_field(4, 1), cfg::u16_field(5, 1)}), sig, SignatureMode::each_once))
      << "(4,2) in place of (4,3)";
  EXPECT_FALSE(matches_signature(list({cfg::u16_field(5, 1), cfg::u16_field(4, 1)}), sig, SignatureMode::exact));
  EXPECT_TRUE(matches_signature(list({cfg::u16_field(4, 1), cfg::u16_field(5, 1)}), sig, SignatureMode::exact));
}

TEST(DataMgrScan, FindsEveryMarkerOfTheStandardPrinter) {
  const cfg::BuiltConfiguration built = cfg::build_configuration(cfg::standard_synthetic_printer());
  const DataMgrSignature marker = {{0, 3}, {1, 3}, {2, 3}, {3, 1}};
  const auto found = scan_field_lists(built.blob, 0, built.blob.size(), marker, false, true);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].start_offset, built.spans.at("physical_layout[0].marker").offset);
  // A window that ends inside the marker finds nothing.
  EXPECT_TRUE(scan_field_lists(built.blob, 0, found[0].end_offset - 1, marker, false, true).empty());
}

cfg::Bytes channel_blob(const cfg::LogicalChannelDesc& c, std::optional<std::uint32_t> declared = std::nullopt,
                        std::size_t trailing = 11, std::optional<std::vector<cfg::Field>> fields = std::nullopt) {
  cfg::Bytes out = cfg::object_header(1, c.object_id, c.name, c.bound ? 1 : 0);
  if (c.bound) cfg::append(out, cfg::bound_channel_envelope(c.channels, declared, trailing));
  cfg::append(out, cfg::field_list(fields.value_or(cfg::logical_channel_fields(c))));
  return out;
}

LogicalChannelResult read_channel(const cfg::Bytes& blob) {
  const auto header = read_channel_object_header(blob, 0, true, 1);
  EXPECT_TRUE(header);
  if (!header) return {};
  return read_logical_channel_object(blob, *header);
}

TEST(LogicalChannels, DirectAndBound) {
  cfg::LogicalChannelDesc direct{0, "K0", false, 1, 2, 0, 3, 4, {5}, std::nullopt};
  const LogicalChannelResult d = read_channel(channel_blob(direct));
  ASSERT_TRUE(d.ok()) << d.error;
  EXPECT_EQ(d.value->physical_head, 4);
  EXPECT_EQ(d.value->channels, (std::vector<std::uint32_t>{5}));

  cfg::LogicalChannelDesc bound{0, "W0", true, 0, 0, 0, 4, 1, {7, 6}, 1};
  const LogicalChannelResult b = read_channel(channel_blob(bound));
  ASSERT_TRUE(b.ok()) << b.error;
  EXPECT_EQ(b.value->channels, (std::vector<std::uint32_t>{7, 6}));

  // Fields 0 to 6 only.
  std::vector<cfg::Field> seven = cfg::logical_channel_fields(direct);
  seven.pop_back();
  const cfg::Bytes short_direct = channel_blob(direct, std::nullopt, 11, seven);
  const std::uint64_t body = cfg::object_header(1, 0, "K0", 0).size();
  EXPECT_EQ(read_channel(short_direct).error,
            "A selected BSFX direct logical channel has no complete CKLogicalChannel object (object_offset=" +
                std::to_string(body) + ", fields=0/6,1/6,2/6,3/6,4/3,5/3,6/1,).");
  cfg::Bytes unreadable = cfg::object_header(1, 0, "K0", 0);
  cfg::append(unreadable, {0, 0, 0, 0});
  EXPECT_EQ(read_channel(unreadable).error,
            "A selected BSFX direct logical channel has no complete CKLogicalChannel object (object_offset=" +
                std::to_string(body) + ").");

  // Bindings running past the end: the cardinality text with its three numbers.
  cfg::Bytes past = cfg::object_header(1, 0, "W0", 1);
  cfg::append(past, cfg::bound_channel_envelope({1, 2}, 1000, 0));
  const std::uint64_t o = cfg::object_header(1, 0, "W0", 1).size();
  EXPECT_EQ(read_channel(past).error,
            "A selected BSFX logical channel has invalid DataMgr binding cardinality (envelope_offset=" + std::to_string(o) +
                ", binding_count_offset=" + std::to_string(o + 11) + ", binding_count=1000).");
  cfg::Bytes ten = cfg::object_header(1, 0, "W0", 1);
  cfg::append(ten, cfg::bound_channel_envelope({1, 2}, std::nullopt, 10));
  EXPECT_EQ(read_channel(ten).error, "A selected BSFX logical-channel envelope has invalid trailing reserved bytes.");

  std::vector<cfg::Field> twice = cfg::logical_channel_fields(bound);
  twice.push_back(cfg::u8_field(10, 2));
  EXPECT_EQ(read_channel(channel_blob(bound, std::nullopt, 11, twice)).error,
            "A selected BSFX logical channel repeats its EclosionIns field.");
}

}  // namespace
