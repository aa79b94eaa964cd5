// The processed-crop decision and the AI upscale cache folder.

#include "ai/processed_crop.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "ai/ai_upscale_cache.h"
#include "ai/ai_upscale_plan.h"
#include "ai/effective_background_removal.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using ryn::ProcessedCropRequest;

// Runs analyze_processed_crop over a table of requests; the table tells apart using the crop,
// using the whole canvas, waiting and refusing.
TEST(ProcessedCrop, Decisions) {
  struct Case {
    bool active;
    // In these rows 1 comes with a usable rectangle, 2 means the crop is still being prepared and
    // 3 that its analysis failed.
    std::int32_t state;
    // Given as x, y, width, height. The second row fails because 60 + 50 = 110 passes the canvas
    // width of 100.
    ryn::ProcessedCropRect crop;
    std::uint32_t canvas;
    // 0 keeps the whole canvas, 1 applies the crop, 2 asks the caller to wait and 3 refuses with a
    // message.
    std::int32_t status;
    std::uint32_t out_w;
    const char* message;
  };
  // A crop that covers the whole canvas counts as no crop (status 0), and an inactive crop ignores
  // its rectangle. A crop of zero width is refused like one outside the canvas, and an empty
  // canvas is refused even with the crop inactive.
  const Case cases[] = {
      {true, 1, {10, 10, 50, 50}, 100, 1, 50, ""},
      {true, 1, {60, 0, 50, 10}, 100, 3, 0, "Processed crop bounds are outside the image canvas."},
      {true, 1, {0, 0, 100, 100}, 100, 0, 100, ""},
      {false, 1, {10, 10, 50, 50}, 100, 0, 100, ""},
      {true, 2, {}, 100, 2, 0, "Auto Crop is still preparing processed pixels."},
      {true, 3, {}, 100, 3, 0, "Auto Crop could not analyze processed pixels."},
      {false, 0, {}, 0, 3, 0, "Processed crop canvas is empty."},
      {true, 1, {0, 0, 0, 10}, 100, 3, 0, "Processed crop bounds are outside the image canvas."},
  };
  for (const Case& c : cases) {
    ProcessedCropRequest request;
    request.crop_active = c.active;
    request.state = c.state;
    request.crop = c.crop;
    request.canvas_width = request.canvas_height = c.canvas;
    const ryn::ProcessedCropAnalysis analysis = ryn::analyze_processed_crop(request);
    EXPECT_EQ(analysis.status, c.status) << c.crop.x << "," << c.state;
    EXPECT_EQ(analysis.output_width, c.out_w) << c.crop.x << "," << c.state;
    EXPECT_EQ(analysis.message, c.message);
    EXPECT_EQ(analysis.from_processed_pixels, c.status == 1);
  }
  // Only the row toggle is set here, not crop_active, and state 2 still makes the request wait.
  // The request's own message replaces the standard "still preparing" text.
  ProcessedCropRequest pending;
  pending.row_crop_toggle = true;
  pending.state = 2;
  pending.message = "wait";
  EXPECT_EQ(ryn::analyze_processed_crop(pending).message, "wait");
}

TEST(AiUpscaleCache, SourceFoldersAndTheirRemoval) {
  qelvo_test::TempDir dir("qelvo_ai_cache");
  // Must be set before the first cache call, so that the root is made under the temporary folder
  // and not in the user's configuration.
  qelvo_test::ScopedEnv config("QELVO_CONFIG_HOME", dir.file("config"));
  EXPECT_EQ(ryn::to_hex16(0xabc), "0000000000000abc");
  const fs::path root = ryn::ai_upscale_cache_root();
  EXPECT_EQ(root, fs::path(dir.file("config")) / "QELVO" / "ai_upscale_cache");
  // Nothing in the test makes this folder, so asking for the root has to create it.
  EXPECT_TRUE(fs::is_directory(root));

  // The same file named two ways shares its folder; letters are compared lower-cased.
  const std::string a = ryn::ai_upscale_source_cache_dir("/img/A.png");
  EXPECT_EQ(a, ryn::ai_upscale_source_cache_dir("/img/x/../a.png"));
  EXPECT_EQ(fs::path(a).parent_path(), root);
  EXPECT_EQ(fs::path(a).filename().string().rfind("source_", 0), 0u);

  std::string error;
  // Computing the folder name above did not create the folder. Removing a missing one is no error
  // and counts 0.
  EXPECT_EQ(ryn::remove_ai_upscale_source_cache("/img/a.png", &error), 0u);
  EXPECT_EQ(error, "");
  fs::create_directories(a);
  std::ofstream(fs::path(a) / "upscale_1.png") << "x";
  std::ofstream(fs::path(a) / "upscale_2.png") << "x";
  // Two files and the folder itself make 3.
  EXPECT_EQ(ryn::remove_ai_upscale_source_cache("/img/a.png", &error), 3u);
  EXPECT_FALSE(fs::exists(a));
  // The count is 0 as for a missing folder; only the error text tells the two apart.
  EXPECT_EQ(ryn::remove_ai_upscale_source_cache("", &error), 0u);
  EXPECT_EQ(error, "AI upscale source path is empty.");
}

TEST(EffectiveBackgroundRemoval, AiFallsBackToTheFlatBackgroundOnTheCpu) {
  ryn::BackgroundRemovalOptions options;
  options.method = ryn::BackgroundRemovalMethod::AiBen2Base;
  options.device = "gpu0";
  // The second argument says whether AI may be used. Each call returns adjusted settings and
  // leaves options alone, which is why the next call still sees gpu0.
  const auto without = ryn::effective_background_removal_settings(options, false);
  EXPECT_EQ(without.method, ryn::BackgroundRemovalMethod::FlatBackground);
  EXPECT_EQ(without.device, "cpu");
  const auto with = ryn::effective_background_removal_settings(options, true);
  EXPECT_EQ(with.method, ryn::BackgroundRemovalMethod::AiBen2Base);
  EXPECT_EQ(with.device, "gpu0");

  // Auto is an AI method too: the same fall-back, and no model is named.
  options.method = ryn::BackgroundRemovalMethod::Auto;
  options.model_path = "/models/ben2.onnx";
  const auto automatic = ryn::effective_background_removal_settings(options, false);
  EXPECT_EQ(automatic.method, ryn::BackgroundRemovalMethod::FlatBackground);
  EXPECT_EQ(automatic.model_path, "");
  EXPECT_EQ(automatic.device, "cpu");
  // A flat request keeps its model path even without AI; the path is cleared only when an AI
  // method is replaced.
  options.method = ryn::BackgroundRemovalMethod::FlatBackground;
  EXPECT_EQ(ryn::effective_background_removal_settings(options, false).model_path,
            "/models/ben2.onnx");
}

}  // namespace

namespace {

TEST(AiUpscalePlan, DecisionsAndLimits) {
  ryn::AiUpscaleDecisionInput input;
  // The switch is checked before the sizes, so the empty input reports "disabled" first and the
  // missing sizes only once it is on.
  EXPECT_EQ(ryn::decide_ai_upscale(input).reason, "AI upscale disabled.");
  input.settings.ai_upscale_enabled = true;
  EXPECT_EQ(ryn::decide_ai_upscale(input).reason, "Missing source pixels or print size.");
  input.source_width_px = 1000;
  input.source_height_px = 500;
  input.print_width_in = 10.0;
  input.print_height_in = 2.0;
  ryn::AiUpscaleDecision d = ryn::decide_ai_upscale(input);
  EXPECT_TRUE(d.upscale);
  // The lower of the two axes counts: 1000 px / 10 in = 100 and 500 px / 2 in = 250.
  EXPECT_DOUBLE_EQ(d.effective_dpi, 100.0);
  EXPECT_EQ(d.reason, "Effective DPI is below threshold.");
  // The comparison is strict: exactly 100 DPI against a threshold of 100 is not below it.
  input.settings.ai_upscale_below_dpi = 100.0f;
  EXPECT_EQ(ryn::decide_ai_upscale(input).reason, "Effective DPI is at or above threshold.");
  input.forced = true;
  EXPECT_EQ(ryn::decide_ai_upscale(input).reason, "Forced AI upscale.");

  // 16384 * 4 = 65536 is one pixel over the side limit. MP means a million pixels, so 65536 *
  // 65536 prints as 4295.0.
  EXPECT_EQ(ryn::check_upscale_pixel_limits(16384, 16384, 4, 0, 0).message,
            "AI upscale output would be too large: 65536x65536 (4295.0 MP) exceeds the safe "
            "limit of 65535 px per side and 1024.0 MP.");
  EXPECT_TRUE(ryn::check_upscale_pixel_limits(8000, 4000, 4, 0, 0).ok);
  // Both sides fit (64000 and 64004), but the area of about 4096 MP does not. The next line is the
  // reverse: a tiny area with one side too long.
  EXPECT_FALSE(ryn::check_upscale_pixel_limits(16000, 16001, 4, 0, 0).ok);
  EXPECT_FALSE(ryn::check_upscale_pixel_limits(70000, 10, 1, 0, 0).ok);
  const ryn::AiUpscaleOutputPlan plan = ryn::check_ai_upscale_output_size(20000, 10000, 4, 1, 0, 0);
  EXPECT_TRUE(plan.ok);
  // Scale 4 gives a side of 80000 and scale 3 gives 60000 x 30000 = 1800 MP, both over a limit.
  // Scale 2 gives 40000 x 20000 = 800 MP and fits.
  EXPECT_EQ(plan.scale, 2);
  EXPECT_TRUE(plan.scale_reduced);
}

TEST(AiUpscaleCache, KeyTextAndFileName) {
  qelvo_test::TempDir dir("qelvo_ai_key");
  qelvo_test::ScopedEnv config("QELVO_CONFIG_HOME", dir.file("config"));
  ryn::AiUpscaleCacheKey key;
  key.source_path = "c:/img/a.png";
  key.source_file_size = 1048576;
  key.source_write_time = 133400000000000000ULL;
  key.source_width_px = 1000;
  key.source_height_px = 500;
  key.print_width_in = 10.0;
  key.print_height_in = 2.0;
  key.settings.ai_upscale_enabled = true;
  key.scale = 4;
  // The whole text is pinned because the file name below is derived from it: a changed field,
  // order or number format would make existing cache files unreachable.
  EXPECT_EQ(ryn::ai_upscale_cache_key_text(key),
            "c:/img/a.png|1048576|133400000000000000|1000|500|10.000000|2.000000|1|120.000000|"
            "auto|-1|1|80.000000|realesrgan-ncnn-vulkan-x4plus-anime-x4-explicit-auto-gpu-v6-"
            "alpha-guard|realesrgan-x4plus-anime|4|");
  const fs::path path = ryn::ai_upscale_cache_path(key);
  EXPECT_EQ(path.filename().string(), "upscale_279f8f177aee5709.png");
  std::string error;
  EXPECT_FALSE(ryn::ai_upscale_cache_hit(path.string(), &error));
  EXPECT_EQ(error, "missing or empty cache file");
  // Nothing is written, and a file of zero bytes gets the same refusal as a missing one.
  std::ofstream(path).close();
  EXPECT_FALSE(ryn::ai_upscale_cache_hit(path.string(), &error));
  EXPECT_EQ(error, "missing or empty cache file");
  key.settings.halftone_cell_px = 20.0f;  // the halftone is off: its settings do not count
  EXPECT_EQ(ryn::ai_upscale_cache_path(key), path.string());
  key.settings.halftone_enabled = true;  // the cached file bakes the halftone in
  EXPECT_NE(ryn::ai_upscale_cache_path(key), path.string());
  // Switched off again so that the GPU id is the only counted difference from the first path.
  key.settings.halftone_enabled = false;
  key.settings.ai_upscale_gpu_id = 1;
  EXPECT_NE(ryn::ai_upscale_cache_path(key), path.string());
}

}  // namespace
