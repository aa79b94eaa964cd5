/*
 * Checks the arithmetic between a requested tone in percent, a device value from 0 to 255 and a
 * measured response. A channel's limit and gamma, or its 256-entry table, turn the tone into a
 * device value; measured patches are placed at the device values their tones print at, and
 * interpolation reads L*, a* and b* between them. Lightness is then scaled from paper to darkest
 * ink as 0 to 100 percent. Each test builds its own input, so their order does not matter.
 */
#include "color/linearization_curves.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace ryn {
namespace {

LinearizationChannel limit_gamma(float limit, float gamma) {
  LinearizationChannel c;
  c.limit = limit;
  c.gamma = gamma;
  return c;
}

// Squares modulo 251 stay within 0 to 250, so the cap at 255 never alters an entry, and they rise
// and fall instead of forming a straight line.
std::vector<float> ramp_lut(std::size_t size) {
  std::vector<float> lut(size);
  for (std::size_t i = 0; i < size; ++i) lut[i] = static_cast<float>(i * i % 251);
  return lut;
}

TEST(EvaluateChannelCurve, LimitAndGamma) {
  const LinearizationChannel linear = limit_gamma(255.0f, 1.0f);
  EXPECT_FLOAT_EQ(evaluate_channel_curve(linear, 50.0f), 127.5f);
  EXPECT_FLOAT_EQ(evaluate_channel_curve(linear, 150.0f), 255.0f);
  EXPECT_FLOAT_EQ(evaluate_channel_curve(linear, -10.0f), 0.0f);
  EXPECT_FLOAT_EQ(evaluate_channel_curve(linear, NAN), 255.0f);  // NaN tone counts as 100 %
  // Gamma acts on the tone fraction before the limit scales it: 200 * 0.5^2 = 50.
  EXPECT_FLOAT_EQ(evaluate_channel_curve(limit_gamma(200.0f, 2.0f), 50.0f), 50.0f);
  EXPECT_FLOAT_EQ(evaluate_channel_curve(limit_gamma(300.0f, 1.0f), 100.0f), 255.0f);
  EXPECT_FLOAT_EQ(evaluate_channel_curve(limit_gamma(300.0f, 1.0f), 50.0f),
                  150.0f);  // no clamp of limit
}

TEST(EvaluateChannelCurve, TableOfExactly256Entries) {
  // One entry too few or too many and the table is ignored, so limit 100 with gamma 1 answers 50
  // for a 50 % tone.
  for (std::size_t size : {255u, 257u}) {
    LinearizationChannel c = limit_gamma(100.0f, 1.0f);
    c.lut = ramp_lut(size);
    EXPECT_TRUE(channel_uses_limit_gamma(c));
    EXPECT_FLOAT_EQ(evaluate_channel_curve(c, 50.0f), 50.0f) << size;
  }
  LinearizationChannel c;
  c.lut = ramp_lut(256);
  EXPECT_FALSE(channel_uses_limit_gamma(c));
  EXPECT_FLOAT_EQ(evaluate_channel_curve(c, 0.0f), c.lut[0]);
  EXPECT_FLOAT_EQ(evaluate_channel_curve(c, 100.0f), c.lut[255]);
  // A 50 % tone falls on index 127.5, halfway between entries 65 and 69, which gives 67.
  EXPECT_FLOAT_EQ(evaluate_channel_curve(c, 50.0f), c.lut[127] + 0.5f * (c.lut[128] - c.lut[127]));
  // Table output is capped at 255 just like the limit and gamma result.
  c.lut[255] = 400.0f;
  EXPECT_FLOAT_EQ(evaluate_channel_curve(c, 100.0f), 255.0f);
}

TEST(ResetChannelCurves, RestoresFullLimitLinearGamma) {
  LinearizationChannels channels;
  // One channel is changed through limit and gamma and another through its table, so the reset has
  // to restore both kinds of setting.
  channels[3] = limit_gamma(150.0f, 1.5f);
  channels[7].lut = ramp_lut(256);
  reset_channel_curves(channels);
  for (const auto& c : channels) EXPECT_EQ(c, LinearizationChannel{});
  EXPECT_EQ(
      reset_linearization_prompt(),
      "Reset Linearization will clear current LUT/linearization settings for all channels and "
      "restore limit=100%, gamma=1.00.\n\nAfter reset, color output may be incorrect until you "
      "reconfigure linearization.\n\nDo you want to continue?");
}

TEST(InterpolatePiecewiseLinear, Vectors) {
  const std::vector<float> xs{0, 10}, ys{1, 3};
  EXPECT_EQ(interpolate_piecewise_linear(xs, ys, -5), 1);
  EXPECT_EQ(interpolate_piecewise_linear(xs, ys, 0), 1);
  EXPECT_EQ(interpolate_piecewise_linear(xs, ys, 5), 2);
  EXPECT_EQ(interpolate_piecewise_linear(xs, ys, 10), 3);
  EXPECT_EQ(interpolate_piecewise_linear(xs, ys, 11), 3);
  EXPECT_EQ(interpolate_piecewise_linear({}, {}, 1), 0);
  // Lists of different lengths give 0, as empty ones do.
  EXPECT_EQ(interpolate_piecewise_linear({0, 1}, {1}, 1), 0);
  // A segment not wider than 1e-6 gives its left y.
  const std::vector<float> narrow_x{0, 1, 1.0000005f, 2}, narrow_y{0, 10, 20, 30};
  EXPECT_EQ(interpolate_piecewise_linear(narrow_x, narrow_y, 1.0000002f), 10);
  // No segment holds NaN: the last y answers.
  EXPECT_EQ(interpolate_piecewise_linear({0, 10, 2, 12}, {1, 2, 3, 4}, NAN), 4);
  // Not ascending: the first segment that holds x answers.
  EXPECT_FLOAT_EQ(interpolate_piecewise_linear({0, 10, 2, 12}, {1, 2, 3, 4}, 11), 3.9f);
}

TEST(BuildCurveFromSamples, PlacesPatchesAtPrintedValues) {
  MeasurementRamp two;
  two.tone = {0, 100};
  two.l = {95, 20};
  EXPECT_TRUE(build_curve_from_samples(two, LinearizationChannel{}).x.empty());

  MeasurementRamp ramp;
  // The patches are out of order and two nearly share a tone. Limit 200 puts them at 0, 100 and
  // 200, with the near-duplicates merged into their averages: L* (60 + 62) / 2 = 61 and a* (3 + 5)
  // / 2 = 4.
  ramp.tone = {100, 0, 50, 50.00003f};
  ramp.l = {20, 95, 60, 62};
  ramp.a = {1, 2, 3, 5};
  ramp.b = {0, 0, 0, 0};
  const MeasuredChannelCurve curve = build_curve_from_samples(ramp, limit_gamma(200.0f, 1.0f));
  ASSERT_EQ(curve.x.size(), 3u);
  EXPECT_FLOAT_EQ(curve.x[0], 0.0f);
  EXPECT_FLOAT_EQ(curve.x[1], 100.0f);
  EXPECT_FLOAT_EQ(curve.x[2], 200.0f);
  EXPECT_FLOAT_EQ(curve.l[1], 61.0f);
  EXPECT_FLOAT_EQ(curve.a[1], 4.0f);
  // Halfway between device values 0 and 100, L* is (95 + 61) / 2 = 78.
  EXPECT_FLOAT_EQ(curve_lightness_at(curve, 50.0f), 78.0f);
  EXPECT_FLOAT_EQ(curve_a_at(curve, 150.0f), 2.5f);

  ramp.b.pop_back();  // a*/b* of the wrong length are left out
  EXPECT_TRUE(build_curve_from_samples(ramp, LinearizationChannel{}).a.empty());
}

TEST(LightnessResponse, Vectors) {
  // Equal paper and ink lightness leaves no range to divide by, so the response is 0.
  EXPECT_EQ(lightness_response_percent(50, 50, 10), 0);
  EXPECT_FLOAT_EQ(lightness_response_percent(95, 15, 55), 50);
  EXPECT_EQ(lightness_response_percent(95, 15, 99), 0);
  EXPECT_EQ(lightness_response_percent(95, 15, 5), 100);
  EXPECT_EQ(lightness_response_percent(95, 15, NAN), 100);

  MeasuredChannelCurve curve;
  curve.x = {0, 100, 255};
  curve.l = {90, 50, 10};
  // The second argument is an L*, not a device value: (90 - 50) / (90 - 10) is 50 %. With 40 given
  // as the dark end below, the same L* yields 40 / 50 = 80 %.
  EXPECT_FLOAT_EQ(curve_response_percent(curve, 50), 50);
  EXPECT_FLOAT_EQ(curve_response_percent_to(curve, 50, 40), 80);
  curve.x.pop_back();
  curve.l.pop_back();
  EXPECT_EQ(curve_response_percent(curve, 50), 0);  // fewer than 3 samples
}

}  // namespace
}  // namespace ryn
