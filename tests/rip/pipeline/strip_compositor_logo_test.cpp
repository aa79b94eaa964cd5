// Sheet logo drawing and the converter extra-output map.

#include <gtest/gtest.h>

#include "compositor_test_support.h"
#include "rip/pipeline/compositor_internals.h"

namespace ryn {
namespace {

using test::FakeSources;
using test::make_image;

ComposedStrip blank_strip(std::uint32_t width, std::uint32_t rows) {
  ComposedStrip s;
  s.width = width;
  s.rows = rows;
  s.channels = {0, 1, 2, 3, 4};
  s.plane_count = 5;
  s.planes.assign(5, std::vector<std::uint8_t>(std::size_t{width} * rows, 0));
  s.spot_white_marker.assign(std::size_t{width} * rows, 0);
  return s;
}

// A label of the logo at `path`, `height_in` high.
SheetLabel logo_label(const std::string& path, float height_in) {
  SheetLabel label;
  label.has_logo = true;
  label.logo_path = path;
  label.logo_height_in = height_in;
  return label;
}

TEST(StripCompositorLogo, FitsIntoBoxCentredWithAlphaCoverage) {
  FakeSources src("logo");
  // 200 x 100 RGBA: black with alpha 128 everywhere.
  std::vector<std::uint8_t> px;
  for (int i = 0; i < 200 * 100; ++i) px.insert(px.end(), {0, 0, 0, 128});
  const std::string path = src.add("logo.png", make_image(200, 100, true, {255, 255, 255, 6}, px));
  StripCompositor c(test::small_config(700, 300));
  c.set_source_access(src.access());
  SheetLabel label = logo_label(path, 0.1f);
  ComposedStrip s = blank_strip(700, 100);
  EXPECT_EQ(CompositorInternals::render_sheet_logo(c, s, label, 10, 5, 600, 60), 60u);
  auto at = [&](int plane, int x, int y) { return s.planes[plane][std::size_t(y) * 700 + x]; };
  EXPECT_EQ(at(3, 10, 20), 128);  // K scaled by alpha 128/255
  EXPECT_EQ(at(4, 10, 20), 128);  // white = coverage
  EXPECT_EQ(at(3, 69, 49), 128);
  EXPECT_EQ(at(3, 70, 20), 0);  // 60 columns wide
  EXPECT_EQ(at(3, 10, 19), 0);  // 15 rows below the box top
  EXPECT_EQ(at(3, 10, 50), 0);  // 30 rows tall

  label.has_logo = false;
  EXPECT_EQ(CompositorInternals::render_sheet_logo(c, s, label, 0, 0, 10, 10), 0u);
}

// A logo finer than its box takes in each pixel the mean of the samples it covers, as every
// picture does: a checker of opaque black and transparent red samples, reduced 4.17 times, is
// half-covered black everywhere (never a pixel of red, never a bare sample of the checker).
TEST(StripCompositorLogo, AReducedLogoTakesTheMeanOfTheSamplesEachPixelCovers) {
  FakeSources src("finelogo");
  std::vector<std::uint8_t> px;
  for (int y = 0; y < 250; ++y)
    for (int x = 0; x < 250; ++x) {
      if ((x + y) % 2 == 0)
        px.insert(px.end(), {0, 0, 0, 255});
      else
        px.insert(px.end(), {255, 0, 0, 0});
    }
  const std::string path = src.add("fine.png", make_image(250, 250, true, {255, 255, 255, 6}, px));
  StripCompositor c(test::small_config(100, 300));
  c.set_source_access(src.access());
  const SheetLabel label = logo_label(path, 0.2f);  // 60 pixels at 300 dpi
  ComposedStrip s = blank_strip(100, 60);
  ASSERT_EQ(CompositorInternals::render_sheet_logo(c, s, label, 0, 0, 60, 60), 60u);
  for (std::uint32_t y = 0; y < 60; ++y)
    for (std::uint32_t x = 0; x < 60; ++x) {
      SCOPED_TRACE(::testing::Message() << x << ", " << y);
      const std::size_t at = std::size_t{y} * 100 + x;
      ASSERT_NEAR(s.planes[3][at], 127.5, 2.0);
      ASSERT_NEAR(s.planes[4][at], 127.5, 2.0);
      ASSERT_EQ(s.planes[1][at], 0);
      ASSERT_EQ(s.planes[2][at], 0);
    }
}

TEST(StripCompositorLogo, GreyLogoPrintsBlackOnlyAndEmptyLogoFails) {
  FakeSources src("greylogo");
  LoadedImage grey = make_image(1, 1, false, {255}, {55});
  grey.is_cmyk = false;
  const std::string path = src.add("grey.tif", grey);
  const std::string empty = src.add("empty.tif", LoadedImage{});
  StripCompositor c(test::small_config(10, 300));
  c.set_source_access(src.access());
  SheetLabel label = logo_label(path, 1.0f);
  ComposedStrip s = blank_strip(10, 4);
  EXPECT_EQ(CompositorInternals::render_sheet_logo(c, s, label, 0, 0, 4, 4), 4u);
  EXPECT_EQ(s.planes[3][0], 200);
  EXPECT_EQ(s.planes[4][0], 255);
  EXPECT_EQ(s.planes[0][0], 0);
  label.logo_path = empty;
  try {
    CompositorInternals::render_sheet_logo(c, s, label, 0, 0, 4, 4);
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Sheet annotation logo rendering failed: empty logo image");
  }
}

TEST(StripCompositorLogo, ExtraConverterOutputsReachOnlyCarriedExtraPlanes) {
  IccSettings icc;
  icc.output_profile_extra_channel_map = {"FL Orange", "FL Green"};
  const std::vector<std::uint32_t> planes = {0, 1, 2, 3, 4, 12};
  EXPECT_EQ(converter_extra_output_map(icc, planes, 6), (std::vector<int>{-1, -1, -1, -1, 5, -1}));
  EXPECT_EQ(converter_extra_output_map(icc, planes, 4), (std::vector<int>{-1, -1, -1, -1}));
  EXPECT_TRUE(has_extra_planes(planes, converter_extra_output_map(icc, planes, 4)));
  EXPECT_FALSE(has_extra_planes({0, 1, 2, 3, 4}, {-1, -1, -1, -1}));
  try {
    raise_icc_fail_closed("");
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "ICC/profile conversion failed: unknown ICC/profile error");
  }
}

}  // namespace
}  // namespace ryn
