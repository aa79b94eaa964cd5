#pragma once

// The live PrintExp graph: the printer's head, channel and motion geometry exactly as the
// controller's program will use it, built from one configuration read reply (XPV fields of the
// XTFX tree and the BSFX DataMgr objects) and cross-checked; the per-channel lookups on it; and
// the media-feed motor calibration. Nothing is guessed: every missing or inconsistent piece fails
// the parse with one English sentence.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "directprint/config/config_read.h"
#include "directprint/config/physical_layout.h"
#include "directprint/profile/direct_print_profile.h"

namespace ryn::direct_print {

struct LivePrintExpGraph {
  std::int32_t resolution_family_x_dpi = 0;
  std::int32_t resolution_family_y_dpi = 0;
  std::int32_t print_mode_index = 0;
  std::int32_t pass_count = 0;
  std::int32_t physical_layout_id = 0;
  std::int32_t harddata_fill_algorithm = 0;
  std::int32_t logical_layout_id = 0;
  std::int32_t calibration_group_id = 0;
  std::int32_t print_wave = 0;
  std::int32_t print_speed_index = 0;
  std::int32_t material_index = 0;
  std::int32_t internal_x_dpi = 0;
  std::int32_t base_x_dpi = 0;
  std::int32_t x_motor_index = 0;
  std::int32_t raster_index = 0;
  std::int32_t raster_dpi_value = 0;
  std::int32_t raster_logic_dpi_value = 0;
  std::int32_t requested_x_dpi = 0;
  std::int32_t field_1_value = 0;
  std::int32_t x_ins_count = 0;
  std::int32_t y_ins_count = 0;
  std::int32_t c_ins_count = 0;
  std::int32_t base_x_ins_count = 0;
  std::int32_t phase_count = 0;
  std::int32_t speed_mode_count = 0;
  std::int32_t wave_count = 0;
  std::int32_t material_count = 0;
  std::int32_t physical_layout_count = 0;
  std::int32_t head_distance_columns = 0;
  std::int32_t data_channel_count = 0;
  std::int32_t wetting_group_count = 0;
  std::int32_t data_from_stride = 0;
  std::int32_t head_count = 0;
  std::int32_t grid_columns = 0;
  std::int32_t grid_rows = 0;
  std::int32_t grid_cell_count = 0;
  std::int32_t channels_per_head = 0;
  std::int32_t x_fire_extent = 0;
  double head_tilt_angle_deg = 0.0;
  double x_motor_ratio = 0.0;
  double x_acceleration_mm = 0.0;
  double x_run_length_limit_mm = 0.0;
  std::int32_t printer_origin_position = 0;
  double x_run_length_add_left_mm = 0.0;
  double x_run_length_add_right_mm = 0.0;
  double origin_to_zero_mm = 0.0;
  double margin_set_offset_mm = 0.0;
  bool adaptive_x_supported = false;
  bool adaptive_x_enabled = false;
  std::int32_t adaptive_x_count = 0;

  std::vector<double> adaptive_x_widths_mm;
  std::vector<double> adaptive_x_extents_mm;
  std::vector<std::int32_t> color_process_types;
  std::vector<std::int32_t> colorbar_deepness_rates;
  std::vector<std::int32_t> data_from_channel_counts;
  std::vector<std::int32_t> data_from_channels;
  std::vector<double> slot_base_x_left;
  std::vector<double> slot_base_x_right;
  std::vector<double> head_x_left;
  std::vector<double> head_x_right;
  std::vector<double> channel_x_left;
  std::vector<double> channel_x_right;
  std::vector<double> channel_y_left;
  std::vector<double> channel_y_right;
  std::vector<PhysicalChannel> physical_channels;  // the active channels, each with its `slot`
  std::string layout_algorithm;
};

// `payload` is the configuration read reply's payload (the inner message). Requested DPIs of
// (0, 0) ask for no particular resolution.
ConfigResult<LivePrintExpGraph> parse_live_printexp_graph(const DirectPrintProfile& profile,
                                                          std::span<const std::uint8_t> payload,
                                                          std::int32_t requested_x_dpi, std::int32_t requested_y_dpi);
// The same at the profile's ready-file resolution.
ConfigResult<LivePrintExpGraph> parse_live_printexp_graph_for_ready_file(const DirectPrintProfile& profile,
                                                                         std::span<const std::uint8_t> payload);

// a x b, or nothing when the unsigned 64-bit product overflows.
std::optional<std::uint64_t> checked_multiply(std::uint64_t a, std::uint64_t b);

// Lookups on a finished graph; `right_direction` picks the `_right` tables.
std::optional<double> channel_x_position(const LivePrintExpGraph& graph, bool right_direction, std::int32_t head,
                                         std::int32_t channel);
std::optional<double> channel_y_position(const LivePrintExpGraph& graph, bool right_direction, std::int32_t head,
                                         std::int32_t channel);
std::optional<double> head_x_offset(const LivePrintExpGraph& graph, bool right_direction, std::int32_t head);

struct MediaFeedCalibration {
  std::int32_t motor_index = 0;
  double gear_ratio = 0.0;
  double max_speed_mm_s = 0.0;
  double acceleration_mm_s2 = 0.0;
};

ConfigResult<MediaFeedCalibration> read_media_feed_calibration(const DirectPrintProfile& profile,
                                                               std::span<const std::uint8_t> payload);

}  // namespace ryn::direct_print
