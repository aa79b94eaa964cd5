#pragma once

// The AI-upscaled preview of a row: the toggle, the task body that runs the upscaler on a
// std::async thread (or inline for a cache hit), cancelling and the poll step that applies
// current completions and drops stale ones (every switch raises the row's generation). GUI thread
// only, except the task body.

#include <atomic>
#include <cstdint>
#include <future>
#include <memory>
#include <string>

#include "ai/ai_upscale_run.h"
#include "input/import/import_session.h"  // qtui::CommandResult
#include "nesting/preview_sheet.h"
#include "runtime/core/runtime_service_hooks.h"
#include "settings/image_processing.h"

namespace ryn::gui::runtime {

class ProductQtRuntimeService;

struct RuntimeAiUpscaleCompletion {
  std::uint64_t generation = 0;
  std::string output_path;
  bool ok = false;
  bool from_cache = false;
  bool cancelled = false;
  std::string error;
  qtui::PreviewImage image;
  AiUpscaleResult result;
};

struct RuntimeAiUpscaleTask {
  std::string row_id;
  std::uint64_t generation = 0;
  std::shared_ptr<std::atomic<bool>> cancel_flag;
  std::future<RuntimeAiUpscaleCompletion> future;
};

// Never throws. `run` stands in for the upscaler run (empty: run_ai_upscale).
RuntimeAiUpscaleCompletion run_ai_upscale_preview_task(
    std::string source_path, std::string output_path, ImageProcessingSettings settings,
    std::uint32_t source_width_px, std::uint32_t source_height_px, std::string model,
    std::int32_t scale, std::uint64_t generation, bool from_cache,
    std::shared_ptr<std::atomic<bool>> cancel,
    const std::function<AiUpscaleResult(const AiUpscaleRequest&)>& run = {});

bool ai_upscale_wanted_for_row(ProductQtRuntimeService& service, const std::string& row_id);
qtui::CommandResult toggle_ai_upscale_preview_for_row(ProductQtRuntimeService& service,
                                                      const std::string& row_id);
// Sets the cancel flag of the row's running task; false when it has none.
bool cancel_ai_upscale_task(ProductQtRuntimeService& service, const std::string& row_id);
void apply_ai_upscale_completions(ProductQtRuntimeService& service);
std::size_t ai_upscale_task_count(ProductQtRuntimeService& service);

// What a RIP of the row needs of its AI upscale: switched on (in the preview set, enabled or
// running), still running, and the upscaled file once a run has produced a usable one.
AiUpscaleRipState ai_upscale_rip_state_for_row(const ProductQtRuntimeService& service,
                                               const std::string& row_id);

}  // namespace ryn::gui::runtime
