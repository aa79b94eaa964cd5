/*
 * Opens the row context menus for files, nests and nest members and checks their entries, result
 * codes and greyed states, plus the conversion of physical to logical screen points. A menu call
 * blocks until its popup closes, so the tests first queue an answer through answer_popup or pick
 * and then make the call. The answer runs in the popup's event loop, triggers an entry or merely
 * reads the texts, and closes the menu. Entries are found by their exact English text, so a
 * changed label breaks the lookup as well as the comparisons.
 */
#include "ui/theme/row_context_menus.h"

#include <QAction>
#include <QApplication>
#include <QMenu>

#include <gtest/gtest.h>

#include <functional>

#include "qt_test_app.h"

namespace {

using ryn::qtui::NestMenuSelection;
using ryn::qtui::NestMenuTarget;

// Runs `answer` on the open popup menu once it shows.
void answer_popup(std::function<void(QMenu*)> answer, int tries = 200) {
  // The lambda is mutable so that the stored function can be moved on into the next attempt. With
  // 200 tries at 5 ms a menu gets about a second to appear.
  QTimer::singleShot(5, [answer = std::move(answer), tries]() mutable {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (menu != nullptr) {
      answer(menu);
    } else if (tries > 0) {
      answer_popup(std::move(answer), tries - 1);
    }
  });
}

// Looks at this menu's own entries and not inside submenus; returns null when no text matches
// exactly.
QAction* action_with_text(QMenu* menu, const QString& text) {
  for (QAction* a : menu->actions()) {
    if (a->text() == text) return a;
  }
  return nullptr;
}

// Picks the entry labelled `text` (inside `submenu` when given) and closes the menu.
void pick(const QString& text, const QString& submenu = QString()) {
  // Captures by value, because pick() has returned long before the timer fires.
  answer_popup([text, submenu](QMenu* menu) {
    QMenu* owner = menu;
    if (!submenu.isEmpty()) owner = action_with_text(menu, submenu)->menu();
    action_with_text(owner, text)->trigger();
    // trigger() from code does not close a popup; without close() the menu call would keep
    // waiting.
    menu->close();
  });
}

TEST(RowContextMenus, FileRowMenuWithExistingNests) {
  const std::vector<NestMenuTarget> targets = {{0, "nest:1", "GangSheet_0001"}, {0, "nest:2", "GangSheet_0002"}};
  QStringList top;
  QStringList nested;
  answer_popup([&](QMenu* menu) {
    for (QAction* a : menu->actions()) top << (a->isSeparator() ? QString("-") : a->text());
    QMenu* sub = action_with_text(menu, "Add to nest")->menu();
    for (QAction* a : sub->actions()) nested << a->text();
    // Triggers the second nest, which is why selection.index is expected to be 1.
    sub->actions().at(1)->trigger();
    menu->close();
  });
  NestMenuSelection selection;
  // 1000 says that a nest target was picked; which one is told by selection, not by the code.
  EXPECT_EQ(ryn::qtui::show_file_row_context_menu(10, 10, true, targets, selection, ryn::UiLanguage::English), 1000);
  EXPECT_TRUE(selection.selected);
  EXPECT_EQ(selection.index, 1u);
  EXPECT_EQ(top, (QStringList{"Job Settings Override...", "Edit Size...", "-", "Add to nest", "-", "Remove files"}));
  EXPECT_EQ(nested, (QStringList{"GangSheet_0001", "GangSheet_0002"}));

  struct Case {
    const char* text;
    std::int32_t code;
  };
  for (const Case c : {Case{"Job Settings Override...", 997}, Case{"Edit Size...", 998}, Case{"Remove files", 999}}) {
    pick(c.text);
    // The nest picked above left selected set, so it is cleared to show that these entries do not
    // set it.
    selection = {};
    EXPECT_EQ(ryn::qtui::show_file_row_context_menu(0, 0, true, targets, selection, ryn::UiLanguage::English), c.code);
    EXPECT_FALSE(selection.selected);
  }

  // A new-nest target comes before the existing one it precedes; a closed menu gives 0.
  const std::vector<NestMenuTarget> mixed = {{1, "", ""}, {7, "", "ignored"}, {0, "nest:3", "Third"}};
  pick("Add to new nest");
  EXPECT_EQ(ryn::qtui::show_file_row_context_menu(0, 0, false, mixed, selection, ryn::UiLanguage::English), 1000);
  EXPECT_EQ(selection.index, 0u);
  pick("Third", "Add to nest");
  EXPECT_EQ(ryn::qtui::show_file_row_context_menu(0, 0, false, mixed, selection, ryn::UiLanguage::English), 1000);
  EXPECT_EQ(selection.index, 2u);
  answer_popup([](QMenu* menu) { menu->close(); });
  EXPECT_EQ(ryn::qtui::show_file_row_context_menu(0, 0, false, mixed, selection, ryn::UiLanguage::English), 0);
  // selection is not reset between these calls, so the cancelled call itself has to leave it
  // unselected.
  EXPECT_FALSE(selection.selected);
}

TEST(RowContextMenus, NestMenusGiveTheirCodes) {
  struct Case {
    bool nest_row;
    const char* text;
    std::int32_t code;
  };
  // The same label can carry different codes: "Edit Size..." is 3 on a nest member and 14 on a
  // nest row.
  const Case cases[] = {
      {false, "Edit Size...", 3},      {false, "Remove from Nest", 1},
      {false, "Delete file", 2},       {true, "Send to RIP", 15},
      {true, "Nest Job Settings Override...", 11}, {true, "Edit Size...", 14},
      {true, "Ungroup Nest", 12},      {true, "Delete Nest and Files", 13},
  };
  for (const auto& c : cases) {
    pick(c.text);
    const auto code = c.nest_row ? ryn::qtui::show_nest_row_context_menu(5, 5, ryn::UiLanguage::English)
                                 : ryn::qtui::show_nest_file_context_menu(5, 5, ryn::UiLanguage::English);
    EXPECT_EQ(code, c.code) << c.text;
  }
}

// Entries that cannot act on the rows (their files cannot be read) are greyed and say why; the
// other entries of the same menu stay usable.
TEST(RowContextMenus, BlockedEntriesAreGreyedWithTheirReason) {
  using ryn::qtui::RowMenuBlocks;
  // The first reason blocks adding to nests, the second blocks work that depends on the size.
  const RowMenuBlocks blocks{"no nest", "no size"};
  struct Seen {
    QStringList greyed;  // "text: tool tip"
    QStringList usable;
  };
  // Queues a reader that sorts entries by enabled state and closes the menu without a choice,
  // hence the 0 from the calls below. The Seen object is held by reference and must live until the
  // menu call returns.
  const auto look = [](Seen& seen) {
    answer_popup([&seen](QMenu* menu) {
      for (QAction* a : menu->actions()) {
        if (a->isSeparator()) continue;
        if (a->isEnabled()) {
          seen.usable << a->text();
        } else {
          seen.greyed << a->text() + ": " + a->toolTip();
        }
      }
      menu->close();
    });
  };
  NestMenuSelection selection;
  Seen file;
  look(file);
  const std::vector<NestMenuTarget> targets = {{1, "", ""}, {0, "nest:1", "GangSheet_0001"}};
  EXPECT_EQ(ryn::qtui::show_file_row_context_menu(0, 0, true, targets, selection, ryn::UiLanguage::English,
                                                  blocks),
            0);
  // For existing nests the submenu's own entry is greyed, so the nests inside cannot be reached.
  EXPECT_EQ(file.greyed,
            (QStringList{"Edit Size...: no size", "Add to new nest: no nest", "Add to nest: no nest"}));
  EXPECT_EQ(file.usable, (QStringList{"Job Settings Override...", "Remove files"}));

  Seen nest;
  look(nest);
  EXPECT_EQ(ryn::qtui::show_nest_row_context_menu(0, 0, ryn::UiLanguage::English, blocks), 0);
  // Sending to the RIP is blocked by the size reason too; the nest reason has no entry to act on
  // in this menu.
  EXPECT_EQ(nest.greyed, (QStringList{"Send to RIP: no size", "Edit Size...: no size"}));
  EXPECT_EQ(nest.usable,
            (QStringList{"Nest Job Settings Override...", "Ungroup Nest", "Delete Nest and Files"}));

  Seen member;
  look(member);
  EXPECT_EQ(ryn::qtui::show_nest_file_context_menu(0, 0, ryn::UiLanguage::English, blocks), 0);
  EXPECT_EQ(member.greyed, (QStringList{"Edit Size...: no size"}));
  EXPECT_EQ(member.usable, (QStringList{"Remove from Nest", "Delete file"}));
}

// A row whose file changed since it was read (a RIP was refused for it) is offered, first, to
// take the file as it is now; a row whose file did not is not.
TEST(RowContextMenus, AChangedFileIsOfferedFirstToBeTakenAsItIsNow) {
  using ryn::qtui::RowMenuBlocks;
  // Both reasons stay empty, so the flag is the sole difference from the default blocks used for
  // the counter-check.
  RowMenuBlocks changed;
  changed.source_changed = true;
  struct Case {
    const char* menu;
    const char* text;
    std::int32_t code;
  };
  const Case cases[] = {{"file", "Use File as It Is Now", ryn::qtui::kFileRowUseFileAsItIsNow},
                        {"member", "Use File as It Is Now", 4},
                        {"nest", "Use Files as They Are Now", 16}};
  // Maps the menu name to its function so that one loop covers the three menus. No nest targets
  // are passed, so the selection can be thrown away.
  const auto show = [](const std::string& menu, const RowMenuBlocks& blocks) {
    NestMenuSelection selection;
    if (menu == "file")
      return ryn::qtui::show_file_row_context_menu(0, 0, true, {}, selection, ryn::UiLanguage::English, blocks);
    if (menu == "member") return ryn::qtui::show_nest_file_context_menu(0, 0, ryn::UiLanguage::English, blocks);
    return ryn::qtui::show_nest_row_context_menu(0, 0, ryn::UiLanguage::English, blocks);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.menu);
    QStringList entries;
    answer_popup([&entries, &c](QMenu* menu) {
      for (QAction* a : menu->actions()) entries << (a->isSeparator() ? QString("-") : a->text());
      action_with_text(menu, c.text)->trigger();
      menu->close();
    });
    EXPECT_EQ(show(c.menu, changed), c.code);
    // Fatal, because the next two checks index the list directly.
    ASSERT_GE(entries.size(), 2);
    EXPECT_EQ(entries[0], c.text);
    EXPECT_EQ(entries[1], "-");
    // The offer must not be repeated further down the menu.
    EXPECT_EQ(entries.count(c.text), 1);
    QStringList unchanged;
    answer_popup([&unchanged](QMenu* menu) {
      for (QAction* a : menu->actions()) unchanged << a->text();
      menu->close();
    });
    // Same menu with default blocks: the entry has to vanish, which shows that it depends on the
    // flag.
    EXPECT_EQ(show(c.menu, RowMenuBlocks{}), 0);
    EXPECT_FALSE(unchanged.contains(c.text));
  }
}

TEST(ScreenPoints, PhysicalPointsBecomeLogical) {
  using ryn::qtui::ScreenScale;
  // The rectangles hold logical sizes. Scaled up, the first screen covers 1920 x 1080 physical
  // pixels, and the second starts at 1280 * 2 = 2560.
  const std::vector<ScreenScale> screens = {{QRect(0, 0, 1280, 720), 1.5}, {QRect(1280, 0, 960, 540), 2.0}};
  EXPECT_EQ(ryn::qtui::physical_to_logical_screen_point(300, 150, screens), QPoint(200, 100));
  // 1921 lies just past the first screen's 1920 pixels but is still counted to it: 1921 / 1.5 =
  // 1280.67 rounds to 1281, and 10 / 1.5 = 6.67 rounds to 7.
  EXPECT_EQ(ryn::qtui::physical_to_logical_screen_point(1921, 10, screens), QPoint(1281, 7));  // 2 px margin
  // Belongs to the second screen: 2600 / 2 = 1300, which is inside its logical range from 1280.
  EXPECT_EQ(ryn::qtui::physical_to_logical_screen_point(2600, 100, screens), QPoint(1300, 50));
  EXPECT_EQ(ryn::qtui::physical_to_logical_screen_point(-2, -2, screens), QPoint(-1, -1));
  // One pixel beyond the margin no screen claims the point, so it comes back unscaled; dividing by
  // 1.5 would have given -2.
  EXPECT_EQ(ryn::qtui::physical_to_logical_screen_point(-3, 0, screens), QPoint(-3, 0));
  EXPECT_EQ(ryn::qtui::physical_to_logical_screen_point(100000, 5, screens), QPoint(100000, 5));
  // Without a screen list a point this far out also comes back unchanged.
  EXPECT_EQ(ryn::qtui::physical_to_logical_screen_point(100000, 100000), QPoint(100000, 100000));
}

}  // namespace
