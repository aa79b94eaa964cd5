/*
 * Checks that a row's stored preview effects survive being written to JSON and read back, that bad
 * JSON is refused with an exact message, and that installing effects into the runtime service
 * leaves its per-effect sets and its settings record in agreement. The tests share one sample,
 * painted_effects(), which row_effects_json writes and row_effects_from_json reads. The round trip
 * passes its expected values through the normalizing and sanitizing helpers first, so it compares
 * with cleaned settings and not with the raw sample.
 */
#include "runtime/jobs/row_effects_json.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/strict_json_fields.h"
#include "runtime/core/product_qt_runtime_service.h"

namespace {

using namespace ryn::gui::runtime;
using nlohmann::json;

// Halftone is left at its default, so the sample covers a flag that is off beside two that are on.
StoredRowEffects painted_effects() {
  StoredRowEffects effects;
  effects.background_removal = true;
  effects.knockout = true;
  RuntimePreviewEffectSettings& r = effects.record;
  r.settings.halftone_pattern = ryn::kHalftonePatternLines;
  r.settings.halftone_cell_px = 12.5f;
  r.settings.knockout_color_rgb = 0x20A0F0;
  r.settings.knockout_tolerance_pct = 0.1f;  // a single-precision value that is no short decimal
  r.hint_generation = 7;
  r.processed_crop_on = true;
  ryn::BackgroundRemovalOptions& bg = r.background;
  bg.method = ryn::BackgroundRemovalMethod::ManualColor;
  bg.alpha_mode = ryn::kBackgroundAlphaHardBinary;
  bg.sample_mode = ryn::BackgroundSampleMode::Corners;
  bg.has_manual_color = true;
  bg.manual_color_rgb = {250, 8, 1};
  bg.tolerance = 33.5f;
  bg.auto_tolerance = false;
  bg.edge_choke = 3;
  bg.model_path = "/models/ben2.onnx";
  bg.device = "cpu";
  bg.hint_width = 5;
  bg.hint_height = 3;
  // One value per mask pixel: 5 x 3 = 15 entries. The count must match hint_width times
  // hint_height or the reader refuses the mask.
  bg.hint_mask = {0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 0, 0, 0};
  return effects;
}

// Everything a row's processed pixels and its preview depend on comes back as it was saved.
TEST(RowEffectsJson, RoundTripKeepsEveryValue) {
  const StoredRowEffects effects = painted_effects();
  // Dumping to text and parsing again puts the floats through their printed form, and 0.1f has to
  // come back as the same float.
  const json object = json::parse(row_effects_json(effects).dump());
  EXPECT_EQ(object["background_removal_options"]["hint_mask"], "AAYBBAICAAM=");  // runs: 0 x6, 1 x4, 2 x2, 0 x3
  const StoredRowEffects back = row_effects_from_json(object);
  EXPECT_TRUE(back.background_removal);
  EXPECT_FALSE(back.halftone);
  EXPECT_TRUE(back.knockout);
  EXPECT_EQ(back.record.hint_generation, 7u);
  EXPECT_TRUE(back.record.processed_crop_on);
  ryn::ImageProcessingSettings settings = ryn::normalize_image_processing_settings(effects.record.settings);
  settings.color_knockout_enabled = false;  // the flag travels apart, as the set membership
  EXPECT_EQ(back.record.settings, settings);
  const ryn::BackgroundRemovalOptions want = ryn::sanitize_background_removal_options(effects.record.background);
  const ryn::BackgroundRemovalOptions& got = back.record.background;
  EXPECT_EQ(got.method, want.method);
  EXPECT_EQ(got.alpha_mode, want.alpha_mode);
  EXPECT_EQ(got.sample_mode, want.sample_mode);
  EXPECT_EQ(got.manual_color_rgb, want.manual_color_rgb);
  EXPECT_TRUE(got.has_manual_color);
  EXPECT_EQ(got.tolerance, want.tolerance);
  EXPECT_FALSE(got.auto_tolerance);
  EXPECT_EQ(got.edge_choke, 3);
  EXPECT_EQ(got.min_opacity, want.min_opacity);
  EXPECT_EQ(got.model_path, "/models/ben2.onnx");
  EXPECT_EQ(got.device, "cpu");
  EXPECT_EQ(got.hint_width, 5u);
  EXPECT_EQ(got.hint_height, 3u);
  EXPECT_EQ(got.hint_mask, want.hint_mask);
  // Writing the result again must give the same object, which also covers written fields not
  // compared one by one above.
  EXPECT_EQ(row_effects_json(back), object);

  // A large mask of long runs: run lengths of several 7-bit groups.
  StoredRowEffects large = effects;
  large.record.background.hint_width = 1000;
  large.record.background.hint_height = 1000;
  large.record.background.hint_mask.assign(1000000, 0);
  // Three runs of 300000, 400000 and 300000. Each length needs 19 bits, so three 7-bit groups;
  // with one value byte per run that is 3 x 4 = 12 bytes, or 16 Base64 characters, under the limit
  // of 20.
  for (std::size_t i = 300000; i < 700000; ++i) large.record.background.hint_mask[i] = 2;
  const json large_object = row_effects_json(large);
  EXPECT_LT(large_object["background_removal_options"]["hint_mask"].get<std::string>().size(), 20u);
  EXPECT_EQ(row_effects_from_json(large_object).record.background.hint_mask, large.record.background.hint_mask);
}

TEST(RowEffectsJson, ValuesTheWriterNeverMakesAreRefusedByName) {
  const json good = row_effects_json(painted_effects());
  // Changes one key in a copy of valid options, so each case built with it has a single fault.
  const auto with = [&](const char* key, json value) {
    json object = good;
    object["background_removal_options"][key] = std::move(value);
    return object;
  };
  json bad_section = good;
  bad_section["image_processing"]["halftone_pattern"] = "stripes";
  json not_bool = good;
  not_bool["halftone"] = 1;
  // Each expected error names the section and the key. Width 6 makes the size 6 x 3 = 18 against
  // 15 stored values, so the mask is blamed, while width 400000000 is refused by its own range and
  // not by the mask check. 0x1000000 is one above the largest 24-bit colour, 0xFFFFFF.
  const struct {
    const char* name;
    json object;
    std::string error;
  } cases[] = {
      {"not an object", json::array(), "preview_effects is not an object"},
      {"flag of another kind", not_bool, "preview_effects key 'halftone' has the wrong type"},
      {"options not an object", [&] {
         json object = good;
         object["background_removal_options"] = 3;
         return object;
       }(),
       "preview_effects.background_removal_options is not an object"},
      {"unknown method", with("method", "magic"),
       "preview_effects.background_removal_options key 'method' has an unknown value"},
      {"mask shorter than its size", with("hint_width", 6),
       "preview_effects.background_removal_options key 'hint_mask' is not a hint mask of its size"},
      {"mask not Base64", with("hint_mask", "!!"),
       "preview_effects.background_removal_options key 'hint_mask' is not a hint mask of its size"},
      {"mask value unknown", with("hint_mask", "AwE="),  // one run of value 3
       "preview_effects.background_removal_options key 'hint_mask' is not a hint mask of its size"},
      {"a few bytes asking for gigabytes", with("hint_width", 400000000),
       "preview_effects.background_removal_options key 'hint_width' is out of range"},
      {"colour beyond 24 bits", with("manual_color_rgb", 0x1000000),
       "preview_effects.background_removal_options key 'manual_color_rgb' is out of range"},
      {"settings section refused", bad_section,
       "preview_effects key 'image_processing': image_processing.halftone_pattern is invalid."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      (void)row_effects_from_json(c.object);
      // Reached only when the reader throws nothing; an exception of another type is not caught
      // here and fails the test too.
      ADD_FAILURE() << "taken";
    } catch (const ryn::StrictJsonFieldError& e) {
      EXPECT_EQ(std::string(e.what()), c.error);
    }
  }
  EXPECT_NO_THROW((void)row_effects_from_json(json::object())) << "every key has its default";
}

TEST(RowEffectsJson, InstalledEffectsKeepTheSetsAndTheRecordAgreeing) {
  ProductQtRuntimeServiceOptions options;
  options.hardware_concurrency = [] { return 1u; };
  ProductQtRuntimeService service(ryn::RipSettings{}, ryn::JobSettings{}, options);
  // A row with nothing installed gives no value rather than a default one.
  EXPECT_FALSE(stored_row_effects(service, "file:1").has_value());
  StoredRowEffects effects = painted_effects();
  effects.record.halftone_on = true;  // out of step: the sets hold
  install_row_effects(service, "file:1", effects);
  // Indexes 1, 2 and 3 hold the rows with background removal, halftone and knockout. The halftone
  // flag is false, so the row stays out of set 2 and the installed record's halftone_on is cleared
  // to match.
  EXPECT_EQ(service.preview_effect_rows[1].count("file:1"), 1u);
  EXPECT_EQ(service.preview_effect_rows[2].count("file:1"), 0u);
  EXPECT_EQ(service.preview_effect_rows[3].count("file:1"), 1u);
  const RuntimePreviewEffectSettings& record = service.preview_effect_settings.at("file:1");
  EXPECT_TRUE(record.background_on && record.background.enabled);
  EXPECT_FALSE(record.halftone_on || record.settings.halftone_enabled);
  EXPECT_TRUE(record.knockout_on && record.settings.color_knockout_enabled);
  const std::optional<StoredRowEffects> stored = stored_row_effects(service, "file:1");
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(row_effects_json(*stored), row_effects_json(effects));
}

}  // namespace
