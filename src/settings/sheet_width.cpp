/*
 * Gives layout a usable sheet width and decides whether an item fits as is, turned or not at all.
 */
#include "settings/sheet_width.h"

#include <cmath>

#include "settings/job_settings.h"

namespace ryn {

float layout_sheet_width_in(const JobSettings& job) {
  // Comparisons with NaN are false, so NaN takes the 0.01 branch.
  return job.sheet_width_in > 0.01f ? job.sheet_width_in : 0.01f;
}

SheetItemFit sheet_item_fit(double width_in, double height_in, double sheet_width_in) {
  constexpr double kTolerance = 0.01;
  const auto measurable = [](double v) { return std::isfinite(v) && v > 0.0; };
  if (!measurable(width_in) || !measurable(height_in) || !measurable(sheet_width_in)) {
    return SheetItemFit::as_is;
  }
  if (width_in <= sheet_width_in + kTolerance) return SheetItemFit::as_is;
  // On a 23-inch sheet, a 30 x 20 item is turned.
  if (height_in <= sheet_width_in + kTolerance) return SheetItemFit::turned;
  return SheetItemFit::too_wide;
}

}  // namespace ryn
