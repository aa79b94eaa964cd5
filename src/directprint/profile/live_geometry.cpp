/*
 * Parses and cross-checks the live print geometry and the media-feed contract of a profile. The
 * geometry parser is driven by two tables: one row per binding gives the key, the target field and
 * the expected wire type, and a second table lists the bindings whose array shapes must agree. The
 * media-feed parser reads its members one by one, because its rules tie an axis index, five
 * bindings and several wire constants together. In both, the bindings are read first and compared
 * afterwards, so a malformed binding is reported before a mismatch between bindings.
 */
#include "directprint/profile/live_geometry.h"

#include <algorithm>
#include <array>
#include <optional>

#include <nlohmann/json.hpp>

namespace ryn::direct_print {

using nlohmann::json;

namespace {

using GeometryMember = DirectPrintXpvBinding DirectPrintLivePrintGeometry::*;
using G = DirectPrintLivePrintGeometry;

// Ties a JSON key to the struct field it fills, so the required-key list, the reading loop and the
// type check all work from one row. To add a binding, add the field, a row and one to the array
// size. A size larger than the number of rows would still compile and leave rows with an empty key
// and a null member pointer.
struct GeometryRow {
  std::string_view key;
  GeometryMember member;
  // Compared with the binding's main wire type; its alternative types are tested separately.
  std::optional<std::uint8_t> wire_type;  // none: any wire type
};

// In the order of the section's required keys and of reading.
constexpr std::array<GeometryRow, 39> kGeometryRows{{
    {"physical_layout_selector", &G::physical_layout_selector, 4},
    {"logical_layout_selector", &G::logical_layout_selector, 4},
    {"rip_print_mode_by_resolution", &G::rip_print_mode_by_resolution, std::nullopt},
    {"calibration_group_by_physical_layout", &G::calibration_group_by_physical_layout, 0x81},
    {"default_print_wave", &G::default_print_wave, 4},
    {"print_speed", &G::print_speed, 4},
    {"color_split_capabilities", &G::color_split_capabilities, 1},
    {"new_head_distance_adjust", &G::new_head_distance_adjust, 1},
    {"head_between_eclosion_mode", &G::head_between_eclosion_mode, 1},
    {"base_color_bind_x_dpi", &G::base_color_bind_x_dpi, 3},
    {"channel_base_left", &G::channel_base_left, 0x88},
    {"channel_base_right", &G::channel_base_right, 0x88},
    {"head_distance_left", &G::head_distance_left, 0x88},
    {"head_distance_right", &G::head_distance_right, 0x88},
    {"head_distance_base_mm", &G::head_distance_base_mm, 0x87},
    {"color_process_types", &G::color_process_types, 0x84},
    {"colorbar_deepness_rates", &G::colorbar_deepness_rates, 0x84},
    {"vertical_base_offsets", &G::vertical_base_offsets, 0x87},
    {"data_from_channel_counts", &G::data_from_channel_counts, 0x84},
    {"data_from_channels", &G::data_from_channels, 0x84},
    {"head_tilt_angle", &G::head_tilt_angle, 7},
    {"motor_map", &G::motor_map, 0x84},
    {"motor_gear_ratio_enable", &G::motor_gear_ratio_enable, 0x81},
    {"motor_gear_ratios", &G::motor_gear_ratios, 0x88},
    {"motor_acceleration_mm", &G::motor_acceleration_mm, 0x87},
    {"motor_run_length_limit_positive_mm", &G::motor_run_length_limit_positive_mm, 0x87},
    {"raster_selector", &G::raster_selector, 0x84},
    {"raster_dpi", &G::raster_dpi, 0x84},
    {"raster_logic_dpi", &G::raster_logic_dpi, 0x84},
    {"printer_origin_position", &G::printer_origin_position, 1},
    {"x_run_length_add_left_mm", &G::x_run_length_add_left_mm, 8},
    {"x_run_length_add_right_mm", &G::x_run_length_add_right_mm, 8},
    {"origin_to_zero_mm", &G::origin_to_zero_mm, 8},
    {"margin_set_offset_mm", &G::margin_set_offset_mm, 8},
    {"adaptive_x_acceleration_supported", &G::adaptive_x_acceleration_supported, 1},
    {"adaptive_x_acceleration_enabled", &G::adaptive_x_acceleration_enabled, 1},
    {"adaptive_x_acceleration_count", &G::adaptive_x_acceleration_count, 1},
    {"adaptive_x_acceleration_widths_mm", &G::adaptive_x_acceleration_widths_mm, 0x87},
    {"adaptive_x_acceleration_extents_mm", &G::adaptive_x_acceleration_extents_mm, 0x87},
}};

// Two bindings that must carry the same array constraints; label ends up at the end of the error
// message.
struct GeometryPair {
  GeometryMember first;
  GeometryMember second;
  std::string_view label;
};

// The gear ratios stand in three rows, so the enable flags, the accelerations and the positive run
// limits are each compared with that one binding. A mismatch there is reported under the label of
// the first failing row.
constexpr std::array<GeometryPair, 7> kGeometryPairs{{
    {&G::raster_dpi, &G::raster_logic_dpi, "raster DPI"},
    {&G::motor_gear_ratio_enable, &G::motor_gear_ratios, "motor gear enable/ratio"},
    {&G::motor_gear_ratios, &G::motor_acceleration_mm, "motor ratio/acceleration"},
    {&G::motor_gear_ratios, &G::motor_run_length_limit_positive_mm, "motor ratio/positive run limit"},
    {&G::adaptive_x_acceleration_widths_mm, &G::adaptive_x_acceleration_extents_mm, "adaptive acceleration"},
    {&G::channel_base_left, &G::channel_base_right, "channel base left/right"},
    {&G::head_distance_left, &G::head_distance_right, "head distance left/right"},
}};

// True as well for a binding that lists no alternatives, so alternatives stay optional and just
// their type is constrained.
bool all_alternatives_are(const DirectPrintXpvBinding& binding, std::uint8_t wire_type) {
  return std::ranges::all_of(binding.alternative_wire_types, [&](std::uint8_t t) { return t == wire_type; });
}

}  // namespace

void raise_paired_constraint_error(const DirectPrintXpvBinding& a, const DirectPrintXpvBinding& b,
                                   const std::string& label, const std::string& path) {
  if (same_array_constraints(a, b)) return;
  raise_profile_error(path, "paired live PrintExp geometry array constraints are inconsistent: " + label);
}

DirectPrintLivePrintGeometry parse_live_print_geometry(const json& value, const std::string& path) {
  // One slot for "algorithm" plus one per table row, 40 in all. The shift by one in the loop keeps
  // slot 0 free for it.
  std::array<std::string_view, 1 + kGeometryRows.size()> required{};
  required[0] = "algorithm";
  for (std::size_t i = 0; i < kGeometryRows.size(); ++i) required[i + 1] = kGeometryRows[i].key;
  require_known_keys(value, KeyList(required), KeyList(), path);

  DirectPrintLivePrintGeometry geometry;
  geometry.algorithm = read_string(value.at("algorithm"), path + ".algorithm", false);
  // Tested before the bindings are read, so a profile for another algorithm fails with this
  // message and not with a complaint about some binding.
  if (geometry.algorithm != "printexp-datamgr-layout-ins-v1") {
    raise_profile_error(path + ".algorithm", "unsupported live PrintExp geometry algorithm");
  }
  // The member pointer picks the field, so a key and its field are paired in the table alone and
  // this loop needs no change when a row is added.
  for (const GeometryRow& row : kGeometryRows) {
    geometry.*row.member = parse_xpv_field_binding(value.at(row.key), member_path(path, row.key));
  }

  // Rows without a wire type pass at once. For the others the main type must match exactly:
  // print_speed expects 4, so a binding declared as 7 makes the whole section incompatible. The
  // error names the section and not the row, so look through the table to find the culprit.
  bool compatible = std::ranges::all_of(kGeometryRows, [&](const GeometryRow& row) {
    return !row.wire_type || (geometry.*row.member).wire_type == *row.wire_type;
  });
  // These two bindings may offer a second encoding, but of one kind each: vertical_base_offsets is
  // 0x87 with 0x88 as alternative, and data_from_channels is 0x84 with 0x81.
  compatible = compatible && all_alternatives_are(geometry.vertical_base_offsets, 0x88) &&
               all_alternatives_are(geometry.data_from_channels, 0x81);
  if (!compatible) raise_profile_error(path, "live PrintExp geometry bindings have incompatible wire types");

  // The first mismatched pair ends the parse, so the table's order decides which label is
  // reported.
  for (const GeometryPair& pair : kGeometryPairs) {
    raise_paired_constraint_error(geometry.*pair.first, geometry.*pair.second, std::string(pair.label), path);
  }
  return geometry;
}

DirectPrintMediaFeed parse_media_feed(const json& value, const std::string& path) {
  require_known_keys(value,
                     {"algorithm", "evidence", "motor_map_axis_index", "motor_map", "motor_gear_ratio_enable",
                      "motor_gear_ratios", "motor_max_speed_mm_s", "motor_acceleration_mm_s2", "commands", "wire",
                      "result", "minimum_completion_timeout_ms", "completion_margin_ms"},
                     {}, path);
  DirectPrintMediaFeed feed;
  feed.algorithm = read_string(value.at("algorithm"), path + ".algorithm", false);
  if (feed.algorithm != "printexp-device-motor-run-v1") {
    raise_profile_error(path + ".algorithm", "unsupported PrintExp media-feed algorithm");
  }
  feed.evidence = read_string(value.at("evidence"), path + ".evidence", false);
  // The range starts at 0 and ends far below the 32-bit limit, so neither this cast nor the
  // unsigned one further down changes the value.
  feed.motor_map_axis_index =
      static_cast<std::int32_t>(read_bounded_integer(value.at("motor_map_axis_index"), path + ".motor_map_axis_index", 0, 1000000));
  feed.motor_map = parse_xpv_field_binding(value.at("motor_map"), path + ".motor_map");
  feed.motor_gear_ratio_enable = parse_xpv_field_binding(value.at("motor_gear_ratio_enable"), path + ".motor_gear_ratio_enable");
  feed.motor_gear_ratios = parse_xpv_field_binding(value.at("motor_gear_ratios"), path + ".motor_gear_ratios");
  feed.motor_max_speed_mm_s = parse_xpv_field_binding(value.at("motor_max_speed_mm_s"), path + ".motor_max_speed_mm_s");
  feed.motor_acceleration_mm_s2 =
      parse_xpv_field_binding(value.at("motor_acceleration_mm_s2"), path + ".motor_acceleration_mm_s2");

  const auto axis = static_cast<std::uint32_t>(feed.motor_map_axis_index);
  const DirectPrintXpvBinding& map = feed.motor_map;
  // The axis must index an element that is sure to exist. A fixed count of 4 allows axes 0 to 3;
  // without a fixed count, a minimum of 4 allows the same axes, since longer arrays still contain
  // them. With neither bound even axis 0 is refused. When both are present the fixed count
  // decides.
  const bool axis_fits = map.count ? axis < *map.count : (map.minimum_count && axis < *map.minimum_count);
  const bool types_match = feed.motor_map.wire_type == 0x84 && feed.motor_gear_ratio_enable.wire_type == 0x81 &&
                           feed.motor_gear_ratios.wire_type == 0x88 && feed.motor_max_speed_mm_s.wire_type == 0x87 &&
                           feed.motor_acceleration_mm_s2.wire_type == 0x87;
  // Compares neighbours in a chain so that the four per-motor arrays are declared with matching
  // counts. The motor map is left out of the chain; its size matters through the axis test above.
  const bool shapes_match = same_count_constraints(feed.motor_gear_ratio_enable, feed.motor_gear_ratios) &&
                            same_count_constraints(feed.motor_gear_ratios, feed.motor_max_speed_mm_s) &&
                            same_count_constraints(feed.motor_max_speed_mm_s, feed.motor_acceleration_mm_s2);
  // One message covers all three tests, so check the types, the axis and the counts in turn when
  // it appears.
  if (!types_match || !axis_fits || !shapes_match) {
    raise_profile_error(path, "media-feed live motor bindings have incompatible wire types or shapes");
  }

  const std::string commands_path = path + ".commands";
  const json& commands = read_required_object(value, "commands", path);
  require_known_keys(commands, {"run", "pause", "resume", "stop"}, {}, commands_path);
  feed.commands.run = read_semantic_tuple(commands.at("run"), commands_path + ".run");
  feed.commands.pause = read_semantic_tuple(commands.at("pause"), commands_path + ".pause");
  feed.commands.resume = read_semantic_tuple(commands.at("resume"), commands_path + ".resume");
  feed.commands.stop = read_semantic_tuple(commands.at("stop"), commands_path + ".stop");

  const std::string wire_path = path + ".wire";
  const json& wire = read_required_object(value, "wire", path);
  require_known_keys(wire,
                     {"integer_value_type", "number_value_type", "run_kind", "run_mode", "run_direction", "final_flag"},
                     {}, wire_path);
  // Takes the object and its path as arguments because it serves both the wire and the result
  // section. The upper bound of 65535 is enforced before the cast, so 65536 is refused and does
  // not wrap to 0.
  const auto u16 = [](const json& object, const std::string& base, std::string_view key) {
    return static_cast<std::uint16_t>(read_bounded_integer(object.at(key), member_path(base, key), 0, 65535));
  };
  feed.wire.integer_value_type = u16(wire, wire_path, "integer_value_type");
  feed.wire.number_value_type = u16(wire, wire_path, "number_value_type");
  feed.wire.run_kind = read_i32_member(wire, wire_path, "run_kind");
  feed.wire.run_mode = read_i32_member(wire, wire_path, "run_mode");
  feed.wire.run_direction = read_i32_member(wire, wire_path, "run_direction");
  feed.wire.final_flag = read_i32_member(wire, wire_path, "final_flag");
  // The two type codes are spelled out in the profile but are not free to vary: any other pair is
  // refused.
  if (feed.wire.integer_value_type != 1 || feed.wire.number_value_type != 2) {
    raise_profile_error(wire_path, "PrintExp MotorRun requires integer type 1 and number type 2");
  }

  const std::string result_path = path + ".result";
  const json& result = read_required_object(value, "result", path);
  require_known_keys(result, {"record_vid", "value_type", "success_value"}, {}, result_path);
  feed.result.record_vid = u16(result, result_path, "record_vid");
  feed.result.value_type = u16(result, result_path, "value_type");
  feed.result.success_value = read_i32_member(result, result_path, "success_value");
  // Needs the wire section to have been read already. Since integer_value_type was just pinned to
  // 1, a result type other than 1 fails here.
  if (feed.result.value_type != feed.wire.integer_value_type) {
    raise_profile_error(result_path + ".value_type", "MotorRun result must use the declared integer wire type");
  }

  // The minimum is 1, so a zero timeout or margin is refused; the maximum is the largest value the
  // 32-bit field can hold.
  const auto u32 = [&](std::string_view key) {
    return static_cast<std::uint32_t>(read_bounded_integer(value.at(key), member_path(path, key), 1, 4294967295u));
  };
  feed.minimum_completion_timeout_ms = u32("minimum_completion_timeout_ms");
  feed.completion_margin_ms = u32("completion_margin_ms");
  return feed;
}

}  // namespace ryn::direct_print
