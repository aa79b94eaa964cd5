// The Direct Print list's Settings and Feed Job commands in the program as main builds it: the
// runtime service with the program's hooks and desktop table (offscreen Qt), the profile beside
// the test program. The test stands in for the operator at the real dialogs.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QPushButton>
#include <QSettings>
#include <QWidget>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "app/product_controller.h"
#include "runtime/core/main_window_service.h"
#include "runtime/core/product_qt_runtime_service.h"
#include "runtime/core/runtime_desktop.h"
#include "runtime/wiring/program_runtime_hooks.h"
#include "settings/settings_file.h"
#include "settings/settings_file_load.h"
#include "support/dialog_exits.h"
#include "support/direct_print_fixture.h"
#include "support/file_bytes.h"
#include "support/modal_script.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "ui/dialogs/direct_print_feed_job_dialog.h"
#include "ui/dialogs/direct_print_settings_dialog.h"

namespace {

namespace fs = std::filesystem;
using namespace ryn::gui::runtime;
using qelvo_test::ModalScript;

// The program's profile folder, in `folder`, holding the synthetic profile with two settings shown
// in the dialog and Feed Job declarations the editor accepts.
class ProgramProfile {
 public:
  // Installs during construction, so a fixture that holds this as a member has the profile on disk
  // before its SetUp runs.
  explicit ProgramProfile(fs::path folder) : folder_(std::move(folder)) {
    // The text is a JSON Patch. A "replace" needs its path to exist already, so the synthetic
    // profile must keep a group on both settings, while "add" creates the member or overwrites it.
    folder_.install(qelvo_test::patched_synthetic_profile(R"([
        {"op":"add","path":"/settings/first_pass_eclosion/metadata","value":{"ui_visible":true}},
        {"op":"replace","path":"/settings/first_pass_eclosion/group","value":"eclosion"},
        {"op":"add","path":"/settings/job_start_x_margin_mm/metadata","value":{"ui_visible":true}},
        {"op":"replace","path":"/settings/job_start_x_margin_mm/group","value":"margin"},
        {"op":"add","path":"/settings/feed_job_distance_m/step","value":0.01},
        {"op":"add","path":"/settings/feed_job_speed_m_per_hour/step","value":1}])"));
  }

 private:
  qelvo_test::ProgramProfileFolder folder_;
};

class DirectPrintDialogsProgram : public ::testing::Test {
 protected:
  // Declaration order matters: the environment overrides and the profile folder take their paths
  // from home, so it is built first and destroyed after them.
  qelvo_test::TempDir home{"qelvo_direct_print_dialogs"};
  qelvo_test::ScopedEnv config_env{"QELVO_CONFIG_HOME", home.file("config")};
  qelvo_test::ScopedEnv cache_env{"QELVO_CACHE_HOME", home.file("cache")};
  const ProgramProfile profile{home.path() / "direct_print_profiles"};
  std::shared_ptr<ProductQtRuntimeService> service;
  ryn::qtui::MainWindowCallbacks callbacks;
  QWidget window;

  void SetUp() override {
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(home.file("qt")));
    // Only the margin is stored as an option. first_pass_eclosion is left out, so finding it in
    // the file later proves that the dialog wrote it.
    ryn::RipSettings saved;
    saved.output_target = "hoson_direct";
    saved.output_direct_profile_id = "synthetic_dtf";
    saved.output_direct_host = "192.0.2.10";
    saved.output_direct_port = 9100;
    saved.output_direct_options = {{"job_start_x_margin_mm", "7.5"}};
    // The same settings go to disk here and to the service below, so both start equal and a later
    // load_rip_settings shows what a command changed.
    ASSERT_TRUE(ryn::save_rip_settings(saved));
    install_product_gui_runtime_desktop(ryn::app::make_program_runtime_desktop());
    ProductQtRuntimeServiceOptions options;
    options.hooks = make_program_runtime_hooks();
    options.hardware_concurrency = [] { return 2u; };
    callbacks = make_product_qt_callbacks(saved, ryn::JobSettings{}, false, &service, options);
    window.show();
  }
  void TearDown() override {
    // Callbacks and service are released while the desktop table is still installed. The empty
    // table then keeps this test's table from reaching the next one.
    callbacks = {};
    service.reset();
    install_product_gui_runtime_desktop({});
  }
  std::uint64_t window_id() { return static_cast<std::uint64_t>(window.winId()); }
  // Commands on the whole list pass no ids; editing a job passes its queue id.
  void command(const std::string& token, std::vector<std::string> ids = {}) {
    callbacks.run_direct_print_queue_command(std::move(ids), token, window_id());
  }
};

template <class Dialog>
Dialog* dialog_of(QWidget* w) {
  // ASSERT macros cannot be used in a function that returns a value, so a wrong type is recorded
  // here and returned as null, and the caller has to stop on it. The message reads w, which must
  // not be null.
  auto* dialog = dynamic_cast<Dialog*>(w);
  EXPECT_NE(dialog, nullptr) << w->metaObject()->className() << " " << w->windowTitle().toStdString();
  return dialog;
}

void press(QDialog* dialog, QDialogButtonBox::StandardButton which) {
  dialog->findChild<QDialogButtonBox*>()->button(which)->click();
}

TEST_F(DirectPrintDialogsProgram, SettingsTokenEditsTheStoredOptionsInTheRealDialog) {
  // Starts as true so that the check after the command fails if the script never gets as far as
  // reading the window's state.
  bool window_enabled = true;
  // The script must exist before the command is issued: the dialog is opened, edited and closed
  // inside that call, and done() is checked straight after it.
  ModalScript script({[&](QWidget* w) {
    auto* dialog = dialog_of<ryn::DirectPrintSettingsQtDialog>(w);
    ASSERT_NE(dialog, nullptr);
    window_enabled = window.isEnabled();
    EXPECT_EQ(dialog->startup_error(), "");
    // Not connected: printer-backed rows are read-only; the live group has nothing to adjust.
    EXPECT_TRUE(dialog->note_label()->text().startsWith("Printer-backed settings are read-only"));
    EXPECT_FALSE(dialog->step_increase_button()->isEnabled());
    EXPECT_EQ(dialog->read_setting_values().at("job_start_x_margin_mm"), "7.5");
    auto* eclosion = qobject_cast<QComboBox*>(dialog->setting_widget("first_pass_eclosion"));
    ASSERT_NE(eclosion, nullptr);
    // Looks the entry up by its stored data, not its label or position. A missing entry would give
    // -1, which clears the selection.
    eclosion->setCurrentIndex(eclosion->findData("false"));
    press(dialog, QDialogButtonBox::Ok);
  }});
  command("settings");
  ASSERT_EQ(script.done(), 1u);
  EXPECT_FALSE(window_enabled);
  EXPECT_TRUE(window.isEnabled());
  EXPECT_EQ(service->direct_print_status_text, "Direct Print settings saved.");
  // Reading the file again shows that OK stored the edited option and kept the untouched margin.
  const ryn::RipSettings saved = ryn::load_rip_settings();
  EXPECT_EQ(saved.output_direct_options.at("first_pass_eclosion"), "false");
  EXPECT_EQ(saved.output_direct_options.at("job_start_x_margin_mm"), "7.5");

  // Cancel, Escape and the window's close button after a change leave settings.json byte for byte.
  const fs::path file = home.path() / "config" / "QELVO" / "settings.json";
  // Taken after the OK above, so the baseline already holds "false".
  const std::string before = qelvo_test::read_all(file);
  for (const qelvo_test::DialogExit& way : qelvo_test::dialog_exits_without_ok()) {
    SCOPED_TRACE(way.how);
    ModalScript cancel({[&](QWidget* w) {
      auto* dialog = dialog_of<ryn::DirectPrintSettingsQtDialog>(w);
      ASSERT_NE(dialog, nullptr);
      auto* eclosion = qobject_cast<QComboBox*>(dialog->setting_widget("first_pass_eclosion"));
      EXPECT_EQ(eclosion->currentData().toString().toStdString(), "false");  // opens on the saved text
      // Differs from the saved "false", so an exit that stored the edit would change the file.
      eclosion->setCurrentIndex(eclosion->findData("true"));
      way.leave(dialog);
    }});
    command("settings");
    ASSERT_EQ(cancel.done(), 1u);
    EXPECT_TRUE(qelvo_test::read_all(file) == before);
  }
  EXPECT_EQ(ryn::load_rip_settings().output_direct_options.at("first_pass_eclosion"), "false");
}

TEST_F(DirectPrintDialogsProgram, FeedJobEditorChangesOnlyTheQueuedJob) {
  command("add_feed_job");
  ASSERT_EQ(service->direct_print_queue.size(), 1u);
  // A copy of the id, not a reference into the queue, so it stays valid whatever the edit does to
  // the queue.
  const std::string id = service->direct_print_queue.back().id;
  ModalScript script({[&](QWidget* w) {
    auto* dialog = dialog_of<ryn::DirectPrintFeedJobQtDialog>(w);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->error_text(), "");
    EXPECT_EQ(dialog->distance_spin_box()->value(), 1.0);  // the profile's default
    EXPECT_EQ(dialog->speed_spin_box()->suffix().toStdString(), " m/h");
    // Expected back as 2.3457, rounded to four decimals. The profile's step of 0.01 does not limit
    // a value set directly, or the result would be 2.35.
    dialog->distance_spin_box()->setValue(2.34567);
    press(dialog, QDialogButtonBox::Ok);
  }});
  command("edit_feed_job", {id});
  ASSERT_EQ(script.done(), 1u);
  // Still one entry: the edit changes the queued job in place and adds no second one. The speed
  // was not touched in the dialog and stays at 60.
  ASSERT_EQ(service->direct_print_queue.size(), 1u);
  EXPECT_DOUBLE_EQ(service->direct_print_queue.back().feed_distance_m, 2.3457);
  EXPECT_DOUBLE_EQ(service->direct_print_queue.back().feed_speed_m_per_hour, 60.0);
  // The stored defaults stay.
  EXPECT_EQ(ryn::load_rip_settings().output_direct_options.count("feed_job_distance_m"), 0u);
}

}  // namespace
