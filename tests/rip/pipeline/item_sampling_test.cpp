// Sampling rules shared by prepared rasters and band kernels.

#include "rip/pipeline/item_sampling.h"

#include <gtest/gtest.h>

#include "rip/pipeline/compositor_internals.h"
#include "rip/pipeline/strip_compositor.h"

namespace ryn {
namespace {

TEST(ItemSampling, PositionsAndBoxes) {
  const BilinearPos up = bilinear_source_position(3, 8, 4);  // s = 0.5 * 3.5 - 0.5 = 1.25
  EXPECT_EQ(up.i0, 1u);
  EXPECT_EQ(up.i1, 2u);
  EXPECT_FLOAT_EQ(up.frac, 0.25f);
  const BilinearPos edge = bilinear_source_position(7, 8, 4);  // clamped to the last pixel
  EXPECT_EQ(edge.i0, 3u);
  EXPECT_EQ(edge.i1, 3u);
  EXPECT_EQ(bilinear_source_position(5, 9, 1).i0, 0u);
}

// Fewer outputs than sources: every source pixel of the footprint, by the share of it covered;
// at least as many: the two bilinear taps.
TEST(ItemSampling, AxisTapsAreAreaSharesWhenReducedAndBilinearOtherwise) {
  std::vector<AxisTap> taps;
  axis_taps(1, 3, 10, taps);  // [3.33, 6.67): 2/3, 1, 1, 2/3 of a pixel over 10/3
  ASSERT_EQ(taps.size(), 4u);
  const std::uint32_t want[][2] = {{3, 13107}, {4, 19661}, {5, 19661}, {6, 13107}};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(taps[i].index, want[i][0]);
    EXPECT_EQ(taps[i].weight, want[i][1]);
  }
  // Every footprint of every reduction sums to one, and the footprints tile the source.
  for (const auto& [n, m] : {std::pair{60u, 90u}, {60u, 250u}, {7u, 1000u}, {999u, 1000u}}) {
    std::uint32_t next = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
      taps.clear();
      axis_taps(i, n, m, taps);
      std::uint32_t sum = 0;
      for (const AxisTap& t : taps) sum += t.weight;
      EXPECT_EQ(sum, 65536u) << i << " of " << n << " over " << m;
      EXPECT_LE(taps.front().index, next);
      EXPECT_GE(taps.front().index + 1, next);
      next = taps.back().index + 1;
    }
    EXPECT_EQ(next, m);
  }
  taps.clear();
  axis_taps(3, 8, 4, taps);  // bilinear at 1.25
  ASSERT_EQ(taps.size(), 2u);
  EXPECT_EQ(taps[0].index, 1u);
  EXPECT_EQ(taps[0].weight, 49152u);
  EXPECT_EQ(taps[1].index, 2u);
  EXPECT_EQ(taps[1].weight, 16384u);
}

TEST(ItemSampling, RotationAndCrop) {
  const ItemRotationGeometry a = rotation_geometry(effective_item_rotation(-90.0, false), 4, 2);
  const ItemRotationGeometry b = rotation_geometry(270.0, 4, 2);
  EXPECT_EQ(a.angle, 270.0);
  EXPECT_EQ(a.box_width, 2u);
  EXPECT_EQ(a.box_height, 4u);
  EXPECT_EQ(a.box_width, b.box_width);
  EXPECT_DOUBLE_EQ(a.min_x, b.min_x);
  EXPECT_EQ(rotation_geometry(90.0000004, 4, 2).angle, 90.0);
  EXPECT_EQ(effective_item_rotation(0.0, true), 90.0);
  EXPECT_EQ(effective_item_rotation(360.0, false), 0.0);
  EXPECT_FALSE(rotation_geometry(360.0, 4, 2).rotated);

  struct Case {
    std::uint32_t x, y, w, h;
    CropRect want;
  } cases[] = {{10, 10, 0, 50, {0, 0, 40, 30}},   // zero width: whole source
               {100, 100, 5, 5, {39, 29, 1, 1}},  // starts beyond: last pixel kept
               {5, 6, 10, 100, {5, 6, 10, 24}}};
  for (const Case& k : cases) {
    const CropRect c = effective_crop(k.x, k.y, k.w, k.h, 40, 30);
    EXPECT_EQ(c.x, k.want.x);
    EXPECT_EQ(c.y, k.want.y);
    EXPECT_EQ(c.width, k.want.width);
    EXPECT_EQ(c.height, k.want.height);
  }
}

TEST(ItemSampling, LinearLightRoundTripsEveryCode) {
  EXPECT_EQ(linear_light_value(0), 0u);
  EXPECT_EQ(linear_light_value(255), 65536u);
  for (int v = 0; v < 256; ++v)
    EXPECT_EQ(linear_light_code(linear_light_value(static_cast<std::uint8_t>(v))), v);
  EXPECT_EQ(linear_light_code(70000), 255);
}

TEST(ItemSampling, SmallRules) {
  EXPECT_EQ(compose_size(0.0f, 300), 1u);
  EXPECT_EQ(compose_size(1.0f, 300), 300u);
  EXPECT_EQ(compose_size(1.00001f, 300), 301u);
  EXPECT_EQ(plane_layout_code({3, 0, 1, 2, 4}, false), 1);
  EXPECT_EQ(plane_layout_code({0, 1, 2, 3, 4}, false), 2);
  EXPECT_EQ(plane_layout_code({0, 1, 2, 3, 4}, true), 0);
  EXPECT_EQ(plane_layout_code({0, 1, 2, 3, 4, 20}, false), 0);
  EXPECT_STREQ(source_kind_name(3), "PDF");
  EXPECT_STREQ(source_kind_name(9), "Unknown");
  EXPECT_STREQ(compositor_stat_key(17), "comp_white_underbase_ms");
  EXPECT_STREQ(compositor_stat_key(8), "");
}

}  // namespace
}  // namespace ryn
