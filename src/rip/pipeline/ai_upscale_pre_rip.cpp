/*
 * Replaces the source images of a sheet with AI-upscaled copies before the RIP reads them. Each
 * item is probed, its pixels are weighed against its print size, and an item that needs no upscale
 * is left as it is. The others must pass a series of source checks, then take their file from the
 * cache or have it made there under a lock for that cache path. Last, the item is pointed at the
 * cached file and its crop is scaled to match. A source that cannot be handled ends the whole run
 * with an exception instead of being printed without the upscale.
 */
#include "rip/pipeline/ai_upscale_pre_rip.h"

#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <unordered_map>

#include "ai/ai_upscale_cache.h"
#include "ai/ai_upscale_plan.h"
#include "core/file_time.h"
#include "core/logger.h"
#include "input/base/input_formats.h"
#include "input/base/source_paths.h"

namespace ryn {

namespace {

[[noreturn]] void refuse(const std::string& message) {
  Logger::error(message);
  throw std::runtime_error(message);
}

// One mutex per cache file for the whole process, held from the hit test to the end of the
// upscale: two sheets that need the same upscale start the upscaler once, and the later one
// finds the finished file.
class CachePathLocks {
 public:
  // The map holds weak references, so a mutex lives only as long as some caller keeps the returned
  // pointer. The caller must keep it for as long as it holds the lock; otherwise the entry expires
  // and the next caller for the same path gets a different mutex.
  std::shared_ptr<std::mutex> acquire(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Entries whose users have all gone are dropped on each call, which keeps the map from growing
    // with every path ever used.
    for (auto it = locks_.begin(); it != locks_.end();) {
      it = it->second.expired() ? locks_.erase(it) : std::next(it);
    }
    std::shared_ptr<std::mutex> found = locks_[path].lock();
    if (!found) {
      found = std::make_shared<std::mutex>();
      locks_[path] = found;
    }
    return found;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::weak_ptr<std::mutex>> locks_;
};

CachePathLocks& cache_path_locks() {
  static CachePathLocks* locks = new CachePathLocks();  // sheet threads may outlive statics
  return *locks;
}

bool usable(float value) { return value > 0.0f && std::isfinite(value); }

// Multiplies in 64 bits and stops at the largest 32-bit value instead of wrapping: 1073741824 x 4
// would wrap to 0 and turn a crop side into "no crop". A scale below 1 counts as 1.
std::uint32_t scaled_saturating(std::uint32_t value, std::int32_t scale) {
  const std::uint64_t product = std::uint64_t(value) * std::uint64_t(scale < 1 ? 1 : scale);
  return product > 4294967295ULL ? 4294967295u : static_cast<std::uint32_t>(product);
}

}  // namespace

// Changes the items in place, one after another. When an item is refused, those before it already
// carry their new paths and crops, so after an exception the list is partly rewritten.
AiUpscalePreRipSummary run_ai_upscale_pre_rip(
    std::vector<SheetItem>& items, const RipSettings& rip_settings,
    const std::function<void(const std::string&)>& progress_text,
    const AiUpscalePreRipServices& services) {
  const ImageProcessingSettings settings =
      normalize_image_processing_settings(rip_settings.image_processing);
  AiUpscalePreRipSummary summary;
  if (!settings.ai_upscale_enabled || !settings.ai_upscale_pre_rip_enabled || items.empty()) {
    Logger::debug("AI upscale pre-RIP: disabled/no items, enabled=",
                  settings.ai_upscale_enabled ? "true" : "false",
                  ", pre_rip=", settings.ai_upscale_pre_rip_enabled ? "true" : "false",
                  ", items=", items.size());
    return summary;
  }
  // Each service left empty falls back to the built-in function, so a caller can replace the
  // probe, the upscaler or the runtime search separately.
  std::function<ImageMetadata(const std::string&, std::uint32_t)> probe = services.probe_metadata;
  if (!probe) probe = probe_image_metadata_for_page;
  std::function<AiUpscaleResult(const AiUpscaleRequest&)> run = services.run;
  if (!run) run = run_ai_upscale;
  const auto start = std::chrono::steady_clock::now();
  // Keyed by source path and page, so many copies of one design on a sheet are probed once.
  std::unordered_map<std::string, ImageMetadata> memo;
  // Filled at the first cache miss and reused for later ones; a sheet served wholly from the cache
  // never looks for the upscaler.
  std::optional<RealEsrganRuntime> runtime;

  for (SheetItem& item : items) {
    const std::string path = item.image_path;
    if (path.empty())
      refuse("AI upscale pre-RIP cannot process an item with an empty source path.");
    const std::uint32_t page = item.page_index < 0 ? 0u : std::uint32_t(item.page_index);
    const std::string memo_key = path + "#" + std::to_string(item.page_index);
    auto found = memo.find(memo_key);
    if (found == memo.end()) {
      try {
        found = memo.emplace(memo_key, probe(path, page)).first;
      } catch (const std::exception& e) {
        refuse("AI upscale pre-RIP cannot inspect source '" + path + "': " + e.what());
      }
    }
    const ImageMetadata& meta = found->second;
    if (meta.width == 0 || meta.height == 0) {
      refuse("AI upscale pre-RIP requires a non-empty source for '" + path + "'.");
    }
    double print_w = item.content_width_in;
    double print_h = item.content_height_in;
    // One unusable side discards both, so width and height always come from the same source. A
    // quarter-turned item placed 10 in wide and 4 in high has print_w 4 and print_h 10.
    if (!usable(item.content_width_in) || !usable(item.content_height_in)) {
      // The placed size is in placement orientation; a quarter-turned item's pixels are not.
      print_w = item.rotated ? item.height_in : item.width_in;
      print_h = item.rotated ? item.width_in : item.height_in;
    }
    const bool cropped = item.crop.width != 0 && item.crop.height != 0;
    AiUpscaleDecisionInput input;
    input.settings = settings;
    // The crop's own pixels decide: a 4000 px wide source cropped to 1000 px counts as 1000.
    input.source_width_px = cropped ? item.crop.width : meta.width;
    input.source_height_px = cropped ? item.crop.height : meta.height;
    input.print_width_in = print_w;
    input.print_height_in = print_h;
    // Stands before the checks on channels, page and format, so a PDF or a spot colour file that
    // needs no upscale passes through unchanged. The probe and the empty-size check come earlier
    // and apply to skipped items too.
    if (!decide_ai_upscale(input).upscale) {
      ++summary.skipped;
      continue;
    }
    if (meta.has_extra_channels) {
      refuse("AI upscale pre-RIP cannot preserve spot or extra source channels for '" + path +
             "'. Disable AI upscale before RIP.");
    }
    // A negative index was probed as page 0 above but is refused here.
    if (item.page_index != 0) {
      refuse("AI upscale pre-RIP supports page index 0 only for '" + path +
             "'. Disable AI upscale before RIP or use page 0.");
    }
    const InputFormat* format = input_format_of_file_name(path);
    if (format == nullptr || !format->ai_upscale) {
      refuse("AI upscale pre-RIP does not support source format for '" + path +
             "'. Disable AI upscale before RIP or convert the source.");
    }
    // The file name was checked above; this checks what the probe found in the file itself.
    if (meta.kind == ImageSourceKind::Pdf || meta.page_index != 0 || meta.page_count > 1) {
      refuse("AI upscale pre-RIP requires a single-page raster source at page index 0 for '" +
             path + "'. Disable AI upscale before RIP or convert the source.");
    }
    // Planned on the whole image, not the crop, because the whole file is upscaled and the crop is
    // scaled afterwards.
    const AiUpscaleOutputPlan plan =
        check_ai_upscale_output_size(meta.width, meta.height, 4, 4, 0, 0);
    if (!plan.ok) refuse("AI upscale pre-RIP cannot prepare source '" + path + "': " + plan.error);
    // Counted before the cache lookup, so the progress text also appears for items the cache then
    // serves.
    ++summary.candidates;
    if (progress_text) progress_text("AI upscaling " + std::to_string(summary.candidates));

    std::uint64_t size = 0;
    std::int64_t write_time = 0;
    // Size and write time go into the cache key, so a source edited under the same name gets a
    // different key.
    if (!file_size_and_write_time(path, size, write_time)) {
      refuse("AI upscale pre-RIP cannot read source identity for '" + path + "'");
    }
    AiUpscaleCacheKey key;
    key.source_path = path;
    key.source_file_size = size;
    key.source_write_time = static_cast<std::uint64_t>(write_time);
    key.source_width_px = meta.width;
    key.source_height_px = meta.height;
    key.print_width_in = print_w;
    key.print_height_in = print_h;
    key.settings = settings;
    key.model = plan.model;
    key.scale = plan.scale;
    const std::string cache_path = ai_upscale_cache_path(key);
    {
      // Declared before the guard, so the mutex is unlocked before this reference to it is let go.
      const std::shared_ptr<std::mutex> file_lock = cache_path_locks().acquire(cache_path);
      std::lock_guard<std::mutex> hold(*file_lock);
      std::string reason;
      if (ai_upscale_cache_hit(cache_path, &reason)) {
        ++summary.cache_hits;
      } else {
        // An ordinary miss stays silent and other reasons are logged. The test compares the exact
        // text, so it depends on the wording ai_upscale_cache_hit reports.
        if (!reason.empty() && reason != "missing or empty cache file") {
          Logger::warn("AI upscale pre-RIP cache ignored for '", path, "': ", reason);
        }
        if (!runtime)
          runtime = services.find_runtime ? services.find_runtime() : find_realesrgan_runtime();
        AiUpscaleRequest request;
        request.source_path = path;
        request.output_path = cache_path;
        request.runtime = *runtime;
        request.settings = settings;
        request.model = plan.model;
        request.scale = plan.scale;
        request.source_width_px = meta.width;
        request.source_height_px = meta.height;
        const AiUpscaleResult result = run(request);
        if (!result.ok) refuse("AI upscale pre-RIP failed for '" + path + "': " + result.error);
      }
    }
    item.image_path = cache_path;
    item.page_index = 0;
    item.page_count = 1;
    // Offsets and sides grow together: at scale 4 a crop at (100, 50) of 800 x 600 becomes (400,
    // 200) of 3200 x 2400. The sizes in inches stay as they were, so the print keeps its
    // dimensions.
    if (cropped) {
      item.crop.x = scaled_saturating(item.crop.x, plan.scale);
      item.crop.y = scaled_saturating(item.crop.y, plan.scale);
      item.crop.width = scaled_saturating(item.crop.width, plan.scale);
      item.crop.height = scaled_saturating(item.crop.height, plan.scale);
    } else {
      // A crop with a zero side means the whole image; resetting it drops leftover offsets that
      // would refer to the old pixel grid.
      item.crop = PixelCrop{};
    }
    ++summary.replaced;
  }
  summary.elapsed_ms = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start)
          .count() /
      1000000);
  Logger::debug("AI upscale pre-RIP: candidates=", summary.candidates,
                ", replaced=", summary.replaced, ", cache_hits=", summary.cache_hits,
                ", skipped=", summary.skipped, ", failed=", summary.failed,
                ", elapsed_ms=", summary.elapsed_ms);
  return summary;
}

}  // namespace ryn
