#pragma once

// Job encoding: record templates turned into typed VID records, and the inner messages of the
// profile's commands built from them. The job_start, pass_info and PassEnd builders fill a
// DirectPrintRecordSources from the job plan and call encode_profile_command.

#include <cstdint>
#include <string>
#include <vector>

#include "directprint/config/config_read.h"
#include "directprint/config/job_plan.h"
#include "directprint/profile/direct_print_profile.h"
#include "directprint/profile/setting_values.h"
#include "directprint/protocol/hoson_codec.h"

namespace ryn::direct_print {

struct DirectPrintRecordSources {
  std::int64_t pass_count = 0;
  std::int64_t pass_index = 0;
  std::int64_t payload_len = 0;
  std::int64_t fire_start = 0;
  std::int64_t fire_len = 0;
  std::int64_t left_pos = 0;
  std::int64_t right_pos = 0;
  std::int64_t direction = 0;
  std::int64_t start_direction = 0;
  std::int64_t print_speed = 0;
  std::int64_t print_direction = 0;
  std::int64_t eclosion_mode = 0;
  std::int64_t fire_dpi = 0;
  std::int64_t job_start_x_margin = 0;
  double total_feed_mm = 0.0;
  double width_mm = 0.0;
  double height_mm = 0.0;
  double y_step_mm = 0.0;
  std::string file_name;
  std::string job_uuid;
  std::vector<float> direction_pattern;
};

ConfigResult<HosonRecord> resolve_record_template(const DirectPrintRecordTemplate& record, const DirectPrintRecordSources& sources);

// The inner message of `command` (a name in the profile's protocol.commands) with the records of
// `templates`, or empty bytes and the first failing template's message in `error`.
HosonBytes encode_profile_command(const DirectPrintProfile& profile, const std::string& command, std::uint32_t inner_command_id,
                                  const std::vector<DirectPrintRecordTemplate>& templates,
                                  const DirectPrintRecordSources& sources, std::string& error);

// The name sent as `file_name`: the ready file's last path component when it is ASCII (bytes
// 1..127) and at most 64 bytes, else "QELVO-" + the first 32 hex digits of its SHA-256 + ".PRN".
std::string build_job_name(const std::string& file_name);

// The JobStart eclosion value: the `wire_value` metadata of the chosen `eclosion_mode` choice,
// rounded half away from zero; 0 when the profile declares no such setting or choice value.
std::int64_t eclosion_wire_value(const DirectPrintSettingValues& settings);

// The pass_info Y step in mm: 0 for the last pass; otherwise 25.4 / y_dpi x d, d being the source
// advance less the adjust rows on every adjust_every-th pass.
double pass_y_step_mm(std::int32_t ready_file_y_dpi, std::int32_t source_advance, std::int32_t adjust_every,
                      std::int32_t adjust_rows, std::int64_t pass_index, std::int64_t pass_count);

// The three job commands of a plan: inner message bytes, or empty bytes and the reason in `error`.
// The caller takes a fresh inner command id for each; `job_uuid` is the print's version-4 UUID text.
HosonBytes build_job_start_command(const DirectPrintJobPlan& plan, std::uint32_t inner_command_id, const std::string& job_uuid,
                                   std::string& error);
HosonBytes build_pass_info_command(const DirectPrintJobPlan& plan, std::uint32_t pass_index, std::uint32_t inner_command_id,
                                   std::string& error);
HosonBytes build_pass_end_command(const DirectPrintJobPlan& plan, std::uint32_t inner_command_id, std::string& error);

}  // namespace ryn::direct_print
