// A failed Connect in the program as the operator meets it: the real main window over the runtime
// service with the program's hooks (offscreen), the synthetic profile beside the program, and a
// printer address where something accepts the connection and never says a word.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QSettings>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "directprint/support/loopback_sink.h"
#include "runtime/core/main_window_service.h"
#include "runtime/core/product_qt_runtime_service.h"
#include "runtime/wiring/direct_print_state.h"
#include "runtime/wiring/program_runtime_hooks.h"
#include "support/direct_print_fixture.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"
#include "ui/dialogs/output_settings_dialog.h"
#include "ui/mainwindow/main_window.h"

namespace {

namespace fs = std::filesystem;
using namespace ryn::gui::runtime;

class DirectPrintConnectProgram : public ::testing::Test {
 protected:
  qelvo_test::TempDir home{"qelvo_direct_print_connect"};
  qelvo_test::ScopedEnv config_env{"QELVO_CONFIG_HOME", home.file("config")};
  qelvo_test::ScopedEnv cache_env{"QELVO_CACHE_HOME", home.file("cache")};
  fs::path profiles = ryn::program_direct_print_profile_folder();
  qelvo_test::LoopbackSink printer{qelvo_test::LoopbackSinkScript{}};  // reads, never answers
  std::shared_ptr<ProductQtRuntimeService> service;
  ryn::qtui::MainWindowCallbacks callbacks;
  std::unique_ptr<ryn::qtui::QtMainWindowPreview> window;

  void SetUp() override {
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(home.file("qt")));
    fs::remove_all(profiles);
    fs::copy(qelvo_test::direct_print_profile_folder(), profiles, fs::copy_options::recursive);
    ryn::RipSettings settings;
    settings.output_target = "hoson_direct";
    settings.output_direct_profile_id = "synthetic_dtf";
    settings.output_direct_host = "127.0.0.1";
    settings.output_direct_port = printer.port();
    ProductQtRuntimeServiceOptions options;
    options.hooks = make_program_runtime_hooks();
    options.hardware_concurrency = [] { return 2u; };
    callbacks = make_product_qt_callbacks(settings, ryn::JobSettings{}, false, &service, options);
    ASSERT_TRUE(service);
    window = std::make_unique<ryn::qtui::QtMainWindowPreview>(callbacks.snapshot(), callbacks);
    window->resize(1366, 768);
    window->show();
  }
  void TearDown() override {
    window.reset();
    callbacks = {};
    service.reset();
    fs::remove_all(profiles);
  }
  void turn() {
    QApplication::processEvents();
    window->refresh_main_window_slot();
  }
  QString queue_status() const { return window->findChild<QLabel*>("directPrintStatus")->text(); }
};

TEST_F(DirectPrintConnectProgram, AFailedConnectSaysWhyInTheQueuePanelWhileAJobWaits) {
  DirectPrintQueueItem job;
  job.id = "direct:1";
  job.title = "sheet";
  job.output_path = home.file("sheet.prt");
  std::ofstream(job.output_path) << "prt";
  service->direct_print_queue.push_back(job);
  turn();
  QPushButton* main_button = window->findChild<QPushButton*>("sendToRipButton");
  ASSERT_NE(main_button, nullptr);
  ASSERT_EQ(main_button->text(), "Connect");
  main_button->click();
  ASSERT_TRUE(qelvo_test::wait_until([&] {
    turn();
    return !direct_print_operation_active(*service) && printer.finished_connections() > 0;
  }));
  const std::string reason =
      "Direct Print protocol watchdog expired in state STARTING. The printer sent no complete status within 1000 ms "
      "of the connection. The retained connection was closed; press Connect to initialize a fresh session. Printing "
      "will remain stopped.";
  for (int i = 0; i < 3; ++i) {  // and at every later refresh, not a bare "not connected"
    turn();
    EXPECT_EQ(queue_status().toStdString(), reason);
  }
  EXPECT_TRUE(window->findChild<QLabel*>("directPrintStatus")->isVisible());
}

}  // namespace
