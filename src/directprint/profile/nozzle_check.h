/*
 * Holds the profile's nozzle-check section as plain data and declares the functions that read it
 * and compare it with the rest of the profile. parse_nozzle_check turns JSON into one
 * DirectPrintNozzleCheck, and the two check functions then take that value by const reference, so
 * it must be complete before either is called. Three distinct values of the setting named by
 * mode_setting_id tell the native, custom and reusable diagnostics apart. The diagnostics are tied
 * together: the reusable channel list is the reference that the native raster's channels must
 * match, and the captured passes must agree with the native raster's size.
 */
#pragma once

// The three ways Direct Print can print a nozzle check (the printer's own native raster, the
// custom diagnostic of one process colour, the reusable comb and level-bar diagnostic of every
// channel) and everything the printer needs to receive for them.

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "directprint/profile/encoder.h"
#include "directprint/profile/fingerprint_ready_file.h"
#include "directprint/profile/profile_commands.h"
#include "directprint/profile/settings.h"

namespace ryn::direct_print {

// A forward declaration is enough because the protocol is passed by reference here. The source
// file that reads its commands includes protocol.h itself.
struct DirectPrintProtocol;

struct DirectPrintNozzleCommands {
  std::string job_start;
  std::string pass_info;
};

struct DirectPrintNozzleJobStartContext {
  std::int64_t start_direction = 0;
  std::int64_t eclosion_mode = 0;
  double total_feed_mm = 0.0;
  double width_mm = 0.0;
  double height_mm = 0.0;
  std::string file_name;
};

// Both lengths are tied to the native raster: fire_len is twice raster_plane_bytes, and
// payload_len is that times the encoder's nozzle_rows. With 100 plane bytes and 1000 rows, they
// must be 200 and 200000.
struct DirectPrintNozzlePass {
  std::int64_t pass_index = 0;  // equals the pass's index
  std::int64_t payload_len = 0;
  std::int64_t fire_len = 0;
  std::int64_t direction = 0;
  double y_step_mm = 0.0;
  std::array<float, 16> direction_pattern{};
};

struct DirectPrintNozzleInterval {
  std::int32_t begin_dots = 0;
  std::int32_t end_dots = 0;  // above begin_dots
};

struct DirectPrintNativeRasterHeader {
  std::string physical_channel_id;
  std::string font_family;
  std::int32_t font_px = 0;
  std::int32_t max_width_dots = 0;
  std::int32_t max_height_dots = 0;
  std::int32_t y_dots = 0;
  std::int32_t right_margin_dots = 0;
  bool mirror_x = false;
};

// The id, head and channel number together must equal those of one reusable channel. A match on
// the id alone is refused.
struct DirectPrintNativeNozzleChannel {
  std::string physical_channel_id;
  std::int32_t physical_head = 0;
  std::int32_t physical_channel = 0;
  double graph_x_units = 0.0;
  std::int32_t source_origin_dots = 0;
  bool reverse_comb_order = false;
  std::string label;               // empty when absent
  std::int32_t label_x_dots = -1;  // -1 when absent
  std::int32_t label_y_dots = -1;
};

struct DirectPrintNativeNozzleRaster {
  std::string algorithm;
  std::string evidence_capture;
  std::string graph_title;
  std::array<std::int32_t, 2> top_selectors{-1, -1};
  // Has to divide the ready file's X DPI without remainder: 300 fits 600, but against 720 it
  // leaves 120 and is refused.
  std::int32_t graph_source_dpi = 0;
  std::int32_t raster_plane_bytes = 0;
  std::uint8_t semantic_level = 0;
  std::int32_t comb_group_modulus = 0;
  std::int32_t comb_group_stride_dots = 0;
  std::int32_t comb_dash_length_dots = 0;
  std::array<std::int32_t, 2> label_graph_selectors{-1, -1};
  std::vector<DirectPrintNozzleInterval> control_intervals;
  DirectPrintNativeRasterHeader header;
  std::vector<DirectPrintNativeNozzleChannel> channels;
};

struct DirectPrintCustomNozzleDiagnostic {
  std::string evidence_contract;
  std::string evidence_commit;
  std::string qualification_stage;
  std::string mode_value;
  std::int32_t repeat_count = 0;  // always 2
  // Serves as an array index into the encoder's source slots and band starts, so a real colour
  // index must have replaced the default before the reference check runs.
  std::int32_t process_color_index = -1;  // -1: not given
  std::string logical_channel;
  std::string physical_channel_id;
  std::string ink_role;
  std::int32_t first_nozzle = 0;
  std::int32_t nozzle_count = 0;
  std::vector<std::int32_t> normally_compensated_nozzles;
  std::vector<std::int32_t> hard_disabled_nozzles;
  std::int32_t source_width_dots = 0;
  std::int32_t lane_origin_x_dots = 0;
  std::int32_t normal_dash_length_dots = 0;
  std::int32_t group_dash_length_dots = 0;
  std::int32_t edge_dash_length_dots = 0;
  std::int32_t group_size = 0;
  std::int32_t lane_gap_dots = 0;
  std::uint8_t small_drop_code = 0;
  std::string print_speed_choice;
  std::string print_direction_choice;
  std::string eclosion_mode_choice;
  std::string file_name;
};

struct DirectPrintNozzleChannelTemplate {
  std::string version;
  std::int32_t nozzle_number_base = 1;
  std::int32_t nozzle_group_modulus = 0;
  std::int32_t comb_dash_length_dots = 0;
  double comb_group_gap_mm = 0.0;
  double comb_to_level_gap_mm = 0.0;
  double level_bar_length_mm = 0.0;
  double level_bar_gap_mm = 0.0;
  double next_channel_gap_mm = 0.0;
};

struct DirectPrintNozzleDropCodes {
  std::uint8_t small = 0;
  std::uint8_t middle = 0;
  std::uint8_t large = 0;
};

struct DirectPrintReusableNozzleChannel {
  std::int32_t lane_order = 0;
  std::map<std::string, std::int32_t> material_lanes;  // layout id -> material lane
  std::int32_t physical_head = 0;
  std::int32_t physical_channel = 0;
  std::string logical_channel;
  std::string physical_channel_id;
  std::string ink_role;
  std::string mapper;  // "process" or "white"
  std::int32_t mapper_index = 0;
  // Indexed by carriage direction. In either direction, mapper, mapper_index and parity must
  // together be unique among the channels. On the same mapper and index, {0, 1} and {1, 0} can
  // coexist, while {0, 1} and {0, 0} collide in direction 0.
  std::array<std::int32_t, 2> routed_parity_by_direction{};
  std::int32_t first_nozzle = 0;
  std::int32_t nozzle_count = 0;
  bool reverse_nozzle_order = false;
  std::vector<std::int32_t> normally_compensated_nozzles;
  std::vector<std::int32_t> hard_disabled_nozzles;
  DirectPrintNozzleDropCodes drop_codes;
  double head_y_origin_mm = 0.0;
  double head_angle_degrees = 0.0;
};

struct DirectPrintReusableNozzleDiagnostic {
  std::string evidence_contract;
  std::string evidence_commit;
  std::string qualification_stage;
  std::string mode_value;
  std::string repeat_setting_id;
  std::string comb_drop_setting_id;
  std::string layout_setting_id;
  // An upper limit on what the repeat setting may offer, not a list it has to offer in full: with
  // {1, 2, 5} here, a setting offering 1 and 5 is accepted.
  std::vector<std::int32_t> qualified_repeat_counts;  // from {1, 2, 5, 10}
  DirectPrintNozzleChannelTemplate channel_template;
  double source_guard_before_mm = 0.0;
  double source_guard_after_mm = 0.0;
  double safe_media_start_mm = 0.0;
  double safe_media_end_mm = 0.0;
  // Both tolerances are inclusive: a difference equal to the tolerance still passes.
  double parallel_y_tolerance_mm = 0.0;
  double parallel_angle_tolerance_degrees = 0.0;
  std::string print_direction_choice;
  std::string eclosion_mode_choice;
  std::string file_name;
  // The reference checks take the first entry as their model for nozzle count, head angle and
  // layout ids, so the list must not be empty by then.
  std::vector<DirectPrintReusableNozzleChannel> channels;  // sorted by lane_order
};

struct DirectPrintNozzleCheck {
  std::string evidence_fixture;
  std::string evidence_sha256;
  DirectPrintNozzleCommands commands;
  std::string mode_setting_id;
  std::string native_mode_value;
  DirectPrintNozzleJobStartContext job_start_context;
  std::vector<DirectPrintRecordTemplate> job_start_records;
  std::vector<DirectPrintRecordTemplate> pass_info_records;
  std::vector<DirectPrintRecordTemplate> pass_end_records;
  std::vector<DirectPrintNozzlePass> passes;
  DirectPrintNativeNozzleRaster native_raster;
  DirectPrintCustomNozzleDiagnostic custom_diagnostic;
  DirectPrintReusableNozzleDiagnostic reusable_diagnostic;
};

// Comes before both checks below, which rely on ranges settled while reading, such as valid mapper
// indexes, and do not test them again.
DirectPrintNozzleCheck parse_nozzle_check(const nlohmann::json& value, const std::string& path);
// object[name]: distinct nozzle numbers from lowest to highest, in file order.
std::vector<std::int32_t> read_nozzle_set(const nlohmann::json& object, const std::string& path, std::string_view name,
                                          std::int32_t lowest, std::int32_t highest);

// The nozzle check's job-start and pass-info commands are protocol commands.
void check_nozzle_check_commands(const DirectPrintNozzleCheck& nozzle_check, const DirectPrintProtocol& protocol);
// The nozzle check against the settings, the encoder's rows and slots and the ready file.
void check_nozzle_check_references(const DirectPrintNozzleCheck& nozzle_check, const DirectPrintSettingMap& settings,
                                   const DirectPrintEncoder& encoder, const DirectPrintReadyFileSpec& ready_file);

}  // namespace ryn::direct_print
