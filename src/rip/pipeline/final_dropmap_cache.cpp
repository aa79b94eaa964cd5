/*
 * Keeps finished drop-map bundles in memory under a byte budget and copies bundles into output
 * strips. get_or_build returns a ready bundle, waits for the thread that is building it, or
 * reserves the estimated bytes, builds outside the lock and turns the reservation into published
 * bytes. The budget limits published plus reserved bytes, and bundles no caller holds are evicted,
 * least recently used first. The strip assembler works apart from the cache: it checks a
 * placement, clips it to the strip's rows and copies it plane by plane.
 */
#include "rip/pipeline/final_dropmap_cache.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>

namespace ryn {
namespace {

constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

std::uint64_t bundle_add(std::uint64_t a, std::uint64_t b, const char* label) {
  return FinalDropMapCache::guarded_add(a, b, label);
}

}  // namespace

// ---------------------------------------------------------------- FinalDropMapBundle

void FinalDropMapBundle::validate() const {
  if (planes.empty()) throw std::invalid_argument("FinalDropMapBundle: no channel planes");
  const std::uint32_t w = planes.front().width;
  const std::uint32_t h = planes.front().height;
  if (w == 0 || h == 0) throw std::invalid_argument("FinalDropMapBundle: empty dimensions");
  // One byte per pixel: a 200 x 50 plane must hold exactly 10000 bytes.
  // DropMapStripAssembler::place computes row addresses from the width, so a shorter plane would
  // be read past its end.
  const std::uint64_t bytes = std::uint64_t{w} * h;
  for (const DropMap& p : planes) {
    if (p.width != w || p.height != h || p.data.size() != bytes) {
      throw std::invalid_argument("FinalDropMapBundle: channel dimensions or storage mismatch");
    }
  }
}

// Spare vector capacity is charged too. The cache adds this value when it publishes a bundle and
// subtracts it at eviction; the bundle is const in between, so both amounts agree.
std::uint64_t FinalDropMapBundle::byte_size() const {
  std::uint64_t metadata = sizeof(FinalDropMapBundle);
  for (std::size_t i = 0; i < planes.capacity(); ++i)
    metadata = bundle_add(metadata, sizeof(DropMap), "bundle metadata");
  std::uint64_t total = metadata;
  for (const DropMap& p : planes) total = bundle_add(total, p.data.capacity(), "bundle");
  return total;
}

std::uint64_t FinalDropMapBundle::estimate_bytes(std::uint32_t width, std::uint32_t height,
                                                 std::uint64_t channels) {
  if (width == 0 || height == 0 || channels == 0)
    throw std::invalid_argument("FinalDropMapBundle: cannot estimate empty dimensions");
  const std::uint64_t area = std::uint64_t{width} * height;
  if (area > kU64Max / channels)
    throw std::length_error("FinalDropMapBundle: estimated payload byte count overflow");
  const std::uint64_t payload = area * channels;
  if (channels > kU64Max / sizeof(DropMap))
    throw std::length_error("FinalDropMapBundle: estimated metadata byte count overflow");
  const std::uint64_t metadata =
      bundle_add(sizeof(FinalDropMapBundle), channels * sizeof(DropMap), "estimated metadata");
  return bundle_add(metadata, payload, "estimated payload");
}

std::uint64_t final_dropmap_cache_budget(const RipPerformanceSettings& settings) {
  return settings.final_dropmap_cache_mib == 0
             ? 268435456ull
             : std::uint64_t{settings.final_dropmap_cache_mib} * 1048576ull;
}

// ---------------------------------------------------------------- FinalDropMapCache

std::uint64_t FinalDropMapCache::guarded_add(std::uint64_t a, std::uint64_t b, const char* label) {
  if (a > kU64Max - b) {
    throw std::length_error(std::string("FinalDropMapCache: ") + label + " byte count overflow");
  }
  return a + b;
}

void FinalDropMapCache::throw_if_cancelled(const Cancelled& cancelled) const {
  if (cancelled && cancelled()) throw std::runtime_error("FinalDropMapCache: operation cancelled");
}

void FinalDropMapCache::note_peak() {
  const std::uint64_t accounted =
      guarded_add(stats_.published_bytes, stats_.reserved_bytes, "accounted");
  stats_.peak_bytes = std::max(stats_.peak_bytes, accounted);
}

// Called with mutex_ held. Evicts one bundle per round until the needed bytes fit; when it returns
// false, bundles evicted in earlier rounds stay evicted.
bool FinalDropMapCache::make_room(std::uint64_t needed, const std::string& building_key) {
  for (;;) {
    // The first test keeps the subtraction from wrapping. With budget 100, published 60 and
    // reserved 30, a request for 20 does not fit since 90 > 80; evicting a bundle of 15 leaves 75,
    // and it does.
    if (needed <= budget_ && guarded_add(stats_.published_bytes, stats_.reserved_bytes,
                                         "accounted") <= budget_ - needed) {
      return true;
    }
    auto victim = entries_.end();
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      const Entry& e = *it->second;
      // Only ready bundles held by the cache alone qualify. Callers get their copies under the
      // lock, so a count of 1 cannot rise meanwhile; evicting a bundle in use would free no
      // memory.
      if (it->first == building_key || e.state != 1 || !e.bundle || e.bundle.use_count() != 1)
        continue;
      if (victim == entries_.end() || e.last_use < victim->second->last_use) victim = it;
    }
    if (victim == entries_.end()) return false;
    const std::uint64_t b = victim->second->bundle->byte_size();
    if (b > stats_.published_bytes)
      throw std::logic_error("FinalDropMapCache: byte accounting underflow");
    ++stats_.evictions;
    stats_.published_bytes -= b;
    entries_.erase(victim);
  }
}

// Called with mutex_ held. The entry stays in the map in state 2, which make_room does not evict,
// so later callers find the stored error.
void FinalDropMapCache::fail_entry(Entry& entry, std::exception_ptr& error) {
  if (entry.reserved > stats_.reserved_bytes) {
    error = std::make_exception_ptr(
        std::logic_error("FinalDropMapCache: reservation accounting underflow"));
    std::uint64_t rebuilt = 0;
    for (const auto& [key, other] : entries_) {
      if (other.get() != &entry && other->state == 0)
        rebuilt = guarded_add(rebuilt, other->reserved, "rebuilt reservation");
    }
    stats_.reserved_bytes = rebuilt;
  } else {
    stats_.reserved_bytes -= entry.reserved;
  }
  entry.reserved = 0;
  entry.error = error;
  entry.state = 2;
  ++stats_.failures;
  entry.ready.notify_all();
}

std::shared_ptr<const FinalDropMapBundle> FinalDropMapCache::get_or_build(
    const std::string& key, std::uint64_t estimate, const Builder& builder,
    const Cancelled& cancelled) {
  if (key.empty()) throw std::invalid_argument("FinalDropMapCache: empty render key");
  if (!builder) throw std::invalid_argument("FinalDropMapCache: missing builder");
  if (estimate == 0) throw std::invalid_argument("FinalDropMapCache: zero byte estimate");
  // Refused before an entry exists, so this failure is not stored for the key and a later call may
  // try again.
  if (estimate > budget_)
    throw FinalDropMapCacheCapacityError("FinalDropMapCache: entry estimate exceeds cache budget");

  std::shared_ptr<Entry> entry;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    // The callback runs with mutex_ held, so it must not call back into this cache.
    throw_if_cancelled(cancelled);
    const auto found = entries_.find(key);
    if (found != entries_.end()) {
      // This copy keeps the entry and its condition variable alive while the wait releases the
      // lock, even if the entry is evicted before this thread wakes.
      const std::shared_ptr<Entry> e = found->second;
      while (e->state == 0) {
        ++stats_.waits;
        // The timeout lets a waiting caller notice cancellation even while the builder runs on.
        // The waits counter counts these rounds, so one caller can add many.
        e->ready.wait_for(lock, std::chrono::milliseconds(10));
        throw_if_cancelled(cancelled);
      }
      if (e->state == 2) std::rethrow_exception(e->error);
      ++stats_.hits;
      e->last_use = ++use_clock_;
      return e->bundle;
    }
    if (!make_room(estimate, key)) {
      throw FinalDropMapCacheCapacityError("FinalDropMapCache: budget is pinned by active entries");
    }
    entry = std::make_shared<Entry>();
    entry->reserved = estimate;
    entry->last_use = ++use_clock_;
    entries_.emplace(key, entry);
    stats_.reserved_bytes = guarded_add(stats_.reserved_bytes, estimate, "reservation");
    ++stats_.misses;
    note_peak();
  }

  try {
    throw_if_cancelled(cancelled);
    // Runs without the lock, so other keys can be served meanwhile. The builder must not request
    // its own key, as it would wait for itself.
    FinalDropMapBundle built = builder();
    built.validate();
    const std::uint64_t actual = built.byte_size();
    auto bundle = std::make_shared<const FinalDropMapBundle>(std::move(built));
    std::lock_guard<std::mutex> lock(mutex_);
    // The estimate can be too low, for instance when vectors hold spare capacity. Estimate 100 and
    // actual 120 reserve 20 more; with actual 80 the full 100 is released below and 80 published.
    if (actual > entry->reserved) {
      const std::uint64_t growth = actual - entry->reserved;
      if (!make_room(growth, key)) {
        throw FinalDropMapCacheCapacityError(
            "FinalDropMapCache: built entry exceeds available cache budget");
      }
      stats_.reserved_bytes = guarded_add(stats_.reserved_bytes, growth, "reservation growth");
      entry->reserved = actual;
    }
    if (entry->reserved > stats_.reserved_bytes)
      throw std::logic_error("FinalDropMapCache: reservation underflow");
    stats_.reserved_bytes -= entry->reserved;
    stats_.published_bytes = guarded_add(stats_.published_bytes, actual, "published");
    entry->reserved = 0;
    entry->bundle = bundle;
    entry->state = 1;
    entry->last_use = ++use_clock_;
    ++stats_.builds;
    note_peak();
    entry->ready.notify_all();
    return bundle;
  } catch (...) {
    std::exception_ptr error = std::current_exception();
    {
      // The try block's lock was released during unwinding, so the mutex can be taken again here.
      std::lock_guard<std::mutex> lock(mutex_);
      fail_entry(*entry, error);
    }
    std::rethrow_exception(error);
  }
}

FinalDropMapCache::Stats FinalDropMapCache::stats() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stats_;
}

// ---------------------------------------------------------------- DropMapStripAssembler

DropMapStripAssembler::DropMapStripAssembler(std::uint32_t sheet_width, std::uint32_t sheet_height,
                                             std::uint32_t strip_y0, std::uint32_t strip_rows,
                                             std::uint32_t channel_count)
    : sheet_width_(sheet_width),
      sheet_height_(sheet_height),
      strip_y0_(strip_y0),
      strip_rows_(strip_rows) {
  // strip_y0 is tested first so that sheet_height - strip_y0 cannot wrap. On a sheet of 1000 rows,
  // a strip from 900 may have 100 rows but not 101.
  if (sheet_width == 0 || sheet_height == 0 || strip_rows == 0 || channel_count == 0 ||
      strip_y0 >= sheet_height || strip_rows > sheet_height - strip_y0) {
    throw std::invalid_argument("DropMapStripAssembler: invalid strip geometry");
  }
  planes_.resize(channel_count);
  for (DropMap& p : planes_) {
    p.width = sheet_width;
    p.height = strip_rows;
    p.allocate();
  }
}

std::int64_t DropMapStripAssembler::guarded_coordinate_add(std::int64_t a, std::int64_t b,
                                                           const char* axis) {
  std::int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) {
    throw std::invalid_argument(std::string("DropMapStripAssembler: ") + axis +
                                " coordinate overflow");
  }
  return sum;
}

void DropMapStripAssembler::place(const FinalDropMapBundle& bundle, std::int64_t x, std::int64_t y,
                                  std::uint32_t token) {
  bundle.validate();
  if (token == std::numeric_limits<std::uint32_t>::max())
    throw std::invalid_argument("DropMapStripAssembler: placement token exceeds owner range");
  // After take_planes the count here is 0, so further placements are refused as well.
  if (bundle.planes.size() != planes_.size())
    throw std::invalid_argument("DropMapStripAssembler: channel count mismatch");
  const std::int64_t x_end = guarded_coordinate_add(x, bundle.width(), "x");
  const std::int64_t y_end = guarded_coordinate_add(y, bundle.height(), "y");
  // The whole bundle must lie on the sheet, even its rows outside this strip. This also keeps each
  // copied row within one row of the plane.
  if (x < 0 || y < 0 || x_end > sheet_width_ || y_end > sheet_height_)
    throw std::invalid_argument("DropMapStripAssembler: placement is clipped by sheet bounds");
  // A bundle at y 80 with height 40 against a strip covering 100 to 150 leaves 100 to 120: its
  // rows 20 to 39 go to strip rows 0 to 19.
  const std::int64_t top = std::max<std::int64_t>(y, strip_y0_);
  const std::int64_t bottom = std::min<std::int64_t>(y_end, std::int64_t{strip_y0_} + strip_rows_);
  if (bottom <= top) return;
  for (const Rect& r : placed_) {
    // Ranges are half-open, so rectangles that only touch are allowed. The test comes before the
    // first copy, so a refused placement leaves the strip unchanged.
    if (x < r.x1 && r.x0 < x_end && top < r.y1 && r.y0 < bottom)
      throw std::runtime_error("DropMapStripAssembler: overlapping placement rectangles");
  }
  placed_.push_back({x, x_end, top, bottom});
  const std::size_t w = bundle.width();
  for (std::int64_t row = top; row < bottom; ++row) {
    for (std::size_t c = 0; c < planes_.size(); ++c) {
      const std::uint8_t* from =
          bundle.planes[c].data.data() + static_cast<std::size_t>(row - y) * w;
      std::uint8_t* to = planes_[c].data.data() +
                         static_cast<std::size_t>(row - strip_y0_) * sheet_width_ +
                         static_cast<std::size_t>(x);
      std::memcpy(to, from, w);
      copied_bytes_ += w;
    }
  }
}

// Counts allocated capacity, including the list of placed rectangles, which gains one for each
// placement that reaches the strip.
std::uint64_t DropMapStripAssembler::memory_bytes() const {
  auto add = [](std::uint64_t a, std::uint64_t b) {
    if (a > kU64Max - b)
      throw std::length_error("DropMapStripAssembler: memory byte count overflow");
    return a + b;
  };
  std::uint64_t total = sizeof(DropMapStripAssembler);
  total = add(total, std::uint64_t{planes_.capacity()} * sizeof(DropMap));
  for (const DropMap& p : planes_) total = add(total, p.data.capacity());
  total = add(total, std::uint64_t{placed_.capacity()} * sizeof(Rect));
  return total;
}

}  // namespace ryn
