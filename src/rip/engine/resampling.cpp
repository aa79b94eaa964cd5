#include "rip/engine/resampling.h"

#include <algorithm>
#include <cmath>

#include "rip/engine/screening.h"

namespace ryn {

std::uint32_t nearest_source_index(std::uint32_t i, std::uint32_t dev_n, std::uint32_t src_n) {
  if (dev_n == 0 || src_n < 2) return 0;
  double x = static_cast<double>(src_n) / static_cast<double>(dev_n) * (i + 0.5) - 0.5;
  x = std::clamp(x, 0.0, static_cast<double>(src_n - 1));
  return static_cast<std::uint32_t>(std::llround(x));
}

bool is_edge_pixel(const std::uint8_t* plane, std::uint32_t width, std::uint32_t height,
                   std::uint32_t x, std::uint32_t y) {
  if (plane == nullptr || width == 0 || height == 0 || x >= width || y >= height) return false;
  bool high = false, low = false;
  const std::uint32_t y0 = y > 0 ? y - 1 : 0, y1 = std::min(height - 1, y + 1);
  const std::uint32_t x0 = x > 0 ? x - 1 : 0, x1 = std::min(width - 1, x + 1);
  for (std::uint32_t yy = y0; yy <= y1; ++yy) {
    const std::uint8_t* row = plane + std::size_t{yy} * width;
    for (std::uint32_t xx = x0; xx <= x1; ++xx) {
      if (row[xx] > 2) high = true; else low = true;
      if (high && low) return true;
    }
  }
  return false;
}

namespace {

// 1 for a pixel the edge test counts as covered (above 2), 0 for one it does not, by
// arithmetic alone.
inline unsigned covered(std::uint8_t v) { return (v + 253u) >> 8; }

// Edge flags of the columns [x0, x1) of one row from the rows above, at and below it (the same
// row where the plane ends), columns clipped to [0, width). Interior columns read x - 1 and x + 1
// unclipped, so the loop has no branch and the compiler vectorises it.
void edge_row(const std::uint8_t* a, const std::uint8_t* b, const std::uint8_t* c, std::uint32_t width,
              std::uint8_t* out) {
  const auto flag = [](std::uint8_t hi, std::uint8_t lo) -> std::uint8_t {
    return static_cast<std::uint8_t>((hi > 2) & (lo <= 2));
  };
  const auto column = [&](std::uint32_t x) {
    const std::uint32_t l = x > 0 ? x - 1 : 0, r = std::min(width - 1, x + 1);
    std::uint8_t hi = 0, lo = 255;
    for (const std::uint8_t* row : {a, b, c})
      for (std::uint32_t k : {l, x, r}) {
        hi = std::max(hi, row[k]);
        lo = std::min(lo, row[k]);
      }
    out[x] = flag(hi, lo);
  };
  column(0);
  if (width == 1) return;
  // An interior pixel is an edge when 1 to 8 of the 9 pixels around it are covered (the
  // largest above 2, the smallest not): counted, not compared, so that the loop vectorises and
  // a build with the fuzzer's comparison tracing makes no call for each pixel (fourteen did,
  // and took a third of a RIP's time in that build).
  for (std::uint32_t x = 1; x + 1 < width; ++x) {
    const unsigned count = covered(a[x - 1]) + covered(a[x]) + covered(a[x + 1]) +
                           covered(b[x - 1]) + covered(b[x]) + covered(b[x + 1]) +
                           covered(c[x - 1]) + covered(c[x]) + covered(c[x + 1]);
    out[x] = static_cast<std::uint8_t>(((count + 15) >> 4) - ((count + 7) >> 4));
  }
  column(width - 1);
}

}  // namespace

void edge_mask_rows(const std::uint8_t* plane, std::uint32_t width, std::uint32_t height,
                    std::uint32_t first, std::uint32_t end, std::uint8_t* out) {
  if (plane == nullptr || width == 0 || height == 0) return;
  end = std::min(end, height);
  for (std::uint32_t y = first; y < end; ++y) {
    const std::uint8_t* b = plane + std::size_t{y} * width;
    const std::uint8_t* a = y > 0 ? b - width : b;
    const std::uint8_t* c = y + 1 < height ? b + width : b;
    edge_row(a, b, c, width, out + std::size_t{y - first} * width);
  }
}

namespace {
FixedSpan make_span(std::uint64_t start, std::uint64_t end, std::uint32_t count) {
  FixedSpan s;
  if (start >= end) return s;
  s.start = start;
  s.end = end;
  s.length = end - start;
  s.first = static_cast<std::uint32_t>(start / kFixedOne);
  const std::uint64_t last = (end + kFixedOne - 1) / kFixedOne - 1;
  s.last = static_cast<std::uint32_t>(std::min<std::uint64_t>(last, count - 1));
  return s;
}
}  // namespace

std::vector<FixedSpan> build_fixed_column_spans(std::uint32_t src_width, std::uint32_t dev_width,
                                                std::uint32_t src_dpi, std::uint32_t x_dpi) {
  std::vector<FixedSpan> spans;
  build_fixed_column_spans(src_width, dev_width, src_dpi, x_dpi, spans);
  return spans;
}

std::vector<FixedSpan> build_fixed_row_spans(std::uint32_t rows, std::uint32_t y0,
                                             std::uint32_t dev_y0, std::uint32_t n,
                                             std::uint32_t src_dpi, std::uint32_t y_dpi) {
  std::vector<FixedSpan> spans;
  build_fixed_row_spans(rows, y0, dev_y0, n, src_dpi, y_dpi, spans);
  return spans;
}

void build_fixed_column_spans(std::uint32_t src_width, std::uint32_t dev_width, std::uint32_t src_dpi,
                              std::uint32_t x_dpi, std::vector<FixedSpan>& spans) {
  spans.assign(dev_width, FixedSpan{});
  if (src_width == 0 || x_dpi == 0) return;
  const std::uint64_t cap = std::uint64_t{src_width} * kFixedOne;
  const std::uint64_t half = x_dpi / 2;
  for (std::uint32_t i = 0; i < dev_width; ++i) {
    const std::uint64_t a = std::min(cap, (std::uint64_t{i} * src_dpi * kFixedOne + half) / x_dpi);
    const std::uint64_t b = std::min(cap, (std::uint64_t{i + 1} * src_dpi * kFixedOne + half) / x_dpi);
    spans[i] = make_span(a, b, src_width);
  }
}

void build_fixed_row_spans(std::uint32_t rows, std::uint32_t y0, std::uint32_t dev_y0, std::uint32_t n,
                           std::uint32_t src_dpi, std::uint32_t y_dpi, std::vector<FixedSpan>& spans) {
  spans.assign(n, FixedSpan{});
  if (rows == 0 || y_dpi == 0) return;
  const std::uint64_t cap = std::uint64_t{rows} * kFixedOne;
  const std::uint64_t base = std::uint64_t{y0} * kFixedOne;
  const std::uint64_t half = y_dpi / 2;
  auto edge = [&](std::uint64_t d) {
    const std::uint64_t v = (std::uint64_t{src_dpi} * d * kFixedOne + half) / y_dpi;
    return v <= base ? 0 : std::min(cap, v - base);
  };
  for (std::uint32_t i = 0; i < n; ++i) spans[i] = make_span(edge(dev_y0 + i), edge(dev_y0 + i + 1), rows);
}

bool build_two_tap_spans(const std::vector<FixedSpan>& spans, std::vector<TwoTapSpan>& taps) {
  taps.resize(spans.size());
  for (std::size_t i = 0; i < spans.size(); ++i) {
    const FixedSpan& s = spans[i];
    TwoTapSpan& t = taps[i];
    t = TwoTapSpan{};  // an empty span averages to 0
    if (s.length == 0) continue;
    if (s.last > s.first + 1 || s.length > UINT32_MAX) {
      taps.clear();
      return false;
    }
    t.first = t.second = s.first;
    t.length = static_cast<std::uint32_t>(s.length);
    t.first_weight = t.length;  // (length u + length / 2) / length is u
    if (s.last == s.first) continue;
    const std::uint64_t split = std::uint64_t{s.last} * kFixedOne;
    t.second = s.last;
    t.first_weight = static_cast<std::uint32_t>(split - s.start);
    t.second_weight = static_cast<std::uint32_t>(s.end - split);
  }
  return true;
}

void build_fixed_lut(const std::vector<float>& lut, std::uint32_t out[256]) {
  for (int i = 0; i < 256; ++i) {
    out[i] = screen_value_to_fixed(i < static_cast<int>(lut.size()) ? lut[i] : 0.0f);
  }
}

}  // namespace ryn
