#pragma once

// The background side of the hot folder: one worker thread that runs a scan pass over the
// watched folder and then waits for the scan interval (in 100 ms sleeps, so stop, pause and
// scan-now requests act within 100 ms), over and over until stopped. It keeps its own copies of
// the settings and of the processed-sources journal under a mutex, hands each pass's findings
// to its owner through four callbacks (on the worker thread, outside every lock), and keeps a
// status block for diagnostics. Member operations are called from the owner's thread; stop()
// and the destructor never from a callback.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "hotfolder/hot_folder_history.h"
#include "hotfolder/hot_folder_intent.h"
#include "hotfolder/hot_folder_ready_file.h"
#include "hotfolder/hot_folder_scan.h"
#include "hotfolder/hot_folder_settings.h"
#include "hotfolder/hot_folder_state.h"
#include "input/import/import_cache_prune.h"

namespace ryn {

struct HotFolderServiceCallbacks {
  std::function<void(const std::string&)> on_log_line;
  std::function<void(const HotFolderEvent&)> on_event;
  std::function<void(const HotFolderReadyFile&)> on_ready_file;
  std::function<void(const HotFolderMissingSource&)> on_missing_source;
  // One dropped folder whose contents settled; called after the ready files of the pass.
  std::function<void(const HotFolderReadyFolder&)> on_ready_folder;
  // One archive the pass dropped as invalid; called last.
  std::function<void(const HotFolderReadyFile&)> on_refused_file;
};

struct HotFolderServiceStatus {
  bool running = false;
  bool paused = false;
  std::string watched_path;
  std::int64_t last_scan_unix_seconds = 0;
  double last_scan_duration_ms = 0.0;
  double avg_scan_duration_ms = 0.0;
  std::uint64_t scan_pass_count = 0;
  std::uint64_t processed_entries_count = 0;
  std::uint64_t pending_candidates_count = 0;
  std::uint64_t files_enumerated_last_scan = 0;
  std::uint64_t files_processed_last_scan = 0;
  std::uint64_t ready_emitted_last_scan = 0;
  std::uint64_t deferred_by_limits_last_scan = 0;
  std::uint64_t deferred_by_limits_total = 0;
  bool path_available = true;
  std::string last_warning_or_error;
  HotFolderTelemetryCounters telemetry;
  // Another copy of the program that watches the folder, as the words name it (hot_folder_lock.h);
  // empty while this one takes its files.
  std::string held_by;
  // Why this copy cannot keep the folder's lock (and so takes none of its files); empty while it
  // can.
  std::string lock_refusal;
};

// Seams for tests; an empty member keeps the default.
struct HotFolderServiceEnvironment {
  // The worker's 100 ms sleep.
  std::function<void()> sleep_step;
  // Starts `body` on `thread`; false when no thread could be made. Default: std::thread.
  std::function<bool(std::thread& thread, std::function<void()> body)> start_thread;
  // The pass's probes. Without a lock probe the worker uses can_open_for_reading plus the
  // folder's inotify writer test (HotFolderWriteWatch).
  HotFolderScanProbes probes;
};

class HotFolderService {
 public:
  using SaveState = std::function<bool(const HotFolderState&)>;

  // An empty save_state writes hotfolder_state.json at its default path.
  HotFolderService(HotFolderSettings settings, HotFolderState journal,
                   HotFolderServiceCallbacks callbacks, SaveState save_state,
                   HotFolderServiceEnvironment environment = {});
  ~HotFolderService();
  HotFolderService(const HotFolderService&) = delete;
  HotFolderService& operator=(const HotFolderService&) = delete;

  void start();
  bool started() const { return started_.load(); }
  bool pause_requested() const { return pause_requested_.load(); }
  void stop();
  void update_settings(const HotFolderSettings& settings);
  void pause();
  void resume();
  void request_scan_now() { scan_now_requested_.store(true); }
  // A scan asked for that the worker has not begun yet.
  bool scan_now_requested() const { return scan_now_requested_.load(); }
  HotFolderServiceStatus status() const;
  std::vector<HotFolderProcessedSource> processed_sources() const;

  bool clear_processed_journal(std::string* error);
  bool mark_source_processed(const HotFolderReadyFile& source, std::string* error);
  // The sources of one batch (the rows of a nest that left the list) in one save of the journal:
  // all of them are journalled, or none (the journal in force stays as it was).
  bool mark_sources_processed(const std::vector<HotFolderReadyFile>& sources, std::string* error);
  // Marks the sources in the journal in force (the scans skip them from this call on) without
  // saving it: the journal comes back in `journal`, for the caller to hand to a writer of its own
  // with journal_save(). Journal changes are made in the order of the calls. False (nothing
  // changed) with a text in `error` when the journal could not be changed.
  bool mark_sources_in_force(const std::vector<HotFolderReadyFile>& sources, HotFolderState& journal,
                             std::string* error);
  // What saves the journal: callable from any thread, also after the service is gone.
  SaveState journal_save() const { return save_state_; }
  // Removes the ready file's path only while it is still the file that was imported (see the
  // free function delete_hot_folder_source_file).
  bool delete_source_file(const HotFolderReadyFile& source, std::string* error) const;

  // Archives the hot folder dropped as invalid when the program ran before (path key -> the
  // fingerprint they had then, as its history keeps them): one still unchanged is not said
  // again. Called before start().
  void set_dropped_archives(std::unordered_map<std::string, std::string> dropped);
  // The sources the list holds, for the scans to take as handed over already while they are
  // unchanged (hold_listed_sources, hot_folder_scan.h): a start over a folder whose files the
  // list holds says nothing of them. Taken before the next pass. After wait_for_listed_sources
  // (called before start()), the worker makes no pass until they are given: a start that
  // restores a long list apart from the window gives them once the list is whole.
  void set_listed_sources(std::vector<HotFolderReadyFile> sources);
  void wait_for_listed_sources();
  bool waits_for_listed_sources() const { return listed_awaited_.load(); }

  void add_counter(std::int32_t index, std::uint64_t amount);
  void reset_counters();
  void reset_performance_stats();
  void reset_runtime_diagnostics();

 private:
  void run();
  // Clears the journal or marks the sources in it. Saved first and put in force once saved; with
  // `unsaved`, put in force at once and copied there unsaved.
  bool change_journal(bool clear, const std::vector<HotFolderReadyFile>& sources, std::string* error,
                      HotFolderState* unsaved = nullptr);

  mutable std::mutex state_mutex_;
  std::mutex journal_mutex_;
  HotFolderSettings settings_;
  HotFolderState journal_;
  HotFolderServiceCallbacks callbacks_;
  SaveState save_state_;
  HotFolderServiceEnvironment environment_;
  std::thread worker_;
  std::atomic<bool> started_{false};
  std::atomic<bool> pause_requested_{false};
  std::atomic<bool> stop_requested_{false};
  std::atomic<bool> scan_now_requested_{false};
  HotFolderServiceStatus status_;
  std::unordered_map<std::string, std::string> dropped_archives_;
  std::atomic<bool> listed_awaited_{false};
  std::optional<std::vector<HotFolderReadyFile>> listed_sources_;  // given, not taken yet
};

// The checked deletion of an imported source: validate_source on the ready file's identity
// first. Missing: true, nothing removed. Unchanged: the path is removed (a symbolic link is
// removed, never its target); a failed removal gives the system's text. Any other state removes
// nothing and gives false with the check's message ("Source content signature changed." ...).
bool delete_hot_folder_source_file(const HotFolderReadyFile& source, std::string* error);

// True when disabled or without a folder; otherwise only when the folder is a directory (links
// followed).
bool hot_folder_watch_path_available(const HotFolderSettings& settings);
std::int64_t effective_max_pending_intents(const HotFolderSettings& settings);
bool hot_folder_intent_backlog_full(const HotFolderSettings& settings, std::uint64_t pending);

// Journals every source as processed (as hotfolder_state_mark_processed for each in turn: an entry
// of the same path is updated in place) through one look-up of the entries by path rather than a
// walk of the journal per source.
void hotfolder_journal_mark_sources(HotFolderState& journal,
                                    const std::vector<HotFolderReadyFile>& sources);

// What the hot-folder dialogs show of the service and the session.
struct HotFolderDialogDiagnostics {
  bool running = false;
  bool paused = false;
  std::string watched_path;
  std::int64_t last_scan_unix_seconds = 0;
  std::uint64_t processed_entries_count = 0;
  std::uint64_t pending_candidates_count = 0;
  double last_scan_duration_ms = 0.0;
  double avg_scan_duration_ms = 0.0;
  std::uint64_t scan_pass_count = 0;
  std::uint64_t files_enumerated_last_scan = 0;
  std::uint64_t files_processed_last_scan = 0;
  std::uint64_t ready_emitted_last_scan = 0;
  std::uint64_t deferred_by_limits_last_scan = 0;
  std::uint64_t pending_intents_count = 0;
  std::uint64_t deferred_file_removals_count = 0;
  std::uint64_t deferred_archive_removals_count = 0;
  std::uint64_t dropped_by_limits_total = 0;
  std::uint64_t deferred_by_limits_total = 0;
  bool path_available = true;
  std::string last_warning_or_error;
  std::string held_by;  // another copy of the program that watches the folder
  std::string lock_refusal;  // why this copy cannot keep the folder's lock
  HotFolderTelemetryCounters telemetry;
  std::int32_t max_files_per_scan = 0;
  std::int32_t max_ready_per_scan = 0;
  std::int32_t max_pending_auto_rip_intents = 0;
  std::int32_t stale_intent_ttl_seconds = 0;
  std::string history_text;
};

// The enable flags of the maintenance dialog's twelve operation buttons, in button order.
struct HotFolderMaintenanceActions {
  bool pause = false;
  bool resume = false;
  bool scan_now = false;
  bool open_watched = false;
  bool open_managed = false;
  bool clear_processed = false;
  bool prune_cache = false;
  bool flush_deferred = false;
  bool drop_stale_intents = false;
  bool reset_counters = false;
  bool reset_perf = false;
  bool reset_runtime = false;

  friend bool operator==(const HotFolderMaintenanceActions&,
                         const HotFolderMaintenanceActions&) = default;
};

HotFolderMaintenanceActions hot_folder_maintenance_action_availability(
    const HotFolderSettings& settings, const HotFolderDialogDiagnostics& diagnostics);

// Clears a journal that no service holds: saves the cleared copy (to `path`, else the default
// path) and adopts it only after the save succeeded.
bool clear_processed_journal_store(HotFolderState& journal, std::string* error,
                                   const std::string& path = {});

// The managed-import prune with the journal's processed sources (read from hotfolder_state.json)
// as processed keys; a negative age counts as 0. A cache folder that cannot be walked is logged
// (WARN) and nothing is reported removed.
ManagedImportPruneResult prune_hot_folder_managed_imports(const std::set<std::string>& keep_keys,
                                                          const std::set<std::string>& finished_keys,
                                                          std::int32_t min_age_seconds);
// The same with a journal the caller holds.
ManagedImportPruneResult prune_hot_folder_managed_imports(const HotFolderState& journal,
                                                          const std::set<std::string>& keep_keys,
                                                          const std::set<std::string>& finished_keys,
                                                          std::int32_t min_age_seconds);

}  // namespace ryn
