#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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
// case of ASCII or Cyrillic letters; keeps the order of first occurrence.
std::vector<std::string> normalize_filename_copy_markers(const std::vector<std::string>& markers);
// Splits at ',', ';', tab, CR and LF, trims, drops empty pieces, then normalises as above.
std::vector<std::string> split_filename_copy_markers(std::string_view text);

}  // namespace ryn
