#pragma once

// Evaluation of the per-channel linearisation curves (limit/gamma or a 256-entry table) and the
// measured response of a channel over the ink value that was printed.

#include <cstdint>
#include <string>
#include <vector>

#include "color/measurement.h"
#include "settings/rip_settings.h"

namespace ryn {

// Measured response over printed ink values 0..255 (ascending, each more than 1e-4 above the
// previous). `a` and `b` are empty when the ramp gave no usable a*/b*.
struct MeasuredChannelCurve {
  std::vector<float> x;
  std::vector<float> l;
  std::vector<float> a;
  std::vector<float> b;
};

// The confirmation text shown before reset_channel_curves.
const std::string& reset_linearization_prompt();

// Every channel back to limit 255, gamma 1 and no table.
void reset_channel_curves(LinearizationChannels& channels);

// True unless the channel holds a table of exactly 256 values.
bool channel_uses_limit_gamma(const LinearizationChannel& channel);

// Ink value 0..255 for a tone in percent (tone clamped to 0..100). Unlike the engine's table it
// does not clamp limit and gamma first.
float evaluate_channel_curve(const LinearizationChannel& channel, float tone);

// The ramp's patches placed at the ink values `channel` printed them with; patches whose printed
// values lie within 1e-4 of a group's first value merge (mean L*, a*, b*). Empty for fewer than
// 3 patches.
MeasuredChannelCurve build_curve_from_samples(const MeasurementRamp& ramp,
                                              const LinearizationChannel& channel);

// Piecewise linear interpolation, holding the end values outside the range; 0 for empty or
// mismatched lists.
float interpolate_piecewise_linear(const std::vector<float>& xs, const std::vector<float>& ys,
                                   float x);

float curve_lightness_at(const MeasuredChannelCurve& curve, float x);
float curve_a_at(const MeasuredChannelCurve& curve, float x);
float curve_b_at(const MeasuredChannelCurve& curve, float x);

// How far L lies from white towards solid, in percent 0..100 (0 when white equals solid).
float lightness_response_percent(float white, float solid, float l);
// With white = the curve's largest and solid = its smallest L*.
float curve_response_percent(const MeasuredChannelCurve& curve, float l);
// With white = the L* at the smallest printed value and the given solid.
float curve_response_percent_to(const MeasuredChannelCurve& curve, float l, float solid);

// The ids of `ids` that lie in 0..19, each at its first occurrence, in their order.
std::vector<std::int32_t> distinct_ink_channel_ids(std::vector<std::int32_t> ids);

// `value` in fixed notation with one decimal ("12.3"), whatever the process locale.
std::string format_fixed1(float value);

}  // namespace ryn
