#pragma once

// The draft linearisation model: per ink channel a draft ink limit (percent) and gamma that
// the operator edits or takes over from a measurement of single-channel ramps, the
// recommendations computed from the measured L*a*b* (or density) response, the points and
// hover texts of the dialog's two graphs, and the step that writes the drafts into the
// channel curves. A plain value owned by one dialog panel and used on the GUI thread only;
// nothing here reports errors: short or missing data falls back to fixed values.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "color/measurement.h"
#include "settings/rip_settings.h"

namespace ryn {

struct DraftChannelRow {
  // Raw measured values, copied from the matched ramp (a*/b* both or neither, density only
  // when present for every tone value).
  std::vector<float> tone;
  std::vector<float> l;
  std::vector<float> a;
  std::vector<float> b;
  std::vector<float> density;
  // The same after smoothing. A quantity's working vector is its smoothed one when that is
  // non-empty, else its raw one.
  std::vector<float> smooth_tone;
  std::vector<float> smooth_l;
  std::vector<float> smooth_a;
  std::vector<float> smooth_b;
  std::vector<float> smooth_density;
  float limit_percent = 85.0f;
  float gamma = 1.5f;
  bool measured = false;
};

inline constexpr std::array<bool, kLinearizationChannelCount> all_channels_shown() {
  std::array<bool, kLinearizationChannelCount> show{};
  for (bool& s : show) s = true;
  return show;
}

struct DraftLinearizationData {
  std::string measurement_path;
  std::array<DraftChannelRow, kLinearizationChannelCount> rows;
  std::array<bool, kLinearizationChannelCount> show = all_channels_shown();
  std::vector<std::int32_t> channels;  // active channel ids; empty means all 20
  bool recommendations_available = false;
  std::string status;
};

struct DraftGraphPoint {
  float requested = 0.0f;  // percent 0..100
  float device = 0.0f;     // percent of full ink sent to the printer
  float lightness = 0.0f;  // L*
  float response = 0.0f;   // predicted printed response, percent 0..100
};

enum class DraftLinearizationGraphKind : std::int32_t {
  MeasurementFileResponse = 0,  // "Measurement File Response"
  AfterDraftLimitGamma = 1,     // "After Draft Limit/Gamma"
};

// ---- Model operations ----------------------------------------------------------------------

// Limits and gammas from the current curves (clamped to 0..100 % and 0.1..5).
void seed_draft_linearization_from_settings(DraftLinearizationData& model,
                                            const LinearizationChannels& channels);
void set_draft_channels(DraftLinearizationData& model, std::vector<std::int32_t> ids);
bool is_draft_channel_active(const DraftLinearizationData& model, std::int32_t id);
// `channels`, or 0..19 when it is empty; every loop over the model's channels uses this order.
std::vector<std::int32_t> draft_graph_channel_indices(const DraftLinearizationData& model);
// Loads and smooths the usable ramps (channels 0..3 fall back to the CMYK ramps); true when
// an active channel was loaded.
bool compute_draft_recommendations(const RxfParseResult& result, DraftLinearizationData& model);
// Recommends limit and gamma for every measured row of the model's channels; the count.
std::int32_t recommend_draft_values(DraftLinearizationData& model);
// limit = limit_percent / 100 x 255, the row's gamma and no table, for the model's channels.
void apply_draft_to_channel_curves(const DraftLinearizationData& model,
                                   LinearizationChannels& channels);
// A fresh model at 100 % and gamma 1.00 that keeps only the channel list.
void reset_draft_linearization(DraftLinearizationData& model);
DraftGraphPoint draft_graph_point(const DraftChannelRow& row, DraftLinearizationGraphKind kind,
                                  float x, std::int32_t id);
// `model` may be null.
std::string draft_graph_hover_text(const DraftLinearizationData* model,
                                   DraftLinearizationGraphKind kind, float x);

// ---- Row operations ------------------------------------------------------------------------

void clear_draft_row_measurement(DraftChannelRow& row);
// At least 3 working tone values and exactly as many working L*, a* and b* values.
bool draft_row_has_lab(const DraftChannelRow& row);
float draft_lightness_at(const DraftChannelRow& row, float t);
float draft_black_response_at(const DraftChannelRow& row, float t);
float draft_delta_e_at(const DraftChannelRow& row, float t);
float draft_raw_delta_e_at(const DraftChannelRow& row, float t);
float interpolate_piecewise_linear_or(const std::vector<float>& xs, const std::vector<float>& ys,
                                      float t, float fallback);
// The lowest limit the recommendations give: C 75, M 85, Y 90, K 75, the others 72 (percent).
float draft_channel_floor(std::int32_t id);
float recommend_chromatic_limit(const DraftChannelRow& row, std::int32_t id);
float recommend_limit_from_lightness(const DraftChannelRow& row, std::int32_t id);
float recommend_draft_gamma(const DraftChannelRow& row, std::int32_t id, float limit);

}  // namespace ryn
