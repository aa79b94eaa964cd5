/*
 * Fills one main window snapshot with fixed sample content, with no input but one UI text.
 * Preparation rows go through a helper that maps its arguments onto the row fields, while the
 * queue row and the preview sheet are set field by field. The sheet's picture is computed pixel by
 * pixel, a checkerboard with four filled rectangles on top, and its size constants also supply the
 * width, height and stride stored beside the pixels.
 */
#include "ui/probes/demo_snapshot.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/ui_language.h"
#include "core/ui_text.h"
#include "core/ui_text_ids.h"

namespace ryn::qtui {

namespace id = ui_text_id;
namespace {

// The raster has the proportions of the 23.0 x 7.0 in sheet below: 920 / 23 and 280 / 7 both give
// 40 pixels per inch. Change one side and the picture no longer matches the sheet.
constexpr int kRasterWidth = 920;
constexpr int kRasterHeight = 280;

// Set by designated initialisers at the calls, so a flag that is not named there stays false.
struct DemoRowFlags {
  bool crop_margin = false;
  bool alpha = false;
  bool warning = false;
  bool fit_error = false;
};

// Some arguments land in fields of another name: meta_text in copies_text, dpi_colour in
// dpi_band_key, crop_margin in crop_active and fit_error in does_not_fit_width.
PreparationRow make_demo_preparation_row(std::string id, std::string parent_id, std::string kind,
                                         std::string title, std::string subtitle,
                                         std::string meta_text, std::string size_text,
                                         std::string dpi_text, std::string dpi_colour,
                                         std::int32_t quantity, DemoRowFlags flags) {
  PreparationRow row;
  row.id = std::move(id);
  row.parent_id = std::move(parent_id);
  row.kind = std::move(kind);
  row.title = std::move(title);
  row.subtitle = std::move(subtitle);
  row.copies_text = std::move(meta_text);
  row.size_text = std::move(size_text);
  row.dpi_text = std::move(dpi_text);
  row.dpi_band_key = std::move(dpi_colour);
  row.quantity = quantity;
  row.crop_active = flags.crop_margin;
  row.has_alpha = flags.alpha;
  row.warning = flags.warning;
  row.does_not_fit_width = flags.fit_error;
  return row;
}

std::vector<std::uint32_t> demo_raster_pixels() {
  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(kRasterWidth) * kRasterHeight);
  for (int y = 0; y < kRasterHeight; ++y) {
    for (int x = 0; x < kRasterWidth; ++x) {
      // Squares of 14 pixels: x 14, y 0 gives 1 + 0, odd, the lighter colour; x 14, y 14 gives 1 +
      // 1, even, the darker one.
      const bool odd = ((x / 14) + (y / 14)) % 2 != 0;
      pixels[static_cast<std::size_t>(y) * kRasterWidth + x] = odd ? 0xFFEDF2F6u : 0xFFD6DEE6u;
    }
  }
  // Both ends are inclusive, so 70 to 279 is 210 pixels wide.
  struct Fill {
    int x0, x1, y0, y1;
    std::uint32_t colour;
  };
  const Fill fills[] = {
      {70, 279, 44, 193, 0xFF0A7FD7u},
      {330, 509, 52, 171, 0xFFD64238u},
      {560, 819, 40, 199, 0xFF1F3448u},
      {70, 819, 210, 217, 0xFF6EB7FFu},
  };
  // The loops do not clip: a rectangle has to stay within x 0..919 and y 0..279 or the write
  // leaves the vector. Where rectangles overlap, the later one wins.
  for (const Fill& f : fills) {
    for (int y = f.y0; y <= f.y1; ++y) {
      for (int x = f.x0; x <= f.x1; ++x) {
        pixels[static_cast<std::size_t>(y) * kRasterWidth + x] = f.colour;
      }
    }
  }
  return pixels;
}

}  // namespace

MainWindowSnapshot demo_main_window_snapshot() {
  MainWindowSnapshot snapshot;
  snapshot.preparation_rows.push_back(make_demo_preparation_row(
      "nests", "", "nest", "Nests", "Prepared layouts stay here until RIP starts",
      "12 files / 2 sheets", "23.0 x 41.2 in", "", "", 0, {.fit_error = true}));
  snapshot.selected_preparation_ids.push_back("nests");
  // The second argument ties this row to its parent and must equal the id of the "nests" row
  // above.
  snapshot.preparation_rows.push_back(make_demo_preparation_row(
      "nestfile:nests:nested-file", "nests", "nest_file", "Nested artwork",
      "Item inside the expanded nest", "2 copies", "2.7 x 3.7 in", "300+", "green", 2,
      {.fit_error = true}));
  snapshot.preparation_rows.push_back(make_demo_preparation_row(
      "files", "", "file", "Files", "Imported artwork stays here until RIP starts", "3 copies",
      "5.1 x 3.9 in", "300+", "green", 3, {.crop_margin = true}));
  snapshot.preparation_rows.push_back(make_demo_preparation_row(
      "handoff", "", "file", "Queue handoff", "Selected item moves right when RIP starts",
      "1 copy", "4.0 x 4.0 in", "180 dpi", "yellow", 1, {.alpha = true, .warning = true}));

  QueueRow queue_row;
  queue_row.id = "preview";
  queue_row.title = "Queue handoff preview";
  queue_row.state_text = "Waiting";
  queue_row.detail = "Prepared item will move here when RIP starts";
  queue_row.state = QueueItemState::waiting;
  queue_row.percent = 0;
  snapshot.queue_rows.push_back(queue_row);

  PreviewSheet sheet;
  sheet.id = "preview-sheet";
  sheet.title = "Preview sheet";
  sheet.width_in = 23.0;
  sheet.height_in = 7.0;
  sheet.raster_authoritative = true;
  sheet.raster_width_px = kRasterWidth;
  sheet.raster_height_px = kRasterHeight;
  sheet.raster_pixels = demo_raster_pixels();
  sheet.raster_image.width = kRasterWidth;
  sheet.raster_image.height = kRasterHeight;
  // In bytes, not pixels: 920 * 4 = 3680 for one row without padding.
  sheet.raster_image.stride = kRasterWidth * 4;
  sheet.raster_image.pixel_format = "ui-preview-bgra";
  sheet.raster_image.pixels = sheet.raster_pixels;  // its own copy, no shared buffer
  PreviewSheetItem item;
  item.id = "preview-item";
  item.title = "Artwork preview";
  item.image_path = ":/qelvo/QV-small.png";
  item.x_in = 1.0;
  item.y_in = 1.0;
  item.width_in = 6.0;
  item.height_in = 4.0;
  item.rotated = false;
  sheet.items.push_back(item);
  // The sheet is moved away here, so anything added to it has to come before this line.
  snapshot.preview_sheets.edit().push_back(std::move(sheet));

  snapshot.preview_title = "";
  snapshot.log_text =
      "QELVO Qt main shell preview started.\n"
      "Bottom log height is controlled by the vertical splitter.\n" +
      ui_text(id::QtModelRightPaneReserved, UiLanguage::English);
  return snapshot;
}

}  // namespace ryn::qtui
