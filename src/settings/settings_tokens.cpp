/*
 * Turns setting words typed in various spellings into one canonical word or number, and checks
 * custom file extensions and hex colours. The word functions each hold a small alias table and
 * pass it to lookup_lower or lookup_normalized, which differ in how spellings are folded before
 * lookup_alias compares them. A false result means the text was not recognised, and the word,
 * number and colour parsers then leave their output as it was.
 */
#include "settings/settings_tokens.h"

#include <array>
#include <initializer_list>

#include "core/build_identity.h"
#include "settings/job_settings_tokens.h"

namespace ryn {
namespace {

// The views point at string literals in the tables below, so they stay valid without being copied.
struct Alias {
  std::string_view word;
  std::string_view canonical;
};

// Looks `key` up among the aliases, comparing it against each word passed through `fold`.
template <typename Fold>
bool lookup_alias(std::string_view key, std::initializer_list<Alias> aliases, Fold fold,
                  std::string& out) {
  // The key must already be folded by the caller; only the table words are folded here. The first
  // match wins, so a word listed twice would use its earlier row.
  for (const Alias& alias : aliases) {
    if (fold(alias.word) == key) {
      out = std::string(alias.canonical);
      return true;
    }
  }
  return false;
}

// Table words are compared exactly as written, so they must be in lower case: an upper-case letter
// in a table could never match. Separators count too, so "top+bottom" and "top_bottom" need rows
// of their own.
bool lookup_lower(std::string_view text, std::initializer_list<Alias> aliases, std::string& out) {
  const std::string key = to_ascii_lower(std::string(text));
  return lookup_alias(
      key, aliases, [](std::string_view w) { return std::string(w); }, out);
}

// Both sides go through normalize_token, so tables can use the readable spelling. Folding the
// input alone would break words such as "synthetic_small" if their underscore is removed.
bool lookup_normalized(std::string_view text, std::initializer_list<Alias> aliases,
                       std::string& out) {
  const std::string key = normalize_token(text);
  return lookup_alias(
      key, aliases, [](std::string_view w) { return normalize_token(w); }, out);
}

}  // namespace

// Several words share one target: "PORT" is lowered to "port" and gives "tcp", the same as
// "network".
bool canonical_output_target(std::string_view text, std::string& out) {
  return lookup_lower(text,
                      {{"file", "file"},
                       {"tcp", "tcp"},
                       {"port", "tcp"},
                       {"network", "tcp"},
                       {"hoson_direct", "hoson_direct"},
                       {"direct", "hoson_direct"},
                       {"direct_print", "hoson_direct"}},
                      out);
}

// The contour words select plain "vector", while the group words select "vector_grouped".
bool canonical_nesting_mode(std::string_view text, std::string& out) {
  return lookup_lower(text,
                      {{"box", "box"},
                       {"vector", "vector"},
                       {"contour", "vector"},
                       {"experimental_contour", "vector"},
                       {"vector_grouped", "vector_grouped"},
                       {"grouped_vector", "vector_grouped"},
                       {"group", "vector_grouped"},
                       {"grouped", "vector_grouped"},
                       {"group_nest", "vector_grouped"}},
                      out);
}

// "user" and "other" both mean "custom" here; the extension itself is checked by
// validate_custom_output_extension.
bool canonical_output_extension_mode(std::string_view text, std::string& out) {
  return lookup_normalized(text,
                           {{"", "auto"},
                            {"auto", "auto"},
                            {"prt", "prt"},
                            {"prn", "prn"},
                            {"custom", "custom"},
                            {"user", "custom"},
                            {"other", "custom"}},
                           out);
}

bool canonical_label_placement(std::string_view text, std::string& out) {
  return lookup_lower(text,
                      {{"top", "top"},
                       {"above", "top"},
                       {"both", "both"},
                       {"top_bottom", "both"},
                       {"top+bottom", "both"},
                       {"bottom", "bottom"}},
                      out);
}

bool canonical_autotune_workload(std::string_view text, std::string& out) {
  return lookup_normalized(text,
                           {{"synthetic_small", "synthetic_small"},
                            {"synthetic_mix", "synthetic_mix"},
                            {"synthetic_large", "synthetic_large"},
                            {"custom", "custom"}},
                           out);
}

bool canonical_autotune_preset(std::string_view text, std::string& out) {
  return lookup_normalized(text, {{"smoke", "smoke"}, {"quick", "quick"}, {"full", "full"}}, out);
}

bool parse_rip_performance_mode(std::string_view text, std::int32_t& out) {
  std::string mode;
  // The numbers are held as text because the alias table maps words to words; the digit is
  // converted after the lookup.
  if (!lookup_normalized(text, {{"auto", "0"}, {"manual", "1"}, {"custom", "1"}, {"user", "1"}},
                         mode)) {
    return false;
  }
  out = mode == "1" ? 1 : 0;
  return true;
}

// Gives 0 for auto, 1 for off and 2 for on, so the digits a user types are not the stored numbers:
// "1" gives 2 and "0" gives 1.
bool parse_parallel_setting_token(std::string_view text, std::int32_t& out) {
  std::string value;
  if (!lookup_normalized(text,
                         {{"auto", "0"},
                          {"1", "2"},
                          {"true", "2"},
                          {"on", "2"},
                          {"yes", "2"},
                          {"enable", "2"},
                          {"enabled", "2"},
                          {"force", "2"},
                          {"forced", "2"},
                          {"0", "1"},
                          {"false", "1"},
                          {"off", "1"},
                          {"no", "1"},
                          {"disable", "1"},
                          {"disabled", "1"}},
                         value)) {
    return false;
  }
  // Works because each canonical value in the table is a single digit: "yes" finds "2", and '2' -
  // '0' is 2. A value of 10 or more would lose its other digits.
  out = value[0] - '0';
  return true;
}

// On success normalized holds the extension without leading dots; " ..prt " becomes "prt". It is
// also overwritten on failure, so callers must look at the result first.
bool validate_custom_output_extension(std::string_view text, std::string& normalized,
                                      std::string& error) {
  std::string value = trim_whitespace(text);
  std::size_t dots = 0;
  while (dots < value.size() && value[dots] == '.') ++dots;
  // The second trim removes blanks that followed the dots, as in ". prt", and turns a text of only
  // dots and blanks into the empty case below.
  normalized = trim_whitespace(std::string_view(value).substr(dots));
  if (normalized.empty()) {
    error = "Custom output file extension must not be empty.";
    return false;
  }
  static constexpr std::string_view kForbidden = "\\/:*?\"<>|";
  for (const char c : normalized) {
    // The unsigned cast matters where char is signed: bytes of 0x80 and above, as in UTF-8 text,
    // would be negative there and be refused as control characters.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F || kForbidden.find(c) != std::string_view::npos) {
      error =
          "Custom output file extension contains a character that is not allowed in a filename "
          "extension.";
      return false;
    }
  }
  // Inner dots are allowed, so "tar.gz" passes and "tar." does not. The empty check above makes
  // back() valid.
  if (normalized.back() == '.') {
    error = "Custom output file extension must not end with a dot.";
    return false;
  }
  return true;
}

// Accepts six hex digits with at most one leading '#', and packs them with the first pair in the
// highest byte. "#102030" gives 0x102030, which is 1056816.
bool parse_rgb_hex(std::string_view text, std::int32_t& out) {
  if (!text.empty() && text.front() == '#') text.remove_prefix(1);
  if (text.size() != 6) return false;
  std::int32_t value = 0;
  for (const char c : text) {
    const int digit = hex_digit_value(c);
    if (digit < 0) return false;
    // Six digits reach at most 0xFFFFFF, so the signed 32-bit value cannot overflow.
    value = value * 16 + digit;
  }
  out = value;
  return true;
}

}  // namespace ryn
