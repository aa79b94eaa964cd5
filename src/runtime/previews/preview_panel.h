#pragma once

// What the preview panel shows for the selected row: a detail preview (one source rendered
// large, in the background, cached per key) inside the single-file sheet, the file copies laid
// out at once, or a nesting preview scheduled into one background task at a time. Results come
// back through the snapshot poll; a generation number decides whether a nesting result is still
// wanted. GUI thread only, except the task bodies.

#include <cstdint>
#include <string>
#include <vector>

#include "nesting/nest_request.h"
#include "nesting/preview_sheet.h"
#include "runtime/core/file_preview_meta.h"
#include "runtime/core/preparation_row.h"
#include "runtime/previews/preview_state.h"

namespace ryn::gui::runtime {

class ProductQtRuntimeService;

// A crop rectangle in pixels of an image.
struct CropRect {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const CropRect&) const = default;
};
// From a reference size to a target size: start rounded down, end up, limited to the target;
// all zero when anything is zero or nothing is left.
CropRect rescale_crop_rect(const CropRect& crop, std::uint32_t ref_w, std::uint32_t ref_h,
                           std::uint32_t target_w, std::uint32_t target_h);
// Cut to an image of (w, h): a zero-sized or outside rectangle gives the whole image.
CropRect clamp_crop_rect(const CropRect& crop, std::uint32_t w, std::uint32_t h);
// The row's crop in use (its metadata's) scaled to (w, h); the whole image when it has none.
CropRect scaled_row_crop_rect(ProductQtRuntimeService& service, const qtui::PreparationRow& row,
                              std::uint32_t w, std::uint32_t h);
// The row's crop for an image of (width, height): its Auto Crop rectangle, else the processed
// crop of `entry`, else the whole image; all zero for a zero-size image.
CropRect scaled_row_crop_rect(ProductQtRuntimeService& service, const std::string& row_id,
                              std::uint32_t width, std::uint32_t height,
                              const ProcessedSourceCropView* entry);

// Picture helpers.
qtui::PreviewImage make_preview_image(std::int32_t width, std::int32_t height,
                                      std::shared_ptr<const std::vector<std::uint32_t>> buffer);
// Straight RGBA bytes into premultiplied words; an empty image when the buffer is short.
qtui::PreviewImage make_preview_image_from_rgba(std::vector<std::uint8_t> rgba, std::int32_t width,
                                                std::int32_t height,
                                                const qtui::PreviewImage& source_template);
// The row's picture with its preview effects (the hook), else its thumbnail.
qtui::PreviewImage row_preview_image(ProductQtRuntimeService& service,
                                     const qtui::PreparationRow& row);
// The item's source id (or id) is the row id or starts with it and "#"; or the item shows the
// row's source file and page.
bool preview_item_matches_row(const qtui::PreviewSheetItem& item, const qtui::PreparationRow& row);
// Kept only when the sheet has exactly one item with complete pixels; kept without its pixels.
void store_single_file_preview_sheet(ProductQtRuntimeService& service, const std::string& row_id,
                                     const qtui::PreviewSheet& sheet);
// A 65th key empties the map first; a known key is replaced.
void remember_processed_preview_failure(ProductQtRuntimeService& service, const std::string& key,
                                        const std::string& row_id, const std::string& message);

// Detail previews. The key holds the spot channels the row's pictures draw in their colours
// (PreparationRow::spot_inks_drawn): a preview drawn for another printer is drawn again.
std::string detail_preview_key(const qtui::PreparationRow& row, const RuntimeFilePreviewMeta& meta);
// The cached image, else an empty one while a task (started here once) renders it.
qtui::PreviewImage detail_preview_for_row(ProductQtRuntimeService& service,
                                          const qtui::PreparationRow& row,
                                          const RuntimeFilePreviewMeta& meta);
ProductGuiDetailPreviewTaskResult render_detail_preview(const std::string& path,
                                                        std::uint32_t page,
                                                        std::size_t printed_spots = 0);
void apply_detail_preview_results(ProductQtRuntimeService& service);

// Nesting previews.
NestLayoutJob make_nesting_preview_request(ProductQtRuntimeService& service,
                                           const qtui::PreparationRow& row,
                                           std::int32_t with_pixels,
                                           std::uint64_t max_preview_sheets);
NestSource make_nest_source_for_row(ProductQtRuntimeService& service,
                                    const qtui::PreparationRow& row, std::int32_t with_pixels,
                                    bool vector_mode);
// The box or vector layout of the job; no sources: "No nestable source files are available.".
NestLayoutOutcome run_nest_layout(const NestLayoutJob& job);
ProductGuiNestingPreviewTaskCompletion run_nesting_preview_task(
    ProductGuiNestingPreviewTaskRequest request, const NestLayoutFunction& layout = {});
void defer_nesting_preview(ProductQtRuntimeService& service, const qtui::PreparationRow& row);
void schedule_nesting_preview(ProductQtRuntimeService& service, const qtui::PreparationRow& row,
                              std::int32_t with_images, std::uint64_t max_sheets);
bool run_pending_nesting_preview_rebuild(ProductQtRuntimeService& service);
void start_nesting_preview_task(ProductQtRuntimeService& service,
                                ProductGuiNestingPreviewTaskRequest request);
// Throws std::logic_error "Cannot take an empty nesting preview rebuild session".
NestingPreviewRebuildSession take_nesting_preview_rebuild_session(ProductQtRuntimeService& service);
void poll_nesting_preview_task(ProductQtRuntimeService& service);

// Nest results into rows and the view.
void apply_nest_result_to_row(ProductQtRuntimeService& service, const std::string& nest_row_id,
                              const NestLayoutOutcome& outcome);
// Takes the layout's sheets out of the completion.
void apply_nest_preview_completion(ProductQtRuntimeService& service,
                                   ProductGuiNestingPreviewTaskCompletion& completion);
// Puts the current thumbnails of the row (a nest: its files) into the sheets on show.
void reapply_preview_thumbnails(ProductQtRuntimeService& service, const std::string& row_id);

// The preview of the selection.
void rebuild_preview(ProductQtRuntimeService& service);
void build_single_file_preview(ProductQtRuntimeService& service, const qtui::PreparationRow& row);
void build_file_copy_preview(ProductQtRuntimeService& service, const qtui::PreparationRow& row);
// Copies the preview title and the first sheet's id, anchor and signature into the runtime
// state's summary.
void publish_preview_summary(ProductQtRuntimeService& service);

}  // namespace ryn::gui::runtime
