#pragma once

// The strip compositor's source caches, behind one lock: decoded images, prepared item rasters
// and shared raster sources (each with a count limit, all three charged to one byte budget by
// the pixels they hold), the per-source locks and the white-coverage classifications. One set
// serves every sheet of a run; each sheet being composed attaches its strip frontier. An entry of
// a sheet's item source lives from the first strip that reads the source to the last: when a
// strip is done, and when a sheet is, every entry that no attached sheet's strips still to be
// composed and no sheet of the run still to start will read is released. When an entry finds no
// room in the budget the oldest entry that no attached sheet's strips still need goes first (the
// frontier says what is needed next, which recency would only guess), then the oldest of any;
// an entry larger than all the room there is is not kept (the caller uses it and it is made
// again when next needed). All members are thread-safe.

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

// The sheet rows [first, end) that the items of one source cover.
struct SourceRows {
  std::int64_t first = 0;
  std::int64_t end = 0;
};

// How a sheet's strips are composed, for the frontier: in which order, and how many rows the
// next strip composes again of the strip before (the halo rows above and below a strip).
struct StripOrder {
  bool bottom_first = false;
  std::uint32_t overlap_rows = 0;
};

// The strip frontier of one sheet: the rows each source's items cover, the strips in flight and
// how far the strips done reach. Thread-safe.
class StripFrontier {
 public:
  void start_sheet(std::unordered_map<std::string, SourceRows> source_rows,
                   StripOrder order = {});
  void note_strip_begin(std::uint32_t y0, std::uint32_t end_row);
  void note_strip_end(std::uint32_t y0, std::uint32_t end_row);
  // For a sheet composed otherwise than in strips (item by item, top down): no row above `row`
  // will be read again.
  void note_done_to(std::int64_t row);
  // Whether a strip of this sheet still to be composed, or one in flight, reads the source;
  // nullopt when no item of the sheet does.
  std::optional<bool> still_needs(const std::string& source_key) const;
  // The item sources of the sheet ("path#page").
  std::vector<std::string> source_keys() const;

 private:
  struct Strip {
    std::uint32_t y0 = 0;
    std::uint32_t end = 0;
  };
  mutable std::mutex mutex_;
  std::unordered_map<std::string, SourceRows> source_rows_;
  StripOrder order_;
  std::vector<Strip> inflight_;
  bool any_done_ = false;
  // The strips done, top to bottom (bottom_first: bottom to top), reach this row.
  std::int64_t done_to_ = 0;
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

  // Drops the decoded image under the key (those who hold it keep it).
  void forget_image(const std::string& key);

  // Prepared item rasters by their key; keep_raster as keep_image.
  std::shared_ptr<const PreparedItemRaster> raster(const std::string& key) const;
  std::shared_ptr<const PreparedItemRaster> keep_raster(
      const std::string& key, std::shared_ptr<const PreparedItemRaster> raster,
      const std::string& source_key);

  // Shareable raster sources by source signature (at most 16), charged by the pixels they hold
  // when kept; keep_source as keep_image.
  std::shared_ptr<ItemRasterSource> source(const std::string& key) const;
  std::shared_ptr<ItemRasterSource> keep_source(const std::string& key,
                                                std::shared_ptr<ItemRasterSource> source,
                                                const std::string& source_key);
  // Drops the entry when it still holds `source`.
  void forget_source(const std::string& key, const std::shared_ptr<ItemRasterSource>& source);
  // The lock of one key: it serialises the reads of one shared source (its signature), and the
  // build of one prepared raster ("prepared raster", a line break and its key).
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
  // Releases, as release_finished does, what the sheet was the last to read.
  void detach_frontier(const StripFrontier* frontier);

  // The sheets of the run that have not started yet read these sources (a key once per sheet
  // that reads it): what they read is kept for them while the budget has room. A sheet takes its
  // keys back when it begins (sheet_begins).
  void expect_sheet_sources(const std::vector<std::string>& source_keys);
  void sheet_begins(const std::vector<std::string>& source_keys);
  // Releases every entry of an item source that no attached sheet's strips still to come (or in
  // flight) and no sheet still to start will read. An entry that no sheet had an item of when it
  // was kept (the sheet logo) stays until the caches are cleared or the budget needs its room.
  void release_finished();

  // Moves the caches to a budget of their own of `bytes`, evicting down to it.
  void set_byte_budget(std::uint64_t bytes);
  // The limit of the budget the caches charge.
  std::uint64_t byte_budget() const;
  // Empties every cache and forgets the sources' first states (the frontier stays).
  void clear();
  std::size_t image_count() const;
  std::size_t raster_count() const;
  std::size_t source_count() const;
  std::uint64_t bytes() const;

 private:
  struct Entry {
    std::uint64_t bytes = 0;
    std::uint64_t seq = 0;   // insertion sequence shared by the byte-bounded caches
    std::string source_key;  // path + page, for the still-needed test
    bool item_source = false;  // a sheet had an item of the source when the entry was kept
  };
  struct ImageEntry : Entry {
    std::shared_ptr<const LoadedImage> image;
  };
  struct RasterEntry : Entry {
    std::shared_ptr<const PreparedItemRaster> raster;
  };
  struct SourceEntry : Entry {
    std::shared_ptr<ItemRasterSource> source;
  };

  // Charges `bytes`, evicting entries until they fit; false when they do not fit even with both
  // caches empty (nothing is charged then).
  bool make_room_locked(std::uint64_t bytes);
  // Evicts the oldest entry, one no attached sheet still needs first.
  bool evict_one_locked();
  template <class Map>
  void evict_locked(Map& entries, const std::string& key);
  bool source_still_needed_locked(const std::string& source_key) const;
  bool item_source_locked(const std::string& source_key) const;
  // The entry of an item source that nothing will read again.
  bool finished_locked(const Entry& entry) const;
  template <class E>
  E new_entry_locked(std::uint64_t bytes, const std::string& source_key);

  mutable std::mutex mutex_;
  std::unordered_map<std::string, ImageEntry> images_;
  std::unordered_map<std::string, RasterEntry> rasters_;
  std::unordered_map<std::string, SourceEntry> sources_;
  std::unordered_map<std::string, std::weak_ptr<std::mutex>> source_locks_;
  std::unordered_map<std::string, bool> classifications_;
  std::unordered_map<std::string, std::string> first_identities_;  // by path
  std::list<std::string> classification_order_;
  std::uint64_t bytes_ = 0;  // charged to budget_
  std::uint64_t seq_ = 0;
  std::shared_ptr<SourceImageBudget> budget_;
  std::vector<std::shared_ptr<const StripFrontier>> frontiers_;
  std::unordered_map<std::string, std::uint32_t> expected_;  // sheets still to start, by source
};

}  // namespace ryn
