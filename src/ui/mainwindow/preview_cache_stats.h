#pragma once

// The preview canvas's cache statistics as the self-test probes read them.

#include <nlohmann/json.hpp>

#include "ui/mainwindow/preview_canvas.h"

namespace ryn::qtui {

// {"entries","max_cost","total_cost"} of one cache.
nlohmann::json preview_cache_stats(const PreviewCanvas::CacheFigures& cache);

// {"content_invalidation_generation","sheet_alpha","sheet_raster","source","thumbnail"}.
nlohmann::json preview_canvas_cache_stats(const PreviewCanvas& canvas);

}  // namespace ryn::qtui
