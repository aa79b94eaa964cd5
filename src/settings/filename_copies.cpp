/*
 * Reads a number of copies from a file name by finding a configured marker next to a run of
 * digits. Markers are trimmed and stripped of duplicates first, then markers and name are folded
 * to lower-case code points, so matching ignores case for Latin and Russian letters and works on
 * whole characters rather than UTF-8 bytes. The leftmost match supplies the number, limited to the
 * caller's range; an empty result means that no count was found or the feature is off.
 */
#include "settings/filename_copies.h"

#include <algorithm>
#include <filesystem>

#include "core/build_identity.h"

namespace ryn {
namespace {

// Maps one code point to one, so folding never changes the length. Ё needs its own line because it
// lies outside the А..Я block and its offset is 0x50, not 0x20.
char32_t fold_code_point(char32_t c) {
  if (c >= U'A' && c <= U'Z') return c + 0x20;
  if (c >= 0x0410 && c <= 0x042F) return c + 0x20;  // А..Я
  if (c == 0x0401) return 0x0451;                    // Ё
  return c;
}

bool is_ascii_digit(char32_t c) { return c >= U'0' && c <= U'9'; }

}  // namespace

std::string filename_copies_position_token(FilenameCopiesPosition position) {
  return position == FilenameCopiesPosition::NumberBeforeMarker ? "number_before_marker"
                                                                : "marker_before_number";
}

// On malformed UTF-8 the output is emptied, so a caller never sees a half-folded text.
bool fold_marker_code_points(std::string_view text, std::u32string& out) {
  out.clear();
  std::size_t position = 0;
  while (position < text.size()) {
    char32_t c = 0;
    if (!decode_utf8_code_point(text, position, c)) {
      out.clear();
      return false;
    }
    out.push_back(fold_code_point(c));
  }
  return true;
}

bool is_marker_word_char(char32_t c) {
  return is_ascii_digit(c) || (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z') ||
         (c >= 0x0410 && c <= 0x044F) || c == 0x0401 || c == 0x0451;
}

// Accepts the bounds in either order. Stopping as soon as the value passes the upper bound keeps
// long digit runs from overflowing: "0250" with 1..99 reaches 250 and returns 99.
int parse_clamped_decimal(const std::u32string& digits, std::size_t begin, std::size_t end, int lo,
                          int hi) {
  const long long low = std::min(lo, hi);
  const long long high = std::max(lo, hi);
  long long value = 0;
  for (std::size_t i = begin; i < end && i < digits.size(); ++i) {
    if (!is_ascii_digit(digits[i])) continue;
    value = value * 10 + static_cast<long long>(digits[i] - U'0');
    if (value > high) return static_cast<int>(high);
  }
  return static_cast<int>(std::clamp(value, low, high));
}

// Drops folders and the last extension, so digits there are not taken for a count: "jobs/card
// x3.prt" gives "card x3". If the path cannot be processed, the text is returned unchanged.
std::string copies_name_stem(const std::string& path) {
  try {
    const std::filesystem::path p(path);
    std::string stem = p.stem().string();
    if (!stem.empty()) return stem;
    std::string name = p.filename().string();
    if (!name.empty()) return name;
  } catch (...) {
  }
  return path;
}

std::optional<int> parse_filename_copies(const std::string& file_name,
                                         const FilenameCopiesSettings& settings, int lo, int hi) {
  if (!settings.enabled) return std::nullopt;
  const std::vector<std::string> markers = normalize_filename_copy_markers(settings.markers);
  if (markers.empty()) return std::nullopt;
  std::vector<std::u32string> folded_markers;
  for (const std::string& marker : markers) {
    std::u32string folded;
    // The result can be ignored, as normalizing has already dropped markers that fail to decode.
    fold_marker_code_points(marker, folded);
    folded_markers.push_back(std::move(folded));
  }
  std::u32string name;
  if (!fold_marker_code_points(copies_name_stem(file_name), name) || name.empty()) {
    return std::nullopt;
  }

  std::optional<std::size_t> best_position;
  int best_count = 0;
  const std::size_t n = name.size();
  for (std::size_t j = 0; j < n; ++j) {
    for (const std::u32string& marker : folded_markers) {
      if (marker.empty() || name.compare(j, marker.size(), marker) != 0) continue;
      std::size_t number_begin = 0;
      std::size_t number_end = 0;
      std::size_t match_position = 0;
      // The number may touch the marker or stand one separator away; a letter between them rules
      // the match out. In "5 pcs" with marker "pcs", j is 2, index 1 is a space and index 0 a
      // digit, so the count is 5.
      if (settings.position == FilenameCopiesPosition::NumberBeforeMarker) {
        if (j == 0) continue;
        std::size_t last = j - 1;  // last digit of the number
        if (!is_ascii_digit(name[last])) {
          if (is_marker_word_char(name[last])) continue;
          if (j <= 1 || !is_ascii_digit(name[j - 2])) continue;
          last = j - 2;
        }
        number_end = last + 1;
        number_begin = last;
        while (number_begin > 0 && is_ascii_digit(name[number_begin - 1])) --number_begin;
        match_position = number_begin;
      } else {
        // In "poster_x12" with marker "x", j is 7 and k is 8, the digits span 8 to 10 (end
        // excluded), and the count is 12.
        const std::size_t k = j + marker.size();
        if (k >= n) continue;
        if (is_ascii_digit(name[k])) {
          number_begin = k;
        } else if (is_marker_word_char(name[k])) {
          continue;
        } else if (k + 1 < n && is_ascii_digit(name[k + 1])) {
          number_begin = k + 1;
        } else {
          continue;
        }
        number_end = number_begin;
        while (number_end < n && is_ascii_digit(name[number_end])) ++number_end;
        match_position = j;
      }
      // Strictly less, so at equal positions the marker listed first wins.
      if (!best_position || match_position < *best_position) {
        best_position = match_position;
        best_count = parse_clamped_decimal(name, number_begin, number_end, lo, hi);
      }
    }
  }
  if (!best_position) return std::nullopt;
  return best_count;
}

// Duplicates are found by folded form, but the first spelling and the order are kept: "X" followed
// by "x" leaves "X".
std::vector<std::string> normalize_filename_copy_markers(const std::vector<std::string>& markers) {
  std::vector<std::string> result;
  std::vector<std::u32string> seen;
  for (const std::string& marker : markers) {
    std::string trimmed = trim_whitespace(marker);
    if (trimmed.empty()) continue;
    std::u32string folded;
    if (!fold_marker_code_points(trimmed, folded)) continue;
    if (std::find(seen.begin(), seen.end(), folded) != seen.end()) continue;
    seen.push_back(std::move(folded));
    result.push_back(std::move(trimmed));
  }
  return result;
}

std::vector<std::string> split_filename_copy_markers(std::string_view text) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  // Runs one step past the end so that the last piece is stored too; the size test must come first
  // to avoid reading beyond the text. Spaces do not separate, so a marker may contain them.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == ',' || text[i] == ';' || text[i] == '\t' ||
        text[i] == '\r' || text[i] == '\n') {
      std::string piece = trim_whitespace(text.substr(start, i - start));
      if (!piece.empty()) pieces.push_back(std::move(piece));
      start = i + 1;
    }
  }
  return normalize_filename_copy_markers(pieces);
}

}  // namespace ryn
