#pragma once

// The preview-cache probe: the main window over more preview sheets and thumbnails than the
// canvas's lowered cache limits hold, painted, then given a second generation of the same sheets.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/core/main_window_snapshot.h"

namespace ryn::qtui {

// width x height words (none when either is 0); word k from d = (seed * 37 + k) mod 256:
// alpha 0xFF, red d, green 3d mod 256, blue 7d mod 256.
std::shared_ptr<std::vector<std::uint32_t>> make_preview_cache_probe_pixels(int width, int height,
                                                                            unsigned seed);

// raster_count raster sheets of 96 x 96 px and, when thumbnail_count >= 1, one thumbnail sheet
// with that many items, four to a row; ids, signatures and pixels follow the generation.
MainWindowSnapshot preview_cache_probe_snapshot(int generation, int raster_count, int thumbnail_count);

// The six checks over the two statistics objects (null or missing keys read as their defaults),
// "ok" and "details" set into the report.
void apply_preview_cache_checks(nlohmann::json& report, const nlohmann::json& after_many_previews,
                                const nlohmann::json& after_source_change, bool window_visible);

std::string ProbeQtPreviewCacheJson();

}  // namespace ryn::qtui
