#pragma once

// The AI upscaler run. The upscaler is the outside program realesrgan-ncnn-vulkan, which Debian
// does not package; until a discovery finds one, the run answers as the discovery does when no
// program is found. The ONNX session cache has nothing to free (no ONNX Runtime here).

#include <cstdint>
#include <string>

#include "ai/ai_upscale_request.h"

namespace ryn {

struct AiUpscaleResult {
  bool ok = false;
  bool cancelled = false;
  std::string error;
  std::string output_path;
  std::uint32_t output_width_px = 0;
  std::uint32_t output_height_px = 0;
};

// Said to the operator: nothing in this build can find or run the upscaler.
inline constexpr const char* kRealEsrganNotFound =
    "AI upscale is not available: this Linux build does not include the upscaler.";

RealEsrganRuntime find_realesrgan_runtime();
AiUpscaleResult run_ai_upscale(const AiUpscaleRequest& request);

}  // namespace ryn
