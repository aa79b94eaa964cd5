#pragma once

// Job encoding: the command messages of the native nozzle check (JobStart, one PassInfo per
// captured pass, PassEnd), built from the profile's nozzle-check record lists and the rendered
// native raster through the template encoder of the job commands.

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

// The command of that name in protocol.commands, or null (with the recipe's text in `error`).
const DirectPrintCommand* find_recipe_command(const DirectPrintProfile& profile, const std::string& name, std::string* error);
// The profile's captured nozzle-check passes; 0 above 4294967295.
std::uint32_t captured_pass_count(const DirectPrintProfile& profile);

HosonBytes build_native_nozzle_job_start(const DirectPrintProfile& profile, const NativeNozzleRaster& raster,
                                         std::uint32_t command_id, const std::string& job_uuid, std::string& error);
HosonBytes build_native_nozzle_pass_info(const DirectPrintProfile& profile, const NativeNozzleRaster& raster,
                                         std::uint32_t pass_index, std::uint32_t command_id, std::string& error);
HosonBytes build_native_nozzle_pass_end(const DirectPrintProfile& profile, std::uint32_t command_id, std::string& error);

}  // namespace ryn::direct_print
