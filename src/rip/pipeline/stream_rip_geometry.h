#pragma once

// The sheet geometry rules of the streaming RIP: item alignment, source and device sizes with
// their limits, the one source-to-device row mapping every strip uses, halo rows, and the
// whole-plane helpers of the white choke.

#include <cstdint>
#include <string>
#include <vector>

#include "nesting/sheet_layout.h"
#include "rip/engine/choke_context.h"
#include "rip/pipeline/stream_rip_config.h"
#include "settings/device_catalog.h"
#include "settings/job_settings_tokens.h"

namespace ryn {

struct PlacedExtent {
  float width_in = 0.0f;
  float height_in = 0.0f;
};
// Aligns the items inside the configured sheet width by the job's placement mode and margins
// (the nesting's rule) and may lengthen the sheet; returns the placed extent.
PlacedExtent align_rip_sheet_items(Sheet& sheet, const StreamRipConfig& config);

std::uint32_t source_pixels_from_inches(double inches, std::uint32_t dpi, const char* what);
std::uint32_t device_pixels_from_source(std::uint32_t source_px, std::uint32_t src_dpi,
                                        std::uint32_t device_dpi, const char* what);
// Device row of source row `row` on a canvas `rows` source rows high.
std::uint32_t map_source_row_to_device_row(std::uint32_t row, std::uint32_t rows,
                                           std::uint32_t src_dpi, std::uint32_t y_dpi);

std::uint32_t resampling_halo_rows(std::uint32_t src_dpi, const PrintMode& mode,
                                   ResamplingMode color, ResamplingMode white);
// Source rows of halo a strip needs for the device-domain white choke (0 without one); the
// reach of each choke rule is derived in white_choke_halo_source_rows.
std::uint32_t adaptive_choke_halo_rows(std::uint32_t src_dpi, const PrintMode& mode,
                                       WhiteChokeMode choke_mode,
                                       float white_choke_amount_px_at_300dpi,
                                       std::uint32_t min_width_dots, bool device_choke);

std::uint64_t checked_size_add(std::uint64_t a, std::uint64_t b, const char* what);
std::uint64_t checked_size_mul(std::uint64_t a, std::uint64_t b, const char* what);
void require_finite_coordinate(double value, const char* what);
void require_valid_dimension(double value, const char* what);

// "auto", "spot_only", "alpha", "none".
const char* white_generation_mode_token(WhiteGenerationMode mode);

using BytePlanes = std::vector<std::vector<std::uint8_t>>;

// Plane of channel `id` (by the id list, or `fallback` without one) holding at least
// `min_bytes` bytes; nullptr otherwise.
const std::uint8_t* find_channel_plane(const BytePlanes& planes,
                                       const std::vector<std::uint32_t>& ids, std::uint32_t id,
                                       int fallback, std::uint64_t min_bytes);
// Per pixel the maximum over the ink planes (ids 0..19 except W; the first four without ids).
std::vector<std::uint8_t> build_color_occupancy_plane(const BytePlanes& planes,
                                                      const std::vector<std::uint32_t>& ids,
                                                      std::uint32_t width, std::uint32_t height);
// 255 where something is printed: any plane, the white as composed before the underbase
// (`base_white`, may be null) or the spot-white marker (may be null) is above 0; 0 on empty film
// (alpha 0), which the engine keeps free of the ink a linearisation table gives for 0.
std::vector<std::uint8_t> build_film_plane(const BytePlanes& planes, const std::uint8_t* base_white,
                                           const std::uint8_t* marker, std::uint32_t width,
                                           std::uint32_t height);
// 255 where the pixel's approximate lightness is at least the threshold (colour un-premultiplied
// by the alpha plane when one is given).
std::vector<std::uint8_t> build_light_protection_mask(const BytePlanes& planes,
                                                      const std::vector<std::uint32_t>& ids,
                                                      std::uint32_t width, std::uint32_t height,
                                                      float threshold, const std::uint8_t* alpha);

}  // namespace ryn
