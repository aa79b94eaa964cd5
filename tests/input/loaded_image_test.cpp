#include "core/loaded_image.h"

#include <gtest/gtest.h>

namespace ryn {
namespace {

TEST(LoadedImage, DefaultsAndNames) {
  const LoadedImage image;
  EXPECT_FLOAT_EQ(image.x_dpi, 96.0f);
  EXPECT_FLOAT_EQ(image.y_dpi, 96.0f);
  EXPECT_EQ(image.page_count, 1);
  EXPECT_EQ(image.kind, 0);
  EXPECT_TRUE(image.channels.empty());

  LoadedImage named;
  set_loaded_image_names(named, "art/a:b?c\x01.png");
  EXPECT_EQ(named.file_name, "a:b?c\x01.png");
  EXPECT_EQ(named.safe_name, "a_b_c_.png");
  EXPECT_EQ(image_file_name_of("/art/a\\b.png"), "a\\b.png");
  EXPECT_EQ(image_file_name_of("C:\\art\\x.tif"), "C:\\art\\x.tif");
  EXPECT_EQ(image_file_name_of("x.tif"), "x.tif");
  LoadedImage backslash;
  set_loaded_image_names(backslash, "/art/a\\b.png");
  EXPECT_EQ(backslash.file_name, "a\\b.png");
  EXPECT_EQ(backslash.safe_name, "a_b.png");
  EXPECT_EQ(make_safe_image_name(""), "image");
  EXPECT_EQ(make_safe_image_name("<>|\"*"), "_____");
  EXPECT_FALSE(named.absolute_path.empty());
  EXPECT_EQ(named.absolute_path.front(), '/');
}

// 2 x 1 pixels, channels R G B A W (white stored inverted).
LoadedImage two_pixels(bool with_white, bool with_alpha) {
  LoadedImage image;
  image.width = 2;
  image.height = 1;
  image.channel_count = 5;
  image.pixels = {1, 2, 3, 40, 0, 4, 5, 6, 200, 255};
  image.channels = {{channel_role::kNone, "Red", 0},
                    {channel_role::kNone, "Green", 1},
                    {channel_role::kNone, "Blue", 2}};
  if (with_alpha) image.channels.push_back({channel_role::kAlpha, "Alpha", 3});
  if (with_white) image.channels.push_back({channel_role::kWhite, "White", 4});
  return image;
}

TEST(LoadedImage, WhiteCoverageRules) {
  struct Case {
    bool white, alpha;
    std::vector<std::uint8_t> coverage;
  };
  const Case cases[] = {
      {false, false, {255, 255}},
      {false, true, {40, 200}},
      {true, false, {255, 0}},
      {true, true, {255, 0}},  // the white channel decides
  };
  for (const Case& c : cases) {
    LoadedImage image = two_pixels(c.white, c.alpha);
    compute_white_coverage(image);
    EXPECT_EQ(image.white_coverage, c.coverage);
    EXPECT_EQ(image.has_alpha, c.alpha);
  }
  LoadedImage empty;
  compute_white_coverage(empty);
  EXPECT_TRUE(empty.white_coverage.empty());
}

}  // namespace
}  // namespace ryn
