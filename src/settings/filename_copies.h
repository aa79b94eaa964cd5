#pragma once

// Copy counts read from source file names: "logo copies 12.png" adds 12 copies when the
// operator turned the feature on. Markers and names are compared with ASCII and Russian letters
// folded to lower case, and with nothing else folded.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/utf8.h"

namespace ryn {

// Where the copy count stands relative to its marker word in a source file name.
enum class FilenameCopiesPosition : std::int32_t { MarkerBeforeNumber = 0, NumberBeforeMarker = 1 };

// Copy counts taken from source file names ("filename_copies" section of settings.json).
struct FilenameCopiesSettings {
  bool enabled = false;
  std::vector<std::string> markers = {"copies", "\xD0\xBA\xD0\xBE\xD0\xBF\xD0\xB8\xD0\xB8",
                                      "\xD0\xBA\xD0\xBE\xD0\xBF\xD0\xB8\xD0\xB9"};  // копии, копий
  FilenameCopiesPosition position = FilenameCopiesPosition::MarkerBeforeNumber;

  bool operator==(const FilenameCopiesSettings&) const = default;
};

// "number_before_marker" or "marker_before_number".
std::string filename_copies_position_token(FilenameCopiesPosition position);

// Trims each marker and drops empty ones, invalid UTF-8 and repeats that differ only in the
// case of ASCII or Russian letters; keeps the first written form, in order of first occurrence.
std::vector<std::string> normalize_filename_copy_markers(const std::vector<std::string>& markers);
// Splits at ',', ';', tab, CR and LF, trims, drops empty pieces, then normalises as above.
std::vector<std::string> split_filename_copy_markers(std::string_view text);

// The whole text decoded with 'A'-'Z', U+0410..U+042F and U+0401 folded to lower case. False
// (and an empty list) when the text is not valid UTF-8.
bool fold_marker_code_points(std::string_view text, std::u32string& out);
// ASCII digits and letters and the Russian alphabet; everything else separates words.
bool is_marker_word_char(char32_t code_point);
// The ASCII digits in [begin, end) as a decimal number clamped to [min(lo,hi), max(lo,hi)].
int parse_clamped_decimal(const std::u32string& digits, std::size_t begin, std::size_t end, int lo,
                          int hi);
// The file name's stem; the file name when the stem is empty; the path when both are.
std::string copies_name_stem(const std::string& path);
// The copy count in a file name under the settings, clamped to [lo, hi]; nothing when the
// feature is off or no marker matches. The earliest match in the name wins.
std::optional<int> parse_filename_copies(const std::string& file_name,
                                         const FilenameCopiesSettings& settings, int lo, int hi);

}  // namespace ryn
