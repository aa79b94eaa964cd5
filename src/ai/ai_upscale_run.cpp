#include "ai/ai_upscale_run.h"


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

}  // namespace ryn
