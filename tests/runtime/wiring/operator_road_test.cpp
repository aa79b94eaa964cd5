// The operator's everyday road through the service as the program builds it (the window's
// callbacks over the real service with the program's hooks): a folder import whose members get
// their real sizes, the effect buttons after their work ends, where a nest's printer file goes,
// and what the operator sees right after Send to RIP.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "input/decode/image_decode_service.h"
#include "input/codecs/png_codec.h"
#include "runtime/core/main_window_service.h"
#include "runtime/core/product_qt_runtime_service.h"
#include "runtime/jobs/rip_job_state.h"
#include "runtime/previews/auto_crop.h"
#include "runtime/previews/preview_state.h"
#include "support/rip_preparations.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"
#include "program_service_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace ryn::gui::runtime;
using ryn::qtui::MainWindowSnapshot;
using ryn::qtui::PreparationRow;
using Strings = std::vector<std::string>;

// Opaque artwork with a transparent frame of 2 pixels.
void write_artwork(const fs::path& path, std::uint32_t w, std::uint32_t h, float dpi) {
  std::vector<std::uint8_t> rgba(std::size_t{w} * h * 4, 0);
  for (std::uint32_t y = 2; y + 2 < h; ++y) {
    for (std::uint32_t x = 2; x + 2 < w; ++x) {
      std::uint8_t* p = &rgba[(std::size_t{y} * w + x) * 4];
      p[0] = static_cast<std::uint8_t>(x * 7);
      p[1] = static_cast<std::uint8_t>(y * 5);
      p[2] = 90;
      p[3] = 255;
    }
  }
  std::string error;
  ASSERT_TRUE(ryn::write_png_rgba(path.string(), w, h, dpi, rgba, &error)) << error;
}

// Restores the working folder the test changed.
struct ScopedWorkingFolder {
  fs::path before = fs::current_path();
  explicit ScopedWorkingFolder(const fs::path& to) { fs::current_path(to); }
  ~ScopedWorkingFolder() { fs::current_path(before); }
};

class OperatorRoad : public ProgramServiceTest {
 protected:
  OperatorRoad() : ProgramServiceTest("qelvo_operator_road") {}

  void SetUp() override { start(); }
  void TearDown() override {
    window = {};
    service.reset();
  }

  // Imports the paths as the window does and polls until `count` rows of `kind` have their
  // metadata and real size texts.
  bool import_and_wait(const Strings& paths, const std::string& kind, std::size_t count) {
    const ryn::qtui::CommandResult result = window.import_paths(paths, 0);
    EXPECT_EQ(result.status, 0) << result.message;
    return qelvo_test::wait_until([&] {
      (void)poll();
      const std::vector<PreparationRow> rows = rows_of_kind(kind);
      if (rows.size() != count) return false;
      for (const PreparationRow& row : rows) {
        if (!meta_loaded(row.id) || row.size_text == "Loading..." || row.size_text.empty()) {
          return false;
        }
      }
      return true;
    });
  }
};

// Every member of a folder's nest gets its own size: the preview tasks queued for the rows
// before they moved into the nest follow them to their new ids.
TEST_F(OperatorRoad, FolderImportGivesEveryNestMemberItsRealSize) {
  const fs::path folder = home.path() / "art";
  fs::create_directories(folder);
  struct Art {
    const char* name;
    std::uint32_t w, h;
    float dpi;
  };
  const std::vector<Art> art = {{"a.png", 300, 150, 100.0f}, {"b.png", 120, 480, 60.0f},
                                {"c.png", 200, 200, 50.0f},  {"d.png", 90, 60, 30.0f}};
  for (const Art& a : art) write_artwork(folder / a.name, a.w, a.h, a.dpi);

  ASSERT_TRUE(import_and_wait({folder.string()}, "nest_file", art.size()))
      << "members left on their placeholders";
  ASSERT_EQ(rows_of_kind("nest").size(), 1u);
  for (const PreparationRow& row : rows_of_kind("nest_file")) {
    const auto& meta = service->file_preview_meta.at(row.id);
    bool known = false;
    for (const Art& a : art) {
      if (fs::path(meta.source_path).filename() != a.name) continue;
      known = true;
      EXPECT_EQ(meta.pixel_width, a.w) << a.name;
      EXPECT_EQ(meta.pixel_height, a.h) << a.name;
    }
    EXPECT_TRUE(known) << meta.source_path;
    EXPECT_NE(row.size_text, "4.000 x 4.000 in") << row.title;
  }
  // The thumbnails follow the metadata.
  EXPECT_TRUE(qelvo_test::wait_until([&] {
    (void)poll();
    for (const PreparationRow& row : rows_of_kind("nest_file")) {
      if (!row.thumbnail.is_valid()) return false;
    }
    return true;
  }));
}

// A nest has no source path of its own (its subtitle is a label): its printer file goes beside
// its artwork, wherever the program was started.
TEST_F(OperatorRoad, NestPrinterFileGoesBesideItsArtworkNotIntoTheWorkingFolder) {
  const fs::path folder = home.path() / "art";
  fs::create_directories(folder);
  write_artwork(folder / "one.png", 120, 80, 40.0f);
  write_artwork(folder / "two.png", 60, 90, 30.0f);
  ASSERT_TRUE(import_and_wait({folder.string()}, "nest_file", 2));
  const std::vector<PreparationRow> nests = rows_of_kind("nest");
  ASSERT_EQ(nests.size(), 1u);

  const fs::path elsewhere = home.path() / "started_here";
  fs::create_directories(elsewhere);
  const ScopedWorkingFolder cwd(elsewhere);
  window.send_to_rip({nests[0].id}, 0);
  ASSERT_TRUE(qelvo_test::take_rip_preparations(*service)) << poll().log_text;
  const auto& pending = rip_job_coordinator(*service).pending_requests;
  ASSERT_EQ(pending.size(), 1u) << poll().log_text;
  const fs::path base = pending[0].output_base_path;
  EXPECT_TRUE(base.is_absolute()) << base;
  EXPECT_EQ(fs::weakly_canonical(base.parent_path()), fs::weakly_canonical(folder)) << base;
  EXPECT_EQ(base.filename(), fs::path(nests[0].title).filename());
}

// An effect whose preview is made, or whose work failed, is not busy: its button can be switched
// off again.
TEST_F(OperatorRoad, FinishedOrFailedEffectsAreNotBusyAndSwitchOff) {
  const fs::path art = home.path() / "shirt.png";
  write_artwork(art, 160, 120, 80.0f);
  ASSERT_TRUE(import_and_wait({art.string()}, "file", 1));
  const std::string id = rows_of_kind("file")[0].id;
  window.select_preparation_rows({id}, 0);

  window.run_text_command(id, "set_halftone_enabled:1", 0);
  MainWindowSnapshot s;
  ASSERT_TRUE(qelvo_test::wait_until([&] {
    s = poll();
    const RuntimePreviewState& state = preview_state(*service);
    return state.processed_preview_tasks.empty() && !state.processed_preview_images.empty();
  }));
  s = poll();
  EXPECT_EQ(s.halftone_target_id, id);
  EXPECT_TRUE(s.halftone_on);
  EXPECT_FALSE(s.halftone_busy);
  window.run_text_command(id, "set_halftone_enabled:0", 0);
  s = poll();
  EXPECT_FALSE(s.halftone_on);
  EXPECT_FALSE(s.halftone_busy);

  // Background removal: once its preview is made the button is not busy and switches off.
  window.run_text_command(id, "set_background_enabled:1", 0);
  ASSERT_TRUE(qelvo_test::wait_until([&] {
    s = poll();
    const RuntimePreviewState& state = preview_state(*service);
    return state.processed_preview_tasks.empty() && state.processed_source_tasks.empty() &&
           state.processed_source_cache.count(id) != 0;
  })) << s.log_text;
  s = poll();
  EXPECT_TRUE(s.background_removal_on);
  EXPECT_FALSE(s.background_removal_busy);
  window.run_text_command(id, "set_background_enabled:0", 0);
  s = poll();
  EXPECT_FALSE(s.background_removal_on);
}

// Remove Background on artwork drawn on a white page: the processed source the RIP uses has the
// page transparent and the artwork kept, and nothing says that removal is unavailable.
TEST_F(OperatorRoad, BackgroundRemovalMakesAWhitePageTransparent) {
  const fs::path art = home.path() / "logo_on_page.png";
  const std::uint32_t w = 200, h = 150;
  std::vector<std::uint8_t> rgba(std::size_t{w} * h * 4, 255);
  for (std::uint32_t y = 40; y < 110; ++y) {
    for (std::uint32_t x = 60; x < 140; ++x) {
      std::uint8_t* p = &rgba[(std::size_t{y} * w + x) * 4];
      p[0] = 20;
      p[1] = 40;
      p[2] = 170;
    }
  }
  ASSERT_TRUE(ryn::write_png_rgba(art.string(), w, h, 100.0f, rgba));
  ASSERT_TRUE(import_and_wait({art.string()}, "file", 1));
  const std::string id = rows_of_kind("file")[0].id;
  window.select_preparation_rows({id}, 0);
  window.run_text_command(id, "set_background_ai_model:flat_background", 0);
  window.run_text_command(id, "set_background_enabled:1", 0);
  ASSERT_TRUE(qelvo_test::wait_until([&] {
    (void)poll();
    const RuntimePreviewState& state = preview_state(*service);
    return state.processed_source_tasks.empty() && state.processed_preview_tasks.empty() &&
           state.processed_source_cache.count(id) != 0;
  })) << poll().log_text;
  const ProcessedSourceCacheEntry entry = preview_state(*service).processed_source_cache.at(id);
  const ryn::RgbaImage processed = ryn::decode_raster_file(entry.file_path);
  ASSERT_EQ(processed.width, w);
  ASSERT_EQ(processed.height, h);
  const auto at = [&](std::uint32_t x, std::uint32_t y) { return &processed.pixels[(std::size_t{y} * w + x) * 4]; };
  for (const auto& [x, y] : {std::pair{0u, 0u}, {199u, 0u}, {0u, 149u}, {199u, 149u}, {30u, 75u}}) {
    EXPECT_EQ(at(x, y)[3], 0) << x << "," << y;
  }
  EXPECT_EQ(at(100, 75)[3], 255);
  EXPECT_EQ(at(100, 75)[2], 170);
  // The print size follows the visible artwork (80 x 70 pixels less the one-pixel choke).
  EXPECT_EQ(entry.crop.width, 78u);
  EXPECT_EQ(entry.crop.height, 68u);
  const std::string log = poll().log_text;
  EXPECT_EQ(log.find("not available in this build"), std::string::npos) << log;

  // The preview the window shows is the processed picture: the page's corner is transparent.
  const auto preview_corner_alpha = [&]() -> int {
    (void)poll();
    if (service->preview_sheets.size() != 1 || service->preview_sheets[0].items.size() != 1) return -1;
    const ryn::qtui::PreviewImage& image = service->preview_sheets[0].items[0].thumbnail_image;
    if (!image.is_valid()) return -1;
    return static_cast<int>(image.pixel_words()[0] >> 24);
  };
  EXPECT_TRUE(qelvo_test::wait_until([&] { return preview_corner_alpha() == 0; }))
      << "corner alpha " << preview_corner_alpha();

  // Off and on again: the processed picture comes back.
  window.run_text_command(id, "set_background_enabled:0", 0);
  EXPECT_TRUE(qelvo_test::wait_until([&] { return preview_corner_alpha() == 255; }))
      << "corner alpha " << preview_corner_alpha();
  window.run_text_command(id, "set_background_enabled:1", 0);
  ASSERT_EQ(service->preview_sheets.size(), 1u);
  const ryn::qtui::PreviewSheet stand_in = service->preview_sheets[0];
  EXPECT_TRUE(qelvo_test::wait_until([&] { return preview_corner_alpha() == 0; }))
      << "corner alpha " << preview_corner_alpha();
  // The window redraws a sheet only when its signature or the shape of its pictures changes: the
  // unprocessed stand-in shown while the processed picture is made has the same shape and crop,
  // so the processed picture must come with a new signature.
  ASSERT_EQ(stand_in.items.size(), 1u);
  ASSERT_TRUE(stand_in.items[0].thumbnail_image.is_valid());
  EXPECT_EQ(stand_in.items[0].thumbnail_image.pixel_words()[0] >> 24, 255u);
  EXPECT_NE(service->preview_sheets[0].content_signature, stand_in.content_signature);
}

// An effect leaves the print size alone when it leaves the visible pixels alone: the processed
// crop of artwork with transparent margins equals the crop the row already has.
TEST_F(OperatorRoad, EffectKeepsThePrintSizeOfArtworkWithMargins) {
  const fs::path art = home.path() / "framed.png";
  const std::uint32_t w = 300, h = 200, margin = 50;
  std::vector<std::uint8_t> rgba(std::size_t{w} * h * 4, 0);
  for (std::uint32_t y = margin; y < h - margin; ++y) {
    for (std::uint32_t x = margin; x < w - margin; ++x) {
      std::uint8_t* p = &rgba[(std::size_t{y} * w + x) * 4];
      p[0] = 30;
      p[1] = 60;
      p[2] = 200;
      p[3] = 255;
    }
  }
  ASSERT_TRUE(ryn::write_png_rgba(art.string(), w, h, 100.0f, rgba));
  ASSERT_TRUE(import_and_wait({art.string()}, "file", 1));
  const std::string id = rows_of_kind("file")[0].id;
  const auto size = [&] { return service->hooks().print_size_in_for_row(*service, *service->find_row(id)); };
  const auto [w0, h0] = size();
  EXPECT_NEAR(w0, 2.0, 0.02);  // the opaque 200 x 100 pixels at 100 dpi
  EXPECT_NEAR(h0, 1.0, 0.02);
  const std::string size_text = service->find_row(id)->size_text;

  window.select_preparation_rows({id}, 0);
  window.run_text_command(id, "set_halftone_enabled:1", 0);
  ASSERT_TRUE(qelvo_test::wait_until([&] {
    (void)poll();
    std::string message;
    return auto_crop_ready_for_row(*service, id, message) &&
           preview_state(*service).processed_source_tasks.empty();
  }));
  (void)poll();
  const auto [w1, h1] = size();
  EXPECT_NEAR(w1, w0, 0.05);
  EXPECT_NEAR(h1, h0, 0.05);
  EXPECT_EQ(service->find_row(id)->size_text, size_text);
}

// The texts about missing optional runtimes name this platform and say what the operator can
// expect. (The upscaler's own discovery text names its override variable; whether it is logged
// before this test looks depends on the background task, so it is not checked here.)
TEST_F(OperatorRoad, MissingRuntimesAreNamedForThisPlatform) {
  const fs::path art = home.path() / "cap.png";
  write_artwork(art, 80, 80, 40.0f);
  ASSERT_TRUE(import_and_wait({art.string()}, "file", 1));
  const std::string id = rows_of_kind("file")[0].id;
  window.select_preparation_rows({id}, 0);
  MainWindowSnapshot s = poll();
  EXPECT_EQ(s.ai_pack_status_text.find("macOS"), std::string::npos) << s.ai_pack_status_text;
  EXPECT_EQ(s.ai_pack_status_text, "AI pack missing - not installed");

  window.run_text_command(id, "toggle_ai_upscale_preview", 0);
  ASSERT_TRUE(qelvo_test::wait_until([&] {
    s = poll();
    return s.log_text.find("AI upscale") != std::string::npos;
  })) << s.log_text;
  EXPECT_EQ(s.log_text.find("macOS"), std::string::npos) << s.log_text;
}

// The program's AI pack hooks behind the snapshot: a pack named by QELVO_BG_AI_PACK_DIR reads as
// installed, and as installed without its runtime when the runtime library is missing. (The AI
// runtime switch itself stays off in this build; the test turns it on.)
struct AiRuntimeOnHooks : ProgramRuntimeHooks {
  bool ai_runtime_available(ProductQtRuntimeService&) override { return true; }
};

class AiPackStatus : public OperatorRoad {
 protected:
  void SetUp() override {
    ProductQtRuntimeServiceOptions options;
    options.hooks = std::make_shared<AiRuntimeOnHooks>();
    window = make_product_qt_callbacks(ryn::RipSettings{}, ryn::JobSettings{}, false, &service, options);
    ASSERT_TRUE(service);
  }
};

TEST_F(AiPackStatus, SnapshotReadsThePackNamedByTheVariable) {
  qelvo_test::ScopedEnv data("XDG_DATA_HOME", (home.path() / "data").string());
  const fs::path pack = home.path() / "pack";
  fs::create_directories(pack / "background_removal_models");
  fs::create_directories(pack / "winml_runtime");
  std::ofstream(pack / "background_removal_models" / "ben2_base_fp16.onnx") << "model";
  std::ofstream(pack / "winml_runtime" / "libonnxruntime.so.1") << "runtime";
  qelvo_test::ScopedEnv pack_dir("QELVO_BG_AI_PACK_DIR", pack.string());
  const fs::path art = home.path() / "cap.png";
  write_artwork(art, 80, 80, 40.0f);
  ASSERT_TRUE(import_and_wait({art.string()}, "file", 1));
  window.select_preparation_rows({rows_of_kind("file")[0].id}, 0);

  MainWindowSnapshot s = poll();
  EXPECT_EQ(s.ai_pack_status_text, "AI pack installed");
  EXPECT_TRUE(s.ai_pack_ready);
  fs::remove(pack / "winml_runtime" / "libonnxruntime.so.1");
  s = poll();
  EXPECT_EQ(s.ai_pack_status_text, "AI pack installed - runtime unavailable");
  EXPECT_FALSE(s.ai_pack_ready);
}

}  // namespace
