/*
 * Turns ink amounts into drop codes and prepares the mask rows that feed that decision. A float is
 * first brought to 8.8 fixed point, then divided by 21760 (85 x 256) into a level and a remainder;
 * a remainder that beats the threshold adds one level. Single pixels go through shared lookup
 * tables and whole rows through plain arithmetic, so both forms have to give the same code for the
 * same input.
 */
#include "rip/engine/screening.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>

#include "core/vector_clones.h"

namespace ryn {

void DropMap::allocate() {
  if (width == 0 || height == 0) {
    data.clear();
    return;
  }
  // Formed in 64 bits: in 32 bits 65536 x 65536 would wrap to 0 and pass under the cap.
  const std::uint64_t bytes = std::uint64_t{width} * height;
  if (bytes > (std::uint64_t{1} << 31)) throw std::length_error("DropMap: allocation exceeds 2 GiB cap");
  assign_large(data, static_cast<std::size_t>(bytes), std::uint8_t{0});
}

std::uint32_t screen_value_to_fixed(float value) {
  // Tested before the clamp because NaN passes through std::clamp unchanged; infinity gives 0 too,
  // not full ink.
  if (!std::isfinite(value)) return 0;
  value = std::clamp(value, 0.0f, 255.0f);
  return static_cast<std::uint32_t>(value * 256.0f + 0.5f);
}

std::uint8_t screen_code(float value, std::uint8_t threshold) {
  return screen_code_fixed(screen_value_to_fixed(value), threshold);
}

const ScreenTables& screen_tables() {
  static const ScreenTables tables = [] {
    ScreenTables t;
    t.level.resize(65281);
    t.fraction.resize(65281);
    for (std::uint32_t v = 0; v <= 65280; ++v) {
      const std::uint32_t level = v / 21760;
      const std::uint32_t rem = v % 21760;
      t.level[v] = static_cast<std::uint8_t>(level);
      if (rem == 0 || level == 3) {
        t.fraction[v] = 256;
      } else {
        // The largest threshold that still adds a level; the -1 makes an exact tie add none. Value
        // 1.0 is v = 256: 256 x 255 = 3 x 21760, so f = 2 and threshold 3 stays at level 0. Value
        // 127.5 is v = 32640, level 1, remainder 10880, f = 127: thresholds 0 to 127 give code 2,
        // higher ones 1.
        const std::uint32_t f = (rem * 255 - 1) / 21760;
        t.fraction[v] = static_cast<std::uint16_t>(f < 255 ? f : 255);
      }
    }
    return t;
  }();
  return tables;
}

std::uint8_t screen_code_fixed(std::uint32_t v, std::uint8_t threshold) {
  return screen_code_fixed_with(screen_tables(), v, threshold);
}

namespace {

// The row loop of screen_row_fixed. Straight-line 32-bit arithmetic per column: the compiler turns
// it into vector code, 4 columns a step at the baseline x86-64 and 8 in the AVX2 copy (unsigned
// 32-bit minimum, compare and multiply are single instructions there).
QELVO_AVX2_CLONE void screen_codes(const std::uint32_t* values, const std::uint8_t* thresholds,
                                   std::uint8_t* out, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) out[i] = screen_code_fixed_arith(values[i], thresholds[i]);
}

}  // namespace

void screen_row_fixed(const std::uint32_t* values, const std::uint8_t* thresholds, std::uint8_t* out,
                      std::size_t n) {
  screen_codes(values, thresholds, out, n);
}

void tile_mask_row(const std::uint8_t* mask_row, std::uint32_t tile_w, std::uint32_t start,
                   std::uint8_t* out, std::size_t n) {
  if (mask_row == nullptr || tile_w == 0) {
    std::fill(out, out + n, std::uint8_t{0});
    return;
  }
  std::size_t done = 0;
  // Only the first run can start inside the tile. With tile_w 5, start 13 and n 9 the runs are 2,
  // 5 and 2 columns.
  std::uint32_t col = start % tile_w;
  while (done < n) {
    const std::size_t run = std::min<std::size_t>(n - done, tile_w - col);
    std::copy(mask_row + col, mask_row + col + run, out + done);
    done += run;
    col = 0;
  }
}

float cmyk_lightness_lstar(std::uint8_t c, std::uint8_t m, std::uint8_t y, std::uint8_t k) {
  const float s = 0.003921569f;
  const float fc = c * s, fm = m * s, fy = y * s, fk = k * s;
  const float Y = 0.2126f * (1.0f - fc) * (1.0f - fk) + 0.7152f * (1.0f - fm) * (1.0f - fk) +
                  0.0722f * (1.0f - fy) * (1.0f - fk);
  const float f = Y > 0.008856f ? std::cbrt(Y) : 7.787f * Y + 0.13793103f;
  const float l = 116.0f * f - 16.0f;
  return l < 0.0f ? 0.0f : (l > 100.0f ? 100.0f : l);
}

}  // namespace ryn
