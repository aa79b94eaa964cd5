#pragma once

// The decision that turns the state of a row's processed-pixel crop analysis into a crop
// rectangle or a status with a message. Pure; any thread.

#include <cstdint>
#include <string>

namespace ryn {

struct ProcessedCropRect {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// What the runtime knows about a row's processed crop.
struct ProcessedCropRequest {
  bool crop_active = false;      // Auto Crop is on for the row, or its own crop toggle
  bool row_crop_toggle = false;  // the row's own processed-crop toggle
  // 0 the analysis found the full canvas, 1 a smaller rectangle, 2 pending, 3 failed.
  std::int32_t state = 0;
  ProcessedCropRect crop;
  std::uint32_t canvas_width = 0;
  std::uint32_t canvas_height = 0;
  std::string message;  // pending or failure text, may be empty
};

struct ProcessedCropAnalysis {
  std::int32_t status = 3;  // 0 full canvas, 1 cropped, 2 pending, 3 failed
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t output_width = 0;
  std::uint32_t output_height = 0;
  bool from_processed_pixels = false;
  std::string message;  // for status 2 and 3
};

ProcessedCropAnalysis analyze_processed_crop(const ProcessedCropRequest& request);

}  // namespace ryn
