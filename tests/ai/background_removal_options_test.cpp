/*
 * Pins the default options, the repair of out-of-range values, the text tokens and the way
 * settings are resolved. Most tests are tables: a case changes a default-constructed object or
 * supplies a text, and the result is compared with fixed expected values. Sanitising is the shared
 * step, since resolving enabled options runs the same repairs, while resolving disabled ones falls
 * back to the defaults. A changed default therefore shows up in several tests here, not just in
 * the first one.
 */
#include "ai/background_removal_options.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "ai/ai_upscale_request.h"
#include "ai/background_removal.h"

namespace ryn {
namespace {

TEST(BackgroundRemovalOptions, DefaultsAreTheBuiltInSet) {
  const BackgroundRemovalOptions o;
  EXPECT_FALSE(o.enabled);
  EXPECT_EQ(o.method, BackgroundRemovalMethod::Auto);
  EXPECT_EQ(o.alpha_mode, kBackgroundAlphaSoftEdge);
  EXPECT_EQ(o.min_opacity, 0.75f);
  // Agrees with the opacity above: 0.75 x 255 = 191.25, rounded to 191. Change one and the other
  // must follow, or the defaults no longer pass through sanitising unchanged.
  EXPECT_EQ(o.min_edge_alpha, 191);
  EXPECT_EQ(o.edge_feather_radius, 1);
  EXPECT_EQ(o.edge_choke, 1);
  EXPECT_TRUE(o.remove_holes);
  EXPECT_TRUE(o.remove_specks);
  EXPECT_EQ(o.max_speck_pixels, 4);
  EXPECT_TRUE(o.fill_holes);
  EXPECT_EQ(o.max_hole_pixels, 8);
  EXPECT_FALSE(o.keep_largest);
  EXPECT_EQ(o.sample_mode, BackgroundSampleMode::AutoEdges);
  EXPECT_FALSE(o.has_manual_color);
  EXPECT_EQ(o.manual_color_rgb, (std::array<std::uint8_t, 3>{255, 255, 255}));
  EXPECT_EQ(o.tolerance, 18.0f);
  EXPECT_TRUE(o.auto_tolerance);
  EXPECT_EQ(o.ai_threshold, 0.5f);
  EXPECT_EQ(o.ai_soft_low, 0.35f);
  EXPECT_EQ(o.ai_soft_high, 0.65f);
  EXPECT_EQ(o.model_path, "");
  EXPECT_EQ(o.device, "auto");
  EXPECT_FALSE(o.mask_overlay);
  EXPECT_TRUE(o.checkerboard);
  EXPECT_FALSE(o.debug);
  EXPECT_EQ(o.hint_width, 0u);
  EXPECT_EQ(o.hint_height, 0u);
  EXPECT_TRUE(o.hint_mask.empty());
  // Tests whether a callback is set; it does not call one.
  EXPECT_FALSE(o.cancel_requested);

  // The defaults are already sanitised.
  const BackgroundRemovalOptions s = sanitize_background_removal_options(o);
  EXPECT_EQ(s.min_edge_alpha, 191);
  EXPECT_EQ(s.min_opacity, 0.75f);
  EXPECT_EQ(s.device, "auto");
}

TEST(AiUpscaleRequest, DefaultsAreTheBuiltInSet) {
  const AiUpscaleRequest r;
  EXPECT_EQ(r.source_path, "");
  EXPECT_EQ(r.output_path, "");
  EXPECT_FALSE(r.runtime.available);
  EXPECT_EQ(r.runtime.executable_path, "");
  EXPECT_EQ(r.runtime.models_folder, "");
  EXPECT_EQ(r.runtime.error, "");
  // Compared as a whole with a default-constructed object, so a new default inside
  // ImageProcessingSettings needs no edit here.
  EXPECT_EQ(r.settings, ImageProcessingSettings{});
  EXPECT_EQ(r.model, "realesrgan-x4plus-anime");
  EXPECT_EQ(r.scale, 4);
  EXPECT_EQ(r.gpu_id, -1);
  EXPECT_TRUE(r.allow_default_model_fallback);
  EXPECT_TRUE(r.auto_detect_gpus);
  EXPECT_EQ(r.source_width_px, 0u);
  EXPECT_EQ(r.source_height_px, 0u);
  EXPECT_EQ(r.max_output_pixels, 0u);
  EXPECT_EQ(r.max_output_side_px, 0u);
  EXPECT_FALSE(r.is_cancelled);
}

// One sanitising case: a change to the default options and the fields it must produce.
struct SanitizeCase {
  const char* name;
  // Plain function pointers: the lambdas in the table must stay free of captures to convert to
  // them, and their auto parameter takes its type from this signature.
  void (*set)(BackgroundRemovalOptions&);
  void (*check)(const BackgroundRemovalOptions&);
};

// At namespace scope, these constants can be used in the table's lambdas without a capture.
constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Opacity is repaired before the edge alpha is derived from it: 3.0 becomes 1.0 and then gives
// 255, and NaN becomes 0.75 and then gives 191. In the other order the alpha would come from the
// bad value. The soft band is clamped first and compared afterwards: a low of 1.5 is still above
// the high of 0.65 after clamping, so both ends return to 0.35 and 0.65 together. Infinity is
// replaced by the default for tolerance but clamped for the AI limits.
const SanitizeCase kSanitizeCases[] = {
    {"edge_alpha_from_opacity_0_9",  // 0.9 x 255 = 229.5 in single precision, away from zero
     [](auto& o) { o.min_edge_alpha = 0; o.min_opacity = 0.9f; },
     [](const auto& o) { EXPECT_EQ(o.min_edge_alpha, 230); }},
    {"edge_alpha_from_opacity_0_5",  // opacity is first raised to 0.75 -> 191
     [](auto& o) { o.min_edge_alpha = 0; o.min_opacity = 0.5f; },
     [](const auto& o) { EXPECT_EQ(o.min_opacity, 0.75f); EXPECT_EQ(o.min_edge_alpha, 191); }},
    {"edge_alpha_300", [](auto& o) { o.min_edge_alpha = 300; },
     [](const auto& o) { EXPECT_EQ(o.min_edge_alpha, 255); }},
    {"edge_alpha_120", [](auto& o) { o.min_edge_alpha = 120; },
     [](const auto& o) { EXPECT_EQ(o.min_edge_alpha, 191); }},
    {"opacity_nan", [](auto& o) { o.min_opacity = kNan; o.min_edge_alpha = -5; },
     [](const auto& o) { EXPECT_EQ(o.min_opacity, 0.75f); EXPECT_EQ(o.min_edge_alpha, 191); }},
    {"opacity_above_one", [](auto& o) { o.min_opacity = 3.0f; o.min_edge_alpha = 0; },
     [](const auto& o) { EXPECT_EQ(o.min_opacity, 1.0f); EXPECT_EQ(o.min_edge_alpha, 255); }},
    {"radii_and_areas",
     [](auto& o) {
       // One value is just past each limit tested: radii run from 0 to 8 for choke, areas from 0
       // to 100000 for holes, and negative values become 0.
       o.edge_feather_radius = -1; o.edge_choke = 9;
       o.max_speck_pixels = -3; o.max_hole_pixels = 100001;
     },
     [](const auto& o) {
       EXPECT_EQ(o.edge_feather_radius, 0); EXPECT_EQ(o.edge_choke, 8);
       EXPECT_EQ(o.max_speck_pixels, 0); EXPECT_EQ(o.max_hole_pixels, 100000);
     }},
    {"tolerance_infinite", [](auto& o) { o.tolerance = kInf; },
     [](const auto& o) { EXPECT_EQ(o.tolerance, 18.0f); }},
    {"tolerance_range", [](auto& o) { o.tolerance = 0.5f; },
     [](const auto& o) { EXPECT_EQ(o.tolerance, 1.0f); }},
    {"ai_threshold_nan_and_infinite",  // only NaN falls back; infinity clamps
     [](auto& o) { o.ai_threshold = kNan; o.ai_soft_high = kInf; },
     [](const auto& o) { EXPECT_EQ(o.ai_threshold, 0.5f); EXPECT_EQ(o.ai_soft_high, 1.0f); }},
    {"ai_threshold_range", [](auto& o) { o.ai_threshold = 1.0f; },
     [](const auto& o) { EXPECT_EQ(o.ai_threshold, 0.99f); }},
    {"soft_band_reversed_resets", [](auto& o) { o.ai_soft_low = 0.7f; o.ai_soft_high = 0.6f; },
     [](const auto& o) { EXPECT_EQ(o.ai_soft_low, 0.35f); EXPECT_EQ(o.ai_soft_high, 0.65f); }},
    {"soft_low_clamped_then_reset", [](auto& o) { o.ai_soft_low = 1.5f; },
     [](const auto& o) { EXPECT_EQ(o.ai_soft_low, 0.35f); EXPECT_EQ(o.ai_soft_high, 0.65f); }},
    {"soft_band_kept", [](auto& o) { o.ai_soft_low = 0.2f; o.ai_soft_high = 0.9f; },
     [](const auto& o) { EXPECT_EQ(o.ai_soft_low, 0.2f); EXPECT_EQ(o.ai_soft_high, 0.9f); }},
    {"device_normalised", [](auto& o) { o.device = " GPU_3 "; },
     [](const auto& o) { EXPECT_EQ(o.device, "gpu3"); }},
    {"hint_mask_too_short_dropped",
     [](auto& o) { o.hint_width = 10; o.hint_height = 10; o.hint_mask.assign(99, 1); },
     [](const auto& o) {
       // 99 bytes cannot cover 10 x 10 pixels. The sides are cleared along with the mask, so no
       // size is left without data behind it.
       EXPECT_EQ(o.hint_width, 0u); EXPECT_EQ(o.hint_height, 0u); EXPECT_TRUE(o.hint_mask.empty());
     }},
    {"hint_mask_long_cut_and_cleaned",
     [](auto& o) {
       // 120 bytes are more than the 100 needed; the surplus is cut from the end and the first 100
       // keep their positions.
       o.hint_width = 10; o.hint_height = 10; o.hint_mask.assign(120, 1);
       // 3 and 255 are not hint values and become 0, while 2, 1 and 0 are kept. Index 99 is the
       // last byte to survive the cut.
       o.hint_mask[0] = 3; o.hint_mask[1] = 255; o.hint_mask[2] = 2; o.hint_mask[99] = 0;
     },
     [](const auto& o) {
       EXPECT_EQ(o.hint_width, 10u); EXPECT_EQ(o.hint_height, 10u);
       // An assertion rather than an expectation, because the lines below index up to 99 and would
       // read out of bounds in a shorter vector. It leaves only this lambda, which works because
       // the lambda returns nothing.
       ASSERT_EQ(o.hint_mask.size(), 100u);
       EXPECT_EQ(o.hint_mask[0], 0); EXPECT_EQ(o.hint_mask[1], 0);
       EXPECT_EQ(o.hint_mask[2], 2); EXPECT_EQ(o.hint_mask[3], 1); EXPECT_EQ(o.hint_mask[99], 0);
     }},
    {"hint_mask_zero_side_dropped",
     [](auto& o) { o.hint_width = 0; o.hint_height = 5; o.hint_mask.assign(5, 1); },
     [](const auto& o) {
       // A zero width makes the hint empty whatever the height says, so the height of 5 is reset
       // too.
       EXPECT_EQ(o.hint_height, 0u); EXPECT_TRUE(o.hint_mask.empty());
     }},
    {"kept_fields",
     [](auto& o) {
       // 7 is not one of the two named alpha modes, yet sanitising passes it through. Code that
       // reads alpha_mode afterwards cannot assume 0 or 1.
       o.enabled = true; o.method = BackgroundRemovalMethod::ManualColor; o.alpha_mode = 7;
       o.model_path = "m.onnx"; o.manual_color_rgb = {1, 2, 3};
     },
     [](const auto& o) {
       EXPECT_TRUE(o.enabled); EXPECT_EQ(o.method, BackgroundRemovalMethod::ManualColor);
       EXPECT_EQ(o.alpha_mode, 7); EXPECT_EQ(o.model_path, "m.onnx");
       EXPECT_EQ(o.manual_color_rgb, (std::array<std::uint8_t, 3>{1, 2, 3}));
     }},
};

class SanitizeTest : public ::testing::TestWithParam<SanitizeCase> {};

// Each case starts from fresh defaults, so a field its setter leaves alone holds the default
// value. The checker sees only the sanitised copy.
TEST_P(SanitizeTest, RepairsAsSpecified) {
  BackgroundRemovalOptions o;
  GetParam().set(o);
  GetParam().check(sanitize_background_removal_options(o));
}

// The case name becomes part of the test name, so it must be unique and use only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, SanitizeTest, ::testing::ValuesIn(kSanitizeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BackgroundRemovalTokens, ParseWholeCaseSensitiveText) {
  struct MethodCase { const char* text; BackgroundRemovalMethod want; };
  // Matching is exact: "AI" and " ai" are neither lowercased nor trimmed and fall back to Auto, as
  // does any unlisted spelling in this table. Device names are treated more loosely.
  const MethodCase methods[] = {
      {"auto", BackgroundRemovalMethod::Auto},         {"AI", BackgroundRemovalMethod::Auto},
      {"ai", BackgroundRemovalMethod::AiBen2Base},     {"ai_object", BackgroundRemovalMethod::AiBen2Base},
      {"u2net", BackgroundRemovalMethod::AiBen2Base},  {"ben2_base", BackgroundRemovalMethod::AiBen2Base},
      {"logo", BackgroundRemovalMethod::FlatBackground},
      {"logo_flat", BackgroundRemovalMethod::FlatBackground},
      {"flat_background", BackgroundRemovalMethod::FlatBackground},
      {"manual_color", BackgroundRemovalMethod::ManualColor},
      {"manual_colour", BackgroundRemovalMethod::Auto}, {" ai", BackgroundRemovalMethod::Auto},
      {"", BackgroundRemovalMethod::Auto},
  };
  for (const auto& c : methods) {
    EXPECT_EQ(parse_background_removal_method(c.text), c.want) << '"' << c.text << '"';
  }

  struct SampleCase { const char* text; BackgroundSampleMode want; };
  // The fallback here is AutoEdges: a capital letter in "Corners" or the shortened "ring" is
  // enough to reach it.
  const SampleCase samples[] = {
      {"corners", BackgroundSampleMode::Corners},     {"Corners", BackgroundSampleMode::AutoEdges},
      {"border_ring", BackgroundSampleMode::BorderRing}, {"eyedropper", BackgroundSampleMode::Eyedropper},
      {"auto_edges", BackgroundSampleMode::AutoEdges}, {"ring", BackgroundSampleMode::AutoEdges},
  };
  for (const auto& c : samples) {
    EXPECT_EQ(parse_background_sample_mode(c.text), c.want) << '"' << c.text << '"';
  }

  struct AlphaCase { const char* text; BackgroundAlphaMode want; };
  // Mode 1 needs one of three exact spellings; "Hard" with a capital gives 0, the soft mode.
  const AlphaCase alphas[] = {
      {"hard_binary", 1}, {"hard", 1}, {"binary", 1}, {"Hard", 0}, {"ryn_safe_soft_edge", 0}, {"soft", 0},
  };
  for (const auto& c : alphas) {
    EXPECT_EQ(parse_background_alpha_mode(c.text), c.want) << '"' << c.text << '"';
  }
}

TEST(BackgroundRemovalTokens, NamesWithFallbackForUnknownValues) {
  // The name functions take plain numbers, so values outside the enum can reach them. 4 and -1 get
  // the name of the default method instead of failing.
  const std::vector<std::pair<int, const char*>> methods = {
      {0, "auto"}, {1, "flat_background"}, {2, "ai_ben2_base"}, {3, "manual_color"}, {4, "auto"}, {-1, "auto"}};
  for (const auto& [v, name] : methods) EXPECT_EQ(background_removal_method_name(v), name) << v;
  const std::vector<std::pair<int, const char*>> samples = {
      {0, "auto_edges"}, {1, "corners"}, {2, "border_ring"}, {3, "eyedropper"}, {9, "auto_edges"}};
  for (const auto& [v, name] : samples) EXPECT_EQ(background_sample_mode_name(v), name) << v;
  const std::vector<std::pair<int, const char*>> alphas = {
      {0, "ryn_safe_soft_edge"}, {1, "hard_binary"}, {2, "ryn_safe_soft_edge"}, {-1, "ryn_safe_soft_edge"}};
  for (const auto& [v, name] : alphas) EXPECT_EQ(background_alpha_mode_name(v), name) << v;
  // Every written name parses back to its value.
  for (int v = 0; v <= 3; ++v) {
    // This also covers "ai_ben2_base", which the parsing table above does not list. If a written
    // name were not accepted by its parser, the value would come back as the default 0.
    EXPECT_EQ(static_cast<int>(parse_background_removal_method(background_removal_method_name(v))), v);
    EXPECT_EQ(static_cast<int>(parse_background_sample_mode(background_sample_mode_name(v))), v);
  }
  for (int v = 0; v <= 1; ++v) EXPECT_EQ(parse_background_alpha_mode(background_alpha_mode_name(v)), v);
}

TEST(BackgroundRemovalTokens, DeviceNormalisation) {
  // Outer blanks are trimmed and case is ignored. An index may follow "gpu" directly or after
  // exactly one separator out of '_', ':', '-' and space, and is written back without separator or
  // leading zeros: "GPU 02" gives "gpu2". In "gpu -1" the space is the separator and "-1" is not a
  // number, so the result is "auto". The largest index is 2147483647, the top of a signed 32-bit
  // integer; one more gives "auto". Aliases such as "dml" take no index.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"auto", "auto"},         {"", "auto"},           {"  ", "auto"},
      {"cpu", "cpu"},           {" CPU\t", "cpu"},      {"gpu", "gpu"},
      {"GPU", "gpu"},           {"dml", "gpu"},         {"DirectML", "gpu"},
      {"winml", "gpu"},         {"windows_ml", "gpu"},  {"windowsml", "gpu"},
      {"high_performance", "gpu"}, {"max_performance", "gpu"},
      {"GPU_3", "gpu3"},        {"gpu0", "gpu0"},       {"gpu:1", "gpu1"},
      {"gpu-2", "gpu2"},        {"GPU 02", "gpu2"},     {"gpu2147483647", "gpu2147483647"},
      {"gpu2147483648", "auto"}, {"gpu:", "auto"},      {"gpu -1", "auto"},
      {"gpu-x", "auto"},        {"gpu::1", "auto"},     {"gpu  1", "auto"},
      {"gpu1x", "auto"},        {"vulkan", "auto"},     {"dml0", "auto"},
  };
  // The quotes make empty and blank inputs visible in a failure message.
  for (const auto& [in, want] : cases) EXPECT_EQ(normalize_ai_device(in), want) << '"' << in << '"';
}

TEST(BackgroundRemovalOptions, ResolveEnabledSanitisesTheGivenOptions) {
  BackgroundRemovalOptions o;
  // Above the upper limit, so it comes back as 120, which shows that resolving also sanitises.
  o.tolerance = 500.0f;
  o.method = BackgroundRemovalMethod::FlatBackground;
  o.hint_width = 2;
  o.hint_height = 1;
  o.hint_mask = {1, 2};
  // The second argument decides: the enabled field in the options is still false here.
  const auto r = resolve_background_removal_options(o, true);
  EXPECT_TRUE(r.enabled);
  EXPECT_EQ(r.tolerance, 120.0f);
  EXPECT_EQ(r.method, BackgroundRemovalMethod::FlatBackground);
  EXPECT_EQ(r.hint_mask, (std::vector<std::uint8_t>{1, 2}));
}

TEST(BackgroundRemovalOptions, ResolveDisabledIgnoresEveryGivenField) {
  BackgroundRemovalOptions o;
  // Set to true on purpose, so that the false passed below must win over it.
  o.enabled = true;
  o.method = BackgroundRemovalMethod::AiBen2Base;
  o.tolerance = 40.0f;
  o.device = "gpu1";
  o.hint_width = 1;
  o.hint_height = 1;
  o.hint_mask = {1};
  o.cancel_requested = [] { return true; };
  const auto r = resolve_background_removal_options(o, false);
  EXPECT_FALSE(r.enabled);
  EXPECT_EQ(r.method, BackgroundRemovalMethod::Auto);
  EXPECT_EQ(r.tolerance, 18.0f);
  EXPECT_EQ(r.device, "auto");
  EXPECT_EQ(r.hint_width, 0u);
  EXPECT_TRUE(r.hint_mask.empty());
  // The callback is dropped with the other fields, so a disabled result holds no reference to the
  // caller's cancel logic.
  EXPECT_FALSE(r.cancel_requested);
}

TEST(EffectOnlySettings, TakesOnlyTheEnabledEffects) {
  // The row carries settings that must not reach the result, such as the 40 % transparency
  // threshold, and values that need repair, such as a tolerance of 300 %.
  ImageProcessingSettings row;
  row.auto_crop_enabled = false;
  row.ai_upscale_enabled = true;
  row.post_upscale_alpha_cleanup_enabled = true;
  row.transparency_threshold_pct = 40.0f;
  row.color_knockout_enabled = false;  // the flag comes from the caller, not the row
  row.knockout_color_rgb = 0xFF123456u;
  row.knockout_tolerance_pct = 300.0f;
  row.knockout_softness_pct = 5.0f;
  row.halftone_pattern = 1;  // legacy code -> 7
  row.halftone_cell_px = 1.0f;
  row.halftone_angle_degrees = 30.0f;
  row.halftone_from_center = true;
  row.halftone_wave_amplitude_px = 3.0f;
  row.halftone_wave_length_px = 500.0f;
  row.halftone_wave_phase_degrees = 90.0f;

  // The baseline for every result: defaults with the alpha cleanup switched off. The row has it
  // switched on, and it is off even when neither effect is requested.
  ImageProcessingSettings off;
  off.post_upscale_alpha_cleanup_enabled = false;
  EXPECT_EQ(effect_only_image_processing_settings(row, false, false), off);

  const auto k = effect_only_image_processing_settings(row, true, false);
  ImageProcessingSettings want_k = off;
  want_k.color_knockout_enabled = true;
  // The top byte is masked off: 0xFF123456 becomes 0x123456.
  want_k.knockout_color_rgb = 0x123456u;
  // Clamped from 300; the softness of 5 is in range and passes unchanged.
  want_k.knockout_tolerance_pct = 100.0f;
  want_k.knockout_softness_pct = 5.0f;
  EXPECT_EQ(k, want_k);

  const auto h = effect_only_image_processing_settings(row, false, true);
  // Starts again from the baseline, so the knockout fields must stay at their defaults although
  // the row fills them in. The effects do not leak into each other.
  ImageProcessingSettings want_h = off;
  want_h.halftone_enabled = true;
  want_h.halftone_pattern = 7;
  // Raised from 1 to the smallest cell size.
  want_h.halftone_cell_px = 2.0f;
  want_h.halftone_angle_degrees = 30.0f;
  want_h.halftone_from_center = true;
  want_h.halftone_wave_amplitude_px = 3.0f;
  want_h.halftone_wave_length_px = 500.0f;
  // The row's phase of 90 is not carried over, while the wave's amplitude and length are.
  want_h.halftone_wave_phase_degrees = 0.0f;
  EXPECT_EQ(h, want_h);
}

}  // namespace
}  // namespace ryn
