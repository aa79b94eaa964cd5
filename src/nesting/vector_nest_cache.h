#pragma once

// The vector nest's process-wide in-memory caches and their versioned text keys. Three caches
// answer from the cheapest complete result to the most expensive: the finished completion of a
// nest (layout cache), the raw sheet layout of a nest (placement cache) and one coverage contour
// per source (contour cache). Keys are plain text with a version word in front; whatever a cached
// value depends on is written into its key, so a changed input is a different key. Nothing is
// written to disk: the caches start empty with the process.
//
// Each cache has its own mutex, held for a whole lookup (including the copy out), store
// (including the trimming) or size query. Values are copied in and out.

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "nesting/contour_records.h"
#include "nesting/coverage_contour.h"
#include "nesting/nest_progress.h"
#include "nesting/nest_request.h"
#include "settings/job_settings.h"

namespace ryn {

inline constexpr std::size_t kContourCacheBound = 256;
inline constexpr std::size_t kPlacementCacheBound = 96;
inline constexpr std::size_t kLayoutCacheBound = 48;

// A map bounded by entry count; the entries that entered first leave first. Replacing a value
// keeps the key's age.
template <typename Value>
class BoundedKeyCache {
 public:
  explicit BoundedKeyCache(std::size_t bound) : bound_(bound) {}

  bool find(const std::string& key, Value& out) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = map_.find(key);
    if (it == map_.end()) return false;
    out = it->second.second;
    return true;
  }

  // Returns the number of entries erased by the bound.
  std::size_t store(const std::string& key, const Value& value) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = map_.find(key);
    if (it != map_.end()) {
      it->second = {key, value};
    } else {
      map_.emplace(key, std::make_pair(key, value));
      order_.push_back(key);
    }
    std::size_t evicted = 0;
    while (map_.size() > bound_ && !order_.empty()) {
      evicted += map_.erase(order_.front());
      order_.pop_front();
    }
    return evicted;
  }

  std::size_t size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return map_.size();
  }

 private:
  mutable std::mutex mutex_;
  // Every entry keeps a copy of its own key in front of its value.
  std::unordered_map<std::string, std::pair<std::string, Value>> map_;
  std::deque<std::string> order_;
  std::size_t bound_;
};

// Process-wide counters of the contour cache, never reset.
struct ContourCacheStats {
  std::uint64_t hits = 0;
  std::uint64_t misses = 0;
  std::uint64_t stores = 0;
  std::uint64_t evictions = 0;
  std::uint64_t entries = 0;  // left after the last store; the snapshot gives the live count
};

struct CachedPlacement {
  std::string key;
  NestLayoutResult layout;
  NestingReport report;
};

bool find_cached_contour(const std::string& key, CoverageContour& out);
void store_cached_contour(const std::string& key, const CoverageContour& contour);
ContourCacheStats contour_cache_stats();

bool find_cached_placement(const std::string& key, CachedPlacement& out);
void store_cached_placement(const std::string& key, const NestLayoutResult& layout,
                            const NestingReport& report);
std::size_t placement_cache_size();

// One search of a placement at a time: a caller that misses the placement cache while another
// searches the same placement (the RIP of a nest the preview is laying out, as when a hot folder
// rips a nest it has just listed, or the other way round) waits for that search and then finds
// its placement in the cache, so that a nest is laid out once and the layout shown is the layout
// ripped. The turn is held from take_placement_search_turn until it is destroyed (a search that
// fails, is cancelled or is stopped leaves no placement: the next caller searches itself).
class PlacementSearchTurn {
 public:
  PlacementSearchTurn() = default;
  PlacementSearchTurn(PlacementSearchTurn&& other) noexcept;
  PlacementSearchTurn& operator=(PlacementSearchTurn&&) = delete;
  ~PlacementSearchTurn();
  bool held() const { return !key_.empty(); }
  // The search's progress, which the callers waiting for it pass on to their own.
  void publish(const NestProgress& progress) const;

 private:
  friend PlacementSearchTurn take_placement_search_turn(
      const std::string&, const std::function<bool()>&, const std::function<void(const NestProgress&)>&);
  std::string key_;
};

// Takes the turn to search the placement of `key`, waiting while another caller holds it. While
// it waits it asks `give_up` every 25 ms (true: it stops waiting and returns a turn not held) and
// hands `progress` the progress the holder published last, each time it changed.
PlacementSearchTurn take_placement_search_turn(const std::string& key,
                                               const std::function<bool()>& give_up,
                                               const std::function<void(const NestProgress&)>& progress);

bool find_cached_layout(const std::string& key,
                        gui::runtime::ProductGuiNestingPreviewCompletion& out);
void store_cached_layout(const std::string& key,
                         const gui::runtime::ProductGuiNestingPreviewCompletion& completion);
std::size_t layout_cache_size();

// Keys. `sheet_width` is the job's sheet width clamped to at least 0.01 inch, `usable_width` the
// width between the margins; `job` the settings normalised for the device.
std::string contour_cache_key(const NestSource& source);
std::string placement_cache_key(const NestLayoutRequest& request, const JobSettings& job,
                                float sheet_width, float usable_width);
std::string layout_cache_key(const NestLayoutRequest& request, const JobSettings& job,
                             float sheet_width, float usable_width);
// The key of one single-part backend run; the part's id is not in it.
std::string group_backend_key(const ContourNestSettings& settings, const ContourPart& part);

// "size=<bytes>;mtime=<100 ns ticks since 1601-01-01>", "?" for a value that could not be read,
// "file=empty" for an empty path.
std::string source_file_signature(const std::string& path);
std::string format_crop_rect(const PixelCrop& crop);
std::string format_hash_hex(std::uint64_t value);
// A real key value: 9 significant digits in printf's general notation, "nan" when not finite.
std::string format_key_real(double value);
// "|<name>_n=<points>" then "|x=..|y=.." per point.
void write_polygon_key_fields(std::string& out, std::string_view name, const NestPolygon& ring);

// FNV-1a over the thumbnail's five leading integers and its first width x height pixels;
// "none" when the thumbnail is not usable, else "<w>x<h>:<hash>".
std::string thumbnail_key_part(const qtui::PreviewImage& thumbnail);

}  // namespace ryn
