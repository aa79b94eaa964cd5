#include "settings/effective_job_settings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace ryn {
namespace {

using OC = OutputChannel;

constexpr DeviceSelection kHosonI3200{DeviceBoard::Hoson, PrintHead::i3200};
constexpr DeviceSelection kHosonI1600{DeviceBoard::Hoson, PrintHead::i1600};
constexpr DeviceSelection kHosonXp600{DeviceBoard::Hoson, PrintHead::xp600};
constexpr DeviceSelection kSenyang{DeviceBoard::Senyang, PrintHead::xp600};
constexpr DeviceSelection kByhx{DeviceBoard::BYHX, PrintHead::i3200};
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

std::string join(const OutputChannelMap& map) {
  std::string text;
  for (OC c : map) {
    if (!text.empty()) text += ",";
    text += output_channel_name(c);
  }
  return text;
}

JobSettings hoson_base() {
  JobSettings s;
  s.print_mode = *find_print_mode(kHosonI3200, "720x1800_6pass");
  s.output_channel_map = default_output_channel_map(kHosonI3200);
  return s;
}

TEST(EffectiveJobSettings, Clamps) {
  EXPECT_EQ(clamp_percent_value(kNaN), 0.0f);
  EXPECT_EQ(clamp_percent_value(-kInf), 0.0f);
  EXPECT_EQ(clamp_percent_value(150.0f), 100.0f);
  EXPECT_EQ(clamp_percent_value(-1.0f), 0.0f);
  EXPECT_EQ(clamp_lightness_threshold_pct(kInf), 85.0f);
  EXPECT_EQ(clamp_lightness_threshold_pct(kNaN), 85.0f);
  EXPECT_EQ(clamp_lightness_threshold_pct(120.0f), 100.0f);
  EXPECT_EQ(clamp_choke_min_width_dots(0), 1);
  EXPECT_EQ(clamp_choke_min_width_dots(40), 16);
  EXPECT_EQ(clamp_white_choke_amount_px(7.0f), 2.5f);
  EXPECT_EQ(clamp_white_choke_amount_px(-1.0f), 0.0f);
  EXPECT_EQ(clamp_white_choke_amount_px(1.25f), 1.25f);
  // A NaN choke amount must never reach the RIP: it becomes the default 0.5.
  EXPECT_EQ(clamp_white_choke_amount_px(kNaN), 0.5f);
  EXPECT_EQ(clamp_white_choke_amount_px(kInf), 2.5f);

  EXPECT_EQ(white_choke_amount_from_step(9), 2.5f);
  EXPECT_EQ(white_choke_amount_from_step(-2), 0.0f);
  EXPECT_EQ(white_choke_amount_from_step(3), 1.5f);
  EXPECT_EQ(white_choke_step_from_amount(0.25f, true), 1);
  EXPECT_EQ(white_choke_step_from_amount(1.0f, false), 0);
  EXPECT_EQ(white_choke_step_from_amount(kNaN, true), 0);
  EXPECT_EQ(white_choke_step_from_amount(1e30f, true), 5);
  EXPECT_EQ(white_choke_step_from_amount(1.2f, true), 2);
}

TEST(EffectiveJobSettings, WhiteInkPercentages) {
  struct Case {
    float total, max, min;
    float e_total, e_max, e_min;
  };
  const Case cases[] = {
      {50, 70, 90, 50, 70, 70},    // minimum above maximum follows the maximum
      {150, 70, 60, 50, 100, 60},  // any value above 100 resets all three
      {50, 100, 101, 50, 100, 60},
      {kNaN, -5, 20, 0, 0, 0},  // NaN and negatives clamp to 0, then min <= max
      {30, 80, 20, 30, 80, 20},
  };
  for (const Case& c : cases) {
    JobSettings s;
    s.total_ink_budget_pct = c.total;
    s.max_white_pct = c.max;
    s.min_white_pct = c.min;
    clamp_white_ink_percentages(s);
    EXPECT_EQ(s.total_ink_budget_pct, c.e_total);
    EXPECT_EQ(s.max_white_pct, c.e_max);
    EXPECT_EQ(s.min_white_pct, c.e_min);
  }
}

TEST(EffectiveJobSettings, NormalizeWithoutOverride) {
  // Defaults: empty id and map become the device's own row and map.
  const JobSettings defaults = normalize_job_settings_for_device(JobSettings{});
  EXPECT_EQ(defaults.print_mode, *find_print_mode(kHosonI3200, "720x1800_6pass"));
  EXPECT_EQ(join(defaults.output_channel_map), "K,C,M,Y,W,Off");
  EXPECT_FALSE(defaults.extra_output_channels_enabled);

  JobSettings i1600;
  i1600.device = kHosonI1600;
  i1600.output_channel_map = {OC::K, OC::Spot1, OC::M, OC::Y, OC::W, OC::Off};
  i1600.extra_output_channels_enabled = true;
  const JobSettings r1 = normalize_job_settings_for_device(i1600);
  EXPECT_FALSE(r1.extra_output_channels_enabled);
  EXPECT_EQ(join(r1.output_channel_map), "K,C,M,Y,W,Off");
  EXPECT_EQ(r1.print_mode.id, "i1600_720x1800_observed");  // 720x1800 exists in the i1600 table

  JobSettings byhx;
  byhx.device = kByhx;
  byhx.extra_output_channels_enabled = true;
  byhx.output_channel_map = {OC::Y, OC::M, OC::C, OC::K, OC::W};
  EXPECT_EQ(join(normalize_job_settings_for_device(byhx).output_channel_map),
            "Y,M,C,K,Spot1,Spot2,Spot3,Spot4,W,W");
  byhx.extra_output_channels_enabled = false;
  EXPECT_EQ(join(normalize_job_settings_for_device(byhx).output_channel_map), "Y,M,C,K,W");
  byhx.extra_output_channels_enabled = true;
  byhx.output_channel_map = {OC::Y, OC::M, OC::C, OC::K, OC::W, OC::Off, OC::Spot1};
  EXPECT_EQ(join(normalize_job_settings_for_device(byhx).output_channel_map),
            "Y,M,C,K,W,Off,Spot1,Off,Off,Off");

  JobSettings white;
  white.white_choke_algorithm = WhiteChokeAlgorithm::baseline;
  white.white_choke_amount_px_at_300dpi = kNaN;
  white.white_choke_adaptive_min_width_dots = -4;
  white.white_choke_adaptive_lightness_threshold = kInf;
  white.color_resampling_mode = ResamplingMode::hard;
  white.color_resampling_linear_light = true;
  white.total_ink_budget_pct = 400;  // left alone without an override
  const JobSettings r2 = normalize_job_settings_for_device(white);
  EXPECT_EQ(r2.white_choke_algorithm, WhiteChokeAlgorithm::production);
  EXPECT_EQ(r2.white_choke_amount_px_at_300dpi, 0.5f);
  EXPECT_EQ(r2.white_choke_adaptive_min_width_dots, 1);
  EXPECT_EQ(r2.white_choke_adaptive_lightness_threshold, 85.0f);
  EXPECT_FALSE(r2.color_resampling_linear_light);
  EXPECT_EQ(r2.total_ink_budget_pct, 400.0f);
  white.white_choke_algorithm = WhiteChokeAlgorithm::adaptive;
  EXPECT_EQ(normalize_job_settings_for_device(white).white_choke_algorithm,
            WhiteChokeAlgorithm::adaptive);
}

TEST(EffectiveJobSettings, NormalizeWithOverride) {
  const JobSettings base = hoson_base();
  {
    JobSettingsOverride o;
    o.device = kSenyang;
    const JobSettings r = normalize_job_settings_for_device(base, o);
    EXPECT_EQ(r.device, kSenyang);
    EXPECT_EQ(r.print_mode.id, "xp600_720x720");
    EXPECT_EQ(join(r.output_channel_map), "K,C,M,Y,W,Off,W,W");
    EXPECT_FALSE(r.extra_output_channels_enabled);
  }
  {
    JobSettingsOverride o;
    o.output_channel_map = OutputChannelMap{OC::K, OC::C, OC::M, OC::Y, OC::W, OC::Off, OC::Spot1};
    JobSettings r = normalize_job_settings_for_device(base, o);
    EXPECT_TRUE(r.extra_output_channels_enabled);
    EXPECT_EQ(join(r.output_channel_map), "K,C,M,Y,W,Off,Spot1");
    o.extra_output_channels_enabled = false;
    r = normalize_job_settings_for_device(base, o);
    EXPECT_FALSE(r.extra_output_channels_enabled);
    EXPECT_EQ(join(r.output_channel_map), "K,C,M,Y,W,Off");
  }
  {
    JobSettingsOverride o;
    o.print_mode = PrintMode{"360x600_1pass", "", 360, 600, 0, 2};  // zero passes: ignored
    EXPECT_EQ(normalize_job_settings_for_device(base, o).print_mode.id, "720x1800_6pass");
    o.print_mode->passes = 1;
    EXPECT_EQ(normalize_job_settings_for_device(base, o).print_mode.id, "360x600_1pass");
  }
  {
    JobSettingsOverride o;
    o.sheet_width_in = 0.0f;
    o.nesting_gap_in = -1.0f;
    o.max_length_in = kNaN;
    o.sheet_margin_top_in = kNaN;
    o.min_white_pct = 90.0f;
    o.max_white_pct = 70.0f;
    o.white_choke_adaptive_lightness_threshold = 120.0f;
    o.white_choke_amount_px_at_300dpi = kNaN;
    o.white_choke_algorithm = WhiteChokeAlgorithm::legacy_same_grid_distance_mask;
    o.white_choke_adaptive_min_width_dots = 99;
    const JobSettings r = normalize_job_settings_for_device(base, o);
    EXPECT_EQ(r.sheet_width_in, 0.01f);
    EXPECT_EQ(r.nesting_gap_in, 0.0f);
    EXPECT_EQ(r.max_length_in, 0.01f);
    EXPECT_EQ(r.sheet_margin_top_in, 0.0f);
    EXPECT_EQ(r.min_white_pct, 70.0f);
    EXPECT_EQ(r.max_white_pct, 70.0f);
    EXPECT_EQ(r.white_choke_adaptive_lightness_threshold, 100.0f);
    EXPECT_EQ(r.white_choke_amount_px_at_300dpi, 0.5f);
    EXPECT_EQ(r.white_choke_algorithm, WhiteChokeAlgorithm::production);
    EXPECT_EQ(r.white_choke_adaptive_min_width_dots, 16);
  }
  {
    JobSettingsOverride o;
    o.total_ink_budget_pct = 150.0f;
    o.min_white_pct = 10.0f;
    const JobSettings r = normalize_job_settings_for_device(base, o);
    EXPECT_EQ(r.total_ink_budget_pct, 50.0f);
    EXPECT_EQ(r.max_white_pct, 100.0f);
    EXPECT_EQ(r.min_white_pct, 60.0f);
  }
  {
    // An empty override differs from none only in the clamped percentages.
    JobSettings odd = base;
    odd.min_white_pct = 95.0f;
    odd.max_white_pct = 80.0f;
    JobSettings with_empty = normalize_job_settings_for_device(odd, JobSettingsOverride{});
    JobSettings without = normalize_job_settings_for_device(odd);
    EXPECT_EQ(with_empty.min_white_pct, 80.0f);
    EXPECT_EQ(without.min_white_pct, 95.0f);
    without.min_white_pct = 80.0f;
    EXPECT_EQ(with_empty, without);
  }
}

TEST(EffectiveJobSettings, IccOverrideModes) {
  JobSettings base = hoson_base();
  base.icc.enabled = true;
  base.icc.output_profile = "printer.icc";
  JobSettingsOverride o;
  o.icc_mode = 1;
  JobSettings r = normalize_job_settings_for_device(base, o);
  EXPECT_FALSE(r.icc.enabled);
  EXPECT_EQ(r.icc.output_profile, "printer.icc");

  IccSettings other;
  other.intent = 3;
  o.icc_mode = 2;
  EXPECT_EQ(normalize_job_settings_for_device(base, o).icc, base.icc);  // no section: inherit
  o.icc = other;
  EXPECT_EQ(normalize_job_settings_for_device(base, o).icc, other);
  o.icc_mode = 0;
  EXPECT_EQ(normalize_job_settings_for_device(base, o).icc, base.icc);
}

TEST(EffectiveJobSettings, DiffRecordsOnlyRealChanges) {
  const JobSettings base = hoson_base();
  EXPECT_FALSE(job_settings_override_has_any_field(diff_job_settings(base, base)));
  EXPECT_FALSE(job_settings_override_has_any_field(JobSettingsOverride{}));

  JobSettings edited = base;
  edited.sheet_width_in = base.sheet_width_in + 0.000005f;
  EXPECT_FALSE(job_settings_override_has_any_field(diff_job_settings(base, edited)));
  edited.sheet_width_in = base.sheet_width_in + 0.1f;
  JobSettingsOverride o = diff_job_settings(base, edited);
  JobSettingsOverride expected;
  expected.sheet_width_in = edited.sheet_width_in;
  EXPECT_EQ(o, expected);

  JobSettings algo_base = base;
  algo_base.white_choke_algorithm = WhiteChokeAlgorithm::baseline;
  algo_base.white_choke_adaptive_min_width_dots = 20;
  JobSettings algo_edit = algo_base;
  algo_edit.white_choke_algorithm = WhiteChokeAlgorithm::production;
  algo_edit.white_choke_adaptive_min_width_dots = 16;
  EXPECT_FALSE(job_settings_override_has_any_field(diff_job_settings(algo_base, algo_edit)));

  JobSettings icc_on = base;
  icc_on.icc.enabled = true;
  o = diff_job_settings(icc_on, base);
  EXPECT_EQ(o.icc_mode, 1);
  EXPECT_FALSE(o.icc.has_value());
  EXPECT_TRUE(job_settings_override_has_any_field(o));
  o = diff_job_settings(base, icc_on);
  EXPECT_EQ(o.icc_mode, 2);
  EXPECT_EQ(o.icc, icc_on.icc);
  JobSettings intent = base;
  intent.icc.intent = 0;
  o = diff_job_settings(base, intent);
  EXPECT_EQ(o.icc_mode, 2);
  EXPECT_EQ(o.icc, intent.icc);

  JobSettings xp = base;
  xp.device = kHosonXp600;
  xp.print_mode = *find_print_mode(kHosonXp600, "xp600_720x720");
  xp.output_channel_map = default_output_channel_map(kHosonXp600);
  o = diff_job_settings(base, xp);
  EXPECT_EQ(o.device, kHosonXp600);
  EXPECT_FALSE(o.print_mode.has_value());          // equals the xp600 default
  EXPECT_FALSE(o.output_channel_map.has_value());  // equals the xp600 default map

  JobSettings nan = base;
  nan.max_white_pct = kNaN;
  EXPECT_TRUE(diff_job_settings(base, nan).max_white_pct.has_value());
}

// For each edit, the base plus the computed override normalises to the same record as the
// edited copy itself.
TEST(EffectiveJobSettings, BasePlusDiffEqualsEdited) {
  struct Edit {
    const char* name;
    std::function<void(JobSettings&)> apply;
  };
  const std::vector<Edit> edits = {
      {"nothing", [](JobSettings&) {}},
      {"device to Senyang", [](JobSettings& s) { s.device = kSenyang; }},
      {"device to xp600 with its mode",
       [](JobSettings& s) {
         s.device = kHosonXp600;
         s.print_mode = *find_print_mode(kHosonXp600, "xp600_360x720");
       }},
      {"device to BYHX with extras",
       [](JobSettings& s) {
         s.device = kByhx;
         s.output_channel_map = full_output_channel_map(kByhx);
         s.extra_output_channels_enabled = true;
       }},
      {"print mode",
       [](JobSettings& s) { s.print_mode = *find_print_mode(kHosonI3200, "360x1200_2pass"); }},
      {"spot channel",
       [](JobSettings& s) {
         s.output_channel_map = {OC::K, OC::C, OC::M, OC::Y, OC::W, OC::Off, OC::Spot1};
         s.extra_output_channels_enabled = true;
       }},
      {"channel order",
       [](JobSettings& s) {
         s.output_channel_map = {OC::C, OC::K, OC::M, OC::Y};
       }},
      {"geometry",
       [](JobSettings& s) {
         s.sheet_width_in = 13.0f;
         s.max_length_in = 60.0f;
         s.nesting_gap_in = 0.125f;
         s.sheet_margin_left_in = 0.25f;
         s.sheet_margin_bottom_in = 1.0f;
       }},
      {"tokens",
       [](JobSettings& s) {
         s.sheet_placement_mode = SheetPlacementMode::AlignRight;
         s.screening_phase_policy = ScreeningPhasePolicy::PrintLocked;
         s.white_generation_mode = WhiteGenerationMode::SpotOnly;
         s.white_resampling_mode = ResamplingMode::hard;
       }},
      {"white choke",
       [](JobSettings& s) {
         s.white_choke_enabled = false;
         s.white_choke_amount_px_at_300dpi = 2.0f;
         s.white_choke_algorithm = WhiteChokeAlgorithm::hybrid;
         s.white_choke_adaptive_min_width_dots = 4;
         s.white_choke_adaptive_protect_light_enabled = false;
         s.white_choke_adaptive_lightness_threshold = 70.0f;
       }},
      {"choke amount NaN", [](JobSettings& s) { s.white_choke_amount_px_at_300dpi = kNaN; }},
      {"hard colour with linear light",
       [](JobSettings& s) {
         s.color_resampling_mode = ResamplingMode::hard;
         s.color_resampling_linear_light = true;
       }},
      {"linear light", [](JobSettings& s) { s.color_resampling_linear_light = true; }},
      {"ink limits",
       [](JobSettings& s) {
         s.white_ink_limit_enabled = true;
         s.total_ink_budget_pct = 40.0f;
         s.max_white_pct = 90.0f;
         s.min_white_pct = 30.0f;
       }},
      {"ICC on",
       [](JobSettings& s) {
         s.icc.enabled = true;
         s.icc.output_profile = "printer.icc";
       }},
      {"ICC off", [](JobSettings& s) { s.icc.enabled = false; }},
  };
  JobSettings icc_base = hoson_base();
  icc_base.icc.enabled = true;
  for (const JobSettings& base : {hoson_base(), icc_base}) {
    for (const Edit& edit : edits) {
      SCOPED_TRACE(edit.name);
      JobSettings edited = base;
      edit.apply(edited);
      const JobSettingsOverride o = diff_job_settings(base, edited);
      EXPECT_EQ(normalize_job_settings_for_device(base, o),
                normalize_job_settings_for_device(edited));
    }
  }
}

}  // namespace
}  // namespace ryn
