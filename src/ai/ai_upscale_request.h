#pragma once

// The request record of one AI upscale run (or one GPU probe run) and the located upscaler it
// runs with. The upscaler is an outside program; these records only carry what the run needs.

#include <cstdint>
#include <functional>
#include <string>

#include "settings/image_processing.h"

namespace ryn {

struct RealEsrganRuntime {
  bool available = false;       // executable and model folder were found
  std::string executable_path;  // UTF-8
  std::string models_folder;    // UTF-8
  std::string error;            // why it is not available; empty when available
};

inline constexpr const char* kDefaultAiUpscaleModel = "realesrgan-x4plus-anime";

struct AiUpscaleRequest {
  std::string source_path;  // UTF-8, image to upscale
  std::string output_path;  // UTF-8, PNG the upscaler is to write
  RealEsrganRuntime runtime;
  // Always read through normalize_image_processing_settings.
  ImageProcessingSettings settings;
  std::string model = kDefaultAiUpscaleModel;  // empty means the default model
  std::int32_t scale = 4;                      // below 2 counts as 1
  std::int32_t gpu_id = -1;                    // negative: no pin, the device plan decides
  bool allow_default_model_fallback = true;    // also try the default model after `model`
  bool auto_detect_gpus = true;                // probe GPUs even without the "gpu" device
  std::uint32_t source_width_px = 0;           // 0: read from the file
  std::uint32_t source_height_px = 0;
  std::uint64_t max_output_pixels = 0;  // 0 means 1,024,000,000
  std::uint32_t max_output_side_px = 0;  // 0 means 65535
  // Polled for cancellation; also handed to the child-process runner.
  std::function<bool()> is_cancelled;
};

}  // namespace ryn
