#include "color/linearization_graph.h"

#include <algorithm>
#include <cmath>

#include "color/correction_lut.h"
#include "settings/linearization_channel.h"

namespace ryn {
namespace {

// A full-scale colour distance at or below this is treated as no range at all, which avoids
// dividing by almost zero.
constexpr float kEpsilon = 1e-4f;
// The L* given for a ramp without usable lightness values.
constexpr float kMissingLightness = 95.0f;

bool valid_id(std::int32_t id) {
  return id >= 0 && id < static_cast<std::int32_t>(kLinearizationChannelCount);
}

// Two samples are enough here although a curve is built from at least three patches, because
// merging may have reduced them.
bool curve_usable(const MeasuredChannelCurve& c) {
  return c.x.size() >= 2 && c.l.size() == c.x.size();
}

bool curve_has_lab(const MeasuredChannelCurve& c) {
  return curve_usable(c) && c.a.size() == c.x.size() && c.b.size() == c.x.size();
}

bool ramp_has_lightness(const MeasurementRamp& r) {
  return r.tone.size() >= 3 && r.l.size() == r.tone.size();
}

bool ramp_has_lab(const MeasurementRamp& r) {
  return ramp_has_lightness(r) && r.a.size() == r.tone.size() && r.b.size() == r.tone.size();
}

// Straight-line distance in L*a*b* (the CIE76 colour difference): differences of 3, 4 and 0 give
// 5.
float distance(float l, float a, float b, float l0, float a0, float b0) {
  const float dl = l - l0, da = a - a0, db = b - b0;
  return std::sqrt(dl * dl + da * da + db * db);
}

float clamp_percent(float v) { return std::clamp(v, 0.0f, 100.0f); }

// Covers every channel, not only the displayed ones. A channel without a ramp gets an empty curve,
// which replaces the one from an earlier measurement.
void rebuild_curves(LinearizationGraphModel& model, const LinearizationChannels& channels) {
  for (std::size_t id = 0; id < kLinearizationChannelCount; ++id) {
    model.curves[id] = build_curve_from_samples(
        graph_model_ramp(model.measurement, static_cast<std::int32_t>(id)), channels[id]);
  }
}

}  // namespace

// Returns a reference into `measurement`, or to a shared empty ramp for an id out of range, so the
// measurement must outlive its use.
const MeasurementRamp& graph_model_ramp(const RxfParseResult& measurement, std::int32_t id) {
  static const MeasurementRamp kNone;
  if (!valid_id(id)) return kNone;
  const MeasurementRamp& own = measurement.channel_ramps[static_cast<std::size_t>(id)];
  // The first four channels fall back to the CMYK ramps, but only when their own ramp is unusable.
  // The fallback may be unusable as well, so callers still test what they get.
  if (id < 4 && !measurement_ramp_usable(own)) {
    return measurement.cmyk_ramps[static_cast<std::size_t>(id)];
  }
  return own;
}

float ramp_lightness_at(const MeasurementRamp& ramp, float t) {
  if (!ramp_has_lightness(ramp)) return kMissingLightness;
  return interpolate_piecewise_linear(ramp.tone, ramp.l, t);
}

float ramp_delta_e_at(const MeasurementRamp& ramp, float t) {
  // Measured from the ramp's first patch, so the result is 0 at that patch's tone.
  if (!ramp_has_lab(ramp)) return 0.0f;
  return distance(ramp_lightness_at(ramp, t), interpolate_piecewise_linear(ramp.tone, ramp.a, t),
                  interpolate_piecewise_linear(ramp.tone, ramp.b, t), ramp.l.front(),
                  ramp.a.front(), ramp.b.front());
}

float curve_delta_e_at(const MeasuredChannelCurve& curve, float v) {
  // The reference is the sample with the least ink, as the curve is sorted by ink value.
  if (!curve_has_lab(curve)) return 0.0f;
  return distance(curve_lightness_at(curve, v), curve_a_at(curve, v), curve_b_at(curve, v),
                  curve.l.front(), curve.a.front(), curve.b.front());
}

void build_linearization_graph_model(LinearizationGraphModel& model, std::string name,
                                     RxfParseResult result, const LinearizationChannels& channels) {
  model.has_measurement = false;
  // Has to look at `result` before it is moved into the model below.
  for (std::int32_t id = 0; id < static_cast<std::int32_t>(kLinearizationChannelCount); ++id) {
    if (measurement_ramp_usable(graph_model_ramp(result, id))) model.has_measurement = true;
  }
  model.measurement_name = std::move(name);
  model.measurement = std::move(result);
  // Must follow the move, since the curves are built from the model's stored measurement.
  rebuild_curves(model, channels);
}

void refresh_graph_model_predictions(LinearizationGraphModel& model,
                                     const LinearizationChannels& channels) {
  // Only the curves are rebuilt; the measurement, the channel list and the show flags stay as they
  // are.
  rebuild_curves(model, channels);
}

void set_graph_model_channels(LinearizationGraphModel& model, std::vector<std::int32_t> ids) {
  model.channels = distinct_ink_channel_ids(std::move(ids));
}

std::vector<std::int32_t> linearization_graph_channel_indices(
    const LinearizationGraphModel& model) {
  // An empty list means no choice was made and selects the first four channels.
  if (!model.channels.empty()) return model.channels;
  return {0, 1, 2, 3};
}

bool linearization_graph_has_data(const LinearizationGraphModel& model) {
  if (!model.has_measurement) return false;
  // Narrower than has_measurement: if only channel 7 was measured and no channels are chosen, the
  // answer is false. The show flags are not considered.
  for (const std::int32_t id : linearization_graph_channel_indices(model)) {
    if (measurement_ramp_usable(graph_model_ramp(model.measurement, id))) return true;
  }
  return false;
}

std::int32_t count_loaded_measurement_channels(const RxfParseResult& measurement) {
  std::int32_t count = 0;
  for (std::int32_t id = 0; id < static_cast<std::int32_t>(kLinearizationChannelCount); ++id) {
    // Counts through the CMYK fallback, so a measurement holding only the four CMYK ramps gives 4.
    if (measurement_ramp_usable(graph_model_ramp(measurement, id))) ++count;
  }
  return count;
}

float measurement_response_percent(const MeasurementRamp& ramp, const MeasuredChannelCurve* curve,
                                   std::int32_t id, float x, float v, float lightness) {
  // Channel 3 is judged by lightness alone, so it skips the colour distance.
  if (id != 3) {
    if (curve != nullptr && curve_has_lab(*curve)) {
      float full = 0.0f;
      // The largest distance need not be at the last sample. Checking the samples is enough,
      // because distance from a fixed point peaks at an end of each straight segment.
      for (const float xi : curve->x) full = std::max(full, curve_delta_e_at(*curve, xi));
      // A distance of 30 with a largest distance of 60 gives 50 %. When the range is too small,
      // control drops to the lightness comparison below.
      if (full > kEpsilon) return clamp_percent(curve_delta_e_at(*curve, v) / full * 100.0f);
    } else if (ramp_has_lab(ramp)) {
      float full = 0.0f;
      for (const float t : ramp.tone) full = std::max(full, ramp_delta_e_at(ramp, t));
      if (full > kEpsilon) return clamp_percent(ramp_delta_e_at(ramp, x) / full * 100.0f);
    }
  }
  // `lightness` must come from the same source as the range it is compared with: the curve here,
  // the ramp in the next case.
  if (curve != nullptr && curve_usable(*curve)) {
    const auto [lo, hi] = std::minmax_element(curve->l.begin(), curve->l.end());
    return lightness_response_percent(*hi, *lo, lightness);
  }
  if (ramp_has_lightness(ramp)) {
    const auto [lo, hi] = std::minmax_element(ramp.l.begin(), ramp.l.end());
    return lightness_response_percent(*hi, *lo, lightness);
  }
  return 0.0f;
}

LinearizationGraphPoint measurement_graph_point(const LinearizationGraphModel& model,
                                                std::int32_t id, float x) {
  LinearizationGraphPoint p;
  p.requested = std::clamp(x, 0.0f, 100.0f);
  if (!valid_id(id)) return p;
  const MeasurementRamp& ramp = graph_model_ramp(model.measurement, id);
  if (!measurement_ramp_usable(ramp)) return p;
  const MeasuredChannelCurve& curve = model.curves[static_cast<std::size_t>(id)];
  if (curve_usable(curve)) {
    // Curves are indexed by ink value, not percent: 50 % becomes 127.5.
    const float v = p.requested / 100.0f * 255.0f;
    p.lightness = curve_lightness_at(curve, v);
    p.response = measurement_response_percent(ramp, &curve, id, p.requested, v, p.lightness);
    // Set only when a curve exists; the ramp fallback leaves the device value at its default.
    p.device = p.requested;
  } else {
    p.lightness = ramp_lightness_at(ramp, p.requested);
    // The -1 is a filler: the ink value is read only together with a curve, and none is passed.
    p.response = measurement_response_percent(ramp, nullptr, id, p.requested, -1.0f, p.lightness);
  }
  // Set only once lightness and response are filled in, so callers can tell a point with data from
  // an early return.
  p.valid = true;
  return p;
}

LinearizationGraphPoint final_graph_point(const LinearizationGraphModel& model,
                                          const LinearizationChannels& channels, std::int32_t id,
                                          float x) {
  LinearizationGraphPoint p;
  p.requested = std::clamp(x, 0.0f, 100.0f);
  if (!valid_id(id)) return p;
  const MeasurementRamp& ramp = graph_model_ramp(model.measurement, id);
  if (!measurement_ramp_usable(ramp)) return p;
  const auto index = static_cast<std::size_t>(id);
  const MeasuredChannelCurve& curve = model.curves[index];
  // d is the ink printed for the request and h the ink at 100 %. With limit 204, gamma 1 and a
  // request of 50, d is 102 and h is 204, so the device value is 40 % and the response compares
  // the colours at 102 and 204.
  const float d = evaluate_channel_curve(channels[index], p.requested);
  const float h = evaluate_channel_curve(channels[index], 100.0f);  // effective corrected maximum
  float lh = 0.0f;
  if (curve_usable(curve)) {
    p.lightness = curve_lightness_at(curve, d);
    lh = curve_lightness_at(curve, h);
  } else {
    // Ramps are indexed by tone in percent, so the ink values are converted back first.
    p.lightness = ramp_lightness_at(ramp, d / 255.0f * 100.0f);
    lh = ramp_lightness_at(ramp, h / 255.0f * 100.0f);
  }
  p.device = d / 255.0f * 100.0f;
  p.valid = true;
  if (id != 3) {
    if (curve_has_lab(curve)) {
      // Full scale is the colour at the corrected maximum, not the strongest measured one, so a
      // request of 100 reads 100 %. A stronger colour on the way there is clamped.
      const float full = curve_delta_e_at(curve, h);
      // With almost no colour change at the maximum, the lightness formula at the end is used.
      if (full > kEpsilon) {
        p.response = clamp_percent(curve_delta_e_at(curve, d) / full * 100.0f);
        return p;
      }
    } else if (ramp_has_lab(ramp)) {
      const float full = ramp_delta_e_at(ramp, h / 255.0f * 100.0f);
      if (full > kEpsilon) {
        p.response = clamp_percent(ramp_delta_e_at(ramp, p.device) / full * 100.0f);
        return p;
      }
    }
  }
  // Scaled from the ramp's first patch to the lightness at the corrected maximum; if the two are
  // equal, the response is 0.
  p.response = lightness_response_percent(ramp.l.front(), lh, p.lightness);
  return p;
}

std::array<LinearizationGraphPoint, kLinearizationChannelCount> linearization_graph_points(
    const LinearizationGraphModel& model, LinearizationGraphKind kind,
    const LinearizationChannels& channels, float x) {
  std::array<LinearizationGraphPoint, kLinearizationChannelCount> points;
  // Fills all channels so that the array can be indexed by id; hidden ones and those without data
  // are filtered by the reader through the show flags and `valid`.
  for (std::size_t id = 0; id < points.size(); ++id) {
    const auto channel = static_cast<std::int32_t>(id);
    points[id] = kind == LinearizationGraphKind::FinalCorrectedResponse
                     ? final_graph_point(model, channels, channel, x)
                     : measurement_graph_point(model, channel, x);
  }
  return points;
}

std::vector<std::pair<float, float>> linearization_graph_series(
    const LinearizationGraphModel& model, LinearizationGraphKind kind,
    const LinearizationChannels& channels, std::int32_t id, std::int32_t count) {
  std::vector<std::pair<float, float>> series;
  // A hidden channel gives an empty series, just like one without data. The id is tested first
  // because it indexes the show flags.
  if (!valid_id(id) || count < 1 || !model.show[static_cast<std::size_t>(id)] ||
      !measurement_ramp_usable(graph_model_ramp(model.measurement, id))) {
    return series;
  }
  series.reserve(static_cast<std::size_t>(count) + 1);
  // `count` is the number of intervals, so both ends are included: 4 gives 0, 25, 50, 75 and 100,
  // five points.
  for (std::int32_t i = 0; i <= count; ++i) {
    const float x = static_cast<float>(i) * 100.0f / static_cast<float>(count);
    const LinearizationGraphPoint p = kind == LinearizationGraphKind::FinalCorrectedResponse
                                          ? final_graph_point(model, channels, id, x)
                                          : measurement_graph_point(model, id, x);
    if (p.valid) series.emplace_back(p.requested, p.response);
  }
  return series;
}

std::string linearization_graph_hover_text(const LinearizationGraphModel& model,
                                           LinearizationGraphKind kind,
                                           const LinearizationChannels& channels, float x) {
  const bool final_kind = kind == LinearizationGraphKind::FinalCorrectedResponse;
  std::string text =
      final_kind ? "After final curves request=" : "Measurement under current limit/gamma device=";
  text += format_fixed1(x) + "%:";
  const auto points = linearization_graph_points(model, kind, channels, x);
  // Follows the model's channel list, so the text keeps the chosen order.
  for (const std::int32_t id : linearization_graph_channel_indices(model)) {
    const auto index = static_cast<std::size_t>(id);
    const LinearizationGraphPoint& p = points[index];
    if (!model.show[index] || !p.valid) continue;
    text += " ";
    text += ink_channel_name(id);
    text += " L*=" + format_fixed1(p.lightness) + " tone=" + format_fixed1(p.response) + "%";
    // A negative device value marks one that is not known and is left out.
    if (final_kind && p.device >= 0.0f) text += " dev=" + format_fixed1(p.device) + "%";
  }
  if (final_kind) text += " | requested->final curves->printed.";
  return text;
}

std::string linearization_graph_summary_text(const LinearizationGraphModel& model) {
  if (!model.has_measurement) return "Import measurement to view imported/final channel graphs.";
  const std::string& name = model.measurement_name;
  // Accepts both kinds of separator whatever the platform: "jobs/ramp.txt" is shown as "ramp.txt",
  // and a name without a separator is kept whole.
  const std::size_t cut = name.find_last_of("\\/");
  const std::string file = cut == std::string::npos ? name : name.substr(cut + 1);
  return "Measurement: " + file + " | channels loaded: " +
         std::to_string(count_loaded_measurement_channels(model.measurement)) +
         " | Final graph predicts requested->correction->printed response (y normalized to "
         "effective corrected max).";
}

}  // namespace ryn
