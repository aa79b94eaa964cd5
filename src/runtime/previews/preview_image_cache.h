#pragma once

// The previews' image caches (detail previews, processed previews, processed thumbnails): maps by
// key that charge one pool, and the pool charges the previews' share of the program's
// source-image budget. When an image finds no room the least-recently used image of any cache of
// the pool goes first; an image larger than the whole share is not kept (it is made again when
// next asked for). A lookup through find marks the image used. GUI thread only.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/source_image_budget.h"
#include "nesting/preview_sheet.h"

namespace ryn::gui::runtime {

class PreviewImageCache;

class PreviewImagePool {
 public:
  explicit PreviewImagePool(std::shared_ptr<SourceImageBudget> budget);
  PreviewImagePool(const PreviewImagePool&) = delete;
  PreviewImagePool& operator=(const PreviewImagePool&) = delete;

  const SourceImageBudget& budget() const { return *budget_; }
  // Bytes the pool's caches hold.
  std::uint64_t bytes() const { return bytes_; }

 private:
  friend class PreviewImageCache;
  bool charge(std::uint64_t bytes);  // evicts least-recently used images until they fit
  void release(std::uint64_t bytes);
  bool evict_least_recently_used();

  std::shared_ptr<SourceImageBudget> budget_;
  std::vector<PreviewImageCache*> caches_;
  std::uint64_t bytes_ = 0;
  std::uint64_t seq_ = 0;
};

class PreviewImageCache {
 public:
  using Map = std::map<std::string, qtui::PreviewImage>;
  using key_type = std::string;
  using mapped_type = qtui::PreviewImage;
  using const_iterator = Map::const_iterator;

  // Assigning to `cache[key]` stores the image under the key.
  class Slot {
   public:
    Slot& operator=(qtui::PreviewImage image);

   private:
    friend class PreviewImageCache;
    Slot(PreviewImageCache& cache, std::string key) : cache_(cache), key_(std::move(key)) {}
    PreviewImageCache& cache_;
    std::string key_;
  };

  explicit PreviewImageCache(std::shared_ptr<PreviewImagePool> pool);
  ~PreviewImageCache();
  PreviewImageCache(const PreviewImageCache&) = delete;
  PreviewImageCache& operator=(const PreviewImageCache&) = delete;

  // The non-const lookup marks the image used; the const one only looks.
  const_iterator find(const std::string& key);
  const_iterator find(const std::string& key) const { return images_.find(key); }
  const_iterator begin() const { return images_.begin(); }
  const_iterator end() const { return images_.end(); }
  std::size_t count(const std::string& key) const { return images_.count(key); }
  // The first key not before `key`: the keys that start with a prefix follow it in order.
  const_iterator lower_bound(const std::string& key) const { return images_.lower_bound(key); }
  std::size_t size() const { return images_.size(); }
  bool empty() const { return images_.empty(); }
  std::uint64_t bytes() const { return bytes_; }

  // Stores the image under the key (replacing what was there); false when it is not kept.
  bool insert_or_assign(const std::string& key, qtui::PreviewImage image);
  Slot operator[](const std::string& key) { return Slot(*this, key); }
  const_iterator erase(const_iterator it);
  std::size_t erase(const std::string& key);
  void clear();

  static std::uint64_t image_bytes(const qtui::PreviewImage& image);

 private:
  friend class PreviewImagePool;
  struct Use {
    std::uint64_t seq = 0;
    std::uint64_t bytes = 0;
  };

  std::shared_ptr<PreviewImagePool> pool_;
  Map images_;
  std::map<std::string, Use> uses_;
  std::uint64_t bytes_ = 0;
};

}  // namespace ryn::gui::runtime
