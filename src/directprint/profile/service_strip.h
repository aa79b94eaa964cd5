#pragma once

// The colour bar the job encoder can add beside the image in every pass (the controller's wetting
// strip): its generator tables and the settings through which the operator controls it.

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "directprint/profile/settings.h"
#include "directprint/profile/table_assets.h"

namespace ryn::direct_print {

struct DirectPrintServiceStrip {
  std::string algorithm;  // "printexp-passdataproc-wetting-v1"
  std::string evidence_contract;
  DirectPrintTableAsset c2bit3stage_tables;
  std::array<std::int32_t, 101> tone_q_by_percent{};  // tone (0 to 2550) of each whole percent
  std::array<std::int32_t, 2> stage_selector_thresholds{};  // strictly increasing
  std::string enabled_setting_id;        // boolean setting
  std::string mode_setting_id;           // choice setting ...
  std::string wetting_mode_value;        // ... and its choice that has a generator
  std::string position_setting_id;       // choice setting
  std::string concentration_setting_id;  // choice setting
  std::string width_setting_id;          // number setting
  std::string distance_setting_id;       // number setting
};

DirectPrintServiceStrip parse_service_strip(const nlohmann::json& value, const std::string& path,
                                            const std::filesystem::path& profile_file);

// The strip's setting references name settings of the right kinds (absent counts as wrong).
void check_service_strip_settings(const DirectPrintServiceStrip& strip, const DirectPrintSettingMap& settings);

}  // namespace ryn::direct_print
