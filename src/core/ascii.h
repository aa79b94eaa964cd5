#pragma once

// Byte-wise ASCII character classes and case folding. File formats, tokens, extensions and
// command-line words are compared with these instead of <cctype>, whose answers follow the
// process locale and are undefined for negative char values. Bytes >= 0x80 are never letters,
// digits or blanks here, so UTF-8 text passes through unchanged.

#include <cstddef>
#include <string>
#include <string_view>

namespace ryn {

constexpr bool is_ascii_upper(char c) { return c >= 'A' && c <= 'Z'; }
constexpr bool is_ascii_lower(char c) { return c >= 'a' && c <= 'z'; }
constexpr bool is_ascii_alpha(char c) { return is_ascii_upper(c) || is_ascii_lower(c); }
constexpr bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool is_ascii_alnum(char c) { return is_ascii_alpha(c) || is_ascii_digit(c); }

// The six blanks of the "C" locale's isspace: ' ', '\t', '\n', '\v', '\f', '\r'.
constexpr bool is_ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

constexpr char ascii_lower(char c) { return is_ascii_upper(c) ? static_cast<char>(c - 'A' + 'a') : c; }

inline void ascii_lower_in_place(std::string& text) {
  for (char& c : text) c = ascii_lower(c);
}

inline std::string to_ascii_lower(std::string text) {
  ascii_lower_in_place(text);
  return text;
}

// Equal up to ASCII case; other bytes must match exactly.
constexpr bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

// 0..15 for a hexadecimal digit of either case, -1 for any other byte.
constexpr int hex_digit_value(char c) {
  if (is_ascii_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// `text` without leading and trailing ASCII blanks (is_ascii_space).
constexpr std::string_view trim_ascii_space(std::string_view text) {
  while (!text.empty() && is_ascii_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_ascii_space(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace ryn
