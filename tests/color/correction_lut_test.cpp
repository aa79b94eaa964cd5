/*
 * Checks the way from measured ramps to 256-entry correction LUTs. The numeric steps come first:
 * the falling fit, the monotone interpolation, the merging of points and the local smoothing. Then
 * come the L*a*b* and lightness routes that turn a ramp into a LUT, and last the choice of ramp
 * for each channel. Most ramps are built so that the reading changes in a straight line with the
 * printed ink; nothing then needs correcting, so the expected LUT is simply the identity.
 */
#include "color/correction_lut.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "color/cgats_reader.h"
#include "color/linearization_curves.h"
#include "color_test_util.h"

namespace ryn {
namespace {

// Checks shape only: 256 entries that start at 0, never fall and stay within 255. A failed size
// check leaves this helper but not the calling test.
void expect_valid_lut(const std::vector<float>& lut) {
  ASSERT_EQ(lut.size(), 256u);
  EXPECT_EQ(lut[0], 0.0f);
  for (std::size_t i = 1; i < lut.size(); ++i) {
    EXPECT_GE(lut[i], lut[i - 1]) << i;
    EXPECT_LE(lut[i], 255.0f) << i;
  }
}

// The tolerance is in LUT units on the 0 to 255 scale, so 0.5 is half a step.
void expect_identity(const std::vector<float>& lut, float tolerance) {
  ASSERT_EQ(lut.size(), 256u);
  for (std::size_t i = 0; i < lut.size(); ++i)
    EXPECT_NEAR(lut[i], static_cast<float>(i), tolerance) << i;
}

// Patches at tones 0, 10, ..., 100 whose L*, a*, b* move in proportion to the printed ink.
MeasurementRamp proportional_ramp(float a_per_ink = -0.1f, float b_per_ink = -0.05f) {
  MeasurementRamp ramp;
  for (int t = 0; t <= 100; t += 10) {
    // Turns percent into the 0 to 255 ink scale. Full tone is 255, where L* comes to 95 - 0.25 *
    // 255 = 31.25.
    const float ink = static_cast<float>(t) * 2.55f;
    ramp.tone.push_back(static_cast<float>(t));
    ramp.l.push_back(95.0f - 0.25f * ink);
    ramp.a.push_back(a_per_ink * ink);
    ramp.b.push_back(b_per_ink * ink);
  }
  return ramp;
}

// Neighbours that rise are pooled into their mean until nothing rises. In {1, 3, 2} the first two
// become 2, which already fits the last value; in {3, 1, 2} only the last two are pooled, to 1.5.
TEST(IsotonicNonIncreasing, Vectors) {
  EXPECT_EQ(isotonic_non_increasing({1, 3, 2}), (std::vector<float>{2, 2, 2}));
  EXPECT_EQ(isotonic_non_increasing({3, 1, 2}), (std::vector<float>{3, 1.5f, 1.5f}));
  EXPECT_EQ(isotonic_non_increasing({5, 4, 4, 1}), (std::vector<float>{5, 4, 4, 1}));
  EXPECT_TRUE(isotonic_non_increasing({}).empty());
}

TEST(PchipInterpolate, MonotoneWithoutOvershoot) {
  const std::vector<float> xs{0, 1, 2}, ys{0, 1, 1};
  // Steps of 0.125 are exact in binary, so the loop really reaches 2. The flat stretch must return
  // exactly 1, which a plain cubic would overshoot.
  for (float x = 1.0f; x <= 2.0f; x += 0.125f) EXPECT_EQ(pchip_interpolate(xs, ys, x), 1.0f) << x;
  for (float x = 0.0f; x < 1.0f; x += 0.125f) {
    const float v = pchip_interpolate(xs, ys, x);
    EXPECT_GE(v, 0.0f);
    EXPECT_LE(v, 1.0f);
  }
  // The zero-width second interval ends the computation.
  for (float x : {0.1f, 0.5f, 0.9f}) EXPECT_EQ(pchip_interpolate({0, 1, 1}, {0, 5, 9}, x), 5.0f);
  // Two points give a straight line: 2 + 0.25 * 2 = 2.5.
  EXPECT_EQ(pchip_interpolate({0, 1}, {2, 4}, 0.25f), 2.5f);
  EXPECT_EQ(pchip_interpolate({3}, {7}, 100.0f), 7.0f);
  // Empty lists or lists of unequal length give 0, and positions outside the range below hold the
  // end value instead of extrapolating.
  EXPECT_EQ(pchip_interpolate({}, {}, 1.0f), 0.0f);
  EXPECT_EQ(pchip_interpolate({0, 1}, {1}, 0.5f), 0.0f);
  EXPECT_EQ(pchip_interpolate({0, 1, 2}, {4, 5, 6}, -1.0f), 4.0f);
  EXPECT_EQ(pchip_interpolate({0, 1, 2}, {4, 5, 6}, 9.0f), 6.0f);
  // A line is reproduced exactly.
  EXPECT_NEAR(pchip_interpolate({0, 1, 3, 4}, {0, 2, 6, 8}, 2.5f), 5.0f, 1e-6f);
}

// With unit intervals the three-point formula is (3 * delta0 - delta1) / 2. For delta1 = 5 that is
// -1 and becomes 0; for delta1 = -4 it is 3.5 and is cut to 3.
TEST(PchipEndSlope, Vectors) {
  EXPECT_FLOAT_EQ(pchip_end_slope(1, 1, 1, 1), 1.0f);
  EXPECT_FLOAT_EQ(pchip_end_slope(1, 1, 1, 5), 0.0f);   // sign flips against delta0
  EXPECT_FLOAT_EQ(pchip_end_slope(1, 1, 1, -1), 2.0f);  // within 3 * delta0
  EXPECT_FLOAT_EQ(pchip_end_slope(1, 1, 1, -4), 3.0f);  // limited to 3 * delta0
}

TEST(MergeResponsePoints, DropsNonFiniteSortsAndMerges) {
  // Two of the six points have a NaN or infinite member and go. The points at 5 and 5.00005 are
  // close enough to become one, with both coordinates averaged, which leaves three.
  const ResponsePoints merged =
      merge_response_points({{5, 1}, {NAN, 2}, {1, INFINITY}, {0, 9}, {5.00005f, 3}, {2, 4}});
  ASSERT_EQ(merged.size(), 3u);
  EXPECT_EQ(merged[0], std::make_pair(0.0f, 9.0f));
  EXPECT_EQ(merged[1], std::make_pair(2.0f, 4.0f));
  EXPECT_NEAR(merged[2].first, 5.000025f, 1e-6f);
  EXPECT_FLOAT_EQ(merged[2].second, 2.0f);
}

TEST(LowessSmooth, LinesOutliersAndDegenerateInput) {
  EXPECT_TRUE(lowess_smooth({}, {}).empty());
  // Two points are too few to smooth and come back unchanged.
  EXPECT_EQ(lowess_smooth({{0, 4}, {1, 7}}, {}), (std::vector<float>{4, 7}));

  ResponsePoints line;
  for (int i = 0; i < 20; ++i)
    line.emplace_back(static_cast<float>(i), 3.0f - 0.5f * static_cast<float>(i));
  // Local straight-line fits must return a line as it was. The residuals are then almost zero, and
  // the two robustness passes have to cope with that.
  const std::vector<float> fitted = lowess_smooth(line, {0.25f, 2});
  for (std::size_t i = 0; i < line.size(); ++i) EXPECT_NEAR(fitted[i], line[i].second, 1e-4f) << i;

  // A robustness pass drops the outlier from the fits (its residual exceeds six medians).
  ResponsePoints noisy = line;
  noisy[10].second += 30.0f;
  // A span of 1 uses all 20 points in each fit, so without a robustness pass the outlier pulls its
  // own position off the line.
  const float plain = lowess_smooth(noisy, {1.0f, 0})[10];
  const float robust = lowess_smooth(noisy, {1.0f, 1})[10];
  EXPECT_GT(std::fabs(plain - line[10].second), 2.0f);
  EXPECT_LT(std::fabs(robust - line[10].second), 1e-3f);

  // One shared x: the bandwidth falls back to 1 and every point gets the mean.
  const std::vector<float> same = lowess_smooth({{2, 1}, {2, 2}, {2, 6}}, {0.25f, 0});
  for (float v : same) EXPECT_FLOAT_EQ(v, 3.0f);
}

TEST(LutFromRamps, ProportionalResponseGivesIdentity) {
  const LinearizationChannel linear;
  expect_identity(lut_from_lab_ramp(proportional_ramp(), linear), 0.5f);
  // The last argument is the paper's L*, here equal to the ramp's first patch.
  expect_identity(lut_from_lightness_ramp(proportional_ramp(), linear, 95.0f), 0.5f);

  // Printed through a gamma-2 curve: the ink values (not the tones) carry the response.
  LinearizationChannel gamma2;
  gamma2.gamma = 2.0f;
  MeasurementRamp ramp;
  for (int t = 0; t <= 100; t += 5) {
    const float ink = evaluate_channel_curve(gamma2, static_cast<float>(t));
    ramp.tone.push_back(static_cast<float>(t));
    ramp.l.push_back(90.0f - 0.3f * ink);
    ramp.a.push_back(0.0f);
    ramp.b.push_back(0.0f);
  }
  expect_identity(lut_from_lab_ramp(ramp, gamma2), 0.5f);
}

TEST(LutFromRamps, NoisyAndPartialRampsStayValid) {
  MeasurementRamp noisy = proportional_ramp();
  noisy.l[3] += 6.0f;  // runs backwards
  noisy.l[7] -= 4.0f;
  // The noise leaves no simple table to compare with, so only the shape is checked.
  expect_valid_lut(lut_from_lab_ramp(noisy, LinearizationChannel{}));
  expect_valid_lut(lut_from_lightness_ramp(noisy, LinearizationChannel{}, 95.0f));

  // First patch above zero ink: the paper point is added in front.
  MeasurementRamp late;
  for (int t = 20; t <= 100; t += 10) {
    late.tone.push_back(static_cast<float>(t));
    // The line starts at L* 83 for 20 % and meets 95 at zero ink, the paper value passed below. No
    // a* or b* is set, since the lightness route does not need them.
    late.l.push_back(95.0f - 0.6f * static_cast<float>(t));
  }
  const std::vector<float> lut = lut_from_lightness_ramp(late, LinearizationChannel{}, 95.0f);
  expect_valid_lut(lut);
  expect_identity(lut, 0.5f);  // the paper point continues the same line

  MeasurementRamp flat;
  flat.tone = {0, 50, 100};
  flat.l = {90, 90, 90};
  flat.a = {1, 1, 1};
  flat.b = {2, 2, 2};
  // A ramp without any change in colour gives an empty LUT, not an identity.
  EXPECT_TRUE(lut_from_lab_ramp(flat, LinearizationChannel{}).empty());
  EXPECT_TRUE(lut_from_lightness_ramp(flat, LinearizationChannel{}, 90.0f).empty());
  flat.a.pop_back();
  EXPECT_TRUE(lut_from_lab_ramp(flat, LinearizationChannel{}).empty());  // needs a* and b*
}

TEST(BuildChannelCurves, ChoosesRampsAndRoutes) {
  const LinearizationChannels channels;
  RxfParseResult parsed;
  ChannelCurveBuildResult r = build_channel_curves(parsed, channels);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.message, "No single-channel measurement curves were provided.");
  // A message from the reader takes the place of the general one, so the more specific reason
  // reaches the caller.
  parsed.message = "reader said no";
  EXPECT_EQ(build_channel_curves(parsed, channels).message, "reader said no");

  // Cyan falls back to the CMYK ramp; extra channels have no such fallback.
  parsed.channel_ramps[0].tone = {0, 100};
  parsed.channel_ramps[0].l = {90, 50};
  parsed.cmyk_ramps[0] = proportional_ramp();
  parsed.channel_ramps[5].tone = {0, 100};
  parsed.channel_ramps[5].l = {90, 50};
  // K: L* proportional but a*/b* wildly off; the L* route ignores them.
  parsed.cmyk_ramps[3] = proportional_ramp(0.0f, 0.0f);
  for (std::size_t i = 0; i < parsed.cmyk_ramps[3].a.size(); ++i) {
    parsed.cmyk_ramps[3].a[i] = (i % 2 ? 40.0f : -40.0f);
  }
  r = build_channel_curves(parsed, channels);
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_TRUE(r.message.empty());
  expect_identity(r.luts[0], 0.5f);
  expect_identity(r.luts[3], 0.5f);
  EXPECT_TRUE(r.luts[5].empty());
  // A channel without data has an empty LUT, and that does not make the whole build fail.
  EXPECT_TRUE(r.luts[1].empty());

  RxfParseResult flat;
  // Three tones are enough to be tried, but the flat L* yields no LUT. This gives the second
  // message, not the one for missing curves.
  flat.channel_ramps[7].tone = {0, 50, 100};
  flat.channel_ramps[7].l = {90, 90, 90};
  r = build_channel_curves(flat, channels);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.message, "Measurement curves were parsed, but no usable LUT could be generated.");
}

// A single-channel wedge file, as a measuring program would write it, through the whole road:
// reader, ramps, LUTs.
TEST(BuildChannelCurves, WedgeFileBecomesIdentityLuts) {
  std::string rows;
  int id = 1;
  for (int ch = 0; ch < 4; ++ch) {
    // 21 tones for each of four inks make 84 rows. Every ink writes its own paper row, so tone 0
    // occurs four times in the file.
    for (int t = 0; t <= 100; t += 5) {
      std::string cmyk[4] = {"0", "0", "0", "0"};
      cmyk[ch] = std::to_string(t);
      const double ink = t * 2.55;
      // The comparisons act as 0 or 1: a* moves only for cyan and b* only for yellow, while
      // magenta and black change in L* alone. L* falls from 95 to 44.
      rows += std::to_string(id++) + " " + cmyk[0] + " " + cmyk[1] + " " + cmyk[2] + " " + cmyk[3] +
              " " + std::to_string(95.0 - 0.2 * ink) + " " +
              std::to_string(-0.1 * ink * (ch == 0)) + " " + std::to_string(0.1 * ink * (ch == 2)) +
              "\n";
    }
  }
  // A CTI3 first line and plain LF line ends are accepted just as the CGATS.17 form is.
  const CgatsParseResult parsed = parse_cgats_measurements(
      "CTI3\nBEGIN_DATA_FORMAT\nSAMPLE_ID CMYK_C CMYK_M CMYK_Y CMYK_K LAB_L LAB_A LAB_B\n"
      "END_DATA_FORMAT\nBEGIN_DATA\n" +
      rows + "END_DATA\n");
  ASSERT_TRUE(parsed.ok) << parsed.error;
  const ChannelCurveBuildResult r = build_channel_curves(parsed.result, LinearizationChannels{});
  ASSERT_TRUE(r.ok) << r.message;
  for (int ch = 0; ch < 4; ++ch) {
    SCOPED_TRACE(ch);
    expect_identity(r.luts[ch], 0.5f);
  }
  // The other channels have only the paper point, which is not enough for a LUT.
  for (int ch = 4; ch < 20; ++ch) EXPECT_TRUE(r.luts[ch].empty()) << ch;
}

}  // namespace
}  // namespace ryn
