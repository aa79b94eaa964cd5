// The AI pack install as the operator reaches it: the real main window over the runtime service
// with the program's hooks and desktop table. The update check is replaced and the test
// installer is served over HTTPS on the loopback; nothing leaves the machine. Run under Xvfb
// with QT_QPA_PLATFORM=xcb and QELVO_REVIEW_DIR set to keep pictures of the window.

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QStandardItemModel>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ai/ai_pack_location.h"
#include "ai/onnx_session_cache.h"
#include "app/product_controller.h"
#include "core/http_client.h"
#include "core/logger.h"
#include "input/codecs/png_codec.h"
#include "input/decode/image_decode_service.h"
#include "runtime/core/product_qt_runtime_service.h"
#include "runtime/core/runtime_desktop.h"
#include "runtime/core/runtime_results.h"
#include "runtime/previews/preview_state.h"
#include "runtime/previews/processed_effects_state.h"
#include "program_road_support.h"
#include "runtime/wiring/program_runtime_hooks.h"
#include "runtime/wiring/runtime_updates.h"
#include "support/ai_pack_installer_fixture.h"
#include "support/file_bytes.h"
#include "support/https_test_server.h"
#include "support/onnx_test_pack.h"
#include "support/review_picture.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"
#include "ui/mainwindow/main_window.h"
#include "update/manifest_checks.h"

namespace {

namespace fs = std::filesystem;
using namespace ryn::gui::runtime;

class AiPackInstallProgram : public ::testing::Test {
 protected:
  qelvo_test::TempDir home{"qelvo_ai_pack_program"};
  qelvo_test::ScopedEnv config_env{"QELVO_CONFIG_HOME", home.file("config")};
  qelvo_test::ScopedEnv cache_env{"QELVO_CACHE_HOME", home.file("cache")};
  qelvo_test::ScopedEnv data_env{"XDG_DATA_HOME", home.file("data")};
  // The installer is downloaded into the temp folder, under a name of the pack's version: a
  // folder of the test's own, so that no other program on the machine writes there meanwhile.
  qelvo_test::ScopedEnv tmp_env{"TMPDIR", home.path().string()};
  qelvo_test::ScopedEnv no_override{"QELVO_BG_AI_PACK_DIR"};
  qelvo_test::LoopbackHttpsServer server;
  ryn::UpdateCheckResult answer;
  std::shared_ptr<ProductQtRuntimeService> service;
  ryn::qtui::MainWindowCallbacks callbacks;
  std::unique_ptr<ryn::qtui::QtMainWindowPreview> window;

  void SetUp() override {
    ryn::net::set_http_ca_bundle_for_testing(server.ca_file());
    ryn::UpdateServiceTestConfig trust;
    trust.download_hosts = {"127.0.0.1"};
    ryn::set_update_service_for_testing(std::move(trust));
    set_update_check_function_for_testing([this](const ryn::UpdateCheckRequest&) { return answer; });
    install_product_gui_runtime_desktop(ryn::app::make_program_runtime_desktop());
    window = program_road::show_program_window(service, callbacks);
  }
  void TearDown() override {
    window.reset();
    callbacks = {};
    service.reset();
    install_product_gui_runtime_desktop({});
    install_main_window_close_hook({});
    set_update_check_function_for_testing({});
    ryn::reset_update_service_for_testing();
    ryn::net::set_http_ca_bundle_for_testing("");
  }
  template <class Done>
  bool refresh_until(Done done) {
    return qelvo_test::wait_until([&] {
      QApplication::processEvents();
      window->refresh_main_window(0);
      return done();
    });
  }
  bool logged_containing(const std::string& text) const {
    for (const std::string& l : service->runtime_state.log_lines()) {
      if (l.find(text) != std::string::npos) return true;
    }
    return false;
  }
  QMenu* open_background_panel() {
    window->build_remove_background_menu();
    return window->preview_widgets().open_menu;
  }
};

// "Install AI Pack" in the Remove Background panel installs the test pack (the BEN2-shaped
// stand-in model and the ONNX Runtime library); the panel opened again offers "BEN2 Base FP16",
// and a row switched to it gets its processed source from the stand-in on the CPU: the white page
// transparent, the artwork kept, the print size that of the artwork.
TEST_F(AiPackInstallProgram, InstallFromThePanelThenABen2RowRunsOnTheCpu) {
  std::vector<std::string> log;
  std::mutex log_mutex;
  ryn::ScopedLogSink sink(ryn::Logger::instance(), [&](ryn::LogLevel, const std::string& line) {
    std::lock_guard<std::mutex> lock(log_mutex);
    log.push_back(line);
  });
  const auto lines_containing = [&](const std::string& text) {
    std::lock_guard<std::mutex> lock(log_mutex);
    int n = 0;
    for (const std::string& l : log) n += l.find(text) != std::string::npos ? 1 : 0;
    return n;
  };
  const auto logged = [&](const std::string& text) { return lines_containing(text) > 0; };
  ryn::set_onnx_session_backend(nullptr);  // the pack's runtime, as a new process has it
  const fs::path models = home.path() / "models";
  qelvo_test::write_stand_in_models(models, {"ben2_base_fp16"});
  const fs::path model = models / "ben2_base_fp16.onnx";
  const std::string installer = qelvo_test::test_ai_pack_installer(
      qelvo_test::TestInstallerKind::installs, 0, QELVO_ONNXRUNTIME_LIBRARY, model.string());
  server.script({{200, installer, {}}});
  answer = qelvo_test::test_component_list({qelvo_test::test_ai_pack_component(
      installer, server.origin() + "/ai-pack.exe", {}, qelvo_test::read_all(model))});

  const fs::path art = home.path() / "art.png";
  std::vector<std::uint8_t> rgba(std::size_t{120} * 80 * 4, 255);
  for (std::size_t y = 20; y < 60; ++y) {
    for (std::size_t x = 30; x < 90; ++x) {
      std::uint8_t* p = &rgba[(y * 120 + x) * 4];
      p[0] = 200;
      p[1] = 30;
      p[2] = 30;
    }
  }
  std::string error;
  ASSERT_TRUE(ryn::write_png_file(art.string(), 120, 80, 100.0f, rgba, &error)) << error;
  ASSERT_EQ(callbacks.import_paths({art.string()}, window->native_window_id()).status, 0);
  ASSERT_EQ(service->preparation_rows.size(), 1u);
  const std::string id = service->preparation_rows[0].id;
  callbacks.select_preparation_rows({id}, window->native_window_id());
  ASSERT_TRUE(refresh_until([&] { return service->hooks().file_preview_meta_loaded(*service, id); }));
  EXPECT_EQ(callbacks.snapshot().ai_pack_status_text, "AI pack missing - not installed");

  QPointer<QMenu> menu = open_background_panel();
  ASSERT_NE(menu, nullptr);
  auto* mode = menu->findChild<QComboBox*>("backgroundModeCombo");
  ASSERT_NE(mode, nullptr);
  EXPECT_EQ(mode->itemText(3), "BEN2 Base FP16 (AI pack missing)");
  auto* install = menu->findChild<QPushButton*>("installAiPackButton");
  ASSERT_NE(install, nullptr);
  EXPECT_TRUE(install->isEnabled());
  install->click();
  EXPECT_TRUE(service->hooks().ai_pack_install_running(*service));
  ASSERT_TRUE(refresh_until([&] { return !service->hooks().ai_pack_install_running(*service); }));
  EXPECT_TRUE(logged_containing("[INFO] Background removal AI pack install complete: AI pack installed."));
  EXPECT_EQ(service->runtime_state.status_text(), "AI pack installed.");
  const ryn::qtui::MainWindowSnapshot installed = callbacks.snapshot();
  EXPECT_EQ(installed.ai_pack_status_text, "AI pack installed");
  EXPECT_TRUE(installed.ai_pack_ready);
  if (menu != nullptr) menu->close();

  menu = open_background_panel();
  ASSERT_NE(menu, nullptr);
  mode = menu->findChild<QComboBox*>("backgroundModeCombo");
  ASSERT_NE(mode, nullptr);
  EXPECT_EQ(mode->itemText(3), "BEN2 Base FP16");
  auto* items = qobject_cast<QStandardItemModel*>(mode->model());
  ASSERT_NE(items, nullptr);
  EXPECT_TRUE(items->item(3)->isEnabled());
  EXPECT_EQ(menu->findChild<QPushButton*>("installAiPackButton"), nullptr);
  QApplication::processEvents();
  window->grab().save(QString::fromStdString(qelvo_test::review_png_path("qelvo_ai_pack_installed_window.png")));
  menu->grab().save(QString::fromStdString(qelvo_test::review_png_path("qelvo_ai_pack_installed_panel.png")));

  mode->setCurrentIndex(3);  // the operator switches the row to BEN2
  EXPECT_EQ(preview_effect_settings_for_row(*service, id).background.method,
            ryn::BackgroundRemovalMethod::AiBen2Base);
  if (menu != nullptr) menu->close();
  ASSERT_TRUE(refresh_until([&] {
    const RuntimePreviewState& state = preview_state(*service);
    return state.processed_source_tasks.empty() && state.processed_source_cache.count(id) != 0 &&
           state.processed_preview_tasks.empty() && !state.processed_preview_images.empty();
  })) << service->runtime_state.status_text();
  EXPECT_TRUE(logged("[INFO ] Background removal AI session ready: model=BEN2 Base FP16 device=cpu "
                     "provider=CPUExecutionProvider input=1024x1024 load_ms="));
  // One request, one AI pass over the picture: its screen preview and its processed source are
  // the same 120 x 80 pixels (the source is never enlarged), so they share one run.
  EXPECT_EQ(lines_containing("[INFO ] Background removal AI global pass started: device=cpu source=120x80 "
                             "input=1024x1024"),
            1);
  // Device Auto on this platform's runtime: the CPU, said once, at INFO.
  EXPECT_EQ(lines_containing("[INFO ] Background removal AI sessions run on the CPU: this platform has no GPU "
                             "execution provider."),
            1);
  EXPECT_EQ(lines_containing("Windows ML GPU"), 0);
  const ProcessedSourceCacheEntry entry = preview_state(*service).processed_source_cache.at(id);
  const ryn::RgbaImage processed = ryn::decode_raster_file(entry.file_path);
  ASSERT_EQ(processed.width, 120u);
  ASSERT_EQ(processed.height, 80u);
  const auto alpha = [&](std::uint32_t x, std::uint32_t y) { return processed.pixels[(std::size_t{y} * 120 + x) * 4 + 3]; };
  for (const auto& [x, y] : {std::pair{0u, 0u}, {119u, 0u}, {0u, 79u}, {119u, 79u}, {10u, 40u}, {100u, 40u}}) {
    EXPECT_EQ(alpha(x, y), 0) << x << "," << y;
  }
  EXPECT_EQ(alpha(60, 40), 255);
  EXPECT_EQ(processed.pixels[(std::size_t{40} * 120 + 60) * 4], 200);  // the artwork's own red
  // The print size follows the artwork (60 x 40 pixels less the one-pixel edge choke).
  EXPECT_EQ(entry.crop.width, 58u);
  EXPECT_EQ(entry.crop.height, 38u);
  QApplication::processEvents();
  window->grab().save(QString::fromStdString(qelvo_test::review_png_path("qelvo_ai_pack_ben2_row.png")));
}

}  // namespace
