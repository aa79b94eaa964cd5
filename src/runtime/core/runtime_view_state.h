#pragma once

// The runtime service's preview view state and the steps that keep it and publish its preview
// sheets into the main-window snapshot. GUI thread only.

#include <string>
#include <vector>

#include "nesting/preview_sheet.h"
#include "runtime/core/main_window_snapshot.h"

namespace ryn::gui::runtime {

struct RuntimeViewState {
  std::vector<qtui::PreviewSheet> preview_sheets;
  std::string preview_title;
  std::string preview_row_id;
};

void set_preview_row_id(RuntimeViewState& view, std::string row_id);
void set_preview_title(RuntimeViewState& view, std::string title);

// With sheets: copies them and the title into the snapshot, sets preview_sheets_shown and
// returns true. Without: false, the snapshot untouched (its builder shows its own title then).
bool publish_preview_sheets(const RuntimeViewState& view, qtui::MainWindowSnapshot& snapshot);

}  // namespace ryn::gui::runtime
