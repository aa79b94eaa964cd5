// The linearisation commands of the Color menu in the program as main builds it: the runtime
// service with the program's hooks and the program's desktop table (offscreen Qt). The test
// stands in for the operator at the dialogs and the file chooser; settings.json is read back.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTimer>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app/product_controller.h"
#include "runtime/core/main_window_service.h"
#include "runtime/core/product_qt_runtime_service.h"
#include "runtime/core/runtime_desktop.h"
#include "program_road_support.h"
#include "runtime/wiring/program_runtime_hooks.h"
#include "settings/settings_file_load.h"
#include "support/argyll_wedges.h"
#include "support/file_dialog_answer.h"
#include "support/modal_script.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "ui/linearization/draft_linearization_dialog.h"
#include "ui/linearization/linearization_dialog.h"
#include "ui/linearization/linearization_wizard.h"
#include "input/codecs/png_codec.h"
#include "rip/pipeline/printer_file_decoder.h"

namespace {

namespace fs = std::filesystem;
using namespace ryn::gui::runtime;
using ryn::qtui::MainWindowCommand;

using qelvo_test::ModalScript;

// Drives the menu commands through the callbacks over a real service, with a plain widget as the
// window they belong to. A command runs its dialogs modally, so each test hands a ModalScript its
// answers before calling run_command and checks the results after it returns. Members are built in
// declaration order: home comes first because the two environment overrides and the work folder
// take their paths from it, and the overrides are in force before SetUp builds the service.
class LinearizationCommands : public ::testing::Test {
 protected:
  qelvo_test::TempDir home{"qelvo_lin_commands"};
  qelvo_test::ScopedEnv config_env{"QELVO_CONFIG_HOME", home.file("config")};
  qelvo_test::ScopedEnv cache_env{"QELVO_CACHE_HOME", home.file("cache")};
  // The comma operator makes the folder first and then yields its path, so the member is ready for
  // use without a line in SetUp.
  fs::path work = (fs::create_directories(home.path() / "work"), home.path() / "work");
  std::shared_ptr<ProductQtRuntimeService> service;
  ryn::qtui::MainWindowCallbacks callbacks;
  QWidget window;

  void SetUp() override {
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(home.file("qt")));
    install_product_gui_runtime_desktop(ryn::app::make_program_runtime_desktop());
    callbacks = program_road::program_callbacks(service);
    window.show();
  }
  void TearDown() override {
    // service.reset() gives up just this fixture's share of the service, so callbacks that hold a
    // share as well have to go first for the service to end here, before the desktop table is
    // emptied.
    callbacks = {};
    service.reset();
    install_product_gui_runtime_desktop({});
  }
  std::uint64_t window_id() { return static_cast<std::uint64_t>(window.winId()); }
  std::string status() const { return service->runtime_state.status_text(); }
};

// The file dialog of a Load/Import button, answered with `path`.
std::function<void(QWidget*)> choose_file(const std::string& path) {
  // The path is captured by value, so the step stays valid after the caller's string is gone. It
  // serves both as a script step of its own and as a call inside a larger one.
  return [path](QWidget* w) { qelvo_test::type_into_file_dialog(w, path); };
}

TEST_F(LinearizationCommands, DraftLinearizationLoadsTheWedgesAndApplyStoresTheLimits) {
  QELVO_REQUIRE_WEDGE_TOOLS();
  const std::string wedges = qelvo_test::make_argyll_wedges(work.string());
  ryn::DraftLinearizationData seen;
  bool window_enabled = true;
  ryn::DraftLinearizationDialog* dialog = nullptr;
  // The steps answer successive modal windows: the first gets the linearisation dialog, and its
  // click on the load button opens the file chooser, which the second gets. The first click is
  // therefore still on the stack while the second step runs.
  ModalScript script({
      [&](QWidget* w) {
        dialog = dynamic_cast<ryn::DraftLinearizationDialog*>(w);
        ASSERT_NE(dialog, nullptr) << w->metaObject()->className() << " " << w->windowTitle().toStdString();
        // Read while the dialog is open, because once run_command returns the window is enabled
        // again and the blocking could no longer be seen.
        window_enabled = window.isEnabled();
        dialog->findChild<QPushButton*>("draftLoadMeasurement")->click();
      },
      [&](QWidget* w) {
        choose_file(wedges)(w);
        // Back in the dialog once the file is loaded: Apply.
        QTimer::singleShot(0, [&] {
          // Copied before OK is clicked, as the dialog must not be touched after the command
          // returns. The timer's captures refer to the test's own locals, which outlive it because
          // run_command is still running.
          seen = dialog->panel()->data();
          dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        });
      },
  });
  callbacks.run_command(MainWindowCommand::draft_linearization, window_id());
  ASSERT_EQ(script.done(), 2u);
  EXPECT_FALSE(window_enabled);
  EXPECT_TRUE(window.isEnabled());
  EXPECT_EQ(status(), "Draft linearization applied.");
  ASSERT_TRUE(seen.recommendations_available);
  const ryn::RipSettings saved = ryn::load_rip_settings();
  for (std::size_t c = 0; c < 4; ++c) {
    SCOPED_TRACE(c);
    EXPECT_TRUE(seen.rows[c].measured);
    // The panel shows the limit in percent, while the settings keep it on a 0 to 255 scale: 80
    // percent is stored as 0.8 * 255 = 204.
    EXPECT_NEAR(saved.channels[c].limit, seen.rows[c].limit_percent / 100.0f * 255.0f, 1e-3);
    EXPECT_NEAR(saved.channels[c].gamma, seen.rows[c].gamma, 1e-4);
    // A draft correction consists of a limit and a gamma per channel; a table here would mean that
    // the full linearisation had been stored instead.
    EXPECT_TRUE(saved.channels[c].lut.empty());
  }
}

TEST_F(LinearizationCommands, LinearizationImportsTheWedgesAndApplyStoresTheLuts) {
  QELVO_REQUIRE_WEDGE_TOOLS();
  const std::string wedges = qelvo_test::make_argyll_wedges(work.string());
  ryn::LinearizationDialog* dialog = nullptr;
  std::vector<bool> rows_enabled;
  ModalScript script({
      [&](QWidget* w) {
        dialog = dynamic_cast<ryn::LinearizationDialog*>(w);
        ASSERT_NE(dialog, nullptr) << w->metaObject()->className();
        dialog->findChild<QPushButton*>("linearizationImportMeasurement")->click();
      },
      [&](QWidget* w) {
        choose_file(wedges)(w);
        QTimer::singleShot(0, [&] {
          for (int c = 0; c < 5; ++c) {
            rows_enabled.push_back(
                dialog->findChild<QDoubleSpinBox*>(QStringLiteral("linearizationLimit_%1").arg(c))->isEnabled());
          }
          dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        });
      },
  });
  callbacks.run_command(MainWindowCommand::linearization, window_id());
  ASSERT_EQ(script.done(), 2u);
  // The wedges measure the first four channels, whose limit boxes are locked after the import. The
  // fifth has no measurement, so its box stays open and, below, its table stays empty.
  EXPECT_EQ(rows_enabled, (std::vector<bool>{false, false, false, false, true}));
  EXPECT_EQ(status(), "Linearization applied.");
  const ryn::RipSettings saved = ryn::load_rip_settings();
  for (std::size_t c = 0; c < 4; ++c) EXPECT_EQ(saved.channels[c].lut.size(), 256u) << c;
  EXPECT_TRUE(saved.channels[4].lut.empty());
}

// A small grey ramp chart at 300 dpi.
std::string write_chart(const fs::path& path) {
  constexpr std::uint32_t side = 48;
  std::vector<std::uint8_t> rgba(std::size_t{side} * side * 4);
  for (std::uint32_t y = 0; y < side; ++y) {
    for (std::uint32_t x = 0; x < side; ++x) {
      std::uint8_t* p = rgba.data() + (std::size_t{y} * side + x) * 4;
      // Black at the left edge to full white at the right: x = 0 gives 0, x = 24 gives 24 * 255 /
      // 47 = 130, x = 47 gives 255. Dividing by side - 1 is what lets the last column reach 255.
      p[0] = p[1] = p[2] = static_cast<std::uint8_t>(x * 255 / (side - 1));
      p[3] = 255;
    }
  }
  std::string error;
  // EXPECT rather than ASSERT, since ASSERT returns without a value and cannot be used in a
  // function that returns a string.
  EXPECT_TRUE(ryn::write_png_file(path.string(), side, side, 300.0f, rgba, &error)) << error;
  return path.string();
}

// The printer files in `folder` whose names start with `prefix`, each decoded.
std::vector<qelvo_test::DecodedPrintFile> printer_files(const fs::path& folder, const std::string& prefix) {
  std::vector<qelvo_test::DecodedPrintFile> decoded;
  for (const auto& entry : fs::directory_iterator(folder)) {
    // rfind with start position 0 can match only at the beginning of the name, which makes it a
    // starts-with test. The directory order is unspecified, so callers should not rely on the
    // order of the results.
    if (entry.path().filename().string().rfind(prefix, 0) != 0) continue;
    decoded.push_back(qelvo_test::decode_print_file(entry.path().string()));
  }
  return decoded;
}

TEST_F(LinearizationCommands, WizardPrintsAnalysesAndAppliesThroughTheRuntime) {
  QELVO_REQUIRE_WEDGE_TOOLS();
  const std::string wedges = qelvo_test::make_argyll_wedges(work.string());
  const std::string alpha = write_chart(work / "alpha.png");
  const std::string beta = write_chart(work / "beta.png");
  const fs::path out = home.path() / "out";
  fs::create_directories(out);
  service->rip_settings.custom_output_folder_enabled = true;
  service->rip_settings.custom_output_folder_path = out.string();
  for (auto& channel : service->rip_settings.channels) channel.limit = 230.0f;
  // Taken after the output folder and the limits are set, because the end of the test compares the
  // saved file with this copy.
  const ryn::RipSettings opened = service->rip_settings;

  ryn::LinearizationWizardQtDialog* wizard = nullptr;
  std::vector<std::string> step_labels;
  // Placeholders until the script copies the wizard's session into them after each print; the
  // wizard itself cannot be asked once the command has returned.
  ryn::LinearizationWizardSession draft_done(opened, {}), final_done(opened, {});
  ryn::RipSettings final_correction;
  std::vector<std::string> boxes;
  auto box = [&](const char* label) {
    return [&boxes, label](QWidget* w) {
      auto* message = qobject_cast<QMessageBox*>(w);
      ASSERT_NE(message, nullptr) << w->metaObject()->className();
      boxes.push_back(message->text().toStdString());
      qelvo_test::answer_box(label)(w);
    };
  };
  // Both helpers read the wizard pointer when called, so they work only after the first step has
  // set it.
  auto click = [&](const char* name) { wizard->findChild<QPushButton*>(name)->click(); };
  auto label = [&] { return wizard->findChild<QLabel*>("wizardStepLabel")->text().toStdString(); };
  ModalScript script({
      [&](QWidget* w) {
        wizard = dynamic_cast<ryn::LinearizationWizardQtDialog*>(w);
        ASSERT_NE(wizard, nullptr) << w->metaObject()->className();
        step_labels.push_back(label());
        click("wizardSelectFiles");
        // The second selection adds to the first instead of replacing it: alpha and beta are
        // chosen one at a time, and two draft files are expected.
        click("wizardSelectFiles");
        click("wizardPrint");
        draft_done = wizard->session();
        step_labels.push_back(label());
        auto* draft = dynamic_cast<ryn::DraftLinearizationPanel*>(wizard->first_content_widget().data());
        ASSERT_NE(draft, nullptr);
        draft->load_measurement(QString::fromStdString(wedges));
        click("wizardSave");
        step_labels.push_back(label());
        click("wizardSelectFiles");
        click("wizardPrint");
        final_done = wizard->session();
        step_labels.push_back(label());
        // Fetched anew because the content widget changes with the step: a draft panel in step 2,
        // the full linearisation panel here.
        auto* panel = dynamic_cast<ryn::LinearizationPanel*>(wizard->first_content_widget().data());
        ASSERT_NE(panel, nullptr);
        panel->import_measurement(QString::fromStdString(wedges));
        // Copied before Apply, as the reference for what has to reach both settings.json and the
        // service.
        final_correction = panel->working_copy();
        click("wizardApply");
      },
      choose_file(alpha),
      choose_file(beta),
      box(""),  // the draft print's summary
      choose_file(alpha),
      box(""),  // the final print's summary
      box("Yes"),
      box(""),  // completed and applied
  });
  callbacks.run_command(MainWindowCommand::linearization_wizard, window_id());
  // One step for the wizard, three file choices and four message boxes.
  ASSERT_EQ(script.done(), 8u);
  EXPECT_EQ(step_labels, (std::vector<std::string>{"Step 1/4: Draft Print", "Step 2/4: Draft Analyze",
                                                   "Step 3/4: Final Print", "Step 4/4: Final Analyze"}));
  EXPECT_EQ(status(), "Linearization wizard dialog completed.");
  ASSERT_EQ(boxes.size(), 4u) << ::testing::PrintToString(boxes);
  EXPECT_NE(boxes[0].find("Step 2"), std::string::npos) << boxes[0];
  EXPECT_NE(boxes[1].find("Step 4"), std::string::npos) << boxes[1];
  EXPECT_EQ(boxes[3], "Linearization wizard completed and applied.");

  // Step 1: one printer file per chart, named after it, from the identity linearisation.
  ASSERT_EQ(draft_done.draft_output_files.size(), 2u);
  EXPECT_EQ(printer_files(out, "alpha_wiz_draft").size(), 1u);
  EXPECT_EQ(printer_files(out, "beta_wiz_draft").size(), 1u);
  for (const auto& file : printer_files(out, "alpha_wiz_draft")) {
    EXPECT_GT(file.width, 0u);
    EXPECT_GT(file.height, 0u);
  }
  // Step 3 printed with the saved draft correction.
  ASSERT_TRUE(final_done.draft_analysis_saved);
  // Saving the draft analysis must have changed the channels; otherwise the next check would also
  // hold for a final print made without any correction.
  EXPECT_NE(final_done.result_settings.channels, draft_done.draft_print_settings.channels);
  EXPECT_EQ(final_done.final_print_settings, final_done.result_settings);
  EXPECT_EQ(printer_files(out, "alpha_wiz_final").size(), 1u);

  // Step 4: settings.json holds the final correction over the settings the wizard opened with.
  ryn::RipSettings saved = ryn::load_rip_settings();
  EXPECT_EQ(saved.channels, final_correction.channels);
  for (std::size_t c = 0; c < 4; ++c) EXPECT_EQ(saved.channels[c].lut.size(), 256u) << c;
  // With the channels put back to those the wizard opened with, the whole settings must be equal,
  // which shows that Apply changed nothing but the channels.
  saved.channels = opened.channels;
  EXPECT_EQ(saved, opened);
  // The running service must hold the new channels too, not just the file, so that later jobs use
  // them without a restart.
  EXPECT_EQ(service->rip_settings.channels, final_correction.channels);
}

}  // namespace
