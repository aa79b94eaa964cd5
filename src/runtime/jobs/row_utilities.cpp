/*
 * Finds the visible area of processed pixels, picks a row's label text and wraps one image source
 * in a sheet of its own. The functions keep no state, and the sheet builder falls back on the
 * label function when it is given no label.
 */
#include "runtime/jobs/row_utilities.h"

#include <algorithm>
#include <utility>

#include "nesting/label_layout.h"

namespace ryn::gui::runtime {

RuntimeProcessedCropAnalysisResult auto_crop_from_processed_pixels(const std::uint8_t* pixels,
                                                                   std::size_t byte_count,
                                                                   std::uint32_t width,
                                                                   std::uint32_t height) {
  RuntimeProcessedCropAnalysisResult result;
  // Widened to 64 bits before multiplying: 40000 x 40000 x 4 is 6.4 billion bytes, which 32-bit
  // arithmetic would wrap to a smaller number that a short buffer could pass.
  const std::uint64_t needed = std::uint64_t{width} * height * 4;
  if (width == 0 || height == 0 || pixels == nullptr || byte_count < needed) {
    result.error = "Auto Crop processed pixels are not available.";
    return result;
  }
  // The box starts inside out, so the first visible pixel sets all four edges; without one these
  // values are never used.
  std::uint32_t left = width;
  std::uint32_t top = height;
  std::uint32_t right = 0;
  std::uint32_t bottom = 0;
  bool visible = false;
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint8_t* line = pixels + std::uint64_t{y} * width * 4;
    for (std::uint32_t x = 0; x < width; ++x) {
      if (line[std::size_t{x} * 4 + 3] == 0) continue;
      visible = true;
      left = std::min(left, x);
      right = std::max(right, x);
      top = std::min(top, y);
      bottom = std::max(bottom, y);
    }
  }
  if (!visible) {
    result.error = "Auto Crop found no visible pixels after processing.";
    return result;
  }
  result.canvas_width = width;
  result.canvas_height = height;
  // Both edges are inclusive, hence the + 1: visible columns 3 to 7 on row 2 alone give x 3, y 2,
  // width 5, height 1.
  result.crop = {left, top, right - left + 1, bottom - top + 1};
  result.ok = true;
  return result;
}

std::string sheet_label_name_for_row(const qtui::PreparationRow& row) {
  std::string label = file_name_label_text(row.title);
  if (label.empty()) label = file_name_label_text(row.thumbnail_path);
  return label.empty() ? row.title : label;
}

Sheet make_single_source_sheet(const qtui::PreparationRow& row, const RowRipSource& source,
                               double width_in, double height_in, const std::string& label) {
  const auto width = static_cast<float>(width_in);
  const auto height = static_cast<float>(height_in);
  Sheet sheet;
  sheet.length_in = height;
  sheet.title = label.empty() ? sheet_label_name_for_row(row) : label;
  sheet.index = 0;
  sheet.count = 1;
  SheetItem item;
  item.id = row.id;
  item.source_id = row.id;
  item.image_path = source.path;
  item.page_index = source.page_index;
  // A source with a page count of zero or less still counts as one page.
  item.page_count = std::max<std::int32_t>(1, source.page_count);
  item.display_name = row.title;
  item.width_in = width;
  item.height_in = height;
  item.content_width_in = width;
  item.content_height_in = height;
  sheet.items.push_back(std::move(item));
  return sheet;
}

}  // namespace ryn::gui::runtime
