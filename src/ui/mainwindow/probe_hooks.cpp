// The window's entry points for the self-test probes: they read private widget state and return
// plain values or JSON; a missing widget gives a neutral value. Product code never calls them.

#include <nlohmann/json.hpp>

#include "ui/mainwindow/main_window.h"
#include "ui/mainwindow/preview_cache_stats.h"
#include "ui/mainwindow/preview_canvas.h"

namespace ryn::qtui {

nlohmann::json preview_cache_stats(const PreviewCanvas::CacheFigures& cache) {
  nlohmann::json stats;
  stats["entries"] = cache.entries;
  stats["total_cost"] = static_cast<std::int64_t>(cache.total_cost);
  stats["max_cost"] = static_cast<std::int64_t>(cache.max_cost);
  return stats;
}

nlohmann::json preview_canvas_cache_stats(const PreviewCanvas& canvas) {
  nlohmann::json stats;
  stats["source"] = preview_cache_stats(canvas.source_cache_figures());
  stats["thumbnail"] = preview_cache_stats(canvas.thumbnail_cache_figures());
  stats["sheet_raster"] = preview_cache_stats(canvas.sheet_raster_cache_figures());
  stats["sheet_alpha"] = preview_cache_stats(canvas.sheet_alpha_cache_figures());
  stats["content_invalidation_generation"] = canvas.content_invalidation_generation();
  return stats;
}

nlohmann::json QtMainWindowPreview::preview_cache_stats_for_probe() const {
  if (preview_.canvas == nullptr) return nullptr;
  return preview_canvas_cache_stats(*preview_.canvas);
}

}  // namespace ryn::qtui
