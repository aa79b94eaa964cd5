/*
 * Builds the move-to-nest menu and turns a picked entry into a target, and hands out per-day
 * gang-sheet numbers. The folder of reservation files is the only shared state: a reservation
 * scans it for the highest number, then tries to publish the next file, and the outcome of that
 * publish decides who owns the number. Date formatting supplies the two texts a reservation
 * request needs, and both name parsers share one strict ordinal parser, so sheet names and file
 * names accept the same numbers.
 */
#include "rip/pipeline/item_naming.h"

#include <charconv>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <system_error>
#include <unordered_set>

#include "core/ascii.h"
#include "core/file_ops.h"

namespace ryn {
namespace {

constexpr std::uint32_t kMaxOrdinal = 4294967295u;
constexpr std::string_view kReservationExtension = ".reservation";

bool all_ascii_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!is_ascii_digit(c)) return false;
  }
  return true;
}

// A decimal ordinal from 1 to 4294967295; nothing for 0 or an overflow.
std::optional<std::uint32_t> parse_ordinal(std::string_view digits) {
  if (!all_ascii_digits(digits)) return std::nullopt;
  // Parsed in 64 bits so that 4294967296 is read in full and then refused by the range check;
  // longer digit runs that overflow even this come back as an error code. Leading zeros are
  // accepted, so "007" gives 7.
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  if (value == 0 || value > kMaxOrdinal) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

// No bounds check: the caller must have checked the length first.
bool is_digit_at(std::string_view text, std::size_t pos) {
  return is_ascii_digit(text[pos]);
}

// Checks the shape only, so month 99 passes. The date becomes a folder name and goes into the
// reservation text unescaped, which is why nothing but digits and dashes may get through.
bool valid_date_shape(std::string_view date, std::string_view label) {
  if (date.size() != 10 || label.size() != 5) return false;
  for (std::size_t i = 0; i < date.size(); ++i) {
    if (i == 4 || i == 7) {
      if (date[i] != '-') return false;
    } else if (!is_digit_at(date, i)) {
      return false;
    }
  }
  for (std::size_t i = 0; i < label.size(); ++i) {
    if (i == 2) {
      if (label[i] != '.') return false;
    } else if (!is_digit_at(label, i)) {
      return false;
    }
  }
  return true;
}

std::string reservation_content(std::string_view local_date, std::uint32_t ordinal) {
  // The date is digits and dashes only (checked before), so it needs no JSON escaping.
  std::string text = "{\n  \"schema_version\": 1,\n  \"local_date\": \"";
  text.append(local_date);
  text += "\",\n  \"ordinal\": ";
  text += std::to_string(ordinal);
  text += "\n}\n";
  return text;
}

GangSheetReservation reservation_error(std::string message) {
  GangSheetReservation result;
  result.error = std::move(message);
  return result;
}

}  // namespace

// Nests are collected apart first, because the separator belongs in the menu only if at least one
// survives the filter. For a repeated id the first label wins.
NestMoveChoices build_nest_move_choices(
    const std::vector<std::pair<std::string, std::string>>& nests) {
  NestMoveChoices result;
  std::vector<NestMoveChoice> existing;
  std::unordered_set<std::string> seen;
  for (const auto& [id, label] : nests) {
    if (id.empty() || !seen.insert(id).second) continue;
    existing.push_back({0, id, label});
  }
  result.choices.push_back({1, {}, "NEW NEST"});
  if (!existing.empty()) {
    result.has_existing = true;
    result.choices.push_back({2, {}, {}});
    for (auto& choice : existing) result.choices.push_back(std::move(choice));
  }
  return result;
}

// The index counts every menu entry, separator included: with nests present, 0 is the new nest, 1
// the separator and 2 the first nest. The separator, no choice or an index past the end all give
// kind 0.
NestMoveTarget resolve_nest_move_choice(const NestMoveChoices& choices,
                                        std::optional<std::size_t> chosen) {
  // With no nest to pick from, the answer is a new nest whatever was chosen, even nothing.
  if (!choices.has_existing) return {2, {}};
  if (!chosen || *chosen >= choices.choices.size()) return {};
  const NestMoveChoice& choice = choices.choices[*chosen];
  if (choice.kind == 0 && !choice.id.empty()) return {1, choice.id};
  if (choice.kind == 1) return {2, {}};
  return {};
}

bool is_preparation_file_row(std::int32_t kind) { return kind == 1 || kind == 2; }

double min_axis_ratio(double a, double b, double c, double d, double e, double f) {
  for (double v : {a, b, c, d, e, f}) {
    if (!std::isfinite(v) || v <= 0.0) return 0.0;
  }
  const double x = a * c / e;
  const double y = b * d / f;
  // Finite positive inputs can still overflow to infinity or underflow to zero here, so the ratios
  // are checked again.
  if (!std::isfinite(x) || x <= 0.0 || !std::isfinite(y) || y <= 0.0) return 0.0;
  return std::min(x, y);
}

GangSheetDate format_gang_sheet_date(std::int64_t time) {
  // One second is 10,000,000 ticks of 100 ns.
  const std::time_t seconds = static_cast<std::time_t>(time / 10000000);
  std::tm local{};
  if (localtime_r(&seconds, &local) == nullptr) return {};
  char date[32];
  char label[16];
  if (std::strftime(date, sizeof date, "%Y-%m-%d", &local) == 0 ||
      std::strftime(label, sizeof label, "%m.%d", &local) == 0) {
    return {};
  }
  return {date, label};
}

std::optional<std::uint32_t> parse_gang_sheet_name(std::string_view name,
                                                   std::string_view day_label) {
  const std::string prefix = "GangSheet " + std::string(day_label) + " - ";
  if (name.size() <= prefix.size() || name.substr(0, prefix.size()) != prefix) return std::nullopt;
  return parse_ordinal(name.substr(prefix.size()));
}

std::optional<std::uint32_t> parse_reservation_file_name(const std::string& path) {
  const std::string name = std::filesystem::path(path).filename().string();
  // The extension has 12 characters, so 13 leaves room for at least one digit.
  if (name.size() < 13 || !name.ends_with(kReservationExtension)) return std::nullopt;
  return parse_ordinal(std::string_view(name).substr(0, name.size() - kReservationExtension.size()));
}

GangSheetReservation reserve_gang_sheet_number(const GangSheetReservationRequest& request) {
  if (request.state_path.empty()) return reservation_error("GangSheet sequence state path is empty.");
  if (!valid_date_shape(request.local_date, request.day_label)) {
    return reservation_error("GangSheet sequence local date is invalid.");
  }
  std::filesystem::path folder;
  try {
    folder = std::filesystem::path(request.state_path) / request.local_date;
  } catch (const std::exception& e) {
    const std::string what = e.what();
    return reservation_error(what.empty() ? "GangSheet sequence path is invalid."
                                          : "GangSheet sequence path is invalid: " + what);
  }
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return reservation_error("Cannot create GangSheet sequence directory: " + ec.message());

  // Numbering continues above the larger of the caller's number and the disk's: with a minimum of
  // 4 and files 2 and 7, the next try is 8. Gaps are not filled.
  std::uint32_t highest = request.min_ordinal;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return reservation_error("Cannot read GangSheet sequence directory: " + ec.message());
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (const auto number = parse_reservation_file_name(it->path().string())) {
      highest = std::max(highest, *number);
    }
  }
  // A failed increment turns the iterator into the end iterator, so the loop stops as if finished.
  // Without this check a partial scan would pass for a complete one.
  if (ec) return reservation_error("Cannot read GangSheet sequence directory: " + ec.message());

  FileWriteOptions options;
  options.create_parent_directories = true;
  options.flush_parent_directory = true;
  // Tested before adding one, since the highest ordinal plus one would wrap to 0.
  while (highest != kMaxOrdinal) {
    const std::uint32_t next = highest + 1;
    const std::string target = (folder / (std::to_string(next) + ".reservation")).string();
    const FileOpResult published =
        publish_new_file(target, reservation_content(request.local_date, next), options);
    if (published.ok) {
      GangSheetReservation result;
      result.ok = true;
      result.ordinal = next;
      result.name = "GangSheet " + request.day_label + " - " + std::to_string(next);
      return result;
    }
    // Only a name already taken justifies trying the next number; other failures end the search
    // with the publish message attached.
    if (published.error != FileOpError::already_exists) {
      std::string message = "Cannot reserve the next GangSheet number";
      if (!published.message.empty()) message += ": " + published.message;
      return reservation_error(message);
    }
    highest = next;
  }
  return reservation_error("GangSheet sequence exhausted for this day.");
}

}  // namespace ryn
