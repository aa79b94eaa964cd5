#pragma once

// Resolutions a file states, in dots per inch.
//
// Metric units (pixels per metre, pixels per centimetre) state no whole number of dpi exactly:
// 300 dpi is 11811.02 pixels per metre and is written as 11811, which reads back as 299.9994 dpi
// and makes a 300-pixel square 1.000002 inches, one pixel more at any whole composition
// resolution. A stated value that lies within the unit's own rounding (half of the smallest step
// it can state) of a whole number of dpi, and whose whole number changes the size by less than
// half a percent, is therefore read as that whole number (118 pixels per centimetre is 300 dpi);
// any other value stays exact, the value as it stands (1 pixel per centimetre is 2.54 dpi, not the
// 3 within its rounding; 10 is 25.4).
//
// A file may state any number, and not every number is a resolution artwork has. Finer than
// 100,000 dpi a pixel is a quarter of a micrometre, below what visible light shows (no camera,
// scanner, imagesetter or screen makes such pixels, and neither JPEG nor Photoshop can state
// them); coarser than 1 dpi one pixel is wider than an inch. Such a value is a broken or
// placeholder field (2147483647 pixels per metre, a TIFF rational of 1/2147483647), and printing
// by it would make the artwork vanish or outgrow any film: the readers take it as no resolution
// at all, give the file the resolution a file without one gets, and say so; and so they do of a
// field that states 0 or no number. A resolution that prints the picture under a tenth of an
// inch is used, and said.

#include <cstdint>
#include <string>

namespace ryn {

inline constexpr double kMetresPerInch = 0.0254;
inline constexpr double kCentimetresPerInch = 2.54;

// The most a whole dpi read from a metric value may change the size by.
inline constexpr double kMetricSnapShare = 0.005;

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

// One axis' resolution as a file states it, in dpi: `stated` when the file has the field at all
// (its value may then be 0, negative or no number: a field that holds no resolution).
struct StatedResolution {
  bool stated = false;
  double dpi = 0.0;
};

// A picture printed smaller than this on a side (inches) is said.
inline constexpr double kSmallestSaidPrintInches = 0.1;

// What the operator is told of the resolution a file states; empty when there is nothing to
// tell. A stated value that is not a resolution artwork has (0 and no number included), which
// the reader replaced by `used_x` x `used_y`; else, where the file's own resolution sizes it, one
// that prints its `width` x `height` pixels under a tenth of an inch on a side. Values are given
// as they stand (a whole dpi whole, else to two decimals, or as many more as it takes to show a
// value outside the bounds outside them); the print size as the window shows sizes in inches
// (three decimals), a side under a tenth with the decimals it takes to read so.
std::string resolution_note(StatedResolution x, StatedResolution y, double used_x, double used_y,
                            std::uint32_t width, std::uint32_t height);

}  // namespace ryn
