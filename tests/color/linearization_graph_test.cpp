/*
 * Builds a graph model from a made-up measurement and checks the points, series and texts read
 * from it. The model turns each usable ramp into a curve over device values; a measurement point
 * reads that curve directly, while a final point first sends the request through the working
 * curves and scales the response to what those curves reach at 100 %. The channel list and the
 * show flags decide what the hover text and series include. Tests that change a model work on
 * their own copy.
 */
#include "color/linearization_graph.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace ryn {
namespace {

// Tones 0, 10, ..., 100 with L* falling linearly; a* growing when `chroma` is set.
MeasurementRamp ramp(float l_drop, float chroma) {
  // With `chroma` at 0 the a* and b* lists stay empty, leaving a ramp with lightness only.
  MeasurementRamp r;
  for (int i = 0; i <= 10; ++i) {
    const float t = 10.0f * static_cast<float>(i);
    r.tone.push_back(t);
    r.l.push_back(95.0f - l_drop * t / 100.0f);
    if (chroma > 0.0f) {
      // Concave in the tone, so that distance and lightness responses differ.
      r.a.push_back(chroma * std::sqrt(t / 100.0f));
      r.b.push_back(0.0f);
    }
  }
  return r;
}

LinearizationChannels identity_curves() {
  LinearizationChannels c;
  for (auto& ch : c) {
    ch.limit = 255.0f;
    ch.gamma = 1.0f;
    ch.lut.clear();
  }
  return c;
}

// Each entry stands for one case of ramp choice. Two patches are too few for a curve, so a channel
// with only those needs a CMYK ramp to fall back on, which index 9 does not have.
RxfParseResult measurement() {
  RxfParseResult r;
  r.channel_ramps[0] = ramp(40.0f, 60.0f);   // C with Lab
  r.channel_ramps[1].tone = {0.0f, 100.0f};  // M too short: falls back
  r.channel_ramps[1].l = {95.0f, 40.0f};
  r.cmyk_ramps[1] = ramp(50.0f, 70.0f);
  r.channel_ramps[3] = ramp(75.0f, 30.0f);   // K with a*/b* as well
  r.channel_ramps[4] = ramp(5.0f, 0.0f);     // W
  r.channel_ramps[9].tone = {0.0f, 100.0f};  // Light Cyan too short, no fallback
  r.channel_ramps[9].l = {95.0f, 60.0f};
  r.cmyk_ramps[2] = ramp(10.0f, 80.0f);  // Y only as a CMYK ramp
  r.channel_ramps[12] = ramp(30.0f, 40.0f);
  return r;
}

// The path mixes both kinds of separator, so the summary test also shows that only the part after
// the last one is kept.
LinearizationGraphModel built() {
  LinearizationGraphModel model;
  build_linearization_graph_model(model, "C:\\charts\\run/wedges.txt", measurement(),
                                  identity_curves());
  return model;
}

TEST(LinearizationGraph, RampsFallBackOnlyForCmyk) {
  const RxfParseResult r = measurement();
  // Addresses are compared because the function returns a reference into the result; equal
  // contents alone would not show which ramp was picked. The result must outlive that reference.
  EXPECT_EQ(&graph_model_ramp(r, 1), &r.cmyk_ramps[1]);
  EXPECT_EQ(&graph_model_ramp(r, 2), &r.cmyk_ramps[2]);
  EXPECT_EQ(&graph_model_ramp(r, 0), &r.channel_ramps[0]);
  EXPECT_EQ(&graph_model_ramp(r, 9), &r.channel_ramps[9]);
  EXPECT_EQ(count_loaded_measurement_channels(r), 6);  // C, M, Y, K, W, FL Orange

  const LinearizationGraphModel model = built();
  EXPECT_TRUE(model.has_measurement);
  // Index 9 has two patches and no fallback, so it has no curve and both kinds of point are
  // invalid.
  EXPECT_FALSE(measurement_graph_point(model, 9, 50.0f).valid);
  EXPECT_FALSE(final_graph_point(model, identity_curves(), 9, 50.0f).valid);
  EXPECT_TRUE(measurement_graph_point(model, 1, 50.0f).valid);
  EXPECT_FALSE(measurement_graph_point(model, 20, 50.0f).valid);
  EXPECT_EQ(model.curves[2].x.size(), 11u);
  EXPECT_TRUE(model.curves[9].x.empty());
}

TEST(LinearizationGraph, EmptyChannelListShowsCmykOnly) {
  LinearizationGraphModel model = built();
  EXPECT_EQ(linearization_graph_channel_indices(model), (std::vector<std::int32_t>{0, 1, 2, 3}));
  const std::string hover = linearization_graph_hover_text(
      model, LinearizationGraphKind::MeasurementFileResponse, identity_curves(), 50.0f);
  // rfind with position 0 tests for a prefix: it can match only at the start of the text.
  EXPECT_EQ(hover.rfind("Measurement under current limit/gamma device=50.0%: C L*=", 0), 0u)
      << hover;
  for (const char* name : {" C L*=", " M L*=", " Y L*=", " K L*="})
    EXPECT_NE(hover.find(name), std::string::npos);
  // W has a usable ramp but is not in the default channel list, so having data is not enough to be
  // shown.
  EXPECT_EQ(hover.find(" W L*="), std::string::npos);
  EXPECT_EQ(hover.find(" dev="), std::string::npos);
  EXPECT_EQ(linearization_graph_summary_text(model),
            "Measurement: wedges.txt | channels loaded: 6 | Final graph predicts "
            "requested->correction->printed response (y normalized to effective corrected max).");

  // The repeated 4 is kept once, 30 is dropped, and the remaining order stays as given.
  set_graph_model_channels(model, {4, 4, 30, 12});
  EXPECT_EQ(model.channels, (std::vector<std::int32_t>{4, 12}));
  const std::string final_hover = linearization_graph_hover_text(
      model, LinearizationGraphKind::FinalCorrectedResponse, identity_curves(), 25.0f);
  EXPECT_EQ(final_hover.rfind("After final curves request=25.0%: W L*=", 0), 0u) << final_hover;
  EXPECT_NE(final_hover.find(" FL Orange L*="), std::string::npos);
  EXPECT_NE(final_hover.find(" dev=25.0%"), std::string::npos);
  const std::string tail = " | requested->final curves->printed.";
  EXPECT_EQ(final_hover.substr(final_hover.size() - tail.size()), tail);

  // A hidden channel leaves the hover text and has no series.
  model.show[12] = false;
  EXPECT_EQ(linearization_graph_hover_text(model, LinearizationGraphKind::FinalCorrectedResponse,
                                           identity_curves(), 25.0f)
                .find("FL Orange"),
            std::string::npos);
  EXPECT_TRUE(linearization_graph_series(model, LinearizationGraphKind::FinalCorrectedResponse,
                                         identity_curves(), 12, 120)
                  .empty());
}

TEST(LinearizationGraph, SeriesSamplesAndEdgeCases) {
  const LinearizationGraphModel model = built();
  for (const auto kind : {LinearizationGraphKind::MeasurementFileResponse,
                          LinearizationGraphKind::FinalCorrectedResponse}) {
    const auto series = linearization_graph_series(model, kind, identity_curves(), 0, 120);
    // 120 steps give 121 points because both ends are included; point 60, for example, lies at 60
    // * 100 / 120 = 50 %.
    ASSERT_EQ(series.size(), 121u);
    for (std::size_t i = 0; i < series.size(); ++i) {
      EXPECT_FLOAT_EQ(series[i].first, static_cast<float>(i) * 100.0f / 120.0f);
    }
    EXPECT_FLOAT_EQ(series.front().second, 0.0f);
    EXPECT_FLOAT_EQ(series.back().second, 100.0f);
  }
  // Zero steps gives an empty series, as does a channel without a curve.
  EXPECT_TRUE(linearization_graph_series(model, LinearizationGraphKind::FinalCorrectedResponse,
                                         identity_curves(), 0, 0)
                  .empty());
  EXPECT_TRUE(linearization_graph_series(model, LinearizationGraphKind::FinalCorrectedResponse,
                                         identity_curves(), 9, 10)
                  .empty());
}

TEST(LinearizationGraph, BlackAlwaysUsesTheLightnessResponse) {
  const LinearizationGraphModel model = built();
  // This K ramp carries a* as well, so the result tells the two measures apart: a straight-line
  // distance from paper would give about 34.5 at this tone, while lightness alone gives 22.5 / 75
  // = 30 %.
  const LinearizationGraphPoint k = measurement_graph_point(model, 3, 30.0f);
  ASSERT_TRUE(k.valid);
  // L* falls linearly by 75 over the ramp: 30 % lies 30 % of the way.
  EXPECT_NEAR(k.response, 30.0f, 1e-3f);
  EXPECT_FLOAT_EQ(k.device, 30.0f);
  // The chromatic channel with the same kind of ramp uses the a* distance instead.
  const LinearizationGraphPoint c = measurement_graph_point(model, 0, 30.0f);
  // At 30 % the L* drop is 12 and a* is about 32.9, a distance near 35 out of 72 at full tone, or
  // roughly 48 %. Lightness alone would give 30.
  EXPECT_GT(c.response, 40.0f);
  const LinearizationGraphPoint kf = final_graph_point(model, identity_curves(), 3, 30.0f);
  EXPECT_NEAR(kf.response, 30.0f, 1e-3f);
}

TEST(LinearizationGraph, FinalResponseNormalisedToTheCurvesMaximum) {
  const LinearizationGraphModel model = built();
  LinearizationChannels working = identity_curves();
  // Half the limit halves the device value for each request: 100 % prints at 127.5, shown as 50 %,
  // and 50 % at 63.75, shown as 25 %.
  working[0].limit = 127.5f;
  const LinearizationGraphPoint full = final_graph_point(model, working, 0, 100.0f);
  ASSERT_TRUE(full.valid);
  EXPECT_FLOAT_EQ(full.response, 100.0f);
  EXPECT_FLOAT_EQ(full.device, 50.0f);
  const LinearizationGraphPoint half = final_graph_point(model, working, 0, 50.0f);
  // The divisor is the response at 127.5, the most these curves can print, not the one at 255.
  // That makes the half request come out near 67 % and the full request exactly 100 %.
  const float expected = curve_delta_e_at(model.curves[0], 63.75f) /
                         curve_delta_e_at(model.curves[0], 127.5f) * 100.0f;
  EXPECT_NEAR(half.response, expected, 1e-3f);
  EXPECT_FLOAT_EQ(half.device, 25.0f);

  // Rebuilding the curves through other printing curves moves the measured device values.
  LinearizationGraphModel refreshed = model;
  // The measured patches are placed again through the given curves, so the 100 % patch moves from
  // 255 to 127.5. The refresh works on a copy and keeps the measurement name.
  refresh_graph_model_predictions(refreshed, working);
  EXPECT_FLOAT_EQ(refreshed.curves[0].x.back(), 127.5f);
  EXPECT_EQ(refreshed.measurement_name, model.measurement_name);
}

TEST(LinearizationGraph, SummaryAndDataTests) {
  LinearizationGraphModel model;
  EXPECT_FALSE(linearization_graph_has_data(model));
  EXPECT_EQ(linearization_graph_summary_text(model),
            "Import measurement to view imported/final channel graphs.");
  RxfParseResult only_white;
  // W alone counts as a loaded channel, yet the model has no data to show until W is put in the
  // channel list.
  only_white.channel_ramps[4] = ramp(5.0f, 0.0f);
  build_linearization_graph_model(model, "plain name.txt", only_white, identity_curves());
  EXPECT_TRUE(model.has_measurement);
  EXPECT_FALSE(linearization_graph_has_data(model));  // W is not among C, M, Y, K
  EXPECT_NE(linearization_graph_summary_text(model).find(
                "Measurement: plain name.txt | channels loaded: 1 |"),
            std::string::npos);
  set_graph_model_channels(model, {4});
  EXPECT_TRUE(linearization_graph_has_data(model));
  build_linearization_graph_model(model, "a\\b/c.txt", only_white, identity_curves());
  EXPECT_EQ(model.channels, (std::vector<std::int32_t>{4}));  // kept across builds
  EXPECT_EQ(linearization_graph_summary_text(model).rfind("Measurement: c.txt |", 0), 0u);
  // With the separators in the opposite order the name is still cut after whichever comes last.
  build_linearization_graph_model(model, "a/b\\c.txt", only_white, identity_curves());
  EXPECT_EQ(linearization_graph_summary_text(model).rfind("Measurement: c.txt |", 0), 0u);
}

}  // namespace
}  // namespace ryn
