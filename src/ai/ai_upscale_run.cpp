#include "ai/ai_upscale_run.h"

#include "core/logger.h"

namespace ryn {

RealEsrganRuntime find_realesrgan_runtime() {
  RealEsrganRuntime runtime;
  runtime.error = kRealEsrganNotFound;
  return runtime;
}

AiUpscaleResult run_ai_upscale(const AiUpscaleRequest& request) {
  AiUpscaleResult result;
  result.output_path = request.output_path;
  if (request.is_cancelled && request.is_cancelled()) {
    result.cancelled = true;
    result.error = "AI upscale cancelled.";
    return result;
  }
  result.error = request.runtime.available
                     ? std::string(kRealEsrganNotFound)
                     : (request.runtime.error.empty() ? std::string(kRealEsrganNotFound)
                                                      : request.runtime.error);
  return result;
}

std::size_t clear_onnx_session_cache(const std::string& reason) {
  Logger::info("ONNX session cache cleared: reason=", reason.empty() ? "manual" : reason,
               " sessions=0");
  return 0;
}

}  // namespace ryn
