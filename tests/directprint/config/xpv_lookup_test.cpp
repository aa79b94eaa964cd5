#include "directprint/config/xpv_lookup.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "directprint/support/synthetic_printer.h"
#include "support/direct_print_fixture.h"

namespace {

using namespace ryn::direct_print;
namespace cfg = qelvo_test::dpcfg;

cfg::Bytes blob_of(const std::vector<cfg::XpvNode>& nodes) {
  cfg::Bytes out = cfg::xtfx_tree_root("R", "S", "T");
  for (const cfg::XpvNode& n : nodes) cfg::append(out, cfg::xpv_node_bytes(n));
  return out;
}

DirectPrintXpvBinding binding(const std::string& name, std::uint16_t id, std::uint8_t type) {
  DirectPrintXpvBinding b;
  b.name = name;
  b.record_id = id;
  b.wire_type = type;
  return b;
}

TEST(XpvLookup, OccurrencesAreWholeNodesWithTheirEnvelope) {
  const cfg::Bytes blob = blob_of({cfg::xpv_i32("ABSpeed", 9, 1), cfg::xpv_i32_array("Speed", 7, {1, 2, 3})});
  const std::vector<XpvOccurrence> hits = find_xpv_occurrences(blob, "Speed");
  ASSERT_EQ(hits.size(), 1u) << "a name inside a longer name is no occurrence";
  EXPECT_EQ(hits[0].record_id, 7);
  EXPECT_EQ(hits[0].wire_type, 0x84);
  EXPECT_EQ(hits[0].count, std::optional<std::uint32_t>(3));
  EXPECT_EQ(hits[0].data_length, 12u);
  EXPECT_EQ(blob[hits[0].header_offset], 0x02);
  EXPECT_EQ(blob[hits[0].data_offset], 1);
  // A node whose data would run past the end is skipped.
  cfg::Bytes cut = blob;
  cut.pop_back();
  EXPECT_TRUE(find_xpv_occurrences(cut, "Speed").empty());
}

TEST(XpvLookup, SelectionByBinding) {
  DirectPrintXpvBinding alt = binding("LayoutIndex", 102, 4);
  alt.alternative_names = {"LayoutIdx"};
  alt.alternative_wire_types = {3};
  DirectPrintXpvBinding bounded = binding("Widths", 138, 0x87);
  bounded.minimum_count = 1;
  bounded.maximum_count = 2;
  struct Case {
    const char* what;
    std::vector<cfg::XpvNode> nodes;
    DirectPrintXpvBinding binding;
    std::string error;  // empty: found at the first node whose record id is the binding's
  };
  const std::vector<Case> cases = {
      {"two like nodes", {cfg::xpv_i32("Wave", 5, 1), cfg::xpv_i32("Wave", 5, 2)}, binding("Wave", 5, 4),
       "Live PrintExp geometry field is ambiguous: Wave"},
      {"another record id is ignored", {cfg::xpv_i32("Wave", 6, 1), cfg::xpv_i32("Wave", 5, 2)}, binding("Wave", 5, 4), ""},
      {"alternative name and wire type", {cfg::xpv_u32("LayoutIdx", 102, 1)}, alt, ""},
      {"count above the maximum", {cfg::xpv_f32_array("Widths", 138, {1, 2, 3})}, bounded,
       "Live PrintExp geometry field envelope differs from the profile: Widths"},
      {"scalar binding, array node", {cfg::xpv_i32_array("Wave", 5, {1})}, binding("Wave", 5, 4),
       "Live PrintExp geometry field envelope differs from the profile: Wave"},
      {"absent", {cfg::xpv_i32("Other", 5, 1)}, binding("Wave", 5, 4), "Live PrintExp geometry field is absent: Wave"},
  };
  for (const Case& c : cases) {
    const cfg::Bytes blob = blob_of(c.nodes);
    const XpvResult<XpvOccurrence> r = require_xpv_field(blob, c.binding);
    EXPECT_EQ(r.error, c.error) << c.what;
    if (c.error.empty()) {
      ASSERT_TRUE(r.ok()) << c.what;
      EXPECT_EQ(r.value->record_id, c.binding.record_id) << c.what;
    }
  }
}

TEST(XpvLookup, VariantsAndOptionalFields) {
  DirectPrintXpvBinding tilt = binding("HeadTiltAngle", 121, 7);
  tilt.variants = {DirectPrintXpvVariant{"HeadAngle", 221, 7}};
  const cfg::Bytes blob = blob_of({cfg::xpv_f32("HeadAngle", 221, 0.5f), cfg::xpv_u8("Flag", 9, 1)});
  const XpvResult<XpvOccurrence> v = require_xpv_field(blob, tilt);
  ASSERT_TRUE(v.ok()) << v.error;
  EXPECT_EQ(read_xpv_float32(blob, *v.value).value, 0.5);

  const XpvOptionalField absent = find_optional_xpv_field(blob, binding("Missing", 1, 1));
  EXPECT_FALSE(absent.found);
  const XpvOptionalField wrong = find_optional_xpv_field(blob, binding("Flag", 9, 4));
  EXPECT_TRUE(wrong.found);
  EXPECT_EQ(wrong.field.error, "Live PrintExp geometry field envelope differs from the profile: Flag");
}

TEST(XpvLookup, TypedReadersCheckEnvelopeAndRange) {
  const cfg::Bytes blob = blob_of({cfg::xpv_u32("Big", 1, 2147483648u), cfg::xpv_u32("Max", 1, 2147483647u),
                                   cfg::xpv_f32("NaN", 1, std::numeric_limits<float>::quiet_NaN()),
                                   cfg::xpv_f64_array("Inf", 1, {1.0, INFINITY}), cfg::xpv_u8_array("Bytes", 1, {1, 255}),
                                   cfg::xpv_i32("Neg", 1, -5)});
  auto at = [&](const char* name) { return find_xpv_occurrences(blob, name).at(0); };
  EXPECT_EQ(read_xpv_uint32(blob, at("Big")).error, "XPV uint32 scalar exceeds the supported integer range.");
  EXPECT_EQ(read_xpv_uint32(blob, at("Max")).value, 2147483647);
  EXPECT_EQ(read_xpv_float32(blob, at("NaN")).error, "XPV float32 scalar is not finite.");
  EXPECT_EQ(read_xpv_float64_array(blob, at("Inf")).error, "XPV float64 array contains a non-finite value.");
  EXPECT_EQ(read_xpv_float_array(blob, at("Inf")).error, "XPV floating-point array contains a non-finite value.");
  EXPECT_EQ(read_xpv_int_array(blob, at("Bytes")).value, (std::vector<std::int32_t>{1, 255}));
  EXPECT_EQ(read_xpv_uint8_array(blob, at("Bytes")).value, (std::vector<std::int32_t>{1, 255}));
  EXPECT_EQ(read_xpv_int32(blob, at("Neg")).value, -5);
  EXPECT_EQ(read_xpv_uint8(blob, at("Neg")).error, "XPV field is not a uint8 scalar.");
  EXPECT_EQ(read_xpv_int32(blob, at("Max")).error, "XPV field is not an int32 scalar.");
  EXPECT_EQ(read_xpv_float64(blob, at("NaN")).error, "XPV field is not a float64 scalar.");
  EXPECT_EQ(read_xpv_float_array(blob, at("Bytes")).error, "XPV field is not a supported floating-point array.");
  EXPECT_EQ(read_xpv_int_array(blob, at("Inf")).error, "XPV field is not a supported integer array.");
}

TEST(XpvLookup, MotorDistancesInMillimetres) {
  const cfg::Bytes blob = blob_of({cfg::xpv_i32_array("Legacy", 1, {100, 0, -5, 50}), cfg::xpv_f32_array("Metric", 1, {1.5f}),
                                   cfg::xpv_u8_array("Other", 1, {1})});
  auto at = [&](const char* name) { return find_xpv_occurrences(blob, name).at(0); };
  EXPECT_EQ(read_xpv_motor_distances_mm(blob, at("Legacy"), {2.0, 0.0, 0.0, 5.0}).value,
            (std::vector<double>{50.0, 0.0, -5.0, 10.0}));
  EXPECT_EQ(read_xpv_motor_distances_mm(blob, at("Legacy"), {2.0, 0.0, 0.0}).error,
            "Legacy PrintExp motor-distance and gear-ratio tables have different cardinalities.");
  EXPECT_EQ(read_xpv_motor_distances_mm(blob, at("Legacy"), {0.0, 0.0, 0.0, 5.0}).error,
            "Legacy PrintExp motor-distance entry has no positive gear ratio for conversion to millimetres.");
  EXPECT_EQ(read_xpv_motor_distances_mm(blob, at("Metric"), {}).value, (std::vector<double>{1.5}));
  EXPECT_EQ(read_xpv_motor_distances_mm(blob, at("Other"), {1.0}).error,
            "XPV motor-distance field is neither a metric floating table nor a legacy encoder-count table.");
}

TEST(XpvLookup, ExactInt64FromDouble) {
  EXPECT_FALSE(exact_int64_from_double(9223372036854775808.0));
  EXPECT_FALSE(exact_int64_from_double(0.5));
  EXPECT_FALSE(exact_int64_from_double(INFINITY));
  EXPECT_FALSE(exact_int64_from_double(NAN));
  EXPECT_EQ(exact_int64_from_double(-9223372036854775808.0), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(exact_int64_from_double(-3.0), -3);
}

// Every live-geometry and media-feed binding of the synthetic profile selects exactly one node in
// the standard printer's blob.
TEST(XpvLookup, StandardPrinterSatisfiesTheProfileBindings) {
  const cfg::BuiltConfiguration built = cfg::build_configuration(cfg::standard_synthetic_printer());
  const nlohmann::json profile = qelvo_test::synthetic_profile_json();
  for (const char* section : {"live_print_geometry", "media_feed"})
    for (const auto& [key, value] : profile.at(section).items()) {
      if (!value.is_object() || !value.contains("record_id")) continue;
      const DirectPrintXpvBinding b = parse_xpv_field_binding(value, key);
      const XpvResult<XpvOccurrence> r = require_xpv_field(built.blob, b);
      EXPECT_TRUE(r.ok()) << key << ": " << r.error;
    }
}

}  // namespace
