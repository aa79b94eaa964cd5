#include "settings/settings_file_load.h"

#include <algorithm>
#include <exception>
#include <nlohmann/json.hpp>

#include "core/file_ops.h"
#include "core/json_file_io.h"
#include "core/logger.h"
#include "settings/settings_file.h"
#include "settings/settings_paths.h"
#include "settings/settings_unreadable_values.h"
#include "settings/settings_value_readers.h"

namespace ryn {
namespace {

using json = nlohmann::json;

// A repair resets at most this many values minus one: the last pass must parse.
constexpr int kMaxRepairPasses = 256;

void sort_unique(std::vector<std::string>& entries) {
  std::sort(entries.begin(), entries.end());
  entries.erase(std::unique(entries.begin(), entries.end()), entries.end());
}

std::string join(const std::vector<std::string>& entries) {
  std::string text;
  for (const std::string& entry : entries) {
    if (!text.empty()) text += ", ";
    text += entry;
  }
  return text;
}

RipSettingsLoadStatus load_status_of(JsonReadStatus status) {
  switch (status) {
    case JsonReadStatus::not_found:
      return RipSettingsLoadStatus::Missing;
    case JsonReadStatus::too_large:
      return RipSettingsLoadStatus::Oversized;
    case JsonReadStatus::parse_error:
      return RipSettingsLoadStatus::Invalid;
    default:
      return RipSettingsLoadStatus::IoError;
  }
}

// The file's bytes as they are, kept beside it before a rewrite drops anything.
bool keep_backup(const std::string& path, std::string& error) {
  std::string bytes;
  const JsonReadResult read = read_text_file_capped(path, kRipSettingsMaxBytes, bytes, FileNames::any);
  if (read.status != JsonReadStatus::ok) {
    error = read.message.empty() ? std::string("cannot read the file") : read.message;
    return false;
  }
  FileWriteOptions options;
  options.flush_parent_directory = true;
  const FileOpResult written = atomic_write_file(rip_settings_backup_path(path), bytes, options);
  if (!written.ok) error = written.message;
  return written.ok;
}

enum class ObsoleteMembers { remove, ignore };

// A rule between two settings that fails only because one of them could not be read and has its
// default now ("custom_output_folder_path must not be empty when enabled."): the setting that
// demands it takes its default too, as the repair does, and is listed with the reason.
bool drop_switch_of_unreadable(json& document, const std::string& error,
                               std::vector<UnreadableSettingValue>& unreadable) {
  static const struct {
    const char* unread;
    const char* message_start;
    const char* switch_member;
  } kRules[] = {
      {"custom_output_folder_path", "custom_output_folder_path must not be empty", "custom_output_folder_enabled"},
      {"output_file_custom_extension", "output_file_custom_extension must be valid", "output_file_extension_mode"},
      {"output_direct_host", "Direct Print host and port must both be set", "output_direct_port"},
      {"output_direct_port", "Direct Print host and port must both be set", "output_direct_host"},
  };
  for (const auto& rule : kRules) {
    if (!error.starts_with(rule.message_start)) continue;
    const bool was_unread = std::any_of(unreadable.begin(), unreadable.end(), [&](const UnreadableSettingValue& v) {
      return v.setting == rule.unread;
    });
    if (!was_unread || !erase_json_path(document, rule.switch_member)) continue;
    unreadable.push_back({rule.switch_member, std::string("goes with ") + rule.unread + ", which could not be read"});
    return true;
  }
  return false;
}

// Parses the document, taking out each value that holds another JSON type than its setting (its
// default then stands, see settings_unreadable_values.h) until the parse succeeds or fails for
// another reason. Bounded as the repair is.
bool parse_taking_out_mistyped(json& document, std::string_view text, RipSettings& settings,
                               std::string& error, std::vector<std::string>& obsolete,
                               std::vector<UnreadableSettingValue>& unreadable) {
  for (int pass = 0; pass < kMaxRepairPasses; ++pass) {
    obsolete.clear();
    if (parse_rip_settings_json(document, settings, &error, &obsolete)) return true;
    if (!drop_mistyped_setting(document, text, error, unreadable) &&
        !drop_switch_of_unreadable(document, error, unreadable)) {
      return false;
    }
  }
  return false;
}

// The settings were read with values that could not be read taken out: each is logged, the file
// as it was is kept beside it and the file is rewritten without them (and without obsolete
// members), so that the next load reads it whole. A read-only load only logs.
void settle_unreadable_values(const std::string& path, ObsoleteMembers obsolete_rule,
                              const std::vector<UnreadableSettingValue>& unreadable,
                              const std::vector<std::string>& obsolete, RipSettingsLoadResult& result) {
  const auto warn = [](const std::string& line) { Logger::warn(line); };
  log_unreadable_setting_values(path, "RipSettings", unreadable, result.unreadable_values, warn);
  if (obsolete_rule == ObsoleteMembers::ignore) {
    Logger::warn("RipSettings: '", path,
                 "' is left as it is (read-only load); every other setting was read.");
    return;
  }
  bool rewritten = false;
  result.unreadable_copy = keep_and_rewrite_settings_file(
      path, "RipSettings", [&] { return rewritten = write_rip_settings(result.settings, path); }, warn);
  if (rewritten && !obsolete.empty()) {
    Logger::info("RipSettings: removed obsolete unrecognized settings from '", path, "': ",
                 join(obsolete));
  }
}

RipSettingsLoadResult load_file(const std::string& path, ObsoleteMembers obsolete_rule) {
  json document;
  std::string text;
  std::vector<UnreadableSettingValue> unreadable;
  const JsonReadResult read =
      read_settings_document(path, kRipSettingsMaxBytes, document, text, unreadable);
  if (read.status == JsonReadStatus::not_found) {
    return make_rip_settings_load_result(RipSettingsLoadStatus::Missing, path, "");
  }
  if (read.status != JsonReadStatus::ok) {
    return make_rip_settings_load_result(load_status_of(read.status), path, read.message);
  }
  RipSettingsLoadResult result =
      make_rip_settings_load_result(RipSettingsLoadStatus::Loaded, path, "");
  try {
    std::vector<std::string> obsolete;
    std::string error;
    if (!parse_taking_out_mistyped(document, text, result.settings, error, obsolete, unreadable)) {
      return make_rip_settings_load_result(RipSettingsLoadStatus::Invalid, path, error);
    }
    sort_unique(obsolete);
    if (!unreadable.empty()) {
      settle_unreadable_values(path, obsolete_rule, unreadable, obsolete, result);
    } else if (!obsolete.empty() && obsolete_rule == ObsoleteMembers::ignore) {
      Logger::info("RipSettings: ignored unrecognized settings in '", path,
                   "' (read-only load, the file is left as it is): ", join(obsolete));
    } else if (!obsolete.empty()) {
      std::string backup_error;
      if (!keep_backup(path, backup_error)) {
        Logger::warn("RipSettings: cannot keep a backup of '", path, "' as '",
                     rip_settings_backup_path(path), "': ", backup_error);
        Logger::warn(
            "RipSettings: loaded all recognized settings but could not remove obsolete "
            "entries from '",
            path, "'. Startup will continue; entries: ", join(obsolete));
      } else if (write_rip_settings(result.settings, path)) {
        Logger::info("RipSettings: removed obsolete unrecognized settings from '", path,
                     "': ", join(obsolete));
        Logger::info("RipSettings: the previous settings file is kept as '",
                     rip_settings_backup_path(path), "'");
      } else {
        Logger::warn(
            "RipSettings: loaded all recognized settings but could not remove obsolete "
            "entries from '",
            path, "'. Startup will continue; entries: ", join(obsolete));
      }
    }
  } catch (const json::exception& e) {
    return make_rip_settings_load_result(RipSettingsLoadStatus::Invalid, path,
                                         std::string("Settings parse failed: ") + e.what());
  } catch (const std::exception& e) {
    return make_rip_settings_load_result(RipSettingsLoadStatus::IoError, path,
                                         std::string("Settings load failed: ") + e.what());
  } catch (...) {
    return make_rip_settings_load_result(RipSettingsLoadStatus::IoError, path,
                                         "Settings load failed: unknown error");
  }
  return result;
}

}  // namespace

RipSettingsLoadResult remove_obsolete_rip_settings(const std::string& path) {
  return load_file(path, ObsoleteMembers::remove);
}

std::string rip_settings_backup_path(const std::string& path) { return path + ".bak"; }

RipSettingsLoadResult load_rip_settings_read_only_result() {
  const RipSettingsPathResult resolved = find_rip_settings_path_read_only();
  if (resolved.ok) return load_file(resolved.path, ObsoleteMembers::ignore);
  return make_rip_settings_load_result(RipSettingsLoadStatus::IoError, resolved.path,
                                       resolved.error);
}

RipSettings load_rip_settings_read_only() {
  return rip_settings_from_load_result(load_rip_settings_read_only_result());
}

RipSettingsLoadResult load_rip_settings_result() {
  const RipSettingsPathResult resolved = prepare_rip_settings_path();
  if (resolved.ok) return remove_obsolete_rip_settings(resolved.path);
  return make_rip_settings_load_result(RipSettingsLoadStatus::IoError, resolved.path,
                                       resolved.error);
}

RipSettings load_rip_settings() {
  return rip_settings_from_load_result(load_rip_settings_result());
}

RipSettings load_rip_settings_from_path(const std::string& path) {
  return rip_settings_from_load_result(remove_obsolete_rip_settings(path));
}

bool erase_json_path(json& value, const std::string& path) {
  if (path.empty() || !value.is_object()) return false;
  json* current = &value;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = path.find('.', start);
    const std::string component =
        path.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    if (component.empty() || !current->is_object()) return false;
    if (dot == std::string::npos) return current->erase(component) > 0;
    const auto it = current->find(component);
    if (it == current->end()) return false;
    current = &*it;
    start = dot + 1;
  }
}

RipSettingsRepairResult repair_rip_settings_value(const std::string& path) {
  RipSettingsRepairResult result;
  result.path = path;
  json working;
  std::string text;
  std::vector<UnreadableSettingValue> unreadable;
  const JsonReadResult read =
      read_settings_document(path, kRipSettingsMaxBytes, working, text, unreadable);
  if (read.status != JsonReadStatus::ok) {
    result.message =
        read.message.empty() ? "The settings file cannot be parsed for safe repair." : read.message;
    return result;
  }
  if (!working.is_object()) {
    result.message =
        "The settings root is not an object, so individual values cannot be recovered.";
    return result;
  }
  std::vector<std::string> removed;
  std::vector<std::string> reset;
  // Values that cannot be read were taken out by the read: they are reset too.
  for (const UnreadableSettingValue& value : unreadable) reset.push_back(value.setting);
  for (int pass = 0; pass < kMaxRepairPasses; ++pass) {
    RipSettings parsed;
    std::string error;
    std::vector<std::string> collected;
    const bool ok = parse_rip_settings_json(working, parsed, &error, &collected);
    removed.insert(removed.end(), collected.begin(), collected.end());
    if (ok) {
      sort_unique(removed);
      sort_unique(reset);
      if (removed.empty() && reset.empty()) {
        result.message = "The settings already pass recovery validation.";
        return result;
      }
      result.repaired = true;
      result.settings = std::move(parsed);
      result.removed_entries = std::move(removed);
      result.reset_entries = std::move(reset);
      return result;
    }
    const std::string member = setting_path_of_message(error);
    if (member.empty()) {
      result.message = "Automatic recovery cannot isolate the invalid value: " + error;
      return result;
    }
    if (erase_json_path(working, member)) {
      reset.push_back(member);
      continue;
    }
    // Cross-member rules name a member that may be absent; reset the switch that demands it.
    std::string fallback;
    if (member == "custom_output_folder_path") fallback = "custom_output_folder_enabled";
    if (member == "output_file_custom_extension") fallback = "output_file_extension_mode";
    if (!fallback.empty() && erase_json_path(working, fallback)) {
      reset.push_back(fallback);
      continue;
    }
    result.message = "Automatic recovery could not reset '" + member + "': " + error;
    return result;
  }
  result.message = "Automatic recovery exceeded its bounded repair pass limit.";
  return result;
}

}  // namespace ryn
