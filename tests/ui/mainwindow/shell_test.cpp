// The shell: window, menus, tool strip, status bar, colours, screen fit, the refresh entry points
// and what happens without a QApplication.

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QStatusBar>
#include <QTimer>

#include <thread>

#include "core/process_runner.h"
#include "main_window_test_support.h"
#include "ui/mainwindow/queue_signatures.h"

namespace {

using ryn::qtui::MainWindowCommand;
using ryn::qtui::QtMainWindowPreview;

// "title: entry, entry, -, entry" for every menu of the bar.
std::vector<std::string> menu_outline(QMainWindow& window) {
  // Each line has the form "&File: &Add image files...; -; E&xit;": the title with a colon, then
  // every entry followed by a semicolon, with a dash for a separator. Every action in the bar must
  // own a menu, because it is dereferenced without a check.
  std::vector<std::string> lines;
  for (QAction* top : window.menuBar()->actions()) {
    std::string line = top->text().toStdString() + ":";
    for (QAction* action : top->menu()->actions()) {
      line += " " + (action->isSeparator() ? std::string("-") : action->text().toStdString()) + ";";
    }
    lines.push_back(line);
  }
  return lines;
}

QColor pixel_at(const QImage& image, QPoint point) { return image.pixelColor(point); }

class ShellTest : public qelvo_test::MainWindowTest {};

TEST_F(ShellTest, RunShowsTheBuiltWindowFittedToTheScreen) {
  runtime->next.log_text = "[INFO] QELVO started";
  QtMainWindowPreview* seen = nullptr;
  QRect geometry;
  std::vector<std::string> menus;
  QString send_text, log_title, log_toggle, status;
  bool send_enabled = true;
  QImage grab;
  // The call that runs the shell blocks in its event loop until the window closes. The inspection
  // is therefore scheduled beforehand, runs inside that loop, and ends it by closing the window.
  QTimer::singleShot(50, [&] {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      // The shell creates the window itself and hands out no pointer, so it is found by its type
      // among the top-level widgets.
      if (auto* window = dynamic_cast<QtMainWindowPreview*>(widget)) seen = window;
    }
    ASSERT_NE(seen, nullptr);
    // Everything to be checked is copied into locals here, since the window may no longer exist
    // once the shell has returned.
    geometry = QRect(seen->pos(), seen->size());
    menus = menu_outline(*seen);
    auto* send = seen->findChild<QPushButton*>("sendToRipButton");
    send_text = send->text();
    send_enabled = send->isEnabled();
    log_title = seen->findChild<QWidget*>("logHeader")->findChild<QLabel*>()->text();
    log_toggle = seen->findChild<QPushButton*>("logToggleButton")->text();
    status = seen->statusBar()->currentMessage();
    grab = seen->grab().toImage();
    seen->close();
  });
  const int result = ryn::qtui::run_main_window_shell(ryn::qtui::MainWindowSnapshot{}, callbacks_with_runtime());
  EXPECT_EQ(result, 0);
  // A failed assertion inside the lambda leaves only the lambda, so the test has to check again
  // here. The pointer is compared but no longer dereferenced.
  ASSERT_NE(seen, nullptr);
  EXPECT_EQ(geometry.topLeft(), QPoint(40, 40));
  EXPECT_EQ(geometry.width(), 1200);
  EXPECT_EQ(send_text, "Send to RIP");
  // With an empty snapshot there is nothing to send, so the button starts disabled.
  EXPECT_FALSE(send_enabled);
  EXPECT_EQ(log_title, "Log");
  EXPECT_EQ(log_toggle, "-");
  EXPECT_EQ(status, "Ready.");
  // The texts are compared exactly, including the ampersands that mark the shortcut letters.
  // Neighbouring literals without a comma form one entry, so the list holds six menus.
  const std::vector<std::string> expected = {
      "&File: &Add image files...; Add &folder...; -; Add &archive...; -; E&xit;",
      "&Printer: &Job Settings...; -; &Printer Settings...; &Output Settings...;",
      "&Color: &Draft Linearization...; &Linearization...; Linearization &Wizard...; -; Export Linearization...; "
      "Import Linearization...; -; Export Color Config...; Import Color Config...;",
      "&Workflow: &Nesting Settings...; &Hot Folder...; Filename &Copies...; Sheet &Labels...; &Image Processing...;",
      "&Settings: RIP &Performance...; &Language / Units...;",
      "&Help: &What's New...; &Update...; Send &Diagnostic Report...; -; &About...;",
  };
  EXPECT_EQ(menus, expected);
  qelvo_test::save_grab_for_review(grab, "main_window_shell");
}

TEST_F(ShellTest, TitleSizesAndShellColours) {
  QtMainWindowPreview window(ryn::qtui::MainWindowSnapshot{}, callbacks_with_runtime());
  EXPECT_TRUE(window.windowTitle().startsWith("QELVO v"));
  EXPECT_EQ(window.minimumSize(), QSize(1060, 700));
  window.show();
  QApplication::processEvents();
  const QImage image = window.grab().toImage();
  QWidget* strip = window.findChild<QWidget*>("topToolStrip");
  QWidget* root = window.findChild<QWidget*>("qtMainRoot");
  QStatusBar* bar = window.statusBar();
  ASSERT_NE(strip, nullptr);
  // The grab uses window coordinates, so each widget's own points are mapped to the window before
  // a pixel is read.
  const QPoint strip_origin = strip->mapTo(&window, QPoint(0, 0));
  // Between the update button cell and the main action: plain strip.
  const QPoint strip_point = strip_origin + QPoint(strip->width() / 2, 4);
  EXPECT_EQ(pixel_at(image, strip_point).name(), "#171b20");
  // The strip's lowest pixel row is a border line in its own colour, hence height - 1.
  EXPECT_EQ(pixel_at(image, strip_origin + QPoint(strip->width() / 2, strip->height() - 1)).name(), "#2b323a");
  ASSERT_NE(root, nullptr);
  // The preview panel in the middle of the work area shows the root colour. The point lies well
  // below the empty-state text centred in the panel, which any font may draw taller or wider.
  QWidget* preview = window.horizontal_splitter()->widget(1);
  // Seven eighths down means, for a panel 480 px high, 420 px from its top.
  const QPoint below_text = preview->mapTo(&window, QPoint(preview->width() / 2, preview->height() * 7 / 8));
  EXPECT_EQ(pixel_at(image, below_text).name(), "#14171c");
  // The message is drawn from the left, so a point 20 px from the right end shows the bare bar.
  const QPoint bar_point = bar->mapTo(&window, QPoint(bar->width() - 20, bar->height() / 2));
  EXPECT_EQ(pixel_at(image, bar_point).name(), "#171b20");
  qelvo_test::save_grab_for_review(image, "main_window_colours");
}

TEST_F(ShellTest, WindowWithoutSnapshotSourceHasNoTimersAndIsNotReachable) {
  QtMainWindowPreview window(ryn::qtui::MainWindowSnapshot{}, ryn::qtui::MainWindowCallbacks{});
  // These timers exist only to fetch from or report to callbacks, and this window was given none.
  for (const char* name : {"refreshTimer", "interlockPollTimer", "activityTimer", "updateCheckTimer"}) {
    EXPECT_EQ(window.findChild<QTimer*>(name), nullptr) << name;
  }
  // A window without a snapshot source does not register for the entry points, which therefore
  // answer false rather than queue something nobody would handle.
  EXPECT_FALSE(ryn::qtui::request_main_window_refresh());
  EXPECT_FALSE(ryn::qtui::schedule_main_window_refresh(5));
  EXPECT_FALSE(ryn::qtui::close_main_window_async());
  // This timer belongs to editing within the window and is created even without callbacks.
  EXPECT_TRUE(window.findChild<QTimer*>("quantityCommitTimer") != nullptr);
}

TEST_F(ShellTest, CommandNamesOutsideTheTableAreUnknown) {
  // The name lookup must take any integer, negative ones included, without reading past its table.
  EXPECT_STREQ(ryn::qtui::main_window_command_name(static_cast<MainWindowCommand>(35)), "unknown");
  EXPECT_STREQ(ryn::qtui::main_window_command_name(static_cast<MainWindowCommand>(-1)), "unknown");
  EXPECT_STREQ(ryn::qtui::main_window_command_name(static_cast<MainWindowCommand>(31)), "unknown");
  EXPECT_STREQ(ryn::qtui::main_window_command_name(MainWindowCommand::about), "about");
}

// Checked in a child run of this program that never creates a QApplication.
TEST(WithoutQtApplication, ShellReturnsTwoAndEntryPointsRefuse) {
  // The main run has a QApplication, so the checks below would fail there; they count only in the
  // child run.
  if (!qelvo_test::without_qt_application()) GTEST_SKIP() << "child run only";
  ASSERT_EQ(QCoreApplication::instance(), nullptr);
  bool released = false;
  ryn::qtui::MainWindowCallbacks callbacks;
  // The token shows whether the callbacks are released. The callback's copy and the local make two
  // owners; after the reset only the callback is left, so the weak pointer expires exactly when
  // the callback is destroyed.
  auto token = std::make_shared<int>(1);
  callbacks.run_command = [token](MainWindowCommand, ryn::qtui::NativeWindowId) {};
  std::weak_ptr<int> watch = token;
  token.reset();
  // The callbacks are moved in, so the shell is responsible for them even when it refuses to
  // start. It returns 2 here, where a normal run returns 0.
  EXPECT_EQ(ryn::qtui::run_main_window_shell({}, std::move(callbacks)), 2);
  released = watch.expired();
  EXPECT_TRUE(released);
  EXPECT_FALSE(ryn::qtui::request_main_window_refresh());
  EXPECT_FALSE(ryn::qtui::refresh_main_window_from_any_thread());
  EXPECT_FALSE(ryn::qtui::schedule_main_window_refresh(0));
  EXPECT_FALSE(ryn::qtui::close_main_window_async());
}

TEST(WithoutQtApplication, ChildRunPasses) {
  // Without this skip the child would start a child of its own, and so on.
  if (qelvo_test::without_qt_application()) GTEST_SKIP() << "parent run only";
  // The child inherits the environment, so the flag has to stay set until the run has returned.
  qelvo_test::ScopedEnv flag("QELVO_TEST_WITHOUT_QT_APPLICATION", std::string("1"));
  ryn::ProcessRequest request;
  // On Linux this path names the running program itself, so the child is the same test binary.
  request.executable = "/proc/self/exe";
  // The part after the minus sign excludes this test, which leaves the child only the test above.
  request.arguments = {"--gtest_filter=WithoutQtApplication.*:-WithoutQtApplication.ChildRunPasses"};
  request.capture_output = true;
  request.max_output_bytes = 1 << 20;
  request.timeout_seconds = 300;
  const ryn::ProcessResult result = ryn::ProcessRunner::run(request);
  EXPECT_TRUE(result.ok) << result.error << "\n" << result.output;
  // A skipped test also ends the child with success, so a good exit alone would not prove that the
  // checks ran.
  EXPECT_EQ(result.output.find("[  SKIPPED ]"), std::string::npos) << result.output;
}

}  // namespace
