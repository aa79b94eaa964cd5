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

struct MenuCall {
  std::string clicked;
  std::vector<std::string> ids;
  int x = 0;
  int y = 0;
};

class PreparationSelectionTest : public qelvo_test::MainWindowTest {
 protected:
  void build(bool with_menu_slot = true) {
    rows = {prep_row("file:1", "file", "A"), prep_row("nest:2", "nest", "N"),
            prep_row("nestfile:2:3", "nest_file", "B", "nest:2"), prep_row("file:4", "file", "C")};
    auto callbacks = callbacks_with_runtime();
    callbacks.select_preparation_rows = [this](std::vector<std::string> ids, ryn::qtui::NativeWindowId) {
      selections.push_back(ids);
    };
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
    snapshot.preparation_rows = rows;
    runtime->next = snapshot;
    window = std::make_unique<QtMainWindowPreview>(MainWindowSnapshot{}, std::move(callbacks));
    window->apply_main_window_snapshot(snapshot);
    window->show();
    QApplication::processEvents();
    QTest::qWait(10);
    list = window->preparation_list();
  }

  QWidget* card(const char* id) { return list->itemWidget(window->find_preparation_item(id)); }
  static QPoint body(QWidget*) { return QPoint(90, 12); }

  void send_drop(QWidget* target, QMimeData* data, QPoint pos, bool* accepted_enter = nullptr) {
    QDragEnterEvent enter(pos, Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    if (accepted_enter != nullptr) *accepted_enter = enter.isAccepted();
    QDropEvent drop(QPointF(pos), Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
  }

  std::vector<PreparationRow> rows;
  MainWindowSnapshot snapshot;
  std::vector<std::vector<std::string>> selections;
  std::vector<MenuCall> menus;
  std::vector<std::string> texts;
  std::vector<std::vector<std::string>> imports;
  std::vector<std::pair<std::vector<std::string>, std::string>> moves;
  std::unique_ptr<QtMainWindowPreview> window;
  ryn::qtui::PreparationListWidget* list = nullptr;
};

TEST_F(PreparationSelectionTest, ClicksReportTheSelectionInOrderAndSnapshotsReportNothing) {
  build();
  QTest::mouseClick(card("file:4"), Qt::LeftButton, Qt::NoModifier, body(card("file:4")));
  QTest::qWait(QApplication::doubleClickInterval() + 20);
  QTest::mouseClick(card("file:1"), Qt::LeftButton, Qt::ControlModifier, body(card("file:1")));
  ASSERT_GE(selections.size(), 2u);
  EXPECT_EQ(selections.front(), std::vector<std::string>{"file:4"});
  EXPECT_EQ(selections.back(), (std::vector<std::string>{"file:4", "file:1"}));
  QTest::mouseClick(card("nestfile:2:3"), Qt::LeftButton, Qt::ShiftModifier, body(card("nestfile:2:3")));
  std::vector<std::string> range = selections.back();
  std::sort(range.begin(), range.end());
  EXPECT_EQ(range, (std::vector<std::string>{"file:1", "nest:2", "nestfile:2:3"}));

  selections.clear();
  MainWindowSnapshot again = snapshot;
  again.selected_preparation_ids = {"file:4"};
  window->apply_main_window_snapshot(again);
  window->apply_main_window_snapshot(again);
  EXPECT_EQ(window->selected_preparation_ids(), std::vector<std::string>{"file:4"});
  EXPECT_TRUE(selections.empty());
}

TEST_F(PreparationSelectionTest, RightClicksSelectForTheMenuAndPassEveryId) {
  build();
  QTest::mouseClick(card("file:4"), Qt::RightButton, Qt::NoModifier, body(card("file:4")));
  ASSERT_EQ(menus.size(), 1u);
  EXPECT_EQ(menus[0].clicked, "file:4");
  EXPECT_EQ(menus[0].ids, std::vector<std::string>{"file:4"});
  EXPECT_EQ(window->selected_preparation_ids(), std::vector<std::string>{"file:4"});

  window->select_preparation_row("file:1", Qt::ControlModifier);
  QTest::mouseClick(card("file:1"), Qt::RightButton, Qt::NoModifier, body(card("file:1")));
  ASSERT_EQ(menus.size(), 2u);
  EXPECT_EQ(menus[1].clicked, "file:1");
  std::vector<std::string> ids = menus[1].ids;
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"file:1", "file:4"}));
  // Anchored at the item's centre, in global logical pixels times the ratio (1 here).
  QListWidgetItem* item = window->find_preparation_item("file:1");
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
  if (const char* scaled = std::getenv("QELVO_TEST_SCALED_SCREEN"); scaled != nullptr && *scaled == '1') {
    ASSERT_DOUBLE_EQ(ratio, 1.5) << "the scaled-screen entry runs on a screen of ratio 1.5";
  } else {
    ASSERT_DOUBLE_EQ(ratio, 1.0);
  }
  QListWidgetItem* item = window->find_preparation_item("file:4");
  ASSERT_NE(item, nullptr);
  const QPoint centre_in_window =
      list->viewport()->mapTo(window.get(), list->visualItemRect(item).center()) + window->geometry().topLeft() -
      window->pos();
  struct Case {
    QPoint anchor;    // where the card's centre is moved to, global logical pixels
    QPoint expected;  // what slot 4 receives on this screen
  };
  const QPoint outside = screen->geometry().bottomRight() + QPoint(400, 300);
  const Case cases[] = {
      {{100, 200}, {static_cast<int>(std::lround(100 * ratio)), static_cast<int>(std::lround(200 * ratio))}},
      {{101, 203}, {static_cast<int>(std::lround(101 * ratio)), static_cast<int>(std::lround(203 * ratio))}},
      {outside, outside},
  };
  if (ratio == 1.5) {
    EXPECT_EQ(cases[0].expected, QPoint(150, 300));
    EXPECT_EQ(cases[1].expected, QPoint(152, 305));  // 151.5 and 304.5 round up
  }
  for (const Case& c : cases) {
    const auto anchor = [&] { return list->viewport()->mapToGlobal(list->visualItemRect(item).center()); };
    window->move(c.anchor - centre_in_window);
    // The platform may place the frame apart from the asked position: correct by what it did.
    for (int tries = 0; tries < 3 && anchor() != c.anchor; ++tries) {
      QApplication::processEvents();
      window->move(window->pos() + c.anchor - anchor());
      QApplication::processEvents();
    }
    ASSERT_EQ(anchor(), c.anchor);
    menus.clear();
    QTest::mouseClick(card("file:4"), Qt::RightButton, Qt::NoModifier, body(card("file:4")));
    ASSERT_EQ(menus.size(), 1u);
    EXPECT_EQ(QPoint(menus[0].x, menus[0].y), c.expected) << c.anchor.x() << "," << c.anchor.y();
  }
}

TEST_F(PreparationSelectionTest, ShiftF10WithNothingSelectedOpensTheMenuAtTheFirstCard) {
  build();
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
  for (QFrame* frame : window->findChildren<QFrame*>("mainPanel")) {
    if (frame->property("qelvoPanelName").toString() == "previewPanel") preview = frame;
  }
  ASSERT_NE(preview, nullptr);
  QMimeData files;
  files.setUrls({QUrl::fromLocalFile("/tmp/a b.png"), QUrl::fromLocalFile("/tmp/c.tif"),
                 QUrl::fromLocalFile("/tmp/ünï.pdf"), QUrl::fromLocalFile("/tmp/folder")});
  QStringList log_texts;
  auto* log = window->findChild<QPlainTextEdit*>("logView");
  QObject::connect(log, &QPlainTextEdit::textChanged, [&] { log_texts << log->toPlainText(); });
  bool accepted = false;
  send_drop(preview, &files, QPoint(20, 20), &accepted);
  EXPECT_TRUE(accepted);
  ASSERT_EQ(imports.size(), 1u);
  EXPECT_EQ(imports[0], (std::vector<std::string>{"/tmp/a b.png", "/tmp/c.tif", "/tmp/ünï.pdf", "/tmp/folder"}));
  // The line shows until the refresh puts the runtime's own log back.
  EXPECT_TRUE(std::any_of(log_texts.begin(), log_texts.end(),
                          [](const QString& text) { return text.endsWith("Dropped 4 path(s) into QELVO."); }));

  QMimeData web;
  web.setUrls({QUrl("https://example.org/a.png")});
  send_drop(preview, &web, QPoint(20, 20), &accepted);
  EXPECT_FALSE(accepted);
  std::unique_ptr<QMimeData> ids(ryn::qtui::make_preparation_mime_data({"file:1"}));
  send_drop(preview, ids.get(), QPoint(20, 20), &accepted);
  EXPECT_FALSE(accepted);
  EXPECT_EQ(imports.size(), 1u);
  EXPECT_TRUE(moves.empty());

  std::unique_ptr<QMimeData> both(ryn::qtui::make_preparation_mime_data({"file:1"}));
  both->setUrls({QUrl::fromLocalFile("/tmp/x.png")});
  send_drop(list->viewport(), both.get(), QPoint(20, 20));
  EXPECT_EQ(imports.size(), 2u);
  EXPECT_TRUE(moves.empty());
}

TEST_F(PreparationSelectionTest, RowDropsSendIdsAndTargets) {
  build();
  const auto drop_on = [&](const char* id, const QByteArray& payload) {
    QMimeData data;
    data.setData(ryn::qtui::kPreparationIdsMimeType, payload);
    QPoint pos(20, list->viewport()->height() - 3);
    if (id != nullptr) pos = list->visualItemRect(window->find_preparation_item(id)).center();
    send_drop(list->viewport(), &data, pos);
  };
  drop_on("nestfile:2:3", "file:1\nfile:4");
  drop_on("nest:2", "file:1");
  drop_on(nullptr, "\nnestfile:2:3\n\n");
  ASSERT_EQ(moves.size(), 3u);
  EXPECT_EQ(moves[0], (std::pair<std::vector<std::string>, std::string>{{"file:1", "file:4"}, "nest:2"}));
  EXPECT_EQ(moves[1], (std::pair<std::vector<std::string>, std::string>{{"file:1"}, "nest:2"}));
  EXPECT_EQ(moves[2], (std::pair<std::vector<std::string>, std::string>{{"nestfile:2:3"}, ""}));
  EXPECT_EQ(list->count(), 5);
}

TEST_F(PreparationSelectionTest, CardDragCarriesTheSelectionOrThePressedRow) {
  build();
  window->select_preparation_row("file:1", Qt::NoModifier);
  window->select_preparation_row("file:4", Qt::ControlModifier);
  std::vector<QByteArray> payloads;
  // Offscreen, a drag ends at once without a drop; the drag object stays until the event loop
  // deletes it, so its data can be read right after the move that started it.
  const auto drag_card = [&](const char* id) {
    QWidget* c = card(id);
    QTest::mousePress(c, Qt::LeftButton, Qt::NoModifier, QPoint(90, 12));
    QTest::mouseMove(c, QPoint(90, 12 + QApplication::startDragDistance() + 2));
    if (auto* drag = list->findChild<QDrag*>()) {
      payloads.push_back(drag->mimeData()->data(ryn::qtui::kPreparationIdsMimeType));
    }
    QTest::mouseRelease(c, Qt::LeftButton, Qt::NoModifier, QPoint(90, 30));
    QApplication::processEvents();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  };
  drag_card("file:4");
  drag_card("nest:2");
  ASSERT_EQ(payloads.size(), 2u);
  EXPECT_TRUE(payloads[0] == "file:1\nfile:4" || payloads[0] == "file:4\nfile:1") << payloads[0].toStdString();
  EXPECT_EQ(payloads[1], "nest:2");
  EXPECT_EQ(list->count(), 5);
}

TEST_F(PreparationSelectionTest, AccessiblePressActions) {
  build();
  QAccessible::setActive(true);
  ryn::qtui::PreparationSizeActionLabel* size = nullptr;
  for (QLabel* label : card("file:4")->findChildren<QLabel*>()) {
    if (auto* action = dynamic_cast<ryn::qtui::PreparationSizeActionLabel*>(label)) size = action;
  }
  ASSERT_NE(size, nullptr);
  QAccessibleInterface* face = QAccessible::queryAccessibleInterface(size);
  ASSERT_NE(face, nullptr);
  ASSERT_NE(face->actionInterface(), nullptr);
  EXPECT_EQ(face->role(), QAccessible::PushButton);
  EXPECT_EQ(face->actionInterface()->actionNames().value(0), QAccessibleActionInterface::pressAction());
  EXPECT_EQ(face->actionInterface()->keyBindingsForAction(QAccessibleActionInterface::pressAction()),
            QStringList{QKeySequence(Qt::Key_Return).toString(QKeySequence::NativeText)});
  face->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  EXPECT_EQ(texts, std::vector<std::string>{"file:4 edit_size"});

  ryn::qtui::PreparationListAccessible list_face(list);
  window->select_preparation_row("nest:2", Qt::NoModifier);
  EXPECT_FALSE(list_face.actionNames().contains(QAccessibleActionInterface::pressAction()));
  window->select_preparation_row("nestfile:2:3", Qt::NoModifier);
  EXPECT_EQ(list_face.actionNames().value(0), QAccessibleActionInterface::pressAction());
  texts.clear();
  list_face.doAction(QAccessibleActionInterface::pressAction());
  EXPECT_EQ(texts, std::vector<std::string>{"nestfile:2:3 edit_size"});
  QAccessible::setActive(false);
}

}  // namespace
