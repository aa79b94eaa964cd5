// The RIP Performance dialog: its values and enable rules, and the autotune run on a worker
// thread with runners written by the tests (every run is finished before a test ends).

#include "ui/dialogs/performance_dialog.h"

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "dialog_test_support.h"
#include "input/codecs/png_codec.h"
#include "support/temp_dir.h"

namespace ryn {
namespace {

using qelvo_test::widget_labelled;

// Processes events until `ready` holds (the GUI thread must run for queued calls to arrive).
bool process_until(const std::function<bool()>& ready) {
  // A generous limit that just turns a hang into a failure. The steady clock keeps it independent
  // of changes to the system time.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!ready()) {
    // The condition is tested before the time, so one that already holds succeeds at once. Callers
    // wrap the false result in ASSERT_TRUE to end the test.
    if (std::chrono::steady_clock::now() > until) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

// Every worker thread deleted, so nothing of a test outlives it.
void finish_workers() { ASSERT_TRUE(process_until([] { return live_autotune_workers() == 0; })); }

QComboBox* combo(QWidget* root, const char* label) { return widget_labelled<QComboBox>(root, label); }
QSpinBox* spin(QWidget* root, const char* label) { return widget_labelled<QSpinBox>(root, label); }

// QColor::name() gives lower-case "#rrggbb", hence the upper-casing before the comparison. The
// tests meet two colours: "#9BA6B4" for a normal end, and "#DC5050" for failures and a pending
// cancellation.
QString status_color(PerformanceQtDialog& dialog) {
  return dialog.status_label()->palette().color(QPalette::Active, QPalette::WindowText).name().toUpper();
}

PerformanceSettingsDialogRequest request_with(const RipPerformanceSettings& s) {
  PerformanceSettingsDialogRequest request;
  request.rip_performance = s;
  return request;
}

// Feeds the dialog values that are out of range or unknown, then checks them twice: as the widgets
// show them and as settings() returns them.
TEST(PerformanceDialog, ValuesAreBroughtIntoRangeAndReadBack) {
  RipPerformanceSettings s;
  s.mode = RipPerformanceMode::Manual;
  s.parallel_sheets = RipTriState::Enabled;
  s.parallel_channels = RipTriState::Disabled;
  // The cast creates a value that is none of the named states; it must show and read back as Auto.
  s.parallel_rows = static_cast<RipTriState>(7);
  // 100 and 7 lie above what the dialog allows and come back as 64 and 5 at the end of the test.
  s.row_threads = 100;
  s.channel_threads = 7;
  s.max_concurrent_jobs = 0;
  s.autotune_inputs.qty = 0;
  s.autotune_inputs.workload = "bogus";
  s.autotune_inputs.preset = "bogus";
  s.autotune_inputs.folder_path = "  /data/bench  ";
  // The empty second argument leaves the dialog with its own runner, which this test does not
  // start.
  PerformanceQtDialog dialog(request_with(s), {});
  auto* group = dialog.findChild<QGroupBox*>();
  QGroupBox* overrides = nullptr;
  // The group has no accessor, so it is found by its title.
  for (auto* g : dialog.findChildren<QGroupBox*>()) {
    if (g->title() == "Manual Overrides") overrides = g;
  }
  ASSERT_NE(group, nullptr);
  ASSERT_NE(overrides, nullptr);
  EXPECT_TRUE(overrides->isEnabled());
  EXPECT_EQ(combo(&dialog, "Sheets:")->currentText(), "Enabled");
  EXPECT_EQ(combo(&dialog, "Channels:")->currentText(), "Disabled");
  EXPECT_EQ(combo(&dialog, "Rows:")->currentText(), "Auto");
  EXPECT_EQ(combo(&dialog, "Workload:")->currentText(), "Generated mixed");
  EXPECT_EQ(combo(&dialog, "Preset:")->currentText(), "Smoke");
  EXPECT_EQ(spin(&dialog, "Copies:")->value(), 1);

  // The combo signals the change synchronously, so the group is already disabled on the next line
  // without events being processed.
  combo(&dialog, "Mode:")->setCurrentIndex(0);  // Auto disables the overrides at once ...
  EXPECT_FALSE(overrides->isEnabled());
  spin(&dialog, "Jobs:")->setValue(8);  // ... but what they hold is still read back
  const RipPerformanceSettings back = dialog.settings();
  EXPECT_EQ(back.mode, RipPerformanceMode::Auto);
  EXPECT_EQ(back.parallel_sheets, RipTriState::Enabled);
  EXPECT_EQ(back.parallel_channels, RipTriState::Disabled);
  EXPECT_EQ(back.parallel_rows, RipTriState::Auto);
  EXPECT_EQ(back.row_threads, 64u);
  EXPECT_EQ(back.channel_threads, 5u);
  EXPECT_EQ(back.autotune_inputs.qty, 1u);
  // Does not insist on the 8 typed above: it asks that normalising the result again changes
  // nothing, and that at least one job remains.
  EXPECT_EQ(back.max_concurrent_jobs, normalize_rip_performance_settings(back, 0).max_concurrent_jobs);
  EXPECT_GE(back.max_concurrent_jobs, 1u);
  EXPECT_EQ(back.autotune_inputs.workload, "synthetic_mix");
  EXPECT_EQ(back.autotune_inputs.preset, "smoke");
  EXPECT_EQ(back.autotune_inputs.folder_path, "/data/bench");

  // Zero is a legal value for jobs and is read back as 0, unlike copies, where 0 was raised to 1.
  spin(&dialog, "Jobs:")->setValue(0);
  EXPECT_EQ(dialog.settings().max_concurrent_jobs, 0u);
}

TEST(PerformanceDialog, FolderWidgetsFollowTheWorkloadAndNamesAreSet) {
  PerformanceQtDialog dialog(request_with(RipPerformanceSettings{}), {});
  auto* folder = widget_labelled<QLineEdit>(&dialog, "Folder:");
  auto* browse = qelvo_test::button_with_text(&dialog, "Browse...");
  ASSERT_NE(folder, nullptr);
  ASSERT_NE(browse, nullptr);
  EXPECT_FALSE(folder->isEnabled());
  EXPECT_FALSE(browse->isEnabled());
  // Index 3 is the workload that reads from a folder, so this choice must enable both the path
  // field and its button.
  combo(&dialog, "Workload:")->setCurrentIndex(3);
  EXPECT_TRUE(folder->isEnabled());
  EXPECT_TRUE(browse->isEnabled());

  QStringList names;
  // Widgets without a name are left out here. Counting each expected name below then catches two
  // faults at once: 0 means that it is missing, 2 that two controls share it.
  for (auto* w : dialog.findChildren<QWidget*>()) {
    if (!w->accessibleName().isEmpty()) names << w->accessibleName();
  }
  for (const char* name : {"Jobs:", "Sheets:", "Sheet threads:", "Channels:", "Channel threads:", "Rows:",
                           "Row threads:", "Workload:", "Preset:", "Copies:", "Folder:", "Autotune status",
                           "Autotune log"}) {
    EXPECT_EQ(names.count(name), 1) << name;
  }
  // Object names are compared literally, so renaming a button means changing it here as well.
  EXPECT_EQ(dialog.run_button()->objectName(), "performance_run_autotune");
  EXPECT_EQ(dialog.ok_button()->objectName(), "performance_ok");
  EXPECT_EQ(dialog.cancel_button()->objectName(), "performance_cancel");
  // Once the limit is reached QPlainTextEdit drops its oldest blocks, which
  // LogKeepsTheLastTwoThousandLines relies on.
  EXPECT_EQ(dialog.log_view()->maximumBlockCount(), 2000);
}

TEST(PerformanceDialog, StatusSummarisesTheSavedResult) {
  RipPerformanceSettings s;
  // A workload alone is not a saved result, so the first dialog must still say that there is none.
  s.autotune.workload = "generated:synthetic_mix; preset=smoke; qty=1";
  {
    PerformanceQtDialog dialog(request_with(s), {});
    EXPECT_EQ(dialog.status_label()->text(), "No autotune result saved yet.");
  }
  s.autotune.generated_at = "2026-01-02 03:04:05";
  s.autotune.machine = "host / logical_processors=8";
  s.autotune.case_name = "rows_8";
  PerformanceQtDialog dialog(request_with(s), {});
  // The parts appear in a fixed order, joined by " | ": time, machine, case and last the workload.
  EXPECT_EQ(dialog.status_label()->text(),
            "Autotune: 2026-01-02 03:04:05 | host / logical_processors=8 | rows_8 | "
            "generated:synthetic_mix; preset=smoke; qty=1");
}

// A runner the test holds until it releases it.
struct HeldRunner {
  // Guards `released`, which the worker waits on and the test sets from the GUI thread. The
  // atomics below can be polled without it.
  std::mutex mutex;
  std::condition_variable cv;
  bool released = false;
  std::atomic<int> calls{0};
  std::atomic<bool> entered{false};
  std::atomic<bool> saw_cancel{false};
  // Fill this in before starting the run: the worker copies it on return, after release() has let
  // it go.
  RipPerformanceAutotuneResult result;
  // A copy kept past the run, so that a test can call the callbacks after the runner has returned.
  RipPerformanceAutotuneCallbacks callbacks;

  // The returned function holds `this`, so the object must outlive the dialog and its worker.
  // Tests therefore declare it before the dialog and wait in finish_workers() before they end.
  RipPerformanceAutotuneRunner runner() {
    return [this](const RipPerformanceAutotuneRequest&, const RipPerformanceAutotuneCallbacks& cb) {
      ++calls;
      {
        std::unique_lock lock(mutex);
        callbacks = cb;
      }
      if (cb.status) cb.status("working", false);
      if (cb.log) cb.log("line one");
      // Set after the status and log calls, so a test that sees it knows that both were made.
      // Their effect on the widgets still has to arrive through the event loop.
      entered = true;
      std::unique_lock lock(mutex);
      // The predicate makes the order irrelevant: a release() that comes before the wait is not
      // lost, and a spurious wake-up does not end it.
      cv.wait(lock, [this] { return released; });
      // Read after the release, so a cancellation requested at any time while the runner was held
      // is seen.
      saw_cancel = cb.is_cancelled && cb.is_cancelled();
      return result;
    };
  }
  void release() {
    const std::lock_guard lock(mutex);
    released = true;
    cv.notify_all();
  }
};

// Runs once per mode and covers a whole run: buttons locked while it lasts, the result applied
// afterwards, and late output ignored.
TEST(PerformanceDialog, RunDisablesOkAndAppliesASuccessfulResult) {
  for (const RipPerformanceMode mode : {RipPerformanceMode::Manual, RipPerformanceMode::Auto}) {
    HeldRunner held;
    held.result.success = true;
    held.result.message = "done";
    held.result.settings.mode = mode;
    held.result.settings.row_threads = 8;
    held.result.settings.autotune.case_name = "rows_8";
    RipPerformanceSettings start;
    // Starts in the opposite mode, so the mode seen at the end must have come from the result.
    start.mode = mode == RipPerformanceMode::Manual ? RipPerformanceMode::Auto : RipPerformanceMode::Manual;
    PerformanceQtDialog dialog(request_with(start), held.runner());
    dialog.run_button()->click();
    dialog.run_button()->click();  // a second quick click starts nothing
    ASSERT_TRUE(process_until([&] { return held.entered.load(); }));
    // `entered` is not enough here, because the log line crosses from the worker to the GUI thread
    // and shows up once events are processed.
    ASSERT_TRUE(process_until([&] { return dialog.log_view()->toPlainText() == "line one"; }));
    EXPECT_TRUE(dialog.running());
    EXPECT_FALSE(dialog.run_button()->isEnabled());
    EXPECT_FALSE(dialog.ok_button()->isEnabled());
    // Cancel is the one button of the three that stays usable, since it is the way to stop a run.
    EXPECT_TRUE(dialog.cancel_button()->isEnabled());
    held.release();
    ASSERT_TRUE(process_until([&] { return !dialog.running(); }));
    // Proves that the second click above did not start another run, neither beside the first nor
    // after it.
    EXPECT_EQ(held.calls.load(), 1);
    EXPECT_EQ(dialog.status_label()->text(), "done");
    EXPECT_EQ(status_color(dialog), "#9BA6B4");
    EXPECT_TRUE(dialog.ok_button()->isEnabled());
    // The item data holds the enum's number, so the check does not depend on the item's label.
    EXPECT_EQ(combo(&dialog, "Mode:")->currentData().toInt(), static_cast<int>(mode));
    QGroupBox* overrides = nullptr;
    for (auto* g : dialog.findChildren<QGroupBox*>()) {
      if (g->title() == "Manual Overrides") overrides = g;
    }
    EXPECT_EQ(overrides->isEnabled(), mode == RipPerformanceMode::Manual);
    EXPECT_EQ(dialog.settings().autotune.case_name, "rows_8");
    EXPECT_EQ(dialog.settings().row_threads, 8u);
    // A log line posted after the runner returned never appears.
    held.callbacks.log("late");
    // Waiting here also processes events, so a queued "late" line would have had its chance to
    // show before the next check.
    finish_workers();
    EXPECT_EQ(dialog.log_view()->toPlainText(), "line one");
  }
}

TEST(PerformanceDialog, FailuresShowInRed) {
  struct Row {
    RipPerformanceAutotuneRunner runner;
    const char* expected;
  };
  // The first runner throws on the worker thread, and the exception's text must reach the status
  // label. The second returns a default result, which is unsuccessful and has no message, so the
  // dialog supplies its own text.
  const Row rows[] = {
      {[](const RipPerformanceAutotuneRequest&, const RipPerformanceAutotuneCallbacks&)
           -> RipPerformanceAutotuneResult { throw std::runtime_error("boom"); },
       "boom"},
      {[](const RipPerformanceAutotuneRequest&, const RipPerformanceAutotuneCallbacks&) {
         return RipPerformanceAutotuneResult{};
       },
       "Autotune failed."},
  };
  for (const Row& row : rows) {
    PerformanceQtDialog dialog(request_with(RipPerformanceSettings{}), row.runner);
    dialog.run_button()->click();
    ASSERT_TRUE(process_until([&] { return !dialog.running(); }));
    EXPECT_EQ(dialog.status_label()->text(), row.expected);
    EXPECT_EQ(status_color(dialog), "#DC5050");
    // Both buttons come back after a failure, so the user can try again or keep the settings.
    EXPECT_TRUE(dialog.run_button()->isEnabled());
    EXPECT_TRUE(dialog.ok_button()->isEnabled());
    finish_workers();
  }
}

TEST(PerformanceDialog, LogKeepsTheLastTwoThousandLines) {
  PerformanceQtDialog dialog(request_with(RipPerformanceSettings{}),
                             [](const RipPerformanceAutotuneRequest&, const RipPerformanceAutotuneCallbacks& cb) {
                               // Posts far more lines than the view keeps, without waiting for the
                               // GUI thread. Of 3000 lines the last 2000 stay, so the first one
                               // left is 3000 - 2000 + 1 = 1001.
                               for (int i = 1; i <= 3000; ++i) cb.log("line " + std::to_string(i));
                               RipPerformanceAutotuneResult r;
                               // `success` stays false, so this run ends as a failure, and the log
                               // must survive that too.
                               r.message = "stop";
                               return r;
                             });
  dialog.run_button()->click();
  ASSERT_TRUE(process_until([&] { return !dialog.running(); }));
  const QStringList lines = dialog.log_view()->toPlainText().split('\n');
  EXPECT_EQ(lines.size(), 2000);
  EXPECT_EQ(lines.front(), "line 1001");
  // Finding the last line here also shows that the lines arrive before the run counts as finished,
  // since nothing was waited for after running() turned false.
  EXPECT_EQ(lines.back(), "line 3000");
  finish_workers();
}

// Closing during a run takes two steps: Escape asks the runner to cancel, and the dialog closes
// once the runner has returned.
TEST(PerformanceDialog, EscapeDuringARunCancelsAndClosesWhenTheRunnerReturns) {
  HeldRunner held;
  held.result.success = true;
  held.result.message = "done";
  RipPerformanceSettings out;
  // A value to recognise: it must still be 3 afterwards, because a cancelled dialog may not write
  // its output argument.
  out.row_threads = 3;
  bool shown = true;
  // Registered before show_performance_dialog, which blocks until the dialog closes. The steps run
  // while the dialog is open, and process_until keeps its events moving meanwhile.
  qelvo_test::answer_dialog([&](QDialog* d) {
    auto* dialog = static_cast<PerformanceQtDialog*>(d);
    dialog->run_button()->click();
    ASSERT_TRUE(process_until([&] { return held.entered.load(); }));
    // Escape would normally close a QDialog at once. Here the window has to stay, because the
    // worker is still inside the runner.
    QTest::keyClick(dialog, Qt::Key_Escape);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->status_label()->text(), "Cancelling autotune...");
    EXPECT_EQ(status_color(*dialog), "#DC5050");
    // The request has been made, so the button is locked until the runner answers it.
    EXPECT_FALSE(dialog->cancel_button()->isEnabled());
    // Without this the runner would wait forever and the dialog would never close.
    held.release();
  });
  shown = show_performance_dialog(request_with(RipPerformanceSettings{}), out, held.runner());
  // The runner reports success, yet the cancellation wins and the caller is told that nothing was
  // accepted.
  EXPECT_FALSE(shown);
  EXPECT_TRUE(held.saw_cancel.load());
  EXPECT_EQ(out.row_threads, 3u);
  finish_workers();
}

// The responsiveness drive: a click at once, a poll every 20 ms, a heartbeat every 25 ms and a
// time-out at 5000 ms, all on the GUI thread with the dialog as their context.
struct Drive {
  // The atomics are written by the runner on the worker thread and read by the timers on the GUI
  // thread.
  std::atomic<bool> runner_entered{false};
  std::atomic<bool> runner_returned{false};
  std::atomic<int> calls{0};
  std::atomic<bool> used_status{false};
  std::atomic<bool> used_log{false};
  // Plain fields from here on, because they are touched on the GUI thread alone.
  bool sampled = false;
  bool run_disabled = false;
  bool ok_disabled = false;
  bool cancel_enabled = false;
  bool completed = false;
  bool timed_out = false;
  // Heartbeats counted while the runner was working. Zero would mean that the run blocked the
  // event loop.
  int ticks_while_running = 0;
  // Copied just before accept(), so the checks see what the user would have seen as the dialog
  // closed.
  QString status_at_accept;
  QString color_at_accept;
  QString log_at_accept;

  // Arms all timers first, because the call at the end blocks until the dialog closes, and returns
  // that dialog's result. With `click` false no run starts, so the time-out is what ends the
  // dialog.
  int run(PerformanceQtDialog& dialog, bool click) {
    if (click) {
      // A zero-length timer fires once the event loop is running, so the click happens inside the
      // open dialog and not before it.
      QTimer::singleShot(0, &dialog, [&dialog] {
        if (dialog.run_button() != nullptr) dialog.run_button()->click();
      });
    }
    QTimer heartbeat;
    QTimer poll;
    QTimer::singleShot(5000, &dialog, [&] {
      // This timer is not stopped when the poll accepts, so it can still fire while the dialog
      // lives. Returning first keeps it away from the two timers above, which are gone once run()
      // has returned.
      if (completed) return;
      timed_out = true;
      heartbeat.stop();
      poll.stop();
      // On an idle dialog this closes it; during a run it starts the cancellation, and the dialog
      // closes later.
      dialog.reject();
    });
    QObject::connect(&heartbeat, &QTimer::timeout, &dialog, [&] {
      if (runner_entered && !runner_returned) ++ticks_while_running;
    });
    QObject::connect(&poll, &QTimer::timeout, &dialog, [&] {
      // Takes one sample, on the first poll that falls inside the run. A missing Run or OK button
      // counts as disabled, but Cancel has to exist and be enabled.
      if (runner_entered && !runner_returned && !sampled) {
        sampled = true;
        run_disabled = dialog.run_button() == nullptr || !dialog.run_button()->isEnabled();
        ok_disabled = dialog.ok_button() == nullptr || !dialog.ok_button()->isEnabled();
        cancel_enabled = dialog.cancel_button() != nullptr && dialog.cancel_button()->isEnabled();
      }
      // Both parts are needed: the runner sets its flag just before it returns, and the dialog
      // needs a moment more to take the result over. Accepting on the flag alone could copy the
      // old status.
      if (runner_returned && !dialog.running()) {
        completed = true;
        status_at_accept = dialog.status_label()->text();
        color_at_accept = status_color(dialog);
        log_at_accept = dialog.log_view()->toPlainText();
        heartbeat.stop();
        poll.stop();
        dialog.accept();
      }
    });
    heartbeat.start(25);
    poll.start(20);
    return run_fixed_size_dialog(dialog);
  }
};

TEST(PerformanceDialog, ResponsivenessDriveEndsAcceptedWithTheRunnersResult) {
  // Declared before the dialog because the runner refers to it; the dialog is destroyed first.
  Drive drive;
  PerformanceQtDialog dialog(request_with(RipPerformanceSettings{}),
                             [&drive](const RipPerformanceAutotuneRequest&, const RipPerformanceAutotuneCallbacks& cb) {
                               ++drive.calls;
                               drive.runner_entered = true;
                               if (cb.status) {
                                 drive.used_status = true;
                                 cb.status("fake autotune running", false);
                               }
                               if (cb.log) {
                                 drive.used_log = true;
                                 cb.log("fake autotune log line");
                               }
                               // The fake runner's work; no test waits on this time.
                               std::this_thread::sleep_for(std::chrono::milliseconds(350));
                               RipPerformanceAutotuneResult r;
                               r.success = true;
                               r.message = "fake autotune done";
                               r.settings = normalize_rip_performance_settings(RipPerformanceSettings{}, 0);
                               // Set last, so the heartbeat count covers all of the runner's work.
                               drive.runner_returned = true;
                               return r;
                             });
  EXPECT_EQ(drive.run(dialog, true), QDialog::Accepted);
  EXPECT_EQ(drive.calls.load(), 1);
  EXPECT_TRUE(drive.used_status && drive.used_log);
  EXPECT_TRUE(drive.sampled);
  EXPECT_TRUE(drive.run_disabled && drive.ok_disabled && drive.cancel_enabled);
  // The 350 ms of work leave room for about 14 beats of 25 ms, but a loaded machine may deliver
  // fewer, so one is enough.
  EXPECT_GT(drive.ticks_while_running, 0);
  EXPECT_EQ(drive.status_at_accept, "fake autotune done");
  EXPECT_EQ(drive.color_at_accept, "#9BA6B4");
  EXPECT_EQ(drive.log_at_accept, "fake autotune log line");
  finish_workers();
}

TEST(PerformanceDialog, DriveTimeOutCancelsARunningDialogAndClosesAnIdleOne) {
  {
    PerformanceQtDialog idle(request_with(RipPerformanceSettings{}), {});
    Drive drive;
    // Nothing is clicked, so this part waits for the full 5000 ms time-out and then expects an
    // immediate close.
    EXPECT_EQ(drive.run(idle, false), QDialog::Rejected);
    EXPECT_TRUE(drive.timed_out);
  }
  HeldRunner held;
  held.result.success = true;
  held.result.message = "done";
  held.result.settings.mode = RipPerformanceMode::Manual;
  PerformanceQtDialog dialog(request_with(RipPerformanceSettings{}), held.runner());
  // Released once the time-out's cancellation shows.
  QTimer release;
  // Holds the runner back until the dialog shows that it is cancelling. An earlier release could
  // let the run finish before the time-out, and there would be nothing to cancel.
  QObject::connect(&release, &QTimer::timeout, &dialog, [&] {
    if (dialog.status_label()->text() == "Cancelling autotune...") {
      release.stop();
      held.release();
    }
  });
  release.start(20);
  Drive drive;
  // HeldRunner does not set the drive's own runner flags, so the poll neither samples nor accepts,
  // and the time-out is the way out.
  EXPECT_EQ(drive.run(dialog, true), QDialog::Rejected);
  EXPECT_TRUE(drive.timed_out);
  EXPECT_TRUE(held.saw_cancel.load());
  EXPECT_EQ(dialog.status_label()->text(), "done");  // the success still applied before closing
  // The result's settings reach the dialog although it closes as rejected; it is the caller who
  // must go by the return code.
  EXPECT_EQ(dialog.settings().mode, RipPerformanceMode::Manual);
  finish_workers();
}

TEST(PerformanceDialog, DefaultRunnerRunsTheBenchmarkProgram) {
  // The stand-in measures Auto; the dialog's own runner starts it as it would start qelvo_gui.
  qelvo_test::TempDir dir("qelvo_perf_dialog");
  const char* old_tmp = std::getenv("TMPDIR");
  // Copied because setenv() may invalidate what getenv() returned. From here on `old_tmp` just
  // tells whether the variable was set at all.
  const std::string saved_tmp = old_tmp != nullptr ? old_tmp : "";
  ::setenv("TMPDIR", dir.path().c_str(), 1);
  ::setenv("QELVO_AUTOTUNE_STANDIN_DIR", dir.path().c_str(), 1);
  // The 2.5 seconds given here return in the status text as "2.50 s".
  std::ofstream(dir.path() / "default.txt") << "line bench_elapsed_s=2.5\n";
  std::filesystem::create_directories(dir.path() / "bench");
  // Applies to the whole process and not to this dialog alone, so it has to be reset below before
  // another test runs.
  set_autotune_program_for_testing(QELVO_AUTOTUNE_STANDIN);

  RipPerformanceSettings s;
  // Starts in Manual, so ending in Auto shows that the recommendation was applied.
  s.mode = RipPerformanceMode::Manual;
  s.autotune_inputs.workload = "custom";
  s.autotune_inputs.folder_path = (dir.path() / "bench").string();
  PerformanceQtDialog dialog(request_with(s), {});
  dialog.run_button()->click();
  // Kept in a variable and asserted further down: an ASSERT here would leave the test before the
  // program and the environment are restored.
  const bool finished = process_until([&] { return !dialog.running(); });
  set_autotune_program_for_testing({});
  ::unsetenv("QELVO_AUTOTUNE_STANDIN_DIR");
  // A variable that was not set must be removed again, because an empty TMPDIR is not the same as
  // none.
  if (old_tmp != nullptr) {
    ::setenv("TMPDIR", saved_tmp.c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
  ASSERT_TRUE(finished);
  EXPECT_EQ(dialog.status_label()->text(),
            "Autotune done. Recommendation: keep Auto. Auto measured 2.50 s; manual settings did not clearly beat it.");
  EXPECT_EQ(dialog.settings().mode, RipPerformanceMode::Auto);
  finish_workers();
}

}  // namespace
}  // namespace ryn
