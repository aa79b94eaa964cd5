// The Direct Print toolbar and controls: layout and looks in a grab, the hold-to-move protocol,
// the buttons' commands, the controls state from snapshots, the status line, the list's menu and
// selection, and the anti-collision prompt.

#include <QAbstractButton>
#include <QApplication>
#include <QEventLoop>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSplitter>
#include <QTimer>
#include <QToolButton>

#include <QtTest/QTest>

#include "main_window_test_support.h"
#include "ui/mainwindow/preview_canvas.h"
#include "ui/mainwindow/queue_panel_widgets.h"

namespace {

using ryn::qtui::MainWindowCallbacks;
using ryn::qtui::MainWindowSnapshot;
using ryn::qtui::NativeWindowId;
using ryn::qtui::QtMainWindowPreview;
using ryn::qtui::QueueItemState;
using ryn::qtui::QueueRow;
using Ids = std::vector<std::string>;

// Applies hand-built snapshots to a main window and checks what the Direct Print buttons, list,
// status line and prompts make of them. direct_snapshot() is the connected, idle starting point
// that the tests alter. The fixture's build() creates and shows the window and applies a snapshot,
// while its callbacks record outgoing commands in sent and selection reports in reported, in order
// of arrival. Menus and message boxes block the call that opens them, so the helpers that answer
// them must be armed first. A few tests construct the window themselves, where the moment of
// construction matters.
QueueRow direct_row(const std::string& id, QueueItemState state, const std::string& title) {
  QueueRow row;
  row.id = id;
  row.title = title;
  row.detail = "22.00 x 31.50 in";
  row.kind = "direct_print_job";
  row.state = state;
  return row;
}

// Keys of direct_print_action_reasons. Most are also the command a button sends, but the four
// motion keys are sent with _start or _release appended.
const char* const kPanelActions[] = {"nozzle_check", "clean_small", "clean_medium", "clean_large", "jog_left",
                                     "jog_right",    "feed_forward", "feed_back",   "home",        "x_offset",
                                     "pause",        "resume",       "cancel"};

// Connected and idle, every printer action available, three jobs waiting and one printed.
MainWindowSnapshot direct_snapshot() {
  MainWindowSnapshot s;
  s.output_mode = "hoson_direct";
  s.direct_print_available = true;
  s.direct_print_connected = true;
  s.direct_print_message = "Printer ready.";
  // An empty reason means the action is available. A text disables its button and becomes the
  // tooltip, and a missing key disables the button too, so each key has to be present here.
  for (const char* action : kPanelActions) s.direct_print_action_reasons[action] = "";
  s.direct_print_rows = {direct_row("direct:1", QueueItemState::completed, "Team shirts front"),
                         direct_row("direct:2", QueueItemState::queued, "Team shirts back"),
                         direct_row("direct:3", QueueItemState::queued, "Logo sheet"),
                         direct_row("direct:4", QueueItemState::failed, "Caps")};
  s.direct_print_rows[1].state_text = "Waiting";
  s.direct_print_rows[3].state_text = "Failed";
  QueueRow ready;
  ready.id = "ripout:5";
  ready.title = "Hoodies";
  ready.detail = "22.00 x 40.00 in";
  ready.state = QueueItemState::ready;
  ready.state_text = "Ready";
  ready.sendable = true;
  ready.order_index = 5;
  s.rip_output_rows = {ready};
  return s;
}

// One call of the queue command callback. The window id that comes with it is dropped.
struct Sent {
  Ids ids;
  std::string command;
};

// Shared fixture: tests act on the window, then compare sent and reported with what they expect. A
// test with several steps clears these records between them, since nothing else does.
class DirectPrintControlsTest : public qelvo_test::MainWindowTest {
 protected:
  MainWindowCallbacks callbacks() {
    MainWindowCallbacks c;
    // With automatic refreshing off, the controls keep showing the snapshot a test applied last.
    c.auto_refresh = false;
    c.run_direct_print_queue_command = [this](Ids ids, std::string command, NativeWindowId) {
      sent.push_back({std::move(ids), std::move(command)});
    };
    c.select_direct_print_items = [this](Ids ids, NativeWindowId) { reported.push_back(std::move(ids)); };
    return c;
  }
  // Starts from an empty snapshot and applies the given one after show(), so the update path is
  // exercised and not just the constructor. The fixed size makes the geometry repeatable, and the
  // event pass and short wait let layout and posted work settle. On a second call the new window
  // is made before the old one is destroyed, and list then points into the new one.
  void build(const MainWindowSnapshot& snapshot, MainWindowCallbacks c) {
    window = std::make_unique<QtMainWindowPreview>(MainWindowSnapshot{}, std::move(c));
    window->resize(1480, 860);
    window->show();
    window->apply_main_window_snapshot(snapshot);
    QApplication::processEvents();
    QTest::qWait(10);
    list = window->direct_print_list();
  }
  void build(const MainWindowSnapshot& snapshot) { build(snapshot, callbacks()); }
  QToolButton* button(const char* name) { return window->findChild<QToolButton*>(name); }
  // Finds a row by the id stored under Qt::UserRole and returns null if the list has no such row.
  // The list owns the item, so look it up again after a snapshot that may rebuild the rows.
  QListWidgetItem* item(const std::string& id) {
    for (int i = 0; i < list->count(); ++i) {
      if (list->item(i)->data(Qt::UserRole).toString().toStdString() == id) return list->item(i);
    }
    return nullptr;
  }
  // Drops the ids, so a whole sequence can be compared at once; ids are checked through sent.
  std::vector<std::string> commands() const {
    std::vector<std::string> out;
    for (const Sent& s : sent) out.push_back(s.command);
    return out;
  }

  std::unique_ptr<QtMainWindowPreview> window;
  // Owned by the window and set by build(); null in tests that construct the window themselves.
  QListWidget* list = nullptr;
  std::vector<Sent> sent;
  // One entry for each selection report. It has to stay empty while the window restores a
  // selection from a snapshot.
  std::vector<Ids> reported;
};

// Picks the entry with that text of the popup menu once it shows.
void choose_popup_entry(const QString& text, QStringList* seen, int tries = 100) {
  // The timer fires inside the menu's own event loop. If no popup is open yet, the helper arms
  // itself again with one try fewer; from 100 that makes 101 looks, 10 ms apart, so it gives up
  // after about a second.
  QTimer::singleShot(10, [text, seen, tries] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (menu == nullptr) {
      if (tries > 0) choose_popup_entry(text, seen, tries - 1);
      return;
    }
    QAction* chosen = nullptr;
    for (QAction* action : menu->actions()) {
      // Entries are noted in menu order, with "|" for a separator, so a test can compare the whole
      // menu and not just the entry it picks.
      if (seen != nullptr) seen->push_back(action->isSeparator() ? QStringLiteral("|") : action->text());
      if (action->text() == text) chosen = action;
    }
    if (chosen != nullptr) {
      // Making the entry active and pressing Return triggers it as a keyboard user would, and
      // closes the menu.
      menu->setActiveAction(chosen);
      QTest::keyClick(menu, Qt::Key_Return);
    } else {
      // Without a match the menu still has to close, or the call that opened it would never
      // return.
      menu->close();
    }
  });
}

// Clicks the message box button with that text once the box shows.
void answer_box(const QString& text, QString* title = nullptr) {
  qelvo_test::answer_modal([text, title](QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    if (box == nullptr) return;
    if (title != nullptr) *title = box->windowTitle();
    for (QAbstractButton* b : box->buttons()) {
      // Button texts may carry a mnemonic ampersand, so "&Yes" has to match "Yes". text() returns
      // a copy, so the button keeps its own text.
      if (b->text().remove('&') == text) {
        b->click();
        return;
      }
    }
    // No button matched: the box is dismissed so that the blocked caller goes on and the test
    // fails on its own checks instead of hanging.
    box->reject();
  });
}

TEST_F(DirectPrintControlsTest, ToolbarLayoutAndLooks) {
  MainWindowSnapshot s = direct_snapshot();
  // The one action with a reason; the end of this test checks that its button is disabled and
  // shows the reason as its tooltip.
  s.direct_print_action_reasons["clean_large"] = "Not supported by this printer.";
  build(s);
  QWidget* bar = window->findChild<QWidget*>("directPrintToolbar");
  ASSERT_NE(bar, nullptr);
  ASSERT_TRUE(bar->isVisible());
  // Expected order from left to right; the loop compares each button with the one before it.
  const char* order[] = {"directPrintPauseButton",   "directPrintCancelButton",     "directPrintNozzleButton",
                         "directPrintCleanButton",   "directPrintCleanMediumButton", "directPrintCleanLargeButton",
                         "directPrintLeftButton",    "directPrintRightButton",      "directPrintForwardButton",
                         "directPrintBackButton",    "directPrintZeroButton",       "directPrintXOffsetButton",
                         "directPrintSettingsButton"};
  int previous_right = -1;
  for (const char* name : order) {
    SCOPED_TRACE(name);
    QToolButton* b = button(name);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->size(), QSize(30, 30));
    const int left = b->geometry().left();
    if (previous_right >= 0) {
      // Buttons stand 3 pixels apart, and the three that begin a new group get 5 more.
      // QRect::right() is the last column inside, hence the extra 1: a button at 0 with width 30
      // ends at 29, and the next at 33 gives 33 - 29 - 1 = 3.
      const bool gap = std::string(name) == "directPrintNozzleButton" || std::string(name) == "directPrintLeftButton" ||
                       std::string(name) == "directPrintZeroButton";
      EXPECT_EQ(left - previous_right - 1, gap ? 5 + 3 : 3);
    }
    previous_right = b->geometry().right();
  }
  // Connected and idle, with no alarm and no recovery block, there is nothing to retry.
  EXPECT_FALSE(button("directPrintRetryButton")->isVisible());
  // Centred in the strip.
  QWidget* strip = window->findChild<QWidget*>("topToolStrip");
  // The centre is mapped into the strip's coordinates before comparing; 4 pixels of tolerance
  // absorb rounding.
  const QPoint centre = bar->mapTo(strip, bar->rect().center());
  EXPECT_NEAR(centre.x(), strip->width() / 2, 4);

  const QImage image = window->grab().toImage();
  qelvo_test::save_grab_for_review(image, "direct_print_toolbar");
  // Maps a point of a widget to the window and reads that pixel from the grab. This holds while
  // the grab has one pixel per logical unit.
  const auto at = [&](QWidget* w, QPoint p) { return image.pixelColor(w->mapTo(window.get(), p)).name(); };
  QToolButton* nozzle = button("directPrintNozzleButton");
  QToolButton* pause = button("directPrintPauseButton");
  ASSERT_TRUE(nozzle->isEnabled());
  ASSERT_FALSE(pause->isEnabled());
  // Column 3 lies in the button's fill and column 0 on its left border. Pause is disabled, because
  // no job runs, and shows a different fill.
  EXPECT_EQ(at(nozzle, QPoint(3, 15)), "#1d2228");
  EXPECT_EQ(at(nozzle, QPoint(0, 15)), "#3a4149");
  EXPECT_EQ(at(pause, QPoint(3, 15)), "#080b0e");
  // Searches the inner 20 by 20 pixels, columns and rows 5 to 24, and so leaves out the border.
  // One exact match is enough, since smoothed icon edges blend into other colours.
  const auto has_colour = [&](QWidget* w, const char* colour) {
    for (int y = 5; y < 25; ++y) {
      for (int x = 5; x < 25; ++x) {
        if (at(w, QPoint(x, y)) == colour) return true;
      }
    }
    return false;
  };
  EXPECT_TRUE(has_colour(nozzle, "#b8c7d6"));
  EXPECT_TRUE(has_colour(pause, "#34404a"));
  EXPECT_FALSE(button("directPrintCleanLargeButton")->isEnabled());
  EXPECT_EQ(button("directPrintCleanLargeButton")->toolTip(), "Not supported by this printer.");
}

// A printing session for a person to look at: the running job, the Force Disconnect button and
// the service buttons disabled while the printer works.
TEST_F(DirectPrintControlsTest, PrintingSessionGrab) {
  MainWindowSnapshot s = direct_snapshot();
  s.direct_print_task_active = true;
  s.direct_print_job_active = true;
  s.direct_print_progress_known = true;
  // Overall progress is a fraction while the row's percent is a whole number; the two are separate
  // fields, set here to agree.
  s.direct_print_progress = 0.38;
  s.direct_print_message = "Printing Team shirts back: pass 112 of 296.";
  s.direct_print_rows[1].state = QueueItemState::running;
  s.direct_print_rows[1].state_text = "Printing";
  s.direct_print_rows[1].percent = 38;
  s.active_direct_print_id = "direct:2";
  QueueRow group;
  group.id = "ripout:6";
  group.title = "Gang sheet 6";
  group.detail = "3 sheets | 22.00 x 120.00 in";
  group.kind = "rip_output_group";
  group.child_count = 3;
  group.expanded = true;
  group.state = QueueItemState::ready;
  group.state_text = "Ready";
  group.sendable = true;
  group.order_index = 6;
  s.rip_output_rows.push_back(group);
  for (int i = 1; i <= 3; ++i) {
    // Each child starts as a copy of the group and keeps its title, state and order_index. Its id,
    // kind, parent and sheet number set it apart: ripout:6:1 to ripout:6:3.
    QueueRow child = group;
    child.id = "ripout:6:" + std::to_string(i);
    child.kind = "rip_output_child";
    child.parent_id = group.id;
    child.sheet_index = i;
    child.detail = "22.00 x 40.00 in";
    s.rip_output_rows.push_back(child);
  }
  build(s);
  const QImage image = window->grab().toImage();
  qelvo_test::save_grab_for_review(image, "direct_print_printing");
  // The retry button changes its role with the state: while a printer task runs it offers the
  // forced disconnect.
  EXPECT_EQ(button("directPrintRetryButton")->text(), "Force Disconnect");
  EXPECT_TRUE(button("directPrintRetryButton")->isVisible());
  EXPECT_TRUE(button("directPrintPauseButton")->isEnabled());
  EXPECT_FALSE(button("directPrintNozzleButton")->isEnabled());
  // The row named by active_direct_print_id becomes the current item without any selected ids in
  // the snapshot.
  EXPECT_EQ(list->currentItem(), item("direct:2"));
}

TEST_F(DirectPrintControlsTest, OtherModesHideTheToolbarAndRestoreTheSplitter) {
  MainWindowSnapshot s = direct_snapshot();
  // Rows, connection and availability stay as they were; the output mode alone has to hide toolbar
  // and panel.
  s.output_mode = "tcp";
  build(s);
  QWidget* bar = window->findChild<QWidget*>("directPrintToolbar");
  QWidget* panel = window->findChild<QWidget*>("directPrintPanel");
  EXPECT_FALSE(bar->isVisible());
  EXPECT_FALSE(panel->isVisible());
  QSplitter* splitter = window->horizontal_splitter();
  const QList<int> before = splitter->sizes();
  window->apply_main_window_snapshot(direct_snapshot());
  QApplication::processEvents();
  EXPECT_TRUE(bar->isVisible());
  EXPECT_TRUE(panel->isVisible());
  // Sizes dragged while the toolbar is shown must not survive the mode: leaving it brings back the
  // sizes that applied before it was entered.
  splitter->setSizes({200, 700, 580});
  s.output_mode = "file";
  window->apply_main_window_snapshot(s);
  // The sizes may settle after the snapshot call has returned, so the test waits for them, for at
  // most 10 seconds.
  EXPECT_TRUE(QTest::qWaitFor([&] { return splitter->sizes() == before; }, 10000));
  EXPECT_FALSE(bar->isVisible());
  EXPECT_FALSE(panel->isVisible());
  EXPECT_EQ(splitter->sizes(), before);
}

TEST_F(DirectPrintControlsTest, HoldToMove) {
  MainWindowSnapshot s = direct_snapshot();
  s.selected_direct_print_ids = {"direct:3"};
  build(s);
  QToolButton* right = button("directPrintRightButton");
  // A press sends the motion's start and the release sends its end; the selected ids travel with
  // the start command.
  QTest::mousePress(right, Qt::LeftButton);
  QTest::mouseRelease(right, Qt::LeftButton);
  EXPECT_EQ(commands(), (std::vector<std::string>{"jog_right_start", "jog_right_release"}));
  EXPECT_EQ(sent[0].ids, Ids{"direct:3"});

  sent.clear();
  window->begin_direct_print_motion("jog_left");
  // One motion at a time: Left is held, so pressing Forward sends nothing. Releasing Forward ends
  // the held motion, which is Left's, and the release of Back finds nothing held and adds no
  // command.
  QTest::mousePress(button("directPrintForwardButton"), Qt::LeftButton);
  EXPECT_EQ(commands(), std::vector<std::string>{"jog_left_start"});
  QTest::mouseRelease(button("directPrintForwardButton"), Qt::LeftButton);
  QTest::mouseRelease(button("directPrintBackButton"), Qt::LeftButton);
  EXPECT_EQ(commands(), (std::vector<std::string>{"jog_left_start", "jog_left_release"}));
  EXPECT_TRUE(window->held_direct_print_command().empty());

  // Application-wide releases of a held Forward.
  const std::vector<std::function<void()>> releases = {
      [&] {
        // This release goes to the tool strip, not to the button that began the motion, so it
        // passes only if releases are watched beyond the button itself.
        QMouseEvent up(QEvent::MouseButtonRelease, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::NoButton,
                       Qt::NoModifier);
        QApplication::sendEvent(window->findChild<QWidget*>("topToolStrip"), &up);
      },
      [&] {
        // A window that loses activation may never see the mouse release, so the loss itself has
        // to end the motion.
        QEvent e(QEvent::WindowDeactivate);
        QApplication::sendEvent(window.get(), &e);
      },
      [&] {
        QEvent e(QEvent::ApplicationDeactivate);
        QApplication::sendEvent(qApp, &e);
      },
      [&] {
        // Losing the mouse grab also means that the button may not get its release.
        QEvent e(QEvent::UngrabMouse);
        QApplication::sendEvent(window->findChild<QWidget*>("directPrintForwardButton"), &e);
      }};
  // Each way of letting go gets a fresh hold and must produce exactly one start and one release.
  for (const auto& release : releases) {
    sent.clear();
    window->begin_direct_print_motion("feed_forward");
    release();
    EXPECT_EQ(commands(), (std::vector<std::string>{"feed_forward_start", "feed_forward_release"}));
  }

  sent.clear();
  window->begin_direct_print_motion("feed_back");
  // Closing during a hold has to send the release as well, or the motion would be left without its
  // end command.
  window->close();
  EXPECT_EQ(commands(), (std::vector<std::string>{"feed_back_start", "feed_back_release"}));

  // Without the callback the hold is still recorded and cleared.
  build(s, MainWindowCallbacks{});
  window->begin_direct_print_motion("jog_left");
  EXPECT_EQ(window->held_direct_print_command(), "jog_left");
  window->release_direct_print_hold();
  EXPECT_TRUE(window->held_direct_print_command().empty());
}

TEST_F(DirectPrintControlsTest, ButtonsSendTheirCommands) {
  MainWindowSnapshot s = direct_snapshot();
  build(s);
  const std::pair<const char*, const char*> idle_clicks[] = {
      {"directPrintNozzleButton", "nozzle_check"}, {"directPrintCleanButton", "clean_small"},
      {"directPrintCleanMediumButton", "clean_medium"}, {"directPrintCleanLargeButton", "clean_large"},
      {"directPrintZeroButton", "home"}, {"directPrintSettingsButton", "settings"}};
  // With each reason empty and no task running, these buttons send at once, without a
  // confirmation.
  for (const auto& [name, command] : idle_clicks) {
    sent.clear();
    QTest::mouseClick(button(name), Qt::LeftButton);
    SCOPED_TRACE(name);
    EXPECT_EQ(commands(), std::vector<std::string>{command});
  }
  // Margin: No sends nothing, Yes sends.
  QString title;
  sent.clear();
  // click() returns only after the confirmation is answered, so the answer is armed first. The
  // title is stored to show which box appeared.
  answer_box("No", &title);
  button("directPrintXOffsetButton")->click();
  EXPECT_EQ(title, "Set X margin");
  EXPECT_TRUE(sent.empty());
  answer_box("Yes");
  button("directPrintXOffsetButton")->click();
  EXPECT_EQ(commands(), std::vector<std::string>{"x_offset"});

  // Pause and Cancel need a running job, so both the task flag and the job flag are set.
  s.direct_print_task_active = true;
  s.direct_print_job_active = true;
  window->apply_main_window_snapshot(s);
  for (const auto& [name, command] : {std::pair{"directPrintPauseButton", "pause"}, {"directPrintCancelButton", "cancel"}}) {
    sent.clear();
    QTest::mouseClick(button(name), Qt::LeftButton);
    EXPECT_EQ(commands(), std::vector<std::string>{command});
  }
  // Pause and Resume share one button; the paused flag changes its text and the command it sends.
  s.direct_print_paused = true;
  window->apply_main_window_snapshot(s);
  EXPECT_EQ(button("directPrintPauseButton")->text(), "Resume");
  sent.clear();
  button("directPrintPauseButton")->click();
  EXPECT_EQ(commands(), std::vector<std::string>{"resume"});

  // Retry while a task runs asks to force the disconnect.
  QToolButton* retry = button("directPrintRetryButton");
  EXPECT_EQ(retry->text(), "Force Disconnect");
  sent.clear();
  // The forced disconnect asks first: No leaves sent empty, and Yes sends the single command.
  answer_box("No", &title);
  retry->click();
  EXPECT_EQ(title, "Force Direct Print disconnect");
  EXPECT_TRUE(sent.empty());
  answer_box("Yes");
  retry->click();
  EXPECT_EQ(commands(), std::vector<std::string>{"force_disconnect"});

  // Only the protective alarm: the alarm's prompt, which sends only on Unlock.
  s = direct_snapshot();
  // The snapshot gives no summary for the alarm, so the box keeps the plain title without an alarm
  // name.
  s.direct_print_protective_alarm = true;
  window->apply_main_window_snapshot(s);
  EXPECT_EQ(retry->text(), "Unlock");
  sent.clear();
  answer_box("Close", &title);
  retry->click();
  EXPECT_EQ(title, "Printer protective alarm");  // an alarm the runtime could not name
  EXPECT_TRUE(sent.empty());

  // Only a recovery block: retry.
  s = direct_snapshot();
  s.direct_print_recovery_blocked = true;
  window->apply_main_window_snapshot(s);
  EXPECT_EQ(retry->text(), "Retry");
  sent.clear();
  // A retry after an error needs no confirmation: the command goes out with the click.
  retry->click();
  EXPECT_EQ(commands(), std::vector<std::string>{"retry_after_error"});
}

TEST_F(DirectPrintControlsTest, ControlsStateFromSnapshots) {
  MainWindowSnapshot s = direct_snapshot();
  // A missing key and a reason both disable, but differ in the tooltip: without a key Small Clean
  // keeps its own name, while Medium Clean shows the reason.
  s.direct_print_action_reasons.erase("clean_small");
  s.direct_print_action_reasons["clean_medium"] = "Head is capped.";
  build(s);
  QToolButton* retry = button("directPrintRetryButton");
  EXPECT_FALSE(button("directPrintPauseButton")->isEnabled());
  EXPECT_FALSE(button("directPrintCancelButton")->isEnabled());
  EXPECT_TRUE(button("directPrintNozzleButton")->isEnabled());
  EXPECT_FALSE(button("directPrintCleanButton")->isEnabled());
  EXPECT_EQ(button("directPrintCleanButton")->toolTip(), "Small Clean");
  EXPECT_FALSE(button("directPrintCleanMediumButton")->isEnabled());
  EXPECT_EQ(button("directPrintCleanMediumButton")->toolTip(), "Head is capped.");
  // Settings has no key in kPanelActions, so no reason is set for it here.
  EXPECT_TRUE(button("directPrintSettingsButton")->isEnabled());
  EXPECT_TRUE(retry->isHidden());

  // The jog of the held Left button runs: Left stays enabled, the other service buttons do not.
  window->begin_direct_print_motion("jog_left");
  // The order matters: the hold begins before the snapshot reports the task, so the window can
  // tell that the task is its own jog. Qt delivers no mouse events to a disabled button, so
  // disabling Left now would swallow the release that ends the motion.
  s.direct_print_task_active = true;
  window->apply_main_window_snapshot(s);
  EXPECT_TRUE(button("directPrintLeftButton")->isEnabled());
  for (const char* name : {"directPrintRightButton", "directPrintNozzleButton", "directPrintZeroButton"}) {
    EXPECT_FALSE(button(name)->isEnabled()) << name;
  }
  EXPECT_EQ(retry->text(), "Force Disconnect");
  EXPECT_FALSE(retry->isHidden());
  // Ends the hold, so the job checks below are not mixed with the exception made for a held
  // button.
  window->release_direct_print_hold();

  // A job running: Pause and Cancel.
  s.direct_print_job_active = true;
  window->apply_main_window_snapshot(s);
  EXPECT_TRUE(button("directPrintPauseButton")->isEnabled());
  EXPECT_TRUE(button("directPrintCancelButton")->isEnabled());
  // Only as far as the profile lets the run carry them out; the tooltip says why not.
  const struct {
    // Key in the action reasons that decides whether the button works.
    const char* control;
    // The Pause button answers to "pause" while the job prints and to "resume" once it is paused,
    // so it is tested in both states.
    bool paused;
    const char* button;
  } gated[] = {{"pause", false, "directPrintPauseButton"},
               {"resume", true, "directPrintPauseButton"},
               {"cancel", false, "directPrintCancelButton"}};
  for (const auto& g : gated) {
    SCOPED_TRACE(g.control);
    // A fresh copy for each case, so a reason set for one control does not carry over to the next.
    MainWindowSnapshot without = s;
    without.direct_print_paused = g.paused;
    without.direct_print_action_reasons[g.control] = "Not declared here.";
    window->apply_main_window_snapshot(without);
    EXPECT_FALSE(button(g.button)->isEnabled());
    EXPECT_EQ(button(g.button)->toolTip(), "Not declared here.");
    // With the key gone there is no text to show, yet the button has to stay disabled.
    without.direct_print_action_reasons.erase(g.control);
    window->apply_main_window_snapshot(without);
    EXPECT_FALSE(button(g.button)->isEnabled());
  }
  // The unaltered snapshot enables Pause again, which shows that the reasons were what held it
  // back.
  window->apply_main_window_snapshot(s);
  EXPECT_TRUE(button("directPrintPauseButton")->isEnabled());

  s = direct_snapshot();
  s.direct_print_protective_alarm = true;
  window->apply_main_window_snapshot(s);
  EXPECT_EQ(retry->text(), "Unlock");
  // An alarm also blocks the service buttons, although their reasons are still empty.
  EXPECT_FALSE(button("directPrintNozzleButton")->isEnabled());
  // Alarm and recovery block are set one at a time, since each gives the same button a different
  // text.
  s.direct_print_protective_alarm = false;
  s.direct_print_recovery_blocked = true;
  window->apply_main_window_snapshot(s);
  EXPECT_EQ(retry->text(), "Retry");

  // Move Up / Move Down follow the current item.
  s = direct_snapshot();
  s.active_direct_print_id = "direct:2";
  window->apply_main_window_snapshot(s);
  // direct:2 is the first queued job. The completed direct:1 stands above it, but the job cannot
  // move past it, so Up is disabled.
  EXPECT_FALSE(button("directPrintUpButton")->isEnabled());
  EXPECT_TRUE(button("directPrintDownButton")->isEnabled());
  s.active_direct_print_id = "direct:3";
  window->apply_main_window_snapshot(s);
  EXPECT_TRUE(button("directPrintUpButton")->isEnabled());
  // direct:3 is the last queued job: the failed direct:4 below it does not count as a place to
  // move to.
  EXPECT_FALSE(button("directPrintDownButton")->isEnabled());
  sent.clear();
  button("directPrintUpButton")->click();
  ASSERT_EQ(commands(), std::vector<std::string>{"up"});
  // The command names the current row, although the snapshot lists no selected ids.
  EXPECT_EQ(sent[0].ids, Ids{"direct:3"});
}

TEST_F(DirectPrintControlsTest, StatusLineAndHeader) {
  const std::string interlock = "Direct Print is disabled while PrintExp is running. QELVO will not close it.";
  MainWindowSnapshot s = direct_snapshot();
  s.direct_print_message = interlock;
  s.direct_print_process_interlock = true;
  s.direct_print_available = false;
  build(s);
  auto* status = window->findChild<QLabel*>("directPrintStatus");
  EXPECT_TRUE(status->isVisible());
  // The line shows a short instruction, while the full message stays available in the tooltip.
  EXPECT_EQ(status->text(), "Close PrintExp to connect");
  EXPECT_EQ(status->toolTip().toStdString(), interlock);
  EXPECT_EQ(status->palette().color(QPalette::WindowText).name(), "#ff6b6b");
  EXPECT_EQ(status->font().weight(), QFont::DemiBold);
  auto* header = window->findChild<QLabel*>("directPrintSummary");
  // The header counts each row whatever its state: one completed, two queued and one failed make
  // 4.
  EXPECT_EQ(header->text(), "4 Direct Print job(s).");

  // A leftover interlock text, in other letter case, is hidden once Direct Print is available.
  s.direct_print_message = "DIRECT PRINT IS DISABLED WHILE PrintExp is running.";
  s.direct_print_process_interlock = false;
  s.direct_print_available = true;
  window->apply_main_window_snapshot(s);
  EXPECT_FALSE(status->isVisible());
  // A message of blanks counts as empty and hides the line.
  s.direct_print_message = "   ";
  window->apply_main_window_snapshot(s);
  EXPECT_FALSE(status->isVisible());
  s.direct_print_rows.clear();
  window->apply_main_window_snapshot(s);
  EXPECT_EQ(header->text(), "No Direct Print jobs queued.");
}

TEST_F(DirectPrintControlsTest, InterlockPollStopsAtItsFirstFalseAnswer) {
  MainWindowSnapshot s = direct_snapshot();
  // The interlock flag in the snapshot is what starts the polling.
  s.direct_print_process_interlock = true;
  MainWindowCallbacks c = callbacks();
  bool engaged = true;
  // Captures engaged by reference, so the test can change the answer between two polls.
  c.direct_print_interlock_active = [&engaged] { return engaged; };
  c.runtime_service = runtime;
  // What the runtime hands out once the interlock is gone: a snapshot without the flag.
  runtime->next = direct_snapshot();
  build(s, c);
  auto* timer = window->findChild<QTimer*>("interlockPollTimer");
  // If the name finds nothing, the timer is recognised by its interval of 1000 ms.
  if (timer == nullptr) {
    for (QTimer* t : window->findChildren<QTimer*>()) {
      if (t->interval() == 1000) timer = t;
    }
  }
  ASSERT_NE(timer, nullptr);
  EXPECT_TRUE(timer->isActive());
  // The poll is called directly instead of waiting a second for the timer. A true answer keeps the
  // timer running.
  window->poll_direct_print_interlock();
  EXPECT_TRUE(timer->isActive());
  engaged = false;
  // Counted from here, so that snapshots taken while the window was built do not matter; the false
  // answer must cause exactly one more.
  const int before = runtime->snapshot_count;
  window->poll_direct_print_interlock();
  EXPECT_FALSE(timer->isActive());
  EXPECT_EQ(runtime->snapshot_count, before + 1);
}

TEST_F(DirectPrintControlsTest, ListMenuAndSelection) {
  MainWindowSnapshot s = direct_snapshot();
  s.selected_direct_print_ids = {"direct:3", "direct:4"};
  s.active_direct_print_id = "direct:4";
  build(s);
  EXPECT_TRUE(reported.empty());  // the window's own restore reports nothing
  // The active job comes first, not the order of the list or of the snapshot: with 3 and 4
  // selected and 4 active, the result is 4, 3.
  EXPECT_EQ(window->selected_direct_print_ids(), (Ids{"direct:4", "direct:3"}));

  // Right click on empty space.
  const QPoint empty(20, list->visualItemRect(item("direct:4")).bottom() + 20);
  QStringList seen;
  choose_popup_entry("Add Feed Job", &seen);
  // Blocks until the helper has chosen an entry, so seen and sent are complete on the next line.
  window->show_direct_print_queue_context_menu(empty);
  EXPECT_EQ(seen, (QStringList{"Add Feed Job", "|", "Remove"}));
  ASSERT_EQ(commands(), std::vector<std::string>{"add_feed_job"});
  // A feed job is new and takes no ids, even with two rows selected. Remove, chosen next in the
  // same place, does take the selection.
  EXPECT_TRUE(sent[0].ids.empty());
  sent.clear();
  choose_popup_entry("Remove", nullptr);
  window->show_direct_print_queue_context_menu(empty);
  ASSERT_EQ(commands(), std::vector<std::string>{"remove"});
  EXPECT_EQ(sent[0].ids, (Ids{"direct:4", "direct:3"}));

  // An operator's selection is reported; running rows are never removable.
  s = direct_snapshot();
  s.direct_print_rows[0].state = QueueItemState::running;
  s.direct_print_rows[0].state_text = "Printing";
  s.direct_print_task_active = true;
  s.direct_print_job_active = true;
  window->apply_main_window_snapshot(s);
  // Drops whatever the snapshot may have caused, so the check sees just the selection made below.
  reported.clear();
  list->clearSelection();
  item("direct:1")->setSelected(true);
  EXPECT_FALSE(reported.empty());
  // The selected row is printing, so the selection holds nothing that may be removed.
  EXPECT_TRUE(window->selected_removable_direct_print_ids().empty());

  // Force Disconnect asks first.
  sent.clear();
  // Both helpers are armed first: the menu call does not return until the entry is chosen and the
  // confirmation it opens has been answered.
  answer_box("No");
  choose_popup_entry("Force Disconnect", nullptr);
  window->show_direct_print_queue_context_menu(list->visualItemRect(item("direct:1")).center());
  EXPECT_TRUE(sent.empty());
}

TEST_F(DirectPrintControlsTest, ProtectiveAlarmPromptNamesTheAlarm) {
  MainWindowSnapshot s = direct_snapshot();
  s.selected_direct_print_ids = {"direct:2"};
  build(s);
  int prompts = 0;
  QString title;
  QString text;
  // Arms one answer for the next box and notes its title and text. The answer pointer is captured
  // by value because the inner lambda runs after this one has returned; the other captures are
  // locals of the test.
  const auto expect_prompt = [&](const char* answer) {
    qelvo_test::answer_modal([&, answer](QWidget* modal) {
      auto* box = qobject_cast<QMessageBox*>(modal);
      if (box == nullptr) return;
      ++prompts;
      title = box->windowTitle();
      text = box->text();
      EXPECT_EQ(box->defaultButton()->text(), "Unlock");
      for (QAbstractButton* b : box->buttons()) {
        if (b->text() == answer) b->click();
      }
    });
  };
  s.direct_print_protective_alarm = true;
  // The serial tells one alarm from the next and decides whether a prompt appears: 3 prompts once,
  // 4 prompts again.
  s.protective_alarm_serial = 3;
  // The box names the alarm the printer reported, in the profile's words.
  s.protective_alarm_summary = "Media empty";
  s.protective_alarm_message = "Media empty. Press Unlock only after the cause is removed.";
  s.protective_alarm_cause = "The film roll ran out.";
  s.protective_alarm_remedy = "Load a new roll and release the alarm.";
  expect_prompt("Close");
  window->apply_main_window_snapshot(s);
  EXPECT_TRUE(QTest::qWaitFor([&] { return prompts == 1; }, 10000));
  // The same serial again must not open a second box; the wait gives a wrong one time to appear.
  window->apply_main_window_snapshot(s);
  QTest::qWait(100);
  EXPECT_EQ(prompts, 1);
  EXPECT_EQ(title, "Printer protective alarm: Media empty");
  // Message, cause and remedy come from the snapshot, and the closing paragraph on what Unlock
  // does is added by the window.
  EXPECT_EQ(text.toStdString(),
            "Media empty. Press Unlock only after the cause is removed.\n\nCause: The film roll ran out.\nRemedy: Load a "
            "new roll and release the alarm.\n\nUnlock sends the exact PrintExp Release command and waits for a fresh "
            "released status. Printing will not resume automatically.");
  EXPECT_TRUE(sent.empty());

  s.protective_alarm_serial = 4;
  expect_prompt("Unlock");
  window->apply_main_window_snapshot(s);
  EXPECT_TRUE(QTest::qWaitFor([&] { return prompts == 2; }, 10000));
  EXPECT_EQ(prompts, 2);
  ASSERT_EQ(commands(), std::vector<std::string>{"unlock_protective_alarm"});
  // The unlock command carries the selected row, as other commands do.
  EXPECT_EQ(sent[0].ids, Ids{"direct:2"});

  // No prompt for alarm 0, nor while a printer task runs.
  s.protective_alarm_serial = 0;
  window->apply_main_window_snapshot(s);
  // 5 has not been seen before, so the running task is the one thing that can hold this prompt
  // back.
  s.protective_alarm_serial = 5;
  s.direct_print_task_active = true;
  window->apply_main_window_snapshot(s);
  QTest::qWait(100);
  EXPECT_EQ(prompts, 2);
  // Leave any unanswered helper nothing to click.
  QTest::qWait(50);
}

// The snapshot that reports the alarm also fails the printing row, and the prompt opens over the
// list: while it is open each row draws once, with its new texts (the replaced row widget is
// deleted only after the prompt closes and must not draw until then).
TEST_F(DirectPrintControlsTest, ARowThatChangedDrawsOnceWhileTheAlarmPromptIsOpen) {
  MainWindowSnapshot s = direct_snapshot();
  // A reference into s: the later changes to row alter the snapshot that the timer below applies.
  QueueRow& row = s.direct_print_rows[1];
  row.state = QueueItemState::running;
  row.state_text = "Printing";
  row.percent = 11;
  build(s);
  // Changed only after build(), so the window already shows the row as printing and has to replace
  // its widget.
  row.state = QueueItemState::failed;
  row.state_text = "Failed";
  row.percent = 0;
  row.detail = "Media empty. Transmission stopped and will not resume automatically.";
  s.direct_print_protective_alarm = true;
  s.protective_alarm_serial = 1;
  std::vector<QRect> drawn;
  QStringList statuses;
  bool prompted = false;
  // The program's own loop runs (a wait that flushes deleted widgets between its turns would hide
  // the fault).
  QEventLoop loop;
  qelvo_test::answer_modal([&](QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    if (box == nullptr) return;
    prompted = true;
    // Queued now, so that loop.exec() ends once the prompt has been dealt with.
    QTimer::singleShot(0, &loop, &QEventLoop::quit);
    const QRect place = list->visualItemRect(item("direct:2"));
    for (QWidget* widget : list->viewport()->findChildren<QWidget*>("ripOutputRow", Qt::FindDirectChildrenOnly)) {
      // Skips hidden widgets and other rows. A replaced widget that is still visible in this place
      // would be counted here and make two entries.
      if (!widget->isVisible() || !widget->geometry().intersects(place)) continue;
      drawn.push_back(widget->geometry());
      // Takes the full text, so a narrow column that shortens the label does not change the
      // comparison.
      statuses << widget->findChild<ryn::qtui::ElidedQueueColumnLabel*>("ripOutputStatusText")->full_text();
    }
    box->reject();
  });
  // As in the program, the snapshot arrives inside an event (a refresh timer's).
  QTimer::singleShot(0, window.get(), [&] { window->apply_main_window_snapshot(s); });
  // Upper limit: if no prompt appears, the loop ends after 10 seconds and the assertion below
  // reports it.
  QTimer::singleShot(10000, &loop, &QEventLoop::quit);
  loop.exec();
  ASSERT_TRUE(prompted);
  EXPECT_EQ(statuses, QStringList{"Failed"}) << statuses.join(" | ").toStdString();
  EXPECT_EQ(drawn.size(), 1u);
}

TEST_F(DirectPrintControlsTest, UnchangedRowsKeepTheirItemsButTakeTheSnapshotSelection) {
  MainWindowSnapshot s = direct_snapshot();
  s.selected_direct_print_ids = {"direct:2"};
  build(s);
  // Kept to compare addresses: the same pointer after the next snapshot means that the item was
  // not rebuilt.
  QListWidgetItem* first = item("direct:2");
  s.selected_direct_print_ids.clear();
  // With no selected ids, the active job becomes the selection. Once that id is empty too, nothing
  // stays selected.
  s.active_direct_print_id = "direct:3";
  window->apply_main_window_snapshot(s);
  EXPECT_EQ(item("direct:2"), first);
  EXPECT_EQ(window->selected_direct_print_ids(), Ids{"direct:3"});
  s.active_direct_print_id.clear();
  window->apply_main_window_snapshot(s);
  EXPECT_TRUE(list->selectedItems().isEmpty());
  // These changes came from snapshots and not from an operator, so none of them is reported.
  EXPECT_TRUE(reported.empty());
}

}  // namespace

namespace {

class DirectPrintCanvasTest : public DirectPrintControlsTest {};

TEST_F(DirectPrintCanvasTest, ActivePrintJobRegionReachesTheCanvas) {
  MainWindowSnapshot s = direct_snapshot();
  s.active_direct_print_id = "direct:2";
  s.active_job_is_print = true;
  s.region_editable = true;
  s.region_enabled = true;
  s.region_top = 0.2;
  s.region_bottom = 0.7;
  s.direct_print_progress_known = true;
  s.direct_print_progress = 0.4;
  // The region shows in both passes, but it can be edited only if there is a callback to take the
  // change.
  for (bool with_callback : {true, false}) {
    SCOPED_TRACE(with_callback);
    MainWindowCallbacks c = callbacks();
    // The body is empty because its presence alone decides whether the region is editable.
    if (with_callback) c.set_direct_print_region = [](Ids, double, double, NativeWindowId) {};
    // Built by hand and not through build(), so that the canvas exists before the snapshot is
    // applied.
    window = std::make_unique<QtMainWindowPreview>(MainWindowSnapshot{}, std::move(c));
    // The preview panel's canvas, found by its object name.
    auto* canvas = new ryn::qtui::PreviewCanvas(window->centralWidget());
    window->apply_main_window_snapshot(s);
    EXPECT_TRUE(canvas->print_region_enabled());
    EXPECT_EQ(canvas->print_region_editable(), with_callback);
    EXPECT_TRUE(canvas->print_region_visible());
    EXPECT_DOUBLE_EQ(canvas->region_top_fraction(), 0.2);
    EXPECT_DOUBLE_EQ(canvas->region_bottom_fraction(), 0.7);
    // The known progress goes to the canvas, which fills that share of the region from its
    // bottom (the canvas's own paint tests check the fill).
    EXPECT_TRUE(canvas->progress_visible());
    EXPECT_DOUBLE_EQ(canvas->progress(), 0.4);
    // The region fields stay set; the change of output mode alone has to switch the region off.
    MainWindowSnapshot other = s;
    other.output_mode = "tcp";
    window->apply_main_window_snapshot(other);
    EXPECT_FALSE(canvas->print_region_enabled());
    EXPECT_FALSE(canvas->print_region_editable());
  }
}

}  // namespace

namespace {

TEST_F(DirectPrintControlsTest, InitialSnapshotSetsTheControls) {
  MainWindowSnapshot s = direct_snapshot();
  s.direct_print_recovery_blocked = true;
  // The snapshot goes to the constructor and is never applied afterwards, so the controls must
  // already be right when the window is made.
  window = std::make_unique<QtMainWindowPreview>(s, callbacks());
  EXPECT_FALSE(button("directPrintPauseButton")->isEnabled());
  // The window is not shown, so isVisible() would be false whatever the state; isHidden() looks at
  // the button's own flag.
  EXPECT_FALSE(button("directPrintRetryButton")->isHidden());
  EXPECT_EQ(button("directPrintRetryButton")->text(), "Retry");
  // Both queue headers have to offer the same name, tooltip and reset action for their columns.
  for (const char* name : {"queueSummary", "directPrintSummary"}) {
    auto* header = window->findChild<QLabel*>(name);
    EXPECT_EQ(header->accessibleName(), "RIP output columns") << name;
    EXPECT_EQ(header->toolTip(), "RIP / Print Queue") << name;
    EXPECT_EQ(header->findChild<QAction*>("ripOutputColumnWidthsReset")->text(), "Reset column widths") << name;
  }
}

}  // namespace
