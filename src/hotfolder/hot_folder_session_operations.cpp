// The GUI hot-folder session's operator actions, the dialogs' operations and diagnostics, and the
// operational snapshot.

#include <exception>
#include <utility>

#include "hotfolder/hot_folder_session.h"
#include "input/import/import_cache.h"

namespace ryn::gui::runtime {

namespace {

// Called just on paths that go on to return false, so a caller's text is left as it was when an
// action succeeds. A null pointer means the caller wants the bool alone.
void set_error(std::string* error, const std::string& text) {
  if (error != nullptr) *error = text;
}

// The eighth telemetry counter.
constexpr std::int32_t kDroppedInvalidCounter = 7;

constexpr std::size_t kDialogHistoryLines = 80;
constexpr std::size_t kSnapshotHistoryLines = 120;
constexpr std::int32_t kOperatorPruneMinAgeSeconds = 60;

// Removes the stale entries of one intent list in a single pass and returns how many went. It is a
// template because the pending list is a deque and the unresolved one a vector. `pending` says
// whether the list's keys are also tracked in pending_intent_keys. With a ttl of 3600, the age
// check is made against the one `now` passed in, so every entry of a pass is judged at the same
// moment.
template <typename Intents>
std::uint64_t drop_stale(Intents& intents, HotFolderRuntime& runtime, std::int64_t now,
                         std::int64_t ttl, bool pending) {
  std::uint64_t count = 0;
  for (auto it = intents.begin(); it != intents.end();) {
    if (hot_folder_intent_is_stale(it->created_at_unix_seconds, now, ttl)) {
      // The key must go before the erase, which destroys the intent that `it` refers to. A key
      // left behind would outlive its intent in pending_intent_keys. Unresolved intents skip this
      // step, as the set follows the pending queue.
      if (pending) runtime.forget_intent_key(*it);
      // erase returns the entry after the removed one, so the loop advances by itself only in the
      // other branch; advancing here as well would skip an entry.
      it = intents.erase(it);
      ++count;
    } else {
      ++it;
    }
  }
  return count;
}

}  // namespace

// A service object can exist without having started, so the pointer alone is not enough. Pause,
// resume and scan need this stricter test, while the resets and the diagnostics work with any
// service that exists.
bool ProductGuiHotFolderSession::service_running() const { return service && service->started(); }

// Sets no time on the event: it goes through record_event, and the record's append_event turns a
// time of 0 or less into the current one.
void ProductGuiHotFolderSession::record_operator_event(HotFolderEventKind kind,
                                                       const std::string& message) {
  HotFolderEvent event;
  event.kind = kind;
  event.message = message;
  record_event(std::move(event));
}

// -- Operator actions --

bool ProductGuiHotFolderSession::pause_service(std::string* error) {
  if (!service_running()) {
    set_error(error, "Hot Folder service is not running.");
    return false;
  }
  // Pausing twice succeeds without a second event, log line or save, so the history holds one
  // entry per real change of state.
  if (service->pause_requested()) return true;
  // The service object stays in place while paused. resume_service asks for a started service, so
  // pausing must not be replaced by stopping and dropping it.
  service->pause();
  const std::string message = "Hot Folder service paused by operator.";
  record_operator_event(HotFolderEventKind::other, message);
  log("[INFO] " + message);
  status("Hot Folder paused.");
  persist_runtime_state();
  return true;
}

bool ProductGuiHotFolderSession::resume_service(std::string* error) {
  if (!service_running()) {
    set_error(error, "Hot Folder service is not running.");
    return false;
  }
  // As with pausing, a service that is not paused is already in the wanted state: no scan is
  // requested and service_resumed is not called.
  if (!service->pause_requested()) return true;
  service->resume();
  // Asks for a scan at once, after the pause is lifted; scan_now refuses a paused service for the
  // same reason that this order matters.
  service->request_scan_now();
  const std::string message = "Hot Folder service resumed by operator.";
  record_operator_event(HotFolderEventKind::other, message);
  log("[INFO] " + message);
  status("Hot Folder resumed.");
  persist_runtime_state();
  // Comes last, when the resumed state has been recorded and its save handed over, so whatever the
  // callback starts finds the session's own work finished.
  if (callbacks.service_resumed) callbacks.service_resumed();
  return true;
}

bool ProductGuiHotFolderSession::scan_now(std::string* error) {
  if (!service_running()) {
    set_error(error, "Hot Folder service is not running.");
    return false;
  }
  // A paused service gives its own error text, distinct from a service that is not running, so the
  // operator knows that resuming is what is needed.
  if (service->pause_requested()) {
    set_error(error, "Hot Folder service is paused.");
    return false;
  }
  service->request_scan_now();
  log("[INFO] Hot Folder scan requested by operator.");
  status("Hot Folder scan requested.");
  return true;
}

bool ProductGuiHotFolderSession::flush_deferred_removals(std::string* error) {
  // Refused during a RIP, since these removals were put off earlier and the RIP may still need the
  // sources. Without a rip_active callback no RIP is assumed.
  if (callbacks.rip_active && callbacks.rip_active()) {
    set_error(error, "Cannot flush deferred removals while RIP is active.");
    return false;
  }
  // Counted before the callback runs, because applying the removals can change these maps. With 3
  // files and 1 archive waiting, the message says files=3, archives=1 whatever the maps hold
  // afterwards.
  const std::size_t files = runtime.deferred_file_removals.size();
  const std::size_t archives = runtime.deferred_archive_removals.size();
  // Nothing waiting counts as success and leaves no trace in the history or the log.
  if (files == 0 && archives == 0) return true;
  if (callbacks.apply_deferred_removals) callbacks.apply_deferred_removals();
  const std::string message = "Hot Folder deferred removals flushed by operator: files=" +
                              std::to_string(files) + ", archives=" + std::to_string(archives) +
                              ".";
  record_operator_event(HotFolderEventKind::other, message);
  log("[INFO] " + message);
  status("Hot Folder deferred removals flushed.");
  persist_runtime_state();
  return true;
}

bool ProductGuiHotFolderSession::drop_stale_intents(std::string* error) {
  const std::int64_t ttl = settings.stale_intent_ttl_seconds;
  // A TTL below 1 switches staleness off, so the action reports an error instead of treating every
  // intent as expired.
  if (ttl < 1) {
    set_error(error, "Stale intent TTL is disabled (0 seconds).");
    return false;
  }
  // One reading of the clock serves both lists, so two intents of the same age get the same
  // verdict.
  const std::int64_t t = now();
  // Pending and unresolved intents are covered; ripping and ripped intents are left alone, as
  // their RIP request was already accepted. If 3 pending and 2 unresolved ones are stale, count is
  // 5, and the counter grows by 5 under a single event.
  std::uint64_t count = drop_stale(runtime.pending_intents, runtime, t, ttl, true);
  count += drop_stale(runtime.unresolved_intents, runtime, t, ttl, false);
  if (count > 0) {
    runtime.add_counter(service.get(), kDroppedInvalidCounter, count);
    const std::string message =
        "Hot Folder stale intents dropped by operator: " + std::to_string(count) + ".";
    record_operator_event(HotFolderEventKind::dropped_invalid, message);
    log("[INFO] " + message);
    status("Dropped stale Hot Folder intents: " + std::to_string(count));
    persist_runtime_state();
  }
  return true;
}

bool ProductGuiHotFolderSession::reset_counters(std::string*) {
  // The service is passed along with the record because to_runtime_state takes the service's
  // counters when there is one. Resetting the record alone would let the old figures be saved and
  // shown again.
  runtime.reset_counters(service.get());
  persist_runtime_state();
  log("[INFO] Hot Folder telemetry counters reset.");
  return true;
}

bool ProductGuiHotFolderSession::reset_perf(std::string*) {
  runtime.reset_performance_stats(service.get());
  persist_runtime_state();
  log("[INFO] Hot Folder performance stats reset.");
  return true;
}

bool ProductGuiHotFolderSession::reset_runtime_diagnostics(std::string*) {
  // Null is fine here: both resets ignore their error argument and return true.
  reset_counters(nullptr);
  reset_perf(nullptr);
  runtime.diagnostics.last_warning_or_error.clear();
  // The service's last warning has to go too, since build_dialog_diagnostics copies the service's
  // status over the record and would bring the old text back.
  if (service) service->reset_runtime_diagnostics();
  // The two resets above have each saved already, but before the last warning was cleared; this
  // save carries the cleared text.
  persist_runtime_state();
  log("[INFO] Hot Folder runtime diagnostics reset.");
  return true;
}

bool ProductGuiHotFolderSession::prune_managed_cache(std::string* error) {
  // The try also covers the prune_keep_keys callback and the reading of the journal, so an
  // exception from any step becomes false with an error text and does not reach the dialog.
  try {
    const std::set<std::string> keep =
        callbacks.prune_keep_keys ? callbacks.prune_keep_keys() : std::set<std::string>{};
    // current_journal gives the service's journal while one runs, which can be ahead of
    // processed_sources; pruning by the session's copy could judge by outdated entries.
    const ManagedImportPruneResult result = prune_hot_folder_managed_imports(
        current_journal(), keep, {}, kOperatorPruneMinAgeSeconds);
    log("[INFO] Managed imports prune result: removed " + std::to_string(result.removed_tmp_dirs) +
        " tmp dir(s), " + std::to_string(result.removed_archive_dirs) + " archive dir(s).");
    return true;
  } catch (...) {
    set_error(error, "Failed to prune managed imports cache.");
    return false;
  }
}

bool ProductGuiHotFolderSession::clear_processed_journal(std::string* error) {
  flush_stores();  // a save of the journal still waiting would bring its marks back
  bool ok = false;
  if (service) {
    ok = service->clear_processed_journal(error);
    // The session's copy is taken from the service whether or not the clear succeeded, so it
    // matches what the service really holds.
    processed_sources = service->processed_sources();
  } else {
    // Without a service the store is given a temporary journal built from the session's copy. The
    // copy itself is emptied after success only, so a failed write leaves the marks in memory in
    // step with the file.
    HotFolderState journal;
    journal.processed_sources = processed_sources;
    ok = clear_processed_journal_store(journal, error);
    if (ok) processed_sources.clear();
  }
  if (!ok) return false;
  log("[INFO] Hot Folder processed journal cleared.");
  return true;
}

HotFolderOperatorBridgeHandlers ProductGuiHotFolderSession::make_operator_bridge_handlers() {
  // The handlers hold a plain pointer. The session can be neither copied nor moved, so its address
  // holds for as long as it lives.
  ProductGuiHotFolderSession* s = this;
  HotFolderOperatorBridgeHandlers h;
  h.pause_service = [s](std::string* e) { return s->pause_service(e); };
  h.resume_service = [s](std::string* e) { return s->resume_service(e); };
  h.flush_deferred_removals = [s](std::string* e) { return s->flush_deferred_removals(e); };
  h.drop_stale_intents = [s](std::string* e) { return s->drop_stale_intents(e); };
  h.scan_now = [s](std::string* e) { return s->scan_now(e); };
  h.reset_counters = [s](std::string* e) { return s->reset_counters(e); };
  h.reset_perf = [s](std::string* e) { return s->reset_perf(e); };
  h.reset_runtime_diagnostics = [s](std::string* e) { return s->reset_runtime_diagnostics(e); };
  h.prune_managed_cache = [s](std::string* e) { return s->prune_managed_cache(e); };
  h.clear_processed_journal = [s](std::string* e) { return s->clear_processed_journal(e); };
  return h;
}

bool ProductGuiHotFolderSession::run_dialog_operator_action(HotFolderOperatorAction action,
                                                            std::string* error) {
  // Dialog actions take the same handler table as the bridge, built anew for each call, so both
  // routes run the same methods. The text shown on failure is the result's message, not one
  // written by the handler straight into `error`.
  const HotFolderOperatorActionResult result =
      run_hot_folder_action(action, make_operator_bridge_handlers());
  if (!result.ok && error != nullptr) *error = result.message;
  return result.ok;
}

// -- Dialog operations --

HotFolderDialogDiagnostics ProductGuiHotFolderSession::build_dialog_diagnostics() {
  // Works in two layers: the record and the settings fill the view first, then an existing service
  // overwrites what it knows better. With no service, the dialog therefore still shows the last
  // known scan figures.
  HotFolderDialogDiagnostics d;
  HotFolderScanDiagnostics& mirror = runtime.diagnostics;
  d.watched_path = settings.folder_path;
  d.processed_entries_count = processed_sources.size();
  d.last_scan_unix_seconds = mirror.last_scan_unix_seconds;
  d.last_scan_duration_ms = mirror.last_scan_duration_ms;
  d.avg_scan_duration_ms = mirror.avg_scan_duration_ms;
  d.scan_pass_count = mirror.scan_pass_count;
  d.files_enumerated_last_scan = mirror.files_enumerated_last_scan;
  d.files_processed_last_scan = mirror.files_processed_last_scan;
  d.ready_emitted_last_scan = mirror.ready_emitted_last_scan;
  d.deferred_by_limits_last_scan = mirror.deferred_by_limits_last_scan;
  d.deferred_by_limits_total = mirror.deferred_by_limits_total;
  d.path_available = mirror.path_available;
  d.last_warning_or_error = mirror.last_warning_or_error;
  d.telemetry = runtime.telemetry;
  // Unresolved intents count as pending here, as in the snapshot: 4 pending and 1 unresolved show
  // as 5. Ripping intents are not included.
  d.pending_intents_count = runtime.pending_intents.size() + runtime.unresolved_intents.size();
  d.deferred_file_removals_count = runtime.deferred_file_removals.size();
  d.deferred_archive_removals_count = runtime.deferred_archive_removals.size();
  d.dropped_by_limits_total = runtime.dropped_by_limits_total;
  d.max_files_per_scan = settings.max_files_per_scan;
  d.max_ready_per_scan = settings.max_ready_per_scan;
  d.max_pending_auto_rip_intents = settings.max_pending_auto_rip_intents;
  d.stale_intent_ttl_seconds = settings.stale_intent_ttl_seconds;
  d.history_text = format_hot_folder_history_text(runtime.history.events, kDialogHistoryLines);
  if (d.history_text.empty()) d.history_text = "No Hot Folder events yet.";
  if (service) {
    const HotFolderServiceStatus st = service->status();
    d.running = st.running;
    d.paused = st.paused;
    // An empty path from the service leaves the folder from the settings on display.
    if (!st.watched_path.empty()) d.watched_path = st.watched_path;
    d.last_scan_unix_seconds = st.last_scan_unix_seconds;
    d.processed_entries_count = st.processed_entries_count;
    d.pending_candidates_count = st.pending_candidates_count;
    d.last_scan_duration_ms = st.last_scan_duration_ms;
    d.avg_scan_duration_ms = st.avg_scan_duration_ms;
    d.scan_pass_count = st.scan_pass_count;
    d.files_enumerated_last_scan = st.files_enumerated_last_scan;
    d.files_processed_last_scan = st.files_processed_last_scan;
    d.ready_emitted_last_scan = st.ready_emitted_last_scan;
    d.deferred_by_limits_last_scan = st.deferred_by_limits_last_scan;
    d.deferred_by_limits_total = st.deferred_by_limits_total;
    d.path_available = st.path_available;
    d.last_warning_or_error = st.last_warning_or_error;
    d.held_by = st.held_by;
    d.lock_refusal = st.lock_refusal;
    d.telemetry = st.telemetry;
    // The next persisted runtime state holds the latest figures.
    mirror.last_scan_unix_seconds = st.last_scan_unix_seconds;
    mirror.last_scan_duration_ms = st.last_scan_duration_ms;
    mirror.avg_scan_duration_ms = st.avg_scan_duration_ms;
    mirror.scan_pass_count = st.scan_pass_count;
    mirror.files_enumerated_last_scan = st.files_enumerated_last_scan;
    mirror.files_processed_last_scan = st.files_processed_last_scan;
    mirror.ready_emitted_last_scan = st.ready_emitted_last_scan;
    mirror.deferred_by_limits_last_scan = st.deferred_by_limits_last_scan;
    mirror.deferred_by_limits_total = st.deferred_by_limits_total;
    mirror.path_available = st.path_available;
    mirror.last_warning_or_error = st.last_warning_or_error;
    // Scan figures and counters are copied back so that the record still has them once the service
    // is dropped and this method or the snapshot must rely on the record alone.
    runtime.telemetry = st.telemetry;
  }
  return d;
}

bool ProductGuiHotFolderSession::clear_history(std::string* error) {
  runtime.history.clear();
  flush_stores();  // a save of the history still waiting would bring it back
  // The in-memory events are already gone at this point, so false speaks of the file alone.
  if (!clear_hot_folder_history_file("")) {
    set_error(error, "Failed to clear hotfolder_history.json");
    return false;
  }
  log("[INFO] Hot Folder history cleared.");
  return true;
}

HotFolderDialogOps ProductGuiHotFolderSession::make_dialog_ops(
    ProductGuiHotFolderOutputContext context) {
  using A = HotFolderOperatorAction;
  ProductGuiHotFolderSession* s = this;
  // Makes one closure per action. The action is captured by value, as the returned closure
  // outlives this call and its parameter.
  auto action = [s](A a) {
    return [s, a](std::string* error) { return s->run_dialog_operator_action(a, error); };
  };
  HotFolderDialogOps ops;
  ops.diagnostics = [s] { return s->build_dialog_diagnostics(); };
  ops.pause_service = action(A::pause_service);
  ops.resume_service = action(A::resume_service);
  ops.scan_now = action(A::scan_now);
  ops.clear_processed_journal = action(A::clear_processed_journal);
  ops.prune_managed_cache = action(A::prune_managed_cache);
  ops.flush_deferred_removals = action(A::flush_deferred_removals);
  ops.drop_stale_intents = action(A::drop_stale_intents);
  ops.reset_counters = action(A::reset_counters);
  ops.reset_perf = action(A::reset_perf);
  ops.reset_runtime_diagnostics = action(A::reset_runtime_diagnostics);
  // Bound directly to the method, since the operator handler table above has no entry for the
  // history.
  ops.clear_history = [s](std::string* error) { return s->clear_history(error); };
  ops.managed_imports_path = [] { return managed_import_cache_root(); };
  // The output context is copied into the closure, so the snapshot shows the output folder as it
  // stood when the dialog opened, while the session's own state is read afresh at each call.
  ops.snapshot_text = [s, context] {
    return format_hot_folder_snapshot_text(s->build_operational_snapshot(context));
  };
  ops.snapshot_json = [s, context] {
    return build_hot_folder_snapshot_json(s->build_operational_snapshot(context));
  };
  return ops;
}

// -- Operational snapshot --

HotFolderOperationalSnapshot ProductGuiHotFolderSession::build_operational_snapshot(
    const ProductGuiHotFolderOutputContext& context) const {
  // Being const, this leaves the record as it is, unlike build_dialog_diagnostics, which refreshes
  // it from the service.
  HotFolderOperationalSnapshot snap;
  snap.settings = settings;
  HotFolderSnapshotOutputPolicy& policy = snap.output_policy;
  policy.custom_output_folder_enabled = context.custom_output_folder_enabled;
  // The flag decides first: a custom path that is set but not enabled is ignored. Enabled with an
  // empty path gives a visible marker in place of a blank folder name.
  if (!context.custom_output_folder_enabled) {
    policy.effective_output_folder = "(source-adjacent)";
  } else if (context.custom_output_folder_path.empty()) {
    policy.effective_output_folder = "(invalid: empty custom folder)";
  } else {
    policy.effective_output_folder = context.custom_output_folder_path;
  }
  policy.latest_resolved_output_entries.assign(runtime.recent_resolved_outputs.begin(),
                                               runtime.recent_resolved_outputs.end());
  for (const HotFolderResolvedOutput& output : policy.latest_resolved_output_entries) {
    if (!output.output_path.empty()) policy.latest_resolved_outputs.push_back(output.output_path);
  }
  snap.pending_intent_count = runtime.pending_intents.size() + runtime.unresolved_intents.size();
  snap.deferred_file_removal_count = runtime.deferred_file_removals.size();
  snap.deferred_archive_removal_count = runtime.deferred_archive_removals.size();
  snap.dropped_by_limits_total = runtime.dropped_by_limits_total;
  snap.history_text = format_hot_folder_history_text(runtime.history.events, kSnapshotHistoryLines);
  if (snap.history_text.empty()) snap.history_text = "(no events)";
  // The whole event list goes along here, while history_text is built with the limit of
  // kSnapshotHistoryLines.
  snap.recent_history = runtime.history.events;
  auto intent_item = [](const HotFolderAutoRipIntent& intent) {
    // Kind 1 becomes "nest"; any other value, including an unknown one, becomes "loose_file".
    return HotFolderSnapshotWorkItem{is_nest_intent_kind(intent.kind) ? "nest" : "loose_file",
                                     intent.id, intent.created_at_unix_seconds,
                                     intent.source_snapshot};
  };
  // Pending first, then unresolved, so the number of details equals pending_intent_count.
  for (const HotFolderAutoRipIntent& i : runtime.pending_intents) {
    snap.pending_intent_details.push_back(intent_item(i));
  }
  for (const HotFolderAutoRipIntent& i : runtime.unresolved_intents) {
    snap.pending_intent_details.push_back(intent_item(i));
  }
  for (const auto& [key, source] : runtime.deferred_file_removals) {
    // The map key serves as the item's id. The time is 0 because the deferred maps keep a source
    // snapshot per key and no time of their own beside it.
    snap.deferred_removal_details.push_back({"file", key, 0, source});
  }
  for (const auto& [key, source] : runtime.deferred_archive_removals) {
    snap.deferred_removal_details.push_back({"archive", key, 0, source});
  }
  if (service) {
    // A service's status is taken whole. The other branch must fill the same structure field by
    // field from the record, so a figure added to the status needs a line there too.
    snap.diagnostics = service->status();
  } else {
    HotFolderServiceStatus& d = snap.diagnostics;
    const HotFolderScanDiagnostics& m = runtime.diagnostics;
    d.running = false;
    d.paused = false;
    d.watched_path = settings.folder_path;
    d.processed_entries_count = processed_sources.size();
    // Candidates are known to a service alone; the record keeps no count of them, hence 0.
    d.pending_candidates_count = 0;
    d.last_scan_unix_seconds = m.last_scan_unix_seconds;
    d.last_scan_duration_ms = m.last_scan_duration_ms;
    d.avg_scan_duration_ms = m.avg_scan_duration_ms;
    d.scan_pass_count = m.scan_pass_count;
    d.files_enumerated_last_scan = m.files_enumerated_last_scan;
    d.files_processed_last_scan = m.files_processed_last_scan;
    d.ready_emitted_last_scan = m.ready_emitted_last_scan;
    d.deferred_by_limits_last_scan = m.deferred_by_limits_last_scan;
    d.deferred_by_limits_total = m.deferred_by_limits_total;
    d.path_available = m.path_available;
    d.last_warning_or_error = m.last_warning_or_error;
    d.telemetry = runtime.telemetry;
  }
  return snap;
}

}  // namespace ryn::gui::runtime
