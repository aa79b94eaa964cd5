#pragma once

// The operator's Direct Print setting values: a map from setting id to value text, checked
// against the profile's declarations and turned into one canonical text per declared setting,
// with typed reads. Pure functions of the profile and their arguments; numbers follow the
// classic "C" locale whatever the process locale.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>

#include "directprint/profile/settings.h"

namespace ryn::direct_print {

struct DirectPrintProfile;

// A value read from the printer's live configuration: an integer, a number or a text.
using DirectPrintLiveValue = std::variant<std::int64_t, double, std::string>;

struct DirectPrintSettingValues {
  const DirectPrintProfile* profile = nullptr;  // not owned; outlives every copy
  std::map<std::string, std::string> values;    // setting id -> canonical value text

  std::optional<std::string> get_text(const std::string& id) const;
  const DirectPrintSetting* find_setting(const std::string& id) const;
  std::optional<bool> get_bool(const std::string& id) const;
  std::optional<std::int64_t> get_integer(const std::string& id) const;
  std::optional<double> get_number(const std::string& id) const;
  const DirectPrintSettingChoice* get_choice(const std::string& id) const;
};

struct DirectPrintSettingResolution {
  std::optional<DirectPrintSettingValues> values;  // present on success
  std::string error;                               // empty on success
};

struct DirectPrintDerivedSetting {
  std::optional<std::string> text;
  std::string error;
};

// Every declared setting's canonical text: its fixed value, else the stored text, else the value
// derived from another setting's choice, else its default; each checked against its kind, range
// and step. The first problem ends the resolution with its message.
DirectPrintSettingResolution resolve_setting_value(const DirectPrintProfile& profile,
                                                   const std::map<std::string, std::string>& options);

DirectPrintDerivedSetting derive_setting_value(const DirectPrintProfile& profile, const DirectPrintSetting& setting,
                                               const std::map<std::string, std::string>& options);

// The step grid is anchored at zero: minimum 1 with step 2 accepts 2, not 3.
bool is_on_setting_step(double value, const DirectPrintSetting& setting);
bool setting_applies_on_change(const DirectPrintSetting& setting);
bool setting_needs_apply_on_change(const DirectPrintSetting& setting, bool suppressed,
                                   const std::optional<std::string>& previous, const std::string& next);

// "%.17g" in the "C" locale: 0.1 -> "0.10000000000000001", 1e20 -> "1e+20".
std::string format_setting_number(double value);
// An optional "-" and ASCII digits only, within the signed 64-bit range.
std::optional<std::int64_t> parse_setting_integer(const std::string& text);

}  // namespace ryn::direct_print
