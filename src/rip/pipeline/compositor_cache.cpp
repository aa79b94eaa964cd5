// The strip compositor's per-source caches: decoded images, raster sources, white-coverage
// classifications, their count limits and the byte budget shared with the prepared rasters.

#include <algorithm>

#include "core/logger.h"
#include "core/thread_pool.h"
#include "rip/pipeline/compositor_internals.h"

namespace ryn {
namespace {

constexpr std::size_t kImageCacheEntries = 32;
constexpr std::size_t kSourceCacheEntries = 16;
constexpr std::size_t kClassificationEntries = 64;
constexpr std::size_t kScratchEntries = 16;

std::string source_key_of(const std::string& path, std::uint32_t page) {
  return path + "#" + std::to_string(page);
}

}  // namespace

// ---------------------------------------------------------------- caches

std::shared_ptr<const LoadedImage> StripCompositor::loaded_image(const ImageSourceRef& source,
                                                                 const SourceSignature& sig) {
  if (sig.valid) {
    std::lock_guard<std::mutex> lock(cache_mutex_);
    const auto it = images_.find(sig.text);
    if (it != images_.end()) return it->second.image;
  }
  if (!access_.load_image) throw std::runtime_error("ImageLoader: no image loader is available");
  std::shared_ptr<const LoadedImage> image = access_.load_image(source);
  if (!sig.valid || !image) return image;
  std::lock_guard<std::mutex> lock(cache_mutex_);
  const auto it = images_.find(sig.text);
  if (it != images_.end()) return it->second.image;
  ImageEntry entry;
  entry.image = image;
  entry.bytes = image->pixels.size() + image->white_coverage.size();
  entry.seq = ++cache_seq_;
  entry.source_key = source_key_of(source.path, source.page);
  images_.emplace(sig.text, entry);
  image_order_.push_back(sig.text);
  cached_bytes_ += entry.bytes;
  while (images_.size() > kImageCacheEntries && image_order_.front() != sig.text) {
    const auto v = images_.find(image_order_.front());
    image_order_.pop_front();
    if (v != images_.end()) {
      cached_bytes_ -= v->second.bytes;
      images_.erase(v);
    }
  }
  evict_over_budget_locked(sig.text, std::string());
  return image;
}

bool StripCompositor::source_still_needed_locked(const std::string& key) const {
  const auto it = source_last_row_.find(key);
  if (it == source_last_row_.end()) return true;  // not an item source (the logo): keep it longer
  std::int64_t frontier = finished_end_row_;
  if (!inflight_y0_.empty()) frontier = *std::min_element(inflight_y0_.begin(), inflight_y0_.end());
  return it->second > frontier;
}

void StripCompositor::evict_over_budget_locked(const std::string& keep_image,
                                               const std::string& keep_raster) {
  while (cached_bytes_ > cache_byte_budget_) {
    // Pass 0: entries no strip still to be composed needs; pass 1: any entry. Oldest first.
    bool evicted = false;
    for (int pass = 0; pass < 2 && !evicted; ++pass) {
      std::uint64_t best_seq = UINT64_MAX;
      const std::string* best_image = nullptr;
      const std::string* best_raster = nullptr;
      for (const std::string& k : image_order_) {
        if (k == keep_image) continue;
        const ImageEntry& e = images_.at(k);
        if (pass == 0 && source_still_needed_locked(e.source_key)) continue;
        if (e.seq < best_seq) best_seq = e.seq, best_image = &k, best_raster = nullptr;
        break;  // order lists are oldest first: the first eligible one is the oldest of its list
      }
      for (const std::string& k : raster_order_) {
        if (k == keep_raster) continue;
        const RasterEntry& e = rasters_.at(k);
        if (pass == 0 && source_still_needed_locked(e.source_key)) continue;
        if (e.seq < best_seq) best_seq = e.seq, best_raster = &k, best_image = nullptr;
        break;
      }
      if (best_image) {
        const std::string k = *best_image;
        cached_bytes_ -= images_.at(k).bytes;
        images_.erase(k);
        image_order_.remove(k);
        evicted = true;
      } else if (best_raster) {
        const std::string k = *best_raster;
        cached_bytes_ -= rasters_.at(k).bytes;
        rasters_.erase(k);
        raster_order_.remove(k);
        evicted = true;
      }
    }
    if (!evicted) break;
  }
}

std::shared_ptr<ItemRasterSource> StripCompositor::raster_source(const ImageSourceRef& source,
                                                                 const SourceSignature& sig,
                                                                 SourceScratch* scratch) {
  if (sig.valid) {
    if (scratch) {
      for (const auto& [k, s] : scratch->sources)
        if (k == sig.text) {
          add_stat(CompositorStat::scratch_source_hits, 1);
          return s;
        }
      if (std::find(scratch->full_load_keys.begin(), scratch->full_load_keys.end(), sig.text) !=
          scratch->full_load_keys.end()) {
        add_stat(CompositorStat::scratch_source_hits, 1);
        return nullptr;
      }
    }
    std::lock_guard<std::mutex> lock(cache_mutex_);
    if (scratch && images_.count(sig.text)) return nullptr;
    const auto it = sources_.find(sig.text);
    if (it != sources_.end()) return it->second;
  }
  if (!access_.open_raster_source) return nullptr;
  std::shared_ptr<ItemRasterSource> src = access_.open_raster_source(source);
  add_stat(CompositorStat::raster_sources_opened, 1);
  if (!sig.valid || !src) return src;
  if (src->is_shareable()) {
    std::lock_guard<std::mutex> lock(cache_mutex_);
    const auto it = sources_.find(sig.text);
    if (it != sources_.end()) return it->second;
    sources_.emplace(sig.text, src);
    source_order_.push_back(sig.text);
    while (sources_.size() > kSourceCacheEntries && source_order_.front() != sig.text) {
      sources_.erase(source_order_.front());
      source_order_.pop_front();
    }
    return src;
  }
  if (!scratch) return src;
  if (src->uses_native_rows()) {
    if (scratch->sources.size() > kScratchEntries - 1) scratch->sources.pop_front();
    scratch->sources.emplace_back(sig.text, src);
    return src;
  }
  if (scratch->full_load_keys.size() > kScratchEntries - 1) scratch->full_load_keys.pop_front();
  scratch->full_load_keys.push_back(sig.text);
  return nullptr;
}

bool StripCompositor::white_coverage_is_two_level(const SourceSignature& sig,
                                                  ItemRasterSource* source,
                                                  const LoadedImage* image,
                                                  WhiteGenerationMode mode) {
  const std::string key = sig.text + "|wg=" + white_generation_mode_name(mode);
  if (sig.valid) {
    std::lock_guard<std::mutex> lock(cache_mutex_);
    const auto it = classifications_.find(key);
    if (it != classifications_.end()) {
      add_stat(CompositorStat::comp_white_classify_hits, 1);
      return it->second;
    }
  }
  const bool by_rows = source && (source->uses_native_rows() || source->has_full_image());
  const LoadedImage* facts_src = by_rows ? &source->metadata() : image;
  if (!facts_src || (!by_rows && (image->width == 0 || image->height == 0))) return false;
  const std::uint64_t t0 = steady_ns();
  const ImageFacts f = image_facts_of(*facts_src);
  const bool spot = f.spot_index >= 0, alpha = f.alpha_index >= 0;
  bool answer = true;
  auto candidate = [&](int s, int a) -> int {
    switch (mode) {
      case WhiteGenerationMode::SpotOnly:
        return spot ? s : 0;
      case WhiteGenerationMode::Alpha:
        return alpha ? a : 255;
      default:
        return spot ? s : (alpha ? a : 255);
    }
  };
  const bool trivial = mode == WhiteGenerationMode::None ||
                       (mode == WhiteGenerationMode::SpotOnly && !spot) ||
                       ((mode == WhiteGenerationMode::Auto || mode == WhiteGenerationMode::Alpha) &&
                        !spot && !alpha) ||
                       (mode == WhiteGenerationMode::Alpha && !alpha);
  if (!trivial && by_rows) {
    const LoadedImage& m = source->metadata();
    const std::size_t ch = m.channel_count;
    std::vector<std::uint8_t> buf;
    for (std::uint32_t y = 0; y < m.height && answer; y += 256) {
      const std::uint32_t n = std::min<std::uint32_t>(256, m.height - y);
      std::string error;
      if (!source->read_rows(y, n, buf, &error)) {
        Logger::instance().log(
            LogLevel::WARN, "StripCompositor: white coverage classification row read failed for '",
            m.path, "': ", error);
        answer = false;
        break;
      }
      if (buf.size() < std::size_t{m.width} * n * ch) {
        Logger::instance().log(
            LogLevel::WARN, "StripCompositor: white coverage classification short row read for '",
            m.path, "'");
        answer = false;
        break;
      }
      for (std::size_t i = 0, e = std::size_t{m.width} * n; i < e; ++i) {
        const std::uint8_t* px = &buf[i * ch];
        const int v = candidate(spot ? 255 - px[f.spot_index] : 0, alpha ? px[f.alpha_index] : 255);
        if (v > 4 && v < 251) {
          answer = false;
          break;
        }
      }
    }
  } else if (!trivial) {
    const std::size_t ch = image->channel_count;
    const std::size_t len = std::size_t{image->width} * image->height;
    for (std::size_t i = 0; i < len; ++i) {
      const int s = i < image->white_coverage.size() ? image->white_coverage[i] : 0;
      const int a = alpha && (i + 1) * ch <= image->pixels.size()
                        ? image->pixels[i * ch + f.alpha_index]
                        : 255;
      const int v = candidate(s, a);
      if (v > 4 && v < 251) {
        answer = false;
        break;
      }
    }
  }
  if (sig.valid) {
    std::lock_guard<std::mutex> lock(cache_mutex_);
    if (classifications_.emplace(key, answer).second) {
      classification_order_.push_back(key);
      while (classifications_.size() > kClassificationEntries &&
             classification_order_.front() != key) {
        classifications_.erase(classification_order_.front());
        classification_order_.pop_front();
      }
    }
    add_stat(CompositorStat::comp_white_classify_misses, 1);
    add_stat(CompositorStat::comp_white_classify_ms, steady_ns() - t0);
  }
  return answer;
}

void StripCompositor::reset_caches() {
  release_worker_pools();
  std::lock_guard<std::mutex> lock(cache_mutex_);
  images_.clear();
  image_order_.clear();
  sources_.clear();
  source_order_.clear();
  source_locks_.clear();
  rasters_.clear();
  raster_order_.clear();
  classifications_.clear();
  classification_order_.clear();
  cached_bytes_ = 0;
}

void StripCompositor::release_worker_pools() {
  std::lock_guard<std::mutex> lock(pool_mutex_);
  pools_.clear();
}

std::size_t StripCompositor::cached_image_count() const {
  std::lock_guard<std::mutex> lock(cache_mutex_);
  return images_.size();
}

std::size_t StripCompositor::cached_raster_count() const {
  std::lock_guard<std::mutex> lock(cache_mutex_);
  return rasters_.size();
}

std::uint64_t StripCompositor::cached_bytes() const {
  std::lock_guard<std::mutex> lock(cache_mutex_);
  return cached_bytes_;
}

void CompositorInternals::forget_raster_source(StripCompositor& c,
                                               const std::shared_ptr<ItemRasterSource>& src,
                                               const SourceSignature& sig, SourceScratch* scratch) {
  if (!src || !sig.valid) return;
  if (scratch)
    scratch->sources.remove_if(
        [&](const auto& e) { return e.first == sig.text && e.second == src; });
  std::lock_guard<std::mutex> lock(c.cache_mutex_);
  const auto it = c.sources_.find(sig.text);
  if (it != c.sources_.end() && it->second == src) {
    c.sources_.erase(it);
    c.source_order_.remove(sig.text);
  }
}

void CompositorInternals::remember_full_load_source(StripCompositor& c,
                                                    const std::shared_ptr<ItemRasterSource>& src,
                                                    const SourceSignature& sig,
                                                    SourceScratch* scratch) {
  forget_raster_source(c, src, sig, scratch);
  if (!src || sig.text.empty() || !scratch) return;
  auto& keys = scratch->full_load_keys;
  if (std::find(keys.begin(), keys.end(), sig.text) != keys.end()) return;
  if (keys.size() > kScratchEntries - 1) keys.pop_front();
  keys.push_back(sig.text);
}

}  // namespace ryn
