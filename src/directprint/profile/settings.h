#pragma once

// The operator-adjustable printer settings a profile declares under "profile.settings", and the
// checks that tie them to the rest of the profile.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace ryn::direct_print {

struct DirectPrintProtocol;

enum class DirectPrintSettingKind : std::int32_t {
  choice = 0,
  integer = 1,
  number = 2,  // "number" in the profile
  boolean = 3,
};

// Free-form metadata, each member filed by its JSON type: a key lives in exactly one map.
struct DirectPrintSettingMetadata {
  std::map<std::string, double> numbers;
  std::map<std::string, std::string> texts;
  std::map<std::string, bool> flags;
};

struct DirectPrintSettingChoice {
  std::string value;  // the JSON scalar as text; unique within its setting
  std::string label;
  DirectPrintSettingMetadata metadata;
};

struct DirectPrintSetting {
  std::string id;
  std::string group;
  std::string label;
  DirectPrintSettingKind kind = DirectPrintSettingKind::choice;
  std::string default_value;  // the JSON scalar as text (floats as "%.17g")
  std::string unit;
  std::optional<double> minimum;
  std::optional<double> maximum;
  std::optional<double> step;  // above zero when present
  std::vector<DirectPrintSettingChoice> choices;
  DirectPrintSettingMetadata metadata;
};

// By identifier; every pass over the settings runs in this (byte) order.
using DirectPrintSettingMap = std::map<std::string, DirectPrintSetting>;

DirectPrintSettingMetadata parse_setting_metadata(const nlohmann::json& value, const std::string& path);
DirectPrintSetting parse_profile_setting(const std::string& id, const nlohmann::json& value, const std::string& path);
// root["settings"] at "profile.settings": a non-empty object of settings.
DirectPrintSettingMap parse_profile_settings(const nlohmann::json& root);

// The load checks over all settings (visibility, fixed value, apply strategy, live XPV binding,
// configuration read-modify-write, choice wire values), in identifier order.
void validate_profile_settings(const DirectPrintSettingMap& settings, const DirectPrintProtocol& protocol);
// Each protective alarm's reset selector names an integer setting read from the live configuration.
void check_protective_alarm_reset_selectors(const DirectPrintProtocol& protocol, const DirectPrintSettingMap& settings);

// The choice of a choice setting whose value text equals `value` byte for byte; fails at path with
// "references a missing non-choice setting" or "references a missing setting choice".
const DirectPrintSettingChoice& find_setting_choice(const DirectPrintSettingMap& settings, const std::string& setting_id,
                                                    const std::string& value, const std::string& path);

// The setting of that id when it is declared with that kind.
const DirectPrintSetting* find_setting_of_kind(const DirectPrintSettingMap& settings, const std::string& setting_id,
                                               DirectPrintSettingKind kind);

}  // namespace ryn::direct_print
