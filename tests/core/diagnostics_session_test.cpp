/*
 * Drives a diagnostics session from opening to finish and reads back the JSON file it keeps on
 * disc, then feeds hand-written documents of the same form to the classifier of abrupt exits. The
 * session, its breadcrumb ring, the folders and the clocks are reached through free functions and
 * outlive a single test, so the fixture sets them up before each session test and resets them
 * afterwards. Session time moves only when a test advances the fake clocks, which makes the
 * checkpoint intervals exact. The checkpoint_sequence in the file tells whether a heartbeat or a
 * forced call really wrote.
 */
#include "core/diagnostics_session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/diagnostics_common.h"
#include "core/diagnostics_report.h"
#include "core/json_file_io.h"
#include "core/logger.h"
#include "support/file_size_limit.h"
#include "support/temp_dir.h"

namespace ryn {
namespace {

namespace fs = std::filesystem;

// The clocks are installed as plain functions, which can hold no state of their own, so the
// current times live in globals that the tests change directly.
std::atomic<std::uint64_t> g_fake_steady{1000000};
std::atomic<std::uint64_t> g_fake_unix{1700000000000};
std::uint64_t fake_steady() { return g_fake_steady.load(); }
std::uint64_t fake_unix() { return g_fake_unix.load(); }

// A session in a private crash folder with both clocks under the test's control.
class DiagnosticsSessionTest : public ::testing::Test {
 protected:
  // Clocks and folder are in place before a test opens its session, because the first checkpoint
  // is written during opening and carries both times. Runtime state is cleared as well, since an
  // earlier test in the same process may have set some.
  void SetUp() override {
    g_fake_steady = 1000000;
    g_fake_unix = 1700000000000;
    set_diagnostics_clocks_for_testing(fake_steady, fake_unix);
    DiagnosticsFolders folders;
    folders.crash_dir = dir_.path().string();
    store_diagnostics_folders(folders);
    clear_diagnostics_runtime_state();
  }
  // The session is finished first, while its folder and the fake clocks are still in force.
  // Passing null clocks ends the override for the tests that follow.
  void TearDown() override {
    finish_diagnostics_session();
    clear_diagnostics_runtime_state();
    store_diagnostics_folders({});
    set_diagnostics_clocks_for_testing(nullptr, nullptr);
  }

  // Both clocks move by the same amount, so intervals and wall-clock stamps stay consistent with
  // each other.
  static void advance(std::uint64_t ms) {
    g_fake_steady += ms;
    g_fake_unix += ms;
  }
  nlohmann::json session_file() const {
    nlohmann::json doc;
    // An EXPECT is used because ASSERT macros cannot return from a function with a result; after a
    // failed read the caller still gets the document as it stands.
    EXPECT_EQ(read_json_file(diagnostics_session_file_path(), 1 << 20, doc).status,
              JsonReadStatus::ok);
    return doc;
  }
  // A file without the key reads as 0, which cannot pass for a checkpoint, as the first one is
  // numbered 1.
  std::uint64_t file_sequence() const { return session_file().value("checkpoint_sequence", 0u); }

  qelvo_test::TempDir dir_{"qelvo_diag_session"};
};

TEST_F(DiagnosticsSessionTest, OpenWritesTheFirstCheckpoint) {
  open_diagnostics_session();
  const std::string path = diagnostics_session_file_path();
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(fs::path(path).parent_path(), dir_.path() / "session_state");
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. The
  // process id is part of the file name.
  EXPECT_EQ(fs::path(path).filename().string().rfind(
                "active_" + std::to_string(::getpid()) + "_session_", 0),
            0u);
  const nlohmann::json doc = session_file();
  EXPECT_EQ(doc["schema_name"], "qelvo.diagnostics.session");
  EXPECT_EQ(doc["schema_version"], 2);
  EXPECT_EQ(doc["termination_state"], "active");
  EXPECT_EQ(doc["checkpoint_sequence"], 1);
  EXPECT_EQ(doc["updated_at_unix_ms"], 1700000000000u);
  EXPECT_EQ(doc["host_monotonic_ms"], 1000000u);
  EXPECT_FALSE(doc["process_identity"].get<std::string>().empty());
  EXPECT_EQ(doc["ui_heartbeat"]["watchdog_running"], false);
  ASSERT_EQ(doc["breadcrumbs"].size(), 1u);
  EXPECT_EQ(doc["breadcrumbs"][0]["event"], "application_started");
  // Breadcrumbs have a sequence of their own, separate from checkpoint_sequence; both happen to
  // start at 1.
  EXPECT_EQ(doc["breadcrumbs"][0]["sequence"], 1);
}

TEST_F(DiagnosticsSessionTest, CheckpointsAreThrottled) {
  open_diagnostics_session();
  // Idle heartbeats: nothing for nine seconds, then one checkpoint at the tenth.
  for (int second = 1; second <= 9; ++second) {
    advance(1000);
    // The heartbeat returns true even when no checkpoint is due, so only the sequence in the file
    // shows that nothing was written.
    EXPECT_TRUE(diagnostics_ui_heartbeat());
    EXPECT_EQ(file_sequence(), 1u) << "second " << second;
  }
  advance(1000);
  EXPECT_TRUE(diagnostics_ui_heartbeat());
  EXPECT_EQ(file_sequence(), 2u);
  // All ten heartbeats are counted, including the nine that wrote nothing.
  EXPECT_EQ(session_file()["ui_heartbeat"]["sequence"], 10);

  // A change is written by the first heartbeat at least 2000 ms after the last checkpoint.
  record_diagnostics_breadcrumb("rip_started", {{"job", "1"}});
  advance(1000);
  diagnostics_ui_heartbeat();
  EXPECT_EQ(file_sequence(), 2u);
  advance(1000);
  diagnostics_ui_heartbeat();
  EXPECT_EQ(file_sequence(), 3u);
  EXPECT_EQ(session_file()["breadcrumbs"].back()["event"], "rip_started");

  // A runtime-state change counts as a change; an identical one does not.
  set_diagnostics_runtime_state({{"ui.rip.active_tasks", "2"}});
  advance(2000);
  diagnostics_ui_heartbeat();
  EXPECT_EQ(file_sequence(), 4u);
  EXPECT_EQ(session_file()["runtime_state"], nlohmann::json({{"ui.rip.active_tasks", "2"}}));
  // Setting the same value again leaves nothing to write, and the 2000 ms that follow are well
  // short of the ten-second idle interval, so the sequence stays at 4.
  set_diagnostics_runtime_state({{"ui.rip.active_tasks", "2"}});
  advance(2000);
  diagnostics_ui_heartbeat();
  EXPECT_EQ(file_sequence(), 4u);
  // The forced call writes although nothing changed and the idle interval has not run out.
  EXPECT_TRUE(write_session_checkpoint(true));
  EXPECT_EQ(file_sequence(), 5u);
}

// On a full disc every checkpoint fails, one each two seconds: the log says so once, and again
// only after a checkpoint was written in between.
TEST_F(DiagnosticsSessionTest, ACheckpointThatCannotBeWrittenIsSaidOnceUntilItWorksAgain) {
  open_diagnostics_session();
  std::vector<std::string> warnings;
  // The sink refers to the warnings list, which is declared before it and so is destroyed after
  // it.
  const ScopedLogSink sink(Logger::instance(), [&](LogLevel level, const std::string& line) {
    if (level == LogLevel::WARN && line.find("Diagnostics ") != std::string::npos) {
      warnings.push_back(line);
    }
  });
  int step = 0;
  // Each round records a breadcrumb with a new number, since an identical repeat would be dropped
  // and leave no change to write. The 2000 ms step then makes that change due at the very next
  // heartbeat.
  const auto changed_checkpoints = [&](int count) {
    bool any_written = false;
    for (int i = 0; i < count; ++i) {
      record_diagnostics_breadcrumb("step", {{"n", std::to_string(++step)}});
      advance(2000);
      // The heartbeat stands left of the || so that it runs in every round; the other way round,
      // the first success would skip all later ones.
      any_written = diagnostics_ui_heartbeat() || any_written;
    }
    return any_written;
  };
  {
    // The limit ends with this block, so the checkpoint after it can be written again.
    const qelvo_test::FileSizeLimit full_disc(16);
    EXPECT_FALSE(changed_checkpoints(5));
  }
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("Diagnostics upload evidence rewrite failed: Cannot write temp file for atomic write: "),
            std::string::npos)
      << warnings[0];
  EXPECT_TRUE(changed_checkpoints(1));
  {
    const qelvo_test::FileSizeLimit full_disc(16);
    EXPECT_FALSE(changed_checkpoints(3));
  }
  // Five failures gave one warning, the success re-armed it, and three more failures gave the
  // second.
  EXPECT_EQ(warnings.size(), 2u);
}

TEST_F(DiagnosticsSessionTest, BreadcrumbRingKeepsSixtyFourDistinctEntries) {
  open_diagnostics_session();
  record_diagnostics_breadcrumb("A", {{"k", "1"}});
  record_diagnostics_breadcrumb("A", {{"k", "1"}});  // identical repeat: dropped
  record_diagnostics_breadcrumb("A", {{"k", "2"}});
  record_diagnostics_breadcrumb("B");
  record_diagnostics_breadcrumb("A");
  record_diagnostics_breadcrumb("");  // no event: nothing
  nlohmann::json crumbs = breadcrumbs_json();
  ASSERT_EQ(crumbs.size(), 5u);
  EXPECT_EQ(crumbs[1]["details"], nlohmann::json({{"k", "1"}}));
  // A dropped repeat uses up no number: application_started is 1, A with k=1 is 2, and A with k=2
  // is 3.
  EXPECT_EQ(crumbs[2]["sequence"], 3);
  EXPECT_EQ(crumbs[4]["event"], "A");

  DiagnosticFields many;
  for (int i = 0; i < 20; ++i) many.emplace_back("f" + std::to_string(i), "v");
  record_diagnostics_breadcrumb("many fields", many);
  crumbs = breadcrumbs_json();
  // The blank in the event name is stored as an underscore, and of the twenty fields only sixteen
  // are kept.
  EXPECT_EQ(crumbs.back()["event"], "many_fields");
  EXPECT_EQ(crumbs.back()["details"].size(), 16u);

  for (int i = 0; i < 64; ++i) record_diagnostics_breadcrumb("step", {{"i", std::to_string(i)}});
  crumbs = breadcrumbs_json();
  ASSERT_EQ(crumbs.size(), 64u);
  // The entries so far hold numbers 1 to 6, and the 64 steps take 7 to 70. A ring of 64 therefore
  // has pushed out exactly the first six.
  EXPECT_EQ(crumbs.front()["sequence"], 7);
  EXPECT_EQ(crumbs.back()["sequence"], 70);

  finish_diagnostics_session();
  record_diagnostics_breadcrumb("after");  // outside a session: dropped, no throw
  EXPECT_TRUE(breadcrumbs_json().empty());
}

TEST_F(DiagnosticsSessionTest, FinishWritesTheStateAndRemovesTheFile) {
  open_diagnostics_session();
  // The path is fetched before finishing, because afterwards the function returns an empty one.
  const std::string path = diagnostics_session_file_path();
  finish_diagnostics_session(std::string("user quit!"));
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(diagnostics_session_file_path().empty());
  // No temporary file stays behind either.
  EXPECT_TRUE(fs::is_empty(dir_.path() / "session_state"));
}

TEST_F(DiagnosticsSessionTest, FullSessionFileStaysUnderTheRecoveryCap) {
  open_diagnostics_session();
  DiagnosticFields state;
  // The running number keeps the 90 long keys distinct, so the 80 entries found below come from
  // the limit on entries and not from merged duplicates.
  for (int i = 0; i < 90; ++i)
    state.emplace_back(std::string(60, 'k') + std::to_string(i), std::string(400, '"'));
  set_diagnostics_runtime_state(state);
  EXPECT_EQ(copy_diagnostics_runtime_state().size(), 80u);
  // Seventy breadcrumbs overfill the ring of 64, each with the full sixteen fields. A cut value
  // takes 256 * 6 + 3 = 1539 bytes in JSON, so the values of 64 breadcrumbs alone would need 1539
  // * 16 * 64 = 1575936 bytes. That is more than the 1048576 that session_file() reads, so older
  // breadcrumbs have to be left out of the file.
  for (int c = 0; c < 70; ++c) {
    DiagnosticFields fields;
    for (int i = 0; i < 16; ++i)
      fields.emplace_back(std::string(60, 'f') + std::to_string(i), std::string(400, '\x01'));
    record_diagnostics_breadcrumb(std::string(60, 'e') + std::to_string(c), fields);
  }
  ASSERT_TRUE(write_session_checkpoint(true));
  // Values are cut to 256 bytes plus "..." before JSON escapes a control byte six-fold; the
  // written file still fits the start-up scan's read cap and keeps the newest breadcrumbs.
  EXPECT_LE(fs::file_size(diagnostics_session_file_path()), kSessionFileCap);
  const nlohmann::json doc = session_file();
  // Must hold before back() is called, which is undefined on an empty array.
  ASSERT_FALSE(doc["breadcrumbs"].empty());
  EXPECT_EQ(doc["breadcrumbs"].back()["event"], std::string(60, 'e') + "69");
  EXPECT_EQ(breadcrumbs_json().size(), 64u);  // the ring itself is untouched
}

// One row of the table below: a session document as a dead process might have left it, and the
// classification expected for it. The name becomes part of the test name, so it must be unique and
// hold only letters, digits and underscores.
struct AbruptCase {
  const char* name;
  nlohmann::json document;
  std::string classification;
};

class ClassifyAbruptExit : public ::testing::TestWithParam<AbruptCase> {};

TEST_P(ClassifyAbruptExit, FollowsTheRuleOrder) {
  // These are the times of the start that finds the document. A stored host_monotonic_ms of
  // 4000000 lies before 5000000 and fits the same boot, while 9000000 lies ahead of it and so
  // means that the counter was reset.
  g_fake_steady = 5000000;
  g_fake_unix = 1700000100000;
  set_diagnostics_clocks_for_testing(fake_steady, fake_unix);
  const AbruptExitEvidence evidence = classify_abrupt_exit(GetParam().document);
  set_diagnostics_clocks_for_testing(nullptr, nullptr);
  EXPECT_EQ(evidence.classification, GetParam().classification);
}

// The shutdown event comes last on purpose, as the classifier goes by the last breadcrumb; a table
// row with a non-object after it is not taken for a shutdown.
nlohmann::json shutdown_crumbs() {
  return nlohmann::json::array({{{"event", "x"}}, {{"event", "diagnostics_shutdown_started"}}});
}

// The rows fix the order of the rules as well as their limits. A shutdown breadcrumb wins even
// over a heartbeat age of 90000 ms. A stall starts at 45000 ms inclusive, or with the watchdog's
// own report when no age is given, and it wins over the host clock. Only then is host_monotonic_ms
// compared, where 0 counts as no evidence.
INSTANTIATE_TEST_SUITE_P(
    Table, ClassifyAbruptExit,
    ::testing::Values(
        AbruptCase{"shutdown_wins_over_stall",
                   {{"breadcrumbs", shutdown_crumbs()}, {"ui_heartbeat", {{"age_ms", 90000}}}},
                   "interrupted_during_shutdown"},
        AbruptCase{"age_45000_is_stall",
                   {{"ui_heartbeat", {{"age_ms", 45000}}}, {"host_monotonic_ms", 1}},
                   "ui_stall_then_abrupt_exit"},
        AbruptCase{"age_44999_is_not",
                   {{"ui_heartbeat", {{"age_ms", 44999}}}, {"host_monotonic_ms", 1}},
                   "abrupt_exit_same_host_boot"},
        AbruptCase{"reported_stall",
                   {{"ui_heartbeat", {{"watchdog_reported_stall", true}}}},
                   "ui_stall_then_abrupt_exit"},
        AbruptCase{"monotonic_reset",
                   {{"host_monotonic_ms", 9000000}},
                   "recovered_after_host_restart_or_monotonic_reset"},
        AbruptCase{"same_boot", {{"host_monotonic_ms", 4000000}}, "abrupt_exit_same_host_boot"},
        AbruptCase{"no_evidence", {{"host_monotonic_ms", 0}}, "abrupt_exit_timing_unknown"},
        AbruptCase{"last_crumb_not_object",
                   {{"breadcrumbs", {{{"event", "diagnostics_shutdown_started"}}, "x"}}},
                   "abrupt_exit_timing_unknown"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ClassifyAbruptExitEvidence, ReadsAgesAndCounters) {
  g_fake_unix = 1700000100000;
  set_diagnostics_clocks_for_testing(fake_steady, fake_unix);
  AbruptExitEvidence e = classify_abrupt_exit({{"updated_at_unix_ms", 1700000000000},
                                               {"checkpoint_sequence", 7},
                                               {"process_uptime_ms", -3}});
  EXPECT_TRUE(e.checkpoint_age_known);
  // The age is the fake time minus the stored one: 1700000100000 - 1700000000000 = 100000 ms. The
  // negative uptime in the same document is read as 0 and does not wrap to a huge unsigned number.
  EXPECT_EQ(e.checkpoint_age_ms, 100000u);
  EXPECT_EQ(e.checkpoint_sequence, 7u);
  EXPECT_EQ(e.process_uptime_ms, 0u);
  // This checkpoint lies in the future of the fake clock, so its age is reported as unknown
  // instead of as an underflowed difference.
  e = classify_abrupt_exit({{"updated_at_unix_ms", 1800000000000}});
  EXPECT_FALSE(e.checkpoint_age_known);
  set_diagnostics_clocks_for_testing(nullptr, nullptr);
}

}  // namespace
}  // namespace ryn
