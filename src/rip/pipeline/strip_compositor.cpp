// StripCompositor: strips, caches of decoded images, raster sources and classifications, ICC
// converters, annotations and white generation.

#include "rip/pipeline/strip_compositor.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <future>
#include <stdexcept>
#include <thread>

#include "core/ascii.h"
#include "core/large_buffer.h"
#include "core/logger.h"
#include "core/rip_cancelled_error.h"
#include "core/thread_pool.h"
#include "rip/engine/item_white.h"
#include "rip/engine/row_loops.h"
#include "rip/pipeline/compositor_internals.h"
#include "rip/pipeline/label_text.h"
#include "settings/rip_performance_parallelism.h"

namespace ryn {
namespace {

// An item larger than this in its full placed size, not its visible part, makes the whole strip
// serial. A 2048 x 2048 item is 4194304 pixels and goes serial; 2048 x 2047 does not.
constexpr std::uint64_t kSerialItemPixels = 4194303;  // 0x3FFFFF
// Clipped pixels summed over the strip's items; below this, automatic mode stays on one thread.
// Two items showing 512 x 512 each reach it exactly and may run in parallel.
constexpr std::uint64_t kParallelMinArea = 524288;    // 0x80000
// draw_annotations compares this whole text with the message of a caught error. If the two differ
// by a character, an inkless label fails the strip instead of being skipped.
constexpr const char* kEmptyMaskError =
    "Sheet annotation text rasterization failed: GDI produced an empty text mask";

// Sheet position of an item's visible part in source pixels; x1 and y1 are exclusive.
struct ClipRect {
  std::int64_t x0, y0, x1, y1;
};

// Edges that only touch do not intersect: columns 0..100 and 100..200 share no pixel, since 100 <
// 100 is false.
bool intersects(const ClipRect& a, const ClipRect& b) {
  return a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1;
}

}  // namespace

const char* compositor_stat_key(std::size_t i) {
  // Looked up by position, so an entry's place in the list matters; the unnamed slots must stay to
  // keep the later keys at their indices.
  static const char* const keys[kCompositorStatCount] = {"compose_calls",
                                                         "comp_items_seen",
                                                         "comp_items_blitted",
                                                         "comp_lowmem_items",
                                                         "comp_full_load_items",
                                                         "comp_pixels_written",
                                                         "comp_blit_ms",
                                                         "comp_source_open_ms",
                                                         "",
                                                         "",
                                                         "comp_source_read_ms",
                                                         "comp_image_load_ms",
                                                         "comp_icc_init_ms",
                                                         "comp_white_classify_ms",
                                                         "comp_white_classify_hits",
                                                         "comp_white_classify_misses",
                                                         "comp_color_convert_ms",
                                                         "comp_white_underbase_ms"};
  return i < kCompositorStatCount ? keys[i] : "";
}

// Case is ignored, and unset or unknown text means automatic: "OFF" turns parallel composing off,
// while "2" is no error and selects automatic.
ComposeParallelMode parse_compose_parallel_mode(const std::optional<std::string>& text) {
  if (!text) return ComposeParallelMode::automatic;
  const std::string v = to_ascii_lower(*text);
  if (v == "0" || v == "false" || v == "off" || v == "no" || v == "disable")
    return ComposeParallelMode::off;
  if (v == "1" || v == "true" || v == "on" || v == "yes" || v == "force")
    return ComposeParallelMode::force;
  return ComposeParallelMode::automatic;
}

// A requested thread count replaces both defaults. Otherwise items use the worker cap and bands
// use half the hardware threads, held to 2..8: 12 hardware threads give 6 band threads, 32 give 8.
// Both counts end at 16 at most, so a request for 24 becomes 16.
ComposeParallelism compose_parallelism_for(const RipRunEnvironment& environment) {
  ComposeParallelism p;
  p.mode = parse_compose_parallel_mode(environment.parallel_compose_items);
  const std::uint32_t requested = parse_compose_threads(environment.compose_threads);
  // A hardware count of 0 is taken as 2, which still yields 2 band threads after the clamp.
  const std::uint32_t hw = environment.hardware_threads == 0 ? 2 : environment.hardware_threads;
  p.item_threads = std::min<std::uint32_t>(requested != 0 ? requested : environment.worker_cap(), 16);
  p.band_threads =
      std::min<std::uint32_t>(requested != 0 ? requested : std::clamp<std::uint32_t>(hw / 2, 2, 8), 16);
  return p;
}

StripCompositor::StripCompositor(const StripCompositorConfig& config,
                                 std::shared_ptr<CompositorCaches> run_caches)
    : cfg_(config),
      access_(default_compositor_source_access()),
      caches_(run_caches ? run_caches
                         : std::make_shared<CompositorCaches>(program_source_image_budget())),
      caches_shared_(run_caches != nullptr) {
  // Paired with the detach in the destructor, because caches passed in by the caller can outlive
  // this compositor.
  caches_->attach_frontier(frontier_);
  OutputChannelMap map = cfg_.output_channel_map;
  if (map.empty())
    map = {OutputChannel::C, OutputChannel::M, OutputChannel::Y, OutputChannel::K,
           OutputChannel::W};
  map = normalize_output_channel_map(map);
  // The plane order of each strip is fixed here. If the normalized map is shorter than
  // channel_count, entries of 20 fill it up: 5 mapped channels with a count of 8 get 3 more. A
  // longer map is not cut.
  for (OutputChannel ch : map) channels_.push_back(static_cast<std::uint32_t>(ch));
  while (channels_.size() < cfg_.channel_count) channels_.push_back(20);
}

// The worker pools go before the converter sets, because pool tasks work through raw pointers into
// chunk_sets_.
StripCompositor::~StripCompositor() {
  caches_->detach_frontier(frontier_.get());
  release_worker_pools();
  chunk_sets_.clear();
  band_sets_.clear();
  if (shared_rgb_) shared_rgb_->reset();
  if (shared_cmyk_) shared_cmyk_->reset();
}

void StripCompositor::set_source_access(CompositorSourceAccess access) {
  access_ = std::move(access);
}

// A budget of 0 selects the default. With caches handed in by the caller, the change reaches
// everyone who shares them.
void StripCompositor::set_cache_byte_budget(std::uint64_t bytes) {
  caches_->set_byte_budget(bytes == 0 ? default_source_cache_budget() : bytes);
}

// Replaces the sheet and everything derived from it: row index, labels, caches and the row range
// of each source. items_in_strip returns pointers into sheet_, so no strip may be composing while
// this runs.
void StripCompositor::set_sheet_items(const Sheet& sheet) {
  sheet_ = sheet;
  item_index_.clear();
  for (std::size_t i = 0; i < sheet_.items.size(); ++i) {
    const SheetItem& it = sheet_.items[i];
    item_index_.push_back({i, it.y_in, it.y_in + it.height_in});
  }
  // Ordering by top edge lets items_in_strip stop at the first item that starts below the strip;
  // the two tie-breakers make the order fully determined.
  std::sort(item_index_.begin(), item_index_.end(),
            [](const ItemIndexEntry& a, const ItemIndexEntry& b) {
              if (a.top != b.top) return a.top < b.top;
              if (a.bottom != b.bottom) return a.bottom < b.bottom;
              return a.index < b.index;
            });
  labels_.clear();
  if (cfg_.annotations.item_labels_enabled || cfg_.annotations.sheet_label_enabled)
    // In the width the sheet plan reserved the labels' room with (and the preview shows), not
    // the canvas, which is wider by the choke pads.
    labels_ = layout_file_name_labels(sheet_, cfg_.annotations, cfg_.sheet_width_in);
  {
    std::lock_guard<std::mutex> lock(label_warn_mutex_);
    // One flag per label, cleared here so that an inkless label is reported once for each sheet.
    label_no_ink_reported_.assign(labels_.size(), 0);
  }
  reset_caches();
  // A source used by several items gets one range that spans them all, so it counts as needed
  // until its last use. Uses at rows 0..300 and 900..1200 merge into 0..1200.
  std::unordered_map<std::string, SourceRows> source_rows;
  for (const SheetItem& it : sheet_.items) {
    // Rounded the same way as in compose_strip, so the recorded rows agree with the rows the item
    // is really placed on.
    const std::int64_t y = std::llround(static_cast<double>(it.y_in) * cfg_.src_dpi);
    const std::int64_t end = y + compose_size(it.height_in, cfg_.src_dpi);
    const std::string key = compositor_source_key(it.image_path, item_source_ref(it).page);
    const auto [at, fresh] = source_rows.try_emplace(key, SourceRows{y, end});
    if (!fresh) {
      at->second.first = std::min(at->second.first, y);
      at->second.end = std::max(at->second.end, end);
    }
  }
  // The frontier must have the new sheet's sources first, because the caches are then told the
  // keys read back from it.
  frontier_->start_sheet(std::move(source_rows), cfg_.strip_order);
  caches_->sheet_begins(frontier_->source_keys());
}

// Drops every converter built with the old settings; the ensure_ methods build new ones on next
// use. Both mutexes are taken in one scoped_lock, which cannot deadlock over their order.
void StripCompositor::set_icc_settings(const IccSettings& settings) {
  std::scoped_lock lock(converter_mutex_, converter_pool_mutex_);
  icc_ = settings;
  // Zeroed first, so that with ICC off, no output profile or a failed query no density from an
  // earlier profile survives. generate_strip_white falls back on this value when the configuration
  // gives none above 0.
  profile_color_density_max_ = 0.0f;
  if (icc_.enabled && !icc_.output_profile.empty()) {
    double tac = 0.0;
    std::string error;
    if (output_profile_tac(icc_.output_profile, tac, &error)) {
      profile_color_density_max_ = static_cast<float>(tac);
    } else {
      Logger::instance().log(LogLevel::WARN, "ICC profile color-density max unavailable: ", error);
    }
  }
  shared_rgb_.reset();
  shared_cmyk_.reset();
  rgb_init_error_.clear();
  cmyk_init_error_.clear();
  // The ensure_ methods try a build only once, so without clearing these flags the shared
  // converters would never be rebuilt after a settings change.
  rgb_init_attempted_ = cmyk_init_attempted_ = false;
  chunk_sets_.clear();
  band_sets_.clear();
}

void StripCompositor::set_profiling(bool on) { profiling_.store(on, std::memory_order_relaxed); }

void StripCompositor::reset_stats() {
  std::lock_guard<std::mutex> lock(counter_mutex_);
  counters_.fill(0);
}

CompositorStats StripCompositor::stats_snapshot() const {
  std::lock_guard<std::mutex> lock(counter_mutex_);
  return counters_;
}

// Does nothing, and takes no lock, while profiling is off. Timing callers here pass differences of
// steady_ns, so those counters add up nanoseconds.
void StripCompositor::add_stat(CompositorStat counter, std::uint64_t amount) {
  if (!profiling() || amount == 0) return;
  std::lock_guard<std::mutex> lock(counter_mutex_);
  counters_[static_cast<std::size_t>(counter)] += amount;
}

// Finds the items that overlap the strip's rows, measured in inches with exclusive ends. At 300
// dpi, row 300 with 300 rows covers 1.0 to 2.0 in: an item ending at 1.0 or starting at 2.0 is
// left out.
std::vector<const SheetItem*> StripCompositor::items_in_strip(std::uint32_t first_row,
                                                              std::uint32_t rows) const {
  const float dpi = static_cast<float>(cfg_.src_dpi);
  const float y0 = static_cast<float>(first_row) / dpi;
  // Added in 64 bits, so a strip near the top of the 32-bit range does not wrap to a small row.
  const float y1 = static_cast<float>(std::uint64_t{first_row} + rows) / dpi;
  std::vector<std::uint64_t> found;
  for (const ItemIndexEntry& e : item_index_) {
    // Only tops are sorted, so this test may end the loop, while bottoms have to be checked item
    // by item.
    if (e.top >= y1) break;
    if (e.bottom > y0) found.push_back(e.index);
  }
  // Back from top-edge order to the sheet's own item order, so overlapping items are composed in
  // the same sequence in every strip.
  std::sort(found.begin(), found.end());
  std::vector<const SheetItem*> out;
  for (std::uint64_t i : found)
    if (i < sheet_.items.size()) out.push_back(&sheet_.items[i]);
  return out;
}

// All planes start at zero, so pixels no item touches carry no ink. The uniformity plane is
// allocated only when white generation will use it; otherwise it stays empty.
ComposedStrip StripCompositor::new_strip(std::uint32_t width, std::uint32_t rows,
                                         std::int32_t y0) const {
  ComposedStrip s;
  s.width = width;
  s.rows = rows;
  s.y0 = y0;
  s.channels = channels_;
  s.plane_count = static_cast<std::uint32_t>(channels_.size());
  const std::size_t len = std::size_t{width} * rows;
  s.planes.resize(channels_.size());
  for (std::vector<std::uint8_t>& plane : s.planes) assign_large(plane, len, std::uint8_t{0});
  assign_large(s.spot_white_marker, len, std::uint8_t{0});
  if (tracks_item_white_uniform()) assign_large(s.item_white_uniform, len, std::uint8_t{0});
  return s;
}

bool StripCompositor::tracks_item_white_uniform() const {
  return cfg_.white_ink_limit_enabled &&
         (cfg_.white_generation_mode == WhiteGenerationMode::Auto ||
          cfg_.white_generation_mode == WhiteGenerationMode::Alpha);
}

// Composes the given rows of the sheet: picks the items, decides between serial and parallel,
// draws the items, then the labels, then generates white. Zero rows means the configured strip
// height. Needs set_sheet_items first. Items are split over threads only if at least two are
// visible, none overlap and none is too large; each way of running ends in compose_item_chunk.
ComposedStrip StripCompositor::compose_strip(std::uint32_t y0, std::uint32_t rows) {
  if (rows == 0) rows = cfg_.strip_h_px;
  add_stat(CompositorStat::compose_calls, 1);
  const std::uint32_t width = cfg_.width_px;
  ComposedStrip strip = new_strip(width, rows, static_cast<std::int32_t>(y0));
  const std::vector<const SheetItem*> items = items_in_strip(y0, rows);
  add_stat(CompositorStat::comp_items_seen, items.size());
  const bool labels = cfg_.annotations.item_labels_enabled || cfg_.annotations.sheet_label_enabled;
  if (items.empty() && !labels) {
    // This early exit also comes before the frontier is told of the strip, as no source was read
    // for it.
    strip.item_white_uniform = {};  // no white generation reads it
    return strip;
  }
  Logger::instance().log(LogLevel::DEBUG, "StripCompositor: strip y=", y0, " h=", rows,
                         " items=", items.size());

  // Told how far the sheet's strips have come, the caches release the sources this strip was the
  // last to read once it is composed (or has failed).
  const auto end_row =
      static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{y0} + rows, UINT32_MAX));
  frontier_->note_strip_begin(y0, end_row);
  struct EndNote {
    StripFrontier* frontier;
    CompositorCaches* caches;
    std::uint32_t y0, end;
    // Runs on every way out, including exceptions, so each noted begin gets its end. The end is
    // noted before the release, which depends on how far the strips have come.
    ~EndNote() {
      frontier->note_strip_end(y0, end);
      caches->release_finished();
    }
  } end_note{frontier_.get(), caches_.get(), y0, end_row};

  // Plan: serial unless non-overlapping items with enough clipped area.
  const std::uint32_t dpi = cfg_.src_dpi;
  bool serial = false;
  std::vector<const SheetItem*> clipped_items;
  std::vector<ClipRect> clips;
  std::uint64_t area = 0;
  for (const SheetItem* it : items) {
    const std::int64_t x = std::llround(static_cast<double>(it->x_in) * dpi);
    const std::int64_t y = std::llround(static_cast<double>(it->y_in) * dpi);
    const std::uint32_t w = compose_size(it->width_in, dpi), h = compose_size(it->height_in, dpi);
    // Leaving the loop here leaves clipped_items incomplete, which has no effect because the
    // serial path walks items instead.
    if (std::uint64_t{w} * h > kSerialItemPixels) {
      serial = true;
      break;
    }
    ClipRect r{std::max<std::int64_t>(x, 0), std::max<std::int64_t>(y, y0),
               std::min<std::int64_t>(x + w, width),
               std::min<std::int64_t>(y + h, std::int64_t{y0} + rows)};
    // The inch-based search can return an item that rounds to no pixel in this strip; it must not
    // count towards the area or the thread split.
    if (r.x0 >= r.x1 || r.y0 >= r.y1) continue;
    clipped_items.push_back(it);
    clips.push_back(r);
    area += static_cast<std::uint64_t>((r.x1 - r.x0) * (r.y1 - r.y0));
  }
  // Chunks write to the same strip without locking each other out, so two overlapping items on
  // different threads would touch the same pixels in no fixed order.
  for (std::size_t i = 0; !serial && i < clips.size(); ++i)
    for (std::size_t j = i + 1; !serial && j < clips.size(); ++j)
      if (intersects(clips[i], clips[j])) serial = true;
  if (clipped_items.size() < 2) serial = true;
  std::uint32_t threads = 1;
  if (!serial) {
    const ComposeParallelism& parallel = cfg_.parallelism;
    if (parallel.mode != ComposeParallelMode::off &&
        !(parallel.mode == ComposeParallelMode::automatic && area < kParallelMinArea)) {
      // Never more threads than visible items: 8 item threads with 3 items give 3. Forced mode
      // skips the area test but not the serial conditions above.
      threads = std::max<std::uint32_t>(
          1, std::min<std::uint32_t>(parallel.item_threads,
                                     static_cast<std::uint32_t>(clipped_items.size())));
    }
  }
  // The probe has the last word on the thread count and also tells whether to load a source up
  // front.
  const SharedSourceProbeResult probe = shared_source_full_load_probe(items, threads, access_, cfg_.refused_overrides);
  threads = probe.threads;
  // Loading the first item's image here, before anything is drawn, makes an unreadable source fail
  // with its path in the message. With no valid signature the load is skipped and left to the item
  // itself.
  if (probe.preload && !items.empty()) {
    const SheetItem& first = *items.front();
    // A negative page index becomes 0; cast directly it would turn into a huge page number.
    const SourceSignature sig = source_signature(
        first.image_path, static_cast<std::uint32_t>(std::max(0, first.page_index)));
    if (sig.valid) {
      const std::uint64_t t0 = profiling() ? steady_ns() : 0;
      try {
        loaded_image(item_source_ref(first), sig);
      } catch (const RipCancelledError&) {
        throw;  // a source stopped because the program is ending: not a failure to report
      } catch (const std::exception& e) {
        Logger::instance().log(LogLevel::ERROR, "StripCompositor: cannot render source '",
                               first.image_path, "': ", e.what());
        throw std::runtime_error("StripCompositor: cannot render source '" + first.image_path +
                                 "': " + e.what());
      }
      if (profiling()) add_stat(CompositorStat::comp_image_load_ms, steady_ns() - t0);
    }
  }

  if (threads < 2 || serial) {
    SourceScratch scratch;
    // With a null converter set the ensure_ methods use the converters shared by the whole
    // compositor, under their mutex.
    compose_item_chunk(*this, items, 0, items.size(), nullptr, scratch, strip);
  } else if (probe.uses_wic_sources) {
    // Held until all chunks are done, so two strips composed at once cannot use the same pool or
    // converter set. Chunk i gets pool i and set i, which leaves each set to a single thread at a
    // time.
    std::scoped_lock locks(pool_mutex_, chunk_mutex_);
    while (pools_.size() < threads) pools_.push_back(std::make_unique<ThreadPool>(1, 1));
    CompositorInternals::grow_chunk_sets(*this, threads);
    std::vector<std::future<void>> futures;
    std::exception_ptr first_error;
    const std::uint64_t count = clipped_items.size();
    for (std::uint32_t i = 0; i < threads; ++i) {
      // Splits the items into contiguous runs whose sizes differ by at most one: 7 items on 3
      // threads give 0..2, 2..4 and 4..7.
      const std::size_t a = static_cast<std::size_t>(count * i / threads);
      const std::size_t b = static_cast<std::size_t>(count * (i + 1) / threads);
      ConverterSet* set = chunk_sets_[i].get();
      try {
        futures.push_back(pools_[i]->submit([this, &clipped_items, a, b, set, &strip]() {
          thread_local SourceScratch scratch;
          // The thread_local scratch outlives the strip, so sources that are finished with are
          // dropped from it before it is used again.
          forget_finished_sources(scratch);
          compose_item_chunk(*this, clipped_items, a, b, set, scratch, strip);
        }));
      } catch (...) {
        // The error is kept rather than thrown at once, because chunks already submitted still
        // refer to strip and clipped_items on this stack.
        first_error = std::current_exception();
        break;
      }
    }
    std::exception_ptr chunk_error;
    // Every future is waited for even after one has failed, for the same reason. The first chunk
    // error is then rethrown ahead of a submit error.
    for (auto& f : futures) {
      try {
        f.get();
      } catch (...) {
        if (!chunk_error) chunk_error = std::current_exception();
      }
    }
    if (chunk_error) std::rethrow_exception(chunk_error);
    if (first_error) std::rethrow_exception(first_error);
  } else {
    std::lock_guard<std::mutex> lock(chunk_mutex_);
    CompositorInternals::grow_chunk_sets(*this, threads);
    const auto count = static_cast<std::uint32_t>(clipped_items.size());
    // Items stand in for rows here: a and b bound the chunk's items and i, the chunk number, picks
    // its converter set. Scratch lasts for one chunk only.
    const auto chunk = [&](std::uint32_t a, std::uint32_t b, std::uint32_t i) {
      SourceScratch scratch;
      compose_item_chunk(*this, clipped_items, a, b, chunk_sets_[i].get(), scratch, strip);
    };
    parallel_for_rows(count, threads, chunk, RowLoopOwner::compose);
  }
  // Labels go in before white is generated, so the white step sees their ink as well as the
  // items'.
  draw_annotations(strip);
  generate_strip_white(strip);
  return strip;
}

// Size of an item on a canvas of its own with halo pixels on each side: a 600 x 300 pixel item
// with a halo of 20 gives 640 x 340. Sums are made in 64 bits so that a too large result is thrown
// as an error instead of wrapping.
LocalPlacementSize StripCompositor::local_placement_size(const SheetItem& item,
                                                         std::uint32_t halo) const {
  // Written as !(x > 0) to refuse zero and negative sizes alike; NaN and infinity already fail the
  // isfinite test.
  if (!std::isfinite(item.width_in) || !std::isfinite(item.height_in) || !(item.width_in > 0) ||
      !(item.height_in > 0))
    throw std::invalid_argument(
        "StripCompositor: local placement dimensions must be finite and positive");
  if (cfg_.src_dpi == 0)
    throw std::invalid_argument("StripCompositor: local placement source DPI must be non-zero");
  const std::uint64_t w = std::uint64_t{compose_size(item.width_in, cfg_.src_dpi)} + 2ull * halo;
  const std::uint64_t h = std::uint64_t{compose_size(item.height_in, cfg_.src_dpi)} + 2ull * halo;
  if (w > UINT32_MAX || h > UINT32_MAX)
    throw std::length_error("StripCompositor: local placement dimensions exceed uint32 range");
  return {static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), halo};
}

// Composes rows of a single item on its own canvas, with white but without labels, frontier notes
// or threads. first_row counts from the top of the canvas, margin included.
ComposedStrip StripCompositor::compose_local_placement(const SheetItem& item, std::uint32_t margin,
                                                       std::uint32_t first_row,
                                                       std::uint32_t rows) {
  const LocalPlacementSize size = local_placement_size(item, margin);
  // The order matters: once first_row is known to be below the height, the subtraction cannot
  // wrap, and first_row + rows, which could overflow, is never formed.
  if (rows == 0 || first_row >= size.height || size.height - first_row < rows)
    throw std::invalid_argument("StripCompositor: local placement strip bounds are invalid");
  ComposedStrip strip = new_strip(size.width, rows, static_cast<std::int32_t>(first_row));
  strip.local_width = size.width;
  strip.local_height = size.height;
  strip.local_margin = margin;
  SheetItem local = item;
  // Only the copy is moved. Dividing by the dpi undoes the later scaling: a margin of 30 at 300
  // dpi is 0.1 in and lands on pixel 30 again.
  local.x_in = local.y_in = static_cast<float>(margin) / static_cast<float>(cfg_.src_dpi);
  SourceScratch scratch;
  compose_item_into_strip(*this, local, strip, nullptr, scratch);
  generate_strip_white(strip);
  return strip;
}

// ---------------------------------------------------------------- converters

bool StripCompositor::ensure_rgb_converter(ConverterSet* set, std::string& error) {
  // Each converter is tried once and its outcome kept, so a bad profile costs one attempt and
  // later calls return the stored error. A caller's own set is used without a lock and must not be
  // shared between threads; a null set means the shared converter.
  if (!icc_.enabled || icc_.output_profile.empty()) {
    error = "ICC disabled or output profile is empty";
    return false;
  }
  auto build = [this](std::unique_ptr<IccConverter>& conv, std::string& text) {
    auto c = std::make_unique<IccConverter>();
    std::string e;
    if (c->create_rgb_to_output_transform(icc_, &e)) {
      conv = std::move(c);
      text.clear();
    } else {
      // Failure leaves the converter null and always stores some text, so the caller has a reason
      // to report.
      text = e.empty() ? "RGB->CMYK ICC init failed" : e;
    }
  };
  const std::uint64_t t0 = profiling() ? steady_ns() : 0;
  bool ok;
  if (set) {
    if (!set->rgb_attempted) {
      set->rgb_attempted = true;
      build(set->rgb, set->rgb_error);
    }
    ok = set->rgb != nullptr;
    if (!ok) error = set->rgb_error;
  } else {
    // The build happens under the lock, so threads arriving meanwhile wait for its result instead
    // of building a second one.
    std::lock_guard<std::mutex> lock(converter_mutex_);
    if (!rgb_init_attempted_) {
      rgb_init_attempted_ = true;
      build(shared_rgb_, rgb_init_error_);
    }
    ok = shared_rgb_ != nullptr;
    if (!ok) error = rgb_init_error_;
  }
  (void)t0;
  return ok;
}

// Works like ensure_rgb_converter, with its own flags and error text, but also requires a CMYK
// input profile; RGB can therefore be available while CMYK is not.
bool StripCompositor::ensure_cmyk_converter(ConverterSet* set, std::string& error) {
  if (!icc_.enabled || icc_.output_profile.empty() || icc_.input_cmyk_profile.empty()) {
    error = "ICC disabled or CMYK/output profile is empty";
    return false;
  }
  auto build = [this](std::unique_ptr<IccConverter>& conv, std::string& text) {
    auto c = std::make_unique<IccConverter>();
    std::string e;
    if (c->create_cmyk_to_output_transform(icc_, &e)) {
      conv = std::move(c);
      text.clear();
    } else {
      text = e.empty() ? "CMYK->CMYK ICC init failed" : e;
    }
  };
  bool ok;
  if (set) {
    if (!set->cmyk_attempted) {
      set->cmyk_attempted = true;
      build(set->cmyk, set->cmyk_error);
    }
    ok = set->cmyk != nullptr;
    if (!ok) error = set->cmyk_error;
  } else {
    std::lock_guard<std::mutex> lock(converter_mutex_);
    if (!cmyk_init_attempted_) {
      cmyk_init_attempted_ = true;
      build(shared_cmyk_, cmyk_init_error_);
    }
    ok = shared_cmyk_ != nullptr;
    if (!ok) error = cmyk_init_error_;
  }
  return ok;
}

// ---------------------------------------------------------------- annotations and white

void StripCompositor::draw_annotations(ComposedStrip& strip) {
  const bool enabled = cfg_.annotations.item_labels_enabled || cfg_.annotations.sheet_label_enabled;
  if (!enabled || strip.width == 0 || strip.rows == 0 || cfg_.src_dpi == 0) return;
  const double dpi = cfg_.src_dpi;
  // Strip bounds in 64 bits, to compare with label positions that may be negative or lie far down
  // the sheet.
  const std::int64_t s0 = strip.y0, s1 = std::int64_t{strip.y0} + strip.rows;
  for (std::size_t index = 0; index < labels_.size(); ++index) {
    const SheetLabel& label = labels_[index];
    const std::int64_t left = std::llround(label.x_in * dpi);
    const std::int64_t top = std::llround(label.y_in * dpi);
    const std::uint32_t bw = compose_size(label.width_in, cfg_.src_dpi);
    const std::uint32_t bh = compose_size(label.height_in, cfg_.src_dpi);
    // Everything a label draws lies inside its box rows; boxes off this strip change nothing.
    if (top + bh <= s0 || top >= s1) continue;
    // The logo is drawn first because its width decides where the text begins; a width of 0 leaves
    // the text at the left edge of the box.
    const std::uint32_t logo_w = render_sheet_logo(strip, label, left, top, bw, bh);
    std::uint32_t offset = 0;
    if (logo_w > 0) {
      // The gap is half the font height, at least 0.01 in: a 0.2 in font at 300 dpi puts about 30
      // pixels between logo and text. The offset is capped at the box width, and at that point no
      // text is drawn.
      const std::uint32_t gap =
          compose_size(std::max(label.font_height_in / 2.0f, 0.01f), cfg_.src_dpi);
      offset = static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{logo_w} + gap, bw));
    }
    if (label.text.empty() || offset >= bw) continue;
    const int text_px = static_cast<int>(std::max<std::uint32_t>(
        5, compose_size(std::max(label.font_height_in, 0.01f), cfg_.src_dpi)));
    LabelMask mask;
    try {
      // Every strip the label touches renders the mask for the full box, not just its own rows, so
      // the letters line up across strip borders.
      mask = render_label_mask(label.text, label.font_family, text_px, bw - offset, bh, label.bold,
                               label.italic, label.underline);
    } catch (const std::runtime_error& e) {
      // A label whose text draws no ink at all is skipped; the sheet goes on.
      if (std::string(e.what()) != kEmptyMaskError) throw;
      // The flag is tested and set under the mutex, since strips may compose at the same time; the
      // message is logged after the lock is released.
      bool first = false;
      {
        std::lock_guard<std::mutex> lock(label_warn_mutex_);
        if (index < label_no_ink_reported_.size() && !label_no_ink_reported_[index]) {
          label_no_ink_reported_[index] = 1;
          first = true;
        }
      }
      if (first) {
        Logger::instance().log(LogLevel::WARN, "StripCompositor: label '", label.text,
                               "' drew no ink; skipping it");
      }
      continue;
    }
    // The colour is packed as 0xRRGGBB: 0x336699 gives 51, 102, 153.
    const std::uint8_t rgb[3] = {static_cast<std::uint8_t>((label.color_rgb >> 16) & 0xFF),
                                 static_cast<std::uint8_t>((label.color_rgb >> 8) & 0xFF),
                                 static_cast<std::uint8_t>(label.color_rgb & 0xFF)};
    std::uint8_t cmyk[4];
    rgb_to_cmyk_naive(rgb, cmyk, 1);
    // Centres the mask in the box: a 40 row mask in a 60 row box starts 10 rows down. A mask as
    // tall as the box or taller starts at the top.
    const std::int64_t mt =
        (std::int64_t{bh} - mask.height) > 0 ? top + (std::int64_t{bh} - mask.height) / 2 : top;
    const std::int64_t ml = left + offset;
    for (std::uint32_t y = 0; y < mask.height; ++y)
      for (std::uint32_t x = 0; x < mask.width; ++x) {
        const std::uint8_t g = mask.coverage[std::size_t{y} * mask.width + x];
        // Positions are sheet coordinates and may lie outside this strip; the loop does not clip
        // them but leaves that to stamp_max.
        if (g) strip.stamp_max(ml + x, mt + y, cmyk[0], cmyk[1], cmyk[2], cmyk[3], g);
      }
  }
}

std::uint32_t StripCompositor::render_sheet_logo(ComposedStrip& strip, const SheetLabel& label,
                                                 std::int64_t bx, std::int64_t by, std::uint32_t bw,
                                                 std::uint32_t bh) {
  return CompositorInternals::render_sheet_logo(*this, strip, label, bx, by, bw, bh);
}

// Lends the strip's planes to an ItemRaster by moving them, so no pixels are copied, runs white
// generation on it and moves them back. The planes are empty in between, so nothing else may read
// the strip meanwhile. item_white_uniform is used up and does not return.
void StripCompositor::generate_strip_white(ComposedStrip& strip) {
  const std::uint64_t t0 = profiling() ? steady_ns() : 0;
  ItemRaster raster;
  raster.width = strip.width;
  raster.height = strip.rows;
  raster.planes = std::move(strip.planes);
  for (std::uint32_t ch : strip.channels)
    raster.channel_roles.push_back(static_cast<std::int32_t>(ch));
  raster.protected_mask = std::move(strip.spot_white_marker);
  // The strip holds several items: each pixel takes its own item's uniformity, as that item's
  // raster answers it, not the strip's (whose answer would change with where its rows fall).
  raster.item_white_uniform = std::move(strip.item_white_uniform);
  ItemWhiteSettings s;
  s.white_generation_mode = cfg_.white_generation_mode;
  s.source_choke_enabled = cfg_.source_choke_enabled;
  s.white_choke_amount_px_at_300dpi = cfg_.white_choke_amount_px_at_300dpi;
  s.source_choke_strategy = static_cast<WhiteChokeStrategy>(cfg_.source_choke_strategy);
  s.white_ink_limit = cfg_.white_ink_limit_enabled;
  s.white_ink_start = cfg_.white_ink_start_pct;
  s.white_max = cfg_.white_max_pct;
  s.white_min = cfg_.white_min_pct;
  // A configured density above 0 wins; otherwise the limit read from the output profile applies,
  // which is 0 when none was read.
  s.color_density_max =
      cfg_.color_density_max > 0.0f ? cfg_.color_density_max : profile_color_density_max_;
  // On failure the planes and the marker are put back before rethrowing, so the caller's strip
  // keeps its buffers; base_white is set only on success.
  try {
    generate_item_white_channel(raster, static_cast<int>(cfg_.src_dpi), s);
  } catch (...) {
    strip.planes = std::move(raster.planes);
    strip.spot_white_marker = std::move(raster.protected_mask);
    throw;
  }
  strip.planes = std::move(raster.planes);
  strip.spot_white_marker = std::move(raster.protected_mask);
  strip.base_white = std::move(raster.white_before_generation);
  if (profiling()) add_stat(CompositorStat::comp_white_underbase_ms, steady_ns() - t0);
}

// ---------------------------------------------------------------- internals

ConverterSet* CompositorInternals::band_set(StripCompositor& c, std::size_t i) {
  // No bounds check: grow_band_sets must have been called with more than i first.
  return c.band_sets_[i].get();
}

// Only ever adds sets. Each one lives on the heap, so pointers taken earlier stay valid when the
// vector grows.
void CompositorInternals::grow_band_sets(StripCompositor& c, std::size_t n) {
  while (c.band_sets_.size() < n) c.band_sets_.push_back(std::make_unique<ConverterSet>());
}

ConverterSet* CompositorInternals::chunk_set(StripCompositor& c, std::size_t i) {
  return c.chunk_sets_[i].get();
}

// compose_strip calls this with chunk_mutex_ held, before it hands out any pointer to a set.
void CompositorInternals::grow_chunk_sets(StripCompositor& c, std::size_t n) {
  while (c.chunk_sets_.size() < n) c.chunk_sets_.push_back(std::make_unique<ConverterSet>());
}

}  // namespace ryn
