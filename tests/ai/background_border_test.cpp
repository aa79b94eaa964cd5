/*
 * Tests how the page colour is estimated from the border of an image, from the colour conversion
 * up to the verdict. The border walk decides which pixels count, the samples taken there feed the
 * detection and the clusters, and a percentile helper picks a rank from a list of values. The
 * images are synthetic, so sample counts can be worked out from the band width. Each test builds
 * its own pixels and none depends on another.
 */
#include "ai/background_border.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

#include "background_test_support.h"

namespace ryn {
namespace {

using bgtest::canvas;
using bgtest::paint;
using bgtest::Pixels;

TEST(SrgbToLab, WhiteAndBlack) {
  const LabColor white = srgb_to_lab(255, 255, 255);
  // Greys have no colour part, so white and black differ in the first component only, 100 against
  // 0.
  EXPECT_NEAR(white[0], 100.0f, 0.01f);
  EXPECT_NEAR(white[1], 0.0f, 0.01f);
  EXPECT_NEAR(white[2], 0.0f, 0.01f);
  const LabColor black = srgb_to_lab(0, 0, 0);
  EXPECT_NEAR(black[0], 0.0f, 1e-4f);
  EXPECT_NEAR(black[1], 0.0f, 1e-4f);
  EXPECT_NEAR(black[2], 0.0f, 1e-4f);
  const LabColor red = srgb_to_lab(255, 0, 0);  // the textbook value of sRGB red
  EXPECT_NEAR(red[0], 53.24f, 0.05f);
  EXPECT_NEAR(red[1], 80.09f, 0.1f);
  EXPECT_NEAR(red[2], 67.20f, 0.1f);
}

// Counts the visited pixels and checks on the way that each lies inside the image, so the size
// tests cover the bounds as well.
std::size_t region_size(std::uint32_t w, std::uint32_t h, BackgroundSampleMode mode) {
  std::size_t count = 0;
  for_each_border_pixel(w, h, mode, [&](std::uint32_t x, std::uint32_t y) {
    EXPECT_LT(x, w);
    EXPECT_LT(y, h);
    ++count;
  });
  return count;
}

TEST(BorderRegion, BandWidthsAndCorners) {
  EXPECT_EQ(border_band_width(2, 2), 1u);
  EXPECT_EQ(region_size(2, 2, BackgroundSampleMode::AutoEdges), 4u);
  EXPECT_EQ(border_band_width(1000, 500), 12u);
  // The ring is the whole image less its inner rectangle: a band of 12 on both sides leaves 1000 -
  // 24 = 976 by 500 - 24 = 476.
  EXPECT_EQ(region_size(1000, 500, BackgroundSampleMode::BorderRing), 1000u * 500 - 976u * 476);
  EXPECT_EQ(border_band_width(100, 300), 3u);
  EXPECT_EQ(region_size(100, 300, BackgroundSampleMode::Eyedropper), 100u * 300 - 94u * 294);
  // Four squares of side 6, twice the band width of 3.
  EXPECT_EQ(region_size(100, 300, BackgroundSampleMode::Corners), 4u * 6 * 6);
  // Row by row, left to right.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> seen;
  for_each_border_pixel(3, 3, BackgroundSampleMode::AutoEdges, [&](std::uint32_t x, std::uint32_t y) {
    seen.emplace_back(x, y);
  });
  // With a band of 1, only the middle one of the nine pixels is left out.
  EXPECT_EQ(seen.size(), 8u);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end(), [](auto a, auto b) {
    return a.second != b.second ? a.second < b.second : a.first < b.first;
  }));
}

TEST(DetectBorderBackground, FlatMixedAndEmptyBorders) {
  // Pure white border around a coloured middle.
  Pixels white = canvas(40, 40, 255, 255, 255);
  paint(white, 40, 10, 10, 30, 30, 200, 0, 0);
  // The red square lies well inside the border band, so it must not influence the result.
  const auto flat = detect_border_background(white, 40, 40, {});
  EXPECT_EQ(flat.rgb, (std::array<std::uint8_t, 3>{255, 255, 255}));
  EXPECT_FLOAT_EQ(flat.dominant_fraction, 1.0f);
  EXPECT_FLOAT_EQ(flat.tolerance, 6.0f);
  EXPECT_FLOAT_EQ(flat.confidence, 1.0f);
  EXPECT_EQ(flat.verdict, "dominant flat border color");

  // Top half black, bottom half white: the same number of border pixels each.
  Pixels half = canvas(40, 40, 255, 255, 255);
  paint(half, 40, 0, 0, 40, 20, 0, 0, 0);
  const auto mixed = detect_border_background(half, 40, 40, {});
  // With an even split the result is one of the two real colours, not a grey between them. The
  // spread of 100 is the distance from black to white; it drives the tolerance up to 60 and the
  // confidence down to 0.15.
  EXPECT_EQ(mixed.rgb, (std::array<std::uint8_t, 3>{0, 0, 0}));
  EXPECT_NEAR(mixed.spread, 100.0f, 0.01f);
  EXPECT_FLOAT_EQ(mixed.tolerance, 60.0f);
  EXPECT_NEAR(mixed.confidence, 0.15f, 1e-5f);
  EXPECT_EQ(mixed.verdict, "complex or inconsistent border");

  // Without samples the result still carries a usable tolerance of 18, while the confidence of 0
  // marks it as unfounded.
  const auto none = detect_border_background({}, 0, 0, {});
  EXPECT_EQ(none.verdict, "no border samples");
  EXPECT_FLOAT_EQ(none.confidence, 0.0f);
  EXPECT_FLOAT_EQ(none.tolerance, 18.0f);
}

TEST(BorderSamples, TransparentBorderSamplesStoredColoursButGivesNoDistances) {
  Pixels p = canvas(20, 20, 10, 200, 30, 0);
  paint(p, 20, 5, 5, 15, 15, 0, 0, 255);
  const auto samples = collect_border_samples(p, 20, 20, {});
  // A band of 1 around 20 x 20 pixels: 400 - 324 = 76 samples. Since no border pixel is opaque,
  // the colours stored under alpha 0 are taken instead.
  ASSERT_EQ(samples.size(), 20u * 20 - 18u * 18);
  EXPECT_EQ(samples[0].rgb, (std::array<std::uint8_t, 3>{10, 200, 30}));
  EXPECT_EQ(samples[1].pixel_index, 1u);
  const std::vector<float> distances(400, 1.0f);
  EXPECT_TRUE(collect_border_distances(distances, p, 20, 20, {}).empty());
  // One opaque border pixel: only it is sampled, and only its distance is given.
  paint(p, 20, 19, 19, 20, 20, 1, 2, 3);
  EXPECT_EQ(collect_border_samples(p, 20, 20, {}).size(), 1u);
  EXPECT_EQ(collect_border_distances(distances, p, 20, 20, {}).size(), 1u);
}

TEST(BorderColorClusters, GroupsBelowTheMinimumSizeAreSkipped) {
  // A 6400 x 1 strip is border throughout: groups of 40, 33 and 31 samples, the rest in groups of
  // at most 30. The minimum group size is 6400 / 200 = 32.
  const std::uint32_t n = 6400;
  Pixels p(std::size_t{n} * 4, 255);
  // Spreads the group number over the channels, 5 bits each, and leaves the low 3 bits at 0. Group
  // 33 becomes (0, 8, 8), so two different groups differ by at least 8 in some channel.
  const auto colour_of_group = [](std::uint32_t g) {
    return std::array<std::uint8_t, 3>{static_cast<std::uint8_t>(((g >> 10) & 31) << 3),
                                       static_cast<std::uint8_t>(((g >> 5) & 31) << 3),
                                       static_cast<std::uint8_t>((g & 31) << 3)};
  };
  for (std::uint32_t i = 0; i < n; ++i) {
    // The limits 40, 73 and 104 give runs of 40, 33 and 31 pixels. The remaining 6296 pixels form
    // runs of 30 and a last one of 26.
    const std::uint32_t g = i < 40 ? 1 : i < 73 ? 2 : i < 104 ? 3 : 4 + (i - 104) / 30;
    const auto c = colour_of_group(g);
    std::copy(c.begin(), c.end(), p.begin() + std::size_t{i} * 4);
  }
  // The limit of 12 clusters is not reached: only the runs of 40 and 33 have the required 32
  // samples, and the run of 31 just misses it. Larger clusters come first.
  const auto clusters = border_color_clusters(p, n, 1, {}, 12);
  ASSERT_EQ(clusters.size(), 2u);
  EXPECT_EQ(clusters[0].sample_count, 40u);
  EXPECT_EQ(clusters[0].rgb, colour_of_group(1));
  EXPECT_EQ(clusters[1].sample_count, 33u);
  EXPECT_EQ(border_color_clusters(p, n, 1, {}, 1).size(), 1u);
}

TEST(PercentileOf, SelectsTheRank) {
  EXPECT_FLOAT_EQ(percentile_of({}, 50.0f), 0.0f);
  for (const float p : {0.0f, 50.0f, 100.0f, 250.0f}) EXPECT_FLOAT_EQ(percentile_of({7.5f}, p), 7.5f);
  std::vector<float> values(100);
  std::iota(values.begin(), values.end(), 0.0f);
  // The reversed order shows that the caller need not sort the values.
  std::reverse(values.begin(), values.end());
  // The 95th of 100 ranked values is at index 94, which holds 94. Percentages outside 0..100 act
  // like the nearest limit.
  EXPECT_FLOAT_EQ(percentile_of(values, 95.0f), 94.0f);
  EXPECT_FLOAT_EQ(percentile_of(values, 100.0f), 99.0f);
  EXPECT_FLOAT_EQ(percentile_of(values, -5.0f), 0.0f);
}

}  // namespace
}  // namespace ryn
