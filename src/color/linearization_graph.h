#pragma once

// The data behind the linearisation settings graphs: one imported measurement of
// single-channel ramps and, per ink channel, the measured response over the device value that
// printed it. "Measurement File Response" plots the measured response over the device value;
// "Final Corrected Response" sends each request through the curve under test and plots the
// measured response there, normalised to the response at the curve's 100 % value. A plain
// value owned by one dialog panel (GUI thread only); nothing here reports errors.

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "color/draft_linearization.h"
#include "color/linearization_curves.h"
#include "color/measurement.h"
#include "settings/rip_settings.h"

namespace ryn {

struct LinearizationGraphModel {
  bool has_measurement = false;  // some channel has a usable ramp
  std::string measurement_name;  // path or name of the measurement file
  RxfParseResult measurement;
  std::array<MeasuredChannelCurve, kLinearizationChannelCount> curves;
  std::array<bool, kLinearizationChannelCount> show = all_channels_shown();
  std::vector<std::int32_t> channels;  // shown channel ids; empty means C, M, Y, K
};

struct LinearizationGraphPoint {
  bool valid = false;
  float requested = 0.0f;   // percent 0..100
  float response = -1.0f;   // percent 0..100
  float lightness = -1.0f;  // L*
  float device = -1.0f;     // percent; -1 when it cannot be derived
};

enum class LinearizationGraphKind : std::int32_t {
  MeasurementFileResponse = 0,  // "Measurement File Response"
  FinalCorrectedResponse = 1,   // "Final Corrected Response"
};

// Replaces the measurement, its name and the curves (built through `channels`, the curves in
// force when the chart was printed); `show` and `channels` stay.
void build_linearization_graph_model(LinearizationGraphModel& model, std::string name,
                                     RxfParseResult result, const LinearizationChannels& channels);
void refresh_graph_model_predictions(LinearizationGraphModel& model,
                                     const LinearizationChannels& channels);
void set_graph_model_channels(LinearizationGraphModel& model, std::vector<std::int32_t> ids);
std::vector<std::int32_t> linearization_graph_channel_indices(const LinearizationGraphModel& model);
bool linearization_graph_has_data(const LinearizationGraphModel& model);
LinearizationGraphPoint measurement_graph_point(const LinearizationGraphModel& model,
                                                std::int32_t id, float x);
LinearizationGraphPoint final_graph_point(const LinearizationGraphModel& model,
                                          const LinearizationChannels& channels, std::int32_t id,
                                          float x);
std::array<LinearizationGraphPoint, kLinearizationChannelCount> linearization_graph_points(
    const LinearizationGraphModel& model, LinearizationGraphKind kind,
    const LinearizationChannels& channels, float x);
// count + 1 samples at x = i x 100 / count; (requested, response) of every valid point.
std::vector<std::pair<float, float>> linearization_graph_series(
    const LinearizationGraphModel& model, LinearizationGraphKind kind,
    const LinearizationChannels& channels, std::int32_t id, std::int32_t count);
std::string linearization_graph_hover_text(const LinearizationGraphModel& model,
                                           LinearizationGraphKind kind,
                                           const LinearizationChannels& channels, float x);
std::string linearization_graph_summary_text(const LinearizationGraphModel& model);
// Channels 0..19 with a usable ramp, whatever the channel list.
std::int32_t count_loaded_measurement_channels(const RxfParseResult& measurement);
// `curve` may be null; `v` is the device value (0..255) for the curve, `x` the tone for the ramp.
float measurement_response_percent(const MeasurementRamp& ramp, const MeasuredChannelCurve* curve,
                                   std::int32_t id, float x, float v, float lightness);

// The channel's ramp; channels 0..3 fall back to the CMYK ramp when their own is not usable.
const MeasurementRamp& graph_model_ramp(const RxfParseResult& measurement, std::int32_t id);
float ramp_lightness_at(const MeasurementRamp& ramp, float t);
float ramp_delta_e_at(const MeasurementRamp& ramp, float t);
float curve_delta_e_at(const MeasuredChannelCurve& curve, float v);

}  // namespace ryn
