// The log panel, preview diagnostics, the saved window state, the update button, the splitters
// and the spinner.

#include <QApplication>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QSplitter>
#include <QTextBlock>
#include <QTextLayout>

#include <QtTest/QTest>

#include "main_window_test_support.h"
#include "ui/mainwindow/log_panel.h"
#include "ui/mainwindow/log_panel_lines.h"
#include "ui/mainwindow/splitters.h"

namespace {

using ryn::qtui::MainWindowSnapshot;
using ryn::qtui::QtMainWindowPreview;

// Drives whole main windows through snapshots and direct calls, then reads the result back from
// widgets found by object name, from the stored settings or from grabbed images. The log is
// checked in layers: the colour of a line, the update of the view, the merging of two sources of
// lines, and then the window that joins them. Stored values are written and synced before a window
// that should read them is built, and a window built without a runtime must leave the settings
// alone. Sizes are read after the window is shown and events are processed, since the splitters
// are laid out only then. Splitters and the spinner are also tested on their own.
class LogStateTest : public qelvo_test::MainWindowTest {};

TEST_F(LogStateTest, HighlighterColoursLinesByTheFirstMatchingRule) {
  // The order of the rules decides where several match: "[error] RIP done" is an error although it
  // holds "done", and "[info] selection updated" takes the info colour, not the dim one of
  // "selection updated". Case is ignored, and a percentage counts only with its opening bracket.
  const std::pair<const char*, const char*> cases[] = {
      {"[WARN] low ink", "#ffc659"},
      {"a Warning here", "#ffc659"},
      {"[error] RIP done", "#ff6b6b"},
      {"[FAIL] sheet", "#ff6b6b"},
      {"Error: broken", "#ff6b6b"},
      {"[progress] 10", "#71beff"},
      {"[OK] saved", "#5ad691"},
      {"all done", "#5ad691"},
      {"[info] selection updated", "#bdd8ef"},
      {"selection updated", "#53606d"},
      {"Command routed", "#53606d"},
      {"[45%] sheet 2", "#71beff"},
      {"45%] sheet 2", "#d6e8f8"},
      {"plain text", "#d6e8f8"},
  };
  for (const auto& [line, colour] : cases) {
    EXPECT_EQ(ryn::qtui::log_line_color(line).name(), colour) << line;
  }
  // The view really paints with it.
  MainWindowSnapshot snapshot;
  snapshot.log_text = "[WARN] low ink\nplain";
  QtMainWindowPreview window(snapshot, callbacks_with_runtime());
  auto* view = window.findChild<QPlainTextEdit*>("logView");
  const QTextBlock first = view->document()->firstBlock();
  // A syntax highlighter keeps its colours as extra formats on the block's layout, not in the
  // document's text, so they are read from there.
  ASSERT_FALSE(first.layout()->formats().isEmpty());
  EXPECT_EQ(first.layout()->formats().first().format.foreground().color().name(), "#ffc659");
}

// The log text moves on by lines coming at its end and, once the log is full, going from its
// top: the view keeps the lines that stay (the same blocks) and shows exactly the new text; a
// view that does not show the text it was given last gets the whole text.
TEST_F(LogStateTest, ShownLogTextKeepsTheLinesThatStay) {
  struct Case {
    const char* name;
    QString applied;
    QString text;
    int kept_from;  // the line of `applied` that stays as the first line; -1: none stays
  };
  const Case cases[] = {
      {"lines appended", "a\nb\nc", "a\nb\nc\nd\ne", 0},
      {"one line appended", "a", "a\nb", 0},
      {"top lines gone, lines appended", "a\nb\nc\nd", "c\nd\ne\nf", 2},
      {"top lines gone only", "a\nb\nc", "c", 2},
      {"repeated lines", "x\nx\ny", "x\ny\nx", 1},
      {"an empty last line", "a\nb", "a\nb\n", 0},
      {"a line that grew", "a\nb", "a\nbb", -1},
      {"another text", "a\nb", "q\nr", -1},
      {"emptied", "a\nb", "", -1},
      {"from empty", "", "a\nb", -1},
  };
  for (const Case& c : cases) {
    QPlainTextEdit view;
    view.document()->setUndoRedoEnabled(false);
    view.setPlainText(c.applied);
    // The block handle is taken before the update; it equals the first block afterwards only if
    // that block survived, which a comparison of the text could not show.
    const QTextBlock kept = c.kept_from >= 0 ? view.document()->findBlockByNumber(c.kept_from) : QTextBlock();
    ryn::qtui::show_log_text(&view, c.applied, c.text);
    EXPECT_EQ(view.toPlainText(), c.text) << c.name;
    // The lines that stay are the blocks they were (not laid out and coloured anew).
    if (c.kept_from >= 0) { EXPECT_TRUE(view.document()->begin() == kept) << c.name; }
  }
  // A line appended behind the view's back: it is given the whole text.
  QPlainTextEdit view;
  view.setPlainText("a\nb");
  view.appendPlainText("diagnostic");
  // The caller says the view shows two lines, but it holds three. Appending c alone would leave
  // the diagnostic line in the middle, so the whole text is set instead.
  ryn::qtui::show_log_text(&view, "a\nb", "a\nb\nc");
  EXPECT_EQ(view.toPlainText(), "a\nb\nc");
}

// The window's own lines (a command it did not send, its words when the program ends) keep their
// place among the runtime's lines while the runtime's log moves on, and leave the top with the
// lines said before them.
TEST_F(LogStateTest, TheWindowsOwnLinesStayWhereTheyWereSaid) {
  // One step is either a runtime text or a window line, never both; `shown` is the full text
  // expected after it.
  struct Step {
    const char* runtime;  // the runtime's log text taken, or nullptr: the window says `own`
    const char* own;
    const char* shown;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  // In the full log, W is said after c. It still stands on top once a, b and c have gone, and
  // leaves only when d, the first runtime line after it, drops out as well. When the new runtime
  // text shares no lines with the old one, there is no place left for W and it goes at once.
  const Case cases[] = {
      {"runtime lines after it",
       {{"a\nb", nullptr, "a\nb"}, {nullptr, "W", "a\nb\nW"}, {"a\nb\nc", nullptr, "a\nb\nW\nc"}}},
      {"two window lines in turn",
       {{"a", nullptr, "a"}, {nullptr, "W1", "a\nW1"}, {"a\nb", nullptr, "a\nW1\nb"},
        {nullptr, "W2", "a\nW1\nb\nW2"}, {"a\nb\nc", nullptr, "a\nW1\nb\nW2\nc"}}},
      {"the full log drops its top",
       {{"a\nb\nc", nullptr, "a\nb\nc"}, {nullptr, "W", "a\nb\nc\nW"},
        {"b\nc\nd", nullptr, "b\nc\nW\nd"}, {"c\nd\ne", nullptr, "c\nW\nd\ne"},
        {"d\ne\nf", nullptr, "W\nd\ne\nf"}, {"e\nf\ng", nullptr, "e\nf\ng"}}},
      {"said before any runtime line",
       {{nullptr, "W", "W"}, {"a", nullptr, "W\na"}}},
      {"another log altogether",
       {{"a\nb", nullptr, "a\nb"}, {nullptr, "W", "a\nb\nW"}, {"q\nr", nullptr, "q\nr"}}},
  };
  for (const Case& c : cases) {
    ryn::qtui::LogPanelLines lines;
    for (const Step& step : c.steps) {
      if (step.runtime != nullptr) {
        // The runtime hands over its whole current text each time, not just the new lines, so the
        // overlap with the previous text has to be found here.
        lines.take_runtime_text(step.runtime);
      } else {
        lines.add_own_line(step.own);
      }
      EXPECT_EQ(lines.shown(), step.shown) << c.name;
    }
  }
  // In the window: a line it says itself is still there after the runtime's next lines.
  MainWindowSnapshot snapshot;
  snapshot.log_text = "[INFO] first";
  QtMainWindowPreview window(snapshot, callbacks_with_runtime());
  auto* view = window.findChild<QPlainTextEdit*>("logView");
  window.append_log_line("[WARN] QELVO received SIGTERM: it ends as File > Exit does.");
  snapshot.log_text = "[INFO] first\n[INFO] second";
  window.apply_main_window_snapshot(snapshot);
  EXPECT_EQ(view->toPlainText(),
            "[INFO] first\n[WARN] QELVO received SIGTERM: it ends as File > Exit does.\n[INFO] second");
  // The same snapshot taken twice must not repeat the window's own line.
  window.apply_main_window_snapshot(snapshot);
  EXPECT_EQ(view->toPlainText().count("received SIGTERM"), 1);
}

TEST_F(LogStateTest, CollapsingKeepsTheHeightAndExpandingGivesAtLeast150) {
  QtMainWindowPreview window({}, callbacks_with_runtime());
  window.show();
  QApplication::processEvents();
  QSplitter* vertical = window.vertical_splitter();
  const int total = vertical->sizes()[0] + vertical->sizes()[1];
  // Squeezes the log to 40 px, so that the collapse below has a height on screen that differs from
  // a sensible saved one.
  vertical->setSizes({total - 40, 40});
  QApplication::processEvents();
  ASSERT_EQ(vertical->sizes()[1], 40);
  const int before = window.saved_log_height();
  window.set_log_expanded(false);
  // Collapsing does not store the 40 px, otherwise the log would come back too small to read.
  EXPECT_EQ(window.saved_log_height(), before);
  EXPECT_EQ(window.findChild<QPushButton*>("logToggleButton")->text(), "+");
  EXPECT_FALSE(window.findChild<QPushButton*>("logToggleButton")->isChecked());
  EXPECT_EQ(window.findChild<QPushButton*>("logToggleButton")->accessibleName(), "Log [+]");

  QSettings settings("QELVO", "QELVO");
  // The stored height must be in place before `restored` is built, because the window takes it
  // from the settings.
  settings.setValue("mainWindow/lastLogHeight", 100);
  settings.sync();
  QtMainWindowPreview restored({}, callbacks_with_runtime());
  restored.show();
  QApplication::processEvents();
  EXPECT_EQ(restored.saved_log_height(), 100);
  QSplitter* restored_vertical = restored.vertical_splitter();
  const int restored_total = restored_vertical->sizes()[0] + restored_vertical->sizes()[1];
  restored_vertical->setSizes({restored_total - 40, 40});
  QApplication::processEvents();
  restored.set_log_expanded(false);
  EXPECT_EQ(restored.saved_log_height(), 100);
  restored.set_log_expanded(true);
  QApplication::processEvents();
  // The saved 100 is kept as it is, but expanding raises it to the minimum of 150.
  EXPECT_EQ(restored_vertical->sizes()[1], 150);
}

TEST_F(LogStateTest, PreviewDiagnosticsLineOncePerKey) {
  MainWindowSnapshot snapshot;
  ryn::qtui::PreviewSheet sheet;
  sheet.id = "sheet-1";
  // The signature is part of what makes a diagnostic line new: the same sheet and item are
  // reported again once it changes from 7 to 8.
  sheet.content_signature = 7;
  ryn::qtui::PreviewSheetItem item;
  item.id = "item-1";
  item.thumbnail_width_px = 54;
  item.thumbnail_height_px = 40;
  sheet.items.push_back(item);
  snapshot.preview_sheets.edit().push_back(sheet);
  const auto count_lines = [](QtMainWindowPreview& window) {
    return window.findChild<QPlainTextEdit*>("logView")->toPlainText().count("[DIAG] Preview render");
  };
  {
    // The spaces and the capital show that the value is trimmed and compared without regard to
    // case. The inner scope ends this setting before the variable is set to 1 below.
    qelvo_test::ScopedEnv off("QELVO_PREVIEW_DIAG", std::string(" Off "));
    QtMainWindowPreview window({}, callbacks_with_runtime());
    window.apply_main_window_snapshot(snapshot);
    EXPECT_EQ(count_lines(window), 0);
  }
  qelvo_test::ScopedEnv on("QELVO_PREVIEW_DIAG", std::string("1"));
  QtMainWindowPreview window({}, callbacks_with_runtime());
  window.apply_main_window_snapshot(snapshot);
  window.apply_main_window_snapshot(snapshot);
  EXPECT_EQ(count_lines(window), 1);
  // The item has no picture path, so the line reports the empty state: no file, no pixmap, and
  // -1x-1, which is Qt's invalid size. Only the thumbnail size comes from the item.
  EXPECT_TRUE(window.findChild<QPlainTextEdit*>("logView")->toPlainText().contains(
      "[DIAG] Preview render: sheet=sheet-1 item=item-1 path=<empty> exists=false bytes=0 pixmap=false "
      "pixmap_size=0x0 reader_size=-1x-1 thumb=54x40"));
  snapshot.preview_sheets.edit()[0].content_signature = 8;
  window.apply_main_window_snapshot(snapshot);
  EXPECT_EQ(count_lines(window), 2);
  for (const char* value : {"0", "false", "NO", "off"}) {
    // Overrides the outer value of 1 for one round of the loop.
    qelvo_test::ScopedEnv set("QELVO_PREVIEW_DIAG", std::string(value));
    EXPECT_FALSE(ryn::qtui::preview_diagnostics_enabled()) << value;
  }
}

TEST_F(LogStateTest, WindowStateRoundTripsAndReadsWithItsRules) {
  QByteArray horizontal, vertical;
  {
    QtMainWindowPreview window({}, callbacks_with_runtime());
    window.show();
    QApplication::processEvents();
    window.horizontal_splitter()->setSizes({300, 700, 200});
    window.set_log_expanded(false);
    // Both states are taken after the last change and just before saving, so they must match the
    // stored bytes exactly.
    horizontal = window.horizontal_splitter()->saveState();
    vertical = window.vertical_splitter()->saveState();
    window.save_main_window_state();
  }
  QSettings settings("QELVO", "QELVO");
  settings.beginGroup("mainWindow");
  EXPECT_FALSE(settings.value("geometry").toByteArray().isEmpty());
  EXPECT_FALSE(settings.value("windowState").toByteArray().isEmpty());
  EXPECT_EQ(settings.value("horizontalSplitter").toByteArray(), horizontal);
  EXPECT_EQ(settings.value("verticalSplitter").toByteArray(), vertical);
  EXPECT_EQ(settings.value("logVisible").toBool(), false);
  // The column widths are written even though nobody changed them, so the defaults end up in the
  // settings.
  EXPECT_EQ(settings.value("ripOutputDetailColumnWidth").toInt(), 152);
  EXPECT_EQ(settings.value("directPrintStatusColumnWidth").toInt(), 96);
  settings.endGroup();
  {
    QtMainWindowPreview window({}, callbacks_with_runtime());
    EXPECT_FALSE(window.log_expanded());
    EXPECT_TRUE(window.property("qelvo.mainWindowGeometryRestored").toBool());
    const QPoint before = window.pos();
    const QSize size = window.size();
    // Once the geometry has been restored, fitting to the screen must not move or resize the
    // window, or the user's own placement would be lost.
    ryn::qtui::fit_main_window_to_screen(&window);
    EXPECT_EQ(window.pos(), before);
    EXPECT_EQ(window.size(), size);
  }
  struct Case {
    QVariant stored;
    int expected;
  };
  // Widths are held between 84 and 16777215, Qt's largest widget size: 10 becomes 84 and 20000000
  // becomes the maximum. Text that is no number falls back to the default of 96, and 120 is kept.
  for (const Case& c : {Case{10, 84}, Case{20000000, 16777215}, Case{"abc", 96}, Case{120, 120}}) {
    settings.setValue("mainWindow/ripOutputStatusColumnWidth", c.stored);
    settings.setValue("mainWindow/lastLogHeight", 50);
    // The round trip above stored false here, so it is set again for these windows.
    settings.setValue("mainWindow/logVisible", true);
    settings.sync();
    QtMainWindowPreview window({}, callbacks_with_runtime());
    EXPECT_EQ(window.column_widths().rip_output_status, c.expected) << c.stored.toString().toStdString();
    // The stored log height of 50 is raised to the lower limit of 80.
    EXPECT_EQ(window.saved_log_height(), 80);
  }
}

TEST_F(LogStateTest, WindowWithoutSnapshotSourceReadsAndWritesNothing) {
  QSettings settings("QELVO", "QELVO");
  // 300 is a valid width, so a window that read the settings would show it; the default of 96
  // below proves that it did not.
  settings.setValue("mainWindow/ripOutputStatusColumnWidth", 300);
  settings.sync();
  // The file is compared byte for byte, after the sync and again after the window has closed, so a
  // write at any point in between would show.
  const std::string before = [&] {
    std::ifstream in(settings_file());
    return std::string(std::istreambuf_iterator<char>(in), {});
  }();
  {
    QtMainWindowPreview window({}, ryn::qtui::MainWindowCallbacks{});
    EXPECT_EQ(window.column_widths().rip_output_status, 96);
    window.show();
    window.close();
  }
  std::ifstream in(settings_file());
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), before);
}

TEST_F(LogStateTest, UpdateButtonTakesPhaseColoursAndKeepsItsStyleForAnUnchangedPhase) {
  QtMainWindowPreview window({}, callbacks_with_runtime());
  auto* button = window.findChild<QPushButton*>("updateStatusButton");
  // Expired shares the colour of red, and "none" or an empty phase falls back to blue.
  const std::pair<const char*, const char*> phases[] = {
      {"orange", "#9a5800"}, {"red", "#9f2731"}, {"expired", "#9f2731"}, {"blue", "#1769aa"},
      {"none", "#1769aa"},   {"", "#1769aa"},
  };
  MainWindowSnapshot snapshot;
  snapshot.update_visible = true;
  snapshot.update_enabled = true;
  for (const auto& [phase, colour] : phases) {
    snapshot.update_phase = phase;
    window.apply_main_window_snapshot(snapshot);
    EXPECT_TRUE(button->styleSheet().contains(QString("background: ") + colour)) << phase;
    EXPECT_TRUE(button->isEnabled());
  }
  EXPECT_EQ(button->text(), "Update");
  // The marker is a style sheet comment with no visible effect. It survives only if an unchanged
  // phase does not set the style again.
  button->setStyleSheet(button->styleSheet() + " /* kept */");
  window.apply_main_window_snapshot(snapshot);
  EXPECT_TRUE(button->styleSheet().endsWith("/* kept */"));

  button->setText("Keep me");
  // This snapshot does not ask for the button, so it is hidden and disabled, but its text stays:
  // "Other" is not taken over.
  MainWindowSnapshot hidden;
  hidden.update_button_text = "Other";
  window.apply_main_window_snapshot(hidden);
  EXPECT_TRUE(button->isHidden());
  EXPECT_FALSE(button->isEnabled());
  EXPECT_EQ(button->text(), "Keep me");
}

TEST_F(LogStateTest, SplitterHandlesSetTheResizeCursorOnlyNearTheirLine) {
  QtMainWindowPreview window({}, callbacks_with_runtime());
  window.show();
  QApplication::processEvents();
  QSplitter* horizontal = window.horizontal_splitter();
  // Handle 0 of a QSplitter is always hidden; handle 1 is the first one between two widgets.
  QSplitterHandle* handle = horizontal->handle(1);
  const QPoint centre = handle->mapToGlobal(handle->rect().center());
  // The move is sent by hand with no button held, since hovering alone must set the cursor.
  QMouseEvent move(QEvent::MouseMove, handle->rect().center(), centre, Qt::NoButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(handle, &move);
  ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
  EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::SizeHorCursor);
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(&window, &leave);
  // An override cursor applies to the whole application, so it must be removed when the pointer
  // leaves the window.
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);

  QSplitter* vertical = window.vertical_splitter();
  QSplitterHandle* log_handle = vertical->handle(1);
  const QPoint log_centre = log_handle->mapToGlobal(log_handle->rect().center());
  EXPECT_TRUE(window.splitter_handle_at(vertical, log_centre, true));
  window.set_log_expanded(false);
  QApplication::processEvents();
  // With the log collapsed there is nothing to resize, so even the centre of the handle is no
  // longer a hit.
  EXPECT_FALSE(window.splitter_handle_at(vertical, log_handle->mapToGlobal(log_handle->rect().center()), true));

  // The grab zone is 8 px either side of the handle's centre line.
  QSplitterHandle wide(Qt::Horizontal, horizontal);
  // A width of 21 puts the centre at 10, so x from 2 to 18 is inside and 1 and 19 are outside.
  wide.resize(21, 50);
  EXPECT_TRUE(ryn::qtui::in_grab_zone(&wide, QPoint(10 + 8, 5)));
  EXPECT_TRUE(ryn::qtui::in_grab_zone(&wide, QPoint(10 - 8, 5)));
  EXPECT_FALSE(ryn::qtui::in_grab_zone(&wide, QPoint(10 + 9, 5)));
  EXPECT_FALSE(ryn::qtui::in_grab_zone(&wide, QPoint(10 - 9, 5)));
  QSplitterHandle tall(Qt::Vertical, vertical);
  tall.resize(50, 21);
  // For a vertical splitter only y counts: x = 0 lies at the far end of the handle and is still
  // inside.
  EXPECT_TRUE(ryn::qtui::in_grab_zone(&tall, QPoint(0, 18)));
  EXPECT_FALSE(ryn::qtui::in_grab_zone(&tall, QPoint(0, 19)));
}

TEST_F(LogStateTest, PressOutsideTheGrabZoneStartsNoDrag) {
  ryn::qtui::ResizeSplitter splitter(Qt::Horizontal);
  // The splitter becomes the parent of the added widgets and deletes them.
  splitter.addWidget(new QWidget);
  splitter.addWidget(new QWidget);
  splitter.setHandleWidth(30);
  splitter.resize(400, 100);
  splitter.setSizes({200, 170});
  splitter.show();
  QApplication::processEvents();
  QSplitterHandle* handle = splitter.handle(1);
  const QList<int> before = splitter.sizes();
  const int centre = handle->width() / 2;
  // The press lands 12 px from the centre line, outside the 8 px zone. The 48 px move that follows
  // must therefore not shift the panes.
  QTest::mousePress(handle, Qt::LeftButton, Qt::NoModifier, QPoint(centre + 12, 10));
  QTest::mouseMove(handle, QPoint(centre + 60, 10));
  QTest::mouseRelease(handle, Qt::LeftButton, Qt::NoModifier, QPoint(centre + 60, 10));
  EXPECT_EQ(splitter.sizes(), before);
  EXPECT_EQ(handle->cursor().shape(), Qt::ArrowCursor);
  // The size hint stays at 1 px although the handle width was set to 30.
  EXPECT_EQ(handle->sizeHint().width(), 1);
}

TEST_F(LogStateTest, SpinnerReturnsToItsFirstPictureAfterTwelveTicks) {
  ryn::qtui::SpinnerLabel spinner;
  EXPECT_EQ(spinner.size(), QSize(14, 14));
  const QImage first = spinner.grab().toImage();
  spinner.tick();
  EXPECT_NE(spinner.grab().toImage(), first);
  // One tick was already made above, so the loop adds eleven to reach twelve, where the phase
  // wraps to 0.
  for (int i = 1; i < 12; ++i) spinner.tick();
  EXPECT_EQ(spinner.phase(), 0);
  EXPECT_EQ(spinner.grab().toImage(), first);
}

}  // namespace
