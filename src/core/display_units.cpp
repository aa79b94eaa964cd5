#include "core/display_units.h"

#include "core/logger.h"
#include "core/text_tokens.h"

#include <charconv>

namespace ryn {
namespace {

struct UnitRow {
  const char* symbol;
  double factor;  // display units per inch
  int decimals;
  double step;
};

constexpr UnitRow kUnits[] = {
    {"in", 1.0, 3, 0.001},
    {"mm", 25.4, 1, 0.1},
    {"cm", 2.54, 2, 0.01},
    {"m", 0.0254, 4, 0.0001},
};

const UnitRow& row(DisplayUnits units) {
  const auto v = static_cast<std::int32_t>(units);
  return (v >= 1 && v <= 3) ? kUnits[v] : kUnits[0];
}

// printf("%.*f") in the C locale, whatever the process locale is.
void append_fixed(std::string& out, double value, int decimals) {
  char buffer[400];
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  if (r.ec == std::errc()) out.append(buffer, r.ptr);
}

int clamp_decimals(std::int32_t decimals) { return decimals < 0 ? 0 : (decimals > 6 ? 6 : decimals); }

}  // namespace

bool parse_display_units_token(std::string_view text, DisplayUnits& units) {
  const std::string t = compact_lowercase_token(text);
  if (t == "in" || t == "inch" || t == "inches") {
    units = DisplayUnits::in;
  } else if (t == "mm" || t == "millimeter" || t == "millimeters") {
    units = DisplayUnits::mm;
  } else if (t == "cm" || t == "centimeter" || t == "centimeters") {
    units = DisplayUnits::cm;
  } else if (t == "m" || t == "meter" || t == "meters") {
    units = DisplayUnits::m;
  } else {
    return false;
  }
  return true;
}

DisplayUnits parse_display_units(std::string_view text) {
  DisplayUnits units = DisplayUnits::in;
  if (parse_display_units_token(text, units)) return units;
  Logger::instance().log(LogLevel::WARN, "DisplayUnits: unknown display_units token '", text, "'; using in.");
  return DisplayUnits::in;
}

const char* display_units_symbol(DisplayUnits units) { return row(units).symbol; }
double inches_to_display(double inches, DisplayUnits units) { return inches * row(units).factor; }
double display_to_inches(double value, DisplayUnits units) { return value / row(units).factor; }
int default_display_decimals(DisplayUnits units) { return row(units).decimals; }
double display_step_size(DisplayUnits units) { return row(units).step; }

std::string format_length_for_display(double inches, DisplayUnits units, std::int32_t decimals) {
  std::string out;
  append_fixed(out, inches_to_display(inches, units), clamp_decimals(decimals));
  out += ' ';
  out += display_units_symbol(units);
  if (out.size() > 63) out.resize(63);  // the designed 64-byte buffer
  return out;
}

std::string format_size_for_display(double width_inches, double height_inches, DisplayUnits units,
                                    std::int32_t decimals) {
  const int d = clamp_decimals(decimals);
  std::string out;
  append_fixed(out, inches_to_display(width_inches, units), d);
  out += " x ";
  append_fixed(out, inches_to_display(height_inches, units), d);
  out += ' ';
  out += display_units_symbol(units);
  if (out.size() > 95) out.resize(95);  // the designed 96-byte buffer
  return out;
}

}  // namespace ryn
