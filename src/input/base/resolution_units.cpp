#include "input/base/resolution_units.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace ryn {
namespace {

// A resolution as the note writes it: whole dpi from 1 up, three significant digits below.
std::string dpi_text(double dpi) {
  char buffer[64];
  const double shown = std::abs(dpi) >= 1.0 ? std::round(dpi) : dpi;
  const auto result =
      std::abs(dpi) >= 1.0 || !std::isfinite(dpi)
          ? std::to_chars(buffer, buffer + sizeof buffer, shown, std::chars_format::fixed, 0)
          : std::to_chars(buffer, buffer + sizeof buffer, shown, std::chars_format::general, 3);
  return std::string(buffer, result.ptr);
}

// Stated, but not a resolution artwork has. A value not above 0 states nothing, as the readers
// have always taken it.
bool unusable(double stated) { return stated > 0.0 && !is_artwork_resolution(stated); }

}  // namespace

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

bool is_artwork_resolution(double dpi) {
  return dpi >= kCoarsestArtworkDpi && dpi <= kFinestArtworkDpi;
}

double artwork_resolution_or_none(double dpi) { return is_artwork_resolution(dpi) ? dpi : 0.0; }

std::string unused_resolution_note(double stated_x, double stated_y, double used_x, double used_y) {
  if (!unusable(stated_x) && !unusable(stated_y)) return {};
  const double stated = unusable(stated_x) ? stated_x : stated_y;
  const std::string used =
      used_x == used_y ? dpi_text(used_x) : dpi_text(used_x) + " x " + dpi_text(used_y);
  return "The resolution the file states, " + dpi_text(stated) +
         " dpi, is one no artwork has; it is sized at " + used + " dpi instead.";
}

}  // namespace ryn
