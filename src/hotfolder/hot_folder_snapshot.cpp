#include "hotfolder/hot_folder_snapshot.h"

#include <charconv>
#include <ctime>

#include <nlohmann/json.hpp>

#include "hotfolder/hot_folder_setting_fields.h"

namespace ryn {

namespace {

// Two digits after the point, whatever the process locale says.
std::string fixed2(double value) {
  char text[64];
  const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 2);
  if (result.ec != std::errc()) return "0.00";
  return std::string(text, result.ptr);
}

// A setting's value in the snapshot's text: a choice as its token, a flag as true or false.
std::string setting_text(const HotFolderSettings& s, const HotFolderSettingField& field) {
  const nlohmann::json value = hotfolder_setting_json(s, field, false);
  return value.is_string() ? value.get<std::string>() : value.dump();
}

const std::string& or_dash(const std::string& text) {
  static const std::string dash = "-";
  return text.empty() ? dash : text;
}

nlohmann::json work_item_to_json(const HotFolderSnapshotWorkItem& item) {
  nlohmann::json object = nlohmann::json::object();
  object["kind"] = item.kind;
  object["id"] = item.id;
  object["created_at_unix_seconds"] = item.created_at_unix_seconds;
  object["source_snapshot"] = snapshot_source_to_json(item.source_snapshot);
  return object;
}

nlohmann::json work_items_to_json(const std::vector<HotFolderSnapshotWorkItem>& items) {
  nlohmann::json array = nlohmann::json::array();
  for (const HotFolderSnapshotWorkItem& item : items) array.push_back(work_item_to_json(item));
  return array;
}

}  // namespace

std::string format_snapshot_local_time(std::int64_t unix_seconds) {
  if (unix_seconds <= 0) return "-";
  const std::time_t seconds = static_cast<std::time_t>(unix_seconds);
  std::tm local{};
  if (localtime_r(&seconds, &local) == nullptr) return "-";
  char text[64];
  // Numeric fields only: the text does not depend on the process locale.
  const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  if (length == 0) return "-";
  return std::string(text, length);
}

std::string format_hot_folder_snapshot_text(const HotFolderOperationalSnapshot& snapshot) {
  const HotFolderServiceStatus& d = snapshot.diagnostics;
  const HotFolderSettings& s = snapshot.settings;
  std::string out;
  auto line = [&out](const std::string& text) {
    out += text;
    out += '\n';
  };
  auto number = [](std::uint64_t value) { return std::to_string(value); };
  line("Hot Folder Operational Snapshot");
  line("================================");
  line(std::string("Service state: ") + (!d.running ? "stopped" : d.paused ? "paused" : "running"));
  line("Watched path: " + or_dash(d.watched_path));
  line(std::string("Path available: ") + (d.path_available ? "yes" : "no"));
  line("Last scan: " + format_snapshot_local_time(d.last_scan_unix_seconds));
  line("Last scan duration ms: " + fixed2(d.last_scan_duration_ms));
  line("Average scan duration ms: " + fixed2(d.avg_scan_duration_ms));
  line("Files enumerated (last): " + number(d.files_enumerated_last_scan));
  line("Files processed (last): " + number(d.files_processed_last_scan));
  line("Ready emitted (last): " + number(d.ready_emitted_last_scan));
  line("Deferred by limits (last): " + number(d.deferred_by_limits_last_scan));
  line("Deferred by limits (total): " + number(d.deferred_by_limits_total));
  line("Pending candidates: " + number(d.pending_candidates_count));
  line("Processed journal entries: " + number(d.processed_entries_count));
  line("Pending intents: " + number(snapshot.pending_intent_count));
  line("Dropped by limits (total): " + number(snapshot.dropped_by_limits_total));
  line("Deferred removals (files): " + number(snapshot.deferred_file_removal_count));
  line("Deferred removals (archives): " + number(snapshot.deferred_archive_removal_count));
  line(std::string("Output policy mode: ") +
       (snapshot.output_policy.custom_output_folder_enabled ? "custom-folder" : "source-adjacent"));
  line("Effective output folder: " + or_dash(snapshot.output_policy.effective_output_folder));
  line("");
  line("Settings");
  line("--------");
  for (const HotFolderSettingField& field : hotfolder_setting_fields()) {
    if (field.snapshot_label != nullptr) {
      line(std::string(field.snapshot_label) + ": " + setting_text(s, field));
    }
  }
  line("");
  line("Telemetry Counters");
  line("------------------");
  const HotFolderTelemetryCounters& t = d.telemetry;
  line("detected=" + number(t.detected) + " imported=" + number(t.imported) +
       " queued_for_rip=" + number(t.queued_for_rip) + " processed=" + number(t.processed) +
       " deleted_source=" + number(t.deleted_source) +
       " marked_processed=" + number(t.marked_processed) + " deferred=" + number(t.deferred) +
       " dropped_invalid=" + number(t.dropped_invalid) +
       " dropped_duplicate=" + number(t.dropped_duplicate) +
       " zip_not_ready_yet=" + number(t.zip_not_ready_yet) +
       " path_unavailable_events=" + number(t.path_unavailable_events));
  if (!d.last_warning_or_error.empty()) line("Last warning/error: " + d.last_warning_or_error);
  line("");
  line("Latest Resolved Outputs");
  line("-----------------------");
  if (snapshot.output_policy.latest_resolved_output_entries.empty()) line("(none)");
  for (const HotFolderResolvedOutput& entry : snapshot.output_policy.latest_resolved_output_entries) {
    std::string text = format_snapshot_local_time(entry.unix_seconds) + " | " +
                       or_dash(entry.source_label) + " -> " + entry.output_path;
    if (entry.deconflict_applied) text += " (deconflict suffix applied)";
    line(text);
  }
  line("");
  line("Recent History");
  line("--------------");
  line(snapshot.history_text.empty() ? std::string("(no events)") : snapshot.history_text);
  return out;
}

nlohmann::json snapshot_settings_summary_to_json(const HotFolderOperationalSnapshot& snapshot) {
  nlohmann::json object = nlohmann::json::object();
  for (const HotFolderSettingField& field : hotfolder_setting_fields()) {
    if (field.in_snapshot) object[field.key] = hotfolder_setting_json(snapshot.settings, field, false);
  }
  return object;
}

nlohmann::json snapshot_diagnostics_to_json(const HotFolderServiceStatus& d) {
  nlohmann::json object = nlohmann::json::object();
  object["running"] = d.running;
  object["paused"] = d.paused;
  object["watched_path"] = d.watched_path;
  object["path_available"] = d.path_available;
  object["last_scan_unix_seconds"] = d.last_scan_unix_seconds;
  object["last_scan_duration_ms"] = d.last_scan_duration_ms;
  object["avg_scan_duration_ms"] = d.avg_scan_duration_ms;
  object["scan_pass_count"] = d.scan_pass_count;
  object["processed_entries_count"] = d.processed_entries_count;
  object["pending_candidates_count"] = d.pending_candidates_count;
  object["files_enumerated_last_scan"] = d.files_enumerated_last_scan;
  object["files_processed_last_scan"] = d.files_processed_last_scan;
  object["ready_emitted_last_scan"] = d.ready_emitted_last_scan;
  object["deferred_by_limits_last_scan"] = d.deferred_by_limits_last_scan;
  object["deferred_by_limits_total"] = d.deferred_by_limits_total;
  object["last_warning_or_error"] = d.last_warning_or_error;
  object["telemetry_counters"] = hotfolder_telemetry_counters_to_json(d.telemetry);
  return object;
}

nlohmann::json snapshot_output_policy_to_json(const HotFolderSnapshotOutputPolicy& policy) {
  nlohmann::json object = nlohmann::json::object();
  object["custom_output_folder_enabled"] = policy.custom_output_folder_enabled;
  object["effective_output_folder"] = policy.effective_output_folder;
  nlohmann::json entries = nlohmann::json::array();
  for (const HotFolderResolvedOutput& entry : policy.latest_resolved_output_entries) {
    nlohmann::json e = nlohmann::json::object();
    e["unix_seconds"] = entry.unix_seconds;
    e["source_label"] = entry.source_label;
    e["output_path"] = entry.output_path;
    e["deconflict_applied"] = entry.deconflict_applied;
    entries.push_back(std::move(e));
  }
  object["latest_resolved_output_entries"] = std::move(entries);
  nlohmann::json paths = nlohmann::json::array();
  for (const std::string& path : policy.latest_resolved_outputs) paths.push_back(path);
  object["latest_resolved_outputs"] = std::move(paths);
  return object;
}

nlohmann::json snapshot_source_to_json(const SourceIdentitySnapshot& source) {
  nlohmann::json object = nlohmann::json::object();
  object["source_backed"] = source.source_backed;
  object["source_kind"] =
      source.kind == SourceIdentityKind::zip_archive ? "zip_archive" : "image_file";
  object["normalized_path"] = source.normalized_path;
  object["size_bytes"] = static_cast<std::uint64_t>(source.size_bytes < 0 ? 0 : source.size_bytes);
  object["last_write_unix_seconds"] = source.last_write_unix_seconds;
  object["fingerprint"] = source.fingerprint;
  object["content_signature_present"] = !source.content_signature.empty();
  return object;
}

std::string build_hot_folder_snapshot_json(const HotFolderOperationalSnapshot& snapshot) {
  // nlohmann's object keeps its keys in a std::map: byte order whatever the insertion order.
  nlohmann::json root = nlohmann::json::object();
  root["schema_name"] = "ryn.hotfolder.operational_snapshot";
  root["schema_version"] = 1;
  root["settings_summary"] = snapshot_settings_summary_to_json(snapshot);
  root["diagnostics"] = snapshot_diagnostics_to_json(snapshot.diagnostics);
  root["output_policy_summary"] = snapshot_output_policy_to_json(snapshot.output_policy);
  nlohmann::json pending = nlohmann::json::object();
  pending["count"] = snapshot.pending_intent_count;
  pending["details"] = work_items_to_json(snapshot.pending_intent_details);
  root["pending_intents"] = std::move(pending);
  nlohmann::json deferred = nlohmann::json::object();
  deferred["file_count"] = snapshot.deferred_file_removal_count;
  deferred["archive_count"] = snapshot.deferred_archive_removal_count;
  deferred["details"] = work_items_to_json(snapshot.deferred_removal_details);
  root["deferred_removals"] = std::move(deferred);
  root["dropped_by_limits_total"] = snapshot.dropped_by_limits_total;
  nlohmann::json history = nlohmann::json::array();
  for (const HotFolderEvent& event : snapshot.recent_history) {
    history.push_back(hot_folder_event_to_json(event));
  }
  root["recent_history"] = std::move(history);
  root["history_text"] = snapshot.history_text;
  // Paths and messages are expected to be UTF-8; a stray byte becomes U+FFFD instead of throwing.
  return root.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace ryn
