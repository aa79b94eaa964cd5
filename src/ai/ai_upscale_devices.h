#pragma once

// The attempts of one upscale run: which devices, in which order, and which models. Built per
// run on the caller's thread; the only shared state touched is the GPU probe cache.

#include <cstdint>
#include <string>
#include <vector>

#include "ai/ai_upscale_request.h"
#include "settings/image_processing.h"

namespace ryn {

// One device attempt. (The settings' device choice is the enum AiUpscaleDevice; this record is
// one entry of the attempt list built from it.)
struct AiUpscaleAttemptDevice {
  std::int32_t gpu_id = -1;  // passed after "-g" when pinned
  bool pinned = false;       // false: no "-g", the upscaler picks its own device
  std::string name;          // the probe's name; empty for ids from settings, request or pins
};

// The attempt order; never empty. `settings` are the request's normalised settings.
std::vector<AiUpscaleAttemptDevice> plan_ai_upscale_devices(
    const AiUpscaleRequest& request, const ImageProcessingSettings& settings);
// Appends a pinned device unless the id is negative or already pinned in the list.
void add_ai_upscale_device(std::vector<AiUpscaleAttemptDevice>& list, std::int32_t gpu_id,
                           const std::string& name);
// The ids of QELVO_AI_UPSCALE_GPU_ID ("1, 2,0"): read like strtol, negatives, non-numbers,
// values beyond 32 bits and repeats skipped.
std::vector<std::int32_t> read_ai_upscale_gpu_pins();
// "gpu1 (NVIDIA GeForce RTX 3060)", "gpu0", "auto".
std::string describe_ai_upscale_device(const AiUpscaleAttemptDevice& device);
// The request's model (default when empty), then the default model when the fallback is allowed.
std::vector<std::string> ai_upscale_models_to_try(const AiUpscaleRequest& request);

}  // namespace ryn
