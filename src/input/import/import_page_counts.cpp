/*
 * Counts the pages of PDFs on a background thread and keeps each result until it is forgotten or
 * the file changes. A caller asks through counted, which either answers in full or queues what is
 * missing and returns nothing; run then works through the queue, stores each count with the file's
 * signature, sets the news flag and calls `taken`, after which the caller asks again. One mutex
 * guards the queue, the counts and the flags, and it is released while a file is being counted.
 */
#include "input/import/import_page_counts.h"

#include <exception>
#include <utility>

#include "core/logger.h"
#include "core/rip_cancelled_error.h"
#include "input/base/source_paths.h"
#include "input/import/import_cache.h"

namespace ryn::gui::runtime {

namespace {

std::mutex gate_mutex;
std::function<void(const std::string&)>& gate() {
  static std::function<void(const std::string&)> hook;
  return hook;
}

}  // namespace

void set_pdf_page_count_gate_for_testing(std::function<void(const std::string& path)> hook) {
  const std::lock_guard<std::mutex> lock(gate_mutex);
  gate() = std::move(hook);
}

ImportPageCounts::ImportPageCounts(std::function<std::uint32_t(const std::string&)> count,
                                   std::function<void()> taken)
    : count_(std::move(count)), taken_(std::move(taken)) {}

ImportPageCounts::~ImportPageCounts() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    ending_ = true;
    queue_.clear();
  }
  // Joined without the lock: run needs the mutex to store its count and leave its loop, so a join
  // that held it would hang.
  if (thread_.joinable()) thread_.join();
}

std::optional<std::map<std::string, std::uint32_t>> ImportPageCounts::counted(
    const std::vector<std::string>& paths) {
  std::map<std::string, std::uint32_t> found;
  bool all = true;
  std::unique_lock<std::mutex> lock(mutex_);
  for (const std::string& path : paths) {
    if (!is_pdf_path(path)) continue;
    if (const std::optional<std::uint32_t> pages = count_locked(path)) {
      found.emplace(path, *pages);
      continue;
    }
    all = false;
    // A path stays in asked_ until its count is stored, also while it is out of the queue and
    // being counted, so repeated calls do not queue it twice.
    if (asked_.insert(path).second) queue_.push_back(path);
  }
  if (all) return found;
  if (!running_ && !queue_.empty() && !ending_) {
    running_ = true;
    std::thread finished = std::move(thread_);
    lock.unlock();
    if (finished.joinable()) finished.join();  // past its last count: at most its `taken` call
    thread_ = std::thread([this] { run(); });
  }
  return std::nullopt;
}

std::optional<std::uint32_t> ImportPageCounts::count_of(const std::string& path) {
  const std::lock_guard<std::mutex> lock(mutex_);
  return count_locked(path);
}

std::optional<std::uint32_t> ImportPageCounts::count_locked(const std::string& path) {
  const auto it = counts_.find(path);
  if (it == counts_.end()) return std::nullopt;
  // A file written since it was counted (a hot folder's file made anew under its name, a file
  // saved again while its import waited) is counted again.
  if (it->second.signature != file_identity_signature(path)) {
    counts_.erase(it);
    return std::nullopt;
  }
  return it->second.pages;
}

void ImportPageCounts::forget(const std::vector<std::string>& paths) {
  const std::lock_guard<std::mutex> lock(mutex_);
  for (const std::string& path : paths) counts_.erase(path);
}

bool ImportPageCounts::take_news() {
  const std::lock_guard<std::mutex> lock(mutex_);
  return std::exchange(news_, false);
}

void ImportPageCounts::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!queue_.empty() && !ending_) {
    const std::string path = queue_.front();
    queue_.pop_front();
    lock.unlock();
    // Taken before the count: a file rewritten while it is being counted no longer matches, and
    // count_locked then drops the result.
    const std::string signature = file_identity_signature(path);
    {
      std::function<void(const std::string&)> hold;
      {
        const std::lock_guard<std::mutex> hook_lock(gate_mutex);
        hold = gate();
      }
      if (hold) hold(path);
    }
    std::uint32_t pages = 0;
    try {
      pages = count_(path);
    } catch (const RipCancelledError&) {
      // The program is ending: the import that asked is not going to be made.
    } catch (const std::exception& e) {
      Logger::warn("PDF import page-count probe failed for '", path, "': ", e.what());
    }
    lock.lock();
    asked_.erase(path);
    // Stored after a failure too, as 0 pages, so that counted stops waiting for a file that cannot
    // be counted.
    counts_[path] = {pages, signature};
  }
  running_ = false;
  news_ = true;
  const bool ending = ending_;
  lock.unlock();
  if (!ending && taken_) taken_();
}

}  // namespace ryn::gui::runtime
