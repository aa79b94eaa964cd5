#include "runtime/previews/cache_cleanup.h"

#include <utility>

#include "ai/ai_upscale_cache.h"
#include "core/logger.h"
#include "runtime/previews/processed_sources.h"

namespace ryn::gui::runtime {

RuntimeCacheCleanup::~RuntimeCacheCleanup() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void RuntimeCacheCleanup::submit(RuntimeCacheCleanupBatch batch) {
  if (batch.files.empty() && batch.sources.empty()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    batch.sequence = ++submitted_;
    queue_.push_back(std::move(batch));
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
  }
  wake_.notify_all();
}

void RuntimeCacheCleanup::spare(const std::string& path) {
  if (path.empty()) return;
  std::lock_guard<std::mutex> lock(mutex_);
  if (queue_.empty() && running_ == 0) return;  // nothing handed over can reach it
  spared_[path] = submitted_;
}

void RuntimeCacheCleanup::hold(bool held) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    held_ = held;
  }
  wake_.notify_all();
}

void RuntimeCacheCleanup::wait() {
  std::unique_lock<std::mutex> lock(mutex_);
  done_.wait(lock, [this] { return queue_.empty() && running_ == 0; });
}

std::size_t RuntimeCacheCleanup::pending() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return queue_.size() + running_;
}

bool RuntimeCacheCleanup::spared_locked(const std::string& path, bool folder,
                                        std::uint64_t sequence) const {
  if (const auto it = spared_.find(path); it != spared_.end() && it->second >= sequence) {
    return true;
  }
  if (!folder) return false;
  // A file spared inside the folder keeps the folder.
  const std::string inside = path + "/";
  for (auto it = spared_.lower_bound(inside);
       it != spared_.end() && it->first.compare(0, inside.size(), inside) == 0; ++it) {
    if (it->second >= sequence) return true;
  }
  return false;
}

void RuntimeCacheCleanup::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stop_ || (!held_ && !queue_.empty()); });
    if (queue_.empty()) return;  // stopping with nothing left
    RuntimeCacheCleanupBatch batch = std::move(queue_.front());
    queue_.pop_front();
    ++running_;
    lock.unlock();
    run_batch(batch);
    lock.lock();
    --running_;
    if (queue_.empty()) {
      spared_.clear();
      done_.notify_all();
    }
  }
}

void RuntimeCacheCleanup::run_batch(const RuntimeCacheCleanupBatch& batch) {
  std::uint64_t files = 0;
  for (const std::string& path : batch.files) {
    std::string error;
    bool removed = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (spared_locked(path, false, batch.sequence)) continue;
      removed = remove_cache_file(path, &error);
    }
    if (removed) {
      ++files;
    } else if (!error.empty()) {
      Logger::warn("Runtime disk cache cleanup failed: context=", batch.context, " path=", path,
                   " error=", error);
    }
  }
  std::uint64_t ai_entries = 0;
  for (const auto& [key, source_path] : batch.sources) {
    if (batch.kept_sources.count(key) != 0) continue;
    std::string error;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (spared_locked(ai_upscale_source_cache_dir(source_path), true, batch.sequence)) continue;
      ai_entries += remove_ai_upscale_source_cache(source_path, &error);
    }
    if (!error.empty()) {
      Logger::warn("AI upscale source cache cleanup failed: context=", batch.context,
                   " source=", source_path, " error=", error);
    }
  }
  if (files + ai_entries > 0) {
    Logger::info("Runtime disk cache cleanup: context=", batch.context, " files=", files,
                 " ai_entries=", ai_entries);
  }
}

}  // namespace ryn::gui::runtime
