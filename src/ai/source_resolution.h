#pragma once

// The resolution rules of source images and the visible-content bounds of a source: what the
// metadata probe of the runtime and the processed-source code agree on. Plain image code, safe
// from any thread.
//
// The names live in ryn::ai so that they sit beside the sheet pipeline's own helpers of the same
// purpose without an overload clash.

#include <cstdint>
#include <string>
#include <vector>

#include "input/base/raster_image.h"
#include "input/decode/image_loader.h"

namespace ryn::ai {

// The source resolution a new RIP configuration starts from.
inline constexpr int kProcessedSourceDefaultDpi = 300;

// 600 when dpi exceeds 350, else 300.
int reference_dpi_for(float dpi);
// 600 when any value exceeds 350, else 300 (also for an empty list).
int reference_dpi_for(const std::vector<float>& dpis);

// The larger of two positive values, the one positive value, else `fallback` when positive,
// else 300.
float max_positive_dpi(float a, float b, float fallback);

// A processed source is ready when no processing is needed, or when its pixels exist and either
// no crop is wanted or the crop is known.
bool processed_source_ready(bool processing_needed, bool processed_available, bool crop_wanted, bool crop_known);

// A reference that is not finite and positive becomes 300. A finite, positive value more than
// 0.5 away from the reference is returned, rounded to the nearest integer when it lies within
// 0.01 of one; every other value (not finite, not positive, within 0.5 of the reference) gives
// the reference.
float normalize_effective_dpi(float value, float reference);

// Visible-content rectangle in source pixels; a zero width or height means none was found.
struct ContentBounds {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// TIFF: streamed scan of the White channel (content: sample != 255), else the Alpha channel
// (content: sample != 0), in bands of at most 16 MiB. PNG, JPEG, BMP, WebP: the decode
// service's alpha scan. PDF: the page rendered at a preview's size (at most 4 megapixels), its
// Alpha channel, the box widened by a preview pixel on each side in print pixels. Anything
// else: the whole image decoded, its Alpha channel. Content that
// reaches all four edges counts as none. Throws "TIFF alpha crop scan: row size overflow",
// "TIFF alpha crop scan: decoded row band is truncated" and the decoders' errors. `progress`
// hears how many rows a scan of the file's rows has read (not the PDF page's render).
ContentBounds compute_source_content_bounds(const ImageSourceRef& source,
                                            const RowScanProgress& progress = {});
ContentBounds scan_tiff_alpha_bounds(const ImageSourceRef& source,
                                     const RowScanProgress& progress = {});
ContentBounds loaded_image_alpha_bounds(const LoadedImage& image);

}  // namespace ryn::ai
