/*
 * Checks X-motion planning with round figures, so the expected positions can be worked out by
 * hand. Each test takes its own graph from geometry() and edits only that copy, so the tests can
 * run in any order. The margin under test travels as text in the settings, under an id read from
 * the one shared profile. Planner failures are matched by their full message, so rewording one
 * breaks a test.
 */
#include "directprint/config/job_motion.h"

#include <gtest/gtest.h>

#include "directprint/profile/profile_loader.h"
#include "support/direct_print_fixture.h"

namespace {

using namespace ryn::direct_print;

// Loaded once; the static keeps the address valid for the pointer margin() stores in its result.
const DirectPrintProfile& synthetic_profile() {
  static const DirectPrintProfile profile = *load_direct_print_profile(qelvo_test::synthetic_profile_path()).profile;
  return profile;
}

DirectPrintSettingValues margin(const std::string& mm) {
  DirectPrintSettingValues v;
  v.profile = &synthetic_profile();
  v.values[synthetic_profile().encoder.job_start_x_margin.setting_id] = mm;
  return v;
}

// D = 254 dpi, raster 635 and logic 1270 dpi (h = 5, f = 2), ratio 10 units per mm.
LivePrintExpGraph geometry() {
  LivePrintExpGraph g;
  g.layout_algorithm = "printexp-datamgr-layout-ins-v1";
  g.internal_x_dpi = 254;
  g.raster_dpi_value = 635;
  g.raster_logic_dpi_value = 1270;
  g.x_motor_ratio = 10.0;
  g.x_acceleration_mm = 20.0;
  g.x_run_length_limit_mm = 1200.0;
  g.x_run_length_add_left_mm = 5.0;
  g.x_run_length_add_right_mm = 7.0;
  return g;
}

TEST(JobMotion, AccelerationTable) {
  LivePrintExpGraph g = geometry();
  g.adaptive_x_supported = true;
  g.adaptive_x_enabled = true;
  g.adaptive_x_count = 3;
  g.adaptive_x_widths_mm = {100, 200, 300};
  g.adaptive_x_extents_mm = {10, 20, 30};
  // The first width not below the request picks the extent: 150 and 200 both take the 200 entry,
  // and 350, past the last width, keeps the last extent.
  for (auto [width, extent] : {std::pair{150.0, 20.0}, {200.0, 20.0}, {350.0, 30.0}, {0.0, 10.0}})
    EXPECT_EQ(x_acceleration_for_width(g, width), extent) << width;
  g.adaptive_x_enabled = false;
  EXPECT_EQ(x_acceleration_for_width(g, 150), 20.0);
  g.adaptive_x_enabled = true;
  // Index 1 is the entry width 150 selects; a negative extent there gives no value instead of the
  // fixed 20 mm.
  g.adaptive_x_extents_mm[1] = -1;
  EXPECT_EQ(x_acceleration_for_width(g, 150), std::nullopt);
}

TEST(JobMotion, JobStartMargin) {
  LivePrintExpGraph g = geometry();
  // max(20 + 5, 0 + 0) - 20; the right side's addition when the origin is on the right.
  EXPECT_EQ(plan_job_start_x_margin(synthetic_profile(), margin("0"), g, 500).value, 5);
  g.printer_origin_position = 1;
  EXPECT_EQ(plan_job_start_x_margin(synthetic_profile(), margin("0"), g, 500).value, 7);
  // max(20 + 7, 30 + 0) - 20 = 10: the margin now outweighs acceleration plus addition.
  EXPECT_EQ(plan_job_start_x_margin(synthetic_profile(), margin("30"), g, 500).value, 10);
  g.layout_algorithm = "other";
  EXPECT_EQ(plan_job_start_x_margin(synthetic_profile(), margin("0"), g, 500).error,
            "The live PrintExp JobStart X-motion geometry is invalid.");
}

TEST(JobMotion, PassInfo) {
  const LivePrintExpGraph g = geometry();
  // Margin 22 mm: e = 220, o = 22 - 20 = 2 stays; 22.5 mm: e = 225, o = 2.5 becomes 0.5.
  const auto m22 = plan_pass_info_motion(synthetic_profile(), margin("22"), g, 500, 100, 1);
  ASSERT_TRUE(m22.ok()) << m22.error;
  EXPECT_EQ(m22.value->right_pos, 20);
  EXPECT_EQ(m22.value->fire_start, 5 * 220);
  // left = ((220 + 100) / 254 x 25.4 + 20 + 2) x 10 = 540.
  EXPECT_EQ(m22.value->left_pos, 540);
  const auto m225 = plan_pass_info_motion(synthetic_profile(), margin("22.5"), g, 500, 100, 0);
  ASSERT_TRUE(m225.ok()) << m225.error;
  EXPECT_EQ(m225.value->right_pos, 5);
  // With a last argument of 0, the 100-dot width and f also count: 5 x 325 + 2 = 1627.
  EXPECT_EQ(m225.value->fire_start, 5 * (225 + 100) + 2);
  EXPECT_EQ(plan_pass_info_motion(synthetic_profile(), margin("-1"), g, 500, 100, 0).error,
            "The live PrintExp PassInfo DPI ratios are invalid.");
  EXPECT_EQ(plan_pass_info_motion(synthetic_profile(), margin("22"), g, 500, 0, 0).error,
            "The live PrintExp PassInfo motion geometry is invalid.");
}

TEST(JobMotion, PrintableZone) {
  LivePrintExpGraph g = geometry();
  g.x_motor_ratio = 1000.0;
  // At 1000 units per mm this is exactly the 1200 mm limit, which is still accepted.
  EXPECT_EQ(check_printable_x_zone(g, PassMotion{0, 1200000, 5}), std::nullopt);
  // One unit over, 1200.001 mm, which the message shows as 1200; it sits in the third member, so
  // checking the second alone would miss it.
  EXPECT_EQ(check_printable_x_zone(g, PassMotion{0, 5, 1200001}),
            "Direct Print job does not fit the live printable X zone: planned carriage endpoint 1200 mm exceeds "
            "XPVT_pdbMotoRunLenLimitP 1200 mm after applying the current zero, margin, service-strip, and head/channel "
            "offsets.");
  g.x_run_length_limit_mm = 0;
  EXPECT_EQ(check_printable_x_zone(g, PassMotion{}),
            "Direct Print cannot verify the printable X zone because the live X-motor ratio or XPVT_pdbMotoRunLenLimitP is "
            "invalid.");
}

}  // namespace
