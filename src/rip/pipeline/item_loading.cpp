// Item loading and placement: maps one placed item into a strip, chooses between the
// full-load path (decoded image, prepared raster or full-load band kernel) and the low-memory
// row path (only the source rows the strip needs), and blits prepared rasters.

#include <algorithm>
#include <cmath>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include "core/logger.h"
#include "core/rip_cancelled_error.h"
#include "rip/engine/row_loops.h"
#include "rip/pipeline/compositor_internals.h"
#include "rip/pipeline/rip_diagnostics.h"
#include "settings/rip_performance_parallelism.h"

namespace ryn {
namespace {

// Control enters at compose_item_into_strip, which cuts the item down to the strip's rows, checks
// that its file is unchanged and opens a raster source. A large unrotated source with native rows
// goes through compose_low_memory; when that returns false, or does not apply, the item falls
// through to a kept raster, then a newly prepared one, then the band kernel on the decoded image.
// Both kernel ways build an ItemBandContext in the same order, make_item_plan and then
// setup_item_color, and end in run_bands. Sources, images and rasters are held by the compositor
// between strips, so a shareable source is used under its own lock.
constexpr std::uint64_t kLargeSourcePixels = 4194304;   // more than 0x3FFFFF
constexpr std::uint64_t kWicFullLoadBytes = 805306368;  // 768 MiB

// The item's rectangle in sheet pixels. The origin is signed because an item may start above or
// left of the sheet.
struct DeviceRect {
  std::int64_t x0 = 0, y0 = 0;
  std::uint32_t w = 1, h = 1;
};

// Widens to double before multiplying and rounds halves away from zero: 1.5 inches at 300 dpi
// gives 450. Position and size are rounded separately.
DeviceRect device_rect(const SheetItem& item, std::uint32_t dpi) {
  DeviceRect r;
  r.x0 = std::llround(static_cast<double>(item.x_in) * dpi);
  r.y0 = std::llround(static_cast<double>(item.y_in) * dpi);
  r.w = compose_size(item.width_in, dpi);
  r.h = compose_size(item.height_in, dpi);
  return r;
}

// Decides between reading rows and loading whole. A PDF is always large; other sources need at
// least 4194304 pixels, for example 2048 x 2048. A WIC source must also exceed 768 MiB: 10000 x
// 10000 with 4 channels is 400,000,000 bytes and is loaded whole, while 15000 x 15000 is
// 900,000,000 and counts as large.
bool is_large_source(const LoadedImage& meta, bool wic) {
  if (meta.kind == image_kind::kPdf) return true;
  const std::uint64_t px = std::uint64_t{meta.width} * meta.height;
  if (px < kLargeSourcePixels) return false;
  if (wic) {
    const std::uint64_t bytes = px * std::max<std::uint64_t>(1, meta.channel_count);
    if (bytes <= kWicFullLoadBytes) return false;
  }
  return true;
}

// Called once for each run_bands call, with the bands already summed, so band threads do not touch
// the compositor's statistics through it.
void add_chunk_stats(StripCompositor& c, const ComposeRowChunkStats& s) {
  CompositorInternals::add_stat(c, CompositorStat::comp_pixels_written, s.pixels_written);
  CompositorInternals::add_stat(c, CompositorStat::comp_color_convert_ms, s.color_convert_ns);
  CompositorInternals::add_stat(c, CompositorStat::comp_icc_init_ms, s.icc_init_ns);
}

// Runs the band kernel over [r0, r1): on this thread with the caller's set, or split into
// parallel row bands when the strip itself is composed serially.
void run_bands(StripCompositor& c, ItemBandContext& ctx, std::uint32_t r0, std::uint32_t r1,
               ConverterSet* set) {
  // A caller with its own set is one of several workers already, so its rows are not split again.
  if (set) {
    add_chunk_stats(c, compose_item_band(ctx, r0, r1, set));
    return;
  }
  const std::uint32_t n = item_band_thread_count(r1 - r0, ctx.plan.out_w, c.config().parallelism);
  if (n <= 1) {
    add_chunk_stats(c, compose_item_band(ctx, r0, r1, nullptr));
    return;
  }
  // Held until all bands are done: the band sets belong to the compositor, and a second split at
  // the same time would use the same sets from other threads.
  std::lock_guard<std::mutex> lock(CompositorInternals::band_mutex(c));
  // Must come before the loop, because band_rows looks up a set for each band index below n.
  CompositorInternals::grow_band_sets(c, n);
  std::vector<ComposeRowChunkStats> bands(n);
  // The loop counts rows from 0, so r0 is added back: with r0 = 100, band rows 200 to 299 are item
  // rows 300 to 399. Each band writes only its own slot in bands and needs no lock for it.
  const auto band_rows = [&](std::uint32_t first, std::uint32_t end, std::uint32_t band) {
    ConverterSet* set = CompositorInternals::band_set(c, band);
    bands[band] = compose_item_band(ctx, r0 + first, r0 + end, set);
  };
  parallel_for_rows(r1 - r0, n, band_rows, RowLoopOwner::compose);
  // The times are added up over threads, so they can exceed the time that passed on the clock.
  ComposeRowChunkStats total;
  for (const ComposeRowChunkStats& s : bands) {
    total.pixels_written += s.pixels_written;
    total.color_convert_ns += s.color_convert_ns;
    total.icc_init_ns += s.icc_init_ns;
  }
  add_chunk_stats(c, total);
}

// Per-source lock holder that always releases.
struct SourceLockHold {
  // Shared ownership keeps the mutex alive while it is locked, even if the compositor drops its
  // own reference.
  std::shared_ptr<std::mutex> mutex;
  bool held = false;
  // A null mutex is accepted and leaves nothing held. Release before taking again: a second take
  // would replace the pointer to a mutex that is still locked.
  void take(std::shared_ptr<std::mutex> m) {
    mutex = std::move(m);
    if (mutex) {
      mutex->lock();
      held = true;
    }
  }
  // May be called repeatedly; after an early release the destructor does nothing. Must run on the
  // thread that called take, as std::mutex requires.
  void release() {
    if (held) mutex->unlock();
    held = false;
  }
  ~SourceLockHold() { release(); }
};

// The band context of an item placed at `dr` in `strip`; the caller adds the sampling plan.
ItemBandContext band_context(StripCompositor& c, ComposedStrip& strip, const DeviceRect& dr,
                             ConverterSet* set) {
  ItemBandContext ctx;
  ctx.compositor = &c;
  ctx.strip = &strip;
  ctx.x0 = dr.x0;
  ctx.y0 = dr.y0;
  // compose_item_band uses this set when it is given none of its own; null stands for the shared
  // converters.
  ctx.item_set = set;
  return ctx;
}

// A reader's failure because its file was replaced or written again while it was read.
bool changed_while_read(std::string_view error) {
  // Recognised by the message text alone, so a reader that reports a changed file must keep the
  // words "changed while" in its error.
  return error.find("changed while") != std::string_view::npos;
}

// A PDF page's reader failed: its renderer refused the page, or was stopped. The whole-page load
// is the same renderer, only on a raster of the whole page: it says nothing truer, and needs
// more memory than the reader it would stand in for.
bool pdf_reader_failed(std::string_view error) {
  // Also a plain, case-sensitive text match: renaming the renderer in its messages would send
  // failed PDF pages to the whole-page load.
  return error.find("PdfRenderer") != std::string_view::npos;
}

// Logs before throwing, so the path and cause are on record even if the exception is caught
// further up. A source lock held by the caller is released by unwinding.
[[noreturn]] void fail_source(const std::string& path, const std::string& error) {
  Logger::instance().log(LogLevel::ERROR, "StripCompositor: cannot render source '", path, "': ",
                         error);
  throw std::runtime_error("StripCompositor: cannot render source '" + path + "': " + error);
}

// The low-memory row path. Returns true when the item was composed.
bool compose_low_memory(StripCompositor& c, const SheetItem& item, ComposedStrip& strip,
                        ConverterSet* set, SourceScratch& scratch, ItemRasterSource& source,
                        const std::shared_ptr<ItemRasterSource>& source_ptr,
                        const SourceSignature& sig, const DeviceRect& dr, std::uint32_t r0,
                        std::uint32_t r1, SourceLockHold& lock) {
  // False sends the caller on to the full-load path, so each return of false must come before
  // anything is written to the strip.
  const LoadedImage& meta = source.metadata();
  const ImageFacts facts = image_facts_of(meta);
  const CropRect crop = effective_crop(item.crop.x, item.crop.y, item.crop.width, item.crop.height,
                                       meta.width, meta.height);
  // The angle is fixed at 0 because the caller sends only unrotated items this way.
  const ItemRotationGeometry geo = rotation_geometry(0.0, crop.width, crop.height);
  ItemBandContext ctx = band_context(c, strip, dr, set);
  // The view has no pixels yet: which rows to read follows from the plan, so the plan is built
  // from the dimensions and gets its pixels after the read.
  SourceView view;
  view.width = meta.width;
  view.height = meta.height;
  view.channel_count = meta.channel_count;
  ctx.plan = make_item_plan(c, facts, view, crop, geo, dr.w, dr.h);
  if (meta.width != 0 && meta.height != 0 && meta.channel_count != 0) {
    const std::uint64_t ns = setup_item_color(c, set, ctx.plan.rgb_input, ctx.rgb_icc, ctx.cmyk_icc,
                                              ctx.n, ctx.extra_map, ctx.plan);
    CompositorInternals::add_stat(c, CompositorStat::comp_icc_init_ms, ns);
  }
  // Source rows the local rows [r0, r1) sample (every row of their footprints when reduced).
  std::uint32_t first = UINT32_MAX, last = 0;
  for (std::uint32_t r = r0; r < r1; ++r) {
    std::uint32_t lo = 0, hi = 0;
    item_source_rows(ctx.plan, r, lo, hi);
    first = std::min(first, lo);
    last = std::max(last, hi);
  }
  // Checked before the next line, where crop.height - 1 would wrap round to UINT32_MAX for an
  // empty crop.
  if (crop.height == 0) return false;
  last = std::min(last, crop.height - 1);
  if (first == UINT32_MAX || first > last || first >= crop.height) return false;
  // The item's white uniformity from all its rows, while the source is still this item's.
  if (!strip.item_white_uniform.empty())
    ctx.white_uniform =
        CompositorInternals::item_white_is_uniform(c, sig, &source, nullptr, crop) ? 255 : 0;
  const char* kind = source_kind_name(static_cast<std::uint32_t>(meta.kind));
  Logger::instance().log(LogLevel::DEBUG, "StripCompositor: ", kind,
                         " low-memory row path active for '", item.image_path,
                         "' y=", crop.y + first, "..", crop.y + last);
  // The plan will point into this buffer, so it must live until run_bands has returned.
  std::vector<std::uint8_t> rows;
  std::string error;
  const std::uint64_t t0 = c.profiling() ? steady_ns() : 0;
  // The next strip reads on below these rows: let the source decode them meanwhile.
  source.set_read_ahead(true);
  // A large source takes a while: whoever listens hears how far this read got.
  const StripCompositor::SourceReadProgress& listener = CompositorInternals::read_progress(c);
  if (listener) {
    source.set_read_progress([&listener, &item](std::uint32_t done, std::uint32_t count) {
      listener(item.image_path, done, count);
    });
  }
  // Row numbers are relative to the crop and shifted here to source rows: with crop.y = 50, first
  // = 200 and last = 299, it reads 100 rows starting at source row 250.
  const bool ok = source.read_rows(crop.y + first, last - first + 1, rows, &error);
  // The callback refers to this call's item, while the source can serve later strips, so it is
  // detached right after the read.
  if (listener) source.set_read_progress({});
  if (c.profiling()) CompositorInternals::add_stat(c, CompositorStat::comp_source_read_ms, steady_ns() - t0);
  // Rows arrive in full source width, with the crop's columns picked later by the sampler: 100
  // rows of 3000 pixels with 4 channels need 1,200,000 bytes. A shorter buffer is treated as a
  // failed read, as the sampler would run past its end.
  const std::size_t expect = std::size_t{last - first + 1} * meta.width * meta.channel_count;
  if (!ok || rows.size() < expect) {
    if (ok) error = "short row read";
    // A file replaced or rewritten since its first rows were read: loading it whole now would
    // put rows of the new file under rows of the old one on the sheet. The RIP stops instead.
    if (changed_while_read(error)) {
      lock.release();
      fail_source(item.image_path, error);
    }
    Logger::instance().log(LogLevel::WARN, "StripCompositor: ", kind,
                           " low-memory row read fallback for '", item.image_path,
                           "': ", error.empty() ? "unknown row-read error" : error, " [",
                           source.read_mode(), "]");
    lock.release();
    return false;
  }
  CompositorInternals::add_stat(c, CompositorStat::comp_lowmem_items, 1);
  ItemSamplingPlan& p = ctx.plan;
  // row_base tells the sampler which source row the buffer starts with; without it, source row 250
  // would be looked up 250 rows into a buffer that begins there.
  p.src.pixels = rows.data();
  p.src.row_base = crop.y + first;
  p.src.row_count = last - first + 1;
  // White coverage of the rows read: 255 minus the stored spot-white byte; without a spot-white
  // channel there is none (the sampler reads 0).
  std::vector<std::uint8_t> wcov;
  if (facts.spot_index >= 0) {
    // One byte for each pixel read, laid out with the same rows and width as the pixels, so the
    // same row_base applies to both.
    wcov.resize(std::size_t{p.src.row_count} * meta.width);
    const std::size_t ch = meta.channel_count;
    for (std::size_t i = 0; i < wcov.size(); ++i)
      wcov[i] = static_cast<std::uint8_t>(
          255 - rows[i * ch + static_cast<std::size_t>(facts.spot_index)]);
    p.src.white_cov = wcov.data();
  }
  // Done while the lock is still held, because it hands over the source itself.
  if (p.upscale) apply_nearest_modes(c, p, sig, &source, nullptr);
  if (source.has_full_image())
    CompositorInternals::remember_full_load_source(c, source_ptr, sig, &scratch);
  // The rows are this call's own copy, so other threads may use the source while the bands are
  // composed.
  lock.release();
  run_bands(c, ctx, r0, r1, set);
  return true;
}

}  // namespace

// Borrows the image's buffers without copying, so the image must outlive the view and any plan
// made from it. The width must not be 0, since it divides below; both callers check that first.
SourceView whole_image_view(const LoadedImage& image) {
  SourceView view;
  view.pixels = image.pixels.data();
  // White coverage is used only if it has a byte for every pixel; a shorter one counts as absent.
  view.white_cov = image.white_coverage.size() >= std::size_t{image.width} * image.height
                       ? image.white_coverage.data()
                       : nullptr;
  view.width = image.width;
  view.height = image.height;
  view.channel_count = image.channel_count;
  // Counts only rows the buffer holds completely: 100 x 50 pixels with 4 channels but just 19,900
  // bytes give 49 rows.
  view.row_count = image.channel_count == 0
                       ? 0
                       : static_cast<std::uint32_t>(std::min<std::size_t>(
                             image.height, image.pixels.size() / (std::size_t{image.width} *
                                                                  image.channel_count)));
  return view;
}

// Sorts the channels by role into indices within a pixel. For a colour, white or alpha role the
// first channel wins and duplicates are ignored; spot channels are all kept, in image order. A
// role that is not found keeps its default index.
ImageFacts image_facts_of(const LoadedImage& image) {
  ImageFacts f;
  f.is_rgb = image.is_rgb;
  f.is_cmyk = image.is_cmyk;
  f.has_alpha = image.has_alpha;
  f.channel_count = image.channel_count;
  for (const ImageChannel& ch : image.channels) {
    const int idx = ch.index;
    // Roles 0 to 3 serve directly as positions in colour_index, so the test also keeps the array
    // access in range.
    if (ch.role <= 3) {
      if (f.colour_index[ch.role] < 0) f.colour_index[ch.role] = idx;
    } else if (ch.role == channel_role::kWhite) {
      if (f.spot_index < 0) f.spot_index = idx;
    } else if (ch.role == channel_role::kSpot) {
      f.spot_channels.push_back(idx);
    } else if (ch.role == channel_role::kAlpha) {
      if (f.alpha_index < 0) f.alpha_index = idx;
    }
  }
  // An alpha channel that was found overrules the image's flag; a flag without a channel stays
  // set, with no index to read.
  if (f.alpha_index >= 0) f.has_alpha = true;
  return f;
}

// Collects all that sampling needs except has_extra and plane_layout, which setup_item_color adds.
// The view may still lack pixels. The order matters: the inputs first, then plan_decisions, then
// the steps that use its results.
ItemSamplingPlan make_item_plan(const StripCompositor& c, const ImageFacts& facts,
                                const SourceView& view, const CropRect& crop,
                                const ItemRotationGeometry& geo, std::uint32_t w, std::uint32_t h) {
  ItemSamplingPlan p;
  p.src = view;
  p.crop = crop;
  p.geo = geo;
  p.out_w = w;
  p.out_h = h;
  p.white_mode = c.config().white_generation_mode;
  p.color_mode = c.config().color_resampling_mode;
  p.planes = c.strip_channel_list();
  plan_decisions(p, facts);
  // Linear light applies only to RGB input with smooth resampling, and is worked out after
  // plan_decisions because it depends on rgb_input.
  p.linear_light = p.rgb_input && c.config().color_linear_light &&
                   c.config().color_resampling_mode == ResamplingMode::smooth;
  p.plane_source = map_planes_to_image_channels(facts, p.planes);
  build_column_tables(p);
  return p;
}

// Callers pass either the source or the decoded image and null for the other. The flags concern
// enlarging only, so any other plan is left as it is.
void apply_nearest_modes(StripCompositor& c, ItemSamplingPlan& p, const SourceSignature& sig,
                         ItemRasterSource* source, const LoadedImage* image) {
  if (!p.upscale) return;
  const WhiteGenerationMode mode = c.config().white_generation_mode;
  p.nearest_white = CompositorInternals::white_coverage_is_two_level(c, sig, source, image, mode);
  // Coverage taken from white, when the white itself is not from the spot channel, is tested in
  // spot-only mode; otherwise the configured mode holds and the answer for white is reused without
  // a second query.
  const WhiteGenerationMode cov_mode =
      (p.coverage_from_white && !p.white_from_spot) ? WhiteGenerationMode::SpotOnly : mode;
  p.nearest_coverage = cov_mode == mode
                           ? p.nearest_white
                           : CompositorInternals::white_coverage_is_two_level(c, sig, source, image, cov_mode);
}

// Fewer than 128 rows are never split, whatever the mode. Automatic mode also asks for 2097152
// pixels: 1000 rows of 2000 are 2,000,000 and stay on one thread, 1100 rows are 2,200,000 and may
// be split.
std::uint32_t item_band_thread_count(std::uint32_t rows, std::uint32_t width,
                                     const ComposeParallelism& parallelism) {
  if (rows < 128 || width == 0) return 1;
  const ComposeParallelMode mode = parallelism.mode;
  if (mode == ComposeParallelMode::off) return 1;
  const std::uint32_t budget = parallelism.band_threads;
  if (mode == ComposeParallelMode::automatic && std::uint64_t{rows} * width < 2097152) return 1;
  // A budget of 0 still gives one thread, and there are never more threads than rows.
  return std::max<std::uint32_t>(1, std::min(budget, rows));
}

// Returns false with the strip untouched when the raster's arrays do not fit together, so the
// caller can compose the item another way. A raster that lies outside the strip is still a
// success, with nothing written. pixels is added to, not set, and may be null.
bool blit_prepared_item_raster(StripCompositor& c, const StripCompositor::PreparedItemRaster& r,
                               std::int64_t x0, std::int64_t y0, ComposedStrip& strip,
                               std::uint32_t first_local_row, std::uint32_t end_local_row,
                               std::uint64_t* pixels) {
  (void)c;
  const std::size_t len = std::size_t{r.width} * r.height;
  if (r.width == 0 || r.height == 0 || r.covered.size() < len || r.row_first.size() < r.height ||
      r.row_last.size() < r.height || r.row_full.size() < r.height || r.planes.empty())
    return false;
  // Planes and covered are read with the same index, so their lengths must agree.
  for (const auto& plane : r.planes)
    if (plane.size() != r.covered.size()) return false;
  const std::int64_t s0 = strip.y0, s1 = std::int64_t{strip.y0} + strip.rows;
  const std::int64_t la = std::max<std::int64_t>(first_local_row, s0 - y0);
  const std::int64_t lb = std::min<std::int64_t>(s1 - y0, end_local_row);
  // Clips the columns to the strip: with x0 = -20, a raster 100 wide and a strip 60 wide, columns
  // 20 to 79 remain.
  const std::int64_t ca = std::max<std::int64_t>(0, -x0);
  const std::int64_t cb = std::min<std::int64_t>(std::int64_t{strip.width} - x0, r.width);
  const std::uint8_t mark = r.white_from_spot ? 255 : 0;
  const std::uint8_t uniform = r.white_uniform ? 255 : 0;
  // Under these two layouts only the first five planes are copied, also in the pixel loop below.
  const bool five = (r.plane_layout == 1 || r.plane_layout == 2) && r.planes.size() >= 5;
  const std::size_t nplanes = std::min(r.planes.size(), strip.planes.size());
  std::uint64_t written = 0;
  for (std::int64_t lr = std::max<std::int64_t>(la, 0); lr < lb && lr < r.height; ++lr) {
    const std::int64_t sy = y0 + lr;
    if (sy < s0 || sy >= s1) continue;
    StripRowView view = strip_row_view(strip, static_cast<std::uint32_t>(sy - s0));
    if (!view.valid) continue;
    const std::int64_t a = std::max<std::int64_t>(ca, r.row_first[lr]);
    const std::int64_t b = std::min<std::int64_t>(cb, r.row_last[lr]);
    if (a >= b) continue;
    const std::size_t base = static_cast<std::size_t>(lr) * r.width;
    // A full row is copied without looking at covered, which relies on every pixel between
    // row_first and row_last being covered; a gap would overwrite what lies beneath it.
    if (five && r.row_full[lr] && strip.planes.size() >= 5) {
      for (std::size_t k = 0; k < 5; ++k)
        if (view.planes[k])
          std::copy(r.planes[k].begin() + base + a, r.planes[k].begin() + base + b,
                    view.planes[k] + x0 + a);
      if (view.marker) std::fill(view.marker + x0 + a, view.marker + x0 + b, mark);
      if (view.item_white_uniform)
        std::fill(view.item_white_uniform + x0 + a, view.item_white_uniform + x0 + b, uniform);
      written += static_cast<std::uint64_t>(b - a);
      continue;
    }
    const std::size_t np = five ? std::min<std::size_t>(5, nplanes) : nplanes;
    for (std::int64_t x = a; x < b; ++x) {
      // An uncovered pixel leaves the planes, marker and uniformity as earlier items set them.
      if (!r.covered[base + x]) continue;
      const std::size_t col = static_cast<std::size_t>(x0 + x);
      for (std::size_t k = 0; k < np; ++k)
        if (view.planes[k]) view.planes[k][col] = r.planes[k][base + x];
      if (view.marker) view.marker[col] = mark;
      if (view.item_white_uniform) view.item_white_uniform[col] = uniform;
      ++written;
    }
  }
  if (pixels) *pixels += written;
  return true;
}

void compose_item_into_strip(StripCompositor& c, const SheetItem& item, ComposedStrip& strip,
                             ConverterSet* set, SourceScratch& scratch) {
  const std::uint32_t dpi = c.config().src_dpi;
  const DeviceRect dr = device_rect(item, dpi);
  const std::int64_t s0 = strip.y0, s1 = std::int64_t{strip.y0} + strip.rows;
  // Compared in signed 64 bits, so items partly above the sheet work too. The end is exclusive: an
  // item that stops exactly where the strip starts is left out.
  if (dr.y0 + dr.h <= s0 || dr.y0 >= s1) return;
  // Rows are counted from the item's top: for a strip at 1000 with 256 rows and an item at 900
  // with height 400, r0 is 100 and r1 is 356.
  const std::uint32_t r0 =
      dr.y0 < s0 ? static_cast<std::uint32_t>(std::min<std::int64_t>(s0 - dr.y0, dr.h)) : 0;
  const std::uint32_t r1 =
      s1 - dr.y0 > 0 ? static_cast<std::uint32_t>(std::min<std::int64_t>(s1 - dr.y0, dr.h)) : 0;
  if (r0 >= r1) return;
  // Counts item and strip pairs: an item that reaches over three strips is counted three times.
  CompositorInternals::add_stat(c, CompositorStat::comp_items_blitted, 1);

  const ImageSourceRef ref = item_source_ref(item);
  const SourceSignature sig =
      CompositorInternals::source_signature(c, item.image_path, static_cast<std::uint32_t>(std::max(0, item.page_index)));
  // Every read of a source in a run comes from the state of its file the run first read: a
  // file replaced or written again since (between two sheets, or two strips that open it
  // again) would put rows of another file on the sheets.
  if (sig.valid &&
      CompositorInternals::first_identity(c, item.image_path, sig.identity) != sig.identity) {
    fail_source(item.image_path,
                        "the file changed while it was ripped (it was replaced or written again "
                        "since this RIP first read it); remove it from the list and add it "
                        "again once it is complete");
  }
  const double rotation = effective_item_rotation(item.rotation_degrees, item.rotated);
  const bool unrotated = std::abs(rotation) < 1e-6;

  // Declared before the lock, so that on every exit the lock is released before this reference to
  // the source goes.
  std::shared_ptr<ItemRasterSource> source;
  SourceLockHold lock;
  {
    const std::uint64_t t0 = c.profiling() ? steady_ns() : 0;
    try {
      source = CompositorInternals::raster_source(c, ref, sig, &scratch);
    } catch (const RipCancelledError&) {
      throw;  // a source stopped because the program is ending: not a failure to report
    } catch (const std::exception& e) {
      // Its rows were being read when the file changed: loading it whole now would rip another
      // file than the one the RIP started with.
      if (changed_while_read(e.what()) || pdf_reader_failed(e.what())) {
        fail_source(item.image_path, e.what());
      }
      Logger::instance().log(LogLevel::WARN,
                             "StripCompositor: cannot open raster source: ", item.image_path, ": ",
                             e.what());
      // An open failure of another kind is not final: without a source the item goes on to the
      // full-load path, which makes its own attempt.
      source.reset();
    }
    if (c.profiling()) CompositorInternals::add_stat(c, CompositorStat::comp_source_open_ms, steady_ns() - t0);
  }
  // Taken before the metadata is first read and kept through the row read. A source that is not
  // shareable, or has no valid signature to find a lock by, is used without one.
  if (source && sig.valid && source->is_shareable()) lock.take(CompositorInternals::source_lock(c, sig));
  if (source) warn_refused_image_overrides(c.config().refused_overrides);
  bool large = false;
  bool rows_ok = false;
  if (source) {
    large = is_large_source(source->metadata(), is_wic_source_path(item.image_path));
    rows_ok = source->uses_native_rows();
    // Only a large unrotated source with native rows is left as it is here, for the row path. A
    // rotated large one is forgotten, and the rest are remembered as full-load sources.
    if (rows_ok && large) {
      if (!unrotated) CompositorInternals::forget_raster_source(c, source, sig, &scratch);
    } else {
      CompositorInternals::remember_full_load_source(c, source, sig, &scratch);
    }
  }
  if (source && rows_ok && large && unrotated) {
    if (compose_low_memory(c, item, strip, set, scratch, *source, source, sig, dr, r0, r1, lock))
      return;
  } else if (source) {
    const LoadedImage& meta = source->metadata();
    const char* kind = source_kind_name(static_cast<std::uint32_t>(meta.kind));
    if (rows_ok && unrotated) {
      Logger::instance().log(
          LogLevel::DEBUG, "StripCompositor: ", kind, " source ", meta.width, "x", meta.height,
          " below large-source threshold; using full-load path for '", item.image_path, "'");
    } else if (rows_ok) {
      Logger::instance().log(LogLevel::DEBUG, "StripCompositor: ", kind,
                             " low-memory fallback for rotated item '", item.image_path,
                             "': rotated mapping currently uses full-load path");
    } else {
      Logger::instance().log(LogLevel::DEBUG, "StripCompositor: ", kind,
                             " low-memory unavailable for '", item.image_path,
                             "': ", source->read_mode());
    }
  }
  if (source) {
    // Each way on to the full-load path passes here, a failed row read included. The source is let
    // go first and the lock released after it; that release does nothing if compose_low_memory has
    // already done it.
    CompositorInternals::forget_raster_source(c, source, sig, &scratch);
    source.reset();
  }
  lock.release();

  // Full-load path. The item's prepared raster, once kept, serves its further strips without
  // the decoded image (which is let go when the raster is kept).
  if (auto kept = CompositorInternals::kept_item_raster(c, item, sig, dr.w, dr.h)) {
    // Reported only if the blit succeeds; a kept raster that is refused falls through to the
    // decoded image.
    std::uint64_t written = 0;
    if (blit_prepared_item_raster(c, *kept, dr.x0, dr.y0, strip, r0, r1, &written)) {
      CompositorInternals::add_stat(c, CompositorStat::comp_full_load_items, 1);
      CompositorInternals::add_stat(c, CompositorStat::comp_pixels_written, written);
      return;
    }
  }
  std::shared_ptr<const LoadedImage> image;
  {
    const std::uint64_t t0 = c.profiling() ? steady_ns() : 0;
    try {
      // Nothing is left to fall back on after this load, so a failure ends in an exception and the
      // item is not left out silently.
      image = CompositorInternals::loaded_image(c, ref, sig);
    } catch (const RipCancelledError&) {
      throw;
    } catch (const std::exception& e) {
      Logger::instance().log(LogLevel::ERROR, "StripCompositor: cannot render source '",
                             item.image_path, "': ", e.what());
      throw std::runtime_error("StripCompositor: cannot render source '" + item.image_path +
                               "': " + e.what());
    }
    if (c.profiling()) CompositorInternals::add_stat(c, CompositorStat::comp_image_load_ms, steady_ns() - t0);
  }
  if (!image || image->width == 0 || image->height == 0 || image->channel_count == 0 ||
      image->pixels.empty()) {
    Logger::instance().log(LogLevel::ERROR, "StripCompositor: source decoded to an empty image: '",
                           item.image_path, "'");
    throw std::runtime_error("StripCompositor: source decoded to an empty image: '" +
                             item.image_path + "'");
  }
  // The kept-raster way counts for itself and returns, so one call adds at most one here.
  CompositorInternals::add_stat(c, CompositorStat::comp_full_load_items, 1);
  if (auto prepared = CompositorInternals::prepare_item_raster(c, item, sig, dr.w, dr.h, set)) {
    std::uint64_t written = 0;
    if (blit_prepared_item_raster(c, *prepared, dr.x0, dr.y0, strip, r0, r1, &written)) {
      CompositorInternals::add_stat(c, CompositorStat::comp_pixels_written, written);
      return;
    }
  }
  // Reached when no raster was prepared or its blit was refused: the kernel then samples the
  // decoded image directly.
  const ImageFacts facts = image_facts_of(*image);
  const CropRect crop = effective_crop(item.crop.x, item.crop.y, item.crop.width, item.crop.height,
                                       image->width, image->height);
  // Here the item's real angle is used, which is why rotated items always end up on this path.
  const ItemRotationGeometry geo = rotation_geometry(rotation, crop.width, crop.height);
  ItemBandContext ctx = band_context(c, strip, dr, set);
  const SourceView view = whole_image_view(*image);
  ctx.plan = make_item_plan(c, facts, view, crop, geo, dr.w, dr.h);
  const std::uint64_t ns = setup_item_color(c, set, ctx.plan.rgb_input, ctx.rgb_icc, ctx.cmyk_icc,
                                            ctx.n, ctx.extra_map, ctx.plan);
  CompositorInternals::add_stat(c, CompositorStat::comp_icc_init_ms, ns);
  apply_nearest_modes(c, ctx.plan, sig, nullptr, image.get());
  // A turned item leaves uncovered corners (or may): only an unrotated one can be uniform here.
  if (!strip.item_white_uniform.empty() && unrotated)
    ctx.white_uniform =
        CompositorInternals::item_white_is_uniform(c, sig, nullptr, image.get(), crop) ? 255 : 0;
  // The plan points into image, which this function holds until the last band has finished.
  run_bands(c, ctx, r0, r1, set);
}

}  // namespace ryn
