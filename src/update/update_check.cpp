#include "update/update_check.h"

#include <algorithm>
#include <charconv>

#include "core/ascii.h"
#include "core/build_identity.h"

namespace ryn {
namespace {

// Numeric pre-release identifiers of any length: leading zeros dropped, then shorter is smaller.
int compare_numeric_identifiers(std::string_view a, std::string_view b) {
  const auto strip = [](std::string_view s) {
    const std::size_t first = s.find_first_not_of('0');
    return first == std::string_view::npos ? std::string_view("0") : s.substr(first);
  };
  a = strip(a);
  b = strip(b);
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  const int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int compare_bytes(std::string_view a, std::string_view b) {
  const int c = a.compare(b);  // char_traits<char>::compare orders as unsigned char
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace

std::vector<std::string> split_on_char(std::string_view text, char delimiter) {
  std::vector<std::string> pieces;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t next = text.find(delimiter, at);
    if (next == std::string_view::npos) {
      pieces.emplace_back(text.substr(at));
      break;
    }
    pieces.emplace_back(text.substr(at, next - at));
    at = next + 1;
  }
  return pieces;
}

bool is_all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!is_ascii_digit(c)) return false;
  }
  return true;
}

ParsedVersion parse_version(std::string_view text) {
  ParsedVersion out;
  out.valid = true;
  const std::string trimmed = trim_whitespace(text);
  out.normalized = to_ascii_lower(trimmed);
  if (trimmed.empty()) {
    out.valid = false;
    out.numbers.push_back(0);
    return out;
  }
  std::string_view rest(trimmed);
  rest = rest.substr(0, rest.find('+'));
  std::string_view core = rest;
  std::string_view prerelease;
  const std::size_t dash = rest.find('-');
  if (dash != std::string_view::npos) {
    core = rest.substr(0, dash);
    prerelease = rest.substr(dash + 1);
  }
  for (const std::string& piece : split_on_char(core, '.')) {
    std::int32_t value = 0;
    if (is_all_digits(piece)) {
      const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
      if (ec != std::errc() || end != piece.data() + piece.size()) {
        out.valid = false;
        value = 0;
      }
    } else {
      out.valid = false;
    }
    out.numbers.push_back(value);
  }
  if (out.numbers.empty()) {
    out.valid = false;
    out.numbers.push_back(0);
  }
  if (!prerelease.empty()) {
    for (std::string& id : split_on_char(prerelease, '.')) {
      if (id.empty()) continue;
      const bool numeric = is_all_digits(id);
      out.prerelease_numeric.push_back(numeric);
      out.prerelease.push_back(numeric ? std::move(id) : to_ascii_lower(std::move(id)));
    }
  }
  return out;
}

int compare_versions(std::string_view a_text, std::string_view b_text) {
  const ParsedVersion a = parse_version(a_text);
  const ParsedVersion b = parse_version(b_text);
  if (a.valid != b.valid) return a.valid ? 1 : -1;
  if (!a.valid) return compare_bytes(a.normalized, b.normalized);
  const std::size_t count = std::max(a.numbers.size(), b.numbers.size());
  for (std::size_t i = 0; i < count; ++i) {
    const std::int32_t x = i < a.numbers.size() ? a.numbers[i] : 0;
    const std::int32_t y = i < b.numbers.size() ? b.numbers[i] : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.prerelease.empty() || b.prerelease.empty()) {
    if (a.prerelease.empty() && b.prerelease.empty()) return 0;
    return a.prerelease.empty() ? 1 : -1;
  }
  const std::size_t common = std::min(a.prerelease.size(), b.prerelease.size());
  for (std::size_t i = 0; i < common; ++i) {
    const bool an = a.prerelease_numeric[i];
    const bool bn = b.prerelease_numeric[i];
    int c = 0;
    if (an != bn) {
      c = an ? -1 : 1;
    } else if (an) {
      c = compare_numeric_identifiers(a.prerelease[i], b.prerelease[i]);
    } else {
      c = compare_bytes(a.prerelease[i], b.prerelease[i]);
    }
    if (c != 0) return c;
  }
  if (a.prerelease.size() == b.prerelease.size()) return 0;
  return a.prerelease.size() < b.prerelease.size() ? -1 : 1;
}

bool is_same_version_newer_build(std::string_view current_version,
                                 std::string_view current_build_id,
                                 std::string_view latest_version,
                                 std::string_view latest_build_id) {
  if (!parse_version(current_version).valid || !parse_version(latest_version).valid) return false;
  if (compare_versions(current_version, latest_version) != 0) return false;
  return trim_whitespace(current_build_id) != trim_whitespace(latest_build_id);
}

UpdateStatusDecision decide_update_status(const UpdateStatusInput& input) {
  UpdateStatusDecision decision;
  if (!input.check_ok) {
    decision.message = "Update check unavailable.";
    return decision;
  }
  const bool newer_build = is_same_version_newer_build(
      input.current_version, input.current_build_id, input.latest_version, input.latest_build_id);
  const bool newer = compare_versions(input.latest_version, input.current_version) == 1 || newer_build;
  if (input.update_available && newer) {
    decision.update_available = true;
    decision.newer_build = newer_build;
    decision.status = input.mandatory ? 2 : 1;
  }
  if (decision.status == 0) {
    decision.message = "No update available.";
  } else if (decision.status == 1) {
    decision.message = decision.newer_build ? "A newer build of this version is available."
                                            : "An update is available.";
  } else {
    decision.message = decision.newer_build ? "A newer build of this version is required."
                                            : "A mandatory update is required.";
  }
  return decision;
}

}  // namespace ryn
