#include "directprint/config/calibration_group.h"

#include <cmath>
#include <functional>

#include <gtest/gtest.h>

#include "directprint/support/synthetic_printer.h"

namespace {

using namespace ryn::direct_print;
namespace cfg = qelvo_test::dpcfg;

LayoutResult<CalibrationGroup> read_with(const std::function<void(cfg::PrinterDescription&)>& edit, std::int32_t id = 3) {
  cfg::PrinterDescription d = cfg::standard_synthetic_printer();
  edit(d);
  return read_calibration_group(cfg::build_configuration(d).blob, id);
}

TEST(CalibrationGroup, StandardPrinter) {
  const cfg::BuiltConfiguration built = cfg::build_configuration(cfg::standard_synthetic_printer());
  const auto r = read_calibration_group(built.blob, 3);
  ASSERT_TRUE(r.ok()) << r.error;
  const CalibrationGroup& g = *r.value;
  EXPECT_EQ(g.group_id, 3);
  EXPECT_EQ(g.name, "Calib3");
  EXPECT_EQ(g.object_offset, built.spans.at("calibration_hierarchy[0].member[1].fields").offset);
  EXPECT_EQ(g.reference_value, 100.0);
  EXPECT_EQ(g.field_4, 1);
  EXPECT_EQ(g.field_9, 4);
  ASSERT_EQ(g.x_offsets_left.size(), 192u);  // 4 materials x 3 speeds x 16 channels
  EXPECT_EQ(g.x_offsets_left[165], 5.0);
  EXPECT_EQ(g.x_offsets_right[165], -5.0);
  EXPECT_EQ(g.y_positions[9], 1.0);
  EXPECT_TRUE(g.has_pass_data);
  ASSERT_EQ(g.pass_data[3]->size(), 288u);  // 16 channels x 3 speeds x 6 phases
  EXPECT_EQ(g.pass_data[3]->at(0), 48);
  EXPECT_EQ(g.pass_data[3]->at(16 * 7 + 2), 49);
  EXPECT_EQ(g.compact_field_16, (std::vector<std::int32_t>{0, 1}));
}

TEST(CalibrationGroup, SearchAndRejection) {
  // A lone calibration-shaped list that no header leads to.
  const cfg::Bytes lone = cfg::field_list(cfg::calibration_group_fields(cfg::standard_synthetic_printer().calibration_groups[1]));
  cfg::Bytes padded(16, 0xEE);
  cfg::append(padded, lone);
  const std::string absent = read_calibration_group(padded, 3).error;
  EXPECT_EQ(absent.rfind("The selected live PrintExp calibration group is absent (objects=1, first_object=16, ", 0), 0u) << absent;
  EXPECT_NE(absent.find(", payloads=0, "), std::string::npos) << absent;
  EXPECT_NE(absent.find(", complete=0)."), std::string::npos) << absent;

  EXPECT_EQ(read_with([](cfg::PrinterDescription& d) {
              d.calibration_groups.push_back(d.calibration_groups[1]);
              d.calibration_groups.back().reference_value = 7.0;
              d.calibration_hierarchies.push_back({{2}});
            }).error,
            "The selected live PrintExp calibration group is ambiguous.");
  // A repeated id abandons its hierarchy.
  EXPECT_FALSE(read_with([](cfg::PrinterDescription& d) { d.calibration_hierarchies[0].members = {0, 1, 0}; }).ok());
  // Three PassData families; NaN offsets without an int16 variant.
  EXPECT_FALSE(read_with([](cfg::PrinterDescription& d) {
                 d.field_list_overrides["calibration_hierarchy[0].member[1].fields"] = [&] {
                   auto f = cfg::calibration_group_fields(d.calibration_groups[1]);
                   f.erase(f.begin() + 10);  // field 14
                   return f;
                 }();
               }).ok());
  EXPECT_FALSE(read_with([](cfg::PrinterDescription& d) { d.calibration_groups[1].x_offsets_left[0] = NAN; }).ok());
  // Without PassData and field 16.
  const auto plain = read_with([](cfg::PrinterDescription& d) {
    d.calibration_groups[1].pass_data.reset();
    d.calibration_groups[1].field_16.reset();
  });
  ASSERT_TRUE(plain.ok()) << plain.error;
  EXPECT_FALSE(plain.value->has_pass_data);
  EXPECT_TRUE(plain.value->compact_field_16.empty());
}

// Two hierarchies whose first headers differ (one reads the other's bytes as its name) and whose
// second member is the same object: the group is kept once.
TEST(CalibrationGroup, OneObjectThroughTwoHierarchies) {
  const cfg::PrinterDescription d = cfg::standard_synthetic_printer();
  cfg::Bytes blob(16, 0xEE);
  cfg::put_u32le(blob, 2);  // outer header: prefix 2, id 9, a 12-byte name covering the inner header
  cfg::put_u16le(blob, 9);
  cfg::put_u8(blob, 12);
  const cfg::Bytes inner = cfg::object_header(2, 2, "Cal_2", 0);  // 12 bytes before its kind
  ASSERT_EQ(inner.size(), 16u);
  cfg::append(blob, inner);
  cfg::append(blob, cfg::field_list(cfg::calibration_group_fields(d.calibration_groups[0])));
  cfg::append(blob, cfg::object_header(0, 3, "Calib3", 0));
  const std::uint64_t group_offset = blob.size();
  cfg::append(blob, cfg::field_list(cfg::calibration_group_fields(d.calibration_groups[1])));
  const auto r = read_calibration_group(blob, 3);
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.value->object_offset, group_offset);
  EXPECT_EQ(r.value->name, "Calib3");
}

// A hierarchy that reaches the requested group in its second member but cannot read its third
// contributes nothing.
TEST(CalibrationGroup, HierarchyBrokenAfterTheGroup) {
  cfg::PrinterDescription d = cfg::standard_synthetic_printer();
  d.calibration_groups.push_back(d.calibration_groups[0]);
  d.calibration_groups.back().object_id = 4;
  d.calibration_groups.back().name = "Calib4";
  d.calibration_hierarchies[0].members = {0, 1, 2};
  cfg::BuiltConfiguration built = cfg::build_configuration(d);
  ASSERT_TRUE(read_calibration_group(built.blob, 3).ok());
  built.blob[built.spans.at("calibration_hierarchy[0].member[2].header").offset + 7 + 6] = 7;  // kind 7
  const std::string error = read_calibration_group(built.blob, 3).error;
  EXPECT_EQ(error.rfind("The selected live PrintExp calibration group is absent (objects=3, ", 0), 0u) << error;
  EXPECT_NE(error.find(", complete=0)."), std::string::npos) << error;
}

}  // namespace
