// Prepared item rasters: one item resampled, rotated, cropped, colour-converted and split into
// the output planes once, then blitted into every strip it touches.

#include <algorithm>
#include <cmath>

#include "rip/engine/item_white.h"
#include "rip/engine/row_loops.h"
#include "rip/pipeline/compositor_internals.h"
#include "settings/rip_performance_parallelism.h"

namespace ryn {
namespace {

// Largest width * height that is prepared, the limit itself included: 8192 x 6144 just fits. At
// that size the coverage map and each plane take 48 MiB apiece.
constexpr std::uint64_t kMaxPreparedPixels = 50331648;  // 3 * 2^24

}  // namespace

// Counts one byte per entry of the coverage, full-row flags and planes, and four per entry of the
// row spans. A 100 x 10 raster with 5 planes gives 1000 + 10 + 4 * 20 + 5000 = 6090.
std::uint64_t PreparedItemRaster::byte_size() const {
  std::uint64_t n = covered.size() + row_full.size() + 4 * (row_first.size() + row_last.size());
  for (const auto& p : planes) n += p.size();
  return n;
}

// Names a raster by what its bytes depend on. A new setting that changes sampling, conversion or
// plane assembly has to be added here, or items with different settings would share one raster. Of
// the item itself only rotation and crop are read, so copies that agree in these, the source and
// the size share an entry.
std::string StripCompositor::prepared_item_raster_key(const SheetItem& item,
                                                      const SourceSignature& sig,
                                                      std::uint32_t width,
                                                      std::uint32_t height) const {
  std::string k = sig.text;
  k += "|w=" + std::to_string(width) + "|h=" + std::to_string(height);
  // The effective angle is used so that a quarter-turn flag with rotation 0 and an explicit 90
  // degrees give the same key.
  const double rot = effective_item_rotation(item.rotation_degrees, item.rotated);
  // Kept in thousandths of a degree: 12.3456 becomes 12346, and angles that round alike share a
  // raster.
  k += "|rotdeg=" + std::to_string(static_cast<std::int64_t>(std::llround(rot * 1000.0)));
  k += "|planes=";
  for (std::size_t i = 0; i < channels_.size(); ++i) {
    if (i) k += ",";
    k += output_channel_name(static_cast<OutputChannel>(channels_[i]));
  }
  k += std::string("|icc=") + (icc_.enabled ? "1" : "0");
  k += "|rgb=" + icc_.input_rgb_profile + "|cmyk=" + icc_.input_cmyk_profile +
       "|out=" + icc_.output_profile;
  k += "|out_extra=";
  for (std::size_t i = 0; i < icc_.output_profile_extra_channel_map.size(); ++i) {
    if (i) k += ",";
    k += icc_.output_profile_extra_channel_map[i];
  }
  k += "|intent=" + std::to_string(icc_.intent);
  k += std::string("|bpc=") + (icc_.use_bpc ? "1" : "0");
  k += std::string("|force_cmyk_icc_fail=") + (force_cmyk_icc_fail_ ? "1" : "0");
  k += std::string("|cr=") + resampling_mode_name(cfg_.color_resampling_mode);
  k += std::string("|crll=") + (cfg_.color_linear_light ? "1" : "0");
  k += std::string("|wr=") + resampling_mode_name(cfg_.white_resampling_mode);
  k += std::string("|wg=") + white_generation_mode_name(cfg_.white_generation_mode);
  // This is the crop as requested, so two requests that effective_crop resolves to the same area
  // still get separate entries.
  k += "|crop_req=" + std::to_string(item.crop.x) + "," + std::to_string(item.crop.y) + "," +
       std::to_string(item.crop.width) + "," + std::to_string(item.crop.height);
  return k;
}

// Looks the raster up without ever building it; null when the cache does not hold it or the item
// cannot be prepared.
std::shared_ptr<const StripCompositor::PreparedItemRaster> StripCompositor::kept_item_raster(
    const SheetItem& item, const SourceSignature& sig, std::uint32_t width,
    std::uint32_t height) const {
  // The product is taken in 64 bits because 65536 x 65536 would wrap to 0 in 32 bits and pass the
  // limit. Without a valid signature the key could not tell one source from another.
  if (width == 0 || height == 0 || std::uint64_t{width} * height > kMaxPreparedPixels || !sig.valid)
    return nullptr;
  return caches_->raster(prepared_item_raster_key(item, sig, width, height));
}

// Returns the cached raster or builds and caches it. Null means this item gets no raster: too
// large, no valid signature, no usable pixels or an empty rotation box. `set` holds the caller's
// own converters, or is null when the build may use the compositor's band sets.
std::shared_ptr<const StripCompositor::PreparedItemRaster> StripCompositor::prepare_item_raster(
    const SheetItem& item, const SourceSignature& sig, std::uint32_t width, std::uint32_t height,
    ConverterSet* set) {
  if (width == 0 || height == 0 || std::uint64_t{width} * height > kMaxPreparedPixels || !sig.valid)
    return nullptr;
  const std::string key = prepared_item_raster_key(item, sig, width, height);
  if (auto cached = caches_->raster(key)) return cached;
  // Copies of one item composed on several threads at once build its raster once (a reduced
  // picture reads every sample): the others wait for it and take it from the cache.
  const std::shared_ptr<std::mutex> building = caches_->source_lock("prepared raster\n" + key);
  // `building` is declared before the guard, so the mutex is still alive when the guard unlocks
  // it.
  const std::lock_guard<std::mutex> build_lock(*building);
  // Looked up again because another thread may have finished this raster while this one waited for
  // the lock.
  if (auto cached = caches_->raster(key)) return cached;
  const std::uint64_t t0 = profiling() ? steady_ns() : 0;
  const ImageSourceRef ref = item_source_ref(item);
  std::shared_ptr<const LoadedImage> image = loaded_image(ref, sig);
  if (profiling()) add_stat(CompositorStat::comp_image_load_ms, steady_ns() - t0);
  if (!image || image->width == 0 || image->height == 0 || image->channel_count == 0 ||
      image->pixels.empty()) {
    return nullptr;
  }

  const CropRect crop = effective_crop(item.crop.x, item.crop.y, item.crop.width, item.crop.height,
                                       image->width, image->height);
  const ItemRotationGeometry geo = rotation_geometry(
      effective_item_rotation(item.rotation_degrees, item.rotated), crop.width, crop.height);
  if (geo.box_width == 0 || geo.box_height == 0) return nullptr;
  const ImageFacts facts = image_facts_of(*image);
  const SourceView view = whole_image_view(*image);
  ItemSamplingPlan plan = make_item_plan(*this, facts, view, crop, geo, width, height);
  bool rgb_icc = false, cmyk_icc = false;
  // Bytes per pixel of the converted buffer: 4 for plain C, M, Y, K unless the colour setup below
  // changes it.
  std::uint32_t n = 4;
  std::vector<int> extra_map;
  add_stat(CompositorStat::comp_icc_init_ms,
           setup_item_color(*this, set, plan.rgb_input, rgb_icc, cmyk_icc, n, extra_map, plan));
  apply_nearest_modes(*this, plan, sig, nullptr, image.get());

  auto raster = std::make_shared<PreparedItemRaster>();
  PreparedItemRaster& r = *raster;
  const std::size_t len = std::size_t{width} * height;
  r.width = width;
  r.height = height;
  r.white_from_spot = plan.white_from_spot;
  r.plane_layout = plan.plane_layout;
  r.covered.assign(len, 0);
  // An empty span, first = width and last = 0, which a row without covered pixels keeps because
  // build_rows skips it.
  r.row_first.assign(height, width);
  r.row_last.assign(height, 0);
  r.row_full.assign(height, 0);
  r.planes.assign(plan.planes.size(), std::vector<std::uint8_t>(len, 0));
  // Rows are independent: a large raster is built in row bands on several threads, each with
  // its own converters, when the caller composes serially (no ConverterSet of its own).
  const bool icc_ran = rgb_icc || cmyk_icc;
  // The sampler holds a reference to `plan`, so colour setup and the nearest modes have to be
  // settled before this point and the plan must not change afterwards.
  const ItemRowSampler sampler(plan, 0, width);
  // Builds rows [y_begin, y_end) and returns the nanoseconds spent in colour conversion, 0 when
  // not profiling. The scratch buffers belong to the call and bands write separate rows of `r`, so
  // concurrent calls need no lock here.
  auto build_rows = [&](std::uint32_t y_begin, std::uint32_t y_end, ConverterSet* conv) {
    RowSamples row;
    row.reset(plan);
    std::vector<std::uint8_t> converted(std::size_t{width} * n);
    std::vector<std::uint8_t> values(plan.planes.size());
    std::vector<std::uint8_t*> plane_rows(plan.planes.size());
    const std::size_t ncol = plan.rgb_input ? 3 : 4;
    std::uint64_t ns = 0;
    for (std::uint32_t y = y_begin; y < y_end; ++y) {
      std::uint32_t first = 0, last = 0;
      sampler.sample(y, row, first, last);
      if (first >= last) continue;
      const std::size_t base = std::size_t{y} * width;
      r.row_first[y] = first;
      r.row_last[y] = last;
      // Stays true only when the span has no uncovered pixel between its first and last column.
      bool full = true;
      for (std::uint32_t x = first; x < last; ++x) {
        r.covered[base + x] = row.covered[x];
        full = full && row.covered[x];
      }
      r.row_full[y] = full ? 1 : 0;
      const std::uint64_t tc = profiling() ? steady_ns() : 0;
      // Sampled colour and converted output have different strides: for an RGB row with n = 5,
      // column 10 is read from byte 30 and written at byte 50.
      const bool ran = convert_item_span(*this, conv, plan.rgb_input, rgb_icc, cmyk_icc,
                                         &row.colour[first * ncol],
                                         &converted[std::size_t{first} * n], last - first);
      if (profiling() && ran) ns += steady_ns() - tc;
      if (!plan.has_extra) {
        // Without extra planes the row is assembled straight into the raster. The pointers are set
        // anew for each row, as `base` moves with y.
        for (std::size_t k = 0; k < plane_rows.size(); ++k) plane_rows[k] = r.planes[k].data() + base;
        assemble_row(plan, row, converted.data(), n, first, last, plane_rows.data(),
                     plane_rows.size(), nullptr, 0);
        continue;
      }
      for (std::uint32_t x = first; x < last; ++x) {
        // Uncovered pixels keep the 0 the planes were filled with.
        if (!row.covered[x]) continue;
        const std::uint8_t* cmyk = &converted[std::size_t{x} * n];
        assemble_pixel(plan, cmyk, icc_ran ? cmyk : nullptr, n, extra_map, row.coverage[x],
                       row.white[x],
                       plan.has_extra ? &row.extra[std::size_t{x} * plan.planes.size()] : nullptr,
                       values.data());
        for (std::size_t k = 0; k < values.size(); ++k) r.planes[k][base + x] = values[k];
      }
    }
    return ns;
  };
  std::uint64_t convert_ns = 0;
  // A caller that brings its own set gets a single band, run on its own thread with those
  // converters.
  const std::uint32_t bands = set ? 1 : item_band_thread_count(height, width, cfg_.parallelism);
  if (bands <= 1) {
    convert_ns = build_rows(0, height, set);
  } else {
    // Held until the loop has finished, since the band converter sets belong to the compositor and
    // another raster built at the same time would use the same ones. The sets are grown before the
    // loop so that each band finds its own.
    std::lock_guard<std::mutex> band_lock(CompositorInternals::band_mutex(*this));
    CompositorInternals::grow_band_sets(*this, bands);
    std::vector<std::uint64_t> band_ns(bands, 0);
    const auto band_rows = [&](std::uint32_t y, std::uint32_t end, std::uint32_t j) {
      ConverterSet* band = CompositorInternals::band_set(*this, j);
      // Each band readies its own converter before its first row is built.
      if (icc_ran) {
        std::string error;
        const bool ok =
            rgb_icc ? ensure_rgb_converter(band, error) : ensure_cmyk_converter(band, error);
        if (!ok) raise_icc_fail_closed(error);
      }
      band_ns[j] = build_rows(y, end, band);
    };
    parallel_for_rows(height, bands, band_rows, RowLoopOwner::compose);
    // Time is summed over the bands, so it can exceed the time that passed on the clock.
    for (const std::uint64_t ns : band_ns) convert_ns += ns;
  }
  add_stat(CompositorStat::comp_color_convert_ms, convert_ns);
  // White generation's uniformity test, made on the item's own raster (uncovered pixels hold 0).
  for (std::size_t k = 0; k < r.planes.size() && k < plan.planes.size(); ++k) {
    // Only the first white plane is tested; without one, white_uniform keeps its initial value.
    if (plan.planes[k] != static_cast<std::uint32_t>(OutputChannel::W)) continue;
    r.white_uniform = white_plane_is_uniform(r.planes[k].data(), len);
    break;
  }

  std::shared_ptr<const PreparedItemRaster> kept =
      caches_->keep_raster(key, raster, compositor_source_key(item.image_path, ref.page));
  // Kept, the raster serves every further strip of the item without the decoded image (a page
  // turned a quarter held both for as long as its strips were composed).
  if (caches_->raster(key) != nullptr) caches_->forget_image(sig.text);
  return kept;
}

}  // namespace ryn
