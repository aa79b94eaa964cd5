/*
 * Checks the white generation and source-grid choke of one raster item, and the helpers that pick
 * a choke strategy and turn its amount into pixels. The tests build small flat rasters, change
 * single bytes, run one call that edits the planes in place, then read the planes back. Plane 0
 * serves as the colour and plane 4 as the white. The last test needs no raster and pins parsing,
 * naming, defaults and rounding.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "rip/engine/item_white.h"

namespace ryn {
namespace {

// Planes 1 to 3 stay 0, so the colour density of a pixel comes from the cyan byte alone.
ItemRaster raster(std::uint32_t w, std::uint32_t h, std::uint8_t white, std::uint8_t cyan) {
  ItemRaster r;
  r.width = w;
  r.height = h;
  r.planes.assign(5, std::vector<std::uint8_t>(std::size_t{w} * h, 0));
  std::fill(r.planes[4].begin(), r.planes[4].end(), white);
  std::fill(r.planes[0].begin(), r.planes[0].end(), cyan);
  return r;
}

TEST(ItemWhite, InkLimitScalesWhiteUnderDenseColour) {
  // Density 70 %: G = 100 - 40 x 0.5 = 80, so 255 becomes 204.
  ItemRaster r = raster(2, 1, 255, 255);
  r.channel_roles = {0, 1, 2, 3, 4};
  ItemWhiteSettings s;
  s.white_ink_limit = true;
  s.white_ink_start = 40;
  s.white_max = 100;
  s.white_min = 60;
  // Full cyan is 100 %, and 100 / (100 / 0.7) gives the density of 70 %. That is halfway from the
  // start of 40 to 100, hence the factor 0.5.
  s.color_density_max = 100.0f / 0.7f;
  generate_item_white_channel(r, 300, s);
  EXPECT_EQ(r.planes[4][0], 204);
  EXPECT_EQ(r.white_before_generation, (std::vector<std::uint8_t>{255, 255}));

  // White min above white max counts as white max: no reduction.
  ItemRaster q = raster(2, 1, 255, 255);
  s.white_min = 150;
  generate_item_white_channel(q, 300, s);
  EXPECT_EQ(q.planes[4][0], 255);
}

TEST(ItemWhite, UniformWhiteStaysOnlyUnderColourAndProtectedPixels) {
  ItemRaster r = raster(4, 1, 255, 0);
  r.planes[0][1] = 200;
  // The mask is one entry shorter than the row of four pixels. Pixel 3 has no entry and counts as
  // unprotected, so it loses its white like pixel 0.
  r.protected_mask = {0, 0, 255};
  ItemWhiteSettings s;
  s.white_ink_limit = true;
  generate_item_white_channel(r, 300, s);
  EXPECT_EQ(r.planes[4], (std::vector<std::uint8_t>{0, 255, 255, 0}));
  // A needed pixel without colour and white max 100 keeps its byte.
  ItemRaster n = raster(2, 1, 77, 0);
  generate_item_white_channel(n, 300, s);
  EXPECT_EQ(n.planes[4][0], 77);
  // Spot-only white and no requested step: nothing happens.
  ItemRaster spot = raster(2, 1, 77, 0);
  s.white_generation_mode = WhiteGenerationMode::SpotOnly;
  generate_item_white_channel(spot, 300, s);
  // The first test shows that a run saves the incoming white here, so an empty vector means no
  // step ran.
  EXPECT_TRUE(spot.white_before_generation.empty());
}

// Colour in the middle column spreads sideways by the radius, never into protected pixels.
TEST(ItemWhite, SourceGridSpreads) {
  for (auto strategy : {WhiteChokeStrategy::baseline, WhiteChokeStrategy::legacy_same_grid_distance_mask,
                        WhiteChokeStrategy::production}) {
    ItemRaster r = raster(9, 3, 255, 0);
    // Each row gets its own value (100, 101, 102), so a spread pixel shows which source row it was
    // copied from.
    for (std::uint32_t y = 0; y < 3; ++y) r.planes[0][y * 9 + 4] = 100 + y;
    r.protected_mask.assign(27, 0);
    r.protected_mask[1 * 9 + 3] = 255;
    std::vector<std::uint8_t> before, after;
    apply_white_choke(r, 300, 2.0f, strategy, &before, &after);
    EXPECT_EQ(before[4], 255);
    EXPECT_EQ(before[3], 0);
    // Production leaves the source grid alone: the planes do not change and both masks agree.
    if (strategy == WhiteChokeStrategy::production) {
      EXPECT_EQ(after, before);
      EXPECT_EQ(r.planes[0][2], 0);
      continue;
    }
    EXPECT_EQ(r.planes[0][2], 100) << int(strategy);     // two columns out on row 0
    // Chessboard distance ties between the three source rows go to the smallest index; the
    // Euclidean search takes the same row.
    const int expected = strategy == WhiteChokeStrategy::baseline ? 100 : 101;
    // Row 1, column 6 is 2 away from all three coloured pixels by chessboard distance, so baseline
    // takes row 0 (100). By Euclidean distance row 1 is nearest, 2 against the square root of 5,
    // which gives 101.
    EXPECT_EQ(r.planes[0][9 + 6], expected) << int(strategy);
    EXPECT_EQ(r.planes[0][1], 0) << int(strategy);       // beyond the radius
    EXPECT_EQ(r.planes[0][9 + 3], 0) << int(strategy);   // protected
    EXPECT_EQ(after[2], 255);
  }
}

TEST(WhiteChokeStrategy, TokensAndSizes) {
  struct Case {
    const char* text;
    WhiteChokeStrategy expected;
  };
  const auto fb = WhiteChokeStrategy::baseline;
  const Case cases[] = {
      {"baseline", WhiteChokeStrategy::baseline},
      {"Build-1009", WhiteChokeStrategy::baseline},
      {"distance_mask", WhiteChokeStrategy::legacy_same_grid_distance_mask},
      {"Same.Grid", WhiteChokeStrategy::legacy_same_grid_distance_mask},
      {" Device-Domain ", WhiteChokeStrategy::production},
      {"RIP_domain", WhiteChokeStrategy::production},
      {"legacy_same_grid_distance_mask", fb},
      {"", WhiteChokeStrategy::production},
      {"nonsense", fb},
  };
  for (const auto& c : cases) {
    // Unknown tokens must return the caller's fallback, so the expected value of such a row
    // depends on what is passed here.
    const auto fallback = c.text[0] == '\0' ? WhiteChokeStrategy::production : fb;
    EXPECT_EQ(parse_white_choke_strategy(c.text, fallback), c.expected) << c.text;
  }
  EXPECT_STREQ(white_choke_strategy_name(WhiteChokeStrategy::baseline), "baseline");
  EXPECT_STREQ(white_choke_strategy_name(WhiteChokeStrategy::legacy_same_grid_distance_mask),
               "legacy_same_grid_distance_mask");
  EXPECT_STREQ(white_choke_strategy_name(WhiteChokeStrategy::production), "production");
  // A value outside the enum still gets a printable name.
  EXPECT_STREQ(white_choke_strategy_name(static_cast<WhiteChokeStrategy>(9)), "baseline");
  EXPECT_EQ(default_white_choke_strategy(), WhiteChokeStrategy::production);

  const std::optional<std::string> baseline = "baseline";
  // With the first argument false the environment value is ignored and the default applies; with
  // true it is parsed, and a missing value again gives the default.
  EXPECT_EQ(white_choke_strategy_from_env(false, baseline), WhiteChokeStrategy::production);
  EXPECT_EQ(white_choke_strategy_from_env(true, baseline), WhiteChokeStrategy::baseline);
  EXPECT_EQ(white_choke_strategy_from_env(true, std::nullopt), WhiteChokeStrategy::production);
  EXPECT_EQ(white_choke_strategy_from_env(true, ""), WhiteChokeStrategy::production);

  // The radius rounds up, so any small positive amount still chokes by one pixel, but an excess as
  // small as 0.00005 does not add another.
  EXPECT_EQ(choke_radius_px(0.0001f), 1u);
  EXPECT_EQ(choke_radius_px(2.00005f), 2u);
  EXPECT_EQ(choke_radius_px(0.0f), 0u);
  EXPECT_EQ(choke_radius_px(2.5f), 3u);
  // 0.5 px at 300 dpi is 0.5 x 600 / 300 = 1 px. A zero resolution or a negative amount gives 0.
  EXPECT_FLOAT_EQ(scale_px_at_300dpi(600, 0.5f), 1.0f);
  EXPECT_EQ(scale_px_at_300dpi(0, 0.5f), 0.0f);
  EXPECT_EQ(scale_px_at_300dpi(600, -1.0f), 0.0f);
}

}  // namespace
}  // namespace ryn
