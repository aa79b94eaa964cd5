#pragma once

// Source-to-device sampling: nearest-neighbour indices, the edge test, and the 8.24 fixed-point
// area spans that the fast strip path and the choke context use.

#include <cstdint>
#include <vector>

namespace ryn {

// Covered interval [start, end) of one device column or row in source units x 2^24.
struct FixedSpan {
  std::uint32_t first = 0;
  std::uint32_t last = 0;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::uint64_t length = 0;
};

inline constexpr std::uint64_t kFixedOne = std::uint64_t{1} << 24;

std::uint32_t nearest_source_index(std::uint32_t i, std::uint32_t dev_n, std::uint32_t src_n);

// True when the clipped 3 x 3 neighbourhood of (x, y) holds a value above 2 and one of 2 or less.
bool is_edge_pixel(const std::uint8_t* plane, std::uint32_t width, std::uint32_t height,
                   std::uint32_t x, std::uint32_t y);

// is_edge_pixel of every pixel of rows [first, end) of the plane, as 1 or 0, into out (row first at
// out[0], `width` bytes a row). Row by row: the 3 x 3 maximum and minimum of each pixel, clipped
// at the plane's sides, are above 2 and at most 2 exactly when the neighbourhood holds both kinds.
void edge_mask_rows(const std::uint8_t* plane, std::uint32_t width, std::uint32_t height,
                    std::uint32_t first, std::uint32_t end, std::uint8_t* out);

std::vector<FixedSpan> build_fixed_column_spans(std::uint32_t src_width, std::uint32_t dev_width,
                                                std::uint32_t src_dpi, std::uint32_t x_dpi);
std::vector<FixedSpan> build_fixed_row_spans(std::uint32_t rows, std::uint32_t y0,
                                             std::uint32_t dev_y0, std::uint32_t n,
                                             std::uint32_t src_dpi, std::uint32_t y_dpi);
// The same into `spans`, whose storage is reused.
void build_fixed_column_spans(std::uint32_t src_width, std::uint32_t dev_width, std::uint32_t src_dpi,
                              std::uint32_t x_dpi, std::vector<FixedSpan>& spans);
void build_fixed_row_spans(std::uint32_t rows, std::uint32_t y0, std::uint32_t dev_y0, std::uint32_t n,
                           std::uint32_t src_dpi, std::uint32_t y_dpi, std::vector<FixedSpan>& spans);

// Area average of the values u[first..last] over a span (the two-value and copy shortcuts give the
// same result as the general sum).
template <class Get>
std::uint32_t fixed_span_average(const FixedSpan& s, Get&& u) {
  if (s.length == 0) return 0;
  if (s.first == s.last) return u(s.first);
  if (s.last == s.first + 1) {
    const std::uint64_t split = std::uint64_t{s.last} * kFixedOne;
    return static_cast<std::uint32_t>(((split - s.start) * u(s.first) + (s.end - split) * u(s.last) +
                                       s.length / 2) / s.length);
  }
  std::uint64_t sum = 0;
  for (std::uint32_t k = s.first; k <= s.last; ++k) {
    const std::uint64_t lo = std::max<std::uint64_t>(s.start, std::uint64_t{k} * kFixedOne);
    const std::uint64_t hi = std::min<std::uint64_t>(s.end, std::uint64_t{k + 1} * kFixedOne);
    if (hi > lo) sum += std::uint64_t{u(k)} * (hi - lo);
  }
  return static_cast<std::uint32_t>((sum + s.length / 2) / s.length);
}

// A span of at most two source values as the weights fixed_span_average gives them: its area
// average is (first_weight u(first) + second_weight u(second) + length / 2) / length, with no
// test of the span's shape (one value: its whole length on it, the second weight 0).
struct TwoTapSpan {
  std::uint32_t first = 0;
  std::uint32_t second = 0;
  std::uint32_t first_weight = 0;
  std::uint32_t second_weight = 0;
  std::uint32_t length = 1;
};

// The spans as two-tap weights, when every one covers at most two source values (an upscale, 1 : 1
// or a slight downscale); false, and `taps` empty, otherwise.
bool build_two_tap_spans(const std::vector<FixedSpan>& spans, std::vector<TwoTapSpan>& taps);

inline std::uint32_t two_tap_average(const TwoTapSpan& t, std::uint32_t first, std::uint32_t second) {
  return static_cast<std::uint32_t>((std::uint64_t{t.first_weight} * first +
                                     std::uint64_t{t.second_weight} * second + t.length / 2) /
                                    t.length);
}

// The 8.8 table of one channel: value clamped to 0..255, x 256 + 0.5, truncated; non-finite gives 0.
void build_fixed_lut(const std::vector<float>& lut, std::uint32_t out[256]);

}  // namespace ryn
