#pragma once

// Names of new nests: the move-to-nest menu and per-day gang-sheet numbers that stay unique
// across program runs and concurrently running instances.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ryn {

struct NestMoveChoice {
  std::int32_t kind = 0;  // 0 an existing nest, 1 a new nest, 2 a separator
  std::string id;         // nest row id (kind 0 only)
  std::string label;
};

struct NestMoveChoices {
  std::vector<NestMoveChoice> choices;
  bool has_existing = false;
};

struct NestMoveTarget {
  std::int32_t kind = 0;  // 0 nothing, 1 an existing nest, 2 a new nest
  std::string nest_id;
};

// "NEW NEST", then (when any nest is offered) a separator and the nests with a non-empty id,
// each id once, in the given order.
NestMoveChoices build_nest_move_choices(const std::vector<std::pair<std::string, std::string>>& nests);
NestMoveTarget resolve_nest_move_choice(const NestMoveChoices& choices,
                                        std::optional<std::size_t> chosen);

// Preparation row kinds 1 (file) and 2 (nest_file).
bool is_preparation_file_row(std::int32_t kind);

// min(a*c/e, b*d/f) when all six values and both ratios are finite and positive, else 0.
double min_axis_ratio(double a, double b, double c, double d, double e, double f);

struct GangSheetDate {
  std::string local_date;  // "%Y-%m-%d"
  std::string day_label;   // "%m.%d"
};

// `time` is in 100-nanosecond ticks since 1970-01-01 UTC; the day is the local calendar day.
// Both texts are empty when the conversion fails.
GangSheetDate format_gang_sheet_date(std::int64_t time);

// The number of "GangSheet <day_label> - <n>" (n from 1 to 4294967295).
std::optional<std::uint32_t> parse_gang_sheet_name(std::string_view name, std::string_view day_label);
// The number of a "<n>.reservation" file name (n from 1 to 4294967295).
std::optional<std::uint32_t> parse_reservation_file_name(const std::string& path);

struct GangSheetReservationRequest {
  std::string state_path;  // folder holding one sub-folder per local date
  std::string local_date;
  std::string day_label;
  std::uint32_t min_ordinal = 0;  // highest number the caller already sees in use today
};

struct GangSheetReservation {
  bool ok = false;
  std::string name;
  std::uint32_t ordinal = 0;
  std::string error;
};

// Publishes "<n>.reservation" for the first free n above every number on disk and above
// min_ordinal. The publish never replaces an existing file, so two instances racing for one
// number never both get it: the loser moves on to the next. Never throws.
GangSheetReservation reserve_gang_sheet_number(const GangSheetReservationRequest& request);

}  // namespace ryn
