/*
 * Works out, ahead of a run, whether the source's effective DPI calls for an upscale, what its
 * pixel size is and which scale fits the output limits. The scale search runs the limit check from
 * the largest scale down and takes the first that passes. Outcomes come back as records or flags
 * with a text for the reason. The source file is opened only when the request does not state both
 * sides.
 */
#include "ai/ai_upscale_plan.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "input/decode/image_decode_service.h"

namespace ryn {

AiUpscaleDecision decide_ai_upscale(const AiUpscaleDecisionInput& input) {
  AiUpscaleDecision d;
  const ImageProcessingSettings s = normalize_image_processing_settings(input.settings);
  // Forcing bypasses the switch here and the threshold below, but not the size and DPI checks
  // between them.
  if (!s.ai_upscale_enabled && !input.forced) {
    d.reason = "AI upscale disabled.";
    return d;
  }
  // The negated comparison also rejects NaN, which "<= 0.0" would let through.
  if (input.source_width_px == 0 || input.source_height_px == 0 || !(input.print_width_in > 0.0) ||
      !(input.print_height_in > 0.0)) {
    d.reason = "Missing source pixels or print size.";
    return d;
  }
  // The weaker axis decides: 1200x1500 pixels printed at 4x10 inches give 300 and 150, so the
  // result is 150 DPI.
  d.effective_dpi = std::min(double(input.source_height_px) / input.print_height_in,
                             double(input.source_width_px) / input.print_width_in);
  // An infinite print side gives 0, and extremely small sides can overflow to infinity; both end
  // here.
  if (!std::isfinite(d.effective_dpi) || d.effective_dpi <= 0.0) {
    d.reason = "Invalid effective DPI.";
    return d;
  }
  if (input.forced) {
    d.upscale = true;
    d.reason = "Forced AI upscale.";
  } else if (d.effective_dpi < double(s.ai_upscale_below_dpi)) {
    // The comparison is strict, so a source exactly at the threshold is not upscaled.
    d.upscale = true;
    d.reason = "Effective DPI is below threshold.";
  } else {
    d.reason = "Effective DPI is at or above threshold.";
  }
  return d;
}

std::string format_megapixels(std::uint64_t count) {
  char text[64];
  // to_chars keeps the decimal point whatever the locale; 12,345,678 pixels give "12.3 MP".
  const auto end = std::to_chars(text, text + sizeof text, double(count) / 1000000.0,
                                 std::chars_format::fixed, 1);
  return std::string(text, end.ptr) + " MP";
}

AiUpscaleSizeCheck check_upscale_pixel_limits(std::uint32_t width, std::uint32_t height,
                                              std::int32_t scale, std::uint64_t max_output_pixels,
                                              std::uint32_t max_output_side_px) {
  AiUpscaleSizeCheck c;
  c.max_output_pixels = max_output_pixels == 0 ? 1024000000ULL : max_output_pixels;
  c.max_output_side_px = max_output_side_px == 0 ? 65535u : max_output_side_px;
  if (width == 0 || height == 0) {
    c.message = "AI upscale source dimensions are missing.";
    return c;
  }
  // Scales below 2, including zero and negative ones, count as 1. The 64-bit factor also makes the
  // two products below 64-bit.
  const std::uint64_t factor = scale < 2 ? 1 : std::uint64_t(scale);
  const std::uint64_t w = width * factor;
  const std::uint64_t h = height * factor;
  // Must come before the casts and the product: once both sides fit 32 bits, the casts lose
  // nothing and w * h cannot overflow 64 bits.
  if (w > 4294967295ULL || h > 4294967295ULL) {
    c.message = "AI upscale output dimensions overflow the supported range.";
    return c;
  }
  c.output_width_px = static_cast<std::uint32_t>(w);
  c.output_height_px = static_cast<std::uint32_t>(h);
  c.output_pixels = w * h;
  if (w <= c.max_output_side_px && h <= c.max_output_side_px &&
      c.output_pixels <= c.max_output_pixels) {
    c.ok = true;
    return c;
  }
  c.message = "AI upscale output would be too large: " + std::to_string(w) + "x" +
              std::to_string(h) + " (" + format_megapixels(c.output_pixels) +
              ") exceeds the safe limit of " + std::to_string(c.max_output_side_px) +
              " px per side and " + format_megapixels(c.max_output_pixels) + ".";
  return c;
}

// With the default limits, a 20000x10000 source asked for at scale 4 with minimum 1 fails at 4
// (80000 px wide) and at 3 (1800 MP), then passes at 2 with 40000x20000, or 800 MP. On failure
// only the error is filled in; the scale and size check keep their initial values.
AiUpscaleOutputPlan check_ai_upscale_output_size(std::uint32_t width, std::uint32_t height,
                                                 std::int32_t requested_scale,
                                                 std::int32_t minimum_scale,
                                                 std::uint64_t max_output_pixels,
                                                 std::uint32_t max_output_side_px) {
  AiUpscaleOutputPlan plan;
  // A request for 8 starts at 4 and does not count as reduced, since the flag compares with this
  // clamped value.
  const std::int32_t top = std::clamp(requested_scale, 1, 4);
  const std::int32_t minimum = std::max(minimum_scale, 1);
  // A minimum above the requested scale gives way to it: requested 2 with minimum 3 tries only 2.
  const std::int32_t bottom = top >= minimum ? minimum : top;
  std::string last;
  bool tried = false;
  for (std::int32_t scale = top; scale >= bottom; --scale) {
    const AiUpscaleSizeCheck check =
        check_upscale_pixel_limits(width, height, scale, max_output_pixels, max_output_side_px);
    tried = true;
    if (check.ok) {
      plan.ok = true;
      plan.scale = scale;
      plan.scale_reduced = scale < top;
      plan.size_check = check;
      return plan;
    }
    // The text kept at the end is that of the smallest scale tried.
    last = check.message;
  }
  plan.error = tried ? last : "AI upscale output would be too large.";
  return plan;
}

bool read_ai_upscale_source_size(const AiUpscaleRequest& request, std::uint32_t& width,
                                 std::uint32_t& height, std::string* error) {
  // One stated side is not enough; the file is then probed for both. On failure width and height
  // stay untouched.
  if (request.source_width_px != 0 && request.source_height_px != 0) {
    width = request.source_width_px;
    height = request.source_height_px;
    return true;
  }
  std::string reason = "AI upscale cannot read source dimensions.";
  try {
    const RasterProbeInfo probe = probe_raster_file(request.source_path);
    if (probe.width != 0 && probe.height != 0) {
      width = probe.width;
      height = probe.height;
      return true;
    }
  } catch (const std::exception& e) {
    reason = std::string("AI upscale cannot read source dimensions: ") + e.what();
  } catch (...) {
  }
  if (error != nullptr) *error = reason;
  return false;
}

ImageProcessingSettings ai_upscale_only_image_processing_settings(
    const ImageProcessingSettings& settings) {
  ImageProcessingSettings n = normalize_image_processing_settings(settings);
  // A default-constructed record supplies the reset values. A new halftone or knockout field must
  // be copied below as well, or the caller's value carries over into the upscale-only settings.
  const ImageProcessingSettings d;
  n.ai_upscale_enabled = true;
  n.halftone_enabled = d.halftone_enabled;
  n.halftone_pattern = d.halftone_pattern;
  n.halftone_cell_px = d.halftone_cell_px;
  n.halftone_angle_degrees = d.halftone_angle_degrees;
  n.halftone_from_center = d.halftone_from_center;
  n.halftone_wave_amplitude_px = d.halftone_wave_amplitude_px;
  n.halftone_wave_length_px = d.halftone_wave_length_px;
  n.halftone_wave_phase_degrees = d.halftone_wave_phase_degrees;
  n.color_knockout_enabled = d.color_knockout_enabled;
  n.knockout_color_rgb = d.knockout_color_rgb;
  n.knockout_tolerance_pct = d.knockout_tolerance_pct;
  n.knockout_softness_pct = d.knockout_softness_pct;
  return normalize_image_processing_settings(n);
}

}  // namespace ryn
