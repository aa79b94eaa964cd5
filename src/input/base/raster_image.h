#pragma once

// Records of the plain raster decoders (PNG, JPEG, BMP, WebP) and the size rules they share:
// the RGBA buffer caps and the target size of a scaled decode.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "input/base/icc_profile_name.h"

namespace ryn {

// Header-only answer of a probe.
struct RasterProbeInfo {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  float dpi_x = 96.0f;
  float dpi_y = 96.0f;
  bool has_alpha = false;
  // The colour profile the file carries (PNG iCCP, JPEG APP2); reported, never used to convert.
  EmbeddedProfile embedded_profile;
  // What the operator is told of the resolution the file states (one no artwork has, which the
  // reader did not use, or one that prints it under a tenth of an inch: resolution_note); empty
  // otherwise.
  std::string resolution_note;
};

// A decoded 8-bit image: width x height x 4 bytes, R G B A, rows top to bottom; A is 255 for
// sources without alpha. One resolution for both axes, 96 when the file states none.
struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  float dpi = 96.0f;
  bool has_alpha = false;
  std::vector<std::uint8_t> pixels;
};

// Bounding box of the visible pixels; all zero means there is nothing to crop.
struct AlphaCropBox {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const AlphaCropBox&) const = default;
};

struct RgbaBufferLayout {
  std::uint32_t stride = 0;
  std::uint32_t byte_size = 0;
  std::uint64_t byte_size_64 = 0;
};

struct ScaledDecodeTarget {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint64_t pixel_budget = 0;
};

// Caps of every full decode: wider rows or more pixels are never allocated.
inline constexpr std::uint32_t kMaxRgbaRowPixels = 1073741823u;  // 2^30 - 1: width * 4 fits u32
inline constexpr std::uint64_t kRgbaPixelCap = 512000000ull;
inline constexpr std::uint64_t kRgbaByteCap = 2048000000ull;
// Scaled decodes: previews (mode 0) and processing copies (mode != 0).
inline constexpr std::uint64_t kPreviewPixelBudget = 2000000ull;
inline constexpr std::uint64_t kLargePixelBudget = 64000000ull;

// Checks, in this order: empty size, row too wide, pixel cap, byte cap (and 4 GiB - 1); throws
// std::runtime_error "<label>: ..." naming the limit.
RgbaBufferLayout rgba_buffer_layout(std::uint32_t width, std::uint32_t height,
                                    std::uint64_t pixel_cap, std::uint64_t byte_cap,
                                    std::string_view label);

// The target of a scaled decode of a w x h source: short side to `target` (when > 0), then the
// pixel budget of the mode, then the long-side cap; sides rounded half away from zero, >= 1.
ScaledDecodeTarget compute_scaled_decode_target(std::uint32_t width, std::uint32_t height,
                                                std::int32_t target, std::int32_t mode);

// Nearest-neighbour resample of RGBA pixels; empty when any size is 0. Throws
// "libpng scaled decode: source RGBA size mismatch" when the source has the wrong size.
std::vector<std::uint8_t> resample_rgba_nearest(const std::vector<std::uint8_t>& source,
                                                std::uint32_t source_width,
                                                std::uint32_t source_height,
                                                std::uint32_t target_width,
                                                std::uint32_t target_height);

// Bounding box of pixels whose alpha is not 0 in a band of RGBA rows, accumulated over bands.
// Told the rows read so far and the image's height as a scan goes on (a long read shows how far
// it got); it must not throw.
using RowScanProgress = std::function<void(std::uint32_t rows_done, std::uint32_t rows)>;

class AlphaBoxAccumulator {
 public:
  AlphaBoxAccumulator(std::uint32_t width, std::uint32_t height, RowScanProgress progress = {})
      : width_(width), height_(height), min_x_(width), min_y_(height), progress_(std::move(progress)) {}
  void add_rows(const std::uint8_t* rgba, std::uint32_t first_row, std::uint32_t rows);
  // Zero box when nothing is visible or everything up to the edges is.
  AlphaCropBox result() const;

 private:
  std::uint32_t width_;
  std::uint32_t height_;
  std::uint32_t min_x_;
  std::uint32_t min_y_;
  std::uint32_t max_x_ = 0;
  std::uint32_t max_y_ = 0;
  bool found_ = false;
  RowScanProgress progress_;
};

}  // namespace ryn
