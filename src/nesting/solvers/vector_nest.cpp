/*
 * Turns a nest request into sheets of placed artwork, working with outlines as well as print
 * boxes. nest_vector_sheets tries a layout cache, then a placement cache, and on two misses
 * gathers a contour per source, runs a backend and converts its result to a layout. A mixed nest
 * is also measured against a plain rectangle layout, and the one using less film is kept. A single
 * completion record is threaded through these steps, its report counters filled in on the way, and
 * the cancel callback is polled between them. Both caches are filled on the way out unless the
 * operator stopped the search.
 */
#include "nesting/solvers/vector_nest.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <optional>
#include <random>
#include <span>

#include "core/display_units.h"
#include "core/logger.h"
#include "nesting/box_nest.h"
#include "nesting/contour_source.h"
#include "nesting/solvers/contour_backend.h"
#include "nesting/solvers/grouped_vector_backend.h"
#include "nesting/vector_nest_cache.h"
#include "settings/effective_job_settings.h"
#include "settings/sheet_width.h"

namespace ryn {
namespace {

using gui::runtime::ProductGuiNestingPreviewCompletion;
using Clock = std::chrono::steady_clock;

// Report counter numbers.
enum Counter : std::size_t {
  // The values are positions in report.counters. The two functions that adopt cached results clear
  // ranges by plain number (3 to 16, 6 to 16, 19 to 21, 27 to 29), so moving a counter means
  // checking those loops too.
  kTotalMs = 0,
  kLayoutLookupMs = 2,
  kLayoutStoreMs = 3,
  kPlacementLookupMs = 4,
  kPlacementStoreMs = 5,
  kContourLookupMs = 6,
  kContourExtractMs = 7,
  kContourStoreMs = 8,
  kContourPhaseMs = 9,
  kBackendMs = 10,
  kBackendTimings = 11,  // 11 to 14
  kConvertMs = 15,
  kSources = 17,
  kCopies = 18,
  kContourHits = 19,
  kContourMisses = 20,
  kContourStores = 21,
  kContourEntries = 22,
  kLayoutHit = 23,
  kLayoutMiss = 24,
  kLayoutStored = 25,
  kLayoutEntries = 26,
  kPlacementHit = 27,
  kPlacementMiss = 28,
  kPlacementStored = 29,
  kPlacementEntries = 30,
  kRgbaSources = 31,
  kFileSources = 32,
  kFallbacks = 33,
  kUsedAlpha = 34,
  kUsedSpotWhite = 35,
  kUsedSampledProxy = 36,
  kSamplesExamined = 37,
  kReadCalls = 38,
  kContourRings = 39,
  kPreviewRings = 40,
  kHullPoints = 41,
  kContourPoints = 42,
  kCoveredCells = 43,
  kParts = 44,
  kBackendSheets = 45,
  kPlacedItems = 47,
  kBackendUnplaced = 48,
  kBackendCounters = 49,  // 49 to 59
};

// Whole milliseconds, rounded down: 1,999,999 ns gives 1, and anything under a millisecond gives
// 0.
std::uint64_t elapsed_ms_since(Clock::time_point stamp) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - stamp);
  const std::int64_t ms = ns.count() / 1000000;
  return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

// NaN and infinity fail as well as zero and negatives.
bool positive_finite(float v) { return std::isfinite(v) && v > 0.0f; }
// NaN compares false and so becomes 0, like a negative value.
float non_negative(float v) { return v > 0.0f ? v : 0.0f; }

// Stamps the total last, so it covers everything since start, and replaces any total that came
// with a cached report.
ProductGuiNestingPreviewCompletion finish_vector_nest(ProductGuiNestingPreviewCompletion completion,
                                                      Clock::time_point start) {
  completion.report.counters[kTotalMs] = elapsed_ms_since(start);
  completion.notes.clear();
  return completion;
}

// A cancelled nest carries no error text: ok is false and report.cancelled is what tells it from a
// failure. The counters gathered so far stay in the report.
ProductGuiNestingPreviewCompletion finish_cancelled_vector_nest(
    ProductGuiNestingPreviewCompletion completion, Clock::time_point start) {
  completion.ok = false;
  completion.error.clear();
  completion.preview_sheets.clear();
  completion.layout = NestLayoutResult{};
  completion.report.cancelled = true;
  return finish_vector_nest(std::move(completion), start);
}

// The map points into the given vector, which must outlive it and must not be resized while it is
// in use.
std::map<std::string, const NestSource*> sources_by_key(const std::vector<NestSource>& sources) {
  std::map<std::string, const NestSource*> by_key;
  for (const NestSource& source : sources) by_key[source.source_id] = &source;  // later wins
  return by_key;
}

const NestSource* find_source(const std::map<std::string, const NestSource*>& by_key,
                              const std::string& key) {
  const auto it = by_key.find(key);
  return it == by_key.end() ? nullptr : it->second;
}

// A cached layout was made under other titles: show the current ones.
void refresh_display_names(NestLayoutResult& layout, const std::vector<NestSource>& sources) {
  const auto by_key = sources_by_key(sources);
  for (Sheet& sheet : layout.sheets) {
    for (SheetItem& item : sheet.items) {
      const NestSource* source = find_source(by_key, item.source_id);
      // An item whose source_id matches nothing is tried by its own id. If that misses too, the
      // cached title stays.
      if (source == nullptr) source = find_source(by_key, item.id);
      if (source != nullptr) item.display_name = source->title;
    }
  }
  // Unplaced items are looked up by source_id alone.
  for (UnplacedItem& item : layout.unplaced) {
    if (const NestSource* source = find_source(by_key, item.source_id)) {
      item.display_name = source->title;
    }
  }
}

// Adds what the contour says about itself, whether it was just extracted or came from the cache.
// These totals therefore describe the contours in use, not the reading done by this run.
void count_contour(NestingReport& report, const CoverageContour& c) {
  auto& n = report.counters;
  n[kFallbacks] += c.fallback ? 1 : 0;
  n[kUsedAlpha] += c.used_alpha ? 1 : 0;
  n[kUsedSpotWhite] += c.used_spot_white ? 1 : 0;
  n[kUsedSampledProxy] += c.used_sampled_proxy ? 1 : 0;
  n[kSamplesExamined] += c.samples_examined;
  n[kReadCalls] += c.read_calls;
  n[kContourRings] += c.contour_rings.size();
  n[kPreviewRings] += c.preview_rings.size();
  n[kHullPoints] += c.hull_points;
  n[kContourPoints] += c.contour_points;
  n[kCoveredCells] += c.covered_cells;
}

ContourPart part_for_source(const NestSource& source, const CoverageContour& contour) {
  ContourPart part;
  part.id = source.source_id;
  part.contour = contour.contour;
  part.components = contour.contour_rings;
  part.preview = contour.preview_rings;
  part.render_w = source.width_in;
  part.render_h = source.height_in;
  // A quantity of zero or less still nests one copy, which matches how kCopies is counted.
  part.qty = std::max(1, source.quantity);
  return part;
}

ExperimentalContourBackendResult run_backend(const NestLayoutRequest& request,
                                             const VectorNestOptions& options,
                                             const ExperimentalContourBackendRequest& backend,
                                             const ExperimentalContourBackendCallbacks& callbacks) {
  // A backend supplied in the options takes precedence over both built-in ones, for grouped and
  // mixed nests alike.
  if (options.backend) return options.backend(backend, callbacks);
  return request.grouped ? gui::calculate_grouped_vector_rows_backend(backend, callbacks)
                         : run_experimental_contour_backend(backend, callbacks);
}

}  // namespace

// A request without a cancel callback counts as not cancelled.
bool nest_request_cancelled(const NestLayoutRequest& request) {
  return request.cancel && request.cancel();
}

SheetRing to_float_ring(const NestPolygon& ring) {
  SheetRing out;
  out.reserve(ring.size());
  for (const NestPoint& p : ring) out.push_back({static_cast<float>(p.x), static_cast<float>(p.y)});
  return out;
}

std::vector<SheetRing> to_float_rings(const NestPolygonSet& rings) {
  std::vector<SheetRing> out;
  for (const NestPolygon& ring : rings) {
    // Empty and one-point rings are dropped, so the result can hold fewer rings than the input; a
    // two-point ring is kept.
    if (ring.size() >= 2) out.push_back(to_float_ring(ring));
  }
  return out;
}

// Rescales the source's crop from source pixels to the pixels of the decoded image. The start is
// rounded down and the end up, so partly covered pixels stay inside. With a source 1000 px wide,
// decoded at 250, a crop at x 10 of width 101 runs from 2.5 to 27.75, which becomes x 2, width 26.
PixelCrop rgba_contour_crop(const NestSource& source) {
  const PixelCrop& crop = source.crop;
  const std::uint32_t rw = source.source_width_px;
  const std::uint32_t rh = source.source_height_px;
  const std::uint32_t W = source.rgba_width;
  const std::uint32_t H = source.rgba_height;
  if (crop.width == 0 || crop.height == 0 || rw == 0 || rh == 0) return {};
  if (rw == W && rh == H) return crop;
  const double sx = double(W) / rw;
  const double sy = double(H) / rh;
  const double x0 = std::clamp(std::floor(crop.x * sx), 0.0, double(W));
  const double y0 = std::clamp(std::floor(crop.y * sy), 0.0, double(H));
  // The sum is made in double, so a large offset plus width cannot wrap around as an unsigned
  // integer would.
  const double x1 = std::clamp(std::ceil((double(crop.x) + crop.width) * sx), 0.0, double(W));
  const double y1 = std::clamp(std::ceil((double(crop.y) + crop.height) * sy), 0.0, double(H));
  // A crop wholly outside the image clamps to the same value at both ends and gives the empty
  // crop.
  if (!(x0 < x1) || !(y0 < y1)) return {};
  return {static_cast<std::uint32_t>(x0), static_cast<std::uint32_t>(y0),
          static_cast<std::uint32_t>(x1 - x0), static_cast<std::uint32_t>(y1 - y0)};
}

// One set of limits serves both ways of reading, so the choice between decoded pixels and the
// image file does not change them.
CoverageContour extract_source_contour(const NestSource& source) {
  CoverageContourOptions options;
  options.coverage_threshold = 8;
  options.max_grid_side = 256;
  options.proxy_sample_limit = 16000000;
  options.non_native_pixel_limit = 1000000;
  options.read_budget_bytes = 16777216;
  options.vertex_budget = 512;
  options.base_tolerance = 0.07874015748031496;
  options.min_size = 0.0001;
  options.speckle_max_cells = 1;
  options.closing_radius = 1;
  options.dilation_radius = 1;
  options.min_morphology_side = 8;
  options.allow_spot_white = true;

  // Decoded pixels are preferred. The file is read only when there are none or one of their
  // dimensions is zero.
  if (!source.rgba_pixels.empty() && source.rgba_width != 0 && source.rgba_height != 0) {
    InMemoryContourSource in_memory;
    // The span borrows the source's pixels without copying them, so the source has to stay alive
    // and unchanged until the read returns.
    in_memory.pixels = std::span<const std::uint8_t>(source.rgba_pixels);
    in_memory.width = source.rgba_width;
    in_memory.height = source.rgba_height;
    in_memory.print_width = source.width_in;
    in_memory.print_height = source.height_in;
    // A crop given in decoded pixels is used directly; otherwise the source's crop is scaled to
    // them.
    in_memory.crop = source.rgba_crop.width > 0 && source.rgba_crop.height > 0
                         ? source.rgba_crop
                         : rgba_contour_crop(source);
    return read_in_memory_contour_source(in_memory, options);
  }
  ContourSourceRequest file;
  file.path = source.image_path;
  file.page = source.page_index;
  file.print_width = source.width_in;
  file.print_height = source.height_in;
  file.crop = source.crop;
  return read_contour_source_coverage(file, options);
}

// Thins a ring of 193 to 320 points towards 192; a ring outside that range is only cleaned. Up to
// eight tolerances are tried, each 1.5 times the last. For an extent of 12 the first is 0.01 and
// the eighth about 0.17, while each side of the bounding box may move by at most 0.048.
NestPolygon simplify_preview_ring(NestPolygon input) {
  const NestPolygon ring = clean_polygon(input);
  if (ring.size() < 193 || ring.size() > 320) return ring;
  const PolygonBounds b = polygon_bounds(ring);
  const double extent = std::max(b.width(), b.height());
  // Written as a negated test so that a NaN extent leaves here too, along with a ring of
  // practically no size.
  if (!(extent > 1e-9)) return ring;
  const double ring_area = std::abs(polygon_signed_area(ring));
  NestPolygon chosen = ring;
  double tolerance = std::max(extent / 1200.0, 0.00001);
  const double guard = std::max(extent * 0.004, 0.01);
  for (int attempt = 0; attempt < 8; ++attempt) {
    // Each attempt starts from the cleaned ring, not from the last accepted candidate, so
    // deviations do not add up from one attempt to the next.
    NestPolygon candidate = clean_polygon(simplify_polygon(ring, tolerance, true));
    const PolygonBounds cb = polygon_bounds(candidate);
    const double candidate_area = std::abs(polygon_signed_area(candidate));
    // A candidate must have fewer points than the best so far, not cross itself, keep its bounding
    // box within the guard and its area within 2 percent. The ring_area test comes before the
    // division it protects. A rejected candidate does not end the loop, because a coarser one may
    // still pass.
    const bool accept =
        candidate.size() >= 3 && candidate.size() < chosen.size() &&
        is_simple_polygon(candidate) && cb.valid && std::abs(cb.min_x - b.min_x) <= guard &&
        std::abs(cb.min_y - b.min_y) <= guard && std::abs(cb.max_x - b.max_x) <= guard &&
        std::abs(cb.max_y - b.max_y) <= guard && ring_area > 1e-9 && candidate_area > 1e-9 &&
        std::abs(ring_area - candidate_area) / ring_area <= 0.02;
    if (accept) {
      chosen = std::move(candidate);
      // If no attempt gets down to 192 points, the smallest accepted ring is returned, or the
      // cleaned ring when none was accepted.
      if (chosen.size() <= 192) break;
    }
    tolerance *= 1.5;
  }
  return chosen;
}

// Touches only the rings meant for display; the contour and contour_rings that part_for_source
// hands to the backend keep their points. The outline is taken again from the first ring so that
// it matches the simplified one.
void simplify_preview_rings(CoverageContour& contour) {
  for (NestPolygon& ring : contour.preview_rings) ring = simplify_preview_ring(std::move(ring));
  contour.preview_outline =
      contour.preview_rings.empty() ? NestPolygon{} : contour.preview_rings.front();
}

// Joins backend placements to their sources by id. Placements without a known source or without a
// positive size are skipped, and a sheet left with no items is dropped, so the layout can have
// fewer sheets than the backend returned.
NestLayoutResult layout_from_backend_result(const std::vector<ContourSheet>& sheets,
                                            const std::vector<UnplacedContour>& unplaced,
                                            const std::vector<NestSource>& sources) {
  const auto by_key = sources_by_key(sources);
  NestLayoutResult layout;
  for (const ContourSheet& contour_sheet : sheets) {
    Sheet sheet;
    sheet.items.reserve(contour_sheet.placements.size());
    for (const ContourPlacement& p : contour_sheet.placements) {
      const NestSource* source = find_source(by_key, p.part_id);
      // The copy id is the second choice, for a placement whose part id is empty or unknown.
      if (source == nullptr) source = find_source(by_key, p.copy_id);
      if (source == nullptr) continue;
      SheetItem item;
      item.id = p.copy_id;
      item.source_id = !p.part_id.empty() ? p.part_id : source->source_id;
      item.image_path = source->image_path;
      item.display_name = source->title;
      // Position and size are those of the placed box, while the content size below is the
      // source's own print size. The two can differ once an item is turned.
      item.x_in = static_cast<float>(p.box_x);
      item.y_in = static_cast<float>(p.box_y);
      item.width_in = static_cast<float>(p.box_w);
      item.height_in = static_cast<float>(p.box_h);
      item.content_width_in = source->width_in;
      item.content_height_in = source->height_in;
      item.rotation_degrees = p.rotation;
      // Only turns away from the upright axis count: 0, 180 and 360 degrees give false, while 45,
      // 90 and 270 give true. The sign of the angle does not matter.
      item.rotated = std::abs(std::fmod(std::abs(p.rotation), 180.0)) > 0.0001;
      item.page_index = source->page_index;
      item.page_count = source->page_count == 0 ? 1 : source->page_count;
      item.crop = source->crop;
      item.preview_rings = to_float_rings(p.preview_rings);
      item.collision_rings = to_float_rings(p.collision_rings);
      if (item.width_in > 0.0f && item.height_in > 0.0f) sheet.items.push_back(std::move(item));
    }
    if (sheet.items.empty()) continue;
    float length = 0.0f;
    for (const SheetItem& item : sheet.items) {
      // The sheet ends at the lowest item edge, not at the length the backend reported. Items at y
      // 0 with height 4 and at y 3 with height 5 give 8.
      length = std::max(length, item.y_in + std::max(item.height_in, 0.0f));
    }
    sheet.length_in = std::max(0.0f, length);
    layout.sheets.push_back(std::move(sheet));
  }
  for (const UnplacedContour& u : unplaced) {
    UnplacedItem item;
    item.id = u.copy_id;
    item.source_id = u.part_id;
    item.reason = u.reason;
    item.page_count = 1;
    // An unplaced copy is kept even when its source is unknown; it then has just its ids, the
    // reason and a page count of 1.
    if (const NestSource* source = find_source(by_key, u.part_id)) {
      item.image_path = source->image_path;
      item.display_name = source->title;
      item.width_in = source->width_in;
      item.height_in = source->height_in;
      item.page_index = source->page_index;
      item.page_count = source->page_count;
      item.crop = source->crop;
    }
    layout.unplaced.push_back(std::move(item));
  }
  return layout;
}

namespace {

// A layout found in the layout cache, with the counters of this lookup.
ProductGuiNestingPreviewCompletion adopt_cached_layout(ProductGuiNestingPreviewCompletion cached,
                                                       std::uint64_t lookup_ms) {
  NestingReport& r = cached.report;
  r.present = true;
  r.layout_cache_hit = true;
  r.placement_cache_hit = false;
  r.counters[kLayoutLookupMs] = lookup_ms;
  // The cached counters come from the run that made the layout. Its timings and contour cache
  // traffic are cleared because this run did none of that work, while figures about the layout
  // itself, such as kSources, kCopies and kParts, stay as cached.
  for (std::size_t i = 3; i <= 16; ++i) r.counters[i] = 0;
  for (std::size_t i = 19; i <= 21; ++i) r.counters[i] = 0;
  r.counters[kContourEntries] = contour_cache_stats().entries;
  r.counters[kLayoutHit] = 1;
  r.counters[kLayoutMiss] = 0;
  r.counters[kLayoutStored] = 0;
  r.counters[kLayoutEntries] = layout_cache_size();
  for (std::size_t i = 27; i <= 29; ++i) r.counters[i] = 0;
  r.counters[kPlacementEntries] = placement_cache_size();
  return cached;
}

// A placement found in the placement cache: its layout and report, with the counters of this
// run's lookups.
void adopt_cached_placement(ProductGuiNestingPreviewCompletion& completion,
                            CachedPlacement placement, const std::vector<NestSource>& sources) {
  NestingReport& report = completion.report;
  // This refers to the counters inside completion.report, so once the report is overwritten below
  // it reads the stored numbers. The copy in current is what preserves this run's values and must
  // be taken first.
  auto& n = report.counters;
  completion.layout = std::move(placement.layout);
  refresh_display_names(completion.layout, sources);
  NestingReport current = report;
  report = std::move(placement.report);
  report.present = true;
  if (!current.mode.empty()) report.mode = current.mode;
  report.layout_cache_hit = false;
  report.placement_cache_hit = true;
  // These were already set by this run before the placement was found, so they replace the stored
  // ones.
  for (std::size_t i : {std::size_t{1}, std::size_t{2}, std::size_t{kSources}, std::size_t{kCopies},
                        std::size_t{kLayoutMiss}}) {
    n[i] = current.counters[i];
  }
  n[kLayoutStoreMs] = 0;
  n[kPlacementLookupMs] = current.counters[kPlacementLookupMs];
  n[kPlacementStoreMs] = 0;
  // No contour was read and no backend ran this time, so their stored timings are cleared.
  for (std::size_t i = 6; i <= 16; ++i) n[i] = 0;
  for (std::size_t i = 19; i <= 21; ++i) n[i] = 0;
  n[kContourEntries] = contour_cache_stats().entries;
  n[kLayoutHit] = 0;
  n[kLayoutStored] = 0;
  n[kLayoutEntries] = layout_cache_size();
  n[kPlacementHit] = 1;
  n[kPlacementMiss] = 0;
  n[kPlacementStored] = 0;
  n[kPlacementEntries] = placement_cache_size();
}

// One contour per source, from the contour cache or extracted (and then stored), as the
// backend's parts; false when the nest was cancelled on the way.
template <class Cancelled>
bool gather_contours(const NestLayoutRequest& request, NestingReport& report,
                     ExperimentalContourBackendRequest& backend, const Cancelled& cancelled) {
  auto& n = report.counters;
  Clock::time_point stamp;
  const auto contour_start = Clock::now();
  for (const NestSource& source : request.sources) {
    // Polled before each source and again after an extraction, the slow step. Contours stored
    // before a cancel are not taken back.
    if (cancelled()) return false;
    ++n[source.rgba_pixels.empty() ? kFileSources : kRgbaSources];
    const std::string key = contour_cache_key(source);
    CoverageContour contour;
    stamp = Clock::now();
    const bool hit = find_cached_contour(key, contour);
    n[kContourLookupMs] += elapsed_ms_since(stamp);
    if (hit) {
      ++n[kContourHits];
    } else {
      ++n[kContourMisses];
      stamp = Clock::now();
      contour = extract_source_contour(source);
      // Simplified before it is stored, so a contour from the cache needs no further work.
      simplify_preview_rings(contour);
      n[kContourExtractMs] += elapsed_ms_since(stamp);
      if (cancelled()) return false;
      stamp = Clock::now();
      store_cached_contour(key, contour);
      n[kContourStoreMs] += elapsed_ms_since(stamp);
      ++n[kContourStores];
    }
    count_contour(report, contour);
    // Parts are added in the order of the request's sources, one per source, with the number of
    // copies in qty.
    backend.parts.push_back(part_for_source(source, contour));
  }
  n[kContourPhaseMs] = elapsed_ms_since(contour_start);
  n[kContourEntries] = contour_cache_stats().entries;
  n[kParts] = backend.parts.size();
  return true;
}

// The backend's nest settings from the job and the request.
void set_backend_settings(ExperimentalContourBackendRequest& backend,
                          const NestLayoutRequest& request, const JobSettings& job,
                          float usable, const VectorNestOptions& options) {
  ContourNestSettings& s = backend.settings;
  s.sheet_w = usable;
  // A limit of zero or less is raised to 0.01, so the backend gets a positive length.
  s.max_length = std::max(job.max_length_in, 0.01f);
  s.gap = non_negative(job.nesting_gap_in);
  // Half the gap, but no finer than 0.05: a gap of 0.25 gives 0.125, and a gap of 0.06 gives 0.05.
  s.placement_step = std::max(double(job.nesting_gap_in) * 0.5, 0.05);
  s.max_sheets = kNestMaxSheets;
  // Grouped rows turn by quarter turns only; a mixed nest may also use the diagonals.
  s.default_rotations = request.grouped
                            ? std::vector<double>{0, 90, 180, 270}
                            : std::vector<double>{0, 45, 90, 135, 180, 225, 270, 315};
  // Lowers the candidate limit for grouped rows and leaves it alone if it is already below 3500.
  if (request.grouped) s.max_candidates = std::min<std::uint64_t>(s.max_candidates, 3500);
  s.cancel = request.cancel;
  backend.solver_time_budget_ms = options.solver_time_budget_ms;
  backend.solver_threads = request.solver_threads;
}

// What a layout costs in film: copies left off, then sheets, then their total length.
struct FilmUse {
  std::size_t unplaced = 0;
  std::size_t sheets = 0;
  double length_in = 0.0;
};

FilmUse film_use(const NestLayoutResult& layout) {
  FilmUse use;
  use.unplaced = layout.unplaced.size();
  use.sheets = layout.sheets.size();
  for (const Sheet& sheet : layout.sheets) use.length_in += std::max(0.0f, sheet.length_in);
  return use;
}

// True when `a` costs strictly less film than `b` (lengths within 0.0001 in count as equal).
bool uses_less_film(const FilmUse& a, const FilmUse& b) {
  // Copies left off outweigh everything else: three sheets holding every copy beat one sheet with
  // a copy missing. Length decides only between equal sheet counts.
  if (a.unplaced != b.unplaced) return a.unplaced < b.unplaced;
  if (a.sheets != b.sheets) return a.sheets < b.sheets;
  // The margin makes near-equal lengths a tie, and a tie is not less film, so rounding noise alone
  // does not change the choice.
  return a.length_in < b.length_in - 0.0001;
}

std::string film_text(const FilmUse& use, float width_in) {
  std::string text = std::to_string(use.sheets) + (use.sheets == 1 ? " sheet " : " sheets ") +
                     format_size_for_display(width_in, use.length_in, DisplayUnits::in, 3);
  if (use.unplaced != 0) text += ", " + std::to_string(use.unplaced) + " copies left off";
  return text;
}

// The rectangle layout of the same copies, in the records the contour backend returns: every copy
// its print box, the box its outline for the preview and for collisions.
NestLayoutResult rectangle_layout_as_contours(const NestLayoutRequest& request,
                                              const JobSettings& job, float usable,
                                              std::int32_t max_sheets) {
  // A new generator with a fixed seed on each call gives the same random sequence each time, so
  // the comparison does not vary from run to run through the generator.
  std::mt19937 rng(kVectorNestRectangleSeed);
  const NestLayoutResult boxes = rectangle_nest_layout(request, job, usable, max_sheets, &rng);
  std::vector<ContourSheet> sheets;
  for (const Sheet& sheet : boxes.sheets) {
    ContourSheet out;
    for (const SheetItem& item : sheet.items) {
      ContourPlacement p;
      p.copy_id = item.id;
      p.part_id = item.source_id;
      // The rectangle nest reports only whether an item is turned, and that is passed on as a
      // quarter turn.
      p.rotation = item.rotated ? 90.0 : 0.0;
      p.box_x = p.x = item.x_in;
      p.box_y = p.y = item.y_in;
      p.box_w = item.width_in;
      p.box_h = item.height_in;
      const double x1 = p.box_x + p.box_w, y1 = p.box_y + p.box_h;
      // Corners run around the box from its origin: x 1, y 2, width 3, height 4 gives (1,2),
      // (4,2), (4,6), (1,6).
      p.contour = {{p.box_x, p.box_y}, {x1, p.box_y}, {x1, y1}, {p.box_x, y1}};
      p.outer_rings = p.preview_rings = p.collision_rings = {p.contour};
      out.placements.push_back(std::move(p));
    }
    out.used_length = sheet.length_in;
    sheets.push_back(std::move(out));
  }
  std::vector<UnplacedContour> unplaced;
  for (const UnplacedItem& item : boxes.unplaced)
    unplaced.push_back({item.id, item.source_id, item.reason});
  return layout_from_backend_result(sheets, unplaced, request.sources);
}

NestLayoutResult aligned_rectangle_layout(const NestLayoutRequest& request, const JobSettings& job,
                                          float sheet_width, float usable,
                                          std::int32_t max_sheets) {
  NestLayoutResult rectangles = rectangle_layout_as_contours(request, job, usable, max_sheets);
  // The contour layout goes through the same alignment before the two are compared, so their
  // lengths are measured on equal terms.
  for (Sheet& sheet : rectangles.sheets) sheet = align_sheet_items(sheet, job, sheet_width);
  return rectangles;
}

// A contour nest never takes more film than the rectangle nest of the same copies, which is a
// valid contour layout (each outline lies inside its box, and boxes apart by the gap keep their
// outlines apart by at least the gap): when the contour search ends worse, the rectangle layout
// is used. The log says which was used.
void keep_the_layout_with_less_film(NestLayoutResult& layout, NestLayoutResult rectangles,
                                    const NestLayoutRequest& request, float sheet_width) {
  const FilmUse contours = film_use(layout);
  const FilmUse boxes = film_use(rectangles);
  // On a tie the contour layout stays.
  const bool use_rectangles = uses_less_film(boxes, contours);
  Logger::info("Vector nest \"", request.title, "\": contour layout ",
               film_text(contours, sheet_width), ", rectangle layout ",
               film_text(boxes, sheet_width), "; using the ",
               use_rectangles ? "rectangle" : "contour", " layout.");
  if (use_rectangles) layout = std::move(rectangles);
}

// The search's progress as the operator sees it: its best layout only where it takes less film
// than the rectangle layout, which is the best until then.
NestProgress with_rectangles(NestProgress progress, const FilmUse& rectangles) {
  // Filled by position, so the order must follow the fields of FilmUse: left off, sheets, length.
  const FilmUse search{progress.best_left_off, progress.best_sheets, progress.best_length_in};
  // A negative length means there is no search layout to compare yet. Without that test its
  // figures could pass as a layout that uses no film.
  if (progress.best_length_in >= 0.0 && uses_less_film(search, rectangles)) return progress;
  // Only the best-layout figures are replaced; the rest of the progress record goes through as the
  // search sent it.
  progress.best_length_in = rectangles.length_in;
  progress.best_sheets = rectangles.sheets;
  progress.best_left_off = rectangles.unplaced;
  progress.best_is_rectangles = true;
  return progress;
}

// The backend's counters and sheet counts in the report.
void record_backend_counters(NestingReport& report,
                             const ExperimentalContourBackendResult& result) {
  auto& n = report.counters;
  const VectorNestingCounters& c = result.counters;
  // The order here fixes which counter each figure lands in: the first goes to 49 and the eleventh
  // to 59. Reordering the list changes the meaning of the report.
  const std::uint64_t from_backend[] = {c.sheet_searches,         c.orientations,
                                        c.positions_evaluated,    c.feature_evaluations,
                                        c.grid_evaluations,       c.positions_rejected,
                                        c.candidate_translations, c.pairs_skipped_by_bounds,
                                        c.ring_pair_tests,        c.collisions,
                                        c.placed};
  for (std::size_t i = 0; i < std::size(from_backend); ++i) {
    n[kBackendCounters + i] = from_backend[i];
  }
  // Counted on the raw backend result, so these can differ from the final layout when empty sheets
  // are dropped or the rectangle layout is chosen.
  n[kBackendSheets] = result.sheets.size();
  n[kBackendUnplaced] = result.unplaced.size();
}

}  // namespace

ProductGuiNestingPreviewCompletion nest_vector_sheets(const NestLayoutRequest& request) {
  return nest_vector_sheets(request, VectorNestOptions{});
}

// Ends in one of three ways: ok with preview sheets, not ok with an error text, or cancelled with
// neither.
ProductGuiNestingPreviewCompletion nest_vector_sheets(const NestLayoutRequest& request,
                                                      const VectorNestOptions& options) {
  const auto start = Clock::now();
  ProductGuiNestingPreviewCompletion completion;
  NestingReport& report = completion.report;
  auto& n = report.counters;
  const auto cancelled = [&] { return nest_request_cancelled(request); };
  // This and cancel below move the completion out, which leaves report and n referring to a
  // moved-from record. Call them only as the return value.
  const auto finish = [&] { return finish_vector_nest(std::move(completion), start); };
  const auto cancel = [&] { return finish_cancelled_vector_nest(std::move(completion), start); };

  report.present = true;
  report.mode = request.grouped ? "grouped" : "mixed";
  n[kSources] = request.sources.size();
  if (cancelled()) return cancel();
  if (request.sources.empty()) {
    completion.error = "Nest has no source files.";
    return finish();
  }
  const JobSettings job = normalize_job_settings_for_device(request.job_settings);
  const float W = layout_sheet_width_in(job);
  // Negative margins count as zero, so they cannot widen the sheet: a width of 22 with margins of
  // 0.5 and -1 leaves 21.5.
  const float usable =
      W - non_negative(job.sheet_margin_left_in) - non_negative(job.sheet_margin_right_in);
  // The negated comparison also turns away a NaN width.
  if (!(usable > 0.0001f)) {
    completion.error = "Sheet margins leave no printable width.";
    return finish();
  }
  for (const NestSource& source : request.sources) {
    if (!positive_finite(source.width_in) || !positive_finite(source.height_in)) {
      completion.error = "Nest source has invalid print size: " + source.title;
      return finish();
    }
    n[kCopies] += static_cast<std::uint64_t>(std::max(1, source.quantity));
  }

  // Layout cache.
  const std::string layout_key = layout_cache_key(request, job, W, usable);
  auto stamp = Clock::now();
  ProductGuiNestingPreviewCompletion cached;
  const bool layout_found = find_cached_layout(layout_key, cached);
  n[kLayoutLookupMs] = elapsed_ms_since(stamp);
  if (cancelled()) return cancel();
  // A cached entry that is not ok is treated as a miss and the nest is made again.
  if (layout_found && cached.ok) {
    // The whole record is replaced, so the lookup time measured just above is handed over to
    // survive it.
    completion = adopt_cached_layout(std::move(cached), n[kLayoutLookupMs]);
    if (cancelled()) return cancel();
    return finish();
  }

  // Placement cache.
  n[kLayoutMiss] = 1;
  n[kLayoutEntries] = layout_cache_size();
  const std::string placement_key = placement_cache_key(request, job, W, usable);
  stamp = Clock::now();
  CachedPlacement placement;
  bool placement_found = find_cached_placement(placement_key, placement);
  n[kPlacementLookupMs] = elapsed_ms_since(stamp);
  if (cancelled()) return cancel();
  // A search of this placement by another caller is waited for and its placement taken; one
  // given up on (this nest stopped) leaves this caller to search without the turn.
  std::optional<PlacementSearchTurn> turn;
  // A stored placement without sheets counts as not found, here and in the branch below.
  if (!placement_found || placement.layout.sheets.empty()) {
    turn.emplace(take_placement_search_turn(
        placement_key, [&] { return cancelled() || (request.stop && request.stop()); },
        request.progress));
    if (turn->held()) {
      // Looked up again once the turn is held, because another caller may have stored this
      // placement after the first lookup.
      placement_found = find_cached_placement(placement_key, placement);
    } else if (cancelled()) {
      return cancel();
    }
  }

  bool stopped = false;  // the operator ended the search: its layout is not cached
  if (placement_found && !placement.layout.sheets.empty()) {
    // Ends the turn before the preview is built, as the placement is already in hand. In the
    // branch below the turn lasts until the function returns, which is after the placement has
    // been stored.
    turn.reset();
    adopt_cached_placement(completion, std::move(placement), request.sources);
    build_vector_preview_sheets(completion, request, W);
  } else {
    n[kPlacementMiss] = 1;
    n[kPlacementEntries] = placement_cache_size();
    ExperimentalContourBackendRequest backend;
    backend.parts.reserve(request.sources.size());

    if (!gather_contours(request, report, backend, cancelled)) return cancel();

    set_backend_settings(backend, request, job, usable, options);
    ExperimentalContourBackendCallbacks callbacks;
    callbacks.cancel = request.cancel;
    // Grouped rows keep each design's copies together, which the rectangle nest does not: only a
    // mixed nest is measured against the rectangle layout, which is also the best layout of a
    // search stopped before it has one of its own.
    NestLayoutResult rectangles;
    if (!request.grouped) {
      // Made with the same sheet limit as the contour search, so the counts of copies left off can
      // be compared.
      rectangles = aligned_rectangle_layout(request, job, W, usable, backend.settings.max_sheets);
      callbacks.stop = request.stop;
      // Heard by this nest's caller and by those waiting for its search.
      const auto tell = [&request, &turn, use = film_use(rectangles)](const NestProgress& p) {
        const NestProgress progress = with_rectangles(p, use);
        if (request.progress) request.progress(progress);
        if (turn) turn->publish(progress);
      };
      // Hides the function's start time within this block. It is the first progress record, sent
      // before the backend begins so that listeners have figures at once.
      NestProgress start;
      start.copies = n[kCopies];
      tell(start);
      callbacks.placement_progress = tell;
    }

    stamp = Clock::now();
    const ExperimentalContourBackendResult result =
        run_backend(request, options, backend, callbacks);
    n[kBackendMs] = elapsed_ms_since(stamp);
    for (std::size_t i = 0; i < 4; ++i) n[kBackendTimings + i] = result.timings_ms[i];
    report.backend_name = result.backend_name;
    report.backend_summary = result.backend_summary;
    // Checked before result.ok, so a search that ended through a cancel is not reported as a
    // backend failure.
    if (cancelled() || result.counters.cancelled) return cancel();
    // Read once, after the search: a stop that arrives as the search is finishing also counts.
    // Grouped nests gave the backend no stop callback and are not treated as stopped.
    stopped = !request.grouped && request.stop && request.stop();
    // After a stop, a result that is not ok is let through, because the rectangle layout can take
    // its place.
    if (!result.ok && !stopped) {
      completion.error = result.error.empty()
                             ? std::string("Vector contour backend failed.")
                             : "Vector contour backend failed: " + result.error;
      return finish();
    }

    record_backend_counters(report, result);
    stamp = Clock::now();
    completion.layout = layout_from_backend_result(result.sheets, result.unplaced, request.sources);
    for (Sheet& sheet : completion.layout.sheets) sheet = align_sheet_items(sheet, job, W);
    if (stopped && completion.layout.sheets.empty()) {
      Logger::info("Vector nest \"", request.title,
                   "\": stopped before the contour search had a layout; using the rectangle "
                   "layout.");
      completion.layout = std::move(rectangles);
    } else if (!request.grouped && !completion.layout.sheets.empty()) {
      // A search that placed nothing keeps its refusal.
      keep_the_layout_with_less_film(completion.layout, std::move(rectangles), request, W);
    }
    std::uint64_t items = 0;
    // Counted on the layout finally chosen, whichever of the two it is.
    for (const Sheet& sheet : completion.layout.sheets) items += sheet.items.size();
    n[kConvertMs] = elapsed_ms_since(stamp);
    n[kPlacedItems] = items;
    if (cancelled()) return cancel();
    if (completion.layout.sheets.empty()) {
      completion.error = completion.layout.unplaced.empty() ? "Vector nest produced no sheets."
                                                            : "Vector nest has no placed items.";
      return finish();
    }
    if (cancelled()) return cancel();
    // Later nests with the same key would otherwise be given this cut-short layout as the finished
    // answer.
    if (!stopped) {
      stamp = Clock::now();
      // Stored before the preview is built, so a cancel during the preview does not lose the
      // search. The store counters are set after this call and are rewritten by
      // adopt_cached_placement when the entry is used.
      store_cached_placement(placement_key, completion.layout, report);
      n[kPlacementStoreMs] = elapsed_ms_since(stamp);
      n[kPlacementStored] = 1;
      n[kPlacementEntries] = placement_cache_size();
    }
    build_vector_preview_sheets(completion, request, W);
    if (cancelled()) return cancel();
  }

  completion.ok = !completion.preview_sheets.empty();
  // An error already set is kept; this text only fills the gap.
  if (!completion.ok && completion.error.empty()) {
    completion.error = "Vector nest preview produced no sheets.";
  }
  if (completion.ok) {
    if (cancelled()) return cancel();
    if (stopped) return finish();
    // Set here so that the cached copy carries a total; finish stamps it again to include the
    // store.
    n[kTotalMs] = elapsed_ms_since(start);
    stamp = Clock::now();
    // Reached after a placement cache hit as well, so the next identical request can be answered
    // from the layout cache with its preview already built.
    store_cached_layout(layout_key, completion);
    n[kLayoutStoreMs] = elapsed_ms_since(stamp);
    n[kLayoutStored] = 1;
    n[kLayoutEntries] = layout_cache_size();
  }
  return finish();
}

}  // namespace ryn
