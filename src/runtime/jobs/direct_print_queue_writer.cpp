#include "runtime/jobs/direct_print_queue_writer.h"

#include <algorithm>
#include <thread>
#include <utility>

namespace ryn::gui::runtime {

DirectPrintQueueWriter::DirectPrintQueueWriter(Log log) : log_(std::move(log)) {}

void DirectPrintQueueWriter::hand_over(std::shared_ptr<const DirectPrintSavedQueue> queue) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_ = std::move(queue);
    ++version_;
  }
  submit();
}

void DirectPrintQueueWriter::begin_run(const std::string& item_id) {
  std::lock_guard<std::mutex> lock(mutex_);
  mark_ = {};
  mark_.item_id = item_id;
}

void DirectPrintQueueWriter::take_progress(bool job_started, std::uint32_t passes_accepted,
                                           std::uint32_t passes_total, bool job_end_confirmed) {
  std::uint64_t version = 0;
  bool started_now = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (mark_.item_id.empty()) return;
    started_now = job_started && !mark_.job_started;
    const bool end_now = job_end_confirmed && !mark_.job_end_confirmed;
    const bool more = passes_accepted > mark_.passes_accepted ||
                      (passes_total != 0 && passes_total != mark_.passes_total) || end_now || started_now;
    if (!more) return;
    mark_.job_started = mark_.job_started || job_started;
    mark_.passes_accepted = std::max(mark_.passes_accepted, passes_accepted);
    if (passes_total != 0) mark_.passes_total = passes_total;
    mark_.job_end_confirmed = mark_.job_end_confirmed || job_end_confirmed;
    urgent_ = urgent_ || end_now || started_now;
    version = ++version_;
    started_now = started_now && queue_ != nullptr;  // else no write holds the mark yet
  }
  submit();
  if (!started_now) return;
  std::unique_lock<std::mutex> lock(mutex_);
  written_.wait_for(lock, kJobStartRecordWait, [&] { return written_version_ >= version; });
}

std::string DirectPrintQueueWriter::record_job_start() {
  std::uint64_t version = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (mark_.item_id.empty()) return "no print job was taken to start";
    if (!queue_) return "the queue was not handed over to be saved";
    mark_.job_start_sent = true;
    urgent_ = true;
    start_waits_ = true;
    version = ++version_;
  }
  submit();
  std::unique_lock<std::mutex> lock(mutex_);
  const bool written = written_.wait_for(lock, kJobStartGateWait, [&] { return written_version_ >= version; });
  start_waits_ = false;
  if (!written) {
    return "the disk did not take it within " + std::to_string(kJobStartGateWait.count() / 1000) + " s";
  }
  // A later write holds the start too (the mark only grows), so the latest outcome is the one.
  if (!last_failure_.empty()) return last_failure_;
  if (!last_write_held_run_) return "the queue it saved does not hold the job";
  return {};
}

DirectPrintRunMark DirectPrintQueueWriter::mark() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return mark_;
}

void DirectPrintQueueWriter::wait() { writer_.wait(); }

std::uint64_t DirectPrintQueueWriter::writes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return writes_;
}

void DirectPrintQueueWriter::set_write_hook_for_testing(std::function<void()> hook) {
  std::lock_guard<std::mutex> lock(mutex_);
  write_hook_ = std::move(hook);
}

void DirectPrintQueueWriter::submit() {
  writer_.submit([this] { write_due(); });
}

// On the writer's thread. A write of passes starts kPassWriteInterval after the one before it
// started, at the earliest, so that a job of many short passes costs a write a tenth of a second,
// not one a pass; what arrives meanwhile goes into that one write. The job's end waits for nothing.
void DirectPrintQueueWriter::write_due() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (version_ == written_version_) return;
  if (!urgent_ && last_write_ != std::chrono::steady_clock::time_point{}) {
    const auto due = last_write_ + kPassWriteInterval;
    if (std::chrono::steady_clock::now() < due) {
      lock.unlock();
      std::this_thread::sleep_until(due);
      lock.lock();
    }
  }
  const std::shared_ptr<const DirectPrintSavedQueue> queue = queue_;
  const DirectPrintRunMark mark = mark_;
  const std::uint64_t version = version_;
  const bool holds_run = queue && !mark.item_id.empty() && saved_queue_holds_run(*queue, mark.item_id);
  urgent_ = false;
  // The interval runs from this write's start: a write that takes long (the disk syncs the file
  // and its folder) is followed by the next at once, not a whole interval later.
  last_write_ = std::chrono::steady_clock::now();
  const std::function<void()> hook = write_hook_;
  lock.unlock();
  if (hook) hook();
  if (!queue) return;  // nothing handed over yet: the first save writes the mark too

  std::string error;
  const bool written = write_saved_direct_print_queue(*queue, mark, error);
  std::string line;
  lock.lock();
  written_version_ = std::max(written_version_, version);
  ++writes_;
  last_failure_ = written ? std::string() : (error.empty() ? std::string("the file could not be written") : error);
  last_write_held_run_ = written && holds_run;
  if (written) {
    failure_said_.clear();
  } else if (error != failure_said_) {
    // A failure repeated by every pass is said once, until a write succeeds again.
    failure_said_ = error;
    if (!start_waits_) line = "[WARN] Direct Print queue could not be persisted: " + error;
  }
  lock.unlock();
  written_.notify_all();
  if (!line.empty() && log_) log_(line);
}

}  // namespace ryn::gui::runtime
