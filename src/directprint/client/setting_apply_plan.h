#pragma once

// How the profile's settings reach the printer, decided without sending anything: the apply plan
// of changed device-side settings (one configuration read-modify-write, or a command per
// boolean value with the statuses that prove it), the operation behind a runtime action, and
// the hydration of the operator's values from the printer's live configuration.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "directprint/profile/setting_values.h"

namespace ryn::direct_print {

struct DirectPrintProfile;

struct DirectPrintCommandSettingStep {
  std::string setting_id;
  std::string command;          // a command of protocol.commands with an exact reply tuple
  std::string required_status;  // status predicate that must hold before the command is sent
  std::optional<std::string> terminal_status;
  std::optional<std::string> completion_status;
  std::optional<std::string> completion_watchdog;  // present exactly when completion_status is
  std::uint32_t reply_timeout_ms = 0;              // 1..4294967295
};

struct DirectPrintSettingApplyPlan {
  // Present exactly when planning succeeded (possibly empty); after a refusal the lists carry
  // no meaning.
  std::optional<std::vector<DirectPrintCommandSettingStep>> command_steps;
  std::vector<std::string> rmw_setting_ids;  // written together by one read-modify-write, in request order
  std::string error;
};

struct DirectPrintRuntimeActionResolution {
  bool declared = false;  // a setting declares the action
  std::optional<std::string> operation;
  std::string error;
};

struct DirectPrintHydrationResult {
  std::optional<DirectPrintSettingValues> values;  // present on success
  std::map<std::string, std::string> options;      // the input with every hydrated text written over it
  std::map<std::string, std::string> hydrated;     // only the settings taken from the printer
  std::string error;
};

// Plans each requested id once, at its first position; the first refusal ends planning.
DirectPrintSettingApplyPlan plan_setting_apply(const DirectPrintProfile& profile, const DirectPrintSettingValues& values,
                                               const std::vector<std::string>& setting_ids);

// The operation that the selected choice of the setting declaring the action names; declared
// false (and no error) when no setting declares it.
DirectPrintRuntimeActionResolution resolve_runtime_action(const DirectPrintProfile& profile,
                                                          const DirectPrintSettingValues& values,
                                                          const std::string& action_name);

// Writes the printer's values of the settings marked "hydrate_from_live_on_connect" over the
// option map and resolves the result; a fixed value still wins in the resolution.
DirectPrintHydrationResult hydrate_settings_from_live(const DirectPrintProfile& profile,
                                                      const std::map<std::string, std::string>& options,
                                                      const std::map<std::string, DirectPrintLiveValue>& live_values);

}  // namespace ryn::direct_print
