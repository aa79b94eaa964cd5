// What double clicks, presses, keys and menu choices on the queue lists send: the RIP output
// list's activation, group toggle zone, Delete key, empty clicks and rubber band report; the
// Direct Print list's keys, item actions and the move rule.

#include <QAction>
#include <QApplication>
#include <QColor>
#include <QImage>

#include <map>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTimer>

#include <QtTest/QTest>

#include "core/ui_text_ids.h"
#include "main_window_test_support.h"
#include "ui/mainwindow/queue_rows_ui.h"

namespace {

using ryn::qtui::DirectPrintItemAction;
using ryn::qtui::MainWindowCallbacks;
using ryn::qtui::MainWindowSnapshot;
using ryn::qtui::NativeWindowId;
using ryn::qtui::QtMainWindowPreview;
using ryn::qtui::QueueItemState;
using ryn::qtui::QueueRow;
using Ids = std::vector<std::string>;

// The title is the id without its first seven characters, the length of "ripout:", so "ripout:3"
// becomes "Output 3"; substr throws for an id shorter than that. A row is sendable here only in
// the ready state, so a test that needs another mix sets the flag itself.
QueueRow output(const std::string& id, std::uint64_t order, QueueItemState state) {
  QueueRow row;
  row.id = id;
  row.title = "Output " + id.substr(7);
  row.order_index = order;
  row.state = state;
  row.sendable = state == QueueItemState::ready;
  return row;
}

// Cuts seven characters for "direct:" as output() does for its prefix, so "direct:4" is titled
// "Job 4". No order_index is set: the Direct Print tests take the rows in the order of the
// snapshot's vector.
QueueRow direct_row(const std::string& id, QueueItemState state, const std::string& kind = "direct_print_job") {
  QueueRow row;
  row.id = id;
  row.title = "Job " + id.substr(7);
  row.kind = kind;
  row.state = state;
  return row;
}

// Picks the entry with that text of the popup menu once it shows (polled through the event loop).
void choose_popup_entry(const QString& text, int tries = 100) {
  // Returns at once, so it is called before the event that opens the menu. A look that finds no
  // popup arms the next with one try fewer: the default of 100 gives 101 looks, at least ten
  // milliseconds apart, after which it gives up silently and the caller's checks on the recorders
  // fail.
  QTimer::singleShot(10, [text, tries] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (menu == nullptr) {
      if (tries > 0) choose_popup_entry(text, tries - 1);
      return;
    }
    QAction* chosen = nullptr;
    for (QAction* action : menu->actions()) {
      if (action->text() == text) chosen = action;
    }
    if (chosen != nullptr) {
      // Return on the highlighted entry takes the menu's own key path, as an operator's choice
      // would, instead of triggering the action directly.
      menu->setActiveAction(chosen);
      QTest::keyClick(menu, Qt::Key_Return);
    } else {
      // A menu without the entry is closed, so that it does not stay up in front of the steps that
      // follow; the test then fails because nothing was recorded.
      menu->close();
    }
  });
}

// One recorded callback: the row ids in the order they were handed over, and the action or command
// key that came with them.
struct Sent {
  Ids ids;
  std::string action;
};

// Each test builds a real window whose callbacks append to the vectors below, sends it input, then
// compares the vectors. They are not emptied by build(), so a test that works through several
// cases clears them in between.
class QueueRowActionsTest : public qelvo_test::MainWindowTest {
 protected:
  // The lambdas capture this, so they write to the fixture of the running test. The window handle
  // is left unnamed in each of them because no test checks it.
  MainWindowCallbacks callbacks() {
    MainWindowCallbacks c;
    c.auto_refresh = false;
    c.run_queue_action = [this](Ids ids, std::string action, NativeWindowId) {
      queue_actions.push_back({std::move(ids), std::move(action)});
    };
    c.print_rip_outputs = [this](Ids ids, NativeWindowId) { printed.push_back(std::move(ids)); };
    c.select_queue_rows = [this](Ids ids, NativeWindowId) { reported.push_back(std::move(ids)); };
    c.run_direct_print_queue_command = [this](Ids ids, std::string command, NativeWindowId) {
      direct_commands.push_back({std::move(ids), std::move(command)});
    };
    return c;
  }
  // The window starts from an empty snapshot and gets the real one through
  // apply_main_window_snapshot, the same way later updates arrive. Showing it and letting events
  // run gives the rows their geometry, which the mouse tests read through visualItemRect. A second
  // call destroys the previous window with its lists, hence the fresh list pointer at the end.
  void build(const MainWindowSnapshot& snapshot, MainWindowCallbacks c) {
    window = std::make_unique<QtMainWindowPreview>(MainWindowSnapshot{}, std::move(c));
    window->apply_main_window_snapshot(snapshot);
    window->show();
    QApplication::processEvents();
    QTest::qWait(10);
    list = window->rip_output_list();
  }
  void build(const MainWindowSnapshot& snapshot) { build(snapshot, callbacks()); }
  // Rows are looked up by the id stored under Qt::UserRole, since their position depends on how
  // the window orders them. An id that is not in the list gives null, which select_only()
  // dereferences, so its ids have to exist.
  static QListWidgetItem* find(QListWidget* in, const std::string& id) {
    for (int i = 0; i < in->count(); ++i) {
      if (in->item(i)->data(Qt::UserRole).toString().toStdString() == id) return in->item(i);
    }
    return nullptr;
  }
  QListWidgetItem* item(const std::string& id) { return find(list, id); }
  // The point is in viewport coordinates, which is why the mouse events go to list->viewport() and
  // not to the list.
  QPoint centre(const std::string& id) { return list->visualItemRect(item(id)).center(); }
  // The first id also becomes the current row, the one keys start from, so the ids must not be
  // empty. NoUpdate keeps that step from touching the selection; without it, setting the current
  // item could reduce several selected rows to one.
  void select_only(QListWidget* in, std::initializer_list<const char*> ids) {
    in->clearSelection();
    for (const char* id : ids) find(in, id)->setSelected(true);
    in->setCurrentItem(find(in, *ids.begin()), QItemSelectionModel::NoUpdate);
  }

  std::unique_ptr<QtMainWindowPreview> window;
  // Owned by the window and valid until the next build(); null before the first.
  QListWidget* list = nullptr;
  std::vector<Sent> queue_actions;
  std::vector<Ids> printed;
  // One entry per selection report; an empty entry means that a cleared selection was reported,
  // while no entry means that nothing was reported.
  std::vector<Ids> reported;
  std::vector<Sent> direct_commands;
};

// Gives one single output and one group of two sheets, both ready and so sendable. The saveable
// flag goes on both, so that a test can tell what follows from the row's kind and what from the
// mode.
MainWindowSnapshot outputs(const std::string& mode, bool saveable) {
  MainWindowSnapshot s;
  s.output_mode = mode;
  QueueRow ready = output("ripout:1", 1, QueueItemState::ready);
  ready.save_to_folder = saveable;
  QueueRow group = output("ripout:2", 2, QueueItemState::ready);
  group.save_to_folder = saveable;
  group.kind = "rip_output_group";
  group.child_count = 2;
  s.rip_output_rows = {ready, group};
  return s;
}

TEST_F(QueueRowActionsTest, DoubleClickFollowsTheOutputMode) {
  struct Case {
    const char* mode;
    bool saveable;
    const char* target;
    const char* queue_action;  // "" when none
    bool printed;
  };
  // The single output shows the three results of a double click: saved in file mode, nothing in
  // tcp mode, printed in the direct mode. The group differs in file mode, where it is toggled even
  // though it could be saved.
  const Case cases[] = {
      {"file", true, "ripout:1", "save_to_folder", false},
      {"tcp", false, "ripout:1", "", false},
      {"hoson_direct", false, "ripout:1", "", true},
      // A group is sent in the direct mode instead of being expanded, toggled elsewhere.
      {"hoson_direct", false, "ripout:2", "", true},
      {"file", true, "ripout:2", "toggle_group", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " " + c.target);
    queue_actions.clear();
    printed.clear();
    build(outputs(c.mode, c.saveable));
    // Far from the group's toggle zone, so only the double click acts.
    const QPoint at(list->viewport()->width() - 30, centre(c.target).y());
    // Guards the geometry: with a viewport too narrow or a row out of view, the clicks would miss
    // the target and the cases that expect nothing would pass for the wrong reason.
    ASSERT_EQ(list->itemAt(at), item(c.target));
    // A single click first, as an operator's double click follows one.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    // Waiting past the double click interval keeps this click from being counted together with the
    // presses that follow. The recorders are not cleared in between, so the counts of one below
    // also prove that the single click sent nothing.
    QTest::qWait(QApplication::doubleClickInterval() + 20);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    QApplication::processEvents();
    if (*c.queue_action == '\0') {
      EXPECT_TRUE(queue_actions.empty());
    } else {
      ASSERT_EQ(queue_actions.size(), 1u);
      EXPECT_EQ(queue_actions[0].action, c.queue_action);
      EXPECT_EQ(queue_actions[0].ids, Ids{c.target});
    }
    if (c.printed) {
      ASSERT_EQ(printed.size(), 1u);
      EXPECT_EQ(printed[0], Ids{c.target});
    } else {
      EXPECT_TRUE(printed.empty());
    }
  }
}

// Pins the toggle zone from both sides: 56 pixels from the row's left edge toggles and 80 does
// not, so the zone's border may lie anywhere between the two. Changing the row's indent or icon
// sizes can move it.
TEST_F(QueueRowActionsTest, LeftPressNearAGroupsEdgeTogglesIt) {
  build(outputs("file", true));
  const QRect rect = list->visualItemRect(item("ripout:2"));
  QTest::mousePress(list->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(rect.left() + 56, rect.center().y()));
  QTest::mouseRelease(list->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(rect.left() + 56, rect.center().y()));
  ASSERT_EQ(queue_actions.size(), 1u);
  EXPECT_EQ(queue_actions[0].action, "toggle_group");
  EXPECT_EQ(queue_actions[0].ids, Ids{"ripout:2"});
  // Beyond the zone, and on a single output, a press only selects.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(rect.left() + 80, rect.center().y()));
  QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(10, centre("ripout:1").y()));
  // Still the one action from the first press, so neither of the two clicks added a second.
  EXPECT_EQ(queue_actions.size(), 1u);
}

// Two kinds of work in progress are treated differently. A selected output that is being sent
// blocks the whole key press, while a running job is merely left out and the rest of the selection
// is still deleted.
TEST_F(QueueRowActionsTest, DeleteKeySparesSendsAndDeletesOutputsWithFinishedJobs) {
  MainWindowSnapshot s = outputs("tcp", false);
  QueueRow sending = output("ripout:3", 3, QueueItemState::sending);
  sending.busy = true;
  s.rip_output_rows.push_back(sending);
  QueueRow finished;
  finished.id = "queue:9";
  finished.title = "Job 9";
  finished.state = QueueItemState::completed;
  finished.order_index = 9;
  QueueRow running = finished;
  running.id = "queue:8";
  running.state = QueueItemState::running;
  s.queue_rows = {finished, running};
  build(s);
  list->setFocus();
  // The idle "ripout:1" could be deleted by itself, as the second half shows; here it stays
  // because "ripout:3" is selected with it.
  select_only(list, {"ripout:3", "ripout:1"});
  QTest::keyClick(list, Qt::Key_Delete);
  EXPECT_TRUE(queue_actions.empty());

  select_only(list, {"ripout:1", "queue:9", "queue:8"});
  QTest::keyClick(list, Qt::Key_Delete);
  ASSERT_EQ(queue_actions.size(), 1u);
  EXPECT_EQ(queue_actions[0].action, "delete");
  // "queue:8" is missing because it still runs; the finished "queue:9" goes in the same single
  // call as the output.
  EXPECT_EQ(queue_actions[0].ids, (Ids{"ripout:1", "queue:9"}));
}

// In the direct mode Return ends in the same callback as a double click. select_only() makes the
// row current as well as selected, so this test does not tell which of the two the key goes by.
TEST_F(QueueRowActionsTest, ReturnActivatesTheCurrentOutput) {
  build(outputs("hoson_direct", false));
  list->setFocus();
  select_only(list, {"ripout:1"});
  QTest::keyClick(list, Qt::Key_Return);
  ASSERT_EQ(printed.size(), 1u);
  EXPECT_EQ(printed[0], Ids{"ripout:1"});
}

TEST_F(QueueRowActionsTest, ContextMenuChoicesSendTheirKeys) {
  struct Case {
    std::initializer_list<const char*> selection;
    Qt::Key key;  // Qt::Key_unknown: a right click on the first selected row
    QString entry;
    const char* action;  // "" for print_rip_outputs
    Ids ids;
  };
  // Both jobs are running and busy, which makes the menu offer to cancel them, and the entry's
  // text counts the selected rows. The window is built once and shared by the cases, so only the
  // recorders are reset for each.
  MainWindowSnapshot s = outputs("tcp", false);
  QueueRow job_a;
  job_a.id = "queue:7";
  job_a.title = "Job 7";
  job_a.state = QueueItemState::running;
  job_a.busy = true;
  job_a.order_index = 7;
  QueueRow job_b = job_a;
  job_b.id = "queue:6";
  s.queue_rows = {job_a, job_b};
  const Case cases[] = {
      {{"queue:7", "queue:6"}, Qt::Key_unknown, "Cancel 2 RIP Jobs", "cancel", {"queue:7", "queue:6"}},
      {{"ripout:1"}, Qt::Key_Menu, "Delete", "delete", {"ripout:1"}},
      {{"ripout:1"}, Qt::Key_F10, "Send to Printer", "", {"ripout:1"}},
  };
  build(s);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry.toStdString());
    queue_actions.clear();
    printed.clear();
    select_only(list, c.selection);
    // Has to come before the event below: the timer must fire while the menu is up, and the checks
    // follow after a single processEvents, too soon for a timer armed later.
    choose_popup_entry(c.entry);
    if (c.key == Qt::Key_unknown) {
      // A right click reaches the list as its context-menu event.
      QContextMenuEvent event(QContextMenuEvent::Mouse, centre(*c.selection.begin()),
                              list->viewport()->mapToGlobal(centre(*c.selection.begin())));
      QApplication::sendEvent(list->viewport(), &event);
    } else {
      list->setFocus();
      // F10 opens the menu together with Shift, the Menu key without a modifier.
      QTest::keyClick(list, c.key, c.key == Qt::Key_F10 ? Qt::ShiftModifier : Qt::NoModifier);
    }
    QApplication::processEvents();
    if (*c.action == '\0') {
      ASSERT_EQ(printed.size(), 1u);
      EXPECT_EQ(printed[0], c.ids);
    } else {
      ASSERT_EQ(queue_actions.size(), 1u);
      EXPECT_EQ(queue_actions[0].action, c.action);
      EXPECT_EQ(queue_actions[0].ids, c.ids);
    }
  }
}

TEST_F(QueueRowActionsTest, EmptyClickClearsAndARubberBandReportsOnceAfterRelease) {
  MainWindowSnapshot s;
  s.output_mode = "file";
  for (int i = 1; i <= 6; ++i) s.rip_output_rows.push_back(output("ripout:" + std::to_string(i), i, QueueItemState::ready));
  build(s);
  QWidget* viewport = list->viewport();
  const int bottom = list->visualItemRect(item("ripout:6")).bottom();
  // The click lands 15 pixels below the last row, so there must be at least that much free space
  // in the viewport; otherwise the empty point would lie outside it.
  ASSERT_LT(bottom + 20, viewport->height());
  const QPoint empty(viewport->width() / 2, bottom + 15);
  select_only(list, {"ripout:2"});
  reported.clear();
  // A click on empty space clears the selection and reports it at once.
  QTest::mouseClick(viewport, Qt::LeftButton, Qt::NoModifier, empty);
  EXPECT_TRUE(list->selectedItems().isEmpty());
  // Stops the test before back() is called on an empty vector. Only the last report is compared,
  // so an earlier one left over from select_only() does no harm.
  ASSERT_FALSE(reported.empty());
  EXPECT_TRUE(reported.back().empty());
  QTest::qWait(200);
  // Nothing may be left pending into the sweep, however late the last report period ran.
  auto* selection_timer = window->findChild<QTimer*>("ripOutputSelectionTimer");
  // The timer is found by its object name, so renaming it in the window fails here.
  ASSERT_NE(selection_timer, nullptr);
  EXPECT_TRUE(QTest::qWaitFor([&] { return !selection_timer->isActive(); }, 10000));

  // A sweep from empty space over the rows held across several report periods.
  reported.clear();
  QTest::mousePress(viewport, Qt::LeftButton, Qt::NoModifier, empty);
  // The button stays down through five moves of 150 ms each, about 750 ms from row 6 up to row 2.
  // The events are built by hand to carry the left button as held, without which the list would
  // not take the moves as a drag selection.
  for (int i = 6; i >= 2; --i) {
    QMouseEvent move(QEvent::MouseMove, centre("ripout:" + std::to_string(i)),
                     viewport->mapToGlobal(centre("ripout:" + std::to_string(i))), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(viewport, &move);
    QTest::qWait(150);
  }
  // Rows are already selected at this point, yet the report has to wait for the release; a timer
  // that ran on during the sweep would show up here.
  EXPECT_TRUE(reported.empty());
  EXPECT_GE(list->selectedItems().size(), 2);
  QTest::mouseRelease(viewport, Qt::LeftButton, Qt::NoModifier, centre("ripout:2"));
  QApplication::processEvents();
  EXPECT_TRUE(QTest::qWaitFor([&] { return !reported.empty(); }, 10000));
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_GE(reported[0].size(), 2u);
  // Gives a second report time to arrive, so that the count below means exactly one and not just
  // the first of several.
  QTest::qWait(200);
  EXPECT_EQ(reported.size(), 1u);
}

// Between a selection and the next step no events are processed, so the report is still pending
// when the preparation card or the new snapshot comes in. Adding a wait there would let the report
// go out first and leave nothing to test.
TEST_F(QueueRowActionsTest, PendingSelectionReportIsDroppedOrKeptAsTheOperatorWants) {
  MainWindowSnapshot s = outputs("file", true);
  ryn::qtui::PreparationRow file;
  file.id = "file:1";
  file.kind = "file";
  file.title = "shirt.png";
  file.quantity = 1;
  s.preparation_rows = {file};
  build(s);
  // Selecting a preparation card drops the pending report of an output selection.
  select_only(list, {"ripout:1"});
  window->select_preparation_row("file:1", Qt::NoModifier);
  EXPECT_TRUE(list->selectedItems().isEmpty());
  // Long enough for a report that was only postponed to turn up.
  QTest::qWait(250);
  EXPECT_TRUE(reported.empty());

  // While a report is pending, a snapshot asking for another output selection leaves the list alone.
  window->apply_main_window_snapshot(s);
  select_only(list, {"ripout:1"});
  MainWindowSnapshot asking = s;
  asking.selected_preparation_ids.clear();
  asking.selection_ids = {"ripout:2"};
  window->apply_main_window_snapshot(asking);
  ASSERT_EQ(list->selectedItems().size(), 1);
  EXPECT_EQ(list->selectedItems()[0]->data(Qt::UserRole).toString(), "ripout:1");
  // The kept selection is what gets reported, once: "ripout:1" as the operator chose it, not the
  // "ripout:2" that the snapshot asked for.
  EXPECT_TRUE(QTest::qWaitFor([&] { return !reported.empty(); }, 10000));
  QTest::qWait(50);
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_EQ(reported[0], Ids{"ripout:1"});
}

// The recorders are extended with a counter for send_to_rip, so the test can tell a call that did
// nothing from one that sent an empty list. The return value, the counter and the log line have to
// agree.
TEST_F(QueueRowActionsTest, SendSelectionToRipWithNothingSelectedOnlyLogs) {
  MainWindowCallbacks c = callbacks();
  int sent = 0;
  c.send_to_rip = [&sent](Ids, NativeWindowId) { ++sent; };
  build(MainWindowSnapshot{}, c);
  EXPECT_EQ(window->send_selection_to_rip(), 0);
  EXPECT_EQ(sent, 0);
  auto* log = window->findChild<QPlainTextEdit*>();
  ASSERT_NE(log, nullptr);
  EXPECT_TRUE(log->toPlainText().contains("Nothing selected for RIP queue."));
}

// ---------------------------------------------------------------------------------------------
// Direct Print list

MainWindowSnapshot direct_snapshot() {
  // The four rows cover a printing job, a waiting Feed Job, a waiting job with a print region and
  // a failed job, in that order; the expected texts and moves below depend on these positions.
  MainWindowSnapshot s;
  s.output_mode = "hoson_direct";
  s.direct_print_available = true;
  s.direct_print_connected = true;
  s.direct_print_task_active = true;
  s.direct_print_job_active = true;
  s.direct_print_rows = {direct_row("direct:1", QueueItemState::running),
                         direct_row("direct:2", QueueItemState::queued, "direct_print_feed_job"),
                         direct_row("direct:3", QueueItemState::queued), direct_row("direct:4", QueueItemState::failed)};
  s.direct_print_rows[2].region_enabled = true;
  // These entries have the printer's controls offered switched on. The item action test later
  // erases one and gives another a reason text, and both controls then show as off.
  for (const char* control : {"pause", "resume", "cancel"}) s.direct_print_action_reasons[control] = "";
  return s;
}

// Flattens a menu into one line for comparison: " | " stands where an action asks for a separator
// before it, ", " elsewhere, and "(off)" follows a disabled one. A separator asked for by the
// first action leaves no trace, because nothing has been written yet.
std::string describe(const std::vector<DirectPrintItemAction>& actions, QtMainWindowPreview& window) {
  std::string out;
  for (const DirectPrintItemAction& action : actions) {
    if (!out.empty()) out += action.separator_before ? " | " : ", ";
    out += window.window_ui_text(action.text_id).toStdString();
    if (!action.enabled) out += " (off)";
  }
  return out;
}

TEST_F(QueueRowActionsTest, DirectPrintKeys) {
  build(direct_snapshot());
  QListWidget* dp = window->direct_print_list();
  ASSERT_NE(dp, nullptr);
  ASSERT_EQ(dp->count(), 4);
  dp->setFocus();
  QTest::keyClick(dp, Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(dp->selectedItems().size(), 4);

  // A printing row cannot be removed: alone it makes Delete send nothing, and in the larger
  // selection below it is left out while the others go. This differs from the output list, where
  // an output being sent stops the whole deletion.
  select_only(dp, {"direct:1"});
  QTest::keyClick(dp, Qt::Key_Delete);
  EXPECT_TRUE(direct_commands.empty());

  select_only(dp, {"direct:3", "direct:4", "direct:1"});
  QKeyEvent shift_delete(QEvent::KeyPress, Qt::Key_Delete, Qt::ShiftModifier);
  // The handler is called directly to see its answer: false means that it leaves the key to
  // others. The single command counted after the plain Delete confirms that this one sent nothing.
  EXPECT_FALSE(window->handle_direct_print_queue_key(&shift_delete));
  QTest::keyClick(dp, Qt::Key_Delete);
  ASSERT_EQ(direct_commands.size(), 1u);
  EXPECT_EQ(direct_commands[0].action, "remove");
  EXPECT_EQ(direct_commands[0].ids, (Ids{"direct:3", "direct:4"}));
}

TEST_F(QueueRowActionsTest, DirectPrintItemActionsAndMoves) {
  MainWindowSnapshot s = direct_snapshot();
  build(s);
  QListWidget* dp = window->direct_print_list();
  // A printer operation runs: the waiting rows below the printing one swap only among themselves.
  EXPECT_FALSE(window->can_move_direct_print_item(find(dp, "direct:2"), -1));
  // "direct:2" and "direct:3" are the two waiting neighbours, so they may trade places in either
  // direction.
  EXPECT_TRUE(window->can_move_direct_print_item(find(dp, "direct:2"), +1));
  EXPECT_TRUE(window->can_move_direct_print_item(find(dp, "direct:3"), -1));
  // The row below is the failed one, which is no partner for a swap; likewise the printing row
  // cannot move at all, and a step of 0 is no move.
  EXPECT_FALSE(window->can_move_direct_print_item(find(dp, "direct:3"), +1));
  EXPECT_FALSE(window->can_move_direct_print_item(find(dp, "direct:1"), +1));
  EXPECT_FALSE(window->can_move_direct_print_item(find(dp, "direct:2"), 0));

  // Idle and connected: a waiting Feed Job can be printed.
  s.direct_print_task_active = false;
  s.direct_print_job_active = false;
  // The first row has to stop running as well, so that the rows agree with the idle flags. It is
  // still no partner for a swap, hence Move Up stays off for "direct:2".
  s.direct_print_rows[0].state = QueueItemState::completed;
  window->apply_main_window_snapshot(s);
  EXPECT_EQ(describe(window->direct_print_item_actions(find(dp, "direct:2")), *window),
            "Add Feed Job | Edit Feed Job... | Print, Move Up (off), Move Down | Remove");
  EXPECT_EQ(describe(window->direct_print_item_actions(find(dp, "direct:3")), *window),
            "Add Feed Job | Print, Clear Print Region, Move Up, Move Down (off) | Remove");
  EXPECT_EQ(describe(window->direct_print_item_actions(find(dp, "direct:4")), *window), "Add Feed Job, Remove");
  EXPECT_EQ(describe(window->direct_print_item_actions(nullptr), *window), "Add Feed Job");

  // While printing: the running row offers the printer's controls.
  s = direct_snapshot();
  // With the pause flag on, Resume stands in the printing row's menu where Pause is not listed.
  s.direct_print_paused = true;
  window->apply_main_window_snapshot(s);
  EXPECT_EQ(describe(window->direct_print_item_actions(find(dp, "direct:1")), *window),
            "Add Feed Job, Resume, Cancel | Force Disconnect");
  EXPECT_EQ(describe(window->direct_print_item_actions(find(dp, "direct:3")), *window),
            "Add Feed Job | Print (off), Clear Print Region, Move Up, Move Down (off) | Remove");
  // Controls the profile does not declare are offered switched off.
  s.direct_print_action_reasons.erase("resume");
  s.direct_print_action_reasons["cancel"] = "Cancel is unavailable in the selected Direct Print profile.";
  window->apply_main_window_snapshot(s);
  EXPECT_EQ(describe(window->direct_print_item_actions(find(dp, "direct:1")), *window),
            "Add Feed Job, Resume (off), Cancel (off) | Force Disconnect");

  // Without callbacks no action is offered, not even Add Feed Job. The rebuild has replaced the
  // window, so dp no longer points to a live list and the new one is fetched.
  build(s, MainWindowCallbacks{});
  EXPECT_TRUE(window->direct_print_item_actions(find(window->direct_print_list(), "direct:2")).empty());
}

// The job menu draws an entry that is switched off in the disabled text colour, plainly apart
// from the entries that can be chosen (the window's menu colour once drew both alike).
TEST_F(QueueRowActionsTest, DirectPrintMenuGreysTheEntriesThatAreOff) {
  build(direct_snapshot());  // printing: the waiting job's Print is off, its Clear Print Region on
  QListWidget* dp = window->direct_print_list();
  std::map<QString, int> lightest;  // the lightest pixel of each entry's text
  bool shown = false;
  // Armed before the signal is emitted, because shown is checked straight after the emit with no
  // events processed in between: the menu has to open, be measured and close inside that call. The
  // lambda works on the test's locals by reference for the same reason.
  QTimer::singleShot(10, [&] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (menu == nullptr) return;
    shown = menu->objectName() == "directPrintQueueContextMenu";
    const QImage image = menu->grab().toImage();
    // actionGeometry is in logical pixels and the grabbed image in device pixels. At a ratio of 2
    // an entry whose top is 10 is scanned from image row 20.
    const qreal ratio = image.devicePixelRatio();
    for (QAction* action : menu->actions()) {
      if (action->isSeparator()) continue;
      const QRect r = menu->actionGeometry(action);
      int most = 0;
      for (int y = int(r.top() * ratio); y < int(r.bottom() * ratio); ++y) {
        for (int x = int(r.left() * ratio); x < int(r.right() * ratio); ++x) {
          // The lightest pixel stands for the text colour, which holds only while the menu draws
          // light text on a darker background.
          most = std::max(most, QColor(image.pixel(x, y)).lightness());
        }
      }
      lightest[action->text()] = most;
    }
    menu->close();
  });
  Q_EMIT dp->customContextMenuRequested(dp->visualItemRect(find(dp, "direct:3")).center());
  ASSERT_TRUE(shown);
  const QString on = window->window_ui_text(ryn::ui_text_id::DirectPrintClearRegion);
  const QString off = window->window_ui_text(ryn::ui_text_id::DirectPrintPrint);
  // operator[] would add a missing entry with the value 0, and a missing "off" entry would then
  // pass the comparison below as a very dark one.
  ASSERT_EQ(lightest.count(on), 1u);
  ASSERT_EQ(lightest.count(off), 1u);
  // Lightness runs from 0 to 255; the margin of 40 demands a difference that is plain to the eye,
  // not one left by text smoothing.
  EXPECT_GT(lightest[on], lightest[off] + 40) << "the entry that is off looks like one that is on";
  EXPECT_TRUE(direct_commands.empty());
}

}  // namespace
