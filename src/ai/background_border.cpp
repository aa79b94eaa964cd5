/*
 * Samples an image's border and condenses it into candidate background colours.
 * detect_border_background and border_color_clusters share the first steps: collect samples, group
 * them by a coarse colour key, and take the channel medians of a group as its colour. The first
 * rates the largest group by comparing all samples with it, the second returns several groups by
 * size. The Lab conversion and the percentile serve callers outside this code as well, and pixel
 * buffers must hold width x height x 4 bytes, since no function here checks it.
 */
#include "ai/background_border.h"

#include <cmath>
#include <map>
#include <utility>

namespace ryn {
namespace {

// The sRGB transfer function of every byte value, single precision.
const std::array<float, 256>& linear_table() {
  // Built on first use; the language makes the initialisation of a local static safe when several
  // threads arrive at once.
  static const std::array<float, 256> table = [] {
    std::array<float, 256> t{};
    for (int c = 0; c < 256; ++c) {
      const float v = std::clamp(static_cast<float>(c) / 255.0f, 0.0f, 1.0f);
      t[static_cast<std::size_t>(c)] = v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
    }
    return t;
  }();
  return table;
}

// The straight segment takes over near zero, where the cube root becomes infinitely steep. It
// gives 0.13793103 (16 / 116) at 0, so black comes out with L* of about 0.
float lab_f(float t) { return t > 0.008856452f ? std::cbrt(t) : 7.787037f * t + 0.13793103f; }

// Keeps the top five bits of each channel: (255, 128, 7) gives 31, 16 and 0, which is key 32256.
// Nearby shades mostly share a key, but 7 and 8 fall on different sides of a step.
std::uint16_t color_key(const std::uint8_t* p) {
  return static_cast<std::uint16_t>((p[0] >> 3) << 10 | (p[1] >> 3) << 5 | (p[2] >> 3));
}

// Median of bytes: the element at n / 2 of the sorted list; 0 for none.
std::uint8_t median_of(std::vector<std::uint8_t>& values) {
  if (values.empty()) return 0;
  // An even count takes the upper middle: index 2 of four values. nth_element reorders the list,
  // so channel_medians refills its buffer for each channel.
  const auto mid = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), mid, values.end());
  return *mid;
}

// Each channel is handled alone, so the result need not be a colour that occurs: (10, 20, 30),
// (12, 18, 31) and (11, 23, 29) give (11, 20, 30).
std::array<std::uint8_t, 3> channel_medians(const std::vector<BorderSample>& samples,
                                            const std::vector<std::size_t>& members) {
  std::array<std::uint8_t, 3> out{};
  std::vector<std::uint8_t> channel(members.size());
  for (std::size_t c = 0; c < 3; ++c) {
    for (std::size_t i = 0; i < members.size(); ++i) channel[i] = samples[members[i]].rgb[c];
    out[c] = median_of(channel);
  }
  return out;
}

// The lists hold indices into `samples`, in sampling order. The ordered map makes iteration run by
// ascending key, on which the tie rule of the detection relies.
std::map<std::uint16_t, std::vector<std::size_t>> group_by_key(const std::vector<BorderSample>& samples) {
  std::map<std::uint16_t, std::vector<std::size_t>> groups;
  for (std::size_t i = 0; i < samples.size(); ++i) groups[color_key(samples[i].rgb.data())].push_back(i);
  return groups;
}

}  // namespace

LabColor srgb_to_lab(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  const auto& lin = linear_table();
  const float R = lin[r], G = lin[g], B = lin[b];
  // Linear RGB becomes XYZ, each divided by the D65 white point; Y needs no division because its
  // white is 1. White therefore gives L* 100 with a* and b* at about 0.
  const float x = (0.4124564f * R + 0.3575761f * G + 0.1804375f * B) / 0.95047f;
  const float y = 0.2126729f * R + 0.7151522f * G + 0.072175f * B;
  const float z = (0.0193339f * R + 0.119192f * G + 0.9503041f * B) / 1.08883f;
  const float fx = lab_f(x), fy = lab_f(y), fz = lab_f(z);
  return {116.0f * fy - 16.0f, 500.0f * (fx - fy), 200.0f * (fy - fz)};
}

float lab_distance(const LabColor& a, const LabColor& b) {
  const float d0 = a[0] - b[0], d1 = a[1] - b[1], d2 = a[2] - b[2];
  return std::sqrt(d0 * d0 + d1 * d1 + d2 * d2);
}

// A 200 x 100 image gets a band of 3; 10 x 10 rounds to 0 and is raised to 1; from a shorter side
// of 384 the band stays at 12.
std::uint32_t border_band_width(std::uint32_t width, std::uint32_t height) {
  const long b = std::lroundf(static_cast<float>(std::min(width, height)) * 0.03f);
  return static_cast<std::uint32_t>(std::clamp(b, 1L, 12L));
}

std::vector<BorderSample> collect_border_samples(const std::vector<std::uint8_t>& rgba, std::uint32_t width,
                                                 std::uint32_t height, const BackgroundRemovalOptions& options) {
  std::vector<BorderSample> samples;
  samples.reserve(2 * (std::size_t{width} + height));
  const auto take = [&](bool any_alpha) {
    for_each_border_pixel(width, height, options.sample_mode, [&](std::uint32_t x, std::uint32_t y) {
      // Widened to 64 bits before multiplying, so the index does not wrap in very large images.
      const std::uint64_t index = std::uint64_t{y} * width + x;
      const std::uint8_t* p = rgba.data() + index * 4;
      if (!any_alpha && p[3] == 0) return;
      samples.push_back({{p[0], p[1], p[2]}, srgb_to_lab(p[0], p[1], p[2]), index});
    });
  };
  take(false);
  if (samples.empty()) take(true);  // a fully transparent border: its stored colours
  return samples;
}

// Unlike collect_border_samples this has no fallback: a fully transparent border gives an empty
// list, and the caller must choose a tolerance some other way.
std::vector<float> collect_border_distances(const std::vector<float>& distances,
                                            const std::vector<std::uint8_t>& rgba, std::uint32_t width,
                                            std::uint32_t height, const BackgroundRemovalOptions& options) {
  std::vector<float> out;
  for_each_border_pixel(width, height, options.sample_mode, [&](std::uint32_t x, std::uint32_t y) {
    const std::uint64_t index = std::uint64_t{y} * width + x;
    if (rgba[index * 4 + 3] != 0) out.push_back(distances[index]);
  });
  return out;
}

BorderBackgroundDetection detect_border_background(const std::vector<std::uint8_t>& rgba, std::uint32_t width,
                                                   std::uint32_t height, const BackgroundRemovalOptions& options) {
  BorderBackgroundDetection d;
  const std::vector<BorderSample> samples = collect_border_samples(rgba, width, height, options);
  // Happens only when width or height is 0, as the second sampling pass accepts any alpha. Past
  // this point there is at least one group, so `dominant` cannot stay null.
  if (samples.empty()) {
    d.verdict = kBorderVerdictNoSamples;
    return d;
  }
  const auto groups = group_by_key(samples);
  const std::vector<std::size_t>* dominant = nullptr;
  for (const auto& [key, members] : groups) {  // ascending keys: the lowest key wins a tie
    if (dominant == nullptr || members.size() > dominant->size()) dominant = &members;
  }
  d.rgb = channel_medians(samples, *dominant);
  d.lab = srgb_to_lab(d.rgb[0], d.rgb[1], d.rgb[2]);
  d.dominant_fraction = static_cast<float>(dominant->size()) / static_cast<float>(samples.size());
  std::vector<float> distances;
  distances.reserve(samples.size());
  // Measures all samples, not just the dominant group, so a second border colour raises the
  // spread.
  for (const BorderSample& s : samples) distances.push_back(lab_distance(s.lab, d.lab));
  d.spread = percentile_of(std::move(distances), 95.0f);
  // A spread of 2 gives 6, 20 gives 23, and anything above 57 gives 60.
  d.tolerance = std::clamp(d.spread + 3.0f, 6.0f, 60.0f);
  // Evenness weighs 0.45 and dominance 0.55. A spread of 7 with a fraction of 0.9 gives 0.8 x 0.45
  // + 1 x 0.55 = 0.91, which is flat; the same spread with a fraction of 0.35 gives 0.36, which is
  // complex.
  d.confidence = std::clamp((1.0f - std::clamp(d.spread / 35.0f, 0.0f, 1.0f)) * 0.45f +
                                std::clamp((d.dominant_fraction - 0.35f) / 0.55f, 0.0f, 1.0f) * 0.55f,
                            0.0f, 1.0f);
  d.verdict = d.confidence >= 0.55f ? kBorderVerdictFlat : kBorderVerdictComplex;
  return d;
}

std::vector<BorderColorCluster> border_color_clusters(const std::vector<std::uint8_t>& rgba, std::uint32_t width,
                                                      std::uint32_t height, const BackgroundRemovalOptions& options,
                                                      std::size_t max_clusters) {
  std::vector<BorderColorCluster> clusters;
  const std::vector<BorderSample> samples = collect_border_samples(rgba, width, height, options);
  if (samples.empty()) return clusters;
  const auto groups = group_by_key(samples);
  // Largest first; equal sizes in ascending key order.
  std::vector<std::pair<std::uint16_t, const std::vector<std::size_t>*>> order;
  // The entries point into `groups`, which must stay alive and unchanged while `order` is used.
  order.reserve(groups.size());
  for (const auto& [key, members] : groups) order.emplace_back(key, &members);
  std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
    return a.second->size() != b.second->size() ? a.second->size() > b.second->size() : a.first < b.first;
  });
  // 3000 samples keep the floor of 32; 10000 samples ask for 50. A small image can therefore yield
  // no cluster at all.
  const std::size_t min_size = std::max<std::size_t>(32, samples.size() / 200);
  for (const auto& [key, members] : order) {
    if (clusters.size() >= max_clusters) break;
    if (members->size() < min_size) continue;
    BorderColorCluster c;
    c.rgb = channel_medians(samples, *members);
    c.lab = srgb_to_lab(c.rgb[0], c.rgb[1], c.rgb[2]);
    c.sample_count = members->size();
    clusters.push_back(c);
  }
  return clusters;
}

// Takes its own copy because nth_element reorders it. For 11 values and p = 95 the rank is
// floor(9.5) = 9, the second largest value.
float percentile_of(std::vector<float> values, float p) {
  if (values.empty()) return 0.0f;
  // Clamping lets NaN through, and converting NaN to an integer is undefined.
  if (std::isnan(p)) p = 0.0f;
  p = std::clamp(p, 0.0f, 100.0f);
  const std::size_t n = values.size();
  auto k = static_cast<std::size_t>(std::floor(p / 100.0f * static_cast<float>(n - 1)));
  // For very long lists n - 1 can round up when it becomes a float, which would put the rank past
  // the end.
  k = std::min(k, n - 1);
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(k), values.end());
  return values[k];
}

}  // namespace ryn
