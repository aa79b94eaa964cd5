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

inline constexpr const char* kRgbaSizeMismatch = "RGBA buffer size does not match image dimensions.";
inline constexpr const char* kAiProbabilitySizeMismatch =
    "AI background removal probability mask size does not match image dimensions.";
inline constexpr const char* kAiNotConfigured =
    "AI background removal unavailable: local ONNX runtime/model is not configured.";
inline constexpr const char* kAiInferenceFailed = "AI background removal inference failed.";
inline constexpr const char* kAutoClassicalFallback =
    "AI background removal unavailable; Auto used classical fallback.";

// Alpha for a keep value t in a soft band: lroundf(floor + (255 - floor) x clamp(t, 0, 1)).
std::uint8_t soft_edge_alpha(float t, std::int32_t floor);

// The last pass of every path, in place on result.rgba (nothing happens for a buffer of the wrong
// size): transparent pixels lose their colour; hard mode makes alpha >= min_edge_alpha opaque and
// clears the rest; soft-edge mode raises a weak pixel whose probability reaches ai_threshold to
// min_edge_alpha and clears the other weak ones.
void finalize_background_alpha(BackgroundRemovalResult& result, std::uint32_t width, std::uint32_t height,
                               const BackgroundRemovalOptions& options, const std::vector<float>* probability);

// Zero, weak, edge and solid alpha counts (all 0 for a buffer of the wrong size).
BackgroundAlphaStats count_alpha_classes(const std::vector<std::uint8_t>& rgba, std::uint32_t width,
                                         std::uint32_t height, BackgroundAlphaMode alpha_mode,
                                         std::int32_t min_edge_alpha);

// Removes the background of width x height RGBA pixels; the options are sanitised first. Flat
// background and manual colour run the classical path; auto runs it when the border is clearly
// flat and otherwise tries the AI model, falling back to the classical path with warnings; the AI
// method fails when the model cannot run. A failed result carries no pixels. Never throws for bad
// input.
BackgroundRemovalResult remove_background(const std::vector<std::uint8_t>& rgba, std::uint32_t width,
                                          std::uint32_t height, BackgroundRemovalOptions options);

// One model run through a fresh provider; on success `probability` holds one value per pixel and
// `rgba` is still the input.
BackgroundRemovalResult run_ai_background_removal(const std::vector<std::uint8_t>& rgba, std::uint32_t width,
                                                  std::uint32_t height, BackgroundRemovalOptions options);

// The final result from a model's probability (consumed): hints, input alpha guard, mask clean-up,
// matte clean-up and the soft or hard alpha.
BackgroundRemovalResult apply_ai_probability_matte(const std::vector<std::uint8_t>& rgba, std::uint32_t width,
                                                   std::uint32_t height, BackgroundRemovalOptions options,
                                                   std::vector<float> probability, std::int32_t method,
                                                   const std::string& provider, const std::string& model,
                                                   float confidence, const std::string& verdict);

// A failed result: no pixels, `error` and the one warning are `message`.
BackgroundRemovalResult make_background_removal_error(std::int32_t method, const BackgroundRemovalOptions& options,
                                                      const std::string& message);

}  // namespace ryn
