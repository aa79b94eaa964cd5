/*
 * Checks two profile sections, the eclosion engine and the service strip, against patched copies
 * of the synthetic profile. Each is read in two steps: the section is parsed with its table asset,
 * then compared with another part of the profile, the ready-file pass mode or the settings. Table
 * cases pin the resulting message, and those with two faults also pin which one is reported first.
 * Two plain tests then confirm the values that the unpatched sections yield.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "directprint/profile/eclosion_engine.h"
#include "directprint/profile/service_strip.h"
#include "profile_test_support.h"
#include "support/direct_print_fixture.h"

namespace {

using namespace ryn::direct_print;
using nlohmann::json;
using profile_test::kReads;
using profile_test::PatchCase;

// Paths handed to the parsers, and so the start of the messages they give.
const std::string kEc = "profile.eclosion_engine";
const std::string kSt = "profile.service_strip";

// The section read as the root reader reads it, with its pass-mode check right after.
void read_eclosion(const json& root) {
  // The section is parsed to the end, asset included, before the pass modes are compared, so a
  // missing asset is reported ahead of a base_passes mismatch.
  const DirectPrintEclosionEngine engine =
      parse_eclosion_engine(root.at("eclosion_engine"), kEc, qelvo_test::synthetic_profile_path());
  check_eclosion_pass_mode(engine, parse_ready_file(root));
}

// The tables run under the prefixed name Table/Eclosion, so the plain TEST further down can use
// the same suite name without mixing two fixture classes.
class Eclosion : public ::testing::TestWithParam<PatchCase> {};

TEST_P(Eclosion, PatchedSyntheticProfile) {
  // Patches the whole profile rather than the section, because the second step also needs the
  // ready_file part.
  const json root = qelvo_test::patched_synthetic_profile(GetParam().patch);
  EXPECT_EQ(qelvo_test::error_of([&] { read_eclosion(root); }, kReads), GetParam().expected);
}

// Builds one replace operation by joining string literals, so both arguments must be literals. The
// path starts below the section, and the value is raw JSON text: a string needs its own quotes, as
// in R"("x")". Callers add the brackets and the commas between operations.
#define EC(path, value) R"({"op": "replace", "path": "/eclosion_engine/)" path R"(", "value": )" value "}"

// Limits are tried on both sides: range_max reads at 100 and fails at 99. above_100_min must
// exceed transition_max, so 100 is refused where the fixture's 101 reads; with both at 1000000 the
// larger value it would need is out of range. Cases with two faults fix the order: base_passes 0
// is reported before a malformed integration, yet with both keys removed integration is the one
// named. A bad asset digest is reported before unit_width 0.
INSTANTIATE_TEST_SUITE_P(
    Table, Eclosion,
    ::testing::Values(
        PatchCase{"fixture", "[]", kReads},
        PatchCase{"range_max_at_pivot", "[" EC("geometry/range_max", "100") "]", kReads},
        PatchCase{"range_max_below_pivot", "[" EC("geometry/range_max", "99") "]",
                  kEc + ".geometry.range_max: integer is out of range"},
        PatchCase{"transition_max_at_min", "[" EC("mixfog_plus/branches/transition_max", "80") "]", kReads},
        PatchCase{"above_100_at_transition_max", "[" EC("mixfog_plus/branches/above_100_min", "100") "]",
                  kEc + ".mixfog_plus.branches.above_100_min: integer is out of range"},
        PatchCase{"transition_max_at_top",
                  "[" EC("mixfog_plus/branches/transition_max", "1000000") "," EC("mixfog_plus/branches/above_100_min", "1000000") "]",
                  kEc + ".mixfog_plus.branches.above_100_min: integer is out of range"},
        PatchCase{"nodes_0_1", "[" EC("mixfog_plus/curve_nodes", "[0, 1]") "]", kReads},
        PatchCase{"nodes_one", "[" EC("mixfog_plus/curve_nodes", "[0.5]") "]",
                  kEc + ".mixfog_plus.curve_nodes: expected at least two curve nodes"},
        PatchCase{"nodes_above_1", "[" EC("mixfog_plus/curve_nodes", "[0, 1.5]") "]",
                  kEc + ".mixfog_plus.curve_nodes: nodes must be within [0,1]"},
        PatchCase{"nodes_string", "[" EC("mixfog_plus/curve_nodes", R"([0, "x"])") "]",
                  kEc + ".mixfog_plus.curve_nodes[1]: expected number"},
        PatchCase{"templates_two", "[" EC("mixfog_plus/drop_templates", "[0, 1]") "]",
                  kEc + ".mixfog_plus.drop_templates: expected three template indices"},
        PatchCase{"template_3", "[" EC("mixfog_plus/drop_templates", "[0, 1, 3]") "]",
                  kEc + ".mixfog_plus.drop_templates[2]: integer is out of range"},
        PatchCase{"ratio_zero_denominator", "[" EC("geometry/strong_ratio", "[3, 0]") "]",
                  kEc + ".geometry.strong_ratio[1]: integer is out of range"},
        PatchCase{"ratio_three", "[" EC("geometry/other_ratio", "[1, 2, 3]") "]",
                  kEc + ".geometry.other_ratio: expected two positive integers"},
        PatchCase{"base_passes_before_integration",
                  "[" EC("base_passes", "0") "," EC("integration", "[]") "]", kEc + ".base_passes: integer is out of range"},
        PatchCase{"integration_key_before_base_passes",
                  R"([{"op": "remove", "path": "/eclosion_engine/integration"}, {"op": "remove", "path": "/eclosion_engine/base_passes"}])",
                  kEc + ".integration: required key is missing"},
        PatchCase{"base_passes_mismatch", "[" EC("base_passes", "4") "]",
                  kEc + ".base_passes: must match ready_file.required_pass_mode"},
        PatchCase{"base_passes_mismatch_after_asset",
                  "[" EC("base_passes", "4") "," EC("strong_a_tables/relative_path", R"("assets/none.bin")") "]",
                  kEc + ".strong_a_tables.relative_path: asset cannot be opened: " +
                      (qelvo_test::direct_print_profile_folder() / "assets/none.bin").string()},
        PatchCase{"mixfog_after_asset",
                  "[" EC("mixfog_plus/unit_width", "0") "," EC("strong_a_tables/sha256", R"("x")") "]",
                  kEc + ".strong_a_tables.sha256: expected lowercase SHA-256"}),
    profile_test::patch_case_name);

TEST(Eclosion, SyntheticSectionReadsWithItsAssetVerified) {
  const json root = qelvo_test::synthetic_profile_json();
  // The profile path lets the parser find the asset beside it, so this read succeeds only if the
  // table file is there and matches.
  const DirectPrintEclosionEngine e =
      parse_eclosion_engine(root.at("eclosion_engine"), kEc, qelvo_test::synthetic_profile_path());
  EXPECT_EQ(e.base_passes, 6);
  // The trailing underscore is needed because template is a C++ keyword.
  EXPECT_EQ(e.integration.template_, 3);
  EXPECT_EQ(e.geometry.above_100_ratio.denominator, 4);
  // Exact comparison of doubles works here, since 0, 0.25, 0.75 and 1 have exact binary forms.
  EXPECT_EQ(e.mixfog_plus.curve_nodes, (std::vector<double>{0, 0.25, 0.75, 1}));
  EXPECT_EQ(e.mixfog_plus.branches.above_100_min, 101);
  // The tables come out of the binary asset, so the count shows that the file was decoded and not
  // merely hashed.
  EXPECT_EQ(e.strong_a_tables.tables.size(), 9u);
  EXPECT_EQ(e.fog_plus.real_height_rows, 96);
}

// Shares the case type and naming function with the eclosion table but reads another section.
class ServiceStrip : public ::testing::TestWithParam<PatchCase> {};

TEST_P(ServiceStrip, PatchedSyntheticProfile) {
  const json root = qelvo_test::patched_synthetic_profile(GetParam().patch);
  // Setting ids are looked up only after the section has parsed. Shape, range and asset errors
  // therefore come from the first call, and errors about a missing or wrong kind of setting from
  // the second.
  const auto read = [&] {
    const DirectPrintServiceStrip strip =
        parse_service_strip(root.at("service_strip"), kSt, qelvo_test::synthetic_profile_path());
    check_service_strip_settings(strip, parse_profile_settings(root));
  };
  EXPECT_EQ(qelvo_test::error_of(read, kReads), GetParam().expected);
}

// Same pattern as EC, with paths that start below service_strip.
#define ST(path, value) R"({"op": "replace", "path": "/service_strip/)" path R"(", "value": )" value "}"

// Equal thresholds are refused because they must strictly increase. The tone table needs an entry
// for 0 to 100 percent, 101 in total, so removing index 100 leaves it one short. An integer
// setting does not pass as a numeric one for the width. When the mode setting is not a choice, the
// message names wetting_mode_value, since that value cannot be looked up. Cases with several
// faults show an unknown key reported before the algorithm, and the algorithm before the remaining
// fields.
INSTANTIATE_TEST_SUITE_P(
    Table, ServiceStrip,
    ::testing::Values(
        PatchCase{"fixture", "[]", kReads},
        PatchCase{"thresholds_equal", "[" ST("stage_selector_thresholds", "[600, 600]") "]",
                  kSt + ".stage_selector_thresholds: expected strictly increasing C2Bit3StageNew thresholds"},
        PatchCase{"thresholds_above_scale", "[" ST("stage_selector_thresholds", "[600, 2551]") "]",
                  kSt + ".stage_selector_thresholds[1]: integer is out of range"},
        PatchCase{"tones_100", R"([{"op": "remove", "path": "/service_strip/tone_q_by_percent/100"}])",
                  kSt + ".tone_q_by_percent: array has the wrong length"},
        PatchCase{"tone_negative", "[" ST("tone_q_by_percent/37", "-1") "]", kSt + ".tone_q_by_percent[37]: integer is out of range"},
        PatchCase{"extra_key_before_algorithm",
                  R"([{"op": "add", "path": "/service_strip/zz", "value": 1}, )" ST("algorithm", R"("v2")") "]",
                  kSt + ".zz: unknown key"},
        PatchCase{"algorithm_before_the_rest",
                  "[" ST("algorithm", R"("v2")") "," ST("evidence_contract", R"("")") "," ST("tone_q_by_percent", "[]") "]",
                  kSt + ".algorithm: unsupported PrintExp service-strip algorithm"},
        PatchCase{"width_integer", "[" ST("width_setting_id", R"("eclosion_range_percent")") "]",
                  kSt + ".width_setting_id: must reference a numeric profile setting"},
        PatchCase{"distance_missing", "[" ST("distance_setting_id", R"("gap")") "]",
                  kSt + ".distance_setting_id: must reference a numeric profile setting"},
        PatchCase{"mode_boolean", "[" ST("mode_setting_id", R"("service_strip_enabled")") "]",
                  kSt + ".wetting_mode_value: references a missing non-choice setting"},
        PatchCase{"wetting_value_absent", "[" ST("wetting_mode_value", R"("mist")") "]",
                  kSt + ".wetting_mode_value: references a missing setting choice"},
        PatchCase{"concentration_number", "[" ST("concentration_setting_id", R"("service_strip_width_mm")") "]",
                  kSt + ".concentration_setting_id: must reference a choice profile setting"},
        PatchCase{"enable_before_position",
                  "[" ST("enabled_setting_id", R"("service_strip_mode")") "," ST("position_setting_id", R"("where")") "]",
                  kSt + ".enabled_setting_id: must reference a boolean profile setting"},
        PatchCase{"asset_missing", "[" ST("c2bit3stage_tables/relative_path", R"("assets/none.bin")") "]",
                  kSt + ".c2bit3stage_tables.relative_path: asset cannot be opened: " +
                      (qelvo_test::direct_print_profile_folder() / "assets/none.bin").string()}),
    profile_test::patch_case_name);

TEST(ServiceStrip, SyntheticSectionHoldsWhatTheFileSays) {
  const json root = qelvo_test::synthetic_profile_json();
  const DirectPrintServiceStrip s = parse_service_strip(root.at("service_strip"), kSt, qelvo_test::synthetic_profile_path());
  // The percentage is the index itself, so 100 addresses the last entry.
  EXPECT_EQ(s.tone_q_by_percent[100], 2500);
  EXPECT_EQ(s.stage_selector_thresholds, (std::array<std::int32_t, 2>{600, 1800}));
  EXPECT_EQ(s.wetting_mode_value, "wetting");
  // The path stays relative as written in the profile; the folder is not joined onto the stored
  // value.
  EXPECT_EQ(s.c2bit3stage_tables.relative_path, "assets/c2bit3stage_tables.bin");
}

}  // namespace
