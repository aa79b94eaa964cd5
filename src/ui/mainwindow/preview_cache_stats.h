#pragma once

// The preview canvas's cache statistics as the self-test probes read them.

#include <nlohmann/json.hpp>

#include "ui/mainwindow/preview_canvas.h"

namespace ryn::qtui {

// {"entries","max_cost","total_cost"} of one cache.
nlohmann::json preview_cache_stats(const PreviewCanvas::CacheFigures& cache);

// {"content_invalidation_generation","sheet_alpha","sheet_raster","source","thumbnail"}.
nlohmann::json preview_canvas_cache_stats(const PreviewCanvas& canvas);

// The top padding of the canvas's sheet tiles as the fit layout places them: -1 is never
// returned here; 0 without a sheet or for a canvas of 20 px or less either way.
int preview_vertical_padding(const PreviewCanvas& canvas);

// Renders the canvas and counts strongly red pixels in a band just inside and just outside the
// right edge of its single sheet: {"clipped","inside_probe_pixels","outside_probe_pixels"}.
// Without exactly one sheet, or on a canvas of 20 px or less, 0, 0 and false without rendering.
nlohmann::json probe_preview_sheet_content_clip(PreviewCanvas& canvas);

}  // namespace ryn::qtui
