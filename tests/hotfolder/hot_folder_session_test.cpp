// The GUI hot-folder session: starting and stopping its service, the inbox, events, outputs, the
// restore of the runtime state and the runtime record it persists.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "hotfolder/hot_folder_session.h"
#include "session_fixture.h"
#include "support/file_bytes.h"
#include "support/wait_until.h"

namespace {

namespace fs = std::filesystem;
using ryn::HotFolderAutoRipIntent;
using ryn::HotFolderEvent;
using ryn::gui::runtime::ProductGuiHotFolderSession;
using hot_session_test::Session;

TEST_F(Session, SyncServiceStartsUpdatesAndStops) {
  enable();
  session.sync_service();
  ASSERT_TRUE(session.service);
  EXPECT_TRUE(session.service->started());
  EXPECT_EQ(log, std::vector<std::string>{"[INFO] Hot Folder service started: shown:" + folder});
  EXPECT_EQ(status, std::vector<std::string>{"Hot Folder running: shown:" + folder});
  ryn::HotFolderService* first = session.service.get();
  const std::string other = (fs::create_directories(dir.path() / "other"), dir.file("other"));
  session.settings.folder_path = other;
  session.sync_service();
  EXPECT_EQ(session.service.get(), first);
  EXPECT_EQ(session.service->status().watched_path, other);
  EXPECT_EQ(log.size(), 1u);

  ryn::HotFolderReadyFile ready;
  ready.normalized_path = "/hot/a.png";
  ASSERT_TRUE(session.service->mark_source_processed(ready, nullptr));
  session.settings.folder_path.clear();
  session.sync_service();
  EXPECT_FALSE(session.service);
  EXPECT_EQ(session.processed_sources.size(), 1u);  // the service's journal taken back
  EXPECT_TRUE(fs::exists(config_file("hotfolder_runtime_state.json")));
  EXPECT_EQ(log.size(), 1u);
}

TEST_F(Session, AFailedStartIsReportedOnceAndRetried) {
  enable();
  bool refuse = true;
  session.service_factory = [&](ryn::HotFolderSettings s, ryn::HotFolderState j,
                                ryn::HotFolderServiceCallbacks c) {
    ryn::HotFolderServiceEnvironment env;
    env.start_thread = [&refuse](std::thread& t, std::function<void()> body) {
      if (refuse) return false;
      t = std::thread(std::move(body));
      return true;
    };
    return std::make_unique<ryn::HotFolderService>(std::move(s), std::move(j), std::move(c),
                                                   nullptr, std::move(env));
  };
  session.sync_service();
  const std::string text =
      "Hot Folder service failed to start. [Error ID: QELVO-HOTFOLDER-UNAVAILABLE]";
  EXPECT_EQ(log, std::vector<std::string>{"[WARN] " + text});
  EXPECT_EQ(status, std::vector<std::string>{text});
  ASSERT_TRUE(session.service);
  refuse = false;
  session.sync_service();
  EXPECT_TRUE(session.service->started());
  EXPECT_EQ(log.size(), 1u);
  session.shutdown();
  EXPECT_FALSE(session.service);
}

TEST_F(Session, TheWorkerFillsTheInbox) {
  enable();
  session.sync_service();
  { std::ofstream(folder + "/a.png") << "png"; }
  // Collected across polls, in arrival order.
  std::vector<std::string> lines, ready;
  ASSERT_TRUE(qelvo_test::wait_until([&] {
    session.service->request_scan_now();
    ryn::gui::runtime::HotFolderSessionInbox in = session.take_inbox();
    for (auto& l : in.log_lines) lines.push_back(l);
    for (auto& f : in.ready_files) ready.push_back(f.path);
    return !ready.empty();
  }));
  session.shutdown();
  EXPECT_GT(inbox_calls_off_gui.load(), 0);
  EXPECT_TRUE(session.take_inbox().log_lines.empty());
  EXPECT_EQ(ready, std::vector<std::string>{folder + "/a.png"});
}

// An archive the hot folder drops as invalid is said once: the next start reads the drop from
// the history and does not say it again while the archive is unchanged; a changed archive is
// followed, and dropped in words, again.
TEST_F(Session, AnArchiveDroppedAsInvalidIsNotSaidAgainAtTheNextStart) {
  enable();
  const auto start = [&](ProductGuiHotFolderSession& s) {
    s.service_factory = [](ryn::HotFolderSettings settings, ryn::HotFolderState journal,
                           ryn::HotFolderServiceCallbacks callbacks) {
      ryn::HotFolderServiceEnvironment env;
      env.probes.probe_archive = [](const std::string&) {
        ryn::ZipProbeResult r;
        r.status = ryn::kZipProbeRejected;
        r.message = "unsafe ZIP entry path: ../x.png";
        return r;
      };
      return std::make_unique<ryn::HotFolderService>(std::move(settings), std::move(journal),
                                                     std::move(callbacks), nullptr, std::move(env));
    };
    s.sync_service();
    ASSERT_TRUE(s.service && s.service->started());
  };
  // Takes the inbox, recording each event in the history as the program does; the drops said.
  const auto take = [](ProductGuiHotFolderSession& s) {
    std::size_t drops = 0;
    for (HotFolderEvent& event : s.take_inbox().events) {
      if (event.kind == ryn::HotFolderEventKind::dropped_invalid) ++drops;
      s.record_event(std::move(event));
    }
    return drops;
  };
  // The drops said while the scans pass `passes` more times.
  const auto drops_over = [&](ProductGuiHotFolderSession& s, std::uint64_t passes) {
    std::size_t drops = 0;
    const std::uint64_t until = s.service->status().scan_pass_count + passes;
    EXPECT_TRUE(qelvo_test::wait_until([&] {
      s.service->request_scan_now();
      drops += take(s);
      return s.service->status().scan_pass_count >= until;
    }));
    return drops + take(s);
  };
  { std::ofstream(folder + "/bad.zip") << "zip"; }
  start(session);
  EXPECT_EQ(drops_over(session, 3), 1u);
  session.shutdown();

  ProductGuiHotFolderSession next;
  next.settings = session.settings;
  next.load_history();
  start(next);
  EXPECT_EQ(drops_over(next, 4), 0u);
  { std::ofstream(folder + "/bad.zip") << "another zip, written since"; }
  EXPECT_EQ(drops_over(next, 4), 1u);
  next.shutdown();
}

// A start over a folder whose files the list holds (the program killed after it took them) says
// nothing of them: the list's sources, given once the restored list is whole, are handed over
// already. A file changed since, and one new in a folder taken before, are followed as new.
TEST_F(Session, AStartOverTheFilesTheListHoldsSaysNothingOfThem) {
  enable();
  { std::ofstream(folder + "/a.png") << "a"; }
  { std::ofstream(folder + "/b.zip") << "zip"; }
  fs::create_directories(folder + "/set");
  { std::ofstream(folder + "/set/c.png") << "c"; }
  { std::ofstream(folder + "/set/d.png") << "d"; }
  std::atomic<int> sleeps{0};
  const auto start = [&](ProductGuiHotFolderSession& s) {
    s.service_factory = [&sleeps](ryn::HotFolderSettings settings, ryn::HotFolderState journal,
                                  ryn::HotFolderServiceCallbacks callbacks) {
      ryn::HotFolderServiceEnvironment env;
      env.probes.probe_archive = [](const std::string&) { return ryn::ZipProbeResult{ryn::kZipProbeReady, "ok"}; };
      env.sleep_step = [&sleeps] {
        sleeps.fetch_add(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      };
      return std::make_unique<ryn::HotFolderService>(std::move(settings), std::move(journal),
                                                     std::move(callbacks), nullptr, std::move(env));
    };
    s.sync_service();
    ASSERT_TRUE(s.service && s.service->started());
  };
  // What the scans hand over and say while they pass `passes` more times.
  struct Taken {
    std::vector<ryn::HotFolderReadyFile> files;
    std::vector<ryn::HotFolderReadyFolder> folders;
    std::vector<std::string> lines;
  };
  // ... or, with `enough`, until it holds, and then `passes` more.
  const auto take_over = [](ProductGuiHotFolderSession& s, std::uint64_t passes,
                            std::function<bool(const Taken&)> enough = {}) {
    Taken taken;
    const auto take = [&] {
      ryn::gui::runtime::HotFolderSessionInbox in = s.take_inbox();
      for (auto& f : in.ready_files) taken.files.push_back(f);
      for (auto& f : in.ready_folders) taken.folders.push_back(f);
      for (auto& l : in.log_lines) taken.lines.push_back(l);
      for (auto& e : in.events) taken.lines.push_back(e.message);
    };
    if (enough) {
      EXPECT_TRUE(qelvo_test::wait_until([&] {
        s.service->request_scan_now();
        take();
        return enough(taken);
      }));
    }
    const std::uint64_t until = s.service->status().scan_pass_count + passes;
    EXPECT_TRUE(qelvo_test::wait_until([&] {
      s.service->request_scan_now();
      take();
      return s.service->status().scan_pass_count >= until;
    }));
    take();
    return taken;
  };
  start(session);
  const Taken first =
      take_over(session, 1, [](const Taken& t) { return t.files.size() >= 2 && !t.folders.empty(); });
  ASSERT_EQ(first.files.size(), 2u) << ::testing::PrintToString(first.lines);
  ASSERT_EQ(first.folders.size(), 1u);
  ASSERT_EQ(first.folders[0].files.size(), 2u);
  EXPECT_FALSE(first.lines.empty());  // what was new was said
  std::vector<ryn::HotFolderReadyFile> listed = first.files;
  for (const ryn::HotFolderReadyFile& f : first.folders[0].files) listed.push_back(f);
  session.shutdown();

  // The next start: its list is still being restored, so its scans wait for its sources.
  ProductGuiHotFolderSession next;
  next.settings = session.settings;
  bool restored = false;
  next.callbacks.listed_sources = [&]() -> std::optional<std::vector<ryn::HotFolderReadyFile>> {
    if (!restored) return std::nullopt;
    return listed;
  };
  sleeps = 0;
  start(next);
  ASSERT_TRUE(next.service->waits_for_listed_sources());
  ASSERT_TRUE(qelvo_test::wait_until([&] { return sleeps.load() >= 5; }));
  EXPECT_EQ(next.service->status().scan_pass_count, 0u);
  restored = true;
  next.list_restored();
  const Taken quiet = take_over(next, 4);
  EXPECT_TRUE(quiet.files.empty());
  EXPECT_TRUE(quiet.folders.empty());
  EXPECT_TRUE(quiet.lines.empty()) << ::testing::PrintToString(quiet.lines);

  { std::ofstream(folder + "/a.png") << "a, drawn again"; }
  { std::ofstream(folder + "/set/e.png") << "e"; }
  const Taken news =
      take_over(next, 1, [](const Taken& t) { return !t.files.empty() && !t.folders.empty(); });
  ASSERT_EQ(news.files.size(), 1u);
  EXPECT_EQ(news.files[0].path, folder + "/a.png");
  ASSERT_EQ(news.folders.size(), 1u);
  ASSERT_EQ(news.folders[0].files.size(), 1u);
  EXPECT_EQ(news.folders[0].files[0].path, folder + "/set/e.png");
  next.shutdown();
}

TEST_F(Session, EventsAndOutputs) {
  HotFolderEvent event;
  event.message = "Hot Folder imported source: a.png";
  session.record_event(event);
  ASSERT_EQ(session.runtime.history.events.size(), 1u);
  EXPECT_EQ(session.runtime.history.events[0].unix_seconds, 1700000000);
  ASSERT_EQ(published.size(), 1u);
  EXPECT_EQ(published[0].unix_seconds, 0);
  HotFolderEvent quiet;
  session.record_event(quiet);
  EXPECT_EQ(session.runtime.history.events.size(), 2u);
  EXPECT_EQ(published.size(), 1u);
  std::vector<HotFolderEvent> saved;
  ASSERT_TRUE(ryn::load_hot_folder_history(saved, 300, ""));
  EXPECT_EQ(saved.size(), 2u);
  for (int i = 0; i < 299; ++i) session.record_event(event);
  EXPECT_EQ(session.runtime.history.events.size(), 300u);
  // The 301st event removed the oldest: the quiet one is the oldest now.
  EXPECT_EQ(session.runtime.history.events.front().message, "");

  for (int i = 0; i < 39; ++i) session.record_resolved_outputs({"/out/" + std::to_string(i)}, "", false);
  session.record_resolved_outputs({"/out/a", "", "/out/b"}, "label", true);
  ASSERT_EQ(session.runtime.recent_resolved_outputs.size(), 40u);
  EXPECT_EQ(session.runtime.recent_resolved_outputs.front().output_path, "/out/1");
  EXPECT_EQ(session.runtime.recent_resolved_outputs.back().output_path, "/out/b");
  EXPECT_EQ(ryn::load_hotfolder_runtime_state().recent_resolved_outputs.size(), 40u);
}

// With its writer the session hands a copy of each save over and goes on: the files hold the
// newest copies once the writer is through; a save that fails is said through the inbox (from the
// writer's thread), not straight into the window's log.
TEST_F(Session, SavesHandedToTheWriterLandNewestAndTheirFailuresComeThroughTheInbox) {
  session.write_in_background();
  for (int i = 0; i < 5; ++i) {
    HotFolderEvent event;
    event.message = "event " + std::to_string(i);
    session.record_event(event);
  }
  session.runtime.dropped_by_limits_total = 7;
  session.persist_runtime_state();
  session.flush_stores();
  std::vector<HotFolderEvent> saved;
  ASSERT_TRUE(ryn::load_hot_folder_history(saved, 0, ""));
  ASSERT_EQ(saved.size(), 5u);
  EXPECT_EQ(saved.back().message, "event 4");
  EXPECT_EQ(ryn::load_hotfolder_runtime_state().diagnostics.dropped_by_limits_total, 7u);

  fs::remove(config_file("hotfolder_history.json"));
  fs::create_directories(config_file("hotfolder_history.json"));  // a folder in its place
  session.persist_history();
  session.flush_stores();
  EXPECT_EQ(session.take_inbox().log_lines,
            std::vector<std::string>{"[WARN] Cannot persist hotfolder_history.json."});
  EXPECT_EQ(inbox_calls_off_gui.load(), 1);
  EXPECT_TRUE(log.empty()) << ::testing::PrintToString(log);
}

// A save that fails is tried again by the writer itself with the newest copy: once the folder
// takes writes, the file catches up without another save asked for; the failure and its end are
// each said once, however often the writer tried meanwhile.
TEST_F(Session, AFailedSaveIsWrittenAgainByItselfOnceTheFolderTakesWrites) {
  session.store_retry = std::chrono::milliseconds(5);
  const std::string history = config_file("hotfolder_history.json");
  fs::remove(history);
  fs::create_directories(history + "/x");  // a folder in its place: no write takes, as root too
  HotFolderEvent event;
  event.message = "first";
  session.record_event(event);  // written here, and failing: said here, then tried by the writer
  event.message = "second";
  session.record_event(event);
  EXPECT_EQ(log, std::vector<std::string>{"[WARN] Cannot persist hotfolder_history.json."});
  ASSERT_TRUE(session.store_failing("hotfolder_history.json"));
  // Tried again and again meanwhile: nothing more is said.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(session.take_inbox().log_lines.empty());
  fs::remove_all(history);
  std::vector<HotFolderEvent> saved;
  ASSERT_TRUE(qelvo_test::wait_until([&] {
    return !session.store_failing("hotfolder_history.json") &&
           ryn::load_hot_folder_history(saved, 0, "") && saved.size() == 2;
  }));
  EXPECT_EQ(saved.back().message, "second");
  EXPECT_EQ(session.take_inbox().log_lines,
            std::vector<std::string>{
                "[INFO] Hot Folder: hotfolder_history.json saved again after a failed write."});
}

// The disk takes writes again just before the program ends (File > Exit), long before the next
// retry is due: the end tries each failing file once more, so the history and the runtime state
// hold their newest copies, not the ones written before the writes failed.
TEST_F(Session, FilesFreedJustBeforeTheEndAreWrittenAtTheEnd) {
  // A session of the test's own, which ends within the test as the program's ends.
  auto ending = std::make_unique<ProductGuiHotFolderSession>();
  ending->now_unix_seconds = session.now_unix_seconds;
  ending->store_retry = std::chrono::hours(1);
  ending->write_in_background();
  HotFolderEvent event;
  event.message = "before";
  ending->record_event(event);
  ending->runtime.dropped_by_limits_total = 1;
  ending->persist_runtime_state();
  ending->flush_stores();
  const std::vector<std::string> files = {config_file("hotfolder_history.json"),
                                          config_file("hotfolder_runtime_state.json")};
  for (const std::string& file : files) {
    ASSERT_TRUE(fs::is_regular_file(file)) << file;
    fs::remove(file);
    fs::create_directories(file + "/x");  // a folder in its place: no write takes, as root too
  }
  event.message = "after";
  ending->record_event(event);
  ending->runtime.dropped_by_limits_total = 2;
  ending->persist_runtime_state();
  ending->flush_stores();
  ASSERT_TRUE(ending->store_failing("hotfolder_history.json"));
  ASSERT_TRUE(ending->store_failing("hotfolder_runtime_state.json"));
  for (const std::string& file : files) fs::remove_all(file);
  ending->shutdown();
  ending.reset();
  for (const std::string& file : files) EXPECT_TRUE(fs::is_regular_file(file)) << file << " was not written at the end";
  std::vector<HotFolderEvent> saved;
  ASSERT_TRUE(ryn::load_hot_folder_history(saved, 0, ""));
  ASSERT_EQ(saved.size(), 2u);
  EXPECT_EQ(saved.back().message, "after");
  EXPECT_EQ(ryn::load_hotfolder_runtime_state().diagnostics.dropped_by_limits_total, 2u);
}

// A source marked done holds in the journal at once (the scans skip it) while the writer saves the
// journal apart from the calling thread; a failed save is said through the inbox and tried again
// with the mark still in force; clearing the journal first lets the saves handed over land, so
// that none brings its marks back after the clear.
TEST_F(Session, AMarkHoldsAtOnceWhileTheWriterSavesTheJournal) {
  struct Saves {
    std::mutex mutex;
    std::vector<std::size_t> written;  // the entries of each journal written
    int refuse = 1;                    // saves that fail first
    bool off_gui = true;
  };
  auto saves = std::make_shared<Saves>();
  const std::thread::id gui_thread = gui;
  session.service_factory = [saves, gui_thread](ryn::HotFolderSettings s, ryn::HotFolderState j,
                                                ryn::HotFolderServiceCallbacks c) {
    ryn::HotFolderServiceEnvironment env;
    env.start_thread = [](std::thread&, std::function<void()>) { return true; };
    auto save = [saves, gui_thread](const ryn::HotFolderState& journal) {
      const std::lock_guard<std::mutex> lock(saves->mutex);
      saves->off_gui = saves->off_gui && std::this_thread::get_id() != gui_thread;
      if (saves->refuse > 0) return --saves->refuse, false;
      saves->written.push_back(journal.processed_sources.size());
      return true;
    };
    return std::make_unique<ryn::HotFolderService>(std::move(s), std::move(j), std::move(c), save,
                                                   std::move(env));
  };
  session.store_retry = std::chrono::milliseconds(5);
  session.write_in_background();
  enable();
  session.sync_service();
  ASSERT_TRUE(session.service);
  log.clear();
  ryn::HotFolderReadyFile a;
  a.normalized_path = "/hot/a.png";
  std::string error;
  ASSERT_TRUE(session.mark_processed({a}, error));
  EXPECT_EQ(session.service->processed_sources().size(), 1u);
  EXPECT_EQ(session.processed_sources.size(), 1u);
  ASSERT_TRUE(qelvo_test::wait_until([&] {
    const std::lock_guard<std::mutex> lock(saves->mutex);
    return saves->written == std::vector<std::size_t>{1};
  }));
  EXPECT_TRUE([&] {
    const std::lock_guard<std::mutex> lock(saves->mutex);
    return saves->off_gui;
  }());
  EXPECT_EQ(session.take_inbox().log_lines,
            (std::vector<std::string>{"[WARN] Cannot persist hotfolder_state.json.",
                                      "[INFO] Hot Folder: hotfolder_state.json saved again after a failed write."}));
  EXPECT_TRUE(log.empty()) << ::testing::PrintToString(log);

  ryn::HotFolderReadyFile b;
  b.normalized_path = "/hot/b.png";
  ASSERT_TRUE(session.mark_processed({b}, error));
  ASSERT_TRUE(session.clear_processed_journal(&error)) << error;
  EXPECT_TRUE(session.service->processed_sources().empty());
  const std::lock_guard<std::mutex> lock(saves->mutex);
  EXPECT_EQ(saves->written, (std::vector<std::size_t>{1, 2, 0}));
}

TEST_F(Session, RestoreRequeuesWhatHasARow) {
  auto backed = [&](const std::string& name) {
    const std::string path = folder + "/" + name;
    { std::ofstream(path) << name; }
    return ryn::snapshot_from_observation(path, ryn::snapshot_source_identity(path));
  };
  ryn::HotFolderRuntimeState state;
  state.pending_intents = {{0, "file:1", backed("a.png"), 0},
                           {1, "nest:2", backed("b.png"), 0},
                           {0, "file:gone", backed("c.png"), 0},
                           {0, "file:plain", {}, 0},
                           {0, "file:old", {}, 1}};
  state.diagnostics.scan_pass_count = 7;
  ASSERT_TRUE(ryn::save_hotfolder_runtime_state(state));
  session.settings.stale_intent_ttl_seconds = 60;
  session.callbacks.intent_row_exists = [](const HotFolderAutoRipIntent& i) {
    return i.id == "file:1" || i.id == "nest:2";
  };
  session.restore_runtime_state();
  EXPECT_EQ(session.runtime.restored_intent_count, 2u);
  EXPECT_EQ(session.runtime.restore_stale_count, 1u);
  EXPECT_EQ(session.runtime.unresolved_intent_count, 1u);
  EXPECT_EQ(session.runtime.pending_intent_keys, (std::set<std::string>{"F:file:1", "N:nest:2"}));
  EXPECT_EQ(session.runtime.diagnostics.scan_pass_count, 7u);
  // Written again: two pending, the unresolved one last.
  const ryn::HotFolderRuntimeState written = ryn::load_hotfolder_runtime_state();
  ASSERT_EQ(written.pending_intents.size(), 3u);
  EXPECT_EQ(written.pending_intents[2].id, "file:gone");

  // Without a row test every source-backed intent waits as unresolved.
  session.callbacks.intent_row_exists = nullptr;
  session.restore_runtime_state();
  EXPECT_EQ(session.runtime.restored_intent_count, 0u);
  EXPECT_EQ(session.runtime.unresolved_intent_count, 3u);
}

TEST_F(Session, RestoreWithTheFolderMissingDefersTheFileChecks) {
  const std::string path = folder + "/a.png";
  { std::ofstream(path) << "a"; }
  const ryn::SourceIdentitySnapshot gone =
      ryn::snapshot_from_observation(path, ryn::snapshot_source_identity(path));
  fs::remove_all(folder);
  ryn::HotFolderRuntimeState state;
  state.pending_intents = {{0, "file:1", gone, 0}};
  state.deferred_file_removals = {{"file:2", gone, 0}};
  ASSERT_TRUE(ryn::save_hotfolder_runtime_state(state));
  enable();
  session.callbacks.intent_row_exists = [](const HotFolderAutoRipIntent&) { return true; };
  session.restore_runtime_state();
  EXPECT_FALSE(session.runtime.startup_root_available);
  EXPECT_EQ(session.runtime.restored_intent_count, 1u);
  EXPECT_TRUE(session.runtime.deferred_file_removals.empty());
  EXPECT_EQ(session.runtime.restore_invalid_count, 1u);
}

TEST_F(Session, RuntimeRecordToStateAndCounters) {
  ryn::gui::runtime::HotFolderRuntime r;
  r.pending_intents = {{0, "file:1", {}, 5}, {1, "nest:2", {}, 6}};
  r.unresolved_intents = {{0, "file:3", {}, 7}};
  r.ripping_intents = {{0, "file:0", {}, 4}};  // taken before the pending ones, not ripped yet
  r.dropped_by_limits_total = 4;
  r.deferred_archive_removals["fp"] = {};
  r.add_counter(nullptr, 11, 3);
  r.add_counter(nullptr, 1, 0);
  EXPECT_EQ(r.telemetry, ryn::HotFolderTelemetryCounters{});
  r.add_counter(nullptr, 1, 2);
  ryn::HotFolderRuntimeState state = r.to_runtime_state(99, nullptr);
  ASSERT_EQ(state.pending_intents.size(), 4u);
  EXPECT_EQ(state.pending_intents[0].id, "file:0");
  EXPECT_EQ(state.pending_intents[1].id, "file:1");
  EXPECT_EQ(state.pending_intents[3].id, "file:3");
  EXPECT_EQ(state.diagnostics.dropped_by_limits_total, 4u);
  EXPECT_EQ(state.telemetry.imported, 2u);
  ASSERT_EQ(state.deferred_archive_removals.size(), 1u);
  EXPECT_EQ(state.deferred_archive_removals[0].created_at_unix_seconds, 99);
  // With a service its counters and figures count, the record's dropped total stays.
  ryn::HotFolderService service({}, {}, {}, nullptr);
  service.add_counter(0, 9);
  state = r.to_runtime_state(99, &service);
  EXPECT_EQ(state.telemetry.detected, 9u);
  EXPECT_EQ(state.telemetry.imported, 0u);
  EXPECT_EQ(state.diagnostics.dropped_by_limits_total, 4u);
}

// At start the session says in the log what its files held and their stores did not take: the
// settings that could not be read (the hot folder is off, which the status line says too), and
// values of the wrong type in the history and the runtime state, each named with its file.
TEST_F(Session, WhatTheFilesHeldAndWasNotTakenIsSaidAtStart) {
  fs::create_directories(config_file(""));
  const std::string settings_file = config_file("hotfolder_settings.json");
  const std::string history_file = config_file("hotfolder_history.json");
  const std::string runtime_file = config_file("hotfolder_runtime_state.json");
  std::ofstream(settings_file) << "{\"enabled\": true, \"folder_path\": \"/hot\",}";
  std::ofstream(history_file) << R"({"events":[{"unix_seconds":"soon","message":"a"}]})";
  std::ofstream(runtime_file) << R"({"diagnostics":{"scan_pass_count":"12"}})";
  session.load_settings();
  session.load_history();
  session.restore_runtime_state();

  EXPECT_FALSE(session.settings.enabled);
  ASSERT_EQ(log.size(), 3u) << ::testing::PrintToString(log);
  const std::string kept = "The file was set aside as '" + settings_file + ".unreadable-";
  EXPECT_EQ(log[0].rfind("[ERROR] Hot Folder is off: its settings file '" + settings_file +
                             "' is not valid JSON at line 1, column 41, byte offset 40. It stays off "
                             "until the file is mended and the program restarted, or the Hot "
                             "Folder is set up again in its settings. " +
                             kept,
                         0),
            0u)
      << log[0];
  EXPECT_EQ(status,
            std::vector<std::string>{"Hot Folder is off: its settings file could not be read."});
  EXPECT_EQ(log[1], "[WARN] Hot Folder history '" + history_file +
                        "': event 1: 'unix_seconds' is a string, not an integer; the default is "
                        "used.");
  EXPECT_EQ(log[2], "[WARN] Hot Folder runtime state '" + runtime_file +
                        "': diagnostics: 'scan_pass_count' is a string, not an integer of 0 or "
                        "more; the default is used.");
  ASSERT_EQ(session.runtime.history.events.size(), 1u);
  EXPECT_EQ(session.runtime.history.events[0].message, "a");
}

// The three files of the report, each JSON but holding what its store cannot use: settings that
// are an array (the hot folder is off, in words), an event of a kind this version does not know
// (read as other, named), and a pending intent of an unknown kind (named and left out, so nothing
// is queued for it).
TEST_F(Session, SettingsOfTheWrongShapeAndUnknownKindsAreSaidAtStart) {
  fs::create_directories(config_file(""));
  const std::string settings_file = config_file("hotfolder_settings.json");
  const std::string history_file = config_file("hotfolder_history.json");
  const std::string runtime_file = config_file("hotfolder_runtime_state.json");
  const std::string settings_bytes = R"([{"enabled": true, "folder_path": "/hot"}])";
  std::ofstream(settings_file) << settings_bytes;
  std::ofstream(history_file) << R"({"events":[{"kind":"imported"},{"kind":"exploded","message":"b"}]})";
  std::ofstream(runtime_file) << R"({"pending_intents":[{"kind":"launch_missiles","id":"file:1"}]})";
  session.load_settings();
  session.load_history();
  session.restore_runtime_state();

  EXPECT_FALSE(session.settings.enabled);
  const std::vector<fs::path> kept = qelvo_test::files_beside(settings_file, "unreadable");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(qelvo_test::read_all(kept[0].string()), settings_bytes);
  ASSERT_EQ(log.size(), 3u) << ::testing::PrintToString(log);
  EXPECT_EQ(log[0], "[ERROR] Hot Folder is off: its settings file '" + settings_file +
                        "' holds an array, not an object. It stays off until the file is mended and the "
                        "program restarted, or the Hot Folder is set up again in its settings. The file was "
                        "kept as '" +
                        kept[0].string() + "'.");
  EXPECT_EQ(status, std::vector<std::string>{"Hot Folder is off: its settings file could not be read."});
  EXPECT_EQ(log[1], "[WARN] Hot Folder history '" + history_file +
                        "': event 2: 'kind' is the unknown kind 'exploded'; it is read as other.");
  EXPECT_EQ(log[2], "[WARN] Hot Folder runtime state '" + runtime_file +
                        "': pending_intents 1: 'kind' is the unknown kind 'launch_missiles'; the intent is "
                        "left out.");
  ASSERT_EQ(session.runtime.history.events.size(), 2u);
  EXPECT_EQ(session.runtime.history.events[1].kind, ryn::HotFolderEventKind::other);
  EXPECT_TRUE(session.runtime.pending_intents.empty());
}

// Files of the hot folder's that are there but cannot be read at all (a folder in each one's
// place: root reads every file) are said at start with why, what follows and where this session
// saves instead; the session's saves (the runtime state at start, an event, the journal, the
// settings a dialog saves) go there and leave the files as they are.
TEST_F(Session, FilesThatCannotBeReadAreSaidAndNeverWrittenOver) {
  const std::string stored = "{\"held\": \"before\"}";
  struct File {
    std::string name;
    std::string line_start;  // up to the error
    std::string line_middle;  // from the error to the place of the saves
  };
  const std::string settings_file = config_file("hotfolder_settings.json");
  const std::vector<File> files = {
      {"hotfolder_settings.json", "[ERROR] Hot Folder is off: its settings file '",
       ". It stays off until the file is mended and the program restarted, or the Hot Folder is "
       "set up again in its settings. The file is left as it is; this session saves the Hot "
       "Folder settings to '"},
      {"hotfolder_state.json", "[WARN] Hot Folder processed-sources journal '",
       "; a source it recorded as processed may be imported again. The file is left as it is; "
       "this session saves the Hot Folder processed-sources journal to '"},
      {"hotfolder_history.json", "[WARN] Hot Folder history '",
       "; the history starts empty. The file is left as it is; this session saves the Hot Folder "
       "history to '"},
      {"hotfolder_runtime_state.json", "[WARN] Hot Folder runtime state '",
       "; its counters, queue and deferred removals start empty. The file is left as it is; this "
       "session saves the Hot Folder runtime state to '"},
  };
  for (const File& f : files) {
    fs::create_directories(config_file(f.name));
    std::ofstream(config_file(f.name) + "/inside") << stored;
  }
  session.load_settings();
  session.load_history();
  session.restore_runtime_state();  // saves the runtime state
  HotFolderEvent event;
  event.message = "after";
  session.record_event(event);
  ryn::HotFolderState journal;
  ryn::hotfolder_state_mark_processed(journal, "/in/a.png", 1, 2, "");
  EXPECT_TRUE(ryn::save_hotfolder_state(journal));
  enable();
  EXPECT_TRUE(ryn::save_hotfolder_settings(session.settings));

  EXPECT_TRUE(ryn::load_hotfolder_settings().enabled) << "a later read takes the save";
  ASSERT_EQ(log.size(), files.size()) << ::testing::PrintToString(log);
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string path = config_file(files[i].name);
    SCOPED_TRACE(path);
    EXPECT_EQ(qelvo_test::read_all(path + "/inside"), stored);
    const std::vector<fs::path> saved = qelvo_test::files_beside(path, "saved");
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(log[i], files[i].line_start + path + "' could not be read: Path is not a regular file: " + path +
                          files[i].line_middle + saved[0].string() + "'.");
  }
  EXPECT_EQ(status,
            std::vector<std::string>{"Hot Folder is off: its settings file could not be read."});
}

}  // namespace
