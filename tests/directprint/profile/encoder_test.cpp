/*
 * Checks the parser for the encoder section, which holds the row geometry, slots, anchors and
 * direction patterns. A table patches the synthetic profile and compares the exact error text,
 * including which of two faults is reported first. Further tests pin the parsed values, the
 * defaults of an unparsed encoder, and the separate check that ties the margin setting to the
 * profile's settings.
 */
#include "directprint/profile/encoder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "profile_test_support.h"
#include "support/direct_print_fixture.h"

namespace {

using namespace ryn::direct_print;
using nlohmann::json;
using profile_test::kReads;
using profile_test::PatchCase;

const std::string kE = "profile.encoder";

class Encoder : public ::testing::TestWithParam<PatchCase> {};

// Hands over the encoder section alone, so rules that need the settings map do not run here; the
// last test covers that one.
TEST_P(Encoder, PatchedSyntheticProfile) {
  const json root = qelvo_test::patched_synthetic_profile(GetParam().patch);
  EXPECT_EQ(qelvo_test::error_of([&] { parse_encoder(root.at("encoder"), kE); }, kReads), GetParam().expected);
}

// Produces one replace operation below /encoder from two string literals. The value is JSON text,
// so strings carry their own quotes.
#define REPLACE(path, value) R"({"op": "replace", "path": "/encoder/)" path R"(", "value": )" value "}"
// Shared by the three geometry cases. It has to follow kE, because namespace-scope strings in one
// source file are initialised in the order they are written.
const std::string kGeometry = kE + ".split_segments: physical block geometry cannot place swath_rows inside band_rows";

// Geometry cases change band_rows and nozzle_rows together, such as 4 x 128 = 512, to satisfy the
// four-bands rule and reach the later placement check. In "segments_short_before_band_rule" both
// rules are broken: the segments sum to 95 instead of 252, and 4 x 126 is not 1024. The sum is
// reported, so it is checked first. "second_pattern_15" shows that the entries of the first
// pattern are read before the length of the second is looked at.
INSTANTIATE_TEST_SUITE_P(
    Table, Encoder,
    ::testing::Values(
        PatchCase{"fixture", "[]", kReads},
        PatchCase{"band_128", "[" REPLACE("band_rows", "128") "," REPLACE("nozzle_rows", "512") "]", kGeometry},
        PatchCase{"band_126", "[" REPLACE("band_rows", "126") "," REPLACE("nozzle_rows", "504") "]", kGeometry},
        PatchCase{"band_below_swath",
                  "[" REPLACE("band_rows", "92") "," REPLACE("nozzle_rows", "368") "]", kGeometry},
        PatchCase{"nozzle_500", "[" REPLACE("nozzle_rows", "500") "]", kE + ": four band_rows must equal nozzle_rows"},
        PatchCase{"segments_short_before_band_rule",
                  "[" REPLACE("split_segments", "[24, 24, 24, 23]") "," REPLACE("band_rows", "126") "]",
                  kE + ".split_segments: sum must equal swath_rows"},
        PatchCase{"residue_equals_modulus", "[" REPLACE("source_lattice_residue", "4") "]",
                  kE + ".source_lattice_residue: integer is out of range"},
        PatchCase{"start_direction_2", "[" REPLACE("start_direction", "2") "]", kE + ".start_direction: integer is out of range"},
        PatchCase{"swath_zero", "[" REPLACE("swath_rows", "0") "]", kE + ".swath_rows: integer is out of range"},
        PatchCase{"slot_64", "[" REPLACE("process/source_slots", "[0, 1, 2, 64]") "]",
                  kE + ".process.source_slots[3]: integer is out of range"},
        PatchCase{"white_slot_negative", "[" REPLACE("white/enabled_source_slot", "-1") "]",
                  kE + ".white.enabled_source_slot: integer is out of range"},
        PatchCase{"three_patterns", "[" REPLACE("direction_patterns", "[[], [], []]") "]", kE + ".direction_patterns: expected two patterns"},
        PatchCase{"second_pattern_15",
                  R"([{"op": "remove", "path": "/encoder/direction_patterns/1/15"},
                      {"op": "replace", "path": "/encoder/direction_patterns/0/3", "value": "read first"}])",
                  kE + ".direction_patterns[0][3]: expected number"},
        PatchCase{"second_pattern_short", R"([{"op": "remove", "path": "/encoder/direction_patterns/1/15"}])",
                  kE + ".direction_patterns[1]: expected sixteen entries"},
        PatchCase{"pattern_string", "[" REPLACE("direction_patterns/0/3", R"("x")") "]",
                  kE + ".direction_patterns[0][3]: expected number"},
        PatchCase{"anchors_three", R"([{"op": "remove", "path": "/encoder/process/dir1_low_anchors/3"}])",
                  kE + ".process.dir1_low_anchors: expected four anchor pairs"},
        PatchCase{"anchor_pair_of_three", "[" REPLACE("white/dir0_high_anchors/2", "[1, 2, 3]") "]",
                  kE + ".white.dir0_high_anchors[2]: array has the wrong length"},
        PatchCase{"margin_setting_before_algorithm",
                  "[" REPLACE("job_start_x_margin/setting_id", R"("")") "," REPLACE("job_start_x_margin/algorithm", R"("v2")") "]",
                  kE + ".job_start_x_margin.setting_id: must not be empty"},
        PatchCase{"margin_algorithm", "[" REPLACE("job_start_x_margin/algorithm", R"("v2")") "]",
                  kE + ".job_start_x_margin.algorithm: unsupported live PrintExp JobStart margin algorithm"},
        PatchCase{"process_extra_key", R"([{"op": "add", "path": "/encoder/process/lanes", "value": 4}])",
                  kE + ".process.lanes: unknown key"}),
    profile_test::patch_case_name);

TEST(Encoder, SyntheticEncoderKeepsTheStoredWidths) {
  const DirectPrintEncoder e = parse_encoder(qelvo_test::synthetic_profile_json().at("encoder"), kE);
  EXPECT_EQ(e.algorithm, "printexp-live-physical-graph-v2");
  // These numbers obey the rules tested above: 4 x 256 = 1024 nozzle rows, and the segments 64 +
  // 64 + 64 + 60 add up to the 252 swath rows.
  EXPECT_EQ(e.nozzle_rows, 1024);
  EXPECT_EQ(e.band_rows, 256);
  EXPECT_EQ(e.swath_rows, 252);
  EXPECT_EQ(e.split_segments, (std::array<std::int32_t, 4>{64, 64, 64, 60}));
  EXPECT_EQ(e.base_phase_rows, 316);
  EXPECT_EQ(e.process.physical_head, 0);
  // The order of the slots is kept as given, not sorted; a later change that reorders them would
  // fail here.
  EXPECT_EQ(e.process.source_slots, (std::array<std::int32_t, 4>{1, 2, 3, 0}));
  EXPECT_EQ(e.process.dir0_high_anchors[3].first, 7);
  EXPECT_EQ(e.process.dir0_high_anchors[3].second, 8);
  EXPECT_EQ(e.white.enabled_source_slot, 4);
  EXPECT_EQ(e.white.dir0_second_plane_anchors.second, 13);
  EXPECT_EQ(e.dot_tuple_offsets.dir1_no_guard_residues.second, 2);
  EXPECT_EQ(e.feed_margin_mm, 2.5);
  EXPECT_EQ(e.job_start_x_margin.setting_id, "job_start_x_margin_mm");
  // Patterns are kept as single-precision values: 0.1 is stored as 0.1f, not the double.
  EXPECT_EQ(e.direction_patterns[0][7], 0.1f);
  // Like 0.1, the value 0.2 has no exact binary form, so the expected literal needs its f suffix;
  // -2 is exact in either width.
  EXPECT_EQ(e.direction_patterns[1][7], 0.2f);
  EXPECT_EQ(e.direction_patterns[1][6], -2.0f);
}

// The marker has to be -1, because 0 is a real value: the synthetic profile uses physical head 0
// and source slot 0.
TEST(Encoder, DefaultMarksHeadsAndWhiteSlotAsNotGiven) {
  const DirectPrintEncoder e;
  EXPECT_EQ(e.process.physical_head, -1);
  EXPECT_EQ(e.white.physical_head, -1);
  EXPECT_EQ(e.white.enabled_source_slot, -1);
}

// The margin setting id is tested against a hand-built map in three stages: absent, of the wrong
// kind, then right. The first two give the same message.
TEST(Encoder, MarginSettingMustBeANumberSetting) {
  DirectPrintEncoder e;
  e.job_start_x_margin.setting_id = "margin";
  DirectPrintSettingMap settings;
  const std::string text = "profile.encoder.job_start_x_margin.setting_id: must reference a numeric profile setting";
  EXPECT_EQ(qelvo_test::error_of([&] { check_encoder_margin_setting(e, settings); }), text);
  // Indexing with [] inserts the entry, so from here on the setting exists and its kind alone
  // decides. An integer setting is not accepted in place of a number.
  settings["margin"].kind = DirectPrintSettingKind::integer;
  EXPECT_EQ(qelvo_test::error_of([&] { check_encoder_margin_setting(e, settings); }), text);
  settings["margin"].kind = DirectPrintSettingKind::number;
  EXPECT_NO_THROW(check_encoder_margin_setting(e, settings));
}

}  // namespace
