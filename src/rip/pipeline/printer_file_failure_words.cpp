/*
 * Turns the writer's one-line `key=value` failure text into a sentence for the operator. Parsing
 * starts at the writer's own heading, so text wrapped around the front of it is ignored. Fields
 * are then cut out by key, and errno selects between the full-disk wording and the general one. A
 * missing or malformed field never raises an error here; the sentence falls back to vaguer words.
 */
#include "rip/pipeline/printer_file_failure_words.h"

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "core/utf8_path.h"

namespace ryn {

namespace {

// The text after `key` up to the next blank (or up to `until` when given), in `text`.
std::string_view field_of(std::string_view text, std::string_view key, std::string_view until = " ") {
  // The first match wins, so callers put a leading blank in the key where it could also be the
  // tail of a longer one. A key that is not found and a field with nothing in it both come back
  // empty.
  const std::size_t at = text.find(key);
  if (at == std::string_view::npos) return {};
  const std::size_t begin = at + key.size();
  const std::size_t end = text.find(until, begin);
  return text.substr(begin, end == std::string_view::npos ? std::string_view::npos : end - begin);
}

// The whole field has to be digits that fit 64 bits: "28" gives 28, while "28x", "-1", an empty
// field or an overflowing number gives nullopt.
std::optional<std::uint64_t> number_field(std::string_view text, std::string_view key) {
  const std::string_view digits = field_of(text, key);
  std::uint64_t value = 0;
  const auto parsed = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (digits.empty() || parsed.ec != std::errc() || parsed.ptr != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// "1.3 GB", "120 MB", "64 KB", "512 bytes" (decimal units, as disks are sold and shown).
std::string bytes_in_words(std::uint64_t bytes) {
  struct Unit {
    double size;
    const char* name;
  };
  // Largest unit first, so the first one that fits is used. Below 10 one decimal is kept:
  // 1,300,000,000 gives "1.3 GB" and 120,000,000 gives "120 MB".
  for (const Unit unit : {Unit{1e12, "TB"}, Unit{1e9, "GB"}, Unit{1e6, "MB"}, Unit{1e3, "KB"}}) {
    if (static_cast<double>(bytes) < unit.size) continue;
    const double value = static_cast<double>(bytes) / unit.size;
    char text[32];
    const auto end = std::to_chars(text, text + sizeof(text), value, std::chars_format::fixed, value < 10 ? 1 : 0).ptr;
    return std::string(text, end) + " " + unit.name;
  }
  return std::to_string(bytes) + " bytes";
}

}  // namespace

std::string printer_file_failure_words(std::string_view error) {
  constexpr std::string_view kHead = "HosonWriter I/O failure: ";
  const std::size_t head = error.find(kHead);
  if (head == std::string_view::npos) return {};
  const std::string_view text = error.substr(head);
  // The target ends at " temp=" instead of at the next blank, so a path containing spaces stays
  // whole.
  const std::string target(field_of(text, " target=", " temp="));
  const std::filesystem::path path = utf8_path(target);
  const std::string name = target.empty() || target == "<unknown>" ? std::string("the printer file")
                                                                    : "the printer file " + path_utf8(path.filename());
  const std::string folder = target.empty() || target == "<unknown>" ? std::string("its folder") : path_utf8(path.parent_path());
  const std::optional<std::uint64_t> code = number_field(text, " errno=");
  if (code && *code == static_cast<std::uint64_t>(ENOSPC)) {
    std::string words = "There is not enough space for " + name;
    const std::optional<std::uint64_t> available = number_field(text, " volume_available=");
    const std::optional<std::uint64_t> needed = number_field(text, " requested_bytes=");
    // Only the space preflight with both figures readable can quote needed against free bytes; any
    // other ENOSPC gets the plain "is full" wording.
    if (field_of(text, "operation=") == "space_preflight" && needed && available) {
      words += ": it needs " + bytes_in_words(*needed) + " and " + folder + " has " + bytes_in_words(*available) + " free";
    } else {
      words += ": the disk of " + folder + " is full";
    }
    return words + ". Free some space there or choose another output folder, then send it to RIP again.";
  }
  // The errno number is part of the key so that the parenthesis right after it is the one read: "
  // errno=13 (Permission denied)" yields "Permission denied". The text stops at the first closing
  // parenthesis.
  std::string reason(field_of(text, " errno=" + std::to_string(code.value_or(0)) + " (", ")"));
  if (reason.empty()) reason = "the disk refused the write";
  return "Cannot write " + name + " in " + folder + ": " + reason + ".";
}

}  // namespace ryn
