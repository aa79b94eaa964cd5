#pragma once

#include <string>
#include <vector>

#include "core/display_units.h"
#include "nesting/preview_sheet.h"

namespace ryn::gui::runtime {

// The detail line of a list of preview sheets: the largest width by the height (the sum of the
// heights for several sheets) in the display units ("22.000 x 120.500 in"), preceded by the
// count and " sheets | " for more than one sheet. Empty when no sheet has a positive, finite
// width and height.
std::string preview_sheets_summary_text(const std::vector<qtui::PreviewSheet>& sheets,
                                        DisplayUnits units);
// The same with the units given by their settings token ("in", "mm", ...).
std::string preview_sheets_summary_text(const std::vector<qtui::PreviewSheet>& sheets,
                                        const std::string& display_units);

}  // namespace ryn::gui::runtime
