// Selection reports, the preparation context menu, drag and drop and the accessible actions.

#include <QAccessible>
#include <QApplication>
#include <QDrag>
#include <QDropEvent>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QScreen>
#include <QUrl>

#include <QtTest/QTest>

#include "preparation_test_support.h"
#include "ui/mainwindow/accessibility.h"
#include "ui/mainwindow/main_window.h"

namespace {

using qelvo_test::prep_row;
using ryn::qtui::MainWindowSnapshot;
using ryn::qtui::PreparationRow;
using ryn::qtui::QtMainWindowPreview;

// One recorded call of edit_nest_sizes without its window id. build() fills it by position, so the
// fields must stay in the callback's argument order; swapping x and y would still compile and
// exchange the coordinates.
struct MenuCall {
  std::string clicked;
  std::vector<std::string> ids;
  int x = 0;
  int y = 0;
};

// Fixture whose callbacks only record what the window asks for. A test calls build() first, acts
// on the widgets, then compares the recorders with the expected calls, so nothing here carries a
// command out.
class PreparationSelectionTest : public qelvo_test::MainWindowTest {
 protected:
  // An empty with_rows selects the default list of a file, a nest, a file inside that nest and
  // another file; a test therefore cannot ask for a list without rows this way.
  void build(bool with_menu_slot = true, std::vector<PreparationRow> with_rows = {}) {
    rows = with_rows.empty() ? std::vector<PreparationRow>{prep_row("file:1", "file", "A"), prep_row("nest:2", "nest", "N"),
                                                           prep_row("nestfile:2:3", "nest_file", "B", "nest:2"),
                                                           prep_row("file:4", "file", "C")}
                             : std::move(with_rows);
    auto callbacks = callbacks_with_runtime();
    callbacks.select_preparation_rows = [this](std::vector<std::string> ids, ryn::qtui::NativeWindowId) {
      selections.push_back(ids);
    };
    // Leaving the callback unset is what makes the window show its own Qt menu instead of handing
    // over the request.
    if (with_menu_slot) {
      callbacks.edit_nest_sizes = [this](std::string id, std::vector<std::string> ids, int x, int y,
                                         ryn::qtui::NativeWindowId) { menus.push_back({id, ids, x, y}); };
    }
    callbacks.run_text_command = [this](std::string id, std::string text, ryn::qtui::NativeWindowId) {
      texts.push_back(id + " " + text);
    };
    callbacks.import_paths = [this](std::vector<std::string> paths, ryn::qtui::NativeWindowId) {
      imports.push_back(paths);
      return ryn::qtui::CommandResult{};
    };
    callbacks.run_preparation_action = [this](std::vector<std::string> ids, std::string target,
                                              ryn::qtui::NativeWindowId) { moves.emplace_back(ids, target); };
    // The runtime holds the same snapshot that the window is given, so a refresh reading it back
    // shows unchanged rows, whatever a drop has asked for.
    snapshot.preparation_rows = rows;
    runtime->next = snapshot;
    window = std::make_unique<QtMainWindowPreview>(MainWindowSnapshot{}, std::move(callbacks));
    window->apply_main_window_snapshot(snapshot);
    window->show();
    // Showing and laying out need the event loop. The tests read item rectangles and send clicks
    // by position, so the geometry has to be settled before build() returns.
    QApplication::processEvents();
    QTest::qWait(10);
    list = window->preparation_list();
  }

  // Looks the widget up at each call, so a test need not keep a pointer across snapshots. Valid
  // only after build() and for an id that is in the list.
  QWidget* card(const char* id) { return list->itemWidget(window->find_preparation_item(id)); }
  // A fixed point in the card's own coordinates, away from its centre; the argument is not used.
  static QPoint body(QWidget*) { return QPoint(90, 12); }

  struct DropOutcome {
    bool enter = false;  // each event's acceptance, in the order a drag sends them
    bool move = false;
    bool drop = false;
    Qt::DropAction action = Qt::IgnoreAction;  // the drop's action
  };
  // The target's side of a drag: enter, move and drop at one position, as the toolkit sends them.
  static DropOutcome send_drop(QWidget* target, const QMimeData* data, QPoint pos) {
    DropOutcome out;
    // Both actions are on offer, so the action read back after the drop tells which one was
    // settled on. All three events are sent even if the enter is refused, so a refusal has to hold
    // for the drop by itself.
    const Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction;
    QDragEnterEvent enter(pos, actions, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    out.enter = enter.isAccepted();
    QDragMoveEvent move(pos, actions, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &move);
    out.move = move.isAccepted();
    QDropEvent drop(QPointF(pos), actions, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    out.drop = drop.isAccepted();
    out.action = drop.dropAction();
    return out;
  }

  // Ids in display order, read from the items themselves, so a comparison before and after a drop
  // reveals an item that the view moved.
  std::vector<std::string> list_ids() const {
    std::vector<std::string> ids;
    for (int i = 0; i < list->count(); ++i) ids.push_back(list->item(i)->data(Qt::UserRole).toString().toStdString());
    return ids;
  }

  std::vector<PreparationRow> rows;
  // Kept after build() so that a test can copy it, change one field and apply the copy.
  MainWindowSnapshot snapshot;
  // One entry for each report, not just the latest, so an unwanted extra report can be seen.
  std::vector<std::vector<std::string>> selections;
  std::vector<MenuCall> menus;
  std::vector<std::string> texts;
  std::vector<std::vector<std::string>> imports;
  // The moved ids, then the id of the target row; the target is empty for a drop below the cards.
  std::vector<std::pair<std::vector<std::string>, std::string>> moves;
  // Declared after the recorders and so destroyed before them: the callbacks inside the window
  // capture this fixture and must not outlive the vectors they write to.
  std::unique_ptr<QtMainWindowPreview> window;
  // Borrowed from the window, and null until build() has run.
  ryn::qtui::PreparationListWidget* list = nullptr;
};

TEST_F(PreparationSelectionTest, ClicksReportTheSelectionInOrderAndSnapshotsReportNothing) {
  build();
  QTest::mouseClick(card("file:4"), Qt::LeftButton, Qt::NoModifier, body(card("file:4")));
  // Waits past the double-click interval so that the next click cannot be paired with this one.
  QTest::qWait(QApplication::doubleClickInterval() + 20);
  QTest::mouseClick(card("file:1"), Qt::LeftButton, Qt::ControlModifier, body(card("file:1")));
  // The number of reports for a click is left open; only the first and the last are checked.
  ASSERT_GE(selections.size(), 2u);
  EXPECT_EQ(selections.front(), std::vector<std::string>{"file:4"});
  // Ids come in the order they were selected, not in row order: file:4 was clicked first although
  // file:1 stands above it.
  EXPECT_EQ(selections.back(), (std::vector<std::string>{"file:4", "file:1"}));
  // The range runs from the last clicked card, file:1 in row 0, to row 2 and replaces the earlier
  // selection, so file:4 drops out. Sorting leaves the order inside a range open.
  QTest::mouseClick(card("nestfile:2:3"), Qt::LeftButton, Qt::ShiftModifier, body(card("nestfile:2:3")));
  std::vector<std::string> range = selections.back();
  std::sort(range.begin(), range.end());
  EXPECT_EQ(range, (std::vector<std::string>{"file:1", "nest:2", "nestfile:2:3"}));

  selections.clear();
  // The first application changes the selection from three rows to one and the second changes
  // nothing. Neither may be reported, or the runtime would be told of a selection that it had sent
  // itself.
  MainWindowSnapshot again = snapshot;
  again.selected_preparation_ids = {"file:4"};
  window->apply_main_window_snapshot(again);
  window->apply_main_window_snapshot(again);
  EXPECT_EQ(window->selected_preparation_ids(), std::vector<std::string>{"file:4"});
  EXPECT_TRUE(selections.empty());
}

TEST_F(PreparationSelectionTest, RightClicksSelectForTheMenuAndPassEveryId) {
  build();
  // The card is not selected yet, so the right click selects it before the menu is asked for.
  QTest::mouseClick(card("file:4"), Qt::RightButton, Qt::NoModifier, body(card("file:4")));
  ASSERT_EQ(menus.size(), 1u);
  EXPECT_EQ(menus[0].clicked, "file:4");
  EXPECT_EQ(menus[0].ids, std::vector<std::string>{"file:4"});
  EXPECT_EQ(window->selected_preparation_ids(), std::vector<std::string>{"file:4"});

  window->select_preparation_row("file:1", Qt::ControlModifier);
  // This card already belongs to the selection, so the right click keeps both rows; clicked still
  // names the one under the pointer.
  QTest::mouseClick(card("file:1"), Qt::RightButton, Qt::NoModifier, body(card("file:1")));
  ASSERT_EQ(menus.size(), 2u);
  EXPECT_EQ(menus[1].clicked, "file:1");
  std::vector<std::string> ids = menus[1].ids;
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"file:1", "file:4"}));
  // Anchored at the item's centre, in global logical pixels times the ratio (1 here).
  QListWidgetItem* item = window->find_preparation_item("file:1");
  // visualItemRect is in viewport coordinates, so the mapping has to start at the viewport and not
  // at the list.
  const QPoint centre = list->viewport()->mapToGlobal(list->visualItemRect(item).center());
  const double ratio = std::max(1.0, QGuiApplication::primaryScreen()->devicePixelRatio());
  EXPECT_EQ(menus[1].x, static_cast<int>(std::lround(centre.x() * ratio)));
  EXPECT_EQ(menus[1].y, static_cast<int>(std::lround(centre.y() * ratio)));

  // Empty space below the cards: no menu.
  QTest::mouseClick(list->viewport(), Qt::RightButton, Qt::NoModifier, QPoint(20, list->viewport()->height() - 5));
  EXPECT_EQ(menus.size(), 2u);
}

// Also run by a second test entry on a screen scaled by 1.5 (QT_SCALE_FACTOR): the menu is asked
// for at the item's centre in physical pixels, rounded half away from zero; off every screen the
// logical position is passed.
TEST_F(PreparationSelectionTest, MenuPositionsFollowTheScreenRatio) {
  build();
  QScreen* screen = QGuiApplication::primaryScreen();
  const double ratio = screen->devicePixelRatio();
  // Each entry asserts the ratio it is meant for, so a scaled run that came up unscaled fails
  // instead of passing with the plain numbers.
  if (const char* scaled = std::getenv("QELVO_TEST_SCALED_SCREEN"); scaled != nullptr && *scaled == '1') {
    ASSERT_DOUBLE_EQ(ratio, 1.5) << "the scaled-screen entry runs on a screen of ratio 1.5";
  } else {
    ASSERT_DOUBLE_EQ(ratio, 1.0);
  }
  QListWidgetItem* item = window->find_preparation_item("file:4");
  ASSERT_NE(item, nullptr);
  // Distance from the window's outer corner to the card's centre. move() places the frame while
  // mapTo() counts from the client area, so the frame's thickness, geometry() minus pos(), is
  // added.
  const QPoint centre_in_window =
      list->viewport()->mapTo(window.get(), list->visualItemRect(item).center()) + window->geometry().topLeft() -
      window->pos();
  struct Case {
    QPoint anchor;    // where the card's centre is moved to, global logical pixels
    QPoint expected;  // what slot 4 receives on this screen
  };
  // Lies 400 to the right of and 300 below the primary screen's last pixel; the case counts on no
  // other screen covering that point.
  const QPoint outside = screen->geometry().bottomRight() + QPoint(400, 300);
  const Case cases[] = {
      {{100, 200}, {static_cast<int>(std::lround(100 * ratio)), static_cast<int>(std::lround(200 * ratio))}},
      {{101, 203}, {static_cast<int>(std::lround(101 * ratio)), static_cast<int>(std::lround(203 * ratio))}},
      {outside, outside},
  };
  // The table computes its values with lround, so literals pin them here: rounding halves to even
  // would turn 304.5 into 304, and truncation would give 151 and 304.
  if (ratio == 1.5) {
    EXPECT_EQ(cases[0].expected, QPoint(150, 300));
    EXPECT_EQ(cases[1].expected, QPoint(152, 305));  // 151.5 and 304.5 round up
  }
  for (const Case& c : cases) {
    // Measured afresh at each call, because the position changes with every move of the window.
    const auto anchor = [&] { return list->viewport()->mapToGlobal(list->visualItemRect(item).center()); };
    window->move(c.anchor - centre_in_window);
    // The platform may place the frame apart from the asked position: correct by what it did.
    for (int tries = 0; tries < 3 && anchor() != c.anchor; ++tries) {
      QApplication::processEvents();
      // Moves by the remaining error: a centre wanted at x 100 that landed at 103 shifts the
      // window by -3.
      window->move(window->pos() + c.anchor - anchor());
      QApplication::processEvents();
    }
    // Stops here if the corrections did not suffice, since the click below would then be compared
    // with the wrong position.
    ASSERT_EQ(anchor(), c.anchor);
    menus.clear();
    // The click lands at body(), not at the centre, so the expected position also shows that the
    // menu is anchored to the item and not to the pointer.
    QTest::mouseClick(card("file:4"), Qt::RightButton, Qt::NoModifier, body(card("file:4")));
    ASSERT_EQ(menus.size(), 1u);
    EXPECT_EQ(QPoint(menus[0].x, menus[0].y), c.expected) << c.anchor.x() << "," << c.anchor.y();
  }
}

TEST_F(PreparationSelectionTest, ShiftF10WithNothingSelectedOpensTheMenuAtTheFirstCard) {
  build();
  // With no selected row to anchor to, the menu falls back to the first card, which is then passed
  // as the clicked row.
  window->clear_all_selections();
  menus.clear();
  list->setFocus();
  QTest::keyClick(list, Qt::Key_F10, Qt::ShiftModifier);
  ASSERT_EQ(menus.size(), 1u);
  EXPECT_EQ(menus[0].clicked, "file:1");
}

TEST_F(PreparationSelectionTest, WithoutTheMenuSlotAQtMenuOffersSendToRip) {
  build(false);
  QString first_entry;
  // Armed before the click because the menu runs its own event loop inside it: the timer fires
  // there, reads the first entry and closes the menu so that mouseClick can return. If no menu is
  // open, first_entry stays empty and the check fails.
  QTimer::singleShot(50, [&] {
    if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
      first_entry = menu->actions().value(0) ? menu->actions().value(0)->text() : QString();
      menu->close();
    }
  });
  QTest::mouseClick(card("file:1"), Qt::RightButton, Qt::NoModifier, body(card("file:1")));
  EXPECT_EQ(first_entry, "Send to RIP");
}

TEST_F(PreparationSelectionTest, FileDropsImportInOrderAndOtherDataIsRefused) {
  build();
  QWidget* preview = nullptr;
  // The object name is not enough to tell the panels apart, so the property picks the preview.
  for (QFrame* frame : window->findChildren<QFrame*>("mainPanel")) {
    if (frame->property("qelvoPanelName").toString() == "previewPanel") preview = frame;
  }
  ASSERT_NE(preview, nullptr);
  QMimeData files;
  // A space, non-ASCII letters and a path without a suffix: each must arrive as a plain local
  // path, not percent-encoded, and in the order given.
  files.setUrls({QUrl::fromLocalFile("/tmp/a b.png"), QUrl::fromLocalFile("/tmp/c.tif"),
                 QUrl::fromLocalFile("/tmp/\u00fcn\u00ef.pdf"), QUrl::fromLocalFile("/tmp/folder")});
  QStringList log_texts;
  auto* log = window->findChild<QPlainTextEdit*>("logView");
  QObject scope;  // the connection ends with the body: the window outlives log_texts
  // Stores the whole log at every change, so a message that is later overwritten is caught too.
  QObject::connect(log, &QPlainTextEdit::textChanged, &scope, [&] { log_texts << log->toPlainText(); });
  // Refreshes are counted from here, since building the window may already have taken snapshots.
  const int refreshes = runtime->snapshot_count;
  DropOutcome out = send_drop(preview, &files, QPoint(20, 20));
  EXPECT_TRUE(out.enter && out.move && out.drop);
  ASSERT_EQ(imports.size(), 1u);
  EXPECT_EQ(imports[0], (std::vector<std::string>{"/tmp/a b.png", "/tmp/c.tif", "/tmp/\u00fcn\u00ef.pdf", "/tmp/folder"}));
  EXPECT_EQ(runtime->snapshot_count, refreshes + 1);
  // The runtime's log says how the import went: the window says nothing of it itself.
  EXPECT_TRUE(std::none_of(log_texts.begin(), log_texts.end(),
                           [](const QString& text) { return text.contains("Dropped 4 path(s)"); }));

  // Refused: web links anywhere; preparation ids on the preview or the RIP output list.
  QMimeData web;
  web.setUrls({QUrl("https://example.org/a.png")});
  std::unique_ptr<QMimeData> ids(ryn::qtui::make_preparation_mime_data({"file:1"}));
  QListWidget* outputs = window->rip_output_list();
  ASSERT_NE(outputs, nullptr);
  // Web links are tried on both targets that accept other drops; the ids only where rows cannot be
  // moved to.
  const std::pair<QWidget*, const QMimeData*> refused[] = {
      {preview, &web}, {list->viewport(), &web}, {preview, ids.get()}, {outputs->viewport(), ids.get()}};
  for (const auto& [target, data] : refused) {
    out = send_drop(target, data, QPoint(20, 20));
    EXPECT_FALSE(out.enter) << target->objectName().toStdString();
    EXPECT_FALSE(out.drop) << target->objectName().toStdString();
  }
  EXPECT_EQ(imports.size(), 1u);
  EXPECT_TRUE(moves.empty());

  // Local files together with ids are a file drop, also on the preparation list.
  std::unique_ptr<QMimeData> both(ryn::qtui::make_preparation_mime_data({"file:1"}));
  // setUrls adds to the ids already in the object. The drop lands on nest:2, where ids alone would
  // ask for a move, so an empty moves list shows that the files take precedence.
  both->setUrls({QUrl::fromLocalFile("/tmp/x.png")});
  out = send_drop(list->viewport(), both.get(), list->visualItemRect(window->find_preparation_item("nest:2")).center());
  EXPECT_TRUE(out.enter && out.move && out.drop);
  ASSERT_EQ(imports.size(), 2u);
  EXPECT_EQ(imports[1], std::vector<std::string>{"/tmp/x.png"});
  EXPECT_TRUE(moves.empty());
}

TEST_F(PreparationSelectionTest, RowDropsSendIdsAndTargetsAndMoveNothingThemselves) {
  build();
  const std::vector<std::string> before = list_ids();
  const auto drop_on = [&](const char* id, const QByteArray& payload) {
    QMimeData data;
    data.setData(ryn::qtui::kPreparationIdsMimeType, payload);
    // Without an id the drop goes just above the viewport's bottom edge, below the last card.
    QPoint pos(20, list->viewport()->height() - 3);
    if (id != nullptr) pos = list->visualItemRect(window->find_preparation_item(id)).center();
    const int refreshes = runtime->snapshot_count;
    const DropOutcome out = send_drop(list->viewport(), &data, pos);
    EXPECT_TRUE(out.enter && out.move && out.drop) << payload.toStdString();
    EXPECT_EQ(out.action, Qt::MoveAction);
    EXPECT_EQ(runtime->snapshot_count, refreshes + 1) << "a drop refreshes at once";
    // The toolkit never moves an item itself: the runtime's next snapshot shows the move.
    EXPECT_EQ(list_ids(), before);
  };
  // Dropping on a file inside a nest targets the nest: the card is nestfile:2:3, the target sent
  // is nest:2.
  drop_on("nestfile:2:3", "file:1\nfile:4");
  drop_on("nest:2", "file:1");
  // Blank lines in the payload are skipped, leaving one id, and the space below the cards gives an
  // empty target.
  drop_on(nullptr, "\nnestfile:2:3\n\n");
  // A file outside any nest is its own target.
  drop_on("file:4", "file:1");
  ASSERT_EQ(moves.size(), 4u);
  using Move = std::pair<std::vector<std::string>, std::string>;
  EXPECT_EQ(moves[0], (Move{{"file:1", "file:4"}, "nest:2"}));
  EXPECT_EQ(moves[1], (Move{{"file:1"}, "nest:2"}));
  EXPECT_EQ(moves[2], (Move{{"nestfile:2:3"}, ""}));
  EXPECT_EQ(moves[3], (Move{{"file:1"}, "file:4"}));

  // Only empty lines: still taken as a move, nothing sent.
  QMimeData blank;
  blank.setData(ryn::qtui::kPreparationIdsMimeType, "\n\n");
  const DropOutcome out = send_drop(list->viewport(), &blank, QPoint(20, 20));
  EXPECT_TRUE(out.drop);
  EXPECT_EQ(moves.size(), 4u);
  EXPECT_EQ(list_ids(), before);
}

TEST_F(PreparationSelectionTest, CardDragCarriesTheSelectionOrThePressedRow) {
  build(true, {prep_row("file:3", "file", "A"), prep_row("file:4", "file", "B"), prep_row("file:5", "file", "C")});
  window->select_preparation_row("file:3", Qt::NoModifier);
  window->select_preparation_row("file:4", Qt::ControlModifier);
  ASSERT_EQ(window->selected_preparation_ids(), (std::vector<std::string>{"file:3", "file:4"}));
  // Holds copies, because the mime data goes away with its drag object.
  struct Dragged {
    QByteArray payload;
    QStringList formats;
  };
  std::vector<Dragged> drags;
  // Offscreen, a drag ends at once without a drop; the drag object stays until the event loop
  // deletes it, so its data can be read right after the move that started it.
  const auto drag_card = [&](const char* id) {
    QWidget* c = card(id);
    QTest::mousePress(c, Qt::LeftButton, Qt::NoModifier, QPoint(90, 12));
    // Goes 2 pixels beyond the start distance, so the movement counts as a drag and not as an
    // unsteady click.
    QTest::mouseMove(c, QPoint(90, 12 + QApplication::startDragDistance() + 2));
    if (auto* drag = list->findChild<QDrag*>()) {
      drags.push_back({drag->mimeData()->data(ryn::qtui::kPreparationIdsMimeType), drag->mimeData()->formats()});
    }
    QApplication::processEvents();
    // processEvents() alone can leave deferred deletions pending. They are flushed here, or
    // findChild could return the previous drag for the next card.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  };
  // file:4 is part of the selection, so both selected rows travel; file:5 is not, so it travels
  // alone and the selection stays as it was.
  drag_card("file:4");
  drag_card("file:5");
  // A drag that never started adds no entry, so this stops the test before the indexing below.
  ASSERT_EQ(drags.size(), 2u);
  // Spelled out instead of using the constant, so a changed format name is noticed; it must also
  // be the only format offered.
  EXPECT_EQ(drags[0].formats, QStringList{"application/x-qelvo-preparation-ids"});
  EXPECT_EQ(drags[0].payload, QByteArray("file:3\nfile:4"));
  EXPECT_EQ(drags[1].payload, QByteArray("file:5"));
  EXPECT_EQ(window->selected_preparation_ids(), (std::vector<std::string>{"file:3", "file:4"}));
  EXPECT_EQ(list_ids(), (std::vector<std::string>{"file:3", "file:4", "file:5"}));

  // The payload dropped back on the list is the move the runtime is asked for.
  QMimeData data;
  data.setData(ryn::qtui::kPreparationIdsMimeType, drags[0].payload);
  send_drop(list->viewport(), &data, list->visualItemRect(window->find_preparation_item("file:5")).center());
  ASSERT_EQ(moves.size(), 1u);
  EXPECT_EQ(moves[0].first, (std::vector<std::string>{"file:3", "file:4"}));
  EXPECT_EQ(moves[0].second, "file:5");
}

TEST_F(PreparationSelectionTest, AccessiblePressActions) {
  build();
  // Accessibility is a process-wide switch, so it is turned off again at the end of the test.
  QAccessible::setActive(true);
  ryn::qtui::PreparationSizeActionLabel* size = nullptr;
  for (QLabel* label : card("file:4")->findChildren<QLabel*>()) {
    if (auto* action = dynamic_cast<ryn::qtui::PreparationSizeActionLabel*>(label)) size = action;
  }
  ASSERT_NE(size, nullptr);
  // Qt keeps and owns this interface, so it is not deleted here, unlike list_face below, which is
  // a local object.
  QAccessibleInterface* face = QAccessible::queryAccessibleInterface(size);
  ASSERT_NE(face, nullptr);
  ASSERT_NE(face->actionInterface(), nullptr);
  EXPECT_EQ(face->role(), QAccessible::PushButton);
  // value(0) gives an empty string for an empty list, so a missing action fails the comparison
  // instead of reading out of range.
  EXPECT_EQ(face->actionInterface()->actionNames().value(0), QAccessibleActionInterface::pressAction());
  EXPECT_EQ(face->actionInterface()->keyBindingsForAction(QAccessibleActionInterface::pressAction()),
            QStringList{QKeySequence(Qt::Key_Return).toString(QKeySequence::NativeText)});
  // Pressing the label edits its own row: nothing was selected beforehand, and the command still
  // names file:4.
  face->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  EXPECT_EQ(texts, std::vector<std::string>{"file:4 edit_size"});

  // The list's press action depends on the selected row: offered for a file, inside a nest or not,
  // and absent for the nest itself.
  ryn::qtui::PreparationListAccessible list_face(list);
  window->select_preparation_row("file:1", Qt::NoModifier);
  EXPECT_EQ(list_face.actionNames().value(0), QAccessibleActionInterface::pressAction());
  window->select_preparation_row("nest:2", Qt::NoModifier);
  EXPECT_FALSE(list_face.actionNames().contains(QAccessibleActionInterface::pressAction()));
  window->select_preparation_row("nestfile:2:3", Qt::NoModifier);
  EXPECT_EQ(list_face.actionNames().value(0), QAccessibleActionInterface::pressAction());
  // Drops the label's command from above, so the comparison sees just the one sent through the
  // list for the currently selected row.
  texts.clear();
  list_face.doAction(QAccessibleActionInterface::pressAction());
  EXPECT_EQ(texts, std::vector<std::string>{"nestfile:2:3 edit_size"});
  QAccessible::setActive(false);
}

}  // namespace
