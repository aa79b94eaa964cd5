/*
 * Pins the arithmetic that splits a large image into overlapping model-sized tiles, picks the
 * pixels worth refining and blends tile results into the global mask. The plan sets tile sizes,
 * overlaps and origins, the zone limits which pixels change, and the weights let overlapping tiles
 * fade into each other.
 */
#include "ai/onnx_tiles.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace ryn {
namespace {

using U = std::vector<std::uint32_t>;

TEST(TilePlan, ThePartsExamples) {
  EXPECT_FALSE(plan_ai_tiles(1024, 1024, 1024, 1024).enabled);
  const OnnxTilePlan wide = plan_ai_tiles(1200, 800, 1024, 1024);
  // Only the width exceeds the model, so tiles split along x alone and take the image's full 800
  // rows. The overlaps are an eighth of the tile: 1024 / 8 = 128 and 800 / 8 = 100.
  EXPECT_TRUE(wide.enabled);
  EXPECT_EQ(wide.tile_width, 1024u);
  EXPECT_EQ(wide.tile_height, 800u);
  EXPECT_EQ(wide.overlap_x, 128u);
  EXPECT_EQ(wide.overlap_y, 100u);
  EXPECT_EQ(wide.origins_x, (U{0, 176}));
  EXPECT_EQ(wide.origins_y, (U{0}));
  // 4000 x 3000 first gives 5 x 4 tiles of 1024, then grows to 1536.
  EXPECT_EQ(tile_origins(4000, 1024, 128), (U{0, 896, 1792, 2688, 2976}));
  EXPECT_EQ(tile_origins(3000, 1024, 128), (U{0, 896, 1792, 1976}));
  const OnnxTilePlan big = plan_ai_tiles(4000, 3000, 1024, 1024);
  EXPECT_TRUE(big.enabled);
  EXPECT_EQ(big.tile_width, 1536u);
  EXPECT_EQ(big.tile_height, 1536u);
  EXPECT_EQ(big.overlap_x, 192u);
  EXPECT_EQ(big.origins_x, (U{0, 1344, 2464}));
  EXPECT_EQ(big.origins_y, (U{0, 1344, 1464}));
  EXPECT_EQ(refinement_radius(4000, 3000), 16u);
  EXPECT_EQ(refinement_radius(20000, 10), 64u);
  EXPECT_TRUE(tile_origins(0, 5, 1).empty());
  // An image shorter than the tile gets one origin at 0; 5 - 9 would wrap in unsigned arithmetic.
  EXPECT_EQ(tile_origins(5, 9, 1), (U{0}));
  // The overlap stays below the tile size, so the step between origins cannot become zero.
  EXPECT_EQ(tile_overlap(1), 0u);
  EXPECT_EQ(tile_overlap(2), 1u);
  EXPECT_EQ(tile_overlap(64), 16u);
  EXPECT_EQ(tile_overlap(4096), 256u);
}

TEST(RefinementZone, AlongAStraightEdgeOrNone) {
  const std::uint32_t w = 100, h = 10, r = 16;
  std::vector<float> mask(std::size_t{w} * h, 0.0f);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 50; x < w; ++x) mask[y * w + x] = 1.0f;
  }
  BackgroundRemovalOptions o;
  const auto zone = build_refinement_zone(mask, w, h, o, r);
  std::uint32_t width = 0;
  for (std::uint32_t x = 0; x < w; ++x) width += zone[x];
  // Columns 49 and 50 both touch the edge and each spreads 16 to its side: 33 to 66 is 34 columns.
  EXPECT_EQ(width, 2 * r + 2);
  EXPECT_EQ(zone[49 - r], 1);
  EXPECT_EQ(zone[48 - r], 0);
  // No crossing and nothing in the soft band: no zone.
  std::vector<float> flat(std::size_t{w} * h, 0.9f);
  flat[5] = 0.95f;
  for (const std::uint8_t z : build_refinement_zone(flat, w, h, o, r)) ASSERT_EQ(z, 0);
}

TEST(TileBlending, WeightsAndTheGlobalContext) {
  // A tile at x = 0 weighs its first column fully; an interior tile's first column 0.02.
  EXPECT_FLOAT_EQ(tile_pixel_weight(0, 50, 0, 0, 1024, 800, 1200, 800, 128, 100), 1.0f);
  EXPECT_FLOAT_EQ(tile_pixel_weight(0, 50, 176, 0, 1024, 800, 1200, 800, 128, 100), 0.02f);
  // The weight rises linearly over the overlap: 64 / 128 = 0.5.
  EXPECT_FLOAT_EQ(tile_pixel_weight(64, 50, 176, 0, 1024, 800, 1200, 800, 128, 100), 0.5f);
  // One zone pixel with the global weight 2 and a tile of weight 1.
  std::vector<float> mask = {0.2f, 0.2f}, weight = {kGlobalContextWeight, kGlobalContextWeight};
  const std::vector<std::uint8_t> zone = {1, 0};
  blend_tile(mask, weight, zone, 2, 1, {0.8f, 0.8f}, 0, 0, 2, 1, 0, 0);
  // A running weighted mean: (0.8 + 2 * 0.2) / 3 = 0.4.
  EXPECT_FLOAT_EQ(mask[0], (0.8f + 2.0f * 0.2f) / 3.0f);
  EXPECT_FLOAT_EQ(weight[0], 3.0f);
  EXPECT_FLOAT_EQ(mask[1], 0.2f);  // outside the zone: untouched
}

}  // namespace
}  // namespace ryn
