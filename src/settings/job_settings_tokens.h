#pragma once

// Enumerations of the job settings and their text tokens. Tokens are written in one canonical
// form and read leniently: a token is compared after normalize_token, and each enumeration
// accepts a list of aliases. Three families of readers exist: try_parse_* (no value, no log),
// parse_*_field (caller-given field path and fallback, one WARN line on refusal) and
// parse_*_token (fixed field name and fallback, used by the colour-config package reader).

#include <cstdint>
#include <initializer_list>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "settings/device_catalog.h"

namespace ryn {

enum class ResamplingMode : std::int32_t {
  smooth = 0,
  hard = 1,
};

enum class ScreeningPhasePolicy : std::uint8_t {
  SheetLockedLegacy = 0,
  PrintLocked = 1,
};

enum class SheetPlacementMode : std::int32_t {
  AlignLeft = 0,
  AlignCenter = 1,
  AlignRight = 2,
};

enum class WhiteChokeAlgorithm : std::int32_t {
  baseline = 0,
  legacy_same_grid_distance_mask = 1,
  production = 2,
  adaptive = 3,
  hybrid = 4,
};

enum class WhiteGenerationMode : std::int32_t {
  Auto = 0,
  SpotOnly = 1,
  Alpha = 2,
  None = 3,
};

// Removes every byte <= 0x20, '-', '.' and '_' and lower-cases ASCII letters. Bytes above 0x7F
// stay as they are, so a token with a non-ASCII letter never matches an accepted form.
std::string normalize_token(std::string_view text);

// Canonical tokens; a value outside the table gives the token marked as the fallback
// (Hoson, i3200, smooth, SheetLockedLegacy, AlignCenter, production, Auto).
const char* resampling_mode_name(ResamplingMode mode);
const char* screening_phase_policy_name(ScreeningPhasePolicy policy);
const char* sheet_placement_mode_name(SheetPlacementMode mode);
const char* white_choke_algorithm_name(WhiteChokeAlgorithm algorithm);
const char* white_generation_mode_name(WhiteGenerationMode mode);

WhiteChokeAlgorithm default_white_choke_algorithm();
// True for Auto and Alpha.
bool white_mode_uses_alpha(WhiteGenerationMode mode);

std::optional<DeviceBoard> try_parse_device_board(std::string_view token);
std::optional<PrintHead> try_parse_print_head(std::string_view token);
std::optional<ResamplingMode> try_parse_resampling_mode(std::string_view token);
std::optional<ScreeningPhasePolicy> try_parse_screening_phase_policy(std::string_view token);
std::optional<SheetPlacementMode> try_parse_sheet_placement_mode(std::string_view token);
std::optional<WhiteChokeAlgorithm> try_parse_white_choke_algorithm(std::string_view token);

// One WARN line: "JobSettings: unknown <field> token '<token>'; using <fallback>."
void log_unrecognized_job_settings_token(std::string_view field, std::string_view token,
                                         std::string_view fallback);

DeviceBoard parse_device_board_field(std::string_view token, std::string_view field,
                                     DeviceBoard fallback);
PrintHead parse_print_head_field(std::string_view token, std::string_view field,
                                 PrintHead fallback);
ResamplingMode parse_resampling_mode_field(std::string_view token, std::string_view field,
                                           ResamplingMode fallback);
ScreeningPhasePolicy parse_screening_phase_policy_field(std::string_view token,
                                                        std::string_view field,
                                                        ScreeningPhasePolicy fallback);
SheetPlacementMode parse_sheet_placement_mode_field(std::string_view token, std::string_view field,
                                                    SheetPlacementMode fallback);
WhiteChokeAlgorithm parse_white_choke_algorithm_field(std::string_view token,
                                                      std::string_view field,
                                                      WhiteChokeAlgorithm fallback);

DeviceBoard parse_device_board_token(std::string_view token);                   // fallback Hoson
PrintHead parse_print_head_token(std::string_view token);                       // fallback i3200
SheetPlacementMode parse_sheet_placement_mode_token(std::string_view token);    // AlignCenter
WhiteChokeAlgorithm parse_white_choke_algorithm_token(std::string_view token);  // baseline

// Field name "resampling_mode" in the WARN line.
ResamplingMode parse_resampling_mode_or_default(std::string_view token, ResamplingMode fallback);

// Exact, case-sensitive: "Auto", "SourceCoverage", "SolidUnderbase", "InkBudget" -> Auto;
// "SpotOnly", "Alpha", "None"; anything else -> fallback.
WhiteGenerationMode white_generation_mode_from_name(std::string_view token,
                                                    WhiteGenerationMode fallback);

struct WhiteGenerationModeLegacyParse {
  bool recognized = false;
  WhiteGenerationMode mode = WhiteGenerationMode::Auto;
  // Set for "InkBudget", which stood for the white ink limit.
  bool ink_budget = false;
};
WhiteGenerationModeLegacyParse parse_white_generation_mode_legacy(std::string_view token);

// --- Building blocks of the strict job_settings.json check -------------------------------

enum class JobSettingsJsonType : std::int32_t {
  String,
  Boolean,
  FiniteNumber,
  Integer,
  Array,
  Object,
};

// Stores the message when a destination is given; always returns false.
bool fail_with_message(std::string* destination, const std::string& message);

// The key alone for an empty prefix, else prefix + "." + key.
std::string job_settings_field_path(std::string_view prefix, std::string_view key);

// Fails with "Unknown job settings field '<path>'." for the first member (in key order) whose
// key is not listed.
bool check_job_settings_field_names(const nlohmann::json& object,
                                    std::initializer_list<std::string_view> keys,
                                    std::string_view prefix, std::string* error);

// An absent member passes; otherwise checks the JSON type and the type's bound.
bool check_job_settings_field_type(const nlohmann::json& object, std::string_view key,
                                   JobSettingsJsonType type, std::string* error,
                                   std::string_view prefix = {});

// Token validators: an absent key passes; a string the enumeration's parser refuses fails with
// "Job settings field '<key>' has unsupported value '<value>'.". Types were checked before.
bool validate_resampling_field(const nlohmann::json& object, std::string_view key,
                               std::string* error);
bool validate_white_choke_algorithm_field(const nlohmann::json& object, std::string_view key,
                                          std::string* error);
bool validate_screening_phase_policy_field(const nlohmann::json& object, std::string_view key,
                                           std::string* error);
bool validate_sheet_placement_field(const nlohmann::json& object, std::string_view key,
                                    std::string* error);

// "Job settings field '<path>' has unsupported value '<value>'."
std::string job_settings_unsupported_value_message(std::string_view path, std::string_view value);

}  // namespace ryn
