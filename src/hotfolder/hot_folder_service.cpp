/*
 * Runs scan passes on one worker thread, hands what they find to the owner's callbacks, and
 * changes the journal of processed sources. The owner's calls meet the worker in two ways: atomic
 * flags ask for stop, pause or a scan, while settings, journal and status are shared under
 * state_mutex_. Each pass works on copies taken under that mutex, scans with no lock held, writes
 * its figures back under the mutex and then makes the callbacks. Journal changes are serialized by
 * a second mutex and reach the scans with the next pass. The free functions below serve dialogs,
 * deletion and cache pruning without needing a service object.
 */
#include "hotfolder/hot_folder_service.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>
#include <unordered_map>

#include "core/logger.h"
#include "core/platform_paths.h"
#include "core/store_access.h"
#include "core/utf8_path.h"
#include "hotfolder/hot_folder_lock.h"
#include "hotfolder/hot_folder_write_watch.h"
#include "input/import/import_cache.h"
#include "input/base/source_identity.h"

namespace ryn {

namespace fs = std::filesystem;

namespace {

// Whole seconds since 1970 for the status block; durations are measured with the steady clock
// instead, which a change of the system time does not disturb.
std::int64_t system_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The last line of a pass that carries a warning or an error.
const std::string* warning_line(const std::vector<std::string>& lines) {
  // Every match overwrites the one before, so the last one wins; null means there was none. The
  // pointer leads into `lines`, so the vector must not change while it is in use.
  const std::string* found = nullptr;
  for (const std::string& line : lines) {
    if (line.find("[WARN]") != std::string::npos || line.find("[ERROR]") != std::string::npos) {
      found = &line;
    }
  }
  return found;
}

// The caller holds state_mutex_. With scan_pass_count back at 0, the next pass starts a fresh
// average. Telemetry, the pending count and the warning text are left alone.
void zero_performance(HotFolderServiceStatus& s) {
  s.last_scan_unix_seconds = 0;
  s.last_scan_duration_ms = 0.0;
  s.avg_scan_duration_ms = 0.0;
  s.scan_pass_count = 0;
  s.files_enumerated_last_scan = 0;
  s.files_processed_last_scan = 0;
  s.ready_emitted_last_scan = 0;
  s.deferred_by_limits_last_scan = 0;
  s.deferred_by_limits_total = 0;
}

}  // namespace

HotFolderService::HotFolderService(HotFolderSettings settings, HotFolderState journal,
                                   HotFolderServiceCallbacks callbacks, SaveState save_state,
                                   HotFolderServiceEnvironment environment)
    : settings_(std::move(settings)),
      journal_(std::move(journal)),
      callbacks_(std::move(callbacks)),
      save_state_(std::move(save_state)),
      environment_(std::move(environment)) {
  // The default captures nothing of the service, so a copy given out by journal_save() still works
  // after the service is gone.
  if (!save_state_) {
    save_state_ = [](const HotFolderState& state) { return save_hotfolder_state(state); };
  }
  status_.watched_path = settings_.folder_path;
  status_.processed_entries_count = journal_.processed_sources.size();
}

// The thread's body holds `this`, so the worker must be joined before the members go.
HotFolderService::~HotFolderService() { stop(); }

// Does nothing when already started. The flags are cleared before the thread exists: a stop
// request left from an earlier stop() would otherwise end the new worker at its first check.
void HotFolderService::start() {
  if (started_.load()) return;
  stop_requested_.store(false);
  scan_now_requested_.store(false);
  pause_requested_.store(false);
  bool ok = false;
  try {
    std::function<void()> body = [this] { run(); };
    if (environment_.start_thread) {
      ok = environment_.start_thread(worker_, std::move(body));
    } else {
      worker_ = std::thread(std::move(body));
      ok = true;
    }
  } catch (...) {
    // std::thread throws when the system gives no thread; the service then simply stays not
    // started.
    ok = false;
  }
  // Stored before the lock is taken. The worker copies started_ into the status under the same
  // lock, so whichever of the two writes last, status_.running ends up right.
  started_.store(ok);
  std::lock_guard<std::mutex> lock(state_mutex_);
  status_.running = ok;
  status_.paused = false;
}

// Ends the wait between passes within one sleep step; a pass under way is finished first,
// callbacks included. Harmless when no worker runs, since joinable() is then false.
void HotFolderService::stop() {
  stop_requested_.store(true);
  // Joined without state_mutex_ held: the worker takes that mutex in every round, so holding it
  // here would leave both waiting for each other.
  if (worker_.joinable()) worker_.join();
  worker_ = std::thread();
  started_.store(false);
  pause_requested_.store(false);
  std::lock_guard<std::mutex> lock(state_mutex_);
  status_.running = false;
  status_.paused = false;
}

// The worker copies the settings when a pass begins, so a pass under way keeps the old ones. A new
// interval counts from the next wait on; one already begun keeps its length.
void HotFolderService::update_settings(const HotFolderSettings& settings) {
  std::lock_guard<std::mutex> lock(state_mutex_);
  settings_ = settings;
  status_.watched_path = settings.folder_path;
}

// Ignored before start(), which clears the request anyway. A pass under way still runs to its end.
void HotFolderService::pause() {
  if (!started_.load()) return;
  pause_requested_.store(true);
  std::lock_guard<std::mutex> lock(state_mutex_);
  status_.paused = true;
}

// The worker leaves its paused loop after the current sleep step and goes straight into a pass,
// without waiting for the interval.
void HotFolderService::resume() {
  if (!started_.load()) return;
  pause_requested_.store(false);
  std::lock_guard<std::mutex> lock(state_mutex_);
  status_.paused = false;
}

HotFolderServiceStatus HotFolderService::status() const {
  std::lock_guard<std::mutex> lock(state_mutex_);
  return status_;
}

std::vector<HotFolderProcessedSource> HotFolderService::processed_sources() const {
  std::lock_guard<std::mutex> lock(state_mutex_);
  return journal_.processed_sources;
}

// Copy, change, save, then put in force. journal_mutex_ is held throughout, so two changes cannot
// start from the same journal: marking A and B at once would otherwise lose one of them.
// state_mutex_ is held only for the short copies, so a slow save blocks neither status() nor the
// worker. The order is journal_mutex_ first, then state_mutex_.
bool HotFolderService::change_journal(bool clear, const std::vector<HotFolderReadyFile>& sources,
                                      std::string* error, HotFolderState* unsaved) {
  std::lock_guard<std::mutex> journal_lock(journal_mutex_);
  try {
    HotFolderState copy;
    {
      std::lock_guard<std::mutex> lock(state_mutex_);
      copy = journal_;
    }
    // Clearing ignores `sources`.
    if (clear) {
      copy.processed_sources.clear();
    } else {
      hotfolder_journal_mark_sources(copy, sources);
    }
    if (unsaved != nullptr) {
      *unsaved = copy;
    } else if (!save_state_(copy)) {  // an empty function throws: reported as a failure below
      // The journal in force has not been touched yet, so a failed save changes nothing.
      if (error != nullptr) *error = "Cannot save hotfolder_state.json";
      return false;
    }
    std::lock_guard<std::mutex> lock(state_mutex_);
    journal_ = std::move(copy);
    // Updated here as well as by the passes, so the status shows the new count at once.
    status_.processed_entries_count = journal_.processed_sources.size();
    return true;
  } catch (...) {
    if (error != nullptr) {
      *error = clear ? "Failed to clear processed journal" : "Failed to mark processed source";
    }
    return false;
  }
}

// The journal given back is the whole one, with the marks of earlier calls in it. Several must
// therefore be written in the order of the calls, or an older one would replace a newer one on
// disk.
bool HotFolderService::mark_sources_in_force(const std::vector<HotFolderReadyFile>& sources,
                                             HotFolderState& journal, std::string* error) {
  return change_journal(false, sources, error, &journal);
}

bool HotFolderService::clear_processed_journal(std::string* error) {
  return change_journal(true, {}, error);
}

bool HotFolderService::mark_source_processed(const HotFolderReadyFile& source, std::string* error) {
  return change_journal(false, {source}, error);
}

bool HotFolderService::mark_sources_processed(const std::vector<HotFolderReadyFile>& sources,
                                              std::string* error) {
  return change_journal(false, sources, error);
}

bool HotFolderService::delete_source_file(const HotFolderReadyFile& source,
                                          std::string* error) const {
  return delete_hot_folder_source_file(source, error);
}

// The worker copies this map once, as its thread begins; a later call reaches only the next
// start().
void HotFolderService::set_dropped_archives(std::unordered_map<std::string, std::string> dropped) {
  std::lock_guard<std::mutex> lock(state_mutex_);
  dropped_archives_ = std::move(dropped);
}

void HotFolderService::set_listed_sources(std::vector<HotFolderReadyFile> sources) {
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    listed_sources_ = std::move(sources);
  }
  // Lowered only after the list is stored: the worker passes its waiting branch once this is false
  // and must then find the sources. A second call before the worker took the first list replaces
  // it.
  listed_awaited_.store(false);
}

// Neither start() nor stop() clears this; only set_listed_sources() does.
void HotFolderService::wait_for_listed_sources() { listed_awaited_.store(true); }

void HotFolderService::add_counter(std::int32_t index, std::uint64_t amount) {
  if (amount == 0) return;
  std::lock_guard<std::mutex> lock(state_mutex_);
  // An index for which at() gives null is ignored.
  if (std::uint64_t* counter = status_.telemetry.at(index)) *counter += amount;
}

// A pass under way adds its own counts when it ends, so they appear after the reset.
void HotFolderService::reset_counters() {
  std::lock_guard<std::mutex> lock(state_mutex_);
  status_.telemetry = HotFolderTelemetryCounters{};
}

void HotFolderService::reset_performance_stats() {
  std::lock_guard<std::mutex> lock(state_mutex_);
  zero_performance(status_);
}

void HotFolderService::reset_runtime_diagnostics() {
  std::lock_guard<std::mutex> lock(state_mutex_);
  status_.telemetry = HotFolderTelemetryCounters{};
  zero_performance(status_);
  status_.pending_candidates_count = 0;
  status_.last_warning_or_error.clear();
}

// The tracker, the writer watch and the folder lock are locals that only this thread uses, so they
// need no mutex. They end with the worker: a new start() knows of earlier work only through the
// journal, the dropped archives and the listed sources.
void HotFolderService::run() {
  HotFolderScanTracker tracker;
  HotFolderWriteWatch watch;
  HotFolderLock folder_lock;  // let go when the worker ends
  HotFolderScanProbes probes = environment_.probes;
  if (!probes.can_open_for_read) {
    // The open alone cannot see a writer on Linux; the folder's inotify watch adds that test.
    probes.can_open_for_read = [&watch](const std::string& path) {
      if (!can_open_for_reading(path)) return false;
      watch.drain();
      return !watch.being_written(path);
    };
  }
  auto sleep_step = [this] {
    if (environment_.sleep_step) {
      environment_.sleep_step();
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  };
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    if (settings_.enabled && !settings_.folder_path.empty()) watch.arm(settings_.folder_path);
    // Copied rather than moved, so a later start() finds the map again.
    tracker.dropped_invalid = dropped_archives_;
  }
  while (!stop_requested_.load()) {
    // A pause, or a list still being restored (whose sources the first pass must know), holds
    // the passes.
    if (pause_requested_.load() || listed_awaited_.load()) {
      {
        std::lock_guard<std::mutex> lock(state_mutex_);
        status_.running = started_.load();
        status_.paused = pause_requested_.load();
        status_.watched_path = settings_.folder_path;
      }
      sleep_step();
      continue;
    }
    // Copies for the whole round. Scan and callbacks then run without state_mutex_, so a callback
    // may mark sources or ask for the status without blocking on it.
    HotFolderSettings settings;
    HotFolderState journal;
    HotFolderServiceCallbacks callbacks;
    std::optional<std::vector<HotFolderReadyFile>> listed;
    {
      std::lock_guard<std::mutex> lock(state_mutex_);
      settings = settings_;
      journal = journal_;
      callbacks = callbacks_;
      // The swap leaves an empty optional behind, so each list given is taken once.
      listed.swap(listed_sources_);
    }
    if (listed) hold_listed_sources(tracker, settings.folder_path, *listed);
    // Re-armed for a changed folder or one that came back; the watch never changes a pass.
    if (settings.enabled && !settings.folder_path.empty()) watch.arm(settings.folder_path);
    // A folder another copy of the program watches is left to it: no pass, only the words.
    HotFolderScanResult notes;
    // While the hot folder is off, the lock is asked about an empty path instead of a folder.
    const std::string watched = settings.enabled ? settings.folder_path : std::string();
    const bool ours = folder_lock.hold(watched, notes.events, notes.log_lines);
    HotFolderScanResult result;
    const auto begin = std::chrono::steady_clock::now();
    // When the folder is not ours, `result` keeps its defaults: zero counts and path_available
    // false.
    if (ours) scan_hot_folder(settings, journal, tracker, result, probes);
    const auto end = std::chrono::steady_clock::now();
    // The lock's notes go ahead of the pass's own. This is done before warning_line() looks, so a
    // lock warning counts too, though a later one from the pass wins.
    result.events.insert(result.events.begin(), notes.events.begin(), notes.events.end());
    result.log_lines.insert(result.log_lines.begin(), notes.log_lines.begin(), notes.log_lines.end());
    const double duration_ms =
        static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(end - begin).count()) /
        1000000.0;
    // Points into result.log_lines, which must stay unchanged from here until the status has
    // copied the line.
    const std::string* warning = warning_line(result.log_lines);
    {
      std::lock_guard<std::mutex> lock(state_mutex_);
      HotFolderServiceStatus& s = status_;
      s.running = started_.load();
      s.paused = pause_requested_.load();
      // Read from settings_ rather than the pass's copy, so a folder changed during the pass is
      // shown already.
      s.watched_path = settings_.folder_path;
      s.last_scan_unix_seconds = system_now();
      s.last_scan_duration_ms = duration_ms;
      s.scan_pass_count += 1;
      const double n = static_cast<double>(s.scan_pass_count);
      // Running mean without a stored sum; the count already includes this pass. With an average
      // of 10 ms over two passes and a third of 16 ms: (16 + 2 * 10) / 3 = 12 ms.
      s.avg_scan_duration_ms = s.scan_pass_count == 1
                                   ? duration_ms
                                   : (duration_ms + (n - 1.0) * s.avg_scan_duration_ms) / n;
      s.processed_entries_count = journal_.processed_sources.size();
      s.pending_candidates_count = result.pending_candidates_count;
      s.files_enumerated_last_scan = result.files_enumerated;
      s.files_processed_last_scan = result.files_processed;
      s.ready_emitted_last_scan = result.ready_emitted;
      s.deferred_by_limits_last_scan = result.deferred_by_limits;
      s.deferred_by_limits_total += result.deferred_by_limits;
      s.path_available = result.path_available;
      for (std::int32_t i = 0; i < HotFolderTelemetryCounters::kCount; ++i) {
        *s.telemetry.at(i) += *result.telemetry.at(i);
      }
      s.held_by = folder_lock.held_by();
      s.lock_refusal = folder_lock.refusal();
      // A warning stays until a pass that really ran, over a folder that was there, brings none. A
      // round left to another copy, or with the folder gone, does not clear it.
      if (warning != nullptr) {
        s.last_warning_or_error = *warning;
      } else if (ours && result.path_available) {
        s.last_warning_or_error.clear();
      }
    }
    // The callbacks run in a fixed order: log lines, events, ready files, ready folders, missing
    // sources, refused archives.
    if (callbacks.on_log_line) {
      for (const std::string& line : result.log_lines) callbacks.on_log_line(line);
    }
    if (callbacks.on_event) {
      for (const HotFolderEvent& event : result.events) callbacks.on_event(event);
    }
    if (callbacks.on_ready_file) {
      for (const HotFolderReadyFile& ready : result.ready_files) callbacks.on_ready_file(ready);
    }
    if (callbacks.on_ready_folder) {
      for (const HotFolderReadyFolder& ready : result.ready_folders) callbacks.on_ready_folder(ready);
    }
    if (callbacks.on_missing_source) {
      for (const HotFolderMissingSource& missing : result.missing_sources) {
        callbacks.on_missing_source(missing);
      }
    }
    if (callbacks.on_refused_file) {
      for (const HotFolderReadyFile& refused : result.refused_files) callbacks.on_refused_file(refused);
    }
    std::int32_t interval = 1;
    {
      std::lock_guard<std::mutex> lock(state_mutex_);
      // Read again after the pass, so an interval changed meanwhile counts at once; 0 or less
      // becomes one second.
      interval = std::max(settings_.scan_interval_seconds, 1);
    }
    // Ten sleeps of 100 ms per second: an interval of 5 gives 50 steps. Widened first, so a huge
    // interval cannot overflow.
    const std::int64_t steps = static_cast<std::int64_t>(interval) * 10;
    for (std::int64_t step = 0; step < steps; ++step) {
      if (stop_requested_.load() || pause_requested_.load()) break;
      // The exchange uses up the request. One made while a pass was running ends this wait at its
      // first step, so files that came too late for that pass are seen by the next.
      if (scan_now_requested_.exchange(false)) break;
      sleep_step();
    }
  }
}

// The file is compared with what was imported just before it is removed, so a file replaced under
// the same name is kept.
bool delete_hot_folder_source_file(const HotFolderReadyFile& source, std::string* error) {
  try {
    const SourceValidityResult validity = validate_source(source_identity_from_entry(source));
    // A file already gone is what the caller wanted, so it counts as success.
    if (validity.status == SourceValidityStatus::missing) return true;
    if (validity.status != SourceValidityStatus::valid) {
      if (error != nullptr) *error = validity.message;
      return false;
    }
    std::error_code ec;
    note_store_access(source.path);
    // remove() takes a symbolic link itself, never its target.
    if (!fs::remove(utf8_path(source.path), ec) && ec) {
      if (error != nullptr) *error = system_error_text(ec.value());
      return false;
    }
    return true;
  } catch (...) {
    if (error != nullptr) *error = "Failed to delete source file";
    return false;
  }
}

// A hot folder that is off has nothing to miss, so it counts as available. With the error code
// overload, a path that cannot be read gives false instead of an exception.
bool hot_folder_watch_path_available(const HotFolderSettings& settings) {
  if (!settings.enabled || settings.folder_path.empty()) return true;
  std::error_code ec;
  return fs::is_directory(utf8_path(settings.folder_path), ec) && !ec;
}

// At least 1, so a limit of 0 or less still lets one intent wait.
std::int64_t effective_max_pending_intents(const HotFolderSettings& settings) {
  return std::max<std::int64_t>(settings.max_pending_auto_rip_intents, 1);
}

bool hot_folder_intent_backlog_full(const HotFolderSettings& settings, std::uint64_t pending) {
  // The limit itself counts as full: with 3, two pending give false and three give true. The lower
  // bound of 1 also keeps a negative setting from turning into a huge unsigned number.
  return pending >= static_cast<std::uint64_t>(effective_max_pending_intents(settings));
}

void hotfolder_journal_mark_sources(HotFolderState& journal,
                                    const std::vector<HotFolderReadyFile>& sources) {
  std::unordered_map<std::string, std::size_t> at;  // path -> its first entry, as a walk finds it
  at.reserve(journal.processed_sources.size() + sources.size());
  for (std::size_t i = 0; i < journal.processed_sources.size(); ++i) {
    // emplace() keeps an entry that is there already, so of several with the same path the first
    // is the one updated.
    at.emplace(journal.processed_sources[i].source_path_norm, i);
  }
  for (const HotFolderReadyFile& source : sources) {
    // The index offered is the place a push_back would fill, so map and vector stay in step. With
    // two entries, a new path gets index 2 and is appended; the same path again in `sources` finds
    // 2 and updates that entry.
    const auto [found, added] = at.emplace(source.normalized_path, journal.processed_sources.size());
    if (added) {
      journal.processed_sources.push_back({source.normalized_path, source.size_bytes,
                                           source.last_write_unix_seconds,
                                           source.content_signature});
      continue;
    }
    // Looked up by index each time, as push_back may move the entries and leave older references
    // dangling.
    HotFolderProcessedSource& entry = journal.processed_sources[found->second];
    entry.size_bytes = source.size_bytes;
    entry.last_write_unix_seconds = source.last_write_unix_seconds;
    entry.content_signature = source.content_signature;
  }
}

// A pure function of settings and diagnostics. Pause and resume are never both offered, and
// neither is offered while the worker is not running. Opening the managed folder and pruning the
// cache are always possible.
HotFolderMaintenanceActions hot_folder_maintenance_action_availability(
    const HotFolderSettings& settings, const HotFolderDialogDiagnostics& d) {
  HotFolderMaintenanceActions a;
  const bool folder_set = !settings.folder_path.empty();
  a.pause = d.running && !d.paused;
  a.resume = d.running && d.paused;
  a.scan_now = d.running && !d.paused && folder_set;
  a.open_watched = folder_set;
  a.open_managed = true;
  a.clear_processed = d.processed_entries_count != 0;
  a.prune_cache = true;
  a.flush_deferred = d.deferred_file_removals_count != 0 || d.deferred_archive_removals_count != 0;
  // Without a positive lifetime no intent counts as stale, so there is nothing to drop.
  a.drop_stale_intents = d.pending_intents_count != 0 && d.stale_intent_ttl_seconds > 0;
  std::uint64_t counters = 0;
  for (std::int32_t i = 0; i < HotFolderTelemetryCounters::kCount; ++i) {
    // OR instead of a sum: the result is zero only when every counter is, and it cannot wrap round
    // to zero.
    counters |= *d.telemetry.at(i);
  }
  a.reset_counters = counters != 0;
  a.reset_perf = d.last_scan_unix_seconds > 0 || d.last_scan_duration_ms > 0.0 ||
                 d.avg_scan_duration_ms > 0.0 || d.scan_pass_count != 0 ||
                 d.files_enumerated_last_scan != 0 || d.files_processed_last_scan != 0 ||
                 d.ready_emitted_last_scan != 0 || d.deferred_by_limits_last_scan != 0 ||
                 d.deferred_by_limits_total != 0 || d.dropped_by_limits_total != 0;
  a.reset_runtime = a.reset_counters || a.reset_perf;
  return a;
}

bool clear_processed_journal_store(HotFolderState& journal, std::string* error,
                                   const std::string& path) {
  try {
    // The caller's journal stays as it was until the cleared copy is on disk, so a failed save
    // leaves memory and file alike.
    HotFolderState copy = journal;
    copy.processed_sources.clear();
    const bool saved = path.empty() ? save_hotfolder_state(copy) : save_hotfolder_state(path, copy);
    if (!saved) {
      if (error != nullptr) *error = "Cannot save hotfolder_state.json";
      return false;
    }
    journal = std::move(copy);
    return true;
  } catch (...) {
    if (error != nullptr) *error = "Failed to clear processed journal";
    return false;
  }
}

ManagedImportPruneResult prune_hot_folder_managed_imports(const HotFolderState& journal,
                                                          const std::set<std::string>& keep_keys,
                                                          const std::set<std::string>& finished_keys,
                                                          std::int32_t min_age_seconds) {
  ManagedImportPruneRequest request;
  request.keep_keys = keep_keys;
  // Entries without a path are left out before the keys are made, so none is derived from an empty
  // path.
  HotFolderState named;
  for (const HotFolderProcessedSource& entry : journal.processed_sources) {
    if (!entry.source_path_norm.empty()) named.processed_sources.push_back(entry);
  }
  request.processed_keys = hotfolder_state_processed_keys(named);
  request.removed_keys = finished_keys;
  // A negative age is taken as 0.
  request.min_tmp_age_seconds = std::max(min_age_seconds, 0);
  try {
    return prune_managed_imports(managed_import_cache_root(), request);
  } catch (const std::exception& failure) {
    // A cache folder that cannot be walked keeps its extractions.
    Logger::warn("Managed imports prune failed: ", failure.what());
    // An empty result: the caller sees nothing removed, and the reason is only in the log.
    return {};
  }
}

ManagedImportPruneResult prune_hot_folder_managed_imports(const std::set<std::string>& keep_keys,
                                                          const std::set<std::string>& finished_keys,
                                                          std::int32_t min_age_seconds) {
  // Uses the journal as saved, so marks in force but not yet written are not counted; a caller
  // that holds the journal passes it to the overload above.
  return prune_hot_folder_managed_imports(load_hotfolder_state(), keep_keys, finished_keys,
                                          min_age_seconds);
}

}  // namespace ryn
