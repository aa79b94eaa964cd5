/*
 * Turns measured tone ramps into correction tables by fitting response against ink and reading
 * that fit backwards. build_channel_curves picks a ramp per channel and hands it to a builder,
 * which pairs ink values with responses, sorts them and adds a zero-ink point where the ramp
 * starts later. prepare_response_curve then cleans the curve, invert_points swaps its axes, and
 * lut_from_inverse samples the result through pchip_interpolate. The y values fall as ink grows
 * until the inversion and rise after it. A builder returns an empty vector when it has too few
 * points or too little response.
 */
#include "color/correction_lut.h"

#include <algorithm>
#include <cmath>

#include "color/linearization_curves.h"

namespace ryn {
namespace {

// Two robustness iterations mean three smoothing passes. On a 21-point curve each local fit spans
// ceil(0.25 * 21) = 6 points.
constexpr LowessParams kLutLowess{0.25f, 2};

// A strict weak order even with NaN (NaN last): partial selection must never see a comparator
// that contradicts itself.
bool less_nan_last(double a, double b) { return a < b || (!std::isnan(a) && std::isnan(b)); }

// Reorders values in place, so callers pass a copy whose order no longer matters. k_index counts
// from 0 and must be below the size.
double kth_smallest(std::vector<double>& values, std::size_t k_index) {
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(k_index),
                   values.end(), less_nan_last);
  return values[k_index];
}

// Taken by value because the selection shuffles the list, which must not be empty. For {4, 1, 3,
// 2} the upper middle is 3, the largest value before it is 2, and the median is 2.5.
double median_of(std::vector<double> values) {
  const std::size_t n = values.size();
  const double upper = kth_smallest(values, n / 2);
  if (n % 2 == 1) return upper;
  // After nth_element everything before n/2 is not greater: the lower middle is their maximum.
  const double lower = *std::max_element(
      values.begin(), values.begin() + static_cast<std::ptrdiff_t>(n / 2), less_nan_last);
  return (lower + upper) / 2.0;
}

double tricube(double q) {
  // The negated test also gives a NaN ratio weight 0. At q = 0.5 the weight is 0.875 cubed, about
  // 0.67.
  if (!(q < 1.0)) return 0.0;
  const double c = 1.0 - q * q * q;
  return c * c * c;
}

int sign_of(double v) { return v > 0.0 ? 1 : (v < 0.0 ? -1 : 0); }

// Three-point slope estimate at a curve end; h0 and d0 belong to the outermost interval. With unit
// widths, d0 = 1 and d1 = 5 give s = -1, which points against the data and becomes 0; d0 = 1 and
// d1 = -5 give s = 4, which is cut to 3.
double end_slope(double h0, double h1, double d0, double d1) {
  const double s = ((2.0 * h0 + h1) * d0 - h0 * d1) / (h0 + h1);
  if (sign_of(s) != sign_of(d0)) return 0.0;
  if (sign_of(d0) != sign_of(d1) && std::fabs(s) > std::fabs(3.0 * d0)) return 3.0 * d0;
  return s;
}

float clamp_lut_value(float v) {
  // std::clamp would let NaN through, so it is caught first and becomes full ink.
  if (std::isnan(v)) return 255.0f;
  return std::clamp(v, 0.0f, 255.0f);
}

// Response -> printed ink value pairs, strictly increasing in response.
struct Inverse {
  std::vector<float> response;
  std::vector<float> ink;
};

// Expects points in rising ink order and keeps only those that raise the response. Responses 0, 0,
// 10, 9 at inks 0, 5, 20, 30 leave the pairs (0, 0) and (10, 20), so pchip_interpolate gets
// strictly rising xs.
template <class ResponseOf>
Inverse invert_points(const ResponsePoints& points, ResponseOf response_of) {
  Inverse inv;
  for (const auto& [x, y] : points) {
    const float r = response_of(y);
    if (!std::isfinite(r) || !std::isfinite(x)) continue;
    if (!inv.response.empty()) {
      // On a flat stretch the smallest ink that reaches the response wins. The comparison is with
      // the stored response, so slow drift cannot stretch a group beyond the tolerance.
      if (std::fabs(inv.response.back() - r) <= 1e-4f) {
        inv.ink.back() = std::min(inv.ink.back(), x);
        continue;
      }
      if (!(r > inv.response.back())) continue;
    }
    inv.response.push_back(r);
    inv.ink.push_back(x);
  }
  return inv;
}

std::vector<float> lut_from_inverse(const Inverse& inv, float full_response) {
  std::vector<float> lut(256);
  for (int i = 0; i < 256; ++i) {
    // With full_response 60, level 51 asks for 51 / 255 * 60 = 12 and stores the ink that yields
    // it. Targets outside the measured responses take the ink of the nearest end.
    const float target = static_cast<float>(i) / 255.0f * full_response;
    lut[static_cast<std::size_t>(i)] =
        clamp_lut_value(pchip_interpolate(inv.response, inv.ink, target));
  }
  // Level 0 must print nothing, even if the first ink in the inverse is above 0. It is set before
  // the running maximum so that a nonzero start does not lift the levels after it.
  lut[0] = 0.0f;
  for (std::size_t i = 1; i < lut.size(); ++i) lut[i] = std::max(lut[i], lut[i - 1]);
  return lut;
}

// NaN positions go last, so points.front() holds the smallest ink unless all of them are NaN.
void sort_by_x(ResponsePoints& points) {
  std::stable_sort(points.begin(), points.end(),
                   [](const auto& p, const auto& q) { return less_nan_last(p.first, q.first); });
}

}  // namespace

bool measurement_ramp_usable(const MeasurementRamp& ramp) {
  return ramp.tone.size() >= 3 && ramp.l.size() == ramp.tone.size();
}

ResponsePoints merge_response_points(const ResponsePoints& points) {
  ResponsePoints finite;
  finite.reserve(points.size());
  for (const auto& p : points) {
    // Filtering comes before the sort because NaN would break the ordering of pairs. It also
    // ensures that a group takes in at least its own first point, so the outer loop advances.
    if (std::isfinite(p.first) && std::isfinite(p.second)) finite.push_back(p);
  }
  std::sort(finite.begin(), finite.end());
  ResponsePoints merged;
  std::size_t i = 0;
  while (i < finite.size()) {
    const float first = finite[i].first;
    double sx = 0.0, sy = 0.0;
    std::size_t j = i;
    // Measuring from the group's first x keeps close points from chaining: 0, 0.00008 and 0.00016
    // become two groups. Group means therefore stay strictly rising in x, as the interpolation
    // needs.
    for (; j < finite.size() && std::fabs(finite[j].first - first) <= 1e-4f; ++j) {
      sx += finite[j].first;
      sy += finite[j].second;
    }
    const double n = static_cast<double>(j - i);
    merged.emplace_back(static_cast<float>(sx / n), static_cast<float>(sy / n));
    i = j;
  }
  return merged;
}

// Fits a weighted line around each point and takes its height there. Points must be sorted by x,
// since the range is read from the two ends. After a pass, points far from the fit lose weight for
// the next one.
std::vector<float> lowess_smooth(const ResponsePoints& points, const LowessParams& params) {
  const std::size_t n = points.size();
  std::vector<float> ys(n);
  for (std::size_t i = 0; i < n; ++i) ys[i] = points[i].second;
  if (n <= 2) return ys;

  float span = params.span;
  // std::clamp does not remove NaN, so an undefined span becomes the whole curve.
  if (std::isnan(span)) span = 1.0f;
  span = std::clamp(span, 0.05f, 1.0f);
  std::size_t k =
      static_cast<std::size_t>(std::ceil(static_cast<double>(span) * static_cast<double>(n)));
  // A line needs neighbours with weight: with 8 points a span of 0.25 gives 2, which is raised to
  // 3.
  k = std::clamp<std::size_t>(k, 3, n);
  const int passes = std::max(params.robustness_iterations, 0) + 1;

  std::vector<double> robust(n, 1.0);
  std::vector<double> distance(n), scratch(n);
  std::vector<float> smoothed(n);
  const double x_range = std::fabs(static_cast<double>(points.back().first) - points.front().first);
  for (int pass = 0; pass < passes; ++pass) {
    for (std::size_t t = 0; t < n; ++t) {
      const double u = points[t].first;
      for (std::size_t j = 0; j < n; ++j) distance[j] = std::fabs(points[j].first - u);
      // The selection shuffles its input, while distance[j] has to stay matched to points[j].
      scratch = distance;
      double w = kth_smallest(scratch, k - 1);
      // When the k nearest points practically share one x, the bandwidth would be near 0 and the
      // division below meaningless; a wide one is used instead.
      if (!(w > 1e-6)) w = std::max(1.0, x_range);
      double s = 0.0, sx = 0.0, sxx = 0.0, sy = 0.0, sxy = 0.0;
      for (std::size_t j = 0; j < n; ++j) {
        const double weight = robust[j] * tricube(distance[j] / w);
        if (weight == 0.0) continue;
        // Measuring x from the current point makes the line's intercept the smoothed value itself.
        const double e = points[j].first - u;
        const double y = points[j].second;
        s += weight;
        sx += weight * e;
        sxx += weight * e * e;
        sy += weight * y;
        sxy += weight * e * y;
      }
      // The measured value stands if the neighbours' weights add up to almost nothing.
      double value = points[t].second;
      if (s > 1e-12) {
        const double d = sxx * s - sx * sx;
        // A near-zero determinant means that the weighted points have no spread in x to define a
        // line, so their weighted mean is used.
        value = std::fabs(d) <= 1e-12 ? sy / s : (sxx * sy - sxy * sx) / d;
      }
      smoothed[t] = static_cast<float>(value);
    }
    if (pass + 1 == passes) break;
    std::vector<double> residual(n);
    for (std::size_t j = 0; j < n; ++j)
      residual[j] = std::fabs(static_cast<double>(ys[j]) - smoothed[j]);
    const double m = median_of(residual);
    for (std::size_t j = 0; j < n; ++j) {
      // A median residual near 0 gives no scale to judge outliers by, so the points return to full
      // weight.
      if (!(m > 1e-6) || !std::isfinite(m)) {
        robust[j] = 1.0;
        continue;
      }
      // A residual of three medians gives b = 0.5 and weight 0.75 squared, about 0.56; from six
      // medians on, the point is ignored in the next pass.
      const double b = residual[j] / (6.0 * m);
      robust[j] = b < 1.0 ? (1.0 - b * b) * (1.0 - b * b) : 0.0;
    }
  }
  return smoothed;
}

// Pools neighbours into blocks that share their mean: {10, 7, 9, 5} becomes {10, 8, 8, 5}.
std::vector<float> isotonic_non_increasing(const std::vector<float>& values) {
  struct Block {
    std::size_t first;
    std::size_t end;
    double weight;
    double sum;
  };
  std::vector<Block> blocks;
  for (std::size_t i = 0; i < values.size(); ++i) {
    blocks.push_back({i, i + 1, 1.0, values[i]});
    // A merge raises the lower block's mean, which may now exceed the block before it, so checking
    // continues backwards. {5, 4, 9} first pools 4 and 9 to 6.5, then all three to 6.
    while (blocks.size() >= 2) {
      const Block& top = blocks.back();
      Block& below = blocks[blocks.size() - 2];
      if (!(below.sum / below.weight < top.sum / top.weight)) break;
      below.end = top.end;
      below.weight += top.weight;
      below.sum += top.sum;
      blocks.pop_back();
    }
  }
  std::vector<float> out(values.size());
  for (const auto& block : blocks) {
    const float mean = static_cast<float>(block.sum / block.weight);
    for (std::size_t i = block.first; i < block.end; ++i) out[i] = mean;
  }
  return out;
}

ResponsePoints prepare_response_curve(const ResponsePoints& points, const LowessParams& params) {
  ResponsePoints merged = merge_response_points(points);
  if (merged.size() < 3) return merged;
  // The monotone step comes last because local line fits can rise again. Both steps keep the
  // count, so fitted[i] belongs to merged[i].
  const std::vector<float> fitted = isotonic_non_increasing(lowess_smooth(merged, params));
  for (std::size_t i = 0; i < merged.size(); ++i) merged[i].second = fitted[i];
  return merged;
}

float pchip_end_slope(float h0, float h1, float delta0, float delta1) {
  return static_cast<float>(end_slope(h0, h1, delta0, delta1));
}

float pchip_interpolate(const std::vector<float>& xs, const std::vector<float>& ys, float x) {
  const std::size_t n = xs.size();
  if (n == 0 || ys.size() != n) return 0.0f;
  if (n == 1) return ys[0];
  if (x <= xs.front()) return ys.front();
  if (x >= xs.back()) return ys.back();
  std::vector<double> h(n - 1), delta(n - 1);
  for (std::size_t i = 0; i + 1 < n; ++i) {
    h[i] = static_cast<double>(xs[i + 1]) - xs[i];
    // xs must rise strictly; a gap that is not positive and finite ends the call with the y at its
    // left edge, wherever x lies.
    if (!(h[i] > 0.0) || !std::isfinite(h[i])) return ys[i];
    delta[i] = (static_cast<double>(ys[i + 1]) - ys[i]) / h[i];
  }
  std::vector<double> m(n);
  if (n == 2) {
    m[0] = m[1] = delta[0];
  } else {
    m[0] = end_slope(h[0], h[1], delta[0], delta[1]);
    m[n - 1] = end_slope(h[n - 2], h[n - 3], delta[n - 2], delta[n - 3]);
    for (std::size_t i = 1; i + 1 < n; ++i) {
      // At a peak, a dip or beside a flat stretch the slope is 0, which keeps the cubic from
      // overshooting the data.
      if (delta[i - 1] != 0.0 && delta[i] != 0.0 && sign_of(delta[i - 1]) == sign_of(delta[i])) {
        const double w1 = 2.0 * h[i] + h[i - 1];
        const double w2 = h[i] + 2.0 * h[i - 1];
        // The weighted harmonic mean leans towards the flatter side: equal widths with slopes 1
        // and 3 give 1.5, not 2.
        m[i] = (w1 + w2) / (w1 / delta[i - 1] + w2 / delta[i]);
      } else {
        m[i] = 0.0;
      }
    }
  }
  // With x strictly between the end points, k is at most n - 2, so h[k] and ys[k + 1] exist.
  const std::size_t k =
      static_cast<std::size_t>(std::upper_bound(xs.begin(), xs.end(), x) - xs.begin()) - 1;
  const double hk = h[k];
  const double t = (static_cast<double>(x) - xs[k]) / hk;
  const double t2 = t * t, t3 = t2 * t;
  const double value = (t3 - 2.0 * t2 + t) * hk * m[k] + (2.0 * t3 - 3.0 * t2 + 1.0) * ys[k] +
                       (3.0 * t2 - 2.0 * t3) * ys[k + 1] + (t3 - t2) * hk * m[k + 1];
  return static_cast<float>(value);
}

std::vector<float> lut_from_lab_ramp(const MeasurementRamp& ramp,
                                     const LinearizationChannel& channel) {
  const std::size_t n = ramp.tone.size();
  if (n < 3 || ramp.l.size() != n || ramp.a.size() != n || ramp.b.size() != n) return {};
  ResponsePoints points;
  points.reserve(n + 1);
  for (std::size_t i = 0; i < n; ++i) {
    // The reference is the ramp's first patch in its given order, read before any sorting.
    const double dl = static_cast<double>(ramp.l[i]) - ramp.l[0];
    const double da = static_cast<double>(ramp.a[i]) - ramp.a[0];
    const double db = static_cast<double>(ramp.b[i]) - ramp.b[0];
    // Stored negated so that the response falls as ink grows, like L*.
    points.emplace_back(evaluate_channel_curve(channel, ramp.tone[i]),
                        static_cast<float>(-std::sqrt(dl * dl + da * da + db * db)));
  }
  sort_by_x(points);
  // Without a patch near zero ink, an anchor with no colour difference is added so that the
  // inverse starts there.
  if (points.front().first > 0.001f) points.insert(points.begin(), {0.0f, 0.0f});
  const ResponsePoints curve = prepare_response_curve(points, kLutLowess);
  if (curve.size() < 2) return {};
  const Inverse inv = invert_points(curve, [](float y) { return std::max(-y, 0.0f); });
  if (inv.response.size() < 2 || !(inv.response.back() > 1e-4f)) return {};
  return lut_from_inverse(inv, inv.response.back());
}

std::vector<float> lut_from_lightness_ramp(const MeasurementRamp& ramp,
                                           const LinearizationChannel& channel, float paper_l) {
  const std::size_t n = std::min(ramp.tone.size(), ramp.l.size());
  if (n < 2) return {};
  ResponsePoints points;
  points.reserve(n + 1);
  for (std::size_t i = 0; i < n; ++i) {
    points.emplace_back(evaluate_channel_curve(channel, ramp.tone[i]), ramp.l[i]);
  }
  sort_by_x(points);
  // At zero ink the paper shows.
  if (points.front().first > 0.001f) points.insert(points.begin(), {0.0f, paper_l});
  const ResponsePoints curve = prepare_response_curve(points, kLutLowess);
  if (curve.size() < 2) return {};
  const float lightest = curve.front().second;
  const float drop = lightest - curve.back().second;
  // Catches a curve without contrast. A two-point curve skips the monotone step and may rise, but
  // invert_points then keeps one point and the next check returns empty.
  if (!(std::fabs(drop) > 1e-4f)) return {};
  const Inverse inv = invert_points(curve, [lightest](float y) { return lightest - y; });
  if (inv.response.size() < 2) return {};
  return lut_from_inverse(inv, drop);
}

ChannelCurveBuildResult build_channel_curves(const RxfParseResult& parse_result,
                                             const LinearizationChannels& channels) {
  ChannelCurveBuildResult result;
  std::array<const MeasurementRamp*, kLinearizationChannelCount> ramps{};
  bool any_usable = false;
  for (std::size_t j = 0; j < kLinearizationChannelCount; ++j) {
    ramps[j] = &parse_result.channel_ramps[j];
    // The first four channels fall back to cmyk_ramps. The pointer is never null, only possibly to
    // an unusable ramp.
    if (!measurement_ramp_usable(*ramps[j]) && j < 4) ramps[j] = &parse_result.cmyk_ramps[j];
    any_usable = any_usable || measurement_ramp_usable(*ramps[j]);
  }
  if (!any_usable) {
    result.message = !parse_result.message.empty()
                         ? parse_result.message
                         : "No single-channel measurement curves were provided.";
    return result;
  }
  float paper_l = 0.0f;
  // Paper white is the highest L* found in the selected ramps, including unusable ones; NaN loses
  // the comparison. A result below 1 is replaced by 100.
  for (const auto* ramp : ramps) {
    for (float l : ramp->l) paper_l = std::max(paper_l, l);
  }
  if (paper_l < 1.0f) paper_l = 100.0f;
  int stored = 0;
  for (std::size_t j = 0; j < kLinearizationChannelCount; ++j) {
    if (!measurement_ramp_usable(*ramps[j])) continue;
    std::vector<float> lut;
    // Index 3 is built from lightness alone; the others try colour difference first and lightness
    // second.
    if (j == 3) {
      lut = lut_from_lightness_ramp(*ramps[j], channels[j], paper_l);
    } else {
      lut = lut_from_lab_ramp(*ramps[j], channels[j]);
      if (lut.empty()) lut = lut_from_lightness_ramp(*ramps[j], channels[j], paper_l);
    }
    // One failed channel leaves its table empty without failing the build, which needs just one
    // stored table.
    if (lut.empty()) continue;
    result.luts[j] = std::move(lut);
    ++stored;
  }
  if (stored == 0) {
    result.message = "Measurement curves were parsed, but no usable LUT could be generated.";
    return result;
  }
  result.ok = true;
  return result;
}

}  // namespace ryn
