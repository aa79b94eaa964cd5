// Background removal with the test AI pack (the BEN2-shaped stand-in model over the pack's ONNX
// Runtime) through the program's runtime as the window drives it: one request to remove a
// picture's background runs one AI pass over its pixels, and the log says once, at INFO, that
// the sessions run on the CPU.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ai/onnx_session_cache.h"
#include "core/logger.h"
#include "core/platform_features.h"
#include "input/codecs/png_codec.h"
#include "program_road_support.h"
#include "runtime/previews/preview_state.h"
#include "support/onnx_test_pack.h"

namespace {

namespace fs = std::filesystem;
using namespace ryn::gui::runtime;

class AiEffectsProgram : public ::testing::Test {
 protected:
  qelvo_test::TempDir home{"qelvo_ai_effects"};
  qelvo_test::ScopedEnv config_env{"QELVO_CONFIG_HOME", home.file("config")};
  qelvo_test::ScopedEnv cache_env{"QELVO_CACHE_HOME", home.file("cache")};
  qelvo_test::ScopedEnv pack_env{"QELVO_BG_AI_PACK_DIR",
                                 qelvo_test::make_onnx_test_pack(home.path() / "pack", false).string()};
  std::shared_ptr<ProductQtRuntimeService> service;
  ryn::qtui::MainWindowCallbacks callbacks;
  std::mutex mutex;
  std::vector<std::string> lines;
  std::unique_ptr<ryn::ScopedLogSink> sink;

  void SetUp() override {
    ryn::set_platform_feature_available_for_testing(ryn::PlatformFeature::windows_ben2_winml_runtime, 1);
    ryn::set_onnx_session_backend(nullptr);  // the pack's runtime, fresh
    ryn::clear_onnx_session_cache("test");
    sink = std::make_unique<ryn::ScopedLogSink>(ryn::Logger::instance(), [this](ryn::LogLevel, const std::string& line) {
      std::lock_guard<std::mutex> lock(mutex);
      lines.push_back(line);
    });
    ProductQtRuntimeServiceOptions options;
    options.hooks = make_program_runtime_hooks();
    options.hardware_concurrency = [] { return 2u; };
    ryn::RipSettings settings;
    settings.image_processing.auto_crop_enabled = true;  // the processed source is made too
    callbacks = make_product_qt_callbacks(settings, program_road::small_job(), false, &service, options);
  }
  void TearDown() override {
    callbacks = {};
    service.reset();
    sink.reset();
    ryn::set_platform_feature_available_for_testing(ryn::PlatformFeature::windows_ben2_winml_runtime, -1);
  }
  int lines_with(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex);
    int n = 0;
    for (const std::string& line : lines) n += line.find(text) != std::string::npos ? 1 : 0;
    return n;
  }
  template <class Done>
  bool poll_until(Done done) {
    return qelvo_test::wait_until([&] {
      (void)callbacks.snapshot();
      return done();
    });
  }
};

TEST_F(AiEffectsProgram, OneBackgroundRemovalRequestRunsOneAiPassOnTheCpu) {
  // 1200 x 900 px at 300 dpi: its screen preview and its 300 dpi processed source are the same
  // pixels (its card's picture is smaller). A red block on a white page.
  std::vector<std::uint8_t> rgba(1200 * 900 * 4, 255);
  for (std::uint32_t y = 200; y < 700; ++y) {
    for (std::uint32_t x = 300; x < 900; ++x) {
      std::uint8_t* p = &rgba[(std::size_t{y} * 1200 + x) * 4];
      p[1] = p[2] = 0;
    }
  }
  const fs::path art = home.path() / "stamp.png";
  std::string error;
  ASSERT_TRUE(ryn::write_png_file(art.string(), 1200, 900, 300.0f, rgba, &error)) << error;
  ASSERT_EQ(callbacks.import_paths({art.string()}, 7).status, 0);
  ASSERT_FALSE(service->preparation_rows.empty());
  const std::string id = service->preparation_rows.back().id;
  ASSERT_TRUE(poll_until([&] { return service->hooks().file_preview_meta_loaded(*service, id); }));
  callbacks.select_preparation_rows({id}, 7);
  (void)callbacks.snapshot();

  // Choosing BEN2 in the Remove Background panel turns the removal on: one request.
  callbacks.run_text_command(id, "set_background_ai_model:ai_ben2_base|", 7);
  RuntimePreviewState& state = preview_state(*service);
  ASSERT_TRUE(poll_until([&] {
    return state.processed_source_cache.count(id) != 0 && state.processed_source_tasks.empty() &&
           state.processed_preview_tasks.empty() && !state.processed_preview_images.empty();
  })) << service->runtime_state.status_text();

  EXPECT_EQ(lines_with("Background removal AI global pass started: device=cpu source=1200x900 "), 1)
      << "the processed preview and the processed source each ran the AI over the same pixels";
  EXPECT_EQ(lines_with("[INFO ] Background removal AI sessions run on the CPU: this platform has no GPU "
                       "execution provider."),
            1);
  EXPECT_EQ(lines_with("Windows ML GPU"), 0);
  EXPECT_EQ(lines_with("[WARN ] Background removal"), 0);
}

}  // namespace
