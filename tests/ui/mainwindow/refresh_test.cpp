// The refresh entry points, the timers and the snapshot apply's change detection.

#include <QApplication>
#include <QDialog>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QStatusBar>
#include <QTimer>

#include <cmath>
#include <fstream>
#include <sstream>
#include <thread>

#include <QtTest/QTest>

#include "core/ui_text.h"

#include "main_window_test_support.h"
#include "ui/mainwindow/queue_signatures.h"
#include "ui/mainwindow/window_style.h"

namespace {

using ryn::qtui::MainWindowCommand;
using ryn::qtui::MainWindowSnapshot;
using ryn::qtui::QtMainWindowPreview;
using ryn::qtui::QueueRow;

// A file that cannot be opened reads as an empty string, since nothing is inserted into the
// stream. The timing tests rely on this: where no telemetry was written, their loops over the
// lines simply run zero times.
std::string read_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The id doubles as the title. The defaults describe a single job: no kind and no children. An
// order of 0 is a real case, which the sort test uses for rows that go last.
QueueRow output_row(const std::string& id, std::uint64_t order, const std::string& kind = "", int children = 0) {
  QueueRow row;
  row.id = id;
  row.title = id;
  row.kind = kind;
  row.order_index = order;
  row.child_count = children;
  row.state = ryn::qtui::QueueItemState::ready;
  row.state_text = "Ready";
  return row;
}

class RefreshTest : public qelvo_test::MainWindowTest {};

// A hundred requests from a foreign thread must leave one pending fetch, not a hundred. The worker
// is joined before anything is checked, so all requests are in by then.
TEST_F(RefreshTest, WorkerRequestsCoalesceIntoOneFetch) {
  QtMainWindowPreview window({}, callbacks_with_runtime());
  std::thread worker([] {
    for (int i = 0; i < 100; ++i) EXPECT_TRUE(ryn::qtui::request_main_window_refresh());
  });
  worker.join();
  // No events have been processed on this thread yet, so a count other than 0 would mean that the
  // constructor or the worker had fetched by itself.
  EXPECT_EQ(runtime->snapshot_count, 0);
  // Several passes give a wrongly queued second fetch the chance to run and show up in the count.
  for (int i = 0; i < 3; ++i) QApplication::processEvents();
  EXPECT_EQ(runtime->snapshot_count, 1);
  window.show();
  std::thread closer([] { EXPECT_TRUE(ryn::qtui::close_main_window_async()); });
  closer.join();
  // The close request is only queued as well: the window stays visible after the worker has
  // finished and goes away once this thread turns its event loop.
  EXPECT_TRUE(window.isVisible());
  for (int i = 0; i < 3; ++i) QApplication::processEvents();
  EXPECT_FALSE(window.isVisible());
}

TEST_F(RefreshTest, DelayedRefreshIsClampedAndArmedOnce) {
  QtMainWindowPreview window({}, callbacks_with_runtime());
  EXPECT_TRUE(ryn::qtui::schedule_main_window_refresh(0));
  // The timer is looked up under the application object, not the window, so it can outlive the
  // window and stay armed into a later test.
  auto* timer = qApp->findChild<QTimer*>("qelvoDelayedRefreshTimer");
  ASSERT_NE(timer, nullptr);
  EXPECT_TRUE(timer->isActive());
  // A delay of 0 is raised to the lower limit of 1 ms.
  EXPECT_EQ(timer->interval(), 1);
  // The timer is already armed, so the second request is accepted (true) but changes nothing: the
  // interval stays 1 instead of moving to 5000. No events run between the two calls, so the first
  // shot cannot have fired yet.
  EXPECT_TRUE(ryn::qtui::schedule_main_window_refresh(5000));
  EXPECT_EQ(timer->interval(), 1);
  EXPECT_TRUE(QTest::qWaitFor([&] { return !timer->isActive(); }, 10000));
  // Two accepted requests, one fetch: the second was absorbed by the armed timer.
  EXPECT_EQ(runtime->snapshot_count, 1);
  std::thread worker([] { EXPECT_TRUE(ryn::qtui::schedule_main_window_refresh(5000)); });
  worker.join();
  // A request from another thread takes effect only when this thread processes its events, so the
  // timer may be inspected only after this call.
  QApplication::processEvents();
  EXPECT_TRUE(timer->isActive());
  // The upper limit applies here: 5000 becomes 1000, since the timer was idle and the new delay
  // was taken.
  EXPECT_EQ(timer->interval(), 1000);
  // Let it fire early so that nothing stays armed for the next test.
  timer->start(1);
  EXPECT_TRUE(QTest::qWaitFor([&] { return runtime->snapshot_count >= 2; }, 10000));
  // The wait above ends at 2 or more; this pins the count to exactly one fetch per shot, and the
  // next check shows that the timer does not rearm itself.
  EXPECT_EQ(runtime->snapshot_count, 2);
  EXPECT_FALSE(timer->isActive());
}

TEST_F(RefreshTest, IntervalFollowsBackgroundWork) {
  QtMainWindowPreview window({}, callbacks_with_runtime());
  auto* timer = window.findChild<QTimer*>("refreshTimer");
  ASSERT_NE(timer, nullptr);
  // The idle pace is 30 s. A snapshot that reports background work brings it down to 750 ms, and
  // one without it, such as the default snapshot below, restores 30 s.
  EXPECT_EQ(timer->interval(), 30000);
  MainWindowSnapshot busy;
  busy.background_work_active = true;
  window.apply_main_window_snapshot(busy);
  EXPECT_EQ(timer->interval(), 750);
  window.apply_main_window_snapshot({});
  EXPECT_EQ(timer->interval(), 30000);

  auto callbacks = callbacks_with_runtime();
  // Switching automatic refresh off leaves out the refresh timer alone; the activity timer is
  // still created.
  callbacks.auto_refresh = false;
  QtMainWindowPreview manual({}, std::move(callbacks));
  EXPECT_EQ(manual.findChild<QTimer*>("refreshTimer"), nullptr);
  EXPECT_NE(manual.findChild<QTimer*>("activityTimer"), nullptr);
}

// A tick of the refresh timer while a modal dialog is open takes the work behind the window on (the
// service's poll, whose answer sets the timer's pace) and leaves the view as it is: no snapshot is
// fetched until the dialog has closed.
TEST_F(RefreshTest, ATickUnderAModalDialogPollsTheWorkAndLeavesTheView) {
  QtMainWindowPreview window({}, callbacks_with_runtime());
  auto* timer = window.findChild<QTimer*>("refreshTimer");
  ASSERT_NE(timer, nullptr);
  // Anything fetched during construction is dropped from the count, so the numbers below belong to
  // the ticks alone.
  runtime->snapshot_count = 0;
  runtime->next.background_work_active = true;
  {
    QDialog modal;
    modal.setModal(true);
    modal.show();
    // The tick decides by the application's active modal widget, so the test first makes sure that
    // the dialog really counts as one.
    ASSERT_NE(QApplication::activeModalWidget(), nullptr);
    window.on_refresh_timer();
    EXPECT_EQ(runtime->poll_count, 1);
    EXPECT_EQ(runtime->snapshot_count, 0);
    EXPECT_EQ(timer->interval(), 750);
    // The second poll answers "no work", and the pace falls back to 30 s while the dialog is still
    // open. The interval thus follows the poll's answer, without any snapshot.
    runtime->next.background_work_active = false;
    window.on_refresh_timer();
    EXPECT_EQ(runtime->poll_count, 2);
    EXPECT_EQ(timer->interval(), 30000);
  }
  QApplication::processEvents();
  window.on_refresh_timer();
  EXPECT_EQ(runtime->poll_count, 2);  // the snapshot takes the work itself
  EXPECT_EQ(runtime->snapshot_count, 1);
}

// A tick under a modal dialog dispatches nothing. The values sent are 60 for the first tick,
// nothing for the second, and 120 for the third, after the dialog has gone.
TEST_F(RefreshTest, ActivityTicksReportSecondsAndWaitOutModalDialogs) {
  QtMainWindowPreview window({}, callbacks_with_runtime());
  window.on_activity_tick();
  ASSERT_EQ(runtime->dispatched.size(), 1u);
  EXPECT_EQ(runtime->dispatched[0].first.command, MainWindowCommand::update_activity_tick);
  EXPECT_EQ(runtime->dispatched[0].first.active_seconds, 60);
  {
    QDialog modal;
    modal.setModal(true);
    modal.show();
    ASSERT_NE(QApplication::activeModalWidget(), nullptr);
    window.on_activity_tick();
    EXPECT_EQ(runtime->dispatched.size(), 1u);
  }
  QApplication::processEvents();
  window.on_activity_tick();
  ASSERT_EQ(runtime->dispatched.size(), 2u);
  EXPECT_EQ(runtime->dispatched[1].first.active_seconds, 120);

  // The reset ties the final zero to the update check: that tick sends its command with 60 seconds
  // and fetches no snapshot.
  runtime->snapshot_count = 0;
  window.on_update_check_tick();
  ASSERT_EQ(runtime->dispatched.size(), 3u);
  EXPECT_EQ(runtime->dispatched[2].first.command, MainWindowCommand::startup_update_check);
  EXPECT_EQ(runtime->dispatched[2].first.active_seconds, 60);
  EXPECT_EQ(runtime->snapshot_count, 0);
}

TEST_F(RefreshTest, SameSnapshotTwiceRebuildsNothingAndWritesNoTimingLine) {
  QtMainWindowPreview window({}, callbacks_with_runtime());
  MainWindowSnapshot snapshot;
  snapshot.rip_output_rows = {output_row("ripout:1", 1)};
  snapshot.log_text = "[INFO] one";
  window.apply_main_window_snapshot(snapshot);
  EXPECT_TRUE(window.last_apply_report().rip_applied);
  EXPECT_TRUE(window.last_apply_report().log_applied);
  // The report describes the latest apply only, so the flag has to be copied before the second
  // apply replaces it.
  const bool first_timed = window.last_apply_report().timing_line_written;
  window.apply_main_window_snapshot(snapshot);
  EXPECT_FALSE(window.last_apply_report().rip_applied);
  EXPECT_FALSE(window.last_apply_report().log_applied);
  const bool second_timed = window.last_apply_report().timing_line_written;
  // Short lists are timed only when an apply (40 ms) or a list fill (25 ms) was slow, which a
  // busy machine can make any of them: every line written must name a slow one.
  const QRegularExpression timed("^ts_ms=\\d+ source=qt event=(qt_apply_snapshot|qt_apply_queue_list)"
                                 "( list=rip_output)? ms=(\\d+) ");
  int apply_lines = 0;
  std::istringstream text(read_text(telemetry_file()));
  for (std::string line; std::getline(text, line);) {
    const QRegularExpressionMatch match = timed.match(QString::fromStdString(line));
    ASSERT_TRUE(match.hasMatch()) << line;
    // Group 1 is the event and group 3 the milliseconds; group 2 is the optional list name. The
    // limit depends on the event: ms=39 is fine on a list line but fails on an apply line, which
    // needs at least 40.
    const bool apply = match.captured(1) == "qt_apply_snapshot";
    apply_lines += apply ? 1 : 0;
    EXPECT_GE(match.captured(3).toInt(), apply ? 40 : 25) << line;
  }
  // Each flag counts as 0 or 1, so the file must hold exactly as many apply lines as the two
  // reports claim. On a fast machine both sides are 0.
  EXPECT_EQ(apply_lines, int{first_timed} + int{second_timed});
}

TEST_F(RefreshTest, QueueSignatureIgnoresStateSheetAndVerified) {
  // The base is chosen for the edge cases: percent stands at 100, so that 120 can show the upper
  // clamp, and the top fraction is 0.0, so that -0.0 can be compared with it.
  const QueueRow base = [] {
    QueueRow row = output_row("ripout:7", 3, "rip_output_group", 2);
    row.percent = 100;
    row.region_top_fraction = 0.0;
    return row;
  }();
  // Each case edits one field; the flag says whether the signature must then differ from the
  // reference. Lambdas without captures convert to the plain function pointer.
  struct Change {
    const char* name;
    void (*apply)(QueueRow&);
    bool changes;
  };
  // A field that counts but is missing from the signature would leave a changed list undrawn,
  // while one that should not count would cause needless rebuilds. The state is ignored but its
  // text counts. -0.0 equals 0.0 yet has other bits, so the signature must not tell the two apart.
  const Change changes[] = {
      {"state", [](QueueRow& r) { r.state = ryn::qtui::QueueItemState::sent; }, false},
      {"sheet_index", [](QueueRow& r) { r.sheet_index = 4; }, false},
      {"verified", [](QueueRow& r) { r.verified = true; }, false},
      {"percent 120", [](QueueRow& r) { r.percent = 120; }, false},
      {"top -0.0", [](QueueRow& r) { r.region_top_fraction = -0.0; }, false},
      {"id", [](QueueRow& r) { r.id = "ripout:8"; }, true},
      {"title", [](QueueRow& r) { r.title = "other"; }, true},
      {"state_text", [](QueueRow& r) { r.state_text = "Sent"; }, true},
      {"detail", [](QueueRow& r) { r.detail = "x"; }, true},
      {"kind", [](QueueRow& r) { r.kind = ""; }, true},
      {"parent", [](QueueRow& r) { r.parent_id = "ripout:1"; }, true},
      {"order", [](QueueRow& r) { r.order_index = 4; }, true},
      {"percent 99", [](QueueRow& r) { r.percent = 99; }, true},
      {"children", [](QueueRow& r) { r.child_count = 3; }, true},
      {"busy", [](QueueRow& r) { r.busy = true; }, true},
      {"selected", [](QueueRow& r) { r.selected = true; }, true},
      {"sendable", [](QueueRow& r) { r.sendable = true; }, true},
      {"save", [](QueueRow& r) { r.save_to_folder = true; }, true},
      {"expanded", [](QueueRow& r) { r.expanded = true; }, true},
      {"region", [](QueueRow& r) { r.region_enabled = true; }, true},
      {"top", [](QueueRow& r) { r.region_top_fraction = 0.25; }, true},
      {"bottom", [](QueueRow& r) { r.region_bottom_fraction = 0.75; }, true},
  };
  const std::uint64_t reference = ryn::qtui::queue_rows_signature({base});
  EXPECT_NE(reference, ryn::qtui::queue_rows_signature({}));
  // An empty list still goes through one mixing step, with the value 0, so its signature is a
  // fixed value built from the two constants.
  EXPECT_EQ(ryn::qtui::queue_rows_signature({}), (0 ^ ryn::qtui::kSignatureBasis) * ryn::qtui::kFnvPrime);
  for (const Change& change : changes) {
    // Every case starts from a fresh copy, so that changes do not add up.
    QueueRow row = base;
    change.apply(row);
    EXPECT_EQ(ryn::qtui::queue_rows_signature({row}) != reference, change.changes) << change.name;
  }
  // Negative child counts sign like 0, negative percents like 0.
  QueueRow negative = base, zero = base;
  negative.child_count = -3;
  zero.child_count = 0;
  EXPECT_EQ(ryn::qtui::queue_rows_signature({negative}), ryn::qtui::queue_rows_signature({zero}));
}

TEST_F(RefreshTest, RowsSortByOrderWithZeroLastAndJobsAreCounted) {
  std::vector<QueueRow> rows = {output_row("a", 30), output_row("b", 0), output_row("c", 10), output_row("d", 30),
                                output_row("e", 0)};
  ryn::qtui::sort_rip_output_rows(rows);
  std::string order;
  for (const QueueRow& row : rows) order += row.id;
  // The row with order 10 comes first, then the two with 30 in their given order (a before d),
  // then the two zeros, also in their given order (b before e). The sort must therefore be stable.
  EXPECT_EQ(order, "cadbe");

  QtMainWindowPreview window({}, callbacks_with_runtime());
  MainWindowSnapshot snapshot;
  // The group counts as its 3 children, the child row adds nothing because its group already
  // covers it, and the two singles add 1 each: 3 + 0 + 1 + 1 = 5.
  snapshot.rip_output_rows = {output_row("ripout:1", 1, "rip_output_group", 3),
                              output_row("ripout:2", 2, "rip_output_child"), output_row("ripout:3", 3),
                              output_row("ripout:4", 4)};
  window.apply_main_window_snapshot(snapshot);
  EXPECT_EQ(window.statusBar()->currentMessage(), "5 RIP output job(s).");
  // A group without children still counts as one job, the same as a group with one child.
  EXPECT_EQ(ryn::qtui::count_rip_output_jobs({output_row("g", 1, "rip_output_group", 0)}), 1);
  EXPECT_EQ(ryn::qtui::count_rip_output_jobs({output_row("g", 1, "rip_output_group", 1)}), 1);
  window.apply_main_window_snapshot({});
  EXPECT_EQ(window.statusBar()->currentMessage(), "Ready.");
}

TEST_F(RefreshTest, PreviewContextKeysAndSentenceEnds) {
  // The same snapshot is filled step by step and earlier fields stay set, so each new key also
  // proves which source takes precedence: direct print, then RIP output, then preparation, then
  // the plain preview.
  MainWindowSnapshot s;
  s.preview_title = "Sheets";
  ryn::qtui::PreviewSheet anchored, plain;
  anchored.id = "sheet-1";
  anchored.source_anchor_key = "anchor-1";
  plain.id = "sheet-2";
  s.preview_sheets = {anchored, plain};
  // A sheet contributes its anchor key when it has one and its own id otherwise.
  EXPECT_EQ(ryn::qtui::preview_context_key(s), "preview\nSheets\nanchor-1\nsheet-2");
  s.selected_preparation_ids = {"file:1", "nest:2"};
  EXPECT_EQ(ryn::qtui::preview_context_key(s), "prep\nfile:1\nnest:2");
  s.current_id = "ripout:4";
  EXPECT_EQ(ryn::qtui::preview_context_key(s), "ripout\nripout:4");
  s.selection_ids = {"ripout:4", "ripout:5"};
  // The current row is also part of the selection but appears in the key once.
  EXPECT_EQ(ryn::qtui::preview_context_key(s), "ripout\nripout:4\nripout:5");
  s.active_direct_print_id = "direct:9";
  EXPECT_EQ(ryn::qtui::preview_context_key(s), "direct_print\ndirect:9");

  // Marks at the end go even when blanks stand between them, inner runs of blanks shrink to one,
  // and a text made only of marks becomes empty. The full-width Chinese stop counts as an end mark
  // too.
  const std::pair<QString, QString> cases[] = {
      {"3 RIP output(s).", "3 RIP output(s)"},
      {"  Files   here!? ", "Files here"},
      {QString::fromUtf8("完成。"), QString::fromUtf8("完成")},
      {"Done. ! ", "Done"},
      {"...", ""},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(ryn::qtui::strip_sentence_end(in), out) << in.toStdString();
}

TEST_F(RefreshTest, LanguageChangeRetranslatesOnce) {
  QtMainWindowPreview window({}, callbacks_with_runtime());
  // Changes are measured against this starting value, so it does not matter how many translations
  // construction itself counted.
  const int start = window.retranslation_count();
  window.refresh_main_window(0);
  window.refresh_main_window(0);
  EXPECT_EQ(window.retranslation_count(), start);
  runtime->language_value = ryn::UiLanguage::Russian;
  window.refresh_main_window(0);
  EXPECT_EQ(window.retranslation_count(), start + 1);
  // A further refresh in the same new language must not translate again: the window has to
  // remember the language it last applied.
  window.refresh_main_window(0);
  EXPECT_EQ(window.retranslation_count(), start + 1);
  const QString file_title = window.menuBar()->actions().first()->text();
  EXPECT_EQ(file_title, QString::fromStdString(ryn::ui_text(6, ryn::UiLanguage::Russian)));
  // The comparison above would also hold if the text table returned English for Russian; this
  // check rules that out.
  EXPECT_NE(file_title, "&File");
}

TEST_F(RefreshTest, LargeListsWriteOneTimingLine) {
  QtMainWindowPreview window({}, callbacks_with_runtime());
  MainWindowSnapshot snapshot;
  // With 75 rows the list is long enough to be timed however fast the apply was, so one line is
  // expected on any machine.
  for (int i = 0; i < 75; ++i) {
    ryn::qtui::PreparationRow row;
    row.id = "file:" + std::to_string(i + 1);
    row.kind = "file";
    row.title = "image " + std::to_string(i);
    snapshot.preparation_rows.push_back(row);
  }
  window.apply_main_window_snapshot(snapshot);
  // One line for the apply (a slow list fill on a busy machine may add its own line).
  const std::string text = read_text(telemetry_file());
  const QRegularExpression line(
      "^ts_ms=\\d+ source=qt event=qt_apply_snapshot ms=\\d+ prep_rows=75 rip_rows=0 preview_sheets=0 "
      "prep_applied=[01] prep_card_updates=\\d+ rip_applied=[01] log_applied=[01] preview_recalculating=0$");
  int apply_lines = 0;
  std::istringstream lines(text);
  for (std::string l; std::getline(lines, l);) {
    // The spaces on both sides match the whole event name and skip list lines, which have a
    // different format.
    if (l.find(" event=qt_apply_snapshot ") == std::string::npos) continue;
    ++apply_lines;
    EXPECT_TRUE(line.match(QString::fromStdString(l)).hasMatch()) << text;
  }
  EXPECT_EQ(apply_lines, 1) << text;
}

}  // namespace
