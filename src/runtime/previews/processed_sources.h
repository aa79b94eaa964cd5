#pragma once

// The files a row with processed effects is derived into: the authoritative processed source
// ("rip_sources/rip_source_<hash>.png", rendered at no more than 300 DPI of the row's natural
// print size, what the RIP, Auto Crop, nesting and the export read) and the processed-preview
// cache files. Their folder, names and keys; the two builders that run on the pool threads
// (they touch only their by-value arguments and the file system); the cache-file safety test and
// the one deletion every cache file goes through.

#include <cstdint>
#include <filesystem>
#include <string>

#include "nesting/preview_sheet.h"
#include "runtime/core/file_preview_meta.h"
#include "runtime/core/preparation_row.h"
#include "runtime/core/preview_effect_settings.h"
#include "runtime/core/row_rip_source.h"
#include "runtime/jobs/row_utilities.h"  // RuntimeProcessedCropAnalysisResult

namespace ryn::gui::runtime {

class ProductQtRuntimeService;

// What a processed-preview task delivers: the processed image, the alpha bounds of its pixels and
// the cache file it was read from or written to.
struct RuntimeProcessedPreviewCompletion {
  qtui::PreviewImage image;
  PixelRect crop;
  std::string cache_path;
  bool ok = false;
  bool from_cache = false;
  bool cache_written = false;
  std::string error;
  // With background removal on: the share of the source's visible pixels still visible after
  // the effects (0 when none is; also on the failure "no visible pixels"); 1 otherwise.
  double kept_share = 1.0;
};

// Below this kept share a background removal left almost nothing of the picture: the operator
// is told before a RIP (processed_previews.h).
inline constexpr double kRemovalLeftAlmostNothing = 0.02;

// "processed_preview_cache/runtime" in the cache home, else beside settings.json, else relative.
std::filesystem::path processed_preview_cache_dir(bool create);

std::filesystem::path rip_source_png_path(const ProductQtRuntimeService& service,
                                          const qtui::PreparationRow& row,
                                          const RuntimeFilePreviewMeta& meta,
                                          const RowRipSource& rip_source);
std::string processed_source_state_text(const ProductQtRuntimeService& service,
                                        const qtui::PreparationRow& row,
                                        const RuntimeFilePreviewMeta& meta);
// The detail key, "\nprocessed_input:", the state text, "\nprocessed:", the signature.
std::string processed_cache_key_for_row(const ProductQtRuntimeService& service,
                                        const qtui::PreparationRow& row,
                                        const RuntimeFilePreviewMeta& meta, bool include_hints);
// Empty without processed effects or when the chosen source cannot be stat'ed.
std::string processed_preview_cache_path_for_row(const ProductQtRuntimeService& service,
                                                 const qtui::PreparationRow& row,
                                                 const RuntimeFilePreviewMeta& meta,
                                                 bool keep_hints);

// A ".png" path (case-sensitive) strictly inside the processed-preview or AI upscale cache folder.
bool is_cache_png_path(const std::string& path);

// At most 512 on the shorter side, 2048 on the longer and 2,000,000 pixels, nearest neighbour.
qtui::PreviewImage downscale_preview_image(const qtui::PreviewImage& image);

// Straight RGBA bytes of a picture (premultiplied words back to straight colour).
std::vector<std::uint8_t> preview_image_to_rgba(const qtui::PreviewImage& image);

// Builders (pool threads). Failures come back in the record, never as exceptions, except that
// write_processed_source lets an exception of the renderer or file system leave through its
// future.
RuntimeProcessedPreviewCompletion write_processed_preview_cache(
    std::string row_id, qtui::PreviewImage source_image, RuntimePreviewEffectSettings effects,
    bool background_on, bool knockout_on, bool halftone_on, std::string cache_path);
RuntimeProcessedCropAnalysisResult write_processed_source(
    std::string row_id, std::string source_path, std::uint32_t page_index,
    std::uint32_t short_side_px, std::uint32_t long_side_px, RuntimePreviewEffectSettings effects,
    bool background_on, bool knockout_on, bool halftone_on, std::string png_path);

// The 300 DPI rule: ceil(max(side in inches x 300, 1)) for the shorter and the longer side of the
// metadata's natural print size, each clamped to 1..65535.
std::pair<std::uint32_t, std::uint32_t> processed_source_target_sides(
    const RuntimeFilePreviewMeta& meta);

// Deletes one runtime cache file under the safety rules; a missing file succeeds and an emptied
// folder goes with its last file. Errors: "Cache path failed safety validation.", the system
// text or "Cache path is not a file.", the system text or "Cache file could not be removed.".
bool remove_cache_file(const std::string& path, std::string* error);

}  // namespace ryn::gui::runtime
