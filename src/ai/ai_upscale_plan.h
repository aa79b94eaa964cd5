#pragma once

// Whether a source is to be AI-upscaled (by its effective DPI) and whether the upscaled image
// stays within the pixel limits, with the scale chosen within them. Pure; any thread.

#include <cstdint>
#include <string>

#include "ai/ai_upscale_request.h"
#include "settings/image_processing.h"

namespace ryn {

struct AiUpscaleDecisionInput {
  ImageProcessingSettings settings;  // read normalised
  std::uint32_t source_width_px = 0;
  std::uint32_t source_height_px = 0;
  double print_width_in = 0.0;
  double print_height_in = 0.0;
  bool forced = false;  // upscale whatever the threshold and the enabled switch say
};

struct AiUpscaleDecision {
  bool upscale = false;
  double effective_dpi = 0.0;  // the smaller axis' pixels per inch; 0 until computed
  std::string reason;
};

struct AiUpscaleSizeCheck {
  bool ok = false;
  std::uint32_t output_width_px = 0;
  std::uint32_t output_height_px = 0;
  std::uint64_t output_pixels = 0;
  std::uint64_t max_output_pixels = 0;
  std::uint32_t max_output_side_px = 0;
  std::string message;
};

struct AiUpscaleOutputPlan {
  bool ok = false;
  std::int32_t scale = 4;
  std::string model = "realesrgan-x4plus-anime";
  bool scale_reduced = false;
  AiUpscaleSizeCheck size_check;
  std::string error;
};

AiUpscaleDecision decide_ai_upscale(const AiUpscaleDecisionInput& input);
// Limits of 0 mean 1,024,000,000 pixels and 65535 pixels a side.
AiUpscaleSizeCheck check_upscale_pixel_limits(std::uint32_t width, std::uint32_t height,
                                              std::int32_t scale, std::uint64_t max_output_pixels,
                                              std::uint32_t max_output_side_px);
AiUpscaleOutputPlan check_ai_upscale_output_size(std::uint32_t width, std::uint32_t height,
                                                 std::int32_t requested_scale,
                                                 std::int32_t minimum_scale,
                                                 std::uint64_t max_output_pixels,
                                                 std::uint32_t max_output_side_px);
// The request's source size when it states both sides, else the file's header; false with
// "AI upscale cannot read source dimensions." (and the decoder's text after ": ") otherwise.
bool read_ai_upscale_source_size(const AiUpscaleRequest& request, std::uint32_t& width,
                                 std::uint32_t& height, std::string* error = nullptr);
// "1024.0 MP".
std::string format_megapixels(std::uint64_t count);
// The normalised settings with AI upscale on and halftone and knockout back at their defaults.
ImageProcessingSettings ai_upscale_only_image_processing_settings(
    const ImageProcessingSettings& settings);

}  // namespace ryn
