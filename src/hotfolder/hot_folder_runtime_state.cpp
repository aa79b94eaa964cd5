/*
 * Turns the hot folder's runtime state into JSON and back, and picks from a state the work that
 * may be resumed. Loading reads the file into a JSON tree and fills a default state from it piece
 * by piece; saving builds the whole tree first and then hands it to the store's writer. Readers
 * and writers must use the same key names, since a key changed on one side alone would not come
 * back. Loading checks neither age nor source: filter_restorable_hotfolder_work does that, with
 * the clock and limit its caller gives.
 */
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
// Names this record at the head of its log lines, and to the store's writer.
constexpr const char* kRecord = "HotFolderRuntimeState";

using hotfolder_store::read_list;
using hotfolder_store::Values;

// Starts from a default snapshot and fills it field by field, so a field that is not taken keeps
// its default and the rest are still read.
SourceIdentitySnapshot read_source_snapshot(const Values& values) {
  SourceIdentitySnapshot snapshot;
  values.take_bool("source_backed", snapshot.source_backed);
  std::string kind;
  if (values.take_string("kind", kind)) {
    // Any string other than "zip_archive" reads as an image file; without a string here the
    // snapshot's default kind stays.
    snapshot.kind =
        kind == "zip_archive" ? SourceIdentityKind::zip_archive : SourceIdentityKind::image_file;
  }
  values.take_string("normalized_path", snapshot.normalized_path);
  std::uint64_t size = 0;
  values.take_count("size_bytes", size);
  // The file's count is unsigned and the snapshot's size is signed. The clamp keeps a huge count
  // from turning negative: 9223372036854775808 becomes 9223372036854775807.
  snapshot.size_bytes = size > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX
                                                                     : static_cast<std::int64_t>(size);
  values.take_integer("last_write_unix_seconds", snapshot.last_write_unix_seconds);
  values.take_string("fingerprint", snapshot.fingerprint);
  values.take_string("content_signature", snapshot.content_signature);
  return snapshot;
}

// The snapshot under `key` of an entry.
SourceIdentitySnapshot read_entry_snapshot(const Values& entry, const char* key) {
  // The key is added to the entry's own position text, so a message about a nested value also
  // names the entry it lies in.
  return read_source_snapshot(
      Values(entry.object(key), entry.report(), entry.where() + key + ": "));
}

void read_diagnostics(const Values& values, HotFolderScanDiagnostics& d) {
  values.take_integer("last_scan_unix_seconds", d.last_scan_unix_seconds);
  values.take_number("last_scan_duration_ms", d.last_scan_duration_ms);
  values.take_number("avg_scan_duration_ms", d.avg_scan_duration_ms);
  values.take_count("scan_pass_count", d.scan_pass_count);
  values.take_count("files_enumerated_last_scan", d.files_enumerated_last_scan);
  values.take_count("files_processed_last_scan", d.files_processed_last_scan);
  values.take_count("ready_emitted_last_scan", d.ready_emitted_last_scan);
  values.take_count("deferred_by_limits_last_scan", d.deferred_by_limits_last_scan);
  values.take_count("deferred_by_limits_total", d.deferred_by_limits_total);
  values.take_count("dropped_by_limits_total", d.dropped_by_limits_total);
  values.take_bool("path_available", d.path_available);
  values.take_string("last_warning_or_error", d.last_warning_or_error);
}

// Serves both removal lists, which differ only in the name their key is stored under: "file_id"
// for rows, "archive_fingerprint" for archives. removals_to_json has to be given the same name for
// the same list.
void read_removals(const Values& root, const char* list_key, const char* key_name,
                   std::vector<HotFolderDeferredRemoval>& out) {
  read_list(root, list_key, [&](const Values& element) {
    HotFolderDeferredRemoval removal;
    element.take_string(key_name, removal.key);
    element.take_integer("created_at_unix_seconds", removal.created_at_unix_seconds);
    removal.source_snapshot = read_entry_snapshot(element, "source_snapshot");
    out.push_back(std::move(removal));
  });
}

// Intents in queue order; one of a kind this version does not know is left out.
void read_intents(const Values& root, const char* key, std::vector<HotFolderAutoRipIntent>& intents) {
  read_list(root, key, [&](const Values& element) {
    HotFolderAutoRipIntent intent;
    // "nest" or "loose_file" as written, or none (a loose file). Any other kind is not known to
    // this version: run as a file it could RIP what was never meant to be, so it is left out.
    if (const json* kind = element.get("kind")) {
      // is_string has to come first, because get_ref throws when the value holds another type, and
      // that would end the reading of the whole state instead of leaving out one intent.
      const bool nest = kind->is_string() && kind->get_ref<const std::string&>() == "nest";
      if (!nest && !(kind->is_string() && kind->get_ref<const std::string&>() == "loose_file")) {
        const std::string text =
            "'kind' is " +
            (kind->is_string() ? "the unknown kind '" + kind->get<std::string>() + "'"
                               : hotfolder_store::describe_value(*kind) + ", not a kind") +
            "; the intent is left out";
        // The same words go to the log and to the entry's note, so the two accounts of a left-out
        // intent agree.
        Logger::warn(kRecord, ": ", element.where(), text, ".");
        element.note(text);
        // Ends the callback for this element only, before anything is added to the list.
        return;
      }
      intent.kind = nest ? 1 : 0;
    }
    element.take_string("id", intent.id);
    element.take_integer("created_at_unix_seconds", intent.created_at_unix_seconds);
    intent.source_snapshot = read_entry_snapshot(element, "source_snapshot");
    intents.push_back(std::move(intent));
  });
}

// Fills the caller's state in place rather than returning a new one, so that if something throws
// midway, what was read up to then is kept.
void read_state(const Values& root, HotFolderRuntimeState& state) {
  root.take_integer("saved_at_unix_seconds", state.saved_at_unix_seconds);
  const Values telemetry(root.object("telemetry"), root.report(), "telemetry: ");
  for (std::int32_t i = 0; i < HotFolderTelemetryCounters::kCount; ++i) {
    // name(i) and at(i) must speak of the same counter for every index;
    // hotfolder_telemetry_counters_to_json relies on the same pairing when it writes.
    telemetry.take_count(HotFolderTelemetryCounters::name(i), *state.telemetry.at(i));
  }
  read_diagnostics(Values(root.object("diagnostics"), root.report(), "diagnostics: "),
                   state.diagnostics);
  read_list(root, "recent_resolved_outputs", [&](const Values& element) {
    HotFolderResolvedOutput output;
    element.take_integer("unix_seconds", output.unix_seconds);
    element.take_string("source_label", output.source_label);
    element.take_string("output_path", output.output_path);
    element.take_bool("deconflict_applied", output.deconflict_applied);
    // An entry without a path is dropped before it is added, so it cannot push a usable one out of
    // the capped list.
    if (output.output_path.empty()) return;
    state.recent_resolved_outputs.push_back(std::move(output));
    // Entries come oldest first, so the front one goes. With 42 usable entries in the file, adding
    // the 41st removes the first and adding the 42nd removes the second, which leaves the 3rd to
    // the 42nd.
    if (state.recent_resolved_outputs.size() > kHotFolderRecentOutputsCap) {
      state.recent_resolved_outputs.erase(state.recent_resolved_outputs.begin());
    }
  });
  read_intents(root, "pending_intents", state.pending_intents);
  read_intents(root, "ripped_intents", state.ripped_intents);
  read_removals(root, "deferred_file_removals", "file_id", state.deferred_file_removals);
  read_removals(root, "deferred_archive_removals", "archive_fingerprint",
                state.deferred_archive_removals);
}

// The counterpart of read_intents, in the same order: kind 1 is written as "nest" and any other
// number as "loose_file", the two words the reader accepts.
json intents_to_json(const std::vector<HotFolderAutoRipIntent>& intents) {
  json list = json::array();
  for (const HotFolderAutoRipIntent& intent : intents) {
    json object = json::object();
    object["kind"] = intent.kind == 1 ? "nest" : "loose_file";
    object["id"] = intent.id;
    object["created_at_unix_seconds"] = intent.created_at_unix_seconds;
    object["source_snapshot"] = source_identity_to_json(intent.source_snapshot);
    list.push_back(std::move(object));
  }
  return list;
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

// The counterpart of read_state: a field added here needs its reader there, or it is lost at the
// next load.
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
  // Skips the oldest entries above the cap without changing the state: with 45 outputs, first is 5
  // and indices 5 to 44 are written. The size is compared before subtracting because the
  // difference is unsigned and would wrap round for a shorter list.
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
  root["pending_intents"] = intents_to_json(state.pending_intents);
  root["ripped_intents"] = intents_to_json(state.ripped_intents);
  root["deferred_file_removals"] = removals_to_json(state.deferred_file_removals, "file_id");
  root["deferred_archive_removals"] =
      removals_to_json(state.deferred_archive_removals, "archive_fingerprint");
  return root;
}

// The classification of a source-backed snapshot now.
bool invalidated(const SourceIdentitySnapshot& snapshot, const HotFolderSourceValidator& validator) {
  // The validator is tested before it is called, since calling an empty std::function throws.
  const SourceValidityResult validity = validator ? validator(snapshot) : validate_source(snapshot);
  return classify_source_state(validity).invalidated;
}

}  // namespace

std::string hotfolder_runtime_state_path() {
  return derive_sibling_store_path(rip_settings_path(), "settings.json",
                                   "hotfolder_runtime_state.json");
}

// Whatever happens, the caller gets a usable state: the defaults, or the defaults overlaid with
// what could be read.
HotFolderRuntimeState load_hotfolder_runtime_state(const std::string& path,
                                                   HotFolderStoreReport* report) {
  HotFolderRuntimeState state;
  json root;
  std::string error;
  const hotfolder_store::ReadOutcome outcome =
      hotfolder_store::read(path, kHotFolderRuntimeStateReadCap, root, error, report);
  if (outcome == hotfolder_store::ReadOutcome::missing) return state;
  if (outcome == hotfolder_store::ReadOutcome::failed) {
    Logger::error(kRecord, ": falling back to defaults for '", path, "': ", error);
    return state;
  }
  // Valid JSON can still be a list or a bare value, which has no keys to read. This is told
  // through the report alone, and only when the caller passed one.
  if (!root.is_object()) {
    if (report != nullptr) {
      report->replaced.push_back("the file holds " + hotfolder_store::describe_value(root) +
                                 ", not an object; the runtime state starts empty");
    }
    return state;
  }
  // An exception stops the reading but not the load: fields already filled in stay, and those not
  // reached keep their defaults.
  try {
    read_state(Values(&root, report), state);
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
  // The tree is complete before the writer is called, so a failure while building it returns false
  // with the file not yet touched.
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

// Copies the entries that pass into a new result and leaves the state as it was. ripped_intents
// are neither checked nor carried over here, so a caller that needs them takes them from the state
// itself.
HotFolderRestorableWork filter_restorable_hotfolder_work(const HotFolderRuntimeState& state,
                                                         std::int64_t now_unix_seconds,
                                                         std::int64_t ttl_seconds,
                                                         const HotFolderSourceValidator& validator) {
  HotFolderRestorableWork work;
  // A negative limit counts as 0, and with 0 nothing is dropped for its age. With a limit of 3600,
  // an entry created at 1000 is still kept at 4600 and is stale from 4601.
  const std::int64_t ttl = ttl_seconds < 0 ? 0 : ttl_seconds;
  for (const HotFolderAutoRipIntent& intent : state.pending_intents) {
    // Age is checked first, so an entry that is both too old and invalid is counted once, as
    // stale, and its source is not validated. An intent whose snapshot is not source-backed skips
    // the source check and is kept unless stale.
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
        // Here invalid_count goes up because the source was found valid, the reverse of its
        // meaning for intents.
        ++work.invalid_count;
      } else {
        out.push_back(removal);
      }
    }
  };
  // Both calls add to the same two counters as the intents above, so the counts cover all three
  // lists together.
  filter_removals(state.deferred_file_removals, work.deferred_file_removals);
  filter_removals(state.deferred_archive_removals, work.deferred_archive_removals);
  return work;
}

// Writes every counter, zeros included, under the name that read_state looks it up by.
json hotfolder_telemetry_counters_to_json(const HotFolderTelemetryCounters& counters) {
  json object = json::object();
  for (std::int32_t i = 0; i < HotFolderTelemetryCounters::kCount; ++i) {
    object[HotFolderTelemetryCounters::name(i)] = *counters.at(i);
  }
  return object;
}

}  // namespace ryn
