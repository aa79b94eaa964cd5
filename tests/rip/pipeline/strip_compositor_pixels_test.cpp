// Hand-computed pixels of composed strips: RGBA through the naive formula, CMYK as sampled,
// artwork spot white, a quarter turn, overlap order, and a real sRGB -> CMYK profile.

#include <gtest/gtest.h>

#include <filesystem>

#include "color/icc_converter.h"
#include "compositor_test_support.h"

namespace ryn {
namespace {

using test::FakeSources;
using test::item_at;
using test::make_image;

struct Px {
  int x, y;
  std::uint8_t c, m, y_, k, w, marker;
};

std::uint8_t plane_at(const ComposedStrip& s, OutputChannel ch, int x, int y) {
  for (std::size_t i = 0; i < s.channels.size(); ++i)
    if (s.channels[i] == static_cast<std::uint32_t>(ch))
      return s
          .planes[i][static_cast<std::size_t>(y - s.y0) * s.width + static_cast<std::size_t>(x)];
  ADD_FAILURE() << "no plane";
  return 0;
}

void expect_pixels(const ComposedStrip& s, const std::vector<Px>& table) {
  for (const Px& p : table) {
    SCOPED_TRACE("pixel " + std::to_string(p.x) + "," + std::to_string(p.y));
    EXPECT_EQ(plane_at(s, OutputChannel::C, p.x, p.y), p.c);
    EXPECT_EQ(plane_at(s, OutputChannel::M, p.x, p.y), p.m);
    EXPECT_EQ(plane_at(s, OutputChannel::Y, p.x, p.y), p.y_);
    EXPECT_EQ(plane_at(s, OutputChannel::K, p.x, p.y), p.k);
    EXPECT_EQ(plane_at(s, OutputChannel::W, p.x, p.y), p.w);
    EXPECT_EQ(s.spot_white_marker[static_cast<std::size_t>(p.y - s.y0) * s.width + p.x], p.marker);
  }
}

ComposedStrip compose_one(FakeSources& src, StripCompositorConfig cfg, std::vector<SheetItem> items,
                          std::uint32_t y0, std::uint32_t rows) {
  StripCompositor c(cfg);
  c.set_source_access(src.access());
  Sheet sheet;
  sheet.items = std::move(items);
  c.set_sheet_items(sheet);
  return c.compose_strip(y0, rows);
}

TEST(StripCompositorPixels, RgbaThroughNaiveFormula) {
  FakeSources src("rgba");
  const std::string path = src.add("a.png", make_image(2, 2, true, {255, 255, 255, 6},
                                                       {255, 0, 0, 255, 0, 0, 0, 128,  //
                                                        10, 20, 30, 0, 255, 255, 255, 255}));
  const ComposedStrip s =
      compose_one(src, test::small_config(4), {item_at(path, 1, 1, 2, 2, 100)}, 0, 4);
  ASSERT_EQ(s.width, 4u);
  ASSERT_EQ(s.channels, (std::vector<std::uint32_t>{0, 1, 2, 3, 4}));
  expect_pixels(s, {{1, 1, 0, 255, 255, 0, 255, 0},
                    {2, 1, 0, 0, 0, 128, 128, 0},
                    {1, 2, 0, 0, 0, 0, 0, 0},  // alpha 0: not covered
                    {2, 2, 0, 0, 0, 0, 255, 0},
                    {0, 0, 0, 0, 0, 0, 0, 0},
                    {3, 3, 0, 0, 0, 0, 0, 0}});
  EXPECT_TRUE(s.base_white.empty());
}

TEST(StripCompositorPixels, CmykAsSampledIntoKcmywLayout) {
  FakeSources src("cmyk");
  const std::string path = src.add(
      "c.tif",
      make_image(2, 1, false, {0, 1, 2, 3}, {10, 20, 30, 40, 200, 0, 0, 255}, image_kind::kTiff));
  auto cfg = test::small_config(3);
  cfg.output_channel_map = {OutputChannel::K, OutputChannel::C, OutputChannel::M, OutputChannel::Y,
                            OutputChannel::W};
  const ComposedStrip s = compose_one(src, cfg, {item_at(path, 0, 0, 2, 1, 100)}, 0, 2);
  ASSERT_EQ(s.channels, (std::vector<std::uint32_t>{3, 0, 1, 2, 4}));
  expect_pixels(
      s,
      {{0, 0, 10, 20, 30, 40, 255, 0}, {1, 0, 200, 0, 0, 255, 255, 0}, {2, 0, 0, 0, 0, 0, 0, 0}});
}

TEST(StripCompositorPixels, ArtworkSpotWhiteGivesShapeAndMarker) {
  FakeSources src("spot");
  // RGB plus a white channel stored inverted (0 = full white).
  const std::string path = src.add(
      "s.tif", make_image(3, 1, true, {255, 255, 255, 4},
                          {0, 0, 0, 0, 255, 255, 255, 255, 0, 0, 255, 155}, image_kind::kTiff));
  for (WhiteGenerationMode mode : {WhiteGenerationMode::Auto, WhiteGenerationMode::SpotOnly}) {
    auto cfg = test::small_config(3);
    cfg.white_generation_mode = mode;
    const ComposedStrip s = compose_one(src, cfg, {item_at(path, 0, 0, 3, 1, 100)}, 0, 1);
    expect_pixels(s, {{0, 0, 0, 0, 0, 255, 255, 255},
                      {1, 0, 0, 0, 0, 0, 0, 0},  // white 0: not covered
                      {2, 0, 100, 100, 0, 0, 100, 255}});
  }
}

TEST(StripCompositorPixels, QuarterTurnMapsSourceColumnsToRows) {
  FakeSources src("rot");
  const std::string path =
      src.add("r.png", make_image(2, 1, true, {255, 255, 255}, {255, 0, 0, 0, 0, 255}));
  for (int variant = 0; variant < 2; ++variant) {
    SheetItem it = item_at(path, 1, 0, 1, 2, 100);
    if (variant == 0)
      it.rotated = true;
    else
      it.rotation_degrees = -270.0;
    const ComposedStrip s = compose_one(src, test::small_config(3), {it}, 0, 2);
    expect_pixels(
        s,
        {{1, 0, 0, 255, 255, 0, 255, 0}, {1, 1, 255, 255, 0, 0, 255, 0}, {0, 0, 0, 0, 0, 0, 0, 0}});
  }
}

TEST(StripCompositorPixels, LaterItemWinsWhereItemsOverlap) {
  FakeSources src("overlap");
  const std::string red =
      src.add("red.png", make_image(2, 2, true, {255, 255, 255}, std::vector<std::uint8_t>(12, 0)));
  std::vector<std::uint8_t> blue(12, 0);
  for (int i = 0; i < 4; ++i) blue[i * 3 + 2] = 255;
  const std::string b = src.add("blue.png", make_image(2, 2, true, {255, 255, 255}, blue));
  const ComposedStrip s =
      compose_one(src, test::small_config(3),
                  {item_at(red, 0, 0, 2, 2, 100), item_at(b, 1, 1, 2, 2, 100)}, 0, 3);
  expect_pixels(s, {{0, 0, 0, 0, 0, 255, 255, 0},
                    {1, 1, 255, 255, 0, 0, 255, 0},  // blue over black
                    {1, 0, 0, 0, 0, 255, 255, 0},
                    {2, 2, 255, 255, 0, 0, 255, 0}});
}

TEST(StripCompositorPixels, RealSrgbToCmykProfile) {
  const std::string profile = "/usr/share/color/icc/ghostscript/default_cmyk.icc";
  if (!std::filesystem::exists(profile)) GTEST_SKIP() << "libgs-common profile missing";
  FakeSources src("icc");
  const std::vector<std::uint8_t> rgb = {200, 30, 90, 20, 180, 240};
  const std::string path = src.add("p.png", make_image(2, 1, true, {255, 255, 255}, rgb));
  IccSettings icc;
  icc.enabled = true;
  icc.output_profile = profile;
  IccConverter direct;
  std::string error;
  ASSERT_TRUE(direct.create_rgb_to_output_transform(icc, &error)) << error;
  std::vector<std::uint8_t> want(8);
  ASSERT_TRUE(direct.transform(rgb.data(), want.data(), 2));
  ASSERT_NE(want[0], 0);  // a real conversion, not the naive formula
  StripCompositor c(test::small_config(2));
  c.set_source_access(src.access());
  Sheet sheet;
  sheet.items = {item_at(path, 0, 0, 2, 1, 100)};
  c.set_sheet_items(sheet);
  c.set_icc_settings(icc);
  const ComposedStrip s = c.compose_strip(0, 1);
  for (int x = 0; x < 2; ++x)
    for (int k = 0; k < 4; ++k) EXPECT_EQ(s.planes[k][x], want[x * 4 + k]) << x << "," << k;
  std::uint8_t naive[4];
  rgb_to_cmyk_naive(rgb.data(), naive, 1);
  EXPECT_NE(std::vector<std::uint8_t>(naive, naive + 4),
            std::vector<std::uint8_t>(want.begin(), want.begin() + 4));
  EXPECT_GT(c.profile_color_density_max(), 0.0f);
}

TEST(StripCompositorPixels, StampMaxRaisesInkAndWhiteOnly) {
  ComposedStrip s;
  s.width = 2;
  s.rows = 1;
  s.y0 = 5;
  s.channels = {0, 1, 2, 3, 4, 12};
  s.plane_count = 6;
  s.planes.assign(6, std::vector<std::uint8_t>(2, 0));
  s.spot_white_marker.assign(2, 0);
  s.planes[0][0] = 200;
  s.stamp_max(0, 5, 255, 100, 0, 0, 128);
  EXPECT_EQ(s.planes[0][0], 200);  // larger value stays
  EXPECT_EQ(s.planes[1][0], 50);   // (100 * 128 + 127) / 255
  EXPECT_EQ(s.planes[4][0], 128);
  EXPECT_EQ(s.planes[5][0], 0);
  EXPECT_EQ(s.spot_white_marker[0], 0);
  s.stamp_max(0, 4, 255, 255, 255, 255, 255);  // row above the strip
  s.stamp_max(2, 5, 255, 255, 255, 255, 255);  // column beyond
  EXPECT_EQ(s.planes[3], (std::vector<std::uint8_t>{0, 0}));
}

}  // namespace
}  // namespace ryn
