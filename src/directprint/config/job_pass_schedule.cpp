/*
 * Turns a pass number into the nozzle rows that print and the ready-file row under each of them.
 * The functions hold no state: the answers follow from the encoder parameters, the schedule values
 * and the arguments. Row use decides the segments, the segments can supply the logical row to the
 * source-row formula, and the pass count and the probe length come from the same schedule values.
 */
#include "directprint/config/job_pass_schedule.h"

#include <algorithm>

namespace ryn::direct_print {

PassScheduleValues schedule_without_eclosion(const DirectPrintEncoderParameters& e) {
  PassScheduleValues s;
  s.advance_rows = e.advance_rows;
  s.swath_rows = e.swath_rows;
  s.source_advance = e.pass_source_advance;
  s.adjust_every = e.pass_source_adjust_every;
  s.adjust_rows = e.pass_source_adjust_rows;
  s.guard_rows = e.pass_count_guard_rows;
  s.tail_passes = e.pass_count_tail;
  return s;
}

std::int32_t pass_rows_used(const DirectPrintEncoderParameters& e, const PassScheduleValues& s, std::int32_t p) {
  // With A = 10 and W = 35, passes 0 to 3 use 10, 20, 30 and 35 rows. The product is taken in 64
  // bits so that a late pass cannot overflow.
  const std::int64_t grown = static_cast<std::int64_t>(s.advance_rows) * (static_cast<std::int64_t>(p) + 1);
  if (s.eclosion) return static_cast<std::int32_t>(std::min<std::int64_t>(grown, s.swath_rows));
  // From the plateau pass on the whole swath is used, even where the growth alone would not have
  // reached it.
  if (p >= e.plateau_start_pass) return s.swath_rows;
  return static_cast<std::int32_t>(std::min<std::int64_t>(grown, s.swath_rows));
}

std::vector<RowSegment> pass_row_segments(const DirectPrintEncoderParameters& e, const PassScheduleValues& s, std::int32_t p,
                                          std::int32_t pass_direction, std::int32_t route_direction) {
  const std::int32_t n = std::clamp(pass_rows_used(e, s, p), 0, std::max(e.swath_rows, 0));
  const std::int32_t N = s.swath_rows;
  std::vector<RowSegment> out;
  if (n == 0) return out;
  if (pass_direction == route_direction) {
    out.push_back(RowSegment{0, n, N - 1, -1});
    return out;
  }
  // Each segment is used from its end: sizes 4 and 4 with n = 6 and N = 8 give [0, 4) and [6, 8)
  // with bases 4 and 2, the same logical rows 2 to 7 as the descending run above.
  std::int32_t offset = 0;
  std::int32_t left = n;
  for (std::int32_t size : e.split_segments) {
    const std::int32_t take = std::min(left, size);
    if (take > 0) out.push_back(RowSegment{offset + size - take, offset + size, 0, 1});
    offset += size;
    left -= std::max(take, 0);
    if (left == 0) break;
  }
  // The last segment holds the lowest logical rows; each earlier one continues after the next.
  for (std::size_t k = out.size(); k-- > 0;)
    out[k].base = k + 1 == out.size() ? N - n : out[k + 1].base + (out[k + 1].end - out[k + 1].start);
  return out;
}

std::int32_t source_row_of(const DirectPrintEncoderParameters& e, const PassScheduleValues& s, std::int32_t p,
                           std::int32_t pass_direction, std::int32_t route_direction, std::int32_t y, std::int32_t phi,
                           std::int32_t u, std::optional<std::int32_t> logical_row) {
  const bool same = pass_direction == route_direction;
  const std::int64_t M = s.adjust_every;
  // Every M passes J rows are taken back: V = 100, M = 3 and J = 1 move pass 7 by 700 - 2 = 698
  // rows. M = 0 leaves the correction out and avoids the division.
  const std::int64_t b = static_cast<std::int64_t>(y) + static_cast<std::int64_t>(p) * s.source_advance + e.base_phase_rows -
                         (M != 0 ? static_cast<std::int64_t>(s.adjust_rows) * (p / M) : 0) - s.phase_offset;
  std::int64_t row = 0;
  if (!s.eclosion) {
    if (same) {
      row = e.family1_offset_rows + b - static_cast<std::int64_t>(u) * e.family_stride_rows - e.family_wrap_rows - phi;
    } else {
      const std::int64_t block = e.split_segments[0];
      if (block == 0) return kNoSourceRow;
      row = b + static_cast<std::int64_t>(u) * e.family_stride_rows + phi - (u / block + 1) * static_cast<std::int64_t>(e.family_wrap_rows);
    }
  } else {
    // With feathering the formula works on the logical row, which is searched for only when the
    // caller did not supply it.
    std::int64_t l = 0;
    if (logical_row) {
      l = *logical_row;
    } else {
      bool found = false;
      for (const RowSegment& seg : pass_row_segments(e, s, p, pass_direction, route_direction))
        if (u >= seg.start && u < seg.end) {
          l = seg.base + static_cast<std::int64_t>(u - seg.start) * seg.stride;
          found = true;
          break;
        }
      if (!found) return kNoSourceRow;
    }
    if (l >= s.swath_rows) return kNoSourceRow;
    const std::int64_t t = e.family_stride_rows;
    const std::int64_t c = same ? t * (static_cast<std::int64_t>(e.swath_rows) - 1) - e.family1_offset_rows
                                : (static_cast<std::int64_t>(e.swath_rows) - e.split_segments[0]) * t;
    row = (same ? -static_cast<std::int64_t>(phi) : phi) + b + l * t - c - e.family_wrap_rows;
  }
  // The lowest 32-bit value is kNoSourceRow itself, so a row outside the range becomes that marker
  // and not a wrapped number.
  if (row < -2147483647LL - 1 || row > 2147483647LL) return kNoSourceRow;
  return static_cast<std::int32_t>(row);
}

std::optional<std::int32_t> planned_pass_count(const PassScheduleValues& s, std::uint64_t rows) {
  if (s.source_advance <= 0 || s.guard_rows < 0 || s.tail_passes < 0) return std::nullopt;
  const std::uint64_t v = static_cast<std::uint64_t>(s.source_advance);
  // 1000 rows with G = 50, V = 100 and T = 2 give 2 + 1149 / 100 = 13 passes.
  const std::uint64_t n = static_cast<std::uint64_t>(s.tail_passes) + (rows + v + static_cast<std::uint64_t>(s.guard_rows) - 1) / v;
  if (n < 1 || n > 2147483647ULL) return std::nullopt;
  return static_cast<std::int32_t>(n);
}

ConfigResult<std::int32_t> plan_source_origin_probe(const DirectPrintEncoderParameters& e, const PassScheduleValues& s,
                                                    std::int32_t pass_count, bool alternating) {
  if (pass_count <= 0) return {0, {}};
  const std::int64_t w = s.eclosion ? std::min(e.swath_rows, s.swath_rows) : e.swath_rows;
  if (w <= 0 || s.advance_rows <= 0 || s.source_advance <= 0 || s.adjust_every <= 0 || s.adjust_rows >= s.source_advance)
    return {std::nullopt,
            "Direct-print source-origin planning requires a growing pass window and a strictly increasing source phase."};
  // k is the first pass with a full window: w = 35 and A = 10 give 3. Since J < V, later passes
  // only move to higher source rows, so k + 1 passes find the minimum; an alternating job needs
  // one more to see both directions full.
  std::int64_t k = (w + s.advance_rows - 1) / s.advance_rows - 1;
  if (!s.eclosion) {
    if (e.plateau_start_pass < 0) return {std::nullopt, "Direct-print source-origin planning has an invalid plateau pass."};
    k = std::min<std::int64_t>(k, e.plateau_start_pass);
  }
  return {static_cast<std::int32_t>(std::min<std::int64_t>(k + (alternating ? 1 : 0) + 1, pass_count)), {}};
}

std::int32_t source_row_origin(std::int64_t smallest) {
  // 2147483647 is the caller's start value and means that no source row was found.
  if (smallest == 2147483647 || smallest <= 0) return 0;
  return static_cast<std::int32_t>(std::min<std::int64_t>(smallest, 2147483647));
}

}  // namespace ryn::direct_print
