#pragma once

// Job encoding: the command messages of the nozzle checks (JobStart, one PassInfo per pass,
// PassEnd): the native check's from the profile's nozzle-check record lists and the rendered native
// raster, the reusable diagnostic's from the root record lists and the diagnostic, all through the
// template encoder of the job commands.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "directprint/config/native_nozzle_graph.h"
#include "directprint/protocol/hoson_codec.h"

namespace ryn::direct_print {

// The native nozzle check as rendered for the live printer: two pass rasters and their motion.
struct NativeNozzleRaster {
  std::uint32_t width_dots = 0;
  std::uint32_t rows = 0;
  std::uint32_t row_bytes = 0;
  std::uint32_t payload_bytes = 0;
  std::uint32_t fire_dpi = 0;
  std::int64_t job_start_x_margin = 0;
  std::string graph_title;
  std::vector<NativeNozzleGraphChannel> graph_channels;
  std::vector<std::vector<std::uint8_t>> pass_rasters;  // [title pass, comb pass]
  struct Motion {
    std::int64_t fire_start = 0;
    std::int64_t left_pos = 0;
    std::int64_t right_pos = 0;
  };
  std::vector<Motion> pass_motions;  // one per captured pass
};

// One printed channel of the reusable nozzle diagnostic.
struct ReusableNozzleChannelPlan {
  std::int32_t logical_index = 0;
  std::int32_t lane = 0;
  std::int32_t physical_head = 0;
  std::int32_t physical_channel = 0;
  std::string lane_label;  // ink name + (channel + 1), "K1"
  std::string physical_channel_id;
  std::string ink_name;
  std::string mapper;  // "process", "white" or "live"
  std::int32_t mapper_index = 0;
  std::array<std::int32_t, 2> routed_parity{};
  std::int64_t lane_origin_dots = 0;
  std::int64_t lane_end_dots = 0;
  std::int32_t mapper_lane_value = 0;
  std::int32_t first_nozzle = 0;
  std::int32_t nozzle_count = 0;
  bool reverse = false;
  double x_position = 0.0;
  double y_position = 0.0;
  double head_registration = 0.0;
  double live_value = 0.0;
  std::vector<std::int32_t> normally_compensated_nozzles;
  std::vector<std::int32_t> hard_disabled_nozzles;
  std::array<std::uint8_t, 4> drop_codes{};  // {0, small, middle, large}
};

struct DotInterval {
  std::int64_t begin = 0;
  std::int64_t end = 0;
};

// The system's own nozzle diagnostic: one single-pass raster printed repeat_count times with zero
// media feed.
struct ReusableNozzleDiagnostic {
  std::int32_t repeat_count = 0;
  std::string layout_id;
  std::vector<std::uint8_t> pass_raster;
  std::uint32_t row_bytes = 0;
  std::uint32_t payload_bytes = 0;
  std::int32_t direction = 0;
  std::int64_t print_speed_wire = 0;
  std::int64_t print_direction_wire = 0;
  std::int64_t eclosion_mode_wire = 0;
  std::uint32_t fire_dpi = 0;
  std::int64_t fire_start = 0;
  std::int64_t left_pos = 0;
  std::int64_t right_pos = 0;
  std::int64_t job_start_x_margin = 0;
  double source_width_mm = 0.0;
  double height_mm = 0.0;
  double total_feed_mm = 0.0;
  std::vector<double> y_steps_mm;                  // repeat_count - 1 zeros
  std::array<double, 2> reserved_motion_mm{};      // both 0
  std::int32_t semantic_level = 0;
  std::uint32_t template_width_dots = 0;
  std::vector<std::uint8_t> template_plane;
  std::vector<DotInterval> comb_intervals;
  std::array<DotInterval, 3> control_bars{};
  std::array<std::uint64_t, 3> level_dot_counts{};
  std::string template_version;
  std::string template_sha256;
  std::string qualification_stage;
  std::string file_name;
  std::vector<ReusableNozzleChannelPlan> channels;
};

// The raster of repeat `repeat_index`: every repeat sends the same bytes; empty (with the text in
// `error`) outside the qualified zero-feed plan.
std::vector<std::uint8_t> reusable_repeat_raster(const ReusableNozzleDiagnostic& diagnostic, std::int32_t repeat_index,
                                                 std::string& error);

// The command of that name in protocol.commands, or null (with the recipe's text in `error`).
const DirectPrintCommand* find_recipe_command(const DirectPrintProfile& profile, const std::string& name, std::string* error);
// The profile's captured nozzle-check passes; 0 above 4294967295.
std::uint32_t captured_pass_count(const DirectPrintProfile& profile);

HosonBytes build_native_nozzle_job_start(const DirectPrintProfile& profile, const NativeNozzleRaster& raster,
                                         std::uint32_t command_id, const std::string& job_uuid, std::string& error);
HosonBytes build_native_nozzle_pass_info(const DirectPrintProfile& profile, const NativeNozzleRaster& raster,
                                         std::uint32_t pass_index, std::uint32_t command_id, std::string& error);
HosonBytes build_native_nozzle_pass_end(const DirectPrintProfile& profile, std::uint32_t command_id, std::string& error);
// The reusable diagnostic's messages: the nozzle-check commands with the profile's root record lists.
HosonBytes build_reusable_nozzle_job_start(const DirectPrintProfile& profile, const ReusableNozzleDiagnostic& diagnostic,
                                           std::uint32_t command_id, const std::string& job_uuid, std::string& error);
HosonBytes build_reusable_nozzle_pass_info(const DirectPrintProfile& profile, const ReusableNozzleDiagnostic& diagnostic,
                                           std::int32_t repeat_index, std::uint32_t command_id, std::string& error);
HosonBytes build_reusable_nozzle_pass_end(const DirectPrintProfile& profile, std::uint32_t command_id, std::string& error);

}  // namespace ryn::direct_print
