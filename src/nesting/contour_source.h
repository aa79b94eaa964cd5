#pragma once

// Reading one source's coverage (its alpha channel, or a spot-white channel when it has no alpha)
// over its crop into a coarse grid, with bounded memory and decoding work, and turning the grid
// into a coverage contour. Files are read through the metadata probe and the streaming raster
// sources; sources already decoded to RGBA come through the in-memory entry. PDF pages are never
// rasterised for a contour. Every failure gives the rectangle fallback with a reason and message.
//
// The entries share no state: they run one source after another on a nesting worker thread.

#include <cstdint>
#include <span>
#include <string>

#include "nesting/coverage_contour.h"
#include "nesting/sheet_layout.h"

namespace ryn {

struct ContourSourceRequest {
  std::string path;
  std::int32_t page = 0;  // page of a multi-page file, 0 for the first
  double print_width = 0.0;
  double print_height = 0.0;
  PixelCrop crop;  // width or height 0: the whole image
};

// Straight RGBA bytes, width x height pixels, rows without padding; only read.
struct InMemoryContourSource {
  std::span<const std::uint8_t> pixels;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  double print_width = 0.0;
  double print_height = 0.0;
  PixelCrop crop;
};

CoverageContour read_contour_source_coverage(const ContourSourceRequest& request,
                                             const CoverageContourOptions& options);
CoverageContour read_in_memory_contour_source(const InMemoryContourSource& source,
                                              const CoverageContourOptions& options);

// The whole image for an empty crop (or image); otherwise the crop moved and cut to the image.
PixelCrop clamp_source_crop(const PixelCrop& crop, std::uint32_t width, std::uint32_t height);

// Grid columns or rows for a crop side: max(1, min(max(1, max_grid_side), side)).
std::uint32_t coverage_grid_side(std::uint32_t crop_side, std::uint32_t max_grid_side);

}  // namespace ryn
