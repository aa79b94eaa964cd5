#include "directprint/client/live_adjustment.h"

#include <gtest/gtest.h>

#include <functional>

#include "client_test_profile.h"
#include "directprint/protocol/hoson_codec.h"

namespace {

using namespace client_test;

const char* kLiveSettings = R"({
  "step_adjustment": {"group": "g", "label": "l", "kind": "integer", "default": 100, "minimum": 0, "maximum": 200,
                      "step": 10,
                      "metadata": {"command": "live_cal", "record_kind": 3, "config_selector": 1, "step_selector": 2,
                                   "throttle_ms": 250, "reply_timeout_ms": 1000}},
  "bidir_adjustment": {"group": "g", "label": "l", "kind": "number", "default": 0.1, "minimum": 0.05, "maximum": 1,
                       "step": 0.05,
                       "metadata": {"command": "live_cal", "record_kind": 4, "config_selector": 1,
                                    "print_mode_selector": 6, "wave_selector": 7, "wire_scale": 100,
                                    "throttle_ms": 250, "reply_timeout_ms": 1500, "speed_selector": 11,
                                    "speed_selector_from_choice": "speed",
                                    "speed_selector_choice_metadata": "bidir_speed"}},
  "speed": {"group": "g", "label": "l", "kind": "choice", "default": "slow",
            "choices": [{"value": "slow", "label": "S", "metadata": {"bidir_speed": 21}},
                        {"value": "fast", "label": "F", "metadata": {"bidir_speed": 22}},
                        {"value": "odd", "label": "O"}]}
})";

DirectPrintSettingValues resolve(const DirectPrintProfile& profile, const std::map<std::string, std::string>& options = {}) {
  const DirectPrintSettingResolution r = resolve_setting_value(profile, options);
  EXPECT_TRUE(r.values) << r.error;
  return r.values.value_or(DirectPrintSettingValues{});
}

// Values resolved against the unbroken profile, so that a broken declaration reaches the contract.
std::string contract_error(const DirectPrintProfile& profile, bool is_bidir) {
  static const DirectPrintProfile pristine = profile_with(kLiveSettings);
  DirectPrintLiveAdjustmentContract contract;
  std::string error;
  const DirectPrintSettingValues values = resolve(pristine);
  if (resolve_live_adjustment_contract(profile, values, is_bidir, contract, error)) return "<resolved>";
  return error;
}

DirectPrintSetting& setting(DirectPrintProfile& profile, const char* id) { return profile.settings.at(id); }

// Each row breaks one more declaration, from the last check to the first; the error is always
// the newest break, so the checks run in this order.
TEST(LiveAdjustmentContract, StepRefusalsInTheirOrder) {
  DirectPrintProfile profile = profile_with(kLiveSettings);
  const std::string meta = "Direct Print live setting metadata '";
  struct Break {
    std::function<void(DirectPrintProfile&)> apply;
    std::string error;
  };
  const Break breaks[] = {
      {[](auto& p) { setting(p, "step_adjustment").metadata.numbers["step_selector"] = 2147483648.0; },
       meta + "step_selector' is missing or outside its integer domain."},
      {[](auto& p) { setting(p, "step_adjustment").step = 2.5; }, "Direct Print Step increment is not a positive integer."},
      {[](auto& p) { setting(p, "step_adjustment").metadata.numbers["reply_timeout_ms"] = 4294967296.0; },
       meta + "reply_timeout_ms' is missing or outside its integer domain."},
      {[](auto& p) { setting(p, "step_adjustment").metadata.numbers["throttle_ms"] = 0; },
       meta + "throttle_ms' is missing or outside its integer domain."},
      {[](auto& p) { setting(p, "step_adjustment").metadata.numbers.erase("config_selector"); },
       meta + "config_selector' is missing or outside its integer domain."},
      {[](auto& p) { setting(p, "step_adjustment").metadata.numbers["record_kind"] = 1.5; },
       meta + "record_kind' is missing or outside its integer domain."},
      {[](auto& p) { p.operations["step_adjust"].command = "other"; },
       "Direct Print live operation 'step_adjust' is unavailable or does not match its profile command."},
      {[](auto& p) { p.operations["step_adjust"].available = false; },
       "Direct Print live operation 'step_adjust' is unavailable or does not match its profile command."},
      {[](auto& p) { p.protocol.commands["live_cal"].reply_tuple.reset(); },
       "Direct Print live command 'live_cal' has no exact request/reply contract."},
      {[](auto& p) { setting(p, "step_adjustment").metadata.texts["command"] = ""; },
       "Direct Print live setting 'step_adjustment' has no profile command."},
      {[](auto& p) { setting(p, "step_adjustment").maximum.reset(); },
       "Direct Print live setting 'step_adjustment' has an incomplete numeric contract."},
      {[](auto& p) { p.settings.erase("step_adjustment"); },
       "Direct Print profile is missing live setting 'step_adjustment'."},
  };
  EXPECT_EQ(contract_error(profile, false), "<resolved>");
  for (const Break& b : breaks) {
    b.apply(profile);
    EXPECT_EQ(contract_error(profile, false), b.error);
  }
}

TEST(LiveAdjustmentContract, BidirRefusals) {
  struct Case {
    const char* label;
    std::function<void(DirectPrintProfile&)> apply;
    std::string error;
  };
  const std::string meta = "Direct Print live setting metadata '";
  const Case cases[] = {
      {"wire scale 0", [](auto& p) { setting(p, "bidir_adjustment").metadata.numbers["wire_scale"] = 0; },
       meta + "wire_scale' is missing or outside its integer domain."},
      {"wave selector below int32", [](auto& p) { setting(p, "bidir_adjustment").metadata.numbers["wave_selector"] = -2147483649.0; },
       meta + "wave_selector' is missing or outside its integer domain."},
      {"integer kind", [](auto& p) { setting(p, "bidir_adjustment").kind = DirectPrintSettingKind::integer; },
       "Direct Print live setting 'bidir_adjustment' has an incomplete numeric contract."},
      {"speed choice setting missing",
       [](auto& p) { setting(p, "bidir_adjustment").metadata.texts["speed_selector_from_choice"] = "nope"; },
       "Direct Print BiDir speed selector references an invalid choice setting."},
      {"speed choice metadata missing",
       [](auto& p) { setting(p, "bidir_adjustment").metadata.texts["speed_selector_choice_metadata"] = "nope"; },
       meta + "nope' is missing or outside its integer domain."},
      {"own speed selector missing",
       [](auto& p) {
         setting(p, "bidir_adjustment").metadata.texts.erase("speed_selector_choice_metadata");
         setting(p, "bidir_adjustment").metadata.numbers.erase("speed_selector");
       },
       meta + "speed_selector' is missing or outside its integer domain."},
  };
  for (const Case& c : cases) {
    DirectPrintProfile profile = profile_with(kLiveSettings);
    c.apply(profile);
    EXPECT_EQ(contract_error(profile, true), c.error) << c.label;
  }
}

TEST(LiveAdjustmentContract, SpeedSelectorSource) {
  DirectPrintProfile profile = profile_with(kLiveSettings);
  DirectPrintLiveAdjustmentContract contract;
  std::string error;
  ASSERT_TRUE(resolve_live_adjustment_contract(profile, resolve(profile, {{"speed", "fast"}}), true, contract, error)) << error;
  EXPECT_EQ(contract.speed_selector, 22);  // the selected choice's metadata
  EXPECT_EQ(contract.wire_scale, 100);
  EXPECT_EQ(contract.reply_timeout_ms, 1500u);
  EXPECT_EQ(contract.command_tuple, (DirectPrintSemanticTuple{9, 1, 40}));
  EXPECT_EQ(contract.reply_tuple, (DirectPrintSemanticTuple{9, 1, 41}));
  // Only one of the two texts declared: the setting's own "speed_selector".
  setting(profile, "bidir_adjustment").metadata.texts.erase("speed_selector_choice_metadata");
  ASSERT_TRUE(resolve_live_adjustment_contract(profile, resolve(profile, {{"speed", "fast"}}), true, contract, error)) << error;
  EXPECT_EQ(contract.speed_selector, 11);
}

HosonRecord int_record(std::uint16_t vid, std::int64_t value) {
  HosonRecord r{vid, 1, 1, {}};
  for (int i = 0; i < 8; ++i) r.data.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) >> (8 * i)));
  return r;
}

TEST(LiveAdjustment, BidirDecreaseBuildsTheSixRecordMessage) {
  const DirectPrintProfile profile = profile_with(kLiveSettings);
  const DirectPrintSettingValues values = resolve(profile);
  const DirectPrintLiveAdjustmentPacket r = apply_live_adjustment(profile, values, {100, 0.10}, true, -1, 77);
  ASSERT_TRUE(r.packet) << r.error;
  EXPECT_FALSE(r.limit_reached);
  const DirectPrintLiveAdjustmentMessage& p = *r.packet;
  EXPECT_TRUE(p.is_bidir);
  EXPECT_EQ(p.values, (std::vector<std::int64_t>{4, 1, 6, 7, 21, 5}));
  EXPECT_EQ(p.new_bidir, 0.05);
  EXPECT_EQ(p.new_step, 100);  // carried through
  EXPECT_EQ(p.command_name, "live_cal");
  EXPECT_EQ(p.throttle_ms, 250u);
  EXPECT_EQ(p.reply_timeout_ms, 1500u);
  std::vector<HosonRecord> records;
  for (std::uint16_t vid = 0; vid < 6; ++vid) records.push_back(int_record(vid, p.values[vid]));
  std::string error;
  const HosonBytes expected =
      encode_hoson_inner_message(profile.protocol, profile.protocol.commands.at("live_cal"), 77, records, &error);
  ASSERT_FALSE(expected.empty()) << error;
  EXPECT_EQ(p.message, expected);

  const auto again = apply_live_adjustment(profile, values, {100, p.new_bidir}, true, -1, 78);
  EXPECT_FALSE(again.packet);
  EXPECT_TRUE(again.limit_reached);
  EXPECT_EQ(again.error, "");
}

TEST(LiveAdjustment, StepAtItsMaximum) {
  const DirectPrintProfile profile = profile_with(kLiveSettings);
  const DirectPrintSettingValues values = resolve(profile);
  const auto up = apply_live_adjustment(profile, values, {200, 0.5}, false, +1, 1);
  EXPECT_FALSE(up.packet);
  EXPECT_TRUE(up.limit_reached);
  EXPECT_EQ(up.error, "");
  const auto down = apply_live_adjustment(profile, values, {200, 0.5}, false, -1, 2);
  ASSERT_TRUE(down.packet) << down.error;
  EXPECT_EQ(down.packet->values, (std::vector<std::int64_t>{3, 1, 2, 190}));
  EXPECT_EQ(down.packet->new_step, 190);
  EXPECT_EQ(down.packet->new_bidir, 0.5);
  // Past the 64-bit range is a limit, not an overflow.
  const auto wrap = apply_live_adjustment(profile, values, {INT64_MAX - 5, 0.5}, false, +1, 3);
  EXPECT_TRUE(wrap.limit_reached);
}

TEST(LiveAdjustment, WireDomainAgainstProfileLimit) {
  DirectPrintProfile profile = profile_with(kLiveSettings);
  const DirectPrintSettingValues values = resolve(profile);
  setting(profile, "bidir_adjustment").maximum = 1e9;
  const auto beyond = apply_live_adjustment(profile, values, {100, 21474837.0}, true, +1, 1);
  EXPECT_FALSE(beyond.packet);
  EXPECT_FALSE(beyond.limit_reached);
  EXPECT_EQ(beyond.error, "Direct Print BiDir value exceeds its profile wire domain.");
  setting(profile, "bidir_adjustment").maximum = 21474837.0;
  const auto limit = apply_live_adjustment(profile, values, {100, 21474837.0}, true, +1, 1);
  EXPECT_FALSE(limit.packet);
  EXPECT_TRUE(limit.limit_reached);
  EXPECT_EQ(limit.error, "");
  // A Step inside its profile range but outside the recovered record domain.
  setting(profile, "step_adjustment").maximum = 1e12;
  const auto step = apply_live_adjustment(profile, values, {2147483640, 0.5}, false, +1, 1);
  EXPECT_EQ(step.error, "Direct Print live record exceeds the recovered int32 domain.");
  const auto direction = apply_live_adjustment(profile, values, {0, 0.5}, false, 2, 1);
  EXPECT_EQ(direction.error, "Direct Print live adjustment direction must be -1 or +1.");
  const auto foreign = apply_live_adjustment(profile, DirectPrintSettingValues{}, {0, 0.5}, false, 1, 1);
  EXPECT_EQ(foreign.error, "Resolved Direct Print settings do not belong to the selected profile.");
}

TEST(LiveAdjustment, ValidatedStartingValues) {
  DirectPrintProfile profile = profile_with(kLiveSettings);
  const DirectPrintLiveAdjustmentValues ok = validate_live_adjustment_values(profile, resolve(profile));
  ASSERT_TRUE(ok.values) << ok.error;
  EXPECT_EQ(ok.values->step, 100);
  EXPECT_DOUBLE_EQ(ok.values->bidir, 0.1);

  DirectPrintSettingValues outside = resolve(profile);
  outside.values["step_adjustment"] = "500";
  EXPECT_EQ(validate_live_adjustment_values(profile, outside).error,
            "Resolved Direct Print live-adjustment values violate the selected profile.");
  DirectPrintSettingValues missing = resolve(profile);
  missing.values.erase("bidir_adjustment");
  EXPECT_EQ(validate_live_adjustment_values(profile, missing).error,
            "Resolved Direct Print live-adjustment values violate the selected profile.");

  setting(profile, "bidir_adjustment").maximum = 1e9;
  DirectPrintSettingValues wide = resolve(profile);
  wide.values["bidir_adjustment"] = "30000000";
  EXPECT_EQ(validate_live_adjustment_values(profile, wide).error,
            "Resolved Direct Print BiDir value exceeds its profile wire domain.");

  profile.settings.erase("bidir_adjustment");
  EXPECT_EQ(validate_live_adjustment_values(profile, DirectPrintSettingValues{&profile, {}}).error,
            "Direct Print profile is missing live setting 'bidir_adjustment'.");
}

}  // namespace
