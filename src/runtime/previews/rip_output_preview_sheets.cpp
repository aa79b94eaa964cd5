/*
 * Builds the one-item sheets that stand for RIP output, and lays out the labels of the shown
 * sheets again. For a row, the print size fixes the sheet and a possible quarter turn, the row's
 * picture and crop are attached, and a temporary layout Sheet with one SheetItem goes through
 * alignment and annotation before its positions are copied back to the preview item. Relabelling
 * goes the other way and makes such a layout from the preview's own items. The two are tied by the
 * sheet id: its suffix, written by the row builder, decides later whether file-name labels are
 * left off.
 */
#include "runtime/previews/rip_output_preview_sheets.h"

#include <algorithm>
#include <cmath>

#include "core/hash.h"
#include "nesting/box_nest.h"
#include "nesting/label_layout.h"
#include "nesting/nest_request.h"
#include "nesting/sheet_layout.h"
#include "runtime/core/preparation_display.h"
#include "runtime/core/product_qt_runtime_service.h"
#include "runtime/core/runtime_service_hooks.h"
#include "runtime/core/runtime_results.h"
#include "runtime/jobs/rip_job_runtime.h"
#include "runtime/jobs/row_utilities.h"
#include "runtime/jobs/workspace_session.h"
#include "runtime/previews/preview_panel.h"
#include "runtime/previews/preview_rows.h"
#include "settings/sheet_width.h"

namespace ryn::gui::runtime {

namespace {

// The 64-bit FNV prime, 2^40 + 2^8 + 0xb3. Multiplying a finished hash by it wraps modulo 2^64,
// which is well defined for unsigned values.
constexpr std::uint64_t kFnvPrime = 1099511628211ull;

// The length test comes first because the subtraction would wrap for a text shorter than the
// suffix. "chart:wizard-rip-output-preview" does not end with ":rip-output-preview", since the
// character before "rip" is a hyphen there and not a colon.
bool ends_with(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// A picture may carry its dimensions before it has pixels; without the pixels it counts as no
// picture.
bool complete(const qtui::PreviewImage& image) {
  return image.width > 0 && image.height > 0 && image.shared_pixels;
}

}  // namespace

std::vector<qtui::PreviewSheet> build_rip_output_preview_sheets(ProductQtRuntimeService& service,
                                                                const qtui::PreparationRow& row) {
  const auto [w, h] = print_size_in_for_row(service, row);
  // Written as a negated comparison so that a NaN size is turned away along with zero and negative
  // ones.
  if (!(w > 0.0f) || !(h > 0.0f)) return {};
  const JobSettings job = job_settings_for_row(service, row);
  const float sheet_width = layout_sheet_width_in(job);
  // The RIP turns a picture wider than the sheet (but not than its height) a quarter; its
  // output's preview shows it so.
  const bool turned = sheet_item_fit(w, h, sheet_width) == SheetItemFit::turned;
  // A 30 x 20 in picture on a 23 in sheet is turned: it is placed 20 in wide and 30 in high. The
  // content size set below stays 30 x 20, and `rotated` tells that the two differ by a quarter
  // turn.
  const float placed_w = turned ? h : w;
  const float placed_h = turned ? w : h;

  qtui::PreviewSheet sheet;
  sheet.id = row.id + ":rip-output-preview";
  sheet.title = row.title;
  sheet.width_in = sheet_width;
  sheet.height_in = placed_h;
  sheet.source_anchor_key = row.id;
  sheet.source_anchor_mapping = true;
  sheet.draw_item_frames = false;
  // Made from the row's id alone, so building the preview of the same row again gives the same
  // signature.
  sheet.content_signature = fnv1a64(row.id) * kFnvPrime;

  qtui::PreviewSheetItem item;
  item.id = row.id;
  item.title = row.title;
  item.image_path = row.subtitle;
  item.page_index = row.page_index;
  item.page_count = std::max(row.page_count, 1);
  item.width_in = placed_w;
  item.height_in = placed_h;
  item.content_width_in = w;
  item.content_height_in = h;
  item.rotated = turned;

  const RuntimeFilePreviewMeta* meta = file_preview_meta_for_row(service, row);
  qtui::PreviewImage thumbnail;
  // The row's own path and page values stand until its metadata is loaded; then the metadata's
  // page wins, and its path too unless that is empty.
  if (meta != nullptr && meta->loaded) {
    if (!meta->source_path.empty()) item.image_path = meta->source_path;
    item.page_index = meta->page_index;
    item.page_count = std::max(meta->page_count, 1);
  }
  const qtui::PreviewImage picture = row_preview_image(service, row);
  if (complete(picture)) thumbnail = picture;
  if (thumbnail.width > 0 && thumbnail.height > 0) {
    item.thumbnail_image = thumbnail;
    item.thumbnail_width_px = thumbnail.width;
    item.thumbnail_height_px = thumbnail.height;
    const auto tw = static_cast<std::uint32_t>(thumbnail.width);
    const auto th = static_cast<std::uint32_t>(thumbnail.height);
    // The row's crop is converted to the thumbnail's own pixels, so it has to be worked out from
    // the size of the picture attached here. A crop with a zero side leaves the item's crop fields
    // at their defaults.
    const CropRect crop = scaled_row_crop_rect(service, row.id, tw, th, nullptr);
    if (crop.width != 0 && crop.height != 0) {
      item.thumbnail_crop_x_px = static_cast<std::int32_t>(crop.x);
      item.thumbnail_crop_y_px = static_cast<std::int32_t>(crop.y);
      item.thumbnail_crop_w_px = static_cast<std::int32_t>(crop.width);
      item.thumbnail_crop_h_px = static_cast<std::int32_t>(crop.height);
    }
    service.mark_preview_raster_available(sheet, row, tw, th,
                                          PreviewRasterCrop{crop.x, crop.y, crop.width,
                                                            crop.height});
  }

  const std::string label_name = sheet_label_name_for_row(row);
  // The layout starts as long as the placed item. Alignment and annotation work on this Sheet and
  // not on the preview, so whatever they move or lengthen has to be copied back below.
  Sheet layout;
  layout.length_in = placed_h;
  SheetItem placed;
  placed.id = row.id;
  placed.source_id = row.id;
  placed.image_path = item.image_path;
  placed.width_in = placed_w;
  placed.height_in = placed_h;
  placed.content_width_in = w;
  placed.content_height_in = h;
  placed.rotated = turned;
  placed.page_index = item.page_index;
  placed.page_count = item.page_count;
  placed.display_name = label_name;
  layout.items.push_back(placed);
  // The RIP aligns the item inside the sheet width (placement mode and margins) before it lays
  // out the labels; the preview of its output shows it where the printer file has it.
  layout = align_sheet_items(layout, job, sheet_width);
  // A copy of the settings: switching the file-name labels off here leaves the service's settings
  // as they are. The same copy goes to the label builder, so that the layout and the drawn labels
  // agree.
  SheetAnnotationSettings annotations = service.rip_settings.sheet_annotations;
  annotations.item_labels_enabled = false;
  apply_sheet_annotation_layout(layout, annotations, sheet_width, label_name, 0, 1,
                                job.nesting_gap_in);
  if (!layout.items.empty()) {
    item.x_in = layout.items.front().x_in;
    item.y_in = layout.items.front().y_in;
    item.width_in = layout.items.front().width_in;
    item.height_in = layout.items.front().height_in;
  }
  // The annotation step may have changed the length. A NaN, infinite or non-positive result is
  // ignored and the sheet keeps the placed item's height.
  if (std::isfinite(layout.length_in) && layout.length_in > 0.0f) sheet.height_in = layout.length_in;
  sheet.items.push_back(std::move(item));
  build_preview_sheet_labels(sheet, layout, annotations, sheet_width);
  return {std::move(sheet)};
}

std::vector<qtui::PreviewSheet> build_single_image_preview_sheets(
    const std::string& image_path, const std::string& title, std::uint32_t page_index,
    std::uint32_t page_count, float width_in, float height_in) {
  // The negated comparison rejects NaN as well as zero and negative sizes.
  if (!(width_in > 0.0f) || !(height_in > 0.0f)) return {};
  qtui::PreviewSheet sheet;
  sheet.id = title + ":wizard-rip-output-preview";
  sheet.title = title;
  sheet.width_in = width_in;
  sheet.height_in = height_in;
  sheet.source_anchor_key = title;
  sheet.source_anchor_mapping = true;
  sheet.draw_item_frames = false;
  // The path is mixed in with the title, so another image shown under the same title gets another
  // signature.
  sheet.content_signature = (fnv1a64(title) ^ fnv1a64(image_path)) * kFnvPrime;
  qtui::PreviewSheetItem item;
  item.id = title;
  item.title = title;
  item.image_path = image_path;
  item.page_index = static_cast<std::int32_t>(page_index);
  item.page_count = page_count == 0 ? 1 : static_cast<std::int32_t>(page_count);
  item.width_in = width_in;
  item.height_in = height_in;
  item.content_width_in = width_in;
  item.content_height_in = height_in;
  sheet.items.push_back(std::move(item));
  return {std::move(sheet)};
}

void rebuild_rip_output_previews(ProductQtRuntimeService& service) {
  // With no sheet on show there are no labels to lay out, and refreshing the texts is enough.
  if (service.preview_sheets.empty()) {
    refresh_display_texts(service);
    return;
  }
  const std::string label_title = service.preview_title;
  const auto count = static_cast<std::int32_t>(service.preview_sheets.size());
  // Mutable access is taken once for the whole loop, and the count was read before it; the loop
  // changes sheets in place and neither adds nor removes one.
  std::vector<qtui::PreviewSheet>& sheets = service.preview_sheets.edit();
  for (std::int32_t i = 0; i < count; ++i) {
    qtui::PreviewSheet& preview = sheets[static_cast<std::size_t>(i)];
    if (is_single_picture_sheet(preview)) {
      preview.labels.clear();
      continue;
    }
    Sheet layout;
    layout.length_in = std::isfinite(preview.height_in) && preview.height_in > 0.0
                           ? static_cast<float>(preview.height_in)
                           : 0.0f;
    layout.title = label_title.empty() ? preview.title : label_title;
    layout.index = i;
    layout.count = count;
    for (const qtui::PreviewSheetItem& source : preview.items) {
      // An item without a positive size is left out of the label layout but stays in the preview's
      // own list.
      if (!(source.width_in > 0.0) || !(source.height_in > 0.0)) continue;
      SheetItem item;
      item.id = source.id;
      item.source_id = source.source_id;
      item.display_name = source.title;
      item.image_path = source.image_path;
      item.page_index = source.page_index;
      item.page_count = std::max(source.page_count, 1);
      item.x_in = static_cast<float>(source.x_in);
      item.y_in = static_cast<float>(source.y_in);
      item.width_in = static_cast<float>(source.width_in);
      item.height_in = static_cast<float>(source.height_in);
      // An item that carries no content size is taken to fill its placed size.
      item.content_width_in = static_cast<float>(
          source.content_width_in > 0.0 ? source.content_width_in : source.width_in);
      item.content_height_in = static_cast<float>(
          source.content_height_in > 0.0 ? source.content_height_in : source.height_in);
      item.rotated = source.rotated;
      item.rotation_degrees = source.rotation_degrees;
      layout.items.push_back(std::move(item));
    }
    preview.labels.clear();
    // A sheet width that is zero, negative, NaN or infinite is replaced by 23 inches for the
    // labels; the preview's own width is not changed.
    const float width = std::isfinite(preview.width_in) && preview.width_in > 0.0
                            ? static_cast<float>(preview.width_in)
                            : 23.0f;
    SheetAnnotationSettings annotations = service.rip_settings.sheet_annotations;
    // The annotations are copied afresh for this sheet, so labels switched off for a single-file
    // output come back for the next sheet in the loop.
    if (ends_with(preview.id, ":rip-output-preview")) annotations.item_labels_enabled = false;
    build_preview_sheet_labels(preview, layout, annotations, width);
  }
  schedule_main_window_refresh(1);
}

}  // namespace ryn::gui::runtime
