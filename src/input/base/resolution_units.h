#pragma once

// Resolutions a file states in metric units (pixels per metre, pixels per centimetre), in dots
// per inch. No metric unit states a whole number of dpi exactly: 300 dpi is 11811.02 pixels per
// metre and is written as 11811, which reads back as 299.9994 dpi and makes a 300-pixel square
// 1.000002 inches, one pixel more at any whole composition resolution. A stated value that lies
// within the unit's own rounding (half of the smallest step it can state) of a whole number of
// dpi is therefore read as that whole number; any other value stays exact.

namespace ryn {

inline constexpr double kMetresPerInch = 0.0254;
inline constexpr double kCentimetresPerInch = 2.54;

// `per_unit` pixels per unit, `units_per_inch` the units in one inch (0.0254 for metres, 2.54
// for centimetres), `step` the smallest change the file can state in that unit (1 for the integers
// of PNG, BMP and JPEG). A value that is not positive and finite is returned unchanged.
double metric_resolution_dpi(double per_unit, double units_per_inch, double step);

// The step of a value the file stores as a fraction (a TIFF rational, read as a float): the
// decimal place of its last significant digit, 1 down to 0.000001.
double stated_decimal_step(float value);

}  // namespace ryn
