/*
 * One pass over the sheets gathers the largest width, largest height and height sum, leaving units
 * to the final formatting; the overload taking a token parses it and forwards.
 */
#include "runtime/core/preview_sheet_summary.h"

#include <algorithm>
#include <cmath>

namespace ryn::gui::runtime {

std::string preview_sheets_summary_text(const std::vector<qtui::PreviewSheet>& sheets,
                                        DisplayUnits units) {
  const auto usable = [](double v) { return std::isfinite(v) && v > 0.0; };
  double width = 0.0, tallest = 0.0, total = 0.0;
  for (const qtui::PreviewSheet& sheet : sheets) {
    // Width and height are judged separately, so a sheet with an unusable width still adds its
    // height.
    if (usable(sheet.width_in)) width = std::max(width, sheet.width_in);
    if (usable(sheet.height_in)) {
      tallest = std::max(tallest, sheet.height_in);
      total += sheet.height_in;
    }
  }
  if (!(width > 0.0) || !(tallest > 0.0)) return {};
  // The list's length decides, unusable sheets included: heights of 60 and NaN give "2 sheets"
  // with a total of 60.
  const bool several = sheets.size() > 1;
  const std::string size = format_size_for_display(static_cast<float>(width),
                                                   static_cast<float>(several ? total : tallest),
                                                   units, default_display_decimals(units));
  if (!several) return size;
  return std::to_string(sheets.size()) + " sheets | " + size;
}

std::string preview_sheets_summary_text(const std::vector<qtui::PreviewSheet>& sheets,
                                        const std::string& display_units) {
  return preview_sheets_summary_text(sheets, parse_display_units(display_units));
}

}  // namespace ryn::gui::runtime
