#pragma once

// Job encoding: the pass schedule shared by the job planner and the pass encoder: the nozzle rows a
// pass uses, their order as logical rows, the ready-file row each nozzle row prints, the pass
// count and the source-origin probe. Signed integer arithmetic; divisions truncate toward zero.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "directprint/config/job_live_mapping.h"

namespace ryn::direct_print {

// The schedule values in force. Without pass feathering they are the encoder parameters' own
// (`schedule_without_eclosion`); with it the feathering settings supply them and `eclosion` is set.
struct PassScheduleValues {
  bool eclosion = false;
  std::int32_t advance_rows = 0;        // A
  std::int32_t swath_rows = 0;          // W (with eclosion: the eclosion swath)
  std::int32_t source_advance = 0;      // V
  std::int32_t adjust_every = 0;        // M
  std::int32_t adjust_rows = 0;         // J
  std::int32_t guard_rows = 0;          // G
  std::int32_t tail_passes = 0;         // T
  std::int32_t phase_offset = 0;        // Q (0 without eclosion)
};

PassScheduleValues schedule_without_eclosion(const DirectPrintEncoderParameters& e);

// A run of nozzle rows [start, end); nozzle row u carries logical row base + (u - start) x stride.
struct RowSegment {
  std::int32_t start = 0;
  std::int32_t end = 0;
  std::int32_t base = 0;
  std::int32_t stride = 1;
  friend bool operator==(const RowSegment&, const RowSegment&) = default;
};

inline constexpr std::int32_t kNoSourceRow = -2147483647 - 1;

std::int32_t pass_rows_used(const DirectPrintEncoderParameters& e, const PassScheduleValues& s, std::int32_t pass);
std::vector<RowSegment> pass_row_segments(const DirectPrintEncoderParameters& e, const PassScheduleValues& s, std::int32_t pass,
                                          std::int32_t pass_direction, std::int32_t route_direction);
// The source row of nozzle row `u` (logical row `logical_row` when known), or kNoSourceRow.
std::int32_t source_row_of(const DirectPrintEncoderParameters& e, const PassScheduleValues& s, std::int32_t pass,
                           std::int32_t pass_direction, std::int32_t route_direction, std::int32_t y_registration,
                           std::int32_t phase, std::int32_t u, std::optional<std::int32_t> logical_row);
// T + ceil((row_count + G) / V), or nothing outside 1 .. 2^31 - 1.
std::optional<std::int32_t> planned_pass_count(const PassScheduleValues& s, std::uint64_t row_count);
// The number of passes probed for the source-row origin, or the error text.
ConfigResult<std::int32_t> plan_source_origin_probe(const DirectPrintEncoderParameters& e, const PassScheduleValues& s,
                                                    std::int32_t pass_count, bool alternating);
// The origin from the smallest source row of the probed passes: that minimum when positive, else 0.
std::int32_t source_row_origin(std::int64_t smallest_source_row);

}  // namespace ryn::direct_print
