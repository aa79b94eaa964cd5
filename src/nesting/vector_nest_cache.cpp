#include "nesting/vector_nest_cache.h"

#include <sys/stat.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>

#include "core/hash.h"
#include "nesting/box_nest.h"

namespace ryn {
namespace {

using gui::runtime::ProductGuiNestingPreviewCompletion;

struct ContourCache {
  BoundedKeyCache<CoverageContour> cache{kContourCacheBound};
  std::mutex stats_mutex;
  ContourCacheStats stats;
};

ContourCache& contour_cache() {
  static ContourCache cache;
  return cache;
}

BoundedKeyCache<CachedPlacement>& placement_cache() {
  static BoundedKeyCache<CachedPlacement> cache(kPlacementCacheBound);
  return cache;
}

BoundedKeyCache<ProductGuiNestingPreviewCompletion>& layout_cache() {
  static BoundedKeyCache<ProductGuiNestingPreviewCompletion> cache(kLayoutCacheBound);
  return cache;
}

// The placement searches under way, by key, each with the latest progress it published.
struct PlacementSearches {
  struct Search {
    NestProgress progress;
    std::uint64_t published = 0;  // how many times progress was published
  };
  std::mutex mutex;
  std::condition_variable ended;
  std::unordered_map<std::string, Search> under_way;
};

PlacementSearches& placement_searches() {
  static PlacementSearches searches;
  return searches;
}

// How often a caller waiting for another's search asks whether to give up and passes on its
// progress: often enough for the operator's stop and the progress bar, rarely enough to cost
// nothing beside a search.
constexpr std::chrono::milliseconds kPlacementSearchPoll{25};

std::string fixed6(double value) {
  char buffer[400];
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6);
  return std::string(buffer, r.ptr);
}

void named_real(std::string& out, std::string_view name, double value) {
  out += '|';
  out += name;
  out += '=';
  out += format_key_real(value);
}

std::string unsigned_text(std::int32_t value) {
  return std::to_string(static_cast<std::uint32_t>(value));
}

std::uint64_t fnv_step(std::uint64_t h, std::uint64_t value) { return (h ^ value) * kFnv1a64Prime; }

std::uint64_t rgba_content_hash(const NestSource& source) {
  if (source.rgba_signature != 0) return source.rgba_signature;
  return fnv1a64_bytes(source.rgba_pixels.data(), source.rgba_pixels.size(), kFnv1a64SystemBasis);
}

// The fields both nest keys share after the mode: sheet size, margins (placement key: also the
// placement step) and the placement mode.
void write_sheet_fields(std::string& out, const JobSettings& job, float sheet_width,
                        float usable_width) {
  named_real(out, "sheet_w", sheet_width);
  named_real(out, "usable_w", usable_width);
  named_real(out, "max_length", job.max_length_in);
  named_real(out, "gap", job.nesting_gap_in);
  named_real(out, "margin_l", job.sheet_margin_left_in);
  named_real(out, "margin_r", job.sheet_margin_right_in);
  named_real(out, "margin_t", job.sheet_margin_top_in);
  named_real(out, "margin_b", job.sheet_margin_bottom_in);
}

void write_source_geometry(std::string& out, const NestSource& source) {
  named_real(out, "w", source.width_in);
  named_real(out, "h", source.height_in);
  out += "|qty=" + std::to_string(std::max(1, source.quantity));
  out += "|page=" + unsigned_text(source.page_index) + "/" + unsigned_text(source.page_count);
  out += "|px=" + std::to_string(source.source_width_px) + "x" +
         std::to_string(source.source_height_px);
  out += "|crop=" + format_crop_rect(source.crop);
  out += "|contour_key=" + contour_cache_key(source);
}

const char* mode_text(const NestLayoutRequest& request) {
  return request.grouped ? "grouped" : "mixed";
}

void bool_field(std::string& out, std::string_view name, bool value) {
  out += '|';
  out += name;
  out += value ? "=1" : "=0";
}

void text_field(std::string& out, std::string_view name, const std::string& value) {
  out += '|';
  out += name;
  out += '=';
  out += value;
}

// The sheet annotations the vector previews are built with (no item labels), field by field.
void write_annotation_fields(std::string& out, const SheetAnnotationSettings& a) {
  out += "|annotations";
  bool_field(out, "item_labels_enabled", a.item_labels_enabled);
  text_field(out, "item_label_placement", a.item_label_placement);
  named_real(out, "item_label_offset_in", a.item_label_offset_in);
  named_real(out, "item_label_font_height_in", a.item_label_font_height_in);
  named_real(out, "label_edge_margin_in", a.label_edge_margin_in);
  text_field(out, "label_color_rgb", std::to_string(a.label_color_rgb));
  text_field(out, "label_font_family", a.label_font_family);
  bool_field(out, "label_bold", a.label_bold);
  bool_field(out, "label_italic", a.label_italic);
  bool_field(out, "label_underline", a.label_underline);
  bool_field(out, "sheet_label_enabled", a.sheet_label_enabled);
  text_field(out, "sheet_label_placement", a.sheet_label_placement);
  named_real(out, "sheet_label_offset_in", a.sheet_label_offset_in);
  named_real(out, "sheet_label_font_height_in", a.sheet_label_font_height_in);
  bool_field(out, "sheet_label_logo_enabled", a.sheet_label_logo_enabled);
  text_field(out, "sheet_label_logo_path", a.sheet_label_logo_path);
  named_real(out, "sheet_label_logo_height_in", a.sheet_label_logo_height_in);
  bool_field(out, "sheet_label_counter_enabled", a.sheet_label_counter_enabled);
}

}  // namespace

bool find_cached_contour(const std::string& key, CoverageContour& out) {
  ContourCache& c = contour_cache();
  const bool hit = c.cache.find(key, out);
  std::lock_guard<std::mutex> lock(c.stats_mutex);
  ++(hit ? c.stats.hits : c.stats.misses);
  return hit;
}

void store_cached_contour(const std::string& key, const CoverageContour& contour) {
  ContourCache& c = contour_cache();
  const std::size_t evicted = c.cache.store(key, contour);
  const std::size_t entries = c.cache.size();
  std::lock_guard<std::mutex> lock(c.stats_mutex);
  ++c.stats.stores;
  c.stats.evictions += evicted;
  c.stats.entries = entries;
}

ContourCacheStats contour_cache_stats() {
  ContourCache& c = contour_cache();
  const std::size_t entries = c.cache.size();
  std::lock_guard<std::mutex> lock(c.stats_mutex);
  ContourCacheStats stats = c.stats;
  stats.entries = entries;
  return stats;
}

bool find_cached_placement(const std::string& key, CachedPlacement& out) {
  return placement_cache().find(key, out);
}

void store_cached_placement(const std::string& key, const NestLayoutResult& layout,
                            const NestingReport& report) {
  placement_cache().store(key, CachedPlacement{key, layout, report});
}

std::size_t placement_cache_size() { return placement_cache().size(); }

PlacementSearchTurn::PlacementSearchTurn(PlacementSearchTurn&& other) noexcept
    : key_(std::move(other.key_)) {
  other.key_.clear();
}

PlacementSearchTurn::~PlacementSearchTurn() {
  if (key_.empty()) return;
  PlacementSearches& searches = placement_searches();
  {
    std::lock_guard<std::mutex> lock(searches.mutex);
    searches.under_way.erase(key_);
  }
  searches.ended.notify_all();
}

void PlacementSearchTurn::publish(const NestProgress& progress) const {
  if (key_.empty()) return;
  PlacementSearches& searches = placement_searches();
  std::lock_guard<std::mutex> lock(searches.mutex);
  const auto it = searches.under_way.find(key_);
  if (it == searches.under_way.end()) return;
  it->second.progress = progress;
  ++it->second.published;
}

PlacementSearchTurn take_placement_search_turn(
    const std::string& key, const std::function<bool()>& give_up,
    const std::function<void(const NestProgress&)>& progress) {
  PlacementSearches& searches = placement_searches();
  std::uint64_t passed_on = 0;
  std::unique_lock<std::mutex> lock(searches.mutex);
  for (auto it = searches.under_way.find(key); it != searches.under_way.end();
       it = searches.under_way.find(key)) {
    const PlacementSearches::Search search = it->second;
    // The callbacks run without the lock: they may take locks of their own.
    lock.unlock();
    if (progress && search.published != passed_on) {
      passed_on = search.published;
      progress(search.progress);
    }
    if (give_up && give_up()) return {};
    lock.lock();
    if (searches.under_way.count(key) != 0) searches.ended.wait_for(lock, kPlacementSearchPoll);
  }
  searches.under_way.emplace(key, PlacementSearches::Search{});
  PlacementSearchTurn turn;
  turn.key_ = key;
  return turn;
}

bool find_cached_layout(const std::string& key, ProductGuiNestingPreviewCompletion& out) {
  return layout_cache().find(key, out);
}

void store_cached_layout(const std::string& key,
                         const ProductGuiNestingPreviewCompletion& completion) {
  layout_cache().store(key, completion);
}

std::size_t layout_cache_size() { return layout_cache().size(); }

std::string format_key_real(double value) {
  if (!std::isfinite(value)) return "nan";
  char buffer[64];
  const auto r =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 9);
  return std::string(buffer, r.ptr);
}

std::string format_crop_rect(const PixelCrop& crop) {
  return std::to_string(crop.x) + "," + std::to_string(crop.y) + "," +
         std::to_string(crop.width) + "," + std::to_string(crop.height);
}

std::string format_hash_hex(std::uint64_t value) { return hash_hex16(value); }

std::string source_file_signature(const std::string& path) {
  if (path.empty()) return "file=empty";
  std::string out = "size=";
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    out += std::to_string(static_cast<std::uint64_t>(st.st_size));
  } else {
    out += "?";
  }
  out += ";mtime=";
  if (::stat(path.c_str(), &st) == 0) {
    // 100-nanosecond ticks since 1601-01-01, like the last-write time of the original platform.
    constexpr std::int64_t kEpochOffsetSeconds = 11644473600;
    const std::int64_t ticks =
        (static_cast<std::int64_t>(st.st_mtim.tv_sec) + kEpochOffsetSeconds) * 10000000 +
        static_cast<std::int64_t>(st.st_mtim.tv_nsec) / 100;
    out += std::to_string(ticks);
  } else {
    out += "?";
  }
  return out;
}

void write_polygon_key_fields(std::string& out, std::string_view name, const NestPolygon& ring) {
  out += '|';
  out += name;
  out += "_n=" + std::to_string(ring.size());
  for (const NestPoint& p : ring) {
    named_real(out, "x", p.x);
    named_real(out, "y", p.y);
  }
}

std::string thumbnail_key_part(const qtui::PreviewImage& thumbnail) {
  if (!thumbnail.is_valid()) return "none";
  std::uint64_t h = kFnv1a64SystemBasis;
  for (std::int32_t v : {thumbnail.width, thumbnail.height, thumbnail.stride,
                         thumbnail.format_code, thumbnail.format_flags}) {
    h = fnv_step(h, static_cast<std::uint64_t>(static_cast<std::int64_t>(v)));
  }
  const std::vector<std::uint32_t>& pixels = thumbnail.pixel_words();
  const std::uint64_t count = std::uint64_t(thumbnail.width) * std::uint64_t(thumbnail.height);
  for (std::uint64_t i = 0; i < count; ++i) h = fnv_step(h, pixels[i]);
  return std::to_string(thumbnail.width) + "x" + std::to_string(thumbnail.height) + ":" +
         format_hash_hex(h);
}

std::string contour_cache_key(const NestSource& source) {
  std::string key;
  key.reserve(source.image_path.size() + 256);
  key += "qt_vector_contour_v4_adaptive_preview_simplify";
  key += "|path=" + source.image_path;
  key += "|page=" + unsigned_text(source.page_index);
  key += "|print=" + fixed6(source.width_in) + "x" + fixed6(source.height_in);
  key += "|source_px=" + std::to_string(source.source_width_px) + "x" +
         std::to_string(source.source_height_px);
  key += "|crop=" + format_crop_rect(source.crop);
  key += "|contour_crop=" + format_crop_rect(source.rgba_crop);
  if (source.rgba_pixels.empty()) {
    key += "|file=" + source_file_signature(source.image_path);
  } else {
    key += "|rgba=" + std::to_string(source.rgba_width) + "x" + std::to_string(source.rgba_height) +
           ":" + format_hash_hex(rgba_content_hash(source));
  }
  return key;
}

std::string placement_cache_key(const NestLayoutRequest& request, const JobSettings& job,
                                float sheet_width, float usable_width) {
  // Not the number of preview sheets: the preview and the RIP of a nest share its placement.
  std::string key = "qt_vector_placement_v7";
  key += std::string("|mode=") + mode_text(request);
  key += "|max_sheets=" + std::to_string(kNestMaxSheets);
  write_sheet_fields(key, job, sheet_width, usable_width);
  named_real(key, "placement_step", std::max(double(job.nesting_gap_in) * 0.5, 0.05));
  key += "|placement=" + std::to_string(static_cast<std::int32_t>(job.sheet_placement_mode));
  key += "|sources=" + std::to_string(request.sources.size());
  for (const NestSource& source : request.sources) {
    key += "|src=" + source.source_id;
    write_source_geometry(key, source);
  }
  return key;
}

std::string layout_cache_key(const NestLayoutRequest& request, const JobSettings& job,
                             float sheet_width, float usable_width) {
  std::string key = "qt_vector_layout_v7";
  key += std::string("|mode=") + mode_text(request);
  key += "|nest=" + request.nest_id;
  key += "|title=" + request.title;
  key += "|units=" + std::to_string(request.display_units);
  key += "|max_preview=" + std::to_string(request.max_preview_sheets);
  write_sheet_fields(key, job, sheet_width, usable_width);
  key += "|placement=" + std::to_string(static_cast<std::int32_t>(job.sheet_placement_mode));
  key += "|sources=" + std::to_string(request.sources.size());
  for (const NestSource& source : request.sources) {
    key += "|src=" + source.source_id;
    key += "|title=" + source.title;
    key += "|path=" + source.image_path;
    write_source_geometry(key, source);
    key += "|thumb=" + thumbnail_key_part(source.thumbnail);
  }
  // The vector previews are annotated with these settings (never with item labels).
  write_annotation_fields(key, sheet_annotations_for_request(request, false));
  return key;
}

std::string group_backend_key(const ContourNestSettings& settings, const ContourPart& part) {
  std::string key = "qt_vector_group_backend_v1";
  named_real(key, "sheet_w", settings.sheet_w);
  named_real(key, "max_length", settings.max_length);
  named_real(key, "gap", settings.gap);
  named_real(key, "placement_step", settings.placement_step);
  key += "|max_sheets=" + std::to_string(settings.max_sheets);
  key += "|max_candidates=" + std::to_string(settings.max_candidates);
  key += "|default_rotations=" + std::to_string(settings.default_rotations.size());
  for (double r : settings.default_rotations) named_real(key, "r", r);
  named_real(key, "render_w", part.render_w);
  named_real(key, "render_h", part.render_h);
  key += "|qty=" + std::to_string(part.qty);
  key += "|shape_rotations=" + std::to_string(part.shape_rotations.size());
  for (double r : part.shape_rotations) named_real(key, "sr", r);
  write_polygon_key_fields(key, "contour", part.contour);
  for (const auto& [name, rings] :
       {std::pair<const char*, const NestPolygonSet*>{"components", &part.components},
        {"preview", &part.preview},
        {"holes", &part.holes}}) {
    key += std::string("|") + name + "_count=" + std::to_string(rings->size());
    for (const NestPolygon& ring : *rings) write_polygon_key_fields(key, name, ring);
  }
  return key;
}

}  // namespace ryn
