#pragma once

// Small pure functions the RIP, preview and processed-source paths share. Any thread.
// (The file identity signature that keys preview and processed-source caches is
// `file_identity_signature` in input/import/import_cache.h.)

#include <cstddef>
#include <cstdint>
#include <string>

#include "nesting/sheet_layout.h"
#include "nesting/preview_sheet.h"
#include "runtime/core/file_preview_meta.h"
#include "runtime/core/preparation_row.h"
#include "runtime/core/row_rip_source.h"

namespace ryn::gui::runtime {

// The processed source of a row: the Auto Crop rectangle of its processed image (in that
// image's pixels), the image size the rectangle refers to, the PNG it was read from or written to
// and a thumbnail of it.
struct RuntimeProcessedCropAnalysisResult {
  PixelRect crop;
  std::uint32_t canvas_width = 0;
  std::uint32_t canvas_height = 0;
  std::string png_path;
  qtui::PreviewImage thumbnail;
  bool ok = false;
  bool from_cache = false;
  std::string error;
  // The processed source's kept share of visible pixels under background removal
  // (RuntimeProcessedPreviewCompletion::kept_share); 1 when not measured.
  double kept_share = 1.0;
};

// The bounding box of the pixels with a non-zero alpha in 8-bit BGRA pixels (width * 4 bytes per
// row); errors for a short buffer and for an image without a visible pixel.
RuntimeProcessedCropAnalysisResult auto_crop_from_processed_pixels(const std::uint8_t* pixels,
                                                                   std::size_t byte_count,
                                                                   std::uint32_t width,
                                                                   std::uint32_t height);

// The label text of the row's title, else of its source path, else the title.
std::string sheet_label_name_for_row(const qtui::PreparationRow& row);

// A one-item sheet of `height_in` showing `source` at `width_in` x `height_in` at the origin,
// titled `label`, or the row's label name when `label` is empty.
Sheet make_single_source_sheet(const qtui::PreparationRow& row, const RowRipSource& source,
                               double width_in, double height_in, const std::string& label);

}  // namespace ryn::gui::runtime
