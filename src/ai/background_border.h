#pragma once

// Border analysis for background removal: the image's border (a ring along the edges, or the four
// corners) is sampled, the samples are grouped by quantised colour, and the most common group is
// rated as the background candidate. Colours are compared in CIE L*a*b* (D65) with the
// Euclidean distance. Everything here is a pure function of its arguments.

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "ai/background_removal_options.h"

namespace ryn {

using LabColor = std::array<float, 3>;  // L*, a*, b*

struct BorderSample {
  std::array<std::uint8_t, 3> rgb{0, 0, 0};
  LabColor lab{0.0f, 0.0f, 0.0f};
  std::uint64_t pixel_index = 0;  // y x width + x
};

struct BorderBackgroundDetection {
  std::array<std::uint8_t, 3> rgb{255, 255, 255};
  LabColor lab{0.0f, 0.0f, 0.0f};
  float confidence = 0.0f;         // how clearly the border is one flat colour, 0..1
  float dominant_fraction = 0.0f;  // share of the samples in the dominant colour group
  float spread = 0.0f;             // 95th percentile of the sample distances to `lab`
  float tolerance = 18.0f;         // suggested colour tolerance
  std::string verdict;
};

struct BorderColorCluster {
  std::array<std::uint8_t, 3> rgb{0, 0, 0};
  LabColor lab{0.0f, 0.0f, 0.0f};
  std::uint64_t sample_count = 0;
};

inline constexpr const char* kBorderVerdictFlat = "dominant flat border color";
inline constexpr const char* kBorderVerdictComplex = "complex or inconsistent border";
inline constexpr const char* kBorderVerdictNoSamples = "no border samples";

// sRGB bytes to CIE L*a*b* (D65), single precision.
LabColor srgb_to_lab(std::uint8_t r, std::uint8_t g, std::uint8_t b);
float lab_distance(const LabColor& a, const LabColor& b);

// Width of the border band: lroundf(min(width, height) x 0.03) kept within 1..12.
std::uint32_t border_band_width(std::uint32_t width, std::uint32_t height);

// Calls visit(x, y) for every pixel of the sampled border region, row by row, left to right.
// Corners (sample mode 1): four squares of about 2b x 2b; every other mode: a ring b wide.
template <class Visit>
void for_each_border_pixel(std::uint32_t width, std::uint32_t height, BackgroundSampleMode mode,
                           Visit&& visit) {
  if (width == 0 || height == 0) return;
  const std::uint32_t b = border_band_width(width, height);
  if (mode == BackgroundSampleMode::Corners) {
    const std::uint32_t cw = std::max<std::uint32_t>(1, std::min<std::uint32_t>(2 * b, width));
    const std::uint32_t ch = std::max<std::uint32_t>(1, std::min<std::uint32_t>(2 * b, height));
    for (std::uint32_t y = 0; y < height; ++y) {
      if (!(y < ch || std::uint64_t{y} + ch >= height)) continue;
      for (std::uint32_t x = 0; x < width; ++x) {
        if (x < cw || std::uint64_t{x} + cw >= width) visit(x, y);
      }
    }
    return;
  }
  for (std::uint32_t y = 0; y < height; ++y) {
    if (y < b || std::uint64_t{y} + b >= height) {
      for (std::uint32_t x = 0; x < width; ++x) visit(x, y);
      continue;
    }
    const std::uint32_t left_end = std::min(b, width);
    for (std::uint32_t x = 0; x < left_end; ++x) visit(x, y);
    const std::uint32_t right_start = width > b ? std::max(left_end, width - b) : width;
    for (std::uint32_t x = right_start; x < width; ++x) visit(x, y);
  }
}

// Every border pixel with alpha other than 0; when that gives none, every border pixel.
std::vector<BorderSample> collect_border_samples(const std::vector<std::uint8_t>& rgba, std::uint32_t width,
                                                 std::uint32_t height, const BackgroundRemovalOptions& options);

// distances[pixel] of every border pixel with alpha other than 0, in border order (no second pass).
std::vector<float> collect_border_distances(const std::vector<float>& distances,
                                            const std::vector<std::uint8_t>& rgba, std::uint32_t width,
                                            std::uint32_t height, const BackgroundRemovalOptions& options);

BorderBackgroundDetection detect_border_background(const std::vector<std::uint8_t>& rgba, std::uint32_t width,
                                                   std::uint32_t height, const BackgroundRemovalOptions& options);

// The colour groups of the border that hold at least max(32, samples / 200) samples, largest first,
// at most max_clusters of them.
std::vector<BorderColorCluster> border_color_clusters(const std::vector<std::uint8_t>& rgba, std::uint32_t width,
                                                      std::uint32_t height, const BackgroundRemovalOptions& options,
                                                      std::size_t max_clusters);

// The value of rank floor(p / 100 x (n - 1)) (p clamped to 0..100); 0 for an empty list.
float percentile_of(std::vector<float> values, float p);

}  // namespace ryn
