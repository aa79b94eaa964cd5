#include "settings/job_settings_tokens.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>

#include "core/ascii.h"
#include "settings/job_settings_log.h"
#include "settings/settings_value_readers.h"

namespace ryn {

namespace {

// Longest string member the job settings files accept.
constexpr std::size_t kMaxStringBytes = 32768;
// Largest finite single-precision value: numbers are stored as floats.
constexpr double kFloatMax = 3.4028234663852886e38;

bool is_one_of(std::string_view value, std::initializer_list<std::string_view> forms) {
  for (std::string_view form : forms) {
    if (value == form) return true;
  }
  return false;
}

template <typename T>
T parse_field(std::optional<T> parsed, std::string_view token, std::string_view field, T fallback,
              const char* fallback_name) {
  if (parsed) return *parsed;
  log_unrecognized_job_settings_token(field, token, fallback_name);
  return fallback;
}

template <typename Parser>
bool validate_token_field(const nlohmann::json& object, std::string_view key, std::string* error,
                          Parser parser) {
  const nlohmann::json* member = find_json_member(object, key);
  if (!member || !member->is_string()) return true;
  const std::string& value = member->get_ref<const std::string&>();
  if (parser(value)) return true;
  return fail_with_message(error, job_settings_unsupported_value_message(key, value));
}

}  // namespace

std::string normalize_token(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || c == '-' || c == '.' || c == '_') continue;
    out.push_back(ascii_lower(c));
  }
  return out;
}

const char* resampling_mode_name(ResamplingMode mode) {
  return mode == ResamplingMode::hard ? "hard" : "smooth";
}

const char* screening_phase_policy_name(ScreeningPhasePolicy policy) {
  return policy == ScreeningPhasePolicy::PrintLocked ? "PrintLocked" : "SheetLockedLegacy";
}

const char* sheet_placement_mode_name(SheetPlacementMode mode) {
  switch (mode) {
    case SheetPlacementMode::AlignLeft:
      return "AlignLeft";
    case SheetPlacementMode::AlignRight:
      return "AlignRight";
    default:
      return "AlignCenter";
  }
}

const char* white_choke_algorithm_name(WhiteChokeAlgorithm algorithm) {
  switch (algorithm) {
    case WhiteChokeAlgorithm::baseline:
      return "baseline";
    case WhiteChokeAlgorithm::legacy_same_grid_distance_mask:
      return "legacy_same_grid_distance_mask";
    case WhiteChokeAlgorithm::adaptive:
      return "adaptive";
    case WhiteChokeAlgorithm::hybrid:
      return "hybrid";
    default:
      return "production";
  }
}

const char* white_generation_mode_name(WhiteGenerationMode mode) {
  switch (mode) {
    case WhiteGenerationMode::SpotOnly:
      return "SpotOnly";
    case WhiteGenerationMode::Alpha:
      return "Alpha";
    case WhiteGenerationMode::None:
      return "None";
    default:
      return "Auto";
  }
}

WhiteChokeAlgorithm default_white_choke_algorithm() { return WhiteChokeAlgorithm::production; }

bool white_mode_uses_alpha(WhiteGenerationMode mode) {
  return mode == WhiteGenerationMode::Auto || mode == WhiteGenerationMode::Alpha;
}

std::optional<DeviceBoard> try_parse_device_board(std::string_view token) {
  const std::string t = normalize_token(token);
  if (t == "hoson") return DeviceBoard::Hoson;
  if (t == "byhx") return DeviceBoard::BYHX;
  if (t == "senyang") return DeviceBoard::Senyang;
  return std::nullopt;
}

std::optional<PrintHead> try_parse_print_head(std::string_view token) {
  const std::string t = normalize_token(token);
  if (t == "i3200") return PrintHead::i3200;
  if (t == "i1600") return PrintHead::i1600;
  if (t == "xp600") return PrintHead::xp600;
  return std::nullopt;
}

std::optional<ResamplingMode> try_parse_resampling_mode(std::string_view token) {
  const std::string t = normalize_token(token);
  if (is_one_of(t, {"hard", "nearest", "nearestneighbor", "nearestneighbour", "edge", "hardedge"}))
    return ResamplingMode::hard;
  if (is_one_of(t, {"smooth", "bilinear", "area", "box", "soft"})) return ResamplingMode::smooth;
  return std::nullopt;
}

std::optional<ScreeningPhasePolicy> try_parse_screening_phase_policy(std::string_view token) {
  const std::string t = normalize_token(token);
  if (is_one_of(t, {"sheetlockedlegacy", "legacysheetphase"}))
    return ScreeningPhasePolicy::SheetLockedLegacy;
  if (is_one_of(t, {"printlocked", "perprintdeterministicphase"}))
    return ScreeningPhasePolicy::PrintLocked;
  return std::nullopt;
}

std::optional<SheetPlacementMode> try_parse_sheet_placement_mode(std::string_view token) {
  const std::string t = normalize_token(token);
  if (is_one_of(t, {"left", "alignleft"})) return SheetPlacementMode::AlignLeft;
  if (is_one_of(t, {"center", "centre", "aligncenter", "aligncentre"}))
    return SheetPlacementMode::AlignCenter;
  if (is_one_of(t, {"right", "alignright"})) return SheetPlacementMode::AlignRight;
  return std::nullopt;
}

std::optional<WhiteChokeAlgorithm> try_parse_white_choke_algorithm(std::string_view token) {
  const std::string t = normalize_token(token);
  if (is_one_of(t, {"adaptive", "adaptivewhite", "adaptivechoke", "adaptivewhitechoke"}))
    return WhiteChokeAlgorithm::adaptive;
  if (is_one_of(t, {"hybrid", "hybridwhite", "hybridchoke", "hybridwhitechoke"}))
    return WhiteChokeAlgorithm::hybrid;
  if (is_one_of(
          t, {"distancemask", "legacysamegriddistancemask", "distancemaskexperimental",
              "experimentaldistancemask", "experimental", "distmask", "samegrid",
              "samegriddistancemask", "distancemasksamegrid", "distancemaskexperimentalsamegrid"}))
    return WhiteChokeAlgorithm::legacy_same_grid_distance_mask;
  if (is_one_of(
          t, {"production", "prod", "default", "devicedomain", "devicedomainexperimental", "device",
              "deviceexperimental", "devicedomainchoke", "ripdomain", "ripdomainexperimental"}))
    return WhiteChokeAlgorithm::production;
  if (t == "baseline") return WhiteChokeAlgorithm::baseline;
  return std::nullopt;
}

void log_unrecognized_job_settings_token(std::string_view field, std::string_view token,
                                         std::string_view fallback) {
  std::string line = "JobSettings: unknown ";
  line.append(field).append(" token '").append(token).append("'; using ");
  line.append(fallback).append(".");
  job_settings_log::warn(line);
}

DeviceBoard parse_device_board_field(std::string_view token, std::string_view field,
                                     DeviceBoard fallback) {
  return parse_field(try_parse_device_board(token), token, field, fallback,
                     device_board_name(fallback));
}

PrintHead parse_print_head_field(std::string_view token, std::string_view field,
                                 PrintHead fallback) {
  return parse_field(try_parse_print_head(token), token, field, fallback,
                     print_head_name(fallback));
}

ResamplingMode parse_resampling_mode_field(std::string_view token, std::string_view field,
                                           ResamplingMode fallback) {
  return parse_field(try_parse_resampling_mode(token), token, field, fallback,
                     resampling_mode_name(fallback));
}

ScreeningPhasePolicy parse_screening_phase_policy_field(std::string_view token,
                                                        std::string_view field,
                                                        ScreeningPhasePolicy fallback) {
  return parse_field(try_parse_screening_phase_policy(token), token, field, fallback,
                     screening_phase_policy_name(fallback));
}

SheetPlacementMode parse_sheet_placement_mode_field(std::string_view token, std::string_view field,
                                                    SheetPlacementMode fallback) {
  return parse_field(try_parse_sheet_placement_mode(token), token, field, fallback,
                     sheet_placement_mode_name(fallback));
}

WhiteChokeAlgorithm parse_white_choke_algorithm_field(std::string_view token,
                                                      std::string_view field,
                                                      WhiteChokeAlgorithm fallback) {
  return parse_field(try_parse_white_choke_algorithm(token), token, field, fallback,
                     white_choke_algorithm_name(fallback));
}

DeviceBoard parse_device_board_token(std::string_view token) {
  return parse_device_board_field(token, "device_board", DeviceBoard::Hoson);
}

PrintHead parse_print_head_token(std::string_view token) {
  return parse_print_head_field(token, "print_head", PrintHead::i3200);
}

SheetPlacementMode parse_sheet_placement_mode_token(std::string_view token) {
  return parse_sheet_placement_mode_field(token, "sheet_placement_mode",
                                          SheetPlacementMode::AlignCenter);
}

WhiteChokeAlgorithm parse_white_choke_algorithm_token(std::string_view token) {
  return parse_white_choke_algorithm_field(token, "white_choke_algorithm",
                                           WhiteChokeAlgorithm::baseline);
}

ResamplingMode parse_resampling_mode_or_default(std::string_view token, ResamplingMode fallback) {
  return parse_resampling_mode_field(token, "resampling_mode", fallback);
}

WhiteGenerationMode white_generation_mode_from_name(std::string_view token,
                                                    WhiteGenerationMode fallback) {
  if (is_one_of(token, {"Auto", "SourceCoverage", "SolidUnderbase", "InkBudget"}))
    return WhiteGenerationMode::Auto;
  if (token == "SpotOnly") return WhiteGenerationMode::SpotOnly;
  if (token == "Alpha") return WhiteGenerationMode::Alpha;
  if (token == "None") return WhiteGenerationMode::None;
  return fallback;
}

WhiteGenerationModeLegacyParse parse_white_generation_mode_legacy(std::string_view token) {
  WhiteGenerationModeLegacyParse result;
  result.ink_budget = token == "InkBudget";
  if (is_one_of(token, {"Auto", "SourceCoverage", "SolidUnderbase", "InkBudget", "SpotOnly",
                        "Alpha", "None"})) {
    result.recognized = true;
    result.mode = white_generation_mode_from_name(token, WhiteGenerationMode::Auto);
  }
  return result;
}

bool fail_with_message(std::string* destination, const std::string& message) {
  if (destination) *destination = message;
  return false;
}

std::string job_settings_field_path(std::string_view prefix, std::string_view key) {
  if (prefix.empty()) return std::string(key);
  std::string path(prefix);
  path.append(".").append(key);
  return path;
}

std::string job_settings_unsupported_value_message(std::string_view path, std::string_view value) {
  std::string message = "Job settings field '";
  message.append(path).append("' has unsupported value '").append(value).append("'.");
  return message;
}

bool check_job_settings_field_names(const nlohmann::json& object,
                                    std::initializer_list<std::string_view> keys,
                                    std::string_view prefix, std::string* error) {
  if (!object.is_object()) return true;
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (is_one_of(it.key(), keys)) continue;
    return fail_with_message(
        error, "Unknown job settings field '" + job_settings_field_path(prefix, it.key()) + "'.");
  }
  return true;
}

bool check_job_settings_field_type(const nlohmann::json& object, std::string_view key,
                                   JobSettingsJsonType type, std::string* error,
                                   std::string_view prefix) {
  const nlohmann::json* member = find_json_member(object, key);
  if (!member) return true;
  const std::string head = "Job settings field '" + job_settings_field_path(prefix, key) + "'";
  auto type_error = [&](const char* what) {
    return fail_with_message(error, head + " must be " + what + ".");
  };
  switch (type) {
    case JobSettingsJsonType::String:
      if (!member->is_string()) return type_error("a string");
      if (member->get_ref<const std::string&>().size() > kMaxStringBytes)
        return fail_with_message(error, head + " is too large.");
      return true;
    case JobSettingsJsonType::Boolean:
      return member->is_boolean() ? true : type_error("a boolean");
    case JobSettingsJsonType::FiniteNumber: {
      if (!member->is_number()) return type_error("a finite number");
      const double value = member->get<double>();
      if (!std::isfinite(value) || std::fabs(value) > kFloatMax)
        return fail_with_message(error, head + " must be a finite number representable as float.");
      return true;
    }
    case JobSettingsJsonType::Integer: {
      if (!member->is_number_integer()) return type_error("an integer");
      const bool fits =
          member->is_number_unsigned()
              ? member->get<std::uint64_t>() <=
                    static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())
              : (member->get<std::int64_t>() >= std::numeric_limits<std::int32_t>::min() &&
                 member->get<std::int64_t>() <= std::numeric_limits<std::int32_t>::max());
      if (!fits) return fail_with_message(error, head + " must be representable as int.");
      return true;
    }
    case JobSettingsJsonType::Array:
      return member->is_array() ? true : type_error("an array");
    case JobSettingsJsonType::Object:
      return member->is_object() ? true : type_error("an object");
  }
  return type_error("the expected JSON type");
}

bool validate_resampling_field(const nlohmann::json& object, std::string_view key,
                               std::string* error) {
  return validate_token_field(object, key, error, try_parse_resampling_mode);
}

bool validate_white_choke_algorithm_field(const nlohmann::json& object, std::string_view key,
                                          std::string* error) {
  return validate_token_field(object, key, error, try_parse_white_choke_algorithm);
}

bool validate_screening_phase_policy_field(const nlohmann::json& object, std::string_view key,
                                           std::string* error) {
  return validate_token_field(object, key, error, try_parse_screening_phase_policy);
}

bool validate_sheet_placement_field(const nlohmann::json& object, std::string_view key,
                                    std::string* error) {
  return validate_token_field(object, key, error, try_parse_sheet_placement_mode);
}

}  // namespace ryn
