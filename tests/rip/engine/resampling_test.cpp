#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "rip/engine/resampling.h"
#include "rip/engine/rip_engine.h"
#include "rip/engine/scene.h"
#include "rip/engine/test_masks.h"

namespace ryn {
namespace {

TEST(Resampling, DeviceGeometry) {
  const RipEngine e(test::small_config(5));
  EXPECT_EQ(e.device_width(1000), 2400u);
  EXPECT_EQ(e.device_height(1000), 6000u);
  EXPECT_EQ(e.device_width(0), 1u);
  std::uint32_t a = 0, b = 0;
  e.strip_device_rows(1024, 0, 1500, a, b);
  EXPECT_EQ(a, 0u);
  EXPECT_EQ(b, 6144u);
  e.strip_device_rows(476, 1024, 1500, a, b);
  EXPECT_EQ(a, 6144u);
  EXPECT_EQ(b, 9000u);
  // A whole plane screened as strips of any height tiles its device rows exactly.
  for (std::uint32_t strip : {1u, 7u, 100u}) {
    std::uint32_t next = 0;
    for (std::uint32_t y = 0; y < 1500; y += strip) {
      e.strip_device_rows(std::min(strip, 1500 - y), y, 1500, a, b);
      EXPECT_EQ(a, next);
      next = b;
    }
    EXPECT_EQ(next, e.device_height(1500));
  }
}

TEST(Resampling, NearestAndEdge) {
  EXPECT_EQ(nearest_source_index(5, 10, 1), 0u);
  EXPECT_EQ(nearest_source_index(0, 10, 3), 0u);
  EXPECT_EQ(nearest_source_index(9, 10, 3), 2u);
  EXPECT_EQ(nearest_source_index(3, 0, 3), 0u);
  const std::uint8_t corner[] = {0, 0, 0, 0, 9, 9, 0, 9, 9};
  EXPECT_TRUE(is_edge_pixel(corner, 3, 3, 0, 0));
  EXPECT_TRUE(is_edge_pixel(corner, 3, 3, 1, 1));
  EXPECT_FALSE(is_edge_pixel(corner, 3, 3, 2, 2));  // a corner sees its 4 covered pixels only
  const std::uint8_t flat[9] = {255, 255, 255, 255, 255, 255, 255, 255, 255};
  EXPECT_FALSE(is_edge_pixel(flat, 3, 3, 1, 1));
  EXPECT_FALSE(is_edge_pixel(nullptr, 3, 3, 1, 1));
  EXPECT_FALSE(is_edge_pixel(flat, 3, 3, 3, 1));
}

// The row kernel of the edge mask gives the per-pixel rule at every pixel, the plane's sides and
// corners included, for any band of rows: planes of 1 to 3 rows and columns (every neighbourhood
// clipped) and odd sizes wider than a vector, random values around the threshold and shapes.
TEST(Resampling, EdgeMaskRowsEqualsPerPixelRule) {
  enum Fill { random_near_threshold, random_bytes, disc, stripes, flat_high, flat_low, lone_pixel };
  struct Size { std::uint32_t w, h; };
  const Size sizes[] = {{1, 1}, {1, 2}, {2, 1}, {2, 2}, {3, 3}, {1, 7}, {7, 1}, {3, 2}, {2, 3},
                        {17, 5}, {33, 31}, {65, 3}, {129, 9}};
  std::mt19937 rng(7);
  for (const Size sz : sizes) {
    for (const Fill fill : {random_near_threshold, random_bytes, disc, stripes, flat_high, flat_low, lone_pixel}) {
      SCOPED_TRACE(testing::Message() << sz.w << "x" << sz.h << " fill " << fill);
      std::vector<std::uint8_t> plane(std::size_t{sz.w} * sz.h);
      for (std::uint32_t y = 0; y < sz.h; ++y)
        for (std::uint32_t x = 0; x < sz.w; ++x) {
          std::uint8_t& v = plane[std::size_t{y} * sz.w + x];
          const double dx = x - sz.w / 2.0, dy = y - sz.h / 2.0;
          switch (fill) {
            case random_near_threshold: v = static_cast<std::uint8_t>(rng() % 6); break;  // 0..5 around 2
            case random_bytes: v = static_cast<std::uint8_t>(rng() % 4 == 0 ? rng() % 256 : 0); break;
            case disc: v = dx * dx + dy * dy < sz.w * sz.h / 5.0 ? 200 : 2; break;
            case stripes: v = (x / 2 + y) % 3 == 0 ? 3 : 2; break;
            case flat_high: v = 3; break;
            case flat_low: v = 2; break;
            case lone_pixel: v = (x == sz.w / 2 && y == sz.h - 1) ? 255 : 0; break;
          }
        }
      // Whole plane, and the plane in bands (as the row threads split it) into a dirty buffer.
      for (const std::uint32_t band : {sz.h, 2u, 1u}) {
        std::vector<std::uint8_t> mask(plane.size(), 0xAB);
        for (std::uint32_t y = 0; y < sz.h; y += band)
          edge_mask_rows(plane.data(), sz.w, sz.h, y, std::min(sz.h, y + band), mask.data() + std::size_t{y} * sz.w);
        for (std::uint32_t y = 0; y < sz.h; ++y)
          for (std::uint32_t x = 0; x < sz.w; ++x)
            ASSERT_EQ(mask[std::size_t{y} * sz.w + x], is_edge_pixel(plane.data(), sz.w, sz.h, x, y) ? 1 : 0)
                << "band " << band << " at " << x << "," << y;
      }
    }
  }
}

// The columns' spans as two-tap weights average every column as the spans themselves do, for
// upscales, 1 : 1 and downscales whose spans cover two source columns at most, whatever the
// values (the first and last source columns included); spans of three have no such weights.
TEST(Resampling, TwoTapWeightsAverageAsTheirSpans) {
  struct Case {
    std::uint32_t src_width, dev_width, src_dpi, x_dpi;
    bool two_taps;
  };
  const Case cases[] = {
      {37, 89, 300, 720, true},     {37, 44, 300, 360, true},  {6600, 7920, 300, 360, true},
      {37, 37, 300, 300, true},     {1, 3, 300, 720, true},    {41, 164, 360, 1440, true},
      {37, 25, 300, 200, true},     {301, 300, 301, 300, true}, {37, 12, 300, 100, false},
      {37, 21, 300, 170, false}};
  std::mt19937 rng(11);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.src_width << " at " << c.src_dpi << " to " << c.dev_width
                                    << " at " << c.x_dpi);
    const std::vector<FixedSpan> spans =
        build_fixed_column_spans(c.src_width, c.dev_width, c.src_dpi, c.x_dpi);
    std::vector<TwoTapSpan> taps(3);
    ASSERT_EQ(build_two_tap_spans(spans, taps), c.two_taps);
    if (!c.two_taps) {
      EXPECT_TRUE(taps.empty());
      continue;
    }
    ASSERT_EQ(taps.size(), spans.size());
    for (const std::uint32_t top : {0u, 1u, 65280u, 65535u}) {
      std::vector<std::uint32_t> values(c.src_width);
      for (auto& v : values) v = top == 0 ? 0 : static_cast<std::uint32_t>(rng() % (top + 1));
      values.back() = top;
      for (std::size_t x = 0; x < spans.size(); ++x) {
        const auto u = [&](std::uint32_t k) { return values[k]; };
        ASSERT_EQ(two_tap_average(taps[x], values[taps[x].first], values[taps[x].second]),
                  fixed_span_average(spans[x], u))
            << "column " << x;
      }
    }
  }
}

// Area averages in float and 8.8 fixed point against a direct double-precision integral of the
// linearised source over each device pixel's footprint.
TEST(Resampling, AreaAveragingMatchesDirectReference) {
  struct Case { std::uint32_t src, x, y; };
  for (const Case c : {Case{300, 720, 1800}, Case{300, 600, 600}, Case{360, 720, 1440}, Case{300, 200, 250}}) {
    RipEngineConfig cfg = test::small_config(1);
    cfg.src_dpi = c.src;
    cfg.x_dpi = c.x;
    cfg.y_dpi = c.y;
    for (int i = 0; i < 256; ++i) cfg.linear_lut[0][i] = 255.0f * std::pow(i / 255.0f, 1.3f);
    const RipEngine e(cfg);
    const std::uint32_t w = 37;
    std::mt19937 rng(c.x);
    std::vector<std::uint8_t> row(w);
    for (auto& v : row) v = static_cast<std::uint8_t>(rng());
    const std::uint32_t dev_w = e.device_width(w);
    e.ensure_row_sampling(w, dev_w);
    std::vector<float> f(dev_w);
    e.resample_row(row.data(), f.data(), dev_w, 0);
    std::uint32_t fl[256];
    build_fixed_lut(e.luts()[0], fl);
    const auto spans = build_fixed_column_spans(w, dev_w, c.src, c.x);
    const double ratio = double(c.src) / c.x;
    for (std::uint32_t i = 0; i < dev_w; ++i) {
      const double lo = std::min<double>(i * ratio, w), hi = std::min<double>((i + 1) * ratio, w);
      double ref = 0;
      if (hi > lo)
        for (std::uint32_t j = 0; j < w; ++j)
          ref += e.luts()[0][row[j]] * std::max(0.0, std::min<double>(hi, j + 1) - std::max<double>(lo, j)) / (hi - lo);
      EXPECT_NEAR(f[i], ref, 1e-3) << i;
      const std::uint32_t fixed = fixed_span_average(spans[i], [&](std::uint32_t k) { return fl[row[k]]; });
      EXPECT_NEAR(fixed / 256.0, ref, 1.0 / 256 + 1e-6) << i;
    }
  }
}

// The smooth plane as a report shows it: a device pixel whose nearest source pixel is an edge of
// the coverage takes that pixel's value, every other one the area average of its footprint; at
// upsampling ratios (several device columns per source column) and downsampling ones (source
// columns no device column samples).
TEST(Resampling, EdgePixelsTakeTheNearestValue) {
  const test::Scene scene = test::make_scene(50, 40);
  const std::uint32_t w = scene.width, h = scene.height;
  struct Case { std::uint32_t x, y; };
  for (const Case c : {Case{720, 1800}, Case{600, 600}, Case{1440, 300}, Case{200, 250}}) {
    RipEngineConfig cfg = test::small_config(5);
    cfg.x_dpi = c.x;
    cfg.y_dpi = c.y;
    cfg.white_choke.device_choke = false;
    for (int i = 0; i < 256; ++i) cfg.linear_lut[0][i] = 255.0f * std::pow(i / 255.0f, 1.3f);
    const RipEngine e(cfg);
    const std::uint32_t dev_w = e.device_width(w), dev_h = e.device_height(h);
    const auto cols = build_fixed_column_spans(w, dev_w, cfg.src_dpi, c.x);
    const auto rows = build_fixed_row_spans(h, 0, 0, dev_h, cfg.src_dpi, c.y);
    for (int ch = 0; ch < 2; ++ch) {
      const std::vector<std::uint8_t>& src = scene.planes[static_cast<std::size_t>(ch)];
      RipStageReport report;
      e.process(src.data(), static_cast<int>(w), h, ch, scene.coverage.data(), &report, nullptr);
      ASSERT_EQ(report.pre_threshold.size(), std::size_t{dev_w} * dev_h);
      std::uint32_t fl[256];
      build_fixed_lut(e.luts()[static_cast<std::size_t>(ch)], fl);
      std::uint32_t edges = 0;
      for (std::uint32_t y = 0; y < dev_h; ++y)
        for (std::uint32_t x = 0; x < dev_w; ++x) {
          const std::uint32_t sx = nearest_source_index(x, dev_w, w), sy = nearest_source_index(y, dev_h, h);
          std::uint32_t v = 0;
          if (is_edge_pixel(scene.coverage.data(), w, h, sx, sy)) {
            v = fl[src[std::size_t{sy} * w + sx]];
            ++edges;
          } else {
            v = fixed_span_average(rows[y], [&](std::uint32_t k) {
              return fixed_span_average(cols[x], [&](std::uint32_t j) { return fl[src[std::size_t{k} * w + j]]; });
            });
          }
          ASSERT_EQ(report.pre_threshold[std::size_t{y} * dev_w + x], std::min<std::uint32_t>(255, (v + 128) >> 8))
              << c.x << "x" << c.y << " ch " << ch << " at " << x << "," << y;
        }
      EXPECT_GT(edges, 0u);
    }
  }
}

TEST(Resampling, VerticalFloatCopiesSingleRowsAndWeighsSpans) {
  const std::uint32_t w = 3;
  const std::vector<float> rows = {10, 20, 30, 40, 50, 60, 70, 80, 90};
  std::vector<float> out(w);
  RipEngine::resample_rows_vertical(rows.data(), 3, w, 1, 0.5f, 0.0f, out.data());  // [0.5, 1)
  EXPECT_EQ(out, (std::vector<float>{10, 20, 30}));
  RipEngine::resample_rows_vertical(rows.data(), 3, w, 1, 1.5f, 0.0f, out.data());  // [1.5, 3)
  EXPECT_NEAR(out[0], (40 * 0.5 + 70) / 1.5, 1e-4);
  RipEngine::resample_rows_vertical(rows.data(), 3, w, 9, 1.0f, 0.0f, out.data());  // beyond
  EXPECT_EQ(out, (std::vector<float>{0, 0, 0}));
}

}  // namespace
}  // namespace ryn
