#pragma once

// The preview area's state inside the runtime service, made on first use and kept through
// ProductQtRuntimeService::preview_state. The steady clock, the hardware thread count and the
// file-preview task body can be replaced (tests run tasks held on promises and time that does
// not pass by itself). GUI thread only.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "nesting/preview_sheet.h"
#include "runtime/previews/file_preview_queue.h"
#include "runtime/previews/preview_task_sessions.h"

namespace ryn::gui::runtime {

// The postponed nesting preview: only the newest request survives.
struct NestingPreviewRebuildSession {
  std::uint64_t generation = 0;
  std::string row_id;
  std::string title;
  std::int32_t with_images = 0;
  std::uint64_t max_sheets = 0;
  std::int64_t enqueued_at = 0;  // steady ns
  std::int64_t due_at = 0;
};

struct ProcessedPreviewFailure {
  std::string row_id;
  std::string message;
  bool flag = false;
};

using NestLayoutFunction = std::function<NestLayoutOutcome(const NestLayoutJob& job)>;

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

  // Detail previews: the session, the finished images by key, and the task body (empty:
  // render_detail_preview).
  ProductGuiDetailPreviewTaskSession detail_previews;
  std::map<std::string, qtui::PreviewImage> detail_preview_cache;
  DetailPreviewTaskFunction detail_preview_task;

  // The nesting preview: the session (its clock is steady_now_ns), the generation that decides
  // whether a result is current, the postponed request and the layout (empty: run_nest_layout).
  ProductGuiNestingPreviewTaskSession nesting_preview;
  std::uint64_t nesting_preview_generation = 0;
  std::optional<NestingPreviewRebuildSession> nesting_rebuild;
  NestLayoutFunction nest_layout;
  // Set by tests: the nesting session gets no task function and refuses the start.
  bool nesting_task_unavailable = false;

  // The last final single-file sheet of each row, and failed processed previews by key (at most
  // 64 entries).
  std::map<std::string, qtui::PreviewSheet> single_file_preview_sheets;
  std::map<std::string, ProcessedPreviewFailure> failed_processed_previews;
  // The effect signature of a row (its processed effects); empty: 0 for every row.
  std::function<std::uint64_t(const qtui::PreparationRow&, bool with_ai)>
      processed_effects_signature;
};

// The service's preview state, made on first use.
RuntimePreviewState& preview_state(ProductQtRuntimeService& service);
std::int64_t preview_now_ns(ProductQtRuntimeService& service);
// The performance-log writer of the service (its write_runtime_perf_telemetry hook); safe to
// call from task threads while the service lives.
PreviewTelemetryWriter preview_telemetry_writer(ProductQtRuntimeService& service);

}  // namespace ryn::gui::runtime
