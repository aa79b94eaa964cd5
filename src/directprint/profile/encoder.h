#pragma once

// How the job encoder cuts a ready file's rows into the passes and raster planes the printer
// controller expects: the row lattice of one head swath, the plane byte layout, the lane geometry
// of the process colours and of white, and one 16-entry pattern per print direction.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "directprint/profile/settings.h"

namespace ryn::direct_print {

struct DirectPrintAnchorPair {
  std::int32_t first = 0;
  std::int32_t second = 0;
};

using DirectPrintAnchorQuad = std::array<DirectPrintAnchorPair, 4>;

struct DirectPrintEncoderProcess {
  std::int32_t physical_head = -1;  // -1: not given (the reader accepts 0 and above)
  std::array<std::int32_t, 4> source_slots{};  // per lane, an index into ready_file.slot_order
  std::array<std::int32_t, 4> band_starts{};
  std::array<std::int32_t, 4> row_deltas{};
  DirectPrintAnchorQuad dir1_low_anchors{};
  DirectPrintAnchorQuad dir0_high_anchors{};
  DirectPrintAnchorPair dir1_second_plane_anchors;
  DirectPrintAnchorPair dir0_second_plane_anchors;
};

struct DirectPrintEncoderWhite {
  std::int32_t physical_head = -1;
  std::int32_t enabled_source_slot = -1;  // the ready-file slot that carries white
  std::array<std::int32_t, 4> lane_row_deltas{};
  DirectPrintAnchorQuad dir1_low_anchors{};
  DirectPrintAnchorQuad dir0_high_anchors{};
  DirectPrintAnchorPair dir1_second_plane_anchors;
  DirectPrintAnchorPair dir0_second_plane_anchors;
};

struct DirectPrintDotTupleOffsets {
  std::array<std::int32_t, 4> dir1_guard{};
  std::array<std::int32_t, 4> dir1_no_guard{};
  DirectPrintAnchorPair dir1_no_guard_residues;
  std::array<std::int32_t, 4> dir0{};
};

struct DirectPrintJobStartXMargin {
  std::string algorithm;   // "printexp-live-motion-fun-18001e080-v1"
  std::string setting_id;  // a number setting whose value is the X margin
};

struct DirectPrintEncoder {
  std::string algorithm;
  std::int32_t nozzle_rows = 0;  // 4 x band_rows
  std::int32_t band_rows = 0;
  std::int32_t swath_rows = 0;
  std::int32_t advance_rows = 0;
  std::int32_t plateau_start_pass = 0;
  std::int32_t pass_source_advance = 0;
  std::int32_t pass_source_adjust_every = 0;
  std::int32_t pass_source_adjust_rows = 0;
  std::int32_t pass_count_guard_rows = 0;
  std::int32_t pass_count_tail = 0;
  std::int32_t base_phase_rows = 0;
  std::int32_t family1_offset_rows = 0;
  std::int32_t family_stride_rows = 0;
  std::int32_t family_wrap_rows = 0;
  std::array<std::int32_t, 4> split_segments{};  // sums to swath_rows
  std::int32_t max_plane_bytes = 0;
  std::int32_t output_extra_bytes = 0;
  std::int32_t source_service_bytes = 0;
  std::int32_t plane_alignment = 0;
  std::int32_t source_lattice_modulus = 0;
  std::int32_t source_lattice_residue = 0;
  std::int32_t source_lattice_guard_bytes = 0;
  std::int32_t source_y_start = 0;
  std::int32_t start_direction = 0;
  DirectPrintEncoderProcess process;
  DirectPrintEncoderWhite white;
  DirectPrintDotTupleOffsets dot_tuple_offsets;
  double feed_margin_mm = 0.0;
  DirectPrintJobStartXMargin job_start_x_margin;
  // Direction 0, direction 1: sixteen values each as loaded; a selected wire dialect may replace
  // them with one value per live channel slot (up to 128).
  std::array<std::vector<float>, 2> direction_patterns;
};

DirectPrintEncoder parse_encoder(const nlohmann::json& value, const std::string& path);
DirectPrintAnchorQuad read_anchor_quad(const nlohmann::json& value, const std::string& path);
// object[key] in [1, 2147483647] at path + "." + key.
std::int32_t read_positive_i32_member(const nlohmann::json& object, std::string_view key, const std::string& path);

// The JobStart X margin names a setting of kind number.
void check_encoder_margin_setting(const DirectPrintEncoder& encoder, const DirectPrintSettingMap& settings);

}  // namespace ryn::direct_print
