#pragma once

// Small pure functions the RIP, preview and processed-source paths share. Any thread.
// (The file identity signature that keys preview and processed-source caches is
// `file_identity_signature` in input/import_cache.h.)

#include <cstddef>
#include <cstdint>
#include <string>

#include "nesting/sheet_layout.h"
#include "runtime/core/preparation_row.h"
#include "runtime/core/row_rip_source.h"

namespace ryn::gui::runtime {

// The Auto Crop rectangle of a processed image, in its pixels.
struct RuntimeProcessedCropAnalysisResult {
  std::int32_t crop_x = 0;
  std::int32_t crop_y = 0;
  std::int32_t crop_width = 0;
  std::int32_t crop_height = 0;
  std::int32_t image_width = 0;
  std::int32_t image_height = 0;
  bool ok = false;
  std::string error;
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
