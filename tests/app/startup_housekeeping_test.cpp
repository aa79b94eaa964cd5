/*
 * Tests the housekeeping at program start: the heartbeat's log flush, the sweep of left-over
 * temporaries, the prune of the preview cache, the question about an old archive folder and the
 * report of a first-run migration. The file tests work on real files in temporary folders reached
 * through environment variables. The archive tests mostly replace the program's global migration
 * operations and platform services with fakes that note their calls in shared lists, which are
 * then compared in order. Those globals outlive a test, so the fixtures set and reset them. The
 * last fixture runs the same report over the update library's own operations.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "app/archive_cleanup.h"
#include "app/startup_services.h"
#include "core/diagnostics_session.h"
#include "core/latest_state_writer.h"
#include "core/logger.h"
#include "runtime/previews/processed_sources.h"
#include "support/file_bytes.h"
#include "support/program_scratch.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace ryn::gui::runtime;
using ryn::ArchiveInstallerMigrationResult;
using ryn::ArchiveMigrationOperations;

// Log lines of the test, without the time stamp.
class LogCapture {
 public:
  // The cut is made at the first space followed by a bracket, so a stamp before "[WARN ] [updater]
  // text" is dropped and the bracket stays; a line without that mark is stored unchanged. The
  // lambda holds this, so the object must stay where it was built while the sink is registered.
  LogCapture()
      : sink_(ryn::Logger::instance(), [this](ryn::LogLevel, const std::string& line) {
          const std::size_t cut = line.find(" [");
          lines.push_back(cut == std::string::npos ? line : line.substr(cut + 1));
        }) {}
  std::vector<std::string> lines;

 private:
  // Must stay declared after lines: members are built in order and destroyed in reverse, so the
  // vector exists before the first callback and outlives the sink.
  ryn::ScopedLogSink sink_;
};

// --- The sweep of stored files' temporaries --------------------------------------------------

// The heartbeat beats on the calling (GUI) thread and leaves the log file's flush to its writer:
// with the writer held by another job, the beat returns and the line is not yet in the file;
// once the writer runs, it is.
TEST(UiHeartbeat, TheLogFileIsFlushedOnTheWriterThread) {
  // The program's logger keeps its file (and makes its folder again) after the test: a folder that
  // goes with the test program.
  const std::filesystem::path logs = qelvo_test::fresh_scratch_folder("beat_logs");
  ryn::Logger& logger = ryn::Logger::instance();
  ASSERT_TRUE(logger.set_log_file(logs.string(), "beat"));
  const std::string file = logger.current_log_path();
  ryn::LatestStateWriter writer;
  // Two promises fix the interleaving: started tells the test that the writer thread is inside the
  // job, release lets that job end. Without them the flush could run before the first read of the
  // file, and the check for the missing line would depend on timing.
  std::promise<void> started;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // The shared future is copied into the job, which keeps the lambda copyable. The promise is held
  // by reference, so the job has to finish before the test's locals go; the wait further down sees
  // to that.
  writer.submit([&started, released] {
    started.set_value();
    released.wait();
  });
  started.get_future().wait();
  logger.log(ryn::LogLevel::INFO, "a line for the beat");
  // The counter belongs to the whole program and may already have moved, so the test checks a step
  // of one and not an absolute value.
  const std::uint64_t beats = ryn::diagnostics_heartbeat_state().heartbeat_sequence.load();
  // A beat that waited for its flush would hang here, since release is set further down on this
  // same thread.
  ryn::app::beat_ui_heartbeat(writer);
  EXPECT_EQ(ryn::diagnostics_heartbeat_state().heartbeat_sequence.load(), beats + 1);
  EXPECT_EQ(qelvo_test::read_all(file).find("a line for the beat"), std::string::npos);
  release.set_value();
  writer.wait();
  EXPECT_NE(qelvo_test::read_all(file).find("a line for the beat"), std::string::npos);
}

// The names that go have the form file.tmp.pid followed by four numbers. The sweep covers the
// configuration folder and ready_rip_outputs below it, so both lists have entries in both places.
TEST(StoredFileTemporaries, ThoseOfEndedWritersGoAtStart) {
  qelvo_test::TempDir dir;
  qelvo_test::ScopedEnv home{"QELVO_CONFIG_HOME", dir.path().string()};
  const fs::path config = dir.path() / "QELVO";
  const fs::path ready = config / "ready_rip_outputs";
  fs::create_directories(ready);
  // The test's own process id stands for a writer that is still running; a temporary with that id
  // may be in use and must survive.
  const std::string live = std::to_string(::getpid());
  // 999999999 is above any process id Linux hands out: its writer has ended.
  const std::vector<fs::path> ended = {config / "workspace_session.json.tmp.999999999.1.2.3.0",
                                       config / "hotfolder_history.json.tmp.999999999.5.6.7.1",
                                       ready / "direct_print_queue.json.tmp.999999999.1.1.1.0",
                                       ready / "state.json.tmp.999999999.9.9.9.9"};
  // Near misses: a living writer's id, an x where a number belongs, no file name before .tmp, and
  // an ordinary settings file. A sweep that matched on ".tmp." alone would delete some of them.
  const std::vector<fs::path> kept = {config / ("workspace_session.json.tmp." + live + ".1.2.3.0"),
                                      config / "notes.tmp.999999999.x.2.3.0", config / ".tmp.999999999.1.2.3.0",
                                      config / "settings.json", ready / ("state.json.tmp." + live + ".1.1.1.1")};
  // The stream is a temporary object and closes at the end of the statement, so the files are
  // complete before the sweep starts.
  for (const fs::path& path : ended) std::ofstream(path) << "x";
  for (const fs::path& path : kept) std::ofstream(path) << "x";
  ryn::app::sweep_stored_file_temporaries();
  for (const fs::path& path : ended) EXPECT_FALSE(fs::exists(path)) << path;
  for (const fs::path& path : kept) EXPECT_TRUE(fs::exists(path)) << path;
}

// --- The processed-preview cache prune -------------------------------------------------------

class PreviewCachePrune : public ::testing::Test {
 protected:
  // Runs after the fixture's members are built, so QELVO_CACHE_HOME already points into dir when
  // the path is worked out. Called earlier, it would be resolved from the outer environment.
  void SetUp() override { folder = ryn::gui::runtime::processed_preview_cache_dir(true); }
  // Files named by number, older for smaller numbers.
  void make_pngs(const fs::path& where, int count) {
    // One second lies between neighbours, so the age order is definite: p1000 is the oldest, and
    // with a count of 512 p1511 is the newest, 511 seconds later. Files written in one burst could
    // otherwise share a time stamp.
    const auto base = fs::file_time_type::clock::now() - std::chrono::hours(1000);
    for (int i = 0; i < count; ++i) {
      const fs::path path = where / ("p" + std::to_string(1000 + i) + ".png");
      std::ofstream(path) << "png";
      fs::last_write_time(path, base + std::chrono::seconds(i));
    }
  }
  // Counts the direct entries of any kind, folders included, without going into subfolders.
  std::size_t count(const fs::path& where) {
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(where), fs::directory_iterator()));
  }
  qelvo_test::TempDir dir;
  // Needs dir for its value, so it comes after it; on destruction the variable is restored before
  // the folder is removed.
  qelvo_test::ScopedEnv cache{"QELVO_CACHE_HOME", dir.file("cache")};
  fs::path folder;
};

TEST_F(PreviewCachePrune, FolderIsBelowTheCacheHome) {
  EXPECT_EQ(folder, fs::path(dir.file("cache")) / "QELVO" / "processed_preview_cache" / "runtime");
  EXPECT_TRUE(fs::is_directory(folder));
}

TEST_F(PreviewCachePrune, KeepsTheNewest512PngFiles) {
  // 512 files that count, plus three entries that do not: a text file, a name ending in capital
  // PNG and a folder called sub.png. That makes 515, and the first prune must remove none.
  make_pngs(folder, 512);
  std::ofstream(folder / "old.txt") << "x";
  std::ofstream(folder / "upper.PNG") << "x";
  fs::create_directories(folder / "sub.png");
  // Older than all the pictures, the text file would be the first to go if the prune went by age
  // without looking at the extension.
  fs::last_write_time(folder / "old.txt",
                      fs::file_time_type::clock::now() - std::chrono::hours(5000));
  ryn::app::prune_processed_preview_cache(512);
  EXPECT_EQ(count(folder), 515u);

  make_pngs(folder, 0);
  std::ofstream(folder / "p0999.png") << "png";  // the 513th, oldest of all
  fs::last_write_time(folder / "p0999.png",
                      fs::file_time_type::clock::now() - std::chrono::hours(2000));
  // Now 513 pictures stand against a limit of 512: p0999, at 2000 hours the oldest, goes, and the
  // total is 515 again.
  ryn::app::prune_processed_preview_cache(512);
  EXPECT_FALSE(fs::exists(folder / "p0999.png"));
  EXPECT_TRUE(fs::exists(folder / "p1000.png"));
  EXPECT_TRUE(fs::exists(folder / "old.txt"));
  EXPECT_TRUE(fs::exists(folder / "upper.PNG"));
  EXPECT_TRUE(fs::is_directory(folder / "sub.png"));
  EXPECT_EQ(count(folder), 515u);

  // Numbers start at 1000, so the newest two of 512 are p1510 and p1511. upper.PNG and sub.png
  // carry later times than both; if the prune counted them, they would take the two places and
  // these pictures would be gone.
  ryn::app::prune_processed_preview_cache(2);
  EXPECT_TRUE(fs::exists(folder / "p1510.png"));
  EXPECT_TRUE(fs::exists(folder / "p1511.png"));
  EXPECT_FALSE(fs::exists(folder / "p1509.png"));
}

TEST_F(PreviewCachePrune, ALinkedCacheFolderIsLeftAlone) {
  const fs::path real = dir.path() / "elsewhere";
  fs::create_directories(real);
  // Eight more than the limit, so a prune that followed the link would delete files and change the
  // count.
  make_pngs(real, 520);
  // The fixture's folder is still empty, as remove needs, and its name has to be free before the
  // link can take it.
  fs::remove(folder);
  fs::create_directory_symlink(real, folder);
  ryn::app::prune_processed_preview_cache(512);
  EXPECT_EQ(count(real), 520u);
}

// --- The archive cleanup session ---------------------------------------------------------------

struct CleanupWorld {
  std::map<std::string, std::string> decisions;  // config folder -> decision word
  bool safe = true;
  bool trash_ok = true;
  // Reaches the caller's error string just when trash_ok is false; a successful move leaves that
  // string untouched.
  std::string trash_error = "Trash is full";
  // Empty means that opening succeeds; other text makes it fail with this reason.
  std::string open_error;
  // One list for operations and providers, so a test can check the order across both, such as a
  // record written after the folder was opened. Reading a decision is not noted here.
  std::vector<std::string> events;
  ProductGuiArchiveCleanupPromptRequest last_prompt;
  std::vector<ProductGuiMessageRequest> messages;
  ProductGuiArchiveCleanupChoice choice = ProductGuiArchiveCleanupChoice::keep_old_folder;

  // The lambdas hold this and read the fields when they run, so a test may change safe or
  // decisions after the operations are installed.
  ArchiveMigrationOperations operations() {
    ArchiveMigrationOperations o;
    o.read_cleanup_decision = [this](const fs::path& config) {
      const auto it = decisions.find(config.string());
      return it == decisions.end() ? std::string() : it->second;
    };
    o.write_cleanup_decision = [this](const fs::path& config, const fs::path& root,
                                      const std::string& word, std::string*) {
      // Changes decisions as well as events: the next read for this configuration folder gives the
      // word back, so a second session behaves like a later start of the program.
      events.push_back("record:" + word + ":" + root.string());
      decisions[config.string()] = word;
      return true;
    };
    o.classify_archive_folder = [this](const fs::path& root, const fs::path& config, std::string*) {
      events.push_back("classify:" + root.string() + ":" + config.string());
      return safe;
    };
    return o;
  }
  ProductGuiArchiveCleanupProviders providers() {
    ProductGuiArchiveCleanupProviders p;
    p.show_message = [this](const ProductGuiMessageRequest& r) {
      events.push_back("message");
      messages.push_back(r);
    };
    p.choose_archive_cleanup = [this](const ProductGuiArchiveCleanupPromptRequest& r) {
      events.push_back("prompt");
      last_prompt = r;
      return choice;
    };
    p.open_folder = [this](const fs::path& folder) {
      events.push_back("open:" + folder.string());
      ProductGuiDesktopResult result;
      result.ok = open_error.empty();
      result.error = open_error;
      return result;
    };
    p.move_to_recycle_bin = [this](const fs::path& folder, std::string* error) {
      events.push_back("trash:" + folder.string());
      if (!trash_ok) *error = trash_error;
      return trash_ok;
    };
    return p;
  }
};

// Meets all the conditions for the cleanup question: required, ok and both paths filled. Tests
// spoil one field at a time from here. The paths need not exist, since the fakes treat them as
// text.
ArchiveInstallerMigrationResult completed_migration() {
  ArchiveInstallerMigrationResult m;
  m.required = true;
  m.ok = true;
  m.copied_count = 4;
  m.skipped_existing_count = 1;
  m.current_config_dir = "/cfg/QELVO";
  m.source_archive_root = "/old/QELVO portable";
  return m;
}

class ArchiveCleanup : public ::testing::Test {
 protected:
  void SetUp() override { ryn::set_archive_migration_operations(world.operations()); }
  // Has to happen while world still exists, because the installed lambdas point into it.
  void TearDown() override { ryn::set_archive_migration_operations({}); }
  ProductGuiArchiveCleanupSessionResult ask(const ArchiveInstallerMigrationResult& m) {
    ProductGuiArchiveCleanupProviders providers = world.providers();
    return prompt_archive_cleanup_choice(providers, m);
  }
  CleanupWorld world;
};

// Takes away one condition at a time, and the session stops with outcome 0 before the dialog. The
// event list is not cleared in between, so the one check at the end covers all four cases.
TEST_F(ArchiveCleanup, NothingToDoWithoutACompletedMigration) {
  ArchiveInstallerMigrationResult m = completed_migration();
  m.ok = false;
  EXPECT_EQ(ask(m).outcome, 0);
  m = completed_migration();
  m.required = false;
  EXPECT_EQ(ask(m).outcome, 0);
  m = completed_migration();
  m.source_archive_root.clear();
  EXPECT_EQ(ask(m).outcome, 0);
  m = completed_migration();
  m.current_config_dir.clear();
  const ProductGuiArchiveCleanupSessionResult r = ask(m);
  EXPECT_FALSE(r.prompted);
  EXPECT_EQ(r.outcome, 0);
  EXPECT_TRUE(world.events.empty());
}

TEST_F(ArchiveCleanup, ChoicesAndTheirOutcomes) {
  // A row holds the answer given, the state of the world and the exact calls expected. Outcome 1,
  // a decision already on record, is absent because it shows no dialog.
  struct Case {
    const char* label;
    ProductGuiArchiveCleanupChoice choice;
    bool safe;
    bool trash_ok;
    int outcome;
    std::vector<std::string> events;
  };
  const std::string root = "/old/QELVO portable";
  // The order inside events matters. Delete classifies the folder before moving it and writes its
  // decision after the move. A refused delete opens the folder, records unsafe_delete_blocked and
  // then tells the operator; a failed move opens and tells but records nothing. A value outside
  // the known choices ends after the prompt with outcome 0.
  const std::vector<Case> cases = {
      {"open",
       ProductGuiArchiveCleanupChoice::open_old_folder,
       true,
       true,
       2,
       {"prompt", "open:" + root, "record:opened:" + root}},
      {"delete",
       ProductGuiArchiveCleanupChoice::delete_old_folder,
       true,
       true,
       3,
       {"prompt", "classify:" + root + ":/cfg/QELVO", "trash:" + root, "record:deleted:" + root}},
      {"keep",
       ProductGuiArchiveCleanupChoice::keep_old_folder,
       true,
       true,
       4,
       {"prompt", "record:keep:" + root}},
      {"do not remind",
       ProductGuiArchiveCleanupChoice::do_not_remind,
       true,
       true,
       5,
       {"prompt", "record:do_not_remind:" + root}},
      {"unsafe delete",
       ProductGuiArchiveCleanupChoice::delete_old_folder,
       false,
       true,
       6,
       {"prompt", "classify:" + root + ":/cfg/QELVO", "open:" + root,
        "record:unsafe_delete_blocked:" + root, "message"}},
      {"trash fails",
       ProductGuiArchiveCleanupChoice::delete_old_folder,
       true,
       false,
       7,
       {"prompt", "classify:" + root + ":/cfg/QELVO", "trash:" + root, "open:" + root, "message"}},
      {"unknown choice", static_cast<ProductGuiArchiveCleanupChoice>(9), true, true, 0, {"prompt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A word recorded by an earlier row would end this row's session before the prompt.
    world.decisions.clear();
    world.events.clear();
    world.messages.clear();
    world.choice = c.choice;
    world.safe = c.safe;
    world.trash_ok = c.trash_ok;
    LogCapture log;
    const ProductGuiArchiveCleanupSessionResult r = ask(completed_migration());
    EXPECT_TRUE(r.prompted);
    EXPECT_EQ(r.outcome, c.outcome);
    EXPECT_EQ(world.events, c.events);
    if (c.outcome == 6) {
      ASSERT_EQ(world.messages.size(), 1u);
      EXPECT_EQ(world.messages[0].title, "QELVO installer migration");
      EXPECT_EQ(world.messages[0].text,
                "QELVO did not delete the old folder because the path did not pass the "
                "archive-root safety "
                "checks.\n\nThe folder was opened instead.");
      EXPECT_EQ(world.messages[0].kind, kProductGuiMessageWarning);
    }
    // The reason, "Trash is full", goes to the log, while the dialog text leaves it out.
    if (c.outcome == 7) {
      ASSERT_EQ(world.messages.size(), 1u);
      EXPECT_EQ(world.messages[0].text,
                "QELVO could not move the old folder to the Recycle Bin.\n\nThe folder was opened "
                "instead.");
      EXPECT_EQ(log.lines,
                std::vector<std::string>{
                    "[WARN ] [updater] Archive cleanup could not move old folder to recycle bin: "
                    "Trash is full"});
      // Nothing recorded: the next session asks again.
      world.events.clear();
      EXPECT_TRUE(ask(completed_migration()).prompted);
    }
  }
  // This is the request of the last session, the row with the unknown value. The answer comes
  // after the request is built, so the texts do not depend on it.
  const ProductGuiArchiveCleanupPromptRequest& p = world.last_prompt;
  EXPECT_EQ(p.parent_window_id, 0u);
  EXPECT_EQ(p.title, "QELVO installer migration");
  EXPECT_EQ(p.heading, "Migration complete.");
  EXPECT_EQ(p.body,
            "QELVO is now installed in the standard application location.\nYour old archive folder "
            "is no longer needed "
            "for normal use.\n\nWhat do you want to do?");
  EXPECT_EQ(p.open_label, "Open old folder");
  EXPECT_EQ(p.delete_label, "Delete old folder");
  EXPECT_EQ(p.keep_label, "Keep old folder");
  EXPECT_EQ(p.do_not_remind_label, "Do not remind me again");
  EXPECT_EQ(p.default_choice, ProductGuiArchiveCleanupChoice::keep_old_folder);
}

TEST_F(ArchiveCleanup, ARecordedDecisionEndsTheQuestion) {
  world.choice = ProductGuiArchiveCleanupChoice::keep_old_folder;
  EXPECT_EQ(ask(completed_migration()).outcome, 4);
  world.events.clear();
  // The first session stored keep for this configuration folder. This one finds the word and
  // returns 1 without a dialog or another record.
  const ProductGuiArchiveCleanupSessionResult again = ask(completed_migration());
  EXPECT_FALSE(again.prompted);
  EXPECT_EQ(again.outcome, 1);
  EXPECT_TRUE(world.events.empty());
}

// Outcome 2 says which way was chosen, not that it worked: neither the failed open nor the failed
// record changes it. The two warnings come in the order of the steps, open first.
TEST_F(ArchiveCleanup, FailedOpenAndFailedRecordAreLogged) {
  world.choice = ProductGuiArchiveCleanupChoice::open_old_folder;
  world.open_error = "Folder path does not exist.";
  ArchiveMigrationOperations operations = world.operations();
  operations.write_cleanup_decision = [](const fs::path&, const fs::path&, const std::string&,
                                         std::string* error) {
    *error = "disk full";
    return false;
  };
  ryn::set_archive_migration_operations(operations);
  LogCapture log;
  EXPECT_EQ(ask(completed_migration()).outcome, 2);
  EXPECT_EQ(log.lines,
            (std::vector<std::string>{"[WARN ] [updater] Archive cleanup could not open old "
                                      "folder: Folder path does not exist.",
                                      "[WARN ] [updater] Archive-to-installer old folder cleanup "
                                      "decision could not be saved: disk full"}));
}

// --- The first-run migration report ------------------------------------------------------------

class RecordingServices : public HeadlessProductGuiPlatformServices {
 public:
  // Dialogs return at once: messages are kept for the test, and the cleanup question is counted
  // and answered with keep. Other services stay as the headless base has them.
  void show_message(const ProductGuiMessageRequest& request) override {
    messages.push_back(request);
  }
  ProductGuiArchiveCleanupChoice choose_archive_cleanup(
      const ProductGuiArchiveCleanupPromptRequest&) override {
    ++prompts;
    return ProductGuiArchiveCleanupChoice::keep_old_folder;
  }
  std::vector<ProductGuiMessageRequest> messages;
  int prompts = 0;
};

class MigrationReport : public ::testing::Test {
 protected:
  // The report finds its dialogs through this global pointer, unlike the cleanup session above,
  // which is given its providers as an argument.
  void SetUp() override { set_product_gui_platform_services(&services); }
  void TearDown() override {
    set_product_gui_platform_services(nullptr);
    ryn::set_archive_migration_operations({});
  }
  RecordingServices services;
  CleanupWorld world;
  std::vector<std::string> calls;
};

TEST_F(MigrationReport, CompletedMigrationLogsAndAsks) {
  ArchiveMigrationOperations operations = world.operations();
  // An empty manifest argument leads to check_archive_migration, a path to
  // run_pending_archive_migration with that path. Both note themselves in calls, so the test sees
  // that one of them ran, after ensure_user_config_dir.
  operations.ensure_user_config_dir = [this] {
    calls.push_back("ensure");
    return std::string("/cfg/QELVO");
  };
  operations.check_archive_migration = [this] {
    calls.push_back("check");
    return completed_migration();
  };
  operations.run_pending_archive_migration = [this](const fs::path& manifest) {
    calls.push_back("run:" + manifest.string());
    ArchiveInstallerMigrationResult m;
    return m;
  };
  ryn::set_archive_migration_operations(operations);
  LogCapture log;
  report_first_run_archive_migration("");
  EXPECT_EQ(calls, (std::vector<std::string>{"ensure", "check"}));
  EXPECT_EQ(log.lines, std::vector<std::string>{
                           "[INFO ] [updater] Archive-to-installer first-run migration complete: "
                           "copied=4, skipped_existing=1, marker=qelvo_migration_complete.json"});
  EXPECT_EQ(services.prompts, 1);
  EXPECT_TRUE(services.messages.empty());

  // A given manifest runs that one; nothing attempted, nothing said.
  calls.clear();
  log.lines.clear();
  report_first_run_archive_migration("/m/manifest.json");
  EXPECT_EQ(calls, (std::vector<std::string>{"ensure", "run:/m/manifest.json"}));
  EXPECT_TRUE(log.lines.empty());
  EXPECT_EQ(services.prompts, 1);
}

TEST_F(MigrationReport, FailedMigrationWarnsAndTellsTheOperator) {
  // Just the run operation is set; the others stay at their defaults, and the report must manage
  // without them.
  ArchiveMigrationOperations operations;
  operations.run_pending_archive_migration = [](const fs::path&) {
    ArchiveInstallerMigrationResult m;
    m.required = true;
    m.ok = false;
    m.copied_count = 2;
    m.failed_count = 3;
    // This reason appears in neither expected text: the log line carries the two counts, and the
    // dialog has fixed wording.
    m.error = "Cannot read the migration manifest.";
    return m;
  };
  ryn::set_archive_migration_operations(operations);
  LogCapture log;
  report_first_run_archive_migration("/unreadable.json");
  EXPECT_EQ(log.lines,
            std::vector<std::string>{
                "[WARN ] [updater] Archive-to-installer first-run migration failed; old archive "
                "folder was "
                "left intact and migration will be retried on next startup. copied=2, failed=3"});
  ASSERT_EQ(services.messages.size(), 1u);
  EXPECT_EQ(services.messages[0].parent_window_id, 0u);
  EXPECT_EQ(services.messages[0].title, "QELVO installer migration");
  EXPECT_EQ(
      services.messages[0].text,
      "QELVO could not finish archive-to-installer migration.\n\nYour old archive folder was not "
      "changed. "
      "Restart QELVO after checking the installer migration package; the migration will retry.");
  EXPECT_EQ(services.messages[0].kind, kProductGuiMessageWarning);
  // No cleanup question follows a failure, because the old folder is still the source for the
  // retry.
  EXPECT_EQ(services.prompts, 0);
}

}  // namespace

namespace {

// The program's own operations over the update library, with a prepared manifest.
class ConnectedMigrationReport : public ::testing::Test {
 protected:
  void SetUp() override {
    set_product_gui_platform_services(&services);
    ryn::set_archive_migration_operations(ryn::update_library_archive_migration_operations());
  }
  void TearDown() override {
    set_product_gui_platform_services(nullptr);
    ryn::set_archive_migration_operations({});
  }
  RecordingServices services;
  qelvo_test::TempDir root{"qelvo_connected_migration"};
  // Built from root's path, so root has to be declared first. The copy then lands inside the
  // temporary folder.
  qelvo_test::ScopedEnv config{"QELVO_CONFIG_HOME", (root.path() / "config").string()};
};

TEST_F(ConnectedMigrationReport, PreparedManifestIsCopiedThenFailingOneIsReported) {
  const fs::path archive = root.path() / "old";
  fs::create_directories(archive / "presets");
  std::ofstream(archive / "settings.json") << "{}";
  std::ofstream(archive / "presets" / "p.json") << "{}";
  std::ofstream(archive / "qelvo_gui.exe") << "old";
  const fs::path manifest = root.path() / "manifest.json";
  // The manifest names just the source folder; the target comes from QELVO_CONFIG_HOME.
  std::ofstream(manifest) << nlohmann::json{{"source_archive_root", archive.string()}}.dump();
  LogCapture log;
  report_first_run_archive_migration(manifest.string());
  EXPECT_EQ(log.lines, std::vector<std::string>{
                           "[INFO ] [updater] Archive-to-installer first-run migration complete: "
                           "copied=3, skipped_existing=0, marker=qelvo_migration_complete.json"});
  // The subfolder is kept: old/presets/p.json arrives as config/QELVO/presets/p.json.
  EXPECT_TRUE(fs::exists(root.path() / "config" / "QELVO" / "presets" / "p.json"));
  EXPECT_EQ(services.prompts, 1);

  log.lines.clear();
  // With no manifest to read, no file is handled and both counts are 0, yet the operator is still
  // told.
  report_first_run_archive_migration((root.path() / "no_such_manifest.json").string());
  EXPECT_EQ(log.lines,
            std::vector<std::string>{
                "[WARN ] [updater] Archive-to-installer first-run migration failed; old archive "
                "folder was left intact and migration will be retried on next startup. copied=0, "
                "failed=0"});
  EXPECT_EQ(services.messages.size(), 1u);
}

}  // namespace
