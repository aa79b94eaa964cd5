#include "input/base/resolution_units.h"

#include <cmath>
#include <limits>

namespace ryn {

double metric_resolution_dpi(double per_unit, double units_per_inch, double step) {
  if (!(per_unit > 0.0) || !std::isfinite(per_unit) || !(units_per_inch > 0.0)) return per_unit;
  const double dpi = per_unit * units_per_inch;
  const double whole = std::round(dpi);
  if (!(whole >= 1.0)) return dpi;
  const double stated_whole = whole / units_per_inch;  // the whole dpi in the file's unit
  return std::abs(per_unit - stated_whole) <= step / 2.0 ? whole : dpi;
}

double stated_decimal_step(float value) {
  if (!(value > 0.0f) || !std::isfinite(value)) return 1.0;
  // A float holds about seven significant digits: a decimal place counts as stated when the
  // value is a whole number of its steps to within the float's own spacing there.
  const double v = value;
  const double ulp =
      static_cast<double>(std::nextafter(value, std::numeric_limits<float>::max())) - v;
  double step = 1.0;
  for (int places = 0; places <= 6; ++places, step /= 10.0) {
    const double steps = v / step;
    if (std::abs(steps - std::round(steps)) * step <= ulp) return step;
  }
  return step * 10.0;
}

}  // namespace ryn
