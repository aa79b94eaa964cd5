#pragma once

// Fills a runtime service with a realistic workload for snapshot tests and benchmarks: file rows
// with square thumbnails, single-sheet RIP outputs with a sheet raster each, the first output
// shown in the preview. Every picture holds its pixels through a shared buffer, as the runtime's
// own pictures do.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "runtime/core/product_qt_runtime_service.h"

namespace qelvo_test {

inline ryn::qtui::PreviewImage shared_picture(std::int32_t side, std::uint32_t word) {
  ryn::qtui::PreviewImage image;
  image.width = side;
  image.height = side;
  image.stride = side * 4;
  image.shared_pixels = std::make_shared<const std::vector<std::uint32_t>>(
      static_cast<std::size_t>(side) * static_cast<std::size_t>(side), word);
  return image;
}

inline void fill_runtime_service(ryn::gui::runtime::ProductQtRuntimeService& service,
                                 std::size_t row_count, std::size_t output_count,
                                 std::int32_t thumbnail_side) {
  using namespace ryn::gui::runtime;
  service.preparation_rows.clear();
  for (std::size_t i = 0; i < row_count; ++i) {
    ryn::qtui::PreparationRow row;
    row.id = "file:" + std::to_string(i + 1);
    row.kind = "file";
    row.title = "artwork-" + std::to_string(i + 1) + ".png";
    row.thumbnail_path = "/work/in/" + row.title;
    row.quantity = 1;
    row.thumbnail = shared_picture(thumbnail_side, 0xFF000000u | static_cast<std::uint32_t>(i));
    row.thumbnail_width_px = thumbnail_side;
    row.thumbnail_height_px = thumbnail_side;
    service.preparation_rows.push_back(std::move(row));
  }

  service.rip_outputs = {};
  for (std::size_t i = 0; i < output_count; ++i) {
    const std::string id = "output:" + std::to_string(i + 1);
    RuntimeQueueRowState row;
    row.id = id;
    row.title = "Sheet " + std::to_string(i + 1);
    row.sendable = true;
    row.order_index = i + 1;
    service.rip_outputs.rows.push_back(row);

    RipOutputRecord record;
    record.output_paths = {"/work/out/" + std::to_string(i + 1) + ".prt"};
    record.preview_title = row.title;
    record.order_index = i + 1;
    ryn::qtui::PreviewSheet sheet;
    sheet.id = id + ":sheet:1";
    sheet.title = row.title;
    sheet.raster_image = shared_picture(thumbnail_side, 0xFF808080u);
    sheet.raster_width_px = thumbnail_side;
    sheet.raster_height_px = thumbnail_side;
    record.preview_sheets.push_back(std::move(sheet));
    service.rip_outputs.records.emplace(id, std::move(record));
  }
  service.preview_sheets.clear();
  if (output_count > 0) {
    service.runtime_state.current_rip_output_id = "output:1";
    service.preview_sheets = service.rip_outputs.records.at("output:1").preview_sheets;
    service.preview_title = "Sheet 1";
  }
}

// Pictures of the snapshot whose pixels are not the service's own buffer: rows are matched by
// position, preview sheets by position in the service's preview. 0 when every picture shares.
inline std::size_t copied_pictures(const ryn::gui::runtime::ProductQtRuntimeService& service,
                                   const ryn::qtui::MainWindowSnapshot& snapshot) {
  const auto copied = [](const ryn::qtui::PreviewImage& from, const ryn::qtui::PreviewImage& to) {
    return !to.pixels.empty() || to.shared_pixels.get() != from.shared_pixels.get();
  };
  std::size_t count = 0;
  for (std::size_t i = 0; i < snapshot.preparation_rows.size(); ++i) {
    if (i >= service.preparation_rows.size() ||
        copied(service.preparation_rows[i].thumbnail, snapshot.preparation_rows[i].thumbnail)) {
      ++count;
    }
  }
  for (std::size_t i = 0; i < snapshot.preview_sheets.size(); ++i) {
    if (i >= service.preview_sheets.size() ||
        copied(service.preview_sheets[i].raster_image, snapshot.preview_sheets[i].raster_image) ||
        !snapshot.preview_sheets[i].raster_pixels.empty()) {
      ++count;
    }
  }
  return count;
}

}  // namespace qelvo_test
