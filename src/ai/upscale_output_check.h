#pragma once

// Whether an upscaler output can be used, and the source-alpha guard that keeps the upscaled
// image from being more opaque than its source. Stateless; any thread.

#include <cstdint>
#include <string>
#include <vector>

#include "input/base/raster_image.h"

namespace ryn {

struct SourceAlphaGuardResult {
  bool applied = false;       // the source has real transparency
  std::uint64_t limited = 0;  // output pixels whose alpha was lowered
  std::uint64_t cleared = 0;  // fully transparent output pixels whose colour was blanked
};

// True for a usable PNG; else false with the reason in `error` (when given). Limits of 0 mean
// those of check_upscale_pixel_limits. Never throws. Only a reduced copy (short side at most 512)
// is decoded for the transparency test.
bool validate_upscale_output(const std::string& path, std::uint64_t max_output_pixels,
                             std::uint32_t max_output_side_px, std::string* error = nullptr);

// Caps each output alpha at the bilinearly sampled source alpha and blanks the colour of pixels
// left fully transparent. Does nothing for a source without transparency or a buffer whose size
// does not match.
SourceAlphaGuardResult apply_source_alpha_guard(std::vector<std::uint8_t>& output,
                                                std::uint32_t output_width,
                                                std::uint32_t output_height,
                                                const RgbaImage& source);

// The source alpha at output pixel (x, y), pixel centres at half-pixel positions; 255 for an
// empty source or output.
std::uint8_t sample_source_alpha(const RgbaImage& source, std::uint32_t x, std::uint32_t y,
                                 std::uint32_t output_width, std::uint32_t output_height);

}  // namespace ryn
