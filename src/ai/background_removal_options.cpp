/*
 * Brings options and text tokens into the form the removal code relies on. Numbers are clamped,
 * the hint mask is made to agree with its stated size, and unknown names select a default instead
 * of failing. sanitize_background_removal_options is the central step, and resolving options ends
 * in it. Running it again on its own output is harmless, which matters because several entry
 * points each sanitise what they receive.
 */
#include "ai/background_removal_options.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "core/ascii.h"

namespace ryn {
namespace {

float finite_or(float value, float fallback) { return std::isfinite(value) ? value : fallback; }
// Only NaN is replaced; infinity passes through and the clamp takes it to the end of the range. An
// infinite ai_threshold thus becomes 0.99, while finite_or sends an infinite tolerance back to its
// default. NaN has to go first, since std::clamp would let it through.
float number_or(float value, float fallback) { return std::isnan(value) ? fallback : value; }

// "gpu" + optional single separator + digits that fit a signed 32-bit integer.
bool parse_gpu_index(std::string_view token, std::int32_t& index) {
  if (token.substr(0, 3) != "gpu") return false;
  token.remove_prefix(3);
  // At most one separator is dropped: "gpu1" and "gpu:1" both parse, but in "gpu::1" the second
  // colon fails the digit test.
  if (!token.empty() && (token.front() == ':' || token.front() == '_' || token.front() == '-' ||
                         token.front() == ' ')) {
    token.remove_prefix(1);
  }
  // Bare "gpu" carries no index and is left to the caller's alias list.
  if (token.empty()) return false;
  std::int64_t value = 0;
  for (const char c : token) {
    if (!is_ascii_digit(c)) return false;
    value = value * 10 + (c - '0');
    // Checked after each digit, so the 64-bit value cannot overflow however long the token is.
    // "gpu2147483647" is accepted and "gpu2147483648" refused; index is written only on success.
    if (value > std::numeric_limits<std::int32_t>::max()) return false;
  }
  index = static_cast<std::int32_t>(value);
  return true;
}

}  // namespace

BackgroundRemovalOptions sanitize_background_removal_options(BackgroundRemovalOptions o) {
  const BackgroundRemovalOptions d;
  // Must come before min_edge_alpha, which is derived from this value when it is below 1.
  o.min_opacity = std::clamp(finite_or(o.min_opacity, d.min_opacity), 0.75f, 1.0f);
  // Single precision on purpose: 0.9 x 255 lands on 229.5 and rounds to 230.
  if (o.min_edge_alpha < 1) o.min_edge_alpha = static_cast<std::int32_t>(std::lroundf(o.min_opacity * 255.0f));
  // The lower limit agrees with the lowest opacity: 0.75 x 255 is 191.25, which rounds to 191.
  o.min_edge_alpha = std::clamp(o.min_edge_alpha, 191, 255);
  o.edge_feather_radius = std::clamp(o.edge_feather_radius, 0, 8);
  o.edge_choke = std::clamp(o.edge_choke, 0, 8);
  o.max_speck_pixels = std::clamp(o.max_speck_pixels, 0, 100000);
  o.max_hole_pixels = std::clamp(o.max_hole_pixels, 0, 100000);
  o.tolerance = std::clamp(finite_or(o.tolerance, d.tolerance), 1.0f, 120.0f);
  o.ai_threshold = std::clamp(number_or(o.ai_threshold, d.ai_threshold), 0.01f, 0.99f);
  o.ai_soft_low = std::clamp(number_or(o.ai_soft_low, d.ai_soft_low), 0.0f, 0.99f);
  o.ai_soft_high = std::clamp(number_or(o.ai_soft_high, d.ai_soft_high), 0.01f, 1.0f);
  // Each end was clamped alone, so the two can still cross or meet, as with low 0.9 and high 0.3.
  // Both are reset together, because replacing one could leave the pair crossed.
  if (o.ai_soft_low >= o.ai_soft_high) {
    o.ai_soft_low = d.ai_soft_low;
    o.ai_soft_high = d.ai_soft_high;
  }
  o.device = normalize_ai_device(o.device);

  const std::uint64_t hint_bytes = std::uint64_t{o.hint_width} * o.hint_height;
  // A hint shorter than its dimensions is dropped whole, and a longer one is cut: for 4 x 4, 15
  // bytes are discarded while 20 become 16. Afterwards the mask is either empty with zero
  // dimensions or exactly width x height bytes.
  if (hint_bytes == 0 || o.hint_mask.size() < hint_bytes) {
    o.hint_width = 0;
    o.hint_height = 0;
    o.hint_mask.clear();
  } else {
    o.hint_mask.resize(static_cast<std::size_t>(hint_bytes));
    for (std::uint8_t& b : o.hint_mask) {
      // Later code can then count on three byte values only.
      if (b != kBackgroundHintKeep && b != kBackgroundHintRemove) b = kBackgroundHintNone;
    }
  }
  return o;
}

BackgroundRemovalOptions resolve_background_removal_options(BackgroundRemovalOptions options,
                                                            bool enabled) {
  // The caller's options are discarded entirely when removal is off, not just flagged as disabled.
  if (!enabled) return sanitize_background_removal_options(BackgroundRemovalOptions{});
  // The argument wins over whatever flag the caller's options carried.
  options.enabled = true;
  return sanitize_background_removal_options(std::move(options));
}

ImageProcessingSettings effect_only_image_processing_settings(const ImageProcessingSettings& settings,
                                                              bool knockout, bool halftone) {
  // The source is normalised before copying and the assembled settings once more at the end.
  // Fields of an effect that was not requested keep their defaults, even if the source had that
  // effect switched on.
  const ImageProcessingSettings n = normalize_image_processing_settings(settings);
  ImageProcessingSettings s;  // the settings defaults ...
  s.post_upscale_alpha_cleanup_enabled = false;  // ... except that no cleanup runs here
  if (knockout) {
    s.color_knockout_enabled = true;
    s.knockout_color_rgb = n.knockout_color_rgb;
    s.knockout_tolerance_pct = n.knockout_tolerance_pct;
    s.knockout_softness_pct = n.knockout_softness_pct;
  }
  if (halftone) {
    s.halftone_enabled = true;
    s.halftone_pattern = n.halftone_pattern;
    s.halftone_cell_px = n.halftone_cell_px;
    s.halftone_angle_degrees = n.halftone_angle_degrees;
    s.halftone_from_center = n.halftone_from_center;
    s.halftone_wave_amplitude_px = n.halftone_wave_amplitude_px;
    s.halftone_wave_length_px = n.halftone_wave_length_px;
    s.halftone_wave_phase_degrees = n.halftone_wave_phase_degrees;
  }
  return normalize_image_processing_settings(s);
}

BackgroundRemovalMethod parse_background_removal_method(std::string_view text) {
  static constexpr std::string_view kFlat[] = {"flat_background", "logo", "logo_flat"};
  static constexpr std::string_view kAi[] = {"ai_ben2_base", "ai_ben2",    "ben2_base", "ben2",
                                             "ai_birefnet",  "birefnet",   "ai_u2net",  "u2net",
                                             "ai",           "ai_object"};
  // Matching is exact, with no trimming or case folding: "logo" selects the flat method, but
  // "Logo" falls through to Auto.
  if (std::find(std::begin(kFlat), std::end(kFlat), text) != std::end(kFlat)) {
    return BackgroundRemovalMethod::FlatBackground;
  }
  // The names of other models are accepted as aliases and all select this one AI method.
  if (std::find(std::begin(kAi), std::end(kAi), text) != std::end(kAi)) {
    return BackgroundRemovalMethod::AiBen2Base;
  }
  if (text == "manual_color") return BackgroundRemovalMethod::ManualColor;
  return BackgroundRemovalMethod::Auto;
}

// Takes a plain integer because results store the method that way; 0 and unknown numbers read as
// "auto".
std::string background_removal_method_name(std::int32_t method) {
  switch (method) {
    case 1: return "flat_background";
    case 2: return "ai_ben2_base";
    case 3: return "manual_color";
    default: return "auto";
  }
}

BackgroundSampleMode parse_background_sample_mode(std::string_view text) {
  if (text == "corners") return BackgroundSampleMode::Corners;
  if (text == "border_ring") return BackgroundSampleMode::BorderRing;
  if (text == "eyedropper") return BackgroundSampleMode::Eyedropper;
  return BackgroundSampleMode::AutoEdges;
}

std::string background_sample_mode_name(std::int32_t mode) {
  switch (mode) {
    case 1: return "corners";
    case 2: return "border_ring";
    case 3: return "eyedropper";
    default: return "auto_edges";
  }
}

BackgroundAlphaMode parse_background_alpha_mode(std::string_view text) {
  // Everything but these three spellings, the empty string included, means soft edge.
  if (text == "hard_binary" || text == "hard" || text == "binary") return kBackgroundAlphaHardBinary;
  return kBackgroundAlphaSoftEdge;
}

std::string background_alpha_mode_name(std::int32_t mode) {
  return mode == kBackgroundAlphaHardBinary ? "hard_binary" : "ryn_safe_soft_edge";
}

std::string normalize_ai_device(std::string_view token) {
  const std::string t = to_ascii_lower(std::string(trim_ascii_space(token)));
  std::int32_t index = 0;
  // The indexed form is tried first and rewritten to one spelling: " GPU_01 " becomes "gpu1".
  if (parse_gpu_index(t, index)) return "gpu" + std::to_string(index);
  static constexpr std::string_view kGpu[] = {"gpu",         "dml",       "directml",
                                              "winml",       "windows_ml", "windowsml",
                                              "high_performance", "max_performance"};
  // An alias without an index leaves the choice of adapter open.
  if (std::find(std::begin(kGpu), std::end(kGpu), t) != std::end(kGpu)) return "gpu";
  if (t == "cpu") return "cpu";
  // Unrecognised tokens land here too, "gpu:" among them. The possible results map to themselves,
  // so normalising twice changes nothing.
  return "auto";
}

}  // namespace ryn
