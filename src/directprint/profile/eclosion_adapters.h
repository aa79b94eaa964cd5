#pragma once

// The pass-feathering and service-strip generators of the RIP engine, fed from a loaded Direct
// Print profile and the operator's setting values. These functions only fill the engine's plain
// records; every rule and message lives in the engine.

#include <cstdint>
#include <string>
#include <vector>

#include "rip/engine/diffusion_tables.h"
#include "directprint/profile/table_assets.h"
#include "rip/engine/eclosion.h"

namespace ryn::direct_print {

struct DirectPrintProfile;
struct DirectPrintSettingValues;

ryn::EclosionEngineParams eclosion_engine_params(const DirectPrintProfile& profile);
ryn::ServiceStripParams service_strip_params(const DirectPrintProfile& profile);
ryn::TableAssetSpec table_asset_spec(const DirectPrintProfile& profile, const DirectPrintTableAsset& asset);
ryn::EclosionSettingInputs eclosion_setting_inputs(const DirectPrintProfile& profile,
                                                   const DirectPrintSettingValues& values);
ryn::EclosionPhase eclosion_phase(const DirectPrintProfile& profile);

ryn::EclosionSettings resolve_eclosion_settings(const DirectPrintProfile& profile,
                                                const DirectPrintSettingValues& values, std::int32_t band_rows,
                                                std::int32_t passes, std::int32_t source_stride,
                                                std::int32_t integration_x, std::int32_t integration_channel,
                                                std::int32_t adjust_every);
// The profile's own geometry in place of the live print mode (the settings dialogs).
ryn::EclosionSettings resolve_eclosion_settings_from_profile(const DirectPrintProfile& profile,
                                                             const DirectPrintSettingValues& values,
                                                             std::int32_t band_rows);
ryn::EclosionMask generate_mixfog_plus_mask(const DirectPrintProfile& profile, const ryn::EclosionSettings& settings);

ryn::ConstantToneRaster generate_c2bit3stage_constant_tone(const DirectPrintProfile& profile, std::uint64_t width,
                                                           std::uint64_t rows, std::uint32_t percent);
std::vector<std::uint8_t> generate_strong_a_table(const DirectPrintProfile& profile,
                                                  const std::vector<std::uint8_t>& tone_bytes, std::int64_t width,
                                                  std::int64_t stride, std::int64_t guard, std::string& error);
std::vector<std::uint8_t> generate_xmaste_mask(const DirectPrintProfile& profile, const std::vector<float>& levels,
                                               std::string& error);
bool load_c2bit3stage_table_asset(const DirectPrintProfile& profile, ryn::ProfileTableSet& tables, std::string& error);
bool load_strong_a_table_asset(const DirectPrintProfile& profile, ryn::ProfileTableSet& tables, std::string& error);

}  // namespace ryn::direct_print
