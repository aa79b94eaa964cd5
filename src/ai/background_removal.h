#pragma once

// The one entry of background removal and its result record.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "ai/background_removal_options.h"

namespace ryn {

struct BackgroundAlphaStats {
  std::uint64_t alpha_zero = 0;
  std::uint64_t alpha_weak = 0;
  std::uint64_t alpha_edge = 0;
  std::uint64_t alpha_solid = 0;
};

struct BackgroundRemovalResult {
  std::vector<std::uint8_t> rgba;             // output pixels, R, G, B, A, row-major
  std::vector<std::uint8_t> foreground_mask;  // 255 kept, 0 removed
  std::vector<std::uint8_t> background_mask;  // 255 removed, 0 kept
  std::vector<float> probability;             // per-pixel keep value 0..1
  std::vector<std::vector<std::uint8_t>> planes;
  std::int32_t method = 1;  // the method that produced the result
  std::array<std::uint8_t, 3> background_rgb{255, 255, 255};
  float tolerance = 0.0f;
  std::int32_t edge_choke = 0;
  std::int32_t min_edge_alpha = 191;
  std::string provider;
  std::string model;
  float confidence = 0.0f;
  std::string border_verdict;
  BackgroundAlphaStats alpha_stats;
  std::vector<std::string> warnings;
  bool success = false;
  std::string error;
};

inline constexpr const char* kBackgroundRemovalUnavailable =
    "Background removal is not available in this build.";

// Removes the background of width x height RGBA pixels; the options are sanitised first. This
// build has no removal path yet, so every call fails, never pretending to have removed anything:
// "RGBA buffer size does not match image dimensions." for a buffer of the wrong size, else
// kBackgroundRemovalUnavailable. A failed result carries no pixels. Never throws for bad input.
BackgroundRemovalResult remove_background(const std::vector<std::uint8_t>& rgba, std::uint32_t width,
                                          std::uint32_t height, BackgroundRemovalOptions options);

}  // namespace ryn
