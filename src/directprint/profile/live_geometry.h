/*
 * Declares plain value structs that the two parse functions fill from JSON and return whole. The
 * geometry struct and the media feed each hold their own bindings, so motor bindings such as
 * motor_map appear in both and are parsed independently. The defaults of the numeric fields are
 * placeholders until parsing; a struct returned by a parser has passed the checks on types, shapes
 * and ranges.
 */
#pragma once

// Where the live configuration of the printer controller's control program keeps the print
// geometry the job encoder obeys, and the contract of its media-feed (MotorRun) operation.

#include <cstdint>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "directprint/profile/profile_readers.h"
#include "directprint/profile/xpv_fields.h"

namespace ryn::direct_print {

// Each binding here has a row in the parser's table, which names its key and expected wire type. A
// field added without a row would stay default-constructed, with no error to show it.
struct DirectPrintLivePrintGeometry {
  std::string algorithm;  // "printexp-datamgr-layout-ins-v1"
  DirectPrintXpvBinding physical_layout_selector;
  DirectPrintXpvBinding logical_layout_selector;
  // The one binding here whose wire type is left open.
  DirectPrintXpvBinding rip_print_mode_by_resolution;
  DirectPrintXpvBinding calibration_group_by_physical_layout;
  DirectPrintXpvBinding default_print_wave;
  DirectPrintXpvBinding print_speed;
  DirectPrintXpvBinding color_split_capabilities;
  DirectPrintXpvBinding new_head_distance_adjust;
  DirectPrintXpvBinding head_between_eclosion_mode;
  DirectPrintXpvBinding base_color_bind_x_dpi;
  DirectPrintXpvBinding channel_base_left;
  DirectPrintXpvBinding channel_base_right;
  DirectPrintXpvBinding head_distance_left;
  DirectPrintXpvBinding head_distance_right;
  DirectPrintXpvBinding head_distance_base_mm;
  DirectPrintXpvBinding color_process_types;
  DirectPrintXpvBinding colorbar_deepness_rates;
  // Main wire type 0x87; any alternative must be 0x88.
  DirectPrintXpvBinding vertical_base_offsets;
  DirectPrintXpvBinding data_from_channel_counts;
  // Main wire type 0x84; any alternative must be 0x81.
  DirectPrintXpvBinding data_from_channels;
  DirectPrintXpvBinding head_tilt_angle;
  DirectPrintXpvBinding motor_map;
  DirectPrintXpvBinding motor_gear_ratio_enable;
  DirectPrintXpvBinding motor_gear_ratios;
  DirectPrintXpvBinding motor_acceleration_mm;
  DirectPrintXpvBinding motor_run_length_limit_positive_mm;
  DirectPrintXpvBinding raster_selector;
  DirectPrintXpvBinding raster_dpi;
  DirectPrintXpvBinding raster_logic_dpi;
  DirectPrintXpvBinding printer_origin_position;
  DirectPrintXpvBinding x_run_length_add_left_mm;
  DirectPrintXpvBinding x_run_length_add_right_mm;
  DirectPrintXpvBinding origin_to_zero_mm;
  DirectPrintXpvBinding margin_set_offset_mm;
  DirectPrintXpvBinding adaptive_x_acceleration_supported;
  DirectPrintXpvBinding adaptive_x_acceleration_enabled;
  DirectPrintXpvBinding adaptive_x_acceleration_count;
  DirectPrintXpvBinding adaptive_x_acceleration_widths_mm;
  DirectPrintXpvBinding adaptive_x_acceleration_extents_mm;
};

// All four are required in the profile.
struct DirectPrintMediaFeedCommands {
  DirectPrintSemanticTuple run;
  DirectPrintSemanticTuple pause;
  DirectPrintSemanticTuple resume;
  DirectPrintSemanticTuple stop;
};

// Wire values of the MotorRun request.
struct DirectPrintMediaFeedWire {
  std::uint16_t integer_value_type = 0;  // always 1
  std::uint16_t number_value_type = 0;   // always 2
  std::int64_t run_kind = 0;
  std::int64_t run_mode = 0;
  std::int64_t run_direction = 0;
  std::int64_t final_flag = 0;
};

// How the reply to a MotorRun is recognized as a success.
struct DirectPrintMediaFeedResult {
  std::uint16_t record_vid = 0;
  std::uint16_t value_type = 0;  // equals wire.integer_value_type
  std::int64_t success_value = 0;
};

// The gear-enable, gear-ratio, speed and acceleration bindings must declare matching counts, since
// they describe the same motors.
struct DirectPrintMediaFeed {
  std::string algorithm;  // "printexp-device-motor-run-v1"
  std::string evidence;
  // Index into motor_map, at least 0 and below the count or minimum count that binding declares.
  std::int32_t motor_map_axis_index = 0;
  DirectPrintXpvBinding motor_map;
  DirectPrintXpvBinding motor_gear_ratio_enable;
  DirectPrintXpvBinding motor_gear_ratios;
  DirectPrintXpvBinding motor_max_speed_mm_s;
  DirectPrintXpvBinding motor_acceleration_mm_s2;
  DirectPrintMediaFeedCommands commands;
  DirectPrintMediaFeedWire wire;
  DirectPrintMediaFeedResult result;
  // At least 1 once parsed, like the margin below; the 0 here marks a struct not yet read.
  std::uint32_t minimum_completion_timeout_ms = 0;
  std::uint32_t completion_margin_ms = 0;
};

// Fails on an unknown algorithm before looking at the bindings, then on wire types, then on paired
// array constraints.
DirectPrintLivePrintGeometry parse_live_print_geometry(const nlohmann::json& value, const std::string& path);
// Fails unless the axis index fits motor_map and the result type agrees with the wire section.
DirectPrintMediaFeed parse_media_feed(const nlohmann::json& value, const std::string& path);

// Returns when same_array_constraints(a, b); otherwise fails at path with
// "paired live PrintExp geometry array constraints are inconsistent: " + label.
void raise_paired_constraint_error(const DirectPrintXpvBinding& a, const DirectPrintXpvBinding& b,
                                   const std::string& label, const std::string& path);

}  // namespace ryn::direct_print
