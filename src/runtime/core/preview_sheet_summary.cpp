#include "runtime/core/preview_sheet_summary.h"

#include <algorithm>
#include <cmath>

#include "core/display_units.h"

namespace ryn::gui::runtime {

std::string preview_sheets_summary_text(const std::vector<qtui::PreviewSheet>& sheets,
                                        const std::string& display_units) {
  if (sheets.empty()) return {};
  double largest_width = 0.0, largest_height = 0.0, height_sum = 0.0;
  for (const qtui::PreviewSheet& sheet : sheets) {
    if (std::isfinite(sheet.width_in) && sheet.width_in > 0.0) {
      largest_width = std::max(largest_width, sheet.width_in);
    }
    if (std::isfinite(sheet.height_in) && sheet.height_in > 0.0) {
      largest_height = std::max(largest_height, sheet.height_in);
      height_sum += sheet.height_in;
    }
  }
  if (!(largest_width > 0.0) || !(largest_height > 0.0)) return {};
  const DisplayUnits units = parse_display_units(display_units);
  const bool several = sheets.size() > 1;
  const float width = static_cast<float>(largest_width);
  const float length = static_cast<float>(several ? height_sum : largest_height);
  const std::string size =
      format_size_for_display(width, length, units, default_display_decimals(units));
  if (!several) return size;
  return std::to_string(sheets.size()) + " sheets | " + size;
}

}  // namespace ryn::gui::runtime
