/*
 * Shows the main window with more preview images than its lowered cache limits can hold, and
 * judges from two statistics readings whether the caches evict and react to changed content.
 * ProbeQtPreviewCacheJson lowers the limits, paints a first generation of images and reads the
 * statistics, then applies a second generation, paints and reads again. Both readings go to
 * apply_preview_cache_checks, which fills in the verdict. The order matters: the limits come
 * before the first paint, and each reading follows paint_now.
 */
#include "ui/probes/preview_cache_probe.h"

#include <QApplication>

#include <memory>

#include "ui/mainwindow/main_window.h"
#include "ui/mainwindow/preview_canvas.h"
#include "ui/probes/probe_report.h"
#include "ui/theme/qt_application.h"

namespace ryn::qtui {
namespace {

// One 96 x 96 image at 4 bytes a pixel takes 36 KiB, so eight take 288 KiB against the 96 KiB
// limits below. The eviction check depends on this gap: once a limit is raised or a count lowered
// until everything fits, it cannot pass.
constexpr int kProbeRasterCount = 8;
constexpr int kProbeThumbnailCount = 8;
constexpr int kSourceLimitKib = 64;
constexpr int kThumbnailLimitKib = 96;
constexpr int kSheetRasterLimitKib = 96;
constexpr int kSheetAlphaLimitEntries = 4;

// The image shares the caller's buffer instead of copying it. The size is fixed, so the buffer
// must hold 96 x 96 = 9216 words; the stride is in bytes, 384 a row.
PreviewImage probe_image(const std::shared_ptr<std::vector<std::uint32_t>>& pixels) {
  PreviewImage image;
  image.width = 96;
  image.height = 96;
  image.stride = 96 * 4;
  image.pixel_format = "ui-preview-bgra";
  image.shared_pixels = pixels;
  return image;
}

// A member of a statistics object, or `fallback` where the object or the key is missing.
std::int64_t stat_value(const nlohmann::json& stats, const char* cache, const char* key,
                        std::int64_t fallback) {
  if (!stats.is_object()) return fallback;
  const auto c = stats.find(cache);
  if (c == stats.end() || !c->is_object()) return fallback;
  const auto v = c->find(key);
  return v != c->end() && v->is_number() ? v->get<std::int64_t>() : fallback;
}

// Accepts only a number stored as unsigned. The JSON library keeps a signed C++ integer as a
// different type even when it is positive, and that would read as 0 here, like a missing key.
std::uint64_t generation_of(const nlohmann::json& stats) {
  if (!stats.is_object()) return 0;
  const auto g = stats.find("content_invalidation_generation");
  return g != stats.end() && g->is_number_unsigned() ? g->get<std::uint64_t>() : 0;
}

// Paints, and waits for the canvas's sheet layer, which is made away from the window thread
// through the caches the probe reads.
void paint_now(QtMainWindowPreview& window) {
  // Pending show, resize and layout events go first, so that the immediate repaint works on the
  // current geometry.
  process_probe_events();
  window.repaint();
  if (PreviewCanvas* canvas = window.preview_widgets().canvas) canvas->wait_for_sheet_layer(10000);
  process_probe_events();
}

}  // namespace

std::shared_ptr<std::vector<std::uint32_t>> make_preview_cache_probe_pixels(int width, int height,
                                                                            unsigned seed) {
  auto pixels = std::make_shared<std::vector<std::uint32_t>>();
  // A negative side is caught here too; cast to size_t it would ask for a huge buffer. The caller
  // gets a valid pointer to an empty vector.
  if (width <= 0 || height <= 0) return pixels;
  const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  pixels->resize(count);
  for (std::size_t k = 0; k < count; ++k) {
    // Seed 1 at k = 0 gives d = 37, green 111 and blue 259 mod 256 = 3, so the word is 0xFF256F03.
    const std::uint32_t d = static_cast<std::uint32_t>((seed * 37u + k) % 256u);
    (*pixels)[k] = 0xFF000000u | d << 16 | ((3u * d) % 256u) << 8 | ((7u * d) % 256u);
  }
  return pixels;
}

MainWindowSnapshot preview_cache_probe_snapshot(int generation, int raster_count, int thumbnail_count) {
  MainWindowSnapshot snapshot;
  snapshot.preview_title = "Preview cache probe";
  const auto g = static_cast<unsigned>(generation);
  for (int i = 0; i < raster_count; ++i) {
    PreviewSheet sheet;
    // The id has no generation in it, so the second snapshot brings the same raster sheets with
    // other content. The signature tells them apart: sheet 0 has 1001 in generation 1 and 2001 in
    // generation 2.
    sheet.id = "cache-raster:" + std::to_string(i);
    sheet.title = "Raster " + std::to_string(i);
    sheet.content_signature = static_cast<std::uint64_t>(generation) * 1000u + static_cast<std::uint64_t>(i) + 1u;
    sheet.width_in = 1.0;
    sheet.height_in = 1.0;
    sheet.raster_authoritative = true;
    sheet.raster_width_px = 96;
    sheet.raster_height_px = 96;
    // Generations 1 and 2 use seeds 31 to 38 and 62 to 69 here, and 53 to 60 and 106 to 113 for
    // the thumbnails, so no two images of the run are equal.
    const auto pixels = make_preview_cache_probe_pixels(96, 96, g * 31u + static_cast<unsigned>(i));
    sheet.raster_shared_pixels = pixels;
    sheet.raster_image = probe_image(pixels);
    snapshot.preview_sheets.edit().push_back(std::move(sheet));
  }
  if (thumbnail_count >= 1) {
    PreviewSheet sheet;
    sheet.id = "cache-thumbnail-sheet:" + std::to_string(generation);
    sheet.title = "Thumbnail sheet";
    sheet.content_signature = static_cast<std::uint64_t>(generation) * 10000u + 42u;
    sheet.width_in = 8.0;
    sheet.height_in = 8.0;
    sheet.draw_item_frames = false;
    sheet.raster_authoritative = false;
    for (int j = 0; j < thumbnail_count; ++j) {
      PreviewSheetItem item;
      item.id = "cache-thumb:" + std::to_string(generation) + ":" + std::to_string(j);
      item.title = "Thumb " + std::to_string(j);
      // Item 5 is column 1 of row 1, at 2.0 by 2.0 inches. The 8-inch sheet takes four such rows;
      // a 17th item would start at 7.4 and run past the edge.
      item.x_in = 0.2 + 1.8 * (j % 4);
      item.y_in = 0.2 + 1.8 * (j / 4);
      item.width_in = 1.4;
      item.height_in = 1.4;
      item.thumbnail_width_px = 96;
      item.thumbnail_height_px = 96;
      const auto pixels = make_preview_cache_probe_pixels(96, 96, g * 53u + static_cast<unsigned>(j));
      item.thumbnail_shared_pixels = pixels;
      item.thumbnail_image = probe_image(pixels);
      sheet.items.push_back(std::move(item));
    }
    snapshot.preview_sheets.edit().push_back(std::move(sheet));
  }
  return snapshot;
}

// A missing cost or entry count reads as 0 and meets the three bounds, so the bounds alone prove
// nothing. Evictions, invalidated and painted turn false on missing statistics and keep the
// verdict from passing.
void apply_preview_cache_checks(nlohmann::json& report, const nlohmann::json& after_many_previews,
                                const nlohmann::json& after_source_change, bool window_visible) {
  const bool sheet_bounded = stat_value(after_source_change, "sheet_raster", "total_cost", 0) <= kSheetRasterLimitKib;
  const bool thumbnail_bounded = stat_value(after_source_change, "thumbnail", "total_cost", 0) <= kThumbnailLimitKib;
  const bool alpha_bounded = stat_value(after_source_change, "sheet_alpha", "entries", 0) <= kSheetAlphaLimitEntries;
  const bool evictions = stat_value(after_many_previews, "sheet_raster", "entries", kProbeRasterCount) < kProbeRasterCount &&
                         stat_value(after_many_previews, "thumbnail", "entries", kProbeThumbnailCount) < kProbeThumbnailCount;
  const bool invalidated = generation_of(after_source_change) > generation_of(after_many_previews);
  const bool painted = window_visible && stat_value(after_source_change, "sheet_raster", "entries", 0) > 0 &&
                       stat_value(after_source_change, "thumbnail", "entries", 0) > 0;
  report["sheet_cache_bounded"] = sheet_bounded;
  report["thumbnail_cache_bounded"] = thumbnail_bounded;
  report["alpha_cache_bounded"] = alpha_bounded;
  report["evictions_observed"] = evictions;
  report["source_change_invalidated"] = invalidated;
  report["paint_after_eviction_ok"] = painted;
  const bool ok = sheet_bounded && thumbnail_bounded && alpha_bounded && evictions && invalidated && painted;
  report["ok"] = ok;
  report["details"] = ok ? "Qt preview QPixmap caches are bounded and invalidate on source changes."
                         : "Qt preview QPixmap cache probe failed.";
}

std::string ProbeQtPreviewCacheJson() {
  nlohmann::json report;
  report["schema_version"] = 1;
  report["probe"] = "qt_preview_cache";
  report["ok"] = false;
  if (qt_application() == nullptr) {
    report["details"] = "QApplication is unavailable";
    return dump_probe_json(report);
  }
  auto window = std::make_unique<QtMainWindowPreview>(
      preview_cache_probe_snapshot(1, kProbeRasterCount, kProbeThumbnailCount), MainWindowCallbacks{});
  if (PreviewCanvas* canvas = window->preview_widgets().canvas; canvas != nullptr) {
    canvas->set_cache_limits(kSourceLimitKib, kThumbnailLimitKib, kSheetRasterLimitKib, kSheetAlphaLimitEntries);
  }
  window->resize(980, 720);
  window->show();
  paint_now(*window);
  const nlohmann::json first = window->preview_cache_stats_for_probe();

  window->apply_main_window_snapshot(preview_cache_probe_snapshot(2, kProbeRasterCount, kProbeThumbnailCount));
  paint_now(*window);
  const nlohmann::json second = window->preview_cache_stats_for_probe();

  report["qpa_platform"] = probe_qpa_platform_name();
  report["cache_limits_probe_kib"] = {{"source", kSourceLimitKib},
                                      {"thumbnail", kThumbnailLimitKib},
                                      {"sheet_raster", kSheetRasterLimitKib},
                                      {"sheet_alpha_entries", kSheetAlphaLimitEntries}};
  report["attempted"] = {{"raster_count", kProbeRasterCount}, {"thumbnail_count", kProbeThumbnailCount}};
  report["after_many_previews"] = first;
  report["after_source_change"] = second;
  // Visibility is read while the window is still open; after close() the paint check would fail.
  apply_preview_cache_checks(report, first, second, window->isVisible());
  report["generated_at_utc"] = probe_generated_at_utc();
  window->close();
  process_probe_events();
  std::string text = dump_probe_json(report);
  window.reset();
  return text;
}

}  // namespace ryn::qtui
