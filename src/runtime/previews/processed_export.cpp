/*
 * Exports the preview of one row as a PNG file. Requests that cannot give a single finished image
 * are refused first; then the pixels come from the cached processed file when the row has
 * processed effects, or from a fresh render of its source when it has none. The crop is applied to
 * those pixels afterwards, and the width before the crop is kept because the density written to
 * the file is derived from it. The file name, the save dialog and the write follow, so the user is
 * asked for a path only once there are pixels to save.
 */
#include "runtime/previews/processed_export.h"

#include <algorithm>
#include <cmath>

#include "input/codecs/png_codec.h"
#include "runtime/core/product_qt_runtime_service.h"
#include "runtime/core/runtime_desktop.h"
#include "runtime/core/runtime_results.h"
#include "runtime/jobs/workspace_session.h"
#include "runtime/previews/auto_crop.h"
#include "runtime/previews/preview_effect_commands.h"
#include "runtime/previews/preview_panel.h"
#include "runtime/previews/preview_rows.h"
#include "runtime/previews/preview_state.h"
#include "runtime/previews/processed_effects_state.h"
#include "runtime/previews/processed_previews.h"
#include "runtime/previews/processed_sources.h"
#include "runtime/previews/raster_preview.h"
#include "settings/output_naming.h"

namespace ryn::gui::runtime {

namespace {

// Cuts `rgba` (w x h) to the rectangle clipped to the image; an empty or whole-image rectangle
// leaves it alone. True when it cut.
bool crop_rgba_pixels(std::vector<std::uint8_t>& rgba, std::uint32_t& w, std::uint32_t& h,
                      std::uint32_t x, std::uint32_t y, std::uint32_t cw, std::uint32_t ch) {
  // Must come before the subtractions below, which would wrap around in unsigned arithmetic if x
  // or y lay outside the image.
  if (x >= w || y >= h) return false;
  // Clips to the right edge: with w = 100, x = 80 and cw = 50 the cut is 20 wide.
  cw = std::min(cw, w - x);
  ch = std::min(ch, h - y);
  if (cw == 0 || ch == 0 || (cw == w && ch == h)) return false;
  std::vector<std::uint8_t> out(std::size_t(cw) * ch * 4);
  for (std::uint32_t row = 0; row < ch; ++row) {
    // Rows are tightly packed at 4 bytes a pixel, and the offset is computed in size_t so that
    // large images do not overflow 32 bits. With w = 100, x = 80 and y = 10 the first copy starts
    // at byte (10 * 100 + 80) * 4 = 4320.
    std::copy_n(rgba.begin() + ((std::size_t(y) + row) * w + x) * 4, std::size_t(cw) * 4,
                out.begin() + std::size_t(row) * cw * 4);
  }
  rgba = std::move(out);
  w = cw;
  h = ch;
  return true;
}

// Wider than row_uses_nesting_preview: a file row with 2 copies counts here in any nest mode.
bool is_multi_copy(const ProductQtRuntimeService& service, const qtui::PreparationRow& row) {
  return row.kind == "nest" || (row.kind == "file" && row.quantity > 1 &&
                                row.id != service.runtime_state.single_copy_edit_row_id);
}

// Only one tag is chosen, by rank: the three processed effects and their combinations, then AI
// upscale, then copies. A row with knockout and AI upscale is tagged "knockout".
std::string effect_tag(const ProductQtRuntimeService& service, const qtui::PreparationRow& row) {
  const bool bg = row_in_preview_set(service, kBackgroundRemovalRows, row.id);
  const bool ko = row_in_preview_set(service, kKnockoutRows, row.id);
  const bool ht = row_in_preview_set(service, kHalftoneRows, row.id);
  if (bg) {
    if (ko && ht) return "background-knockout-halftone";
    if (ht) return "background-halftone";
    if (ko) return "background-knockout";
    return "background-removed";
  }
  if (ko) return ht ? "knockout-halftone" : "knockout";
  if (ht) return "halftone";
  if (row_in_preview_set(service, kAiUpscaleRows, row.id)) return "ai-upscaled";
  // For the PNG export this is reached only by a row being edited as a single copy, since
  // is_multi_copy turns the other rows with several copies away.
  if (row.kind == "file" && row.quantity > 1) return "copies-preview";
  return "rip-source";
}

// The row's natural print width in inches: pixel width over dpi_x, else the metadata's width.
double natural_width_in(const RuntimeFilePreviewMeta& meta) {
  // 3000 pixels at 300 dpi give 10 inches. The dpi test also guards the division.
  if (meta.pixel_width > 0 && meta.dpi_x > 0.0f) return double(meta.pixel_width) / meta.dpi_x;
  return meta.print_width_in;
}

// Reads the sequence length from the lead byte and then requires that many bytes. 0xC3 announces
// two, so 0xC3 0xA9 passes, but a text cut off after 0xC3 fails. A continuation byte in lead
// position gives length 0 and fails too.
bool valid_utf8(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    const std::size_t n = c < 0x80         ? 1
                          : (c >> 5) == 6  ? 2
                          : (c >> 4) == 14 ? 3
                          : (c >> 3) == 30 ? 4
                                           : 0;
    if (n == 0 || i + n > text.size()) return false;
    for (std::size_t k = 1; k < n; ++k) {
      // Continuation bytes have 10 as their top two bits.
      if ((static_cast<unsigned char>(text[i + k]) >> 6) != 2) return false;
    }
    i += n;
  }
  return true;
}

}  // namespace

// Tries the sources from best to last resort: a print-size render of the row's file, then its
// detail preview, then the image the row already shows. The result can still be invalid, so
// callers must test it.
qtui::PreviewImage export_preview_image_for_row(ProductQtRuntimeService& service,
                                                const qtui::PreparationRow& row,
                                                const RuntimeFilePreviewMeta& meta) {
  const auto [shorter, longer] = processed_source_target_sides(meta);
  const RowRipSource input = resolve_row_rip_source(row, meta);
  // While an enabled upscale runs, the caller gets a 0 x 0 image and none of the fallbacks is
  // tried, so the source before upscaling does not stand in for the result.
  if (const auto ai = service.ai_upscale_results.find(row.id);
      ai != service.ai_upscale_results.end() && ai->second.enabled && ai->second.running) {
    return make_preview_image(0, 0, nullptr);
  }
  const RuntimeFileThumbnail rendered =
      render_raster_preview(input.path, input.page_index, std::int32_t(shorter), 128000000,
                            std::int32_t(longer), "300 DPI export preview", {}, nullptr,
                            PdfPreviewSize::print);
  if (rendered.ok && rendered.image.is_valid()) return rendered.image;
  qtui::PreviewImage image = detail_preview_for_row(service, row, meta);
  if (!image.is_valid()) image = row_preview_image(service, row);
  return image;
}

// Reports failure through `error`, which stays empty on success. Callers test it before they use
// the pixels.
EffectOutputPixels effect_output_pixels_for_row(ProductQtRuntimeService& service,
                                                const std::string& row_id,
                                                const RuntimeFilePreviewMeta& meta,
                                                bool apply_crop) {
  EffectOutputPixels out;
  const qtui::PreparationRow* row = service.find_row(row_id);
  if (row == nullptr) {
    out.error = "Processed preview image is not available.";
    return out;
  }
  // These rows are refused because the image rendered below does not have their effects applied;
  // their pixels must come from the processed file.
  if (row_has_processed_effects(service, *row)) {
    out.error = "Authoritative processed artifact is required for effect output.";
    return out;
  }
  // A copy, because the calls below receive the service as mutable and the pointer belongs to its
  // rows.
  const qtui::PreparationRow row_copy = *row;
  const qtui::PreviewImage image = export_preview_image_for_row(service, row_copy, meta);
  if (!image.is_valid()) {
    out.error = "Processed preview image is not available.";
    return out;
  }
  out.rgba = preview_image_to_rgba(image);
  // Clamped before the cast, as a negative size would turn into a huge unsigned one.
  out.width = static_cast<std::uint32_t>(std::max(0, image.width));
  out.height = static_cast<std::uint32_t>(std::max(0, image.height));
  if (!out.rgba.empty() && out.width > 0 && out.height > 0) {
    if (!apply_crop || !processed_crop_active_for_row(service, row_id)) return out;
    // The rectangle is asked for at the size of this image, so it fits the pixels whatever
    // resolution the render came out at.
    const CropRect rect = scaled_row_crop_rect(service, row_copy, out.width, out.height);
    out.cropped =
        crop_rgba_pixels(out.rgba, out.width, out.height, rect.x, rect.y, rect.width, rect.height);
    // The crop changes the pixels and both sizes in place, so they are tested again.
    if (!out.rgba.empty() && out.width != 0 && out.height != 0) return out;
  }
  out.error = "Processed preview image pixels are empty.";
  return out;
}

std::string processed_export_file_name(ProductQtRuntimeService& service,
                                       const qtui::PreparationRow& row,
                                       const RuntimeFilePreviewMeta& meta) {
  // The source path's stem is preferred, then the row title, then a fixed word. A base "logo" that
  // sanitising leaves unchanged gives "logo-halftone.png" for a row with only halftone on.
  std::string base;
  if (!meta.source_path.empty()) base = output_stem_from_path(meta.source_path);
  if (base.empty()) base = row.title;
  if (base.empty()) base = "processed-preview";
  const std::string name =
      sanitize_file_name_component(base) + "-" + effect_tag(service, row) + ".png";
  // Invalid text replaces the whole name, effect tag included.
  return valid_utf8(name) ? name : "processed-preview.png";
}

qtui::CommandResult export_processed_preview_png(ProductQtRuntimeService& service,
                                                 const std::string& row_id,
                                                 std::uint64_t window_id) {
  const qtui::PreparationRow* found = service.find_row(row_id);
  if (found == nullptr) {
    return make_failed_result("product_gui_runtime.preview_export_target_missing",
                              "Processed preview target row is missing.");
  }
  // The row, and the metadata further down, are copied for the same reason as in
  // effect_output_pixels_for_row: later calls can change the service.
  const qtui::PreparationRow row = *found;
  // Any running upscale blocks the export, even one that is not enabled, which is stricter than
  // the test in export_preview_image_for_row.
  if (const auto ai = service.ai_upscale_results.find(row_id);
      ai != service.ai_upscale_results.end() && ai->second.running) {
    return make_failed_result("product_gui_runtime.preview_export_ai_loading",
                              "Processed preview export is waiting for AI upscale.");
  }
  if (is_multi_copy(service, row)) {
    return make_failed_result("product_gui_runtime.preview_export_sheet_unsupported",
                              "PNG export is available for a single selected file preview only.");
  }
  const RuntimeFilePreviewMeta* found_meta = file_preview_meta_for_row(service, row);
  if (found_meta == nullptr || !found_meta->loaded) {
    return make_failed_result("product_gui_runtime.preview_export_meta_missing",
                              "Processed preview source metadata is not available.");
  }
  const RuntimeFilePreviewMeta meta = *found_meta;
  // The fallback density, at least 300: a 72 dpi source gives 300 and a 600 dpi one keeps 600.
  const float step4_dpi = meta.dpi_x > 300.0f ? meta.dpi_x : 300.0f;
  if (meta.has_extra_channels) {
    // Preview state held for such a row is invalidated before the refusal is returned.
    invalidate_row_preview_state(service, row_id);
    return make_failed_result(
        "product_gui_runtime.preview_export_multichannel_unsupported",
        "Processed preview export is disabled for spot or extra-channel files.");
  }
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t uncropped_width = 0;
  std::string note;
  if (row_has_processed_effects(service, row)) {
    const ProcessedSourceCacheEntry* entry = find_cached_processed_source(service, row, meta);
    // No entry means that the processed image is not ready; the export fails here instead of
    // producing the image itself.
    if (entry == nullptr) {
      return make_failed_result(
          "product_gui_runtime.preview_export_artifact_pending",
          "Processed preview is still preparing. Wait for the preview to finish.");
    }
    try {
      RgbaImage decoded = decode_png_rgba(entry->file_path);
      rgba = std::move(decoded.pixels);
      width = decoded.width;
      height = decoded.height;
    } catch (const std::exception&) {
      // A file that cannot be decoded ends as empty pixels, which the common check below turns
      // into a failed result.
      rgba.clear();
    }
    // The entry's crop is applied unscaled, so it is only meaningful on pixels of exactly the size
    // the entry records.
    if (width != entry->image_width || height != entry->image_height) rgba.clear();
    uncropped_width = width;
    if (!rgba.empty() && processed_crop_active_for_row(service, row_id)) {
      crop_rgba_pixels(rgba, width, height, entry->crop.x, entry->crop.y, entry->crop.width,
                       entry->crop.height);
    }
  } else {
    // Asked for without the crop, so that the full width can be noted before the cut is made here.
    EffectOutputPixels pixels = effect_output_pixels_for_row(service, row_id, meta, false);
    uncropped_width = pixels.width;
    if (pixels.error.empty() && processed_crop_active_for_row(service, row_id)) {
      const CropRect rect = scaled_row_crop_rect(service, row, pixels.width, pixels.height);
      crop_rgba_pixels(pixels.rgba, pixels.width, pixels.height, rect.x, rect.y, rect.width,
                       rect.height);
    }
    rgba = std::move(pixels.rgba);
    width = pixels.width;
    height = pixels.height;
    // Keeps the specific reason, which the check below prefers to its general text.
    note = pixels.error;
  }
  if (rgba.empty() || width == 0 || height == 0) {
    return make_failed_result("product_gui_runtime.preview_export_image_missing",
                              note.empty() ? "Processed preview image is not available." : note);
  }
  const std::string name = processed_export_file_name(service, row, meta);
  std::string path;
  // The save dialog is the desktop's, like every file chooser of the runtime.
  static const char kFilter[] = "PNG files (*.png)\0*.png\0";
  const ProductGuiRuntimeDesktop& desktop = product_gui_runtime_desktop();
  if (!desktop.choose_save_file) {
    return report_command_failure(service.runtime_state,
                                  "No save dialog is available to export the processed PNG.",
                                  "product_gui_runtime.preview_export_no_dialog");
  }
  // The filter contains NUL separators, so its length is passed explicitly; built from the pointer
  // alone, the string would end after "PNG files (*.png)".
  if (!desktop.choose_save_file(window_id, "Save processed PNG",
                                std::string(kFilter, sizeof kFilter), "png", name, path)) {
    // Cancelling returns its own result directly and does not go through report_command_failure.
    return {5, "product_gui_runtime.preview_export_cancelled", "Processed PNG export cancelled."};
  }
  // The pixels' own density on the row's natural print width; the fixed rule only when that is
  // not a usable number.
  const double natural = natural_width_in(meta);
  // Using the width before the crop keeps the print scale: 3000 pixels on 10 inches give 300 dpi,
  // and a crop to 1500 pixels then prints 5 inches wide. An image upscaled to 6000 pixels gets 600
  // dpi and still prints at 10.
  double dpi = natural > 0.0 ? double(uncropped_width) / natural : 0.0;
  // Catches a missing natural width, which gave 0 above, and a quotient that is not finite.
  if (!std::isfinite(dpi) || dpi <= 0.0) dpi = step4_dpi;
  std::string error;
  if (!write_png_file(path, width, height, static_cast<float>(dpi), rgba, &error)) {
    return report_command_failure(
        service.runtime_state,
        error.empty() ? "Processed preview PNG could not be written." : error,
        "product_gui_runtime.preview_export_failed");
  }
  // Set only after the write succeeded; the path goes into the status text, while the command
  // result carries the short message.
  set_runtime_status_text(service.runtime_state, "Processed preview PNG exported: " + path);
  return report_command_success(service.runtime_state, "Processed preview PNG exported.",
                                "product_gui_runtime.preview_export");
}

}  // namespace ryn::gui::runtime
