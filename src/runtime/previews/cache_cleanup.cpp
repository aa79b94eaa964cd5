/*
 * Deletes cache files and AI upscale source folders in numbered batches, while the GUI thread may
 * still take a path back. Sparing a path notes it with the latest batch number, and a batch checks
 * that note under the same lock as the deletion. Batches must run in the order of their numbers,
 * since the last finished number stands for all before it.
 */
#include "runtime/previews/cache_cleanup.h"

#include <utility>

#include "ai/ai_upscale_cache.h"
#include "core/logger.h"
#include "runtime/previews/processed_sources.h"

namespace ryn::gui::runtime {

void RuntimeCacheCleanup::submit(RuntimeCacheCleanupBatch batch) {
  if (batch.files.empty() && batch.sources.empty()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    batch.sequence = ++submitted_;
  }
  batches_.submit([this, batch = std::move(batch)] { run_batch(batch); });
}

void RuntimeCacheCleanup::spare(const std::string& path) {
  if (path.empty()) return;
  std::lock_guard<std::mutex> lock(mutex_);
  if (finished_ == submitted_) return;  // nothing handed over can reach it
  // With batch 5 handed over and 3 finished, the path gets 5: batches 4 and 5 leave it, batch 6
  // may delete it.
  spared_[path] = submitted_;
}

bool RuntimeCacheCleanup::spared_locked(const std::string& path, bool folder,
                                        std::uint64_t sequence) const {
  if (const auto it = spared_.find(path); it != spared_.end() && it->second >= sequence) {
    return true;
  }
  if (!folder) return false;
  // A file spared inside the folder keeps the folder.
  const std::string inside = path + "/";
  // For the folder "a/b" the walk starts at "a/b/", past "a/b.png", and ends at the first path
  // outside the folder.
  for (auto it = spared_.lower_bound(inside);
       it != spared_.end() && it->first.compare(0, inside.size(), inside) == 0; ++it) {
    if (it->second >= sequence) return true;
  }
  return false;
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
  std::lock_guard<std::mutex> lock(mutex_);
  finished_ = batch.sequence;
  // While a batch still waits the notes must stay, as it has yet to check them.
  if (finished_ == submitted_) spared_.clear();
}

}  // namespace ryn::gui::runtime
