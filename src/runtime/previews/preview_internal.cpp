/*
 * Small helpers that take the service: some forward to another module, some measure time or list
 * rows, and two end a nesting preview. Ending the loading clears just the pending flag and its row
 * id, while cancelling also stops the task and drops the deferred row.
 */
#include "runtime/previews/preview_internal.h"

#include "runtime/core/product_qt_runtime_service.h"
#include "runtime/previews/preview_state.h"
#include "runtime/previews/processed_effects_state.h"

namespace ryn::gui::runtime::preview_detail {

void telemetry(ProductQtRuntimeService& service, const std::string& line) {
  service.hooks().write_runtime_perf_telemetry(service, line);
}

std::int64_t elapsed_ms(ProductQtRuntimeService& service, std::int64_t since) {
  // Whole milliseconds, the rest cut off: 24,999,999 ns gives 24, which stays under a 25 ms limit.
  return (preview_now_ns(service) - since) / 1000000;
}

std::uint64_t effects_signature(ProductQtRuntimeService& service, const qtui::PreparationRow& row,
                                bool with_ai) {
  return processed_effects_signature(service, row.id, with_ai);
}

std::vector<const qtui::PreparationRow*> nest_members(const ProductQtRuntimeService& service,
                                                      const std::string& nest_id) {
  std::vector<const qtui::PreparationRow*> out;
  for (const qtui::PreparationRow& row : service.preparation_rows) {
    // The pointers lead into the service's row list, so they hold only until that list changes.
    if (row.kind == "nest_file" && row.parent_id == nest_id) out.push_back(&row);
  }
  return out;
}

void cancel_nesting_preview(ProductQtRuntimeService& service) {
  RuntimePreviewState& state = preview_state(service);
  ++state.nesting_preview_generation;
  state.nesting_preview.cancel();
  state.nesting_rebuild.reset();
  state.deferred_nesting_preview_row.clear();
  service.nesting_preview_pending = false;
  service.nesting_preview_row_id.clear();
}

void end_nesting_preview_loading(ProductQtRuntimeService& service) {
  service.nesting_preview_pending = false;
  service.nesting_preview_row_id.clear();
}

}  // namespace ryn::gui::runtime::preview_detail
