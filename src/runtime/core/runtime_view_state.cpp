/*
 * Setters replace the preview's row id and title in the view state, and publishing copies its
 * sheets and title together into the snapshot, leaving the view state as it was.
 */
#include "runtime/core/runtime_view_state.h"

#include <utility>

namespace ryn::gui::runtime {

void set_preview_row_id(RuntimeViewState& view, std::string row_id) {
  view.preview_row_id = std::move(row_id);
}

void set_preview_title(RuntimeViewState& view, std::string title) {
  view.preview_title = std::move(title);
}

bool publish_preview_sheets(const RuntimeViewState& view, qtui::MainWindowSnapshot& snapshot) {
  if (view.preview_sheets.empty()) return false;
  snapshot.preview_sheets = view.preview_sheets;
  snapshot.preview_title = view.preview_title;
  snapshot.preview_sheets_shown = true;
  return true;
}

}  // namespace ryn::gui::runtime
