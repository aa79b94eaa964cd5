#pragma once

// The session backend over the AI pack's ONNX Runtime: the C API table that the pack loader
// obtained (version 24), one runtime environment per process, sessions on the CPU. This platform
// has no GPU execution provider: "auto" sessions run on the CPU and a GPU candidate is refused
// with kNoGpuProviderText; a subclass may stand in for one (tests).

#include <cstdint>
#include <string>
#include <vector>

#include "ai/onnx_session_cache.h"

namespace ryn {

inline constexpr const char* kNoGpuProviderText = "DirectML execution provider is not available on this platform.";

class OnnxRuntimeBackend : public OnnxSessionBackend {
 public:
  std::vector<std::string> available_providers() override;
  bool has_gpu_provider() override { return false; }
  std::string append_gpu_provider(std::int32_t gpu_index) override;
  bool open(const std::string& model_path, bool gpu, OnnxOpenedModel& out, std::string& error) override;
  void run(const CachedOnnxSession& session, const std::vector<float>& input, OnnxRunOutput& out) override;
};

}  // namespace ryn
