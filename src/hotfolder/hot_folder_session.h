#pragma once

// The GUI thread's owner of the hot folder: the settings in force, the processed-sources journal
// as last known, the in-memory runtime record (intents, deferred removals, counters, the last
// scan report, the event history, recent outputs), the worker service while the hot folder is
// enabled, and the inbox through which the worker hands its findings to the GUI thread. It
// reaches the rest of the program only through its ten callbacks. GUI thread, except the inbox
// callbacks (worker thread) and inbox_ready (any thread).

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "hotfolder/hot_folder_dialog_ops.h"
#include "hotfolder/hot_folder_history.h"
#include "hotfolder/hot_folder_intent.h"
#include "hotfolder/hot_folder_operator_actions.h"
#include "hotfolder/hot_folder_runtime_state.h"
#include "hotfolder/hot_folder_scan.h"
#include "hotfolder/hot_folder_service.h"
#include "hotfolder/hot_folder_settings.h"
#include "hotfolder/hot_folder_snapshot.h"
#include "hotfolder/hot_folder_state.h"
#include "hotfolder/hot_folder_store_writer.h"

namespace ryn::gui::runtime {

struct ProductGuiHotFolderSessionCallbacks {
  std::function<void(const std::string& line)> log_line;
  std::function<void(const std::string& text)> status_text;
  std::function<void(const HotFolderEvent& event)> event_recorded;
  std::function<void()> inbox_ready;  // any thread
  std::function<std::string(const std::string& path)> display_path;
  std::function<bool(const HotFolderAutoRipIntent& intent)> intent_row_exists;
  std::function<void()> service_resumed;
  std::function<bool()> rip_active;
  std::function<void()> apply_deferred_removals;
  std::function<std::set<std::string>()> prune_keep_keys;
  // The sources the list holds, which a service's scans take as handed over already while they
  // are unchanged (HotFolderService::set_listed_sources); none while the list is still being
  // restored: list_restored() gives them once it is whole.
  std::function<std::optional<std::vector<HotFolderReadyFile>>()> listed_sources;
};

struct HotFolderSessionInbox {
  std::vector<std::string> log_lines;
  std::vector<HotFolderEvent> events;
  std::vector<HotFolderReadyFile> ready_files;
  std::vector<HotFolderMissingSource> missing_sources;
  std::vector<HotFolderReadyFolder> ready_folders;
  std::vector<HotFolderReadyFile> refused_files;  // archives the scan dropped as invalid
};

// The session's in-memory runtime record.
struct HotFolderRuntime {
  std::deque<HotFolderAutoRipIntent> pending_intents;
  std::set<std::string> pending_intent_keys;
  std::map<std::string, SourceIdentitySnapshot> deferred_file_removals;
  std::map<std::string, SourceIdentitySnapshot> deferred_archive_removals;
  std::vector<HotFolderAutoRipIntent> unresolved_intents;
  // Intents whose RIP request was accepted and has not ended yet (written, failed or cancelled):
  // saved with the pending ones, ahead of them, so that a program that ends without closing
  // (killed, a crash, the power gone) finds at its next start what it had not ripped, and queues
  // it again. They leave when the RIP jobs no longer hold their rows.
  std::vector<HotFolderAutoRipIntent> ripping_intents;
  // Intents whose RIP wrote its printer files and took its rows off the list, saved until the
  // list saved on disk no longer holds those rows: a program that ends before that save (a kill
  // in the second after the RIP) finds the rows back at its next start, and these tell it that
  // they are done. `list_save` is the number of the list's save after which the rows are gone
  // from the file (runtime/jobs/workspace_session.h); the largest number until the start has
  // dealt with the rows of a restored one.
  struct RippedIntent {
    HotFolderAutoRipIntent intent;
    std::uint64_t list_save = 0;
  };
  std::vector<RippedIntent> ripped_intents;
  HotFolderTelemetryCounters telemetry;
  HotFolderScanDiagnostics diagnostics;
  HotFolderHistory history;
  std::deque<HotFolderResolvedOutput> recent_resolved_outputs;
  std::uint32_t restored_intent_count = 0;
  std::uint32_t restore_stale_count = 0;
  std::uint32_t restore_invalid_count = 0;
  std::uint32_t unresolved_intent_count = 0;
  bool startup_root_available = true;
  std::uint64_t dropped_by_limits_total = 0;
  // Not stored: a pending intent's item is still being read for the first time (its metadata or
  // its thumbnail); the queue is offered again at the polls until all are read, not before
  // `next_intent_check` (a look walks the items' rows, and a nest of thousands of PDF pages
  // reads for many minutes).
  bool intents_wait_for_checks = false;
  std::chrono::steady_clock::time_point next_intent_check{};

  // A time of 0 or less becomes `now`; then the history's append.
  void append_event(HotFolderEvent event, std::int64_t now);
  void forget_intent_key(const HotFolderAutoRipIntent& intent);
  // The ripping intent of the row leaves for `ripped_intents` with `list_save`; false when the row
  // has none.
  bool note_ripped(const std::string& row_id, std::uint64_t list_save);
  // The ripped intents whose rows are gone from the list saved on disk (`written` is the number
  // of the latest save written) leave; true when one did.
  bool forget_ripped(std::uint64_t written);
  // Nothing for amount 0; index 0 to 10 grows the record's counter, and the service's.
  void add_counter(HotFolderService* service, std::int32_t index, std::uint64_t amount);
  void rebuild_intent_keys();
  void reset_counters(HotFolderService* service);
  void reset_performance_stats(HotFolderService* service);
  // The entries with an output path, the newest 40.
  void set_recent_resolved_outputs(const std::vector<HotFolderResolvedOutput>& outputs);
  // What to persist: the service's counters and scan figures when there is one, the record's
  // dropped_by_limits_total; ripping, pending then unresolved intents; deferred removals stamped
  // `now`.
  HotFolderRuntimeState to_runtime_state(std::int64_t now, const HotFolderService* service) const;
};

// Where RIP outputs go, as the RIP settings say when a hot-folder dialog opens.
struct ProductGuiHotFolderOutputContext {
  bool custom_output_folder_enabled = false;
  std::string custom_output_folder_path;
};

class ProductGuiHotFolderSession {
 public:
  // Makes the worker service; tests replace it (a service whose start or journal save fails).
  using ServiceFactory = std::function<std::unique_ptr<HotFolderService>(
      HotFolderSettings, HotFolderState, HotFolderServiceCallbacks)>;

  ProductGuiHotFolderSession();
  ~ProductGuiHotFolderSession();
  ProductGuiHotFolderSession(const ProductGuiHotFolderSession&) = delete;
  ProductGuiHotFolderSession& operator=(const ProductGuiHotFolderSession&) = delete;

  ProductGuiHotFolderSessionCallbacks callbacks;
  HotFolderSettings settings;
  std::vector<HotFolderProcessedSource> processed_sources;
  HotFolderRuntime runtime;
  std::unique_ptr<HotFolderService> service;
  ServiceFactory service_factory;  // empty: a HotFolderService with the default store
  // The clock of the session's records; empty: the system clock.
  std::function<std::int64_t()> now_unix_seconds;
  // The clock that bounds a poll's share of the ready files; empty: the steady clock.
  std::function<std::chrono::steady_clock::time_point()> now_steady;

  // Construction steps, in this order. What a file held that its store did not take (a value
  // of the wrong type, a file that could not be read) is said in the log; settings that could
  // not be read leave the hot folder off, which the status line says too. A file that is there
  // but cannot be read at all is left as it is, and the log says where its store is saved
  // instead (hotfolder/store_io.h), as it names a save an earlier run made beside it.
  void load_settings();
  void load_history();
  void restore_runtime_state();

  // Starts, updates or stops the service to match `settings`.
  void sync_service();
  // The list is whole (restored at a start): a service waiting for its sources is given them.
  void list_restored();
  HotFolderSessionInbox take_inbox();
  // What the service is given: each callback appends to the inbox under its mutex, then calls
  // inbox_ready.
  HotFolderServiceCallbacks inbox_callbacks();
  void record_event(HotFolderEvent event);
  // Save the history and the runtime state: on the calling thread, or, once writes_in_background
  // was asked for, a copy made here and written by the session's writer thread (a failure is then
  // said through the inbox's log lines). A failed write is said once ("[WARN] Cannot persist
  // <file>.") and tried again by the writer, with the newest copy, every `store_retry` until it
  // is written ("[INFO] Hot Folder: <file> saved again after a failed write.").
  void persist_history();
  void persist_runtime_state();
  // The runtime state's writes handed over from now on wait until `gate` is ready: the save of
  // another file that must reach the disk first (the RIP outputs a ripped job made, which a note
  // of the job as ripped must never come before). Replaces the gate before it.
  void runtime_state_waits_for(std::shared_future<void> gate);
  // Marks the sources processed in the journal in force and saves it. Once writes_in_background
  // was asked for, with a service running, the mark holds at once (the scans skip the sources)
  // and the writer saves the journal as the files above ("hotfolder_state.json"): a failed write
  // is said and tried again, the mark still holding. Else the journal is saved here, all the
  // sources or none, and false comes with a text in `error`.
  bool mark_processed(const std::vector<HotFolderReadyFile>& sources, std::string& error);
  // True while the last write of the file ("hotfolder_history.json", ...) failed.
  bool store_failing(const std::string& file) const;
  std::chrono::milliseconds store_retry = HotFolderStoreWriter::kDefaultRetry;
  // The window's session writes its files apart from the window thread (see
  // hot_folder_store_writer.h).
  void write_in_background();
  // Waits until every save handed to the writer is written.
  void flush_stores();
  void record_resolved_outputs(const std::vector<std::string>& output_paths,
                               const std::string& source_label, bool deconflict_applied);
  HotFolderRuntimeState runtime_state_snapshot() const;
  void shutdown();
  // The journal in force: the service's while one runs, else the session's.
  HotFolderState current_journal() const;

  // Operator actions; each returns true on success, else false with a text in `error` (may be
  // null).
  bool pause_service(std::string* error);
  bool resume_service(std::string* error);
  bool scan_now(std::string* error);
  bool flush_deferred_removals(std::string* error);
  bool drop_stale_intents(std::string* error);
  bool reset_counters(std::string* error);
  bool reset_perf(std::string* error);
  bool reset_runtime_diagnostics(std::string* error);
  bool prune_managed_cache(std::string* error);
  bool clear_processed_journal(std::string* error);
  // A table over this session; it must not outlive the session.
  HotFolderOperatorBridgeHandlers make_operator_bridge_handlers();
  bool run_dialog_operator_action(HotFolderOperatorAction action, std::string* error);

  // The dialogs' view of the session: also refreshes the record's scan figures and counters from
  // a running service.
  HotFolderDialogDiagnostics build_dialog_diagnostics();
  bool clear_history(std::string* error);
  // A table over this session for one dialog; it must not outlive the session.
  HotFolderDialogOps make_dialog_ops(ProductGuiHotFolderOutputContext context);
  HotFolderOperationalSnapshot build_operational_snapshot(
      const ProductGuiHotFolderOutputContext& context) const;

  static bool is_nest_intent_kind(std::int32_t kind) { return kind == 1; }

 private:
  std::int64_t now() const;
  void log(const std::string& line) const;
  void status(const std::string& text) const;
  // One WARN line per thing the read of `file` (its words: "history") did not take; for a file
  // that could not be read at all, `consequence` says what follows.
  void say_store_report(const std::string& file, const std::string& path,
                        const HotFolderStoreReport& report, const std::string& consequence) const;
  void stop_and_drop_service();
  bool service_running() const;
  // An info event of that kind stamped now, recorded, persisted and published.
  void record_operator_event(HotFolderEventKind kind, const std::string& message);

  // Writes through the writer, or here and on failure through the writer's retries.
  void persist_store(const std::string& file, std::function<bool()> write);
  // A line for the log from another thread: it reaches the log with the inbox.
  void log_from_worker(const std::string& line);

  std::mutex inbox_mutex_;
  HotFolderSessionInbox inbox_;
  std::shared_future<void> runtime_state_gate_;  // see runtime_state_waits_for
  // Last, so that it goes first: its failure reports reach the inbox.
  std::unique_ptr<HotFolderStoreWriter> writer_;
};

// A result that defers the source check while the watched folder is unavailable at start.
SourceValidityResult restore_deferral_validator(const SourceIdentitySnapshot& snapshot);

}  // namespace ryn::gui::runtime
