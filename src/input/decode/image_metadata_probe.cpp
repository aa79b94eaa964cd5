/*
 * Answers what an image file is by reading its metadata through a reader picked by extension, and
 * remembers the answer per file and page. A request's path is first normalised into a key and the
 * file is stamped; the probe then returns a cached answer with the same stamp, waits for another
 * thread probing the same key, or runs the backend itself. The cache map, the in-flight map and
 * the use counter share one mutex, which is released while the backend runs. An answer is stored
 * under the stamp taken before the backend started, so a file changed meanwhile no longer matches
 * on the next call.
 */
#include "input/decode/image_metadata_probe.h"

#include <sys/stat.h>

#include <condition_variable>
#include <exception>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <unordered_map>

#include "core/utf8_path.h"
#include "input/decode/image_decode_service.h"
#include "input/pdf/pdf_render_service.h"
#include "input/codecs/psd_reader.h"
#include "input/base/raster_meta.h"
#include "input/base/source_identity.h"
#include "input/base/source_paths.h"
#include "input/codecs/tiff_reader.h"

namespace ryn {
namespace {

namespace fs = std::filesystem;

// Does not look at the valid flags: two default stamps compare equal, so callers test validity
// first.
bool same_stamp(const ImageMetaFileStamp& a, const ImageMetaFileStamp& b) {
  return a.size_bytes == b.size_bytes && a.last_write_unix_seconds == b.last_write_unix_seconds &&
         a.content_signature == b.content_signature;
}

void apply_channel_facts(ImageMetadata& m, const RasterMeta& meta) {
  m.channel_count = meta.samples_per_pixel;
  for (const ChannelInfo& ch : meta.channels) {
    if (ch.role == channel_role::kAlpha) m.has_alpha = true;
    if (ch.role == channel_role::kWhite) m.has_white = true;
    if (ch.role == channel_role::kWhite || ch.role == channel_role::kSpot) {
      m.has_extra_channels = true;
    }
    if (ch.role == channel_role::kSpot) m.spot_channels.push_back(ch.name);
    // Cyan counts as CMYK only when the reader did not mark the picture as RGB.
    if (ch.role == channel_role::kCyan && !meta.rgb) m.cmyk = true;
  }
  // A fifth channel is extra whatever its role: CMYK plus alpha gives 5 and sets the flag without
  // any White or Spot channel.
  if (m.channel_count > 4) m.has_extra_channels = true;
  m.embedded_profile = meta.embedded_profile;
  m.resolution_note = meta.resolution_note;
}

void apply_raster_meta(ImageMetadata& m, const RasterMeta& meta) {
  m.width = meta.width;
  m.height = meta.height;
  // A missing y follows x, but a missing x does not follow y: 150 and 0 give 150 x 150, while 0
  // and 150 give 300 x 150.
  m.dpi_x = meta.x_dpi > 0.0f ? meta.x_dpi : 300.0f;
  m.dpi_y = meta.y_dpi > 0.0f ? meta.y_dpi : m.dpi_x;
  m.page_index = 0;
  m.page_count = 1;
  apply_channel_facts(m, meta);
}

}  // namespace

float max_positive_dpi(float x, float y, float fallback) {
  if (x > 0.0f && y > 0.0f) return x > y ? x : y;
  if (x > 0.0f) return x;
  if (y > 0.0f) return y;
  return fallback > 0.0f ? fallback : 300.0f;
}

std::string canonical_probe_path(const std::string& path) {
  try {
    std::error_code ec;
    fs::path p = utf8_path(path);
    if (!p.is_absolute()) p = fs::absolute(p, ec);
    if (ec) return path;
    // symlink_status does not follow the link, so a link whose target is gone still counts as
    // existing; canonical then fails on it and weakly_canonical is tried.
    const bool exists = fs::exists(fs::symlink_status(p, ec)) && !ec;
    if (exists) {
      fs::path resolved = fs::canonical(p, ec);
      if (!ec) return path_utf8(resolved);
      resolved = fs::weakly_canonical(p, ec);
      if (!ec) return path_utf8(resolved);
    }
    ec.clear();
    const fs::path weak = fs::weakly_canonical(p, ec);
    const fs::path& base = (ec || weak.empty()) ? p : weak;
    return path_utf8(base.lexically_normal());
  } catch (...) {
    return path;
  }
}

// For files other than PDFs a request for page 3 and one for page 0 get the same key and share one
// cache entry.
std::string image_meta_probe_key(const std::string& normalized_path, const std::string& path,
                                 std::uint32_t page_index) {
  return normalized_path + "\npage=" + std::to_string(is_pdf_path(path) ? page_index : 0u);
}

// Any failure yields a stamp with valid false, which the cache takes as "cannot be checked":
// nothing is served from or stored in the cache under it.
ImageMetaFileStamp probe_file_stamp(const std::string& normalized_path) {
  ImageMetaFileStamp stamp;
  try {
    struct stat own {};
    if (::lstat(normalized_path.c_str(), &own) != 0) return {};
    struct stat st {};
    if (::stat(normalized_path.c_str(), &st) != 0) return {};
    stamp.size_bytes = static_cast<std::int64_t>(st.st_size);
    std::int64_t seconds = static_cast<std::int64_t>(st.st_mtim.tv_sec);
    // tv_sec is rounded down and tv_nsec counts up from it, so 1.5 seconds before the epoch is -2
    // s plus 500000000 ns; adding one gives -1.
    if (seconds < 0 && st.st_mtim.tv_nsec > 0) seconds += 1;  // toward zero
    stamp.last_write_unix_seconds = seconds;
    if (!probe_source(normalized_path, stamp.content_signature, nullptr)) return {};
    stamp.valid = true;
  } catch (...) {
    stamp.valid = false;
  }
  return stamp;
}

ImageMetadata probe_metadata_by_extension(const ImageMetaProbeRequest& request,
                                          const std::string& normalized_path) {
  return probe_metadata_by_extension(request, normalized_path, pdf_render_service());
}

// Fills the fields common to all kinds first, then the first matching extension test picks the
// reader. The page fields set here are provisional: the TIFF and Photoshop branches reset them
// through apply_raster_meta, and the PDF branch takes them from the render service.
ImageMetadata probe_metadata_by_extension(const ImageMetaProbeRequest& request,
                                          const std::string& normalized_path,
                                          PdfRenderService& pdf) {
  const std::string& path = request.path;
  ImageMetadata m;
  m.path = path;
  m.normalized_path = normalized_path;
  m.file_name = source_file_name(path);
  m.safe_name = safe_source_name(m.file_name);
  m.page_index = is_pdf_path(path) ? static_cast<std::int32_t>(request.page_index) : 0;
  m.page_count = 1;
  if (is_tiff_path(path)) {
    TiffReader reader;
    reader.open(path);
    // Copied by value, so the facts outlive the reader's close.
    const RasterMeta meta = reader.meta();
    // A file cut in its picture data is refused here, once, before anything is told of it.
    reader.require_image_data();
    reader.close();
    m.kind = ImageSourceKind::Tiff;
    apply_raster_meta(m, meta);
  } else if (is_raster_image_path(path)) {
    const RasterProbeInfo info = default_image_decode_service().probe(path);
    m.kind = ImageSourceKind::Raster;
    m.width = info.width;
    m.height = info.height;
    // Raster files without a stated resolution fall back to 96, not to the 300 used for the other
    // kinds.
    m.dpi_x = info.dpi_x > 0.0f ? info.dpi_x : 96.0f;
    m.dpi_y = info.dpi_y > 0.0f ? info.dpi_y : m.dpi_x;
    m.channel_count = info.has_alpha ? 4 : 3;
    m.has_alpha = info.has_alpha;
    m.embedded_profile = info.embedded_profile;
    m.resolution_note = info.resolution_note;
  } else if (is_pdf_path(path)) {
    // Probed at the resolution the loader renders pages at, so the pixel size reported is for that
    // rendering.
    const PdfPageInfo info = pdf.probe(path, request.page_index, kPdfLoadDpi);
    m.kind = ImageSourceKind::Pdf;
    m.page_index = static_cast<std::int32_t>(info.page_index);
    m.page_count = info.page_count > 0 ? info.page_count : 1;
    m.width = info.pixel_width;
    m.height = info.pixel_height;
    m.dpi_x = info.dpi_x > 0.0f ? info.dpi_x : 300.0f;
    m.dpi_y = info.dpi_y > 0.0f ? info.dpi_y : m.dpi_x;
    m.channel_count = 4;
    m.has_alpha = true;
  } else if (is_photoshop_path(path)) {
    const RasterMeta meta = probe_psd_document(path);
    m.kind = ImageSourceKind::Photoshop;
    apply_raster_meta(m, meta);
  } else {
    throw std::runtime_error("ImageMetaProbe: unsupported image extension: " + path);
  }
  // The finer axis wins: 300 x 600 gives 600.
  m.effective_dpi = max_positive_dpi(m.dpi_x, m.dpi_y, 300.0f);
  return m;
}

// ---- cache and in-flight sharing ----

namespace {

struct CacheEntry {
  ImageMetaFileStamp stamp;
  ImageMetadata metadata;
  std::uint64_t last_used_tick = 0;
};

// Shared by the thread running the backend and every thread waiting for it.
struct InflightProbe {
  // The starter's stamp, set before the entry is put in the map; waiters compare it with their
  // own. The result, error and flags are written under State's mutex.
  ImageMetaFileStamp stamp;
  ImageMetadata result;
  std::string error;
  bool done = false;
  bool ok = false;
  std::condition_variable cv;
};

}  // namespace

struct ImageMetaProbeCache::State {
  mutable std::mutex mutex;
  std::unordered_map<std::string, CacheEntry> cache;
  std::unordered_map<std::string, std::shared_ptr<InflightProbe>> inflight;
  std::uint64_t use_counter = 0;

  // Under the mutex: drops least recently used entries beyond the capacity.
  void evict() {
    // The caller has just given its own entry the highest tick, so the scan never picks that one
    // while others remain.
    while (cache.size() > kCapacity) {
      auto oldest = cache.begin();
      for (auto it = cache.begin(); it != cache.end(); ++it) {
        if (it->second.last_used_tick < oldest->second.last_used_tick) oldest = it;
      }
      cache.erase(oldest);
    }
  }
};

ImageMetaProbeCache::ImageMetaProbeCache(Backend backend)
    : backend_(std::move(backend)), state_(std::make_unique<State>()) {}

// Defined here, where State is complete, because unique_ptr needs the full type to delete it.
ImageMetaProbeCache::~ImageMetaProbeCache() = default;

std::size_t ImageMetaProbeCache::size() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->cache.size();
}

bool ImageMetaProbeCache::contains(const std::string& key) const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->cache.count(key) != 0;
}

std::size_t ImageMetaProbeCache::waiting_for(const std::string& key) const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  auto it = state_->inflight.find(key);
  // References: the map's, the starter's, and one per waiter.
  return it == state_->inflight.end() ? 0 : static_cast<std::size_t>(it->second.use_count()) - 2;
}

ImageMetaProbeCache& ImageMetaProbeCache::process_cache() {
  static ImageMetaProbeCache cache;
  return cache;
}

// Returns with a result or throws; failures are not cached, so the next call after one probes
// again.
ImageMetadata ImageMetaProbeCache::probe(const ImageMetaProbeRequest& request) {
  const std::string normalized = canonical_probe_path(request.path);
  const std::string key = image_meta_probe_key(normalized, request.path, request.page_index);
  const ImageMetaFileStamp stamp = probe_file_stamp(normalized);
  State& s = *state_;

  std::shared_ptr<InflightProbe> mine;
  // Each pass takes the mutex anew and ends in a cache hit, a shared outcome, another pass, or
  // this thread registering itself as the one that probes.
  while (!mine) {
    std::unique_lock<std::mutex> lock(s.mutex);
    auto hit = s.cache.find(key);
    if (hit != s.cache.end() && hit->second.stamp.valid && stamp.valid &&
        same_stamp(hit->second.stamp, stamp)) {
      hit->second.last_used_tick = ++s.use_counter;
      return hit->second.metadata;
    }
    auto running = s.inflight.find(key);
    if (running == s.inflight.end()) {
      mine = std::make_shared<InflightProbe>();
      mine->stamp = stamp;
      s.inflight.emplace(key, mine);
      break;
    }
    // The waiter's own reference keeps the entry alive after the starter erases it from the map.
    std::shared_ptr<InflightProbe> other = running->second;
    other->cv.wait(lock, [&] { return other->done; });
    // A caller whose own stamp is invalid has nothing to compare and accepts whatever the other
    // probe produced.
    if (!stamp.valid || (other->stamp.valid && same_stamp(other->stamp, stamp))) {
      if (other->ok) return other->result;
      throw std::runtime_error(other->error.empty() ? "ImageMetaProbe: metadata probe failed"
                                                    : other->error);
    }
    // The file changed between the two stamps: look again (usually probing ourselves).
  }

  try {
    ImageMetadata result =
        backend_ ? backend_(request, normalized) : probe_metadata_by_extension(request, normalized);
    // Thrown inside the try, so a zero size takes the same failure path as a backend error and
    // reaches the waiters too.
    if (result.width == 0 || result.height == 0) {
      throw std::runtime_error("ImageMetaProbe: empty image metadata for " + request.path);
    }
    // Written as a negated test so that NaN is replaced as well as zero and negative values.
    if (!(result.dpi_x > 0.0f)) result.dpi_x = 300.0f;
    if (!(result.dpi_y > 0.0f)) result.dpi_y = result.dpi_x;
    if (!(result.effective_dpi > 0.0f)) {
      result.effective_dpi = max_positive_dpi(result.dpi_x, result.dpi_y, 300.0f);
    }
    {
      // Storing the answer and removing the in-flight entry happen under one lock; otherwise a
      // thread arriving between the two would find neither and start a second probe.
      std::lock_guard<std::mutex> lock(s.mutex);
      if (stamp.valid) {
        CacheEntry& entry = s.cache[key];
        entry.stamp = stamp;
        entry.metadata = result;
        entry.last_used_tick = ++s.use_counter;
        s.evict();
      } else {
        // Without a valid stamp an older entry could not be checked against the file, so it is
        // dropped.
        s.cache.erase(key);
      }
      mine->result = result;
      mine->ok = true;
      mine->done = true;
      s.inflight.erase(key);
    }
    mine->cv.notify_all();
    return result;
  } catch (...) {
    std::string text = "ImageMetaProbe: metadata probe failed with unknown exception";
    try {
      // Rethrown only to read its text; the outer exception stays current for the final throw. The
      // starter's caller thus gets the original exception type, while waiters get a runtime_error
      // with the same text.
      throw;
    } catch (const std::exception& ex) {
      text = ex.what();
    } catch (...) {
    }
    {
      std::lock_guard<std::mutex> lock(s.mutex);
      s.cache.erase(key);
      mine->error = text;
      mine->ok = false;
      mine->done = true;
      // Removed on failure too, or later callers would keep finding a finished probe instead of
      // starting a new one.
      s.inflight.erase(key);
    }
    mine->cv.notify_all();
    throw;
  }
}

ImageMetadata probe_image_metadata(const ImageMetaProbeRequest& request) {
  return ImageMetaProbeCache::process_cache().probe(request);
}

// For a PDF this means the first page.
ImageMetadata probe_image_metadata_for_path(const std::string& path) {
  return probe_image_metadata({path, 0});
}

ImageMetadata probe_image_metadata_for_page(const std::string& path, std::uint32_t page_index) {
  return probe_image_metadata({path, page_index});
}

}  // namespace ryn
