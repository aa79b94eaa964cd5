#pragma once

// Drop maps and the screening rule: a linearised ink amount and a mask threshold give a 2-bit drop
// code (0 none, 1 small, 2 medium, 3 large).

#include <cstdint>
#include <vector>

namespace ryn {

// One channel's drop codes at device resolution, row after row from the top.
struct DropMap {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> data;

  // Sizes `data` to width x height zero bytes (empty when a side is 0). Throws std::length_error
  // "DropMap: allocation exceeds 2 GiB cap" above 2^31 bytes.
  void allocate();
};

// The 8.8 fixed-point form of a value as the fast path's tables hold it: clamped to 0..255, x 256,
// + 0.5, truncated; a value that is not finite gives 0.
std::uint32_t screen_value_to_fixed(float value);

// Level = value / 85, one more where the fraction exceeds threshold / 255. Decided on the value's
// 8.8 form by the exact rule of screen_code_fixed, so the float and fixed-point paths give the
// same code for the same value (a single-precision fraction would tip exact ties either way).
std::uint8_t screen_code(float value, std::uint8_t threshold);

// The same rule for 8.8 fixed-point values (value x 256), through two shared 65281-entry tables.
std::uint8_t screen_code_fixed(std::uint32_t v, std::uint8_t threshold);

struct ScreenTables {
  std::vector<std::uint8_t> level;      // v / 21760
  std::vector<std::uint16_t> fraction;  // 256 = no level added
};
// Built on first use, read-only afterwards.
const ScreenTables& screen_tables();

// Approximate CIE L* (0..100) of one CMYK pixel.
float cmyk_lightness_lstar(std::uint8_t c, std::uint8_t m, std::uint8_t y, std::uint8_t k);

inline std::uint8_t screen_code_fixed_with(const ScreenTables& t, std::uint32_t v,
                                           std::uint8_t threshold) {
  if (v > 65280) {
    const std::uint32_t k = v / 21760 + (std::uint32_t{threshold} * 21760 < (v % 21760) * 255 ? 1 : 0);
    return static_cast<std::uint8_t>(k < 3 ? k : 3);
  }
  std::uint8_t k = t.level[v];
  if (k < 3) {
    const std::uint16_t f = t.fraction[v];
    if (f < 256 && f >= threshold) ++k;
  }
  return k;
}

}  // namespace ryn
