// The preview panel in the window: overlay buttons, effect state from the snapshot, the effect
// commands and their exact texts, the effect panels, the hint brush senders and a grab for review.

#include <QApplication>
#include <QCheckBox>
#include <QColorDialog>
#include <QTimer>
#include <QContextMenuEvent>
#include <QListWidget>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QWidgetAction>
#include <functional>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>

#include "main_window_test_support.h"
#include "preview_canvas_test_support.h"
#include "support/paint_counter.h"
#include "ui/mainwindow/preview_canvas.h"
#include "ui/mainwindow/window_style.h"
#include "ui/theme/ui_theme.h"

namespace {

using ryn::qtui::MainWindowSnapshot;
using ryn::qtui::QtMainWindowPreview;

// Each test feeds a MainWindowSnapshot to a real main window and checks the widgets, the stored
// effect state and the commands that leave through the callbacks. The fixture's callbacks only
// record: a text command becomes a Sent with its target, preview colours go to previews and print
// regions to regions. To change what the window shows, a test sets runtime->next and calls
// refresh_main_window_slot; a test that writes effect_state() directly changes only the window's
// own copy, which a later refresh may overwrite. The record is cumulative, so tests clear sent
// before a step whose whole list of texts they compare. Events are processed after resizes and
// closes, so that layout and visibility have settled before they are read.
struct Sent {
  std::string target, text;
};

// Gives one selected file row, with AI upscale, background removal, halftone and knockout all
// aimed at it and available but not switched on. Crop and PNG export get no target here, so tests
// that need those buttons add one themselves. With with_sheet false the effects stay available and
// only the sheet is gone, which separates what depends on a sheet from what depends on a target.
MainWindowSnapshot effects_snapshot(bool with_sheet) {
  MainWindowSnapshot s;
  ryn::qtui::PreparationRow row;
  row.id = "file:3";
  row.kind = "file";
  row.title = "shirt_front.png";
  s.preparation_rows.push_back(row);
  s.selected_preparation_ids = {"file:3"};
  if (with_sheet) {
    // The geometry is repeated as plain numbers in the mouse tests: they divide the sheet's screen
    // width by 22 and place the item at (2, 2) with 12 x 14 inches. The fill colour is expected
    // there too, as C82828. Change these values together.
    ryn::qtui::PreviewSheet sheet = qelvo_test::make_sheet("sheet-1", 22.0, 30.0);
    sheet.title = "Sheet 1 - 22 x 30 in";
    sheet.items.push_back(qelvo_test::make_item("file:3", 2.0, 2.0, 12.0, 14.0,
                                                qelvo_test::solid_image(120, 140, QColor(200, 40, 40))));
    s.preview_sheets.edit().push_back(sheet);
  }
  s.ai_upscale_target_id = "file:3";
  s.ai_upscale_available = true;
  s.background_removal_target_id = "file:3";
  s.background_removal_available = true;
  s.halftone_target_id = "file:3";
  s.halftone_available = true;
  s.knockout_target_id = "file:3";
  s.knockout_available = true;
  return s;
}

// Opens a shown window for a snapshot and keeps a record of what it sends. The tests own the
// window; the fixture holds only a plain pointer to it.
class PreviewPanelTest : public qelvo_test::MainWindowTest {
 protected:
  // The snapshot goes both to the constructor and to runtime->next, because a refresh takes its
  // state from the runtime: with only the first, the next refresh would replace the state under
  // test.
  std::unique_ptr<QtMainWindowPreview> make_window(const MainWindowSnapshot& s) {
    runtime->next = s;
    auto callbacks = callbacks_with_runtime();
    callbacks.run_text_command = [this](std::string target, std::string text, ryn::qtui::NativeWindowId) {
      sent.push_back({target, text});
      // The state is copied inside the callback because a refresh follows the command and mirrors
      // the runtime's answer, which by then would hide what the window had stored when it sent.
      if (window_ != nullptr) state_at_send = window_->effect_state();
    };
    callbacks.run_preview_command = [this](std::string mode, std::uint32_t rgb, ryn::qtui::NativeWindowId) {
      previews.emplace_back(mode, rgb);
    };
    callbacks.set_direct_print_region = [this](std::vector<std::string> ids, double top, double bottom,
                                               ryn::qtui::NativeWindowId) {
      regions.push_back({ids, top, bottom});
    };
    auto window = std::make_unique<QtMainWindowPreview>(s, callbacks);
    window_ = window.get();
    window->resize(1280, 720);
    // isVisible() is false for every child of a window that is not shown, so the button checks
    // depend on this call and on the events processed after it.
    window->show();
    QApplication::processEvents();
    return window;
  }
  // Drops the targets, so that a test can compare the exact texts and their order in one
  // expectation.
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const Sent& s : sent) out.push_back(s.text);
    return out;
  }

  std::vector<Sent> sent;
  // Not owned: the unique_ptr returned by make_window decides how long the window lives.
  QtMainWindowPreview* window_ = nullptr;
  // Holds the state at the latest send only; each further text command overwrites it.
  ryn::qtui::PreviewEffectViewState state_at_send;
  // The mode and its colour as 0xRRGGBB, in the order they were sent.
  std::vector<std::pair<std::string, std::uint32_t>> previews;
  struct Region {
    std::vector<std::string> ids;
    double top, bottom;
  };
  std::vector<Region> regions;
};

// Sorts by the x position on screen, so the result is the row as laid out and does not depend on
// the order in which overlay_buttons lists them. Hidden buttons are left out, and the overflow
// button counts when it is visible.
std::vector<QToolButton*> visible_row_order(const QtMainWindowPreview& w) {
  std::vector<QToolButton*> buttons;
  for (QToolButton* b : w.preview_widgets().overlay_buttons) {
    if (b->isVisible()) buttons.push_back(b);
  }
  std::sort(buttons.begin(), buttons.end(), [](QToolButton* a, QToolButton* b) { return a->x() < b->x(); });
  return buttons;
}

TEST_F(PreviewPanelTest, OverlayRowOrderLookAndGrab) {
  MainWindowSnapshot snapshot = effects_snapshot(true);
  snapshot.background.enabled = snapshot.background_removal_on = true;
  auto window = make_window(snapshot);
  window->resize(1600, 900);
  QApplication::processEvents();
  const auto& p = window->preview_widgets();
  ASSERT_NE(p.canvas, nullptr);
  const std::vector<QToolButton*> expected = {p.fit,      p.ai_upscale,     p.background,   p.background_arrow,
                                              p.knockout, p.knockout_arrow, p.halftone,     p.halftone_arrow,
                                              p.checkerboard, p.solid,      p.color};
  EXPECT_EQ(visible_row_order(*window), expected);
  for (QToolButton* b : expected) EXPECT_EQ(b->height(), 34);
  EXPECT_EQ(p.ai_upscale->text(), "AI");
  EXPECT_EQ(p.background->text(), "BG");
  EXPECT_EQ(p.halftone->text(), "Halftone");
  EXPECT_FALSE(p.crop->isVisible());
  EXPECT_FALSE(p.save_png->isVisible());
  EXPECT_TRUE(p.background->styleSheet().contains("rgba(32, 39, 45, 215)"));
  EXPECT_TRUE(p.background->styleSheet().contains("#3a4149"));
  // The row sits centred over the canvas's top edge; a wide preview needs no overflow button.
  const QPoint row_centre = p.overlay_row->mapTo(p.stack, p.overlay_row->rect().center());
  // Two pixels of slack cover the rounding of the integer halves on both sides.
  EXPECT_NEAR(row_centre.x(), p.stack->width() / 2, 2);
  EXPECT_EQ(p.overlay_row->mapTo(p.stack, QPoint(0, 0)).y(), 0);
  ASSERT_NE(p.more, nullptr);
  EXPECT_FALSE(p.more->isVisible());
  // A preview narrower than the row keeps its width: the buttons that do not fit leave the row
  // from its end, an arrow with its toggle, and the overflow button that ends the row offers
  // them in its menu, in row order.
  window->resize(1000, 900);
  QApplication::processEvents();
  // These two checks together keep the row inside the preview: no wider than it, and not pushed
  // past its left edge.
  EXPECT_LE(p.overlay_row->width(), p.stack->width());
  EXPECT_GE(p.overlay_row->mapTo(p.stack, QPoint(0, 0)).x(), 0);
  ASSERT_TRUE(p.more->isVisible());
  std::vector<QToolButton*> shown = visible_row_order(*window);
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.back(), p.more);
  // The overflow button is not part of the expected order, so it is taken off before the rest is
  // compared with the start of that order.
  shown.pop_back();
  // This form of std::equal reads as many elements from expected as shown has, so the size check
  // also keeps the comparison within range. It must be strictly smaller, since an overflow button
  // with nothing behind it would be wrong.
  ASSERT_LT(shown.size(), expected.size());
  EXPECT_TRUE(std::equal(shown.begin(), shown.end(), expected.begin()));
  QMenu* menu = p.more->menu();
  ASSERT_NE(menu, nullptr);
  // popup() returns at once, where exec() would block, so the test can read the entries while the
  // menu is open.
  menu->popup(p.more->mapToGlobal(QPoint(0, p.more->height())));
  QApplication::processEvents();
  QStringList entries;
  for (QAction* action : menu->actions()) entries << action->text();
  menu->hide();
  QStringList hidden;
  // The buttons missing from the row are the tail of expected. If 8 of the 11 still show, the
  // entries must be the names of indices 8, 9 and 10. The menu uses accessible names, because the
  // buttons' own texts are short, such as AI or BG.
  for (std::size_t i = shown.size(); i < expected.size(); ++i) hidden << expected[i]->accessibleName();
  EXPECT_EQ(entries, hidden);
  EXPECT_FALSE(shown.back() == p.halftone && hidden.contains(p.halftone_arrow->accessibleName()))
      << "an arrow left the row without its toggle";
  window->resize(1600, 900);
  QApplication::processEvents();
  EXPECT_FALSE(p.more->isVisible());
  EXPECT_EQ(visible_row_order(*window), expected);
  auto* details = window->findChild<QLabel*>("previewDetails");
  ASSERT_NE(details, nullptr);
  EXPECT_EQ(details->text(), "Sheet 1 - 22 x 30 in");

  const QImage image = window->grab().toImage();
  // The picture is for a person to look at, but saving it is checked as well, so a review folder
  // that cannot be written fails the test.
  EXPECT_TRUE(image.save(QString::fromStdString(qelvo_test::review_png_path("qelvo_preview_panel.png"))));

  // Tab walks the buttons in the documented order.
  p.fit->setFocus();
  // Compares direct neighbours in the focus chain, so another widget slipped in between two
  // buttons fails as well as a wrong order.
  for (std::size_t i = 1; i < expected.size(); ++i) {
    EXPECT_EQ(expected[i - 1]->nextInFocusChain(), expected[i]) << i;
  }

  // Without sheets the sheet-only buttons go and the row narrows.
  const int wide = p.overlay_row->width();
  // The effects remain available in this snapshot, so the narrower row comes from the missing
  // sheet alone.
  runtime->next = effects_snapshot(false);
  window->refresh_main_window_slot();
  QApplication::processEvents();
  for (QToolButton* b : p.sheet_only_buttons) {
    EXPECT_FALSE(b->isVisible());
    EXPECT_FALSE(b->isEnabled());
  }
  EXPECT_LT(p.overlay_row->width(), wide);
}

// In the overflow menu a toggle shows its state as a menu does, by a tick: drawn for the toggle
// that is on, absent for the one that is off (the menu's style sheet draws no tick beside an
// icon, so the toggles' entries carry none). Entries that are commands keep their icons.
TEST_F(PreviewPanelTest, OverflowMenuTicksTheTogglesThatAreOn) {
  // One toggle on and one off in the same menu, so that a tick drawn for both or for neither is
  // caught.
  MainWindowSnapshot snapshot = effects_snapshot(true);
  snapshot.knockout_on = true;
  auto window = make_window(snapshot);
  // Narrow enough to push both toggles into the overflow menu; the checks below confirm it, since
  // the entries looked for would otherwise not exist.
  window->resize(760, 700);
  QApplication::processEvents();
  const auto& p = window->preview_widgets();
  ASSERT_TRUE(p.more->isVisible());
  ASSERT_FALSE(p.knockout->isVisible());
  ASSERT_FALSE(p.halftone->isVisible());
  QMenu* menu = p.more->menu();
  menu->popup(p.more->mapToGlobal(QPoint(0, p.more->height())));
  QApplication::processEvents();
  QAction* knockout = nullptr;
  QAction* halftone = nullptr;
  QAction* command = nullptr;
  for (QAction* action : menu->actions()) {
    if (action->text() == p.knockout->accessibleName()) knockout = action;
    if (action->text() == p.halftone->accessibleName()) halftone = action;
    if (action->text() == p.checkerboard->accessibleName()) command = action;
  }
  ASSERT_NE(knockout, nullptr);
  ASSERT_NE(halftone, nullptr);
  EXPECT_TRUE(knockout->isChecked());
  EXPECT_FALSE(halftone->isChecked());
  const QImage drawn = menu->grab().toImage();
  EXPECT_TRUE(drawn.save(QString::fromStdString(qelvo_test::review_png_path("qelvo_preview_overflow_menu.png"))));
  // Pixels of the entry's leading square (where a menu puts its tick or icon) unlike the
  // entry's own background.
  const auto ink = [&](QAction* action) {
    // The leading square is as wide as the entry is high: an entry 24 pixels high has its columns
    // left to left + 23 examined. The background is sampled near the top right corner, away from
    // the tick or icon.
    const QRect r = menu->actionGeometry(action);
    const QRgb background = drawn.pixel(r.right() - 2, r.top() + 1);
    int count = 0;
    for (int y = r.top(); y <= r.bottom(); ++y) {
      for (int x = r.left(); x < r.left() + r.height(); ++x) count += drawn.pixel(x, y) != background;
    }
    return count;
  };
  // A tick has to change more than a handful of pixels, whereas the entry that is off must match
  // its background exactly.
  EXPECT_GT(ink(knockout), 4) << "no tick beside the toggle that is on";
  EXPECT_EQ(ink(halftone), 0) << "a mark beside the toggle that is off";
  ASSERT_NE(command, nullptr);
  // The command entry also shows that the ink count notices an icon, so the zero for the toggle
  // that is off means something.
  EXPECT_FALSE(command->isCheckable());
  EXPECT_FALSE(command->icon().isNull());
  EXPECT_GT(ink(command), 4);
  menu->hide();
}

// Refreshes that bring nothing new (a running RIP refreshes the window several times a second)
// leave the preview undrawn: neither the canvas nor the floating buttons over it change, also
// when the row is too narrow for every button.
TEST_F(PreviewPanelTest, RefreshesThatChangeNothingLeaveThePreviewUndrawn) {
  // A busy effect stands in for the state in which refreshes repeat while nothing new arrives.
  MainWindowSnapshot snapshot = effects_snapshot(true);
  snapshot.background.enabled = snapshot.background_removal_on = true;
  snapshot.halftone_busy = true;
  auto window = make_window(snapshot);
  const auto& p = window->preview_widgets();
  ASSERT_NE(p.canvas, nullptr);
  // At 1600 every button fits; at 1000 some move to the overflow menu, and a refresh must not lay
  // the row out again in that case either.
  for (const int width : {1600, 1000}) {
    SCOPED_TRACE(width);
    window->resize(width, 900);
    QApplication::processEvents();
    // One refresh is let through before counting, so that whatever the new width still brings is
    // drawn outside the measured part.
    window->refresh_main_window_slot();
    QApplication::processEvents();
    ASSERT_TRUE(p.canvas->wait_for_sheet_layer(60000));  // its arrival is drawn once
    QApplication::processEvents();
    const QRect row = p.overlay_row->geometry();
    // Made anew for each width, so each count starts at zero, and installed only after the sheet
    // layer has arrived: a late layer would otherwise count as a repaint caused by a refresh.
    qelvo_test::PaintCounter counter;
    p.canvas->installEventFilter(&counter);
    for (int i = 0; i < 4; ++i) {
      window->refresh_main_window_slot();
      QApplication::processEvents();
    }
    p.canvas->removeEventFilter(&counter);
    EXPECT_EQ(counter.paints, 0);
    // Catches a row that was moved or resized by the refreshes and not put back.
    EXPECT_EQ(p.overlay_row->geometry(), row);
  }
}

// The window takes a preview again only when its list changed: refreshes with the list it shows
// walk none of its items, whatever their number; an edited list has only its changed items
// hashed, and the canvas shows the new list's own storage.
TEST_F(PreviewPanelTest, ARefreshWithTheSamePreviewListWalksNoneOfItsItems) {
  MainWindowSnapshot s;
  ryn::qtui::PreviewSheet sheet = qelvo_test::make_sheet("nest-1", 22.0, 800.0);
  // Ten columns, two inches apart. The last item, k = 2999, lies at x = 0.5 + 9 * 2 = 18.5 and y =
  // 0.5 + 299 * 2 = 598.5, so with its 1.5 inch sides it ends at 20 x 600, inside the 22 x 800
  // sheet.
  for (int k = 0; k < 3000; ++k) {
    sheet.items.push_back(qelvo_test::make_item("file:" + std::to_string(k + 1), 0.5 + (k % 10) * 2.0,
                                                0.5 + (k / 10) * 2.0, 1.5, 1.5));
  }
  s.preview_sheets = {sheet};
  auto window = make_window(s);
  ryn::qtui::PreviewCanvas* canvas = window->preview_widgets().canvas;
  ASSERT_NE(canvas, nullptr);
  ASSERT_EQ(canvas->sheets().size(), 1u);
  window->refresh_main_window_slot();  // the first refresh gives the preview its key
  // Taken after the first refresh, so that the initial walk over the 3000 items is not held
  // against the later refreshes.
  const std::uint64_t walked = canvas->preview_items_walked();
  for (int i = 0; i < 5; ++i) {
    runtime->next = s;  // a copy of the snapshot: the same list
    window->refresh_main_window_slot();
  }
  EXPECT_EQ(canvas->preview_items_walked(), walked);
  // Compares addresses, not contents: it holds only while the canvas and the test's snapshot share
  // one list. An equal copy would fail.
  EXPECT_EQ(&canvas->sheets(), &s.preview_sheets.sheets());

  // One item changed: the canvas hashes it alone (the others are shared with the shown list).
  ryn::qtui::PreviewSheet& edited = s.preview_sheets.edit()[0];
  edited.title = "nest-1 again";
  // Index 1500 is the item with id file:1501, in column 0 of row 150, so its x goes from 0.5 to
  // 1.0. The title changes as well, but the counter counts items, so one is expected.
  edited.items[1500].x_in += 0.5;
  runtime->next = s;
  window->refresh_main_window_slot();
  // The second refresh brings the same edited list again. The count must stay at walked + 1, which
  // shows that the new list was taken over as the known one.
  window->refresh_main_window_slot();
  EXPECT_EQ(canvas->preview_items_walked(), walked + 1);
  EXPECT_EQ(&canvas->sheets(), &s.preview_sheets.sheets());
  EXPECT_EQ(canvas->sheets()[0].title, "nest-1 again");
}

// Every effect toggle shows the icon of its state after each refresh that changes it: off, on
// and busy in every order (its own icon in the theme's off or on colour, the busy icon in the on
// colour), each toggle changing while the others stay as they are; a refresh that changes
// nothing leaves the icon alone.
TEST_F(PreviewPanelTest, AnEffectToggleRedrawsItsIconAtEveryChangeOfState) {
  using Flag = bool MainWindowSnapshot::*;
  MainWindowSnapshot s = effects_snapshot(true);
  // The base snapshot gives crop no target; without one the button would not be shown and its
  // states could not be tested.
  s.crop_target_id = "file:3";
  s.crop_available = true;
  auto window = make_window(s);
  const auto& p = window->preview_widgets();
  // The flags are pointers to members, so one loop can set the right pair for each toggle. The
  // icon kinds here are arguments of tool_icon; 16 and 17 there have nothing to do with the 16 and
  // 17 passed to ui_theme_color, which choose the off and on colours.
  const struct {
    const char* name;
    QToolButton* button;
    int icon_kind;
    Flag on;
    Flag busy;
    bool busy_disables;  // the AI button stays pressable while busy: it cancels
  } toggles[] = {
      {"background", p.background, 16, &MainWindowSnapshot::background_removal_on,
       &MainWindowSnapshot::background_removal_busy, true},
      {"halftone", p.halftone, 17, &MainWindowSnapshot::halftone_on,
       &MainWindowSnapshot::halftone_busy, true},
      {"knockout", p.knockout, 18, &MainWindowSnapshot::knockout_on,
       &MainWindowSnapshot::knockout_busy, true},
      {"crop", p.crop, 3, &MainWindowSnapshot::crop_on, &MainWindowSnapshot::crop_busy, true},
      {"ai upscale", p.ai_upscale, 15, &MainWindowSnapshot::ai_upscale_on,
       &MainWindowSnapshot::ai_upscale_running, false},
  };
  enum class State { off, on, busy };
  // Indexed by the value of State, so the names must stay in the order of the enumerators.
  const char* const names[] = {"off", "on", "busy"};
  // Draws the expected icon with the functions of the interface itself at 18 pixels, so the
  // comparison is pixel by pixel and follows a change of theme or artwork without new reference
  // files.
  const auto drawn = [](int kind, bool on) {
    return ryn::qtui::tool_icon(kind, ryn::ui_theme_color(on ? 17 : 16)).pixmap(18).toImage();
  };
  for (const auto& t : toggles) {
    SCOPED_TRACE(t.name);
    ASSERT_NE(t.button, nullptr);
    // The three icons differ, so a stale one shows.
    ASSERT_FALSE(drawn(t.icon_kind, false) == drawn(t.icon_kind, true));
    ASSERT_FALSE(drawn(t.icon_kind, true) == drawn(20, true));
    // Starting from off, this list passes through all six changes: off to on, on to off, off to
    // busy, busy to on, on to busy and busy to off. It ends in off, so the next toggle starts with
    // all the others off.
    for (const State state :
         {State::on, State::off, State::busy, State::on, State::busy, State::off}) {
      SCOPED_TRACE(names[static_cast<int>(state)]);
      // The two flags are never set together here. A busy effect has its on flag false, yet its
      // button must still look checked, which is why the check below asks only whether the state
      // is off.
      s.*t.on = state == State::on;
      s.*t.busy = state == State::busy;
      runtime->next = s;
      window->refresh_main_window_slot();
      QApplication::processEvents();
      EXPECT_EQ(t.button->isChecked(), state != State::off);
      // Disabled only when the effect is busy and its button does not double as cancel. For the AI
      // button busy_disables is false, so it stays enabled in all three states.
      EXPECT_EQ(t.button->isEnabled(), state != State::busy || !t.busy_disables);
      EXPECT_TRUE(t.button->icon().pixmap(18).toImage() ==
                  (state == State::busy ? drawn(20, true) : drawn(t.icon_kind, state == State::on)))
          << "the icon shown is not the one of this state";
      // A refresh that changes nothing keeps the icon as it is.
      const qint64 icon = t.button->icon().cacheKey();
      window->refresh_main_window_slot();
      EXPECT_EQ(t.button->icon().cacheKey(), icon);
    }
  }
}

TEST_F(PreviewPanelTest, OverlayClicksSendExactTexts) {
  auto window = make_window(effects_snapshot(true));
  const auto& p = window->preview_widgets();
  // The click must cause exactly one new snapshot: none would leave the window stale, and two
  // would do the work twice.
  const int before = runtime->snapshot_count;
  QTest::mouseClick(p.background, Qt::LeftButton);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].target, "file:3");
  EXPECT_EQ(sent[0].text, "set_background_enabled:1");
  EXPECT_EQ(runtime->snapshot_count, before + 1);

  sent.clear();
  // Set directly in the window's state, to show that clicking another effect puts an active hint
  // brush away.
  window->effect_state().hint_mode = "keep";
  QTest::mouseClick(p.halftone, Qt::LeftButton);
  EXPECT_EQ(window->effect_state().hint_mode, "off");
  EXPECT_EQ(texts(), std::vector<std::string>{"set_halftone_enabled:1"});

  sent.clear();
  QTest::mouseClick(p.ai_upscale, Qt::LeftButton);
  EXPECT_EQ(texts(), std::vector<std::string>{"toggle_ai_upscale_preview"});

  MainWindowSnapshot s = effects_snapshot(true);
  s.crop_target_id = s.save_png_target_id = "file:3";
  s.crop_available = s.save_png_available = true;
  runtime->next = s;
  window->refresh_main_window_slot();
  // Cleared after the refresh, so that only the two clicks below are in the list.
  sent.clear();
  QTest::mouseClick(p.crop, Qt::LeftButton);
  QTest::mouseClick(p.save_png, Qt::LeftButton);
  EXPECT_EQ(texts(), (std::vector<std::string>{"toggle_processed_preview_crop", "export_processed_preview_png"}));

  // A colour with three different bytes, so that swapped channels would show. The checkerboard
  // command carries it too, although its mode is not the solid one.
  window->effect_state().preview_background_rgb = 0x223344;
  QTest::mouseClick(p.checkerboard, Qt::LeftButton);
  QTest::mouseClick(p.solid, Qt::LeftButton);
  ASSERT_EQ(previews.size(), 2u);
  EXPECT_EQ(previews[0], std::make_pair(std::string("checkerboard"), 0x223344u));
  EXPECT_EQ(previews[1], std::make_pair(std::string("solid"), 0x223344u));

  // The colour dialog: Qt's own, titled by the catalogue.
  QTimer::singleShot(50, [] {
    // The click below does not return until the dialog has closed, so the dialog has to be found
    // and accepted from a timer armed beforehand, which fires inside the dialog's own event loop.
    // The colour set here returns as 0x123456 in the third preview command.
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (auto* dialog = qobject_cast<QColorDialog*>(w); dialog != nullptr && dialog->isVisible()) {
        EXPECT_EQ(dialog->windowTitle(), "Preview background color");
        dialog->setCurrentColor(QColor(0x12, 0x34, 0x56));
        dialog->accept();
      }
    }
  });
  QTest::mouseClick(p.color, Qt::LeftButton);
  ASSERT_EQ(previews.size(), 3u);
  EXPECT_EQ(previews[2], std::make_pair(std::string("solid"), 0x123456u));

  // No target: nothing goes out.
  runtime->next = MainWindowSnapshot{};
  window->refresh_main_window_slot();
  sent.clear();
  // Called directly, because the buttons are of no use without a target: the methods themselves
  // have to refuse to send.
  window->toggle_background_effect(true);
  window->send_halftone_command("set_halftone_enabled:1");
  EXPECT_TRUE(sent.empty());
}

TEST_F(PreviewPanelTest, SnapshotToEffectState) {
  MainWindowSnapshot s = effects_snapshot(true);
  // Blank strings from the runtime must become usable defaults in the effect state, since the
  // panels choose their entries by these values.
  s.halftone_pattern = s.background.method = s.background.device = "";
  s.background.sample_mode = s.background.alpha_mode = s.ai_pack_status_text = "";
  s.knockout_busy = true;
  // halftone_available is still true, so this shows that an empty target alone is enough to hide
  // the toggle and its arrow.
  s.halftone_target_id = "";
  s.ai_upscale_running = true;
  auto window = make_window(s);
  const auto& e = window->effect_state();
  EXPECT_EQ(e.halftone_pattern, "grid");
  EXPECT_EQ(e.background.method, "auto");
  EXPECT_EQ(e.background.device, "auto");
  EXPECT_EQ(e.background.sample_mode, "auto_edges");
  EXPECT_EQ(e.background.alpha_mode, "ryn_safe_soft_edge");
  EXPECT_EQ(e.ai_pack_status_text, "AI pack missing - not installed");
  const auto& p = window->preview_widgets();
  // Busy looks like on but cannot be pressed.
  EXPECT_TRUE(p.knockout->isChecked());
  EXPECT_FALSE(p.knockout->isEnabled());
  EXPECT_EQ(p.knockout->icon().pixmap(18).toImage(),
            ryn::qtui::tool_icon(20, ryn::ui_theme_color(17)).pixmap(18).toImage());
  EXPECT_FALSE(p.halftone->isVisible());
  EXPECT_FALSE(p.halftone_arrow->isVisible());
  EXPECT_FALSE(p.halftone_arrow->isEnabled());
  EXPECT_EQ(p.ai_upscale->text(), "Cancel");
  EXPECT_EQ(p.ai_upscale->accessibleName(), "Cancel AI upscale preview");

  // A new background target turns a brush off; the same target keeps it.
  window->effect_state().hint_mode = "keep";
  // The same target comes again, so this refresh must not put the brush away.
  runtime->next = s;
  window->refresh_main_window_slot();
  EXPECT_EQ(window->effect_state().hint_mode, "keep");
  // Only the target differs from the previous refresh. Strokes meant for file:3 must not land on
  // file:4, so the brush goes off.
  s.background_removal_target_id = "file:4";
  runtime->next = s;
  window->refresh_main_window_slot();
  EXPECT_EQ(window->effect_state().hint_mode, "off");
}

TEST_F(PreviewPanelTest, CanvasAccessibleDescription) {
  MainWindowSnapshot s;
  // Four items on the first sheet and three on the second give the 7 in the description. They all
  // share the id "i", so the total counts items, not distinct ids.
  for (int i = 0; i < 2; ++i) {
    ryn::qtui::PreviewSheet sheet = qelvo_test::make_sheet("s" + std::to_string(i), 22, 20);
    sheet.title.clear();
    for (int k = 0; k < (i == 0 ? 4 : 3); ++k) sheet.items.push_back(qelvo_test::make_item("i", 1 + k * 4, 1, 3, 3));
    s.preview_sheets.edit().push_back(sheet);
  }
  auto window = make_window(s);
  ryn::qtui::PreviewCanvas* canvas = window->preview_widgets().canvas;
  EXPECT_EQ(canvas->accessibleDescription(), "Nest preview. Sheets: 2. Items: 7. Preview fit to screen.");
  // The view was fitted before, so a factor of 1.25 reads as 125%: the percentage is relative to
  // the fit.
  canvas->zoom_by(1.25);
  EXPECT_TRUE(canvas->accessibleDescription().endsWith("Preview zoom: 125%")) << canvas->accessibleDescription().toStdString();
  runtime->next = MainWindowSnapshot{};
  window->refresh_main_window_slot();
  EXPECT_EQ(canvas->accessibleDescription(),
            "No preview selected. Select a nest in the sidebar to preview composed sheets.");
}

TEST_F(PreviewPanelTest, HintSendersAndPickInAnyLocale) {
  // Russian writes a decimal comma, and the batch text already uses a comma between x and y.
  // Formatting through the default locale would turn 0.25,0.5 into something that cannot be split
  // again, so the commands must keep the point.
  QLocale::setDefault(QLocale(QLocale::Russian));
  MainWindowSnapshot s = effects_snapshot(true);
  s.background.enabled = true;
  s.background_removal_on = true;
  auto window = make_window(s);
  window->effect_state().hint_mode = "keep";
  window->push_hint_brush_state();
  window->send_background_hint_batch("keep", 36, {{0.25, 0.5}, {0.3, 0.75}}, true);
  window->effect_state().hint_mode = "keep_fill";
  // Beyond the range on purpose: the command below must carry 255.
  window->effect_state().fill_tolerance = 300;
  window->send_background_hint_stroke(0.5, 0.125, true);
  // Below the smallest size, so 2 is stored. The list of texts compared next has no entry for it,
  // so changing the brush size sends nothing.
  window->set_brush_size(1);
  EXPECT_EQ(window->effect_state().brush_size_px, 2);
  EXPECT_EQ(texts(), (std::vector<std::string>{"add_background_hint_batch:keep:36:0.250000,0.500000;0.300000,0.750000:1",
                                               "add_background_hint:keep_fill:255:0.500000:0.125000:1"}));

  // Eyedropper: the background colour, then a pick without a purpose.
  sent.clear();
  // The argument is the purpose of the pick: 1 sets the background colour, 2 in the panel test
  // sets the knockout colour.
  window->arm_preview_eyedropper(1);
  EXPECT_EQ(window->statusBar()->currentMessage(), "Click the preview to pick a color.");
  EXPECT_TRUE(window->preview_widgets().canvas->eyedropper_armed());
  window->pick_preview_color(0xFF0000);
  EXPECT_EQ(texts(), std::vector<std::string>{"set_background_manual_rgb:FF0000"});
  // Stored before the command leaves (the refresh after it mirrors the runtime's answer).
  EXPECT_EQ(state_at_send.background.method, "manual_color");
  EXPECT_EQ(state_at_send.background.sample_mode, "eyedropper");
  EXPECT_EQ(state_at_send.background.manual_rgb, 0xFF0000u);
  EXPECT_EQ(window->statusBar()->currentMessage(), "Background color picked #FF0000");
  // The first pick used up the purpose, so this colour has nowhere to go and the count stays at
  // one.
  window->pick_preview_color(0x00FF00);
  EXPECT_EQ(sent.size(), 1u);

  // Removal off: nothing from strokes or fills.
  sent.clear();
  // Written straight into the window's state with no refresh, so the senders have to consult that
  // state at the moment of sending.
  window->effect_state().background.enabled = false;
  window->send_background_hint_batch("keep", 36, {{0.1, 0.1}}, true);
  window->send_background_hint_stroke(0.1, 0.1, true);
  EXPECT_TRUE(sent.empty());
  // The default locale belongs to the whole process, so it is put back for the tests that run
  // after this one.
  QLocale::setDefault(QLocale::c());
}

TEST_F(PreviewPanelTest, HalftoneAndKnockoutPanels) {
  QLocale::setDefault(QLocale(QLocale::Russian));
  MainWindowSnapshot s = effects_snapshot(true);
  s.halftone_pattern = "dot_wave";
  // Larger than the spin box allows. The panel shows 128, and the empty list checked below shows
  // that limiting the value while the panel is built does not send it as if the user had changed
  // it.
  s.halftone_cell_px = 200;
  auto window = make_window(s);
  window->effect_state().hint_mode = "keep";
  window->build_halftone_menu();
  EXPECT_EQ(window->effect_state().hint_mode, "off");
  const auto& p = window->preview_widgets();
  ASSERT_EQ(p.pattern_buttons.size(), 8u);
  // dot_wave is the sixth of the eight patterns.
  EXPECT_TRUE(p.pattern_buttons[5]->isChecked());
  QMenu* menu = p.open_menu;
  ASSERT_NE(menu, nullptr);
  auto* cell = menu->findChild<QDoubleSpinBox*>("halftoneCellSpin");
  ASSERT_NE(cell, nullptr);
  EXPECT_EQ(cell->value(), 128.0);
  EXPECT_TRUE(sent.empty());
  EXPECT_TRUE(menu->grab().save(QString::fromStdString(qelvo_test::review_png_path("qelvo_halftone_panel.png"))));
  QTest::mouseClick(p.pattern_buttons[0], Qt::LeftButton);
  EXPECT_EQ(texts(), std::vector<std::string>{"set_halftone_pattern:grid"});
  sent.clear();
  // Still under the Russian locale: both values must leave with a point and one decimal, 50.0 and
  // 8.0.
  menu->findChild<QDoubleSpinBox*>("halftoneAngleSpin")->stepUp();
  cell->setValue(8);
  EXPECT_EQ(texts(), (std::vector<std::string>{"set_halftone_angle_degrees:50.0", "set_halftone_cell_px:8.0"}));
  // The halftone panel is closed and its events are processed before the knockout panel is built,
  // since open_menu refers to one panel at a time.
  menu->close();
  QApplication::processEvents();

  sent.clear();
  window->build_knockout_menu();
  ASSERT_EQ(p.knockout_swatches.size(), 5u);
  QTest::mouseClick(p.knockout_swatches[1], Qt::LeftButton);
  EXPECT_EQ(texts(), std::vector<std::string>{"set_knockout_color_rgb:FFFFFF"});
  // The chosen swatch gets the thick bright frame and the others keep the thin one, so the frames
  // have to be updated at the click, while the panel stays open.
  EXPECT_TRUE(p.knockout_swatches[1]->styleSheet().contains("2px solid #5ca7ff"));
  EXPECT_TRUE(p.knockout_swatches[0]->styleSheet().contains("1px solid #3a4149"));
  EXPECT_TRUE(p.knockout_color_button->styleSheet().contains("color: #111820"));
  EXPECT_TRUE(p.open_menu->grab().save(QString::fromStdString(qelvo_test::review_png_path("qelvo_knockout_panel.png"))));
  // Two greys on either side of the switch: 0x80 (128) still takes white text, 0x8C (140) already
  // takes dark text. A change to the brightness rule must keep its limit between them.
  EXPECT_EQ(ryn::qtui::knockout_text_color(0x808080), "#ffffff");
  EXPECT_EQ(ryn::qtui::knockout_text_color(0x8C8C8C), "#111820");
  sent.clear();
  window->arm_preview_eyedropper(2);
  window->pick_preview_color(0x1d7bbe);
  EXPECT_EQ(texts(), std::vector<std::string>{"set_knockout_color_rgb:1D7BBE"});
  EXPECT_EQ(window->statusBar()->currentMessage(), "Knockout color picked #1D7BBE");
  QLocale::setDefault(QLocale::c());
}

TEST_F(PreviewPanelTest, RemoveBackgroundPanel) {
  MainWindowSnapshot s = effects_snapshot(true);
  // The stored method needs the AI pack, which is missing, and the stored GPU is listed as not
  // available. Both boxes must therefore show Auto.
  s.background.method = "ai_ben2_base";
  s.background.device = "gpu2";
  ryn::qtui::BackgroundGpuDevice gpu;
  gpu.index = 2;
  gpu.label = "GPU 2: Test adapter";
  gpu.available = false;
  s.background_gpu_devices.push_back(gpu);
  auto window = make_window(s);
  window->build_remove_background_menu();
  QMenu* menu = window->preview_widgets().open_menu;
  ASSERT_NE(menu, nullptr);
  EXPECT_TRUE(menu->grab().save(QString::fromStdString(qelvo_test::review_png_path("qelvo_background_panel.png"))));
  auto* mode = menu->findChild<QComboBox*>("backgroundModeCombo");
  ASSERT_NE(mode, nullptr);
  EXPECT_EQ(mode->currentText(), "Auto");
  EXPECT_EQ(mode->itemText(3), "BEN2 Base FP16 (AI pack missing)");
  auto* device = menu->findChild<QComboBox*>("backgroundDeviceCombo");
  EXPECT_EQ(device->currentText(), "Auto");
  EXPECT_EQ(device->itemData(3, Qt::ToolTipRole).toString(),
            "This GPU is not compatible with BEN2 Base FP16 background removal.");
  // Showing Auto in place of the stored choices must not send anything: opening the panel is not a
  // change by the user.
  EXPECT_TRUE(sent.empty());
  menu->findChild<QDoubleSpinBox*>("backgroundToleranceSpin")->stepUp();
  // This box is found by its label, so rewording the label would leave it unclicked and the list
  // of texts below one entry short.
  for (QCheckBox* box : menu->findChildren<QCheckBox*>()) {
    if (box->text() == "Keep largest object only") box->click();
  }
  mode->setCurrentIndex(1);
  EXPECT_EQ(texts(), (std::vector<std::string>{"set_background_tolerance:19.0", "set_background_keep_largest:1",
                                               "set_background_ai_model:flat_background|"}));
  auto* install = menu->findChild<QPushButton*>("installAiPackButton");
  ASSERT_NE(install, nullptr);
  install->click();
  // Installing goes through the runtime's command dispatch and not through the text commands, so
  // it is looked for here and not in sent.
  ASSERT_FALSE(runtime->dispatched.empty());
  EXPECT_EQ(runtime->dispatched.back().first.command, ryn::qtui::MainWindowCommand::install_background_ai_pack);
}

}  // namespace

namespace {

// Runs `body` on the menu the next modal popup shows, then closes it.
void on_next_menu(std::function<void(QMenu*)> body) {
  // The context menu runs its own event loop inside the event that opens it, so this must be
  // called before that event is sent. The body is captured by copy because it runs after this
  // function has returned. The callers' locals that it refers to stay alive, as the sending call
  // waits for the menu to close.
  QTimer::singleShot(30, [body] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr);
    body(menu);
    // Triggering an action from code does not close a popup, and an open one would keep the caller
    // waiting. The check covers a body that has closed it already.
    if (menu->isVisible()) menu->close();
  });
}

// The rows with a spin box are widget actions without a text of their own, so the text of the
// first label inside stands for them, such as "Brush:". Separators are skipped.
QStringList menu_entries(QMenu* menu) {
  QStringList out;
  for (QAction* action : menu->actions()) {
    if (action->isSeparator()) continue;
    if (auto* widget_action = qobject_cast<QWidgetAction*>(action)) {
      out << widget_action->defaultWidget()->findChild<QLabel*>()->text();
    } else {
      out << action->text();
    }
  }
  return out;
}

// Does nothing when no entry has this text, so callers have to check the effect afterwards.
void trigger(QMenu* menu, const QString& text) {
  for (QAction* action : menu->actions()) {
    if (action->text() == text) action->trigger();
  }
}

// Delivers the event to the widget at once, without the window system. As in Qt, button is the one
// that caused the event and buttons those held after it: a move passes NoButton and LeftButton, a
// left release LeftButton and NoButton.
void send_mouse(QWidget* w, QEvent::Type type, QPointF pos, Qt::MouseButton button, Qt::MouseButtons buttons) {
  QMouseEvent event(type, pos, w->mapToGlobal(pos), button, buttons, Qt::NoModifier);
  QApplication::sendEvent(w, &event);
}

TEST_F(PreviewPanelTest, HintBrushEndToEnd) {
  MainWindowSnapshot s = effects_snapshot(true);
  s.background.enabled = true;
  s.background_removal_on = true;
  auto window = make_window(s);
  ryn::qtui::PreviewCanvas* canvas = window->preview_widgets().canvas;
  window->grab();
  ASSERT_EQ(canvas->sheet_screen_rects().size(), 1u);
  EXPECT_TRUE(canvas->hint_overlays_visible());
  // The item: 12 x 14 inches at (2, 2) on the 22 x 30 inch sheet.
  const QRectF sheet = canvas->sheet_screen_rects()[0];
  // Pixels per inch, one scale for both axes. With a sheet 440 pixels wide it is 20, which puts
  // the item 40 pixels in from the sheet's corner with a size of 240 x 280.
  const double k = sheet.width() / 22.0;
  const QRectF item(sheet.x() + 2 * k, sheet.y() + 2 * k, 12 * k, 14 * k);

  QStringList entries;
  on_next_menu([&](QMenu* menu) {
    // The entries are read before the brush is chosen, while the menu is as it was opened.
    entries = menu_entries(menu);
    trigger(menu, "Keep brush");
  });
  QContextMenuEvent context(QContextMenuEvent::Mouse, item.center().toPoint(),
                            canvas->mapToGlobal(item.center().toPoint()));
  QApplication::sendEvent(canvas, &context);
  EXPECT_EQ(entries, (QStringList{"Off", "Keep brush", "Remove brush", "Erase", "Keep fill", "Remove fill", "Brush:",
                                  "Fill tol:", "Clear mask", "Hide mask", "Update"}));
  EXPECT_EQ(window->effect_state().hint_mode, "keep");
  // The window and the canvas each hold the mode, so both are checked: a choice that reached only
  // the window would leave the canvas without a brush.
  EXPECT_EQ(canvas->hint_mode(), "keep");

  const int snapshots = runtime->snapshot_count;
  const double y = item.center().y();
  // The stroke starts and ends 10 pixels inside the item, so that every point falls on it. The
  // events must come in this order, and only the release completes the batch: four events, one
  // command and one refresh.
  send_mouse(canvas, QEvent::MouseButtonPress, QPointF(item.left() + 10, y), Qt::LeftButton, Qt::LeftButton);
  send_mouse(canvas, QEvent::MouseMove, QPointF(item.center().x(), y), Qt::NoButton, Qt::LeftButton);
  send_mouse(canvas, QEvent::MouseMove, QPointF(item.right() - 10, y), Qt::NoButton, Qt::LeftButton);
  send_mouse(canvas, QEvent::MouseButtonRelease, QPointF(item.right() - 10, y), Qt::LeftButton, Qt::NoButton);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].target, "file:3");
  const QString batch = QString::fromStdString(sent[0].text);
  EXPECT_TRUE(batch.startsWith("add_background_hint_batch:keep:36:")) << batch.toStdString();
  EXPECT_TRUE(batch.endsWith(":1"));
  // Field 3, counted from zero, of name:mode:size:points:flag. The points are separated by
  // semicolons and each is an x,y pair.
  const QStringList points = batch.section(':', 3, 3).split(';');
  EXPECT_GT(points.size(), 2);
  for (const QString& point : points) {
    // Coordinates are fractions of the item, so the digit before the point is 0 or 1, with exactly
    // six decimals.
    EXPECT_TRUE(QRegularExpression("^[01]\\.\\d{6},[01]\\.\\d{6}$").match(point).hasMatch()) << point.toStdString();
  }
  EXPECT_EQ(runtime->snapshot_count, snapshots + 1);

  // A fill click with a tolerance beyond the range.
  sent.clear();
  window->effect_state().hint_mode = "keep_fill";
  window->effect_state().fill_tolerance = 300;
  // Changing effect_state() does not reach the canvas by itself; this hands it the mode and
  // tolerance before the click.
  window->push_hint_brush_state();
  send_mouse(canvas, QEvent::MouseButtonPress, item.center(), Qt::LeftButton, Qt::LeftButton);
  send_mouse(canvas, QEvent::MouseButtonRelease, item.center(), Qt::LeftButton, Qt::NoButton);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(QString::fromStdString(sent[0].text).startsWith("add_background_hint:keep_fill:255:"));
  EXPECT_TRUE(QString::fromStdString(sent[0].text).endsWith(":1"));

  // Hide mask survives removal going off and on; Show mask brings it back.
  on_next_menu([](QMenu* menu) { trigger(menu, "Hide mask"); });
  // The same event object is sent again; sendEvent does not take ownership, so it can be reused.
  QApplication::sendEvent(canvas, &context);
  EXPECT_FALSE(canvas->hint_overlays_visible());
  window->toggle_background_effect(false);
  window->toggle_background_effect(true);
  EXPECT_FALSE(canvas->hint_overlays_visible());
  on_next_menu([](QMenu* menu) { trigger(menu, "Show mask"); });
  QApplication::sendEvent(canvas, &context);
  EXPECT_TRUE(canvas->hint_overlays_visible());

  // Removal off: no menu, no strokes.
  sent.clear();
  window->effect_state().background.enabled = false;
  window->effect_state().hint_mode = "keep";
  window->send_background_hint_batch("keep", 36, {{0.5, 0.5}}, true);
  window->send_background_hint_stroke(0.5, 0.5, true);
  EXPECT_TRUE(sent.empty());
}

TEST_F(PreviewPanelTest, RussianInterfaceAndDirectPrintRegion) {
  // Set before the window is made, so that it is built with the Russian texts.
  runtime->language_value = ryn::UiLanguage::Russian;
  MainWindowSnapshot s = effects_snapshot(true);
  s.output_mode = "hoson_direct";
  for (const char* id : {"direct:1", "direct:2"}) {
    ryn::qtui::QueueRow row;
    row.id = id;
    row.title = id;
    row.kind = "direct_print_job";
    s.direct_print_rows.push_back(row);
  }
  auto window = make_window(s);
  EXPECT_EQ(window->preview_widgets().halftone->text(), QString::fromUtf8("Халфтон"));
  // A text for which the lookup gives no other wording comes back as it was passed, so a missing
  // translation still shows something readable.
  EXPECT_EQ(window->localized_text("Noise"), "Noise");

  // No job is selected yet, so there is nothing to apply the region to and the callback must stay
  // silent.
  window->apply_direct_print_region(0.2, 0.7);
  EXPECT_TRUE(regions.empty());
  QListWidget* list = window->direct_print_list();
  ASSERT_NE(list, nullptr);
  ASSERT_GE(list->count(), 2);
  for (int i = 0; i < list->count(); ++i) list->item(i)->setSelected(true);
  // Taken after the rows are selected, so that only the refresh caused by applying the region is
  // counted.
  const int snapshots = runtime->snapshot_count;
  window->apply_direct_print_region(0.2, 0.7);
  ASSERT_EQ(regions.size(), 1u);
  EXPECT_EQ(regions[0].ids, (std::vector<std::string>{"direct:1", "direct:2"}));
  EXPECT_EQ(regions[0].top, 0.2);
  EXPECT_EQ(regions[0].bottom, 0.7);
  EXPECT_EQ(runtime->snapshot_count, snapshots + 1);
}

}  // namespace

namespace {

TEST_F(PreviewPanelTest, RemoveBackgroundDeviceAndPackStates) {
  // The first four fields are what the runtime reports, with device as the stored choice; the last
  // three are what the panel must show for it.
  struct Case {
    const char* device;
    bool high_performance;
    const char* status;
    bool installing;
    const char* shown_device;
    const char* install_text;
    bool install_enabled;
  };
  // Auto is shown for a listed GPU that is not available (gpu2), for a name with no number (gpuX)
  // and for plain gpu without GPU support. gpu7 is available and shown by its label. The install
  // button follows the pack's state: it is off when the status says the runtime is unavailable,
  // here in capitals, and while an installation runs.
  const Case cases[] = {
      {"gpu2", false, "AI pack missing - not installed", false, "Auto", "Install AI Pack", true},
      {"gpuX", true, "AI pack missing - not installed", false, "Auto", "Install AI Pack", true},
      {"gpu", false, "AI RUNTIME UNAVAILABLE on this system", false, "Auto", "AI runtime unavailable", false},
      {"gpu", true, "Downloading", true, "GPU high performance", "Installing AI Pack...", false},
      {"gpu7", true, "AI pack missing - not installed", false, "GPU 7: Fast", "Install AI Pack", true},
      {"cpu", true, "AI pack missing - not installed", false, "CPU", "Install AI Pack", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.device);
    MainWindowSnapshot s = effects_snapshot(true);
    s.background.device = c.device;
    s.background_gpu_available = c.high_performance;
    s.ai_pack_status_text = c.status;
    s.ai_pack_install_active = c.installing;
    ryn::qtui::BackgroundGpuDevice slow, fast;
    slow.index = 2;
    slow.label = "GPU 2: Slow";
    fast.index = 7;
    fast.label = "GPU 7: Fast";
    fast.available = true;
    s.background_gpu_devices = {slow, fast};
    auto window = make_window(s);
    window->build_remove_background_menu();
    // Guarded, because closing the panel may delete it; the pointer then becomes null and the
    // checks below accept either a deleted or a hidden panel.
    QPointer<QMenu> menu = window->preview_widgets().open_menu;
    ASSERT_NE(menu, nullptr);
    auto* device = menu->findChild<QComboBox*>("backgroundDeviceCombo");
    EXPECT_EQ(device->currentText(), c.shown_device);
    // The fallback is only in what the box shows. The stored choice stays, so gpu2 is not lost by
    // opening the panel while that device is unavailable.
    EXPECT_EQ(window->effect_state().background.device, c.device);
    auto* install = menu->findChild<QPushButton*>("installAiPackButton");
    ASSERT_NE(install, nullptr);
    EXPECT_EQ(install->text(), c.install_text);
    EXPECT_EQ(install->isEnabled(), c.install_enabled);
    if (c.install_enabled) {
      install->click();
      QApplication::processEvents();
      EXPECT_TRUE(menu.isNull() || !menu->isVisible());
    }
    EXPECT_TRUE(sent.empty());
    if (menu != nullptr) menu->close();
    // Lets the closed panel finish before the window of this case is destroyed and the next one is
    // made.
    QApplication::processEvents();
  }
}

// The window keeps the options' minimum opacity as their fraction; its spin and its command
// speak percent.
TEST_F(PreviewPanelTest, MinimumEdgeIsShownAndSentInPercent) {
  MainWindowSnapshot s = effects_snapshot(true);
  s.background.min_opacity = 0.9f;
  auto window = make_window(s);
  EXPECT_FLOAT_EQ(window->effect_state().background.min_opacity, 0.9f);
  window->build_remove_background_menu();
  QPointer<QMenu> menu = window->preview_widgets().open_menu;
  ASSERT_NE(menu, nullptr);
  auto* spin = menu->findChild<QDoubleSpinBox*>("backgroundMinEdgeSpin");
  ASSERT_NE(spin, nullptr);
  // 0.9f is really about 0.89999998, so a plain product would be near 89.999998; the spin has to
  // show a clean 90.
  EXPECT_DOUBLE_EQ(spin->value(), 90.0);
  sent.clear();
  spin->setValue(88.0);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].text, "set_background_min_opacity:88");
  // By the time the command leaves, the percent has been turned back into the fraction: 88 / 100 =
  // 0.88.
  EXPECT_FLOAT_EQ(state_at_send.background.min_opacity, 0.88f);
  menu->close();
  QApplication::processEvents();
}

TEST_F(PreviewPanelTest, RemoveBackgroundHintsAndPick) {
  MainWindowSnapshot s = effects_snapshot(true);
  auto window = make_window(s);
  // Removal off: no hint section.
  window->build_remove_background_menu();
  QPointer<QMenu> menu = window->preview_widgets().open_menu;
  ASSERT_NE(menu, nullptr);
  // Looks at every tool button of the panel, since the brush section must be absent and not merely
  // disabled.
  for (QToolButton* b : menu->findChildren<QToolButton*>()) EXPECT_NE(b->text(), "Keep brush");
  menu->close();
  QApplication::processEvents();

  s.background.enabled = true;
  s.background_removal_on = true;
  runtime->next = s;
  window->refresh_main_window_slot();
  sent.clear();
  window->build_remove_background_menu();
  menu = window->preview_widgets().open_menu;
  ASSERT_NE(menu, nullptr);
  // Reads menu by reference at each call, so it searches whichever panel was opened last. It gives
  // null when no button has the text.
  const auto find_button = [&](const QString& text) -> QAbstractButton* {
    for (QAbstractButton* b : menu->findChildren<QAbstractButton*>()) {
      if (b->text() == text) return b;
    }
    return nullptr;
  };
  ASSERT_NE(find_button("Clear mask"), nullptr);
  find_button("Clear mask")->click();
  // Clicked without processing events after the first click, so the panel's buttons still exist.
  // The panel is expected to be gone only after the events have run.
  find_button("Update")->click();
  EXPECT_EQ(texts(), (std::vector<std::string>{"clear_background_hints", "refresh_background_hints"}));
  QApplication::processEvents();
  EXPECT_TRUE(menu.isNull() || !menu->isVisible());

  sent.clear();
  window->build_remove_background_menu();
  menu = window->preview_widgets().open_menu;
  find_button("Remove brush")->click();
  QApplication::processEvents();
  EXPECT_EQ(window->effect_state().hint_mode, "remove");
  EXPECT_EQ(window->preview_widgets().canvas->hint_mode(), "remove");
  EXPECT_TRUE(menu.isNull() || !menu->isVisible());
  // Choosing a brush is a matter for the window and the canvas only; the runtime hears of it with
  // the first stroke.
  EXPECT_TRUE(sent.empty());

  // The pick button arms the canvas; a click on the red item sends its colour.
  window->effect_state().hint_mode = "off";
  window->push_hint_brush_state();
  window->build_remove_background_menu();
  menu = window->preview_widgets().open_menu;
  menu->findChild<QToolButton*>("backgroundPickButton")->click();
  EXPECT_EQ(window->statusBar()->currentMessage(), "Click the preview to pick a color.");
  ryn::qtui::PreviewCanvas* canvas = window->preview_widgets().canvas;
  EXPECT_TRUE(canvas->eyedropper_armed());
  window->grab();
  const QRectF sheet = canvas->sheet_screen_rects()[0];
  const double k = sheet.width() / 22.0;
  // The middle of the item: 2 + 12 / 2 = 8 inches across and 2 + 14 / 2 = 9 inches down, far from
  // any edge where the colour could be blended.
  const QPointF inside(sheet.x() + 8 * k, sheet.y() + 9 * k);
  send_mouse(canvas, QEvent::MouseButtonPress, inside, Qt::LeftButton, Qt::LeftButton);
  send_mouse(canvas, QEvent::MouseButtonRelease, inside, Qt::LeftButton, Qt::NoButton);
  ASSERT_FALSE(sent.empty());
  // The item's colour 200, 40, 40 in hexadecimal is C8, 28, 28.
  EXPECT_EQ(sent.back().text, "set_background_manual_rgb:C82828");
  EXPECT_EQ(window->statusBar()->currentMessage(), "Background color picked #C82828");
  // One click serves one pick; the canvas must then return to its normal handling of the mouse.
  EXPECT_FALSE(canvas->eyedropper_armed());
}

}  // namespace
