/*
 * Holds the hot folder's state on the program's side: it loads settings, journal, history and
 * runtime state from disk, runs the watching service while the settings ask for it, and stores
 * changes again. The service reports from its worker through callbacks that append to a
 * mutex-guarded inbox and signal it; take_inbox empties that inbox, while the runtime record
 * itself has no lock. Most saves pass through persist_store, which writes in place until a
 * background writer exists and hands over to it from then on. The settings, journal and history
 * must be loaded before sync_service, since a new service is built from them.
 */
#include "hotfolder/hot_folder_session.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <unordered_map>
#include <utility>

#include "core/error_catalogue.h"
#include "core/logger.h"
#include "core/store_faults.h"

namespace ryn::gui::runtime {

namespace {

std::int64_t system_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// dropped_by_limits_total is not copied: to_runtime_state fills it from the runtime record before
// calling this, and that value has to survive.
void copy_scan_figures(const HotFolderServiceStatus& from, HotFolderScanDiagnostics& to) {
  to.last_scan_unix_seconds = from.last_scan_unix_seconds;
  to.last_scan_duration_ms = from.last_scan_duration_ms;
  to.avg_scan_duration_ms = from.avg_scan_duration_ms;
  to.scan_pass_count = from.scan_pass_count;
  to.files_enumerated_last_scan = from.files_enumerated_last_scan;
  to.files_processed_last_scan = from.files_processed_last_scan;
  to.ready_emitted_last_scan = from.ready_emitted_last_scan;
  to.deferred_by_limits_last_scan = from.deferred_by_limits_last_scan;
  to.deferred_by_limits_total = from.deferred_by_limits_total;
  to.path_available = from.path_available;
  to.last_warning_or_error = from.last_warning_or_error;
}

// The archives the history says were dropped as invalid, by path key, with their fingerprint.
std::unordered_map<std::string, std::string> dropped_archives(const HotFolderHistory& history) {
  std::unordered_map<std::string, std::string> out;
  for (const HotFolderEvent& event : history.events) {
    if (event.kind != HotFolderEventKind::dropped_invalid ||
        event.level != HotFolderEventLevel::warning || event.archive_fingerprint.empty()) {
      continue;
    }
    // A path dropped more than once keeps the fingerprint of its last entry in the history.
    out[hot_folder_path_key(event.source_path)] = event.archive_fingerprint;
  }
  return out;
}

}  // namespace

// -- The runtime record --

void HotFolderRuntime::append_event(HotFolderEvent event, std::int64_t now) {
  // A time of zero or below means the event carries none, so it gets the current one.
  if (event.unix_seconds <= 0) event.unix_seconds = now;
  history.append(std::move(event));
}

// Removes the key only; the intent itself stays in whichever list holds it.
void HotFolderRuntime::forget_intent_key(const HotFolderAutoRipIntent& intent) {
  pending_intent_keys.erase(hotfolder_intent_key(intent));
}

// The amount goes both to the record's own telemetry and to the running service, because
// to_runtime_state saves the service's figures while there is one and the record's otherwise. An
// index the telemetry has no counter for is skipped here but still passed on to the service.
void HotFolderRuntime::add_counter(HotFolderService* service, std::int32_t index,
                                   std::uint64_t amount) {
  if (amount == 0) return;
  if (std::uint64_t* counter = telemetry.at(index)) *counter += amount;
  if (service != nullptr) service->add_counter(index, amount);
}

// The keys cover the pending queue only; ripping, ripped and unresolved intents have none here.
void HotFolderRuntime::rebuild_intent_keys() {
  pending_intent_keys.clear();
  for (const HotFolderAutoRipIntent& intent : pending_intents) {
    pending_intent_keys.insert(hotfolder_intent_key(intent));
  }
}

// Both copies are cleared; clearing one alone would let the old counts return with the next saved
// state.
void HotFolderRuntime::reset_counters(HotFolderService* service) {
  telemetry = HotFolderTelemetryCounters{};
  if (service != nullptr) service->reset_counters();
}

void HotFolderRuntime::reset_performance_stats(HotFolderService* service) {
  HotFolderScanDiagnostics& d = diagnostics;
  d.last_scan_unix_seconds = 0;
  d.last_scan_duration_ms = 0.0;
  d.avg_scan_duration_ms = 0.0;
  d.scan_pass_count = 0;
  d.files_enumerated_last_scan = 0;
  d.files_processed_last_scan = 0;
  d.ready_emitted_last_scan = 0;
  d.deferred_by_limits_last_scan = 0;
  d.deferred_by_limits_total = 0;
  d.dropped_by_limits_total = 0;
  // This total is held twice, and to_runtime_state saves this one over the one in the diagnostics,
  // so both go to zero.
  dropped_by_limits_total = 0;
  if (service != nullptr) service->reset_performance_stats();
}

void HotFolderRuntime::set_recent_resolved_outputs(
    const std::vector<HotFolderResolvedOutput>& outputs) {
  recent_resolved_outputs.clear();
  for (const HotFolderResolvedOutput& output : outputs) {
    if (output.output_path.empty()) continue;
    recent_resolved_outputs.push_back(output);
    // Trims from the front, so the newest entries stay: with two outputs more than the cap, the
    // first two are gone at the end.
    while (recent_resolved_outputs.size() > kHotFolderRecentOutputsCap) {
      recent_resolved_outputs.pop_front();
    }
  }
}

// Moves the intent from the ripping list to the ripped one, together with the number of the list
// save that forget_ripped later compares. Returns false and changes nothing when no ripping intent
// has this id.
bool HotFolderRuntime::note_ripped(const std::string& row_id, std::uint64_t list_save) {
  const auto found = std::find_if(ripping_intents.begin(), ripping_intents.end(),
                                  [&row_id](const HotFolderAutoRipIntent& intent) { return intent.id == row_id; });
  if (found == ripping_intents.end()) return false;
  ripped_intents.push_back({std::move(*found), list_save});
  ripping_intents.erase(found);
  return true;
}

// Drops ripped intents whose list save number lies strictly below the written one: an intent noted
// with 4 stays when written is 4 and goes when it is 5. The result says whether something was
// dropped, so whether the state changed.
bool HotFolderRuntime::forget_ripped(std::uint64_t written) {
  return std::erase_if(ripped_intents, [written](const RippedIntent& ripped) { return ripped.list_save < written; }) != 0;
}

// Builds the state to be saved without changing the record. The three intent lists are joined into
// one pending list, so an intent that was being ripped when the program ended is queued again at
// the next start.
HotFolderRuntimeState HotFolderRuntime::to_runtime_state(std::int64_t now,
                                                         const HotFolderService* service) const {
  HotFolderRuntimeState state;
  state.saved_at_unix_seconds = now;
  state.telemetry = telemetry;
  state.diagnostics = diagnostics;
  state.diagnostics.dropped_by_limits_total = dropped_by_limits_total;
  // While a service exists its counters and scan figures are the current ones and replace those of
  // the record.
  if (service != nullptr) {
    const HotFolderServiceStatus status = service->status();
    state.telemetry = status.telemetry;
    copy_scan_figures(status, state.diagnostics);
  }
  // The ripping intents were taken from the queue before the pending ones: first, in their order.
  state.pending_intents = ripping_intents;
  state.pending_intents.insert(state.pending_intents.end(), pending_intents.begin(),
                               pending_intents.end());
  state.pending_intents.insert(state.pending_intents.end(), unresolved_intents.begin(),
                               unresolved_intents.end());
  // The list save number is left out of the saved state; restore_runtime_state puts the largest
  // possible value in its place.
  for (const RippedIntent& ripped : ripped_intents) state.ripped_intents.push_back(ripped.intent);
  // Each removal is stamped with the time of this save, not with the time it was deferred.
  for (const auto& [key, snapshot] : deferred_file_removals) {
    state.deferred_file_removals.push_back({key, snapshot, now});
  }
  for (const auto& [key, snapshot] : deferred_archive_removals) {
    state.deferred_archive_removals.push_back({key, snapshot, now});
  }
  state.recent_resolved_outputs.assign(recent_resolved_outputs.begin(),
                                       recent_resolved_outputs.end());
  return state;
}

// -- The session --

ProductGuiHotFolderSession::ProductGuiHotFolderSession() = default;

// Stops the worker without saving the runtime state; that save belongs to shutdown(), which has to
// run earlier.
ProductGuiHotFolderSession::~ProductGuiHotFolderSession() {
  // The worker and the writer call into the inbox: they go before the inbox does, the writer
  // once everything handed to it is written.
  if (service) service->stop();
  writer_.reset();
}

// A clock set in now_unix_seconds takes the place of the system clock for all times stamped by the
// session.
std::int64_t ProductGuiHotFolderSession::now() const {
  return now_unix_seconds ? now_unix_seconds() : system_now();
}

void ProductGuiHotFolderSession::log(const std::string& line) const {
  if (callbacks.log_line) callbacks.log_line(line);
}

void ProductGuiHotFolderSession::status(const std::string& text) const {
  if (callbacks.status_text) callbacks.status_text(text);
}

namespace {

// What became of a file that could not be read, to end its line: " The file was kept as
// '<copy>'." or, for one left as it is, where the store is saved instead.
std::string keeping_text(const std::string& file, const HotFolderStoreReport& report) {
  if (report.left_as_it_is) {
    const std::string not_set_aside =
        report.not_set_aside.empty() ? "" : " It could not be set aside (" + report.not_set_aside + ").";
    return not_set_aside + " The file is left as it is; this session " +
           (report.saves_to.empty()
                ? "does not save the Hot Folder " + file + " (no name beside it is free)."
                : "saves the Hot Folder " + file + " to '" + report.saves_to + "'.");
  }
  if (report.kept_copy.empty()) return {};
  return std::string(report.set_aside ? " The file was set aside as '" : " The file was kept as '") + report.kept_copy +
         "'.";
}

// The line that names a save an earlier run made beside the file; empty when there is none.
std::string earlier_save_line(const std::string& file, const std::string& path,
                              const HotFolderStoreReport& report) {
  if (report.earlier_save.empty()) return {};
  return "[WARN] The Hot Folder " + file + " saved while '" + path + "' could not be read is in '" +
         report.earlier_save + "'; this start does not read it.";
}

}  // namespace

// Logs in a fixed order: an earlier save beside the file, then why the file could not be read,
// then the single values that were replaced. The consequence is used only in the line for an
// unreadable file, so a caller that has dealt with that case may pass an empty one.
void ProductGuiHotFolderSession::say_store_report(const std::string& file, const std::string& path,
                                                  const HotFolderStoreReport& report,
                                                  const std::string& consequence) const {
  if (const std::string line = earlier_save_line(file, path, report); !line.empty()) log(line);
  if (!report.unreadable.empty()) {
    log("[WARN] Hot Folder " + file + " '" + path + "' " + report.unreadable + "; " + consequence +
        "." + keeping_text(file, report));
  }
  // A few values are named one a line; a file full of them in one line, each named in the log
  // file (core/store_faults.h).
  const std::string prefix = "Hot Folder " + file + " '" + path + "': ";
  if (report.replaced.size() <= StoreFaults::kNamedInLine) {
    for (const std::string& replaced : report.replaced) log("[WARN] " + prefix + replaced + ".");
    return;
  }
  const std::size_t total = report.replaced.size();
  // The first value is quoted in the summary line, so only the others count against the log file's
  // cap. With a cap of 100 and 130 values, one is quoted, 100 go to the log file and 29 are only
  // counted. The subtraction cannot wrap, as the check above lets only a total above zero reach
  // it.
  const std::size_t in_log = std::min(total - 1, StoreFaults::kNamedInLogFile);
  for (std::size_t i = 1; i <= in_log; ++i) Logger::warn(prefix, report.replaced[i], ".");
  std::string line = "[WARN] " + prefix + std::to_string(total) + " values were not taken as saved, the first: " +
                     report.replaced.front() + "; " + std::to_string(in_log) + " more are named in the log file";
  if (in_log + 1 < total) line += ", " + std::to_string(total - 1 - in_log) + " more only counted here";
  log(line + ".");
}

// Loads the settings and the journal of processed sources. Unreadable settings get their own error
// line and status text, because they turn the whole feature off, while an unreadable journal only
// risks a repeated import.
void ProductGuiHotFolderSession::load_settings() {
  const std::string path = hotfolder_settings_path();
  HotFolderStoreReport report;
  settings = load_hotfolder_settings(path, &report);
  if (!report.unreadable.empty()) {
    if (const std::string line = earlier_save_line("settings", path, report); !line.empty()) log(line);
    // Already logged above; cleared so that say_store_report does not log it a second time.
    report.earlier_save.clear();
    // The defaults keep the hot folder off; a save from its settings dialog replaces the file
    // (a copy was kept) or, for a file left as it is, goes beside it.
    log("[ERROR] Hot Folder is off: its settings file '" + path + "' " + report.unreadable +
        ". It stays off until the file is mended and the program restarted, or the Hot Folder is "
        "set up again in its settings." +
        keeping_text("settings", report));
    status("Hot Folder is off: its settings file could not be read.");
    // With this cleared as well, the call below reports only replaced values.
    report.unreadable.clear();
  }
  say_store_report("settings", path, report, "");
  const std::string journal_path = hotfolder_state_path();
  HotFolderStoreReport journal_report;
  processed_sources = load_hotfolder_state(journal_path, &journal_report).processed_sources;
  say_store_report("processed-sources journal", journal_path, journal_report,
                   "a source it recorded as processed may be imported again");
}

void ProductGuiHotFolderSession::load_history() {
  std::vector<HotFolderEvent> events;
  const std::string path = hot_folder_history_path();
  HotFolderStoreReport report;
  // The cap is read at this point, so max_events has to be set before the history is loaded. A
  // failed load returns before the clear below and leaves the history in memory untouched.
  const bool loaded = load_hot_folder_history(events, runtime.history.max_events, path, &report);
  say_store_report("history", path, report, "the history starts empty");
  if (!loaded) return;
  runtime.history.clear();
  for (HotFolderEvent& event : events) runtime.history.append(std::move(event));
}

// Rebuilds the queue, the deferred removals and the counters from the saved state. It reads the
// folder path and the intent lifetime from the settings and asks intent_row_exists about each
// intent, so the settings, the callbacks and the rows must be in place first.
void ProductGuiHotFolderSession::restore_runtime_state() {
  HotFolderRuntime& r = runtime;
  r.pending_intents.clear();
  r.pending_intent_keys.clear();
  r.deferred_file_removals.clear();
  r.deferred_archive_removals.clear();
  r.unresolved_intents.clear();
  r.ripping_intents.clear();
  r.ripped_intents.clear();
  const std::string path = hotfolder_runtime_state_path();
  HotFolderStoreReport report;
  const HotFolderRuntimeState state = load_hotfolder_runtime_state(path, &report);
  say_store_report("runtime state", path, report,
                   "its counters, queue and deferred removals start empty");
  r.telemetry = state.telemetry;
  r.diagnostics = state.diagnostics;
  const bool available = hot_folder_watch_path_available(settings);
  r.startup_root_available = available;
  // The saved availability belongs to the previous run and is replaced by what was found just now.
  r.diagnostics.path_available = available;
  r.dropped_by_limits_total = state.diagnostics.dropped_by_limits_total;
  r.set_recent_resolved_outputs(state.recent_resolved_outputs);
  for (const HotFolderAutoRipIntent& intent : state.ripped_intents) {
    // No number is greater than this one, so forget_ripped leaves restored entries alone whatever
    // it is given.
    r.ripped_intents.push_back({intent, std::numeric_limits<std::uint64_t>::max()});
  }
  // While the folder cannot be reached, a check of the files would find them missing and cost the
  // user the queue. The deferring validator therefore accepts source-backed work unseen until the
  // folder is back.
  const HotFolderSourceValidator validator =
      available ? HotFolderSourceValidator{} : HotFolderSourceValidator{restore_deferral_validator};
  // A negative lifetime in the settings counts as zero.
  const HotFolderRestorableWork work = filter_restorable_hotfolder_work(
      state, now(), std::max<std::int64_t>(settings.stale_intent_ttl_seconds, 0), validator);
  std::uint32_t restored = 0;
  for (const HotFolderAutoRipIntent& intent : work.pending_intents) {
    HotFolderAutoRipIntent copy = intent;
    // The kind is reduced to 1 for nest intents and 0 for the rest before the row is looked up and
    // the key is made.
    copy.kind = is_nest_intent_kind(intent.kind) ? 1 : 0;
    // Without the callback no row counts as found, so source-backed intents become unresolved and
    // the others are dropped.
    if (callbacks.intent_row_exists && callbacks.intent_row_exists(copy)) {
      r.pending_intent_keys.insert(hotfolder_intent_key(copy));
      r.pending_intents.push_back(std::move(copy));
      ++restored;
    } else if (intent.source_snapshot.source_backed) {
      // Kept exactly as saved, with its original kind. to_runtime_state writes it out with the
      // pending intents, so a later start can look for its row again.
      r.unresolved_intents.push_back(intent);
    }
  }
  for (const HotFolderDeferredRemoval& removal : work.deferred_file_removals) {
    // Removals without a key are skipped, and for a repeated key the last snapshot wins.
    if (!removal.key.empty()) r.deferred_file_removals[removal.key] = removal.source_snapshot;
  }
  for (const HotFolderDeferredRemoval& removal : work.deferred_archive_removals) {
    if (!removal.key.empty()) r.deferred_archive_removals[removal.key] = removal.source_snapshot;
  }
  r.rebuild_intent_keys();
  r.restored_intent_count = restored;
  r.restore_stale_count = static_cast<std::uint32_t>(work.stale_count);
  r.restore_invalid_count = static_cast<std::uint32_t>(work.invalid_count);
  r.unresolved_intent_count = static_cast<std::uint32_t>(r.unresolved_intents.size());
  persist_runtime_state();
}

// Brings the service in line with the settings and may be called after each change to them. Being
// enabled without a folder path counts as off.
void ProductGuiHotFolderSession::sync_service() {
  if (settings.enabled && !settings.folder_path.empty()) {
    if (service) {
      service->update_settings(settings);
      // A service that failed to start is kept, so the next call tries it again here.
      if (!service->started()) service->start();
      return;
    }
    HotFolderState journal;
    journal.processed_sources = processed_sources;
    service = service_factory
                  ? service_factory(settings, std::move(journal), inbox_callbacks())
                  : std::make_unique<HotFolderService>(settings, std::move(journal),
                                                       inbox_callbacks(), nullptr);
    // The dropped archives and the listed sources are handed over before start(), so that the
    // worker has them from its first pass.
    service->set_dropped_archives(dropped_archives(runtime.history));
    if (callbacks.listed_sources) {
      // No value means the list is not known yet, which differs from an empty list. The service
      // then waits until list_restored() supplies it.
      if (std::optional<std::vector<HotFolderReadyFile>> listed = callbacks.listed_sources()) {
        service->set_listed_sources(std::move(*listed));
      } else {
        service->wait_for_listed_sources();
      }
    }
    service->start();
    if (service->started()) {
      std::string shown =
          callbacks.display_path ? callbacks.display_path(settings.folder_path) : std::string();
      if (shown.empty()) shown = settings.folder_path;
      log("[INFO] Hot Folder service started: " + shown);
      status("Hot Folder running: " + shown);
    } else {
      const std::string text =
          format_recovery_error(RecoveryErrorFlow::hotfolder, "Hot Folder service failed to start.");
      log("[WARN] " + text);
      status(text);
    }
    return;
  }
  stop_and_drop_service();
}

// Ends the wait begun in sync_service and does nothing if the service is not waiting. If the list
// is still unknown an empty one is passed, so the service does not wait forever.
void ProductGuiHotFolderSession::list_restored() {
  if (!service || !service->waits_for_listed_sources()) return;
  std::optional<std::vector<HotFolderReadyFile>> listed;
  if (callbacks.listed_sources) listed = callbacks.listed_sources();
  service->set_listed_sources(listed ? std::move(*listed) : std::vector<HotFolderReadyFile>{});
}

// The order matters. The worker stops first so that the journal taken from it is final, and the
// state is saved while the service still exists because its counters are read from it. The journal
// copy is what the next service starts with.
void ProductGuiHotFolderSession::stop_and_drop_service() {
  if (!service) return;
  service->stop();
  processed_sources = service->processed_sources();
  persist_runtime_state();
  service.reset();
}

HotFolderServiceCallbacks ProductGuiHotFolderSession::inbox_callbacks() {
  HotFolderServiceCallbacks out;
  // The lock is released before inbox_ready is called, so a receiver that calls take_inbox
  // straight away does not deadlock. The callback runs on the delivering thread, and the captured
  // session must outlive the service.
  auto deliver = [this](auto&& append) {
    {
      std::lock_guard<std::mutex> lock(inbox_mutex_);
      append(inbox_);
    }
    if (callbacks.inbox_ready) callbacks.inbox_ready();
  };
  out.on_log_line = [deliver](const std::string& line) {
    deliver([&](HotFolderSessionInbox& in) { in.log_lines.push_back(line); });
  };
  out.on_event = [deliver](const HotFolderEvent& event) {
    deliver([&](HotFolderSessionInbox& in) { in.events.push_back(event); });
  };
  out.on_ready_file = [deliver](const HotFolderReadyFile& ready) {
    deliver([&](HotFolderSessionInbox& in) { in.ready_files.push_back(ready); });
  };
  out.on_missing_source = [deliver](const HotFolderMissingSource& missing) {
    deliver([&](HotFolderSessionInbox& in) { in.missing_sources.push_back(missing); });
  };
  out.on_ready_folder = [deliver](const HotFolderReadyFolder& ready) {
    deliver([&](HotFolderSessionInbox& in) { in.ready_folders.push_back(ready); });
  };
  out.on_refused_file = [deliver](const HotFolderReadyFile& refused) {
    deliver([&](HotFolderSessionInbox& in) { in.refused_files.push_back(refused); });
  };
  return out;
}

// Swaps in an empty inbox, so the worker is held up only briefly and each entry is handed out
// once. Order is kept within each list but not between lists, such as log lines against events.
HotFolderSessionInbox ProductGuiHotFolderSession::take_inbox() {
  HotFolderSessionInbox taken;
  std::lock_guard<std::mutex> lock(inbox_mutex_);
  std::swap(taken, inbox_);
  return taken;
}

void ProductGuiHotFolderSession::record_event(HotFolderEvent event) {
  // append_event stamps its own copy, so event_recorded below receives the event as it was passed
  // in.
  runtime.append_event(event, now());
  persist_history();
  if (!event.message.empty() && callbacks.event_recorded) callbacks.event_recorded(event);
}

// The write may run later and on another thread, so it must own copies of what it saves. The file
// name is also the name under which the writer tracks failures, as asked for by store_failing.
// Both messages go through the inbox because the writer reports from its own thread.
void ProductGuiHotFolderSession::persist_store(const std::string& file, std::function<bool()> write) {
  const std::string failed = "[WARN] Cannot persist " + file + ".";
  const std::string recovered = "[INFO] Hot Folder: " + file + " saved again after a failed write.";
  auto say_failed = [this, failed] { log_from_worker(failed); };
  auto say_recovered = [this, recovered] { log_from_worker(recovered); };
  if (writer_) {
    writer_->submit(file, std::move(write), std::move(say_failed), std::move(say_recovered));
    return;
  }
  if (write()) return;
  // Said here once; the writer tries it again by itself until the disk takes it (and says so).
  log(failed);
  // Creates the writer, so after one failed write all later saves through persist_store run in the
  // background too.
  write_in_background();
  writer_->retry(file, std::move(write), std::move(say_failed), std::move(say_recovered));
}

void ProductGuiHotFolderSession::persist_history() {
  persist_store("hotfolder_history.json",
                [events = runtime.history.events, cap = runtime.history.max_events] {
                  return save_hot_folder_history(events, cap, "");
                });
}

// The state is captured at the call, but its write waits for the gate that was set at that moment.
// With a writer the wait falls on the writer's thread; without one it blocks the caller.
void ProductGuiHotFolderSession::persist_runtime_state() {
  persist_store("hotfolder_runtime_state.json", [state = runtime_state_snapshot(), gate = runtime_state_gate_] {
    if (gate.valid()) gate.wait();
    return save_hotfolder_runtime_state(state);
  });
}

void ProductGuiHotFolderSession::runtime_state_waits_for(std::shared_future<void> gate) {
  // Applies to saves requested from now on; those already handed over keep the gate they captured.
  // A gate that is ready no longer delays anything.
  runtime_state_gate_ = std::move(gate);
}

// Records sources as processed in one of three ways. With a service and a writer the marks take
// effect in memory at once and true does not mean they are on disk; with a service alone, the
// service marks and reports; with no service, the journal is saved here.
bool ProductGuiHotFolderSession::mark_processed(const std::vector<HotFolderReadyFile>& sources,
                                                std::string& error) {
  if (service && writer_) {
    // The save forces the file and its folder to the disk: under a RIP's writes it took a
    // fifth of a second, once per ripped file, on the window thread.
    HotFolderState journal;
    if (!service->mark_sources_in_force(sources, journal, &error)) return false;
    // Copied before the journal is moved into the write below.
    processed_sources = journal.processed_sources;
    persist_store("hotfolder_state.json",
                  [journal = std::move(journal), save = service->journal_save()] { return save(journal); });
    return true;
  }
  if (service) {
    const bool ok = service->mark_sources_processed(sources, &error);
    // Taken over even on failure, so that the session's copy follows what the service holds.
    processed_sources = service->processed_sources();
    return ok;
  }
  HotFolderState journal;
  journal.processed_sources = processed_sources;
  hotfolder_journal_mark_sources(journal, sources);
  // Saved from a copy first: if the write fails, processed_sources stays as it was and the caller
  // can try again.
  if (!save_hotfolder_state(journal)) {
    error = "Cannot save hotfolder_state.json";
    return false;
  }
  processed_sources = std::move(journal.processed_sources);
  return true;
}

// Repeated calls keep the existing writer along with the saves waiting in it.
void ProductGuiHotFolderSession::write_in_background() {
  if (!writer_) writer_ = std::make_unique<HotFolderStoreWriter>(store_retry);
}

// Without a writer the answer is false, since a failed write in persist_store creates one.
bool ProductGuiHotFolderSession::store_failing(const std::string& file) const {
  return writer_ && writer_->failing(file);
}

// Without a writer there is nothing to wait for, because saves were then made in place.
void ProductGuiHotFolderSession::flush_stores() {
  if (writer_) writer_->flush();
}

// Usable from any thread, unlike log(), which calls log_line directly on the caller's thread. As
// in inbox_callbacks, the lock is released before the signal.
void ProductGuiHotFolderSession::log_from_worker(const std::string& line) {
  {
    std::lock_guard<std::mutex> lock(inbox_mutex_);
    inbox_.log_lines.push_back(line);
  }
  if (callbacks.inbox_ready) callbacks.inbox_ready();
}

void ProductGuiHotFolderSession::record_resolved_outputs(const std::vector<std::string>& output_paths,
                                                         const std::string& source_label,
                                                         bool deconflict_applied) {
  // Read once, so all outputs of one call share the same time.
  const std::int64_t t = now();
  for (const std::string& path : output_paths) {
    if (path.empty()) continue;
    runtime.recent_resolved_outputs.push_back({t, source_label, path, deconflict_applied});
    while (runtime.recent_resolved_outputs.size() > kHotFolderRecentOutputsCap) {
      runtime.recent_resolved_outputs.pop_front();
    }
  }
  // One save covers the whole batch, after the list has been trimmed to its cap.
  persist_runtime_state();
}

HotFolderRuntimeState ProductGuiHotFolderSession::runtime_state_snapshot() const {
  return runtime.to_runtime_state(now(), service.get());
}

// Without a service this saves nothing. Writes already handed to the writer are finished by
// flush_stores() or by the destructor.
void ProductGuiHotFolderSession::shutdown() { stop_and_drop_service(); }

HotFolderState ProductGuiHotFolderSession::current_journal() const {
  HotFolderState journal;
  // A running service marks sources by itself, so its list is preferred and the session's copy
  // serves only when there is none.
  journal.processed_sources = service ? service->processed_sources() : processed_sources;
  return journal;
}

// Judges a snapshot without looking at the disk: source-backed work passes as valid with a note
// that the check was put off, and everything else is not applicable.
SourceValidityResult restore_deferral_validator(const SourceIdentitySnapshot& snapshot) {
  SourceValidityResult result;
  if (snapshot.source_backed) {
    result.status = SourceValidityStatus::valid;
    result.message = "startup root unavailable; source revalidation deferred";
  } else {
    result.status = SourceValidityStatus::not_applicable;
    result.message = "not source-backed";
  }
  return result;
}

}  // namespace ryn::gui::runtime
