#pragma once

// Job encoding: carriage motion as the controller's motion function computes it from the live
// X-motion geometry, the job's width and the X-margin setting: the JobStart X margin, each pass's
// fire start and carriage end positions, and the printable-zone check against the positive
// run-length limit.

#include <cstdint>
#include <optional>
#include <string>

#include "directprint/config/live_graph.h"
#include "directprint/profile/setting_values.h"

namespace ryn::direct_print {

struct PassMotion {
  std::int64_t fire_start = 0;
  std::int64_t left_pos = 0;
  std::int64_t right_pos = 0;
};

std::optional<double> x_acceleration_for_width(const LivePrintExpGraph& geometry, double width_mm);
ConfigResult<std::int64_t> plan_job_start_x_margin(const DirectPrintProfile& profile, const DirectPrintSettingValues& settings,
                                                   const LivePrintExpGraph& geometry, double width_mm);
ConfigResult<PassMotion> plan_pass_info_motion(const DirectPrintProfile& profile, const DirectPrintSettingValues& settings,
                                               const LivePrintExpGraph& geometry, double width_mm, std::uint32_t fire_len,
                                               std::int32_t direction);
// Empty when the pass fits; otherwise the reason.
std::optional<std::string> check_printable_x_zone(const LivePrintExpGraph& geometry, const PassMotion& motion);

}  // namespace ryn::direct_print
