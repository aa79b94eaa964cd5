/*
 * Runs stored texts through resolve_setting_value against a small profile and compares the
 * canonical text or the exact refusal. One table of cases runs twice, the second time under a
 * comma-decimal locale, so neither parsing nor formatting may follow the locale. Other tests cover
 * fixed, derived and default values, typed reads, the apply-on-change decision and the integer
 * parser on its own. Resolution uses one shared const profile, except for the derivation failures,
 * which build their own.
 */
#include "directprint/profile/setting_values.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "directprint/profile/direct_print_profile.h"
#include "profile_test_support.h"
#include "support/comma_locale.h"

namespace {

using namespace ryn::direct_print;
using Options = std::map<std::string, std::string>;

// A profile whose only section of interest is its settings.
DirectPrintProfile profile_with(const char* settings) {
  DirectPrintProfile profile;
  // parse_profile_settings expects the profile root, so the bare section is wrapped under a
  // "settings" key first.
  profile.settings = parse_profile_settings(nlohmann::json{{"settings", nlohmann::json::parse(settings)}});
  return profile;
}

const DirectPrintProfile& sample() {
  // Built once and kept for the whole run, so tests may hold references into it. "passes" has a
  // default of 1 but derives 6 or 3 from the choice held by "mode".
  static const DirectPrintProfile profile = profile_with(R"({
    "count": {"group": "g", "label": "l", "kind": "integer", "default": 1},
    "level": {"group": "g", "label": "l", "kind": "number", "default": 0.5},
    "tenths": {"group": "g", "label": "l", "kind": "number", "default": 0, "step": 0.1},
    "odd_grid": {"group": "g", "label": "l", "kind": "integer", "default": 2, "minimum": 1, "step": 2},
    "mode": {"group": "g", "label": "l", "kind": "choice", "default": "fine",
             "choices": [{"value": "fine", "label": "Fine", "metadata": {"passes": 6, "half": 0.5}},
                         {"value": "fast", "label": "Fast", "metadata": {"passes": 3}}]},
    "passes": {"group": "g", "label": "l", "kind": "integer", "default": 1,
               "metadata": {"derive_from_choice": "mode", "derive_choice_metadata": "passes"}},
    "locked": {"group": "g", "label": "l", "kind": "boolean", "default": true, "metadata": {"fixed_value": "true"}},
    "heater": {"group": "g", "label": "l", "kind": "boolean", "default": false, "metadata": {"apply_on_change": true}}
  })");
  return profile;
}

// The text `stored` resolves to for `id`, or the resolution's error.
std::string resolved(const std::string& id, const std::string& stored) {
  // Only this one setting is stored; the rest fall back to fixed, derived or default values. Text
  // and error share the return type, so one table column can expect either.
  const DirectPrintSettingResolution r = resolve_setting_value(sample(), Options{{id, stored}});
  if (!r.values) return r.error;
  return *r.values->get_text(id);
}

struct TextCase {
  const char* id;
  const char* stored;
  const char* expected;
};

// Integers are rewritten in plain form: "007" drops its zeros, "-0" its sign. Numbers come back
// with up to 17 significant digits, hence 0.10000000000000001. A leading blank passes for a number
// but not for an integer. The step check has some tolerance: 0.3 / 0.1 is 2.9999999999999996 in
// doubles and still passes, while 0.35 lies 3.5 steps out. For "odd_grid" the step is not counted
// from the minimum: 2 is accepted and 3 refused, though 1 + 2 = 3; 0 fails on the minimum of 1.
const TextCase kTextCases[] = {
    {"count", "007", "7"},
    {"count", "-0", "0"},
    {"count", "-9223372036854775808", "-9223372036854775808"},
    {"count", "+5", "Direct Print setting 'count' requires an integer."},
    {"count", " 5", "Direct Print setting 'count' requires an integer."},
    {"count", "5 ", "Direct Print setting 'count' requires an integer."},
    {"count", "5.0", "Direct Print setting 'count' requires an integer."},
    {"count", "", "Direct Print setting 'count' requires an integer."},
    {"count", "9223372036854775808", "Direct Print setting 'count' requires an integer."},
    {"level", " 0.5", "0.5"},
    {"level", "0.1", "0.10000000000000001"},
    {"level", "1e20", "1e+20"},
    {"level", "1e400", "Direct Print setting 'level' requires a finite number."},
    {"level", "nan", "Direct Print setting 'level' requires a finite number."},
    {"level", "0.5x", "Direct Print setting 'level' requires a finite number."},
    {"level", "", "Direct Print setting 'level' requires a finite number."},
    {"tenths", "0.3", "0.29999999999999999"},
    {"tenths", "0.35", "Direct Print setting 'tenths' is outside its profile range or step."},
    {"odd_grid", "2", "2"},
    {"odd_grid", "3", "Direct Print setting 'odd_grid' is outside its profile range or step."},
    {"odd_grid", "0", "Direct Print setting 'odd_grid' is outside its profile range or step."},
    {"mode", "Fine", "Direct Print setting 'mode' does not name a profile choice."},
    {"heater", "True", "Direct Print setting 'heater' requires true or false."},
    {"locked", "false", "true"},  // a fixed value overrides the stored text
    {"passes", "4", "4"},         // a stored text wins over derivation
};

void expect_text_cases() {
  // EXPECT lets the loop go on after a mismatch; the message has to name the pair, as all cases
  // fail on this same line.
  for (const TextCase& c : kTextCases) EXPECT_EQ(resolved(c.id, c.stored), c.expected) << c.id << " = '" << c.stored << "'";
}

TEST(SettingValues, CanonicalTextsAndRefusals) { expect_text_cases(); }

TEST(SettingValues, SameUnderACommaDecimalLocale) {
  qelvo_test::CommaLocale comma;
  // Without an active comma locale the cases would pass and prove nothing, so the test stops here.
  ASSERT_TRUE(comma.active()) << comma.missing();
  expect_text_cases();
  EXPECT_EQ(format_setting_number(0.25), "0.25");
}

TEST(SettingValues, EmptyMapResolvesFixedDerivedAndDefaultValues) {
  const DirectPrintSettingResolution r = resolve_setting_value(sample(), {});
  ASSERT_TRUE(r.values) << r.error;
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.values->values.size(), sample().settings.size());
  EXPECT_EQ(r.values->get_text("locked"), "true");
  EXPECT_EQ(r.values->get_text("passes"), "6");  // from the default choice "fine"
  EXPECT_EQ(r.values->get_text("level"), "0.5");
  EXPECT_EQ(r.values->get_text("count"), "1");
  // A stored choice steers the derivation too: "fast" carries passes 3, where the setting's own
  // default is 1.
  const DirectPrintSettingResolution fast = resolve_setting_value(sample(), {{"mode", "fast"}});
  EXPECT_EQ(fast.values->get_text("passes"), "3");
}

TEST(SettingValues, UnknownKeyFailsEvenWhenEverythingElseIsValid) {
  const DirectPrintSettingResolution r = resolve_setting_value(sample(), {{"count", "2"}, {"speed", "1"}});
  // The valid "count" gives no partial result; one unknown key leaves values empty.
  EXPECT_FALSE(r.values);
  EXPECT_EQ(r.error, "Unknown Direct Print setting 'speed'.");
}

TEST(SettingValues, DerivationFailures) {
  const auto error_of = [](const char* settings) {
    // The profile is a temporary that ends with this statement; only the error text, returned by
    // value, outlives it.
    return resolve_setting_value(profile_with(settings), {}).error;
  };
  EXPECT_EQ(error_of(R"({"d": {"group": "g", "label": "l", "kind": "number", "default": 1,
                              "metadata": {"derive_from_choice": "m"}},
                        "m": {"group": "g", "label": "l", "kind": "choice", "default": "a", "choices": [{"value": "a", "label": "A"}]}})"),
            "Direct Print derived setting 'd' has an incomplete choice-derivation contract.");
  // The choice gives 3, scaled by 0.5 to 1.5, which an integer setting cannot hold.
  EXPECT_EQ(error_of(R"({"d": {"group": "g", "label": "l", "kind": "integer", "default": 1,
                              "metadata": {"derive_from_choice": "m", "derive_choice_metadata": "x", "derive_scale": 0.5}},
                        "m": {"group": "g", "label": "l", "kind": "choice", "default": "a",
                              "choices": [{"value": "a", "label": "A", "metadata": {"x": 3}}]}})"),
            "Direct Print derived setting 'd' is outside its integer domain.");
  // Choice "a" has only "x"; the default of 1 is not used as a fallback for the missing "y".
  EXPECT_EQ(error_of(R"({"d": {"group": "g", "label": "l", "kind": "number", "default": 1,
                              "metadata": {"derive_from_choice": "m", "derive_choice_metadata": "y"}},
                        "m": {"group": "g", "label": "l", "kind": "choice", "default": "a",
                              "choices": [{"value": "a", "label": "A", "metadata": {"x": 3}}]}})"),
            "Direct Print derived setting 'd' is missing choice metadata 'y'.");
  EXPECT_EQ(error_of(R"({"d": {"group": "g", "label": "l", "kind": "number", "default": 1,
                              "metadata": {"derive_from_choice": "nothing", "derive_choice_metadata": "x"}}})"),
            "Direct Print derived setting 'd' references a missing choice setting.");
}

TEST(SettingValues, TypedReadsAreEmptyAcrossKinds) {
  const DirectPrintSettingResolution r = resolve_setting_value(sample(), {{"count", "3"}, {"level", "2.5"}});
  ASSERT_TRUE(r.values) << r.error;
  const DirectPrintSettingValues& v = *r.values;
  EXPECT_EQ(v.get_integer("count"), 3);
  EXPECT_EQ(v.get_number("level"), 2.5);
  // Kinds are not converted: the integer 3 does not read as a number, nor 2.5 as an integer.
  EXPECT_FALSE(v.get_number("count"));
  EXPECT_FALSE(v.get_integer("level"));
  EXPECT_EQ(v.get_bool("locked"), true);
  EXPECT_FALSE(v.get_bool("count"));
  ASSERT_NE(v.get_choice("mode"), nullptr);
  EXPECT_EQ(v.get_choice("mode")->label, "Fine");
  EXPECT_EQ(v.get_choice("count"), nullptr);
  EXPECT_EQ(v.find_setting("absent"), nullptr);

  // get_choice matches the held text against the choices when it is called, so an altered text
  // gives null.
  DirectPrintSettingValues stale = v;
  stale.values["mode"] = "turbo";  // a text that names no choice
  EXPECT_EQ(stale.get_choice("mode"), nullptr);
  const DirectPrintSettingValues empty;
  EXPECT_FALSE(empty.get_text("count"));
  EXPECT_FALSE(empty.get_integer("count"));
}

TEST(SettingValues, ApplyOnChange) {
  const DirectPrintSetting& heater = sample().settings.at("heater");
  const DirectPrintSetting& count = sample().settings.at("count");
  EXPECT_TRUE(setting_applies_on_change(heater));
  EXPECT_FALSE(setting_applies_on_change(count));
  // An absent third argument counts like a text that differs from the fourth. The refusals below
  // come from the second argument being true, from equal texts, or from a setting without
  // apply_on_change.
  EXPECT_TRUE(setting_needs_apply_on_change(heater, false, std::nullopt, "true"));
  EXPECT_TRUE(setting_needs_apply_on_change(heater, false, std::string("false"), "true"));
  EXPECT_FALSE(setting_needs_apply_on_change(heater, true, std::nullopt, "true"));
  EXPECT_FALSE(setting_needs_apply_on_change(heater, false, std::string("true"), "true"));
  EXPECT_FALSE(setting_needs_apply_on_change(count, false, std::nullopt, "1"));
}

TEST(SettingValues, IntegerGrammar) {
  // Both ends of the 64-bit range must parse; the magnitude of the minimum, 9223372036854775808,
  // does not fit a positive int64_t.
  EXPECT_EQ(parse_setting_integer("9223372036854775807"), INT64_MAX);
  EXPECT_EQ(parse_setting_integer("-9223372036854775808"), INT64_MIN);
  // The last entry is one below the minimum and must be refused, not wrapped.
  for (const char* refused : {"-", "--1", "1-", "0x10", "\xd9\xa1", "-9223372036854775809"}) {
    EXPECT_FALSE(parse_setting_integer(refused)) << refused;
  }
}

}  // namespace
