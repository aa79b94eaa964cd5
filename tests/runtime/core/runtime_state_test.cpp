/*
 * Exercises the state the GUI runtime shares between threads, and the event journal inside it.
 * Tests drive the state through its setters and read the outcome from its fields, its log and
 * status getters, or events caught by a journal subscriber. Consecutive sequence numbers serve as
 * the proof that no event was lost or numbered twice. The last two tests publish from inside a
 * subscriber and from several threads at once, so a change to the locking shows up there first.
 */
#include "runtime/core/runtime_state.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace ryn::gui::runtime;
using ryn::qtui::MainWindowSnapshot;
using ryn::qtui::QueueRow;

QueueRow row(const std::string& id, bool selected = false) {
  QueueRow r;
  r.id = id;
  r.selected = selected;
  return r;
}

TEST(RuntimeState, LogRingKeepsTheLast800Lines) {
  ProductGuiRuntimeState state;
  for (int i = 1; i <= 801; ++i) state.append_log_line("line " + std::to_string(i));
  const std::vector<std::string> lines = state.log_lines();
  ASSERT_EQ(lines.size(), 800u);
  EXPECT_EQ(lines.front(), "line 2");
  EXPECT_EQ(lines.back(), "line 801");
  MainWindowSnapshot snapshot;
  state.fill_snapshot(snapshot);
  // rfind from position 0 can match at the start only, so this is a prefix test.
  EXPECT_EQ(snapshot.log_text.rfind("line 2\nline 3\n", 0), 0u);
}

TEST(RuntimeState, LogJoinAddsNoSeparatorBeforeTheFirstText) {
  ProductGuiRuntimeState state;
  // The separator goes in once the text is non-empty: "" stays "", then "a", then "a\n", then
  // "a\n\nb". An empty line between two others therefore survives, while a leading one leaves no
  // trace.
  for (const char* line : {"", "a", "", "b"}) state.append_log_line(line);
  MainWindowSnapshot snapshot;
  state.fill_snapshot(snapshot);
  EXPECT_EQ(snapshot.log_text, "a\n\nb");

  MainWindowSnapshot own;
  // The log goes into an empty log_text; text the snapshot already has wins.
  own.log_text = "from the builder";
  state.fill_snapshot(own);
  EXPECT_EQ(own.log_text, "from the builder");
}

TEST(RuntimeState, JournalKeepsTheLast512NumberedEvents) {
  RuntimeEventJournal journal;
  // Numbering starts at 1, so dropping the oldest of 513 events leaves 2 to 513. The next publish
  // gives 514: numbers count events published, not events held.
  for (int i = 0; i < 513; ++i) journal.publish({});
  const std::vector<RuntimeEvent> events = journal.events();
  ASSERT_EQ(events.size(), 512u);
  EXPECT_EQ(events.front().sequence, 2u);
  EXPECT_EQ(events.back().sequence, 513u);
  EXPECT_EQ(journal.publish({}).sequence, 514u);
}

TEST(RuntimeState, SettersPublishTheirEvents) {
  ProductGuiRuntimeState state;
  std::vector<RuntimeEvent> seen;
  // Events arrive during the publishing call, which is why `seen` can be read right after a
  // setter.
  state.journal().subscribe([&](const RuntimeEvent& e) { seen.push_back(e); });

  state.set_ai_pack_install_inflight(false);  // unchanged: nothing
  EXPECT_TRUE(seen.empty());
  state.set_ai_pack_install_inflight(true);
  // Repeats the current value, so the four calls give two events, one for each real change.
  state.set_ai_pack_install_inflight(true);
  state.set_ai_pack_install_inflight(false);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].kind, RuntimeEventKind::ai_pack_install);
  EXPECT_EQ(seen[0].text3, "background_ai_pack_install_inflight");
  EXPECT_EQ(seen[1].text3, "background_ai_pack_install_idle");

  seen.clear();
  // Five calls, five events; the indexes below rely on delivery in call order.
  state.set_update_state("checking", "Checking for updates...", true);
  state.record_history("Imported", "/in/a.png", "");
  state.record_history("Imported", "/in/b.zip", "fp1");
  RuntimeNotice notice;
  notice.code = "c";
  notice.message = "m";
  state.set_notice(notice);
  set_runtime_status_text(state, "Ready");
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[0].kind, RuntimeEventKind::update_state);
  EXPECT_EQ(seen[0].text3, "checking");
  EXPECT_EQ(seen[0].message, "Checking for updates...");
  EXPECT_TRUE(state.update_launch_in_progress);
  EXPECT_EQ(seen[1].kind, RuntimeEventKind::history);
  EXPECT_EQ(seen[1].text1, "/in/a.png");
  EXPECT_EQ(seen[1].text3, "history");
  // An empty last argument gives an empty id list, not a list holding one empty string.
  EXPECT_TRUE(seen[1].ids.empty());
  EXPECT_EQ(seen[2].ids, std::vector<std::string>{"fp1"});
  EXPECT_EQ(state.history_revision, 2u);
  // Notices and plain status texts share one event kind; has_notice tells them apart.
  EXPECT_EQ(seen[3].kind, RuntimeEventKind::status);
  EXPECT_TRUE(seen[3].has_notice);
  EXPECT_EQ(seen[3].message, "m");
  EXPECT_EQ(seen[3].notice.code, "c");
  EXPECT_TRUE(seen[3].text1.empty());
  // Setting a status text afterwards does not consume the notice.
  EXPECT_TRUE(state.notice_pending);
  EXPECT_FALSE(seen[4].has_notice);
  EXPECT_EQ(seen[4].message, "Ready");
  EXPECT_EQ(state.status_text(), "Ready");
  for (std::size_t i = 1; i < seen.size(); ++i)
    EXPECT_EQ(seen[i].sequence, seen[i - 1].sequence + 1);
}

RuntimeNotice notice_of(const std::string& message, bool warning = true) {
  RuntimeNotice notice;
  notice.code = "product_gui_runtime.test";
  notice.title = "Runtime command unavailable";
  notice.message = message;
  notice.warning = warning;
  return notice;
}

// The pending notice becomes one line of the log panel, tagged by its warning flag, and is no
// longer pending; setting it writes no line by itself.
TEST(RuntimeState, APendingNoticeIsShownOnceAsATaggedLogLine) {
  struct Case {
    const char* name;
    RuntimeNotice notice;
    std::string line;
  };
  // The tag follows the warning flag alone, so a blocking notice without it is still an [ERROR].
  RuntimeNotice blocking_only = notice_of("Update first.", false);
  blocking_only.blocking = true;
  // With an empty message the title is logged instead.
  RuntimeNotice untitled = notice_of("", false);
  // In the last case the line break is written as a backslash and an n, which keeps one notice on
  // one log line.
  const Case cases[] = {
      {"warning", notice_of("Cannot save RIP output."), "[WARN] Cannot save RIP output."},
      {"no flag", notice_of("AI pack install failed.", false), "[ERROR] AI pack install failed."},
      {"blocking only", blocking_only, "[ERROR] Update first."},
      {"no message", untitled, "[ERROR] Runtime command unavailable"},
      {"two lines", notice_of("Cannot read\nsettings.json"), "[WARN] Cannot read\\nsettings.json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh state for each case, so that a line from one case cannot pass for a caller's own
    // line in the next.
    ProductGuiRuntimeState state;
    state.set_notice(c.notice);
    EXPECT_TRUE(state.log_lines().empty());
    state.show_pending_notice();
    EXPECT_FALSE(state.notice_pending);
    state.show_pending_notice();
    EXPECT_EQ(state.log_lines(), std::vector<std::string>{c.line});
  }
}

// A caller that logged the failure in its own words before it set the notice gets no second
// line; the same failure again, unlogged, is shown again, and so is each repeat of it.
TEST(RuntimeState, ANoticeItsCallerLoggedAddsNoSecondLine) {
  ProductGuiRuntimeState state;
  // The caller's line has another tag and a longer text than the notice would get; containing the
  // message is enough to count as logged.
  state.append_log_line("[ERROR] Import Color Config failed for /a/x.ryncolor: Disk full.");
  state.set_notice(notice_of("Disk full."));
  state.show_pending_notice();
  state.append_log_line("[ERROR] Cannot read\nsettings.json");
  state.set_notice(notice_of("Cannot read\nsettings.json"));
  state.show_pending_notice();
  EXPECT_EQ(state.log_lines().size(), 2u);

  // Neither the caller's old line nor the one the first round adds spares a later notice, so the
  // count goes from 2 to 4.
  for (int repeat = 0; repeat < 2; ++repeat) {
    state.set_notice(notice_of("Disk full."));
    state.show_pending_notice();
  }
  const std::vector<std::string> lines = state.log_lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[2], "[WARN] Disk full.");
  EXPECT_EQ(lines[3], "[WARN] Disk full.");
}

// A second notice set before the first was shown: the first is shown then, and the second's
// own caller line still spares it a copy.
TEST(RuntimeState, ASecondNoticeBeforeTheSnapshotLosesNeither) {
  ProductGuiRuntimeState state;
  state.set_notice(notice_of("Nesting settings could not be saved."));
  state.append_log_line("[WARN] RIP failed: Disk full.");
  // Replacing the pending notice writes the first one to the log here, after the RIP line, hence
  // the order below. The RIP line still counts for the second notice although another line now
  // follows it.
  state.set_notice(notice_of("Disk full.", false));
  state.show_pending_notice();
  EXPECT_EQ(state.log_lines(),
            (std::vector<std::string>{"[WARN] RIP failed: Disk full.",
                                      "[WARN] Nesting settings could not be saved."}));
  EXPECT_EQ(state.notice.message, "Disk full.");
}

TEST(RuntimeState, FillSnapshotSelectsOutputRowsOnlyWithASelection) {
  ProductGuiRuntimeState state;
  MainWindowSnapshot snapshot;
  snapshot.current_id = "file:1";
  snapshot.rip_output_rows = {row("ripout:1", true), row("ripout:2", false), row("ripout:3", true)};

  // Works on a copy, because fill_snapshot changes the rows in place and the second half needs the
  // original flags.
  MainWindowSnapshot untouched = snapshot;
  state.fill_snapshot(untouched);
  EXPECT_EQ(untouched.current_id, "file:1");
  EXPECT_TRUE(untouched.rip_output_rows[0].selected);
  EXPECT_FALSE(untouched.rip_output_rows[1].selected);
  EXPECT_TRUE(untouched.rip_output_rows[2].selected);

  state.current_rip_output_id = "ripout:2";
  // Once an output is selected, the state's set replaces the flags on all three rows: 1 and 3 are
  // cleared, 2 is set.
  state.selected_rip_output_ids = {"ripout:2"};
  state.fill_snapshot(snapshot);
  EXPECT_EQ(snapshot.current_id, "ripout:2");
  EXPECT_FALSE(snapshot.rip_output_rows[0].selected);
  EXPECT_TRUE(snapshot.rip_output_rows[1].selected);
  EXPECT_FALSE(snapshot.rip_output_rows[2].selected);
}

TEST(RuntimeState, MirrorRowsKeepsRowsAndTheFirstSheet) {
  ProductGuiRuntimeState state;
  std::vector<RuntimeEvent> seen;
  state.journal().subscribe([&](const RuntimeEvent& e) { seen.push_back(e); });
  state.output_target = "tcp";
  MainWindowSnapshot snapshot;
  snapshot.queue_rows = {row("queue:1")};
  snapshot.rip_output_rows = {row("ripout:1", true)};
  // The second sheet stays at its defaults, so mirroring the wrong one would lose "sheet-a".
  snapshot.preview_sheets.edit().resize(2);
  snapshot.preview_sheets.edit()[0].id = "sheet-a";
  snapshot.preview_sheets.edit()[0].source_anchor_key = "file:3";
  snapshot.preview_sheets.edit()[0].content_signature = 77;
  snapshot.preview_sheets_shown = true;
  snapshot.preview_title = "Nest 1";
  state.mirror_rows(snapshot);

  ASSERT_EQ(state.mirrored_queue_rows.size(), 1u);
  ASSERT_EQ(state.mirrored_rip_output_rows.size(), 1u);
  EXPECT_TRUE(state.mirrored_rip_output_rows[0].selected);
  EXPECT_EQ(state.snapshot_count, 1u);
  EXPECT_EQ(state.snapshot_output_target, "tcp");
  EXPECT_TRUE(state.snapshot_preview_sheets_shown);
  EXPECT_EQ(state.snapshot_preview_title, "Nest 1");
  EXPECT_EQ(state.first_preview_sheet_id, "sheet-a");
  EXPECT_EQ(state.first_preview_sheet_anchor_key, "file:3");
  EXPECT_EQ(state.first_preview_sheet_signature, 77u);
  EXPECT_TRUE(state.has_preview_sheets);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].kind, RuntimeEventKind::rows);
  // One event covers both lists, queue ids before output ids.
  EXPECT_EQ(seen[0].ids, (std::vector<std::string>{"queue:1", "ripout:1"}));

  // A snapshot without sheets has to wipe the first-sheet fields, or a sheet that is gone would
  // still be reported.
  state.mirror_rows(MainWindowSnapshot());
  EXPECT_TRUE(state.first_preview_sheet_id.empty());
  EXPECT_EQ(state.first_preview_sheet_signature, 0u);
  EXPECT_FALSE(state.has_preview_sheets);
  EXPECT_EQ(state.snapshot_count, 2u);
}

TEST(RuntimeState, EachClearLeavesTheOtherSelectionAlone) {
  ProductGuiRuntimeState state;
  state.set_selection({"file:1", "nestfile:2:3"}, "nest:2", "nestfile:2:3", false);
  state.single_copy_edit_row_id = "file:1";
  state.current_rip_output_id = "ripout:4";
  state.selected_rip_output_ids = {"ripout:4"};

  state.clear_selection();
  EXPECT_TRUE(state.selected_preparation_ids.empty());
  EXPECT_TRUE(state.selected_nest_id.empty() && state.selected_nest_file_id.empty());
  EXPECT_TRUE(state.single_copy_edit_row_id.empty());
  // An int used as a flag: 1 after the clear, 0 once set_selection passes false.
  // clear_output_selection must leave it alone.
  EXPECT_EQ(state.selection_empty, 1);
  EXPECT_EQ(state.current_rip_output_id, "ripout:4");
  EXPECT_EQ(state.selected_rip_output_ids.size(), 1u);

  state.set_selection({"file:9"}, "", "", false);
  state.clear_output_selection();
  EXPECT_TRUE(state.current_rip_output_id.empty() && state.selected_rip_output_ids.empty());
  EXPECT_EQ(state.selected_preparation_ids.count("file:9"), 1u);
  EXPECT_EQ(state.selection_empty, 0);
}

TEST(RuntimeState, SubscribersMayPublishAndReadTheStatusText) {
  ProductGuiRuntimeState state;
  std::string read_back;
  int republished = 0;
  // Calls back into the state from inside a publish. With a plain mutex held during delivery, this
  // thread would wait for itself.
  state.journal().subscribe([&](const RuntimeEvent& e) {
    if (e.kind != RuntimeEventKind::status) return;
    read_back = state.status_text();  // takes the state mutex: must not be held here
    // The counter limits the echo to one, so the nested publish cannot start an endless chain.
    if (republished++ == 0) state.append_log_line("echo " + e.message);  // publishes again
  });
  set_runtime_status_text(state, "Ripping file...");
  EXPECT_EQ(read_back, "Ripping file...");
  EXPECT_EQ(state.log_lines(), std::vector<std::string>{"echo Ripping file..."});
  EXPECT_EQ(state.journal().events().size(), 2u);
}

TEST(RuntimeState, ConcurrentWritersKeepTheBoundsAndNumbering) {
  ProductGuiRuntimeState state;
  constexpr int kThreads = 4;
  // 4 times 600 lines make 2400, three times the 800 the ring holds, so lines are dropped while
  // the writers compete.
  constexpr int kLinesPerThread = 600;
  std::atomic<bool> done{false};
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    // `t` is captured by value; by reference the threads would read a loop variable that changes
    // and then ends.
    writers.emplace_back([&state, t] {
      for (int i = 0; i < kLinesPerThread; ++i) {
        state.append_log_line("t" + std::to_string(t) + " " + std::to_string(i));
        if (i % 10 == 0) set_runtime_status_text(state, "status " + std::to_string(i));
      }
    });
  }
  std::thread reader([&] {
    while (!done.load()) {
      MainWindowSnapshot snapshot;
      state.fill_snapshot(snapshot);
      (void)state.status_text();
    }
  });
  // The writers are joined before `done` is set, so the reader overlaps them until they finish.
  // The counts are read when no thread is left.
  for (std::thread& w : writers) w.join();
  done.store(true);
  reader.join();

  EXPECT_EQ(state.log_lines().size(), 800u);
  const std::vector<RuntimeEvent> events = state.journal().events();
  ASSERT_EQ(events.size(), RuntimeEventJournal::kMaxEvents);
  // Gap-free numbers in stored order need numbering and storing to be one step; done separately,
  // two threads could store their events the wrong way round.
  for (std::size_t i = 1; i < events.size(); ++i) {
    EXPECT_EQ(events[i].sequence, events[i - 1].sequence + 1);
  }
  // Each thread publishes 600 log events and 60 status events (i = 0, 10, up to 590), so 4 * 660 =
  // 2640. As the first number is 1, the last one equals the total.
  const std::uint64_t published = kThreads * (kLinesPerThread + kLinesPerThread / 10);
  EXPECT_EQ(events.back().sequence, published);
}

}  // namespace
