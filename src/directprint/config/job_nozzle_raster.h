#pragma once

// Job encoding: nozzle-check rasters. A nozzle check draws a semantic template (2-bit values, 0 for
// no drop and 1..3 for three drop levels) through named lanes of the head; this maps one template
// onto one pass raster for the live controller, through the print's own HardDataFill provider graph
// or through the normal 2-bit mapper (the four-lane layouts with live X positions, or the
// profile's fixed native plane anchors).

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "directprint/config/live_graph.h"
#include "directprint/profile/direct_print_profile.h"

namespace ryn::direct_print {

struct ReusableNozzleLane {
  std::int32_t head = 0;
  std::int32_t channel = 0;  // the physical channel (HardDataFill mapper)
  std::string name;          // "process" or "white"
  std::uint32_t lane_index = 0;
  std::array<std::int32_t, 2> member{};  // per direction: which channel of the lane's pair draws
  std::int64_t x_offset = 0;             // template pixel x is drawn at x + x_offset
  std::int32_t band_start = 1;           // first nozzle row, counted from 1
  std::int32_t rows = 0;                 // equal to the template's rows
  bool reversed = false;                 // rows run bottom-up
  std::vector<std::uint32_t> hard_safety_rows;  // nozzle rows that must not fire
  std::array<std::uint8_t, 4> drop_codes{};     // [1..3]: the live codes of the semantic levels
};

struct ReusableNozzleRequest {
  std::uint32_t direction = 0;
  std::uint32_t output_width_px = 0;
  std::uint32_t template_width_px = 0;
  std::int32_t template_rows = 0;
  std::uint32_t fixed_plane_bytes = 0;
  bool use_fixed_plane = false;
  bool use_normal_mapper = false;
  bool verify_service_nozzles = false;
  std::vector<std::uint8_t> template_values;  // template_rows x template_width_px values 0..3
  std::vector<ReusableNozzleLane> lanes;
};

struct ReusableNozzleRaster {
  std::vector<std::uint8_t> payload;
  std::int32_t width_bytes = 0;
  std::int32_t columns = 0;  // fire length (HardDataFill) or twice the output window (normal)
  std::uint32_t payload_len = 0;
  std::vector<std::int32_t> lane_row_offsets;
  std::string error;  // empty on success; on failure the only field set
};

ReusableNozzleRaster map_reusable_nozzle_raster(const DirectPrintProfile& profile, const ReusableNozzleRequest& request,
                                                const LivePrintExpGraph& graph);
ReusableNozzleRaster map_harddata_nozzle_raster(const DirectPrintProfile& profile, const ReusableNozzleRequest& request,
                                                const LivePrintExpGraph& graph, std::int64_t width_bytes);

}  // namespace ryn::direct_print
