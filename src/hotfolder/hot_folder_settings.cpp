#include "hotfolder/hot_folder_settings.h"

#include <algorithm>
#include <type_traits>

#include "core/logger.h"
#include "hotfolder/hot_folder_setting_fields.h"
#include "hotfolder/store_io.h"
#include "settings/settings_paths.h"
#include "settings/settings_unreadable_values.h"

namespace ryn {

namespace {

using nlohmann::json;
constexpr const char* kRecord = "HotFolderSettings";

using hotfolder_store::Values;

// Low 32 bits of the integer, raised to `lower`.
void read_bounded(const Values& values, const char* key, std::int32_t lower, std::int32_t& out) {
  std::int64_t number = 0;
  if (!values.take_integer(key, number)) return;
  const auto low = static_cast<std::int32_t>(static_cast<std::uint32_t>(number & 0xFFFFFFFF));
  out = std::max(low, lower);
}

// The token of `key` when it is a string; logs the fallback for an unknown one.
template <class Enum, class Parse>
void read_token(const Values& values, const char* key, Enum fallback, const char* fallback_token,
                Parse parse, Enum& out) {
  std::string token;
  if (!values.take_string(key, token)) return;
  if (const std::optional<Enum> parsed = parse(token)) {
    out = *parsed;
    return;
  }
  out = fallback;
  Logger::warn(kRecord, ": unknown ", key, " token '", token, "'; using ", fallback_token, ".");
  values.note("'" + std::string(key) + "' is the unknown token '" + token + "'; " + fallback_token +
              " is used");
}

std::optional<HotFolderIncomingFileMode> parse_incoming(const std::string& token) {
  if (token == "add_to_rip") return HotFolderIncomingFileMode::add_to_rip;
  if (token == "auto_rip") return HotFolderIncomingFileMode::auto_rip;
  return std::nullopt;
}

std::optional<HotFolderSuccessSourceHandling> parse_handling(const std::string& token) {
  if (token == "delete_source") return HotFolderSuccessSourceHandling::delete_source;
  if (token == "keep_and_mark_processed") {
    return HotFolderSuccessSourceHandling::keep_and_mark_processed;
  }
  return std::nullopt;
}

// The file token of each choice, and its parser.
const char* token_of(HotFolderIncomingFileMode mode) {
  return hotfolder_incoming_file_mode_token(mode);
}
const char* token_of(HotFolderImportMode mode) { return hotfolder_import_mode_token(mode); }
const char* token_of(HotFolderSuccessSourceHandling handling) {
  return hotfolder_success_source_handling_token(handling);
}
std::optional<HotFolderIncomingFileMode> parse_choice(const std::string& token,
                                                      HotFolderIncomingFileMode) {
  return parse_incoming(token);
}
std::optional<HotFolderImportMode> parse_choice(const std::string& token, HotFolderImportMode) {
  return parse_hotfolder_import_mode(token);
}
std::optional<HotFolderSuccessSourceHandling> parse_choice(const std::string& token,
                                                           HotFolderSuccessSourceHandling) {
  return parse_handling(token);
}

// Reads one field; an unknown token falls back to the field's default.
void read_field(const Values& values, const HotFolderSettingField& field, HotFolderSettings& s) {
  static const HotFolderSettings defaults;
  std::visit(
      [&](auto member) {
        using Value = std::remove_cvref_t<decltype(s.*member)>;
        if constexpr (std::is_same_v<Value, bool>) {
          values.take_bool(field.key, s.*member);
        } else if constexpr (std::is_same_v<Value, std::string>) {
          values.take_string(field.key, s.*member);
        } else if constexpr (std::is_same_v<Value, std::int32_t>) {
          read_bounded(values, field.key, field.lower_bound, s.*member);
        } else {
          const Value fallback = defaults.*member;
          read_token(
              values, field.key, fallback, token_of(fallback),
              [](const std::string& token) { return parse_choice(token, Value{}); }, s.*member);
        }
      },
      field.member);
}

void read_fields(const Values& values, HotFolderSettings& s) {
  for (const HotFolderSettingField& field : hotfolder_setting_fields())
    read_field(values, field, s);
}

}  // namespace

const std::vector<HotFolderSettingField>& hotfolder_setting_fields() {
  using S = HotFolderSettings;
  static const std::vector<HotFolderSettingField> fields = {
      {"enabled", &S::enabled, 0, true, "Enabled"},
      {"folder_path", &S::folder_path, 0, true, nullptr},
      {"incoming_file_mode", &S::incoming_file_mode, 0, true, "Incoming mode"},
      {"archive_import_mode", &S::archive_import_mode, 0, true, "Archive mode"},
      {"folder_import_mode", &S::folder_import_mode, 0, false, nullptr},
      {"pdf_auto_nest_pages", &S::pdf_auto_nest_pages, 0, false, nullptr},
      {"archive_auto_rip", &S::archive_auto_rip, 0, true, "Archive auto RIP"},
      {"success_source_handling", &S::success_source_handling, 0, true, "Success handling"},
      {"scan_interval_seconds", &S::scan_interval_seconds, 1, true, "Scan interval seconds"},
      {"settle_seconds", &S::settle_seconds, 0, true, "Settle seconds"},
      {"ready_checks_enabled", &S::ready_checks_enabled, 0, true, "Ready checks enabled"},
      {"max_files_per_scan", &S::max_files_per_scan, 1, true, "Max files per scan"},
      {"max_ready_per_scan", &S::max_ready_per_scan, 1, true, "Max ready per scan"},
      {"max_pending_auto_rip_intents", &S::max_pending_auto_rip_intents, 1, true,
       "Max pending intents"},
      {"stale_intent_ttl_seconds", &S::stale_intent_ttl_seconds, 0, true,
       "Stale intent TTL seconds"},
  };
  return fields;
}

json hotfolder_setting_json(const HotFolderSettings& settings, const HotFolderSettingField& field,
                            bool bounded) {
  return std::visit(
      [&](auto member) -> json {
        using Value = std::remove_cvref_t<decltype(settings.*member)>;
        if constexpr (std::is_same_v<Value, bool> || std::is_same_v<Value, std::string>) {
          return settings.*member;
        } else if constexpr (std::is_same_v<Value, std::int32_t>) {
          return bounded ? std::max(settings.*member, field.lower_bound) : settings.*member;
        } else {
          return token_of(settings.*member);
        }
      },
      field.member);
}

std::string derive_sibling_store_path(const std::string& path, const std::string& look_for,
                                      const std::string& replacement) {
  const std::size_t at = look_for.empty() ? std::string::npos : path.find(look_for);
  if (at == std::string::npos) return path + "." + replacement;
  std::string out = path;
  out.replace(at, look_for.size(), replacement);
  return out;
}

std::string hotfolder_settings_path() {
  return derive_sibling_store_path(rip_settings_path(), "settings.json", "hotfolder_settings.json");
}

std::optional<HotFolderImportMode> parse_hotfolder_import_mode(const std::string& token) {
  if (token == "import_to_list") return HotFolderImportMode::import_to_list;
  if (token == "import_to_new_nest") return HotFolderImportMode::import_to_new_nest;
  return std::nullopt;
}

const char* hotfolder_incoming_file_mode_token(HotFolderIncomingFileMode mode) {
  return mode == HotFolderIncomingFileMode::auto_rip ? "auto_rip" : "add_to_rip";
}

const char* hotfolder_import_mode_token(HotFolderImportMode mode) {
  return mode == HotFolderImportMode::import_to_list ? "import_to_list" : "import_to_new_nest";
}

const char* hotfolder_success_source_handling_token(HotFolderSuccessSourceHandling handling) {
  return handling == HotFolderSuccessSourceHandling::delete_source ? "delete_source"
                                                                   : "keep_and_mark_processed";
}

HotFolderSettings load_hotfolder_settings(const std::string& path, HotFolderStoreReport* report) {
  HotFolderSettings settings;
  json root;
  std::string error;
  const hotfolder_store::ReadOutcome outcome =
      hotfolder_store::read(path, kHotFolderSettingsReadCap, root, error, report);
  if (outcome == hotfolder_store::ReadOutcome::missing) return settings;
  if (outcome == hotfolder_store::ReadOutcome::failed) {
    Logger::error(kRecord, ": falling back to defaults for '", path, "': ", error);
    return settings;
  }
  if (!root.is_object()) {
    // Not a file of settings at all: as for one that is not JSON, the defaults (the hot folder
    // off) are in force, the file is kept before a save replaces it, and the session says so.
    const std::string reason = "holds " + hotfolder_store::describe_value(root) + ", not an object";
    const std::string kept = keep_unreadable_settings_copy(path);
    Logger::error(kRecord, ": falling back to defaults for '", path, "': the file ", reason,
                  kept.empty() ? std::string(".") : "; it was kept as '" + kept + "'.");
    if (report != nullptr) {
      report->unreadable = reason;
      report->kept_copy = kept;
    }
    return settings;
  }
  try {
    read_fields(Values(&root, report), settings);
  } catch (const std::exception& e) {
    Logger::error(kRecord, ": parse failed for '", path, "': ", e.what());
  } catch (...) {
    Logger::error(kRecord, ": parse failed for '", path, "': unknown error");
  }
  return settings;
}

HotFolderSettings load_hotfolder_settings() { return load_hotfolder_settings(hotfolder_settings_path()); }

bool save_hotfolder_settings(const std::string& path, const HotFolderSettings& s) {
  json root;
  try {
    root = json::object();
    for (const HotFolderSettingField& field : hotfolder_setting_fields()) {
      root[field.key] = hotfolder_setting_json(s, field, true);
    }
  } catch (const std::exception& e) {
    Logger::error(kRecord, ": save failed for '", path, "': ", e.what());
    return false;
  }
  return hotfolder_store::write(kRecord, path, root);
}

bool save_hotfolder_settings(const HotFolderSettings& settings) {
  return save_hotfolder_settings(hotfolder_settings_path(), settings);
}

}  // namespace ryn
