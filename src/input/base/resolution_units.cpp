#include "input/base/resolution_units.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "core/display_units.h"

namespace ryn {
namespace {

// The number a text of to_chars gives back (locale-free, as the text was written).
double number_of(const std::string& text) {
  double value = 0.0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

// A value as the note writes it: with `decimals` places, trailing zeros (and a bare point) cut.
std::string fixed_text(double value, int decimals) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value,
                                    std::chars_format::fixed, decimals);
  std::string text(buffer, result.ptr);
  if (text.find('.') != std::string::npos) {
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
  }
  return text;
}

// A length in inches with `decimals` places, as the window writes sizes ("%.3f": zeros kept).
std::string inch_text(double inches, int decimals) {
  const std::string text = format_length_for_display(inches, DisplayUnits::in, decimals);
  return text.substr(0, text.find(' '));  // the number, without the unit
}

// A resolution as the note writes it: from 1 up to two decimals, below 1 three significant
// digits; a value outside the artwork bounds with as many more decimals (up to six) as it takes
// not to read as inside them (100000.001, never 100000).
std::string dpi_text(double dpi) {
  if (!std::isfinite(dpi)) return dpi > 0 ? "infinite" : "no number";
  if (std::abs(dpi) < 1.0) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, dpi,
                                      std::chars_format::general, 3);
    std::string text(buffer, result.ptr);
    for (int digits = 4; digits <= 9 && dpi > 0.0 && !is_artwork_resolution(dpi) &&
                         number_of(text) >= kCoarsestArtworkDpi;
         ++digits) {
      const auto more = std::to_chars(buffer, buffer + sizeof buffer, dpi,
                                      std::chars_format::general, digits);
      text.assign(buffer, more.ptr);
    }
    return text;
  }
  std::string text = fixed_text(dpi, 2);
  for (int decimals = 3; decimals <= 6 && !is_artwork_resolution(dpi) &&
                         is_artwork_resolution(number_of(text));
       ++decimals) {
    text = fixed_text(dpi, decimals);
  }
  return text;
}

// One value, or "x x y" when the axes differ.
std::string pair_text(double x, double y) {
  return x == y ? dpi_text(x) : dpi_text(x) + " x " + dpi_text(y);
}

// Stated, but not a resolution artwork has.
bool unusable(const StatedResolution& r) { return r.stated && !is_artwork_resolution(r.dpi); }

}  // namespace

double metric_resolution_dpi(double per_unit, double units_per_inch, double step) {
  if (!(per_unit > 0.0) || !std::isfinite(per_unit) || !(units_per_inch > 0.0)) return per_unit;
  const double dpi = per_unit * units_per_inch;
  const double whole = std::round(dpi);
  if (!(whole >= 1.0)) return dpi;
  const double stated_whole = whole / units_per_inch;  // the whole dpi in the file's unit
  const bool within_rounding = std::abs(per_unit - stated_whole) <= step / 2.0;
  // A coarse unit's rounding can hide a whole dpi that is not what the file was saved at (1 px
  // per cm is 2.54 dpi, within half a step of 3): the whole dpi is taken only where it moves the
  // size by less than half a percent.
  const bool size_kept = std::abs(dpi - whole) < kMetricSnapShare * whole;
  return within_rounding && size_kept ? whole : dpi;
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

std::string resolution_note(StatedResolution x, StatedResolution y, double used_x, double used_y,
                            std::uint32_t width, std::uint32_t height) {
  const std::string used = pair_text(used_x, used_y);
  if (unusable(x) || unusable(y)) {
    const double stated = unusable(x) ? x.dpi : y.dpi;
    if (!std::isfinite(stated))
      return "The resolution the file states is no number; it is sized at " + used +
             " dpi instead.";
    if (!(stated > 0.0))
      return "The resolution the file states, " + dpi_text(stated) +
             " dpi, is none; it is sized at " + used + " dpi instead.";
    return "The resolution the file states, " + dpi_text(stated) +
           " dpi, is one no artwork has; it is sized at " + used + " dpi instead.";
  }
  if (!x.stated && !y.stated) return {};
  if (!(used_x > 0.0) || !(used_y > 0.0) || width == 0 || height == 0) return {};
  const double width_in = width / used_x, height_in = height / used_y;
  if (width_in >= kSmallestSaidPrintInches && height_in >= kSmallestSaidPrintInches) return {};
  // As the window shows sizes in inches (display_units.h: three decimals, zeros kept); a side
  // under a tenth that would read as a tenth or as 0 with as many more decimals (up to six) as it
  // takes to read under a tenth and above 0.
  const auto inches = [](double v) {
    const int decimals = default_display_decimals(DisplayUnits::in);
    std::string text = inch_text(v, decimals);
    for (int more = decimals + 1; more <= 6 && v < kSmallestSaidPrintInches &&
                                  (number_of(text) >= kSmallestSaidPrintInches || number_of(text) == 0.0);
         ++more)
      text = inch_text(v, more);
    return text;
  };
  return "The resolution the file states, " + used + " dpi, prints its " +
         std::to_string(width) + " x " + std::to_string(height) + " pixels " + inches(width_in) +
         " x " + inches(height_in) +
         " in, under a tenth of an inch; set its size if that is not meant.";
}

}  // namespace ryn
