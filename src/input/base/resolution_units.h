#pragma once

// Resolutions a file states, in dots per inch.
//
// Metric units (pixels per metre, pixels per centimetre) state no whole number of dpi exactly:
// 300 dpi is 11811.02 pixels per metre and is written as 11811, which reads back as 299.9994 dpi
// and makes a 300-pixel square 1.000002 inches, one pixel more at any whole composition
// resolution. A stated value that lies within the unit's own rounding (half of the smallest step
// it can state) of a whole number of dpi is therefore read as that whole number; any other value
// stays exact.
//
// A file may state any number, and not every number is a resolution artwork has. Finer than
// 100,000 dpi a pixel is a quarter of a micrometre, below what visible light shows (no camera,
// scanner, imagesetter or screen makes such pixels, and neither JPEG nor Photoshop can state
// them); coarser than 1 dpi one pixel is wider than an inch. Such a value is a broken or
// placeholder field (2147483647 pixels per metre, a TIFF rational of 1/2147483647), and printing
// by it would make the artwork vanish or outgrow any film: the readers take it as no resolution
// at all, give the file the resolution a file without one gets, and say so.

#include <string>

namespace ryn {

inline constexpr double kMetresPerInch = 0.0254;
inline constexpr double kCentimetresPerInch = 2.54;

inline constexpr double kCoarsestArtworkDpi = 1.0;
inline constexpr double kFinestArtworkDpi = 100000.0;

// `per_unit` pixels per unit, `units_per_inch` the units in one inch (0.0254 for metres, 2.54
// for centimetres), `step` the smallest change the file can state in that unit (1 for the integers
// of PNG, BMP and JPEG). A value that is not positive and finite is returned unchanged.
double metric_resolution_dpi(double per_unit, double units_per_inch, double step);

// The step of a value the file stores as a fraction (a TIFF rational, read as a float): the
// decimal place of its last significant digit, 1 down to 0.000001.
double stated_decimal_step(float value);

// Whether `dpi` is a resolution artwork has: finite and within [1, 100000].
bool is_artwork_resolution(double dpi);

// `dpi` when it is a resolution artwork has, else 0, what a file that states none gives.
double artwork_resolution_or_none(double dpi);

// What the operator is told when a file states a resolution no artwork has: `stated_x` and
// `stated_y` as the file states them (in dpi; a value not above 0 states nothing), `used_x` and
// `used_y` what the reader gave the file instead. Empty when neither stated value is above 0 and
// one no artwork has.
std::string unused_resolution_note(double stated_x, double stated_y, double used_x, double used_y);

}  // namespace ryn
