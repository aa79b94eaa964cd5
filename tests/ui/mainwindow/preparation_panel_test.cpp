// The preparation panel: items, cards, reuse by signature, looks, quantities and card actions.

#include <QAbstractButton>
#include <QDrag>
#include <QApplication>
#include <QHelpEvent>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QSplitter>
#include <QToolButton>
#include <QToolTip>

#include <QtTest/QTest>

#include <algorithm>
#include <functional>
#include <iterator>
#include <vector>

#include "preparation_test_support.h"
#include "ui/mainwindow/main_window.h"
#include "ui/mainwindow/preparation_widgets.h"

namespace {

using qelvo_test::card_at;
using qelvo_test::prep_row;
using ryn::qtui::MainWindowSnapshot;
using ryn::qtui::PreparationRow;
using ryn::qtui::QtMainWindowPreview;

constexpr const char* kArtwork = "/usr/share/openclipart/png/shapes/jigsaw/jigsaw_blue_12.png";

std::vector<PreparationRow> four_rows() {
  PreparationRow a = prep_row("file:1", "file", "A");
  PreparationRow n = prep_row("nest:2", "nest", "N");
  PreparationRow b = prep_row("nestfile:2:3", "nest_file", "B", "nest:2");
  PreparationRow c = prep_row("file:4", "file", "C");
  return {a, n, b, c};
}

struct TextCall {
  std::string id;
  std::string text;
};

class PreparationPanelTest : public qelvo_test::MainWindowTest {
 protected:
  std::unique_ptr<QtMainWindowPreview> make_window(const std::vector<PreparationRow>& rows) {
    auto callbacks = callbacks_with_runtime();
    callbacks.run_text_command = [this](std::string id, std::string text, ryn::qtui::NativeWindowId) {
      texts.push_back({id, text});
    };
    callbacks.select_preparation_rows = [this](std::vector<std::string> ids, ryn::qtui::NativeWindowId) {
      selections.push_back(ids);
    };
    MainWindowSnapshot snapshot;
    snapshot.preparation_rows = rows;
    runtime->next = snapshot;
    auto window = std::make_unique<QtMainWindowPreview>(MainWindowSnapshot{}, std::move(callbacks));
    window->apply_main_window_snapshot(snapshot);
    window->show();
    QApplication::processEvents();
    list = window->preparation_list();
    return window;
  }

  QWidget* card(const char* id) {
    QListWidgetItem* item = window->find_preparation_item(id);
    return item == nullptr ? nullptr : list->itemWidget(item);
  }

  // The 1 ms commit timer has fired (waits up to ten seconds on a busy machine).
  void wait_for_commit() {
    auto* timer = window->findChild<QTimer*>("quantityCommitTimer");
    EXPECT_TRUE(QTest::qWaitFor([timer] { return !timer->isActive(); }, 10000));
    QApplication::processEvents();
  }

  std::vector<std::string> sent_texts() const {
    std::vector<std::string> out;
    for (const TextCall& call : texts) out.push_back(call.id + " " + call.text);
    return out;
  }

  std::vector<TextCall> texts;
  std::vector<std::vector<std::string>> selections;
  std::unique_ptr<QtMainWindowPreview> window;
  QListWidget* list = nullptr;
};

TEST_F(PreparationPanelTest, ItemsRolesPropertiesAndDescriptions) {
  window = make_window(four_rows());
  ASSERT_EQ(list->count(), 5);
  const char* ids[] = {"file:1", "nest:2", "nestfile:2:3", "", "file:4"};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(list->item(i)->data(Qt::UserRole).toString(), ids[i]) << i;
  EXPECT_EQ(list->item(3)->flags(), Qt::NoItemFlags);
  EXPECT_EQ(list->item(3)->sizeHint(), QSize(0, 10));
  QLabel* header = nullptr;
  for (QLabel* label : window->findChildren<QLabel*>("sectionTitle")) {
    if (label->text().startsWith("FILES")) header = label;
  }
  ASSERT_NE(header, nullptr);
  EXPECT_EQ(header->text(), "FILES (2)  |  NESTS (1)");

  QListWidgetItem* b = list->item(2);
  EXPECT_EQ(b->data(256).toString(), "nestfile:2:3");
  EXPECT_EQ(b->data(257).toString(), "B");
  EXPECT_EQ(b->data(258).toString(), "nest_file");
  EXPECT_EQ(b->data(259).toString(), "nest:2");
  EXPECT_EQ(b->data(260).toString(), "/work/images/B.png");
  EXPECT_EQ(b->data(261).toInt(), 1);
  EXPECT_EQ(b->data(262).toInt(), 0);
  EXPECT_EQ(b->data(263).toString(), "");
  EXPECT_EQ(b->sizeHint(), QSize(0, 60));
  EXPECT_EQ(list->item(1)->sizeHint(), QSize(0, 76));
  EXPECT_EQ(list->item(0)->sizeHint(), QSize(0, 66));
  EXPECT_EQ(list->item(0)->text(), "A | quantity 1 | /work/images/A.png");

  QWidget* a = card_at(list, 0);
  EXPECT_EQ(a->objectName(), "prepCard");
  EXPECT_EQ(a->property("rowId").toString(), "file:1");
  EXPECT_EQ(a->property("rowKind").toString(), "file");
  EXPECT_EQ(a->property("rowTitle").toString(), "A");
  EXPECT_EQ(a->property("rowSubtitle").toString(), "/work/images/A.png");
  EXPECT_EQ(a->property("rowQuantity").toInt(), 1);
  EXPECT_FALSE(a->property("fitError").toBool());
  EXPECT_EQ(a->accessibleName(), "Preparation row A");
  EXPECT_EQ(a->findChild<QSpinBox*>("prepQtySpin")->accessibleDescription(),
            "qelvo-prep-state|id=file:1|kind=file|title=A|path=/work/images/A.png|quantity=1|selected=false|unplaced=0");
  EXPECT_EQ(a->accessibleDescription(),
            "qelvo-prep-state|id=file:1|kind=file|title=A|path=/work/images/A.png|quantity=1|selected=false|unplaced=0");
  // After a selection change the card carries the six-field form.
  window->select_preparation_row("file:1", Qt::NoModifier);
  EXPECT_EQ(a->accessibleDescription(),
            "qelvo-prep-state|id=file:1|kind=file|title=A|path=/work/images/A.png|quantity=1|selected=true");
  EXPECT_EQ(card_at(list, 1)->findChild<QToolButton*>("prepDeleteButton")->accessibleDescription(),
            "qelvo-prep-action|action=delete|id=nest:2|title=N");
}

TEST_F(PreparationPanelTest, CardsAreReusedBySignature) {
  std::vector<PreparationRow> rows = four_rows();
  window = make_window(rows);
  const int built = window->cards_built();
  MainWindowSnapshot snapshot;
  snapshot.preparation_rows = rows;
  window->apply_main_window_snapshot(snapshot);
  EXPECT_EQ(window->cards_built(), built);
  EXPECT_FALSE(window->last_apply_report().preparation_applied);

  QWidget* kept = card_at(list, 0);
  snapshot.preparation_rows[1].title = "N2";
  window->apply_main_window_snapshot(snapshot);
  EXPECT_EQ(window->cards_built(), built + 1);
  EXPECT_EQ(card_at(list, 0), kept);
  EXPECT_EQ(list->item(1)->data(257).toString(), "N2");

  snapshot.preparation_rows.insert(snapshot.preparation_rows.begin(), prep_row("file:9", "file", "Z"));
  window->apply_main_window_snapshot(snapshot);
  EXPECT_EQ(window->cards_built(), built + 1 + 5);
  EXPECT_EQ(list->count(), 6);
}

// A list that grows by blocks (the hot folder's intake) takes each block into the view at once,
// and builds cards only for its first rows and for rows scrolled into view: every card is a
// widget the view places again on each change, so cards for thousands of rows froze the window.
TEST_F(PreparationPanelTest, AGrowingListInsertsBlocksAndBuildsCardsForWhatIsShown) {
  std::vector<PreparationRow> rows;
  for (int i = 0; i < 100; ++i) rows.push_back(prep_row("file:" + std::to_string(i + 1), "file", "F" + std::to_string(i)));
  window = make_window(rows);
  window->resize(1000, 700);
  QApplication::processEvents();
  int inserts = 0;
  QObject scope;  // the connection ends with the body: the window outlives inserts
  QObject::connect(list->model(), &QAbstractItemModel::rowsInserted, &scope, [&inserts] { ++inserts; });
  const int built = window->cards_built();
  EXPECT_LT(built, 100);
  EXPECT_NE(card_at(list, 0), nullptr);
  EXPECT_EQ(card_at(list, 99), nullptr);
  EXPECT_EQ(list->item(99)->data(256).toString(), "file:100");

  MainWindowSnapshot snapshot;
  snapshot.preparation_rows = rows;
  for (int block = 0; block < 3; ++block) {
    for (int i = 0; i < 100; ++i) {
      const int n = 100 * (block + 1) + i + 1;
      snapshot.preparation_rows.push_back(prep_row("file:" + std::to_string(n), "file", "F" + std::to_string(n)));
    }
    window->apply_main_window_snapshot(snapshot);
    QApplication::processEvents();
  }
  // The window's own refreshes (a selection asks for one) fetch the grown list too.
  runtime->next = snapshot;
  EXPECT_EQ(inserts, 3);
  ASSERT_EQ(list->count(), 400);
  EXPECT_EQ(list->item(399)->data(256).toString(), "file:400");
  const int after_blocks = window->cards_built();
  EXPECT_LT(after_blocks - built, 40) << "cards of rows nobody has seen were built";

  // Scrolled to the end, the rows shown get their cards, fitted to the list, with their state.
  list->item(399)->setSelected(true);
  list->scrollToBottom();
  QApplication::processEvents();
  QApplication::processEvents();
  QWidget* last = card_at(list, 399);
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->objectName(), "prepCard");
  EXPECT_EQ(last->property("rowId").toString(), "file:400");
  EXPECT_TRUE(last->property("selected").toBool());
  EXPECT_EQ(last->width(), list->viewport()->width());
  EXPECT_EQ(card_at(list, 200), nullptr);

  // A changed row whose card waits gets the new row when it is finally shown.
  snapshot.preparation_rows[250].title = "renamed";
  runtime->next = snapshot;
  window->apply_main_window_snapshot(snapshot);
  list->scrollToItem(list->item(250));
  QApplication::processEvents();
  QApplication::processEvents();
  ASSERT_NE(card_at(list, 250), nullptr);
  EXPECT_EQ(card_at(list, 250)->property("rowTitle").toString(), "renamed");
}

// A refresh that brings many rows builds only a few new cards (each takes milliseconds; the
// first refresh of a drop built dozens and was the longest frame); the cards of the list's first
// rows and of what is shown follow a few per pass of the event loop, each at its own row, and
// rows nobody has seen still get none.
TEST_F(PreparationPanelTest, ARefreshBuildsAFewNewCardsAndTheRestFollowPassByPass) {
  window = make_window({});
  window->resize(1000, 700);
  QApplication::processEvents();
  MainWindowSnapshot snapshot;
  for (int i = 0; i < 200; ++i) {
    snapshot.preparation_rows.push_back(prep_row("file:" + std::to_string(i + 1), "file", "F" + std::to_string(i)));
  }
  // The cards the apply builds, then those of each of 40 passes of the event loop after it.
  const auto cards_per_pass = [&](const std::function<void()>& after_apply) {
    runtime->next = snapshot;
    int built = window->cards_built();
    window->apply_main_window_snapshot(snapshot);
    std::vector<int> per_pass = {window->cards_built() - built};
    after_apply();
    for (int pass = 0; pass < 40; ++pass) {
      built = window->cards_built();
      QApplication::processEvents();
      per_pass.push_back(window->cards_built() - built);
    }
    for (const int cards : per_pass) EXPECT_LE(cards, 6);
    EXPECT_EQ(per_pass.back(), 0) << "no pass is asked for once the cards shown are built";
  };
  cards_per_pass([&] {
    ASSERT_EQ(list->count(), 200);
    EXPECT_NE(card_at(list, 0), nullptr) << "the first rows show their cards at once";
  });
  for (int i = 0; i < 48; ++i) {
    ASSERT_NE(card_at(list, i), nullptr) << "row " << i;
    EXPECT_EQ(card_at(list, i)->property("rowId").toString(), QString("file:%1").arg(i + 1));
  }
  EXPECT_EQ(card_at(list, 199), nullptr);

  // Every row changed at once (a batch whose files were all read): the cards already built are
  // built again a few a pass as well, each showing its old content until then.
  for (PreparationRow& row : snapshot.preparation_rows) row.title += " read";
  cards_per_pass([&] {
    EXPECT_EQ(list->item(47)->data(257).toString(), "F47 read") << "the item takes the row at once";
  });
  for (int i = 0; i < 48; ++i) {
    EXPECT_EQ(card_at(list, i)->property("rowTitle").toString(), QString("F%1 read").arg(i)) << "row " << i;
  }
}

// A refresh of a list with a nest (and so a separator before the loose files) builds again only
// the cards of the rows that changed, at their places, and those of the rows it appends.
TEST_F(PreparationPanelTest, ARefreshBuildsOnlyTheCardsOfChangedAndAddedRows) {
  std::vector<PreparationRow> rows = four_rows();
  for (int i = 5; i < 30; ++i) rows.push_back(prep_row("file:" + std::to_string(i), "file", "F" + std::to_string(i)));
  window = make_window(rows);
  MainWindowSnapshot snapshot;
  snapshot.preparation_rows = rows;
  const auto updates_after = [&](const char* what) {
    SCOPED_TRACE(what);
    runtime->next = snapshot;
    const int before = window->card_updates();
    window->apply_main_window_snapshot(snapshot);
    QApplication::processEvents();
    return window->card_updates() - before;
  };
  EXPECT_EQ(updates_after("nothing changed"), 0);
  snapshot.preparation_rows[20].title = "renamed";
  EXPECT_EQ(updates_after("one row changed"), 1);
  EXPECT_EQ(card_at(list, 21)->property("rowTitle").toString(), "renamed");  // after the separator
  snapshot.preparation_rows[2].title = "member renamed";
  snapshot.preparation_rows.push_back(prep_row("file:30", "file", "F30"));
  EXPECT_EQ(updates_after("one changed, one added"), 2);
  ASSERT_EQ(list->count(), static_cast<int>(snapshot.preparation_rows.size()) + 1);
  EXPECT_EQ(list->item(list->count() - 1)->data(256).toString(), "file:30");
  // A row gone from the middle: the list is made again.
  snapshot.preparation_rows.erase(snapshot.preparation_rows.begin() + 10);
  EXPECT_EQ(updates_after("a row removed"), static_cast<int>(snapshot.preparation_rows.size()));
}

// A file name holding bidirectional controls (an override that shows "n05_abc\u202edef.png" as
// "n05_abcgnp.fed", isolates, marks) reaches none of the list's texts: the item's text and tool
// tip, the card's path line and its tool tip show the name as the file stores it, for a file, a
// nest and a nest's member, with or without a size text.
TEST_F(PreparationPanelTest, NoBidirectionalControlOfAPathReachesTheListsTextsOrToolTips) {
  const std::string controls[] = {"\u202e", "\u202a", "\u202b", "\u202c", "\u202d",
                                  "\u2066", "\u2067", "\u2068", "\u2069", "\u200e", "\u200f"};
  std::string name = "/work/images/n05_abc";
  for (const std::string& control : controls) name += control + "x";
  name += "def.png";
  std::string shown = "/work/images/n05_abc";
  for (std::size_t i = 0; i < std::size(controls); ++i) shown += "x";
  shown += "def.png";
  std::vector<PreparationRow> rows = four_rows();
  for (PreparationRow& row : rows) row.subtitle = name;
  rows[0].size_text.clear();  // the card's path line shows the path then
  window = make_window(rows);
  wait_for_commit();
  const std::vector<QChar::Direction> reordering = {QChar::DirLRE, QChar::DirLRO, QChar::DirRLE, QChar::DirRLO,
                                                    QChar::DirPDF, QChar::DirLRI, QChar::DirRLI, QChar::DirFSI,
                                                    QChar::DirPDI};
  const auto clean = [&](const QString& text) {
    for (const QChar c : text) {
      if (std::count(reordering.begin(), reordering.end(), c.direction()) != 0 || c.unicode() == 0x200e ||
          c.unicode() == 0x200f) {
        return false;
      }
    }
    return true;
  };
  for (const char* id : {"file:1", "nest:2", "nestfile:2:3", "file:4"}) {
    SCOPED_TRACE(id);
    QListWidgetItem* item = window->find_preparation_item(id);
    ASSERT_NE(item, nullptr);
    EXPECT_TRUE(item->toolTip().startsWith(QString::fromStdString(shown))) << item->toolTip().toStdString();
    EXPECT_TRUE(clean(item->toolTip())) << item->toolTip().toStdString();
    EXPECT_TRUE(clean(item->text())) << item->text().toStdString();
    EXPECT_TRUE(item->text().endsWith(QString::fromStdString(shown))) << item->text().toStdString();
  }
  const QLabel* meta = card("file:1")->findChild<QLabel*>("prepMeta");
  ASSERT_NE(meta, nullptr);
  EXPECT_EQ(meta->text().toStdString(), shown);
  EXPECT_EQ(meta->toolTip().toStdString(), shown);
}

TEST_F(PreparationPanelTest, CardColoursThumbnailAndBadges) {
  if (!std::filesystem::exists(kArtwork)) GTEST_SKIP() << kArtwork << " missing: install openclipart-png";
  std::vector<PreparationRow> rows = four_rows();
  rows[0].thumbnail = qelvo_test::preview_image_from_file(kArtwork);
  rows[0].thumbnail_width_px = rows[0].thumbnail.width;
  rows[0].thumbnail_height_px = rows[0].thumbnail.height;
  rows[0].dpi_text = "300 dpi";
  rows[0].dpi_band_key = "dpi:300";
  rows[0].has_alpha = true;
  rows[0].crop_active = true;
  PreparationRow unplaced = prep_row("nest:5", "nest", "Too big");
  unplaced.unplaced_count = 2;
  unplaced.unplaced_text = "B.png";
  rows.push_back(unplaced);
  rows[3].thumbnail.width = 4;
  rows[3].thumbnail.height = 4;
  rows[3].thumbnail.stride = 16;
  rows[3].thumbnail.pixels.assign(15, 0xFFFFFFFFu);  // short: no picture
  window = make_window(rows);
  window->resize(1200, 700);
  QApplication::processEvents();
  wait_for_commit();

  const auto background = [&](const char* id) {
    QWidget* c = card(id);
    const QImage image = c->grab().toImage();
    return image.pixelColor(c->width() / 2, 3).name();
  };
  EXPECT_EQ(background("nest:2"), "#242a31");
  EXPECT_EQ(background("nestfile:2:3"), "#1d2228");
  EXPECT_EQ(background("file:1"), "#171b20");
  EXPECT_EQ(background("nest:5"), "#3a2027");
  QLabel* fit = card("nest:5")->findChild<QLabel*>("fitBadge");
  ASSERT_NE(fit, nullptr);
  EXPECT_EQ(fit->text(), "does not fit");
  EXPECT_EQ(fit->property("badgeColor").value<QColor>(), QColor(224, 82, 95, 220));
  EXPECT_EQ(window->find_preparation_item("nest:5")->toolTip(), "/work/images/Too big.png\nNot all items fit: B.png");
  EXPECT_TRUE(card("nest:5")->property("fitError").toBool());
  EXPECT_EQ(window->find_preparation_item("nest:5")->data(262).toInt(), 2);
  EXPECT_EQ(window->find_preparation_item("nest:5")->data(263).toString(), "B.png");
  {
    // The badge is drawn red: rgba(224,82,95,220) over the card's #3a2027.
    const QImage grab = card("nest:5")->grab().toImage();
    const QRect badge(fit->mapTo(card("nest:5"), QPoint(0, 0)), fit->size());
    int red = 0;
    for (int y = badge.top(); y <= badge.bottom(); ++y) {
      for (int x = badge.left(); x <= badge.right(); ++x) {
        const QColor pixel = grab.pixelColor(x, y);
        if (std::abs(pixel.red() - 201) <= 3 && std::abs(pixel.green() - 75) <= 3 && std::abs(pixel.blue() - 87) <= 3) {
          ++red;
        }
      }
    }
    EXPECT_GT(red, badge.width() * badge.height() * 2 / 5) << "of " << badge.width() << " x " << badge.height();
  }

  QLabel* thumb = card("file:1")->findChild<QLabel*>("prepThumb");
  EXPECT_EQ(thumb->size(), QSize(54, 54));
  ASSERT_FALSE(thumb->pixmap().isNull());
  EXPECT_LE(std::max(thumb->pixmap().width(), thumb->pixmap().height()), 54);
  EXPECT_EQ(card("file:4")->findChild<QLabel*>("prepThumb")->text(), "FILE");
  EXPECT_NE(card("file:1")->findChild<QLabel*>("dpiBadge"), nullptr);
  EXPECT_NE(card("file:1")->findChild<QLabel*>("alphaBadge"), nullptr);
  EXPECT_NE(card("file:1")->findChild<QLabel*>("cropBadge"), nullptr);

  window->select_preparation_row("file:4", Qt::NoModifier);
  EXPECT_EQ(background("file:4"), "#2c333b");
  EXPECT_EQ(card("file:4")->accessibleDescription(),
            "qelvo-prep-state|id=file:4|kind=file|title=C|path=/work/images/C.png|quantity=1|selected=true");
  qelvo_test::save_grab_for_review(window->grab().toImage(), "preparation_panel");
}

// A card without a thumbnail says whether its picture is still being read (a large picture takes
// a while) or has none; the card follows the row when the read ends.
TEST_F(PreparationPanelTest, ThumbnailPlaceholderSaysWhenThePictureIsBeingRead) {
  std::vector<PreparationRow> rows = four_rows();
  rows[0].picture_reading = true;  // file:1
  rows[2].picture_reading = true;  // nestfile:2:3
  window = make_window(rows);
  const auto placeholder = [&](const char* id) {
    QWidget* c = card(id);
    const QLabel* thumb = c == nullptr ? nullptr : c->findChild<QLabel*>("prepThumb");
    return thumb == nullptr ? QString("<none>") : thumb->text();
  };
  const struct {
    const char* id;
    const char* text;
  } cases[] = {{"file:1", "Reading\u2026"}, {"nestfile:2:3", "Reading\u2026"}, {"file:4", "FILE"}};
  for (const auto& c : cases) EXPECT_EQ(placeholder(c.id), QString::fromUtf8(c.text)) << c.id;

  rows[0].picture_reading = false;  // the read failed: no picture
  MainWindowSnapshot snapshot;
  snapshot.preparation_rows = rows;
  runtime->next = snapshot;
  window->apply_main_window_snapshot(snapshot);
  QApplication::processEvents();
  EXPECT_EQ(placeholder("file:1"), "FILE");
}

// The tool tip the window shows with the pointer at the middle of `label` on `list` (the event
// goes where Qt sends it: to the widget under the pointer that takes the mouse, then up).
QString tool_tip_over(QListWidget* list, const QWidget* label) {
  QWidget* viewport = list->viewport();
  const QPoint at = label->mapTo(viewport, label->rect().center());
  QWidget* target = viewport->childAt(at);
  if (target == nullptr) target = viewport;
  const QPoint local = target->mapFrom(viewport, at);
  QHelpEvent help(QEvent::ToolTip, local, target->mapToGlobal(local));
  QApplication::sendEvent(target, &help);
  const QString text = QToolTip::text();
  QToolTip::hideText();
  return text;
}

// A card's notes (a picture whose data ends early, a page without preview) are one line, cut at
// the end with an ellipsis where the card is narrow (never mid-word without a sign), and whole in
// the tool tip the card shows with the pointer on them; so is a note on the resolution.
TEST_F(PreparationPanelTest, ANoteOnACardIsCutWithAnEllipsisAndWholeInTheToolTipOverIt) {
  std::vector<PreparationRow> rows = four_rows();
  const std::string picture =
      "picture 10 on page 1 (600 x 800 pixels) ends early: its data gives rows 1 to 300, and rows "
      "301 to 800 print blank";
  const std::string preview = "No preview: the page draws more than a preview holds";
  rows[0].picture_note = picture;
  rows[0].preview_note = preview;
  rows[3].resolution_note = "The resolution the file states, 0 dpi, is none; it is sized at 96 dpi instead.";
  window = make_window(rows);
  window->resize(900, 700);
  QApplication::processEvents();
  for (const auto& [name, words] : {std::pair{"prepPictureNote", picture}, {"prepPreviewNote", preview}}) {
    SCOPED_TRACE(name);
    const auto* note = card("file:1")->findChild<ryn::qtui::PreparationTitleLabel*>(name);
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(note->full_text().toStdString(), words);
    ASSERT_TRUE(QTest::qWaitFor([&] { return note->isVisible() && note->width() > 0; }, 2000));
    EXPECT_TRUE(tool_tip_over(list, note).contains(QString::fromStdString(words)));
  }
  const auto* meta = card("file:4")->findChild<QLabel*>("prepMeta");
  ASSERT_NE(meta, nullptr);
  EXPECT_TRUE(tool_tip_over(list, meta).contains("0 dpi, is none"));
}

TEST_F(PreparationPanelTest, CardsFollowTheListWidth) {
  window = make_window(four_rows());
  window->resize(1600, 800);  // room for every column's minimum width
  auto* splitter = window->horizontal_splitter();
  for (int width : {360, 250, 420}) {
    QList<int> sizes = splitter->sizes();
    const int total = sizes[0] + sizes[1];
    sizes[0] = width;
    sizes[1] = total - width;
    splitter->setSizes(sizes);
    const auto fitted = [&] {
      for (int row = 0; row < list->count(); ++row) {
        QWidget* c = card_at(list, row);
        if (c != nullptr && c->width() != list->viewport()->width()) return false;
      }
      return true;
    };
    EXPECT_TRUE(QTest::qWaitFor(fitted, 2000)) << width;
    EXPECT_EQ(splitter->widget(0)->width(), width);
    // The right-hand controls stay inside the card.
    QWidget* plus = card("file:1")->findChild<QToolButton*>("prepQtyPlus");
    EXPECT_LE(plus->mapTo(card("file:1"), QPoint(plus->width(), 0)).x(), card("file:1")->width()) << width;
  }
}

TEST_F(PreparationPanelTest, PlusAndMinusCommitOnceThroughTheTimer) {
  std::vector<PreparationRow> rows = four_rows();
  rows[3].quantity = 999;
  window = make_window(rows);
  QWidget* a = card("file:1");
  auto* spin = a->findChild<QSpinBox*>("prepQtySpin");
  QTest::mouseClick(a->findChild<QToolButton*>("prepQtyPlus"), Qt::LeftButton);
  EXPECT_EQ(spin->value(), 2);
  EXPECT_TRUE(texts.empty());
  wait_for_commit();
  EXPECT_EQ(sent_texts(), std::vector<std::string>{"file:1 qty_set:2"});

  texts.clear();
  QTest::mouseClick(card("file:4")->findChild<QToolButton*>("prepQtyPlus"), Qt::LeftButton);
  QTest::mouseClick(card("nestfile:2:3")->findChild<QToolButton*>("prepQtyMinus"), Qt::LeftButton);
  wait_for_commit();
  EXPECT_TRUE(texts.empty());

  // Two rows edited before the timer fires: one text per row with its latest value.
  // (Cards are rebuilt by the refresh after a commit: look them up again.)
  QTest::mouseClick(card("file:1")->findChild<QToolButton*>("prepQtyPlus"), Qt::LeftButton);
  QTest::mouseClick(card("file:4")->findChild<QToolButton*>("prepQtyMinus"), Qt::LeftButton);
  QTest::mouseClick(card("file:1")->findChild<QToolButton*>("prepQtyPlus"), Qt::LeftButton);
  wait_for_commit();
  std::vector<std::string> sent = sent_texts();
  std::sort(sent.begin(), sent.end());
  EXPECT_EQ(sent, (std::vector<std::string>{"file:1 qty_set:4", "file:4 qty_set:998"}));
  for (const TextCall& call : texts) {
    EXPECT_NE(call.text, "qty_minus");
    EXPECT_NE(call.text, "qty_plus");
  }
}

TEST_F(PreparationPanelTest, TypedQuantityCommitsAndEnterDoesNotOpenEditSize) {
  window = make_window(four_rows());
  auto* spin = card("file:1")->findChild<QSpinBox*>("prepQtySpin");
  spin->setFocus();
  spin->selectAll();
  QTest::keyClicks(spin, "7");
  QTest::keyClick(spin, Qt::Key_Return);
  wait_for_commit();
  EXPECT_EQ(sent_texts(), std::vector<std::string>{"file:1 qty_set:7"});
  EXPECT_EQ(card("file:1")->property("rowQuantity").toInt(), 7);
}

TEST_F(PreparationPanelTest, DeleteSendsThePendingQuantityFirst) {
  window = make_window(four_rows());
  QWidget* a = card("file:1");
  QTest::mouseClick(a->findChild<QToolButton*>("prepQtyPlus"), Qt::LeftButton);
  QTest::mouseClick(a->findChild<QToolButton*>("prepDeleteButton"), Qt::LeftButton);
  EXPECT_EQ(sent_texts(), (std::vector<std::string>{"file:1 qty_set:2", "file:1 delete"}));
}

TEST_F(PreparationPanelTest, PendingQuantityStaysUntilConfirmedOrMissingFourTimes) {
  std::vector<PreparationRow> rows = four_rows();
  window = make_window(rows);
  window->set_pending_quantity("file:1", 5);
  wait_for_commit();
  MainWindowSnapshot snapshot;
  snapshot.preparation_rows = rows;  // still quantity 1
  window->apply_main_window_snapshot(snapshot);
  EXPECT_EQ(window->pending_quantities().value("file:1"), 5);
  EXPECT_EQ(card("file:1")->findChild<QSpinBox*>("prepQtySpin")->value(), 5);
  snapshot.preparation_rows[0].quantity = 5;
  window->apply_main_window_snapshot(snapshot);
  EXPECT_FALSE(window->pending_quantities().contains("file:1"));

  window->set_pending_quantity("file:4", 3);
  wait_for_commit();
  MainWindowSnapshot without;
  without.preparation_rows = {rows[0], rows[1], rows[2]};
  for (int i = 0; i < 3; ++i) {
    window->apply_main_window_snapshot(without);
    EXPECT_TRUE(window->pending_quantities().contains("file:4")) << i;
  }
  window->apply_main_window_snapshot(without);
  EXPECT_FALSE(window->pending_quantities().contains("file:4"));
}

TEST_F(PreparationPanelTest, RenameToggleEditSizeAndModeButtons) {
  window = make_window(four_rows());
  struct Answer {
    QString text;
    bool sends;
  };
  for (const Answer& answer : {Answer{"  New\tName ", true}, Answer{"N", false}, Answer{"   ", false}}) {
    texts.clear();
    QString title, label;
    qelvo_test::answer_modal([&](QWidget* modal) {
      auto* dialog = qobject_cast<QInputDialog*>(modal);
      ASSERT_NE(dialog, nullptr);
      title = dialog->windowTitle();
      label = dialog->labelText();
      dialog->setTextValue(answer.text);
      dialog->accept();
    });
    QTest::mouseDClick(card("nest:2")->findChild<QLabel*>("prepNestTitle"), Qt::LeftButton);
    EXPECT_EQ(title, "Rename nest");
    EXPECT_EQ(label, "Nest name:");
    EXPECT_EQ(sent_texts(), answer.sends ? std::vector<std::string>{"nest:2 rename_nest:New Name"}
                                         : std::vector<std::string>{})
        << answer.text.toStdString();
  }
  texts.clear();
  QTest::mouseDClick(card("nest:2"), Qt::LeftButton, Qt::NoModifier, QPoint(4, 60));
  QTest::mouseDClick(card("file:1"), Qt::LeftButton, Qt::NoModifier, QPoint(80, 40));
  EXPECT_EQ(sent_texts(), (std::vector<std::string>{"nest:2 toggle", "file:1 edit_size"}));

  texts.clear();
  for (QToolButton* button : card("nest:2")->findChildren<QToolButton*>("nestModeButton")) button->click();
  EXPECT_EQ(sent_texts(), (std::vector<std::string>{"nest:2 set_nest_mode:box", "nest:2 set_nest_mode:vector",
                                                    "nest:2 set_nest_mode:vector_grouped"}));
}

// The button that opens a nest and closes it says which it does, in the window's language (its
// "Expand / collapse" over a sort-order arrow read as "sort"); a click sends the toggle.
TEST_F(PreparationPanelTest, TheButtonThatOpensANestSaysOpenOrClose) {
  struct Case {
    ryn::UiLanguage language;
    bool expanded;
    const char* said;
  };
  for (const Case& c : {Case{ryn::UiLanguage::English, false, "Open the nest: show its files"},
                        Case{ryn::UiLanguage::English, true, "Close the nest: hide its files"},
                        Case{ryn::UiLanguage::Russian, false, "Открыть нест: показать его файлы"},
                        Case{ryn::UiLanguage::Russian, true, "Закрыть нест: скрыть его файлы"}}) {
    SCOPED_TRACE(c.said);
    runtime->language_value = c.language;
    std::vector<PreparationRow> rows = four_rows();
    rows[1].expanded = c.expanded;
    window = make_window(rows);
    auto* open = card("nest:2")->findChild<QToolButton*>("prepNestOpenButton");
    ASSERT_NE(open, nullptr);
    EXPECT_EQ(open->toolTip(), QString::fromUtf8(c.said));
    EXPECT_EQ(open->accessibleName(), QString::fromUtf8(c.said));
    texts.clear();
    open->click();
    EXPECT_EQ(sent_texts(), std::vector<std::string>{"nest:2 toggle"});
  }
}

TEST_F(PreparationPanelTest, KeysDeleteSelectedRowsAndReturnEditsSize) {
  window = make_window(four_rows());
  window->select_preparation_row("file:1", Qt::NoModifier);
  window->select_preparation_row("nest:2", Qt::ControlModifier);
  window->select_preparation_row("file:4", Qt::ControlModifier);
  list->setFocus();
  QTest::keyClick(list, Qt::Key_Delete);
  std::vector<std::string> sent = sent_texts();
  std::sort(sent.begin(), sent.end());
  EXPECT_EQ(sent, (std::vector<std::string>{"file:1 delete", "file:4 delete", "nest:2 delete"}));
  texts.clear();
  window->select_preparation_row("file:4", Qt::NoModifier);
  QTest::keyClick(list, Qt::Key_Return);
  EXPECT_EQ(sent_texts(), std::vector<std::string>{"file:4 edit_size"});
}

TEST_F(PreparationPanelTest, PressAndMoveStartsADragWithoutChangingTheSelectionOrTheLastClick) {
  // Double clicks are told by wall-clock time: an hour-long interval keeps this test off the clock.
  const int saved_interval = QApplication::doubleClickInterval();
  QApplication::setDoubleClickInterval(3600 * 1000);
  window = make_window(four_rows());
  window->select_preparation_row("file:4", Qt::NoModifier);
  selections.clear();
  const QPoint at(80, 30);
  const int distance = QApplication::startDragDistance() + 2;
  // A drag really ends inside the toolkit's drag loop, which takes the release: none is sent.
  // (Offscreen the drag ends at once; its object shows that it ran.)
  const auto drag_from = [&](QPoint start) {
    QWidget* a = card("file:1");
    QTest::mousePress(a, Qt::LeftButton, Qt::NoModifier, start);
    QTest::mouseMove(a, start + QPoint(0, distance));
    const bool ran = list->findChild<QDrag*>() != nullptr;
    QApplication::processEvents();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return ran;
  };
  EXPECT_TRUE(drag_from(at));
  EXPECT_EQ(window->selected_preparation_ids(), std::vector<std::string>{"file:4"});
  EXPECT_TRUE(selections.empty());
  EXPECT_EQ(list->count(), 5);

  // The drag left no click behind: the next click is a first click.
  QTest::mouseClick(card("file:1"), Qt::LeftButton, Qt::NoModifier, at);
  EXPECT_TRUE(texts.empty());
  EXPECT_EQ(window->selected_preparation_ids(), std::vector<std::string>{"file:1"});
  // Nor did it forget one: a press where that click was completes the double click.
  EXPECT_TRUE(drag_from(at + QPoint(3 * distance, 0)));
  EXPECT_TRUE(texts.empty());
  QTest::mousePress(card("file:1"), Qt::LeftButton, Qt::NoModifier, at);
  QTest::mouseRelease(card("file:1"), Qt::LeftButton, Qt::NoModifier, at);
  EXPECT_EQ(sent_texts(), std::vector<std::string>{"file:1 edit_size"});
  EXPECT_EQ(list->count(), 5);
  QApplication::setDoubleClickInterval(saved_interval);
}

}  // namespace
