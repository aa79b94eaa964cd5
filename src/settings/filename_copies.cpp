#include "settings/filename_copies.h"

#include <algorithm>
#include <optional>

#include "core/build_identity.h"

namespace ryn {
namespace {

// Decodes strict UTF-8 (no overlongs, no surrogates, at most U+10FFFF).
std::optional<std::u32string> decode_utf8(std::string_view text) {
  std::u32string out;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    char32_t cp = 0;
    std::size_t len = 0;
    char32_t min = 0;
    if (b0 < 0x80) {
      cp = b0;
      len = 1;
    } else if ((b0 & 0xE0) == 0xC0) {
      cp = b0 & 0x1F;
      len = 2;
      min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
      cp = b0 & 0x0F;
      len = 3;
      min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
      cp = b0 & 0x07;
      len = 4;
      min = 0x10000;
    } else {
      return std::nullopt;
    }
    if (i + len > text.size()) return std::nullopt;
    for (std::size_t k = 1; k < len; ++k) {
      const auto b = static_cast<unsigned char>(text[i + k]);
      if ((b & 0xC0) != 0x80) return std::nullopt;
      cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    out.push_back(cp);
    i += len;
  }
  return out;
}

// Folds ASCII and Cyrillic capitals to lower case; other characters stay.
std::u32string fold_case(std::u32string text) {
  for (char32_t& c : text) {
    if (c >= U'A' && c <= U'Z') {
      c += 0x20;
    } else if (c >= 0x0410 && c <= 0x042F) {  // А..Я
      c += 0x20;
    } else if (c >= 0x0400 && c <= 0x040F) {  // Ѐ..Џ (Ё among them)
      c += 0x50;
    }
  }
  return text;
}

}  // namespace

std::string filename_copies_position_token(FilenameCopiesPosition position) {
  return position == FilenameCopiesPosition::NumberBeforeMarker ? "number_before_marker"
                                                                : "marker_before_number";
}

std::vector<std::string> normalize_filename_copy_markers(const std::vector<std::string>& markers) {
  std::vector<std::string> result;
  std::vector<std::u32string> seen;
  for (const std::string& marker : markers) {
    std::string trimmed = trim_whitespace(marker);
    if (trimmed.empty()) continue;
    const std::optional<std::u32string> decoded = decode_utf8(trimmed);
    if (!decoded) continue;
    std::u32string folded = fold_case(*decoded);
    if (std::find(seen.begin(), seen.end(), folded) != seen.end()) continue;
    seen.push_back(std::move(folded));
    result.push_back(std::move(trimmed));
  }
  return result;
}

std::vector<std::string> split_filename_copy_markers(std::string_view text) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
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
