#pragma once

// The strip compositor's source caches, behind one lock: decoded images and prepared item rasters
// (each with a count limit, both charged to one byte budget), shared raster sources, the
// per-source locks and the white-coverage classifications. One set serves every sheet of a run;
// each sheet being composed attaches its strip frontier. When an entry finds no room in the budget
// the oldest entry that no attached sheet's strips still to be composed need goes first (the
// frontier says what is needed next, which recency would only guess), then the oldest of any; an
// entry larger than all the room there is is not kept (the caller uses it and it is made again
// when next needed). All members are thread-safe.

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/loaded_image.h"
#include "core/source_image_budget.h"
#include "rip/pipeline/compositor_sources.h"

namespace ryn {

// One item resampled, rotated, cropped, colour-converted and split into the output planes at its
// size in compose pixels. Immutable once published.
struct PreparedItemRaster {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool white_from_spot = false;
  bool white_uniform = false;            // the White plane is 255 at every pixel (white generation)
  std::uint8_t plane_layout = 0;         // 0 generic, 1 K,C,M,Y,W, 2 C,M,Y,K,W
  std::vector<std::uint8_t> covered;     // width * height, 1 where covered
  std::vector<std::uint32_t> row_first;  // width when the row is empty
  std::vector<std::uint32_t> row_last;   // one past; 0 when empty
  std::vector<std::uint8_t> row_full;
  std::vector<std::vector<std::uint8_t>> planes;  // in strip channel order
  std::uint64_t byte_size() const;
};

// "path#page": the key of a source's items in the strip frontier.
std::string compositor_source_key(const std::string& path, std::uint32_t page);

// A quarter of the physical memory, at least 1 GiB (default_source_image_budget_bytes).
std::uint64_t default_source_cache_budget();

// The strip frontier of one sheet: the last sheet row of each source's items and the strips in
// flight. Thread-safe.
class StripFrontier {
 public:
  void start_sheet(std::unordered_map<std::string, std::int64_t> source_last_row);
  void note_strip_begin(std::uint32_t y0);
  void note_strip_end(std::uint32_t y0, std::uint32_t end_row);
  // Whether a strip of this sheet still to be composed reads the source; nullopt when no item of
  // the sheet does.
  std::optional<bool> still_needs(const std::string& source_key) const;

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::int64_t> source_last_row_;
  std::vector<std::uint32_t> inflight_y0_;
  std::uint32_t finished_end_row_ = 0;
};

class CompositorCaches {
 public:
  // Caches with a budget of their own, all of it for them.
  explicit CompositorCaches(std::uint64_t byte_budget);
  // Caches charging the sources' share of a budget shared with other holders (the program's).
  explicit CompositorCaches(std::shared_ptr<SourceImageBudget> budget);
  ~CompositorCaches();
  CompositorCaches(const CompositorCaches&) = delete;
  CompositorCaches& operator=(const CompositorCaches&) = delete;

  // Decoded images by source signature. keep_image returns the image already cached under the
  // key when another thread stored one first.
  std::shared_ptr<const LoadedImage> image(const std::string& key) const;
  bool has_image(const std::string& key) const;
  std::shared_ptr<const LoadedImage> keep_image(const std::string& key,
                                                std::shared_ptr<const LoadedImage> image,
                                                const std::string& source_key);

  // Prepared item rasters by their key; keep_raster as keep_image.
  std::shared_ptr<const PreparedItemRaster> raster(const std::string& key) const;
  std::shared_ptr<const PreparedItemRaster> keep_raster(
      const std::string& key, std::shared_ptr<const PreparedItemRaster> raster,
      const std::string& source_key);

  // Shareable raster sources by source signature (at most 16).
  std::shared_ptr<ItemRasterSource> source(const std::string& key) const;
  std::shared_ptr<ItemRasterSource> keep_source(const std::string& key,
                                                std::shared_ptr<ItemRasterSource> source);
  // Drops the entry when it still holds `source`.
  void forget_source(const std::string& key, const std::shared_ptr<ItemRasterSource>& source);
  // The lock that serialises reads of one shared source.
  std::shared_ptr<std::mutex> source_lock(const std::string& key);

  // The state of a source file (path as the items name it) when the run first read it: the
  // identity given the first time, and afterwards that first one, whatever is given. A run
  // reads every source from the state it first read, whichever sheet or strip opens it again.
  std::string first_identity(const std::string& path, const std::string& identity);

  // White-coverage classifications by key (at most 64).
  std::optional<bool> classification(const std::string& key) const;
  void keep_classification(const std::string& key, bool two_level);

  // The frontiers of the sheets being composed with these caches. An entry is still needed while
  // an attached sheet's strips to come read its source, or when no attached sheet has an item
  // of its source (the sheet logo).
  void attach_frontier(std::shared_ptr<const StripFrontier> frontier);
  void detach_frontier(const StripFrontier* frontier);

  // Moves the caches to a budget of their own of `bytes`, evicting down to it.
  void set_byte_budget(std::uint64_t bytes);
  // The limit of the budget the caches charge.
  std::uint64_t byte_budget() const;
  // Empties every cache and forgets the sources' first states (the frontier stays).
  void clear();
  std::size_t image_count() const;
  std::size_t raster_count() const;
  std::uint64_t bytes() const;

 private:
  struct Entry {
    std::uint64_t bytes = 0;
    std::uint64_t seq = 0;   // insertion sequence shared by both byte-bounded caches
    std::string source_key;  // path + page, for the still-needed test
  };
  struct ImageEntry : Entry {
    std::shared_ptr<const LoadedImage> image;
  };
  struct RasterEntry : Entry {
    std::shared_ptr<const PreparedItemRaster> raster;
  };

  // Charges `bytes`, evicting entries until they fit; false when they do not fit even with both
  // caches empty (nothing is charged then).
  bool make_room_locked(std::uint64_t bytes);
  // Evicts the oldest entry, one no attached sheet still needs first.
  bool evict_one_locked();
  template <class Map>
  void evict_locked(Map& entries, const std::string& key);
  bool source_still_needed_locked(const std::string& source_key) const;

  mutable std::mutex mutex_;
  std::unordered_map<std::string, ImageEntry> images_;
  std::unordered_map<std::string, RasterEntry> rasters_;
  std::unordered_map<std::string, std::shared_ptr<ItemRasterSource>> sources_;
  std::list<std::string> source_order_;
  std::unordered_map<std::string, std::weak_ptr<std::mutex>> source_locks_;
  std::unordered_map<std::string, bool> classifications_;
  std::unordered_map<std::string, std::string> first_identities_;  // by path
  std::list<std::string> classification_order_;
  std::uint64_t bytes_ = 0;  // charged to budget_
  std::uint64_t seq_ = 0;
  std::shared_ptr<SourceImageBudget> budget_;
  std::vector<std::shared_ptr<const StripFrontier>> frontiers_;
};

}  // namespace ryn
