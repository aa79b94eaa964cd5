#pragma once

// The preview area's state inside the runtime service, made on first use and kept through
// ProductQtRuntimeService::preview_state. The steady clock, the hardware thread count and the
// file-preview task body can be replaced (tests run tasks held on promises and time that does
// not pass by itself). GUI thread only.

#include <cstdint>
#include <functional>
#include <string>

#include "runtime/previews/file_preview_queue.h"

namespace ryn::gui::runtime {

using FilePreviewTaskBody = std::function<RuntimeFilePreviewCompletion(
    const std::string& path, std::uint32_t page, bool thumbnail,
    const ImageProcessingSettings& settings)>;

struct RuntimePreviewState {
  // Steady time in nanoseconds; the real steady clock unless replaced.
  std::function<std::int64_t()> steady_now_ns;
  // Hardware threads the task limit is taken from; std::thread::hardware_concurrency unless
  // replaced.
  std::function<unsigned()> hardware_threads;
  // The task body; empty: run_file_preview_task with the service's telemetry writer.
  FilePreviewTaskBody file_preview_task;

  FilePreviewQueue file_previews;
  // Set by a metadata task's done callback while the poll step runs.
  bool poll_metadata_changed = false;
  // The nest whose nesting preview waits for its files' previews; empty when none.
  std::string deferred_nesting_preview_row;
};

// The service's preview state, made on first use.
RuntimePreviewState& preview_state(ProductQtRuntimeService& service);
std::int64_t preview_now_ns(ProductQtRuntimeService& service);
// The performance-log writer of the service (its write_runtime_perf_telemetry hook); safe to
// call from task threads while the service lives.
PreviewTelemetryWriter preview_telemetry_writer(ProductQtRuntimeService& service);

}  // namespace ryn::gui::runtime
