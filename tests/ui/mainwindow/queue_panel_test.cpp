// The RIP output and Direct Print lists: rows, looks, summaries, selection kept across a
// rebuild, group selection and the column header label.

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QListWidget>
#include <QPalette>
#include <QPointer>
#include <QScrollBar>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <QtTest/QTest>

#include "main_window_test_support.h"
#include "ui/mainwindow/main_window.h"
#include "ui/mainwindow/queue_panel_widgets.h"
#include "ui/mainwindow/queue_rows_ui.h"
#include "ui/mainwindow/queue_signatures.h"

namespace {

using ryn::qtui::MainWindowSnapshot;
using ryn::qtui::QtMainWindowPreview;
using ryn::qtui::QueueItemState;
using ryn::qtui::QueueRow;

QueueRow output(const std::string& id, std::uint64_t order, QueueItemState state, const std::string& text) {
  QueueRow row;
  row.id = id;
  row.title = "Output " + id.substr(7);
  row.detail = "2 sheets | 22.00 x 40.00 in";
  row.order_index = order;
  row.state = state;
  row.state_text = text;
  row.sendable = state == QueueItemState::ready;
  row.save_to_folder = row.sendable;
  return row;
}

MainWindowSnapshot outputs_snapshot() {
  MainWindowSnapshot s;
  QueueRow ready = output("ripout:1", 1, QueueItemState::ready, "Ready");
  QueueRow sent = output("ripout:2", 2, QueueItemState::sent, "Sent");
  sent.verified = true;
  QueueRow group = output("ripout:3", 3, QueueItemState::running, "Printing");
  group.kind = "rip_output_group";
  group.child_count = 3;
  group.expanded = true;
  group.percent = 38;
  s.rip_output_rows = {ready, sent, group};
  for (int i = 1; i <= 3; ++i) {
    QueueRow child = output("ripout:3" + std::to_string(i), 3, QueueItemState::ready, "Ready");
    child.kind = "rip_output_child";
    child.parent_id = "ripout:3";
    child.sheet_index = i;
    s.rip_output_rows.push_back(child);
  }
  return s;
}

class QueuePanelTest : public qelvo_test::MainWindowTest {
 protected:
  void build(const MainWindowSnapshot& snapshot) {
    runtime->next = snapshot;
    window = std::make_unique<QtMainWindowPreview>(MainWindowSnapshot{}, callbacks_with_runtime());
    window->apply_main_window_snapshot(snapshot);
    window->show();
    QApplication::processEvents();
    QTest::qWait(10);
    list = window->rip_output_list();
  }
  QListWidgetItem* item(const char* id) {
    for (int i = 0; i < list->count(); ++i) {
      if (list->item(i)->data(Qt::UserRole).toString() == id) return list->item(i);
    }
    return nullptr;
  }
  QWidget* row(const char* id) { return list->itemWidget(item(id)); }
  QString column(const char* id, const char* name) {
    return static_cast<ryn::qtui::ElidedQueueColumnLabel*>(row(id)->findChild<QLabel*>(name))->full_text();
  }

  std::unique_ptr<QtMainWindowPreview> window;
  QListWidget* list = nullptr;
};

// Printer files of a RIP to Folder are not listed: the empty list, after however many such RIPs,
// says where they went, keeping its own words above; with outputs listed, or with printer files
// sent to a printer, it says nothing more.
TEST_F(QueuePanelTest, AnEmptyListSaysWhereRipToFolderWrites) {
  build(outputs_snapshot());
  QLabel* note = window->findChild<QLabel*>("ripOutputEmptyNote");
  ASSERT_NE(note, nullptr);
  EXPECT_FALSE(note->isVisible()) << "outputs are listed";
  const struct {
    const char* mode;
    const char* destination;
    const char* said;  // empty: no note
  } cases[] = {
      {"file", "",
       "RIP to Folder writes its printer files beside their artwork (or to the folder set in "
       "Output Settings); they are not listed here."},
      {"file", "/srv/prints",
       "RIP to Folder writes its printer files to /srv/prints; they are not listed here."},
      {"tcp", "/srv/prints", ""},
      {"hoson_direct", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " " + c.destination);
    MainWindowSnapshot s;
    s.output_mode = c.mode;
    s.rip_to_folder_destination = c.destination;
    window->apply_main_window_snapshot(s);
    EXPECT_EQ(window->findChild<QLabel*>("queueSummary")->text(), "No RIP outputs yet.");
    EXPECT_EQ(note->isVisible(), *c.said != '\0');
    if (*c.said != '\0') {
      EXPECT_EQ(note->text().toStdString(), c.said);
    }
  }
  MainWindowSnapshot listed = outputs_snapshot();
  listed.output_mode = "file";
  window->apply_main_window_snapshot(listed);
  EXPECT_FALSE(note->isVisible());
}

TEST_F(QueuePanelTest, RowsRolesLooksAndSummary) {
  build(outputs_snapshot());
  ASSERT_EQ(list->count(), 6);
  QListWidgetItem* group = item("ripout:3");
  EXPECT_EQ(group->data(257).toString(), "Output 3");
  EXPECT_EQ(group->data(260).toString(), "rip_output_group");
  EXPECT_EQ(group->data(262).toInt(), 3);
  EXPECT_TRUE(group->data(263).toBool());
  EXPECT_EQ(group->data(264).toULongLong(), 3u);
  EXPECT_EQ(group->data(267).toInt(), 3);
  EXPECT_EQ(item("ripout:31")->data(261).toString(), "ripout:3");
  EXPECT_TRUE(item("ripout:1")->data(258).toBool());
  EXPECT_EQ(item("ripout:31")->sizeHint().height(), 28);
  EXPECT_EQ(group->sizeHint().height(), 32);
  for (int i = 1; i <= 3; ++i) {
    const std::string id = "ripout:3" + std::to_string(i);
    EXPECT_EQ(column(id.c_str(), "ripOutputTitleText"), QString("Sheet %1").arg(i));
  }
  EXPECT_EQ(column("ripout:3", "ripOutputStatusText"), "Printing 38%");  // the runtime's own words stay
  EXPECT_EQ(column("ripout:3", "ripOutputDetailText"), "22.00 x 40.00 in");
  EXPECT_EQ(column("ripout:2", "ripOutputStatusText"), QString::fromUtf8("Sent ✓"));
  EXPECT_EQ(window->findChild<QLabel*>("queueSummary")->text(), "5 RIP output(s).");
  EXPECT_FALSE(window->findChild<QWidget*>("directPrintPanel")->isVisible());

  const QImage image = window->grab().toImage();
  const auto at = [&](QWidget* widget, QPoint point) { return image.pixelColor(widget->mapTo(window.get(), point)); };
  QWidget* marker = row("ripout:3")->findChild<QWidget*>("ripOutputToggleMarker");
  ASSERT_NE(marker, nullptr);
  const QPoint centre(marker->width() / 2, marker->height() / 2);
  EXPECT_EQ(at(marker, centre + QPoint(-2, 0)).name(), "#7f8b96");
  EXPECT_NE(at(marker, centre + QPoint(0, -2)).name(), "#7f8b96");  // expanded: a minus
  QLabel* child_title = row("ripout:31")->findChild<QLabel*>("ripOutputTitleText");
  EXPECT_GE(child_title->mapTo(row("ripout:31"), QPoint(0, 0)).x(), 28);
  EXPECT_EQ(row("ripout:31")->findChild<QWidget*>("ripOutputToggleMarker"), nullptr);
  EXPECT_EQ(item("ripout:31")->background().color().name(), "#11151a");
  // The row's tone is the colour its labels' text is drawn in.
  for (const auto& [id, colour] : {std::pair<const char*, const char*>{"ripout:1", "#71beff"}, {"ripout:2", "#a8b2bd"}}) {
    for (const char* name : {"ripOutputTitleText", "ripOutputDetailText", "ripOutputStatusText"}) {
      EXPECT_EQ(row(id)->findChild<QLabel*>(name)->palette().color(QPalette::WindowText).name(), colour) << id << name;
    }
  }
  qelvo_test::save_grab_for_review(image, "queue_panel");

  window->apply_main_window_snapshot(MainWindowSnapshot{});
  EXPECT_EQ(window->findChild<QLabel*>("queueSummary")->text(), "No RIP outputs yet.");
  for (const char* mode : {"file", "tcp"}) {
    MainWindowSnapshot s;
    s.output_mode = mode;
    window->apply_main_window_snapshot(s);
    EXPECT_FALSE(window->findChild<QWidget*>("directPrintPanel")->isVisible()) << mode;
  }
  MainWindowSnapshot direct;
  direct.output_mode = "hoson_direct";
  window->apply_main_window_snapshot(direct);
  EXPECT_TRUE(window->findChild<QWidget*>("directPrintPanel")->isVisible());
}

// A Direct Print job's detail is a sentence: at the default column width it reads whole on the
// row's two lines, and one longer than that ends elided, whole in its tooltip.
TEST_F(QueuePanelTest, DirectPrintDetailsReadWholeAtTheDefaultWidth) {
  const QString waiting = "Waiting in Direct Print queue.";
  const QString restored = "Restored after QELVO closed; press Print to start this job.";
  MainWindowSnapshot s;
  s.output_mode = "hoson_direct";
  for (const QString& detail : {waiting, restored}) {
    QueueRow row;
    row.id = "direct:" + std::to_string(s.direct_print_rows.size() + 1);
    row.kind = "direct_print_job";
    row.title = "Feed Job 1.000 m @ 60.000 m/h";
    row.detail = detail.toStdString();
    row.state = QueueItemState::queued;
    row.state_text = "Waiting";
    s.direct_print_rows.push_back(row);
  }
  build(s);
  QListWidget* dp = window->direct_print_list();
  ASSERT_EQ(dp->count(), 2);
  for (int i = 0; i < dp->count(); ++i) {
    const auto* label = dp->itemWidget(dp->item(i))->findChild<QLabel*>("ripOutputDetailText");
    ASSERT_NE(label, nullptr);
    const QFontMetrics metrics(label->font());
    const QStringList lines = label->text().split('\n');
    SCOPED_TRACE(label->text().toStdString());
    EXPECT_LE(lines.size(), 2);
    EXPECT_LE(lines.size() * metrics.lineSpacing(), label->height());
    for (const QString& line : lines) EXPECT_LE(metrics.horizontalAdvance(line), label->contentsRect().width());
    const QString full = i == 0 ? waiting : restored;
    EXPECT_EQ(label->toolTip(), full);
    if (i == 0) {
      EXPECT_EQ(lines.join(' '), waiting);
    } else {
      EXPECT_TRUE(label->text().endsWith(QChar(0x2026)));
    }
  }
}

TEST_F(QueuePanelTest, OperatorSelectionSurvivesARebuild) {
  MainWindowSnapshot s = outputs_snapshot();
  build(s);
  item("ripout:1")->setSelected(true);
  s.rip_output_rows[1].selected = true;   // the runtime marks another row
  s.rip_output_rows[0].title = "Renamed";  // and the rows change, so the list is rebuilt
  window->apply_main_window_snapshot(s);
  EXPECT_TRUE(item("ripout:1")->isSelected());
  EXPECT_FALSE(item("ripout:2")->isSelected());
}

// A refresh touches only the rows that changed: the items and row widgets of every other row stay
// (a hot-folder batch refreshes the list several times a second, and building every row again
// held the window for up to a second at 50 rows). Each case changes the rows one way and names
// the rows whose widgets must be new; the list then shows exactly the snapshot's rows, in order.
TEST_F(QueuePanelTest, ARefreshBuildsOnlyTheRowsThatChanged) {
  struct Case {
    const char* what;
    std::function<void(std::vector<QueueRow>&)> change;
    std::vector<std::string> built;
  };
  const std::vector<Case> cases = {
      {"a group's progress", [](std::vector<QueueRow>& rows) { rows[2].percent = 64; }, {"ripout:3"}},
      {"a new output at the end",
       [](std::vector<QueueRow>& rows) { rows.push_back(output("ripout:4", 4, QueueItemState::ready, "Ready")); },
       {"ripout:4"}},
      {"an output deleted", [](std::vector<QueueRow>& rows) { rows.erase(rows.begin() + 1); }, {}},
      {"two outputs swap places",
       [](std::vector<QueueRow>& rows) {
         rows[0].order_index = 2;
         rows[1].order_index = 1;
       },
       {"ripout:1", "ripout:2"}},
      {"a sheet's text", [](std::vector<QueueRow>& rows) { rows[4].state_text = "Sent"; }, {"ripout:32"}},
      // The list's own signature leaves the state out; a row's does not: a row whose state alone
      // changed is built again (its colour and the state its actions read) when the list is.
      {"a row's state alone, in a list refreshed by another row",
       [](std::vector<QueueRow>& rows) {
         rows[0].title = "Renamed";
         rows[1].state = QueueItemState::failed;
       },
       {"ripout:1", "ripout:2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MainWindowSnapshot s = outputs_snapshot();
    build(s);
    std::map<std::string, QPointer<QWidget>> widgets;
    for (int i = 0; i < list->count(); ++i) {
      widgets[list->item(i)->data(Qt::UserRole).toString().toStdString()] = list->itemWidget(list->item(i));
    }
    const int built_before = window->queue_rows_built();
    c.change(s.rip_output_rows);
    window->apply_main_window_snapshot(s);
    QApplication::processEvents();

    std::vector<QueueRow> rows = s.rip_output_rows;
    ryn::qtui::sort_rip_output_rows(rows);
    ASSERT_EQ(list->count(), static_cast<int>(rows.size()));
    std::vector<std::string> rebuilt;
    for (int i = 0; i < list->count(); ++i) {
      const std::string id = rows[static_cast<std::size_t>(i)].id;
      EXPECT_EQ(list->item(i)->data(Qt::UserRole).toString().toStdString(), id);
      QWidget* widget = list->itemWidget(list->item(i));
      ASSERT_NE(widget, nullptr) << id;
      EXPECT_EQ(widget->width(), list->viewport()->width()) << id;
      const auto old = widgets.find(id);
      if (old == widgets.end() || old->second.data() != widget) rebuilt.push_back(id);
    }
    std::sort(rebuilt.begin(), rebuilt.end());
    EXPECT_EQ(rebuilt, c.built);
    EXPECT_EQ(window->queue_rows_built() - built_before, static_cast<int>(c.built.size()));
  }
  // What a changed row shows is its new state.
  MainWindowSnapshot s = outputs_snapshot();
  build(s);
  s.rip_output_rows[2].percent = 64;
  window->apply_main_window_snapshot(s);
  EXPECT_EQ(column("ripout:3", "ripOutputStatusText"), "Printing 64%");
}

// What the list shows of each row, in order: its key, kind, the item's height and background,
// and for a row in view the widget's tooltip, the group marker and the three columns' whole texts
// and colours. (Rows away from the view have a widget or not by where the list was scrolled
// before; the widgets' width follows the viewport's, which a scroll bar shown a pass later
// changes: it is not the row's.)
std::vector<std::string> shown_rows(QListWidget* list) {
  std::vector<std::string> rows;
  const QRect view = list->viewport()->rect();
  for (int i = 0; i < list->count(); ++i) {
    QListWidgetItem* item = list->item(i);
    QWidget* widget = list->itemWidget(item);
    std::string text = item->data(Qt::UserRole).toString().toStdString() + "|" +
                       item->data(260).toString().toStdString() + "|" + std::to_string(item->sizeHint().height()) +
                       "|" + item->background().color().name().toStdString() + "|" +
                       item->toolTip().toStdString();
    if (!list->visualItemRect(item).intersects(view)) {
      rows.push_back(text);
      continue;
    }
    if (widget == nullptr) {
      rows.push_back(text + "|no widget in view");
      continue;
    }
    text += "|" + widget->toolTip().toStdString();
    if (const auto* marker = dynamic_cast<const ryn::qtui::RipOutputToggleMarkerWidget*>(
            widget->findChild<QWidget*>("ripOutputToggleMarker"))) {
      text += std::string("|") + (marker->is_group ? "group" : "single") + (marker->expanded ? " open" : "");
    }
    for (const char* name : {"ripOutputTitleText", "ripOutputDetailText", "ripOutputStatusText"}) {
      const auto* label = static_cast<ryn::qtui::ElidedQueueColumnLabel*>(widget->findChild<QLabel*>(name));
      text += "|" + (label == nullptr ? std::string("-")
                                      : label->full_text().toStdString() + "/" +
                                            label->palette().color(QPalette::WindowText).name().toStdString());
    }
    rows.push_back(text);
  }
  return rows;
}

// Hundreds of jobs at once (a start that queues every auto-RIP job again): a refresh builds the
// widgets of a few rows, the passes of the event loop after it the others, and the list then shows
// exactly what one refresh building every widget shows - the same rows, in the same order, with
// the same texts and looks - also when the rows change again while widgets still wait (one
// leaves, one changes, one comes).
TEST_F(QueuePanelTest, ManyNewRowsGetTheirWidgetsAFewAPassAndEndAsBuiltAtOnce) {
  MainWindowSnapshot first;
  for (int i = 1; i <= 120; ++i) {
    const QueueItemState state = i % 3 == 0 ? QueueItemState::running : QueueItemState::queued;
    first.rip_output_rows.push_back(output("ripout:" + std::to_string(1000 + i), static_cast<std::uint64_t>(i), state,
                                           i % 3 == 0 ? "Ripping" : "Queued"));
  }
  MainWindowSnapshot second = first;
  second.rip_output_rows.erase(second.rip_output_rows.begin() + 90);
  second.rip_output_rows[100].state_text = "Ripping";
  second.rip_output_rows[100].percent = 40;
  second.rip_output_rows.push_back(output("ripout:2000", 500, QueueItemState::queued, "Queued"));
  struct Case {
    const char* what;
    std::vector<MainWindowSnapshot> refreshes;
  };
  for (const Case& c : {Case{"one refresh", {first}}, Case{"a second refresh while widgets wait", {first, second}}}) {
    SCOPED_TRACE(c.what);
    const auto open = [&] {
      runtime->next = c.refreshes.back();
      window = std::make_unique<QtMainWindowPreview>(MainWindowSnapshot{}, callbacks_with_runtime());
      window->show();
      QApplication::processEvents();
      list = window->rip_output_list();
    };
    // The plain road: every widget built in the refresh.
    ryn::qtui::set_queue_rows_per_pass_for_testing(1000000);
    open();
    for (const MainWindowSnapshot& s : c.refreshes) window->apply_main_window_snapshot(s);
    EXPECT_EQ(window->queue_rows_waiting(), 0);
    for (int pass = 0; pass < 1000 && window->queue_rows_waiting() > 0; ++pass) QApplication::processEvents();
    QApplication::processEvents();
    const std::vector<std::string> plain = shown_rows(list);
    ryn::qtui::set_queue_rows_per_pass_for_testing(0);

    open();
    int built = window->queue_rows_built();
    for (const MainWindowSnapshot& s : c.refreshes) {
      window->apply_main_window_snapshot(s);
      EXPECT_LE(window->queue_rows_built() - built, ryn::qtui::kQueueRowsPerPass);
      if (&s == &c.refreshes.front()) {
        EXPECT_GT(window->queue_rows_waiting(), 0);
      }
      built = window->queue_rows_built();
    }
    ASSERT_EQ(list->count(), static_cast<int>(c.refreshes.back().rip_output_rows.size()));
    for (int pass = 0; pass < 1000 && window->queue_rows_waiting() > 0; ++pass) {
      QApplication::processEvents();
      EXPECT_LE(window->queue_rows_built() - built, ryn::qtui::kQueueRowsPerPass);
      built = window->queue_rows_built();
    }
    EXPECT_EQ(window->queue_rows_waiting(), 0);
    QApplication::processEvents();
    EXPECT_EQ(shown_rows(list), plain);
  }
}

// A shop's day over a long list, scrolled to its middle with two outputs selected: rows change in
// view and far from it, come above the view, leave, move, a group folds and unfolds, the list
// shrinks below a screen and grows again, the operator scrolls. After each step the list that is
// brought up to date row by row shows what a list cleared and made anew from the same rows shows
// at the same scroll position: the same rows in order, the same texts in view, the same
// selection and current row, the same scroll position and the same buttons.
TEST_F(QueuePanelTest, RowByRowRefreshesShowWhatARebuildShows) {
  MainWindowSnapshot start;
  start.output_mode = "tcp";
  for (int i = 1; i <= 200; ++i) {
    const bool sent = i % 7 == 0;
    QueueRow row = output("ripout:" + std::to_string(i), static_cast<std::uint64_t>(i * 10),
                          sent ? QueueItemState::sent : QueueItemState::ready, sent ? "Sent" : "Ready");
    if (i % 25 == 0) {
      row.kind = "rip_output_group";
      row.child_count = 3;
      row.expanded = true;
    }
    start.rip_output_rows.push_back(row);
    for (int sheet = 1; row.kind == "rip_output_group" && sheet <= 3; ++sheet) {
      QueueRow child = output(row.id + std::to_string(sheet), row.order_index, QueueItemState::ready, "Ready");
      child.kind = "rip_output_child";
      child.parent_id = row.id;
      child.sheet_index = sheet;
      start.rip_output_rows.push_back(child);
    }
  }
  using Rows = std::vector<QueueRow>;
  const auto at = [](Rows& rows, const std::string& id) -> QueueRow& {
    return *std::find_if(rows.begin(), rows.end(), [&](const QueueRow& row) { return row.id == id; });
  };
  const auto erase = [](Rows& rows, const std::function<bool(const QueueRow&)>& gone) {
    rows.erase(std::remove_if(rows.begin(), rows.end(), gone), rows.end());
  };
  struct Step {
    const char* what;
    std::function<void(Rows&)> change;        // the runtime's rows
    double scroll = -1;                        // then the operator scrolls to this share of the list
    std::vector<const char*> select;           // and clicks the first, Ctrl-clicks the others
  };
  const std::vector<Step> steps = {
      {"the list, scrolled to its middle, two outputs selected", [](Rows&) {}, 0.5, {"ripout:104", "ripout:106"}},
      {"an output in view sent, one far above renamed",
       [&](Rows& rows) {
         at(rows, "ripout:103").state = QueueItemState::sent;
         at(rows, "ripout:103").state_text = "Sent";
         at(rows, "ripout:103").sendable = false;
         at(rows, "ripout:3").title = "Renamed far away";
       },
       -1,
       {}},
      {"three outputs come above the view",
       [](Rows& rows) {
         for (int i = 1; i <= 3; ++i) {
           rows.push_back(output("ripout:" + std::to_string(900 + i), static_cast<std::uint64_t>(100 + i),
                                 QueueItemState::ready, "Ready"));
         }
       },
       -1,
       {}},
      {"a selected output and one far below deleted",
       [&](Rows& rows) {
         erase(rows, [](const QueueRow& row) { return row.id == "ripout:104" || row.id == "ripout:190"; });
       },
       -1,
       {}},
      {"a group above the view and one below it fold: their sheets leave",
       [&](Rows& rows) {
         at(rows, "ripout:75").expanded = false;
         at(rows, "ripout:125").expanded = false;
         erase(rows, [](const QueueRow& row) { return row.parent_id == "ripout:75" || row.parent_id == "ripout:125"; });
       },
       -1,
       {}},
      {"the last output moves just above the view, the operator scrolls to the top",
       [&](Rows& rows) { at(rows, "ripout:200").order_index = 995; },
       0.0,
       {}},
      {"the list shrinks below a screen",
       [&](Rows& rows) {
         erase(rows, [](const QueueRow& row) { return row.order_index > 60; });
       },
       -1,
       {}},
      {"the list grows back, its groups unfolded, scrolled to its end, another output selected",
       [&](Rows& rows) { rows = start.rip_output_rows; },
       1.0,
       {"ripout:199"}},
  };
  const auto run = [&](bool rebuilt) {
    struct Road {
      explicit Road(bool rebuilt) { ryn::qtui::set_queue_lists_rebuilt_for_testing(rebuilt); }
      ~Road() { ryn::qtui::set_queue_lists_rebuilt_for_testing(false); }
    } road(rebuilt);
    build(start);
    window->resize(1366, 768);
    QScrollBar* bar = list->verticalScrollBar();
    const auto settle = [&] {
      for (int pass = 0; pass < 1000 && window->queue_rows_waiting() > 0; ++pass) QApplication::processEvents();
      QApplication::processEvents();
    };
    settle();
    std::vector<std::string> seen;
    Rows rows = start.rip_output_rows;
    int scrolled = 0;
    for (const Step& step : steps) {
      step.change(rows);
      MainWindowSnapshot s = start;
      s.rip_output_rows = rows;
      runtime->next = s;
      window->apply_main_window_snapshot(s);
      // A list made anew keeps the operator's place as a list kept does.
      if (rebuilt) bar->setValue(scrolled);
      settle();
      if (step.scroll >= 0) bar->setValue(static_cast<int>(step.scroll * bar->maximum()));
      for (const char* id : step.select) {
        QListWidgetItem* clicked = item(id);
        if (clicked == nullptr) continue;
        list->setCurrentItem(clicked, id == step.select.front() ? QItemSelectionModel::ClearAndSelect
                                                                 : QItemSelectionModel::Select);
      }
      settle();
      scrolled = bar->value();
      const QListWidgetItem* current = list->currentItem();
      std::string state = std::string(step.what) + "\nscroll " + std::to_string(bar->value()) + " of " +
                          std::to_string(bar->maximum()) + "\ncurrent " +
                          (current == nullptr ? "none" : current->data(Qt::UserRole).toString().toStdString()) +
                          "\nselected";
      for (int i = 0; i < list->count(); ++i) {
        if (list->item(i)->isSelected()) state += " " + list->item(i)->data(Qt::UserRole).toString().toStdString();
      }
      for (const std::string& row : shown_rows(list)) state += "\n" + row;
      for (const QAbstractButton* button : window->findChildren<QAbstractButton*>()) {
        if (!button->isVisible()) continue;
        state += "\nbutton " + button->objectName().toStdString() + " " + button->text().toStdString() +
                 (button->isEnabled() ? " enabled" : " disabled") + " " + button->toolTip().toStdString();
      }
      state += "\nsummary " + window->findChild<QLabel*>("queueSummary")->text().toStdString();
      seen.push_back(state);
    }
    return seen;
  };
  const std::vector<std::string> plain = run(true);
  const std::vector<std::string> row_by_row = run(false);
  ASSERT_EQ(row_by_row.size(), plain.size());
  for (std::size_t i = 0; i < plain.size(); ++i) EXPECT_EQ(row_by_row[i], plain[i]);
}

// A shop's store of thousands of outputs: each list holds widgets only for the rows in view and
// the screens around them, whatever its length (with a widget for every row the view placed and
// painted past every one of them on each layout, and the window stayed busy for minutes at
// 20,000 rows). Rows scrolled into view show their own row at once, also one that changed while
// it was far away, and wherever the list is scrolled it holds as few widgets.
TEST_F(QueuePanelTest, ALongListHoldsWidgetsOnlyNearItsView) {
  constexpr int kRows = 2000;
  for (const bool direct : {false, true}) {
    SCOPED_TRACE(direct ? "Direct Print queue list" : "RIP output list");
    const std::string prefix = direct ? "direct:" : "ripout:";
    MainWindowSnapshot s;
    if (direct) s.output_mode = "hoson_direct";
    for (int i = 1; i <= kRows; ++i) {
      QueueRow row = output(prefix + std::to_string(i), static_cast<std::uint64_t>(i), QueueItemState::ready, "Ready");
      if (direct) row.kind = "direct_print_job";
      (direct ? s.direct_print_rows : s.rip_output_rows).push_back(row);
    }
    build(s);
    QListWidget* rows = direct ? window->direct_print_list() : list;
    ASSERT_EQ(rows->count(), kRows);
    const auto settle = [&] {
      for (int pass = 0; pass < 10 * kRows && window->queue_rows_waiting() > 0; ++pass) QApplication::processEvents();
      ASSERT_EQ(window->queue_rows_waiting(), 0);
      QApplication::processEvents();
    };
    const auto status = [&](int i) -> QString {
      QWidget* widget = rows->itemWidget(rows->item(i));
      if (widget == nullptr) return "no widget";
      const auto* title = static_cast<ryn::qtui::ElidedQueueColumnLabel*>(widget->findChild<QLabel*>("ripOutputTitleText"));
      const auto* state = static_cast<ryn::qtui::ElidedQueueColumnLabel*>(widget->findChild<QLabel*>("ripOutputStatusText"));
      return title->full_text() + " " + state->full_text();
    };
    // Every row in view shows its own row; no row more than three screens away has a widget.
    const auto check = [&](const char* where, const std::map<int, std::string>& states) {
      SCOPED_TRACE(where);
      const QRect view = rows->viewport()->rect();
      int in_view = 0, held = 0;
      for (int i = 0; i < kRows; ++i) {
        const QRect rect = rows->visualItemRect(rows->item(i));
        const bool has = rows->itemWidget(rows->item(i)) != nullptr;
        held += has ? 1 : 0;
        if (rect.intersects(view)) {
          ++in_view;
          const auto changed = states.find(i);
          EXPECT_EQ(status(i).toStdString(),
                    "Output " + std::to_string(i + 1) + " " + (changed == states.end() ? "Ready" : changed->second));
        }
        if (has) {
          EXPECT_GE(rect.bottom(), view.top() - 3 * view.height()) << i;
          EXPECT_LE(rect.top(), view.bottom() + 3 * view.height()) << i;
        }
      }
      EXPECT_GT(in_view, 3);
      EXPECT_LT(held, kRows / 10);
    };
    settle();
    check("at the top", {});
    QScrollBar* bar = rows->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    bar->setValue(bar->maximum() / 2);
    check("scrolled to the middle, before a pass", {});
    settle();
    bar->setValue(bar->maximum());
    settle();
    check("at the end", {});
    // A row far away and one in view change.
    MainWindowSnapshot changed = s;
    auto& changed_rows = direct ? changed.direct_print_rows : changed.rip_output_rows;
    for (const int i : {0, kRows - 1}) {
      changed_rows[static_cast<std::size_t>(i)].state = QueueItemState::sent;
      changed_rows[static_cast<std::size_t>(i)].state_text = "Sent";
    }
    window->apply_main_window_snapshot(changed);
    settle();
    check("at the end, changed", {{kRows - 1, "Sent"}});
    bar->setValue(0);
    check("back at the top", {{0, "Sent"}});
    settle();
    EXPECT_LT(window->queue_rows_built(), kRows / 2);
  }
}

TEST_F(QueuePanelTest, GroupSelectionStandsForItsSheets) {
  build(outputs_snapshot());
  item("ripout:3")->setSelected(true);
  EXPECT_EQ(window->selected_rip_output_ids(true, false), std::vector<std::string>{"ripout:3"});
  for (const char* child : {"ripout:31", "ripout:32", "ripout:33"}) EXPECT_TRUE(item(child)->isSelected());
  EXPECT_EQ(window->count_selected_rip_output_files(false), 3);
  item("ripout:32")->setSelected(false);
  window->sync_group_child_selection();
  EXPECT_FALSE(item("ripout:3")->isSelected());
}

TEST_F(QueuePanelTest, ColumnHeaderWidths) {
  ryn::qtui::RipOutputColumnHeaderLabel label(nullptr, 200);
  label.resize(700, 30);
  std::vector<std::pair<int, int>> changes;
  label.widths_changed = [&](int detail, int status) { changes.emplace_back(detail, status); };
  const auto action = [&](const char* name) { return label.findChild<QAction*>(name); };
  EXPECT_FALSE(action("ripOutputColumnWidthsReset")->isEnabled());
  label.set_column_widths(1000, 96);
  EXPECT_EQ(label.detail_width(), 700 - 200 - 52 - 96);  // 352
  label.set_column_widths(60, 96);
  EXPECT_EQ(label.detail_width(), 136);
  EXPECT_FALSE(action("ripOutputDetailColumnDecrease")->isEnabled());
  EXPECT_TRUE(action("ripOutputColumnWidthsReset")->isEnabled());
  const std::size_t before = changes.size();
  label.set_column_widths(136, 96);  // nothing changes: no report
  EXPECT_EQ(changes.size(), before);
}

TEST_F(QueuePanelTest, DraggingTheStatusEdgeWidensTheStatusColumnAndTheRowsFollow) {
  build(outputs_snapshot());
  window->resize(1600, 760);
  QApplication::processEvents();
  auto* summary = static_cast<ryn::qtui::RipOutputColumnHeaderLabel*>(window->findChild<QLabel*>("queueSummary"));
  const int edge = std::max(summary->width() - summary->status_width() - 24, 0);
  ASSERT_EQ(summary->handle_at(edge), 2);
  const int before = summary->status_width();
  QTest::mousePress(summary, Qt::LeftButton, Qt::NoModifier, QPoint(edge, 10));
  QTest::mouseMove(summary, QPoint(edge - 10, 10));
  QTest::mouseRelease(summary, Qt::LeftButton, Qt::NoModifier, QPoint(edge - 10, 10));
  EXPECT_EQ(summary->status_width(), before + 10);
  EXPECT_EQ(window->column_widths().rip_output_status, before + 10);
  EXPECT_EQ(row("ripout:1")->findChild<QLabel*>("ripOutputStatusText")->width(), before + 10);
}

}  // namespace

namespace {

class RipOutputMenuTest : public QueuePanelTest {
 protected:
  QPoint point(const char* id) { return list->visualItemRect(item(id)).center(); }
  void select_only(std::initializer_list<const char*> ids) {
    list->clearSelection();
    for (const char* id : ids) item(id)->setSelected(true);
    list->setCurrentItem(item(*ids.begin()), QItemSelectionModel::NoUpdate);
  }
};

QueueRow job_row(const std::string& id, QueueItemState state, bool cancellable) {
  QueueRow row;
  row.id = id;
  row.title = "Job " + id;
  row.state = state;
  row.busy = cancellable;
  row.order_index = 1;
  return row;
}

TEST_F(RipOutputMenuTest, EntriesFollowTheSelection) {
  MainWindowSnapshot s = outputs_snapshot();
  s.queue_rows = {job_row("queue:7", QueueItemState::running, true), job_row("queue:8", QueueItemState::queued, true),
                  job_row("queue:9", QueueItemState::waiting, false)};
  QueueRow sending = output("ripout:4", 4, QueueItemState::sending, "Sending");
  sending.busy = true;
  s.rip_output_rows.push_back(sending);
  build(s);
  select_only({"ripout:4"});
  EXPECT_EQ(window->rip_output_context_menu_entries(point("ripout:4"), false), QStringList{"Cancel Send"});
  select_only({"queue:7", "queue:8"});
  EXPECT_EQ(window->rip_output_context_menu_entries(point("queue:7"), false), QStringList{"Cancel 2 RIP Jobs"});
  select_only({"ripout:3"});
  // The group's sheets are ready to save in file mode.
  for (int i = 0; i < list->count(); ++i) {
    set_queue_item_data(list->item(i), [&] {
      QueueRow r;
      r.id = list->item(i)->data(Qt::UserRole).toString().toStdString();
      r.kind = list->item(i)->data(260).toString().toStdString();
      r.parent_id = list->item(i)->data(261).toString().toStdString();
      r.child_count = list->item(i)->data(262).toInt();
      r.sendable = r.id.rfind("ripout:3", 0) == 0;
      r.save_to_folder = r.sendable;
      r.state = static_cast<QueueItemState>(list->item(i)->data(267).toInt());
      r.busy = list->item(i)->data(265).toBool();
      return r;
    }());
  }
  EXPECT_EQ(window->rip_output_context_menu_entries(point("ripout:3"), false),
            (QStringList{"Save 3 to Folder", "Delete 3"}));
  select_only({"queue:9"});
  EXPECT_TRUE(window->rip_output_context_menu_entries(point("queue:9"), false).isEmpty());
}

// A RIP job whose contour nest is still searching offers to end the search with its best layout
// besides its cancel; one whose grouped nest is laid out offers the cancel only.
TEST_F(RipOutputMenuTest, ANestStillSearchingOffersItsBestLayout) {
  MainWindowSnapshot s = outputs_snapshot();
  QueueRow searching = job_row("queue:5", QueueItemState::waiting, true);
  searching.kind = "rip_job_nest_search";
  QueueRow grouped = job_row("queue:6", QueueItemState::waiting, true);
  grouped.kind = "rip_job_layout";
  s.queue_rows = {searching, grouped};
  build(s);
  select_only({"queue:5"});
  EXPECT_EQ(window->rip_output_context_menu_entries(point("queue:5"), false),
            (QStringList{"Use Best Layout Found", "Cancel RIP Job"}));
  select_only({"queue:6"});
  EXPECT_EQ(window->rip_output_context_menu_entries(point("queue:6"), false), QStringList{"Cancel RIP Job"});
  select_only({"queue:6", "queue:5"});
  EXPECT_EQ(window->rip_output_context_menu_entries(point("queue:6"), false),
            (QStringList{"Use Best Layout Found", "Cancel 2 RIP Jobs"}));
}

TEST_F(RipOutputMenuTest, DirectModeOffersAddToQueue) {
  MainWindowSnapshot s = outputs_snapshot();
  s.output_mode = "hoson_direct";
  for (QueueRow& row : s.rip_output_rows) {
    if (row.id.rfind("ripout:3", 0) == 0) {
      row.sendable = true;
      row.save_to_folder = false;
    }
  }
  build(s);
  list->clearSelection();
  item("ripout:3")->setSelected(true);
  EXPECT_EQ(window->rip_output_context_menu_entries(list->visualItemRect(item("ripout:3")).center(), false),
            (QStringList{"Save 3 to Folder", "Add 3 to Queue", "Delete 3"}));
}

}  // namespace

namespace {

// A title cut to its column keeps its trailing number whole, the words before it giving way;
// anything else is cut as Qt cuts it.
TEST(ElideKeepingTrailingNumber, TheNumberStaysWholeWhereTheWordsCanGiveWay) {
  const QFontMetrics metrics(QApplication::font());
  const QString ellipsis(QChar(0x2026));
  const QString long_name = "front print of the large shirt for the spring fair.png";
  const int narrow = metrics.horizontalAdvance(long_name.left(12) + ellipsis + " (12)");
  using ryn::qtui::elide_keeping_trailing_number;
  // Fits: as it is.
  EXPECT_EQ(elide_keeping_trailing_number("shirt.png (2)", metrics, 1000), "shirt.png (2)");
  // Cut: the words end in the ellipsis, the number follows whole.
  const QString cut = elide_keeping_trailing_number(long_name + " (12)", metrics, narrow);
  EXPECT_TRUE(cut.endsWith(ellipsis + " (12)")) << cut.toStdString();
  EXPECT_TRUE(long_name.startsWith(cut.left(cut.indexOf(ellipsis)))) << cut.toStdString();
  EXPECT_LE(metrics.horizontalAdvance(cut), narrow);
  // No number in brackets at the end, or nothing before it: Qt's own cut.
  for (const QString& text : {long_name, long_name + " (v2)", long_name + " ()", long_name + "(2)",
                              QString("(123456789012345678901234567890)")}) {
    EXPECT_EQ(elide_keeping_trailing_number(text, metrics, narrow),
              metrics.elidedText(text, Qt::ElideRight, narrow))
        << text.toStdString();
  }
  // Too narrow for the number itself: Qt's own cut too.
  const int tiny = metrics.horizontalAdvance(" (12)");
  EXPECT_EQ(elide_keeping_trailing_number(long_name + " (12)", metrics, tiny),
            metrics.elidedText(long_name + " (12)", Qt::ElideRight, tiny));
}

}  // namespace
