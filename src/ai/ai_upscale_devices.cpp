/*
 * Turns a request and the settings into the ordered devices and models of a run. A GPU id in the
 * request settles the device list at once. Otherwise the configured id, the environment's ids and
 * the probed GPUs are appended in that order, the first mention of an id winning. If that yields
 * nothing, one unpinned entry leaves the choice to the upscaler.
 */
#include "ai/ai_upscale_devices.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include "ai/realesrgan_runtime.h"
#include "core/logger.h"
#include "core/platform_paths.h"

namespace ryn {

namespace {

// Unlike isspace, this ignores the locale and is defined for negative char values, which UTF-8
// bytes can have.
bool ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// A piece read as strtol reads it (leading blanks, a sign, the digits; the rest ignored); false
// when it does not start with a number or the number does not fit 32 bits.
bool read_leading_int32(const std::string& piece, std::int32_t& value) {
  // "  -3x" gives -3 and "12abc" gives 12, while "x1" and a lone "-" are refused. The output is
  // written only on success.
  std::size_t i = 0;
  while (i < piece.size() && ascii_space(piece[i])) ++i;
  bool negative = false;
  if (i < piece.size() && (piece[i] == '+' || piece[i] == '-')) {
    negative = piece[i] == '-';
    ++i;
  }
  // With 64 bits, -2147483648 passes the range test below while 2147483648 is refused; longer
  // numbers already fail in from_chars.
  std::int64_t magnitude = 0;
  const char* first = piece.data() + i;
  const char* last = piece.data() + piece.size();
  const char* digits_end = first;
  while (digits_end < last && *digits_end >= '0' && *digits_end <= '9') ++digits_end;
  if (digits_end == first) return false;
  const auto [ptr, ec] = std::from_chars(first, digits_end, magnitude);
  if (ec != std::errc() || ptr != digits_end) return false;
  const std::int64_t signed_value = negative ? -magnitude : magnitude;
  if (signed_value < std::numeric_limits<std::int32_t>::min() ||
      signed_value > std::numeric_limits<std::int32_t>::max()) {
    return false;
  }
  value = static_cast<std::int32_t>(signed_value);
  return true;
}

}  // namespace

// The earlier entry stays unchanged: an id added from the settings keeps its empty name even if
// the probe later supplies one.
void add_ai_upscale_device(std::vector<AiUpscaleAttemptDevice>& list, std::int32_t gpu_id,
                           const std::string& name) {
  if (gpu_id < 0) return;
  const bool present = std::any_of(list.begin(), list.end(), [gpu_id](const auto& device) {
    return device.pinned && device.gpu_id == gpu_id;
  });
  if (present) return;
  list.push_back({gpu_id, true, name});
}

std::vector<std::int32_t> read_ai_upscale_gpu_pins() {
  std::vector<std::int32_t> pins;
  const std::string text = get_environment_variable_utf8("QELVO_AI_UPSCALE_GPU_ID");
  if (text.empty()) return pins;
  std::size_t start = 0;
  // For "1, 2,0" the pieces start at 0, 2 and 5, and the last sets start to 7, past the size of 6.
  // A trailing comma yields one empty piece, which is skipped.
  while (start <= text.size()) {
    std::size_t end = text.find(',', start);
    if (end == std::string::npos) end = text.size();
    std::int32_t id = 0;
    if (read_leading_int32(text.substr(start, end - start), id) && id >= 0 &&
        std::find(pins.begin(), pins.end(), id) == pins.end()) {
      pins.push_back(id);
    }
    start = end + 1;
  }
  return pins;
}

std::vector<AiUpscaleAttemptDevice> plan_ai_upscale_devices(
    const AiUpscaleRequest& request, const ImageProcessingSettings& settings) {
  std::vector<AiUpscaleAttemptDevice> list;
  // The requested GPU is the sole entry, so no other device follows it.
  if (request.gpu_id >= 0) {
    list.push_back({request.gpu_id, true, ""});
    return list;
  }
  const bool gpu_setting = settings.ai_upscale_device == AiUpscaleDevice::Gpu;
  if (gpu_setting) add_ai_upscale_device(list, settings.ai_upscale_gpu_id, "");
  // A configured GPU goes first, and the pins and probed GPUs still follow it as further attempts.
  // With neither condition met, no probe runs.
  if (gpu_setting || request.auto_detect_gpus) {
    for (const std::int32_t id : read_ai_upscale_gpu_pins()) add_ai_upscale_device(list, id, "");
    for (const VulkanGpu& gpu : probe_vulkan_gpus(request.runtime)) {
      add_ai_upscale_device(list, gpu.id, gpu.name);
    }
  }
  if (!gpu_setting && list.empty()) {
    Logger::warn(
        "AI upscale Auto could not detect Vulkan GPUs; falling back to RealESRGAN unpinned auto "
        "device.");
    list.push_back({-1, false, ""});
  }
  // A "gpu" setting without a usable id is normalised to "auto", so the list is never empty here.
  if (list.empty()) list.push_back({-1, false, ""});
  return list;
}

std::string describe_ai_upscale_device(const AiUpscaleAttemptDevice& device) {
  if (!device.pinned) return "auto";
  std::string text = "gpu" + std::to_string(device.gpu_id);
  if (!device.name.empty()) text += " (" + device.name + ")";
  return text;
}

std::vector<std::string> ai_upscale_models_to_try(const AiUpscaleRequest& request) {
  std::vector<std::string> models;
  models.push_back(request.model.empty() ? std::string(kDefaultAiUpscaleModel) : request.model);
  // The default is added only when it differs from the first model, so no model is listed twice.
  if (request.allow_default_model_fallback && models.front() != kDefaultAiUpscaleModel) {
    models.push_back(kDefaultAiUpscaleModel);
  }
  return models;
}

}  // namespace ryn
