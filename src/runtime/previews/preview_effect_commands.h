#pragma once

// The preview effect commands of one row ("set_halftone_cell_px:12", "add_background_hint_batch:
// ...", ...): the token grammar that changes a row's RuntimePreviewEffectSettings and effect
// sets, the background-hint strokes painted against the row's hint source, the rescaling of the
// hint mask when the row's pixel size changes, and the effects applied to a preview picture.
// GUI thread only.

#include <cstdint>
#include <string>
#include <vector>

#include "input/import/import_session.h"  // qtui::CommandResult
#include "nesting/preview_sheet.h"
#include "runtime/core/file_preview_meta.h"
#include "runtime/core/preparation_row.h"

namespace ryn::gui::runtime {

class ProductQtRuntimeService;

// The pixels hints are painted against: the AI upscale image, else the detail preview, else the
// thumbnail, with the row's crop in those pixels.
struct BackgroundHintSource {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t crop_x = 0;
  std::uint32_t crop_y = 0;
  std::uint32_t crop_width = 0;
  std::uint32_t crop_height = 0;
  std::vector<std::uint8_t> rgba;
  bool valid = false;
};

qtui::CommandResult apply_preview_effect_command(ProductQtRuntimeService& service,
                                                 const std::string& row_id,
                                                 const std::string& command);
// An unfinished hint batch: "add_background_hint_batch:" whose last field is "0", "false" or
// "off".
bool is_realtime_hint_command(const std::string& command);
bool apply_background_hint_stroke(ProductQtRuntimeService& service, const std::string& row_id,
                                  const std::string& fields);
bool apply_background_hint_batch(ProductQtRuntimeService& service, const std::string& row_id,
                                 const std::string& fields);
BackgroundHintSource background_hint_source(ProductQtRuntimeService& service,
                                            const qtui::PreparationRow& row);
// Resizes the row's hint mask to its hint source; true when the mask changed (the revision rises).
bool rescale_row_background_hints(ProductQtRuntimeService& service, const std::string& row_id);
// The row's hint overlay into a preview sheet item.
void render_row_effect_preview(ProductQtRuntimeService& service, const qtui::PreparationRow& row,
                               qtui::PreviewSheetItem& item);
// The processed preview under the row's current key, else `fallback` (starting the task).
qtui::PreviewImage effect_preview_image(ProductQtRuntimeService& service,
                                        const qtui::PreparationRow& row,
                                        const RuntimeFilePreviewMeta& meta,
                                        const qtui::PreviewImage& fallback);
// The image with the row's effects; empty on failure (logged at WARN).
qtui::PreviewImage apply_row_effects_to_preview(ProductQtRuntimeService& service,
                                                const std::string& row_id,
                                                const qtui::PreviewImage& image);
// Drops the row from the effect sets, ends its AI upscale preview, turns its processed crop off
// and forgets its Auto Crop state; the settings stay. Empty id: nothing.
void invalidate_row_preview_state(ProductQtRuntimeService& service, const std::string& row_id);

}  // namespace ryn::gui::runtime
