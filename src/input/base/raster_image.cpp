/*
 * Works out buffer and target sizes for raster decodes, shrinks finished RGBA pixels and finds the
 * box around the visible ones. Sizes are multiplied in 64 bits or in floating point, because the
 * product of two 32-bit sides can exceed 32 bits. The box is gathered band by band, so a caller
 * need not hold the whole image; its result is complete only after the last band.
 */
#include "input/base/raster_image.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace ryn {

RgbaBufferLayout rgba_buffer_layout(std::uint32_t width, std::uint32_t height,
                                    std::uint64_t pixel_cap, std::uint64_t byte_cap,
                                    std::string_view label) {
  const std::string prefix(label);
  if (width == 0 || height == 0) throw std::runtime_error(prefix + ": empty image dimensions");
  // Each size refusal names the size the file claims.
  const std::string size = std::to_string(width) + " x " + std::to_string(height) + " pixels";
  // This limit keeps the stride within 32 bits: 1073741823 * 4 = 4294967292. It also keeps the
  // 64-bit byte count below from wrapping.
  if (width > kMaxRgbaRowPixels) {
    throw std::runtime_error(prefix + ": image row is too wide (" + size + ")");
  }
  const std::uint64_t pixels = static_cast<std::uint64_t>(width) * height;
  if (pixels > pixel_cap) {
    throw std::runtime_error(prefix + ": image exceeds pixel cap (" + size + ": " +
                             std::to_string(pixels) + " > " + std::to_string(pixel_cap) + ")");
  }
  const std::uint64_t bytes = pixels * 4;
  // The second test holds whatever cap the caller passes, since the layout also returns the byte
  // count as 32 bits.
  if (bytes > byte_cap || bytes > 4294967295ull) {
    throw std::runtime_error(prefix + ": image exceeds RGBA buffer cap (" + size + ")");
  }
  return {width * 4u, static_cast<std::uint32_t>(bytes), bytes};
}

ScaledDecodeTarget compute_scaled_decode_target(std::uint32_t width, std::uint32_t height,
                                                std::int32_t target, std::int32_t mode) {
  const double w = width;
  const double h = height;
  double f = 1.0;
  const double short_side = std::min(w, h);
  // The scale only ever shrinks. A 6000 x 4000 source with target 1000 gets 0.25, so 1500 x 1000;
  // a source already small enough keeps 1.0.
  if (target > 0 && short_side > target) f = static_cast<double>(target) / short_side;
  const std::uint64_t budget = mode != 0 ? kLargePixelBudget : kPreviewPixelBudget;
  const double area = (w * f) * (h * f);
  // The square root spreads the cut over both sides: an area four times the budget halves each.
  if (area > static_cast<double>(budget)) f *= std::sqrt(static_cast<double>(budget) / area);
  double long_cap = 512.0;
  if (target > 0) {
    // In mode 0, target 100 gives 512, 1000 gives 4000 and 2000 stops at 4096; in the other modes
    // 2000 gives 8000.
    long_cap = std::min(std::max(4.0 * target, 512.0), mode != 0 ? 16384.0 : 4096.0);
  }
  const double long_side = std::max(w, h) * f;
  if (long_side > long_cap) f *= long_cap / long_side;
  ScaledDecodeTarget out;
  // Very thin images would round to nothing: 10000 x 1 capped at 512 has a height of 0.05, which
  // is raised to 1.
  out.width = static_cast<std::uint32_t>(std::max(1L, std::lround(w * f)));
  out.height = static_cast<std::uint32_t>(std::max(1L, std::lround(h * f)));
  out.pixel_budget = budget;
  return out;
}

std::vector<std::uint8_t> resample_rgba_nearest(const std::vector<std::uint8_t>& source,
                                                std::uint32_t sw, std::uint32_t sh,
                                                std::uint32_t tw, std::uint32_t th) {
  if (sw == 0 || sh == 0 || tw == 0 || th == 0) return {};
  if (source.size() != static_cast<std::uint64_t>(sw) * sh * 4) {
    throw std::runtime_error("libpng scaled decode: source RGBA size mismatch");
  }
  std::vector<std::uint8_t> out(static_cast<std::size_t>(tw) * th * 4);
  // The source column of each target column is worked out once and reused for every row. From 5
  // columns to 3 it picks 0, 1 and 3.
  std::vector<std::uint32_t> columns(tw);
  for (std::uint32_t x = 0; x < tw; ++x) {
    columns[x] = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(static_cast<std::uint64_t>(sw) * x / tw, sw - 1));
  }
  for (std::uint32_t y = 0; y < th; ++y) {
    const auto sy = std::min<std::uint64_t>(static_cast<std::uint64_t>(sh) * y / th, sh - 1);
    const std::uint8_t* src_row = source.data() + sy * sw * 4;
    std::uint8_t* dst = out.data() + static_cast<std::size_t>(y) * tw * 4;
    for (std::uint32_t x = 0; x < tw; ++x, dst += 4) {
      std::copy_n(src_row + static_cast<std::size_t>(columns[x]) * 4, 4, dst);
    }
  }
  return out;
}

void AlphaBoxAccumulator::add_rows(const std::uint8_t* rgba, std::uint32_t first_row,
                                   std::uint32_t rows) {
  for (std::uint32_t r = 0; r < rows; ++r) {
    // Starts at the first pixel's alpha byte and then moves 4 bytes at a time, so colour is never
    // looked at.
    const std::uint8_t* px = rgba + static_cast<std::size_t>(r) * width_ * 4 + 3;
    const std::uint32_t y = first_row + r;
    for (std::uint32_t x = 0; x < width_; ++x, px += 4) {
      if (*px == 0) continue;
      found_ = true;
      min_x_ = std::min(min_x_, x);
      max_x_ = std::max(max_x_, x);
      min_y_ = std::min(min_y_, y);
      max_y_ = std::max(max_y_, y);
    }
  }
  // Reported once per non-empty band, after its scan; the count is held to the image's height.
  if (progress_ && rows != 0) progress_(std::min(first_row + rows, height_), height_);
}

AlphaCropBox AlphaBoxAccumulator::result() const {
  // Without a visible pixel the minimums still hold the image's size and the maximums 0, so the
  // subtraction below would wrap.
  if (!found_) return {};
  if (min_x_ == 0 && min_y_ == 0 && max_x_ == width_ - 1 && max_y_ == height_ - 1) return {};
  // Both ends are inclusive, hence the + 1: columns 10 to 19 make a width of 10.
  return {min_x_, min_y_, max_x_ - min_x_ + 1, max_y_ - min_y_ + 1};
}

}  // namespace ryn
