/*
 * Turns the state of a crop analysis into one answer: pending and failure states leave first, then
 * an empty canvas, and only then is the rectangle checked and copied out.
 */
#include "ai/processed_crop.h"

namespace ryn {

ProcessedCropAnalysis analyze_processed_crop(const ProcessedCropRequest& r) {
  ProcessedCropAnalysis out;
  const bool active = r.crop_active || r.row_crop_toggle;
  if (active && r.state == 2) {
    out.status = 2;
    out.message = r.message.empty() ? "Auto Crop is still preparing processed pixels." : r.message;
    return out;
  }
  if (active && r.state == 3) {
    out.status = 3;
    out.message = r.message.empty() ? "Auto Crop could not analyze processed pixels." : r.message;
    return out;
  }
  if (r.canvas_width == 0 || r.canvas_height == 0) {
    out.status = 3;
    out.message = "Processed crop canvas is empty.";
    return out;
  }
  // Serves the inactive row, state 0 and a rectangle covering the canvas, so all three report
  // status 0 alike.
  const auto full_canvas = [&out, &r] {
    out.status = 0;
    out.x = 0;
    out.y = 0;
    out.width = r.canvas_width;
    out.height = r.canvas_height;
    out.output_width = r.canvas_width;
    out.output_height = r.canvas_height;
    out.from_processed_pixels = false;
  };
  if (!active || r.state == 0) {
    full_canvas();
    return out;
  }
  const ProcessedCropRect& c = r.crop;
  // The sums are 64-bit because x + width can wrap in 32 bits and pass the test. On a canvas 100
  // wide, x 90 with width 20 gives 110 and is rejected.
  const bool valid = c.width != 0 && c.height != 0 && c.x < r.canvas_width &&
                     c.y < r.canvas_height && std::uint64_t{c.x} + c.width <= r.canvas_width &&
                     std::uint64_t{c.y} + c.height <= r.canvas_height;
  if (!valid) {
    out.status = 3;
    out.message = "Processed crop bounds are outside the image canvas.";
    return out;
  }
  if (c.x == 0 && c.y == 0 && c.width == r.canvas_width && c.height == r.canvas_height) {
    full_canvas();
    return out;
  }
  out.status = 1;
  out.x = c.x;
  out.y = c.y;
  out.width = c.width;
  out.height = c.height;
  out.output_width = c.width;
  out.output_height = c.height;
  out.from_processed_pixels = true;
  return out;
}

}  // namespace ryn
