/*
 * Checks the code that reads five sections of the settings JSON into structs and, for four of
 * them, writes them back. The readers share one contract: members that are given are applied over
 * the struct passed in, the others keep their value, and a refusal returns false with a message
 * naming the full path of the member while the struct stays as it was. The tests read good values
 * first, then run a table of bad ones against a fresh struct. With a null last argument an unknown
 * member is refused; with a vector there its path is collected and the read succeeds. The
 * normalisers clamp or replace values instead of refusing them.
 */
#include "settings/settings_sections.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "settings/filename_copies.h"
#include "settings/rip_performance.h"
#include "settings/sheet_annotation.h"

namespace ryn {
namespace {

using json = nlohmann::json;

json lut_json(std::size_t size, double value) { return json(std::vector<double>(size, value)); }

TEST(LinearizationChannelSection, ReadsAndRefusesWholeChannels) {
  // Limit and gamma start at values the input does not repeat, so a reader that reset the struct
  // before filling it would fail the limit check below.
  LinearizationChannel channel{220.0f, 1.2f, {}};
  std::string error;
  ASSERT_TRUE(read_linearization_channel({{"lut", lut_json(256, 10.0)}}, channel, &error,
                                         "channels.C", nullptr));
  EXPECT_FLOAT_EQ(channel.limit, 220.0f);  // only the lut was given
  EXPECT_EQ(channel.lut.size(), 256u);
  // A null table is a valid value that clears the 256 entries read just before, which is different
  // from leaving the member out. Gamma 5 is an integer in the JSON and the top of its range, so
  // both the type and the bound have to be accepted.
  ASSERT_TRUE(read_linearization_channel({{"lut", nullptr}, {"gamma", 5}}, channel, &error,
                                         "channels.C", nullptr));
  EXPECT_TRUE(channel.lut.empty());
  EXPECT_FLOAT_EQ(channel.gamma, 5.0f);

  struct Case {
    json value;
    const char* message;
  };
  json bad_entry = lut_json(256, 1.0);
  // One bad entry among 256 good ones: the message has to carry its index, 12, counted from zero.
  bad_entry[12] = -1;
  // The numbers sit just outside the bounds: 256 over 255, 0.09 under 0.1, 5.01 over 5, and a
  // table one entry short. The last row joins a valid limit to an unknown name, so the loop also
  // shows that a refused object is not applied in part: the limit stays 1 and does not become 100.
  const Case cases[] = {
      {json::array(), "channels.C must be an object."},
      {{{"limit", 256}}, "channels.C.limit must be finite and in range 0..255."},
      {{{"gamma", 0.09}}, "channels.C.gamma must be finite and in range 0.1..5."},
      {{{"gamma", 5.01}}, "channels.C.gamma must be finite and in range 0.1..5."},
      {{{"lut", lut_json(255, 1.0)}},
       "channels.C.lut must be null or an array of exactly 256 numbers."},
      {{{"lut", bad_entry}}, "channels.C.lut[12] must be finite and in range 0..255."},
      {{{"limit", 100}, {"curve", 1}}, "channels.C.curve is not a recognized setting."},
  };
  for (const Case& c : cases) {
    LinearizationChannel untouched{1.0f, 2.0f, {}};
    EXPECT_FALSE(read_linearization_channel(c.value, untouched, &error, "channels.C", nullptr));
    EXPECT_EQ(error, c.message);
    EXPECT_EQ(untouched, (LinearizationChannel{1.0f, 2.0f, {}}));
  }
  // The object refused in the last row is now read with a collector. The unknown name is recorded
  // with its full path, the call succeeds and the limit of 100 does reach the channel.
  std::vector<std::string> collected;
  EXPECT_TRUE(read_linearization_channel({{"limit", 100}, {"curve", 1}}, channel, &error,
                                         "channels.C", &collected));
  EXPECT_EQ(collected, std::vector<std::string>{"channels.C.curve"});
  EXPECT_FLOAT_EQ(channel.limit, 100.0f);
}

TEST(FilenameCopiesSection, PositionsMarkersAndMessages) {
  FilenameCopiesSettings s;
  std::string error;
  // A marker string is split at semicolons, commas and tabs, and each piece is trimmed. Duplicates
  // are found without regard to case, Cyrillic letters included, and the first spelling stays:
  // "copies" wins over "Copies" and "КОПИИ" over "копии".
  ASSERT_TRUE(read_filename_copies_section(
      {{"enabled", true}, {"position", "BEFORE"}, {"markers", " x ;copies, Copies\tКОПИИ;копии"}},
      s, &error, nullptr));
  EXPECT_TRUE(s.enabled);
  EXPECT_EQ(s.position, FilenameCopiesPosition::NumberBeforeMarker);
  EXPECT_EQ(s.markers, (std::vector<std::string>{"x", "copies", "КОПИИ"}));
  // An empty array clears the three markers read before; it does not count as a member left out.
  // The position word is accepted with hyphens and capitals.
  ASSERT_TRUE(read_filename_copies_section(
      {{"position", "Marker-Before-Number"}, {"markers", json::array()}}, s, &error, nullptr));
  EXPECT_EQ(s.position, FilenameCopiesPosition::MarkerBeforeNumber);
  EXPECT_TRUE(s.markers.empty());

  struct Case {
    json value;
    const char* message;
  };
  // "after" is refused even though "BEFORE" is read above, so the short words are not symmetrical.
  // The size check covers both forms of markers, and the array form names the element at fault.
  const Case cases[] = {
      {json::array(), "filename_copies must be an object."},
      {{{"position", "after"}},
       "filename_copies.position must be number_before_marker or marker_before_number."},
      {{{"position", 1}}, "filename_copies.position must be a string."},
      {{{"markers", 3}}, "filename_copies.markers must be a string or array."},
      {{{"markers", {"a", 2}}}, "filename_copies.markers[1] must be a string."},
      {{{"markers", {std::string(32769, 'm')}}}, "filename_copies.markers[0] is too large."},
      {{{"markers", std::string(32769, 'm')}}, "filename_copies.markers is too large."},
      {{{"enabled", "yes"}}, "filename_copies.enabled must be a boolean."},
      {{{"extra", 1}}, "filename_copies.extra is not a recognized setting."},
  };
  for (const Case& c : cases) {
    FilenameCopiesSettings untouched;
    EXPECT_FALSE(read_filename_copies_section(c.value, untouched, &error, nullptr));
    EXPECT_EQ(error, c.message);
    EXPECT_EQ(untouched, FilenameCopiesSettings{});
  }
  // Invalid UTF-8 markers are dropped by the normaliser.
  EXPECT_EQ(normalize_filename_copy_markers({"ok", "\xFF\xFE", " ", "OK", "Ёлка", "ёЛКА"}),
            (std::vector<std::string>{"ok", "Ёлка"}));
  // The writer normalises too, so a struct filled by hand need not be tidy: " a " is trimmed, "A"
  // is dropped as its duplicate, and "b" follows in the original order.
  FilenameCopiesSettings written;
  written.markers = {" a ", "A", "b"};
  written.position = FilenameCopiesPosition::NumberBeforeMarker;
  EXPECT_EQ(
      filename_copies_section_json(written),
      json({{"enabled", false}, {"position", "number_before_marker"}, {"markers", {"a", "b"}}}));
}

TEST(ImageProcessingSection, ReadNormalisesAndForcesFixedChoices) {
  ImageProcessingSettings s;
  std::string error;
  // Several of these values are accepted and then overruled, without an error: the device "cpu"
  // becomes Auto, a wave phase of 90 becomes 0, colour knockout is switched off, the upscale
  // preview is switched on, and a timeout of 0 is raised to 1. The two colours show that a number
  // and a hex string are both read.
  ASSERT_TRUE(read_image_processing_section({{"ai_upscale_device", "cpu"},
                                             {"halftone_pattern", "stochastic"},
                                             {"halftone_wave_phase_degrees", 90},
                                             {"color_knockout_enabled", true},
                                             {"ai_upscale_preview_enabled", false},
                                             {"ai_upscale_timeout_seconds", 0},
                                             {"knockout_color_rgb", 0x123456},
                                             {"preview_background_mode", "solid"},
                                             {"preview_background_color_rgb", "#AbCdEf"}},
                                            s, &error, nullptr))
      << error;
  EXPECT_EQ(s.ai_upscale_device, AiUpscaleDevice::Auto);
  EXPECT_EQ(s.halftone_pattern, kHalftonePatternNoise);
  EXPECT_EQ(s.halftone_wave_phase_degrees, 0.0f);
  EXPECT_FALSE(s.color_knockout_enabled);
  EXPECT_TRUE(s.ai_upscale_preview_enabled);
  EXPECT_EQ(s.ai_upscale_timeout_seconds, 1u);
  EXPECT_EQ(s.knockout_color_rgb, 0x123456u);
  EXPECT_EQ(s.preview_background_mode, PreviewBackgroundMode::Solid);
  EXPECT_EQ(s.preview_background_color_rgb, 0xABCDEFu);

  // Asking for the gpu holds only together with a device id: with -1 the device falls back to
  // Auto, with 2 it stays Gpu. The reader has to look at both members after they are read, not at
  // each one alone.
  ASSERT_TRUE(read_image_processing_section(
      {{"ai_upscale_device", "gpu"}, {"ai_upscale_gpu_id", -1}}, s, &error, nullptr));
  EXPECT_EQ(s.ai_upscale_device, AiUpscaleDevice::Auto);
  ASSERT_TRUE(read_image_processing_section(
      {{"ai_upscale_device", "gpu"}, {"ai_upscale_gpu_id", 2}}, s, &error, nullptr));
  EXPECT_EQ(s.ai_upscale_device, AiUpscaleDevice::Gpu);
  // The struct has been through three reads by now. The pattern was given in the first one only,
  // so "noise" here also proves that the later reads left it alone.
  const json written = image_processing_section_json(s);
  EXPECT_EQ(written["ai_upscale_device"], "gpu");
  EXPECT_EQ(written["halftone_pattern"], "noise");
  // The count pins the set of members written, so a setting added to or taken from the writer has
  // to change this number too.
  EXPECT_EQ(written.size(), 25u);

  struct Case {
    json value;
    const char* message;
  };
  // Words in this section are matched with their case: "CPU" and "Grid" are refused where "cpu"
  // and "grid" are known. The timeout 3.0 is refused although it is a whole number, because JSON
  // holds it as a real. A timeout of 3601 is refused, while the 0 read above was quietly raised.
  const Case cases[] = {
      {json::array(), "image_processing must be an object."},
      {{{"ai_upscale_device", "CPU"}},
       "image_processing.ai_upscale_device must be auto, gpu, or cpu."},
      {{{"halftone_pattern", "Grid"}}, "image_processing.halftone_pattern is invalid."},
      {{{"preview_background_mode", "plain"}},
       "image_processing.preview_background_mode must be checkerboard or solid."},
      {{{"ai_upscale_timeout_seconds", 3601}},
       "image_processing.ai_upscale_timeout_seconds exceeds maximum 3600."},
      {{{"ai_upscale_timeout_seconds", 3.0}},
       "image_processing.ai_upscale_timeout_seconds must be a non-negative integer."},
      {{{"ai_upscale_gpu_id", 33}}, "image_processing.ai_upscale_gpu_id must be in range -1..32."},
      {{{"halftone_cell_px", 1}},
       "image_processing.halftone_cell_px must be finite and in range 2..128."},
      {{{"halftone_wave_phase_degrees", 181}},
       "image_processing.halftone_wave_phase_degrees must be finite and in range -180..180."},
      {{{"halftone_wave_length_px", 199}},
       "image_processing.halftone_wave_length_px must be finite and in range 200..2000."},
      {{{"knockout_color_rgb", "red"}},
       "image_processing.knockout_color_rgb must be an RGB color like #112233."},
      {{{"blur", 1}}, "image_processing.blur is not a recognized setting."},
  };
  for (const Case& c : cases) {
    ImageProcessingSettings untouched;
    EXPECT_FALSE(read_image_processing_section(c.value, untouched, &error, nullptr));
    EXPECT_EQ(error, c.message);
    EXPECT_EQ(untouched, ImageProcessingSettings{});
  }
}

TEST(ImageProcessingSection, HalftoneWordsAndNormaliser) {
  // Several words share one code, and an unknown word gives 6, the code of "grid". This function
  // therefore cannot report a bad word; the refusal of an invalid pattern in the test above has to
  // come from the section reader.
  const std::pair<const char*, int> words[] = {
      {"grid", 6},           {"grid_dots", 7},        {"clustered_dot", 7}, {"bayer8", 7},
      {"lines", 8},          {"line45", 8},           {"line0", 8},         {"mesh_wave", 9},
      {"dot_mesh_wave", 10}, {"dot_wave", 11},        {"line_wave", 12},    {"noise", 13},
      {"stochastic", 13},    {"floyd_steinberg", 13}, {"unknown", 6}};
  for (const auto& [word, code] : words) EXPECT_EQ(parse_halftone_pattern(word), code) << word;
  // Codes below 6 still have names, such as 3 for "lines", while codes outside the known range,
  // here 14 and -1, are named "grid". Together with the words above, code 5 becomes "noise", which
  // reads back as 13.
  const std::pair<int, const char*> names[] = {
      {0, "grid_dots"}, {1, "grid_dots"},  {3, "lines"}, {5, "noise"},
      {6, "grid"},      {12, "line_wave"}, {14, "grid"}, {-1, "grid"}};
  for (const auto& [code, name] : names) EXPECT_EQ(halftone_pattern_name(code), name) << code;

  ImageProcessingSettings s;
  // NaN compares false with every bound, so a plain clamp would let it through; the normaliser has
  // to test for it and puts 11 in its place.
  s.transparency_threshold_pct = std::numeric_limits<float>::quiet_NaN();
  // Out of range values are moved to the nearest bound here, 500 to 128 and the id -7 to -1, while
  // the section reader refuses them. Pattern 4 is mapped to 13, and the colour loses its top byte,
  // 0xFF.
  s.halftone_cell_px = 500.0f;
  s.halftone_pattern = 4;
  s.ai_upscale_gpu_id = -7;
  s.knockout_color_rgb = 0xFF123456u;
  const ImageProcessingSettings n = normalize_image_processing_settings(s);
  EXPECT_EQ(n.transparency_threshold_pct, 11.0f);
  EXPECT_EQ(n.halftone_cell_px, 128.0f);
  EXPECT_EQ(n.halftone_pattern, 13);
  EXPECT_EQ(n.ai_upscale_gpu_id, -1);
  EXPECT_EQ(n.knockout_color_rgb, 0x123456u);
}

TEST(SheetAnnotationSection, OlderNamesAndPlacements) {
  SheetAnnotationSettings s;
  std::string error;
  ASSERT_TRUE(parse_sheet_annotation_settings(json::object(), s, &error, nullptr));
  EXPECT_EQ(s, SheetAnnotationSettings{});
  // Two members go by other names than the fields they fill: the sheet label colour sets
  // label_color_rgb, and the percentage is turned into a height in inches. 1.3 percent gives
  // 0.299, which is 1.3 percent of 23 inches.
  ASSERT_TRUE(parse_sheet_annotation_settings({{"item_label_font_pct_of_sheet", 1.3},
                                               {"sheet_label_color_rgb", "#ff0000"},
                                               {"sheet_label_font_family", "  Arial  "},
                                               {"item_label_placement", "Above"}},
                                              s, &error, nullptr))
      << error;
  EXPECT_NEAR(s.item_label_font_height_in, 0.299f, 1e-6);
  EXPECT_EQ(s.label_color_rgb, 0xFF0000);
  EXPECT_EQ(s.label_font_family, "Arial");
  EXPECT_EQ(s.item_label_placement, "top");
  // When both names of a setting are given, the one that matches the field wins. The order of the
  // members cannot decide this: nlohmann::json sorts object keys by default, so label_color_rgb
  // comes before sheet_label_color_rgb, and applying them in turn would leave red. Likewise 10
  // percent would give 2.3 inches, not 0.5.
  ASSERT_TRUE(parse_sheet_annotation_settings({{"sheet_label_color_rgb", "#ff0000"},
                                               {"label_color_rgb", "#00ff00"},
                                               {"item_label_font_pct_of_sheet", 10},
                                               {"item_label_font_height_in", 0.5}},
                                              s, &error, nullptr));
  EXPECT_EQ(s.label_color_rgb, 0x00FF00);
  EXPECT_FLOAT_EQ(s.item_label_font_height_in, 0.5f);
  const json written = sheet_annotation_settings_to_json(s);
  EXPECT_EQ(written.size(), 18u);
  EXPECT_EQ(written["label_color_rgb"], "#00ff00");
  EXPECT_FALSE(written.contains("sheet_label_color_rgb"));

  struct Case {
    json value;
    const char* message;
  };
  // The percentage is checked against its own range before any conversion, so its message speaks
  // of 0.1..10 and not of inches. "below" is refused although "Above" is taken as top.
  const Case cases[] = {
      {json::array(), "sheet_annotations must be an object."},
      {{{"item_label_font_pct_of_sheet", 0.05}},
       "sheet_annotations.item_label_font_pct_of_sheet must be finite and in range 0.1..10."},
      {{{"sheet_label_font_height_in", 0}},
       "sheet_annotations.sheet_label_font_height_in must be finite and in range 0.01..10."},
      {{{"item_label_placement", "middle"}},
       "sheet_annotations.item_label_placement must be top, bottom, or both."},
      {{{"sheet_label_placement", "below"}},
       "sheet_annotations.sheet_label_placement must be top, bottom, or both."},
      {{{"logo", true}}, "sheet_annotations.logo is not a recognized setting."},
  };
  for (const Case& c : cases) {
    SheetAnnotationSettings untouched;
    EXPECT_FALSE(parse_sheet_annotation_settings(c.value, untouched, &error, nullptr));
    EXPECT_EQ(error, c.message);
    EXPECT_EQ(untouched, SheetAnnotationSettings{});
  }
}

TEST(RipPerformanceSection, TokensCountsAndMessages) {
  RipPerformanceSettings s;
  std::string error;
  // Counts have two limits. Up to the reader's maximum they are accepted and then cut down: 12
  // sheet threads become 8, 100 row threads 64, 9 channel threads 5, and a quantity of 0 becomes
  // 1. Above it, as with 1025 below, the read is refused. The cache size sits exactly on its
  // maximum and is kept.
  ASSERT_TRUE(parse_rip_performance_settings(
      {{"mode", " Manual "},
       {"parallel_rows", "Force"},
       {"parallel_sheets", "off"},
       {"sheet_threads", 12},
       {"row_threads", 100},
       {"channel_threads", 9},
       {"final_dropmap_cache_mib", 65536},
       {"autotune", {{"case", "c1"}}},
       {"autotune_inputs", {{"workload", "Synthetic-Large"}, {"preset", "FULL"}, {"qty", 0}}}},
      s, &error, nullptr))
      << error;
  EXPECT_EQ(s.mode, RipPerformanceMode::Manual);
  EXPECT_EQ(s.parallel_rows, RipTriState::Enabled);
  EXPECT_EQ(s.parallel_sheets, RipTriState::Disabled);
  EXPECT_EQ(s.sheet_threads, 8u);
  EXPECT_EQ(s.row_threads, 64u);
  EXPECT_EQ(s.channel_threads, 5u);
  EXPECT_EQ(s.final_dropmap_cache_mib, 65536u);
  EXPECT_EQ(s.final_dropmap_reuse, RipTriState::Disabled);
  // The JSON member is "case", a keyword that C++ does not allow as a field name, so the struct
  // and the file differ here.
  EXPECT_EQ(s.autotune.case_name, "c1");
  EXPECT_EQ(s.autotune_inputs.workload, "synthetic_large");
  EXPECT_EQ(s.autotune_inputs.preset, "full");
  EXPECT_EQ(s.autotune_inputs.qty, 1u);
  const json written = rip_performance_settings_to_json(s);
  EXPECT_EQ(written["final_dropmap_reuse"], "disabled");
  EXPECT_EQ(written["parallel_rows"], "enabled");
  EXPECT_EQ(written["mode"], "manual");
  EXPECT_EQ(written["autotune"]["case"], "c1");

  struct Case {
    json value;
    const char* message;
  };
  // A negative count, a fraction and a count that is too large each have their own message. Faults
  // in the nested objects carry the whole path, down to autotune_inputs.qty.
  const Case cases[] = {
      {json::array(), "rip_performance must be an object."},
      {{{"mode", "fast"}}, "rip_performance.mode must be auto or manual."},
      {{{"parallel_rows", "sometimes"}},
       "rip_performance.parallel_rows must be auto, enabled, or disabled."},
      {{{"parallel_rows", true}}, "rip_performance.parallel_rows must be a string."},
      {{{"sheet_threads", 1025}}, "rip_performance.sheet_threads exceeds maximum 1024."},
      {{{"sheet_threads", -1}}, "rip_performance.sheet_threads must be non-negative."},
      {{{"sheet_threads", 1.5}}, "rip_performance.sheet_threads must be a non-negative integer."},
      {{{"final_dropmap_cache_mib", 70000}},
       "rip_performance.final_dropmap_cache_mib exceeds maximum 65536."},
      {{{"autotune", 1}}, "rip_performance.autotune must be an object."},
      {{{"autotune", {{"score", "1"}}}},
       "rip_performance.autotune.score is not a recognized setting."},
      {{{"autotune_inputs", {{"workload", "huge"}}}},
       "rip_performance.autotune_inputs.workload is invalid."},
      {{{"autotune_inputs", {{"preset", "slow"}}}},
       "rip_performance.autotune_inputs.preset is invalid."},
      {{{"autotune_inputs", {{"qty", 1001}}}},
       "rip_performance.autotune_inputs.qty exceeds maximum 1000."},
      {{{"turbo", 1}}, "rip_performance.turbo is not a recognized setting."},
  };
  for (const Case& c : cases) {
    RipPerformanceSettings untouched;
    EXPECT_FALSE(parse_rip_performance_settings(c.value, untouched, &error, nullptr));
    EXPECT_EQ(error, c.message);
    EXPECT_EQ(untouched, RipPerformanceSettings{});
  }
  std::vector<std::string> collected;
  // The collector has to be handed down to the nested object as well: the score refused in the
  // table above is now recorded with its full path.
  EXPECT_TRUE(
      parse_rip_performance_settings({{"autotune", {{"score", "1"}}}}, s, &error, &collected));
  EXPECT_EQ(collected, std::vector<std::string>{"rip_performance.autotune.score"});
}

TEST(RipPerformanceSection, NormaliserCapsJobsByHardware) {
  RipPerformanceSettings s;
  // The second argument lowers the job count: 6 jobs become 2 at 4, stay 6 at 32, and become 1 at
  // 1. The struct passed in is not changed, or the second call could not return 6 after the first
  // gave 2.
  s.max_concurrent_jobs = 6;
  EXPECT_EQ(normalize_rip_performance_settings(s, 4).max_concurrent_jobs, 2u);
  EXPECT_EQ(normalize_rip_performance_settings(s, 32).max_concurrent_jobs, 6u);
  EXPECT_EQ(normalize_rip_performance_settings(s, 1).max_concurrent_jobs, 1u);
  // Eight is the ceiling even where the hardware would allow more. Zero is not raised to one, so
  // it must stay distinct from a small count.
  s.max_concurrent_jobs = 20;
  EXPECT_EQ(normalize_rip_performance_settings(s, 32).max_concurrent_jobs, 8u);
  s.max_concurrent_jobs = 0;
  EXPECT_EQ(normalize_rip_performance_settings(s, 1).max_concurrent_jobs, 0u);
  s.autotune_inputs.qty = 5000;
  EXPECT_EQ(normalize_rip_performance_settings(s, 4).autotune_inputs.qty, 1000u);
  EXPECT_EQ(normalize_bench_set(""), "synthetic_mix");
  EXPECT_EQ(normalize_bench_profile("Quick"), "quick");
  // These helpers fall back to a default word or to Auto where the section reader refuses, so a
  // caller that must report a bad value cannot rely on them.
  EXPECT_EQ(normalize_bench_profile("anything"), "smoke");
  EXPECT_EQ(parse_tristate_setting(""), RipTriState::Auto);
  EXPECT_EQ(parse_tristate_setting("sometimes"), RipTriState::Auto);
  EXPECT_EQ(parse_tristate_setting("Forced"), RipTriState::Enabled);
  EXPECT_EQ(parse_tristate_setting("no"), RipTriState::Disabled);
  // Enum values with no enumerator must still get a name. EXPECT_STREQ compares the characters;
  // EXPECT_EQ on two char pointers would compare addresses.
  EXPECT_STREQ(rip_tristate_name(static_cast<RipTriState>(9)), "auto");
  EXPECT_STREQ(rip_performance_mode_name(static_cast<RipPerformanceMode>(7)), "auto");
}

}  // namespace
}  // namespace ryn
