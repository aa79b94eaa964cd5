#pragma once

// Auto Crop of rows with processed pixels: the per-row state (results, analysed and requested
// marks, failures, the queue), the crop predicates, the processed-crop toggle, the readiness test
// callers ask before they use a row, and the queue pump of the snapshot poll (at most two rows per
// poll). GUI thread only.

#include <string>

#include "input/import/import_session.h"  // qtui::CommandResult
#include "nesting/preview_sheet.h"

namespace ryn::gui::runtime {

class ProductQtRuntimeService;

// The crop found in a row's processed pixels, with the size of the image it refers to.
struct AutoCropRecord {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t image_width = 0;
  std::uint32_t image_height = 0;
};

// The visible pixels of a preview picture.
struct ProcessedCropImageAnalysis {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t image_width = 0;
  std::uint32_t image_height = 0;
  bool found = false;
};

bool auto_crop_enabled_for_row(const ProductQtRuntimeService& service, const std::string& row_id);
bool processed_crop_active_for_row(const ProductQtRuntimeService& service,
                                   const std::string& row_id);

void queue_auto_crop_analysis(ProductQtRuntimeService& service, const std::string& row_id);
void unqueue_auto_crop_analysis(ProductQtRuntimeService& service, const std::string& row_id);
void request_auto_crop_for_row(ProductQtRuntimeService& service, const std::string& row_id);
void record_auto_crop_result(ProductQtRuntimeService& service, const std::string& row_id,
                             const AutoCropRecord& crop);
// Logs and shows a new or changed message once; the same message again is stored silently.
void record_auto_crop_failure(ProductQtRuntimeService& service, const std::string& row_id,
                              const std::string& reason);
void clear_auto_crop_state_for_row(ProductQtRuntimeService& service, const std::string& row_id);
// Forgets the row's Auto Crop state; with its loaded metadata the row's transparency flag, size
// text, resolution labels and does-not-fit flag are recomputed from the source itself.
void reset_row_to_source_metadata(ProductQtRuntimeService& service, const std::string& row_id);
const AutoCropRecord* auto_crop_result_for_row(const ProductQtRuntimeService& service,
                                               const std::string& row_id);

// True when the row's Auto Crop is known (or not needed); else false with the pending or failure
// text.
bool auto_crop_ready_for_row(ProductQtRuntimeService& service, const std::string& row_id,
                             std::string& message);
// True when every file row can be auto-cropped; else the first row that cannot, named.
bool describe_auto_crop_unavailable_rows(const ProductQtRuntimeService& service,
                                         std::string& message);
ProcessedCropImageAnalysis analyze_processed_crop_image(const qtui::PreviewImage& image,
                                                        std::string& message);
qtui::CommandResult toggle_processed_crop_for_row(ProductQtRuntimeService& service,
                                                  const std::string& row_id);
void drain_auto_crop_queue(ProductQtRuntimeService& service);

}  // namespace ryn::gui::runtime
