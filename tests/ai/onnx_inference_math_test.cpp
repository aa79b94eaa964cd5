/*
 * Checks the arithmetic around an inference run on hand-sized numbers: pixels to input tensor, raw
 * output to a 0..1 mask, the mask's size and statistics, and half-precision decoding. The
 * functions are called directly, with no runtime or model. Bad input, such as wrong sizes, empty
 * output or non-finite values, has a defined result here, mostly zeros, which the tests pin down.
 */
#include "ai/onnx_inference_math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace ryn {
namespace {

TEST(InputTensor, CornersAreTheSourceCornersAndNormalisationIsOptional) {
  // The source is far larger than the tensor and not square, so a sampling that is off by a
  // fraction would mix in the grey 128 around the marked corners.
  const std::uint32_t w = 4000, h = 3000, m = 1024;
  std::vector<std::uint8_t> rgba(std::size_t{w} * h * 4, 128);
  const auto set = [&](std::uint32_t x, std::uint32_t y, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    std::uint8_t* p = &rgba[(std::size_t{y} * w + x) * 4];
    p[0] = r;
    p[1] = g;
    p[2] = b;
  };
  set(0, 0, 10, 20, 30);
  set(w - 1, 0, 40, 50, 60);
  set(0, h - 1, 70, 80, 90);
  set(w - 1, h - 1, 255, 0, 5);
  const std::vector<float> t = build_input_tensor(rgba, w, h, m, m, false);
  ASSERT_EQ(t.size(), 3u * m * m);
  const std::size_t plane = std::size_t{m} * m;
  // The tensor is planar: all red values, then green, then blue. c picks the plane, i the row and
  // j the column.
  const auto at = [&](std::size_t c, std::size_t i, std::size_t j) { return t[c * plane + i * m + j]; };
  EXPECT_FLOAT_EQ(at(0, 0, 0), 10.0f / 255);
  EXPECT_FLOAT_EQ(at(2, 0, 0), 30.0f / 255);
  EXPECT_FLOAT_EQ(at(1, 0, m - 1), 50.0f / 255);
  EXPECT_FLOAT_EQ(at(0, m - 1, 0), 70.0f / 255);
  EXPECT_FLOAT_EQ(at(0, m - 1, m - 1), 1.0f);
  EXPECT_FLOAT_EQ(at(2, m - 1, m - 1), 5.0f / 255);

  const std::vector<float> n = build_input_tensor(rgba, w, h, m, m, true);
  // Red 10 becomes (10/255 - 0.485) / 0.229, about -1.947. Each channel has its own pair of
  // constants, so blue is checked as well.
  EXPECT_NEAR(n[0], (10.0f / 255 - 0.485f) / 0.229f, 1e-5f);
  EXPECT_NEAR(n[2 * plane], (30.0f / 255 - 0.406f) / 0.225f, 1e-5f);

  // The buffer doesn't match h - 1, so the result is zeros at the full size of 3 * 8 * 8 = 192
  // rather than an empty vector.
  const std::vector<float> wrong = build_input_tensor(rgba, w, h - 1, 8, 8, false);
  EXPECT_EQ(wrong, std::vector<float>(3 * 64, 0.0f));
}

TEST(MaskFromModelOutput, Ben2StretchAndOtherModels) {
  const float logits[] = {-7.5f, 9.2f, 0.85f, -7.5f};
  const auto ben2 = mask_from_model_output(logits, 4, 2, 2, 2, 2, true);
  EXPECT_FLOAT_EQ(ben2[0], 0.0f);
  EXPECT_FLOAT_EQ(ben2[1], 1.0f);
  // The stretch runs from the smallest to the largest value: (0.85 + 7.5) / (9.2 + 7.5) = 8.35 /
  // 16.7 = 0.5.
  EXPECT_NEAR(ben2[2], 0.5f, 1e-6f);
  const auto other = mask_from_model_output(logits, 4, 2, 2, 2, 2, false);
  // Without the stretch, values like these go through a sigmoid, so 9.2 ends near 0.9999 and not
  // at exactly 1.
  EXPECT_NEAR(other[1], 1.0f / (1.0f + std::exp(-9.2f)), 1e-6f);

  const float flat[] = {3.0f, 3.0f, 3.0f, 3.0f};
  // Equal values leave a range of 0 to divide by; the answer is all zeros.
  EXPECT_EQ(mask_from_model_output(flat, 4, 2, 2, 2, 2, true), std::vector<float>(4, 0.0f));

  const float bytes[] = {0.0f, 255.0f, 51.0f, 102.0f};
  const auto scaled = mask_from_model_output(bytes, 4, 2, 2, 2, 2, false);
  // Output reaching 255 is taken as bytes: 51 / 255 = 0.2. Values already within 0..1, as in the
  // next case, pass unchanged.
  EXPECT_FLOAT_EQ(scaled[2], 0.2f);
  const float unit[] = {0.0f, 1.0f, 0.25f, 0.5f};
  EXPECT_FLOAT_EQ(mask_from_model_output(unit, 4, 2, 2, 2, 2, false)[2], 0.25f);

  // A 2 x 2 grid resized to 3 x 3 corner-aligned; a NaN cell counts as 0.
  const float grid[] = {0.0f, 1.0f, std::numeric_limits<float>::quiet_NaN(), 1.0f};
  const auto up = mask_from_model_output(grid, 4, 2, 2, 3, 3, false);
  EXPECT_FLOAT_EQ(up[0], 0.0f);
  EXPECT_FLOAT_EQ(up[1], 0.5f);
  // The centre averages all four cells: (0 + 1 + 0 + 1) / 4 = 0.5. A NaN let through would spread
  // to it.
  EXPECT_FLOAT_EQ(up[4], 0.5f);
  EXPECT_FLOAT_EQ(up[8], 1.0f);
  EXPECT_EQ(mask_from_model_output(grid, 0, 2, 2, 3, 3, false), std::vector<float>(9, 0.0f));
}

TEST(MaskFromModelOutput, GridSizeFromTheOutputShape) {
  struct Case {
    std::vector<std::int64_t> dims;
    std::uint32_t w, h;
  };
  // The last two dimensions are height and width, so {1, 300, 200} gives width 200 and height 300.
  // A dimension of 0 or -1, or a shape with fewer than two, keeps the caller's 1024.
  const Case cases[] = {{{1, 1, 512, 512}, 512, 512}, {{512, 512}, 512, 512}, {{1, 1, 0, 512}, 512, 1024},
                        {{1, 300, 200}, 200, 300},     {{7}, 1024, 1024},     {{1, 1, 1, -1, 64}, 64, 1024}};
  for (const Case& c : cases) {
    std::uint32_t w = 1024, h = 1024;
    output_mask_size(c.dims, w, h);
    EXPECT_EQ(w, c.w) << c.dims.size();
    EXPECT_EQ(h, c.h) << c.dims.size();
  }
}

TEST(MaskStats, CountsFiniteAndNonFinite) {
  const OnnxMaskStats none = compute_mask_stats(nullptr, 0);
  EXPECT_EQ(none.finite + none.nonfinite, 0u);
  EXPECT_EQ(none.mean, 0.0);
  const float v[] = {2.0f, std::numeric_limits<float>::infinity(), -1.0f, std::nanf(""), 5.0f};
  const OnnxMaskStats s = compute_mask_stats(v, 5);
  EXPECT_EQ(s.finite, 3u);
  EXPECT_EQ(s.nonfinite, 2u);
  EXPECT_EQ(s.min, -1.0f);
  EXPECT_EQ(s.max, 5.0f);
  // Only finite values count: (2 - 1 + 5) / 3 = 2.
  EXPECT_DOUBLE_EQ(s.mean, 2.0);
}

TEST(HalfToFloat, KeepsSpecialValues) {
  EXPECT_EQ(half_to_float(0x3C00), 1.0f);
  EXPECT_EQ(half_to_float(0xC000), -2.0f);
  EXPECT_TRUE(std::isinf(half_to_float(0x7C00)));
  EXPECT_TRUE(std::isnan(half_to_float(0x7E00)));
  EXPECT_EQ(half_to_float(0x0001), std::ldexp(1.0f, -24));  // smallest subnormal
  EXPECT_EQ(half_to_float(0x03FF), std::ldexp(1023.0f, -24));
  // Negative zero compares equal to zero, so only the sign bit shows that the sign was kept.
  EXPECT_TRUE(std::signbit(half_to_float(0x8000)));
  const float from_nonfinite[] = {half_to_float(0x7C00), half_to_float(0x3C00)};
  // An infinity decoded from half precision counts as 0 in the mask, not as the largest value.
  EXPECT_EQ(mask_from_model_output(from_nonfinite, 2, 2, 1, 2, 1, true)[0], 0.0f);
}

}  // namespace
}  // namespace ryn
