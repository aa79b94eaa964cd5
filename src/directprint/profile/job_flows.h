#pragma once

// How a print job and a nozzle-check job are framed on the wire: the commands around them,
// what marks their start and completion, and how they are paused, resumed and cancelled.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace ryn::direct_print {

// A command and the pause after its reply.
struct DirectPrintTimedCommand {
  std::string command;
  std::uint32_t post_reply_delay_ms = 0;  // 0 to 60000
};

struct DirectPrintCancelStep {
  std::string command;
  std::uint32_t offset_ms = 0;  // 0 to 600000, strictly increasing within a flow
};

enum class DirectPrintStartBoundary : std::int32_t {
  status_predicate = 0,
  outer_acceptance = 1,
};

// Default values are those of a profile before it is read; a flow read from a file holds the
// file's values within their bounds.
struct DirectPrintJobFlow {
  std::vector<DirectPrintTimedCommand> preamble;
  DirectPrintStartBoundary start_boundary = DirectPrintStartBoundary::status_predicate;
  std::string start_status_predicate = "print_started";
  bool start_requires_fresh_status = false;
  std::uint32_t start_status_timeout_ms = 0;
  std::uint32_t start_post_status_delay_ms = 0;
  std::uint32_t pass_end_pre_delay_ms = 0;
  bool terminal_reply_required = true;
  bool cancel_terminal_reply_supersedes_outer_acceptance = false;  // implies terminal_reply_required
  std::string completion_status_predicate = "idle";
  std::uint32_t completion_status_timeout_ms = 0;
  std::string pause_command = "pause";
  std::string resume_command = "resume";
  std::vector<DirectPrintCancelStep> cancel_steps;
  std::uint32_t cancel_completion_timeout_ms = 0;
};

struct DirectPrintNozzleFlow {
  std::vector<DirectPrintTimedCommand> preamble;
  std::vector<DirectPrintTimedCommand> postamble;
  bool completion_after_postamble = false;
};

// A non-empty list in file order; names may repeat.
std::vector<DirectPrintTimedCommand> parse_timed_command_list(const nlohmann::json& value, const std::string& path);
DirectPrintJobFlow parse_job_flow(const nlohmann::json& value, const std::string& path);
DirectPrintNozzleFlow parse_nozzle_flow(const nlohmann::json& value, const std::string& path);

}  // namespace ryn::direct_print
