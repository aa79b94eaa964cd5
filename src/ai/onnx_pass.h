#pragma once

// One model run over one RGBA image (the whole source or one tile): the input tensor, the run on
// a cached session, the output checks and the probability mask of the image's size.

#include <cstdint>
#include <string>
#include <vector>

#include "ai/background_provider.h"
#include "ai/onnx_session_cache.h"

namespace ryn {

inline constexpr const char* kAiCancelled = "AI background removal cancelled.";

// `pass` is "global" or "tile"; the tile numbers and offset only label log lines. Failures give
// false with `error`; runtime failures of the run itself propagate as OnnxRuntimeFailure.
bool run_onnx_pass(const BackgroundRemovalModelInfo& model_info, const CachedOnnxSession& session,
                   const std::vector<std::uint8_t>& rgba, std::uint32_t width, std::uint32_t height,
                   const BackgroundRemovalOptions& options, const std::string& pass, std::uint32_t tile_index,
                   std::uint32_t tile_count, std::uint32_t offset_x, std::uint32_t offset_y, std::vector<float>& mask,
                   std::string* error);

}  // namespace ryn
