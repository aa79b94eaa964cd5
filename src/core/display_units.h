#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ryn {

// Lengths are inches inside the system; these are the units shown to the operator.
// Every function treats a value outside 1..3 as inches.
enum class DisplayUnits : std::int32_t { in = 0, mm = 1, cm = 2, m = 3 };

bool parse_display_units_token(std::string_view text, DisplayUnits& units);
// Unknown token: WARN "DisplayUnits: unknown display_units token '<text>'; using in." and inches.
DisplayUnits parse_display_units(std::string_view text);
const char* display_units_symbol(DisplayUnits units);  // "in", "mm", "cm", "m"
double inches_to_display(double inches, DisplayUnits units);
double display_to_inches(double value, DisplayUnits units);
int default_display_decimals(DisplayUnits units);
double display_step_size(DisplayUnits units);
// "%.*f %s" with decimals clamped to 0..6, C-locale digits; cut to 63 bytes.
std::string format_length_for_display(double inches, DisplayUnits units, std::int32_t decimals);
// "%.*f x %.*f %s"; cut to 95 bytes.
std::string format_size_for_display(double width_inches, double height_inches, DisplayUnits units,
                                    std::int32_t decimals);

}  // namespace ryn
