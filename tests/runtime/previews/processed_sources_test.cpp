// Processed sources and processed previews: the effect signature and keys, the 300 DPI builders
// over generated PNGs, the service's task bookkeeping (stale completions, remembered failures, a
// stopped pool) and the cache-file deletion rules.

#include "runtime/previews/processed_sources.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "ai/ai_upscale_cache.h"
#include "core/logger.h"
#include "input/import/import_cache.h"
#include "input/codecs/png_codec.h"
#include "preview_test_support.h"
#include "runtime/core/product_qt_runtime_service.h"
#include "runtime/core/runtime_results.h"
#include "runtime/previews/preview_effect_commands.h"
#include "runtime/previews/preview_panel.h"
#include "runtime/previews/processed_effects_state.h"
#include "runtime/previews/preview_rows.h"
#include "runtime/previews/processed_previews.h"
#include "runtime/rip_start/send_to_rip.h"
#include "support/require_tool.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace ryn::gui::runtime;
using ryn::qtui::PreparationRow;
using ryn::qtui::PreviewImage;

// The one input here that is not generated by the tests. The test that uses it checks for the file
// first and then works on a copy in its own directory.
constexpr const char* kArtwork = "/usr/share/openclipart/png/shapes/jigsaw/jigsaw_blue_12.png";

// A disc of opaque colour on a transparent square margin: visible pixels with known bounds.
std::vector<std::uint8_t> disc_pixels(std::uint32_t w, std::uint32_t h, std::uint32_t margin,
                                      std::uint32_t rgb = 0x3366CC) {
  // The width is widened to size_t before multiplying, so the byte count is not computed in 32
  // bits. Zero-filled bytes give transparent pixels, and the loops below overwrite the inner part.
  std::vector<std::uint8_t> px(std::size_t(w) * h * 4, 0);
  // The bounds are written as y + margin < h because h - margin would wrap round in unsigned
  // arithmetic for a margin larger than the side. The filled area is a rectangle: 40 x 20 with
  // margin 2 fills x 2 to 37 and y 2 to 17, 36 x 16 pixels at (2, 2). The crop expectations
  // further down rest on these bounds.
  for (std::uint32_t y = margin; y + margin < h; ++y) {
    for (std::uint32_t x = margin; x + margin < w; ++x) {
      std::uint8_t* p = px.data() + (std::size_t(y) * w + x) * 4;
      p[0] = std::uint8_t(rgb >> 16);
      p[1] = std::uint8_t(rgb >> 8);
      p[2] = std::uint8_t(rgb);
      p[3] = 255;
    }
  }
  return px;
}

// The return type must be void because ASSERT_TRUE returns from the function it stands in. A
// failed write therefore ends this helper and is reported, while the calling test goes on to its
// next line.
void write_png(const std::string& path, std::uint32_t w, std::uint32_t h, float dpi,
               const std::vector<std::uint8_t>& px) {
  std::string error;
  ASSERT_TRUE(ryn::write_png_rgba(path, w, h, dpi, px, &error)) << error;
}

// Private cache and configuration homes for each test.
class ProcessedTest : public ::testing::Test {
 protected:
  // Declared first because the two members below call dir.file() in their initialisers. Members
  // are destroyed in reverse order, so the directory object also outlives both environment
  // overrides.
  qelvo_test::TempDir dir{"qelvo_processed"};
  qelvo_test::ScopedEnv cache_home{"QELVO_CACHE_HOME", dir.file("cache")};
  qelvo_test::ScopedEnv config_home{"QELVO_CONFIG_HOME", dir.file("config")};

  fs::path cache_folder() { return processed_preview_cache_dir(true); }
};

// Puts a row and its finished metadata straight into the service, so no import or metadata task
// has to run. The result is a reference into the row list, which a later push_back may invalidate.
// Callers copy the row, or finish their edits through the reference before the list grows.
PreparationRow& add_row(ProductQtRuntimeService& s, const std::string& id, const std::string& path,
                        std::uint32_t w, std::uint32_t h, float dpi) {
  PreparationRow row;
  row.id = id;
  row.kind = "file";
  row.title = id;
  row.subtitle = path;
  row.thumbnail_path = path;
  s.preparation_rows.push_back(row);
  RuntimeFilePreviewMeta meta;
  meta.source_path = path;
  meta.pixel_width = w;
  meta.pixel_height = h;
  meta.dpi_x = meta.dpi_y = dpi;
  meta.loaded = true;
  s.file_preview_meta[id] = meta;
  return s.preparation_rows.back();
}

// ---- signature and keys -------------------------------------------------------------------

TEST_F(ProcessedTest, SignatureFollowsOnlyWhatChangesThePixels) {
  qelvo_test::PreviewService<> s;
  // Neither row has an effect yet, so equal values for two ids show that the row id is not part of
  // the signature. The value also serves as the baseline for the comparisons below.
  const std::uint64_t plain = processed_effects_signature(*s, "file:1", true);
  EXPECT_EQ(processed_effects_signature(*s, "file:2", true), plain);

  ASSERT_TRUE(set_row_preview_effect(*s, "file:1", kHalftoneRows, true));
  const std::uint64_t halftone = processed_effects_signature(*s, "file:1", true);
  EXPECT_NE(halftone, plain);
  // Switching the effect off must bring back the first value exactly: the signature reflects the
  // present state, not whether the row was ever edited. Otherwise an undone effect would lead to a
  // different cache key.
  set_row_preview_effect(*s, "file:1", kHalftoneRows, false);
  EXPECT_EQ(processed_effects_signature(*s, "file:1", true), plain);

  set_row_preview_effect(*s, "file:1", kHalftoneRows, true);
  auto& background = s->preview_effect_settings["file:1"].background;
  // These switches are flipped rather than set, so the check means something whatever their
  // defaults are. They change how the preview is displayed, and the signature has to stay equal to
  // the halftone one.
  background.mask_overlay = !background.mask_overlay;
  background.checkerboard = !background.checkerboard;
  background.debug = !background.debug;
  EXPECT_EQ(processed_effects_signature(*s, "file:1", true), halftone);

  const std::uint64_t without_hints = processed_effects_signature(*s, "file:1", false);
  // A mask of 2 x 1 cells has two entries, matching hint_width times hint_height. The last
  // argument decides whether hints count: with false the signature ignores them, with true it
  // differs from the value taken before they were set.
  background.hint_width = 2;
  background.hint_height = 1;
  background.hint_mask = {0, 2};
  EXPECT_EQ(processed_effects_signature(*s, "file:1", false), without_hints);
  EXPECT_NE(processed_effects_signature(*s, "file:1", true), halftone);
}

TEST_F(ProcessedTest, CacheKeyIsByteExact) {
  qelvo_test::PreviewService<> s;
  const std::string source = dir.file("a.png");
  write_png(source, 40, 20, 300.0f, disc_pixels(40, 20, 2));
  PreparationRow row = add_row(*s, "file:1", source, 40, 20, 300.0f);
  set_row_preview_effect(*s, "file:1", kKnockoutRows, true);
  const RuntimeFilePreviewMeta meta = s->file_preview_meta["file:1"];
  const std::string identity = ryn::file_identity_signature(source);
  // Spelled out as literal text so that a changed order, separator or limit fails here. Path and
  // identity occur twice, once for the row and once for the input the effects are applied to. The
  // identity is taken from the file, so the PNG has to be written first.
  const std::string expected =
      "file:1\n" + source + "\n0\n" + identity +
      "\n4096\n64000000\n16384\nprocessed_input:original\n" + source + "\n0\n" + identity +
      "\n40x20\n\nprocessed:" + std::to_string(processed_effects_signature(*s, "file:1", true));
  EXPECT_EQ(processed_cache_key_for_row(*s, row, meta, true), expected);

  // A running AI upscale says so, and its end gives another key.
  auto& ai = s->ai_upscale_results["file:1"];
  ai.enabled = true;
  ai.running = true;
  ai.generation = 3;
  const std::string loading = processed_cache_key_for_row(*s, row, meta, true);
  EXPECT_NE(loading.find("\nloading:1\n"), std::string::npos);
  EXPECT_NE(loading.find("fallback-source\noriginal\n"), std::string::npos);
}

TEST(ProcessedMessages, SettingsAppliedText) {
  // The commands are matched by prefix, so whatever follows the colon does not matter. The
  // trailing underscore belongs to the prefix: "set_halftone_" gets the halftone text, while
  // "set_halftone", one character shorter, falls through to the general one, and so does
  // "set_knock".
  const std::pair<const char*, const char*> cases[] = {
      {"set_halftone_", "Halftone preview settings applied."},
      {"set_halftone", "Preview effect settings applied."},
      {"set_knockout_color_rgb:ff", "Color knockout preview settings applied."},
      {"refresh_background_hints", "Background removal preview settings applied."},
      {"add_background_hint_batch:x", "Background removal preview settings applied."},
      {"set_knock", "Preview effect settings applied."},
  };
  for (const auto& [command, text] : cases) {
    EXPECT_EQ(preview_settings_applied_message(command), text) << command;
  }
}

// ---- the 300 DPI rule and the builders ------------------------------------------------------

TEST(ProcessedSourceSides, ThreeHundredDpiRule) {
  struct Case {
    std::uint32_t w, h;
    float dpi;
    float print_w, print_h;
    std::uint32_t shorter, longer;
  };
  // In the first case 1000 pixels at 72 DPI are 13.89 inches, or 4166.7 pixels at 300 DPI, and 500
  // pixels give 2083.3. The expected 4167 and 2084 show that fractions round up. In the last case
  // the height still comes from its pixels, 500 / 300 x 300 = 500, while the width uses 2 inches x
  // 300 = 600.
  const Case cases[] = {
      {1000, 500, 72.0f, 0, 0, 2084, 4167},    // 13.9 x 6.9 in
      {1200, 600, 600.0f, 0, 0, 300, 600},     // 2 x 1 in
      {90000, 300, 300.0f, 0, 0, 300, 65535},  // a 300-inch side is capped
      {0, 0, 0.0f, 0, 0, 1, 1},                // zero print size
      {0, 500, 300.0f, 2.0f, 0, 500, 600},     // pixel width 0: the fallback print width
  };
  for (const Case& c : cases) {
    RuntimeFilePreviewMeta meta;
    meta.pixel_width = c.w;
    meta.pixel_height = c.h;
    meta.dpi_x = meta.dpi_y = c.dpi;
    meta.print_width_in = c.print_w;
    meta.print_height_in = c.print_h;
    // The pair is ordered by length, not as width and height. In the last case the height gives
    // the shorter side although it is listed second, so callers must not read the result as a
    // width followed by a height.
    const auto [shorter, longer] = processed_source_target_sides(meta);
    EXPECT_EQ(shorter, c.shorter) << c.w << "x" << c.h;
    EXPECT_EQ(longer, c.longer) << c.w << "x" << c.h;
  }
}

RuntimePreviewEffectSettings halftone_effects() {
  RuntimePreviewEffectSettings effects = default_preview_effect_settings();
  // Two flags have to agree, one on the row's effect state and one inside the settings. They are
  // set by hand because this helper serves tests that call the builder directly, without
  // set_row_preview_effect.
  effects.halftone_on = true;
  effects.settings.halftone_enabled = true;
  return effects;
}

TEST_F(ProcessedTest, ProcessedSourceRendersNeverEnlargesAndReusesItsFile) {
  struct Case {
    std::uint32_t w, h;
    float dpi;
    std::uint32_t out_w, out_h;
  };
  // The first source would need 4167 x 2084 pixels for 300 DPI but has 1000 x 500, so it keeps its
  // size. The second prints 2 x 1 inches at 600 DPI and is halved to 600 x 300.
  const Case cases[] = {{1000, 500, 72.0f, 1000, 500}, {1200, 600, 600.0f, 600, 300}};
  for (const Case& c : cases) {
    const std::string source = dir.file("src_" + std::to_string(c.w) + ".png");
    write_png(source, c.w, c.h, c.dpi, disc_pixels(c.w, c.h, 20));
    RuntimeFilePreviewMeta meta;
    meta.pixel_width = c.w;
    meta.pixel_height = c.h;
    meta.dpi_x = meta.dpi_y = c.dpi;
    const auto [shorter, longer] = processed_source_target_sides(meta);
    const std::string out =
        (cache_folder() / "rip_sources" / ("rip_source_" + std::to_string(c.w) + ".png")).string();
    // The three flags before the output path go with the effect in use: the halftone calls pass
    // false, false, true, and the knockout test passes false, true, false. They have to match the
    // effects argument.
    auto result = write_processed_source("file:1", source, 0, shorter, longer, halftone_effects(),
                                         false, false, true, out);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_FALSE(result.from_cache);
    EXPECT_EQ(result.canvas_width, c.out_w);
    EXPECT_EQ(result.canvas_height, c.out_h);
    EXPECT_EQ(result.png_path, out);
    EXPECT_TRUE(result.thumbnail.is_valid());
    // The file records the writer's 96 DPI: its pixel size carries the 300 DPI rule.
    EXPECT_NEAR(ryn::decode_png_rgba(out).dpi, 96.0f, 0.05f);  // pHYs stores pixels per metre

    // The second call repeats the first with the same arguments. An unchanged write time proves
    // that the PNG was left alone, which from_cache alone would merely claim.
    const auto written = fs::last_write_time(out);
    result = write_processed_source("file:1", source, 0, shorter, longer, halftone_effects(), false,
                                    false, true, out);
    ASSERT_TRUE(result.ok);
    EXPECT_TRUE(result.from_cache);
    EXPECT_EQ(fs::last_write_time(out), written);
  }

  // A fully transparent file under the name is rebuilt.
  const std::string source = dir.file("src_1000.png");
  const std::string out = (cache_folder() / "rip_sources" / "rip_source_clear.png").string();
  // 10 x 10 pixels x 4 bytes = 400 zero bytes, so no pixel is visible. Existing under the right
  // name is not enough for reuse. The width of 1000 checked below shows that the picture was
  // rendered anew from the source instead of read from this 10-pixel file.
  write_png(out, 10, 10, 96.0f, std::vector<std::uint8_t>(400, 0));
  const auto result = write_processed_source("file:1", source, 0, 2084, 4167, halftone_effects(),
                                             false, false, true, out);
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_FALSE(result.from_cache);
  EXPECT_EQ(result.canvas_width, 1000u);
}

TEST_F(ProcessedTest, KnockoutOfEveryPixelFailsPreviewAndSource) {
  const std::string source = dir.file("flat.png");
  // With margin 0 the whole picture is opaque and has exactly the colour that is knocked out
  // below. Softness 0 goes with it, so that nothing half transparent is expected to remain.
  write_png(source, 64, 32, 300.0f, disc_pixels(64, 32, 0, 0x3366CC));
  RuntimePreviewEffectSettings effects = default_preview_effect_settings();
  effects.knockout_on = true;
  effects.settings.color_knockout_enabled = true;
  effects.settings.knockout_color_rgb = 0x3366CC;
  effects.settings.knockout_tolerance_pct = 10.0f;
  effects.settings.knockout_softness_pct = 0.0f;
  const std::string out = (cache_folder() / "rip_sources" / "rip_source_k.png").string();
  const auto source_result =
      write_processed_source("file:1", source, 0, 64, 64, effects, false, true, false, out);
  EXPECT_FALSE(source_result.ok);
  EXPECT_EQ(source_result.error, "Processed effects produced no visible pixels.");
  // A failed render must leave nothing behind, because a file under this name could be taken up by
  // a later call as a finished result.
  EXPECT_FALSE(fs::exists(out));

  PreviewImage image = make_preview_image_from_rgba(disc_pixels(64, 32, 0, 0x3366CC), 64, 32, {});
  // The same pixels go in from memory instead of from a PNG. Both builders have to refuse an empty
  // result with the same text, since either message can reach the user through the service.
  const auto preview =
      write_processed_preview_cache("file:1", image, effects, false, true, false, "");
  EXPECT_FALSE(preview.ok);
  EXPECT_EQ(preview.error, "Processed effects produced no visible pixels.");
}

TEST(ProcessedImages, DownscaleSizes) {
  // 4000 x 3000 is reduced until the shorter side is 512: 4000 x 512 / 3000 = 682.7, rounded to
  // 683. 100 x 10000 is already narrow, so the longer side decides at 2048: 100 x 0.2048 = 20.48,
  // rounded to 20. A picture within both limits keeps its size.
  const std::pair<std::pair<int, int>, std::pair<int, int>> cases[] = {
      {{4000, 3000}, {683, 512}}, {{100, 10000}, {20, 2048}}, {{300, 200}, {300, 200}}};
  for (const auto& [in, out] : cases) {
    auto words = std::make_shared<std::vector<std::uint32_t>>(std::size_t(in.first) * in.second,
                                                              0xFF000000u);
    const PreviewImage scaled =
        downscale_preview_image(make_preview_image(in.first, in.second, words));
    EXPECT_EQ(scaled.width, out.first);
    EXPECT_EQ(scaled.height, out.second);
  }
  // An image without pixels has to pass through unchanged, so the scale must not be computed by
  // dividing by its zero sides.
  EXPECT_EQ(downscale_preview_image(PreviewImage{}).width, 0);
}

// ---- the service ---------------------------------------------------------------------------

template <class Service, class Done>
bool poll_processed(Service& s, Done done) {
  // Applies finished work on the test's own thread and tests the condition afterwards, so a result
  // that arrives in this round is seen in the same round. PreviewService::poll_until applies file
  // preview completions alone, which is not enough for processed sources. 6000 rounds of 10 ms
  // give up after roughly a minute.
  for (int i = 0; i < 6000; ++i) {
    auto& hooks = s->hooks();
    hooks.apply_file_preview_completions(*s);
    hooks.apply_detail_preview_results(*s);
    hooks.apply_processed_source_completions(*s);
    hooks.apply_processed_preview_completions(*s);
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// The artwork imported, its halftone switched on by the effect command, and only snapshot polls
// from then on.
TEST_F(ProcessedTest, HalftoneArtworkThroughTheService) {
  QELVO_REQUIRE_SETUP(fs::exists(kArtwork), kArtwork << " (Debian package openclipart-png)");
  qelvo_test::PreviewService<> s;
  const std::string source = dir.file("artwork.png");
  // The test works on a copy because it moves the file's write time forward at the end, which must
  // not touch the installed picture.
  fs::copy_file(kArtwork, source);
  const std::optional<std::string> id = s->hooks().add_file_row(*s, {source, 0, 1, ""});
  ASSERT_TRUE(id.has_value());
  ryn::qtui::MainWindowSnapshot snapshot;
  const auto poll = [&](const std::function<bool()>& done) {
    for (int i = 0; i < 6000; ++i) {
      // Building the snapshot is what moves the work along here; no apply hook is called directly.
      // The result goes into the outer variable, so the conditions and the later checks see the
      // latest one.
      snapshot = s->build_main_window_snapshot();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  };
  ASSERT_TRUE(poll([&] { return s->find_row(*id)->thumbnail.is_valid(); }));
  // Kept from before the effect is switched on, so that the pointer comparison below has the
  // unprocessed pixels to differ from.
  const PreviewImage plain = s->find_row(*id)->thumbnail;
  ASSERT_EQ(apply_preview_effect_command(*s, *id, "set_halftone_enabled:1").status, 0);
  ASSERT_TRUE(row_has_processed_effects(*s, *id));
  // In each round the snapshot is built before the cached source is looked up, so the source may
  // be ready while the snapshot still shows the old picture. Waiting for a snapshot without
  // background work as well makes the later look at its thumbnail valid.
  ASSERT_TRUE(poll([&] {
    return s->hooks().find_cached_processed_source(*s, *id).has_value() &&
           !snapshot.background_work_active;
  })) << s->runtime_state.status_text();
  const PreparationRow row = *s->find_row(*id);
  const RuntimeFilePreviewMeta meta = s->file_preview_meta.at(*id);
  std::string error;
  EXPECT_TRUE(s->hooks().ensure_authoritative_processed_source_ready_for_row(*s, row.id, error));
  const std::string path = processed_source_cache_path(*s, row, meta);
  const fs::path expected_folder =
      fs::path(dir.file("cache")) / "QELVO" / "processed_preview_cache" / "runtime" / "rip_sources";
  EXPECT_EQ(fs::path(path).parent_path(), expected_folder);
  EXPECT_TRUE(
      std::regex_match(fs::path(path).filename().string(), std::regex("rip_source_[0-9]+\\.png")));
  EXPECT_TRUE(fs::is_regular_file(path));

  // The row's picture in the snapshot is the processed thumbnail.
  const PreviewImage& processed = preview_state(*s).processed_source_cache.at(row.id).preview;
  ASSERT_TRUE(processed.is_valid());
  ASSERT_EQ(snapshot.preparation_rows.size(), 1u);
  // The pointers are compared, not the colours: the snapshot has to share the pixel buffer of the
  // cached preview instead of holding a copy or a second rendering.
  EXPECT_EQ(snapshot.preparation_rows[0].thumbnail.shared_pixels, processed.shared_pixels);
  EXPECT_NE(snapshot.preparation_rows[0].thumbnail.shared_pixels, plain.shared_pixels);

  // Nesting and the RIP read the processed PNG.
  EXPECT_EQ(make_nest_source_for_row(*s, row, 0, false).image_path, path);
  const RipSourceResolution rip = resolve_rip_job_source(*s, row, meta);
  EXPECT_EQ(rip.error, "");
  EXPECT_EQ(rip.path, path);

  // The panel's processed preview comes from the pool.
  EXPECT_TRUE(s->hooks().processed_preview_cached_for_row(*s, row.id));
  ASSERT_TRUE(poll([&] {
    (void)processed_detail_preview_for_row(*s, row, meta);
    return !s->hooks().processed_preview_cached_for_row(*s, row.id);
  }));
  const std::string key = processed_cache_key_for_row(*s, row, meta, true);
  ASSERT_EQ(preview_state(*s).processed_preview_images.count(key), 1u);
  const PreviewImage detail = processed_detail_preview_for_row(*s, row, meta);
  EXPECT_TRUE(detail.is_valid());

  // Another page index in the RIP source, or a touched file, gives another name.
  RowRipSource other{source, 1, 2};
  EXPECT_NE(rip_source_png_path(*s, row, meta, other).string(), path);
  // Five seconds are well beyond the time resolution of common file systems, so the file's
  // identity surely changes. The path and the pixels stay the same, which leaves the write time as
  // the cause of the new name.
  fs::last_write_time(source, fs::last_write_time(source) + std::chrono::seconds(5));
  EXPECT_NE(processed_source_cache_path(*s, row, meta), path);
}

// The exact text returned while the processed PNG does not exist yet. The tests compare the whole
// sentence, so rewording it in the service has to be repeated here.
constexpr const char* kPreparing =
    "Processed RIP source is still preparing. Wait for the preview to finish.";

TEST_F(ProcessedTest, RipSourceIsTheProcessedPngCutLikeTheRow) {
  qelvo_test::PreviewService<> s;
  const std::string source = dir.file("a.png");
  // 40 x 20 pixels at 600 DPI: a 20 x 10 processed source; the disc's margin becomes 1 pixel.
  write_png(source, 40, 20, 600.0f, disc_pixels(40, 20, 2));
  const PreparationRow row = add_row(*s, "file:1", source, 40, 20, 600.0f);
  set_row_preview_effect(*s, row.id, kHalftoneRows, true);
  // With Auto Crop off the first result has the crop 0, 0, 0, 0, and the two crops checked
  // afterwards come from values this test sets itself.
  s->preview_effect_settings[row.id].settings.auto_crop_enabled = false;
  // A reference rather than a copy, so that a crop set below reaches the service's own entry as
  // well as the calls that take meta as an argument.
  RuntimeFilePreviewMeta& meta = s->file_preview_meta[row.id];

  EXPECT_EQ(resolve_rip_job_source(*s, row, meta).error, kPreparing);
  std::string error;
  EXPECT_FALSE(s->hooks().ensure_authoritative_processed_source_ready_for_row(*s, row.id, error));
  ASSERT_TRUE(poll_processed(
      s, [&] { return s->hooks().find_cached_processed_source(*s, row.id).has_value(); }));

  RipSourceResolution rip = resolve_processed_rip_source(*s, row, meta);
  EXPECT_EQ(rip.error, "");
  EXPECT_EQ(rip.path, processed_source_cache_path(*s, row, meta));
  EXPECT_EQ(rip.page_index, 0);
  EXPECT_EQ(rip.page_count, 1);
  EXPECT_TRUE(rip.uses_processed_source);
  EXPECT_FALSE(rip.uses_ai_upscale);
  EXPECT_EQ(std::vector<int>({rip.crop_x, rip.crop_y, rip.crop_width, rip.crop_height}),
            std::vector<int>({0, 0, 0, 0}));
  EXPECT_EQ(resolve_rip_job_source(*s, row, meta).path, rip.path);

  // The metadata's crop is cut from the processed image in its own pixels.
  meta.crop = {10, 4, 20, 10};
  rip = resolve_processed_rip_source(*s, row, meta);
  EXPECT_EQ(std::vector<int>({rip.crop_x, rip.crop_y, rip.crop_width, rip.crop_height}),
            std::vector<int>({5, 2, 10, 5}));
  EXPECT_EQ(make_nest_source_for_row(*s, row, 0, false).crop.width, 10u);
  // An active processed crop takes the visible bounds.
  s->preview_effect_settings[row.id].processed_crop_on = true;
  rip = resolve_processed_rip_source(*s, row, meta);
  EXPECT_EQ(std::vector<int>({rip.crop_x, rip.crop_y, rip.crop_width, rip.crop_height}),
            std::vector<int>({1, 1, 18, 8}));
  s->preview_effect_settings[row.id].processed_crop_on = false;
  meta.crop = {};

  // The AI upscale the processed source is made from must be ready first.
  auto& ai = s->ai_upscale_results[row.id];
  // The processed PNG made from the original is still cached here, yet it must not be returned:
  // the upscale state is looked at first. While running, the answer is to wait; when it has
  // stopped without an output, the answer is a failure. Erasing the entry puts the row back to no
  // upscale.
  ai.enabled = true;
  ai.running = true;
  EXPECT_EQ(resolve_processed_rip_source(*s, row, meta).error,
            "RIP is waiting for AI upscale to finish.");
  ai.running = false;
  EXPECT_EQ(resolve_processed_rip_source(*s, row, meta).error,
            "AI upscale output is not available for RIP.");
  s->ai_upscale_results.erase(row.id);

  // A processed source that failed says why instead of "still preparing".
  const std::string flat = dir.file("flat.png");
  write_png(flat, 32, 32, 300.0f, disc_pixels(32, 32, 0, 0x3366CC));
  const PreparationRow cleared = add_row(*s, "file:2", flat, 32, 32, 300.0f);
  set_row_preview_effect(*s, cleared.id, kKnockoutRows, true);
  auto& knockout = s->preview_effect_settings[cleared.id].settings;
  // The colour and tolerances are set before the source is requested, because the request starts a
  // task with the settings of that moment.
  knockout.knockout_color_rgb = 0x3366CC;
  knockout.knockout_tolerance_pct = 10.0f;
  knockout.knockout_softness_pct = 0.0f;
  EXPECT_FALSE(
      s->hooks().ensure_authoritative_processed_source_ready_for_row(*s, cleared.id, error));
  // Waits for the task list to empty instead of for a cached source. A failed source does not
  // enter the cache, so the condition used earlier would run into the time limit.
  ASSERT_TRUE(poll_processed(s, [&] { return preview_state(*s).processed_source_tasks.empty(); }));
  EXPECT_EQ(resolve_rip_job_source(*s, cleared, s->file_preview_meta[cleared.id]).error,
            "Processed effects produced no visible pixels.");
}

TEST_F(ProcessedTest, NestMembersWaitOnlyWhenTheirPixelsAreRead) {
  qelvo_test::PreviewService<> s;
  const std::string source = dir.file("a.png");
  write_png(source, 40, 20, 300.0f, disc_pixels(40, 20, 2));
  PreparationRow nest;
  nest.id = "nest:1";
  nest.kind = "nest";
  nest.title = "Shirts";
  nest.nest_mode = "box";
  // The service receives a copy. The later changes of nest_mode touch the local row alone, so the
  // differing answers show that readiness is judged from the row passed in.
  s->preparation_rows.push_back(nest);
  PreparationRow& added = add_row(*s, "nestfile:1:file:2", source, 40, 20, 300.0f);
  added.kind = "nest_file";
  added.parent_id = nest.id;
  added.title = "shirt";
  // Copied after the edits through the reference, so the copy and the service's row agree on kind,
  // parent and title.
  const PreparationRow member = added;
  set_row_preview_effect(*s, member.id, kHalftoneRows, true);
  s->preview_effect_settings[member.id].settings.auto_crop_enabled = false;

  // A box layout reads only the print size: the member is ready and nothing starts.
  std::string error;
  EXPECT_TRUE(nest_processed_sources_ready(*s, nest, error));
  EXPECT_TRUE(preview_state(*s).processed_source_tasks.empty());
  nest.nest_mode = "vector";
  // A contour layout waits for the processed pixels.
  EXPECT_FALSE(nest_processed_sources_ready(*s, nest, error));
  EXPECT_EQ(error, "");
  // The refused call has also started the work, filed under the member's id and not under the
  // nest's. Asking again after the poll is then enough to find the member ready.
  EXPECT_EQ(preview_state(*s).processed_source_tasks.count(member.id), 1u);
  ASSERT_TRUE(poll_processed(
      s, [&] { return s->hooks().find_cached_processed_source(*s, member.id).has_value(); }));
  EXPECT_TRUE(nest_processed_sources_ready(*s, nest, error));

  // An active processed crop is waited for in a box layout too, and gets its Auto Crop.
  nest.nest_mode = "box";
  // The PNG is already cached from the contour check, so the answer is true straight away. The
  // same call has to run the member's Auto Crop analysis, since the box is now sized by the
  // visible pixels.
  s->preview_effect_settings[member.id].processed_crop_on = true;
  EXPECT_TRUE(nest_processed_sources_ready(*s, nest, error)) << error;
  EXPECT_EQ(preview_state(*s).auto_crop_analysed.count(member.id), 1u);

  // The member's processed state may be kept under its source row.
  const std::optional<RipSourceResolution> own =
      resolve_processed_rip_source_for_entry(*s, member, member.id);
  ASSERT_TRUE(own.has_value());
  EXPECT_EQ(own->path, processed_source_cache_path(*s, member, s->file_preview_meta[member.id]));
  // No value means that the given id has no processed effects, which is different from a result
  // carrying an error. Once "file:2" has an effect, the same call returns a value saying that the
  // source is still preparing.
  EXPECT_FALSE(resolve_processed_rip_source_for_entry(*s, member, "file:2").has_value());
  set_row_preview_effect(*s, "file:2", kKnockoutRows, true);
  const std::optional<RipSourceResolution> by_source =
      resolve_processed_rip_source_for_entry(*s, member, "file:2");
  ASSERT_TRUE(by_source.has_value());
  EXPECT_EQ(by_source->error, kPreparing);
}

// A processed-source body held until the test releases it.
struct HeldBody {
  std::shared_ptr<std::promise<void>> gate = std::make_shared<std::promise<void>>();
  // Shared with the returned function, so the counter stays valid on the pool's threads even if
  // this object goes first. It is atomic because those threads increment it while the test may
  // read it.
  std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
  std::string fail;
  ProcessedSourceTaskBody body() {
    // A promise hands out its future once and get_future throws the second time, so body() may be
    // called once for each HeldBody. The shared future lets several runs wait on the same gate,
    // and once the gate is open later runs pass without stopping.
    std::shared_future<void> wait = gate->get_future().share();
    // fail is copied when body() is called, so a test has to set it beforehand. Changing it later
    // has no effect on the installed function.
    return [wait, calls = calls, fail = fail](ProcessedSourcePayload payload) {
      ++*calls;
      wait.wait();
      RuntimeProcessedCropAnalysisResult result;
      if (!fail.empty()) {
        result.error = fail;
        return result;
      }
      result.ok = true;
      result.crop = {0, 0, 4, 4};
      result.canvas_width = result.canvas_height = 4;
      // No file is written here. The result merely names the path from the payload, which is
      // sufficient for testing the bookkeeping.
      result.png_path = payload.png_path;
      return result;
    };
  }
};

TEST_F(ProcessedTest, ChangedEffectDropsTheRunningResultAndStartsAgain) {
  qelvo_test::PreviewService<> s;
  const std::string source = dir.file("a.png");
  write_png(source, 40, 20, 300.0f, disc_pixels(40, 20, 2));
  const PreparationRow row = add_row(*s, "file:1", source, 40, 20, 300.0f);
  set_row_preview_effect(*s, row.id, kHalftoneRows, true);
  HeldBody held;
  preview_state(*s).processed_source_task = held.body();
  std::string error;
  EXPECT_FALSE(s->hooks().ensure_authoritative_processed_source_ready_for_row(*s, row.id, error));
  // Read while the body is held at its gate, so the entry surely still belongs to the first task.
  const std::string old_path = preview_state(*s).processed_source_tasks.at(row.id).path;

  // The cell size is part of the signature and thereby of the output path. The running task now
  // works towards a path the row no longer wants, which is how its result is recognised as stale.
  s->preview_effect_settings[row.id].settings.halftone_cell_px = 20.0f;
  held.gate->set_value();
  // Ends when the row's entry names a new path. Since at() throws for a missing key, dropping the
  // old result and starting the successor have to happen within one apply call, with no round in
  // which the row has no task.
  while (preview_state(*s).processed_source_tasks.at(row.id).path == old_path) {
    s->hooks().apply_processed_source_completions(*s);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The old result has been applied by now and must not have been stored. The successor cannot be
  // in the cache yet either, because the loop stops right after the apply call that started it.
  EXPECT_EQ(preview_state(*s).processed_source_cache.count(row.id), 0u);
  EXPECT_EQ(preview_state(*s).processed_source_tasks.at(row.id).path,
            processed_source_cache_path(*s, row, s->file_preview_meta[row.id]));
}

TEST_F(ProcessedTest, FailureIsKeptUntilTheCacheIsCleared) {
  qelvo_test::PreviewService<> s;
  const std::string source = dir.file("a.png");
  write_png(source, 40, 20, 300.0f, disc_pixels(40, 20, 2));
  const PreparationRow row = add_row(*s, "file:1", source, 40, 20, 300.0f);
  set_row_preview_effect(*s, row.id, kHalftoneRows, true);
  HeldBody held;
  held.fail = "no pixels today";
  preview_state(*s).processed_source_task = held.body();
  // Opened before the first request, so the body runs straight through and fails without the test
  // having to release it.
  held.gate->set_value();
  std::string error;
  EXPECT_FALSE(s->hooks().ensure_authoritative_processed_source_ready_for_row(*s, row.id, error));
  while (!preview_state(*s).processed_source_tasks.empty()) {
    s->hooks().apply_processed_source_completions(*s);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const std::vector<std::string> log = s->runtime_state.log_lines();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), "[WARN] no pixels today");
  // Repeated requests return the remembered text and start nothing: the call count stays at 1.
  // Without this memory a broken picture would be rendered again each time something asked for it.
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(s->hooks().ensure_authoritative_processed_source_ready_for_row(*s, row.id, error));
    EXPECT_EQ(error, "no pixels today");
  }
  EXPECT_EQ(held.calls->load(), 1);
  // Clearing the cache also forgets the failure, so the next request starts a fresh task instead
  // of repeating the old text.
  s->hooks().clear_preview_cache(*s);
  EXPECT_FALSE(s->hooks().ensure_authoritative_processed_source_ready_for_row(*s, row.id, error));
  EXPECT_EQ(error, "");
  EXPECT_EQ(preview_state(*s).processed_source_tasks.count(row.id), 1u);
}

TEST_F(ProcessedTest, PreviewFailureIsReportedOnceAndOnlyForTheCurrentKey) {
  qelvo_test::PreviewService<> s;
  const std::string source = dir.file("a.png");
  write_png(source, 40, 20, 300.0f, disc_pixels(40, 20, 2));
  const PreparationRow row = add_row(*s, "file:1", source, 40, 20, 300.0f);
  set_row_preview_effect(*s, row.id, kHalftoneRows, true);
  const RuntimeFilePreviewMeta meta = s->file_preview_meta[row.id];
  // The failure is recorded directly under the row's current key, without running a task, so this
  // test covers the reporting alone.
  remember_processed_preview_failure(*s, processed_cache_key_for_row(*s, row, meta, true), row.id,
                                     "preview broke");
  // Log lines are counted relative to this point because the setup may already have written some.
  // Two reports in a row may add one line between them.
  const std::size_t before = s->runtime_state.log_lines().size();
  s->report_processed_source_failures();
  s->report_processed_source_failures();
  EXPECT_EQ(s->runtime_state.log_lines().size(), before + 1);

  // Recorded under the key that is valid at this moment. The cell size then changes before the
  // report, so the row's key no longer matches the recorded one and the message must not appear.
  remember_processed_preview_failure(*s, processed_cache_key_for_row(*s, row, meta, true), row.id,
                                     "stale");
  s->preview_effect_settings[row.id].settings.halftone_cell_px = 30.0f;  // the key moves on
  s->report_processed_source_failures();
  EXPECT_EQ(s->runtime_state.log_lines().size(), before + 1);
}

TEST_F(ProcessedTest, StoppedPoolRecordsTheFailureAndKeepsThePicture) {
  qelvo_test::PreviewService<> s;
  const std::string source = dir.file("a.png");
  write_png(source, 40, 20, 300.0f, disc_pixels(40, 20, 2));
  const PreparationRow row = add_row(*s, "file:1", source, 40, 20, 300.0f);
  set_row_preview_effect(*s, row.id, kHalftoneRows, true);
  const RuntimeFilePreviewMeta meta = s->file_preview_meta[row.id];
  const PreviewImage base = make_preview_image_from_rgba(disc_pixels(40, 20, 2), 40, 20, {});
  // Stored under the key the row looks up, so the unprocessed picture is at hand without using the
  // pool that is stopped next.
  preview_state(*s).detail_preview_cache[detail_preview_key(row, meta)] = base;
  s->detail_preview_pool.shutdown();
  const PreviewImage shown = processed_detail_preview_for_row(*s, row, meta);
  // The same pixel buffer has to come back: when processing cannot start, the panel keeps showing
  // the unprocessed picture instead of an empty one.
  EXPECT_EQ(shown.shared_pixels, base.shared_pixels);
  const std::string key = processed_cache_key_for_row(*s, row, meta, true);
  ASSERT_EQ(s->processed_source_failures.count(key), 1u);
  EXPECT_EQ(s->processed_source_failures[key].message,
            "Processed preview could not start: ThreadPool stopped");
  EXPECT_FALSE(s->hooks().processed_preview_cached_for_row(*s, row.id));
}

// ---- cache files ---------------------------------------------------------------------------

TEST_F(ProcessedTest, RemoveCacheFileRules) {
  const fs::path folder = cache_folder();
  fs::create_directories(folder / "sub");
  // A directory with the name of a cache picture. It passes the checks on place and extension, so
  // it is refused by the later check that the path is a file, with a different message.
  fs::create_directories(folder / "x.png");
  std::ofstream(folder / "x.PNG") << "x";
  std::ofstream(dir.file("outside.png")) << "x";
  std::ofstream(folder / "sub" / "last.png") << "x";
  // The first three are refused because of the path itself: the cache folder as a whole, an
  // extension in capitals, and a file outside the folder. Each of them exists, so the refusal does
  // not come from a missing file.
  const std::pair<std::string, std::string> failures[] = {
      {folder.string(), "Cache path failed safety validation."},
      {(folder / "x.PNG").string(), "Cache path failed safety validation."},
      {dir.file("outside.png"), "Cache path failed safety validation."},
      {(folder / "x.png").string(), "Cache path is not a file."},
  };
  for (const auto& [path, text] : failures) {
    std::string error;
    EXPECT_FALSE(remove_cache_file(path, &error)) << path;
    EXPECT_EQ(error, text) << path;
  }
  std::string error;
  // A file that is already gone counts as removed. Deleting the last file in "sub" also takes the
  // empty directory with it, but the clean-up stops at the cache folder.
  EXPECT_TRUE(remove_cache_file((folder / "missing.png").string(), &error));
  EXPECT_TRUE(remove_cache_file((folder / "sub" / "last.png").string(), &error));
  EXPECT_FALSE(fs::exists(folder / "sub"));
  EXPECT_TRUE(fs::exists(folder));
}

TEST_F(ProcessedTest, CleanupKeepsAFileAnotherRowStillLists) {
  qelvo_test::PreviewService<> s;
  const std::string file = (cache_folder() / "rip_sources" / "rip_source_1.png").string();
  fs::create_directories(fs::path(file).parent_path());
  std::ofstream(file) << "x";
  remember_row_cache_file(*s, "file:1", file);
  remember_row_cache_file(*s, "file:2", file);
  remember_row_cache_file(*s, "file:2", dir.file("outside.png"));  // never recorded
  EXPECT_EQ(preview_state(*s).runtime_cache_files["file:2"].size(), 1u);

  // Declared before the sink, whose callback holds a reference to it. Destruction runs in reverse
  // order, so the list is still there when the sink goes.
  std::vector<std::string> lines;
  ryn::ScopedLogSink sink(
      ryn::Logger::instance(),
      [&lines](ryn::LogLevel, const std::string& line) { lines.push_back(line); });
  // "file:2" still lists the same path, so the file stays, and with nothing deleted no summary
  // line is logged. Removing the second row drops the last listing and deletes the file.
  cleanup_runtime_disk_cache(*s, {"file:1"}, {}, {}, "manual remove");
  EXPECT_TRUE(fs::exists(file));
  EXPECT_TRUE(lines.empty());
  cleanup_runtime_disk_cache(*s, {"file:2"}, {}, {}, "manual remove");
  EXPECT_FALSE(fs::exists(file));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("Runtime disk cache cleanup: context=manual remove files=1 ai_entries=0"),
            std::string::npos)
      << lines[0];
}

// The deletions run apart from the GUI thread, after the rows went. A file a row takes up again
// while they wait (the same picture added back) stays, and so does the AI upscale folder that
// holds it; a later removal of that row deletes it.
TEST_F(ProcessedTest, AFileTakenUpAgainBeforeItsDeletionRanStays) {
  qelvo_test::PreviewService<> s;
  // This picture is never created; its path alone is enough to derive the AI upscale folder.
  const std::string source = dir.file("art.png");
  const fs::path ai_folder = ryn::ai_upscale_source_cache_dir(source);
  const std::string upscaled = (ai_folder / "upscaled.png").string();
  const std::string own = (cache_folder() / "rip_sources" / "rip_source_1.png").string();
  for (const std::string& file : {upscaled, own}) {
    fs::create_directories(fs::path(file).parent_path());
    std::ofstream(file) << "x";
  }
  remember_row_cache_file(*s, "file:1", upscaled);
  remember_row_cache_file(*s, "file:1", own);
  const std::map<std::string, std::string> sources{{absolute_normal_path_utf8(source), source}};

  RuntimeCacheCleanup& cleanup = preview_state(*s).cache_cleanup;
  // Holding the queue keeps the deletion from running on its own, so the row can be added back in
  // between without depending on timing.
  cleanup.hold(true);
  queue_runtime_disk_cache_cleanup(*s, {"file:1"}, sources, {}, "manual remove");
  EXPECT_TRUE(preview_state(*s).runtime_cache_files.empty());  // the rows' lists go at once
  // One request counts as one pending entry although it covers two files.
  EXPECT_EQ(cleanup.pending(), 1u);
  remember_row_cache_file(*s, "file:2", upscaled);  // added back before the deletion ran
  cleanup.hold(false);
  wait_for_runtime_disk_cache_cleanup(*s);
  // The file was unlisted when the deletion was queued and listed again when it ran. That it
  // survives shows that the lists are consulted at the time of deletion, not at the time of the
  // request.
  EXPECT_TRUE(fs::exists(upscaled));
  EXPECT_FALSE(fs::exists(own));

  // This form has finished when it returns, so its effect is checked without waiting. With no row
  // listing the upscaled file any more, the file goes and its folder with it.
  cleanup_runtime_disk_cache(*s, {"file:2"}, sources, {}, "manual remove");
  EXPECT_FALSE(fs::exists(upscaled));
  EXPECT_FALSE(fs::exists(ai_folder));
}

}  // namespace
