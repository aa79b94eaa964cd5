#pragma once

// Correction tables from measured single-channel ramps: for every measured channel a 256-entry
// LUT whose level i prints the ink value with i / 255 of the channel's full visual response.
// The response is the Delta E from the ramp's first patch, or the L* drop from paper white (for
// black, and whenever the Delta E route gives nothing). Measured points are merged, smoothed
// (robust LOWESS), forced monotone (isotonic regression) and inverted with a monotone cubic.

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "color/measurement.h"
#include "settings/rip_settings.h"

namespace ryn {

using ResponsePoints = std::vector<std::pair<float, float>>;  // (x, y)

struct LowessParams {
  float span = 0.25f;             // share of the points in each local fit; clamped to 0.05..1
  int robustness_iterations = 2;  // negative counts as 0
};

struct ChannelCurveBuildResult {
  bool ok = false;
  std::string message;                                              // empty on success
  std::array<std::vector<float>, kLinearizationChannelCount> luts;  // each empty or 256 values
};

// At least 3 tones and as many L* values.
bool measurement_ramp_usable(const MeasurementRamp& ramp);

// Drops non-finite points, sorts by x (then y) and merges points within 1e-4 in x of a group's
// first point into their mean.
ResponsePoints merge_response_points(const ResponsePoints& points);

// Robust locally weighted linear regression; one smoothed y per point, in point order.
std::vector<float> lowess_smooth(const ResponsePoints& points, const LowessParams& params);

// Pool-adjacent-violators fit that never increases.
std::vector<float> isotonic_non_increasing(const std::vector<float>& values);

// merge_response_points, then (3 points or more) smoothed and made non-increasing.
ResponsePoints prepare_response_curve(const ResponsePoints& points, const LowessParams& params);

// Monotone piecewise cubic Hermite interpolation (Fritsch-Carlson slopes).
float pchip_interpolate(const std::vector<float>& xs, const std::vector<float>& ys, float x);
float pchip_end_slope(float h0, float h1, float delta0, float delta1);

// 256-entry LUTs (or empty) from one ramp printed through `channel`.
std::vector<float> lut_from_lab_ramp(const MeasurementRamp& ramp,
                                     const LinearizationChannel& channel);
std::vector<float> lut_from_lightness_ramp(const MeasurementRamp& ramp,
                                           const LinearizationChannel& channel, float paper_l);

// One LUT per measured channel; `channels` are the 20 records that printed the chart.
ChannelCurveBuildResult build_channel_curves(const RxfParseResult& parse_result,
                                             const LinearizationChannels& channels);

}  // namespace ryn
