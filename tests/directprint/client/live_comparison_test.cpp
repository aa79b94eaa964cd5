#include "directprint/client/live_comparison.h"

#include <gtest/gtest.h>

#include "client_test_profile.h"

namespace {

using namespace client_test;

const char* kSettings = R"({
  "gap": {"group": "g", "label": "l", "kind": "number", "default": 0.1, "metadata": {"live_xpv_kind": "number"}},
  "passes": {"group": "g", "label": "l", "kind": "integer", "default": 5, "metadata": {"live_xpv_kind": "int"}},
  "heater": {"group": "g", "label": "l", "kind": "boolean", "default": true, "metadata": {"live_xpv_kind": "bool"}},
  "mode": {"group": "g", "label": "l", "kind": "choice", "default": "half", "metadata": {"live_xpv_kind": "int"},
           "choices": [{"value": "half", "label": "H", "metadata": {"wire_value": 2.5}},
                       {"value": "two", "label": "T", "metadata": {"wire_value": 2}},
                       {"value": "bare", "label": "B"}]},
  "fmode": {"group": "g", "label": "l", "kind": "choice", "default": "half", "metadata": {"live_xpv_kind": "number"},
            "choices": [{"value": "half", "label": "H", "metadata": {"wire_value": 2.5}}]},
  "unbound": {"group": "g", "label": "l", "kind": "integer", "default": 1}
})";

struct Case {
  const char* id;
  const char* option;  // empty: the default
  DirectPrintLiveValue live;
  bool comparable;
  bool matches;
  std::string error;
};

TEST(LiveComparison, Table) {
  const Case cases[] = {
      {"gap", "0.1", 0.1000001, true, true, ""},
      {"gap", "1000", 1000.002, true, false, ""},
      {"gap", "0", 1e-7, true, true, ""},
      {"passes", "5", std::int64_t{5}, true, true, ""},
      {"passes", "5", 5.0000001, true, true, ""},
      {"passes", "5", std::int64_t{6}, true, false, ""},
      {"passes", "9007199254740993", std::int64_t{9007199254740992}, true, false, ""},  // integers compare exactly
      {"heater", "true", std::int64_t{1}, true, true, ""},
      {"heater", "false", std::int64_t{1}, true, false, ""},
      {"mode", "two", std::int64_t{2}, true, true, ""},
      {"mode", "half", std::int64_t{2}, false, false, "Direct Print setting 'mode' has no exact integer wire value."},
      {"mode", "bare", std::int64_t{2}, false, false, "Direct Print setting 'mode' has no finite profile wire value."},
      {"fmode", "half", 2.5, true, true, ""},
      {"gap", "0.1", std::string("0.1"), false, false, "Actual Direct Print live setting is not numeric."},
      {"unbound", "1", std::int64_t{1}, false, false, "Direct Print setting 'unbound' has no live XPV kind."},
  };
  const DirectPrintProfile profile = profile_with(kSettings);
  for (const Case& c : cases) {
    const DirectPrintSettingResolution resolved = resolve_setting_value(profile, {{c.id, c.option}});
    ASSERT_TRUE(resolved.values) << resolved.error;
    std::string error;
    const DirectPrintLiveComparison r = compare_live_setting(profile, &*resolved.values, {{c.id, c.live}}, c.id, error);
    EXPECT_EQ(r.comparable, c.comparable) << c.id << " = " << c.option;
    EXPECT_EQ(r.matches, c.matches) << c.id << " = " << c.option;
    EXPECT_EQ(error, c.error) << c.id << " = " << c.option;
  }
}

TEST(LiveComparison, MissingValuesAndUnresolvedSettings) {
  const DirectPrintProfile profile = profile_with(kSettings);
  const DirectPrintSettingValues values = *resolve_setting_value(profile, {}).values;
  std::string error;
  EXPECT_FALSE(compare_live_setting(profile, &values, {{"passes", std::int64_t{5}}}, "gap", error).comparable);
  EXPECT_EQ(error, "Live printer configuration did not return Direct Print setting 'gap'.");
  EXPECT_FALSE(compare_live_setting(profile, nullptr, {{"gap", 0.1}}, "gap", error).comparable);
  EXPECT_EQ(error, "Direct Print settings were not resolved before live comparison.");
  EXPECT_FALSE(expected_live_value(profile, &values, "nope", error));
  EXPECT_EQ(error, "Unknown Direct Print setting 'nope'.");
  const DirectPrintSettingValues foreign;  // resolved against no profile: no typed reads
  EXPECT_FALSE(expected_live_value(profile, &foreign, "passes", error));
  EXPECT_EQ(error, "Direct Print setting 'passes' has no resolved integer value.");
}

TEST(LiveComparison, VerifyNamesTheFirstDifferingSetting) {
  const DirectPrintProfile profile = profile_with(kSettings);
  const DirectPrintSettingValues values = *resolve_setting_value(profile, {}).values;
  const DirectPrintLiveValues live = {{"gap", 0.1}, {"passes", std::int64_t{4}}, {"heater", std::int64_t{1}}};
  std::string error;
  EXPECT_TRUE(verify_live_settings(profile, &values, live, {"gap", "heater", "gap"}, error)) << error;
  EXPECT_FALSE(verify_live_settings(profile, &values, live, {"gap", "passes", "heater"}, error));
  EXPECT_EQ(error, "Live printer setting 'passes' does not equal the manually requested value.");
  EXPECT_FALSE(verify_live_settings(profile, &values, live, {"heater", "mode"}, error));
  EXPECT_EQ(error, "Live printer configuration did not return Direct Print setting 'mode'.");
}

}  // namespace
