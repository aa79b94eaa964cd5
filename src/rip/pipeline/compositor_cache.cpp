// The compositor's caches (CompositorCaches) and the compositor's use of them: decoded images,
// raster sources (shared and per worker), white-coverage classifications.

#include <algorithm>

#include "core/logger.h"
#include "core/thread_pool.h"
#include "rip/pipeline/compositor_internals.h"

namespace ryn {
namespace {

// Entry limits for each cache; images, rasters and sources also share the byte budget, and
// whichever limit is reached first evicts.
constexpr std::size_t kImageCacheEntries = 32;
constexpr std::size_t kSourceCacheEntries = 16;
constexpr std::size_t kClassificationEntries = 64;
constexpr std::size_t kScratchEntries = 16;
constexpr std::size_t kPreparedCacheEntries = 64;
constexpr std::size_t kSourceLockSweep = 64;

// The entry of a cache stored longest ago; the cache is not empty.
template <class Map>
typename Map::const_iterator oldest_entry(const Map& entries) {
  // The sequence number is given when an entry is stored and a hit does not renew it, so eviction
  // goes by age of storage, not by last use.
  return std::min_element(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return a.second.seq < b.second.seq;
  });
}

}  // namespace

std::uint64_t default_source_cache_budget() { return default_source_image_budget_bytes(); }

// ---------------------------------------------------------------- StripFrontier

void StripFrontier::start_sheet(std::unordered_map<std::string, SourceRows> source_rows,
                                StripOrder order) {
  // Drops everything noted for the sheet before. Left in place, its finished rows would make
  // sources of the new sheet look done before the first strip.
  std::lock_guard<std::mutex> lock(mutex_);
  source_rows_ = std::move(source_rows);
  order_ = order;
  inflight_.clear();
  any_done_ = false;
  done_to_ = 0;
}

void StripFrontier::note_strip_begin(std::uint32_t y0, std::uint32_t end_row) {
  std::lock_guard<std::mutex> lock(mutex_);
  inflight_.push_back({y0, end_row});
}

void StripFrontier::note_strip_end(std::uint32_t y0, std::uint32_t end_row) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Strips are told apart by their first row alone, so two strips in flight must not begin at the
  // same row.
  const auto it = std::find_if(inflight_.begin(), inflight_.end(),
                               [y0](const Strip& s) { return s.y0 == y0; });
  if (it != inflight_.end()) inflight_.erase(it);
  // The mark is the farthest edge reached by any ended strip, not a gapless front. If rows 100 to
  // 200 end before rows 0 to 100, the mark is 200, but still_needs looks at the strips in flight
  // first and so still counts from row 0.
  if (order_.bottom_first) {
    // Bottom-first work moves the mark upward. The first strip has to set it outright, as the
    // initial 0 would win every min.
    done_to_ = any_done_ ? std::min<std::int64_t>(done_to_, y0) : y0;
  } else {
    done_to_ = std::max<std::int64_t>(done_to_, end_row);
  }
  any_done_ = true;
}

void StripFrontier::note_done_to(std::int64_t row) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The first note takes the row as given; later ones can only raise the mark.
  done_to_ = any_done_ ? std::max(done_to_, row) : row;
  any_done_ = true;
}

// Three answers: no value when the sheet has no such item source, true while rows that may still
// be read touch it, false once it is finished. Callers treat "unknown" differently from
// "finished".
std::optional<bool> StripFrontier::still_needs(const std::string& source_key) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = source_rows_.find(source_key);
  if (it == source_rows_.end()) return std::nullopt;
  const SourceRows& rows = it->second;
  // Strips begin in order, so what the strips in flight and to come read lies beyond the first
  // strip in flight, or, with none in flight, beyond where the strips done end less the rows
  // the next composes again. Before any strip, everything lies ahead.
  const std::int64_t overlap = order_.overlap_rows;
  if (!inflight_.empty()) {
    if (order_.bottom_first) {
      std::int64_t end = 0;
      for (const Strip& s : inflight_) end = std::max<std::int64_t>(end, s.end);
      return rows.first < end;
    }
    std::int64_t first = INT64_MAX;
    for (const Strip& s : inflight_) first = std::min<std::int64_t>(first, s.y0);
    // Ends are exclusive: a source covering rows 100 to 300 is finished once the earliest strip in
    // flight begins at 300.
    return rows.end > first;
  }
  if (!any_done_) return true;
  // Top-down with the mark at 300 and an overlap of 16, a source ending at 290 is still needed, as
  // the next strip starts again at 284; one ending at 284 is not.
  return order_.bottom_first ? rows.first < done_to_ + overlap : rows.end > done_to_ - overlap;
}

std::vector<std::string> StripFrontier::source_keys() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> keys;
  keys.reserve(source_rows_.size());
  for (const auto& [key, rows] : source_rows_) keys.push_back(key);
  return keys;
}

// ---------------------------------------------------------------- CompositorCaches

std::string compositor_source_key(const std::string& path, std::uint32_t page) {
  // Names a source for the frontiers and the expected counts. Cache entries are keyed by signature
  // instead and carry this key beside it, so several entries can belong to one source.
  return path + "#" + std::to_string(page);
}

CompositorCaches::CompositorCaches(std::uint64_t byte_budget)
    : budget_(std::make_shared<SourceImageBudget>(byte_budget, 0)) {}

// Caches given the same budget object compete for its bytes; without one they draw on the
// program's.
CompositorCaches::CompositorCaches(std::shared_ptr<SourceImageBudget> budget)
    : budget_(budget ? std::move(budget) : program_source_image_budget()) {}

// The budget can outlive these caches, so their share has to be given back or it would stay
// charged for good.
CompositorCaches::~CompositorCaches() { budget_->release(SourceImageHolder::sources, bytes_); }

// The caller shares ownership, so an image evicted meanwhile stays alive until the caller lets go,
// though the budget no longer counts it.
std::shared_ptr<const LoadedImage> CompositorCaches::image(const std::string& key) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = images_.find(key);
  return it != images_.end() ? it->second.image : nullptr;
}

bool CompositorCaches::has_image(const std::string& key) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return images_.count(key) != 0;
}

template <class E>
E CompositorCaches::new_entry_locked(std::uint64_t bytes, const std::string& source_key) {
  // Called once make_room_locked has charged `bytes`; the same figure is taken off again when the
  // entry goes.
  E entry;
  entry.bytes = bytes;
  entry.seq = ++seq_;
  entry.source_key = source_key;
  // Decided once, at storing. The mark has to outlast the sheet: after its frontier is detached
  // nothing else would show that the entry belonged to an item and may be released.
  entry.item_source = item_source_locked(source_key);
  return entry;
}

// Returns the image to use, which need not be the one passed in: when two workers decode the same
// source, the first stored wins and the second drops its copy. `image` must not be null.
std::shared_ptr<const LoadedImage> CompositorCaches::keep_image(
    const std::string& key, std::shared_ptr<const LoadedImage> image,
    const std::string& source_key) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = images_.find(key);
  if (it != images_.end()) return it->second.image;
  // The entry limit is enforced first, which also frees bytes before room is asked for.
  if (images_.size() >= kImageCacheEntries) evict_locked(images_, oldest_entry(images_)->first);
  const std::uint64_t bytes = image->pixels.size() + image->white_coverage.size();
  // Without room the image goes back uncached; the caller can still use it, and the next request
  // will not find it here.
  if (!make_room_locked(bytes)) return image;
  ImageEntry entry = new_entry_locked<ImageEntry>(bytes, source_key);
  entry.image = image;
  images_.emplace(key, std::move(entry));
  return image;
}

void CompositorCaches::forget_image(const std::string& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (images_.count(key) != 0) evict_locked(images_, key);
}

std::shared_ptr<const PreparedItemRaster> CompositorCaches::raster(const std::string& key) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = rasters_.find(key);
  return it != rasters_.end() ? it->second.raster : nullptr;
}

// Follows the rules of keep_image: the first raster stored under a key wins, and one that finds no
// room is returned without being kept.
std::shared_ptr<const PreparedItemRaster> CompositorCaches::keep_raster(
    const std::string& key, std::shared_ptr<const PreparedItemRaster> raster,
    const std::string& source_key) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = rasters_.find(key);
  if (it != rasters_.end()) return it->second.raster;
  if (rasters_.size() >= kPreparedCacheEntries)
    evict_locked(rasters_, oldest_entry(rasters_)->first);
  const std::uint64_t bytes = raster->byte_size();
  if (!make_room_locked(bytes)) return raster;
  RasterEntry entry = new_entry_locked<RasterEntry>(bytes, source_key);
  entry.raster = raster;
  rasters_.emplace(key, std::move(entry));
  return raster;
}

std::shared_ptr<ItemRasterSource> CompositorCaches::source(const std::string& key) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = sources_.find(key);
  return it != sources_.end() ? it->second.source : nullptr;
}

std::shared_ptr<ItemRasterSource> CompositorCaches::keep_source(
    const std::string& key, std::shared_ptr<ItemRasterSource> source,
    const std::string& source_key) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = sources_.find(key);
  if (it != sources_.end()) return it->second.source;
  if (sources_.size() >= kSourceCacheEntries) evict_locked(sources_, oldest_entry(sources_)->first);
  // Measured once. The entry remembers this figure, so what is released later equals what was
  // charged even if the source's own size changes in between.
  const std::uint64_t bytes = source->held_bytes();
  if (!make_room_locked(bytes)) return source;
  SourceEntry entry = new_entry_locked<SourceEntry>(bytes, source_key);
  entry.source = source;
  sources_.emplace(key, std::move(entry));
  return source;
}

// Compares the object as well as the key: another worker may have stored a newly opened source
// under the same key, and that one has to stay.
void CompositorCaches::forget_source(const std::string& key,
                                     const std::shared_ptr<ItemRasterSource>& source) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = sources_.find(key);
  if (it != sources_.end() && it->second.source == source) evict_locked(sources_, key);
}

// Gives all callers asking for a key at the same time the same mutex. The map holds it weakly, so
// it lives only as long as some caller keeps the returned pointer.
std::shared_ptr<std::mutex> CompositorCaches::source_lock(const std::string& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::weak_ptr<std::mutex>& entry = source_locks_[key];
  if (auto alive = entry.lock()) return alive;
  auto m = std::make_shared<std::mutex>();
  entry = m;
  // Past 64 names the expired entries are swept out, so the map does not grow with every source
  // seen. A live entry must stay, or a later caller would get a different mutex for a key that is
  // in use.
  if (source_locks_.size() > kSourceLockSweep) {
    for (auto it = source_locks_.begin(); it != source_locks_.end();) {
      if (it->first != key && it->second.expired())
        it = source_locks_.erase(it);
      else
        ++it;
    }
  }
  return m;
}

std::optional<bool> CompositorCaches::classification(const std::string& key) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = classifications_.find(key);
  if (it == classifications_.end()) return std::nullopt;
  return it->second;
}

// An insert that finds the path leaves the stored value alone, so the identity recorded first is
// returned, whatever is passed later, until clear().
std::string CompositorCaches::first_identity(const std::string& path, const std::string& identity) {
  std::lock_guard<std::mutex> lock(mutex_);
  return first_identities_.emplace(path, identity).first->second;
}

void CompositorCaches::keep_classification(const std::string& key, bool two_level) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Only a new key is queued, so the queue holds each key once and in the order of storing.
  if (!classifications_.emplace(key, two_level).second) return;
  classification_order_.push_back(key);
  // Storing a 65th answer drops the oldest; the second condition keeps the loop from dropping the
  // answer just added.
  while (classifications_.size() > kClassificationEntries && classification_order_.front() != key) {
    classifications_.erase(classification_order_.front());
    classification_order_.pop_front();
  }
}

void CompositorCaches::attach_frontier(std::shared_ptr<const StripFrontier> frontier) {
  if (!frontier) return;
  std::lock_guard<std::mutex> lock(mutex_);
  if (std::find(frontiers_.begin(), frontiers_.end(), frontier) == frontiers_.end())
    frontiers_.push_back(std::move(frontier));
}

// Without this frontier, entries that only its sheet needed count as finished. The inner block
// gives up the lock before release_finished takes it, because a std::mutex must not be locked
// twice by one thread.
void CompositorCaches::detach_frontier(const StripFrontier* frontier) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    frontiers_.erase(std::remove_if(frontiers_.begin(), frontiers_.end(),
                                    [frontier](const auto& f) { return f.get() == frontier; }),
                     frontiers_.end());
  }
  release_finished();
}

// Counts, per source, how many sheets are still to come, so entries survive the gap between two
// sheets using the same artwork. A key listed twice counts twice, so sheet_begins has to receive
// the same list.
void CompositorCaches::expect_sheet_sources(const std::vector<std::string>& source_keys) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const std::string& key : source_keys) ++expected_[key];
}

// Takes back one announcement per key. The sheet's frontier should be attached and know its
// sources by then: with the count at 0 and no frontier needing the key, a release by another sheet
// would drop the entry.
void CompositorCaches::sheet_begins(const std::vector<std::string>& source_keys) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const std::string& key : source_keys) {
    const auto it = expected_.find(key);
    if (it == expected_.end()) continue;
    if (--it->second == 0) expected_.erase(it);
  }
}

// Drops the finished entries from all three caches, whether or not the budget is short. Entries
// not marked as item sources stay until they are evicted or cleared.
void CompositorCaches::release_finished() {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto sweep = [this](auto& entries) {
    for (auto it = entries.begin(); it != entries.end();) {
      if (!finished_locked(it->second)) {
        ++it;
        continue;
      }
      bytes_ -= it->second.bytes;
      budget_->release(SourceImageHolder::sources, it->second.bytes);
      it = entries.erase(it);
    }
  };
  sweep(images_);
  sweep(rasters_);
  sweep(sources_);
}

void CompositorCaches::set_byte_budget(std::uint64_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  while (bytes_ > bytes && evict_one_locked()) {
  }
  // The old budget may be shared, so these bytes are returned to it before the pointer is
  // replaced. What survived the eviction is then charged to a new budget that belongs to these
  // caches alone.
  budget_->release(SourceImageHolder::sources, bytes_);
  budget_ = std::make_shared<SourceImageBudget>(bytes, 0);
  budget_->try_charge(SourceImageHolder::sources, bytes_);
}

std::uint64_t CompositorCaches::byte_budget() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return budget_->limit();
}

// The frontiers and expected counts stay, as they describe sheets and not contents.
void CompositorCaches::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  images_.clear();
  sources_.clear();
  source_locks_.clear();
  rasters_.clear();
  classifications_.clear();
  classification_order_.clear();
  first_identities_.clear();
  // Has to come before bytes_ is zeroed, or nothing would be given back.
  budget_->release(SourceImageHolder::sources, bytes_);
  bytes_ = 0;
}

std::size_t CompositorCaches::image_count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return images_.size();
}

std::size_t CompositorCaches::raster_count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return rasters_.size();
}

std::size_t CompositorCaches::source_count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return sources_.size();
}

std::uint64_t CompositorCaches::bytes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return bytes_;
}

// Tells eviction whether to spare an entry. A source is dispensable only when some frontier knows
// it and none still needs it.
bool CompositorCaches::source_still_needed_locked(const std::string& key) const {
  // Lock order: the caches' lock, then a frontier's.
  bool known = false;
  for (const auto& frontier : frontiers_) {
    const std::optional<bool> needed = frontier->still_needs(key);
    if (!needed) continue;
    if (*needed) return true;
    known = true;
  }
  return !known;  // not an item source of any sheet being composed (the logo): keep it longer
}

bool CompositorCaches::item_source_locked(const std::string& key) const {
  if (expected_.count(key) != 0) return true;
  for (const auto& frontier : frontiers_)
    if (frontier->still_needs(key).has_value()) return true;
  return false;
}

// Stricter than the eviction test: the entry must come from an item, no announced sheet may be
// waiting for it and no frontier may need it. With no frontier attached, the first two decide.
bool CompositorCaches::finished_locked(const Entry& entry) const {
  if (!entry.item_source || expected_.count(entry.source_key) != 0) return false;
  for (const auto& frontier : frontiers_) {
    const std::optional<bool> needed = frontier->still_needs(entry.source_key);
    if (needed && *needed) return false;
  }
  return true;
}

bool CompositorCaches::make_room_locked(std::uint64_t bytes) {
  // What could never fit evicts nothing.
  if (bytes > budget_->share(SourceImageHolder::sources)) return false;
  // Other holders can use the same budget, so the charge is tried again after each eviction. Only
  // entries of these caches can be evicted; once they are gone and the charge still fails, the
  // caller keeps its object uncached.
  while (!budget_->try_charge(SourceImageHolder::sources, bytes)) {
    if (!evict_one_locked()) return false;
  }
  // bytes_ is this object's part of the shared charge. Each removal must take the same amount off
  // both, or the destructor would release a wrong sum.
  bytes_ += bytes;
  return true;
}

bool CompositorCaches::evict_one_locked() {
  // Pass 0: entries no strip still to be composed needs; pass 1: any entry. Oldest first.
  for (int pass = 0; pass < 2; ++pass) {
    std::uint64_t best_seq = UINT64_MAX;
    int best_map = -1;
    const std::string* best_key = nullptr;
    const auto consider = [&](const auto& entries, int map) {
      for (const auto& [k, e] : entries) {
        // The age test comes first, so a frontier's lock is taken only for entries that could
        // still win. Sequence numbers run across all three caches, so the oldest is found over all
        // of them.
        if (e.seq >= best_seq || (pass == 0 && source_still_needed_locked(e.source_key))) continue;
        best_seq = e.seq, best_key = &k, best_map = map;
      }
    };
    consider(images_, 0);
    consider(rasters_, 1);
    consider(sources_, 2);
    if (best_key == nullptr) continue;
    const std::string key = *best_key;
    if (best_map == 0) evict_locked(images_, key);
    if (best_map == 1) evict_locked(rasters_, key);
    if (best_map == 2) evict_locked(sources_, key);
    return true;
  }
  return false;
}

template <class Map>
void CompositorCaches::evict_locked(Map& entries, const std::string& key) {
  // `key` may refer to the key inside the entry itself, as when the keep functions pass the oldest
  // one, so it must not be read after the erase.
  const auto it = entries.find(key);
  if (it == entries.end()) return;
  bytes_ -= it->second.bytes;
  budget_->release(SourceImageHolder::sources, it->second.bytes);
  entries.erase(it);
}

// ---------------------------------------------------------------- the compositor's use of them

std::shared_ptr<const LoadedImage> StripCompositor::loaded_image(const ImageSourceRef& source,
                                                                 const SourceSignature& sig) {
  // Without a valid signature there is no key to trust, so the image is loaded anew and not
  // stored.
  if (sig.valid) {
    if (auto cached = caches_->image(sig.text)) return cached;
  }
  if (!access_.load_image) throw std::runtime_error("ImageLoader: no image loader is available");
  std::shared_ptr<const LoadedImage> image = access_.load_image(source);
  if (!sig.valid || !image) return image;
  // May return the copy another worker stored in the meantime; using that one lets the duplicate
  // go.
  return caches_->keep_image(sig.text, image, compositor_source_key(source.path, source.page));
}

// Looks in the worker's scratch, then in the shared caches, and opens the source last. Null means
// there is no row source to use and the decoded image has to serve. `scratch` may be null; then
// only the shared caches are asked.
std::shared_ptr<ItemRasterSource> StripCompositor::raster_source(const ImageSourceRef& source,
                                                                 const SourceSignature& sig,
                                                                 SourceScratch* scratch) {
  if (sig.valid) {
    if (scratch) {
      for (const SourceScratch::Open& open : scratch->sources)
        if (open.signature == sig.text) {
          add_stat(CompositorStat::scratch_source_hits, 1);
          return open.source;
        }
      if (std::find(scratch->full_load_keys.begin(), scratch->full_load_keys.end(), sig.text) !=
          scratch->full_load_keys.end()) {
        add_stat(CompositorStat::scratch_source_hits, 1);
        return nullptr;
      }
    }
    // The whole image is already decoded, so a worker need not open the file again.
    if (scratch && caches_->has_image(sig.text)) return nullptr;
    if (auto cached = caches_->source(sig.text)) return cached;
  }
  if (!access_.open_raster_source) return nullptr;
  std::shared_ptr<ItemRasterSource> src = access_.open_raster_source(source);
  add_stat(CompositorStat::raster_sources_opened, 1);
  if (!sig.valid || !src) return src;
  const std::string source_key = compositor_source_key(source.path, source.page);
  // A shareable source goes to the caches for every worker. One that is not stays in this worker's
  // scratch, or with the caller alone when there is no scratch.
  if (src->is_shareable()) return caches_->keep_source(sig.text, src, source_key);
  if (!scratch) return src;
  if (src->uses_native_rows()) {
    // Removes the oldest at 16 entries, so the list never holds more than 16 after the push.
    if (scratch->sources.size() > kScratchEntries - 1) scratch->sources.pop_front();
    scratch->sources.push_back({sig.text, source_key, src});
    return src;
  }
  // The source can neither be shared nor read natively by rows, so it is dropped. Remembering its
  // key spares this worker opening it again just to reach the same answer.
  if (scratch->full_load_keys.size() > kScratchEntries - 1) scratch->full_load_keys.pop_front();
  scratch->full_load_keys.push_back(sig.text);
  return nullptr;
}

void StripCompositor::note_rows_done(std::int64_t row) {
  // The rows have to be noted before the release, which asks the frontier. The frontier's lock is
  // free again by then, which keeps the order of caches first, frontier second.
  frontier_->note_done_to(row);
  caches_->release_finished();
}

void StripCompositor::forget_finished_sources(SourceScratch& scratch) const {
  scratch.sources.remove_if([this](const SourceScratch::Open& open) {
    const std::optional<bool> needed = frontier_->still_needs(open.source_key);
    // A source the frontier does not know gives no value and is kept.
    return needed.has_value() && !*needed;
  });
}

namespace {

// Hands the spot-white value (255 minus the stored byte; 0 without a spot-white channel) and the
// alpha (255 without alpha) of every pixel of `crop` to `keep` until it returns false: from the
// source's rows, 256 at a time, when `by_rows` is given, else from the decoded image. True when
// every pixel was kept; false when one was not or a row read failed or came short (logged at
// WARN as the `what` of the source).
template <class Keep>
bool every_white_sample(ItemRasterSource* by_rows, const LoadedImage* image, const ImageFacts& f,
                        const CropRect& crop, const char* what, Keep&& keep) {
  // `crop` must lie inside the source, since the pixel indexes are built from it unchecked; the
  // callers see to that.
  const bool spot = f.spot_index >= 0, alpha = f.alpha_index >= 0;
  if (by_rows != nullptr) {
    const LoadedImage& m = by_rows->metadata();
    const std::size_t ch = m.channel_count;
    std::vector<std::uint8_t> buf;
    for (std::uint32_t y = crop.y; y < crop.y + crop.height; y += 256) {
      // A crop of 600 rows from row 10 is read as 256 rows at 10, 256 at 266 and the last 88 at
      // 522.
      const std::uint32_t n = std::min<std::uint32_t>(256, crop.y + crop.height - y);
      std::string error;
      if (!by_rows->read_rows(y, n, buf, &error)) {
        Logger::instance().log(LogLevel::WARN, "StripCompositor: ", what, " row read failed for '",
                               m.path, "': ", error);
        return false;
      }
      // Rows arrive at full source width even for a narrow crop, so the buffer has to cover whole
      // rows before it is indexed.
      if (buf.size() < std::size_t{m.width} * n * ch) {
        Logger::instance().log(LogLevel::WARN, "StripCompositor: ", what, " short row read for '",
                               m.path, "'");
        return false;
      }
      for (std::uint32_t r = 0; r < n; ++r)
        for (std::uint32_t x = crop.x; x < crop.x + crop.width; ++x) {
          const std::uint8_t* px = &buf[(std::size_t{r} * m.width + x) * ch];
          if (!keep(spot ? 255 - px[f.spot_index] : 0, alpha ? px[f.alpha_index] : 255))
            return false;
        }
    }
    return true;
  }
  const std::size_t ch = image->channel_count;
  for (std::uint32_t y = crop.y; y < crop.y + crop.height; ++y)
    for (std::uint32_t x = crop.x; x < crop.x + crop.width; ++x) {
      const std::size_t i = std::size_t{y} * image->width + x;
      // white_coverage already holds ink coverage and is not inverted like the stored byte above.
      // A pixel beyond the buffer counts as 0, and a missing alpha sample as 255.
      const int s = i < image->white_coverage.size() ? image->white_coverage[i] : 0;
      const int a =
          alpha && (i + 1) * ch <= image->pixels.size() ? image->pixels[i * ch + f.alpha_index] : 255;
      if (!keep(s, a)) return false;
    }
  return true;
}

// The white candidate of white generation mode `mode` for a pixel's spot-white value and alpha.
int white_candidate(WhiteGenerationMode mode, bool spot, bool alpha, int s, int a) {
  switch (mode) {
    case WhiteGenerationMode::SpotOnly:
      return spot ? s : 0;
    case WhiteGenerationMode::Alpha:
      return alpha ? a : 255;
    // The spot channel wins over alpha, and an image with neither gets full white.
    default:
      return spot ? s : (alpha ? a : 255);
  }
}

}  // namespace

// True when every white candidate is close to none or to full. The answer is cached per signature
// and mode, as the same image can give different candidates in another mode.
bool StripCompositor::white_coverage_is_two_level(const SourceSignature& sig,
                                                  ItemRasterSource* source,
                                                  const LoadedImage* image,
                                                  WhiteGenerationMode mode) {
  const std::string key = sig.text + "|wg=" + white_generation_mode_name(mode);
  if (sig.valid) {
    if (const std::optional<bool> cached = caches_->classification(key)) {
      add_stat(CompositorStat::comp_white_classify_hits, 1);
      return *cached;
    }
  }
  const bool by_rows = source && (source->uses_native_rows() || source->has_full_image());
  const LoadedImage* facts_src = by_rows ? &source->metadata() : image;
  // Nothing to judge by: the false is returned without being cached, so a later call that does
  // bring the image can still classify it.
  if (!facts_src || (!by_rows && (image->width == 0 || image->height == 0))) return false;
  const std::uint64_t t0 = steady_ns();
  const ImageFacts f = image_facts_of(*facts_src);
  const bool spot = f.spot_index >= 0, alpha = f.alpha_index >= 0;
  // Cases where no pixel has to be read: white is off, or the missing channel makes the candidate
  // the same everywhere, 0 or 255.
  const bool trivial = mode == WhiteGenerationMode::None ||
                       (mode == WhiteGenerationMode::SpotOnly && !spot) ||
                       ((mode == WhiteGenerationMode::Auto || mode == WhiteGenerationMode::Alpha) &&
                        !spot && !alpha) ||
                       (mode == WhiteGenerationMode::Alpha && !alpha);
  const CropRect whole{0, 0, facts_src->width, facts_src->height};
  const bool answer =
      trivial || every_white_sample(by_rows ? source : nullptr, image, f, whole,
                                    "white coverage classification", [&](int s, int a) {
                                      const int v = white_candidate(mode, spot, alpha, s, a);
                                      // 4 and 251 pass, 5 and 250 do not; the first value in
                                      // between ends the reading.
                                      return v <= 4 || v >= 251;
                                    });
  if (sig.valid) {
    caches_->keep_classification(key, answer);
    add_stat(CompositorStat::comp_white_classify_misses, 1);
    add_stat(CompositorStat::comp_white_classify_ms, steady_ns() - t0);
  }
  return answer;
}

// Stricter than the two-level test and limited to the item's crop: everything sampled has to be
// exactly 255.
bool StripCompositor::item_white_is_uniform(const SourceSignature& sig, ItemRasterSource* source,
                                            const LoadedImage* image, const CropRect& crop) {
  const WhiteGenerationMode mode = cfg_.white_generation_mode;
  // The crop is part of the key, because two items can show different parts of one image, one
  // fully white and one not.
  const std::string key = sig.text + "|wg=" + white_generation_mode_name(mode) + "|uniform=" +
                          std::to_string(crop.x) + "," + std::to_string(crop.y) + "," +
                          std::to_string(crop.width) + "," + std::to_string(crop.height);
  if (sig.valid) {
    if (const std::optional<bool> cached = caches_->classification(key)) {
      add_stat(CompositorStat::comp_white_classify_hits, 1);
      return *cached;
    }
  }
  const bool by_rows = source && (source->uses_native_rows() || source->has_full_image());
  const LoadedImage* facts_src = by_rows ? &source->metadata() : image;
  // The sums are made in 64 bits so a large offset cannot wrap and pass. These bounds are what
  // every_white_sample relies on when it indexes.
  if (!facts_src || crop.width == 0 || crop.height == 0 ||
      crop.x + std::uint64_t{crop.width} > facts_src->width ||
      crop.y + std::uint64_t{crop.height} > facts_src->height)
    return false;
  const std::uint64_t t0 = steady_ns();
  const ImageFacts f = image_facts_of(*facts_src);
  const bool spot = f.spot_index >= 0, alpha = f.alpha_index >= 0;
  // The item's white is 255 at every pixel when every candidate it samples is, and (the white
  // of a spot channel being scaled by alpha) every alpha too.
  const bool answer =
      (!spot && !alpha) ||
      every_white_sample(by_rows ? source : nullptr, image, f, crop, "uniform white test",
                         [&](int s, int a) {
                           // A spot value of 255 under alpha 200 fails, as the scaled white would
                           // be below full.
                           return white_candidate(mode, spot, alpha, s, a) == 255 && a == 255;
                         });
  if (sig.valid) {
    caches_->keep_classification(key, answer);
    add_stat(CompositorStat::comp_white_classify_misses, 1);
    add_stat(CompositorStat::comp_white_classify_ms, steady_ns() - t0);
  }
  return answer;
}

void StripCompositor::reset_caches() {
  // The worker pools belong to this compositor and are dropped in either case.
  release_worker_pools();
  // The run's shared caches outlive the sheet: other sheets are reading them.
  if (!caches_shared_) caches_->clear();
}

void StripCompositor::share_source_cache(std::shared_ptr<CompositorCaches> caches) {
  if (!caches || caches == caches_) return;
  // Has to happen while caches_ still names the old caches, which otherwise would go on asking
  // this sheet's frontier. Null or the caches already in use change nothing.
  caches_->detach_frontier(frontier_.get());
  caches_ = std::move(caches);
  caches_shared_ = true;
  caches_->attach_frontier(frontier_);
}

void StripCompositor::release_worker_pools() {
  std::lock_guard<std::mutex> lock(pool_mutex_);
  pools_.clear();
}

std::size_t StripCompositor::cached_image_count() const { return caches_->image_count(); }

std::size_t StripCompositor::cached_raster_count() const { return caches_->raster_count(); }

std::size_t StripCompositor::cached_source_count() const { return caches_->source_count(); }

std::uint64_t StripCompositor::cached_bytes() const { return caches_->bytes(); }

// Removes the source from the worker's scratch and from the shared caches, in both only if it is
// this very object. The caller's own pointer keeps it usable.
void CompositorInternals::forget_raster_source(StripCompositor& c,
                                               const std::shared_ptr<ItemRasterSource>& src,
                                               const SourceSignature& sig, SourceScratch* scratch) {
  if (!src || !sig.valid) return;
  if (scratch)
    scratch->sources.remove_if([&](const SourceScratch::Open& open) {
      return open.signature == sig.text && open.source == src;
    });
  c.caches_->forget_source(sig.text, src);
}

// Makes later raster_source calls with this scratch answer null for the signature. The source is
// forgotten first, because raster_source searches the open sources before these keys and would
// still find it.
void CompositorInternals::remember_full_load_source(StripCompositor& c,
                                                    const std::shared_ptr<ItemRasterSource>& src,
                                                    const SourceSignature& sig,
                                                    SourceScratch* scratch) {
  forget_raster_source(c, src, sig, scratch);
  if (!src || sig.text.empty() || !scratch) return;
  auto& keys = scratch->full_load_keys;
  // A second copy of a key would take one of the 16 places and push another source's key out
  // early.
  if (std::find(keys.begin(), keys.end(), sig.text) != keys.end()) return;
  if (keys.size() > kScratchEntries - 1) keys.pop_front();
  keys.push_back(sig.text);
}

}  // namespace ryn
