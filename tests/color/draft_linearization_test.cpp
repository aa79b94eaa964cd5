#include "color/draft_linearization.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "color/linearization_curves.h"
#include "settings/linearization_channel.h"

namespace ryn {
namespace {

struct Lab {
  float l, a, b;
};

// A ramp with tones 0, step, ..., 100 (or `last`) and L*a*b* from `lab`.
MeasurementRamp make_ramp(const std::function<Lab(float)>& lab, bool with_ab = true,
                          float step = 10.0f, float last = 100.0f) {
  MeasurementRamp r;
  for (float t = 0.0f; t <= last + 1e-3f; t += step) {
    const Lab v = lab(t);
    r.tone.push_back(t);
    r.l.push_back(v.l);
    if (with_ab) {
      r.a.push_back(v.a);
      r.b.push_back(v.b);
    }
  }
  return r;
}

Lab linear_black(float t) { return {95.0f - 0.7f * t, 0.0f, 0.0f}; }

// Loads one channel's ramp into a model whose only active channel it is and recommends.
DraftChannelRow recommended_row(std::int32_t id, const MeasurementRamp& ramp) {
  RxfParseResult result;
  result.channel_ramps[static_cast<std::size_t>(id)] = ramp;
  DraftLinearizationData model;
  set_draft_channels(model, {id});
  EXPECT_TRUE(compute_draft_recommendations(result, model));
  EXPECT_EQ(recommend_draft_values(model), 1);
  return model.rows[static_cast<std::size_t>(id)];
}

TEST(DraftLimits, TableOfRecommendations) {
  MeasurementRamp black_density = make_ramp(linear_black, false);
  for (const float t : black_density.tone)
    black_density.density.push_back(std::min(t, 50.0f) / 25.0f);

  // Cyan whose chroma rises to 80 % and then falls (and turns) at the last two patches.
  const auto turning_cyan = [](float t) -> Lab {
    if (t <= 80.0f) return {95.0f - 0.5f * t, -0.6f * t, -0.4f * t};
    if (t <= 90.0f) return {48.0f, -50.0f, -25.0f};
    return {45.0f, -45.0f, -15.0f};
  };
  // Yellow, L* only, saturating at 40 %: the lightness rule, held at the floor.
  const auto early_yellow = [](float t) -> Lab {
    return {95.0f - 40.0f * std::min(t, 40.0f) / 40.0f, 0.0f, 0.0f};
  };

  struct Case {
    const char* name;
    std::int32_t id;
    MeasurementRamp ramp;
    float limit;
  };
  const Case cases[] = {
      {"K without density follows the L* drop", 3, make_ramp(linear_black, false), 100.0f},
      {"K with density follows the density curve", 3, black_density, 75.0f},
      {"K ending at 70 % gives top 75", 3, make_ramp(linear_black, false, 10.0f, 70.0f), 75.0f},
      {"cyan rising to the last patch keeps top", 0, make_ramp([](float t) {
         return Lab{95.0f - 0.4f * t, -0.5f * t, -0.4f * t};
       }),
       100.0f},
      {"cyan ending at 90 % keeps its top", 0,
       make_ramp(
           [](float t) {
             return Lab{95.0f - 0.4f * t, -0.5f * t, -0.4f * t};
           },
           true, 10.0f, 90.0f),
       90.0f},
      {"cyan turning at the end is cut back", 0, make_ramp(turning_cyan), 93.0f},
      {"yellow without a*/b* stays at its floor", 2, make_ramp(early_yellow, false), 90.0f},
      {"an extra ink without a*/b* stays at its floor", 5, make_ramp(early_yellow, false), 72.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DraftChannelRow row = recommended_row(c.id, c.ramp);
    EXPECT_NEAR(row.limit_percent, c.limit, 0.01f);
    EXPECT_GE(row.gamma, 1.0f);
    EXPECT_LE(row.gamma, 4.5f);
  }
}

// The lightness rule on unsmoothed rows (tones 0, 10, ..., 100), at answers above the floor. Each
// row is given as the tone it reaches per patch, 0 at paper and 100 at the darkest (last) patch;
// L* = 95 - tone / 2. A slope is the tone gained per ink percent up to a patch.
TEST(DraftLimits, LightnessRuleAboveTheFloor) {
  const auto row_of = [](const std::vector<float>& tones) {
    DraftChannelRow row;
    for (std::size_t k = 0; k < tones.size(); ++k) {
      row.tone.push_back(10.0f * static_cast<float>(k));
      row.l.push_back(95.0f - tones[k] / 2.0f);
    }
    return row;
  };
  struct Case {
    const char* name;
    std::int32_t id;
    std::vector<float> tones;
    float limit;
  };
  const Case cases[] = {
      // Steepest 1.25, flat 0.15: the first flat patch past 30 % is 90 %, two points on.
      {"saturating at 80 % gives 92",
       0,
       {0, 12.5f, 25, 37.5f, 50, 62.5f, 75, 87.5f, 100, 100, 100},
       92.0f},
      // Flat at 20 % (tone 90) is before the 30 % start; the flat stretch that counts is at 80 %.
      {"a flat stretch before 30 % is not taken",
       0,
       {0, 90, 90, 20, 40, 60, 80, 100, 100, 100, 100},
       82.0f},
      // Flat at 40 % and 50 % but only 60 % dark; the flat stretch that counts is at 90 %.
      {"a flat stretch short of 86 % tone is not taken",
       5,
       {0, 20, 40, 60, 60, 60, 75, 90, 100, 100, 100},
       92.0f},
      // Never flat (steepest 1.5, flat 0.18): the first patch from 40 % at 92 % tone, 80 %.
      {"without a flat stretch the first patch at 92 % tone",
       0,
       {0, 5, 10, 20, 35, 50, 65, 80, 92, 96, 100},
       82.0f},
      {"the same answer under magenta's floor gives the floor",
       1,
       {0, 5, 10, 20, 35, 50, 65, 80, 92, 96, 100},
       85.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NEAR(recommend_limit_from_lightness(row_of(c.tones), c.id), c.limit, 1e-3f);
  }
}

TEST(DraftLimits, BlackResponseSource) {
  const DraftChannelRow lightness = recommended_row(3, make_ramp(linear_black, false));
  EXPECT_NEAR(draft_black_response_at(lightness, 50.0f), 35.0f, 0.5f);  // 95 - L*(50)

  MeasurementRamp ramp = make_ramp(linear_black, false);
  for (const float t : ramp.tone) ramp.density.push_back(t / 50.0f);
  const DraftChannelRow density = recommended_row(3, ramp);
  EXPECT_NEAR(draft_black_response_at(density, 50.0f), 1.0f, 1e-3f);
  EXPECT_EQ(draft_delta_e_at(density, 50.0f),
            draft_black_response_at(density, 50.0f));  // no Lab set
}

DraftChannelRow density_row(const std::function<float(float)>& density, float step) {
  DraftChannelRow row;
  row.measured = true;
  for (float t = 0.0f; t <= 100.0f + 1e-3f; t += step) {
    row.tone.push_back(t);
    row.l.push_back(95.0f - 0.5f * t);
    row.density.push_back(density(t));
  }
  return row;
}

TEST(DraftGamma, EstimatesAndFallbacks) {
  // All five targets are met within 0.5 % of the limit: no estimate, exactly 1.8.
  DraftChannelRow instant;
  instant.measured = true;
  instant.tone = {0.0f, 0.1f, 50.0f, 100.0f};
  instant.l = {95.0f, 40.0f, 40.0f, 40.0f};
  instant.density = {0.0f, 2.0f, 2.0f, 2.0f};
  EXPECT_EQ(recommend_draft_gamma(instant, 3, 100.0f), 1.8f);
  // A response that arrives only at the limit estimates below 1 and is clamped to 1.
  const DraftChannelRow late =
      density_row([](float t) { return t >= 100.0f ? 2.0f : 0.0f; }, 10.0f);
  EXPECT_EQ(recommend_draft_gamma(late, 3, 100.0f), 1.0f);
  // A fast-rising response (fifth root) estimates about 5 and is clamped to 4.5.
  const DraftChannelRow fast =
      density_row([](float t) { return 2.0f * std::pow(t / 100.0f, 0.2f); }, 1.0f);
  EXPECT_EQ(recommend_draft_gamma(fast, 3, 100.0f), 4.5f);
  // A response linear in the tone gives gamma 1; a square-root response gives about 2.
  const DraftChannelRow linear = density_row([](float t) { return t / 50.0f; }, 5.0f);
  EXPECT_NEAR(recommend_draft_gamma(linear, 3, 100.0f), 1.0f, 1e-4f);
  const DraftChannelRow root = density_row([](float t) { return std::sqrt(t / 100.0f); }, 1.0f);
  EXPECT_NEAR(recommend_draft_gamma(root, 3, 100.0f), 2.0f, 0.05f);
  // Unmeasured, too short, or no limit: 1.8.
  DraftChannelRow unmeasured = linear;
  unmeasured.measured = false;
  EXPECT_EQ(recommend_draft_gamma(unmeasured, 3, 100.0f), 1.8f);
  EXPECT_EQ(recommend_draft_gamma(linear, 3, 0.0f), 1.8f);
}

TEST(DraftModel, ChannelListsAndActivity) {
  DraftLinearizationData model;
  set_draft_channels(model, {3, 25, -1, 3, 0, 19, 20, 0});
  EXPECT_EQ(model.channels, (std::vector<std::int32_t>{3, 0, 19}));
  EXPECT_TRUE(is_draft_channel_active(model, 19));
  EXPECT_FALSE(is_draft_channel_active(model, 1));
  EXPECT_FALSE(is_draft_channel_active(model, 20));
  set_draft_channels(model, {});
  EXPECT_TRUE(is_draft_channel_active(model, 7));
  EXPECT_FALSE(is_draft_channel_active(model, -1));
  EXPECT_EQ(draft_graph_channel_indices(model).size(), 20u);
}

TEST(DraftModel, EmptyChannelListCoversAllTwentyRows) {
  RxfParseResult result;
  for (auto& ramp : result.channel_ramps) {
    ramp = make_ramp([](float t) { return Lab{95.0f - 0.6f * t, 0.3f * t, -0.2f * t}; });
  }
  DraftLinearizationData model;
  ASSERT_TRUE(compute_draft_recommendations(result, model));
  EXPECT_EQ(model.status,
            "Measurement data loaded. Draft recommendations available for matched channels.");
  EXPECT_FALSE(model.recommendations_available);  // loading leaves the flag alone
  EXPECT_EQ(recommend_draft_values(model), 20);
  EXPECT_TRUE(model.recommendations_available);
  const std::string hover =
      draft_graph_hover_text(&model, DraftLinearizationGraphKind::MeasurementFileResponse, 50.0f);
  for (int id = 0; id < 20; ++id) {
    EXPECT_NE(hover.find("  " + std::string(ink_channel_name(id)) + " L*="), std::string::npos)
        << id;
  }
  LinearizationChannels curves;
  for (auto& c : curves) c.lut.assign(256, 1.0f);
  apply_draft_to_channel_curves(model, curves);
  for (std::size_t id = 0; id < 20; ++id) {
    EXPECT_TRUE(curves[id].lut.empty()) << id;
    EXPECT_FLOAT_EQ(curves[id].limit, model.rows[id].limit_percent / 100.0f * 255.0f);
  }
}

TEST(DraftModel, InactiveChannelsAloneDoNotCount) {
  RxfParseResult result;
  result.channel_ramps[5] = make_ramp(linear_black);
  result.channel_ramps[1].tone = {0.0f, 50.0f};  // too short to use
  result.channel_ramps[1].l = {95.0f, 50.0f};
  DraftLinearizationData model;
  set_draft_channels(model, {0, 1});
  EXPECT_FALSE(compute_draft_recommendations(result, model));
  EXPECT_TRUE(model.rows[5].measured);
  EXPECT_FALSE(model.rows[1].measured);
  EXPECT_EQ(model.status,
            "Measurement data parsed, but no single-channel patch sets were matched.");
  result.message = "No patch sets.";
  EXPECT_FALSE(compute_draft_recommendations(result, model));
  EXPECT_EQ(model.status, "No patch sets.");

  // Channels 0..3 fall back to the CMYK ramp of the same id.
  result.cmyk_ramps[1] = make_ramp(linear_black);
  EXPECT_TRUE(compute_draft_recommendations(result, model));
  EXPECT_TRUE(model.rows[1].measured);
}

TEST(DraftModel, SeedApplyAndReset) {
  LinearizationChannels curves;
  curves[2].limit = 300.0f;
  curves[2].gamma = 0.05f;
  curves[4].limit = 127.5f;
  curves[4].gamma = 9.0f;
  DraftLinearizationData model;
  set_draft_channels(model, {2, 4});
  seed_draft_linearization_from_settings(model, curves);
  EXPECT_EQ(model.rows[2].limit_percent, 100.0f);
  EXPECT_FLOAT_EQ(model.rows[2].gamma, 0.1f);
  EXPECT_FLOAT_EQ(model.rows[4].limit_percent, 50.0f);
  EXPECT_EQ(model.rows[4].gamma, 5.0f);
  EXPECT_EQ(model.status,
            "Load measurement file. Recommendations come from single-channel measurement data.");

  model.rows[2].limit_percent = 50.0f;
  model.rows[2].gamma = 1.7f;
  curves[2].lut.assign(256, 3.0f);
  curves[7].limit = 11.0f;
  apply_draft_to_channel_curves(model, curves);
  EXPECT_FLOAT_EQ(curves[2].limit, 127.5f);
  EXPECT_FLOAT_EQ(curves[2].gamma, 1.7f);
  EXPECT_TRUE(curves[2].lut.empty());
  EXPECT_EQ(curves[7].limit, 11.0f);  // not an active channel

  model.measurement_path = "/x.txt";
  model.show[3] = false;
  model.recommendations_available = true;
  reset_draft_linearization(model);
  for (const DraftChannelRow& row : model.rows) {
    EXPECT_EQ(row.limit_percent, 100.0f);
    EXPECT_EQ(row.gamma, 1.0f);
    EXPECT_FALSE(row.measured);
  }
  EXPECT_EQ(model.channels, (std::vector<std::int32_t>{2, 4}));
  EXPECT_TRUE(model.show[3]);
  EXPECT_TRUE(model.measurement_path.empty());
  EXPECT_FALSE(model.recommendations_available);
  EXPECT_EQ(model.status,
            "Reset draft limit/gamma values to 100%, gamma 1.00. Load measurement data or edit "
            "values manually.");
}

TEST(DraftModel, HoverTexts) {
  EXPECT_EQ(
      draft_graph_hover_text(nullptr, DraftLinearizationGraphKind::AfterDraftLimitGamma, 1.0f),
      "Load measurement file to inspect graph values.");
  RxfParseResult result;
  result.channel_ramps[0] = make_ramp([](float t) {
    return Lab{95.0f - 0.4f * t, -0.5f * t, -0.4f * t};
  });
  result.channel_ramps[3] = make_ramp(linear_black, false);
  DraftLinearizationData model;
  set_draft_channels(model, {3, 0, 1});
  ASSERT_TRUE(compute_draft_recommendations(result, model));
  EXPECT_EQ(draft_graph_hover_text(&model, DraftLinearizationGraphKind::AfterDraftLimitGamma, 1.0f),
            "Load measurement file to inspect graph values.");
  recommend_draft_values(model);
  model.rows[3].limit_percent = 80.0f;
  model.rows[3].gamma = 1.0f;

  const DraftGraphPoint k =
      draft_graph_point(model.rows[3], DraftLinearizationGraphKind::AfterDraftLimitGamma, 50.0f, 3);
  const DraftGraphPoint c =
      draft_graph_point(model.rows[0], DraftLinearizationGraphKind::AfterDraftLimitGamma, 50.0f, 0);
  EXPECT_FLOAT_EQ(k.device, 40.0f);
  EXPECT_EQ(
      draft_graph_hover_text(&model, DraftLinearizationGraphKind::AfterDraftLimitGamma, 50.0f),
      "After draft limit/gamma request=50.0%:  K L*=" + format_fixed1(k.lightness) +
          " tone=" + format_fixed1(k.response) + "% ink=40.0%  C L*=" + format_fixed1(c.lightness) +
          " tone=" + format_fixed1(c.response) + "% ink=" + format_fixed1(c.device) + "%");
  // The measurement kind: raw values, no ink, x unclamped in the heading; hidden rows left out.
  model.show[0] = false;
  const DraftGraphPoint km = draft_graph_point(
      model.rows[3], DraftLinearizationGraphKind::MeasurementFileResponse, 130.0f, 3);
  EXPECT_EQ(km.requested, 100.0f);
  EXPECT_FLOAT_EQ(km.lightness, 25.0f);
  EXPECT_FLOAT_EQ(km.response, 100.0f);
  EXPECT_EQ(
      draft_graph_hover_text(&model, DraftLinearizationGraphKind::MeasurementFileResponse, 130.0f),
      "Measurement file sample ink=130.0%:  K L*=25.0 tone=100.0%");
}

TEST(DraftModel, GraphPointsOfBothKinds) {
  DraftChannelRow row;
  row.measured = true;
  row.tone = {0.0f, 50.0f, 100.0f};
  row.l = {90.0f, 60.0f, 50.0f};
  row.a = {0.0f, -30.0f, -40.0f};
  row.b = {0.0f, 0.0f, 0.0f};
  row.limit_percent = 100.0f;
  row.gamma = 1.0f;
  // Raw measurement: distance from the first patch over the largest distance.
  const DraftGraphPoint m =
      draft_graph_point(row, DraftLinearizationGraphKind::MeasurementFileResponse, 50.0f, 1);
  EXPECT_FLOAT_EQ(m.lightness, 60.0f);
  EXPECT_NEAR(m.response, std::hypot(30.0f, 30.0f) / std::hypot(40.0f, 40.0f) * 100.0f, 1e-3f);
  // K uses the lightness position between the lightest and darkest raw L*.
  const DraftGraphPoint k =
      draft_graph_point(row, DraftLinearizationGraphKind::MeasurementFileResponse, 50.0f, 3);
  EXPECT_FLOAT_EQ(k.response, 75.0f);
  const DraftGraphPoint full =
      draft_graph_point(row, DraftLinearizationGraphKind::AfterDraftLimitGamma, 100.0f, 1);
  EXPECT_FLOAT_EQ(full.response, 100.0f);
  EXPECT_FLOAT_EQ(full.device, 100.0f);
}

}  // namespace
}  // namespace ryn
