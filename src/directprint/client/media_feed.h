#pragma once

// The media feed: the printer's MotorRun command built from the profile's exact contract and the
// live motor geometry, its stop/pause/resume control messages and the reading of its completion
// result.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "directprint/config/live_graph.h"
#include "directprint/profile/direct_print_profile.h"

namespace ryn::direct_print {

struct MediaFeedMotorRun {
  std::vector<std::uint8_t> payload;  // the inner message
  std::uint32_t command_id = 0;
  std::uint64_t motion_ms = 0;
  std::uint64_t completion_timeout_ms = 0;
  std::string error;  // set exactly when payload is empty
};

MediaFeedMotorRun run_media_feed(const DirectPrintProfile& profile, const MediaFeedCalibration& calibration,
                                 double distance_m, double speed_m_per_hour, std::uint32_t command_id);

// Header of the tuple, the id and no records; empty (with the reason) on failure.
std::vector<std::uint8_t> build_media_feed_control_payload(const DirectPrintProfile& profile,
                                                           const DirectPrintSemanticTuple& tuple,
                                                           std::uint32_t command_id, std::string* error);

// The result value of the MotorRun's correlated reply.
std::optional<std::int64_t> read_media_feed_result(const DirectPrintProfile& profile,
                                                   const std::vector<std::uint8_t>& payload,
                                                   std::uint32_t command_id, std::string* error);

}  // namespace ryn::direct_print
