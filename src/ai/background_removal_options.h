#pragma once

// The background-removal options of a preparation row, their sanitising rules and the token
// vocabularies the runtime writes and parses (removal method, border sample mode, alpha mode,
// device). Everything here is a pure function of its arguments.

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/image_processing.h"

namespace ryn {

enum class BackgroundRemovalMethod : std::int32_t {
  Auto = 0,
  FlatBackground = 1,
  AiBen2Base = 2,
  ManualColor = 3,
};

// Border sampling treats eyedropper and auto edges like the border ring; only corners differ.
enum class BackgroundSampleMode : std::int32_t {
  AutoEdges = 0,
  Corners = 1,
  BorderRing = 2,
  Eyedropper = 3,
};

// 1 is the hard binary matte; every other value is the soft-edge matte.
using BackgroundAlphaMode = std::int32_t;
inline constexpr BackgroundAlphaMode kBackgroundAlphaSoftEdge = 0;
inline constexpr BackgroundAlphaMode kBackgroundAlphaHardBinary = 1;

// Values of the fill-hint mask.
inline constexpr std::uint8_t kBackgroundHintNone = 0;
inline constexpr std::uint8_t kBackgroundHintKeep = 1;
inline constexpr std::uint8_t kBackgroundHintRemove = 2;

// Field order matters: the effect preview cache key hashes the settings in declaration order.
struct BackgroundRemovalOptions {
  bool enabled = false;
  BackgroundRemovalMethod method = BackgroundRemovalMethod::Auto;
  BackgroundAlphaMode alpha_mode = kBackgroundAlphaSoftEdge;
  float min_opacity = 0.75f;          // fraction; feeds min_edge_alpha when that is below 1
  std::int32_t min_edge_alpha = 191;  // lowest alpha of a kept soft-edge pixel
  std::int32_t edge_feather_radius = 1;
  std::int32_t edge_choke = 1;
  bool remove_holes = true;
  bool remove_specks = true;
  std::int32_t max_speck_pixels = 4;
  bool fill_holes = true;
  std::int32_t max_hole_pixels = 8;
  bool keep_largest = false;
  BackgroundSampleMode sample_mode = BackgroundSampleMode::AutoEdges;
  bool has_manual_color = false;
  std::array<std::uint8_t, 3> manual_color_rgb{255, 255, 255};
  float tolerance = 18.0f;  // CIE L*a*b* distance
  bool auto_tolerance = true;
  float ai_threshold = 0.5f;
  float ai_soft_low = 0.35f;
  float ai_soft_high = 0.65f;
  std::string model_path;  // UTF-8; empty = the provider's default model
  std::string device = "auto";
  bool mask_overlay = false;
  bool checkerboard = true;
  bool debug = false;
  // Fill hints: hint_width x hint_height bytes row by row (0 none, 1 keep, 2 remove); all empty
  // when the row has no hints.
  std::uint32_t hint_width = 0;
  std::uint32_t hint_height = 0;
  std::vector<std::uint8_t> hint_mask;
  // Polled by the AI inference on its worker thread; true stops it.
  std::function<bool()> cancel_requested;
};

// Repairs every numeric setting, normalises the device token and keeps the hint mask only when it
// is usable (cut to exactly width x height bytes, unknown values made 0). Never fails.
BackgroundRemovalOptions sanitize_background_removal_options(BackgroundRemovalOptions options);

// The options a removal runs with: the given ones with `enabled` set, sanitised, when enabled;
// otherwise the sanitised built-in defaults (the given options, hint mask included, are dropped).
BackgroundRemovalOptions resolve_background_removal_options(BackgroundRemovalOptions options,
                                                            bool enabled);

// Settings for knockout and halftone alone: the built-in defaults with every other effect off
// (the post-upscale alpha cleanup included), taking only the enabled effects' parameters from
// `settings`. The result is normalised.
ImageProcessingSettings effect_only_image_processing_settings(const ImageProcessingSettings& settings,
                                                              bool knockout, bool halftone);

// Token vocabularies. Parsing compares the whole text, case-sensitive; unknown texts give the
// value-0 member (method auto, sample mode auto edges, alpha mode soft edge).
BackgroundRemovalMethod parse_background_removal_method(std::string_view text);
std::string background_removal_method_name(std::int32_t method);
BackgroundSampleMode parse_background_sample_mode(std::string_view text);
std::string background_sample_mode_name(std::int32_t mode);
BackgroundAlphaMode parse_background_alpha_mode(std::string_view text);
std::string background_alpha_mode_name(std::int32_t mode);

// Device requests: "auto", "cpu", "gpu" or "gpu" + a decimal adapter index (gpu0, gpu1, ...).
// White space at both ends is trimmed and ASCII letters lower-cased first; anything outside the
// vocabulary becomes "auto".
std::string normalize_ai_device(std::string_view token);

}  // namespace ryn
