#include "directprint/config/job_pass_schedule.h"

#include <gtest/gtest.h>

namespace {

using namespace ryn::direct_print;

// A 40-row swath cut into four blocks of 10.
DirectPrintEncoderParameters small_lattice() {
  DirectPrintEncoderParameters e;
  e.swath_rows = 40;
  e.advance_rows = 15;
  e.plateau_start_pass = 5;
  e.pass_source_advance = 10;
  e.pass_source_adjust_every = 1;
  e.pass_source_adjust_rows = 0;
  e.split_segments = {10, 10, 10, 10};
  e.family_stride_rows = 1;
  return e;
}

// The live lattice of the standard printer (256 nozzles, 6 passes, 6 phases).
DirectPrintEncoderParameters standard_lattice() {
  DirectPrintEncoderParameters e;
  e.swath_rows = 252;
  e.advance_rows = 42;
  e.plateau_start_pass = 5;
  e.pass_source_advance = 43;
  e.pass_source_adjust_every = 6;
  e.pass_source_adjust_rows = 6;
  e.pass_count_guard_rows = 42;
  e.pass_count_tail = 35;
  e.base_phase_rows = 316;
  e.family1_offset_rows = 58;
  e.family_stride_rows = 1;
  e.family_wrap_rows = 1536;
  e.split_segments = {64, 64, 64, 60};
  return e;
}

TEST(PassSchedule, RowsAndSegments) {
  const DirectPrintEncoderParameters e = small_lattice();
  const PassScheduleValues s = schedule_without_eclosion(e);
  // Fifteen rows against the route: the used rows sit at the end of each split block, the last
  // segment holding the lowest logical rows.
  EXPECT_EQ(pass_row_segments(e, s, 0, 0, 1), (std::vector<RowSegment>{{0, 10, 30, 1}, {15, 20, 25, 1}}));
  // With the route: one reversed segment, nozzle row 0 on logical row N - 1.
  EXPECT_EQ(pass_row_segments(e, s, 0, 1, 1), (std::vector<RowSegment>{{0, 15, 39, -1}}));
  // Before the plateau the window grows by the advance; from it on the whole swath is used.
  DirectPrintEncoderParameters eight = e;
  eight.advance_rows = 8;
  const PassScheduleValues s8 = schedule_without_eclosion(eight);
  EXPECT_EQ(pass_rows_used(eight, s8, 0), 8);
  EXPECT_EQ(pass_rows_used(eight, s8, 4), 40);
  EXPECT_EQ(pass_rows_used(eight, s8, 5), 40);
  eight.swath_rows = 100;
  EXPECT_EQ(pass_rows_used(eight, schedule_without_eclosion(eight), 4), 40);
  EXPECT_EQ(pass_rows_used(eight, schedule_without_eclosion(eight), 5), 100);
}

TEST(PassSchedule, SourceRows) {
  const DirectPrintEncoderParameters e = standard_lattice();
  const PassScheduleValues s = schedule_without_eclosion(e);
  // b = 7 x 43 + 316 - 6 x (7 / 6) = 611.
  EXPECT_EQ(source_row_of(e, s, 7, 1, 1, 0, 2, 10, std::nullopt), 58 + 611 - 10 - 1536 - 2);
  EXPECT_EQ(source_row_of(e, s, 7, 0, 1, 0, 2, 70, std::nullopt), 611 + 70 + 2 - 2 * 1536);
  // With feathering the logical row decides; rows outside the pass's segments have none.
  const DirectPrintEncoderParameters small = small_lattice();
  PassScheduleValues ecl = schedule_without_eclosion(small);
  ecl.eclosion = true;
  EXPECT_EQ(source_row_of(small, ecl, 0, 0, 1, 0, 0, 0, 5), 5 - 30);
  EXPECT_EQ(source_row_of(small, ecl, 0, 0, 1, 0, 0, 0, 40), kNoSourceRow);
  EXPECT_EQ(source_row_of(small, ecl, 0, 0, 1, 0, 0, 16, std::nullopt), 26 - 30);
  EXPECT_EQ(source_row_of(small, ecl, 0, 0, 1, 0, 0, 12, std::nullopt), kNoSourceRow);
}

TEST(PassSchedule, PassCountProbeAndOrigin) {
  PassScheduleValues s;
  s.source_advance = 50;
  s.guard_rows = 240;
  s.tail_passes = 5;
  EXPECT_EQ(planned_pass_count(s, 1000), 30);
  EXPECT_EQ(planned_pass_count(s, 0), 10);
  s.tail_passes = 2147483647;
  EXPECT_EQ(planned_pass_count(s, 1000), std::nullopt);

  const DirectPrintEncoderParameters e = standard_lattice();
  const PassScheduleValues live = schedule_without_eclosion(e);
  // ceil(252 / 42) - 1 = 5 passes to saturate, one more when alternating, plus one.
  EXPECT_EQ(plan_source_origin_probe(e, live, 100, false).value, 6);
  EXPECT_EQ(plan_source_origin_probe(e, live, 100, true).value, 7);
  EXPECT_EQ(plan_source_origin_probe(e, live, 3, true).value, 3);
  EXPECT_EQ(plan_source_origin_probe(e, live, 0, true).value, 0);
  PassScheduleValues stuck = live;
  stuck.adjust_rows = stuck.source_advance;
  EXPECT_EQ(plan_source_origin_probe(e, stuck, 100, false).error,
            "Direct-print source-origin planning requires a growing pass window and a strictly increasing source phase.");
  DirectPrintEncoderParameters no_plateau = e;
  no_plateau.plateau_start_pass = -1;
  EXPECT_EQ(plan_source_origin_probe(no_plateau, live, 100, false).error,
            "Direct-print source-origin planning has an invalid plateau pass.");

  EXPECT_EQ(source_row_origin(-5), 0);
  EXPECT_EQ(source_row_origin(12), 12);
  EXPECT_EQ(source_row_origin(2147483647), 0);
}

}  // namespace
