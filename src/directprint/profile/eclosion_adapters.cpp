#include "directprint/profile/eclosion_adapters.h"

#include "directprint/profile/direct_print_profile.h"
#include "directprint/profile/setting_values.h"

namespace ryn::direct_print {
namespace {

ryn::EclosionRatio ratio_of(const DirectPrintRatio& ratio) { return {ratio.numerator, ratio.denominator}; }

}  // namespace

ryn::TableAssetSpec table_asset_spec(const DirectPrintProfile& profile, const DirectPrintTableAsset& asset) {
  ryn::TableAssetSpec spec;
  spec.path = profile.source_path.parent_path() / asset.relative_path;
  spec.sha256 = asset.sha256;
  for (const DirectPrintTableDeclaration& table : asset.tables) spec.tables.push_back({table.name, table.int32_count});
  return spec;
}

ryn::EclosionEngineParams eclosion_engine_params(const DirectPrintProfile& profile) {
  const DirectPrintEclosionEngine& e = profile.eclosion_engine;
  ryn::EclosionEngineParams p;
  p.mask_width_pixels = e.mask_width_pixels;
  p.base_passes = e.base_passes;
  p.integration_x = e.integration.x;
  p.integration_channel = e.integration.channel;
  p.adjust_every = e.source_phase.adjust_every;
  p.strong_ratio = ratio_of(e.geometry.strong_ratio);
  p.other_ratio = ratio_of(e.geometry.other_ratio);
  p.above_100_ratio = ratio_of(e.geometry.above_100_ratio);
  p.range_pivot = e.geometry.range_pivot;
  p.range_max = e.geometry.range_max;
  p.phase_channels = e.phase.channels;
  p.phase_pass_enabled = e.phase.pass_enabled;
  p.phase_channel_enabled = e.phase.channel_enabled;
  p.strong_a_tables = table_asset_spec(profile, e.strong_a_tables);
  const DirectPrintMixFogPlus& m = e.mixfog_plus;
  p.mixfog_plus.curve_nodes = m.curve_nodes;
  p.mixfog_plus.unit_width = m.unit_width;
  p.mixfog_plus.unit_height = m.unit_height;
  p.mixfog_plus.is_rip = m.is_rip;
  p.mixfog_plus.transition_over_100 = m.transition_over_100;
  p.mixfog_plus.transition_under = m.transition_under;
  p.mixfog_plus.max_ink = m.max_ink;
  p.mixfog_plus.error_fix = m.error_fix;
  p.mixfog_plus.s_dot_cut_ratio = m.s_dot_cut_ratio;
  p.mixfog_plus.regular_below = m.branches.regular_below;
  p.mixfog_plus.transition_min = m.branches.transition_min;
  p.mixfog_plus.transition_max = m.branches.transition_max;
  p.mixfog_plus.above_100_min = m.branches.above_100_min;
  return p;
}

ryn::ServiceStripParams service_strip_params(const DirectPrintProfile& profile) {
  ryn::ServiceStripParams p;
  p.c2bit3stage_tables = table_asset_spec(profile, profile.service_strip.c2bit3stage_tables);
  p.tone_q_by_percent = profile.service_strip.tone_q_by_percent;
  p.stage_selector_thresholds = profile.service_strip.stage_selector_thresholds;
  return p;
}

ryn::EclosionSettingInputs eclosion_setting_inputs(const DirectPrintProfile& profile,
                                                   const DirectPrintSettingValues& values) {
  ryn::EclosionSettingInputs inputs;
  inputs.mode = values.get_text("eclosion_mode");
  inputs.type = values.get_text("eclosion_type");
  inputs.range_percent = values.get_integer("eclosion_range_percent");
  inputs.first_pass_eclosion = values.get_bool("first_pass_eclosion");
  const auto setting = profile.settings.find("eclosion_mode");
  if (setting != profile.settings.end()) {
    for (const DirectPrintSettingChoice& choice : setting->second.choices) {
      ryn::EclosionModeChoice c;
      c.value = choice.value;
      const auto range = choice.metadata.numbers.find("effective_range");
      if (range != choice.metadata.numbers.end()) c.effective_range = range->second;
      inputs.mode_choices.push_back(std::move(c));
    }
  }
  return inputs;
}

ryn::EclosionPhase eclosion_phase(const DirectPrintProfile& profile) {
  return {profile.eclosion_engine.phase.pass_enabled, profile.eclosion_engine.phase.channel_enabled};
}

ryn::EclosionSettings resolve_eclosion_settings(const DirectPrintProfile& profile,
                                                const DirectPrintSettingValues& values, std::int32_t band_rows,
                                                std::int32_t passes, std::int32_t source_stride,
                                                std::int32_t integration_x, std::int32_t integration_channel,
                                                std::int32_t adjust_every) {
  return ryn::resolve_eclosion_settings(eclosion_engine_params(profile), eclosion_setting_inputs(profile, values),
                                        band_rows, passes, source_stride, integration_x, integration_channel,
                                        adjust_every);
}

ryn::EclosionSettings resolve_eclosion_settings_from_profile(const DirectPrintProfile& profile,
                                                             const DirectPrintSettingValues& values,
                                                             std::int32_t band_rows) {
  const DirectPrintEclosionEngine& e = profile.eclosion_engine;
  return resolve_eclosion_settings(profile, values, band_rows, e.base_passes, e.base_passes, e.integration.x,
                                   e.integration.channel, e.source_phase.adjust_every);
}

ryn::EclosionMask generate_mixfog_plus_mask(const DirectPrintProfile& profile, const ryn::EclosionSettings& settings) {
  return ryn::generate_mixfog_plus_mask(eclosion_engine_params(profile), settings);
}

ryn::ConstantToneRaster generate_c2bit3stage_constant_tone(const DirectPrintProfile& profile, std::uint64_t width,
                                                           std::uint64_t rows, std::uint32_t percent) {
  return ryn::generate_c2bit3stage_constant_tone(service_strip_params(profile), width, rows, percent);
}

std::vector<std::uint8_t> generate_strong_a_table(const DirectPrintProfile& profile,
                                                  const std::vector<std::uint8_t>& tone_bytes, std::int64_t width,
                                                  std::int64_t stride, std::int64_t guard, std::string& error) {
  return ryn::generate_strong_a_table(table_asset_spec(profile, profile.eclosion_engine.strong_a_tables), tone_bytes,
                                      width, stride, guard, error);
}

std::vector<std::uint8_t> generate_xmaste_mask(const DirectPrintProfile& profile, const std::vector<float>& levels,
                                               std::string& error) {
  return ryn::generate_xmaste_mask(table_asset_spec(profile, profile.eclosion_engine.strong_a_tables),
                                   profile.eclosion_engine.mask_width_pixels, levels, error);
}

bool load_c2bit3stage_table_asset(const DirectPrintProfile& profile, ryn::ProfileTableSet& tables, std::string& error) {
  return ryn::load_c2bit3stage_table_asset(service_strip_params(profile), tables, error);
}

bool load_strong_a_table_asset(const DirectPrintProfile& profile, ryn::ProfileTableSet& tables, std::string& error) {
  return ryn::load_strong_a_table_asset(table_asset_spec(profile, profile.eclosion_engine.strong_a_tables), tables,
                                        error);
}

}  // namespace ryn::direct_print
