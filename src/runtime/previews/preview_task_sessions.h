#pragma once

// The two task sessions of the previews: detail previews (one task per preparation row, no
// cancellation) and the nesting preview (one task for the whole service, a shared cancel flag,
// the times it was asked for and started). Each task runs on a thread of its own; the GUI
// thread asks without blocking whether it finished and takes the result in the snapshot poll.
// GUI thread only.
//
// The nesting layer's ProductGuiNestingPreviewCompletion is the layout's outcome
// (NestLayoutOutcome here); the session's completion wraps it with the request's generation,
// row id and label.

#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "nesting/nest_request.h"
#include "nesting/preview_sheet.h"

namespace ryn::gui::runtime {

using NestLayoutOutcome = ProductGuiNestingPreviewCompletion;

struct ProductGuiDetailPreviewTaskRequest {
  std::string key;  // the detail-preview cache key of the finished image
  std::string row_id;
  std::string path;
  std::uint32_t page = 0;
};

struct ProductGuiDetailPreviewTaskResult {
  qtui::PreviewImage image;
  bool ok = false;  // the image is complete
};

using DetailPreviewTaskFunction =
    std::function<ProductGuiDetailPreviewTaskResult(const std::string& path, std::uint32_t page)>;

struct FinishedDetailPreview {
  std::string key;
  std::string row_id;
  ProductGuiDetailPreviewTaskResult result;
};

class ProductGuiDetailPreviewTaskSession {
 public:
  // False, keeping nothing, when the function is empty or the row already has a task (running,
  // or finished and not yet taken).
  bool start(ProductGuiDetailPreviewTaskRequest request, DetailPreviewTaskFunction task);
  bool has_task_for_row(const std::string& row_id) const { return tasks_.count(row_id) != 0; }
  std::size_t size() const { return tasks_.size(); }
  // The finished tasks in row-id order, each once. A task's exception is rethrown here.
  std::vector<FinishedDetailPreview> take_finished();
  // Drops every entry; a running task is waited for.
  void clear() { tasks_.clear(); }

 private:
  struct Entry {
    std::string key;
    std::string row_id;
    std::future<ProductGuiDetailPreviewTaskResult> future;
  };
  std::map<std::string, Entry> tasks_;
};

// A nest (or multi-copy file row) to lay out.
struct NestLayoutJob {
  NestLayoutJob() { layout.max_preview_sheets = 8; }
  std::string row_id;
  std::string label;
  bool vector_mode = false;
  std::uint64_t build_ms = 0;
  NestLayoutRequest layout;
};

struct ProductGuiNestingPreviewTaskRequest {
  std::uint64_t generation = 0;
  std::shared_ptr<std::atomic<bool>> cancel_flag;  // empty: start makes one
  std::int64_t enqueued_at = 0;                    // steady ns; 0: stamped by start
  NestLayoutJob job;
};

struct ProductGuiNestingPreviewTaskCompletion {
  std::uint64_t generation = 0;
  std::string row_id;
  std::string label;
  NestLayoutOutcome outcome;
};

struct CollectedNestingPreview {
  ProductGuiNestingPreviewTaskCompletion completion;
  std::int64_t enqueued_at = 0;
  std::int64_t started_at = 0;
  std::uint64_t source_count = 0;
  std::uint64_t max_preview_sheets = 0;
};

using NestingPreviewTaskFunction =
    std::function<ProductGuiNestingPreviewTaskCompletion(ProductGuiNestingPreviewTaskRequest)>;

class ProductGuiNestingPreviewTaskSession {
 public:
  // `now` gives steady nanoseconds; empty: the steady clock.
  explicit ProductGuiNestingPreviewTaskSession(std::function<std::int64_t()> now = {});
  // False, keeping nothing, while a task runs or when the function is empty. A finished task
  // that was never collected is dropped.
  bool start(ProductGuiNestingPreviewTaskRequest request, NestingPreviewTaskFunction task);
  // A task is held that has not been collected (running or finished).
  bool has_task() const { return future_.valid(); }
  // A task is held and has not finished.
  bool running() const;
  // Sets the held task's cancel flag; nothing without a task.
  void cancel();
  // The finished task's completion, once; none while it runs or without a task. A task's
  // exception is rethrown here (the session is empty afterwards).
  std::optional<CollectedNestingPreview> collect();
  void set_clock(std::function<std::int64_t()> now) { now_ = std::move(now); }

 private:
  std::int64_t now() const;

  std::function<std::int64_t()> now_;
  std::shared_ptr<std::atomic<bool>> cancel_flag_;
  std::int64_t enqueued_at_ = 0;
  std::int64_t started_at_ = 0;
  std::uint64_t source_count_ = 0;
  std::uint64_t max_preview_sheets_ = 0;
  std::future<ProductGuiNestingPreviewTaskCompletion> future_;
};

}  // namespace ryn::gui::runtime
