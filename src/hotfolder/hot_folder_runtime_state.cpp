#include "hotfolder/hot_folder_runtime_state.h"

#include <nlohmann/json.hpp>

#include "core/logger.h"
#include "hotfolder/hot_folder_settings.h"
#include "hotfolder/source_state.h"
#include "hotfolder/store_io.h"
#include "settings/settings_paths.h"

namespace ryn {

namespace {

using nlohmann::json;
constexpr const char* kRecord = "HotFolderRuntimeState";

void take_string(const json& object, const char* key, std::string& out) {
  const json* v = hotfolder_store::member(object, key);
  if (v != nullptr && v->is_string()) out = v->get<std::string>();
}

void take_integer(const json& object, const char* key, std::int64_t& out) {
  if (const json* v = hotfolder_store::member(object, key)) {
    if (const auto n = hotfolder_store::integer(*v)) out = *n;
  }
}

void take_count(const json& object, const char* key, std::uint64_t& out) {
  if (const json* v = hotfolder_store::member(object, key)) {
    if (const auto n = hotfolder_store::non_negative_integer(*v)) out = *n;
  }
}

void take_double(const json& object, const char* key, double& out) {
  const json* v = hotfolder_store::member(object, key);
  if (v != nullptr && v->is_number()) out = v->get<double>();
}

void take_bool(const json& object, const char* key, bool& out) {
  const json* v = hotfolder_store::member(object, key);
  if (v != nullptr && v->is_boolean()) out = v->get<bool>();
}

SourceIdentitySnapshot read_source_snapshot(const json* value) {
  SourceIdentitySnapshot snapshot;
  if (value == nullptr || !value->is_object()) return snapshot;
  take_bool(*value, "source_backed", snapshot.source_backed);
  if (const json* kind = hotfolder_store::member(*value, "kind"); kind != nullptr && kind->is_string()) {
    snapshot.kind = kind->get_ref<const std::string&>() == "zip_archive"
                        ? SourceIdentityKind::zip_archive
                        : SourceIdentityKind::image_file;
  }
  take_string(*value, "normalized_path", snapshot.normalized_path);
  std::uint64_t size = 0;
  take_count(*value, "size_bytes", size);
  snapshot.size_bytes = size > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX
                                                                     : static_cast<std::int64_t>(size);
  take_integer(*value, "last_write_unix_seconds", snapshot.last_write_unix_seconds);
  take_string(*value, "fingerprint", snapshot.fingerprint);
  take_string(*value, "content_signature", snapshot.content_signature);
  return snapshot;
}

void read_diagnostics(const json& object, HotFolderScanDiagnostics& d) {
  take_integer(object, "last_scan_unix_seconds", d.last_scan_unix_seconds);
  take_double(object, "last_scan_duration_ms", d.last_scan_duration_ms);
  take_double(object, "avg_scan_duration_ms", d.avg_scan_duration_ms);
  take_count(object, "scan_pass_count", d.scan_pass_count);
  take_count(object, "files_enumerated_last_scan", d.files_enumerated_last_scan);
  take_count(object, "files_processed_last_scan", d.files_processed_last_scan);
  take_count(object, "ready_emitted_last_scan", d.ready_emitted_last_scan);
  take_count(object, "deferred_by_limits_last_scan", d.deferred_by_limits_last_scan);
  take_count(object, "deferred_by_limits_total", d.deferred_by_limits_total);
  take_count(object, "dropped_by_limits_total", d.dropped_by_limits_total);
  take_bool(object, "path_available", d.path_available);
  take_string(object, "last_warning_or_error", d.last_warning_or_error);
}

void read_removals(const json& root, const char* list_key, const char* key_name,
                   std::vector<HotFolderDeferredRemoval>& out) {
  const json* list = hotfolder_store::member(root, list_key);
  if (list == nullptr || !list->is_array()) return;
  for (const json& element : *list) {
    if (!element.is_object()) continue;
    HotFolderDeferredRemoval removal;
    take_string(element, key_name, removal.key);
    take_integer(element, "created_at_unix_seconds", removal.created_at_unix_seconds);
    removal.source_snapshot = read_source_snapshot(hotfolder_store::member(element, "source_snapshot"));
    out.push_back(std::move(removal));
  }
}

void read_state(const json& root, HotFolderRuntimeState& state) {
  take_integer(root, "saved_at_unix_seconds", state.saved_at_unix_seconds);
  if (const json* t = hotfolder_store::member(root, "telemetry"); t != nullptr && t->is_object()) {
    for (std::int32_t i = 0; i < HotFolderTelemetryCounters::kCount; ++i) {
      take_count(*t, HotFolderTelemetryCounters::name(i), *state.telemetry.at(i));
    }
  }
  if (const json* d = hotfolder_store::member(root, "diagnostics"); d != nullptr && d->is_object()) {
    read_diagnostics(*d, state.diagnostics);
  }
  if (const json* list = hotfolder_store::member(root, "recent_resolved_outputs");
      list != nullptr && list->is_array()) {
    for (const json& element : *list) {
      HotFolderResolvedOutput output;
      if (element.is_object()) {
        take_integer(element, "unix_seconds", output.unix_seconds);
        take_string(element, "source_label", output.source_label);
        take_string(element, "output_path", output.output_path);
        take_bool(element, "deconflict_applied", output.deconflict_applied);
      }
      if (output.output_path.empty()) continue;
      state.recent_resolved_outputs.push_back(std::move(output));
      if (state.recent_resolved_outputs.size() > kHotFolderRecentOutputsCap) {
        state.recent_resolved_outputs.erase(state.recent_resolved_outputs.begin());
      }
    }
  }
  if (const json* list = hotfolder_store::member(root, "pending_intents");
      list != nullptr && list->is_array()) {
    for (const json& element : *list) {
      if (!element.is_object()) continue;
      HotFolderAutoRipIntent intent;
      const json* kind = hotfolder_store::member(element, "kind");
      intent.kind = kind != nullptr && kind->is_string() && kind->get_ref<const std::string&>() == "nest" ? 1 : 0;
      take_string(element, "id", intent.id);
      take_integer(element, "created_at_unix_seconds", intent.created_at_unix_seconds);
      intent.source_snapshot = read_source_snapshot(hotfolder_store::member(element, "source_snapshot"));
      state.pending_intents.push_back(std::move(intent));
    }
  }
  read_removals(root, "deferred_file_removals", "file_id", state.deferred_file_removals);
  read_removals(root, "deferred_archive_removals", "archive_fingerprint",
                state.deferred_archive_removals);
}

json removals_to_json(const std::vector<HotFolderDeferredRemoval>& removals, const char* key_name) {
  json list = json::array();
  for (const HotFolderDeferredRemoval& removal : removals) {
    json object = json::object();
    object[key_name] = removal.key;
    object["created_at_unix_seconds"] = removal.created_at_unix_seconds;
    object["source_snapshot"] = source_identity_to_json(removal.source_snapshot);
    list.push_back(std::move(object));
  }
  return list;
}

json state_to_json(const HotFolderRuntimeState& state) {
  json root = json::object();
  root["saved_at_unix_seconds"] = state.saved_at_unix_seconds;
  root["telemetry"] = hotfolder_telemetry_counters_to_json(state.telemetry);
  const HotFolderScanDiagnostics& d = state.diagnostics;
  json diagnostics = json::object();
  diagnostics["last_scan_unix_seconds"] = d.last_scan_unix_seconds;
  diagnostics["last_scan_duration_ms"] = d.last_scan_duration_ms;
  diagnostics["avg_scan_duration_ms"] = d.avg_scan_duration_ms;
  diagnostics["scan_pass_count"] = d.scan_pass_count;
  diagnostics["files_enumerated_last_scan"] = d.files_enumerated_last_scan;
  diagnostics["files_processed_last_scan"] = d.files_processed_last_scan;
  diagnostics["ready_emitted_last_scan"] = d.ready_emitted_last_scan;
  diagnostics["deferred_by_limits_last_scan"] = d.deferred_by_limits_last_scan;
  diagnostics["deferred_by_limits_total"] = d.deferred_by_limits_total;
  diagnostics["dropped_by_limits_total"] = d.dropped_by_limits_total;
  diagnostics["path_available"] = d.path_available;
  diagnostics["last_warning_or_error"] = d.last_warning_or_error;
  root["diagnostics"] = std::move(diagnostics);
  json outputs = json::array();
  const std::vector<HotFolderResolvedOutput>& all = state.recent_resolved_outputs;
  const std::size_t first =
      all.size() > kHotFolderRecentOutputsCap ? all.size() - kHotFolderRecentOutputsCap : 0;
  for (std::size_t i = first; i < all.size(); ++i) {
    json object = json::object();
    object["unix_seconds"] = all[i].unix_seconds;
    object["source_label"] = all[i].source_label;
    object["output_path"] = all[i].output_path;
    object["deconflict_applied"] = all[i].deconflict_applied;
    outputs.push_back(std::move(object));
  }
  root["recent_resolved_outputs"] = std::move(outputs);
  json intents = json::array();
  for (const HotFolderAutoRipIntent& intent : state.pending_intents) {
    json object = json::object();
    object["kind"] = intent.kind == 1 ? "nest" : "loose_file";
    object["id"] = intent.id;
    object["created_at_unix_seconds"] = intent.created_at_unix_seconds;
    object["source_snapshot"] = source_identity_to_json(intent.source_snapshot);
    intents.push_back(std::move(object));
  }
  root["pending_intents"] = std::move(intents);
  root["deferred_file_removals"] = removals_to_json(state.deferred_file_removals, "file_id");
  root["deferred_archive_removals"] =
      removals_to_json(state.deferred_archive_removals, "archive_fingerprint");
  return root;
}

// The classification of a source-backed snapshot now.
bool invalidated(const SourceIdentitySnapshot& snapshot, const HotFolderSourceValidator& validator) {
  const SourceValidityResult validity = validator ? validator(snapshot) : validate_source(snapshot);
  return classify_source_state(validity).invalidated;
}

}  // namespace

std::string hotfolder_runtime_state_path() {
  return derive_sibling_store_path(rip_settings_path(), "settings.json",
                                   "hotfolder_runtime_state.json");
}

HotFolderRuntimeState load_hotfolder_runtime_state(const std::string& path) {
  HotFolderRuntimeState state;
  json root;
  std::string error;
  const hotfolder_store::ReadOutcome outcome =
      hotfolder_store::read(path, kHotFolderRuntimeStateReadCap, root, error);
  if (outcome == hotfolder_store::ReadOutcome::missing) return state;
  if (outcome == hotfolder_store::ReadOutcome::failed) {
    Logger::error(kRecord, ": falling back to defaults for '", path, "': ", error);
    return state;
  }
  if (!root.is_object()) return state;
  try {
    read_state(root, state);
  } catch (const std::exception& e) {
    Logger::error(kRecord, ": parse failed for '", path, "': ", e.what());
  } catch (...) {
    Logger::error(kRecord, ": parse failed for '", path, "': unknown error");
  }
  return state;
}

HotFolderRuntimeState load_hotfolder_runtime_state() {
  return load_hotfolder_runtime_state(hotfolder_runtime_state_path());
}

bool save_hotfolder_runtime_state(const std::string& path, const HotFolderRuntimeState& state) {
  json root;
  try {
    root = state_to_json(state);
  } catch (const std::exception& e) {
    Logger::error(kRecord, ": save failed for '", path, "': ", e.what());
    return false;
  }
  return hotfolder_store::write(kRecord, path, root);
}

bool save_hotfolder_runtime_state(const HotFolderRuntimeState& state) {
  return save_hotfolder_runtime_state(hotfolder_runtime_state_path(), state);
}

HotFolderRestorableWork filter_restorable_hotfolder_work(const HotFolderRuntimeState& state,
                                                         std::int64_t now_unix_seconds,
                                                         std::int64_t ttl_seconds,
                                                         const HotFolderSourceValidator& validator) {
  HotFolderRestorableWork work;
  const std::int64_t ttl = ttl_seconds < 0 ? 0 : ttl_seconds;
  for (const HotFolderAutoRipIntent& intent : state.pending_intents) {
    if (hot_folder_intent_is_stale(intent.created_at_unix_seconds, now_unix_seconds, ttl)) {
      ++work.stale_count;
    } else if (intent.source_snapshot.source_backed &&
               invalidated(intent.source_snapshot, validator)) {
      ++work.invalid_count;
    } else {
      work.pending_intents.push_back(intent);
    }
  }
  // A deferred removal waits only while its source is still gone or changed.
  auto filter_removals = [&](const std::vector<HotFolderDeferredRemoval>& in,
                             std::vector<HotFolderDeferredRemoval>& out) {
    for (const HotFolderDeferredRemoval& removal : in) {
      if (hot_folder_intent_is_stale(removal.created_at_unix_seconds, now_unix_seconds, ttl)) {
        ++work.stale_count;
      } else if (removal.source_snapshot.source_backed &&
                 !invalidated(removal.source_snapshot, validator)) {
        ++work.invalid_count;
      } else {
        out.push_back(removal);
      }
    }
  };
  filter_removals(state.deferred_file_removals, work.deferred_file_removals);
  filter_removals(state.deferred_archive_removals, work.deferred_archive_removals);
  return work;
}

json hotfolder_telemetry_counters_to_json(const HotFolderTelemetryCounters& counters) {
  json object = json::object();
  for (std::int32_t i = 0; i < HotFolderTelemetryCounters::kCount; ++i) {
    object[HotFolderTelemetryCounters::name(i)] = *counters.at(i);
  }
  return object;
}

}  // namespace ryn
