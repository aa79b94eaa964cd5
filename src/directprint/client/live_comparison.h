#pragma once

// The comparison of the printer's live setting values with the values the operator resolved:
// used before a print and after every settings write. Integers compare exactly, everything else
// within a relative 1e-6.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "directprint/profile/setting_values.h"

namespace ryn::direct_print {

struct DirectPrintProfile;

struct DirectPrintLiveComparison {
  bool matches = false;
  bool comparable = false;  // false: the comparison itself failed and the error says why
};

using DirectPrintLiveValues = std::map<std::string, DirectPrintLiveValue>;

// The value the printer must hold for a live-bound setting, read from the resolved settings
// (null: not resolved); an integer or a double, or nothing with the error set.
std::optional<DirectPrintLiveValue> expected_live_value(const DirectPrintProfile& profile,
                                                        const DirectPrintSettingValues* resolved_settings,
                                                        const std::string& id, std::string& error);

DirectPrintLiveComparison compare_live_setting(const DirectPrintProfile& profile,
                                               const DirectPrintSettingValues* resolved_settings,
                                               const DirectPrintLiveValues& live_values, const std::string& id,
                                               std::string& error);

// Every id (each once, in order) comparable and matching; the error names the first that is not.
bool verify_live_settings(const DirectPrintProfile& profile, const DirectPrintSettingValues* resolved_settings,
                          const DirectPrintLiveValues& live_values, const std::vector<std::string>& setting_ids,
                          std::string& error);

}  // namespace ryn::direct_print
