/*
 * Checks how profile metadata steers three functions that work on resolved setting values.
 * plan_setting_apply sorts changed ids into command steps and ids for a live configuration
 * rewrite, or refuses with an error; resolve_runtime_action turns an action name into the
 * operation of the selected choice; hydrate_settings_from_live lays values read from the printer
 * over the user's options and resolves the result again. The profiles are built from JSON text in
 * this code, so a case differs from its neighbours only in the metadata it names. Error texts are
 * compared whole, which makes their wording part of the contract.
 */
#include "directprint/client/setting_apply_plan.h"

#include <gtest/gtest.h>

#include "client_test_profile.h"

namespace {

using namespace client_test;
using Options = std::map<std::string, std::string>;

// A setting "x" whose metadata is the given JSON members, added to a boolean device setting.
std::string device_bool(const std::string& metadata) {
  // The separating comma is added only when there are extra members, so that an empty argument
  // still gives valid JSON. The default is true, so cases that pass no options plan for the value
  // true.
  return R"({"x": {"group": "g", "label": "l", "kind": "boolean", "default": true,
                   "metadata": {"apply_on_change": true)" +
         (metadata.empty() ? std::string() : ", " + metadata) + "}}}";
}

// Runs the two stages in the order they depend on: options are resolved against the profile first,
// and the plan is made from the resolved values. An id absent from the options is therefore
// planned with its profile default.
DirectPrintSettingApplyPlan plan_for(const DirectPrintProfile& profile, const std::vector<std::string>& ids,
                                     const Options& options = {}) {
  const DirectPrintSettingResolution resolved = resolve_setting_value(profile, options);
  // A gtest ASSERT needs a function that returns void, so this helper can only use EXPECT.
  EXPECT_TRUE(resolved.values) << resolved.error;
  return plan_setting_apply(profile, *resolved.values, ids);
}

// One setting for each way through the planner: heater is applied by a command and has keys for
// the value true beside plain ones, density is applied by rewriting the live configuration, and
// label has no metadata and is not a device setting.
const char* kHeaterSettings = R"({
  "heater": {"group": "g", "label": "l", "kind": "boolean", "default": false,
             "metadata": {"apply_on_change": true, "true_command": "heater_on", "command": "heater_off",
                          "required_status": "idle", "true_terminal_status": "heating",
                          "true_completion_status": "warm", "true_completion_watchdog": "warmup",
                          "reply_timeout_ms": 2000, "true_reply_timeout_ms": 4294967295}},
  "density": {"group": "g", "label": "l", "kind": "integer", "default": 3, "minimum": 0, "maximum": 9,
              "metadata": {"apply_on_change": true, "apply_strategy": "live_config_rmw",
                           "live_xpv_name": "Density", "live_xpv_kind": "int", "live_xpv_id": 4,
                           "live_xpv_wire_type": 1}},
  "label": {"group": "g", "label": "l", "kind": "integer", "default": 1}
})";

TEST(SettingApplyPlan, RepeatedIdsArePlannedOnceAtTheirFirstPosition) {
  DirectPrintProfile profile = profile_with(kHeaterSettings);
  // The rewrite path needs config_write in the profile's protocol. Without it density would be
  // refused and there would be no plan to inspect.
  profile.protocol.config_write.emplace();
  const DirectPrintSettingApplyPlan plan = plan_for(profile, {"heater", "density", "heater", "density"});
  ASSERT_TRUE(plan.command_steps) << plan.error;
  EXPECT_EQ(plan.error, "");
  // Four ids go in and two results come out: heater gives the single command step and density the
  // single rewrite id, each repeat being dropped.
  ASSERT_EQ(plan.command_steps->size(), 1u);
  EXPECT_EQ(plan.rmw_setting_ids, std::vector<std::string>{"density"});

  const auto empty = plan_for(profile, {});
  // An empty id list is a successful plan with nothing in it. Callers tell it from a refusal by
  // command_steps being set, not by its size.
  ASSERT_TRUE(empty.command_steps);
  EXPECT_TRUE(empty.command_steps->empty());
  EXPECT_TRUE(empty.rmw_setting_ids.empty());
}

TEST(SettingApplyPlan, PrefixedKeysForTrueAndThePlainFallbackForFalse) {
  const DirectPrintProfile profile = profile_with(kHeaterSettings);
  const auto on = plan_for(profile, {"heater"}, {{"heater", "true"}});
  ASSERT_TRUE(on.command_steps) << on.error;
  const DirectPrintCommandSettingStep& step = on.command_steps->at(0);
  EXPECT_EQ(step.setting_id, "heater");
  // For the value true a key with the "true_" prefix wins over the plain one: true_command gives
  // heater_on although "command" says heater_off.
  EXPECT_EQ(step.command, "heater_on");
  // No prefixed form of required_status is declared, so the plain key serves both values.
  EXPECT_EQ(step.required_status, "idle");
  EXPECT_EQ(step.terminal_status, "heating");
  EXPECT_EQ(step.completion_status, "warm");
  EXPECT_EQ(step.completion_watchdog, "warmup");
  // 4294967295 is the largest value 32 unsigned bits hold, and the highest reply timeout accepted.
  // One more is refused in the cases below.
  EXPECT_EQ(step.reply_timeout_ms, 4294967295u);

  const auto off = plan_for(profile, {"heater"}, {{"heater", "false"}});
  ASSERT_TRUE(off.command_steps) << off.error;
  const DirectPrintCommandSettingStep& plain = off.command_steps->at(0);
  // There is no "false_command" here, so the value false takes the plain command.
  EXPECT_EQ(plain.command, "heater_off");
  EXPECT_EQ(plain.required_status, "idle");
  // The terminal and completion keys exist only with the "true_" prefix. They must not leak into
  // the step for false, so these fields stay unset.
  EXPECT_FALSE(plain.terminal_status);
  EXPECT_FALSE(plain.completion_status);
  EXPECT_FALSE(plain.completion_watchdog);
  // The plain timeout applies, not the one declared for true.
  EXPECT_EQ(plain.reply_timeout_ms, 2000u);
}

// Many of these profiles break more than one rule, so the expected text also fixes the order of
// the checks. The "no command" case has no reply timeout either, yet the command is reported; the
// strategy and the boolean kind are in turn reported before the absent command. Moving a check
// changes which message the user sees.
TEST(SettingApplyPlan, Refusals) {
  struct Case {
    const char* label;
    std::string settings;
    std::string id;
    std::string error;
  };
  // A valid command and status but no timeout: cases add one themselves, and those that do not are
  // expected to fail on it at the latest.
  const std::string ok = R"("command": "heater_on", "required_status": "idle")";
  const std::string device = "Device-side Direct Print setting 'x' ";
  // In the "no command" case only false_command is declared while the selected value is the
  // default true, so neither a prefixed nor a plain command applies.
  const Case cases[] = {
      {"unknown id", device_bool(ok + R"(, "reply_timeout_ms": 5)"), "y", "Unknown Direct Print setting 'y'."},
      {"not a device setting",
       R"({"x": {"group": "g", "label": "l", "kind": "boolean", "default": true}})", "x",
       "Direct Print setting 'x' is not declared as a device-side setting."},
      {"reply timeout missing", device_bool(ok), "x", device + "has an invalid reply timeout."},
      {"reply timeout 1.5", device_bool(ok + R"(, "reply_timeout_ms": 1.5)"), "x", device + "has an invalid reply timeout."},
      {"reply timeout 0", device_bool(ok + R"(, "reply_timeout_ms": 0)"), "x", device + "has an invalid reply timeout."},
      {"reply timeout 2^32", device_bool(ok + R"(, "reply_timeout_ms": 4294967296)"), "x",
       device + "has an invalid reply timeout."},
      {"completion status without watchdog",
       device_bool(ok + R"(, "reply_timeout_ms": 5, "completion_status": "warm")"), "x",
       device + "must declare completion status and watchdog together."},
      {"completion watchdog without status",
       device_bool(ok + R"(, "reply_timeout_ms": 5, "completion_watchdog": "warmup")"), "x",
       device + "must declare completion status and watchdog together."},
      {"unknown completion watchdog",
       device_bool(ok + R"(, "reply_timeout_ms": 5, "completion_status": "warm", "completion_watchdog": "x")"), "x",
       device + "references an unknown completion watchdog."},
      {"unknown completion status",
       device_bool(ok + R"(, "reply_timeout_ms": 5, "completion_status": "cold", "completion_watchdog": "warmup")"),
       "x", device + "references an unknown completion status predicate."},
      {"unknown terminal status", device_bool(ok + R"(, "reply_timeout_ms": 5, "terminal_status": "cold")"), "x",
       device + "references an unknown terminal status predicate."},
      {"no command", device_bool(R"("false_command": "heater_off", "required_status": "idle")"), "x",
       device + "has no command for its selected value."},
      {"empty command", device_bool(R"("command": "", "required_status": "idle")"), "x",
       device + "has no command for its selected value."},
      {"command without reply", device_bool(R"("command": "no_reply", "required_status": "idle")"), "x",
       device + "references a command without an exact reply contract."},
      {"undeclared command", device_bool(R"("command": "nope", "required_status": "idle")"), "x",
       device + "references a command without an exact reply contract."},
      {"required status missing", device_bool(R"("command": "heater_on")"), "x",
       device + "has no valid required status predicate."},
      {"required status unknown", device_bool(R"("command": "heater_on", "required_status": "busy")"), "x",
       device + "has no valid required status predicate."},
      {"not boolean",
       R"({"x": {"group": "g", "label": "l", "kind": "integer", "default": 1, "metadata": {"apply_on_change": true}}})",
       "x", device + "must be boolean."},
      {"unsupported strategy", device_bool(R"("apply_strategy": "write_once")"), "x",
       device + "uses an unsupported apply strategy."},
      {"rmw without config_write",
       device_bool(R"("apply_strategy": "live_config_rmw", "live_xpv_name": "", "live_xpv_kind": "bool",
                      "live_xpv_id": 1, "live_xpv_wire_type": 1)"),
       "x", device + "has no complete live configuration RMW contract."},
  };
  // A new profile is built for each case, and the label is streamed because all cases share the
  // same two checks.
  for (const Case& c : cases) {
    const DirectPrintProfile profile = profile_with(c.settings);
    const auto plan = plan_for(profile, {c.id});
    // A refusal leaves command_steps unset, so a caller cannot take it for an empty plan.
    EXPECT_FALSE(plan.command_steps) << c.label;
    EXPECT_EQ(plan.error, c.error) << c.label;
  }
}

// The binding is judged by whether its keys are present. An empty live_xpv_name counts as
// declared, while a missing live_xpv_wire_type makes the whole contract incomplete.
TEST(SettingApplyPlan, RmwContractNeedsEveryBindingButAcceptsAnEmptyName) {
  const std::string full = R"("apply_strategy": "live_config_rmw", "live_xpv_name": "", "live_xpv_kind": "bool",
                              "live_xpv_id": 1, "live_xpv_wire_type": 1)";
  DirectPrintProfile profile = profile_with(device_bool(full));
  profile.protocol.config_write.emplace();
  const auto plan = plan_for(profile, {"x"});
  ASSERT_TRUE(plan.command_steps) << plan.error;
  EXPECT_EQ(plan.rmw_setting_ids, std::vector<std::string>{"x"});
  // Only the wire type is left out, and config_write is set just below, so the refusal can come
  // from nothing but that key.
  DirectPrintProfile partial = profile_with(device_bool(R"("apply_strategy": "live_config_rmw", "live_xpv_name": "n",
                                                           "live_xpv_kind": "bool", "live_xpv_id": 1)"));
  partial.protocol.config_write.emplace();
  EXPECT_EQ(plan_for(partial, {"x"}).error,
            "Device-side Direct Print setting 'x' has no complete live configuration RMW contract.");
}

// A first refusal ends planning: a valid id after it is not planned.
TEST(SettingApplyPlan, FirstRefusalEndsPlanning) {
  // This profile has no config_write, so density would be refused too if it were reached. The
  // expected error names label, which shows that planning stopped there, and the heater step
  // already planned is not handed out.
  const DirectPrintProfile profile = profile_with(kHeaterSettings);
  const auto plan = plan_for(profile, {"heater", "label", "density"});
  EXPECT_FALSE(plan.command_steps);
  EXPECT_EQ(plan.error, "Direct Print setting 'label' is not declared as a device-side setting.");
}

// The choices of "cleaning" lead to different outcomes of the same action: usable, refused,
// without an operation and with an unknown one. "purge" ties an action to a setting that has no
// choices, and "twice" is claimed by two settings.
const char* kCleaningSettings = R"({
  "cleaning": {"group": "g", "label": "l", "kind": "choice", "default": "light",
               "metadata": {"runtime_action": "clean"},
               "choices": [{"value": "light", "label": "Light", "metadata": {"operation": "clean_light"}},
                           {"value": "strong", "label": "Strong", "metadata": {"operation": "clean_strong"}},
                           {"value": "silent", "label": "Silent", "metadata": {"operation": "clean_silent"}},
                           {"value": "bare", "label": "Bare"},
                           {"value": "ghost", "label": "Ghost", "metadata": {"operation": "clean_ghost"}}]},
  "purge": {"group": "g", "label": "l", "kind": "boolean", "default": false, "metadata": {"runtime_action": "purge"}},
  "twice_a": {"group": "g", "label": "l", "kind": "choice", "default": "a", "metadata": {"runtime_action": "twice"},
              "choices": [{"value": "a", "label": "A", "metadata": {"operation": "clean_light"}}]},
  "twice_b": {"group": "g", "label": "l", "kind": "boolean", "default": false, "metadata": {"runtime_action": "twice"}}
})";

// An outcome has three parts. An action no setting claims is not declared and carries no error, so
// the caller can tell "this profile has no such action" from "the action exists but cannot run",
// where declared is true and error gives the reason.
TEST(RuntimeAction, Resolutions) {
  struct Case {
    const char* action;
    const char* cleaning;
    bool declared;
    std::optional<std::string> operation;
    std::string error;
  };
  // "strong" and "silent" both name known operations that may not be used: one is answered with
  // its own reason, the other with a general sentence. For "twice" the double claim is reported,
  // although one of the two settings is also no choice.
  const Case cases[] = {
      {"wipe", "light", false, std::nullopt, ""},
      {"clean", "light", true, "clean_light", ""},
      {"clean", "strong", true, std::nullopt, "Strong cleaning needs the service key."},
      {"clean", "silent", true, std::nullopt, "The selected Direct Print operation is unavailable."},
      {"clean", "bare", true, std::nullopt,
       "Direct Print runtime action 'clean' choice 'bare' has no recovered operation mapping."},
      {"clean", "ghost", true, std::nullopt, "Direct Print runtime action 'clean' references unknown operation 'clean_ghost'."},
      {"purge", "light", true, std::nullopt, "Direct Print runtime action 'purge' is not bound to a choice setting."},
      {"twice", "light", true, std::nullopt,
       "Direct Print runtime action 'twice' is declared by more than one profile setting."},
  };
  const DirectPrintProfile profile = profile_with(kCleaningSettings);
  for (const Case& c : cases) {
    // Only the cleaning choice varies. The other settings keep their defaults, which do not matter
    // for the actions that use them.
    const DirectPrintSettingResolution resolved = resolve_setting_value(profile, {{"cleaning", c.cleaning}});
    // The values are dereferenced on the next line, so a failed resolution has to end the test
    // here.
    ASSERT_TRUE(resolved.values) << resolved.error;
    const DirectPrintRuntimeActionResolution r = resolve_runtime_action(profile, *resolved.values, c.action);
    EXPECT_EQ(r.declared, c.declared) << c.action << "/" << c.cleaning;
    EXPECT_EQ(r.operation, c.operation) << c.action << "/" << c.cleaning;
    EXPECT_EQ(r.error, c.error) << c.action << "/" << c.cleaning;
  }
  // Values without a selected choice (not resolved against this profile).
  const DirectPrintRuntimeActionResolution none = resolve_runtime_action(profile, DirectPrintSettingValues{}, "clean");
  // The declaration is found in the profile alone, so the action counts as declared even with no
  // values at all. Only the choice is missing.
  EXPECT_TRUE(none.declared);
  EXPECT_EQ(none.error, "Direct Print runtime action 'clean' has no selected profile choice.");
}

// The settings differ in how a live value becomes option text: gap and raw_gap are the same but
// for the wire type, passes is an integer without limits, heater a boolean, and speed maps wire
// values to choices, two of which share the value 3. locked has a fixed value, and manual lacks
// the hydration mark.
const char* kLiveSettings = R"({
  "gap": {"group": "g", "label": "l", "kind": "number", "default": 0.2, "minimum": 0, "maximum": 1, "step": 0.1,
          "metadata": {"hydrate_from_live_on_connect": true, "live_xpv_wire_type": 7}},
  "raw_gap": {"group": "g", "label": "l", "kind": "number", "default": 0.2, "minimum": 0, "maximum": 1, "step": 0.1,
              "metadata": {"hydrate_from_live_on_connect": true, "live_xpv_wire_type": 2}},
  "passes": {"group": "g", "label": "l", "kind": "integer", "default": 2,
             "metadata": {"hydrate_from_live_on_connect": true}},
  "heater": {"group": "g", "label": "l", "kind": "boolean", "default": false,
             "metadata": {"hydrate_from_live_on_connect": true}},
  "speed": {"group": "g", "label": "l", "kind": "choice", "default": "slow",
            "metadata": {"hydrate_from_live_on_connect": true},
            "choices": [{"value": "slow", "label": "S", "metadata": {"wire_value": 1}},
                        {"value": "fast", "label": "F", "metadata": {"wire_value": 2}},
                        {"value": "turbo", "label": "T", "metadata": {"wire_value": 3}},
                        {"value": "turbo2", "label": "T2", "metadata": {"wire_value": 3}}]},
  "locked": {"group": "g", "label": "l", "kind": "integer", "default": 5,
             "metadata": {"hydrate_from_live_on_connect": true, "fixed_value": "5"}},
  "manual": {"group": "g", "label": "l", "kind": "integer", "default": 1}
})";

TEST(LiveHydration, WritesLiveValuesOverTheOptionsAndResolves) {
  const DirectPrintProfile profile = profile_with(kLiveSettings);
  // Live values may arrive as floating point or as integers whatever the kind of the setting:
  // passes comes as 4.0 and becomes "4", heater as integer 1 and becomes "true", speed as 2 and
  // becomes the choice "fast".
  const std::map<std::string, DirectPrintLiveValue> live = {
      {"gap", 0.30000001192092896},  // the float32 nearest 0.3
      {"passes", 4.0},
      {"heater", std::int64_t{1}},
      {"speed", std::int64_t{2}},
      {"locked", std::int64_t{9}},
      {"manual", std::int64_t{7}},  // not marked for hydration
  };
  // The option passes=1 is given so that the live 4 has something to replace, while manual=3 has
  // to survive the live 7.
  const DirectPrintHydrationResult r = hydrate_settings_from_live(profile, {{"manual", "3"}, {"passes", "1"}}, live);
  ASSERT_TRUE(r.values) << r.error;
  EXPECT_EQ(r.error, "");
  // The gap is moved to the nearest step, three times 0.1, which in double arithmetic is
  // 0.30000000000000004 and not the double closest to 0.3. The text has 17 significant digits so
  // that it reads back to the same number.
  const Options hydrated = {{"gap", "0.30000000000000004"}, {"heater", "true"}, {"locked", "9"},
                            {"passes", "4"},                {"speed", "fast"}};
  // The hydrated map holds only what came from the printer, while options below is the user's map
  // with those entries laid over it. The value for locked appears in both although resolving
  // ignores it.
  EXPECT_EQ(r.hydrated, hydrated);
  Options options = hydrated;
  options["manual"] = "3";
  EXPECT_EQ(r.options, options);
  EXPECT_EQ(r.values->get_text("gap"), "0.30000000000000004");
  EXPECT_EQ(r.values->get_text("locked"), "5");  // the fixed value wins over the printer's
  EXPECT_EQ(r.values->get_text("manual"), "3");
  EXPECT_EQ(r.values->get_text("raw_gap"), "0.20000000000000001");  // no live value: skipped
}

TEST(LiveHydration, Failures) {
  struct Case {
    const char* label;
    std::string id;
    DirectPrintLiveValue value;
    std::string error;
  };
  // The first and last cases pass the conversion and fail only when the merged options are
  // resolved, hence the longer message with the resolver's error inside. The others are refused
  // while converting the single value.
  const Case cases[] = {
      {"float32 without wire type 7 stays unsnapped", "raw_gap", 0.30000001192092896,
       "Live Direct Print setting hydration failed profile validation: Direct Print setting 'raw_gap' is outside its "
       "profile range or step."},
      {"text", "gap", std::string("0.3"), "Live value for Direct Print setting 'gap' is not numeric."},
      {"infinite", "gap", HUGE_VAL, "Live value for Direct Print setting 'gap' is not finite."},
      {"integer 2^63", "passes", 9223372036854775808.0,
       "Live value for Direct Print setting 'passes' is outside its integer domain."},
      {"fractional integer", "passes", 2.5, "Live value for Direct Print setting 'passes' is outside its integer domain."},
      {"boolean 2", "heater", std::int64_t{2}, "Live value for Direct Print setting 'heater' is not a boolean wire value."},
      {"boolean 0.5", "heater", 0.5, "Live value for Direct Print setting 'heater' is not a boolean wire value."},
      {"undeclared choice", "speed", std::int64_t{4},
       "Live value for Direct Print setting 'speed' is not a declared profile choice."},
      {"ambiguous choice", "speed", 3.0, "Live value for Direct Print setting 'speed' matches more than one profile choice."},
      {"out of range", "gap", 2.0,
       "Live Direct Print setting hydration failed profile validation: Direct Print setting 'gap' is outside its "
       "profile range or step."},
  };
  // raw_gap gets the same number that gap accepts above. Not being moved to a step, it lies about
  // 0.000000012 beside 0.3, and that is enough to fail the step check.
  const DirectPrintProfile profile = profile_with(kLiveSettings);
  for (const Case& c : cases) {
    // 2^63 is one more than a signed 64-bit integer can hold, and a double represents it exactly,
    // so the range has to be checked before any conversion.
    const DirectPrintHydrationResult r = hydrate_settings_from_live(profile, {{"manual", "3"}}, {{c.id, c.value}});
    EXPECT_FALSE(r.values) << c.label;
    EXPECT_EQ(r.error, c.error) << c.label;
    // Even the user's own manual=3 is not returned on failure. A caller that wants to go on
    // without live values must keep its own options.
    EXPECT_TRUE(r.options.empty() && r.hydrated.empty()) << c.label;
  }
  // An unambiguous hit among choices that share another wire value.
  const auto slow = hydrate_settings_from_live(profile, {}, {{"speed", 1.0}});
  ASSERT_TRUE(slow.values) << slow.error;
  // Sharing a wire value matters only for the value that is shared: 3 is ambiguous, but 1 belongs
  // to "slow" alone.
  EXPECT_EQ(slow.values->get_text("speed"), "slow");
}

}  // namespace
