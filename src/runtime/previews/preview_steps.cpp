/*
 * Chooses the rows whose preview is a laid-out nest: quantity 2 in mode "vector" qualifies,
 * quantity 1 does not, and a "nest" row qualifies at any quantity.
 */
#include "runtime/previews/preview_steps.h"

#include "runtime/core/product_qt_runtime_service.h"

namespace ryn::gui::runtime {

bool row_uses_nesting_preview(const ProductQtRuntimeService& service,
                              const qtui::PreparationRow& row) {
  if (row.kind == "nest") return true;
  return row.kind == "file" && (row.nest_mode == "vector" || row.nest_mode == "vector_grouped") &&
         row.quantity >= 2 && row.id != service.runtime_state.single_copy_edit_row_id;
}

}  // namespace ryn::gui::runtime
