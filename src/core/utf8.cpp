/*
 * Converts text between UTF-8 and UTF-16, and validates, repairs, filters and cuts UTF-8.
 * decode_utf8_code_point holds the strict rules for one sequence, and the functions that walk
 * UTF-8 reach it through decode_one, so they agree on what is valid. The two conversions throw
 * away their whole result at the first bad sequence, while repair, bidi filtering and truncation
 * carry on past bad bytes. Nothing is shared between calls.
 */
#include "core/utf8.h"

#include <array>

namespace ryn {
namespace {

// Length of the valid UTF-8 sequence at text[i] with its code point, or 0 when the bytes at i do
// not start one.
std::size_t decode_one(std::string_view text, std::size_t i, char32_t& cp) {
  // The decoder moves only this copy, so the distance it travelled is the sequence length and the
  // caller's index stays put.
  std::size_t next = i;
  return decode_utf8_code_point(text, next, cp) ? next - i : 0;
}

// Length of the maximal valid-prefix subpart of an invalid sequence starting at i (at least 1),
// so one U+FFFD replaces a truncated sequence as a whole (the Unicode "maximal subpart" rule).
std::size_t invalid_subpart_length(std::string_view text, std::size_t i) {
  // Needs i < text.size(). The lead and second-byte ranges must match decode_utf8_code_point, or
  // repair_utf8 would skip a different span than the decoder refused. For E2 82 41 the loop stops
  // at 41 and returns 2, so the letter survives. For ED A0 80 the A0 exceeds 9F, so the result is
  // 1 and the next two bytes are then judged on their own.
  const auto b0 = static_cast<unsigned char>(text[i]);
  std::size_t len = 0;
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 1;
  }
  std::size_t k = 1;
  for (; k < len && i + k < text.size(); ++k) {
    const auto b = static_cast<unsigned char>(text[i + k]);
    const unsigned char min = (k == 1) ? lo : 0x80;
    const unsigned char max = (k == 1) ? hi : 0xBF;
    if (b < min || b > max) break;
  }
  return k;
}

}  // namespace

bool decode_utf8_code_point(std::string_view text, std::size_t& position, char32_t& code_point) {
  if (position >= text.size()) return false;
  const auto b0 = static_cast<unsigned char>(text[position]);
  if (b0 < 0x80) {
    code_point = b0;
    position += 1;
    return true;
  }
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
    // The mask keeps the lead byte's payload bits, and each continuation byte adds six more: E2 82
    // AC gives 2, then 0x82, then 0x20AC. The output is written before the sequence is proved, so
    // after a false return code_point may hold a partial value.
    code_point = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    code_point = b0 & 0x0F;
    if (b0 == 0xE0) low = 0xA0;   // no overlong forms
    if (b0 == 0xED) high = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    code_point = b0 & 0x07;
    if (b0 == 0xF0) low = 0x90;
    if (b0 == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return false;
  }
  // Rejects a sequence cut off by the end of the text before the loop can read past the view.
  if (position + length > text.size()) return false;
  for (std::size_t k = 1; k < length; ++k) {
    const auto b = static_cast<unsigned char>(text[position + k]);
    const unsigned char min = (k == 1) ? low : 0x80;
    const unsigned char max = (k == 1) ? high : 0xBF;
    if (b < min || b > max) return false;
    code_point = (code_point << 6) | (b & 0x3F);
  }
  position += length;
  return true;
}

std::u16string utf8_to_wide(std::string_view text) {
  std::u16string out;
  // Enough for any input: a sequence of up to three bytes gives one unit and a four-byte one gives
  // two.
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    // Checked before decoding, so invalid bytes behind a NUL do not make the conversion fail.
    if (text[i] == '\0') break;
    char32_t cp = 0;
    const std::size_t len = decode_one(text, i, cp);
    if (len == 0) return {};
    if (cp >= 0x10000) {
      // Splits the remaining 20 bits into a surrogate pair: U+1F600 leaves 0xF600, whose upper
      // part 0x3D gives D83D and lower part 0x200 gives DE00.
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += len;
  }
  return out;
}

void append_utf8_code_point(std::string& out, char32_t cp) {
  // The limits are what 7, 11 and 16 payload bits can hold, so the shortest form is picked, the
  // only one the strict decoder accepts.
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string wide_to_utf8(std::u16string_view text) {
  std::string out;
  // Three bytes per unit is the upper bound, since a surrogate pair needs four bytes for its two
  // units.
  out.reserve(text.size() * 3);
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t cp = text[i];
    if (cp == 0) break;
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (i + 1 >= text.size()) return {};
      const char32_t lo = text[i + 1];
      if (lo < 0xDC00 || lo > 0xDFFF) return {};
      cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
      // Steps over the low half; otherwise the next round would take it for an unpaired surrogate
      // and return an empty string.
      ++i;
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      return {};
    }
    append_utf8_code_point(out, cp);
  }
  return out;
}

bool is_valid_utf8(std::string_view text) {
  // Has to come first, because an empty conversion result is read as failure below.
  if (text.empty()) return true;
  return !utf8_to_wide(text).empty();
}

bool contains_mojibake(std::string_view text) {
  if (text.empty()) return false;
  static constexpr std::array<std::string_view, 14> kMarkers = {
      std::string_view("\xC3\x90"),
      std::string_view("\xC3\x91"),
      std::string_view("\xC3\x83"),
      std::string_view("\xC3\x82"),
      std::string_view("\xC3\xAF\xC2\xBB\xC2\xBF"),
      std::string_view("\xC3\xA2\xE2\x82\xAC\xE2\x80\x9D"),
      std::string_view("\xC3\xA2\xE2\x82\xAC\xE2\x80\x9C"),
      std::string_view("\xC3\xA2\xE2\x82\xAC\xCB\x9C"),
      std::string_view("\xC3\xA2\xE2\x82\xAC\xE2\x84\xA2"),
      std::string_view("\xC3\xA2\xE2\x82\xAC\xC5\x93"),
      std::string_view("\xC3\xA2\xE2\x82\xAC\xC2\x9D"),
      std::string_view("\xEF\xBF\xBD"),
      std::string_view("\xD0\x3F"),
      std::string_view("\xD1\x3F"),
  };
  // Compares raw bytes without decoding, so markers that are not valid UTF-8 themselves can still
  // be found.
  for (const auto marker : kMarkers) {
    if (text.find(marker) != std::string_view::npos) return true;
  }
  return false;
}

bool is_complete_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    char32_t cp = 0;
    const std::size_t len = decode_one(text, i, cp);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

bool is_bidi_control(char32_t c) {
  return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069);
}

std::string without_bidi_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    const std::size_t len = static_cast<unsigned char>(text[i]) < 0x80 ? 1 : decode_one(text, i, cp);
    if (len == 0) {
      out += text[i++];  // not UTF-8: kept as it is
      continue;
    }
    // The ASCII shortcut leaves cp at 0, so length 1 is tested first; every bidi control takes at
    // least two bytes.
    if (len == 1 || !is_bidi_control(cp)) out.append(text, i, len);
    i += len;
  }
  return out;
}

std::string repair_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    char32_t cp = 0;
    const std::size_t len = decode_one(text, i, cp);
    if (len != 0) {
      out.append(text.substr(i, len));
      i += len;
    } else {
      out.append("\xEF\xBF\xBD");
      // The length is at least 1, so the loop moves on even over garbage.
      i += invalid_subpart_length(text, i);
    }
  }
  return out;
}

std::size_t utf8_prefix_length(std::string_view text, std::size_t max_bytes) {
  // Beyond this check max_bytes is a valid index, which the read of text[start] relies on.
  if (text.size() <= max_bytes) return text.size();
  // Back off from the cut over continuation bytes to the start of the character the cut falls
  // in; keep that character only when it is valid and ends at or before the cut.
  std::size_t start = max_bytes;
  std::size_t steps = 0;
  // Three steps are enough, as a sequence has at most three continuation bytes; a longer run is
  // stray bytes.
  while (start > 0 && steps < 3 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
    --start;
    ++steps;
  }
  char32_t cp = 0;
  const std::size_t len = decode_one(text, start, cp);
  if (len == 0) {
    // The bytes around the cut are not one valid character: stray bytes count singly.
    return max_bytes;
  }
  // For 61 E2 82 AC and a limit of 3, start backs off to 1 and the character would end at 4, so
  // the result is 1. With a limit of 4 the early return already gave the full size.
  return (start + len <= max_bytes) ? start + len : start;
}

std::string utf8_truncate(std::string_view text, std::size_t max_bytes) {
  return std::string(text.substr(0, utf8_prefix_length(text, max_bytes)));
}

}  // namespace ryn
