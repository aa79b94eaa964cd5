/*
 * Reads the settings of a synthetic profile, changed by a JSON patch, and checks the parsed result
 * or the exact error text. One parameterised test patches the fixture, runs the settings step and
 * compares the outcome, with kReads expected where reading must succeed. The first suite feeds it
 * malformed or borderline declarations; the second breaks rules that tie a setting to its
 * metadata, to other settings or to other sections. Reading stops at the first error, so some
 * cases break two rules at once to pin which one is reported. Two plain tests look into the parsed
 * map and at choice lookup.
 */
#include "directprint/profile/settings.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "directprint/profile/encoder.h"
#include "directprint/profile/protocol.h"
#include "directprint/profile/service_strip.h"
#include "profile_test_support.h"
#include "support/direct_print_fixture.h"

namespace {

using namespace ryn::direct_print;
using nlohmann::json;
using profile_test::kReads;
using profile_test::PatchCase;

// Start of the path in errors about a setting itself; the encoder, service-strip and
// reset-selector checks name the path of the referring section instead.
const std::string kS = "profile.settings.";

// The settings step as the root reader runs it: the section, then its checks in their order.
void read_settings_step(const json& root) {
  // Protocol, encoder and service strip are read first, because the checks below compare them with
  // the settings. An error in one of them would be reported ahead of any settings error, so a
  // patch that expects a settings error has to leave them readable.
  const DirectPrintProtocol protocol = parse_direct_print_protocol(root, qelvo_test::synthetic_profile_path());
  const DirectPrintEncoder encoder = parse_encoder(root.at("encoder"), "profile.encoder");
  const DirectPrintServiceStrip strip =
      parse_service_strip(root.at("service_strip"), "profile.service_strip", qelvo_test::synthetic_profile_path());
  // Finds what is wrong within one declaration, such as its kind, default, range or choices.
  // References between settings are left to the checks after it, so a map that parses here can
  // still be refused below.
  const DirectPrintSettingMap settings = parse_profile_settings(root);
  // The order of these four calls decides which error is seen when several rules are broken. The
  // last three cases of the second suite pin it pair by pair: margin before strip, strip before
  // settings, settings before reset selector. Swapping two neighbours makes one of those cases
  // report the other message.
  check_encoder_margin_setting(encoder, settings);
  check_service_strip_settings(strip, settings);
  // Needs the protocol as well: a setting bound to configuration RMW is refused when the protocol
  // has no config_write.
  validate_profile_settings(settings, protocol);
  check_protective_alarm_reset_selectors(protocol, settings);
}

DirectPrintSettingMap read_settings(const char* patch) {
  // Parses only, without the cross-checks of read_settings_step. The patch "[]" is an empty list
  // of operations and leaves the fixture unchanged.
  return parse_profile_settings(qelvo_test::patched_synthetic_profile(patch));
}

// Has no state of its own; it carries the PatchCase, so both suites below run through the same
// test body.
class Settings : public ::testing::TestWithParam<PatchCase> {};

TEST_P(Settings, PatchedSyntheticProfile) {
  // The patch is applied outside error_of, so a failure to apply it is not compared with the
  // expected text.
  const json root = qelvo_test::patched_synthetic_profile(GetParam().patch);
  // kReads is the result when the step raises no error, so accepted and refused cases share one
  // comparison. The whole text is matched, which makes the path and wording of a message part of
  // what is tested.
  EXPECT_EQ(qelvo_test::error_of([&] { read_settings_step(root); }, kReads), GetParam().expected);
}

// A setting "zz" added to the fixture, or metadata merged into one of its settings.
#define ADD_SETTING(body) R"([{"op": "add", "path": "/settings/zz", "value": )" body "}]"
// Adjacent literals are joined at compile time, so both arguments must be string literals, and
// value must be JSON text: "7" writes the number 7, while R"("7")" writes a string. In JSON Patch,
// "add" on a member that exists replaces it, so SET covers new and present members alike, but the
// parent must exist. A path ending in metadata swaps the entire object; one ending in
// metadata/fixed_value changes that member alone.
#define SET(path, value) R"([{"op": "add", "path": "/settings/)" path R"(", "value": )" value "}]"

// Choice values are compared as text, so a default of 2 names the choice "2", and choices 1 and
// "1" clash as duplicates. A number given as text may have a leading blank but no trailing one. An
// integer default may be written 3.0, not 3.5. Bounds are inclusive, as 5 within 5 to 5 reads. Two
// cases pin an order: integer_with_bad_choices reports the duplicate before the kind that allows
// no choices, and minimum_above_maximum reports the crossed range although its default 5 is also
// below the minimum 6.
INSTANTIATE_TEST_SUITE_P(
    Reading, Settings,
    ::testing::Values(
        PatchCase{"fixture", "[]", kReads},
        PatchCase{"section_empty", R"([{"op": "replace", "path": "/settings", "value": {}}])",
                  "profile.settings: must not be empty"},
        PatchCase{"section_missing", R"([{"op": "remove", "path": "/settings"}])",
                  "profile.settings: required object is missing or has the wrong type"},
        PatchCase{"choice_default_number",
                  ADD_SETTING(R"({"group": "g", "label": "l", "kind": "choice", "default": 2,
                                  "choices": [{"value": "1", "label": "a"}, {"value": "2", "label": "b"}]})"),
                  kReads},
        PatchCase{"choice_default_undeclared",
                  ADD_SETTING(R"({"group": "g", "label": "l", "kind": "choice", "default": 3,
                                  "choices": [{"value": "1", "label": "a"}]})"),
                  kS + "zz.default: does not name a declared choice"},
        PatchCase{"choice_with_range",
                  ADD_SETTING(R"({"group": "g", "label": "l", "kind": "choice", "default": 1, "step": 1,
                                  "choices": [{"value": "1", "label": "a"}]})"),
                  kS + "zz: choice setting cannot declare a numeric range"},
        PatchCase{"choice_without_choices", ADD_SETTING(R"({"group": "g", "label": "l", "kind": "choice", "default": 1})"),
                  kS + "zz.choices: choice setting requires choices"},
        PatchCase{"number_leading_blank", ADD_SETTING(R"({"group": "g", "label": "l", "kind": "number", "default": " 12.5"})"),
                  kReads},
        PatchCase{"number_trailing_blank", ADD_SETTING(R"({"group": "g", "label": "l", "kind": "number", "default": "12.5 "})"),
                  kS + "zz.default: numeric setting requires a finite number"},
        PatchCase{"number_empty", ADD_SETTING(R"({"group": "g", "label": "l", "kind": "number", "default": ""})"),
                  kS + "zz.default: numeric setting requires a finite number"},
        PatchCase{"number_nan", ADD_SETTING(R"({"group": "g", "label": "l", "kind": "number", "default": "nan"})"),
                  kS + "zz.default: numeric setting requires a finite number"},
        PatchCase{"number_inf", ADD_SETTING(R"({"group": "g", "label": "l", "kind": "number", "default": "inf"})"),
                  kS + "zz.default: numeric setting requires a finite number"},
        PatchCase{"integer_whole_float", ADD_SETTING(R"({"group": "g", "label": "l", "kind": "integer", "default": 3.0})"),
                  kReads},
        PatchCase{"integer_fraction", ADD_SETTING(R"({"group": "g", "label": "l", "kind": "integer", "default": 3.5})"),
                  kS + "zz.default: integer setting requires an integer default"},
        PatchCase{"equal_bounds",
                  ADD_SETTING(R"({"group": "g", "label": "l", "kind": "integer", "default": 5, "minimum": 5, "maximum": 5})"),
                  kReads},
        PatchCase{"below_minimum",
                  ADD_SETTING(R"({"group": "g", "label": "l", "kind": "number", "default": 4, "minimum": 5})"),
                  kS + "zz.default: is below minimum"},
        PatchCase{"above_maximum",
                  ADD_SETTING(R"({"group": "g", "label": "l", "kind": "number", "default": 6, "maximum": 5})"),
                  kS + "zz.default: exceeds maximum"},
        PatchCase{"minimum_above_maximum",
                  ADD_SETTING(R"({"group": "g", "label": "l", "kind": "number", "default": 5, "minimum": 6, "maximum": 5})"),
                  kS + "zz: minimum exceeds maximum"},
        PatchCase{"step_zero", ADD_SETTING(R"({"group": "g", "label": "l", "kind": "number", "default": 5, "step": 0})"),
                  kS + "zz.step: must be positive"},
        PatchCase{"boolean_true", ADD_SETTING(R"({"group": "g", "label": "l", "kind": "boolean", "default": true})"), kReads},
        PatchCase{"boolean_capital", ADD_SETTING(R"({"group": "g", "label": "l", "kind": "boolean", "default": "True"})"),
                  kS + "zz.default: boolean setting requires true or false"},
        PatchCase{"boolean_with_range",
                  ADD_SETTING(R"({"group": "g", "label": "l", "kind": "boolean", "default": false, "maximum": 1})"),
                  kS + "zz: boolean setting cannot declare a numeric range"},
        PatchCase{"integer_with_choices",
                  ADD_SETTING(R"({"group": "g", "label": "l", "kind": "integer", "default": 1,
                                  "choices": [{"value": 1, "label": "a"}]})"),
                  kS + "zz.choices: only choice settings can declare choices"},
        PatchCase{"integer_with_bad_choices",
                  ADD_SETTING(R"({"group": "g", "label": "l", "kind": "integer", "default": 1,
                                  "choices": [{"value": 1, "label": "a"}, {"value": "1", "label": "b"}]})"),
                  kS + "zz.choices[1].value: duplicate choice value"},
        PatchCase{"choices_empty",
                  ADD_SETTING(R"({"group": "g", "label": "l", "kind": "choice", "default": 1, "choices": []})"),
                  kS + "zz.choices: expected non-empty array"},
        PatchCase{"kind_float", ADD_SETTING(R"({"group": "g", "label": "l", "kind": "float", "default": 1})"),
                  kS + "zz.kind: unsupported Direct Print setting kind"},
        PatchCase{"default_array", ADD_SETTING(R"({"group": "g", "label": "l", "kind": "number", "default": []})"),
                  kS + "zz.default: expected a string, number, or boolean scalar"},
        PatchCase{"unknown_member", ADD_SETTING(R"({"group": "g", "label": "l", "kind": "number", "default": 1, "hint": ""})"),
                  kS + "zz.hint: unknown key"},
        PatchCase{"metadata_null", SET("eclosion_type/metadata", R"({"a": null})"),
                  kS + "eclosion_type.metadata.a: metadata values must be scalar"},
        PatchCase{"metadata_array", SET("eclosion_type/metadata", R"({"a": []})"),
                  kS + "eclosion_type.metadata.a: metadata values must be scalar"},
        PatchCase{"metadata_object", SET("eclosion_type/choices/0/metadata", R"({"a": {}})"),
                  kS + "eclosion_type.choices[0].metadata.a: metadata values must be scalar"}),
    profile_test::patch_case_name);

// A live binding takes an id up to 65535 and a wire type up to 255; 65536, 256, -1, 1.5 and the
// text "7" get the same message. A fixed_value is compared with the default when it is text, so
// the number 7 goes through. The apply strategy needs apply_on_change=true but reads without a
// binding, whereas live hydration requires one. Settings are checked in identifier order, not
// patch order: smaller_identifier_first breaks white_ink_circulation first in its patch, yet
// heater_level is reported.
INSTANTIATE_TEST_SUITE_P(
    Checks, Settings,
    ::testing::Values(
        PatchCase{"visibility_source_only", R"([{"op": "remove", "path": "/settings/eclosion_range_percent/metadata/visible_when_value"}])",
                  kS + "eclosion_range_percent.metadata: conditional visibility requires source and value"},
        PatchCase{"visibility_unknown_value", SET("eclosion_range_percent/metadata/visible_when_value", R"("manual")"),
                  kS + "eclosion_range_percent.metadata: conditional visibility references an unknown choice"},
        PatchCase{"visibility_non_choice_source", SET("eclosion_range_percent/metadata/visible_when_setting", R"("first_pass_eclosion")"),
                  kS + "eclosion_range_percent.metadata: conditional visibility references an unknown choice"},
        PatchCase{"fixed_value_differs", SET("white_ink_circulation/metadata/fixed_value", R"("boost")"),
                  kS + "white_ink_circulation.metadata.fixed_value: fixed value must equal the profile default"},
        PatchCase{"fixed_value_number_not_compared", SET("white_ink_circulation/metadata/fixed_value", "7"), kReads},
        PatchCase{"strategy_other", SET("heater_level/metadata/apply_strategy", R"("write_through")"),
                  kS + "heater_level.metadata.apply_strategy: unsupported device-setting apply strategy"},
        PatchCase{"strategy_without_apply_on_change", SET("heater_level/metadata/apply_on_change", "false"),
                  kS + "heater_level.metadata: configuration RMW requires apply_on_change=true"},
        PatchCase{"strategy_without_binding",
                  SET("eclosion_type/metadata", R"({"apply_strategy": "live_config_rmw", "apply_on_change": true})"), kReads},
        PatchCase{"hydration_without_binding", SET("eclosion_type/metadata", R"({"hydrate_from_live_on_connect": true})"),
                  kS + "eclosion_type.metadata: live hydration requires a complete live XPV binding"},
        PatchCase{"binding_extremes",
                  R"([{"op": "replace", "path": "/settings/heater_level/metadata/live_xpv_id", "value": 65535},
                      {"op": "replace", "path": "/settings/heater_level/metadata/live_xpv_wire_type", "value": 255}])",
                  kReads},
        PatchCase{"binding_id_65536", SET("heater_level/metadata/live_xpv_id", "65536"),
                  kS + "heater_level.metadata: live XPV binding is incomplete or invalid"},
        PatchCase{"binding_id_negative", SET("heater_level/metadata/live_xpv_id", "-1"),
                  kS + "heater_level.metadata: live XPV binding is incomplete or invalid"},
        PatchCase{"binding_id_fraction", SET("heater_level/metadata/live_xpv_id", "1.5"),
                  kS + "heater_level.metadata: live XPV binding is incomplete or invalid"},
        PatchCase{"binding_id_text", SET("heater_level/metadata/live_xpv_id", R"("7")"),
                  kS + "heater_level.metadata: live XPV binding is incomplete or invalid"},
        PatchCase{"binding_wire_type_256", SET("head_voltage_offset/metadata/live_xpv_wire_type", "256"),
                  kS + "head_voltage_offset.metadata: live XPV binding is incomplete or invalid"},
        PatchCase{"binding_kind_other", SET("head_voltage_offset/metadata/live_xpv_kind", R"("float")"),
                  kS + "head_voltage_offset.metadata: live XPV binding is incomplete or invalid"},
        PatchCase{"binding_name_empty", SET("head_voltage_offset/metadata/live_xpv_name", R"("")"),
                  kS + "head_voltage_offset.metadata: live XPV binding is incomplete or invalid"},
        PatchCase{"rmw_kind_mismatch", SET("heater_level/metadata/live_xpv_kind", R"("number")"),
                  kS + "heater_level.metadata: configuration RMW setting kind does not match its live XPV kind"},
        PatchCase{"rmw_without_config_write", R"([{"op": "remove", "path": "/protocol/config_write"}])",
                  kS + "dryer_delay_s.metadata: configuration RMW requires a protocol transaction"},
        PatchCase{"choice_without_wire_value", R"([{"op": "remove", "path": "/settings/heater_level/choices/2/metadata"}])",
                  kS + "heater_level.choices: live-bound choices require finite wire_value metadata"},
        PatchCase{"smaller_identifier_first",
                  R"([{"op": "add", "path": "/settings/white_ink_circulation/metadata/fixed_value", "value": "boost"},
                      {"op": "add", "path": "/settings/heater_level/metadata/live_xpv_id", "value": -1}])",
                  kS + "heater_level.metadata: live XPV binding is incomplete or invalid"},
        PatchCase{"reset_selector_number",
                  R"([{"op": "replace", "path": "/protocol/protective_alarms/media_empty/reset_selector_setting", "value": "head_voltage_offset"}])",
                  "profile.protocol.protective_alarms.media_empty.reset_selector_setting: must reference an integer profile setting"},
        PatchCase{"reset_selector_not_live",
                  R"([{"op": "remove", "path": "/settings/alarm_reset_mode/metadata"}])",
                  "profile.protocol.protective_alarms.media_empty.reset_selector_setting: must be read from the live printer configuration"},
        // Two checks broken at once: the one that runs first is reported.
        PatchCase{"margin_before_strip",
                  R"([{"op": "replace", "path": "/settings/job_start_x_margin_mm/kind", "value": "integer"},
                      {"op": "replace", "path": "/service_strip/enabled_setting_id", "value": "service_strip_mode"}])",
                  "profile.encoder.job_start_x_margin.setting_id: must reference a numeric profile setting"},
        PatchCase{"strip_before_settings",
                  R"([{"op": "replace", "path": "/service_strip/width_setting_id", "value": "eclosion_range_percent"},
                      {"op": "add", "path": "/settings/eclosion_type/metadata", "value": {"visible_when_value": "x"}}])",
                  "profile.service_strip.width_setting_id: must reference a numeric profile setting"},
        PatchCase{"settings_before_reset_selector",
                  R"([{"op": "add", "path": "/settings/eclosion_type/metadata", "value": {"visible_when_value": "x"}},
                      {"op": "remove", "path": "/settings/alarm_reset_mode/metadata"}])",
                  kS + "eclosion_type.metadata: conditional visibility requires source and value"}),
    profile_test::patch_case_name);

TEST(Settings, SyntheticSettingsHoldTheirTextsAndMetadata) {
  const DirectPrintSettingMap settings = read_settings("[]");
  // Defaults are held as text for number, boolean and integer settings alike, and kind tells how
  // to read them. This one is 0.1 in the 17-digit form, which reads back to the same double.
  EXPECT_EQ(settings.at("head_voltage_offset").default_value, "0.10000000000000001");
  EXPECT_EQ(settings.at("head_voltage_offset").kind, DirectPrintSettingKind::number);
  EXPECT_EQ(settings.at("first_pass_eclosion").default_value, "true");
  EXPECT_EQ(settings.at("alarm_reset_mode").default_value, "0");
  const DirectPrintSetting& heater = settings.at("heater_level");
  // ASSERT, because the lines below index up to choices[2] and must not run on a shorter list.
  ASSERT_EQ(heater.choices.size(), 3u);
  EXPECT_EQ(heater.choices[0].value, "1");  // written as the number 1
  // A live-bound choice cannot do without this number: the case choice_without_wire_value removes
  // the metadata of this same choice and is refused.
  EXPECT_EQ(heater.choices[2].metadata.numbers.at("wire_value"), 3.0);
  EXPECT_TRUE(heater.metadata.flags.at("apply_on_change"));
  EXPECT_EQ(heater.metadata.texts.at("apply_strategy"), "live_config_rmw");
  // Metadata numbers are held as doubles, ids included; whole values of this size are exact there,
  // so a plain equality check works.
  EXPECT_EQ(heater.metadata.numbers.at("live_xpv_id"), 602.0);
  const DirectPrintSetting& range = settings.at("eclosion_range_percent");
  EXPECT_EQ(range.unit, "%");
  EXPECT_EQ(range.minimum, 1.0);
  EXPECT_EQ(range.maximum, 200.0);
  EXPECT_EQ(range.step, 1.0);
  EXPECT_EQ(settings.at("eclosion_mode").choices[3].metadata.numbers.at("effective_range"), 100.0);
  // A metadata member lives in the map of its JSON type only.
  const json root = qelvo_test::patched_synthetic_profile(SET("white_ink_circulation/metadata/fixed_value", "7"));
  // Parsed without the later checks, using the patch of the case fixed_value_number_not_compared.
  // The 7 lands in numbers and is absent from texts, so a lookup for a text fixed_value finds
  // none, which fits that case reading without an error.
  const DirectPrintSettingMap patched = parse_profile_settings(root);
  const DirectPrintSettingMetadata& meta = patched.at("white_ink_circulation").metadata;
  EXPECT_EQ(meta.numbers.at("fixed_value"), 7.0);
  EXPECT_FALSE(meta.texts.contains("fixed_value"));
}

TEST(Settings, FindSettingChoice) {
  const DirectPrintSettingMap settings = read_settings("[]");
  // The lookup takes the setting's id and the choice's value. The last argument becomes the prefix
  // of the error text, so a caller can name the place that holds the reference.
  EXPECT_EQ(find_setting_choice(settings, "eclosion_mode", "strong", "p").label, "Strong");
  EXPECT_EQ(qelvo_test::error_of([&] { find_setting_choice(settings, "absent", "x", "p"); }),
            "p: references a missing non-choice setting");
  // A setting of another kind gives the same message as an absent one, even though "true" is this
  // setting's default text.
  EXPECT_EQ(qelvo_test::error_of([&] { find_setting_choice(settings, "first_pass_eclosion", "true", "p"); }),
            "p: references a missing non-choice setting");
  // Matching is by value and case-sensitive: "Strong" is the label of the choice whose value is
  // "strong", and labels are not searched.
  EXPECT_EQ(qelvo_test::error_of([&] { find_setting_choice(settings, "eclosion_mode", "Strong", "p"); }),
            "p: references a missing setting choice");
}

}  // namespace
