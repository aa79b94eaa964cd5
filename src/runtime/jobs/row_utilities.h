#pragma once

// Small pure functions the RIP, preview and processed-source paths share. Any thread.
// (The file identity signature that keys preview and processed-source caches is
// `file_identity_signature` in input/import_cache.h.)

#include <cstddef>
#include <cstdint>
#include <string>

#include "runtime/core/preparation_row.h"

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

}  // namespace ryn::gui::runtime
