#include "runtime/previews/preview_steps.h"

#include "runtime/core/preparation_selection.h"
#include "runtime/core/product_qt_runtime_service.h"
#include "runtime/previews/preview_state.h"

namespace ryn::gui::runtime {

bool row_uses_nesting_preview(const ProductQtRuntimeService& service,
                              const qtui::PreparationRow& row) {
  if (row.kind == "nest") return true;
  return row.kind == "file" && (row.nest_mode == "vector" || row.nest_mode == "vector_grouped") &&
         row.quantity >= 2 && row.id != service.runtime_state.single_copy_edit_row_id;
}

bool apply_preview_thumbnail(ProductQtRuntimeService&, const qtui::PreparationRow&, bool) {
  return false;
}

void continue_nesting_preview_after_file_previews(ProductQtRuntimeService& service,
                                                  bool any_collected, bool metadata_changed) {
  RuntimePreviewState& state = preview_state(service);
  if (!metadata_changed && !(any_collected && !state.deferred_nesting_preview_row.empty())) return;
  state.deferred_nesting_preview_row.clear();
  service.hooks().rebuild_preview(service);
}

}  // namespace ryn::gui::runtime
