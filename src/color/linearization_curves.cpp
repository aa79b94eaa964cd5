#include "color/linearization_curves.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace ryn {
namespace {

// NaN is tested first because std::clamp would pass it through; it becomes full ink.
float clamp_ink(float v) {
  if (std::isnan(v)) return 255.0f;
  return std::clamp(v, 0.0f, 255.0f);
}

// Merging can leave fewer than three samples, so a curve that is not empty may still fail this
// test and give a response of 0.
bool curve_has_samples(const MeasuredChannelCurve& curve) {
  return curve.x.size() >= 3 && curve.l.size() == curve.x.size();
}

}  // namespace

const std::string& reset_linearization_prompt() {
  static const std::string text =
      "Reset Linearization will clear current LUT/linearization settings for all channels and "
      "restore limit=100%, gamma=1.00.\n\nAfter reset, color output may be incorrect until you "
      "reconfigure linearization.\n\nDo you want to continue?";
  return text;
}

void reset_channel_curves(LinearizationChannels& channels) {
  for (auto& channel : channels) {
    channel.limit = 255.0f;
    channel.gamma = 1.0f;
    channel.lut.clear();
  }
}

bool channel_uses_limit_gamma(const LinearizationChannel& channel) {
  // A table of any other size is ignored, not stretched, and limit and gamma apply instead.
  return channel.lut.size() != 256;
}

float evaluate_channel_curve(const LinearizationChannel& channel, float tone) {
  float t = tone / 100.0f;
  // A NaN tone counts as 100 %.
  t = std::isnan(t) ? 1.0f : std::clamp(t, 0.0f, 1.0f);
  float result = 0.0f;
  if (!channel_uses_limit_gamma(channel)) {
    // Tone 50 gives v = 127.5, so the result lies halfway between table entries 127 and 128.
    const float v = std::clamp(t * 255.0f, 0.0f, 255.0f);
    const int i = static_cast<int>(std::floor(v));
    const float lo = channel.lut[static_cast<std::size_t>(i)];
    // At tone 100 the index is 255 and has no successor, so the last entry is used twice.
    const float hi = channel.lut[static_cast<std::size_t>(std::min(i + 1, 255))];
    result = lo + (hi - lo) * (v - static_cast<float>(i));
  } else {
    // With limit 200, gamma 2 and tone 50 this is 200 * 0.25 = 50. Limit and gamma are used as
    // given, so clamp_ink below has to catch results out of range or NaN.
    result = channel.limit * powf(t, channel.gamma);
  }
  return clamp_ink(result);
}

MeasuredChannelCurve build_curve_from_samples(const MeasurementRamp& ramp,
                                              const LinearizationChannel& channel) {
  MeasuredChannelCurve curve;
  const std::size_t n = ramp.tone.size();
  if (n < 3 || ramp.l.size() != n) return curve;
  // a* and b* are used only as a pair; if either list has the wrong length, the curve carries
  // lightness alone.
  const bool with_ab = ramp.a.size() == n && ramp.b.size() == n;
  struct Sample {
    float x, l, a, b;
  };
  std::vector<Sample> samples;
  samples.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    samples.push_back({evaluate_channel_curve(channel, ramp.tone[i]), ramp.l[i],
                       with_ab ? ramp.a[i] : 0.0f, with_ab ? ramp.b[i] : 0.0f});
  }
  // evaluate_channel_curve never returns NaN, so x orders strictly weakly.
  std::sort(samples.begin(), samples.end(),
            [](const Sample& p, const Sample& q) { return p.x < q.x; });
  std::size_t i = 0;
  while (i < samples.size()) {
    const float first = samples[i].x;
    double sl = samples[i].l, sa = samples[i].a, sb = samples[i].b;
    std::size_t j = i + 1;
    // Compares with the group's first value, not the previous one, so a chain of close values
    // cannot drift into one group. Patches that all print at 255 become a single sample: L* 20 and
    // 18 give 19.
    for (; j < samples.size() && std::fabs(samples[j].x - first) <= 1e-4f; ++j) {
      sl += samples[j].l;
      sa += samples[j].a;
      sb += samples[j].b;
    }
    const double count = static_cast<double>(j - i);
    curve.x.push_back(first);
    curve.l.push_back(static_cast<float>(sl / count));
    if (with_ab) {
      curve.a.push_back(static_cast<float>(sa / count));
      curve.b.push_back(static_cast<float>(sb / count));
    }
    i = j;
  }
  return curve;
}

float interpolate_piecewise_linear(const std::vector<float>& xs, const std::vector<float>& ys,
                                   float x) {
  if (xs.empty() || ys.empty() || xs.size() != ys.size()) return 0.0f;
  // Relies on xs being ascending; the first and last entries are taken as the range.
  if (x <= xs.front()) return ys.front();
  if (x >= xs.back()) return ys.back();
  for (std::size_t i = 0; i + 1 < xs.size(); ++i) {
    if (xs[i] <= x && x <= xs[i + 1]) {
      const float w = xs[i + 1] - xs[i];
      // Two nearly equal positions would divide by almost zero, so the left value is taken.
      const float f = w > 1e-6f ? (x - xs[i]) / w : 0.0f;
      return ys[i] + (ys[i + 1] - ys[i]) * f;
    }
  }
  // Reached when x is NaN, since every comparison above is then false.
  return ys.back();
}

float curve_lightness_at(const MeasuredChannelCurve& curve, float x) {
  return interpolate_piecewise_linear(curve.x, curve.l, x);
}
float curve_a_at(const MeasuredChannelCurve& curve, float x) {
  return interpolate_piecewise_linear(curve.x, curve.a, x);
}
float curve_b_at(const MeasuredChannelCurve& curve, float x) {
  return interpolate_piecewise_linear(curve.x, curve.b, x);
}

float lightness_response_percent(float white, float solid, float l) {
  if (std::fabs(white - solid) < 1e-6f) return 0.0f;
  // With white 95 and solid 15, an L* of 55 gives 40 / 80 = 50 %. A solid lighter than white works
  // as well, because both differences change sign.
  const float r = (white - l) / (white - solid) * 100.0f;
  if (std::isnan(r)) return 100.0f;
  return std::clamp(r, 0.0f, 100.0f);
}

float curve_response_percent(const MeasuredChannelCurve& curve, float l) {
  if (!curve_has_samples(curve)) return 0.0f;
  // Uses the extremes rather than the end samples, so a curve that turns back near full ink still
  // spans 0 to 100 %.
  const auto [lo, hi] = std::minmax_element(curve.l.begin(), curve.l.end());
  return lightness_response_percent(*hi, *lo, l);
}

float curve_response_percent_to(const MeasuredChannelCurve& curve, float l, float solid) {
  if (!curve_has_samples(curve)) return 0.0f;
  // x is ascending, so the first sample is the one with the least ink.
  return lightness_response_percent(curve.l.front(), solid, l);
}

std::vector<std::int32_t> distinct_ink_channel_ids(std::vector<std::int32_t> ids) {
  std::vector<std::int32_t> kept;
  for (const std::int32_t id : ids) {
    if (id < 0 || id >= static_cast<std::int32_t>(kLinearizationChannelCount)) continue;
    // Keeps the caller's order: 3, 0, 3, 25 becomes 3, 0.
    if (std::find(kept.begin(), kept.end(), id) == kept.end()) kept.push_back(id);
  }
  return kept;
}

std::string format_fixed1(float value) {
  char buffer[64];
  // The longest finite float needs 42 characters here (sign, 39 digits, point, one decimal), so
  // the buffer is large enough.
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 1);
  return std::string(buffer, result.ptr);
}

}  // namespace ryn
