// Real data: single-channel C, M, Y and K wedges made at test time with Argyll (targen for the
// 21-step wedges, fakeread for their L*a*b* through Ghostscript's CMYK output profile), read
// like any measurement file and run through the draft recommendations, the correction LUTs and
// the graph model.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "color/correction_lut.h"
#include "color/draft_linearization.h"
#include "color/linearization_graph.h"
#include "color/measurement.h"
#include "color_test_util.h"
#include "settings/linearization_channel.h"
#include "support/argyll_wedges.h"
#include "support/require_tool.h"

namespace ryn {
namespace {

// Makes the wedges in `dir` and reads them; empty result on failure (with a test failure).
RxfParseResult measure_wedges(const color_test::TempDir& dir) {
  RxfParseResult result;
  const std::string path = qelvo_test::make_argyll_wedges(dir.path().string());
  EXPECT_TRUE(parse_measurement_file(path, result)) << result.message;
  return result;
}

TEST(ArgyllWedges, DraftRecommendationsAndCorrectedFinalResponse) {
  QELVO_REQUIRE_WEDGE_TOOLS();
  color_test::TempDir first_dir, second_dir;
  const RxfParseResult first = measure_wedges(first_dir);
  const RxfParseResult second = measure_wedges(second_dir);
  ASSERT_TRUE(first.ok);

  DraftLinearizationData runs[2];
  const RxfParseResult* results[2] = {&first, &second};
  for (int r = 0; r < 2; ++r) {
    set_draft_channels(runs[r], {0, 1, 2, 3});
    ASSERT_TRUE(compute_draft_recommendations(*results[r], runs[r]));
    ASSERT_EQ(recommend_draft_values(runs[r]), 4);
  }
  for (std::int32_t id = 0; id < 4; ++id) {
    SCOPED_TRACE(ink_channel_name(id));
    const DraftChannelRow& row = runs[0].rows[static_cast<std::size_t>(id)];
    EXPECT_EQ(row.tone.size(), 21u);
    EXPECT_GE(row.limit_percent, draft_channel_floor(id));
    EXPECT_LE(row.limit_percent, 100.0f);
    EXPECT_GE(row.gamma, 1.0f);
    EXPECT_LE(row.gamma, 4.5f);
    EXPECT_EQ(row.limit_percent, runs[1].rows[static_cast<std::size_t>(id)].limit_percent);
    EXPECT_EQ(row.gamma, runs[1].rows[static_cast<std::size_t>(id)].gamma);
  }

  // The correction LUTs built under identity curves, used as the working curves, straighten
  // the final response to within 5 percentage points of the request.
  LinearizationChannels identity;
  for (auto& c : identity) c = LinearizationChannel{};
  const ChannelCurveBuildResult curves = build_channel_curves(first, identity);
  ASSERT_TRUE(curves.ok) << curves.message;
  LinearizationGraphModel model;
  build_linearization_graph_model(model, first_dir.file("wedges.ti3"), first, identity);
  LinearizationChannels working = identity;
  for (std::size_t id = 0; id < 4; ++id) {
    ASSERT_EQ(curves.luts[id].size(), 256u) << id;
    working[id].lut = curves.luts[id];
  }
  for (std::int32_t id = 0; id < 4; ++id) {
    SCOPED_TRACE(ink_channel_name(id));
    const auto series = linearization_graph_series(
        model, LinearizationGraphKind::FinalCorrectedResponse, working, id, 120);
    ASSERT_EQ(series.size(), 121u);
    double worst = 0.0;
    for (const auto& [requested, response] : series) {
      worst = std::max(worst, std::fabs(static_cast<double>(response) - requested));
    }
    EXPECT_LE(worst, 5.0);
  }
}

}  // namespace
}  // namespace ryn
