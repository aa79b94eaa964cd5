/*
 * Applies a finished choke context to channel planes: colour values grow into or are copied to
 * pixels around them, and white values are eroded. The device_fused overloads compute one pixel
 * and report which pixel supplied it, device_bulk and hybrid_erosion rewrite a whole plane, and
 * hybrid_white_row produces a span of one row. The context is only read, and its planes may be
 * empty, so a size test comes before each lookup and picks the fallback. Ring neighbours are read
 * from unmodified values, which is why the whole-plane passes that use the ring copy their input
 * first.
 */
#include "rip/engine/choke_rules.h"

#include <algorithm>
#include <cstdlib>

#include "core/vector_clones.h"
#include "rip/engine/row_loops.h"

namespace ryn::choke_rules {
namespace {

// False for each index of an empty plane, so a plane the context build left out reads as "not set"
// instead of being indexed.
bool covers(const std::vector<std::uint8_t>& plane, std::size_t i) { return i < plane.size(); }

// Without a weight plane, a colour pixel counts as 255, which stops growth, and any other pixel as
// 0, which lets the full ring maximum through.
std::uint8_t weight_at(const ChokeContext& c, std::size_t i) {
  if (covers(c.choke_weight, i)) return c.choke_weight[i];
  return covers(c.colour_present, i) && c.colour_present[i] ? 255 : 0;
}

template <class T>
struct Adaptive {
  T value;
  // Index of the supplying pixel in the whole plane, not in the window passed in; kOwn when no
  // other pixel supplied the value.
  std::int64_t at;
};

// `i` is a whole-plane index and `origin` the index of the first element of `plane`. A kept colour
// pixel returns its own value; a kept pixel without colour takes that of its nearest source, or 0
// if it has none.
template <class T>
Adaptive<T> adaptive_value(const ChokeContext& c, const T* plane, std::size_t i,
                           std::size_t origin = 0, T empty = T(0)) {
  // Outside the keep, the value is capped at `empty`: with `empty` 3, an own value of 5 becomes 3
  // and 2 stays 2.
  if (!covers(c.colour_keep, i) || c.colour_keep[i] == 0)
    return {std::min(plane[i - origin], empty), kOwn};
  if (covers(c.colour_present, i) && c.colour_present[i]) return {plane[i - origin], kOwn};
  const std::size_t n = std::size_t{c.width} * c.height;
  if (i < c.nearest_source.size()) {
    // The window must also hold the source's row, since `k` is rebased by `origin` just as `i` is.
    const std::uint32_t k = c.nearest_source[i];
    if (k != ChokeContext::kNoSource && k < n)
      return {plane[k - origin], static_cast<std::int64_t>(k)};
  }
  return {T(0), kOwn};
}

// Production growth in float: the ring maximum scaled down by the pixel's weight.
float grow_float(float v, std::uint8_t w, float m) {
  if (m <= 0.0f) return v;
  if (w > 0) {
    // Weight 51 leaves 204/255 of the maximum, so 100 becomes 80; weight 255 leaves nothing.
    m = m * static_cast<float>(255 - w) / 255.0f;
    if (m <= 0.0f) return v;
  }
  return std::min(255.0f, std::max(0.0f, std::min(255.0f, v)) + m);
}

// The same growth in fixed point, where full scale is 65280 (255 x 256). For m up to that, the
// product below fits in 32 bits.
std::uint32_t grow_fixed(std::uint32_t v, std::uint8_t w, std::uint32_t m) {
  if (m == 0) return v;
  if (w > 0) {
    // Adding 127 rounds to nearest: m = 25600 with weight 51 gives 20480, while m = 1 with weight
    // 200 gives 0 and leaves the pixel alone.
    m = (m * static_cast<std::uint32_t>(255 - w) + 127) / 255;
    if (m == 0) return v;
  }
  return std::min(std::min(v, 65280u) + m, 65280u);
}

bool erosion_exempt(const ChokeContext& c, std::size_t i) {
  return (covers(c.protected_pixels, i) && c.protected_pixels[i]) ||
         (c.light_protected.size() == std::size_t{c.width} * c.height && c.light_protected[i]);
}

// acc[k] = min(acc[k], from[k]), in the argument order of the rule's own min, so that the values
// are the same to the bit; the AVX2 copy takes 8 columns a step.
QELVO_AVX2_CLONE void min_into(std::uint32_t* acc, const std::uint32_t* from, std::size_t n) {
  for (std::size_t k = 0; k < n; ++k) acc[k] = std::min(acc[k], from[k]);
}
// std::min returns its first argument when both compare equal, so an accumulated 0 is not replaced
// by -0.
QELVO_AVX2_CLONE void min_into(float* acc, const float* from, std::size_t n) {
  for (std::size_t k = 0; k < n; ++k) acc[k] = std::min(acc[k], from[k]);
}

// The rule of a white pixel, min(own, every ring neighbour) and 0 where a neighbour lies outside
// the plane, is the same taken offset by offset over the row: a min never grows back, and the
// rule's early stop at 0 ends where every later min would stay (the plane holds no value below
// 0).
template <class T>
void white_row(const ChokeContext& c, const T* plane, std::uint32_t row0, std::uint32_t y,
               std::uint32_t first, std::uint32_t end, T* out) {
  const std::uint32_t W = c.width;
  if (end > W) end = W;
  if (end <= first) return;
  const std::size_t n = end - first;
  const T* own = plane + std::size_t{y - row0} * W;
  // out[0] is column `first`. `out` must not overlap `plane`, whose own and neighbour rows are
  // still read below.
  std::copy(own + first, own + end, out);
  if (c.white_keep.size() != std::size_t{W} * c.height) return;  // no keep: nothing applies
  for (const auto& o : c.ring_offsets) {
    const std::int64_t ny = std::int64_t{y} + o.dy;
    if (ny < 0 || ny >= c.height) {
      // No later offset can raise a 0, so the loop ends, but the keep pass below must still run
      // because it restores exempt pixels.
      std::fill(out, out + n, T(0));
      break;
    }
    // Columns whose neighbour lies inside the plane: [lo, hi).
    const std::int64_t lo = std::clamp<std::int64_t>(-std::int64_t{o.dx}, first, end);
    // With W = 10 over the full row, dx = 3 gives [0, 7) and dx = -2 gives [2, 10). Using `lo` as
    // the lower bound keeps the range from turning negative when no column qualifies.
    const std::int64_t hi = std::clamp<std::int64_t>(std::int64_t{W} - o.dx, lo, end);
    std::fill(out, out + (lo - first), T(0));
    std::fill(out + (hi - first), out + n, T(0));
    const T* from = plane + static_cast<std::size_t>(ny - row0) * W;
    min_into(out + (lo - first), from + lo + o.dx, static_cast<std::size_t>(hi - lo));
  }
  const std::size_t row = std::size_t{y} * W;
  // The keep test comes first: a pixel outside the keep becomes 0 even if it is exempt, and an
  // exempt pixel inside it gets its uneroded value back.
  for (std::uint32_t x = first; x < end; ++x) {
    const std::size_t i = row + x;
    if (c.white_keep[i] == 0) {
      out[x - first] = T(0);
    } else if (erosion_exempt(c, i)) {
      out[x - first] = own[x];
    }
  }
}

template <class T>
void erode(const ChokeContext& c, T* plane, std::uint32_t threads) {
  const std::size_t n = std::size_t{c.width} * c.height;
  if (c.white_keep.size() != n) return;
  // Rows are written while other threads read them as neighbours, so all reads go to this
  // snapshot; each thread writes only its own rows.
  const std::vector<T> copy(plane, plane + n);
  parallel_for_rows(c.height, threads, [&](std::uint32_t y0, std::uint32_t y1) {
    for (std::uint32_t y = y0; y < y1; ++y)
      white_row(c, copy.data(), 0, y, 0, c.width, plane + std::size_t{y} * c.width);
  });
}

}  // namespace

// `plane` starts at row `row0` and must hold the rows the ring or the nearest source reads. The
// cheap exits come before the ring scan, which runs only for pixels that can still grow.
FusedFloat device_fused(const ChokeContext& c, const float* plane, std::uint32_t row0,
                        std::uint32_t x, std::uint32_t y, float empty) {
  const std::size_t origin = std::size_t{row0} * c.width;
  const std::size_t i = std::size_t{y} * c.width + x;
  const float v = plane[i - origin];
  if (c.adaptive) {
    const auto a = adaptive_value(c, plane, i, origin, empty);
    return {a.value, a.at};
  }
  // No colour within the ring: nothing to spread (the neighbours hold at most the entry 0).
  if (covers(c.colour_reach, i) && c.colour_reach[i] == 0)
    return {v, v <= 0.0f ? kZeroThreshold : kOwn};
  if (covers(c.protected_pixels, i) && c.protected_pixels[i]) return {v, kOwn};
  const std::uint8_t w = weight_at(c, i);
  if (w == 255 || v >= 255.0f) return {v, kOwn};
  std::int64_t at = kOwn;
  const float m = c.ring_max<float>(static_cast<std::int32_t>(x), static_cast<std::int32_t>(y),
                                    plane, 0.0f, &at, row0);
  const float out = grow_float(v, w, m);
  if (out <= 0.0f) return {out, kZeroThreshold};
  // The neighbour is reported only when the pixel had no value itself: at weight 0 and a maximum
  // of 100, v = 0 gives 100 from `at`, while v = 50 gives 150 as kOwn.
  return {out, (v <= 0.0f && out != v) ? at : kOwn};
}

FusedFixed device_fused(const ChokeContext& c, const std::uint32_t* plane, std::uint32_t row0,
                        std::uint32_t x, std::uint32_t y, std::uint32_t empty) {
  const std::size_t origin = std::size_t{row0} * c.width;
  const std::size_t i = std::size_t{y} * c.width + x;
  const std::uint32_t v = plane[i - origin];
  if (c.adaptive) {
    const auto a = adaptive_value(c, plane, i, origin, empty);
    return {a.value, a.at};
  }
  if (covers(c.colour_reach, i) && c.colour_reach[i] == 0) return {v, v == 0 ? kZeroThreshold : kOwn};
  if (covers(c.protected_pixels, i) && c.protected_pixels[i]) return {v, kOwn};
  const std::uint8_t w = weight_at(c, i);
  if (w == 255 || v >= 65280) return {v, kOwn};
  std::int64_t at = kOwn;
  std::uint32_t m = 0;
  const auto xi = static_cast<std::int32_t>(x), yi = static_cast<std::int32_t>(y);
  if (xi >= c.interior_x_begin && xi < c.interior_x_end && yi >= c.interior_y_begin &&
      yi < c.interior_y_end) {
    // Every ring offset stays inside the plane here, so no bounds test is needed.
    const std::uint32_t* p = plane + (i - origin);
    for (const auto& o : c.ring_offsets) {
      // Window rows keep the full width, so `linear` works from any `row0`: at width 100, dy = -1
      // and dx = 2 give -98.
      const std::uint32_t s = p[o.linear];
      // The strict comparison keeps the first maximum in ring order, as ring_max does, so both
      // branches report the same source.
      if (s > m) {
        m = s;
        at = static_cast<std::int64_t>(i) + o.linear;
      }
    }
  } else {
    m = c.ring_max<std::uint32_t>(xi, yi, plane, 0u, &at, row0);
  }
  const std::uint32_t out = grow_fixed(v, w, m);
  if (out == 0) return {0, kZeroThreshold};
  return {out, (v == 0 && out != v) ? at : kOwn};
}

// Gives values only, without sources; a plane shorter than width x height is left untouched.
void device_bulk(const ChokeContext& c, std::vector<float>& plane) {
  const std::size_t n = std::size_t{c.width} * c.height;
  if (plane.size() < n || n == 0) return;
  if (c.adaptive) {
    // Sources are colour pixels, which this pass never changes, so it can run in place.
    for (std::size_t i = 0; i < n; ++i) plane[i] = adaptive_value(c, plane.data(), i).value;
    return;
  }
  // Growing from already grown pixels would carry colour further than one ring radius, so the
  // maxima are read from this copy.
  const std::vector<float> copy(plane.begin(), plane.begin() + static_cast<std::ptrdiff_t>(n));
  for (std::uint32_t y = 0; y < c.height; ++y) {
    for (std::uint32_t x = 0; x < c.width; ++x) {
      const std::size_t i = std::size_t{y} * c.width + x;
      const float v = copy[i];
      if (covers(c.protected_pixels, i) && c.protected_pixels[i]) continue;
      const std::uint8_t w = weight_at(c, i);
      if (w == 255 || v >= 255.0f) continue;
      const float m = c.ring_max<float>(static_cast<std::int32_t>(x), static_cast<std::int32_t>(y),
                                        copy.data(), 0.0f, nullptr);
      plane[i] = grow_float(v, w, m);
    }
  }
}

void hybrid_erosion(const ChokeContext& c, float* plane, std::uint32_t threads) { erode(c, plane, threads); }
void hybrid_erosion(const ChokeContext& c, std::uint32_t* plane, std::uint32_t threads) {
  erode(c, plane, threads);
}

void hybrid_white_row(const ChokeContext& c, const float* plane, std::uint32_t row0, std::uint32_t y,
                      std::uint32_t first, std::uint32_t end, float* out) {
  white_row(c, plane, row0, y, first, end, out);
}
void hybrid_white_row(const ChokeContext& c, const std::uint32_t* plane, std::uint32_t row0,
                      std::uint32_t y, std::uint32_t first, std::uint32_t end, std::uint32_t* out) {
  white_row(c, plane, row0, y, first, end, out);
}

// Rows the ring reaches above or below a pixel, 0 for an empty ring. With dy from -3 to 3, row 10
// reads rows 7 to 13, which a window passed with `row0` must hold as far as they exist.
std::uint32_t ring_reach_rows(const ChokeContext& c) {
  std::uint32_t m = 0;
  for (const auto& o : c.ring_offsets) m = std::max(m, static_cast<std::uint32_t>(std::abs(o.dy)));
  return m;
}

}  // namespace ryn::choke_rules
