#include "directprint/profile/wire_dialects.h"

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

const std::string kD0 = "profile.wire_protocol_dialects[0]";
const std::string kD1 = "profile.wire_protocol_dialects[1]";
const std::string kJ = kD1 + ".job_flow";

std::vector<DirectPrintWireDialect> read_dialects(const json& root) {
  const DirectPrintProtocol protocol = parse_direct_print_protocol(root, qelvo_test::synthetic_profile_path());
  return parse_wire_protocol_dialects(root, protocol);
}

class WireDialects : public ::testing::TestWithParam<PatchCase> {};

TEST_P(WireDialects, PatchedSyntheticProfile) {
  const json root = qelvo_test::patched_synthetic_profile(GetParam().patch);
  EXPECT_EQ(qelvo_test::error_of([&] { read_dialects(root); }, kReads), GetParam().expected);
}

#define D0 "/wire_protocol_dialects/0"
#define D1 "/wire_protocol_dialects/1"

INSTANTIATE_TEST_SUITE_P(
    Dialects, WireDialects,
    ::testing::Values(
        PatchCase{"list_empty", R"([{"op": "replace", "path": "/wire_protocol_dialects", "value": []}])",
                  "profile.wire_protocol_dialects: expected a non-empty wire-dialect array"},
        PatchCase{"inherited_with_list",
                  R"([{"op": "add", "path": ")" D0 R"(/pass_end_records", "value": [{"vid": 1, "type": "int32", "source": "pass_count"}]}])",
                  kD0 + ": an inherited wire dialect cannot override individual record lists"},
        PatchCase{"explicit_with_two_lists",
                  R"([{"op": "remove", "path": ")" D1 R"(/pass_end_records"},
                      {"op": "replace", "path": ")" D1 R"(/pass_info_records", "value": []}])",
                  kD1 + ": an explicit wire dialect requires all three record lists"},
        PatchCase{"explicit_list_malformed", R"([{"op": "replace", "path": ")" D1 R"(/pass_info_records/0/vid", "value": 62}])",
                  kD1 + ".pass_info_records: duplicate VID"},
        PatchCase{"overrides_empty", R"([{"op": "replace", "path": ")" D1 R"(/record_source_overrides", "value": {}}])",
                  kD1 + ".record_source_overrides: expected at least one record-list override"},
        PatchCase{"overrides_job_end",
                  R"([{"op": "add", "path": ")" D1 R"(/record_source_overrides/job_end", "value": []}])",
                  kD1 + ".record_source_overrides.job_end: unknown key"},
        PatchCase{"overrides_vid_twice",
                  R"([{"op": "replace", "path": ")" D1 R"(/record_source_overrides/pass_info/0/vid", "value": 12},
                      {"op": "replace", "path": ")" D1 R"(/record_source_overrides/pass_info/1/vid", "value": 12}])",
                  kD1 + ".record_source_overrides.pass_info: contains a duplicate VID"},
        PatchCase{"overrides_source_other",
                  R"([{"op": "replace", "path": ")" D1 R"(/record_source_overrides/job_start/0/source", "value": "pass_count"}])",
                  kD1 + ".record_source_overrides.job_start[0].source: expected a supported live PrintExp source"},
        PatchCase{"overrides_list_empty", R"([{"op": "replace", "path": ")" D1 R"(/record_source_overrides/pass_info", "value": []}])",
                  kD1 + ".record_source_overrides.pass_info: expected a non-empty array"},
        PatchCase{"algorithms_twice", R"([{"op": "replace", "path": ")" D1 R"(/match/harddata_fill_algorithms", "value": [3, 3]}])",
                  kD1 + ".match.harddata_fill_algorithms: contains a duplicate algorithm"},
        PatchCase{"algorithm_zero", R"([{"op": "replace", "path": ")" D1 R"(/match/harddata_fill_algorithms", "value": [0]}])", kReads},
        PatchCase{"algorithm_negative", R"([{"op": "replace", "path": ")" D1 R"(/match/harddata_fill_algorithms", "value": [-1]}])",
                  kD1 + ".match.harddata_fill_algorithms[0]: integer is out of range"},
        PatchCase{"required_and_forbidden",
                  R"([{"op": "add", "path": ")" D1 R"(/match/forbidden_config_field_names/-", "value": "PassCycles"}])",
                  kD1 + ".match: contains a repeated required/forbidden XPV name"},
        PatchCase{"forbidden_twice",
                  R"([{"op": "add", "path": ")" D1 R"(/match/forbidden_config_field_names/-", "value": "LegacyMode"}])",
                  kD1 + ".match: contains a repeated required/forbidden XPV name"},
        PatchCase{"required_twice",
                  R"([{"op": "replace", "path": ")" D1 R"(/match/required_config_fields/1/name", "value": "LiveModeIndex"}])",
                  kD1 + ".match.required_config_fields: contains a duplicate XPV name"},
        PatchCase{"variant_ids_twice",
                  R"([{"op": "replace", "path": ")" D1 R"(/match/startup_variant_ids", "value": ["direct", "direct"]}])",
                  kD1 + ".match.startup_variant_ids: contains a duplicate startup variant"},
        PatchCase{"direction_pattern_other",
                  R"([{"op": "replace", "path": ")" D1 R"(/direction_pattern_algorithm", "value": "printexp-x-modulus-v2"}])",
                  kD1 + ".direction_pattern_algorithm: expected the extracted PrintModule direction-pattern algorithm"},
        PatchCase{"traversal_other", R"([{"op": "replace", "path": ")" D0 R"(/harddata_x_traversal", "value": "forward"}])",
                  kD0 + ".harddata_x_traversal: expected an extracted PrintExp HardDataFill traversal"},
        PatchCase{"reversal_not_bool", R"([{"op": "replace", "path": ")" D0 R"(/harddata_live_provider_reversal", "value": 1}])",
                  kD0 + ".harddata_live_provider_reversal: expected boolean"},
        PatchCase{"id_twice", R"([{"op": "replace", "path": ")" D1 R"(/id", "value": "base"}])",
                  kD1 + ".id: duplicate wire-dialect id"},
        PatchCase{"id_twice_second_malformed",
                  R"([{"op": "replace", "path": ")" D1 R"(/id", "value": "base"},
                      {"op": "remove", "path": ")" D1 R"(/pass_end_records/0/source"}])",
                  kD1 + ".pass_end_records[0].source: required key is missing"},
        PatchCase{"variant_unknown", R"([{"op": "replace", "path": ")" D0 R"(/match/startup_variant_ids/0", "value": "legacy"}])",
                  kD0 + ".match.startup_variant_ids: references an unknown startup variant"},
        // `match` is one of the dialect's required keys, so a missing one is reported by the key check.
        PatchCase{"match_missing", R"([{"op": "remove", "path": ")" D0 R"(/match"}])",
                  kD0 + ".match: required key is missing"},
        PatchCase{"match_not_object", R"([{"op": "replace", "path": ")" D0 R"(/match", "value": []}])",
                  kD0 + ".match: required object is missing or has the wrong type"},
        PatchCase{"flow_without_cancel_steps", R"([{"op": "replace", "path": ")" D1 R"(/job_flow/cancel_steps", "value": []}])", kReads},
        PatchCase{"flow_pause_without_reply", R"([{"op": "replace", "path": ")" D1 R"(/job_flow/pause_command", "value": "cancel"}])",
                  kReads},
        PatchCase{"flow_preamble_without_reply",
                  R"([{"op": "replace", "path": ")" D1 R"(/job_flow/preamble/1/command", "value": "pass_info"}])",
                  kJ + ".preamble[1].command: requires an exact semantic reply tuple"},
        PatchCase{"flow_preamble_unknown", R"([{"op": "replace", "path": ")" D1 R"(/job_flow/preamble/0/command", "value": "warm_up"}])",
                  kJ + ".preamble[0].command: references an unknown command"},
        PatchCase{"flow_start_predicate_unknown",
                  R"([{"op": "replace", "path": ")" D1 R"(/job_flow/start_status_predicate", "value": "running"}])",
                  kJ + ".start_status_predicate: references an unknown status predicate"},
        PatchCase{"flow_completion_predicate_unknown",
                  R"([{"op": "replace", "path": ")" D1 R"(/job_flow/completion_status_predicate", "value": "done"}])",
                  kJ + ".completion_status_predicate: references an unknown status predicate"},
        PatchCase{"flow_resume_unknown", R"([{"op": "replace", "path": ")" D1 R"(/job_flow/resume_command", "value": "go"}])",
                  kJ + ".resume_command: references an unknown command"},
        PatchCase{"flow_cancel_step_unknown",
                  R"([{"op": "replace", "path": ")" D1 R"(/job_flow/cancel_steps/1/command", "value": "abort"}])",
                  kJ + ".cancel_steps[1].command: references an unknown command"},
        PatchCase{"nozzle_postamble_without_reply",
                  R"([{"op": "replace", "path": ")" D1 R"(/nozzle_flow/postamble/0/command", "value": "keep_alive"}])",
                  kD1 + ".nozzle_flow.postamble[0].command: requires an exact semantic reply tuple"},
        PatchCase{"nozzle_preamble_unknown",
                  R"([{"op": "replace", "path": ")" D1 R"(/nozzle_flow/preamble/0/command", "value": "purge"}])",
                  kD1 + ".nozzle_flow.preamble[0].command: references an unknown command"},
        PatchCase{"completion_after_postamble_without_flow", R"([{"op": "remove", "path": ")" D1 R"(/job_flow"}])",
                  kD1 + ".nozzle_flow.completion_after_postamble: requires a terminal-reply-free dialect job flow"},
        PatchCase{"completion_after_postamble_with_terminal_reply",
                  R"([{"op": "replace", "path": ")" D1 R"(/job_flow/terminal_reply_required", "value": true}])",
                  kD1 + ".nozzle_flow.completion_after_postamble: requires a terminal-reply-free dialect job flow"}),
    profile_test::patch_case_name);

// The flow readers themselves, on the extended dialect's flows.
INSTANTIATE_TEST_SUITE_P(
    Flows, WireDialects,
    ::testing::Values(
        PatchCase{"cancel_steps_object", R"([{"op": "replace", "path": ")" D1 R"(/job_flow/cancel_steps", "value": {}}])",
                  kJ + ".cancel_steps: expected an array"},
        PatchCase{"cancel_offsets_repeat",
                  R"([{"op": "replace", "path": ")" D1 R"(/job_flow/cancel_steps", "value": [
                       {"command": "cancel", "offset_ms": 0}, {"command": "cancel", "offset_ms": 100},
                       {"command": "cancel", "offset_ms": 100}]}])",
                  kJ + ".cancel_steps[2].offset_ms: must be strictly increasing"},
        PatchCase{"cancel_offsets_rise",
                  R"([{"op": "replace", "path": ")" D1 R"(/job_flow/cancel_steps", "value": [
                       {"command": "cancel", "offset_ms": 0}, {"command": "cancel", "offset_ms": 1},
                       {"command": "cancel", "offset_ms": 600000}]}])",
                  kReads},
        PatchCase{"cancel_single_at_zero",
                  R"([{"op": "replace", "path": ")" D1 R"(/job_flow/cancel_steps", "value": [{"command": "cancel", "offset_ms": 0}]}])",
                  kReads},
        PatchCase{"cancel_offset_above", R"([{"op": "replace", "path": ")" D1 R"(/job_flow/cancel_steps/1/offset_ms", "value": 600001}])",
                  kJ + ".cancel_steps[1].offset_ms: integer is out of range"},
        PatchCase{"boundary_status", R"([{"op": "replace", "path": ")" D1 R"(/job_flow/start_boundary", "value": "status"}])",
                  kJ + ".start_boundary: expected status_predicate or outer_acceptance"},
        PatchCase{"supersedes_without_terminal",
                  R"([{"op": "replace", "path": ")" D1 R"(/job_flow/cancel_terminal_reply_supersedes_outer_acceptance", "value": true}])",
                  kJ + ".cancel_terminal_reply_supersedes_outer_acceptance: requires terminal_reply_required=true"},
        PatchCase{"supersedes_with_terminal",
                  R"([{"op": "replace", "path": ")" D1 R"(/job_flow/cancel_terminal_reply_supersedes_outer_acceptance", "value": true},
                      {"op": "replace", "path": ")" D1 R"(/job_flow/terminal_reply_required", "value": true},
                      {"op": "replace", "path": ")" D1 R"(/nozzle_flow/completion_after_postamble", "value": false}])",
                  kReads},
        PatchCase{"terminal_without_supersedes",
                  R"([{"op": "replace", "path": ")" D1 R"(/job_flow/terminal_reply_required", "value": true},
                      {"op": "replace", "path": ")" D1 R"(/nozzle_flow/completion_after_postamble", "value": false}])",
                  kReads},
        PatchCase{"start_timeout_zero", R"([{"op": "replace", "path": ")" D1 R"(/job_flow/start_status_timeout_ms", "value": 0}])",
                  kJ + ".start_status_timeout_ms: integer is out of range"},
        PatchCase{"post_status_delay_zero",
                  R"([{"op": "replace", "path": ")" D1 R"(/job_flow/start_post_status_delay_ms", "value": 0}])", kReads},
        PatchCase{"preamble_without_delay", R"([{"op": "remove", "path": ")" D1 R"(/job_flow/preamble/1/post_reply_delay_ms"}])",
                  kJ + ".preamble[1].post_reply_delay_ms: required key is missing"},
        PatchCase{"flow_unknown_key", R"([{"op": "add", "path": ")" D1 R"(/job_flow/pass_start_delay_ms", "value": 0}])",
                  kJ + ".pass_start_delay_ms: unknown key"},
        PatchCase{"nozzle_postamble_empty", R"([{"op": "replace", "path": ")" D1 R"(/nozzle_flow/postamble", "value": []}])",
                  kD1 + ".nozzle_flow.postamble: expected a non-empty array"},
        PatchCase{"nozzle_completion_number",
                  R"([{"op": "replace", "path": ")" D1 R"(/nozzle_flow/completion_after_postamble", "value": 1}])",
                  kD1 + ".nozzle_flow.completion_after_postamble: expected boolean"}),
    profile_test::patch_case_name);

TEST(WireDialects, SyntheticDialectsReadInFileOrder) {
  const std::vector<DirectPrintWireDialect> dialects = read_dialects(qelvo_test::synthetic_profile_json());
  ASSERT_EQ(dialects.size(), 2u);
  const DirectPrintWireDialect& base = dialects[0];
  EXPECT_EQ(base.id, "base");
  EXPECT_TRUE(base.inherit_base_records);
  EXPECT_TRUE(base.job_start_records.empty());
  EXPECT_TRUE(base.pass_info_records.empty());
  EXPECT_TRUE(base.pass_end_records.empty());
  EXPECT_FALSE(base.job_flow);
  EXPECT_FALSE(base.nozzle_flow);
  EXPECT_TRUE(base.direction_pattern_algorithm.empty());

  const DirectPrintWireDialect& ext = dialects[1];
  EXPECT_EQ(ext.outer_accept_timeout_ms, 8000u);
  EXPECT_EQ(ext.harddata_x_traversal, DirectPrintHarddataTraversal::direction0_forward_direction1_reverse);
  EXPECT_EQ(ext.match.startup_variant_ids, (std::vector<std::string>{"direct", "deferred"}));
  EXPECT_EQ(ext.match.harddata_fill_algorithms, (std::vector<std::int32_t>{2, 1}));
  ASSERT_EQ(ext.match.required_config_fields.size(), 2u);
  EXPECT_EQ(ext.match.required_config_fields[1].count, 8u);
  EXPECT_EQ(ext.match.forbidden_config_field_names, std::vector<std::string>{"LegacyMode"});
  EXPECT_EQ(ext.direction_pattern_algorithm, "printexp-normalized-x-modulus-v1");
  ASSERT_TRUE(ext.job_flow);
  EXPECT_EQ(ext.job_flow->start_boundary, DirectPrintStartBoundary::outer_acceptance);
  ASSERT_EQ(ext.job_flow->preamble.size(), 2u);  // one command twice in a dialect preamble
  EXPECT_EQ(ext.job_flow->preamble[0].post_reply_delay_ms, 100u);
  EXPECT_FALSE(ext.job_flow->terminal_reply_required);
  ASSERT_EQ(ext.job_flow->cancel_steps.size(), 2u);
  EXPECT_EQ(ext.job_flow->cancel_steps[1].offset_ms, 500u);
  ASSERT_TRUE(ext.nozzle_flow);
  EXPECT_TRUE(ext.nozzle_flow->completion_after_postamble);
  EXPECT_EQ(ext.nozzle_flow->postamble[0].command, "nozzle_finish");
  ASSERT_EQ(ext.job_start_overrides.size(), 1u);
  EXPECT_EQ(ext.job_start_overrides[0].source, "live_print_mode_index");
  ASSERT_EQ(ext.pass_info_overrides.size(), 2u);
  EXPECT_EQ(ext.pass_info_overrides[1].vid, 62);
  EXPECT_TRUE(ext.pass_end_overrides.empty());
  EXPECT_EQ(ext.job_start_records.size(), 2u);
  EXPECT_EQ(ext.pass_info_records.size(), 3u);
  EXPECT_EQ(ext.pass_end_records.size(), 1u);
}

}  // namespace
