#pragma once

// Small pixel and size rules of the previews: the alpha statistics of an image (transparency
// badges, Auto Crop), the size a preview is scaled down to, the colours ink channels are shown
// in and the conversion of one source pixel of any channel layout into a preview pixel. Pure
// functions; the per-pixel ones never allocate.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/loaded_image.h"

namespace ryn {
struct RasterSourceMetadata;
}

namespace ryn::gui::runtime {

struct AlphaCoverage {
  bool has_transparency = false;
  bool has_soft_alpha = false;
  bool has_visible_pixels = false;
  float soft_alpha_percent = 0.0f;
  // Box of the visible pixels; all 0 when nothing is visible or everything up to the edges is.
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
};

// Rows of 4-byte pixels (stride width x 4) whose fourth byte is alpha (RGBA and BGRA alike).
// A non-positive size or a buffer shorter than width x height x 4 gives the all-zero result.
AlphaCoverage analyze_alpha_coverage(const std::uint8_t* pixels, std::size_t size,
                                     std::int32_t width, std::int32_t height);

// A size packed into one value: width in the low, height in the high 32 bits; 0 means no size.
inline constexpr std::uint64_t pack_preview_size(std::uint32_t width, std::uint32_t height) {
  return static_cast<std::uint64_t>(width) | (static_cast<std::uint64_t>(height) << 32);
}
inline constexpr std::uint32_t packed_preview_width(std::uint64_t packed) {
  return static_cast<std::uint32_t>(packed & 0xFFFFFFFFu);
}
inline constexpr std::uint32_t packed_preview_height(std::uint64_t packed) {
  return static_cast<std::uint32_t>(packed >> 32);
}

// Scales (w, h) down so that the shorter side is at most max_short, then the pixel count at
// most max_pixels, then the longer side at most max_long (0 disables a bound); each side is
// rounded half away from zero and kept at least 1. (0, 0) when either side is 0.
std::uint64_t fit_preview_size(std::uint32_t width, std::uint32_t height, std::int32_t max_short,
                               std::uint64_t max_pixels, std::int32_t max_long);
// fit_preview_size with the default preview bounds 4096, 64,000,000 and 16384.
std::uint64_t bounded_preview_size(std::uint32_t width, std::uint32_t height);

// The ASCII letters and digits of the text, lower-cased, in order.
std::string ink_name_key(std::string_view text);

struct InkPreviewColor {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  bool operator==(const InkPreviewColor&) const = default;
};

// The colour an ink channel is shown in, from its name; unnamed spots take a fallback colour
// by spot index (grey outside 0..9). Light inks are recognised before their full-strength ones.
InkPreviewColor ink_channel_preview_color(const ImageChannel& channel, std::int32_t spot_index);

// One source pixel (one byte per channel in index order) into straight red, green, blue and
// alpha. Colour sources copy their first three channels and take alpha from the alpha (or
// white) channel; ink-separated sources subtract each ink's colour from white, of their spot
// channels only the first `printed_spots` (those the printer prints; the film has nothing of
// the others, white ink alone where no other ink is), and take alpha from their alpha channel
// when they have one. Writes nothing when the metadata has no channels or either pointer is
// null.
void convert_source_pixel_to_preview(const RasterSourceMetadata& metadata,
                                     const std::uint8_t* pixel, std::uint8_t* out,
                                     std::size_t printed_spots);

}  // namespace ryn::gui::runtime
