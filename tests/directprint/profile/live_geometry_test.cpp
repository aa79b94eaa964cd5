#include "directprint/profile/live_geometry.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "profile_test_support.h"
#include "support/direct_print_fixture.h"

namespace {

using namespace ryn::direct_print;
using profile_test::kReads;
using profile_test::PatchCase;

const std::string kGeo = "profile.live_print_geometry";
const std::string kFeed = "profile.media_feed";
const std::string kWireTypes = kGeo + ": live PrintExp geometry bindings have incompatible wire types";
const std::string kPaired = kGeo + ": paired live PrintExp geometry array constraints are inconsistent: ";
const std::string kShapes = kFeed + ": media-feed live motor bindings have incompatible wire types or shapes";

class LiveGeometry : public ::testing::TestWithParam<PatchCase> {};

TEST_P(LiveGeometry, PatchedSyntheticProfile) {
  const nlohmann::json root = qelvo_test::patched_synthetic_profile(GetParam().patch);
  const auto read = [&] { parse_live_print_geometry(root.at("live_print_geometry"), kGeo); };
  EXPECT_EQ(qelvo_test::error_of(read, kReads), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LiveGeometry,
    ::testing::Values(
        PatchCase{"algorithm_other", R"([{"op": "replace", "path": "/live_print_geometry/algorithm", "value": "v2"}])",
                  kGeo + ".algorithm: unsupported live PrintExp geometry algorithm"},
        PatchCase{"binding_missing", R"([{"op": "remove", "path": "/live_print_geometry/raster_selector"}])",
                  kGeo + ".raster_selector: required key is missing"},
        PatchCase{"tilt_as_double", R"([{"op": "replace", "path": "/live_print_geometry/head_tilt_angle/wire_type", "value": 8},
                                        {"op": "replace", "path": "/live_print_geometry/head_tilt_angle/variants/0/wire_type", "value": 8}])",
                  kWireTypes},
        // The wire types are compared only once every binding has been read.
        PatchCase{"tilt_as_double_then_malformed_binding",
                  R"([{"op": "replace", "path": "/live_print_geometry/head_tilt_angle/wire_type", "value": 8},
                      {"op": "replace", "path": "/live_print_geometry/head_tilt_angle/variants/0/wire_type", "value": 8},
                      {"op": "replace", "path": "/live_print_geometry/adaptive_x_acceleration_extents_mm/minimum_count", "value": 0}])",
                  kGeo + ".adaptive_x_acceleration_extents_mm.minimum_count: integer is out of range"},
        PatchCase{"print_mode_any_type",
                  R"([{"op": "replace", "path": "/live_print_geometry/rip_print_mode_by_resolution",
                       "value": {"name": "RipPrintMode", "record_id": 9, "wire_type": 2}}])",
                  kReads},
        PatchCase{"vertical_offsets_alternative_primary",
                  R"([{"op": "replace", "path": "/live_print_geometry/vertical_base_offsets/alternative_wire_types", "value": [135]}])",
                  kGeo + ".vertical_base_offsets.alternative_wire_types: contains the primary or a duplicate wire type"},
        PatchCase{"vertical_offsets_alternative_other",
                  R"([{"op": "replace", "path": "/live_print_geometry/vertical_base_offsets/alternative_wire_types", "value": [136, 132]}])",
                  kWireTypes},
        PatchCase{"channels_alternative_other",
                  R"([{"op": "replace", "path": "/live_print_geometry/data_from_channels/alternative_wire_types", "value": [136]}])",
                  kWireTypes},
        PatchCase{"calibration_group_scalar_type",
                  R"([{"op": "replace", "path": "/live_print_geometry/calibration_group_by_physical_layout/wire_type", "value": 132}])",
                  kWireTypes},
        PatchCase{"raster_counts_differ", R"([{"op": "replace", "path": "/live_print_geometry/raster_logic_dpi/count", "value": 5}])",
                  kPaired + "raster DPI"},
        PatchCase{"raster_and_head_distance_differ",
                  R"([{"op": "replace", "path": "/live_print_geometry/head_distance_right/maximum_count", "value": 7},
                      {"op": "replace", "path": "/live_print_geometry/raster_logic_dpi/count", "value": 5}])",
                  kPaired + "raster DPI"},
        PatchCase{"gear_enable_ratio", R"([{"op": "replace", "path": "/live_print_geometry/motor_gear_ratio_enable/count", "value": 3}])",
                  kPaired + "motor gear enable/ratio"},
        PatchCase{"ratio_acceleration", R"([{"op": "replace", "path": "/live_print_geometry/motor_acceleration_mm/count", "value": 3}])",
                  kPaired + "motor ratio/acceleration"},
        PatchCase{"ratio_run_limit",
                  R"([{"op": "add", "path": "/live_print_geometry/motor_run_length_limit_positive_mm/omitted_default", "value": 0}])",
                  kPaired + "motor ratio/positive run limit"},
        PatchCase{"adaptive", R"([{"op": "remove", "path": "/live_print_geometry/adaptive_x_acceleration_widths_mm/maximum_count"}])",
                  kPaired + "adaptive acceleration"},
        PatchCase{"channel_base", R"([{"op": "replace", "path": "/live_print_geometry/channel_base_right/count", "value": 6}])",
                  kPaired + "channel base left/right"},
        PatchCase{"head_distance",
                  R"([{"op": "replace", "path": "/live_print_geometry/head_distance_right/maximum_count", "value": 7}])",
                  kPaired + "head distance left/right"}),
    profile_test::patch_case_name);

TEST(LiveGeometry, PairedCheckNeedsACountOnTheFirstBinding) {
  // Two bindings that declare only an omitted default: equal, but with no count rule. (The binding
  // reader already refuses such array bindings; the pair check does not rely on it.)
  DirectPrintXpvBinding a;
  a.wire_type = 0x84;
  a.omitted_default = 1.0;
  const DirectPrintXpvBinding b = a;
  EXPECT_EQ(qelvo_test::error_of([&] { raise_paired_constraint_error(a, b, "raster DPI", kGeo); }), kPaired + "raster DPI");
  a.count = 4;
  DirectPrintXpvBinding c = a;
  EXPECT_NO_THROW(raise_paired_constraint_error(a, c, "raster DPI", kGeo));
}

TEST(LiveGeometry, SyntheticSectionHoldsItsBindings) {
  const nlohmann::json root = qelvo_test::synthetic_profile_json();
  const DirectPrintLivePrintGeometry g = parse_live_print_geometry(root.at("live_print_geometry"), kGeo);
  EXPECT_EQ(g.algorithm, "printexp-datamgr-layout-ins-v1");
  EXPECT_EQ(g.physical_layout_selector.wire_type, 4);
  EXPECT_EQ(g.physical_layout_selector.nonpositive_integer_fallback, 1);
  EXPECT_EQ(g.logical_layout_selector.alternative_names, std::vector<std::string>{"LogicLayoutIndex"});
  EXPECT_EQ(g.print_speed.alternative_wire_types, std::vector<std::uint8_t>{3});
  EXPECT_EQ(g.vertical_base_offsets.alternative_wire_types, std::vector<std::uint8_t>{0x88});
  EXPECT_EQ(g.data_from_channels.alternative_wire_types, std::vector<std::uint8_t>{0x81});
  EXPECT_EQ(g.data_from_channels.maximum_count, 64u);
  ASSERT_EQ(g.head_tilt_angle.variants.size(), 1u);
  EXPECT_EQ(g.head_tilt_angle.variants[0].name, "HeadAngle");
  EXPECT_EQ(g.head_distance_base_mm.count, 4u);
  EXPECT_EQ(g.head_distance_base_mm.omitted_default, 0.0);
  EXPECT_EQ(g.head_distance_base_mm.omitted_count, 4u);
  EXPECT_EQ(g.adaptive_x_acceleration_extents_mm.record_id, 139);
  EXPECT_EQ(g.raster_logic_dpi.count, 4u);
}

class MediaFeed : public ::testing::TestWithParam<PatchCase> {};

TEST_P(MediaFeed, PatchedSyntheticProfile) {
  const nlohmann::json root = qelvo_test::patched_synthetic_profile(GetParam().patch);
  const auto read = [&] { parse_media_feed(root.at("media_feed"), kFeed); };
  EXPECT_EQ(qelvo_test::error_of(read, kReads), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, MediaFeed,
    ::testing::Values(
        PatchCase{"null", R"([{"op": "replace", "path": "/media_feed", "value": null}])", kFeed + ": expected object"},
        PatchCase{"algorithm_other", R"([{"op": "replace", "path": "/media_feed/algorithm", "value": "x"}])",
                  kFeed + ".algorithm: unsupported PrintExp media-feed algorithm"},
        PatchCase{"evidence_empty", R"([{"op": "replace", "path": "/media_feed/evidence", "value": ""}])",
                  kFeed + ".evidence: must not be empty"},
        PatchCase{"axis_2_of_3",
                  R"([{"op": "replace", "path": "/media_feed/motor_map/count", "value": 3},
                      {"op": "replace", "path": "/media_feed/motor_map_axis_index", "value": 2}])",
                  kReads},
        PatchCase{"axis_3_of_3",
                  R"([{"op": "replace", "path": "/media_feed/motor_map/count", "value": 3},
                      {"op": "replace", "path": "/media_feed/motor_map_axis_index", "value": 3}])",
                  kShapes},
        PatchCase{"axis_2_of_minimum_2",
                  R"([{"op": "remove", "path": "/media_feed/motor_map/count"},
                      {"op": "add", "path": "/media_feed/motor_map/minimum_count", "value": 2},
                      {"op": "replace", "path": "/media_feed/motor_map_axis_index", "value": 2}])",
                  kShapes},
        PatchCase{"axis_1_of_minimum_2",
                  R"([{"op": "remove", "path": "/media_feed/motor_map/count"},
                      {"op": "add", "path": "/media_feed/motor_map/minimum_count", "value": 2}])",
                  kReads},
        PatchCase{"axis_of_maximum_only",
                  R"([{"op": "remove", "path": "/media_feed/motor_map/count"},
                      {"op": "add", "path": "/media_feed/motor_map/maximum_count", "value": 8},
                      {"op": "replace", "path": "/media_feed/motor_map_axis_index", "value": 0}])",
                  kShapes},
        PatchCase{"motor_map_wire_type", R"([{"op": "replace", "path": "/media_feed/motor_map/wire_type", "value": 136}])",
                  kShapes},
        PatchCase{"speed_count_differs", R"([{"op": "replace", "path": "/media_feed/motor_max_speed_mm_s/count", "value": 5}])",
                  kShapes},
        PatchCase{"command_tuple", R"([{"op": "replace", "path": "/media_feed/commands/stop", "value": [1, 2]}])",
                  kFeed + ".commands.stop: expected [type, group, value]"},
        PatchCase{"integer_type_2", R"([{"op": "replace", "path": "/media_feed/wire/integer_value_type", "value": 2}])",
                  kFeed + ".wire: PrintExp MotorRun requires integer type 1 and number type 2"},
        PatchCase{"number_type_1", R"([{"op": "replace", "path": "/media_feed/wire/number_value_type", "value": 1}])",
                  kFeed + ".wire: PrintExp MotorRun requires integer type 1 and number type 2"},
        PatchCase{"run_kind_range", R"([{"op": "replace", "path": "/media_feed/wire/run_kind", "value": 2147483648}])",
                  kFeed + ".wire.run_kind: integer is out of range"},
        PatchCase{"result_type_2", R"([{"op": "replace", "path": "/media_feed/result/value_type", "value": 2}])",
                  kFeed + ".result.value_type: MotorRun result must use the declared integer wire type"},
        PatchCase{"result_missing", R"([{"op": "replace", "path": "/media_feed/result", "value": []}])",
                  kFeed + ".result: required object is missing or has the wrong type"},
        PatchCase{"margin_zero", R"([{"op": "replace", "path": "/media_feed/completion_margin_ms", "value": 0}])",
                  kFeed + ".completion_margin_ms: integer is out of range"}),
    profile_test::patch_case_name);

TEST(MediaFeed, SyntheticSectionHoldsItsContract) {
  const nlohmann::json root = qelvo_test::synthetic_profile_json();
  const DirectPrintMediaFeed feed = parse_media_feed(root.at("media_feed"), kFeed);
  EXPECT_EQ(feed.algorithm, "printexp-device-motor-run-v1");
  EXPECT_EQ(feed.motor_map_axis_index, 1);
  EXPECT_EQ(feed.motor_max_speed_mm_s.name, "MotorMaxSpeed");
  EXPECT_EQ(feed.commands.run, (DirectPrintSemanticTuple{40, 1, 1}));
  EXPECT_EQ(feed.commands.pause, (DirectPrintSemanticTuple{40, 1, 2}));
  EXPECT_EQ(feed.commands.resume, (DirectPrintSemanticTuple{40, 1, 3}));
  EXPECT_EQ(feed.commands.stop, (DirectPrintSemanticTuple{40, 1, 4}));
  EXPECT_EQ(feed.wire.integer_value_type, 1);
  EXPECT_EQ(feed.wire.number_value_type, 2);
  EXPECT_EQ(feed.wire.run_kind, 3);
  EXPECT_EQ(feed.wire.run_mode, 0);
  EXPECT_EQ(feed.wire.run_direction, 1);
  EXPECT_EQ(feed.wire.final_flag, 1);
  EXPECT_EQ(feed.result.record_vid, 900);
  EXPECT_EQ(feed.result.success_value, 0);
  EXPECT_EQ(feed.minimum_completion_timeout_ms, 5000u);
  EXPECT_EQ(feed.completion_margin_ms, 2000u);
}

}  // namespace
