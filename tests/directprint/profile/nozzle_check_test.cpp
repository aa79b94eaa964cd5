#include "directprint/profile/nozzle_check.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "directprint/profile/protocol.h"
#include "profile_test_support.h"
#include "support/direct_print_fixture.h"

namespace {

using namespace ryn::direct_print;
using nlohmann::json;
using profile_test::kReads;
using profile_test::PatchCase;

const std::string kN = "profile.nozzle_check";
const std::string kR = kN + ".native_raster";
const std::string kC = kN + ".custom_diagnostic";
const std::string kU = kN + ".reusable_diagnostic";

#define NC(path, value) R"({"op": "replace", "path": "/nozzle_check/)" path R"(", "value": )" value "}"
#define NADD(path, value) R"({"op": "add", "path": "/nozzle_check/)" path R"(", "value": )" value "}"
#define NDEL(path) R"({"op": "remove", "path": "/nozzle_check/)" path R"("})"

class NozzleCheck : public ::testing::TestWithParam<PatchCase> {};

TEST_P(NozzleCheck, PatchedSyntheticProfile) {
  const json root = qelvo_test::patched_synthetic_profile(GetParam().patch);
  EXPECT_EQ(qelvo_test::error_of([&] { parse_nozzle_check(root.at("nozzle_check"), kN); }, kReads), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Reading, NozzleCheck,
    ::testing::Values(
        PatchCase{"fixture", "[]", kReads},
        PatchCase{"digest_capital", "[" NC("evidence_sha256", R"("A7a5d0d6f3c56e3c0e1c0ffbd3d1c3a6b0e1d5f2b9c8a7e6d5c4b3a291807f6e")") "]",
                  kN + ".evidence_sha256: expected lowercase SHA-256"},
        PatchCase{"digest_63", "[" NC("evidence_sha256", R"("a7a5d0d6f3c56e3c0e1c0ffbd3d1c3a6b0e1d5f2b9c8a7e6d5c4b3a291807f6")") "]",
                  kN + ".evidence_sha256: expected lowercase SHA-256"},
        PatchCase{"digest_65", "[" NC("evidence_sha256", R"("a7a5d0d6f3c56e3c0e1c0ffbd3d1c3a6b0e1d5f2b9c8a7e6d5c4b3a291807f6e0")") "]",
                  kN + ".evidence_sha256: expected lowercase SHA-256"},
        PatchCase{"repeat_1", "[" NC("custom_diagnostic/repeat_count", "1") "]", kC + ".repeat_count: integer is out of range"},
        PatchCase{"repeat_3", "[" NC("custom_diagnostic/repeat_count", "3") "]", kC + ".repeat_count: integer is out of range"},
        PatchCase{"range_10_to_14",
                  "[" NC("custom_diagnostic/first_nozzle", "10") "," NC("custom_diagnostic/nozzle_count", "5") ","
                  NC("custom_diagnostic/normally_compensated_nozzles", "[10]") "," NC("custom_diagnostic/hard_disabled_nozzles", "[12, 14]") "]",
                  kReads},
        PatchCase{"range_refuses_15",
                  "[" NC("custom_diagnostic/first_nozzle", "10") "," NC("custom_diagnostic/nozzle_count", "5") ","
                  NC("custom_diagnostic/normally_compensated_nozzles", "[10]") "," NC("custom_diagnostic/hard_disabled_nozzles", "[12, 15]") "]",
                  kC + ".hard_disabled_nozzles[1]: integer is out of range"},
        PatchCase{"nozzle_set_object", "[" NC("custom_diagnostic/hard_disabled_nozzles", "{}") "]",
                  kC + ".hard_disabled_nozzles: expected array"},
        PatchCase{"nozzle_twice", "[" NC("custom_diagnostic/normally_compensated_nozzles", "[5, 5]") "]",
                  kC + ".normally_compensated_nozzles: contains a duplicate nozzle"},
        PatchCase{"lane_fits",
                  "[" NC("custom_diagnostic/source_width_dots", "100") "," NC("custom_diagnostic/edge_dash_length_dots", "10") ","
                  NC("custom_diagnostic/lane_origin_x_dots", "50") "," NC("custom_diagnostic/lane_gap_dots", "40") "]",
                  kReads},
        PatchCase{"lane_gap_too_wide",
                  "[" NC("custom_diagnostic/source_width_dots", "100") "," NC("custom_diagnostic/edge_dash_length_dots", "10") ","
                  NC("custom_diagnostic/lane_origin_x_dots", "50") "," NC("custom_diagnostic/lane_gap_dots", "41") "]",
                  kC + ": edge marker and lane gap exceed the declared safe source width"},
        PatchCase{"repeat_counts_twice", "[" NC("reusable_diagnostic/qualified_repeat_counts", "[1, 5, 5]") "]",
                  kU + ".qualified_repeat_counts: must contain unique values from 1, 2, 5, and 10"},
        PatchCase{"repeat_counts_3", "[" NC("reusable_diagnostic/qualified_repeat_counts", "[3]") "]",
                  kU + ".qualified_repeat_counts: must contain unique values from 1, 2, 5, and 10"},
        PatchCase{"repeat_counts_11", "[" NC("reusable_diagnostic/qualified_repeat_counts", "[11]") "]",
                  kU + ".qualified_repeat_counts[0]: integer is out of range"},
        PatchCase{"lane_orders_gap", "[" NC("reusable_diagnostic/channels/4/lane_order", "5") "]",
                  kU + ".channels: lane_order values must be contiguous and zero-based"},
        PatchCase{"material_lanes_gap", "[" NC("reusable_diagnostic/channels/3/material_lanes/head_order", "4") "]",
                  kU + ".channels: material lanes for layout 'head_order' must be contiguous and zero-based"},
        PatchCase{"material_lanes_empty", "[" NC("reusable_diagnostic/channels/0/material_lanes", "{}") "]",
                  kU + ".channels[0].material_lanes: expected at least one named layout"},
        PatchCase{"layout_id_empty", "[" NADD("reusable_diagnostic/channels/0/material_lanes/", "5") "]",
                  kU + ".channels[0].material_lanes: layout IDs must not be empty"},
        PatchCase{"layout_set_differs", "[" NDEL("reusable_diagnostic/channels/2/material_lanes/color_group") "]",
                  kU + ".channels[2].material_lanes: all physical channels must declare the same layout IDs"},
        PatchCase{"mapper_black", "[" NC("reusable_diagnostic/channels/1/mapper", R"("black")") "]",
                  kU + ".channels[1].mapper: expected process or white"},
        PatchCase{"nozzle_in_both_sets", "[" NC("reusable_diagnostic/channels/0/normally_compensated_nozzles", "[119]") "]",
                  kU + ".channels[0]: a nozzle cannot be both normally compensated and hard disabled"},
        PatchCase{"drop_codes_equal", "[" NC("reusable_diagnostic/channels/2/drop_codes/large", "2") "]",
                  kU + ".channels[2].drop_codes: Small, Middle, and Large codes must be distinct"},
        PatchCase{"lane_order_twice", "[" NC("reusable_diagnostic/channels/2/lane_order", "1") "]",
                  kU + ".channels[2]: lane order, material lane within a head, physical channel, and channel ID must be unique"},
        PatchCase{"head_lane_twice", "[" NC("reusable_diagnostic/channels/2/material_lanes/color_group", "2") "]",
                  kU + ".channels[2]: lane order, material lane within a head, physical channel, and channel ID must be unique"},
        PatchCase{"head_channel_twice", "[" NC("reusable_diagnostic/channels/2/physical_channel", "1") "]",
                  kU + ".channels[2]: lane order, material lane within a head, physical channel, and channel ID must be unique"},
        PatchCase{"channel_id_twice", "[" NC("reusable_diagnostic/channels/2/physical_channel_id", R"("H0C1")") "]",
                  kU + ".channels[2]: lane order, material lane within a head, physical channel, and channel ID must be unique"},
        PatchCase{"no_channels", "[" NC("reusable_diagnostic/channels", "[]") "]",
                  kU + ".channels: expected between 1 and 64 physical channels"},
        PatchCase{"top_selectors_three", "[" NC("native_raster/top_selectors", "[0, 1, 2]") "]",
                  kR + ".top_selectors: expected exactly two selector values"},
        PatchCase{"label_selectors_three", "[" NC("native_raster/label_graph_selectors", "[0, 1, 2]") "]",
                  kR + ".label_graph_selectors: expected exactly two graphic selector values"},
        PatchCase{"interval_empty", "[" NC("native_raster/control_intervals/1/begin_dots", "100") "]",
                  kR + ".control_intervals[1]: interval must be non-empty"},
        PatchCase{"intervals_none", "[" NC("native_raster/control_intervals", "[]") "]",
                  kR + ".control_intervals: expected a non-empty interval array"},
        PatchCase{"label_without_y", "[" NDEL("native_raster/channels/0/label_y_dots") "]",
                  kR + ".channels[0]: label coordinates must be declared with label text"},
        PatchCase{"x_without_label", "[" NADD("native_raster/channels/2/label_x_dots", "5") "]",
                  kR + ".channels[2]: label coordinates require label text"},
        PatchCase{"channels_none", "[" NC("native_raster/channels", "[]") "]",
                  kR + ".channels: expected a non-empty channel array"},
        PatchCase{"pass_index_2", "[" NC("passes/1/pass_index", "2") "]",
                  kN + ".passes[1].pass_index: passes must be contiguous and zero-based"},
        PatchCase{"passes_none", "[" NC("passes", "[]") "]", kN + ".passes: expected a non-empty pass array"},
        PatchCase{"safe_media_equal", "[" NC("reusable_diagnostic/safe_media_end_mm", "3") "]",
                  kU + ": safe media end must be greater than safe media start"},
        PatchCase{"template_gap_zero", "[" NC("reusable_diagnostic/channel_template/level_bar_gap_mm", "0") "]",
                  kU + ".channel_template.level_bar_gap_mm: expected a positive number"},
        PatchCase{"records_empty", "[" NC("pass_end_records", "[]") "]", kN + ".pass_end_records: expected non-empty record array"}),
    profile_test::patch_case_name);

TEST(NozzleCheck, SyntheticSectionHoldsItsChannelsInLaneOrder) {
  const DirectPrintNozzleCheck n = parse_nozzle_check(qelvo_test::synthetic_profile_json().at("nozzle_check"), kN);
  ASSERT_EQ(n.reusable_diagnostic.channels.size(), 5u);
  // Written with lane orders 1, 0, 2, 3, 4: stored in lane order.
  EXPECT_EQ(n.reusable_diagnostic.channels[0].physical_channel_id, "H0C0");
  EXPECT_EQ(n.reusable_diagnostic.channels[1].physical_channel_id, "H0C1");
  EXPECT_EQ(n.reusable_diagnostic.channels[4].material_lanes, (std::map<std::string, std::int32_t>{{"color_group", 0}, {"head_order", 0}}));
  EXPECT_EQ(n.native_raster.channels[2].label, "");
  EXPECT_EQ(n.native_raster.channels[2].label_x_dots, -1);
  EXPECT_EQ(n.native_raster.channels[1].label_x_dots, 20);
  EXPECT_EQ(n.passes[1].y_step_mm, 4.2333);
  EXPECT_EQ(n.custom_diagnostic.hard_disabled_nozzles, std::vector<std::int32_t>{79});
  EXPECT_EQ(n.job_start_context.total_feed_mm, 55.5);
}

TEST(NozzleCheck, DefaultsMarkWhatTheReaderAlwaysReplaces) {
  const DirectPrintNozzleCheck n;
  EXPECT_EQ(n.custom_diagnostic.process_color_index, -1);
  EXPECT_EQ(n.reusable_diagnostic.channel_template.nozzle_number_base, 1);
  EXPECT_EQ(n.native_raster.top_selectors, (std::array<std::int32_t, 2>{-1, -1}));
  EXPECT_EQ(n.native_raster.label_graph_selectors, (std::array<std::int32_t, 2>{-1, -1}));
}

// The cross-checks, on the sections read from a patched synthetic profile.
void check_references(const json& root) {
  const DirectPrintProtocol protocol = parse_direct_print_protocol(root, qelvo_test::synthetic_profile_path());
  const DirectPrintNozzleCheck n = parse_nozzle_check(root.at("nozzle_check"), kN);
  check_nozzle_check_commands(n, protocol);
  check_nozzle_check_references(n, parse_profile_settings(root), parse_encoder(root.at("encoder"), "profile.encoder"),
                                parse_ready_file(root));
}

class NozzleCheckReferences : public ::testing::TestWithParam<PatchCase> {};

TEST_P(NozzleCheckReferences, PatchedSyntheticProfile) {
  const json root = qelvo_test::patched_synthetic_profile(GetParam().patch);
  EXPECT_EQ(qelvo_test::error_of([&] { check_references(root); }, kReads), GetParam().expected);
}

#define SET_CHOICE_META(setting, index, value) \
  R"({"op": "replace", "path": "/settings/)" setting "/choices/" #index R"(/metadata", "value": )" value "}"

INSTANTIATE_TEST_SUITE_P(
    Rules, NozzleCheckReferences,
    ::testing::Values(
        PatchCase{"fixture", "[]", kReads},
        PatchCase{"job_start_unknown", "[" NC("commands/job_start", R"("start_nozzle")") "]",
                  kN + ".commands.job_start: references an unknown command"},
        PatchCase{"pass_info_unknown", "[" NC("commands/pass_info", R"("nozzle_pass")") "]",
                  kN + ".commands.pass_info: references an unknown command"},
        PatchCase{"native_mode_undeclared", "[" NC("native_mode_value", R"("printer")") "]",
                  kN + ".native_mode_value: references a missing setting choice"},
        PatchCase{"custom_mode_is_native", "[" NC("custom_diagnostic/mode_value", R"("native")") "]",
                  kC + ".mode_value: must differ from the native mode value"},
        PatchCase{"custom_mode_undeclared", "[" NC("custom_diagnostic/mode_value", R"("single")") "]",
                  kC + ".mode_value: references a missing setting choice"},
        PatchCase{"print_speed_missing", R"([{"op": "remove", "path": "/settings/print_speed"}])",
                  kC + ".print_speed_choice: references a missing non-choice setting"},
        PatchCase{"print_speed_integer",
                  R"([{"op": "replace", "path": "/settings/print_speed", "value": {"group": "g", "label": "l", "kind": "integer", "default": 1}}])",
                  kC + ".print_speed_choice: references a missing non-choice setting"},
        PatchCase{"direction_choice_undeclared", "[" NC("custom_diagnostic/print_direction_choice", R"("up")") "]",
                  kC + ".print_direction_choice: references a missing setting choice"},
        PatchCase{"eclosion_choice_undeclared", "[" NC("custom_diagnostic/eclosion_mode_choice", R"("mild")") "]",
                  kC + ".eclosion_mode_choice: references a missing setting choice"},
        PatchCase{"logical_channel_other_slot", "[" NC("custom_diagnostic/logical_channel", R"("M")") "]",
                  kC + ".logical_channel: does not match the selected encoder source slot"},
        PatchCase{"slot_beyond_slot_order",
                  R"([{"op": "replace", "path": "/encoder/process/source_slots/0", "value": 5}])",
                  kC + ".logical_channel: does not match the selected encoder source slot"},
        PatchCase{"range_beyond_swath", "[" NC("custom_diagnostic/nozzle_count", "253") "]",
                  kC + ": service-testable nozzle range exceeds the encoder swath"},
        PatchCase{"bit_depth_1_code_2",
                  R"([{"op": "replace", "path": "/ready_file/required_bit_depth", "value": 1}, )" NC("custom_diagnostic/small_drop_code", "2") "]",
                  kC + ".small_drop_code: does not fit the ready-file bit depth"},
        PatchCase{"bit_depth_1_code_1",
                  R"([{"op": "replace", "path": "/ready_file/required_bit_depth", "value": 1}])", kReads},
        PatchCase{"bit_depth_2_code_3", "[" NC("custom_diagnostic/small_drop_code", "3") "]", kReads},
        PatchCase{"bit_depth_8", R"([{"op": "replace", "path": "/ready_file/required_bit_depth", "value": 8}])",
                  kC + ".small_drop_code: does not fit the ready-file bit depth"},
        PatchCase{"custom_nozzle_in_both", "[" NC("custom_diagnostic/normally_compensated_nozzles", "[79]") "]",
                  kC + ": a nozzle cannot be both normally compensated and hard disabled"},
        PatchCase{"reusable_mode_is_custom", "[" NC("reusable_diagnostic/mode_value", R"("custom")") "]",
                  kU + ".mode_value: must identify a distinct nozzle-check mode"},
        PatchCase{"reusable_mode_undeclared", "[" NC("reusable_diagnostic/mode_value", R"("every")") "]",
                  kU + ".mode_value: references a missing setting choice"},
        PatchCase{"direction_alternating", "[" NC("reusable_diagnostic/print_direction_choice", R"("bidirectional")") "]",
                  kU + ".print_direction_choice: must reference a unidirectional setting choice"},
        PatchCase{"direction_without_alternating", "[" SET_CHOICE_META("print_direction", 2, R"({"wire_value": 2})") "]",
                  kU + ".print_direction_choice: must reference a unidirectional setting choice"},
        PatchCase{"eclosion_without_wire_value", "[" SET_CHOICE_META("eclosion_mode", 0, "{}") "]",
                  kU + ".eclosion_mode_choice: must provide exact wire metadata"},
        PatchCase{"repeat_setting_missing", "[" NC("reusable_diagnostic/repeat_setting_id", R"("repeats")") "]",
                  kU + ".repeat_setting_id: references a missing choice setting"},
        PatchCase{"repeat_5_5", "[" SET_CHOICE_META("nozzle_repeat", 1, R"({"repeat_count": 5.5})") "]",
                  "profile.settings.nozzle_repeat: exposes a repeat count that is not profile-qualified"},
        PatchCase{"repeat_10_unlisted", "[" SET_CHOICE_META("nozzle_repeat", 1, R"({"repeat_count": 10})") "]",
                  "profile.settings.nozzle_repeat: exposes a repeat count that is not profile-qualified"},
        PatchCase{"repeat_5_listed", "[" SET_CHOICE_META("nozzle_repeat", 1, R"({"repeat_count": 5})") "]", kReads},
        PatchCase{"layout_setting_missing", "[" NC("reusable_diagnostic/layout_setting_id", R"("layout")") "]",
                  kU + ".layout_setting_id: references a missing choice setting"},
        PatchCase{"layout_ids_repeat", "[" SET_CHOICE_META("nozzle_layout", 1, R"({"layout_id": "head_order"})") "]",
                  "profile.settings.nozzle_layout: must map every choice to one distinct layout_id"},
        PatchCase{"layout_ids_other", "[" SET_CHOICE_META("nozzle_layout", 1, R"({"layout_id": "c"})") "]",
                  "profile.settings.nozzle_layout: layout choices must exactly match channel material_lanes"},
        PatchCase{"comb_setting_missing", "[" NC("reusable_diagnostic/comb_drop_setting_id", R"("comb")") "]",
                  kU + ".comb_drop_setting_id: references a missing choice setting"},
        PatchCase{"comb_levels_1_3", R"([{"op": "remove", "path": "/settings/nozzle_comb_drop/choices/1"}])",
                  "profile.settings.nozzle_comb_drop: must expose all three semantic drop levels"},
        PatchCase{"comb_levels_1_1_2", "[" SET_CHOICE_META("nozzle_comb_drop", 1, R"({"semantic_level": 1})") ","
                  SET_CHOICE_META("nozzle_comb_drop", 2, R"({"semantic_level": 2})") "]",
                  "profile.settings.nozzle_comb_drop: must map distinct choices to semantic Small, Middle, or Large"},
        PatchCase{"channel_geometry_differs", "[" NC("reusable_diagnostic/channels/2/nozzle_count", "119") "]",
                  kU + ".channels: all cloned channels must share one physical nozzle geometry"},
        PatchCase{"channel_first_not_base", "[" NC("reusable_diagnostic/channel_template/nozzle_number_base", "2") "]",
                  kU + ".channels: all cloned channels must share one physical nozzle geometry"},
        PatchCase{"routed_mapper_shared", "[" NC("reusable_diagnostic/channels/2/mapper_index", "0") "]",
                  kU + ".channels: two physical channels share one routed mapper in a carriage direction"},
        PatchCase{"y_origin_apart", "[" NC("reusable_diagnostic/channels/3/head_y_origin_mm", "10.1") "]",
                  kU + ".channels: channels within each head must share one Y origin and all heads must be parallel"},
        PatchCase{"other_head_y_origin", "[" NC("reusable_diagnostic/channels/4/head_y_origin_mm", "99") "]", kReads},
        PatchCase{"heads_not_parallel", "[" NC("reusable_diagnostic/channels/4/head_angle_degrees", "0.2") "]",
                  kU + ".channels: channels within each head must share one Y origin and all heads must be parallel"},
        PatchCase{"native_algorithm", "[" NC("native_raster/algorithm", R"("other")") "]",
                  kR + ".algorithm: unsupported native nozzle raster algorithm"},
        PatchCase{"graph_dpi_400", "[" NC("native_raster/graph_source_dpi", "400") "]",
                  kR + ".graph_source_dpi: must divide the current output X DPI exactly"},
        PatchCase{"pass_geometry", "[" NC("passes/1/fire_len", "201") "]",
                  kR + ": native raster geometry does not match every captured PassInfo"},
        PatchCase{"native_channel_unmapped", "[" NC("native_raster/channels/2/physical_channel", "3") "]",
                  kR + ".channels: native channel does not match the normal physical mapper"},
        PatchCase{"native_channel_twice", "[" NC("native_raster/channels/2", R"({"physical_channel_id": "H0C1", "physical_head": 0,
                  "physical_channel": 1, "graph_x_units": 2, "source_origin_dots": 0, "reverse_comb_order": false})") "]",
                  kR + ".channels: native physical channels must be unique"},
        PatchCase{"native_channel_missing", "[" NDEL("native_raster/channels/4") "]",
                  kR + ".channels: native graph must cover every normal physical channel exactly once"},
        PatchCase{"header_outside", "[" NDEL("native_raster/channels/0") "]",
                  kR + ".channels: native graph must cover every normal physical channel exactly once"},
        PatchCase{"header_channel_unknown", "[" NC("native_raster/header/physical_channel_id", R"("H9")") "]",
                  kR + ".header.physical_channel_id: header channel is outside the native graph"}),
    profile_test::patch_case_name);

// Cases whose numbers the encoder's own lattice rules would refuse first: on the read records.
TEST(NozzleCheckReferences, PayloadBandAndWireDomainOnReadRecords) {
  const json root = qelvo_test::synthetic_profile_json();
  DirectPrintNozzleCheck n = parse_nozzle_check(root.at("nozzle_check"), kN);
  const DirectPrintSettingMap settings = parse_profile_settings(root);
  DirectPrintEncoder encoder = parse_encoder(root.at("encoder"), "profile.encoder");
  const DirectPrintReadyFileSpec ready = parse_ready_file(root);
  const auto outcome = [&] {
    return qelvo_test::error_of([&] { check_nozzle_check_references(n, settings, encoder, ready); }, kReads);
  };
  encoder.nozzle_rows = 320;
  n.custom_diagnostic.first_nozzle = 0;
  n.custom_diagnostic.nozzle_count = 80;
  n.custom_diagnostic.normally_compensated_nozzles.clear();
  n.custom_diagnostic.hard_disabled_nozzles.clear();
  encoder.process.band_starts[0] = 240;
  // At 240 the band fits; the next rule to fail is a later one.
  EXPECT_NE(outcome(), kC + ".process_color_index: selected payload band exceeds nozzle_rows");
  encoder.process.band_starts[0] = 241;
  EXPECT_EQ(outcome(), kC + ".process_color_index: selected payload band exceeds nozzle_rows");

  n = parse_nozzle_check(root.at("nozzle_check"), kN);
  encoder = parse_encoder(root.at("encoder"), "profile.encoder");
  encoder.nozzle_rows = 2148;
  n.native_raster.raster_plane_bytes = 1000000;
  EXPECT_EQ(outcome(), kR + ".raster_plane_bytes: native nozzle payload exceeds the wire domain");

  n = parse_nozzle_check(root.at("nozzle_check"), kN);
  encoder = parse_encoder(root.at("encoder"), "profile.encoder");
  n.reusable_diagnostic.channels[4].mapper_index = 3;  // the white channel
  EXPECT_EQ(outcome(), kReads);                        // 3 x 256 = 768 <= 1024 - 120
  encoder.band_rows = 302;                             // 3 x 302 = 906 > 904
  EXPECT_EQ(outcome(), kU + ".channels: a white mapper exceeds the encoder payload rows");
}

}  // namespace
