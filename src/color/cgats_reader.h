#pragma once

// CGATS / ColorAnt text measurement reader: keyword lines, a DATA_FORMAT block naming the columns
// and a DATA block of one row per patch. Rows of a single ink (C, M, Y, K or one extra ink
// column) become that channel's ramp; rows with no ink are paper white for every ramp.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "color/measurement.h"

namespace ryn {

struct CgatsParseResult {
  bool ok = false;
  std::string error;      // why the file was refused; empty after success
  RxfParseResult result;  // its ok follows the outer one; its message stays empty
};

// Reads the file at `path` (UTF-8), refusing non-regular files and files above
// kMeasurementFileSizeCap before reading.
CgatsParseResult read_cgats_file(const std::string& path);

// Parses a whole file's content.
CgatsParseResult parse_cgats_measurements(std::string_view text);

// strtod of the whole cell in the classic locale; nothing when it does not convert, has trailing
// non-blank characters, or is not finite.
std::optional<float> parse_cgats_number(std::string_view text);

// Channel id 0..19 for an ink or column name, or -1 (see the .cpp for the rules).
int measurement_channel_for_name(std::string_view name, int position, bool allow_fallback);

// kind 0..3 for a patch of exactly one of C, M, Y, K (tone = its value), -2 for paper white
// (tone 0), -1 otherwise. Values within 0.15 of zero count as zero.
std::pair<int, float> classify_cmyk_patch(float c, float m, float y, float k, bool no_extra_ink);

// Appends one patch (tone and L* clamped to 0..100; a/b only when both finite; density only
// when finite). Nothing when tone or L* is not finite.
void add_measurement_sample(MeasurementRamp& ramp, float tone, float l, float a, float b,
                            float density);

// Sorts a ramp by tone and merges patches whose tones lie within 0.05 of a group's first tone.
void finalize_measurement_ramp(MeasurementRamp& ramp);

// True for column names that hold an extra ink's device values (lower-cased name).
bool is_extra_ink_column(std::string_view lower_name);

}  // namespace ryn
