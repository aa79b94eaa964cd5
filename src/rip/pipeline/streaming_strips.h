#pragma once

// The units of work of a streaming sheet RIP: compose a strip with its halo rows, screen every
// channel of it (on the sheet's channel pool when parallel), crop the halo away and pack the
// drop maps for the file (all on the RIP task); and the schedule that overlaps composing,
// screening and writing of consecutive strips (at most three strips in flight; only the sheet
// thread writes the file, strictly in order, so packing strip k+1 overlaps writing strip k).

#include <cstdint>
#include <exception>
#include <mutex>
#include <vector>

#include "rip/engine/rip_engine.h"
#include "rip/pipeline/hoson_writer.h"
#include "rip/pipeline/composed_strip.h"
#include "rip/pipeline/sheet_run_context.h"

namespace ryn {

struct PreparedStreamingStrip {
  std::uint32_t strip_y = 0;
  std::uint32_t strip_h = 0;
  std::uint32_t device_y0 = 0;
  std::uint32_t process_y0 = 0;
  std::uint32_t process_h = 0;
  std::uint32_t crop_top = 0;
  std::uint32_t crop_rows = 0;
  bool crop = false;
  std::uint64_t process_pixels = 0;
  std::int64_t compose_ns = 0;
  std::int64_t occupancy_ns = 0;
  std::vector<std::vector<std::uint8_t>> stage_planes;
  ComposedStrip composed;
  std::vector<std::uint8_t> occupancy;
  std::vector<std::uint8_t> light_protection;
  std::vector<std::uint8_t> film;  // where something is printed, when a table inks 0
};

struct StreamingStripResult {
  std::uint32_t strip_y = 0;
  std::uint32_t strip_h = 0;
  std::uint32_t device_y0 = 0;
  std::uint64_t source_strip_pixels = 0;
  std::uint64_t device_channel_pixels = 0;
  std::int64_t compose_ns = 0;
  std::int64_t occupancy_ns = 0;
  std::int64_t choke_context_ns = 0;
  std::vector<std::int64_t> channel_ns;
  std::vector<std::vector<std::uint8_t>> stage_planes;
  std::uint32_t device_rows = 0;  // rows of the strip's maps
  std::vector<DropMap> maps;        // empty once packed, unless the stage probe reads them
  // The maps packed for the file by the RIP task; the sheet thread only writes them. A packing
  // failure is carried here so that the sheet thread closes the stream before it rethrows.
  PackedDropmapStrip packed;
  std::exception_ptr pack_error;
};

// Storage a strip hands back when it is done with it (packed rows once written, drop maps once
// packed, the choke context once screened), so that the next strip reuses it instead of faulting
// in fresh memory.
template <class T>
class ReusePool {
 public:
  // Storage given back earlier, or a fresh empty object.
  T take() {
    std::lock_guard lock(mutex_);
    if (free_.empty()) return T{};
    T item = std::move(free_.back());
    free_.pop_back();
    return item;
  }
  void give(T item) {
    std::lock_guard lock(mutex_);
    free_.push_back(std::move(item));
  }

 private:
  std::mutex mutex_;
  std::vector<T> free_;
};
using PackedStripPool = ReusePool<PackedDropmapStrip>;
using DropMapPool = ReusePool<DropMap>;
using ChokeContextPool = ReusePool<ChokeContext>;

struct ChannelRipResult {
  DropMap map;
  std::int64_t elapsed_ns = 0;
};

// What the strip tasks of one sheet share, by reference; owned by the sheet RIP.
struct StreamingStripContext : SheetRunContext {
  explicit StreamingStripContext(const SheetRunContext& shared) : SheetRunContext(shared) {}
  std::uint32_t width = 0;       // canvas width in source pixels
  std::uint32_t total_rows = 0;  // canvas height in source rows
  std::uint32_t halo = 0;
  std::uint32_t pipeline_depth = 3;
  bool random_access = true;  // false: strips bottom first (stage-hash runs)
  std::vector<RipEngine::ProcessScratch>* scratches = nullptr;  // one per channel
  RipEngine::ProcessScratch* sequential_scratch = nullptr;
  std::vector<std::uint8_t>* zero_plane = nullptr;
  std::uint32_t* rows_written = nullptr;
  PackedStripPool* packed_pool = nullptr;  // null: every strip packs into fresh storage
  DropMapPool* map_pool = nullptr;         // null: every strip screens into fresh maps
  ChokeContextPool* choke_pool = nullptr;  // null: every strip builds a fresh choke context
};

void announce_streaming_strip(const StreamingStripContext& ctx, std::uint64_t position);
std::uint64_t streaming_strip_index(const StreamingStripContext& ctx, std::uint64_t position);
PreparedStreamingStrip compose_streaming_strip(const StreamingStripContext& ctx,
                                               std::uint64_t index);
StreamingStripResult rip_streaming_strip(const StreamingStripContext& ctx,
                                         PreparedStreamingStrip strip);
// Packs a screened strip's maps for the file into `result.packed` (storage from the pool);
// runs at the end of rip_streaming_strip, on the RIP task.
void pack_streaming_strip(const StreamingStripContext& ctx, StreamingStripResult& result);
// Writes a packed strip to the file; only the sheet thread calls this.
void write_streaming_strip(const StreamingStripContext& ctx, StreamingStripResult& result);
// Runs every strip of the sheet through compose, RIP and write (sequential or overlapped).
void run_streaming_schedule(const StreamingStripContext& ctx);

}  // namespace ryn
