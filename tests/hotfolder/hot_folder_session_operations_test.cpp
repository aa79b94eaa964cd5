// The GUI hot-folder session's operator actions, the action runner and the dialogs' operations
// and diagnostics.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "hotfolder/hot_folder_operator_actions.h"
#include "hotfolder/hot_folder_session.h"
#include "input/import/import_cache.h"
#include "input/import/import_cache_prune.h"
#include "session_fixture.h"

namespace {

namespace fs = std::filesystem;
using ryn::HotFolderAutoRipIntent;
using ryn::HotFolderEvent;
using ryn::HotFolderOperatorAction;
using ryn::HotFolderOperatorActionStatus;
using hot_session_test::Session;
using ryn::gui::runtime::ProductGuiHotFolderSession;

using Strings = std::vector<std::string>;

// Failure shows in two places: the false result and the text written through the error pointer. It
// leaves no log line and no history event, so a caller that wants the operator to see it has to
// show the text itself.
TEST_F(Session, WithoutAServiceTheServiceActionsFail) {
  using Action = bool (ProductGuiHotFolderSession::*)(std::string*);
  for (Action action : {&ProductGuiHotFolderSession::pause_service,
                        &ProductGuiHotFolderSession::resume_service,
                        &ProductGuiHotFolderSession::scan_now}) {
    std::string error;
    EXPECT_FALSE((session.*action)(&error));
    EXPECT_EQ(error, "Hot Folder service is not running.");
    // The error pointer is optional, so an action has to check it before writing its text.
    EXPECT_FALSE((session.*action)(nullptr));
  }
  EXPECT_TRUE(log.empty());
  EXPECT_TRUE(session.runtime.history.events.empty());
}

// The steps build on each other's state: resume while running, pause, pause again, scan while
// paused, resume, scan. Moving one changes what the later checks on the log, the history and the
// state file mean.
TEST_F(Session, PauseResumeAndScanNow) {
  enable();
  park_service();
  int resumed = 0;
  session.callbacks.service_resumed = [&] { ++resumed; };
  session.sync_service();
  ASSERT_TRUE(session.service && session.service->started());
  // Starting the service writes its own log and status lines. They are cleared here so that the
  // checks after the pause can compare the whole lists.
  log.clear();
  status.clear();
  const std::string state_file = config_file("hotfolder_runtime_state.json");

  // Resume while running: nothing at all, no scan asked for.
  EXPECT_TRUE(session.resume_service(nullptr));
  EXPECT_FALSE(session.service->scan_now_requested());
  EXPECT_EQ(resumed, 0);
  EXPECT_TRUE(log.empty());

  // With the file gone beforehand, finding it after the pause proves that the pause saved the
  // runtime state, not the start.
  fs::remove(state_file);
  ASSERT_TRUE(session.pause_service(nullptr));
  EXPECT_TRUE(session.service->status().paused);
  EXPECT_EQ(log, Strings{"[INFO] Hot Folder service paused by operator."});
  EXPECT_EQ(status, Strings{"Hot Folder paused."});
  // A total of one also shows that neither the start nor the resume while running recorded an
  // event.
  ASSERT_EQ(session.runtime.history.events.size(), 1u);
  EXPECT_EQ(session.runtime.history.events[0].kind, ryn::HotFolderEventKind::other);
  EXPECT_EQ(session.runtime.history.events[0].unix_seconds, 1700000000);
  EXPECT_TRUE(fs::exists(state_file));

  // A second pause changes, records, logs and writes nothing.
  fs::remove(state_file);
  EXPECT_TRUE(session.pause_service(nullptr));
  EXPECT_EQ(log.size(), 1u);
  EXPECT_EQ(session.runtime.history.events.size(), 1u);
  EXPECT_FALSE(fs::exists(state_file));

  std::string error;
  EXPECT_FALSE(session.scan_now(&error));
  EXPECT_EQ(error, "Hot Folder service is paused.");
  // The refused scan must leave no request behind. Otherwise the check after the resume below
  // could pass on this leftover request, without the resume having asked for a scan.
  EXPECT_FALSE(session.service->scan_now_requested());

  // A resume that really ends a pause does more than clear the flag: it asks for a scan, calls
  // service_resumed once, writes a log and a status line, records an event and saves the state
  // file that was removed before the second pause.
  ASSERT_TRUE(session.resume_service(nullptr));
  EXPECT_FALSE(session.service->status().paused);
  EXPECT_TRUE(session.service->scan_now_requested());
  EXPECT_EQ(resumed, 1);
  EXPECT_EQ(log.back(), "[INFO] Hot Folder service resumed by operator.");
  EXPECT_EQ(status.back(), "Hot Folder resumed.");
  EXPECT_EQ(session.runtime.history.events.back().message, "Hot Folder service resumed by operator.");
  EXPECT_TRUE(fs::exists(state_file));

  const std::size_t events = session.runtime.history.events.size();
  EXPECT_TRUE(session.scan_now(nullptr));
  EXPECT_EQ(log.back(), "[INFO] Hot Folder scan requested by operator.");
  EXPECT_EQ(status.back(), "Hot Folder scan requested.");
  EXPECT_EQ(session.runtime.history.events.size(), events);  // no event for a scan
}

TEST_F(Session, FlushDeferredRemovals) {
  bool rip = true;
  int applied = 0;
  // The callback captures rip by reference, so setting it to false further down changes the answer
  // without installing a new callback.
  session.callbacks.rip_active = [&] { return rip; };
  // This callback just counts its calls and leaves the map of deferred removals alone, which is
  // why the test empties the map by hand before trying the case with nothing to flush.
  session.callbacks.apply_deferred_removals = [&] { ++applied; };
  session.runtime.deferred_file_removals["file:1"] = {};
  std::string error;
  EXPECT_FALSE(session.flush_deferred_removals(&error));
  EXPECT_EQ(error, "Cannot flush deferred removals while RIP is active.");
  EXPECT_EQ(applied, 0);

  rip = false;
  ASSERT_TRUE(session.flush_deferred_removals(nullptr));
  EXPECT_EQ(applied, 1);
  // One entry sits in deferred_file_removals and none among the archives, hence files=1,
  // archives=0. The event carries the bare text, the log the same text behind its level.
  const std::string message = "Hot Folder deferred removals flushed by operator: files=1, archives=0.";
  EXPECT_EQ(log, Strings{"[INFO] " + message});
  EXPECT_EQ(status, Strings{"Hot Folder deferred removals flushed."});
  EXPECT_EQ(session.runtime.history.events.back().message, message);

  // Nothing deferred: true, silently.
  session.runtime.deferred_file_removals.clear();
  log.clear();
  EXPECT_TRUE(session.flush_deferred_removals(nullptr));
  // Still 1 from the flush before: with nothing deferred the callback is not called at all.
  EXPECT_EQ(applied, 1);
  EXPECT_TRUE(log.empty());
}

TEST_F(Session, DropStaleIntents) {
  enable();
  park_service();
  session.sync_service();
  session.now_unix_seconds = [] { return std::int64_t{1000}; };
  // A TTL of 0 turns the age check off; it does not make every intent stale. The operator's
  // request is therefore refused with a reason instead of emptying the queue.
  session.settings.stale_intent_ttl_seconds = 0;
  std::string error;
  EXPECT_FALSE(session.drop_stale_intents(&error));
  EXPECT_EQ(error, "Stale intent TTL is disabled (0 seconds).");

  session.settings.stale_intent_ttl_seconds = 60;
  // The last value of each intent is its creation time. At time 1000 with a TTL of 60, file:1 is
  // 1000 - 900 = 100 seconds old and goes, while file:2 is 1000 - 940 = 60 seconds old.
  session.runtime.pending_intents = {{0, "file:1", {}, 900}, {0, "file:2", {}, 940}};
  session.runtime.unresolved_intents = {{1, "nest:3", {}, 0}};
  // The lists were assigned directly, so the key set has to be rebuilt to match them. Without this
  // the check below could not tell whether the drop took the key of file:1 out.
  session.runtime.rebuild_intent_keys();
  log.clear();
  status.clear();
  ASSERT_TRUE(session.drop_stale_intents(nullptr));
  ASSERT_EQ(session.runtime.pending_intents.size(), 1u);
  EXPECT_EQ(session.runtime.pending_intents[0].id, "file:2");  // an age of exactly 60 stays
  EXPECT_EQ(session.runtime.unresolved_intents.size(), 1u);    // created at 0: never stale
  // A key is the intent's id behind a prefix for its kind, F: for kind 0. The unresolved nest:3 is
  // kept but has no key here, since the set covers the pending intents.
  EXPECT_EQ(session.runtime.pending_intent_keys, std::set<std::string>{"F:file:2"});
  EXPECT_EQ(session.runtime.telemetry.dropped_invalid, 1u);
  // The drop is counted in the running service as well as in the record. While a service exists
  // the saved state takes its counters from there, so a count in the record alone would be missing
  // from the file.
  EXPECT_EQ(session.service->status().telemetry.dropped_invalid, 1u);
  EXPECT_EQ(status, Strings{"Dropped stale Hot Folder intents: 1"});
  EXPECT_EQ(log, Strings{"[INFO] Hot Folder stale intents dropped by operator: 1."});
  EXPECT_EQ(session.runtime.history.events.back().kind, ryn::HotFolderEventKind::dropped_invalid);

  // Nothing stale: true without a line.
  EXPECT_TRUE(session.drop_stale_intents(nullptr));
  EXPECT_EQ(log.size(), 1u);
}

TEST_F(Session, ResetsZeroTheirFiguresAndKeepTheRest) {
  // Gives every group of figures a value other than its default. It runs again before each reset,
  // so a zero found afterwards comes from that reset and not from an earlier one.
  auto fill = [&] {
    session.runtime.telemetry.imported = 5;
    session.runtime.diagnostics.scan_pass_count = 4;
    session.runtime.diagnostics.last_scan_duration_ms = 3.5;
    session.runtime.diagnostics.path_available = false;
    session.runtime.diagnostics.last_warning_or_error = "warn";
    session.runtime.dropped_by_limits_total = 2;
  };
  fill();
  ASSERT_TRUE(session.reset_counters(nullptr));
  EXPECT_EQ(session.runtime.telemetry, ryn::HotFolderTelemetryCounters{});
  EXPECT_EQ(session.runtime.diagnostics.scan_pass_count, 4u);
  EXPECT_EQ(session.runtime.dropped_by_limits_total, 2u);

  fill();
  // The performance figures are the pass count, the scan duration and the total dropped by limits.
  // The import counters, the path's availability and the last warning stay as they were.
  ASSERT_TRUE(session.reset_perf(nullptr));
  EXPECT_EQ(session.runtime.telemetry.imported, 5u);
  EXPECT_EQ(session.runtime.diagnostics.scan_pass_count, 0u);
  EXPECT_EQ(session.runtime.diagnostics.last_scan_duration_ms, 0.0);
  EXPECT_EQ(session.runtime.dropped_by_limits_total, 0u);
  EXPECT_FALSE(session.runtime.diagnostics.path_available);
  EXPECT_EQ(session.runtime.diagnostics.last_warning_or_error, "warn");
  // The reset has to reach the file too, or the next restore would bring the old figures back.
  EXPECT_EQ(ryn::load_hotfolder_runtime_state().diagnostics.scan_pass_count, 0u);

  fill();
  ASSERT_TRUE(session.reset_runtime_diagnostics(nullptr));
  EXPECT_EQ(session.runtime.telemetry, ryn::HotFolderTelemetryCounters{});
  EXPECT_EQ(session.runtime.diagnostics.scan_pass_count, 0u);
  EXPECT_EQ(session.runtime.diagnostics.last_warning_or_error, "");
  // Three calls give five lines: the full reset logs the lines of the two narrower resets before
  // its own.
  EXPECT_EQ(log, (Strings{"[INFO] Hot Folder telemetry counters reset.",
                          "[INFO] Hot Folder performance stats reset.",
                          "[INFO] Hot Folder telemetry counters reset.",
                          "[INFO] Hot Folder performance stats reset.",
                          "[INFO] Hot Folder runtime diagnostics reset."}));
}

TEST_F(Session, PruneManagedCacheUsesTheSessionsJournalAndKeepKeys) {
  // The session's journal (not the file) holds a processed archive with a ready extraction.
  ryn::HotFolderState journal;
  ryn::hotfolder_state_mark_processed(journal, "/hot/a.zip", 10, 20, "sig");
  session.processed_sources = journal.processed_sources;
  // The key joins the path, the two numbers and the signature given to the journal above. It has
  // to match them exactly, because the folder name of the extraction is derived from it.
  const std::string key = "/hot/a.zip|10|20|sig:sig";
  const std::set<std::string> names = ryn::managed_folder_names_for_keys({key});
  // The set's first element is dereferenced next, so an empty set must end the test here.
  ASSERT_EQ(names.size(), 1u);
  const fs::path extraction = fs::path(ryn::managed_import_cache_root()) / *names.begin();
  fs::create_directories(extraction);
  { std::ofstream(extraction / ".ready") << ryn::kManagedZipReadyMarker; }

  session.callbacks.prune_keep_keys = [&] { return std::set<std::string>{key}; };
  ASSERT_TRUE(session.prune_managed_cache(nullptr));
  EXPECT_TRUE(fs::exists(extraction));
  EXPECT_EQ(log.back(), "[INFO] Managed imports prune result: removed 0 tmp dir(s), 0 archive dir(s).");

  // Without the callback there are no keep keys, and the same extraction is now removed and
  // counted. Being in the journal does not protect it; the keep key did.
  session.callbacks.prune_keep_keys = nullptr;
  ASSERT_TRUE(session.prune_managed_cache(nullptr));
  EXPECT_FALSE(fs::exists(extraction));
  EXPECT_EQ(log.back(), "[INFO] Managed imports prune result: removed 0 tmp dir(s), 1 archive dir(s).");
}

TEST_F(Session, ClearProcessedJournal) {
  ryn::HotFolderState journal;
  ryn::hotfolder_state_mark_processed(journal, "/hot/a.png", 1, 2, "");
  // The journal is put both on disk and in the session, so that clearing has to empty both.
  ASSERT_TRUE(ryn::save_hotfolder_state(journal));
  session.processed_sources = journal.processed_sources;
  ASSERT_TRUE(session.clear_processed_journal(nullptr));
  EXPECT_TRUE(session.processed_sources.empty());
  EXPECT_TRUE(ryn::load_hotfolder_state().processed_sources.empty());
  EXPECT_EQ(log, Strings{"[INFO] Hot Folder processed journal cleared."});

  // A service whose journal cannot be saved keeps it, and the session takes it back.
  enable();
  park_service(/*save_ok=*/false);
  session.processed_sources = journal.processed_sources;
  session.sync_service();
  // sync_service() has already handed the journal to the service. With the session's own copy
  // emptied, the entries found at the end can come only from the service.
  session.processed_sources.clear();
  std::string error;
  EXPECT_FALSE(session.clear_processed_journal(&error));
  EXPECT_EQ(error, "Cannot save hotfolder_state.json");
  EXPECT_EQ(session.processed_sources, journal.processed_sources);
}

TEST(HotFolderActionRunner, ResultsAndTokens) {
  ryn::HotFolderOperatorBridgeHandlers handlers;
  handlers.pause_service = [](std::string*) { return true; };
  handlers.scan_now = [](std::string*) { return false; };
  // This handler writes through its pointer unchecked, so the runner has to pass it a real string.
  handlers.reset_perf = [](std::string* e) {
    *e = "own text";
    return false;
  };
  struct Case {
    int action;
    HotFolderOperatorActionStatus status;
    bool ok;
    std::string message;
  };
  // A handler's own text wins over the generated one, as action 6 shows; action 4 fails without a
  // text and gets the generated one. Action 10 is reported under the token scan_now, yet as
  // unavailable, although a scan_now handler is set: the fallback name must not run that handler.
  const std::vector<Case> cases = {
      {0, HotFolderOperatorActionStatus::executed, true, "Hot Folder action executed: pause_service"},
      {4, HotFolderOperatorActionStatus::failed, false, "Hot Folder action failed: scan_now"},
      {6, HotFolderOperatorActionStatus::failed, false, "own text"},
      {9, HotFolderOperatorActionStatus::unavailable, false,
       "Hot Folder action handler unavailable: clear_processed_journal"},
      {10, HotFolderOperatorActionStatus::unavailable, false,
       "Hot Folder action handler unavailable: scan_now"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    const ryn::HotFolderOperatorActionResult r =
        ryn::run_hot_folder_action(static_cast<HotFolderOperatorAction>(c.action), handlers);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.ok, c.ok);
    EXPECT_EQ(r.message, c.message);
  }
  EXPECT_STREQ(ryn::hot_folder_action_token(HotFolderOperatorAction::reset_runtime_diagnostics),
               "reset_runtime_diagnostics");
}

TEST_F(Session, DialogOperationsReachTheSession) {
  const ryn::HotFolderDialogOps ops = session.make_dialog_ops({});
  // All operations share one check, so a failure here does not say which of them is unset.
  EXPECT_TRUE(ops.diagnostics && ops.pause_service && ops.resume_service && ops.scan_now &&
              ops.clear_processed_journal && ops.prune_managed_cache &&
              ops.flush_deferred_removals && ops.drop_stale_intents && ops.reset_counters &&
              ops.reset_perf && ops.reset_runtime_diagnostics && ops.clear_history &&
              ops.managed_imports_path && ops.snapshot_text && ops.snapshot_json);
  // Actions go through the runner: the action's own text comes back.
  std::string error;
  EXPECT_FALSE(ops.scan_now(&error));
  EXPECT_EQ(error, "Hot Folder service is not running.");
  EXPECT_TRUE(ops.reset_counters(nullptr));
  EXPECT_EQ(log.back(), "[INFO] Hot Folder telemetry counters reset.");
  const std::string managed = ops.managed_imports_path();
  EXPECT_EQ(fs::path(managed).filename(), "managed_imports");
  EXPECT_TRUE(fs::is_directory(managed));
  // Searching backwards from position 0 can match only at the very start, which makes this a
  // prefix test.
  EXPECT_EQ(ops.snapshot_text().rfind("Hot Folder Operational Snapshot\n", 0), 0u);
}

TEST_F(Session, DiagnosticsWithoutAService) {
  session.settings.folder_path = "/hot/in";
  session.settings.stale_intent_ttl_seconds = 77;
  session.processed_sources.resize(2);
  session.runtime.diagnostics.scan_pass_count = 9;  // as restored from the runtime state
  session.runtime.diagnostics.path_available = false;
  session.runtime.pending_intents = {{0, "file:1", {}, 0}, {0, "file:2", {}, 0}};
  session.runtime.unresolved_intents = {{0, "file:3", {}, 0}};
  session.runtime.deferred_archive_removals["fp"] = {};
  // With no service to ask, the path and the TTL come from the settings, the processed count from
  // the session's journal and the rest from the runtime record. The intent count adds both lists:
  // 2 pending and 1 unresolved make 3.
  ryn::HotFolderDialogDiagnostics d = session.build_dialog_diagnostics();
  EXPECT_FALSE(d.running);
  EXPECT_FALSE(d.paused);
  EXPECT_EQ(d.watched_path, "/hot/in");
  EXPECT_EQ(d.processed_entries_count, 2u);
  EXPECT_EQ(d.pending_candidates_count, 0u);
  EXPECT_EQ(d.scan_pass_count, 9u);
  EXPECT_FALSE(d.path_available);
  EXPECT_EQ(d.pending_intents_count, 3u);
  EXPECT_EQ(d.deferred_archive_removals_count, 1u);
  EXPECT_EQ(d.stale_intent_ttl_seconds, 77);
  EXPECT_EQ(d.history_text, "No Hot Folder events yet.");

  // The text shows the newest 80 events, so of 0 to 99 the first 100 - 80 = 20 are left out and it
  // begins with event 20.
  for (int i = 0; i < 100; ++i) {
    HotFolderEvent e;
    e.unix_seconds = 1700000000 + i;
    e.message = "event " + std::to_string(i);
    session.runtime.history.append(e);
  }
  d = session.build_dialog_diagnostics();
  std::vector<std::string> lines;
  for (std::size_t start = 0;;) {
    const std::size_t end = d.history_text.find("\r\n", start);
    // For the last line end is npos, and the huge length that results is cut by substr() to what
    // remains of the text.
    lines.push_back(d.history_text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 2;
  }
  ASSERT_EQ(lines.size(), 80u);
  EXPECT_NE(lines.front().find("event 20"), std::string::npos);
  EXPECT_NE(lines.back().find("event 99"), std::string::npos);
}

TEST_F(Session, DiagnosticsFromAServiceRefreshTheRecord) {
  enable();
  park_service(true, /*keep_path=*/false);
  session.sync_service();
  session.service->add_counter(1, 3);
  // The pause goes straight to the service, past the session's own action, so the paused flag
  // below must have been read from the service's status.
  session.service->pause();
  const ryn::HotFolderDialogDiagnostics d = session.build_dialog_diagnostics();
  EXPECT_TRUE(d.running);
  EXPECT_TRUE(d.paused);
  EXPECT_EQ(d.watched_path, folder);  // the service reports no path: the settings' stays
  EXPECT_EQ(d.telemetry.imported, 3u);
  // Building the diagnostics has a side effect: the service's counters are copied into the
  // session's record.
  EXPECT_EQ(session.runtime.telemetry.imported, 3u);
}

TEST_F(Session, ClearHistory) {
  HotFolderEvent e;
  e.message = "one";
  session.record_event(e);
  // A folder in the file's place makes the write fail; the history is empty all the same.
  const fs::path file = config_file("hotfolder_history.json");
  // Recording the event created the file, which must go before a folder can take its name. The
  // folder inside keeps it from being empty, so a plain remove cannot clear it out of the way.
  fs::remove(file);
  fs::create_directories(file / "inside");
  std::string error;
  EXPECT_FALSE(session.clear_history(&error));
  EXPECT_EQ(error, "Failed to clear hotfolder_history.json");
  EXPECT_TRUE(session.runtime.history.events.empty());
  fs::remove_all(file);
  // Once the path is free, the next event saves the history as it is in memory. Finding "two"
  // alone shows that the failed clear did not let "one" come back.
  e.message = "two";
  session.record_event(e);
  std::vector<HotFolderEvent> saved;
  ASSERT_TRUE(ryn::load_hot_folder_history(saved, 300, ""));
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].message, "two");

  log.clear();
  ASSERT_TRUE(session.clear_history(nullptr));
  EXPECT_EQ(log, Strings{"[INFO] Hot Folder history cleared."});
  // The list still holds "two" from the load above, so finding it empty shows that the load
  // succeeded and replaced its content.
  ASSERT_TRUE(ryn::load_hot_folder_history(saved, 300, ""));
  EXPECT_TRUE(saved.empty());
}

}  // namespace
