#include "rip/engine/alpha_effects.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace ryn {
namespace {

using Pixels = std::vector<std::uint8_t>;

// A w x h image whose pixels cycle through colours and every alpha, fully transparent and
// fully opaque ones included.
Pixels test_image(std::uint32_t w, std::uint32_t h) {
  Pixels img(std::size_t{w} * h * 4);
  for (std::size_t k = 0; k < std::size_t{w} * h; ++k) {
    img[k * 4 + 0] = static_cast<std::uint8_t>(k * 7);
    img[k * 4 + 1] = static_cast<std::uint8_t>(k * 13 + 5);
    img[k * 4 + 2] = static_cast<std::uint8_t>(k * 29 + 11);
    img[k * 4 + 3] = static_cast<std::uint8_t>((k * 37) % 256);
  }
  return img;
}

ImageProcessingSettings halftone(std::int32_t pattern, float cell = 8.0f, float angle = 0.0f) {
  ImageProcessingSettings s;
  s.post_upscale_alpha_cleanup_enabled = false;
  s.halftone_enabled = true;
  s.halftone_pattern = pattern;
  s.halftone_cell_px = cell;
  s.halftone_angle_degrees = angle;
  return s;
}

ImageProcessingSettings knockout(std::uint32_t rgb, float tol, float soft) {
  ImageProcessingSettings s;
  s.post_upscale_alpha_cleanup_enabled = false;
  s.color_knockout_enabled = true;
  s.knockout_color_rgb = rgb;
  s.knockout_tolerance_pct = tol;
  s.knockout_softness_pct = soft;
  return s;
}

struct PatternCase {
  std::int32_t pattern;
  bool from_center;
  float amplitude;
};

class HalftonePatterns : public ::testing::TestWithParam<PatternCase> {};

// Every pattern, the blue-noise one included: only partly transparent pixels change, each to a
// fully opaque or fully transparent one with its colour kept; the counters add up.
TEST_P(HalftonePatterns, ScreenOnlyPartlyTransparentPixels) {
  const auto [pattern, from_center, amplitude] = GetParam();
  const std::uint32_t w = 61, h = 47;
  const Pixels before = test_image(w, h);
  Pixels img = before;
  auto s = halftone(pattern, 5.0f, 30.0f);
  s.halftone_from_center = from_center;
  s.halftone_wave_amplitude_px = amplitude;
  AlphaEffectStats stats;
  std::string error;
  ASSERT_TRUE(apply_halftone_effect(img, w, h, s, &stats, &error)) << error;
  std::uint64_t partial = 0, opaque = 0;
  for (std::size_t k = 0; k < std::size_t{w} * h; ++k) {
    const std::uint8_t a = before[k * 4 + 3];
    if (a == 0 || a == 255) {
      EXPECT_TRUE(std::equal(&img[k * 4], &img[k * 4 + 4], &before[k * 4])) << k;
      continue;
    }
    ++partial;
    EXPECT_TRUE(std::equal(&img[k * 4], &img[k * 4 + 3], &before[k * 4])) << k;
    ASSERT_TRUE(img[k * 4 + 3] == 0 || img[k * 4 + 3] == 255) << k;
    if (img[k * 4 + 3] == 255) ++opaque;
  }
  EXPECT_EQ(stats.halftone_opaque, opaque);
  EXPECT_EQ(stats.halftone_transparent, partial - opaque);
  EXPECT_EQ(stats.cleared_alpha + stats.knockout_cleared + stats.knockout_softened, 0u);
  if (pattern >= 6 && pattern <= 13) {
    EXPECT_GT(opaque, 0u);  // a real screen: some dots on,
    EXPECT_LT(opaque, partial);  // some off
  }
}

INSTANTIATE_TEST_SUITE_P(
    Patterns, HalftonePatterns,
    ::testing::Values(PatternCase{6, false, 6}, PatternCase{7, false, 6}, PatternCase{8, false, 6},
                      PatternCase{9, false, 6}, PatternCase{10, false, 6}, PatternCase{11, false, 6},
                      PatternCase{12, false, 6}, PatternCase{13, false, 6}, PatternCase{7, true, 6},
                      PatternCase{9, true, 0}, PatternCase{12, true, 128}, PatternCase{0, false, 6},
                      PatternCase{3, false, 6}, PatternCase{5, false, 6}, PatternCase{42, false, 6}));

TEST(Halftone, CellCentreOfDotsIsOnForEveryAlpha) {
  // Cell 5 at angle 0: pixel column 2 and every row 2 + 5k sit on cell centres (u = v = 2.5).
  const std::uint32_t w = 5, h = 5 * 254;
  Pixels img(std::size_t{w} * h * 4, 0);
  for (std::uint32_t a = 1; a <= 254; ++a) img[(std::size_t{2 + 5 * (a - 1)} * w + 2) * 4 + 3] = static_cast<std::uint8_t>(a);
  ASSERT_TRUE(apply_halftone_effect(img, w, h, halftone(7, 5.0f)));
  for (std::uint32_t a = 1; a <= 254; ++a) EXPECT_EQ(img[(std::size_t{2 + 5 * (a - 1)} * w + 2) * 4 + 3], 255) << a;
}

TEST(Halftone, CellBorderOfLinesIsNeverOn) {
  // Cell 2.5 at angle 0: column 2 has u = 2.5, a cell border (band 1).
  const std::uint32_t w = 3, h = 254;
  Pixels img(std::size_t{w} * h * 4, 0);
  for (std::uint32_t a = 1; a <= 254; ++a) img[(std::size_t{a - 1} * w + 2) * 4 + 3] = static_cast<std::uint8_t>(a);
  AlphaEffectStats stats;
  ASSERT_TRUE(apply_halftone_effect(img, w, h, halftone(8, 2.5f), &stats));
  for (std::uint32_t a = 1; a <= 254; ++a) EXPECT_EQ(img[(std::size_t{a - 1} * w + 2) * 4 + 3], 0) << a;
  EXPECT_EQ(stats.halftone_transparent, 254u);
}

struct KnockoutCase {
  const char* name;
  std::uint32_t target;
  float tol, soft;
  std::array<std::uint8_t, 4> in;
  std::array<std::uint8_t, 4> out;
  AlphaEffectStats stats;
};

const KnockoutCase kKnockoutCases[] = {
    // Black to white is exactly distance 1 in single precision.
    {"tol100_clears_white_on_black", 0x000000, 100, 0, {255, 255, 255, 200}, {255, 255, 255, 0}, {0, 0, 0, 1, 0}},
    {"tol100_clears_target_itself", 0x000000, 100, 0, {0, 0, 0, 1}, {0, 0, 0, 0}, {0, 0, 0, 1, 0}},
    {"tol100_clears_any_colour", 0x123456, 100, 0, {255, 0, 255, 255}, {255, 0, 255, 0}, {0, 0, 0, 1, 0}},
    {"exact_colour_cleared_colour_kept", 0x0A141E, 0, 0, {10, 20, 30, 255}, {10, 20, 30, 0}, {0, 0, 0, 1, 0}},
    {"one_step_off_kept", 0x0A141E, 0, 0, {10, 20, 31, 255}, {10, 20, 31, 255}, {}},
    {"transparent_untouched", 0x0A141E, 100, 0, {10, 20, 30, 0}, {10, 20, 30, 0}, {}},
    {"exactly_tol_plus_soft_keeps_alpha", 0x000000, 0, 100, {255, 255, 255, 200}, {255, 255, 255, 200}, {}},
    {"just_inside_soft_edge_keeps_almost_all", 0x000000, 0, 100, {254, 255, 255, 200}, {254, 255, 255, 200}, {}},
    // d = 128 / 255 inside a 0..1 soft band: smoothstep 0.50294 -> alpha 101 of 200.
    {"soft_edge_midway_about_halves", 0x000000, 0, 100, {128, 128, 128, 200}, {128, 128, 128, 101}, {0, 0, 0, 0, 1}},
    {"non_finite_tolerance_uses_default", 0xFFFFFF, std::numeric_limits<float>::quiet_NaN(), 0,
     {250, 250, 250, 255}, {250, 250, 250, 0}, {0, 0, 0, 1, 0}},
};

class KnockoutTable : public ::testing::TestWithParam<KnockoutCase> {};

TEST_P(KnockoutTable, ClearsOrSoftensByDistance) {
  const KnockoutCase& c = GetParam();
  Pixels img(c.in.begin(), c.in.end());
  AlphaEffectStats stats;
  ASSERT_TRUE(apply_halftone_effect(img, 1, 1, knockout(c.target, c.tol, c.soft), &stats));
  EXPECT_EQ(img, Pixels(c.out.begin(), c.out.end()));
  EXPECT_EQ(stats, c.stats);
}

INSTANTIATE_TEST_SUITE_P(Cases, KnockoutTable, ::testing::ValuesIn(kKnockoutCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AlphaCleanup, ZeroesFaintPixelsOnlyWithHalftoneOff) {
  ImageProcessingSettings s;  // cleanup on, cutoff 80 % = byte 204
  const Pixels before = {10, 20, 30, 100, 10, 20, 30, 203, 10, 20, 30, 204, 10, 20, 30, 0};
  Pixels img = before;
  AlphaEffectStats stats;
  ASSERT_TRUE(apply_halftone_effect(img, 4, 1, s, &stats));
  EXPECT_EQ(img, (Pixels{0, 0, 0, 0, 0, 0, 0, 0, 10, 20, 30, 204, 10, 20, 30, 0}));
  EXPECT_EQ(stats.cleared_alpha, 2u);

  // With halftone on (a pattern code that screens nothing on) the cleanup never runs: the
  // colours of the screened-off pixels stay.
  s.halftone_enabled = true;
  s.halftone_pattern = 42;
  img = before;
  ASSERT_TRUE(apply_halftone_effect(img, 4, 1, s, &stats));
  EXPECT_EQ(img, (Pixels{10, 20, 30, 0, 10, 20, 30, 0, 10, 20, 30, 0, 10, 20, 30, 0}));
  EXPECT_EQ(stats, (AlphaEffectStats{0, 0, 3, 0, 0}));
}

TEST(AlphaEffects, RefusedInputLeavesTheImageUntouched) {
  struct Case {
    std::uint32_t w, h;
    std::size_t bytes;
    const char* error;
  };
  const Case cases[] = {
      {0, 4, 0, "Empty image dimensions."},
      {4, 0, 16, "Empty image dimensions."},
      {2, 2, 15, "RGBA buffer size does not match image dimensions."},
      {2, 2, 17, "RGBA buffer size does not match image dimensions."},
  };
  for (const Case& c : cases) {
    const Pixels before(c.bytes, 100);
    Pixels img = before;
    AlphaEffectStats stats{1, 1, 1, 1, 1};
    std::string error;
    EXPECT_FALSE(apply_halftone_effect(img, c.w, c.h, knockout(0x646464, 100, 0), &stats, &error));
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(img, before);
    EXPECT_EQ(stats, AlphaEffectStats{});
  }
  // Success leaves the error text alone.
  Pixels img(16, 0);
  std::string error = "kept";
  EXPECT_TRUE(apply_halftone_effect(img, 2, 2, ImageProcessingSettings{}, nullptr, &error));
  EXPECT_EQ(error, "kept");
}

TEST(AlphaEffects, RowChunkCount) {
  struct Case { std::uint32_t w, h, hardware, want; };
  const Case cases[] = {
      {700, 700, 16, 1},         // 490,000 pixels
      {800, 700, 16, 10},        // one chunk per 64 rows
      {800, 700, 4, 4},          // the hardware threads
      {0, 100000, 16, 1},
      {100000, 1, 16, 1},
      {100000, 63, 16, 1},       // fewer than 64 rows
      {8192, 64, 16, 1},         // 64 rows: one chunk of 64
      {1, 1u << 20, 32, 12},     // at most 12
      {1, 1u << 20, 0, 2},       // an unknown hardware count counts as 2
  };
  for (const Case& c : cases)
    EXPECT_EQ(effect_row_chunk_count(c.w, c.h, c.hardware), c.want) << c.w << " x " << c.h;
}

// The images and the counters never depend on how the rows are split.
TEST(AlphaEffects, IdenticalForEveryChunkCount) {
  const std::uint32_t w = 800, h = 700;
  auto mixed = knockout(0x505050, 20, 30);
  mixed.halftone_enabled = true;
  mixed.halftone_pattern = 10;
  mixed.halftone_wave_amplitude_px = 9;
  mixed.halftone_from_center = true;
  auto cleanup = knockout(0x808080, 5, 40);
  cleanup.post_upscale_alpha_cleanup_enabled = true;
  for (const auto& settings : {mixed, cleanup}) {
    Pixels reference = test_image(w, h);
    AlphaEffectStats reference_stats;
    ASSERT_TRUE(apply_halftone_effect_in_chunks(reference, w, h, settings, 1, &reference_stats));
    EXPECT_GT(reference_stats.knockout_cleared, 0u);
    EXPECT_GT(reference_stats.knockout_softened, 0u);
    for (std::uint32_t chunks : {0u, 2u, 3u, 7u, 12u, 64u}) {
      Pixels img = test_image(w, h);
      AlphaEffectStats stats;
      ASSERT_TRUE(apply_halftone_effect_in_chunks(img, w, h, settings, chunks, &stats));
      EXPECT_TRUE(img == reference) << chunks;
      EXPECT_EQ(stats, reference_stats) << chunks;
    }
    Pixels img = test_image(w, h);
    AlphaEffectStats stats;
    ASSERT_TRUE(apply_halftone_effect(img, w, h, settings, &stats));
    EXPECT_TRUE(img == reference);
    EXPECT_EQ(stats, reference_stats);
  }
}

// The process-wide masks come from the bn_cache the build links beside this program.
TEST(BlueNoiseHalftone, SetsOnlyPartlyTransparentPixelsTheSameOnEveryRun) {
  std::string error;
  const MaskCache* masks = shared_mask_cache(&error);
  ASSERT_NE(masks, nullptr) << error;
  EXPECT_EQ(shared_mask_cache(), masks);

  const std::uint32_t w = 300, h = 200;
  const Pixels before = test_image(w, h);
  Pixels first = before;
  AlphaEffectStats stats;
  ASSERT_TRUE(apply_halftone_effect(first, w, h, halftone(13, 3.0f), &stats, &error)) << error;
  std::uint64_t partial = 0;
  for (std::size_t k = 0; k < std::size_t{w} * h; ++k) {
    const std::uint8_t a = before[k * 4 + 3];
    if (a == 0 || a == 255) {
      EXPECT_EQ(first[k * 4 + 3], a);
    } else {
      ++partial;
      EXPECT_TRUE(first[k * 4 + 3] == 0 || first[k * 4 + 3] == 255);
    }
  }
  EXPECT_EQ(stats.halftone_opaque + stats.halftone_transparent, partial);
  EXPECT_GT(stats.halftone_opaque, 0u);
  EXPECT_GT(stats.halftone_transparent, 0u);
  for (int run = 0; run < 2; ++run) {
    Pixels again = before;
    ASSERT_TRUE(apply_halftone_effect(again, w, h, halftone(13, 3.0f)));
    EXPECT_TRUE(again == first);
  }
}

// A partly covered pixel fires with p = 1 - (1 - f)^(1/K) and then inks the K pixels of its dot.
// With independent thresholds a pixel would stay blank with probability (1 - p)^K = 1 - f; the
// blue-noise thresholds keep firing pixels apart, so dots seldom overlap and the density nears
// the no-overlap bound K x p. Measured on a flat tint it lies between the two (within a hundredth
// for the mask's histogram and the image border).
TEST(BlueNoiseHalftone, DotDensityLiesBetweenTheToneAndTheNoOverlapBound) {
  const std::uint32_t w = 256, h = 256;
  struct Kernel {
    float cell;
    int k;  // the offsets of an n x n square within radius n / 2 of its centre
  };
  for (const Kernel kernel : {Kernel{2.0f, 4}, Kernel{3.0f, 9}, Kernel{5.0f, 21}}) {
    for (const int alpha : {16, 48, 96, 128, 176}) {
      Pixels img(std::size_t{w} * h * 4, 0);
      for (std::size_t k = 0; k < std::size_t{w} * h; ++k) {
        img[k * 4 + 0] = 200;
        img[k * 4 + 3] = static_cast<std::uint8_t>(alpha);
      }
      AlphaEffectStats stats;
      std::string error;
      ASSERT_TRUE(apply_halftone_effect(img, w, h, halftone(13, kernel.cell), &stats, &error))
          << error;
      const double density = static_cast<double>(stats.halftone_opaque) / (double{w} * h);
      const double tone = alpha / 255.0;
      const double p = 1.0 - std::pow(1.0 - tone, 1.0 / kernel.k);
      SCOPED_TRACE("cell " + std::to_string(kernel.cell) + ", alpha " + std::to_string(alpha));
      EXPECT_GE(density, tone - 0.01);
      EXPECT_LE(density, std::min(1.0, kernel.k * p) + 0.01);
    }
  }
}

TEST(BlueNoiseHalftone, JitteredThresholdKeepsTheMaskByte) {
  const MaskCache* masks = shared_mask_cache();
  ASSERT_NE(masks, nullptr);
  for (int y : {-1025, -1, 0, 7, 1023, 1024, 5000}) {
    for (int x : {-3, 0, 1, 511, 1024, 1500}) {
      const float t = masks->jittered_threshold(x, y);
      ASSERT_GE(t, 0.0f);
      ASSERT_LT(t, 1.0f);
      // The jitter stays below one mask step, so the byte is the threshold's integer part.
      EXPECT_EQ(static_cast<int>(t * 256.0f), masks->threshold(0, x, y)) << x << "," << y;
    }
  }
}

}  // namespace
}  // namespace ryn
