#pragma once

// Job encoding: the pass raster of one pass of a plan. Rows of the ready file are resampled into
// the controller's logical-row form (ImgLoader), feathered, framed by the ColorBar (the wetting
// service strip), stored as provider rows of the output channels and transposed into the
// controller's column-major HardDataFill order. Failures return empty bytes and one sentence.

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "directprint/config/job_plan.h"

namespace ryn::direct_print {

// Polled inside every loop; true once the operator has forced a disconnect.
using EncoderStop = std::function<bool()>;

// Fills the ColorBar fields, row_units and file_row_units of `geometry` (planning time).
std::optional<std::string> resolve_colorbar(const DirectPrintProfile& profile, const DirectPrintSettingValues& settings,
                                            const LivePrintExpGraph& graph, std::uint32_t file_row_bytes,
                                            DirectPrintRasterGeometry& geometry);

// The transmitted row of provider row `row` of provider `provider_index`.
ConfigResult<std::int32_t> map_harddata_row(std::int32_t algorithm, std::int32_t provider_index, bool reversed,
                                            std::int32_t row, std::int32_t rows);
// The source column of output column `column` of a row `width` bytes wide.
std::int64_t harddata_column(DirectPrintHarddataTraversal traversal, std::int32_t direction, std::int64_t width,
                             std::int64_t column);
// Every 2-bit value replaced through drop-code map `map` (57 leaves the row unchanged).
std::vector<std::uint8_t> remap_drop_codes(std::vector<std::uint8_t> row, std::int32_t map);
// The data part of one file row ((L + 1) / 2 bytes for a row of L bytes). Direction 1 takes its
// dot tuple by `row_units` (L when not positive) modulo the encoder's lattice modulus.
ConfigResult<std::vector<std::uint8_t>> build_imgloader_row(const DirectPrintEncoderParameters& encoder,
                                                            const std::vector<std::uint8_t>& row,
                                                            std::int64_t file_row_bytes, std::int64_t row_units,
                                                            std::int32_t direction);

struct ColorBarParts {
  std::vector<std::uint8_t> left;
  std::vector<std::uint8_t> right;
};
ConfigResult<ColorBarParts> build_colorbar_parts(const DirectPrintProfile& profile, const DirectPrintRasterGeometry& geometry,
                                                 const std::vector<std::uint8_t>& halftone, std::int32_t provider_row,
                                                 std::int32_t wetting_group);

inline constexpr const char* kEncoderStopped =
    "Direct-print pass encoding was stopped by the operator's forced disconnect request.";

// The pass raster of pass `pass_index`: payload_len bytes, or empty bytes and the reason in `error`.
std::vector<std::uint8_t> encode_direct_print_pass(const DirectPrintJobPlan& plan, std::uint32_t pass_index,
                                                   const EncoderStop& stop, std::string& error);

}  // namespace ryn::direct_print
