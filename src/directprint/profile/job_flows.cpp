/*
 * Turns the JSON sections for a print job and a nozzle-check job into flow structs, giving up at
 * the first value that breaks a rule. Both flow parsers check the key set first, then read the
 * members one by one, extending the section's path by the key so that an error names the exact
 * spot. They share the timed-command reader, and a flow is returned once its whole section has
 * passed.
 */
#include "directprint/profile/job_flows.h"

#include <nlohmann/json.hpp>

#include "directprint/profile/profile_readers.h"

namespace ryn::direct_print {

using nlohmann::json;

namespace {

// The cast loses nothing because callers pass a maximum of 600000 or less. A missing key makes
// json::at throw the library's own exception instead of a profile error, so require_known_keys has
// to run on the object first.
std::uint32_t read_u32(const json& object, const std::string& base, std::string_view key, std::int64_t minimum,
                       std::uint64_t maximum) {
  return static_cast<std::uint32_t>(read_bounded_integer(object.at(key), member_path(base, key), minimum, maximum));
}

}  // namespace

std::vector<DirectPrintTimedCommand> parse_timed_command_list(const json& value, const std::string& path) {
  if (!value.is_array() || value.empty()) raise_profile_error(path, "expected a non-empty array");
  std::vector<DirectPrintTimedCommand> list;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const std::string e = element_path(path, i);
    // Must precede the at() calls below, which count on an object holding both keys.
    require_known_keys(value[i], {"command", "post_reply_delay_ms"}, {}, e);
    DirectPrintTimedCommand entry;
    entry.command = read_string(value[i].at("command"), e + ".command", false);
    entry.post_reply_delay_ms = read_u32(value[i], e, "post_reply_delay_ms", 0, 60000);
    list.push_back(std::move(entry));
  }
  return list;
}

DirectPrintJobFlow parse_job_flow(const json& value, const std::string& path) {
  require_known_keys(value,
                     {"preamble", "start_boundary", "start_status_predicate", "start_requires_fresh_status",
                      "start_status_timeout_ms", "start_post_status_delay_ms", "pass_end_pre_delay_ms",
                      "terminal_reply_required", "cancel_terminal_reply_supersedes_outer_acceptance",
                      "completion_status_predicate", "completion_status_timeout_ms", "pause_command", "resume_command",
                      "cancel_steps", "cancel_completion_timeout_ms"},
                     {}, path);
  DirectPrintJobFlow flow;
  flow.preamble = parse_timed_command_list(value.at("preamble"), path + ".preamble");
  // The text is matched exactly, case included. A new boundary needs a branch here as well as an
  // enum value.
  const std::string boundary = read_string(value.at("start_boundary"), path + ".start_boundary", false);
  if (boundary == "status_predicate") {
    flow.start_boundary = DirectPrintStartBoundary::status_predicate;
  } else if (boundary == "outer_acceptance") {
    flow.start_boundary = DirectPrintStartBoundary::outer_acceptance;
  } else {
    raise_profile_error(path + ".start_boundary", "expected status_predicate or outer_acceptance");
  }
  // Required and non-empty for both boundaries, even when start_boundary is outer_acceptance.
  flow.start_status_predicate = read_string(value.at("start_status_predicate"), path + ".start_status_predicate", false);
  flow.start_requires_fresh_status =
      read_bool(value.at("start_requires_fresh_status"), path + ".start_requires_fresh_status");
  // Timeouts start at 1, so 0 cannot be used to mean "no limit"; the two delays below do accept 0.
  flow.start_status_timeout_ms = read_u32(value, path, "start_status_timeout_ms", 1, 600000);
  flow.start_post_status_delay_ms = read_u32(value, path, "start_post_status_delay_ms", 0, 60000);
  flow.pass_end_pre_delay_ms = read_u32(value, path, "pass_end_pre_delay_ms", 0, 60000);
  flow.terminal_reply_required = read_bool(value.at("terminal_reply_required"), path + ".terminal_reply_required");
  const std::string supersedes_path = path + ".cancel_terminal_reply_supersedes_outer_acceptance";
  flow.cancel_terminal_reply_supersedes_outer_acceptance =
      read_bool(value.at("cancel_terminal_reply_supersedes_outer_acceptance"), supersedes_path);
  // Both flags have been read by now, so the test sees the file's values and not the struct's
  // default of terminal_reply_required = true.
  if (flow.cancel_terminal_reply_supersedes_outer_acceptance && !flow.terminal_reply_required) {
    raise_profile_error(supersedes_path, "requires terminal_reply_required=true");
  }
  flow.completion_status_predicate =
      read_string(value.at("completion_status_predicate"), path + ".completion_status_predicate", false);
  flow.completion_status_timeout_ms = read_u32(value, path, "completion_status_timeout_ms", 1, 600000);
  flow.pause_command = read_string(value.at("pause_command"), path + ".pause_command", false);
  flow.resume_command = read_string(value.at("resume_command"), path + ".resume_command", false);
  const std::string steps_path = path + ".cancel_steps";
  const json& steps = value.at("cancel_steps");
  // Unlike the preamble, this list may be empty; the flow then has no cancel steps.
  if (!steps.is_array()) raise_profile_error(steps_path, "expected an array");
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const std::string k = element_path(steps_path, i);
    require_known_keys(steps[i], {"command", "offset_ms"}, {}, k);
    DirectPrintCancelStep step;
    step.command = read_string(steps[i].at("command"), k + ".command", false);
    step.offset_ms = read_u32(steps[i], k, "offset_ms", 0, 600000);
    // The first step may have any offset in range, and each later one must exceed its predecessor.
    // Offsets 0, 250, 400 pass, while 0, 250, 250 fail at the third step, so file order is also
    // time order and no two steps share an offset.
    if (!flow.cancel_steps.empty() && step.offset_ms <= flow.cancel_steps.back().offset_ms) {
      raise_profile_error(k + ".offset_ms", "must be strictly increasing");
    }
    flow.cancel_steps.push_back(std::move(step));
  }
  // Still required, and at least 1, when cancel_steps is empty.
  flow.cancel_completion_timeout_ms = read_u32(value, path, "cancel_completion_timeout_ms", 1, 600000);
  return flow;
}

DirectPrintNozzleFlow parse_nozzle_flow(const json& value, const std::string& path) {
  require_known_keys(value, {"preamble", "postamble", "completion_after_postamble"}, {}, path);
  DirectPrintNozzleFlow flow;
  // Both lists go through the non-empty check, so a nozzle flow has at least one command before
  // and one after the job.
  flow.preamble = parse_timed_command_list(value.at("preamble"), path + ".preamble");
  flow.postamble = parse_timed_command_list(value.at("postamble"), path + ".postamble");
  flow.completion_after_postamble =
      read_bool(value.at("completion_after_postamble"), path + ".completion_after_postamble");
  return flow;
}

}  // namespace ryn::direct_print
