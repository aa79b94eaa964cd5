#pragma once

// "Save processed PNG": one row's processed pixels (its authoritative processed source, or a
// 300 DPI render of a row without effects) cut to its crop, written as a PNG whose resolution is
// the density those pixels have on the row's natural print size. The save dialog is the
// desktop table's (ProductGuiRuntimeDesktop::choose_save_file). GUI thread only.

#include <cstdint>
#include <string>
#include <vector>

#include "input/import/import_session.h"  // qtui::CommandResult
#include "nesting/preview_sheet.h"
#include "runtime/core/file_preview_meta.h"
#include "runtime/core/preparation_row.h"

namespace ryn::gui::runtime {

class ProductQtRuntimeService;

// Full-resolution pixels of a row without processed effects.
struct EffectOutputPixels {
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool cropped = false;
  std::string error;
};

// The 300 DPI render of a row (shrink only), with the detail preview and the row's picture as
// fall-backs; empty while its AI upscale runs.
qtui::PreviewImage export_preview_image_for_row(ProductQtRuntimeService& service,
                                                const qtui::PreparationRow& row,
                                                const RuntimeFilePreviewMeta& meta);
EffectOutputPixels effect_output_pixels_for_row(ProductQtRuntimeService& service,
                                                const std::string& row_id,
                                                const RuntimeFilePreviewMeta& meta,
                                                bool apply_crop);
// The offered file name: the source stem (else the title, else "processed-preview"), "-", the
// effect tag and ".png".
std::string processed_export_file_name(ProductQtRuntimeService& service,
                                       const qtui::PreparationRow& row,
                                       const RuntimeFilePreviewMeta& meta);
qtui::CommandResult export_processed_preview_png(ProductQtRuntimeService& service,
                                                 const std::string& row_id,
                                                 std::uint64_t window_id);

}  // namespace ryn::gui::runtime
