// Menu commands, the start-up requests, the update button, the close guard and the main action
// while the lists are not built.

#include <QAction>
#include <QApplication>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include <filesystem>

#include "core/ui_text.h"
#include "main_window_test_support.h"

namespace {

using ryn::qtui::MainWindowCommand;
using ryn::qtui::QtMainWindowPreview;

// Drives the main window through its menu actions, buttons and close path and checks what reaches
// the callbacks. Many tests share a runtime that records dispatched and executed requests and
// counts snapshots, and that hands out runtime->next, which has to be set before the window asks
// for it. Others fill in their own callbacks to see the path taken without a runtime. A message
// box blocks the call that opens it, so its answer is armed beforehand. The table below holds the
// commands whose menu actions are triggered one after another in a single loop.
const MainWindowCommand kMenuCommands[] = {
    MainWindowCommand::add_files,           MainWindowCommand::add_folder,
    MainWindowCommand::add_archive,         MainWindowCommand::default_job_settings,
    MainWindowCommand::printer_settings,    MainWindowCommand::output,
    MainWindowCommand::draft_linearization, MainWindowCommand::linearization,
    MainWindowCommand::linearization_wizard, MainWindowCommand::export_linearization,
    MainWindowCommand::import_linearization, MainWindowCommand::export_color_config,
    MainWindowCommand::import_color_config, MainWindowCommand::nesting_settings,
    MainWindowCommand::hot_folder,          MainWindowCommand::filename_copies,
    MainWindowCommand::sheet_annotations,   MainWindowCommand::image_processing,
    MainWindowCommand::rip_performance,     MainWindowCommand::language,
    MainWindowCommand::whats_new,           MainWindowCommand::updates,
    MainWindowCommand::send_diagnostics,    MainWindowCommand::about,
};

class CommandsTest : public qelvo_test::MainWindowTest {};

TEST_F(CommandsTest, EveryMenuActionSendsOneRequestAndRefreshesOnce) {
  QtMainWindowPreview window({}, callbacks_with_runtime());
  // winId() makes Qt create the native window if there is none yet, so the id is settled before
  // the first action runs and each request can be compared with it.
  const auto window_id = static_cast<ryn::qtui::NativeWindowId>(window.winId());
  for (MainWindowCommand command : kMenuCommands) {
    QAction* action = window.command_action(command);
    ASSERT_NE(action, nullptr) << static_cast<int>(command);
    EXPECT_TRUE(action->isEnabled());
    // Both records are reset for each command, so the counts of one below belong to this trigger
    // alone.
    runtime->dispatched.clear();
    runtime->snapshot_count = 0;
    action->trigger();
    ASSERT_EQ(runtime->dispatched.size(), 1u) << static_cast<int>(command);
    EXPECT_EQ(runtime->dispatched[0].first.command, command);
    EXPECT_TRUE(runtime->dispatched[0].first.ids.empty());
    EXPECT_EQ(runtime->dispatched[0].first.active_seconds, 60);
    EXPECT_EQ(runtime->dispatched[0].second, window_id);
    EXPECT_EQ(runtime->snapshot_count, 1);
  }
}

TEST_F(CommandsTest, WithoutServiceRunCommandGetsTheCommandAndWithNeitherNothingIsSent) {
  std::vector<MainWindowCommand> sent;
  int snapshots = 0;
  ryn::qtui::MainWindowCallbacks callbacks;
  // No runtime service is set here, so the command arrives through run_command as a bare command
  // and window id, and the refresh arrives through the snapshot callback.
  callbacks.run_command = [&](MainWindowCommand command, ryn::qtui::NativeWindowId) { sent.push_back(command); };
  callbacks.snapshot = [&] {
    ++snapshots;
    return ryn::qtui::MainWindowSnapshot{};
  };
  // The callbacks refer to sent and snapshots by reference; both are declared before the window
  // and so outlive it.
  QtMainWindowPreview window({}, std::move(callbacks));
  window.command_action(MainWindowCommand::about)->trigger();
  EXPECT_EQ(sent, std::vector<MainWindowCommand>{MainWindowCommand::about});
  EXPECT_EQ(snapshots, 1);

  // Calling an empty std::function throws, so the window has to check both callbacks before it
  // uses them. The direct dispatch reports this with false, and the action has to pass quietly.
  QtMainWindowPreview bare({}, ryn::qtui::MainWindowCallbacks{});
  EXPECT_FALSE(bare.dispatch_window_command(MainWindowCommand::about));
  bare.command_action(MainWindowCommand::about)->trigger();  // nothing to send, nothing to refresh
}

TEST_F(CommandsTest, StartupRequestsRunOnceAfterTheLoopStartsThenOneRefresh) {
  auto callbacks = callbacks_with_runtime();
  ryn::qtui::MainWindowCommandRequest offer;
  offer.command = MainWindowCommand::offer_bundled_color_config;
  offer.active_seconds = 60;
  callbacks.startup_requests = {offer};
  QtMainWindowPreview window({}, std::move(callbacks));
  // Constructing the window must send nothing yet: the request waits for the event loop.
  EXPECT_TRUE(runtime->dispatched.empty());
  EXPECT_EQ(runtime->snapshot_count, 0);
  // Several passes give events posted during the first one their turn, and would also expose a
  // request that is sent twice.
  for (int i = 0; i < 3; ++i) QApplication::processEvents();
  ASSERT_EQ(runtime->dispatched.size(), 1u);
  EXPECT_EQ(runtime->dispatched[0].first.command, MainWindowCommand::offer_bundled_color_config);
  EXPECT_EQ(runtime->snapshot_count, 1);
}

TEST_F(CommandsTest, UpdateButtonClickSendsUpdates) {
  ryn::qtui::MainWindowSnapshot snapshot;
  snapshot.update_visible = true;
  snapshot.update_enabled = true;
  snapshot.update_phase = "orange";
  QtMainWindowPreview window(snapshot, callbacks_with_runtime());
  auto* button = window.findChild<QPushButton*>("updateStatusButton");
  // click() does nothing on a disabled button, so the enabled state is checked first to tell that
  // case from a missing command.
  ASSERT_TRUE(button->isEnabled());
  button->click();
  ASSERT_EQ(runtime->dispatched.size(), 1u);
  EXPECT_EQ(runtime->dispatched[0].first.command, MainWindowCommand::updates);
}

TEST_F(CommandsTest, CloseGuardRefusesWhilePrinterTaskRuns) {
  struct Case {
    std::string status;
    bool expect_status_line;
  };
  // "Printing job 2" gives the guard text, an empty line and the status; the status of three
  // blanks counts as empty and leaves the guard text alone.
  for (const Case& c : {Case{"Printing job 2", true}, Case{"   ", false}}) {
    // The window starts from an empty snapshot, so it can learn of the running task only from the
    // runtime.
    runtime->next.direct_print_task_active = true;
    runtime->next.direct_print_message = c.status;
    QtMainWindowPreview window({}, callbacks_with_runtime());
    window.show();
    QString title, text;
    // close() does not return until the box is answered, so the answer is armed before it is
    // called.
    qelvo_test::answer_modal([&](QWidget* modal) {
      auto* box = qobject_cast<QMessageBox*>(modal);
      ASSERT_NE(box, nullptr);
      title = box->windowTitle();
      text = box->text();
      box->accept();
    });
    EXPECT_FALSE(window.close());
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(title, "Printer operation in progress");
    const QString guard = QString::fromStdString(ryn::ui_text(409, ryn::UiLanguage::English));
    EXPECT_EQ(text, c.expect_status_line ? guard + "\n\n" + QString::fromStdString(c.status) : guard);
    // A refused close must not write the settings. The accepted close at the end does write them,
    // which shows that the absence here means something.
    EXPECT_FALSE(std::filesystem::exists(settings_file()));
  }
  // Clears the task flag and message, so the same close request now goes through.
  runtime->next = {};
  QtMainWindowPreview window({}, callbacks_with_runtime());
  window.show();
  EXPECT_TRUE(window.close());
  EXPECT_TRUE(std::filesystem::exists(settings_file()));
}

TEST_F(CommandsTest, ExitGoesThroughTheCloseGuard) {
  runtime->next.direct_print_task_active = true;
  QtMainWindowPreview window({}, callbacks_with_runtime());
  window.show();
  QAction* exit = nullptr;
  // Exit is not among the menu commands in the table, so it is looked up by its text, mnemonic
  // ampersand included.
  for (QAction* action : window.findChildren<QAction*>()) {
    if (action->text() == "E&xit") exit = action;
  }
  ASSERT_NE(exit, nullptr);
  bool boxed = false;
  qelvo_test::answer_modal([&](QWidget* modal) {
    boxed = true;
    qobject_cast<QDialog*>(modal)->accept();
  });
  exit->trigger();
  // A window that stays visible would not prove much by itself; the box shows that Exit really
  // went through the guard.
  EXPECT_TRUE(boxed);
  EXPECT_TRUE(window.isVisible());
}

TEST_F(CommandsTest, MainActionConnectsInDirectModeAndLogsNothingSelectedInFileMode) {
  std::vector<std::pair<std::vector<std::string>, std::string>> sent;
  auto callbacks = callbacks_with_runtime();
  callbacks.run_direct_print_queue_command = [&](std::vector<std::string> ids, std::string text,
                                                 ryn::qtui::NativeWindowId) { sent.emplace_back(ids, text); };
  ryn::qtui::MainWindowSnapshot snapshot;
  snapshot.output_mode = "hoson_direct";
  snapshot.direct_print_available = true;
  QtMainWindowPreview window(snapshot, std::move(callbacks));
  auto* button = window.findChild<QPushButton*>("sendToRipButton");
  window.apply_main_window_snapshot(snapshot);
  EXPECT_EQ(button->text(), "Connect");
  EXPECT_TRUE(button->isEnabled());
  // Each pass sets exactly one of the two flags: first the running task, then the recovery block.
  // Either one alone has to disable the button without changing its text.
  for (bool task : {true, false}) {
    ryn::qtui::MainWindowSnapshot blocked = snapshot;
    blocked.direct_print_task_active = task;
    blocked.direct_print_recovery_blocked = !task;
    window.apply_main_window_snapshot(blocked);
    EXPECT_EQ(button->text(), "Connect");
    EXPECT_FALSE(button->isEnabled());
  }
  window.apply_main_window_snapshot(snapshot);
  button->click();
  ASSERT_EQ(sent.size(), 1u);
  // Connecting concerns the printer and not a job, so the id list is empty.
  EXPECT_TRUE(sent[0].first.empty());
  EXPECT_EQ(sent[0].second, "connect");

  ryn::qtui::MainWindowSnapshot file_mode;
  window.apply_main_window_snapshot(file_mode);
  EXPECT_EQ(button->text(), "Send to RIP");
  EXPECT_FALSE(button->isEnabled());
  // The button is disabled with nothing selected and would ignore a click, so the action is called
  // directly to reach its log line.
  window.run_main_action();
  EXPECT_TRUE(window.findChild<QPlainTextEdit*>("logView")->toPlainText().endsWith("Nothing selected to send."));
  EXPECT_EQ(sent.size(), 1u);
}

}  // namespace

namespace {

class SendToRipTest : public qelvo_test::MainWindowTest {};

TEST_F(SendToRipTest, SelectedRowsGoThroughTheRuntimeAndNothingSelectedIsLogged) {
  ryn::qtui::MainWindowSnapshot snapshot;
  ryn::qtui::PreparationRow nest;
  nest.id = "nest:1";
  nest.kind = "nest";
  nest.title = "N";
  // The copy keeps the nest's title; parent_id is what ties the file to its nest.
  ryn::qtui::PreparationRow child = nest;
  child.id = "nestfile:1:2";
  child.kind = "nest_file";
  child.parent_id = "nest:1";
  snapshot.preparation_rows = {nest, child};
  // The runtime holds the same rows as the applied snapshot, so a refresh from it does not empty
  // the list.
  runtime->next = snapshot;
  ryn::qtui::QtMainWindowPreview window({}, callbacks_with_runtime());
  window.apply_main_window_snapshot(snapshot);
  // With no selection the call returns 0, writes a log line and leaves the runtime alone.
  EXPECT_EQ(window.send_selection_to_rip(), 0);
  EXPECT_TRUE(window.findChild<QPlainTextEdit*>("logView")->toPlainText().endsWith("Nothing selected for RIP queue."));
  EXPECT_TRUE(runtime->executed.empty());
  window.select_preparation_row("nest:1", Qt::NoModifier);
  // The Control modifier adds this row to the selection, where a plain click would replace it.
  window.select_preparation_row("nestfile:1:2", Qt::ControlModifier);
  // A nest and one of its files count once.
  EXPECT_EQ(window.findChild<QPushButton*>("sendToRipButton")->text(), "RIP 1 to Folder");
  // The return value counts the ids sent, 2, while the button text counts the nest and its file as
  // 1. The request carries both ids, the nest first.
  EXPECT_EQ(window.send_selection_to_rip(), 2);
  ASSERT_EQ(runtime->executed.size(), 1u);
  EXPECT_EQ(runtime->executed[0].command, MainWindowCommand::send_to_rip);
  EXPECT_EQ(runtime->executed[0].ids, (std::vector<std::string>{"nest:1", "nestfile:1:2"}));
  EXPECT_EQ(runtime->executed[0].active_seconds, 60);
}

}  // namespace
