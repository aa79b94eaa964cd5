/*
 * Follows a request through the effects pipeline: background removal, then knockout and halftone,
 * ending in pixels and the bounds of what is still visible, or in an error with no pixels.
 * SharedProcessedEffects wraps that pipeline so that requests with equal keys share one run. The
 * last tests cover effect_preview_cache_path, which turns a request into a stable file name. In
 * both kinds of key, the settings of an effect that is switched off do not count.
 */
#include "ai/processed_effects.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <clocale>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/comma_locale.h"
#include "support/require_tool.h"
#include "support/temp_dir.h"

namespace ryn {
namespace {

using Pixels = std::vector<std::uint8_t>;

// A w x h image of colour (r, g, b) and alpha a.
Pixels solid(std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
  Pixels px;
  for (std::size_t k = 0; k < std::size_t{w} * h; ++k) px.insert(px.end(), {r, g, b, a});
  return px;
}

// Does not compare the buffer with the dimensions, so the refusal cases can build bad requests
// with it. The effects stay off until a test switches them on.
ProcessedEffectsRequest request_of(Pixels pixels, std::uint32_t w, std::uint32_t h) {
  ProcessedEffectsRequest q;
  q.pixels = std::move(pixels);
  q.width = w;
  q.height = h;
  return q;
}

// The success flag has to be set by hand: a default result counts as a failed removal.
BackgroundRemovalResult removal_ok(Pixels rgba) {
  BackgroundRemovalResult r;
  r.rgba = std::move(rgba);
  r.success = true;
  return r;
}

TEST(ProcessedEffects, EveryFlagOffReturnsTheInput) {
  Pixels px = solid(5, 4, 9, 8, 7, 0);
  // Pixel (2, 1) with alpha 1 and pixel (4, 3) with alpha 200. The faintest alpha already counts
  // as visible, so the bounds span columns 2 to 4 and rows 1 to 3: {2, 1, 3, 3}.
  px[(1 * 5 + 2) * 4 + 3] = 1;
  px[(3 * 5 + 4) * 4 + 3] = 200;
  auto q = request_of(px, 5, 4);
  q.settings.post_upscale_alpha_cleanup_enabled = true;  // never runs here
  const auto r = run_processed_effects_pipeline(std::move(q));
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.pixels, px);
  EXPECT_EQ(r.width, 5u);
  EXPECT_EQ(r.height, 4u);
  EXPECT_EQ(r.visible_bounds, (VisibleBounds{2, 1, 3, 3}));
}

TEST(ProcessedEffects, VisibleBoundsOfOnePixel) {
  Pixels px = solid(10, 6, 1, 2, 3, 0);
  px[(3 * 10 + 7) * 4 + 3] = 5;
  const auto r = run_processed_effects_pipeline(request_of(px, 10, 6));
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.visible_bounds, (VisibleBounds{7, 3, 1, 1}));
}

TEST(ProcessedEffects, RefusedInputAndInvisibleResults) {
  struct Case {
    const char* name;
    // Not const, because the pipeline takes the request by move; each case can run only once.
    ProcessedEffectsRequest q;
    const char* error;
  };
  auto knock_all = request_of(solid(3, 3, 10, 200, 30, 255), 3, 3);
  knock_all.knockout_enabled = true;
  // At 100 percent every colour lies within tolerance, so the knockout colour need not be set.
  knock_all.settings.knockout_tolerance_pct = 100.0f;
  auto knock_exact = request_of(solid(3, 3, 10, 200, 30, 255), 3, 3);
  knock_exact.knockout_enabled = true;
  // The bytes are red, green, blue: 0x0A, 0xC8, 0x1E are 10, 200, 30, the fill colour. An exact
  // match is cleared even with zero tolerance and softness.
  knock_exact.settings.knockout_color_rgb = 0x0AC81E;
  knock_exact.settings.knockout_tolerance_pct = 0.0f;
  knock_exact.settings.knockout_softness_pct = 0.0f;
  // The "too_large" sides give a byte count beyond 64 bits, so the dimensions must be refused
  // before the buffer size is worked out from them. A 2 x 2 image needs 16 bytes and
  // "short_buffer" has 15.
  Case cases[] = {
      {"transparent", request_of(solid(4, 4, 255, 255, 255, 0), 4, 4), "Processed effects produced no visible pixels."},
      {"knockout_clears_all", std::move(knock_all), "Processed effects produced no visible pixels."},
      {"knockout_exact_colour", std::move(knock_exact), "Processed effects produced no visible pixels."},
      {"zero_width", request_of({}, 0, 4), "Processed effect input dimensions are empty or too large."},
      {"too_large", request_of({}, 0xFFFFFFFFu, 0xFFFFFFFFu),
       "Processed effect input dimensions are empty or too large."},
      {"short_buffer", request_of(Pixels(15, 255), 2, 2),
       "Processed effect input RGBA size does not match its dimensions."},
  };
  for (Case& c : cases) {
    const auto r = run_processed_effects_pipeline(std::move(c.q));
    EXPECT_FALSE(r.ok) << c.name;
    EXPECT_EQ(r.error, c.error) << c.name;
    // A refused request hands back neither pixels nor bounds, even when the effects had already
    // run and cleared everything.
    EXPECT_TRUE(r.pixels.empty()) << c.name;
    EXPECT_EQ(r.visible_bounds, VisibleBounds{}) << c.name;
  }
}

// Identical requests share one run of the background removal: at the same time, just after, and
// not when a pixel or a setting differs; a request that waited for a failed run runs by itself.
TEST(SharedProcessedEffects, IdenticalRequestsShareOneRemoval) {
  // Atomic, because the remover runs on whichever thread starts the shared run.
  std::atomic<int> calls{0};
  std::atomic<bool> fail_next{false};
  SharedProcessedEffects shared([&](const Pixels& rgba, std::uint32_t, std::uint32_t, BackgroundRemovalOptions) {
    ++calls;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the two requests overlap
    // The exchange reads and resets the flag in one step, so exactly one call fails even if two
    // arrive together.
    if (fail_next.exchange(false)) {
      BackgroundRemovalResult r;
      r.error = "removal failed";
      return r;
    }
    return removal_ok(rgba);
  });
  // Each request gets a new cancel callback, so two of them can match only if the callback is left
  // out of the comparison.
  const auto request = [](std::uint8_t red, float tolerance) {
    auto q = request_of(solid(8, 6, red, 60, 70, 255), 8, 6);
    q.background_removal_enabled = true;
    q.background_options.tolerance = tolerance;
    q.background_options.cancel_requested = [] { return false; };
    return q;
  };

  // Each thread writes its own result, and both are joined before either is read.
  ProcessedEffectsResult first, second;
  std::thread a([&] { first = shared.run(request(50, 18.0f)); });
  std::thread b([&] { second = shared.run(request(50, 18.0f)); });
  a.join();
  b.join();
  EXPECT_EQ(calls.load(), 1);
  ASSERT_TRUE(first.ok) << first.error;
  ASSERT_TRUE(second.ok) << second.error;
  EXPECT_EQ(first.pixels, second.pixels);
  EXPECT_EQ(first.visible_bounds, second.visible_bounds);

  EXPECT_TRUE(shared.run(request(50, 18.0f)).ok);  // just after: a kept result
  EXPECT_EQ(calls.load(), 1);
  EXPECT_TRUE(shared.run(request(51, 18.0f)).ok);  // other pixels
  EXPECT_TRUE(shared.run(request(50, 19.0f)).ok);  // another setting
  // One run from before plus one each for the changed pixels and the changed tolerance.
  EXPECT_EQ(calls.load(), 3);

  // Red 90 has not been used yet, so no kept result can answer these two requests.
  calls = 0;
  fail_next = true;
  std::thread c([&] { first = shared.run(request(90, 18.0f)); });
  std::thread d([&] { second = shared.run(request(90, 18.0f)); });
  c.join();
  d.join();
  // One call fails and the request that waited on it makes the second. A failure is not passed on
  // to the waiting request.
  EXPECT_EQ(calls.load(), 2);
  EXPECT_NE(first.ok, second.ok);  // one failed, the other ran again by itself
  // Either thread may have been the first, so the error is read from whichever result failed.
  EXPECT_EQ((first.ok ? second : first).error, "removal failed");
}

// The key follows the pixels and every setting the pipeline applies, not the cancellation.
TEST(SharedProcessedEffects, RequestKeysFollowWhatDecidesTheResult) {
  auto base = request_of(solid(4, 4, 10, 20, 30, 255), 4, 4);
  base.knockout_enabled = true;
  const std::uint64_t key = processed_effects_request_key(base);
  auto cancelled = base;
  cancelled.background_options.cancel_requested = [] { return true; };
  EXPECT_EQ(processed_effects_request_key(cancelled), key);
  auto off = base;
  off.background_options.tolerance = 40.0f;  // background removal is off: not applied
  EXPECT_EQ(processed_effects_request_key(off), key);

  auto pixel = base;
  // Byte 61 is the green value of the last pixel (15 * 4 + 1), raised from 20 to 21: the smallest
  // possible change.
  pixel.pixels[61] = 21;
  // 8 x 2 has the same 64 bytes as 4 x 4, so only the dimensions can tell these two requests
  // apart.
  auto size = request_of(solid(8, 2, 10, 20, 30, 255), 8, 2);
  size.knockout_enabled = true;
  auto colour = base;
  colour.settings.knockout_color_rgb = 0x123456;
  auto halftone = base;
  halftone.halftone_enabled = true;
  auto removal = base;
  removal.background_removal_enabled = true;
  for (const auto* changed : {&pixel, &size, &colour, &halftone, &removal}) {
    EXPECT_NE(processed_effects_request_key(*changed), key);
  }
}

// The removal sees the input pixels and the resolved options; its pixels then go through the
// knockout.
TEST(ProcessedEffects, BackgroundRemovalRunsFirstAndItsPixelsAreKnockedOut) {
  const Pixels input = solid(4, 2, 50, 60, 70, 255);
  auto q = request_of(input, 4, 2);
  q.background_removal_enabled = true;
  q.background_options.tolerance = 500.0f;  // sanitised to 120 on the way
  q.background_options.hint_width = 4;
  q.background_options.hint_height = 2;
  q.background_options.hint_mask = {1, 2, 0, 0, 0, 0, 0, 1};
  q.knockout_enabled = true;
  q.settings.knockout_color_rgb = 0xFF0000;
  q.settings.knockout_tolerance_pct = 0.0f;
  q.settings.knockout_softness_pct = 0.0f;
  int calls = 0;
  // The checks in this remover mean nothing if it does not run, hence the call count afterwards.
  const auto r = run_processed_effects_pipeline(std::move(q), [&](const Pixels& rgba, std::uint32_t w,
                                                                   std::uint32_t h, BackgroundRemovalOptions o) {
    ++calls;
    EXPECT_EQ(rgba, input);
    EXPECT_EQ(w, 4u);
    EXPECT_EQ(h, 2u);
    // The test switched removal on only in the request; the pipeline has to carry that over into
    // the options.
    EXPECT_TRUE(o.enabled);
    EXPECT_EQ(o.tolerance, 120.0f);
    EXPECT_EQ(o.hint_mask, (Pixels{1, 2, 0, 0, 0, 0, 0, 1}));
    Pixels out = solid(4, 2, 255, 0, 0, 255);  // red everywhere but the last pixel
    // Pixel 7, at (3, 1), turns from red to black and so survives the knockout. The next line
    // makes pixel 0 transparent already in the removal's result.
    out[7 * 4 + 0] = 0;
    out[0 * 4 + 3] = 0;
    return removal_ok(out);
  });
  EXPECT_EQ(calls, 1);
  ASSERT_TRUE(r.ok) << r.error;
  // Only the last pixel is not the knockout colour.
  EXPECT_EQ(r.visible_bounds, (VisibleBounds{3, 1, 1, 1}));
  EXPECT_EQ(r.pixels[1 * 4 + 0], 255);  // knockout keeps the colour of cleared pixels
  EXPECT_EQ(r.pixels[1 * 4 + 3], 0);
}

TEST(ProcessedEffects, BackgroundRemovalFailuresStopTheRun) {
  struct Case {
    const char* name;
    BackgroundRemover remove;
    const char* error;
  };
  const Case cases[] = {
      {"wrong_size", [](const Pixels&, std::uint32_t, std::uint32_t, BackgroundRemovalOptions) {
         // Four bytes short of the 64 that a 4 x 4 image needs. The result claims success, so only
         // the size check can catch it.
         return removal_ok(Pixels(4 * 4 * 4 - 4, 255));
       },
       "Background Removal returned an invalid processed RGBA size."},
      {"failed_without_text", [](const Pixels&, std::uint32_t, std::uint32_t, BackgroundRemovalOptions) {
         // Neither success nor a text: the pipeline supplies its own message. When the remover
         // gives a text, as in the next case, that text is passed on unchanged.
         return BackgroundRemovalResult{};
       },
       "Background Removal failed to produce processed pixels."},
      {"failed_with_text", [](const Pixels&, std::uint32_t, std::uint32_t, BackgroundRemovalOptions) {
         BackgroundRemovalResult r;
         r.error = "model missing";
         r.rgba = Pixels(64, 255);  // pixels of a failed run are never used
         return r;
       },
       "model missing"},
      {"throws", [](const Pixels&, std::uint32_t, std::uint32_t, BackgroundRemovalOptions) -> BackgroundRemovalResult {
         throw std::runtime_error("out of memory");
       },
       "Processed effect pipeline failed: out of memory"},
      {"throws_other", [](const Pixels&, std::uint32_t, std::uint32_t, BackgroundRemovalOptions) -> BackgroundRemovalResult {
         // An int is not a std::exception, so there is no message to append and the pipeline needs
         // a catch for everything else.
         throw 42;
       },
       "Processed effect pipeline failed unexpectedly."},
  };
  for (const Case& c : cases) {
    auto q = request_of(solid(4, 4, 1, 2, 3, 255), 4, 4);
    q.background_removal_enabled = true;
    // Knockout and halftone would fail in their own words (nothing visible) if they ran.
    q.knockout_enabled = true;
    q.halftone_enabled = true;
    q.settings.knockout_tolerance_pct = 100.0f;
    const auto r = run_processed_effects_pipeline(std::move(q), c.remove);
    EXPECT_FALSE(r.ok) << c.name;
    EXPECT_EQ(r.error, c.error) << c.name;
    EXPECT_TRUE(r.pixels.empty()) << c.name;
  }
}

TEST(ProcessedEffects, BuiltInBackgroundRemovalClearsAWhitePage) {
  // A white page with an 8 x 8 blue square at columns 8 to 15 and rows 6 to 13.
  Pixels page = solid(24, 20, 255, 255, 255, 255);
  for (std::uint32_t y = 6; y < 14; ++y) {
    for (std::uint32_t x = 8; x < 16; ++x) {
      std::uint8_t* p = page.data() + (std::size_t{y} * 24 + x) * 4;
      p[0] = 20;
      p[1] = 40;
      p[2] = 160;
    }
  }
  auto q = request_of(std::move(page), 24, 20);
  q.background_removal_enabled = true;
  q.background_options.method = BackgroundRemovalMethod::FlatBackground;
  // No remover is passed, so the built-in one does the work.
  const auto r = run_processed_effects_pipeline(std::move(q));
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.pixels[3], 0);                            // the page
  EXPECT_EQ(r.pixels[(10 * 24 + 12) * 4 + 3], 255);     // the artwork
  EXPECT_EQ(r.pixels[(10 * 24 + 12) * 4 + 2], 160);
  // The one-pixel choke eats the artwork's outer ring.
  EXPECT_EQ(r.visible_bounds, (VisibleBounds{9, 7, 6, 6}));
}

TEST(ProcessedEffects, HalftoneScreensPartialAlphaAndNoCleanupRuns) {
  auto q = request_of(solid(16, 16, 40, 50, 60, 128), 16, 16);
  q.settings.post_upscale_alpha_cleanup_enabled = true;
  // With a cutoff of 100 percent the cleanup would wipe pixels of alpha 128 if it ran, so a
  // mistaken run could not go unnoticed.
  q.settings.post_upscale_alpha_cutoff_pct = 100.0f;
  q.settings.halftone_pattern = 7;
  q.halftone_enabled = true;
  auto r = run_processed_effects_pipeline(std::move(q));
  ASSERT_TRUE(r.ok) << r.error;
  for (std::size_t k = 0; k < 256; ++k) {
    // The screen replaces the partial alpha 128 with dots that are fully opaque or fully clear.
    EXPECT_TRUE(r.pixels[k * 4 + 3] == 0 || r.pixels[k * 4 + 3] == 255);
    EXPECT_EQ(r.pixels[k * 4], 40);  // colours stay: the cleanup would zero them
  }

  // Knockout alone with the row's cleanup switched on: faint pixels stay.
  q = request_of(solid(2, 1, 40, 50, 60, 10), 2, 1);
  q.settings.post_upscale_alpha_cleanup_enabled = true;
  q.settings.knockout_color_rgb = 0xFFFFFF;
  q.knockout_enabled = true;
  r = run_processed_effects_pipeline(std::move(q));
  ASSERT_TRUE(r.ok) << r.error;
  // The white knockout colour is far from (40, 50, 60), so the knockout changes nothing, and alpha
  // 10 shows that no cleanup followed.
  EXPECT_EQ(r.pixels, solid(2, 1, 40, 50, 60, 10));
}

// A fixed request whose key was computed apart from this code (a short script over the field
// texts below, joined with "|", FNV-1a 64 with the system basis).
EffectPreviewCacheRequest golden_request(const std::string& dir) {
  EffectPreviewCacheRequest q;
  q.cache_dir = dir;
  q.file_stem = "runtime_effect_preview";
  q.source_path = "/art/logo.png";
  q.preview_source_path = "/art/logo.png";
  q.preview_source_size = 123456;
  q.preview_source_write_time = 133456789012345678ULL;
  q.pixel_width = 640;
  q.pixel_height = 480;
  q.page_index = 2;
  ImageProcessingSettings row;
  // The key holds this pattern as the text "dot_mesh_wave", not as the number.
  row.halftone_pattern = 10;
  row.halftone_cell_px = 12.5f;
  row.halftone_angle_degrees = -30.0f;
  row.halftone_from_center = true;
  row.halftone_wave_amplitude_px = 6.25f;
  row.halftone_wave_length_px = 250.0f;
  // Enters the key in decimal: 0x12ABEF is 1223663.
  row.knockout_color_rgb = 0x12ABEF;
  row.knockout_tolerance_pct = 8.5f;
  row.knockout_softness_pct = 18.0f;
  // The row above does not switch on any effect itself; the two flags do, which gives the 1 in
  // front of both the halftone and the knockout fields of the key.
  q.settings = effect_only_image_processing_settings(row, true, true);
  BackgroundRemovalOptions& o = q.background_options;
  o.enabled = true;
  o.method = BackgroundRemovalMethod::FlatBackground;
  o.alpha_mode = kBackgroundAlphaHardBinary;
  o.min_opacity = 0.9f;
  o.min_edge_alpha = 230;
  o.sample_mode = BackgroundSampleMode::Corners;
  o.has_manual_color = true;
  o.manual_color_rgb = {10, 20, 30};
  o.tolerance = 24.5f;
  o.device = "gpu1";
  o.hint_width = 2;
  o.hint_height = 2;
  o.hint_mask = {0, 1, 2, 1};
  return q;
}

// Fields: the tag, stem, both paths, 123456, 133456789012345678, 640, 480, 0, 0, 0, 0, 2; halftone 1,
// "dot_mesh_wave", 12.500000, -30.000000, 1, 6.250000, 250.000000, 0.000000; knockout 1, 1223663,
// 8.500000, 18.000000; removal 1, "flat_background", "hard_binary", 0.900000, 230, 1, 1, 1, 1, 4,
// 1, 8, 0, "corners", 1, 10, 20, 30, 24.500000, 1, 0.500000, 0.350000, 0.650000, "", "gpu1", 0, 1,
// 0, 2, 2, 28b198a081bffa8d (the mask's own FNV-1a).
constexpr const char* kGoldenName = "runtime_effect_preview_f6482d8e86232928.png";

TEST(EffectPreviewCachePath, GoldenName) {
  qelvo_test::TempDir dir("qelvo_effect_cache");
  const std::string folder = dir.file("previews");
  EXPECT_EQ(effect_preview_cache_path(golden_request(folder)), folder + "/" + kGoldenName);
}

TEST(EffectPreviewCachePath, KeyedFields) {
  qelvo_test::TempDir dir("qelvo_effect_cache");
  const auto base = golden_request(dir.file("a"));
  // Compares file names only, so that a difference in the folder does not hide or fake a
  // difference in the key.
  auto name = [](const EffectPreviewCacheRequest& q) {
    return std::filesystem::path(effect_preview_cache_path(q)).filename().string();
  };
  const std::string golden = name(base);

  auto other_mask = base;
  // Same size, one value changed: the mask enters the key through a hash of its contents, not only
  // through its dimensions.
  other_mask.background_options.hint_mask = {0, 1, 2, 2};
  EXPECT_NE(name(other_mask), golden);
  auto other_dir = base;
  other_dir.cache_dir = dir.file("b");
  // The folder decides where the file goes but is no part of the key.
  EXPECT_EQ(name(other_dir), golden);
  auto other_page = base;
  other_page.page_index = 3;
  EXPECT_NE(name(other_page), golden);
  auto other_device = base;
  other_device.background_options.device = "gpu2";
  EXPECT_NE(name(other_device), golden);

  // With an effect off, its stored parameters leave the key.
  auto halftone_off = base;
  // The switch itself is keyed, so the name changes once here. After that, none of the six
  // halftone values set below may change it again.
  halftone_off.settings.halftone_enabled = false;
  const std::string off_name = name(halftone_off);
  EXPECT_NE(off_name, golden);
  halftone_off.settings.halftone_pattern = 8;
  halftone_off.settings.halftone_cell_px = 30.0f;
  halftone_off.settings.halftone_angle_degrees = 10.0f;
  halftone_off.settings.halftone_from_center = false;
  halftone_off.settings.halftone_wave_amplitude_px = 1.0f;
  halftone_off.settings.halftone_wave_length_px = 900.0f;
  EXPECT_EQ(name(halftone_off), off_name);
  // The same rule for the removal, with the mask and the tolerance as the ignored values.
  auto removal_off = base;
  removal_off.background_options.enabled = false;
  const std::string removal_off_name = name(removal_off);
  removal_off.background_options.hint_mask = {2, 2, 2, 2};
  removal_off.background_options.tolerance = 50.0f;
  EXPECT_EQ(name(removal_off), removal_off_name);
}

TEST(EffectPreviewCachePath, SameNameUnderADecimalCommaLocale) {
  qelvo_test::TempDir dir("qelvo_effect_cache");
  const std::string folder = dir.file("previews");
  char probe[32];
  std::string path;
  {
    const qelvo_test::CommaLocale comma;
    QELVO_REQUIRE_SETUP(comma.active(), comma.missing());
    // Printed while the locale is active. Without this probe the test would pass for nothing on a
    // system where the locale had no effect.
    std::snprintf(probe, sizeof probe, "%f", 0.5);
    path = effect_preview_cache_path(golden_request(folder));
  }
  ASSERT_EQ(std::string(probe), "0,500000");  // the locale was really in force
  // The key contains decimals such as 12.500000. Written as 12,500000 they would hash to another
  // name, so the key must be formatted independently of the locale.
  EXPECT_EQ(path, folder + "/" + kGoldenName);
}

TEST(EffectPreviewCachePath, CreatesTheFolderOrStillAnswers) {
  qelvo_test::TempDir dir("qelvo_effect_cache");
  const std::string nested = dir.file("a/b/c");
  const std::string path = effect_preview_cache_path(golden_request(nested));
  // None of the three levels existed before; asking for the path creates them all.
  EXPECT_TRUE(std::filesystem::is_directory(nested));
  EXPECT_EQ(path, nested + "/" + kGoldenName);

  // A file stands where a parent folder should be: no folder, same answer.
  std::ofstream(dir.file("file")) << "x";
  const std::string blocked = dir.file("file/sub");
  // The name depends on the request alone, so a folder that cannot be made neither changes the
  // answer nor raises an error.
  EXPECT_EQ(effect_preview_cache_path(golden_request(blocked)), blocked + "/" + kGoldenName);
  EXPECT_FALSE(std::filesystem::exists(blocked));
}

}  // namespace
}  // namespace ryn
