/*
 * Keeps preview images within a shared memory budget. Caches register with a pool, each insertion
 * is charged to the budget, and when that refuses, the pool evicts the least recently used image
 * among all its caches. The pool's sequence number orders the uses across the caches, so it must
 * go up at every hit and insertion.
 */
#include "runtime/previews/preview_image_cache.h"

#include <algorithm>

namespace ryn::gui::runtime {

PreviewImagePool::PreviewImagePool(std::shared_ptr<SourceImageBudget> budget)
    : budget_(budget ? std::move(budget) : program_source_image_budget()) {}

// Evicts until the charge fits, and fails only once the pool has no image left to give up.
bool PreviewImagePool::charge(std::uint64_t bytes) {
  while (!budget_->try_charge(SourceImageHolder::previews, bytes)) {
    if (!evict_least_recently_used()) return false;
  }
  bytes_ += bytes;
  return true;
}

void PreviewImagePool::release(std::uint64_t bytes) {
  bytes_ -= std::min(bytes_, bytes);
  budget_->release(SourceImageHolder::previews, bytes);
}

bool PreviewImagePool::evict_least_recently_used() {
  PreviewImageCache* owner = nullptr;
  const std::string* key = nullptr;
  std::uint64_t best = UINT64_MAX;
  for (PreviewImageCache* cache : caches_) {
    for (const auto& [k, use] : cache->uses_) {
      if (use.seq < best) best = use.seq, owner = cache, key = &k;
    }
  }
  if (owner == nullptr) return false;
  // The key is copied because it points into the entry that erase removes.
  owner->erase(std::string(*key));
  return true;
}

PreviewImageCache::Slot& PreviewImageCache::Slot::operator=(qtui::PreviewImage image) {
  cache_.insert_or_assign(key_, std::move(image));
  return *this;
}

PreviewImageCache::PreviewImageCache(std::shared_ptr<PreviewImagePool> pool)
    : pool_(std::move(pool)) {
  pool_->caches_.push_back(this);
}

// Gives back the bytes first, then leaves the pool's list, so that eviction never meets a dead
// cache.
PreviewImageCache::~PreviewImageCache() {
  clear();
  auto& caches = pool_->caches_;
  caches.erase(std::remove(caches.begin(), caches.end(), this), caches.end());
}

std::uint64_t PreviewImageCache::image_bytes(const qtui::PreviewImage& image) {
  std::uint64_t bytes = image.pixels.size() * sizeof(std::uint32_t);
  if (image.shared_pixels) bytes += image.shared_pixels->size() * sizeof(std::uint32_t);
  return bytes;
}

PreviewImageCache::const_iterator PreviewImageCache::find(const std::string& key) {
  const auto it = images_.find(key);
  if (it != images_.end()) uses_[key].seq = ++pool_->seq_;
  return it;
}

// The old image goes first, so a refused insertion leaves the key absent. Other entries may be
// evicted too, so iterators don't survive this call.
bool PreviewImageCache::insert_or_assign(const std::string& key, qtui::PreviewImage image) {
  erase(key);
  const std::uint64_t bytes = image_bytes(image);
  if (!pool_->charge(bytes)) return false;
  images_.emplace(key, std::move(image));
  uses_[key] = Use{++pool_->seq_, bytes};
  bytes_ += bytes;
  return true;
}

// Releases the bytes recorded at insertion, which keeps charge and release equal.
PreviewImageCache::const_iterator PreviewImageCache::erase(const_iterator it) {
  const auto use = uses_.find(it->first);
  if (use != uses_.end()) {
    bytes_ -= use->second.bytes;
    pool_->release(use->second.bytes);
    uses_.erase(use);
  }
  return images_.erase(it);
}

std::size_t PreviewImageCache::erase(const std::string& key) {
  const auto it = images_.find(key);
  if (it == images_.end()) return 0;
  erase(it);
  return 1;
}

void PreviewImageCache::clear() {
  pool_->release(bytes_);
  images_.clear();
  uses_.clear();
  bytes_ = 0;
}

}  // namespace ryn::gui::runtime
