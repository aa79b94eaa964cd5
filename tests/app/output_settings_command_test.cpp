// Printer > Output Settings... in the program as main builds it: the runtime service with the
// program's hooks and desktop table (offscreen Qt). The test stands in for the operator at the
// dialog; settings.json is read back.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QTest>
#include <QWidget>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "app/product_controller.h"
#include "runtime/core/main_window_service.h"
#include "runtime/core/product_qt_runtime_service.h"
#include "runtime/core/runtime_desktop.h"
#include "runtime/jobs/direct_print_queue.h"
#include "program_road_support.h"
#include "runtime/wiring/program_runtime_hooks.h"
#include "settings/settings_file.h"
#include "settings/settings_file_load.h"
#include "support/direct_print_fixture.h"
#include "support/modal_script.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "ui/dialogs/output_settings_dialog.h"

namespace {

namespace fs = std::filesystem;
using namespace ryn::gui::runtime;
using qelvo_test::answer_box;
using qelvo_test::ModalScript;
using qelvo_test::SeenBox;
using ryn::qtui::MainWindowCommand;

// Runs the output command through the same callbacks the main window uses, with each test saving
// known settings, scripting what the operator does in the modal dialog, and comparing the settings
// file and the service's status text afterwards. SetUp saves a TCP target and then has the service
// built; a test arms its ModalScript before run_command, because that call comes back only when
// the dialog has closed. Results that exist only while the dialog is open are carried out of the
// script steps in captured locals. The configuration, cache and profile folders all lie in one
// temporary folder per test.
class OutputSettingsCommand : public ::testing::Test {
 protected:
  // Declared first because the members below build their paths from it; members are destroyed in
  // reverse order, so the folder also outlives them.
  qelvo_test::TempDir home{"qelvo_output_command"};
  qelvo_test::ScopedEnv config_env{"QELVO_CONFIG_HOME", home.file("config")};
  qelvo_test::ScopedEnv cache_env{"QELVO_CACHE_HOME", home.file("cache")};
  // The program's profile folder, empty until a test installs the synthetic profiles.
  const qelvo_test::ProgramProfileFolder profiles{home.path() / "direct_print_profiles"};
  std::shared_ptr<ProductQtRuntimeService> service;
  ryn::qtui::MainWindowCallbacks callbacks;
  // A bare widget in the place of the main window: its id is what run_command receives, and its
  // enabled state shows whether the dialog blocked it.
  QWidget window;

  void SetUp() override {
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(home.file("qt")));
    ryn::RipSettings saved;
    // Upper case here, while the dialog's entry carries "tcp": the first test expects the dialog
    // to open on that entry all the same.
    saved.output_target = "TCP";
    saved.output_tcp_host = "192.0.2.7";
    saved.output_tcp_port = 9101;
    ASSERT_TRUE(ryn::save_rip_settings(saved));
    install_product_gui_runtime_desktop(ryn::app::make_program_runtime_desktop());
    callbacks = program_road::program_callbacks(service);
    window.show();
  }
  // Runs while the window, the folder and the environment settings still exist. The callbacks go
  // before the service, so no share of it that they may hold is left when the fixture lets go of
  // its own. The empty desktop then replaces the one SetUp installed, which would otherwise stay
  // for the next test.
  void TearDown() override {
    callbacks = {};
    service.reset();
    install_product_gui_runtime_desktop({});
  }
  std::uint64_t window_id() { return static_cast<std::uint64_t>(window.winId()); }
  std::string status() const { return service->runtime_state.status_text(); }
};

// Returns null, with a recorded failure naming the widget that came instead, when the modal is not
// the output dialog. It uses EXPECT because ASSERT cannot be used in a function that returns a
// value, so callers must check the result.
ryn::OutputQtDialog* output_dialog(QWidget* w) {
  auto* dialog = dynamic_cast<ryn::OutputQtDialog*>(w);
  EXPECT_NE(dialog, nullptr) << w->metaObject()->className() << " " << w->windowTitle().toStdString();
  return dialog;
}

// The click is handled before this returns, so a step can look at its effect on the next line. The
// dialog must have a button box holding the given button; neither lookup is checked.
void press(QDialog* dialog, QDialogButtonBox::StandardButton which) {
  dialog->findChild<QDialogButtonBox*>()->button(which)->click();
}

TEST_F(OutputSettingsCommand, OkSavesTheEditedOutputSettings) {
  std::string opened_on;
  // Starts as true so that the check after the run passes only if the step really saw the window
  // disabled.
  bool window_enabled = true;
  ModalScript script({[&](QWidget* w) {
    ryn::OutputQtDialog* dialog = output_dialog(w);
    ASSERT_NE(dialog, nullptr);
    window_enabled = window.isEnabled();
    opened_on = dialog->target_combo()->currentData().toString().toStdString();
    EXPECT_EQ(dialog->tcp_host_edit()->text(), "192.0.2.7");
    // Entries are found by their data, not their visible label, so rewording a label does not
    // break the test. A missing entry gives -1, which clears the selection.
    dialog->target_combo()->setCurrentIndex(dialog->target_combo()->findData("file"));
    dialog->extension_combo()->setCurrentIndex(dialog->extension_combo()->findData("custom"));
    // The spaces and the leading dot are there to be stripped: " .abc " must be saved as "abc".
    dialog->custom_extension_edit()->setText(" .abc ");
    press(dialog, QDialogButtonBox::Ok);
  }});
  callbacks.run_command(MainWindowCommand::output, window_id());
  ASSERT_EQ(script.done(), 1u);
  EXPECT_EQ(opened_on, "tcp");
  EXPECT_FALSE(window_enabled);
  EXPECT_TRUE(window.isEnabled());
  EXPECT_EQ(status(), "Output settings saved.");
  const ryn::RipSettings saved = ryn::load_rip_settings();
  EXPECT_EQ(saved.output_target, "file");
  EXPECT_EQ(saved.output_file_extension_mode, "custom");
  EXPECT_EQ(saved.output_file_custom_extension, "abc");
  // The TCP fields were not edited and belong to a target no longer chosen; saving must keep them,
  // not reset them.
  EXPECT_EQ(saved.output_tcp_host, "192.0.2.7");
  EXPECT_EQ(saved.output_tcp_port, 9101);
  // The running service must hold the new target as well, not just the file.
  EXPECT_EQ(service->rip_settings.output_target, "file");
}

TEST_F(OutputSettingsCommand, CancelSavesNothing) {
  ModalScript script({[&](QWidget* w) {
    if (ryn::OutputQtDialog* dialog = output_dialog(w)) {
      dialog->tcp_host_edit()->setText("changed");
      press(dialog, QDialogButtonBox::Cancel);
    }
  }});
  callbacks.run_command(MainWindowCommand::output, window_id());
  ASSERT_EQ(script.done(), 1u);
  EXPECT_TRUE(window.isEnabled());
  EXPECT_EQ(ryn::load_rip_settings().output_tcp_host, "192.0.2.7");
  // Cancel leaves the file as it was, but so would a command that never ran; the check for "not
  // available" rules out a status that reports it as such.
  EXPECT_NE(status(), "Output settings saved.");
  EXPECT_EQ(status().find("not available"), std::string::npos) << status();
}

// The program's profile folder holds a profile, as an installation has it.
TEST_F(OutputSettingsCommand, DirectPrintTakesTheInstalledProfile) {
  profiles.install();
  // The two steps nest. Choosing the target in the first raises a confirmation, which the second
  // answers while setCurrentIndex is still waiting; only then does the first step go on to its
  // checks and press OK.
  ModalScript script({
      [&](QWidget* w) {
        ryn::OutputQtDialog* dialog = output_dialog(w);
        ASSERT_NE(dialog, nullptr);
        dialog->target_combo()->setCurrentIndex(dialog->target_combo()->findData("hoson_direct"));
        // Back from the confirmation: the Direct Print panel with the profile's suggestion.
        EXPECT_TRUE(dialog->direct_group()->isVisibleTo(dialog));
        EXPECT_EQ(dialog->profile_combo()->currentText(), "Synthetic DTF (tests)");
        EXPECT_EQ(dialog->direct_host_edit()->text(), "192.0.2.10");
        press(dialog, QDialogButtonBox::Ok);
      },
      answer_box("OK"),
  });
  callbacks.run_command(MainWindowCommand::output, window_id());
  ASSERT_EQ(script.done(), 2u);
  EXPECT_EQ(status(), "Output settings saved.");
  const ryn::RipSettings saved = ryn::load_rip_settings();
  EXPECT_EQ(saved.output_target, "hoson_direct");
  // The step only reads the profile and host and never sets them, so what is saved here is what
  // the dialog filled in by itself.
  EXPECT_EQ(saved.output_direct_profile_id, "synthetic_dtf");
  EXPECT_EQ(saved.output_direct_host, "192.0.2.10");
  EXPECT_EQ(saved.output_direct_port, 9100);
}

// The operator types a new printer port (select all, digits) and confirms with the mouse or with
// Enter in the port box. It is saved; while a job waits in the Direct Print queue for the printer
// it was queued for, the dialog says why it cannot be, stays open with the typed port, and
// nothing is saved.
TEST_F(OutputSettingsCommand, ATypedPrinterPortIsSavedOrTheDialogSaysWhyNot) {
  profiles.install();
  ryn::RipSettings direct;
  direct.output_target = "hoson_direct";
  direct.output_direct_profile_id = "synthetic_dtf";
  direct.output_direct_host = "127.0.0.1";
  direct.output_direct_port = 9100;
  const std::string job = home.file("job.prt");
  // The temporary stream closes at the end of this statement, so the job file is complete before
  // any case uses it.
  std::ofstream(job) << "prt";
  struct Case {
    const char* name;
    bool by_enter;
    bool job_waits;
  };
  for (const Case& c : {Case{"mouse", false, false}, Case{"Enter", true, false}, Case{"mouse, job waits", false, true},
                        Case{"Enter, job waits", true, true}}) {
    SCOPED_TRACE(c.name);
    // Each case starts from port 9100 again. The first one leaves 9200 in the file, and without
    // this the waiting cases could not show that nothing was saved.
    ASSERT_TRUE(ryn::save_rip_settings(direct));
    // One service serves all four cases, so a job queued by an earlier one must not block a later
    // one.
    service->direct_print_queue.clear();
    if (c.job_waits) {
      DirectPrintQueueItem item;
      item.id = "direct:1";
      item.title = "job";
      item.output_path = job;
      item.state_code = ryn::qtui::QueueItemState::queued;
      service->direct_print_queue.push_back(item);
    }
    SeenBox seen;
    bool open_after_ok = false;
    std::string dialog_status;
    std::vector<std::function<void(QWidget*)>> steps = {[&](QWidget* w) {
      ryn::OutputQtDialog* dialog = output_dialog(w);
      ASSERT_NE(dialog, nullptr);
      QSpinBox* port = dialog->direct_port_spin();
      port->setFocus();
      // Selecting everything first makes the digits replace the old port instead of being added to
      // it.
      QTest::keyClick(port, Qt::Key_A, Qt::ControlModifier);
      QTest::keyClicks(port, "9200");
      if (c.by_enter) {
        QTest::keyClick(port, Qt::Key_Return);
      } else {
        QTest::mouseClick(dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok), Qt::LeftButton);
      }
      // Read after the key or click has been handled, including any message box it raised, so a
      // visible dialog means that OK was refused.
      open_after_ok = dialog->isVisible();
      dialog_status = dialog->status_label()->text().toStdString();
      EXPECT_EQ(port->value(), 9200);
      // A refused dialog is still modal; unless it is closed here, run_command does not return.
      if (open_after_ok) press(dialog, QDialogButtonBox::Cancel);
    }};
    // Only a waiting job raises the message box, so only then is there a second step; seen keeps
    // its title and text for the checks below.
    if (c.job_waits) steps.push_back(qelvo_test::answer_box("OK", &seen));
    ModalScript script(std::move(steps));
    callbacks.run_command(MainWindowCommand::output, window_id());
    ASSERT_EQ(script.done(), c.job_waits ? 2u : 1u);
    const ryn::RipSettings saved = ryn::load_rip_settings();
    if (c.job_waits) {
      const std::string why =
          "Direct Print printer settings cannot change while a Direct Print session or queued job exists. Complete "
          "or cancel and drain the current work first.";
      EXPECT_TRUE(open_after_ok);
      // The same reason must appear twice: in the dialog's own status line, which remains after
      // the box is closed, and in the box.
      EXPECT_EQ(dialog_status, why);
      EXPECT_EQ(seen.title, "Output Settings");
      EXPECT_EQ(seen.text, why);
      EXPECT_EQ(saved.output_direct_port, 9100);
      EXPECT_EQ(service->direct_print_queue.size(), 1u);
    } else {
      EXPECT_FALSE(open_after_ok);
      EXPECT_EQ(status(), "Output settings saved.");
      EXPECT_EQ(saved.output_direct_port, 9200);
    }
  }
}

// Direct Print with no profile installed: the status says where a profile goes, and the dialog
// takes the height that text needs at its width, so the whole text and the buttons show; back on
// File the dialog fits its rows again.
TEST_F(OutputSettingsCommand, DirectPrintWithoutProfilesShowsTheWholeHintAndTheButtons) {
  // Checks that the status text and the buttons lie wholly inside the dialog. Pending events are
  // processed first so that the layout has caught up with the last change, and positions are
  // mapped to the dialog because a child's own coordinates are relative to its parent. The last
  // check catches a label that is inside the dialog but too short for its wrapped text.
  const auto fits = [](ryn::OutputQtDialog* dialog) {
    QCoreApplication::processEvents();
    QLabel* status = dialog->status_label();
    auto* buttons = dialog->findChild<QDialogButtonBox*>();
    const QRect status_rect(status->mapTo(dialog, QPoint(0, 0)), status->size());
    const QRect buttons_rect(buttons->mapTo(dialog, QPoint(0, 0)), buttons->size());
    EXPECT_TRUE(dialog->rect().contains(status_rect)) << status->text().toStdString();
    EXPECT_TRUE(dialog->rect().contains(buttons_rect));
    EXPECT_GE(status->height(), status->heightForWidth(status->width())) << status->text().toStdString();
  };
  std::string status_text;
  ModalScript script({
      [&](QWidget* w) {
        ryn::OutputQtDialog* dialog = output_dialog(w);
        ASSERT_NE(dialog, nullptr);
        dialog->target_combo()->setCurrentIndex(dialog->target_combo()->findData("hoson_direct"));
        // Taken now, since the step switches to File further down and the hint is compared only
        // after the dialog has closed.
        status_text = dialog->status_label()->text().toStdString();
        fits(dialog);
        // Measured after fits has let the layout settle; the File height must come out strictly
        // smaller.
        const int direct_height = dialog->height();
        dialog->target_combo()->setCurrentIndex(dialog->target_combo()->findData("file"));
        fits(dialog);
        EXPECT_LT(dialog->height(), direct_height);
        press(dialog, QDialogButtonBox::Cancel);
      },
      answer_box("OK"),
  });
  callbacks.run_command(MainWindowCommand::output, window_id());
  ASSERT_EQ(script.done(), 2u);
  // rfind with position 0 can match only at the very start, so a result of 0 means the text begins
  // with these words. The folder that follows differs from run to run and is looked for
  // separately.
  EXPECT_EQ(status_text.rfind("No valid Direct Print profiles are installed; printing is blocked. Put a Direct "
                              "Print profile (a .json file) into ",
                              0),
            0u)
      << status_text;
  EXPECT_NE(status_text.find(profiles.path().string()), std::string::npos)
      << status_text;
}

}  // namespace
