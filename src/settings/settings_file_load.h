#pragma once

// Loading settings.json: the strict load that drops obsolete members and the bounded repair that
// resets invalid values one at a time.

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "settings/rip_settings.h"

namespace ryn {

struct RipSettingsRepairResult {
  bool repaired = false;  // valid settings that differ from the file were produced
  RipSettings settings;   // the repaired settings when repaired, else the defaults
  std::string path;
  std::string message;                       // why no repair; empty when repaired
  std::vector<std::string> removed_entries;  // unrecognised members dropped (sorted, unique)
  std::vector<std::string> reset_entries;    // invalid members reset to defaults (sorted, unique)
};

// The settings of settings.json, or the defaults when it does not exist; throws
// std::runtime_error (after an ERROR line) when it cannot be resolved, read or parsed.
RipSettings load_rip_settings();
// The same without throwing.
RipSettingsLoadResult load_rip_settings_result();
// load_rip_settings for an explicit file, without path resolution or migration.
RipSettings load_rip_settings_from_path(const std::string& path);
// load_rip_settings for commands that must leave the operator's files alone: no legacy
// migration, and unrecognised members are ignored (logged) instead of removed from the file.
RipSettings load_rip_settings_read_only();
RipSettingsLoadResult load_rip_settings_read_only_result();

// Loads one file; unrecognised members are dropped and, when possible, removed from the file.
// Before the rewrite the file as it was is kept beside it (rip_settings_backup_path); when that
// copy cannot be made the file stays as it is.
RipSettingsLoadResult remove_obsolete_rip_settings(const std::string& path);
// "<settings file>.bak": the previous file, kept when a rewrite dropped members.
std::string rip_settings_backup_path(const std::string& path);
// Resets invalid values (at most 255) until the file parses. Never writes the file.
RipSettingsRepairResult repair_rip_settings_value(const std::string& path);
// Removes the member at a dotted path of objects; true when a member was removed.
bool erase_json_path(nlohmann::json& value, const std::string& path);

}  // namespace ryn
