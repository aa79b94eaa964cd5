/*
 * Checks how the protocol section of a profile is read and which mistakes in it are refused. Most
 * cases are table rows that apply a JSON Patch to the complete synthetic profile, read the section
 * and compare the error text, or a marker where the section must still read. The section's parts
 * refer to each other by name, as alarms do to statuses, watchdogs and commands, so many rows
 * break one such reference. Further tests cover the textual VID keys, the values of the unpatched
 * section, optional members that are absent, and the one failure that is not a profile read error.
 */
#include "directprint/profile/protocol.h"

#include <stdexcept>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "profile_test_support.h"
#include "support/direct_print_fixture.h"

namespace {

using namespace ryn::direct_print;
using nlohmann::json;
using profile_test::kReads;
using profile_test::PatchCase;

// Path of the section under test. Expected texts append the member's path to it, so a row states
// where reading stopped as well as why.
const std::string kP = "profile.protocol";

// Takes the whole profile and not just the section, because a removed section must itself be
// reported as profile.protocol. The path is the fixture's own even when root was patched in
// memory. A refusal leaves this function as an exception, unlike the loader, which returns a text.
DirectPrintProtocol read_protocol(const json& root) {
  return parse_direct_print_protocol(root, qelvo_test::synthetic_profile_path());
}

// Three instantiations share this suite, and their prefix becomes part of its name, as in
// Framing/Protocol. That keeps them apart from the plain TEST(Protocol, ...) cases further down,
// which have another fixture class; GoogleTest does not allow two fixture classes in one suite.
class Protocol : public ::testing::TestWithParam<PatchCase> {};

// Some rows hold two operations. Either both are needed to reach the forbidden state, as with
// percent bounds of 50 and 50, or they break two members to fix which one is reported:
// decoder_before_field_id expects the decoder's text, and probe_command_unknown_first expects the
// command's text although the correlation is wrong too. Reordering checks in the parser therefore
// changes results here.
TEST_P(Protocol, PatchedSyntheticProfile) {
  // The starting point is a valid profile, so a row names only what it changes. Limits are tried
  // at their edge: receive_chunk_bytes reads at 1048576, the payload size, and is refused at
  // 1048577; a watchdog of 3600001 is just over an hour.
  const json root = qelvo_test::patched_synthetic_profile(GetParam().patch);
  // kReads is what error_of returns when nothing is thrown, so accepted and refused rows need just
  // one comparison. An accepted row proves that the section reads, not which values came out;
  // those are checked in the tests below.
  EXPECT_EQ(qelvo_test::error_of([&] { read_protocol(root); }, kReads), GetParam().expected);
}

// Framing, status, panel actions, alarms and the disconnect command.
INSTANTIATE_TEST_SUITE_P(
    Framing, Protocol,
    ::testing::Values(
        PatchCase{"fixture", "[]", kReads},
        PatchCase{"missing", R"([{"op": "remove", "path": "/protocol"}])",
                  "profile.protocol: required object is missing or has the wrong type"},
        PatchCase{"magic_6_digits", R"([{"op": "replace", "path": "/protocol/outer_magic_hex", "value": "485350"}])",
                  kP + ".outer_magic_hex: hex string has the wrong byte length"},
        PatchCase{"hspp_magic_not_hex", R"([{"op": "replace", "path": "/protocol/hspp_magic_hex", "value": "4853505Z"}])",
                  kP + ".hspp_magic_hex: contains a non-hexadecimal character"},
        PatchCase{"prefixes_empty", R"([{"op": "replace", "path": "/protocol/inner_message_prefixes", "value": []}])",
                  kP + ".inner_message_prefixes: expected a non-empty byte array"},
        PatchCase{"prefixes_twice", R"([{"op": "replace", "path": "/protocol/inner_message_prefixes", "value": [5, 5]}])",
                  kP + ".inner_message_prefixes: contains a duplicate byte"},
        PatchCase{"prefix_256", R"([{"op": "replace", "path": "/protocol/inner_message_prefixes", "value": [256]}])",
                  kP + ".inner_message_prefixes[0]: integer is out of range"},
        PatchCase{"chunk_above_payload", R"([{"op": "replace", "path": "/protocol/receive_chunk_bytes", "value": 1048577}])",
                  kP + ".receive_chunk_bytes: integer is out of range"},
        PatchCase{"chunk_equal_payload", R"([{"op": "replace", "path": "/protocol/receive_chunk_bytes", "value": 1048576}])",
                  kReads},
        PatchCase{"status_vids_twice", R"([{"op": "replace", "path": "/protocol/full_status_vids", "value": [7, 7]}])",
                  kP + ".full_status_vids: duplicate VID"},
        PatchCase{"watchdogs_empty", R"([{"op": "replace", "path": "/protocol/watchdogs_ms", "value": {}}])",
                  kP + ".watchdogs_ms: must not be empty"},
        PatchCase{"watchdog_zero", R"([{"op": "replace", "path": "/protocol/watchdogs_ms/drain", "value": 0}])",
                  kP + ".watchdogs_ms.drain: integer is out of range"},
        PatchCase{"watchdog_above_hour", R"([{"op": "replace", "path": "/protocol/watchdogs_ms/cancel", "value": 3600001}])",
                  kP + ".watchdogs_ms.cancel: integer is out of range"},
        PatchCase{"percent_50_50",
                  R"([{"op": "replace", "path": "/protocol/physical_print_progress/minimum_percent", "value": 50},
                      {"op": "replace", "path": "/protocol/physical_print_progress/maximum_percent", "value": 50}])",
                  kP + ".physical_print_progress: percent bounds must be ordered within 0..100"},
        PatchCase{"percent_above_100", R"([{"op": "replace", "path": "/protocol/physical_print_progress/maximum_percent", "value": 100.5}])",
                  kP + ".physical_print_progress: percent bounds must be ordered within 0..100"},
        PatchCase{"decoder_before_field_id",
                  R"([{"op": "replace", "path": "/protocol/physical_print_progress/decoder", "value": "other"},
                      {"op": "replace", "path": "/protocol/physical_print_progress/field_id", "value": "x"}])",
                  kP + ".physical_print_progress.decoder: unsupported physical progress decoder"},
        PatchCase{"predicates_empty", R"([{"op": "replace", "path": "/protocol/status_predicates", "value": {}}])",
                  kP + ".status_predicates: must not be empty"},
        PatchCase{"predicate_empty", R"([{"op": "replace", "path": "/protocol/status_predicates/idle", "value": {}}])",
                  kP + ".status_predicates.idle: expected non-empty object"},
        PatchCase{"predicate_array", R"([{"op": "replace", "path": "/protocol/status_predicates/idle", "value": [1]}])",
                  kP + ".status_predicates.idle: expected non-empty object"},
        PatchCase{"predicate_key_text", R"([{"op": "replace", "path": "/protocol/status_predicates/idle", "value": {"x1": 0}}])",
                  kP + ".status_predicates.idle.x1: VID key must be decimal"},
        PatchCase{"predicate_key_range", R"([{"op": "replace", "path": "/protocol/status_predicates/idle", "value": {"70000": 0}}])",
                  kP + ".status_predicates.idle.70000: VID key is out of range"},
        PatchCase{"predicate_value_float", R"([{"op": "replace", "path": "/protocol/status_predicates/idle", "value": {"7": 1.5}}])",
                  kP + ".status_predicates.idle.7: expected integer"},
        PatchCase{"panel_tuple_only", R"([{"op": "replace", "path": "/protocol/panel_actions/pause", "value": {"tuple": [3, 1, 1]}}])",
                  kP + ".panel_actions.pause: requires an exact record matcher"},
        PatchCase{"panel_vid_without_bytes", R"([{"op": "remove", "path": "/protocol/panel_actions/cancel/contains_hex"}])",
                  kP + ".panel_actions.cancel: byte matching requires bytes_record_vid and contains_hex"},
        PatchCase{"panel_bytes_empty", R"([{"op": "replace", "path": "/protocol/panel_actions/cancel/contains_hex", "value": ""}])",
                  kP + ".panel_actions.cancel.contains_hex: must not be empty"},
        PatchCase{"panel_records_empty", R"([{"op": "replace", "path": "/protocol/panel_actions/pause/integer_records", "value": {}}])",
                  kP + ".panel_actions.pause.integer_records: must not be empty"},
        PatchCase{"panels_empty", R"([{"op": "replace", "path": "/protocol/panel_actions", "value": {}}])",
                  kP + ".panel_actions: must declare the supported physical-panel actions"},
        PatchCase{"commands_empty", R"([{"op": "replace", "path": "/protocol/commands", "value": {}}])",
                  kP + ".commands: must not be empty"},
        PatchCase{"alarm_status_twice",
                  R"([{"op": "replace", "path": "/protocol/protective_alarms/media_empty/active_statuses", "value": ["media_alarm", "media_alarm"]}])",
                  kP + ".protective_alarms.media_empty.active_statuses: contains a duplicate status predicate"},
        PatchCase{"alarm_status_unknown",
                  R"([{"op": "replace", "path": "/protocol/protective_alarms/media_empty/active_statuses/0", "value": "jammed"}])",
                  kP + ".protective_alarms.media_empty.active_statuses: references an unknown status predicate"},
        PatchCase{"alarm_released_unknown",
                  R"([{"op": "replace", "path": "/protocol/protective_alarms/media_empty/released_status", "value": "cleared"}])",
                  kP + ".protective_alarms.media_empty.released_status: references an unknown status predicate"},
        PatchCase{"alarm_watchdog_unknown",
                  R"([{"op": "replace", "path": "/protocol/protective_alarms/media_empty/status_watchdog", "value": "alarm"}])",
                  kP + ".protective_alarms.media_empty: references an unknown watchdog"},
        PatchCase{"alarm_code_uncatalogued",
                  R"([{"op": "replace", "path": "/protocol/protective_alarms/media_empty/diagnostic_code", "value": 18}])",
                  kP + ".protective_alarms.media_empty.diagnostic_code: references an unknown printer diagnostic code"},
        PatchCase{"alarm_without_diagnostics", R"([{"op": "remove", "path": "/protocol/diagnostics"}])",
                  kP + ".protective_alarms.media_empty.diagnostic_code: references an unknown printer diagnostic code"},
        PatchCase{"reset_command_without_reply",
                  R"([{"op": "replace", "path": "/protocol/protective_alarms/media_empty/reset_variants/1/command", "value": "cancel"}])",
                  kP + ".protective_alarms.media_empty.reset_variants[1].command: must reference a command with an exact semantic reply"},
        PatchCase{"reset_nonzero_without_result",
                  R"([{"op": "replace", "path": "/protocol/protective_alarms/media_empty/reset_variants/1/require_nonzero_result", "value": true}])",
                  kP + ".protective_alarms.media_empty.reset_variants[1].require_nonzero_result: requires a declared result record"},
        PatchCase{"reset_value_type_only",
                  R"([{"op": "remove", "path": "/protocol/protective_alarms/media_empty/reset_variants/0/result_record_vid"}])",
                  kP + ".protective_alarms.media_empty.reset_variants[0]: result validation requires both record VID and value type"},
        PatchCase{"reset_selector_twice",
                  R"([{"op": "replace", "path": "/protocol/protective_alarms/media_empty/reset_variants/0/selector_value", "value": 3},
                      {"op": "replace", "path": "/protocol/protective_alarms/media_empty/reset_variants/1/selector_value", "value": 3}])",
                  kP + ".protective_alarms.media_empty.reset_variants: contains a duplicate selector value"},
        PatchCase{"disconnect_with_reply", R"([{"op": "replace", "path": "/protocol/disconnect_command", "value": "probe"}])",
                  kP + ".disconnect_command: PrintExp SoftExit has transport acceptance but no semantic reply"},
        PatchCase{"disconnect_unknown", R"([{"op": "replace", "path": "/protocol/disconnect_command", "value": "exit"}])",
                  kP + ".disconnect_command: references an unknown command"}),
    profile_test::patch_case_name);

// Startup, configuration write and recovery.
INSTANTIATE_TEST_SUITE_P(
    Startup, Protocol,
    ::testing::Values(
        PatchCase{"config_write_not_object", R"([{"op": "replace", "path": "/protocol/config_write", "value": []}])",
                  kP + ".config_write: required object is missing or has the wrong type"},
        PatchCase{"recovery_not_object", R"([{"op": "replace", "path": "/protocol/raster_ack_recovery", "value": 1}])",
                  kP + ".raster_ack_recovery: required object is missing or has the wrong type"},
        PatchCase{"recovery_zeros",
                  R"([{"op": "replace", "path": "/protocol/raster_ack_recovery/maximum_attempts", "value": 0},
                      {"op": "replace", "path": "/protocol/raster_ack_recovery/settle_ms", "value": 0}])",
                  kReads},
        PatchCase{"recovery_wait_zero", R"([{"op": "replace", "path": "/protocol/raster_ack_recovery/disconnect_wait_ms", "value": 0}])",
                  kP + ".raster_ack_recovery.disconnect_wait_ms: integer is out of range"},
        PatchCase{"recovery_algorithm", R"([{"op": "replace", "path": "/protocol/raster_ack_recovery/algorithm", "value": "retry"}])",
                  kP + ".raster_ack_recovery.algorithm: unsupported recovery algorithm"},
        PatchCase{"patch_offset_16", R"([{"op": "replace", "path": "/protocol/config_write/header_patches/1/offset", "value": 16}])",
                  kP + ".config_write.header_patches[1].offset: integer is out of range"},
        PatchCase{"patch_offset_twice", R"([{"op": "replace", "path": "/protocol/config_write/header_patches/1/offset", "value": 4}])",
                  kP + ".config_write.header_patches[1].offset: duplicates a serializer header offset"},
        PatchCase{"header_above_payload", R"([{"op": "replace", "path": "/protocol/config_write/write_blob_header_bytes", "value": 1048577}])",
                  kP + ".config_write.write_blob_header_bytes: integer is out of range"},
        PatchCase{"read_command_without_reply", R"([{"op": "replace", "path": "/protocol/config_write/read_command", "value": "pass_info"}])",
                  kP + ".config_write.read_command: must reference a command with an exact reply tuple"},
        PatchCase{"read_command_unknown", R"([{"op": "replace", "path": "/protocol/config_write/read_command", "value": "read"}])",
                  kP + ".config_write.read_command: must reference a command with an exact reply tuple"},
        PatchCase{"write_command_without_reply", R"([{"op": "replace", "path": "/protocol/config_write/write_command", "value": "cancel"}])",
                  kP + ".config_write.write_command: must reference a command with an exact reply tuple"},
        PatchCase{"required_status_unknown", R"([{"op": "replace", "path": "/protocol/config_write/required_status", "value": "ready"}])",
                  kP + ".config_write.required_status: references an unknown status predicate"},
        PatchCase{"read_vids_collide",
                  R"([{"op": "replace", "path": "/protocol/config_write/read_signature_vids", "value": [10, 11]},
                      {"op": "replace", "path": "/protocol/config_write/read_blob_vid", "value": 11}])",
                  kP + ".config_write: read or write record VIDs are not unique"},
        PatchCase{"write_vids_collide", R"([{"op": "replace", "path": "/protocol/config_write/write_blob_vid", "value": 410}])",
                  kP + ".config_write: read or write record VIDs are not unique"},
        PatchCase{"read_and_write_blob_equal",
                  R"([{"op": "replace", "path": "/protocol/config_write/read_blob_vid", "value": 20},
                      {"op": "replace", "path": "/protocol/config_write/write_blob_vid", "value": 20}])",
                  kReads},
        PatchCase{"ack_u64_max", R"([{"op": "replace", "path": "/protocol/config_write/ack/record_value", "value": 18446744073709551615}])",
                  kReads},
        PatchCase{"ack_minus_one", R"([{"op": "replace", "path": "/protocol/config_write/ack/record_value", "value": -1}])", kReads},
        PatchCase{"only_observed", R"([{"op": "remove", "path": "/protocol/startup/variants/1"}])",
                  kP + ".startup.variants: must define exactly one branch for each probe outcome"},
        PatchCase{"observed_twice", R"([{"op": "replace", "path": "/protocol/startup/variants/1/probe_result", "value": "reply_observed"}])",
                  kP + ".startup.variants[1].probe_result: duplicates a startup probe outcome"},
        PatchCase{"outcome_other", R"([{"op": "replace", "path": "/protocol/startup/variants/1/probe_result", "value": "timeout"}])",
                  kP + ".startup.variants[1].probe_result: expected reply_observed or reply_deferred"},
        PatchCase{"variant_id_twice", R"([{"op": "replace", "path": "/protocol/startup/variants/1/id", "value": "direct"}])",
                  kP + ".startup.variants[1].id: duplicates a startup variant id"},
        PatchCase{"no_fingerprint_step", R"([{"op": "remove", "path": "/protocol/startup/variants/0/steps/0/fingerprint_source"}])",
                  kP + ".startup.variants[0].steps: must contain exactly one fingerprint_source step"},
        PatchCase{"two_fingerprint_steps",
                  R"([{"op": "replace", "path": "/protocol/startup/variants/1/steps/0/wait_reply", "value": true},
                      {"op": "add", "path": "/protocol/startup/variants/1/steps/0/fingerprint_source", "value": true}])",
                  kP + ".startup.variants[1].steps: must contain exactly one fingerprint_source step"},
        PatchCase{"fingerprint_without_wait",
                  R"([{"op": "replace", "path": "/protocol/startup/variants/0/steps/0/wait_reply", "value": false}])",
                  kP + ".startup.variants[0].steps[0].fingerprint_source: requires wait_reply=true"},
        PatchCase{"wait_on_command_without_reply",
                  R"([{"op": "replace", "path": "/protocol/startup/variants/0/steps/0/command", "value": "pass_info"}])",
                  kP + ".startup.variants[0].steps[0].command: wait_reply requires an exact semantic reply tuple"},
        PatchCase{"step_command_unknown", R"([{"op": "replace", "path": "/protocol/startup/variants/0/steps/0/command", "value": "nope"}])",
                  kP + ".startup.variants[0].steps[0].command: references an unknown command"},
        PatchCase{"step_both_correlations",
                  R"([{"op": "add", "path": "/protocol/startup/variants/1/steps/1/correlation", "value": "again"}])",
                  kP + ".startup.variants[1].steps[1]: cannot set correlation and reuse_correlation together"},
        PatchCase{"step_correlation_twice",
                  R"([{"op": "remove", "path": "/protocol/startup/variants/1/steps/1/reuse_correlation"},
                      {"op": "add", "path": "/protocol/startup/variants/1/steps/1/correlation", "value": "hello"}])",
                  kP + ".startup.variants[1].steps[1].correlation: duplicates a startup correlation"},
        PatchCase{"reuse_probe_correlation",
                  R"([{"op": "replace", "path": "/protocol/startup/variants/1/steps/1/reuse_correlation", "value": "probe"}])",
                  kP + ".startup.variants[1].steps[1].reuse_correlation: references a correlation not declared earlier in this variant"},
        PatchCase{"terminal_probe_correlation",
                  R"([{"op": "replace", "path": "/protocol/startup/variants/0/terminal_reply_correlation", "value": "probe"}])",
                  kP + ".startup.variants[0].terminal_reply_correlation: references a correlation not declared by this variant"},
        PatchCase{"step_correlation_as_probe",
                  R"([{"op": "replace", "path": "/protocol/startup/variants/0/steps/0/correlation", "value": "probe"},
                      {"op": "replace", "path": "/protocol/startup/variants/0/terminal_reply_correlation", "value": "probe"}])",
                  kReads},
        PatchCase{"probe_command_unknown_first",
                  R"([{"op": "replace", "path": "/protocol/startup/probe/command", "value": "ping"},
                      {"op": "replace", "path": "/protocol/startup/probe/correlation", "value": 5}])",
                  kP + ".startup.probe.command: references an unknown command"},
        PatchCase{"probe_command_without_reply", R"([{"op": "replace", "path": "/protocol/startup/probe/command", "value": "keep_alive"}])",
                  kP + ".startup.probe.command: requires an exact semantic reply tuple"},
        PatchCase{"probe_watchdog_unknown",
                  R"([{"op": "replace", "path": "/protocol/startup/probe/reply_watchdog", "value": "probe"}])",
                  kP + ".startup.probe.reply_watchdog: references an unknown watchdog"},
        PatchCase{"variants_empty", R"([{"op": "replace", "path": "/protocol/startup/variants", "value": []}])",
                  kP + ".startup.variants: expected a non-empty array"}),
    profile_test::patch_case_name);

// The base job flow's members of the protocol.
INSTANTIATE_TEST_SUITE_P(
    BaseJobFlow, Protocol,
    ::testing::Values(
        PatchCase{"preamble_empty", R"([{"op": "replace", "path": "/protocol/job_start_preamble", "value": []}])",
                  kP + ".job_start_preamble: expected a non-empty command array"},
        PatchCase{"preamble_twice", R"([{"op": "replace", "path": "/protocol/job_start_preamble/1", "value": "prepare_job"}])",
                  kP + ".job_start_preamble[1]: duplicates a preamble command"},
        PatchCase{"preamble_without_reply", R"([{"op": "replace", "path": "/protocol/job_start_preamble/1", "value": "pass_end"}])",
                  kP + ".job_start_preamble[1]: requires an exact semantic reply tuple"},
        PatchCase{"preamble_unknown", R"([{"op": "replace", "path": "/protocol/job_start_preamble/0", "value": "warm_up"}])",
                  kP + ".job_start_preamble[0]: references an unknown command"},
        PatchCase{"cancel_flag_not_bool",
                  R"([{"op": "replace", "path": "/protocol/cancel_terminal_reply_supersedes_outer_acceptance", "value": 0}])",
                  kP + ".cancel_terminal_reply_supersedes_outer_acceptance: expected boolean"}),
    profile_test::patch_case_name);

// The accepted forms follow the C function in skipping leading white space and taking a sign, but
// unlike a bare strtoul call the key must be used up to its end and fit 16 bits.
TEST(ParseVidKey, FollowsA32BitStrtoul) {
  // A minus sign is not refused as such: -0 negates to 0 and is in range. 65535 is the highest
  // VID.
  const std::pair<const char*, int> accepted[] = {{"7", 7}, {" 7", 7}, {"+7", 7}, {"\t\n7", 7}, {"-0", 0}, {"65535", 65535}};
  for (const auto& [key, vid] : accepted) EXPECT_EQ(parse_vid_key(key, "p"), vid) << key;
  // Two texts are told apart. Must be decimal means that no number was obtained, either for want
  // of digits or because the value exceeds 32 bits, as 4294967296 does. Out of range means that a
  // number was obtained but text is left over, as in 12a, or that it is above 65535. -1 belongs to
  // the second group because it wraps to 4294967295 in 32 bits, which is also why that number is
  // refused with the same text.
  const std::pair<const char*, const char*> refused[] = {
      {"7 ", "p: VID key is out of range"},          {"12a", "p: VID key is out of range"},
      {"70000", "p: VID key is out of range"},       {"-1", "p: VID key is out of range"},
      {"4294967295", "p: VID key is out of range"},  {"x1", "p: VID key must be decimal"},
      {"", "p: VID key must be decimal"},            {"99999999999", "p: VID key must be decimal"},
      {"4294967296", "p: VID key must be decimal"},  {"-", "p: VID key must be decimal"},
  };
  for (const auto& row : refused) {
    // The key is streamed on failure because several rows share one text, which alone would not
    // show the row at fault.
    EXPECT_EQ(qelvo_test::error_of([&] { parse_vid_key(row.first, "p"); }), row.second) << row.first;
  }
}

TEST(Protocol, TwoSpellingsOfOneVidKeepTheFirstInByteOrder) {
  // The JSON library keeps object keys sorted by byte, so the order in the patch does not matter.
  // The sorted keys are a space with 8, then 07, then 7.
  const json root = qelvo_test::patched_synthetic_profile(
      R"([{"op": "replace", "path": "/protocol/status_predicates/idle", "value": {"7": 1, "07": 2, " 8": 3}}])");
  const DirectPrintProtocol p = read_protocol(root);
  // 07 is read before 7 and both mean VID 7, so its value 2 stays and the later 1 is dropped
  // without an error. The key with the leading space becomes VID 8 with value 3.
  EXPECT_EQ(p.status_predicates.at("idle").integer_records, (std::map<std::uint16_t, std::int64_t>{{7, 2}, {8, 3}}));
}

// Reads the fixture without a patch. The values here are also the ground the table rows stand on:
// a row that reuses a name or number from the fixture, such as offset 4 or the id direct, loses
// its meaning when the fixture changes.
TEST(Protocol, SyntheticProtocolReadsWhole) {
  const DirectPrintProtocol p = read_protocol(qelvo_test::synthetic_profile_json());
  // A magic is exactly four bytes, written as eight hex digits and kept in text order. The row
  // with 485350 has three bytes and is refused for its length, not padded.
  EXPECT_EQ(p.outer_magic, (std::array<std::uint8_t, 4>{0x48, 0x53, 0x50, 0x31}));
  EXPECT_EQ(p.hspp_magic, (std::array<std::uint8_t, 4>{0x48, 0x53, 0x50, 0x50}));
  // The list must hold at least one prefix, each must fit a byte and none may occur twice; 256 and
  // the pair 5, 5 are refused in the tables.
  EXPECT_EQ(p.inner_message_prefixes, (std::vector<std::uint8_t>{1, 2}));
  // The order is that of the file. A VID may be listed once only, so 7, 7 is refused.
  EXPECT_EQ(p.full_status_vids, (std::vector<std::uint16_t>{100, 101, 102}));
  // Watchdogs are a map from name to milliseconds, and other parts of the section refer to them by
  // these names. A value of 0 is refused, so a watchdog cannot be switched off that way.
  for (const char* name : {"control_poll", "outer_accept", "semantic_reply", "status_transition", "drain", "cancel"}) {
    EXPECT_TRUE(p.watchdogs_ms.contains(name)) << name;
  }
  // print_started and idle are the names the job flow below uses for its start and its completion.
  for (const char* name : {"paused", "resumed", "print_started", "idle"}) EXPECT_TRUE(p.status_predicates.contains(name)) << name;
  // pass_info is the command the tables use where a reply is needed, because it has no reply
  // tuple: naming it as the configuration's read command, or as a startup step that waits, must be
  // refused.
  for (const char* name : {"read_config", "job_start", "pass_info", "pause", "resume"}) EXPECT_TRUE(p.commands.contains(name)) << name;
  // The bounds must lie within 0 to 100 with the minimum truly below the maximum. 100 itself is
  // allowed, while 100.5 and equal bounds of 50 are refused.
  EXPECT_EQ(p.physical_print_progress.maximum_percent, 100.0);
  // Stops the test here if the member is absent, since the next line dereferences it.
  ASSERT_TRUE(p.raster_ack_recovery);
  // The recovery's numbers have different lower limits: maximum_attempts and settle_ms may be 0,
  // but disconnect_wait_ms may not.
  EXPECT_EQ(p.raster_ack_recovery->type6_replay_delay_ms, 10u);
  ASSERT_TRUE(p.diagnostics);
  // An alarm's diagnostic_code has to be one of the catalogue's codes. Code 18 is not among them,
  // and without the diagnostics member no code is known at all, so both rows end in the same text.
  EXPECT_EQ(p.diagnostics->catalog.size(), 3u);
  // This action is recognised by bytes inside a record, which takes two members together: the
  // bytes to find and the VID of the record to search. Removing the bytes alone is refused, and so
  // are empty bytes. An action with nothing but a tuple is refused as well, for lack of an exact
  // matcher.
  EXPECT_EQ(p.panel_actions.at("cancel").contains_hex, (std::vector<std::uint8_t>{0xCA, 0xFE}));
  EXPECT_EQ(p.panel_actions.at("cancel").bytes_record_vid, 111);
  // at() throws when the alarm is missing, which fails the test with no further check. Whatever
  // the alarm names, from its statuses to its watchdog, must be declared elsewhere in the section.
  const DirectPrintProtectiveAlarm& alarm = p.protective_alarms.at("media_empty");
  // Variants are told apart by their selector value, so giving both the value 3 is refused. The
  // assertion protects the two index accesses that follow.
  ASSERT_EQ(alarm.reset_variants.size(), 2u);
  // The VID of the result record and its value type belong together: removing the VID from this
  // variant while the type stays is refused.
  EXPECT_EQ(alarm.reset_variants[0].result_record_vid, 121);
  // A non-zero result can be demanded because this variant declares a result record to look at.
  EXPECT_TRUE(alarm.reset_variants[0].require_nonzero_result);
  // The second variant declares no result, so switching require_nonzero_result on for it is
  // refused.
  EXPECT_FALSE(alarm.reset_variants[1].result_value_type);
  // The rule is the reverse of the one for most referenced commands: this command must have no
  // semantic reply. Naming probe, which has one, is refused, and so is a name that is not
  // declared.
  EXPECT_EQ(p.disconnect_command, "soft_exit");
  ASSERT_TRUE(p.config_write);
  // The configuration's VIDs must be unique within the read records and within the written ones,
  // but not across the two groups: read and write blob may both be 20.
  EXPECT_EQ(p.config_write->header_patches.size(), 2u);
  // 15 is the last offset accepted; 16 is out of range. Offsets may not repeat either, and the
  // first patch sits at 4, so moving this one to 4 is refused.
  EXPECT_EQ(p.config_write->header_patches[1].offset, 15u);
  // There is exactly one variant for each outcome of the probe, reply observed and reply deferred,
  // so two is the only valid size. Removing one, giving both the same outcome or repeating an id
  // is refused.
  ASSERT_EQ(p.startup.variants.size(), 2u);
  // The variants keep the order of the file, where the deferred one is second; the rows that patch
  // variants/1 rely on that.
  EXPECT_EQ(p.startup.variants[1].probe_result, DirectPrintProbeOutcome::reply_deferred);
  // hello is declared by an earlier step of the same variant, which is what makes it reusable
  // here. The probe's correlation does not count as declared: reusing it, or naming it as the
  // terminal reply's correlation, is refused. A step may however declare the name probe for
  // itself, and then it can be referred to. One step cannot both declare and reuse.
  EXPECT_EQ(p.startup.variants[1].steps[1].reuse_correlation, "hello");
  EXPECT_FALSE(p.nozzle_flow);

  // The base job flow: the preamble in file order with no delay, the watchdogs as time-outs,
  // everything else as in a default flow.
  EXPECT_EQ(p.job_start_preamble, (std::vector<std::string>{"prepare_job", "hello"}));
  const DirectPrintJobFlow& flow = p.job_flow;
  // Each preamble name becomes one step of the flow. The list may not be empty or repeat a
  // command, and each command must have a reply tuple.
  ASSERT_EQ(flow.preamble.size(), 2u);
  EXPECT_EQ(flow.preamble[0].command, "prepare_job");
  EXPECT_EQ(flow.preamble[1].command, "hello");
  // The preamble is a plain list of names with no place for a delay, so the steps get 0.
  EXPECT_EQ(flow.preamble[1].post_reply_delay_ms, 0u);
  // The flow takes the print as started when a status predicate matches, and the next line gives
  // its name.
  EXPECT_EQ(flow.start_boundary, DirectPrintStartBoundary::status_predicate);
  EXPECT_EQ(flow.start_status_predicate, "print_started");
  EXPECT_EQ(flow.completion_status_predicate, "idle");
  EXPECT_EQ(flow.pause_command, "pause");
  EXPECT_EQ(flow.resume_command, "resume");
  // A terminal reply is awaited, and the tuple compared at the end of this test is the one that
  // counts as that reply.
  EXPECT_TRUE(flow.terminal_reply_required);
  // The value comes from a member of the same name in the section, which must be a real boolean;
  // the number 0 is refused.
  EXPECT_FALSE(flow.cancel_terminal_reply_supersedes_outer_acceptance);
  // The three time-outs come from watchdogs. Their values differ, 30000, 20000 and 10000, so two
  // of them being exchanged would show.
  EXPECT_EQ(flow.start_status_timeout_ms, 30000u);
  EXPECT_EQ(flow.completion_status_timeout_ms, 20000u);
  EXPECT_EQ(flow.cancel_completion_timeout_ms, 10000u);
  // The base flow has no cancel steps after the section is read, just as in a default flow.
  EXPECT_TRUE(flow.cancel_steps.empty());
  // The numbers stand in the order type, group, value.
  EXPECT_EQ(p.job_terminal_reply_tuple, (DirectPrintSemanticTuple{20, 3, 1}));
}

TEST(Protocol, OptionalMembersMayBeAbsent) {
  // The alarms have to go together with the diagnostics. If they stayed, their diagnostic_code
  // would no longer be found in a catalogue, and the section would be refused, as the row
  // alarm_without_diagnostics shows.
  const json root = qelvo_test::patched_synthetic_profile(R"([
      {"op": "remove", "path": "/protocol/protective_alarms"}, {"op": "remove", "path": "/protocol/disconnect_command"},
      {"op": "remove", "path": "/protocol/diagnostics"}, {"op": "remove", "path": "/protocol/raster_ack_recovery"},
      {"op": "remove", "path": "/protocol/config_write"}])");
  const DirectPrintProtocol p = read_protocol(root);
  // An absent map reads as an empty one, while the absent single members below stay unset. Absent
  // is not the same as malformed: a config_write that is an array, or a recovery that is a number,
  // is still refused.
  EXPECT_TRUE(p.protective_alarms.empty());
  EXPECT_FALSE(p.disconnect_command);
  EXPECT_FALSE(p.diagnostics);
  EXPECT_FALSE(p.raster_ack_recovery);
  EXPECT_FALSE(p.config_write);
}

// The base flow always needs these three watchdogs, whatever else the profile contains. Each is
// removed in a round of its own, so the test shows that none can stand in for another.
TEST(Protocol, AMissingJobFlowWatchdogIsTheContainersOwnError) {
  // Kept as designed: not a profile read error; the loader reports its text.
  for (const char* name : {"status_transition", "drain", "cancel"}) {
    // The alarm's status_watchdog is first pointed at semantic_reply, which stays in place.
    // Otherwise removing the watchdog the alarm names would be refused earlier, with the alarm's
    // own text about an unknown watchdog, and the job flow would not be reached. The name
    // completes the path of the second operation, and the last piece closes the JSON.
    const json root = qelvo_test::patched_synthetic_profile(
        std::string(R"([{"op": "replace", "path": "/protocol/protective_alarms/media_empty/status_watchdog",
                          "value": "semantic_reply"},
                         {"op": "remove", "path": "/protocol/watchdogs_ms/)") +
        name + "\"}]");
    // The type is checked and not the text, because the wording belongs to the standard library.
    // The patch is applied outside this expectation, and the JSON library's own out_of_range is
    // not derived from the standard one, so a patch that fails to apply cannot satisfy it.
    EXPECT_THROW(read_protocol(root), std::out_of_range) << name;
  }
}

}  // namespace
