#include "hotfolder/hot_folder_settings.h"

#include <algorithm>

#include "core/logger.h"
#include "hotfolder/store_io.h"
#include "settings/settings_paths.h"

namespace ryn {

namespace {

using nlohmann::json;
constexpr const char* kRecord = "HotFolderSettings";

// Low 32 bits of the integer, raised to `lower`.
void read_bounded(const json& object, const char* key, std::int32_t lower, std::int32_t& out) {
  const json* value = hotfolder_store::member(object, key);
  if (value == nullptr) return;
  const std::optional<std::int64_t> number = hotfolder_store::integer(*value);
  if (!number) return;
  const auto low = static_cast<std::int32_t>(static_cast<std::uint32_t>(*number & 0xFFFFFFFF));
  out = std::max(low, lower);
}

void read_bool(const json& object, const char* key, bool& out) {
  const json* value = hotfolder_store::member(object, key);
  if (value != nullptr && value->is_boolean()) out = value->get<bool>();
}

// The token of `key` when it is a string; logs the fallback for an unknown one.
template <class Enum, class Parse>
void read_token(const json& object, const char* key, Enum fallback, const char* fallback_token,
                Parse parse, Enum& out) {
  const json* value = hotfolder_store::member(object, key);
  if (value == nullptr || !value->is_string()) return;
  const std::string& token = value->get_ref<const std::string&>();
  if (const std::optional<Enum> parsed = parse(token)) {
    out = *parsed;
    return;
  }
  out = fallback;
  Logger::warn(kRecord, ": unknown ", key, " token '", token, "'; using ", fallback_token, ".");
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

void read_fields(const json& root, HotFolderSettings& s) {
  read_bool(root, "enabled", s.enabled);
  if (const json* v = hotfolder_store::member(root, "folder_path"); v != nullptr && v->is_string()) {
    s.folder_path = v->get<std::string>();
  }
  read_token(root, "incoming_file_mode", HotFolderIncomingFileMode::add_to_rip, "add_to_rip",
             parse_incoming, s.incoming_file_mode);
  read_token(root, "archive_import_mode", HotFolderImportMode::import_to_new_nest,
             "import_to_new_nest", parse_hotfolder_import_mode, s.archive_import_mode);
  read_token(root, "folder_import_mode", HotFolderImportMode::import_to_new_nest,
             "import_to_new_nest", parse_hotfolder_import_mode, s.folder_import_mode);
  read_bool(root, "pdf_auto_nest_pages", s.pdf_auto_nest_pages);
  read_bool(root, "archive_auto_rip", s.archive_auto_rip);
  read_token(root, "success_source_handling",
             HotFolderSuccessSourceHandling::keep_and_mark_processed, "keep_and_mark_processed",
             parse_handling, s.success_source_handling);
  read_bounded(root, "scan_interval_seconds", 1, s.scan_interval_seconds);
  read_bounded(root, "settle_seconds", 0, s.settle_seconds);
  read_bool(root, "ready_checks_enabled", s.ready_checks_enabled);
  read_bounded(root, "max_files_per_scan", 1, s.max_files_per_scan);
  read_bounded(root, "max_ready_per_scan", 1, s.max_ready_per_scan);
  read_bounded(root, "max_pending_auto_rip_intents", 1, s.max_pending_auto_rip_intents);
  read_bounded(root, "stale_intent_ttl_seconds", 0, s.stale_intent_ttl_seconds);
}

}  // namespace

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

HotFolderSettings load_hotfolder_settings(const std::string& path) {
  HotFolderSettings settings;
  json root;
  std::string error;
  const hotfolder_store::ReadOutcome outcome =
      hotfolder_store::read(path, kHotFolderSettingsReadCap, root, error);
  if (outcome == hotfolder_store::ReadOutcome::missing) return settings;
  if (outcome == hotfolder_store::ReadOutcome::failed) {
    Logger::error(kRecord, ": falling back to defaults for '", path, "': ", error);
    return settings;
  }
  if (!root.is_object()) return settings;
  try {
    read_fields(root, settings);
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
    root["enabled"] = s.enabled;
    root["folder_path"] = s.folder_path;
    root["incoming_file_mode"] = hotfolder_incoming_file_mode_token(s.incoming_file_mode);
    root["archive_import_mode"] = hotfolder_import_mode_token(s.archive_import_mode);
    root["folder_import_mode"] = hotfolder_import_mode_token(s.folder_import_mode);
    root["pdf_auto_nest_pages"] = s.pdf_auto_nest_pages;
    root["archive_auto_rip"] = s.archive_auto_rip;
    root["success_source_handling"] =
        hotfolder_success_source_handling_token(s.success_source_handling);
    root["scan_interval_seconds"] = std::max(s.scan_interval_seconds, 1);
    root["settle_seconds"] = std::max(s.settle_seconds, 0);
    root["ready_checks_enabled"] = s.ready_checks_enabled;
    root["max_files_per_scan"] = std::max(s.max_files_per_scan, 1);
    root["max_ready_per_scan"] = std::max(s.max_ready_per_scan, 1);
    root["max_pending_auto_rip_intents"] = std::max(s.max_pending_auto_rip_intents, 1);
    root["stale_intent_ttl_seconds"] = std::max(s.stale_intent_ttl_seconds, 0);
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
