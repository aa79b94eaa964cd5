/*
 * Runs preview work on std::async threads and hands the results back when polled. A started task
 * is held as a future, which a zero-time wait tests without blocking; a finished one is moved out
 * of the session before its result is read. Detail tasks are held per row id, while the nesting
 * session holds a single future together with its cancel flag, times and counts.
 */
#include "runtime/previews/preview_task_sessions.h"

#include <chrono>
#include <utility>

namespace ryn::gui::runtime {
namespace {

// The valid() test comes first because wait_for on a future without shared state is undefined.
template <class T>
bool ready(const std::future<T>& future) {
  return future.valid() && future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

}  // namespace

bool ProductGuiDetailPreviewTaskSession::start(ProductGuiDetailPreviewTaskRequest request,
                                               DetailPreviewTaskFunction task) {
  if (!task || tasks_.count(request.row_id) != 0) return false;
  Entry entry;
  entry.key = request.key;
  entry.row_id = request.row_id;
  entry.future =
      std::async(std::launch::async, [task = std::move(task), path = std::move(request.path),
                                      page = request.page] { return task(path, page); });
  // The key is a copy, so it does not depend on the entry that is moved in the same call.
  const std::string row_id = entry.row_id;
  tasks_.emplace(row_id, std::move(entry));
  return true;
}

std::vector<FinishedDetailPreview> ProductGuiDetailPreviewTaskSession::take_finished() {
  std::vector<FinishedDetailPreview> out;
  for (auto it = tasks_.begin(); it != tasks_.end();) {
    if (!ready(it->second.future)) {
      ++it;
      continue;
    }
    Entry entry = std::move(it->second);
    // Erased before get(), so a task that throws does not leave a spent future behind that blocks
    // its row.
    it = tasks_.erase(it);
    out.push_back({std::move(entry.key), std::move(entry.row_id), entry.future.get()});
  }
  return out;
}

ProductGuiNestingPreviewTaskSession::ProductGuiNestingPreviewTaskSession(
    std::function<std::int64_t()> now)
    : now_(std::move(now)) {}

std::int64_t ProductGuiNestingPreviewTaskSession::now() const {
  if (now_) return now_();
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool ProductGuiNestingPreviewTaskSession::running() const {
  return future_.valid() && !ready(future_);
}

bool ProductGuiNestingPreviewTaskSession::start(ProductGuiNestingPreviewTaskRequest request,
                                                NestingPreviewTaskFunction task) {
  if (running() || !task) return false;
  // Past the running() test a valid future is a finished one, so get() returns without waiting.
  if (future_.valid()) {
    try {
      (void)future_.get();  // an uncollected result is dropped
    } catch (...) {
    }
    cancel_flag_.reset();
    enqueued_at_ = started_at_ = 0;
    source_count_ = max_preview_sheets_ = 0;
  }
  if (request.enqueued_at == 0) request.enqueued_at = now();
  if (!request.cancel_flag) request.cancel_flag = std::make_shared<std::atomic<bool>>(false);
  // The layout polls this callback. It holds its own share of the flag, so the flag outlives the
  // reset of cancel_flag_.
  request.job.layout.cancel = [flag = request.cancel_flag] { return flag->load(); };
  cancel_flag_ = request.cancel_flag;
  enqueued_at_ = request.enqueued_at;
  started_at_ = now();
  // Read here because the request is moved into the task below.
  source_count_ = request.job.layout.sources.size();
  max_preview_sheets_ = request.job.layout.max_preview_sheets;
  future_ = std::async(std::launch::async,
                       [task = std::move(task), request = std::move(request)]() mutable {
                         return task(std::move(request));
                       });
  return true;
}

void ProductGuiNestingPreviewTaskSession::cancel() {
  if (cancel_flag_) cancel_flag_->store(true);
}

std::optional<CollectedNestingPreview> ProductGuiNestingPreviewTaskSession::collect() {
  if (!future_.valid() || running()) return std::nullopt;
  CollectedNestingPreview out;
  out.enqueued_at = enqueued_at_;
  out.started_at = started_at_;
  out.source_count = source_count_;
  out.max_preview_sheets = max_preview_sheets_;
  // The future is moved out and the fields are reset before get(), so an exception still leaves
  // the session ready for the next start.
  std::future<ProductGuiNestingPreviewTaskCompletion> finished = std::move(future_);
  cancel_flag_.reset();
  enqueued_at_ = started_at_ = 0;
  source_count_ = max_preview_sheets_ = 0;
  out.completion = finished.get();
  return out;
}

}  // namespace ryn::gui::runtime
