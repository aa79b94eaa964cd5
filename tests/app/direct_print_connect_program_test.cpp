// A failed Connect in the program as the operator meets it: the real main window over the runtime
// service with the program's hooks (offscreen), the synthetic profile in the program's profile
// folder, and a printer address where something accepts the connection and never says a word.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSettings>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "directprint/support/loopback_sink.h"
#include "input/codecs/png_codec.h"
#include "runtime/core/main_window_service.h"
#include "runtime/core/product_qt_runtime_service.h"
#include "runtime/wiring/direct_print_state.h"
#include "runtime/wiring/program_runtime_hooks.h"
#include "settings/device_catalog.h"
#include "support/direct_print_fixture.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"
#include "ui/mainwindow/main_window.h"

namespace {

namespace fs = std::filesystem;
using namespace ryn::gui::runtime;

class DirectPrintConnectProgram : public ::testing::Test {
 protected:
  qelvo_test::TempDir home{"qelvo_direct_print_connect"};
  qelvo_test::ScopedEnv config_env{"QELVO_CONFIG_HOME", home.file("config")};
  qelvo_test::ScopedEnv cache_env{"QELVO_CACHE_HOME", home.file("cache")};
  const qelvo_test::ProgramProfileFolder profiles{home.path() / "direct_print_profiles"};
  qelvo_test::LoopbackSink printer{qelvo_test::LoopbackSinkScript{}};  // reads, never answers
  std::shared_ptr<ProductQtRuntimeService> service;
  ryn::qtui::MainWindowCallbacks callbacks;
  std::unique_ptr<ryn::qtui::QtMainWindowPreview> window;

  void SetUp() override {
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(home.file("qt")));
    profiles.install();
    ryn::RipSettings settings;
    settings.output_target = "hoson_direct";
    settings.output_direct_profile_id = "synthetic_dtf";
    settings.output_direct_host = "127.0.0.1";
    settings.output_direct_port = printer.port();
    ProductQtRuntimeServiceOptions options;
    options.hooks = make_program_runtime_hooks();
    options.hardware_concurrency = [] { return 2u; };
    // A narrow sheet in a fast print mode: what the synthetic printer takes, and a short RIP.
    ryn::JobSettings job;
    job.device = {ryn::DeviceBoard::Hoson, ryn::PrintHead::i3200};
    if (const ryn::PrintMode* mode = ryn::find_print_mode(job.device, "360x600_1pass")) job.print_mode = *mode;
    job.sheet_width_in = 1.2f;
    job.white_choke_enabled = false;
    callbacks = make_product_qt_callbacks(settings, job, false, &service, options);
    ASSERT_TRUE(service);
    window = std::make_unique<ryn::qtui::QtMainWindowPreview>(callbacks.snapshot(), callbacks);
    window->resize(1366, 768);
    window->show();
  }
  void TearDown() override {
    window.reset();
    callbacks = {};
    service.reset();
  }
  void turn() {
    QApplication::processEvents();
    window->refresh_main_window_slot();
  }
  QString queue_status() const { return window->findChild<QLabel*>("directPrintStatus")->text(); }
  QPushButton* main_button() const { return window->findChild<QPushButton*>("sendToRipButton"); }
  template <class Ready>
  bool wait(Ready&& ready) {
    return qelvo_test::wait_until([&] {
      turn();
      return ready();
    });
  }
  static std::vector<std::string> selected_ids(QListWidget* list) {
    std::vector<std::string> ids;
    for (QListWidgetItem* item : list->selectedItems()) ids.push_back(item->data(Qt::UserRole).toString().toStdString());
    return ids;
  }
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

// The README's walk: a picture is ripped to Ready Jobs and added to the queue with the main
// button. The printer file leaves the Ready Jobs selection for the queue, where its job is the
// selected row, and the main button offers the next step, Connect, instead of adding it again.
TEST_F(DirectPrintConnectProgram, AddToQueueHandsTheSelectionToTheQueueAndTheButtonOffersConnect) {
  const fs::path picture = home.file("badge.png");
  std::vector<std::uint8_t> rgba(36u * 12u * 4u, 200);
  std::string error;
  ASSERT_TRUE(ryn::write_png_rgba(picture.string(), 36, 12, 30.0f, rgba, &error)) << error;
  window->import_dropped_paths({picture.string()});
  std::string row_id;
  ASSERT_TRUE(wait([&] {
    for (const ryn::qtui::PreparationRow& row : service->preparation_rows) {
      const auto meta = service->file_preview_meta.find(row.id);
      if (row.kind == "file" && meta != service->file_preview_meta.end() && meta->second.loaded) row_id = row.id;
    }
    return !row_id.empty();
  }));
  window->select_preparation_row(QString::fromStdString(row_id), Qt::NoModifier);
  turn();
  ASSERT_EQ(main_button()->text().toStdString().rfind("RIP 1", 0), 0u) << main_button()->text().toStdString();
  main_button()->click();
  std::string output_id;
  ASSERT_TRUE(wait([&] {
    for (const auto& [id, record] : service->rip_outputs.records)
      if (!record.output_paths.empty() && fs::exists(record.output_paths.front())) output_id = id;
    return !output_id.empty() && service->find_row(row_id) == nullptr && !service->background_work_active();
  })) << service->runtime_state.log_lines().back();

  // The operator picks the new row in Ready Jobs: the main button adds it to the queue.
  QListWidget* ready = window->rip_output_list();
  QListWidgetItem* output_row = nullptr;
  for (int i = 0; i < ready->count(); ++i)
    if (ready->item(i)->data(Qt::UserRole).toString().toStdString() == output_id) output_row = ready->item(i);
  ASSERT_NE(output_row, nullptr);
  ready->clearSelection();
  output_row->setSelected(true);
  ASSERT_TRUE(wait([&] { return service->runtime_state.selected_rip_output_ids.count(output_id) != 0; }));
  ASSERT_EQ(main_button()->text(), "Add to Queue");
  main_button()->click();
  ASSERT_TRUE(wait([&] { return service->direct_print_queue.size() == 1; }));
  for (int i = 0; i < 3; ++i) turn();  // and it stays so
  const std::string job = service->direct_print_queue.front().id;
  EXPECT_TRUE(selected_ids(ready).empty());
  EXPECT_EQ(selected_ids(window->direct_print_list()), std::vector<std::string>{job});
  EXPECT_EQ(service->direct_print_selected_id, job);
  EXPECT_EQ(main_button()->text(), "Connect");
  EXPECT_TRUE(main_button()->isEnabled());
}

}  // namespace
