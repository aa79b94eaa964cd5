#pragma once

// Drop maps and the screening rule: a linearised ink amount and a mask threshold give a 2-bit drop
// code (0 none, 1 small, 2 medium, 3 large).

#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/large_buffer.h"
#include "rip/engine/choke_rules.h"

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

// The rule of screen_code_fixed in plain arithmetic, the form the row loops vectorise: values above
// 65280 screen like 65280 (level 3). The clamp is its one comparison: the levels come from carries
// and the dot from a sign, so that a build with the fuzzer's comparison tracing makes one call for
// each pixel rather than six.
inline std::uint8_t screen_code_fixed_arith(std::uint32_t v, std::uint8_t threshold) {
  const std::uint32_t c = v < 65280u ? v : 65280u;
  // c < 2^16: c + 2^16 - t carries into bit 16 exactly when c >= t (t = 21760, 43520, 65280).
  const std::uint32_t level = ((c + 43776u) >> 16) + ((c + 22016u) >> 16) + ((c + 256u) >> 16);
  const std::uint32_t rem = c - level * 21760u;
  // Both products are below 2^23, so their difference is negative exactly when rem x 255 is the
  // larger. Level 3 leaves no remainder, so the code is at most 3.
  const auto dot = static_cast<std::uint32_t>(static_cast<std::int32_t>(threshold * 21760u) -
                                              static_cast<std::int32_t>(rem * 255u)) >>
                   31;
  return static_cast<std::uint8_t>(level + dot);
}

// out[i] = screen_code_fixed(values[i], thresholds[i]) for i < n.
void screen_row_fixed(const std::uint32_t* values, const std::uint8_t* thresholds, std::uint8_t* out,
                      std::size_t n);

// The thresholds of n consecutive device columns from a mask row that repeats every tile_w
// columns: out[i] = mask_row[(start + i) mod tile_w]; all 0 for a null row.
void tile_mask_row(const std::uint8_t* mask_row, std::uint32_t tile_w, std::uint32_t start,
                   std::uint8_t* out, std::size_t n);

// The first index in [i, n) whose flag is non-zero (n when none), eight flags at a time.
inline std::size_t next_flag(const std::uint8_t* flags, std::size_t i, std::size_t n) {
  while (i + 8 <= n) {
    std::uint64_t word;
    std::memcpy(&word, flags + i, 8);
    if (word != 0) break;
    i += 8;
  }
  while (i < n && flags[i] == 0) ++i;
  return i;
}

// Columns [first, end) of device row y of a channel screened under a device-domain choke context
// (production or adaptive): out[x] = screen_code_fixed(v, t) for the value v and threshold source
// of choke_rules::device_fused(c, plane, row0, x, y), where the pixel's own threshold is
// thresholds[x], another pixel's is remote(plane index) and a zero threshold is 0. `plane` holds
// the plane's rows from `row0` on (every row the choke reads around row y). `thresholds` (the row's
// own, indexed by column), `values` and `flags` (at least end - first entries each) are working
// rows and are changed. `empty` is the channel's 8.8 value for 0 (see device_fused).
template <class RemoteThreshold>
void screen_row_device_choke(const ChokeContext& c, const std::uint32_t* plane, std::uint32_t row0,
                             std::uint32_t y, std::uint32_t first, std::uint32_t end,
                             std::uint8_t* thresholds, std::uint32_t* values, std::uint8_t* flags,
                             const RemoteThreshold& remote, std::uint8_t* out,
                             std::uint32_t empty = 0) {
  if (end <= first) return;
  const std::size_t n = std::size_t{c.width} * c.height;
  const std::size_t row = std::size_t{y} * c.width + first;
  const std::uint32_t* p = plane + (std::size_t{y - row0} * c.width + first);
  const std::uint32_t count = end - first;
  // Per column: 0 when the pixel's value and own threshold are final, 1 when device_fused decides.
  bool all = false;
  // The production rule screens the plane's row as it is first, then the columns device_fused
  // decides one by one; the other rules screen `values`.
  bool from_plane = false;
  if (c.adaptive) {
    if (c.colour_keep.size() != n || c.colour_present.size() != n) {
      all = true;
    } else {
      // Outside the colour keep the value is at most the channel's value for 0; colour pixels
      // keep their own value and threshold; the others take their nearest source's.
      const std::uint8_t* keep = c.colour_keep.data() + row;
      const std::uint8_t* present = c.colour_present.data() + row;
      for (std::uint32_t k = 0; k < count; ++k)
        values[k] = keep[k] != 0 ? p[k] : std::min(p[k], empty);
      for (std::uint32_t k = 0; k < count; ++k) flags[k] = (keep[k] != 0) & (present[k] == 0);
    }
  } else if (c.colour_reach.size() != n || c.choke_weight.size() != n) {
    all = true;
  } else {
    // The value and own threshold stay outside the reach (no colour to spread there) and at
    // full weight, which every protected pixel has; device_fused decides the rest (and keeps a
    // protected pixel of a context built otherwise as it is).
    const std::uint8_t* reach = c.colour_reach.data() + row;
    const std::uint8_t* weight = c.choke_weight.data() + row;
    for (std::uint32_t k = 0; k < count; ++k) flags[k] = (reach[k] != 0) & (weight[k] != 255);
    from_plane = true;
    screen_row_fixed(p, thresholds + first, out + first, count);
  }
  if (all) std::fill(flags, flags + count, std::uint8_t{1});
  for (std::size_t k = next_flag(flags, 0, count); k < count; k = next_flag(flags, k + 1, count)) {
    const auto x = static_cast<std::uint32_t>(first + k);
    const auto r = choke_rules::device_fused(c, plane, row0, x, y, empty);
    if (r.at == choke_rules::kZeroThreshold) thresholds[x] = 0;
    else if (r.at >= 0) thresholds[x] = remote(r.at);
    if (from_plane) out[x] = screen_code_fixed_arith(r.value, thresholds[x]);
    else values[k] = r.value;
  }
  if (!from_plane) screen_row_fixed(values, thresholds + first, out + first, count);
}

}  // namespace ryn
