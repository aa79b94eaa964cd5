#include "directprint/profile/service_strip.h"

#include <nlohmann/json.hpp>

#include "directprint/profile/profile_readers.h"

namespace ryn::direct_print {

using nlohmann::json;

DirectPrintServiceStrip parse_service_strip(const json& value, const std::string& path,
                                            const std::filesystem::path& profile_file) {
  require_known_keys(value,
                     {"algorithm", "evidence_contract", "c2bit3stage_tables", "tone_q_by_percent",
                      "stage_selector_thresholds", "enabled_setting_id", "mode_setting_id", "wetting_mode_value",
                      "position_setting_id", "concentration_setting_id", "width_setting_id", "distance_setting_id"},
                     {}, path);
  DirectPrintServiceStrip strip;
  strip.algorithm = read_string(value.at("algorithm"), path + ".algorithm", false);
  if (strip.algorithm != "printexp-passdataproc-wetting-v1") {
    raise_profile_error(path + ".algorithm", "unsupported PrintExp service-strip algorithm");
  }
  strip.evidence_contract = read_string(value.at("evidence_contract"), path + ".evidence_contract", false);
  strip.c2bit3stage_tables = parse_table_asset(value.at("c2bit3stage_tables"), path + ".c2bit3stage_tables", profile_file);
  strip.tone_q_by_percent = read_i32_table101(value.at("tone_q_by_percent"), path + ".tone_q_by_percent", 0, 2550);
  const std::string thresholds_path = path + ".stage_selector_thresholds";
  strip.stage_selector_thresholds = read_i32_pair(value.at("stage_selector_thresholds"), thresholds_path, 0, 2550);
  if (strip.stage_selector_thresholds[0] >= strip.stage_selector_thresholds[1]) {
    raise_profile_error(thresholds_path, "expected strictly increasing C2Bit3StageNew thresholds");
  }
  const auto text = [&](std::string_view key) { return read_string(value.at(key), member_path(path, key), false); };
  strip.enabled_setting_id = text("enabled_setting_id");
  strip.mode_setting_id = text("mode_setting_id");
  strip.wetting_mode_value = text("wetting_mode_value");
  strip.position_setting_id = text("position_setting_id");
  strip.concentration_setting_id = text("concentration_setting_id");
  strip.width_setting_id = text("width_setting_id");
  strip.distance_setting_id = text("distance_setting_id");
  return strip;
}

void check_service_strip_settings(const DirectPrintServiceStrip& strip, const DirectPrintSettingMap& settings) {
  const std::string path = "profile.service_strip";
  const auto require = [&](const std::string& id, DirectPrintSettingKind kind, std::string_view key,
                           const char* message) {
    if (find_setting_of_kind(settings, id, kind) == nullptr) raise_profile_error(member_path(path, key), message);
  };
  require(strip.enabled_setting_id, DirectPrintSettingKind::boolean, "enabled_setting_id",
          "must reference a boolean profile setting");
  find_setting_choice(settings, strip.mode_setting_id, strip.wetting_mode_value, path + ".wetting_mode_value");
  require(strip.position_setting_id, DirectPrintSettingKind::choice, "position_setting_id",
          "must reference a choice profile setting");
  require(strip.concentration_setting_id, DirectPrintSettingKind::choice, "concentration_setting_id",
          "must reference a choice profile setting");
  require(strip.width_setting_id, DirectPrintSettingKind::number, "width_setting_id",
          "must reference a numeric profile setting");
  require(strip.distance_setting_id, DirectPrintSettingKind::number, "distance_setting_id",
          "must reference a numeric profile setting");
}

}  // namespace ryn::direct_print
