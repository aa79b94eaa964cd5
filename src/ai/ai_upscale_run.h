#pragma once

// One AI upscale run: the outside upscaler is started once per attempt (models x devices, in
// plan order) until an attempt leaves a usable PNG, which is then post-processed (source-alpha
// guard, colour knockout, halftone or alpha clean-up). Each attempt writes into a temporary file
// of its own beside the output path; only a finished, checked and post-processed file is renamed
// onto the output path, so readers of the cache never see a partial PNG. Blocks for the run; any
// thread.

#include <cstdint>
#include <string>

#include "ai/ai_upscale_request.h"
#include "ai/realesrgan_runtime.h"

namespace ryn {

struct AiUpscaleResult {
  bool ok = false;
  bool timed_out = false;  // the last attempt hit the time-out
  bool cancelled = false;
  std::int32_t exit_code = 0;    // the last attempt's
  std::int64_t duration_ms = 0;  // the last attempt's
  std::string command_line;      // the last attempt's, as the runner shows it
  std::string model;             // the last attempt's
  std::int32_t gpu_id = -1;      // the last attempt's; -1 when unpinned
  bool gpu_pinned = false;
  std::string error;  // empty on success
  std::string output_path;
};

AiUpscaleResult run_ai_upscale(const AiUpscaleRequest& request);
// Deletes a file, ignoring errors; true when the deletion reported none.
bool remove_file_quietly(const std::string& path);

}  // namespace ryn
