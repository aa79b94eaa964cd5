// The linearisation commands of the Color menu in the program as main builds it: the runtime
// service with the program's hooks and the program's desktop table (offscreen Qt). The test
// stands in for the operator at the dialogs and the file chooser; settings.json is read back.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QLineEdit>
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
#include "runtime/wiring/program_runtime_hooks.h"
#include "settings/settings_file_load.h"
#include "support/argyll_wedges.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "ui/linearization/draft_linearization_dialog.h"
#include "ui/linearization/linearization_dialog.h"

namespace {

namespace fs = std::filesystem;
using namespace ryn::gui::runtime;
using ryn::qtui::MainWindowCommand;

// Runs `step` on each modal window in turn, as it appears (polled through the event loop).
class ModalScript {
 public:
  explicit ModalScript(std::vector<std::function<void(QWidget*)>> steps) : steps_(std::move(steps)) {
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      QWidget* modal = QApplication::activeModalWidget();
      if (modal == nullptr || !modal->isVisible() || modal == last_ || next_ >= steps_.size()) return;
      last_ = modal;
      // Run outside the timer's own slot: a step that opens a further modal window must not
      // keep this timer from firing inside it.
      QTimer::singleShot(0, modal, [this, modal, step = next_++] { steps_[step](modal); });
    });
    timer_.start();
  }
  std::size_t done() const { return next_; }

 private:
  QTimer timer_;
  std::vector<std::function<void(QWidget*)>> steps_;
  std::size_t next_ = 0;
  QWidget* last_ = nullptr;
};

class LinearizationCommands : public ::testing::Test {
 protected:
  qelvo_test::TempDir home{"qelvo_lin_commands"};
  qelvo_test::ScopedEnv config_env{"QELVO_CONFIG_HOME", home.file("config")};
  qelvo_test::ScopedEnv cache_env{"QELVO_CACHE_HOME", home.file("cache")};
  fs::path work = (fs::create_directories(home.path() / "work"), home.path() / "work");
  std::shared_ptr<ProductQtRuntimeService> service;
  ryn::qtui::MainWindowCallbacks callbacks;
  QWidget window;

  void SetUp() override {
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(home.file("qt")));
    install_product_gui_runtime_desktop(ryn::app::make_program_runtime_desktop());
    ProductQtRuntimeServiceOptions options;
    options.hooks = make_program_runtime_hooks();
    options.hardware_concurrency = [] { return 2u; };
    ryn::RipSettings settings;
    settings.image_processing.auto_crop_enabled = false;
    callbacks = make_product_qt_callbacks(settings, ryn::JobSettings{}, false, &service, options);
    window.show();
  }
  void TearDown() override {
    callbacks = {};
    service.reset();
    install_product_gui_runtime_desktop({});
  }
  std::uint64_t window_id() { return static_cast<std::uint64_t>(window.winId()); }
  std::string status() const { return service->runtime_state.status_text(); }
};

// The file dialog of a Load/Import button, answered with `path`.
std::function<void(QWidget*)> choose_file(const std::string& path) {
  return [path](QWidget* w) {
    auto* dialog = qobject_cast<QFileDialog*>(w);
    ASSERT_NE(dialog, nullptr) << w->metaObject()->className();
    // Typed into the file-name field, as an operator would (selectFile leaves a focused field
    // alone).
    auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
    ASSERT_NE(name, nullptr);
    name->setText(QString::fromStdString(path));
    static_cast<QDialog*>(dialog)->accept();
  };
}

TEST_F(LinearizationCommands, DraftLinearizationLoadsTheWedgesAndApplyStoresTheLimits) {
  QELVO_REQUIRE_WEDGE_TOOLS();
  const std::string wedges = qelvo_test::make_argyll_wedges(work.string());
  ryn::DraftLinearizationData seen;
  bool window_enabled = true;
  ryn::DraftLinearizationDialog* dialog = nullptr;
  ModalScript script({
      [&](QWidget* w) {
        dialog = dynamic_cast<ryn::DraftLinearizationDialog*>(w);
        ASSERT_NE(dialog, nullptr) << w->metaObject()->className() << " " << w->windowTitle().toStdString();
        window_enabled = window.isEnabled();
        dialog->findChild<QPushButton*>("draftLoadMeasurement")->click();
      },
      [&](QWidget* w) {
        choose_file(wedges)(w);
        // Back in the dialog once the file is loaded: Apply.
        QTimer::singleShot(0, [&] {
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
    EXPECT_NEAR(saved.channels[c].limit, seen.rows[c].limit_percent / 100.0f * 255.0f, 1e-3);
    EXPECT_NEAR(saved.channels[c].gamma, seen.rows[c].gamma, 1e-4);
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
  EXPECT_EQ(rows_enabled, (std::vector<bool>{false, false, false, false, true}));
  EXPECT_EQ(status(), "Linearization applied.");
  const ryn::RipSettings saved = ryn::load_rip_settings();
  for (std::size_t c = 0; c < 4; ++c) EXPECT_EQ(saved.channels[c].lut.size(), 256u) << c;
  EXPECT_TRUE(saved.channels[4].lut.empty());
}

}  // namespace
