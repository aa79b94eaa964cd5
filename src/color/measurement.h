#pragma once

// Measured single-channel ink ramps read from colour-measurement files, and the entry point that
// recognises a measurement file by its content (X-Rite XML first, then CGATS/ColorAnt text).

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ryn {

// Per-channel arrays are indexed by the ink channel id (0 C, 1 M, 2 Y, 3 K, 4 W, 5..19 extras).
inline constexpr std::size_t kMeasurementChannelCount = 20;

// Measurement readers refuse larger files (and anything that is not a regular file) before
// reading: a real chart measurement is a few megabytes at most.
inline constexpr std::uint64_t kMeasurementFileSizeCap = 67108864;

// One channel's measured patches: parallel lists, entry i belongs to patch i. `tone` (percent)
// and `l` always have the same length; `a`/`b` and `density` have that length or are empty.
struct MeasurementRamp {
  std::vector<float> tone;
  std::vector<float> l;
  std::vector<float> a;
  std::vector<float> b;
  std::vector<float> density;
};

// The patches of one ink column of a CGATS file.
struct MeasurementPatchSet {
  std::string column_name;     // as written in DATA_FORMAT
  std::string channel_name;    // the header's ink name for the column, else the column name
  std::int32_t channel = -1;   // 0..19, or -1 when the column matches no channel
  bool channel_known = false;  // recognised by name, not only by position
  MeasurementRamp ramp;
};

struct RxfParseResult {
  bool ok = false;
  std::string message;  // why the parse failed; empty after success
  std::array<MeasurementRamp, 4> cmyk_ramps;
  std::array<MeasurementRamp, kMeasurementChannelCount> channel_ramps;
  std::vector<MeasurementPatchSet> patch_sets;
};

struct LabColor {
  float l = 0.0f;
  float a = 0.0f;
  float b = 0.0f;
};

// (wavelength in nm, reflectance) pairs. Reflectances above 1.5 are taken as percent.
using SpectralSamples = std::vector<std::pair<float, float>>;

// CIE L*a*b* (D50, 2 degree observer) of a reflectance spectrum sampled at 380..730 nm in 10 nm
// steps. Wavelengths outside that grid carry no weight; no usable wavelength gives (0, 0, 0).
LabColor reflectance_to_lab(const SpectralSamples& samples);

// Reads an X-Rite XML or CGATS/ColorAnt measurement file (UTF-8 path) into `result`, which is
// overwritten in every case. When neither reader accepts the file, the message holds both
// readers' reasons. Never throws for bad files.
bool parse_measurement_file(const std::string& path, RxfParseResult& result);

// Reads a measurement file whole into `bytes`, refusing anything that is not a regular file or is
// larger than kMeasurementFileSizeCap. On failure `error` is set and `bytes` is empty:
// `cannot_open` tells an open failure (the caller's own text) from a refusal by the size cap
// ("Measurement file exceeds 64 MiB size cap: " + path, already in `error`).
bool read_measurement_file_bytes(const std::string& path, std::string& bytes, bool& cannot_open,
                                 std::string& error);

// Numbers as the classic "C" locale's strtod/strtof read them, whatever the process locale.
namespace measurement_numbers {
// strtod of the whole text (leading blanks allowed, only blanks after the number); fails for no
// conversion, trailing characters, or a value that is not finite as a 32-bit float.
bool parse_strtod_float(std::string_view text, float& value);
// std::stof semantics: leading blanks skipped, trailing characters ignored; false when nothing
// converts or the value is out of range.
bool parse_stof(std::string_view text, float& value);
}  // namespace measurement_numbers

}  // namespace ryn
