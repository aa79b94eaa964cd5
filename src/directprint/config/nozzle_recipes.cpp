#include "directprint/config/nozzle_recipes.h"

#include "directprint/config/job_commands.h"

namespace ryn::direct_print {

const DirectPrintCommand* find_recipe_command(const DirectPrintProfile& profile, const std::string& name, std::string* error) {
  const auto it = profile.protocol.commands.find(name);
  if (it != profile.protocol.commands.end()) return &it->second;
  if (error != nullptr) *error = "Direct-print nozzle recipe references missing command '" + name + "'.";
  return nullptr;
}

std::uint32_t captured_pass_count(const DirectPrintProfile& profile) {
  const std::size_t n = profile.nozzle_check.passes.size();
  return n > 0xFFFFFFFFULL ? 0 : static_cast<std::uint32_t>(n);
}

HosonBytes build_native_nozzle_job_start(const DirectPrintProfile& profile, const NativeNozzleRaster& raster,
                                         std::uint32_t command_id, const std::string& job_uuid, std::string& error) {
  const std::string& name = profile.nozzle_check.commands.job_start;
  if (find_recipe_command(profile, name, &error) == nullptr) return {};
  const std::uint32_t passes = captured_pass_count(profile);
  if (passes == 0 || raster.pass_motions.size() != passes || raster.fire_dpi == 0) {
    error = "Direct-print nozzle recipe has no passes.";
    return {};
  }
  const DirectPrintNozzleJobStartContext& context = profile.nozzle_check.job_start_context;
  DirectPrintRecordSources s;
  s.pass_count = passes;
  s.start_direction = context.start_direction;
  s.eclosion_mode = context.eclosion_mode;
  s.total_feed_mm = context.total_feed_mm;
  s.width_mm = context.width_mm;
  s.height_mm = context.height_mm;
  s.file_name = context.file_name;
  s.fire_dpi = raster.fire_dpi;
  s.job_start_x_margin = raster.job_start_x_margin;
  s.job_uuid = job_uuid;
  return encode_profile_command(profile, name, command_id, profile.nozzle_check.job_start_records, s, error);
}

HosonBytes build_native_nozzle_pass_info(const DirectPrintProfile& profile, const NativeNozzleRaster& raster,
                                         std::uint32_t pass_index, std::uint32_t command_id, std::string& error) {
  const std::string& name = profile.nozzle_check.commands.pass_info;
  if (find_recipe_command(profile, name, &error) == nullptr) return {};
  const std::uint32_t passes = captured_pass_count(profile);
  if (pass_index >= passes || pass_index >= raster.pass_motions.size() || raster.fire_dpi == 0) {
    error = "Direct-print nozzle pass index is out of range.";
    return {};
  }
  const DirectPrintNozzlePass& pass = profile.nozzle_check.passes[pass_index];
  const NativeNozzleRaster::Motion& motion = raster.pass_motions[pass_index];
  DirectPrintRecordSources s;
  s.pass_count = passes;
  s.pass_index = pass.pass_index;
  s.payload_len = pass.payload_len;
  s.fire_len = pass.fire_len;
  s.direction = pass.direction;
  s.y_step_mm = pass.y_step_mm;
  s.direction_pattern.assign(pass.direction_pattern.begin(), pass.direction_pattern.end());
  s.fire_start = motion.fire_start;
  s.left_pos = motion.left_pos;
  s.right_pos = motion.right_pos;
  s.fire_dpi = raster.fire_dpi;
  return encode_profile_command(profile, name, command_id, profile.nozzle_check.pass_info_records, s, error);
}

HosonBytes build_native_nozzle_pass_end(const DirectPrintProfile& profile, std::uint32_t command_id, std::string& error) {
  const std::string& name = profile.nozzle_check.commands.pass_info;
  if (find_recipe_command(profile, name, &error) == nullptr) return {};
  return encode_profile_command(profile, name, command_id, profile.nozzle_check.pass_end_records, DirectPrintRecordSources{}, error);
}

}  // namespace ryn::direct_print
