/*
 * Runs the top-menu popup functions against real Qt menus and checks which handlers fire, in what
 * order and with which index. A Calls object supplies the handlers and records what they receive,
 * while the test finds the visible QMenu among the top-level widgets and triggers an entry as a
 * user would. Showing, closing and triggering are followed by pump(), so that queued Qt events
 * have run before the state is checked. The popup state outlives a single test, so the fixture
 * closes whatever is left open. The last test instead reads the JSON report of the ownership
 * probe.
 */
#include "ui/probes/top_menu_popup.h"

#include <QAction>
#include <QApplication>
#include <QMenu>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <vector>

namespace {

using ryn::qtui::close_qt_top_menu_popup;
using ryn::qtui::is_qt_top_menu_popup_open;
using ryn::qtui::MainWindowCommand;
using ryn::qtui::show_qt_top_menu_popup;
using ryn::qtui::TopMenuPopupEntry;
using ryn::qtui::TopMenuPopupHandlers;

// Records what one set of popup handlers receives. The handlers capture this, so the object has to
// stay at the same address for as long as a menu may still call them.
struct Calls {
  std::vector<std::uint32_t> ids;
  std::vector<MainWindowCommand> typed;
  std::vector<int> closed;
  std::vector<char> order;  // 'c' command, 't' typed, 'x' closed
  TopMenuPopupHandlers handlers() {
    TopMenuPopupHandlers h;
    // The comma operator stores the value and its order mark in one statement, so `order` shows
    // the sequence across the three handlers, which the separate vectors could not.
    h.command_id = [this](std::uint32_t id) { ids.push_back(id), order.push_back('c'); };
    h.typed_command = [this](MainWindowCommand c) { typed.push_back(c), order.push_back('t'); };
    h.closed = [this](int index) { closed.push_back(index), order.push_back('x'); };
    return h;
  }
};

TopMenuPopupEntry entry(std::uint32_t id, std::u16string text, bool typed = false) {
  TopMenuPopupEntry e;
  e.command_id = id;
  e.text = std::move(text);
  e.typed = typed;
  return e;
}

TopMenuPopupEntry separator() {
  TopMenuPopupEntry e;
  e.separator = true;
  return e;
}

void pump() {
  // Several rounds, because handling one event can post another one that a single pass might leave
  // queued.
  for (int i = 0; i < 8; ++i) QApplication::processEvents();
}

// The open menu of the popup facility: the visible free-standing QMenu.
QMenu* open_menu() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    auto* menu = qobject_cast<QMenu*>(w);
    if (menu != nullptr && menu->isVisible()) return menu;
  }
  return nullptr;
}

// The ASSERT on a null menu leaves this helper but not the calling test, which goes on to its own
// expectations. Separators are passed over, and the return ends the loop after one trigger.
void trigger_first(QMenu* menu) {
  ASSERT_NE(menu, nullptr);
  for (QAction* a : menu->actions()) {
    if (!a->isSeparator()) return a->trigger();
  }
}

class TopMenuPopupTest : public ::testing::Test {
 protected:
  // Runs after the locals of the test body are gone. The notify flag is false because a closed
  // handler would otherwise write into a destroyed Calls, for instance when a test ends with its
  // popup still open.
  void TearDown() override {
    close_qt_top_menu_popup(nullptr, false);
    for (QWidget* w : QApplication::topLevelWidgets()) {
      // Catches menus the popup functions no longer track, such as the first owner's menu after a
      // second owner has shown one.
      if (qobject_cast<QMenu*>(w) != nullptr) w->close();
    }
    pump();
    // Deferred deletions are sent explicitly, since processEvents does not deliver them when no
    // event loop is running.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  // Owners are told apart by address; the int values are never read.
  int owner_a = 0;
  int owner_b = 0;
};

TEST_F(TopMenuPopupTest, TriggerCallsOneHandlerThenTheClosedHandlerWithTheIndex) {
  struct Case {
    TopMenuPopupEntry entry;
    std::vector<char> order;
  };
  const Case cases[] = {
      {entry(19793, u"&Probe"), {'c', 'x'}},
      {entry(19794, u"Typed", true), {'t', 'x'}},
  };
  for (const Case& c : cases) {
    Calls calls;
    // The leading separator shows that the entry works when it is not the first item;
    // trigger_first skips it. Index 5 has to come back through the closed handler.
    ASSERT_TRUE(show_qt_top_menu_popup(&owner_a, 5, 0, 0, {separator(), c.entry}, calls.handlers()));
    pump();
    EXPECT_TRUE(is_qt_top_menu_popup_open(&owner_a));
    trigger_first(open_menu());
    pump();
    EXPECT_EQ(calls.order, c.order);
    EXPECT_EQ(calls.closed, std::vector<int>{5});
    EXPECT_FALSE(is_qt_top_menu_popup_open(nullptr));
  }
}

TEST_F(TopMenuPopupTest, ShowingAgainKeepsOrReplacesTheOwnersMenu) {
  // The entry ids 7, 8 and 9 tell the three calls apart: 9 is the one that may arrive, since 7 is
  // closed unused and 8 never gets a menu.
  Calls first, second;
  ASSERT_TRUE(show_qt_top_menu_popup(&owner_a, 2, 0, 0, {entry(7, u"One")}, first.handlers()));
  pump();
  QMenu* menu = open_menu();
  // Same owner and index: the first menu and its handlers stay.
  EXPECT_TRUE(show_qt_top_menu_popup(&owner_a, 2, 0, 0, {entry(8, u"Two")}, second.handlers()));
  pump();
  EXPECT_EQ(open_menu(), menu);
  // Another index of the same owner closes the first without a closed notification.
  EXPECT_TRUE(show_qt_top_menu_popup(&owner_a, 3, 0, 0, {entry(9, u"Three")}, second.handlers()));
  pump();
  EXPECT_TRUE(first.closed.empty());
  EXPECT_TRUE(second.closed.empty());
  trigger_first(open_menu());
  pump();
  EXPECT_TRUE(first.ids.empty());
  EXPECT_EQ(second.ids, std::vector<std::uint32_t>{9});
  EXPECT_EQ(second.closed, std::vector<int>{3});
}

TEST_F(TopMenuPopupTest, EntriesThatMakeNoActionRegisterNothing) {
  Calls calls;
  // Separators alone are enough to open a popup; no entry with an id is needed.
  EXPECT_TRUE(show_qt_top_menu_popup(&owner_a, 1, 0, 0, {separator(), separator()}, calls.handlers()));
  pump();
  EXPECT_TRUE(is_qt_top_menu_popup_open(&owner_a));
  // Has to come before the next call: with the same owner and index still open, that call would
  // keep this menu and return true.
  close_qt_top_menu_popup(&owner_a, false);
  pump();
  // An id of 0 or an empty text makes no action, so nothing remains to show and the call reports
  // false.
  EXPECT_FALSE(show_qt_top_menu_popup(&owner_a, 1, 0, 0, {entry(0, u"No id"), entry(4, u"")}, calls.handlers()));
  EXPECT_FALSE(is_qt_top_menu_popup_open(nullptr));
  EXPECT_FALSE(show_qt_top_menu_popup(nullptr, 1, 0, 0, {entry(4, u"x")}, calls.handlers()));
  EXPECT_FALSE(show_qt_top_menu_popup(&owner_a, 1, 0, 0, {}, calls.handlers()));
  EXPECT_TRUE(calls.order.empty());
}

TEST_F(TopMenuPopupTest, ClosingFollowsTheOwnerAndTheNotifyFlag) {
  struct Case {
    const void* closer;
    bool notify;
    bool open_after;
    std::size_t notifications;
  };
  // The owner's own close obeys the notify flag, a different owner closes nothing even with notify
  // set, and a null closer matches whichever owner is open.
  const Case cases[] = {
      {&owner_a, false, false, 0}, {&owner_a, true, false, 1}, {&owner_b, true, true, 0}, {nullptr, true, false, 1},
  };
  for (const Case& c : cases) {
    Calls calls;
    ASSERT_TRUE(show_qt_top_menu_popup(&owner_a, 4, 0, 0, {entry(1, u"Entry")}, calls.handlers()));
    pump();
    EXPECT_TRUE(is_qt_top_menu_popup_open(nullptr));
    EXPECT_FALSE(is_qt_top_menu_popup_open(&owner_b));
    close_qt_top_menu_popup(c.closer, c.notify);
    pump();
    EXPECT_EQ(is_qt_top_menu_popup_open(&owner_a), c.open_after);
    EXPECT_EQ(calls.closed.size(), c.notifications);
    // The case with the other owner leaves the menu open. Without this close the next round would
    // keep that menu, with handlers pointing to the Calls of the finished round.
    close_qt_top_menu_popup(nullptr, false);
    pump();
  }
}

TEST_F(TopMenuPopupTest, AnotherOwnersPopupIsForgottenButKeepsWorking) {
  Calls a, b;
  ASSERT_TRUE(show_qt_top_menu_popup(&owner_a, 1, 0, 0, {entry(11, u"A")}, a.handlers()));
  pump();
  QMenu* menu_a = open_menu();
  ASSERT_TRUE(show_qt_top_menu_popup(&owner_b, 2, 0, 0, {entry(12, u"B")}, b.handlers()));
  pump();
  // Only the latest popup is tracked, so the first owner counts as closed although its menu is
  // still on the screen.
  EXPECT_FALSE(is_qt_top_menu_popup_open(&owner_a));
  ASSERT_TRUE(menu_a != nullptr);
  EXPECT_TRUE(menu_a->isVisible());
  // Its own handler copies still run; its close sends no notification.
  trigger_first(menu_a);
  pump();
  EXPECT_EQ(a.ids, std::vector<std::uint32_t>{11});
  EXPECT_TRUE(a.closed.empty());
  EXPECT_TRUE(is_qt_top_menu_popup_open(&owner_b));
}

TEST(TopMenuOwnershipProbe, PassesWithTheRecordedCounts) {
  // Index 2 and command 19793 are the values the probe reports for its single trigger and single
  // close. The two keys checked last must stay out of this report.
  const auto report = nlohmann::json::parse(ryn::qtui::ProbeQtTopMenuOwnershipJson());
  EXPECT_TRUE(report.at("ok").get<bool>()) << report.dump();
  EXPECT_EQ(report.at("command_count"), 1);
  EXPECT_EQ(report.at("last_command"), 19793);
  EXPECT_EQ(report.at("close_notification_count"), 1);
  EXPECT_EQ(report.at("last_closed_menu_index"), 2);
  EXPECT_EQ(report.at("typed_last_command"), "about");
  EXPECT_FALSE(report.contains("probe"));
  EXPECT_FALSE(report.contains("generated_at_utc"));
}

}  // namespace
