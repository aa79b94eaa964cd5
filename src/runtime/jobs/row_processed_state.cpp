/*
 * Brings a row's alpha flag, crop state and size texts in line with its effects. A single refresh
 * either falls back to the source metadata, applies a processed result from the cache, requests an
 * auto crop, or restores the source's own crop. The refresh of all rows runs this for rows with an
 * effect and then drains the auto-crop queue once.
 */
#include "runtime/jobs/row_processed_state.h"

#include <cstdint>
#include <utility>
#include <vector>

#include "runtime/core/preparation_display.h"
#include "runtime/core/preview_effect_settings.h"
#include "runtime/core/product_qt_runtime_service.h"
#include "runtime/jobs/workspace_session.h"

namespace ryn::gui::runtime {

namespace {

bool processed_crop_requested(const ProductQtRuntimeService& service, const std::string& row_id) {
  const auto it = service.preview_effect_settings.find(row_id);
  return it != service.preview_effect_settings.end() && it->second.processed_crop_on;
}

}  // namespace

void refresh_row_processed_state(ProductQtRuntimeService& service, const std::string& row_id) {
  ProductQtRuntimeHooks& hooks = service.hooks();
  const qtui::PreparationRow* found = service.find_row(row_id);
  const RuntimeFilePreviewMeta* meta =
      found == nullptr ? nullptr : file_preview_meta_for_row(service, *found);
  // An unknown row and a row whose preview has not loaded end the same way, with source metadata
  // only.
  if (meta == nullptr || !meta->loaded) {
    hooks.reset_row_to_source_metadata(service, row_id);
    return;
  }
  // Content bounds of 0 x 0 mean no transparent margins; both sides must be non-zero.
  const bool has_alpha = meta->content_bounds.width != 0 && meta->content_bounds.height != 0;

  if (hooks.row_has_processed_effects(service, row_id)) {
    std::string error;
    (void)hooks.ensure_authoritative_processed_source_ready_for_row(service, row_id, error);
    // A failure here is logged and shown, but does not end the refresh; the crop steps below still
    // run.
    if (!error.empty()) {
      service.runtime_state.append_log_line("[WARN] " + error);
      set_runtime_status_text(service.runtime_state, error);
    }
    if (!hooks.processed_crop_active_for_row(service, row_id)) {
      hooks.reset_row_to_source_metadata(service, row_id);
      return;
    }
    if (const std::optional<ProcessedSourceCropView> cached =
            hooks.find_cached_processed_source(service, row_id)) {
      AutoCropAnalysis analysis = auto_crop_analysis_of(*cached);
      analysis.error = cached->message;
      (void)service.apply_auto_crop_analysis(row_id, analysis);
      return;
    }
    // No cached result yet: the crop is requested, and the row shows no alpha in the meantime.
    hooks.request_auto_crop_for_row(service, row_id);
    if (qtui::PreparationRow* row = service.find_row(row_id)) {
      row->has_alpha = false;
      refresh_row_size_texts(service, *row);
    }
    return;
  }

  // With no effects left but the processed crop still switched on, the row's crop state is left
  // untouched.
  if (processed_crop_requested(service, row_id)) return;
  hooks.clear_auto_crop_state_for_row(service, row_id);
  if (qtui::PreparationRow* row = service.find_row(row_id)) {
    row->has_alpha = has_alpha;
    // A processed crop shown on the row ends with the effects; the source's own transparent
    // margins (its content bounds) keep theirs.
    row->crop_active = has_alpha;
    refresh_row_size_texts(service, *row);
  }
}

void refresh_all_rows_processed_state(ProductQtRuntimeService& service) {
  const auto& sets = service.preview_effect_rows;
  // The ids are gathered first, so no reference into preparation_rows is held while the refreshes
  // work on the service.
  std::vector<std::string> ids;
  for (const qtui::PreparationRow& row : service.preparation_rows) {
    if (sets[kBackgroundRemovalRows].count(row.id) == 0 && sets[kHalftoneRows].count(row.id) == 0 &&
        sets[kKnockoutRows].count(row.id) == 0) {
      continue;
    }
    const RuntimeFilePreviewMeta* meta = file_preview_meta_for_row(service, row);
    // Rows not loaded yet are skipped, not reset as a single refresh would do; so are rows with
    // extra channels.
    if (meta != nullptr && meta->loaded && !meta->has_extra_channels) ids.push_back(row.id);
  }
  for (const std::string& id : ids) refresh_row_processed_state(service, id);
  service.hooks().drain_auto_crop_queue(service);
}

}  // namespace ryn::gui::runtime
