/*
 * Checks how the operations section of a direct-print profile is read and matched against the
 * commands, watchdogs, status predicates and settings it refers to. A table of JSON Patch
 * documents drives the failing cases: a row alters the synthetic profile, runs one parsing chain
 * over it and compares the whole error text. The row with an empty patch shows that the base
 * profile passes, so a message in another row stems from its patch. A separate test parses the
 * unpatched profile and inspects the values it yields.
 */
#include "directprint/profile/operations.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "directprint/profile/protocol.h"
#include "profile_test_support.h"
#include "support/direct_print_fixture.h"

namespace {

using namespace ryn::direct_print;
using nlohmann::json;
using profile_test::kReads;
using profile_test::PatchCase;

// A std::string and not a plain literal, because the rows build messages with + and two C string
// literals cannot be added. Messages about the whole section or about settings do not fit this
// prefix and are written out in full.
const std::string kO = "profile.operations.";

// Runs the readers in dependency order and lets the first exception escape. The order decides
// which message a broken profile yields: a patch that upset the protocol or the settings would
// stop here before the operations were looked at.
void read_operations_step(const json& root) {
  const DirectPrintProtocol protocol = parse_direct_print_protocol(root, qelvo_test::synthetic_profile_path());
  const DirectPrintSettingMap settings = parse_profile_settings(root);
  // Operations name commands, watchdogs, predicates and settings by string, so the parsed protocol
  // and settings are needed to resolve them. An operation asking for the undeclared command wash
  // is refused at this step.
  const DirectPrintOperationMap operations =
      parse_profile_operations(root, protocol, settings, parse_encoder(root.at("encoder"), "profile.encoder"));
  // Needs both finished maps: a runtime action sits in a setting's metadata, while the operation a
  // choice names has to exist among the operations.
  validate_runtime_actions(settings, operations);
}

class Operations : public ::testing::TestWithParam<PatchCase> {};

TEST_P(Operations, PatchedSyntheticProfile) {
  // Built outside error_of, so an exception from a patch that cannot be applied is not compared
  // with the expected message.
  const json root = qelvo_test::patched_synthetic_profile(GetParam().patch);
  // kReads stands for a run that threw nothing. Whole strings are compared, so rewording a message
  // or its path in a reader means changing the rows too.
  EXPECT_EQ(qelvo_test::error_of([&] { read_operations_step(root); }, kReads), GetParam().expected);
}

// Adjacent string literals join at compile time, so both arguments must be literals, and value
// must be JSON text with its own quotes, as in R"("wash")". In JSON Patch, add overwrites an
// object member that exists and creates one that does not.
#define OP(path, value) R"({"op": "add", "path": "/operations/)" path R"(", "value": )" value "}"
// Unlike add, remove needs its target to be present in the profile.
#define OPDEL(path) R"({"op": "remove", "path": "/operations/)" path R"("})"
// Paths are JSON Pointers, so an array element is reached as choices/1 while the expected message
// writes choices[1]; both count from zero.
#define SETTING(path, value) R"({"op": "add", "path": "/settings/)" path R"(", "value": )" value "}"

// Many rows rely on values the base profile already holds. jog_forward sends its start 3 times,
// 250 ms apart, so removing the hold command or the delay leaves an incomplete repeated start, and
// setting the count to 1 leaves a delay that is no longer allowed. references_in_order breaks two
// references at once and expects the command to be reported, not the status. GoogleTest requires
// parameterised test names to be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, Operations,
    ::testing::Values(
        PatchCase{"fixture", "[]", kReads},
        PatchCase{"section_empty", R"([{"op": "replace", "path": "/operations", "value": {}}])", "profile.operations: must not be empty"},
        PatchCase{"unavailable_without_reason", "[" OP("head_swap/reason", R"("")") "]",
                  kO + "head_swap.reason: disabled operation requires an explicit reason"},
        PatchCase{"available_without_reason", "[" OP("clean_light/reason", R"("")") "]",
                  kO + "clean_light.reason: available operation still requires evidence scope text"},
        PatchCase{"send_count_17", "[" OP("jog_forward/start_send_count", "17") "]",
                  kO + "jog_forward.start_send_count: integer is out of range"},
        PatchCase{"repeated_without_hold", "[" OPDEL("jog_forward/hold_command") "]",
                  kO + "jog_forward.start_send_count: captured repeated starts are only supported for momentary operations"},
        PatchCase{"repeated_without_delay", "[" OPDEL("jog_forward/start_repeat_delay_ms") "]",
                  kO + "jog_forward.start_repeat_delay_ms: is required when the captured operation sends its start more than once"},
        PatchCase{"single_with_delay", "[" OP("jog_forward/start_send_count", "1") "]",
                  kO + "jog_forward.start_repeat_delay_ms: must be absent unless start_send_count is greater than one"},
        PatchCase{"terminal_watchdog_without_status", "[" OPDEL("clean_light/terminal_status") "]",
                  kO + "clean_light.terminal_watchdog: requires a terminal_status predicate"},
        PatchCase{"command_unknown", "[" OP("clean_light/command", R"("wash")") "]", kO + "clean_light.command: references an unknown command"},
        PatchCase{"paused_command_unknown", "[" OP("clean_strong/paused_command", R"("hold")") "]",
                  kO + "clean_strong.paused_command: references an unknown command"},
        PatchCase{"hold_command_unknown", "[" OP("jog_forward/hold_command", R"("hold")") "]",
                  kO + "jog_forward.hold_command: references an unknown command"},
        PatchCase{"release_command_unknown", "[" OP("jog_forward/release_command", R"("let_go")") "]",
                  kO + "jog_forward.release_command: references an unknown command"},
        PatchCase{"active_status_unknown", "[" OP("clean_light/active_status", R"("cleaning")") "]",
                  kO + "clean_light.active_status: references an unknown status predicate"},
        PatchCase{"terminal_status_unknown", "[" OP("clean_light/terminal_status", R"("done")") "]",
                  kO + "clean_light.terminal_status: references an unknown status predicate"},
        PatchCase{"reply_watchdog_unknown", "[" OP("clean_light/reply_watchdog", R"("reply")") "]",
                  kO + "clean_light.reply_watchdog: references an unknown protocol watchdog"},
        PatchCase{"terminal_watchdog_unknown", "[" OP("clean_light/terminal_watchdog", R"("finish")") "]",
                  kO + "clean_light.terminal_watchdog: references an unknown protocol watchdog"},
        PatchCase{"references_in_order",
                  "[" OP("clean_light/command", R"("wash")") "," OP("clean_light/active_status", R"("cleaning")") "]",
                  kO + "clean_light.command: references an unknown command"},
        PatchCase{"capture_unavailable", "[" OP("capture_x_margin/available", "false") "]",
                  kO + "capture_x_margin.result_capture: result capture requires an available command operation"},
        PatchCase{"capture_without_command", "[" OPDEL("capture_x_margin/command") "]",
                  kO + "capture_x_margin.result_capture: result capture requires an available command operation"},
        PatchCase{"capture_command_without_reply", "[" OP("capture_x_margin/command", R"("jog")") "]",
                  kO + "capture_x_margin.result_capture: result capture requires an exact semantic reply tuple"},
        PatchCase{"capture_algorithm", "[" OP("capture_x_margin/result_capture/algorithm", R"("x-margin-v2")") "]",
                  kO + "capture_x_margin.result_capture.algorithm: unsupported operation result capture algorithm"},
        PatchCase{"capture_value_type_2", "[" OP("capture_x_margin/result_capture/record_value_type", "2") "]",
                  kO + "capture_x_margin.result_capture: the recovered current-X result contract is incomplete"},
        PatchCase{"capture_without_clamp", "[" OP("capture_x_margin/result_capture/clamp_negative_to_zero", "false") "]",
                  kO + "capture_x_margin.result_capture: the recovered current-X result contract is incomplete"},
        PatchCase{"capture_setting_maximum_only", R"([{"op": "remove", "path": "/settings/job_start_x_margin_mm/minimum"}])",
                  kO + "capture_x_margin.result_capture.setting_id: must reference a bounded numeric profile setting"},
        PatchCase{"capture_other_bounded_setting",
                  "[" OP("capture_x_margin/result_capture/setting_id", R"("service_strip_width_mm")") "]",
                  kO + "capture_x_margin.result_capture: must use the selected profile's JobStart margin setting"},
        PatchCase{"action_twice",
                  "[" SETTING("print_direction/metadata", R"({"runtime_action": "clean"})") "]",
                  "profile.settings.print_direction.metadata.runtime_action: duplicates another profile runtime action"},
        PatchCase{"action_named_like_operation", "[" SETTING("cleaning_mode/metadata/runtime_action", R"("jog_forward")") "]",
                  "profile.settings.cleaning_mode.metadata.runtime_action: must not collide with a direct operation name"},
        PatchCase{"action_on_boolean", "[" SETTING("first_pass_eclosion/metadata", R"({"runtime_action": "heat"})") "]",
                  "profile.settings.first_pass_eclosion: runtime actions require a choice setting"},
        PatchCase{"action_empty", "[" SETTING("cleaning_mode/metadata/runtime_action", R"("")") "]",
                  "profile.settings.cleaning_mode.metadata.runtime_action: must not be empty"},
        PatchCase{"action_operation_number", "[" SETTING("cleaning_mode/choices/1/metadata/operation", "2") "]",
                  "profile.settings.cleaning_mode.choices[1].metadata.operation: runtime-action choices require an operation mapping"},
        PatchCase{"action_operation_undeclared", "[" SETTING("cleaning_mode/choices/0/metadata/operation", R"("clean_soft")") "]",
                  "profile.settings.cleaning_mode.choices[0].metadata.operation: references an unknown operation"}),
    profile_test::patch_case_name);

// The table's tests register under Table/Operations, so this plain Operations suite is separate
// and takes no parameter.
TEST(Operations, SyntheticOperationsRead) {
  const json root = qelvo_test::synthetic_profile_json();
  const DirectPrintOperationMap ops =
      parse_profile_operations(root, parse_direct_print_protocol(root, qelvo_test::synthetic_profile_path()),
                               parse_profile_settings(root), parse_encoder(root.at("encoder"), "profile.encoder"));
  const DirectPrintOperation& jog = ops.at("jog_forward");
  EXPECT_EQ(jog.start_send_count, 3);
  EXPECT_EQ(jog.start_repeat_delay_ms, 250);
  EXPECT_EQ(jog.hold_command, "jog_hold");
  const DirectPrintOperation& capture = ops.at("capture_x_margin");
  // ASSERT ends the test when the capture is absent, because the next lines dereference it.
  ASSERT_TRUE(capture.result_capture);
  EXPECT_EQ(capture.result_capture->record_vid, 700);
  EXPECT_EQ(capture.result_capture->setting_id, "job_start_x_margin_mm");
  EXPECT_EQ(ops.at("clean_light").start_send_count, 1);  // the default when the file gives none
  // An unavailable operation stays in the map with its flag off; it is not dropped.
  EXPECT_FALSE(ops.at("head_swap").available);
  // The struct itself starts at 1, so an operation built without the parser agrees with a parsed
  // one that omits the count.
  EXPECT_EQ(DirectPrintOperation{}.start_send_count, 1);
}

}  // namespace
