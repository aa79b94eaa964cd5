/*
 * Derives a draft ink limit and gamma per channel from measured ramps and supplies the values for
 * the matching graphs. compute_draft_recommendations fills the rows with raw and smoothed lists;
 * recommend_draft_values reads them and stores limit and gamma, which
 * apply_draft_to_channel_curves copies into the channel records. The recommendation helpers work
 * on the smoothed lists where these exist, while the graph of the measurement file uses the raw
 * ones. The channel selection should be set before loading, because it decides whether a load
 * counts as successful. An empty selection stands for all channels.
 */
#include "color/draft_linearization.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "color/correction_lut.h"
#include "color/linearization_curves.h"
#include "settings/linearization_channel.h"

namespace ryn {
namespace {

// Shared tolerance for ink positions in percent and for responses that count as nothing.
constexpr float kEpsilon = 1e-4f;
constexpr double kPi = 3.14159265358979323846;
constexpr float kDefaultGamma = 1.8f;
// L* reported when a row has no matching tone and lightness lists.
constexpr float kMissingLightness = 95.0f;

// The choice is made list by list, so a smoothed tone list could meet a raw one of another length;
// readers therefore compare sizes. The result refers into the row and goes stale once its lists
// change.
const std::vector<float>& working(const std::vector<float>& smooth, const std::vector<float>& raw) {
  return smooth.empty() ? raw : smooth;
}
const std::vector<float>& work_tone(const DraftChannelRow& r) {
  return working(r.smooth_tone, r.tone);
}
const std::vector<float>& work_l(const DraftChannelRow& r) { return working(r.smooth_l, r.l); }
const std::vector<float>& work_a(const DraftChannelRow& r) { return working(r.smooth_a, r.a); }
const std::vector<float>& work_b(const DraftChannelRow& r) { return working(r.smooth_b, r.b); }
const std::vector<float>& work_density(const DraftChannelRow& r) {
  return working(r.smooth_density, r.density);
}

// pchip over the tone values, or the list's last value when its count differs from theirs.
float pchip_or_last(const std::vector<float>& xs, const std::vector<float>& ys, float x) {
  if (ys.size() != xs.size()) return ys.empty() ? 0.0f : ys.back();
  return pchip_interpolate(xs, ys, x);
}

// Hue angle in degrees, 0..360.
double hue_degrees(double a, double b) {
  double h = std::atan2(b, a) * 180.0 / kPi;
  // atan2 yields -180 to 180, so -90 becomes 270.
  if (h < 0.0) h += 360.0;
  return h;
}

// Takes the shorter way round the circle: 350 and 10 differ by 340, which becomes 20.
double hue_difference(double hue, double reference) {
  double d = std::fabs(hue - reference);
  while (d > 360.0) d -= 360.0;
  if (d > 180.0) d = 360.0 - d;
  return d;
}

// Looks for the point where more ink hardly adds black: the first tone from 45 on with 98% of the
// peak response, plus a margin of 10. Reaching it at 70 gives 80; reaching it at 60 gives 70,
// which is raised to 75.
float recommend_black_limit(const DraftChannelRow& row) {
  const std::vector<float>& t = work_tone(row);
  if (t.size() < 3) return 75.0f;
  // Tones are expected in rising order, so back() is the heaviest patch. The result stays between
  // 75 and this top.
  const float top = std::max(std::min(t.back(), 100.0f), 75.0f);
  float peak = 0.0f;
  for (const float v : t) {
    if (v <= top + kEpsilon) peak = std::max(peak, draft_black_response_at(row, v));
  }
  // Without a measurable response there is no knee to find, so the limit stays within 75 to 85.
  if (peak <= kEpsilon) return std::max(std::min(top, 85.0f), 75.0f);
  // If no tone from 45 on comes close to the peak, the full range is kept.
  float candidate = top;
  for (const float v : t) {
    if (v >= 45.0f && v <= top + kEpsilon && draft_black_response_at(row, v) >= 0.98f * peak) {
      candidate = v + 10.0f;
      break;
    }
  }
  return std::max(std::min(candidate, top), 75.0f);
}

float distance_from_first(float l, float a, float b, float l0, float a0, float b0) {
  const float dl = l - l0, da = a - a0, db = b - b0;
  return std::sqrt(dl * dl + da * da + db * db);
}

}  // namespace

// ---- Row operations ------------------------------------------------------------------------

void clear_draft_row_measurement(DraftChannelRow& row) {
  // Limit and gamma are left alone, so loading a new measurement does not discard values already
  // set.
  for (std::vector<float>* v : {&row.tone, &row.l, &row.a, &row.b, &row.density, &row.smooth_tone,
                                &row.smooth_l, &row.smooth_a, &row.smooth_b, &row.smooth_density}) {
    v->clear();
  }
  row.measured = false;
}

bool draft_row_has_lab(const DraftChannelRow& row) {
  const std::size_t n = work_tone(row).size();
  // Three points are the minimum, and the four lists must match so that one index addresses the
  // same patch in all of them.
  return n >= 3 && work_l(row).size() == n && work_a(row).size() == n && work_b(row).size() == n;
}

float draft_lightness_at(const DraftChannelRow& row, float t) {
  const std::vector<float>& tone = work_tone(row);
  const std::vector<float>& l = work_l(row);
  if (tone.empty() || l.empty() || tone.size() != l.size()) return kMissingLightness;
  return pchip_interpolate(tone, l, t);
}

// Prefers density and falls back to the L* drop from the first patch. The two scales differ, so
// results compare only within one row; callers use them as shares of that row's own peak or top.
float draft_black_response_at(const DraftChannelRow& row, float t) {
  const std::vector<float>& tone = work_tone(row);
  const std::vector<float>& density = work_density(row);
  if (tone.size() >= 3 && density.size() == tone.size()) {
    return std::max(0.0f, pchip_interpolate(tone, density, t));
  }
  const std::vector<float>& l = work_l(row);
  if (!tone.empty() && tone.size() == l.size()) {
    return std::max(0.0f, l.front() - draft_lightness_at(row, t));  // the first L* is the film
  }
  return 0.0f;
}

float draft_delta_e_at(const DraftChannelRow& row, float t) {
  // Without complete Lab lists the black response stands in, so a row with lightness alone can
  // still yield a gamma.
  if (!draft_row_has_lab(row)) return draft_black_response_at(row, t);
  const std::vector<float>& tone = work_tone(row);
  const std::vector<float>& a = work_a(row);
  const std::vector<float>& b = work_b(row);
  return distance_from_first(draft_lightness_at(row, t), pchip_or_last(tone, a, t),
                             pchip_or_last(tone, b, t), work_l(row).front(), a.front(), b.front());
}

float interpolate_piecewise_linear_or(const std::vector<float>& xs, const std::vector<float>& ys,
                                      float t, float fallback) {
  if (xs.empty() || ys.size() != xs.size()) return fallback;
  if (t <= xs.front()) return ys.front();
  if (t >= xs.back()) return ys.back();
  for (std::size_t i = 0; i + 1 < xs.size(); ++i) {
    if (xs[i] <= t && t <= xs[i + 1]) {
      const float w = xs[i + 1] - xs[i];
      // Two nearly equal positions would divide by almost 0, so the left value is used.
      const float f = w <= 1e-6f ? 0.0f : (t - xs[i]) / w;
      return ys[i] + (ys[i + 1] - ys[i]) * f;
    }
  }
  // Reached when no interval contains t, as with NaN.
  return ys.back();
}

// Uses the measured lists without smoothing and joins patches by straight lines, so the graph of
// the file passes through the measured values.
float draft_raw_delta_e_at(const DraftChannelRow& row, float t) {
  const std::size_t n = row.tone.size();
  if (n < 2 || row.l.size() != n || row.a.size() != n || row.b.size() != n) return 0.0f;
  const float l = interpolate_piecewise_linear_or(row.tone, row.l, t, kMissingLightness);
  const float a = interpolate_piecewise_linear_or(row.tone, row.a, t, row.a.back());
  const float b = interpolate_piecewise_linear_or(row.tone, row.b, t, row.b.back());
  return distance_from_first(l, a, b, row.l.front(), row.a.front(), row.b.front());
}

// Lowest limit that the chromatic and lightness recommendations may give for a channel; it is
// applied last and so wins over what the ramp suggests.
float draft_channel_floor(std::int32_t id) {
  switch (id) {
    case 0:
      return 75.0f;
    case 1:
      return 85.0f;
    case 2:
      return 90.0f;
    case 3:
      return 75.0f;
    default:
      return 72.0f;
  }
}

float recommend_limit_from_lightness(const DraftChannelRow& row, std::int32_t id) {
  const float floor = draft_channel_floor(id);
  const std::vector<float>& t = work_tone(row);
  const std::vector<float>& l = work_l(row);
  const std::size_t n = t.size();
  // A ramp that does not darken by at least 0.001 has no usable span, and dividing by it below
  // would be meaningless.
  if (n < 3 || l.size() != n || l.front() - l.back() < 0.001f) return floor;
  const float span = l.front() - l.back();
  // Rescales L* so that the first patch is 0 and the last is 100: from 95 down to 15, an L* of 35
  // becomes 75.
  const auto tone_of = [&](float lightness) {
    return std::clamp((l.front() - lightness) / span * 100.0f, 0.0f, 100.0f);
  };
  std::vector<float> tone(n);
  for (std::size_t k = 0; k < n; ++k) tone[k] = tone_of(l[k]);

  // A slope is filed under the right end of its interval, so a flat stretch points at the tone
  // where it ends.
  std::vector<std::pair<float, float>> slopes;  // (position, slope)
  float steepest = 0.0f;
  for (std::size_t k = 0; k + 1 < n; ++k) {
    const float dt = t[k + 1] - t[k];
    // Repeated tones would divide by zero; they are left out, which is why slopes can be shorter
    // than n - 1.
    if (dt <= kEpsilon) continue;
    const float slope = std::max(0.0f, (tone[k + 1] - tone[k]) / dt);
    slopes.emplace_back(t[k + 1], slope);
    steepest = std::max(steepest, slope);
  }
  if (slopes.empty() || steepest < 0.01f) return floor;
  // Flat is relative to the steepest part but never below 0.08: a steepest slope of 2 gives 0.24,
  // one of 0.5 gives 0.08 instead of 0.06.
  const float flat = std::max(0.08f, 0.12f * steepest);

  float g = t.back();
  bool found = false;
  for (std::size_t i = 0; i < slopes.size() && !found; ++i) {
    const auto [position, slope] = slopes[i];
    if (position < 30.0f) continue;
    // The following interval must be nearly flat too, so a single noisy step does not end the
    // search. The last interval is compared with itself.
    const float next = i + 1 < slopes.size() ? slopes[i + 1].second : slope;
    if (slope <= flat && next <= 1.15f * flat &&
        tone_of(draft_lightness_at(row, position)) >= 86.0f) {
      g = position;
      found = true;
    }
  }
  if (!found) {
    // With no flat stretch, the first tone from 40 on that has covered 92% of the darkening is
    // taken; failing that, g stays at the last tone.
    for (std::size_t k = 0; k < n; ++k) {
      if (t[k] >= 40.0f && tone[k] >= 92.0f) {
        g = t[k];
        break;
      }
    }
  }
  // The margin of 2 cannot go past the ramp's end, but the floor can: 60 becomes 62 and then 75
  // for channel 0, even if the ramp stops at 70.
  return std::max(std::min(std::min(t.back(), 100.0f), g + 2.0f), floor);
}

// Cuts the ink range only where the heaviest tones lose chroma and shift in hue. It finds the
// strongest chroma, compares it with the end of the range, and then searches downwards for the
// heaviest tone that still resembles the peak.
float recommend_chromatic_limit(const DraftChannelRow& row, std::int32_t id) {
  const float floor = draft_channel_floor(id);
  if (!draft_row_has_lab(row)) return std::max(floor, recommend_limit_from_lightness(row, id));
  const std::vector<float>& t = work_tone(row);
  const std::vector<float>& a = work_a(row);
  const std::vector<float>& b = work_b(row);
  const float top = std::max(std::min(t.back(), 100.0f), floor);
  // Channel 0 accepts a slightly larger chroma loss, channel 2 a smaller hue turn. For channel 1
  // with a peak of 70, a tone needs at least 68.6 and a hue within 8 degrees.
  const double ratio = id == 0 ? 0.965 : 0.98;
  const double tolerance = id == 2 ? 5.0 : 8.0;

  double peak = -1.0, peak_hue = 0.0;
  float g = top;
  for (std::size_t k = 0; k < t.size(); ++k) {
    // Light tones are skipped because the hue angle of a nearly neutral patch swings with tiny
    // changes in a and b.
    if (t[k] < 20.0f || t[k] > top + kEpsilon) continue;
    const double chroma = std::hypot(static_cast<double>(a[k]), static_cast<double>(b[k]));
    if (chroma > peak) {
      peak = chroma;
      peak_hue = hue_degrees(a[k], b[k]);
      g = t[k];
    }
  }
  // Also covers the case where no tone fell in range and peak is still -1.
  if (peak <= 1.0) return top;

  const double a_end = pchip_or_last(t, a, top), b_end = pchip_or_last(t, b, top);
  const double chroma_end = std::hypot(a_end, b_end);
  const double turn = hue_difference(hue_degrees(a_end, b_end), peak_hue);
  // Both signs are needed before ink is cut: over 2% chroma lost, and a hue turn above half the
  // tolerance, which is 4 degrees or 2.5 for channel 2.
  if ((peak - chroma_end) / (peak + 1e-6) <= 0.02 || turn <= tolerance * 0.5) return top;

  // The test before the decrement lets an unsigned index run down to 0. If no tone down to the
  // floor qualifies, g keeps the tone of the peak.
  for (std::size_t k = t.size(); k-- > 0;) {
    if (t[k] > top + kEpsilon) continue;
    if (t[k] < floor) break;
    const double chroma = std::hypot(static_cast<double>(a[k]), static_cast<double>(b[k]));
    if (chroma >= peak * ratio && hue_difference(hue_degrees(a[k], b[k]), peak_hue) <= tolerance) {
      g = t[k];
      break;
    }
  }
  // A best tone of 90 with a top of 100 gives 93.
  return std::max(std::min(top, g + 3.0f), floor);
}

// Finds the gamma that makes the response roughly proportional to the request. The draft curve
// prints request^gamma * limit, so if a share w of the full response needs a share u of the limit,
// then gamma = ln u / ln w. Half the response at 30% of the limit gives about 1.74.
float recommend_draft_gamma(const DraftChannelRow& row, std::int32_t id, float limit) {
  const std::vector<float>& tone = work_tone(row);
  if (!row.measured || tone.size() < 3 || limit <= 0.001f) return kDefaultGamma;
  const auto response = [&](float t) {
    return id == 3 ? draft_black_response_at(row, t) : draft_delta_e_at(row, t);
  };
  std::vector<float> xs, ys;
  const auto add = [&](float x, float y) {
    // Near-equal positions are dropped, which also stops the limit from being added twice beside a
    // tone just below it.
    if (!xs.empty() && std::fabs(x - xs.back()) <= kEpsilon) return;
    xs.push_back(x);
    ys.push_back(y);
  };
  add(0.0f, response(0.0f));
  for (const float t : tone) {
    if (t > 0.0f && t < limit) add(t, response(t));
  }
  add(limit, response(limit));
  // The running maximum removes dips, so the first crossing found below is the only one and the
  // last value is the full response.
  for (std::size_t k = 1; k < ys.size(); ++k) ys[k] = std::max(ys[k], ys[k - 1]);
  const float top = ys.back();
  if (top <= kEpsilon) return kDefaultGamma;

  struct Estimate {
    double gamma;
    double weight;
  };
  std::vector<Estimate> estimates;
  // Pairs of response share and weight; the middle of the curve counts most.
  const std::pair<double, double> levels[] = {
      {0.25, 0.8}, {0.35, 1.1}, {0.5, 1.5}, {0.65, 1.1}, {0.78, 0.6}};
  for (const auto& [w, weight] : levels) {
    const double target = w * top;
    double u = xs.back();
    // The start already exceeds the target, so u is 0 and the estimate is discarded further down.
    if (ys[0] >= target) {
      u = xs[0];
    } else {
      for (std::size_t k = 1; k < ys.size(); ++k) {
        if (ys[k] < target) continue;
        const double dy = static_cast<double>(ys[k]) - ys[k - 1];
        // Interpolates between the two samples around the target; a step of almost no height uses
        // its left end.
        const double f = dy <= 1e-6 ? 0.0 : (target - ys[k - 1]) / dy;
        u = xs[k - 1] + (static_cast<double>(xs[k]) - xs[k - 1]) * f;
        break;
      }
    }
    u /= std::max(static_cast<double>(limit), 1e-6);
    const double gamma = std::log(u) / std::log(w);
    // Close to 0 or 1 the logarithm turns small measuring errors into large changes of gamma, so
    // such estimates are left out.
    if (u > 0.005 && u < 0.995 && std::isfinite(gamma)) estimates.push_back({gamma, weight});
  }
  if (estimates.size() < 3) return kDefaultGamma;
  // Sorting prepares a weighted median, which a single stray level can hardly move. With all five
  // levels the weights total 5.1, and the estimate at which the running sum reaches 2.55 is
  // chosen.
  std::stable_sort(estimates.begin(), estimates.end(),
                   [](const Estimate& p, const Estimate& q) { return p.gamma < q.gamma; });
  double total = 0.0;
  for (const Estimate& e : estimates) total += std::max(e.weight, 0.0);
  double chosen = estimates.back().gamma;
  double sum = 0.0;
  for (const Estimate& e : estimates) {
    sum += std::max(e.weight, 0.0);
    if (sum >= total * 0.5) {
      chosen = e.gamma;
      break;
    }
  }
  return static_cast<float>(std::clamp(chosen, 1.0, 4.5));
}

// ---- Model operations ----------------------------------------------------------------------

void seed_draft_linearization_from_settings(DraftLinearizationData& model,
                                            const LinearizationChannels& channels) {
  for (std::size_t i = 0; i < kLinearizationChannelCount; ++i) {
    // Channel limits run from 0 to 255 and rows hold percent: 204 becomes 80.
    model.rows[i].limit_percent = std::clamp(channels[i].limit / 255.0f * 100.0f, 0.0f, 100.0f);
    model.rows[i].gamma = std::clamp(channels[i].gamma, 0.1f, 5.0f);
  }
  model.status =
      "Load measurement file. Recommendations come from single-channel measurement data.";
}

void set_draft_channels(DraftLinearizationData& model, std::vector<std::int32_t> ids) {
  model.channels = distinct_ink_channel_ids(std::move(ids));
}

bool is_draft_channel_active(const DraftLinearizationData& model, std::int32_t id) {
  if (id < 0 || id >= static_cast<std::int32_t>(kLinearizationChannelCount)) return false;
  return model.channels.empty() ||
         std::find(model.channels.begin(), model.channels.end(), id) != model.channels.end();
}

// Callers use the returned ids as row indices without checking, so model.channels must hold valid
// ones.
std::vector<std::int32_t> draft_graph_channel_indices(const DraftLinearizationData& model) {
  if (!model.channels.empty()) return model.channels;
  std::vector<std::int32_t> all(kLinearizationChannelCount);
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<std::int32_t>(i);
  return all;
}

bool compute_draft_recommendations(const RxfParseResult& result, DraftLinearizationData& model) {
  int loaded = 0;
  for (std::size_t i = 0; i < kLinearizationChannelCount; ++i) {
    DraftChannelRow& row = model.rows[i];
    // Clearing comes before the usability check, so a channel absent from the new data does not
    // keep its old measurement.
    clear_draft_row_measurement(row);
    const MeasurementRamp* ramp = &result.channel_ramps[i];
    if (!measurement_ramp_usable(*ramp) && i < 4) ramp = &result.cmyk_ramps[i];
    if (!measurement_ramp_usable(*ramp)) continue;

    const std::size_t n = ramp->tone.size();
    row.tone = ramp->tone;
    row.l = ramp->l;
    // Colour is taken only as a complete pair; otherwise both lists stay empty and the row works
    // from lightness or density.
    if (ramp->a.size() == n && ramp->b.size() == n) {
      row.a = ramp->a;
      row.b = ramp->b;
    }
    if (ramp->density.size() == n) row.density = ramp->density;

    ResponsePoints points;
    points.reserve(n);
    for (std::size_t k = 0; k < n; ++k) points.emplace_back(row.tone[k], row.l[k]);
    const ResponsePoints smooth = prepare_response_curve(points, LowessParams{0.25f, 2});
    // With fewer than three distinct tones the raw lists are copied, so the smoothed lists still
    // match one another in length.
    if (smooth.size() < 3) {
      row.smooth_tone = row.tone;
      row.smooth_l = row.l;
      row.smooth_a = row.a;
      row.smooth_b = row.b;
      row.smooth_density = row.density;
    } else {
      // Merging can reduce the number of tones, so a, b and density are read again at the merged
      // positions. They are resampled there, not smoothed like L*.
      for (const auto& [x, y] : smooth) {
        row.smooth_tone.push_back(x);
        row.smooth_l.push_back(y);
        if (!row.a.empty() && !row.b.empty()) {
          row.smooth_a.push_back(pchip_or_last(row.tone, row.a, x));
          row.smooth_b.push_back(pchip_or_last(row.tone, row.b, x));
        }
        if (!row.density.empty())
          row.smooth_density.push_back(pchip_or_last(row.tone, row.density, x));
      }
    }
    row.measured = true;
    // Inactive channels are loaded as well but do not count towards success.
    if (is_draft_channel_active(model, static_cast<std::int32_t>(i))) ++loaded;
  }
  if (loaded > 0) {
    model.status = "Measurement data loaded. Draft recommendations available for matched channels.";
    return true;
  }
  model.status = !result.message.empty()
                     ? result.message
                     : "Measurement data parsed, but no single-channel patch sets were matched.";
  return false;
}

std::int32_t recommend_draft_values(DraftLinearizationData& model) {
  std::int32_t count = 0;
  for (const std::int32_t id : draft_graph_channel_indices(model)) {
    DraftChannelRow& row = model.rows[static_cast<std::size_t>(id)];
    if (!row.measured) continue;
    // The limit comes first because the gamma is fitted to the range from 0 to that limit. Rows
    // without a measurement keep their values.
    const float limit = id == 3 ? recommend_black_limit(row) : recommend_chromatic_limit(row, id);
    row.limit_percent = limit;
    row.gamma = recommend_draft_gamma(row, id, limit);
    ++count;
  }
  // draft_graph_hover_text shows channel values only while this is set.
  model.recommendations_available = count > 0;
  return count;
}

void apply_draft_to_channel_curves(const DraftLinearizationData& model,
                                   LinearizationChannels& channels) {
  for (const std::int32_t id : draft_graph_channel_indices(model)) {
    const DraftChannelRow& row = model.rows[static_cast<std::size_t>(id)];
    LinearizationChannel& channel = channels[static_cast<std::size_t>(id)];
    // Reverses the scaling done when seeding: 80% becomes 204. Selected rows are written whether
    // measured or not.
    channel.limit = row.limit_percent / 100.0f * 255.0f;
    channel.gamma = row.gamma;
    // A table belongs to the curve it was made for, so it is dropped when limit and gamma change.
    channel.lut.clear();
  }
}

void reset_draft_linearization(DraftLinearizationData& model) {
  LinearizationChannels identity;
  reset_channel_curves(identity);
  DraftLinearizationData fresh;
  seed_draft_linearization_from_settings(fresh, identity);
  // The channel selection is the one thing carried over; measurements and flags return to their
  // defaults. The status is set after seeding, which writes its own.
  fresh.channels = model.channels;
  fresh.status =
      "Reset draft limit/gamma values to 100%, gamma 1.00. Load measurement data or edit values "
      "manually.";
  model = std::move(fresh);
}

DraftGraphPoint draft_graph_point(const DraftChannelRow& row, DraftLinearizationGraphKind kind,
                                  float x, std::int32_t id) {
  DraftGraphPoint p;
  p.requested = std::clamp(x, 0.0f, 100.0f);
  p.device = p.requested;
  if (kind == DraftLinearizationGraphKind::AfterDraftLimitGamma) {
    // A request of 50 with gamma 2 and limit 80 gives 0.25 * 80 = 20% ink.
    p.device = std::pow(p.requested / 100.0f, row.gamma) * row.limit_percent;
    p.lightness = draft_lightness_at(row, p.device);
    if (id != 3 && draft_row_has_lab(row)) {
      // Scaling by the response at the limit makes a full request read 100%. Channel 3, and rows
      // without usable colour, use lightness below.
      const float full = draft_delta_e_at(row, row.limit_percent);
      if (full > kEpsilon) {
        p.response = std::clamp(draft_delta_e_at(row, p.device) / full * 100.0f, 0.0f, 100.0f);
        return p;
      }
    }
    const std::vector<float>& l = work_l(row);
    p.response = l.empty()
                     ? 0.0f
                     : lightness_response_percent(
                           l.front(), draft_lightness_at(row, row.limit_percent), p.lightness);
    return p;
  }

  p.lightness = interpolate_piecewise_linear_or(row.tone, row.l, p.requested, kMissingLightness);
  const std::size_t n = row.tone.size();
  if (id != 3 && n >= 2 && row.l.size() == n && row.a.size() == n && row.b.size() == n) {
    // The scale is the strongest patch, which need not be the last, so a ramp that falls back at
    // heavy ink shows below 100% there.
    float full = 0.0f;
    for (const float t : row.tone) full = std::max(full, draft_raw_delta_e_at(row, t));
    if (full > kEpsilon) {
      p.response = std::clamp(draft_raw_delta_e_at(row, p.requested) / full * 100.0f, 0.0f, 100.0f);
      return p;
    }
  }
  if (row.l.empty()) {
    p.response = 0.0f;
  } else {
    // The lightest and darkest patches set the scale here, wherever they sit in the ramp.
    const auto [lo, hi] = std::minmax_element(row.l.begin(), row.l.end());
    p.response = lightness_response_percent(*hi, *lo, p.lightness);
  }
  return p;
}

std::string draft_graph_hover_text(const DraftLinearizationData* model,
                                   DraftLinearizationGraphKind kind, float x) {
  if (model == nullptr || !model->recommendations_available) {
    return "Load measurement file to inspect graph values.";
  }
  const bool after = kind == DraftLinearizationGraphKind::AfterDraftLimitGamma;
  std::string text = after ? "After draft limit/gamma request=" : "Measurement file sample ink=";
  text += format_fixed1(x) + "%:";
  for (const std::int32_t id : draft_graph_channel_indices(*model)) {
    const auto index = static_cast<std::size_t>(id);
    const DraftChannelRow& row = model->rows[index];
    // Channels that are hidden or have no data are left out, so the text may end after the
    // heading.
    if (!model->show[index] || !row.measured || row.tone.empty() || row.l.empty()) continue;
    const DraftGraphPoint p = draft_graph_point(row, kind, x, id);
    text += "  ";
    text += ink_channel_name(id);
    text += " L*=" + format_fixed1(p.lightness) + " tone=" + format_fixed1(p.response) + "%";
    if (after) text += " ink=" + format_fixed1(p.device) + "%";
  }
  return text;
}

}  // namespace ryn
