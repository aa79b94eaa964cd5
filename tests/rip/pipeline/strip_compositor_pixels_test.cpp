// Hand-computed pixels of composed strips: RGBA through the naive formula, CMYK as sampled,
// artwork spot white, a quarter turn, overlap order, and a real sRGB -> CMYK profile.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "color/icc_converter.h"
#include "compositor_test_support.h"

namespace ryn {
namespace {

using test::FakeSources;
using test::item_at;
using test::make_image;

// One row of an expected-value table. x and y are sheet pixels, so y counts from the top of the
// sheet and not from the strip; y_ is the yellow value, set apart from the coordinate y.
struct Px {
  int x, y;
  std::uint8_t c, m, y_, k, w, marker;
};

// Planes run parallel to s.channels, so the plane is found by channel id and a table of expected
// values holds whatever order the output map gives. There is no bounds check: x must be below
// s.width and y inside the strip.
std::uint8_t plane_at(const ComposedStrip& s, OutputChannel ch, int x, int y) {
  for (std::size_t i = 0; i < s.channels.size(); ++i)
    if (s.channels[i] == static_cast<std::uint32_t>(ch))
      return s
          .planes[i][static_cast<std::size_t>(y - s.y0) * s.width + static_cast<std::size_t>(x)];
  // This failure is not fatal and the returned 0 would satisfy an expected 0, so it is the
  // recorded failure that makes a missing channel show.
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
    // The marker is a plane of its own outside s.channels, indexed by the same row and column.
    EXPECT_EQ(s.spot_white_marker[static_cast<std::size_t>(p.y - s.y0) * s.width + p.x], p.marker);
  }
}

// Builds a fresh compositor for each call, so nothing cached by one composition reaches the next.
// Tests that need ICC settings or the compositor's state afterwards set one up themselves.
ComposedStrip compose_one(FakeSources& src, StripCompositorConfig cfg, std::vector<SheetItem> items,
                          std::uint32_t y0, std::uint32_t rows) {
  StripCompositor c(cfg);
  c.set_source_access(src.access());
  Sheet sheet;
  sheet.items = std::move(items);
  c.set_sheet_items(sheet);
  return c.compose_strip(y0, rows);
}

Sheet sheet_of(std::vector<SheetItem> items) {
  Sheet sheet;
  sheet.items = std::move(items);
  return sheet;
}

// A 2 x 2 image drawn unscaled at (1, 1) on a 4 pixel wide sheet. Coverage scales ink and white
// alike: black at alpha 128 gives K 128 and W 128, while opaque white gives no ink but full W.
TEST(StripCompositorPixels, RgbaThroughNaiveFormula) {
  FakeSources src("rgba");
  const std::string path = src.add("a.png", make_image(2, 2, true, {255, 255, 255, 6},
                                                       {255, 0, 0, 255, 0, 0, 0, 128,  //
                                                        10, 20, 30, 0, 255, 255, 255, 255}));
  const ComposedStrip s =
      compose_one(src, test::small_config(4), {item_at(path, 1, 1, 2, 2, 100)}, 0, 4);
  ASSERT_EQ(s.width, 4u);
  // Ids 0 to 4 stand for C, M, Y, K and W; the next test shows the same ids reordered by its
  // output map.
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
  // Only the order of the planes changes. The samples must arrive unconverted, so 200, 0, 0, 255
  // stays exactly that, and the image, having no alpha, gets W 255 over its whole area.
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
  // Artwork white takes the place of generated white in Auto, so both modes must match one table.
  // The last sample, 155, means white 255 - 155 = 100, and it also scales the ink: blue's C and M
  // fall from 255 to 100. The marker is 255 there too, as it flags artwork white and does not hold
  // its amount.
  for (WhiteGenerationMode mode : {WhiteGenerationMode::Auto, WhiteGenerationMode::SpotOnly}) {
    auto cfg = test::small_config(3);
    cfg.white_generation_mode = mode;
    const ComposedStrip s = compose_one(src, cfg, {item_at(path, 0, 0, 3, 1, 100)}, 0, 1);
    expect_pixels(s, {{0, 0, 0, 0, 0, 255, 255, 255},
                      {1, 0, 0, 0, 0, 0, 0, 0},  // white 0: not covered
                      {2, 0, 100, 100, 0, 0, 100, 255}});
  }
}

// The box is given as it lies on the sheet, 1 wide and 2 high, for a source 2 wide and 1 high. The
// left source pixel (red) lands on top and the right one (blue) below, which is a clockwise turn.
TEST(StripCompositorPixels, QuarterTurnMapsSourceColumnsToRows) {
  FakeSources src("rot");
  const std::string path =
      src.add("r.png", make_image(2, 1, true, {255, 255, 255}, {255, 0, 0, 0, 0, 255}));
  for (int variant = 0; variant < 2; ++variant) {
    // The two variants spell the same turn: -270 degrees equals 90 modulo 360, so a negative angle
    // has to be normalised to match the rotated flag.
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

// The first item's samples are all zero, so it prints as K 255. Only (1, 1) lies in both items; K
// 0 there shows that the later item replaces the earlier one's ink instead of adding to it or
// taking the maximum.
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
  // The expected values come from a converter used directly with the same settings, so the test
  // holds for whatever numbers the installed profile yields.
  IccConverter direct;
  std::string error;
  ASSERT_TRUE(direct.create_rgb_to_output_transform(icc, &error)) << error;
  std::vector<std::uint8_t> want(8);
  ASSERT_TRUE(direct.transform(rgb.data(), want.data(), 2));
  // Red is the largest component of the first pixel (200, 30, 90), for which the naive formula
  // gives zero cyan.
  ASSERT_NE(want[0], 0);  // a real conversion, not the naive formula
  StripCompositor c(test::small_config(2));
  c.set_source_access(src.access());
  Sheet sheet;
  sheet.items = {item_at(path, 0, 0, 2, 1, 100)};
  c.set_sheet_items(sheet);
  // The settings must be in place before compose_strip, or the strip would not go through the
  // profile.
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

// The strip is filled in by hand, so channels, plane_count, planes and marker must agree in size.
// With y0 = 5, sheet row 5 is the strip's first row.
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
  // The last argument is coverage, which scales each ink and becomes the white. Cyan comes to (255
  // * 128 + 127) / 255 = 128, below the 200 already there; plane 5, channel 12, is neither ink nor
  // white and is left alone.
  s.stamp_max(0, 5, 255, 100, 0, 0, 128);
  EXPECT_EQ(s.planes[0][0], 200);  // larger value stays
  EXPECT_EQ(s.planes[1][0], 50);   // (100 * 128 + 127) / 255
  EXPECT_EQ(s.planes[4][0], 128);
  EXPECT_EQ(s.planes[5][0], 0);
  EXPECT_EQ(s.spot_white_marker[0], 0);
  s.stamp_max(0, 4, 255, 255, 255, 255, 255);  // row above the strip
  s.stamp_max(2, 5, 255, 255, 255, 255, 255);  // column beyond
  // Both stamps outside the strip carry K 255 and the one inside carried K 0, so a write that
  // strayed into this plane would show.
  EXPECT_EQ(s.planes[3], (std::vector<std::uint8_t>{0, 0}));
}

// The white ink limit asks whether an item's white plane is 255 at every pixel (the white is
// then needed only under colour). That is each item's own answer, made on its own raster: the
// same on a sheet as wide as the item and on a wider one, in strips of any height, alone on its
// canvas (print-locked), for a prepared raster and for the row path of a large source alike.
TEST(StripCompositorWhite, TheInkLimitsUniformWhiteIsEachItemsOwn) {
  struct Case {
    std::string name;
    std::uint32_t w, h;
    bool row_source;
    bool margin;  // a transparent border of 2 pixels: the white is not uniform
    std::uint32_t rows;  // the item's top rows composed and compared
    std::vector<std::uint32_t> strip_heights;
  };
  // Heights 14 and 16 do not divide 40, so the last strip runs past the item: with 14 it covers
  // rows 28 to 41.
  const Case cases[] = {{"prepared", 60, 40, false, false, 40, {40, 14, 16}},
                        {"prepared with margin", 60, 40, false, true, 40, {40, 14, 16}},
                        {"row path", 2049, 2048, true, false, 600, {600, 256}},
                        {"row path with margin", 2049, 2048, true, true, 600, {600, 256}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Opaque red in the top half of the rows compared, opaque pure white everywhere else.
    std::vector<std::uint8_t> px(std::size_t{c.w} * c.h * 4);
    for (std::uint32_t y = 0; y < c.h; ++y)
      for (std::uint32_t x = 0; x < c.w; ++x) {
        std::uint8_t* p = &px[(std::size_t{y} * c.w + x) * 4];
        const bool red = y < c.rows / 2;
        const bool clear = c.margin && (x < 2 || y < 2 || x + 2 >= c.w || y + 2 >= c.h);
        p[0] = 255, p[1] = red ? 0 : 255, p[2] = red ? 0 : 255, p[3] = clear ? 0 : 255;
      }
    FakeSources src("white_" + std::to_string(&c - cases));
    const std::string path = src.add(
        "art.tif", make_image(c.w, c.h, true, {255, 255, 255, 6}, std::move(px), image_kind::kTiff),
        c.row_source);
    // The white plane of the item's top rows as each composition gives it.
    std::vector<std::vector<std::uint8_t>> whites;
    // Copies into whites.back(), so a buffer must be appended before each composition. Rows past
    // those compared are dropped, and only the item's own columns are taken from a wider sheet.
    const auto white_of = [&](const ComposedStrip& s) {
      std::size_t w_plane = 0;
      while (s.channels[w_plane] != static_cast<std::uint32_t>(OutputChannel::W)) ++w_plane;
      for (std::uint32_t r = 0; r < s.rows; ++r) {
        const std::int64_t y = s.y0 + std::int64_t{r};
        if (y < c.rows)
          std::copy_n(&s.planes[w_plane][std::size_t{r} * s.width], c.w,
                      &whites.back()[std::size_t(y) * c.w]);
      }
    };
    const SheetItem item = item_at(path, 0, 0, static_cast<int>(c.w), static_cast<int>(c.h), 100);
    for (const std::uint32_t sheet_w : {c.w, 2 * c.w}) {
      auto cfg = test::small_config(static_cast<float>(sheet_w));
      cfg.white_generation_mode = WhiteGenerationMode::Alpha;
      cfg.white_ink_limit_enabled = true;
      cfg.white_ink_start_pct = 50.0f;
      cfg.white_max_pct = 100.0f;
      cfg.white_min_pct = 60.0f;
      StripCompositor compositor(cfg);
      compositor.set_source_access(src.access());
      compositor.set_sheet_items(sheet_of({item}));
      for (const std::uint32_t rows : c.strip_heights) {
        // The fill of 7 is neither 0 nor 255, so a row that no strip delivered stands out. The
        // same compositor starts again at row 0 for each strip height, after its earlier pass has
        // finished.
        whites.emplace_back(std::size_t{c.w} * c.rows, 7);
        for (std::uint32_t y0 = 0; y0 < c.rows; y0 += rows) white_of(compositor.compose_strip(y0, rows));
      }
      // The placement on its own canvas does not depend on the sheet's width, so it is composed
      // once.
      if (sheet_w == c.w) {
        whites.emplace_back(std::size_t{c.w} * c.rows, 7);
        white_of(compositor.compose_local_placement(item, 0, 0, c.rows));
      }
    }
    for (std::size_t i = 1; i < whites.size(); ++i) EXPECT_TRUE(whites[i] == whites[0]) << i;
    // The white part keeps its white only on the item with a border; the red part always does.
    const std::size_t in_red = std::size_t{c.rows / 4} * c.w + c.w / 2;
    // Samples the middle of each half: of 40 rows, row 10 is red and row 30 is white.
    const std::size_t in_white = std::size_t{3 * c.rows / 4} * c.w + c.w / 2;
    EXPECT_EQ(whites[0][in_red], 255);
    EXPECT_EQ(whites[0][in_white], c.margin ? 255 : 0);
    // Rows that should hold full white. With a border, 40 rows lose two at the top and two at the
    // bottom, leaving 36; 600 of 2048 lose only the top two, leaving 598, as the lower border lies
    // further down. Without one, only the red half counts.
    const std::int64_t inner_rows = c.margin ? c.rows - 2 - (c.rows == c.h ? 2 : 0) : c.rows / 2;
    // An exact count also catches stray pixels that the two samples miss: 60 * 20 = 1200 for the
    // plain prepared case, 56 * 36 = 2016 with the border.
    EXPECT_EQ(std::count(whites[0].begin(), whites[0].end(), 255),
              std::int64_t{c.margin ? c.w - 4 : c.w} * inner_rows);
  }
}

}  // namespace
}  // namespace ryn
