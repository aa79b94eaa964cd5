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

std::vector<std::uint8_t> reusable_repeat_raster(const ReusableNozzleDiagnostic& d, std::int32_t repeat_index, std::string& error) {
  bool zero_feed = d.total_feed_mm == 0.0 && d.reserved_motion_mm[0] == 0.0 && d.reserved_motion_mm[1] == 0.0;
  for (double step : d.y_steps_mm) zero_feed = zero_feed && step == 0.0;
  if (d.repeat_count <= 0 || repeat_index < 0 || repeat_index >= d.repeat_count || d.pass_raster.empty() ||
      d.pass_raster.size() != d.payload_bytes || !zero_feed) {
    error = "Reusable nozzle repeat is outside its qualified zero-feed plan.";
    return {};
  }
  return d.pass_raster;
}

HosonBytes build_reusable_nozzle_job_start(const DirectPrintProfile& profile, const ReusableNozzleDiagnostic& d,
                                           std::uint32_t command_id, const std::string& job_uuid, std::string& error) {
  const std::string& name = profile.nozzle_check.commands.job_start;
  if (find_recipe_command(profile, name, &error) == nullptr) return {};
  if (d.repeat_count <= 0 || d.pass_raster.empty() || d.reserved_motion_mm[1] != 0.0) {
    error = "Reusable nozzle diagnostic has no valid zero-feed plan.";
    return {};
  }
  DirectPrintRecordSources s;
  s.pass_count = d.repeat_count;
  s.start_direction = d.direction;
  s.print_speed = d.print_speed_wire;
  s.eclosion_mode = d.eclosion_mode_wire;
  s.fire_dpi = d.fire_dpi;
  s.job_start_x_margin = d.job_start_x_margin;
  s.total_feed_mm = 0.0;
  s.width_mm = d.source_width_mm;
  s.height_mm = d.height_mm;
  s.file_name = d.file_name;
  s.job_uuid = job_uuid;
  return encode_profile_command(profile, name, command_id, profile.job_start_records, s, error);
}

HosonBytes build_reusable_nozzle_pass_info(const DirectPrintProfile& profile, const ReusableNozzleDiagnostic& d,
                                           std::int32_t repeat_index, std::uint32_t command_id, std::string& error) {
  const std::string& name = profile.nozzle_check.commands.pass_info;
  if (find_recipe_command(profile, name, &error) == nullptr) return {};
  if (repeat_index < 0 || repeat_index >= d.repeat_count || d.repeat_count <= 0 || (d.direction != 0 && d.direction != 1) ||
      d.row_bytes == 0 || d.payload_bytes != d.pass_raster.size()) {
    error = "Reusable nozzle pass is outside its qualified plan.";
    return {};
  }
  DirectPrintRecordSources s;
  s.pass_count = d.repeat_count;
  s.pass_index = repeat_index;
  s.payload_len = d.payload_bytes;
  s.fire_start = d.fire_start;
  s.left_pos = d.left_pos;
  s.right_pos = d.right_pos;
  s.fire_len = d.row_bytes;
  s.direction = d.direction;
  s.print_direction = d.print_direction_wire;
  s.fire_dpi = d.fire_dpi;
  s.y_step_mm = 0.0;
  s.direction_pattern = profile.encoder.direction_patterns[static_cast<std::size_t>(d.direction)];
  return encode_profile_command(profile, name, command_id, profile.pass_info_records, s, error);
}

HosonBytes build_reusable_nozzle_pass_end(const DirectPrintProfile& profile, std::uint32_t command_id, std::string& error) {
  const std::string& name = profile.nozzle_check.commands.pass_info;
  if (find_recipe_command(profile, name, &error) == nullptr) return {};
  DirectPrintRecordSources s;
  s.direction_pattern.assign(profile.encoder.direction_patterns[0].size(), 0.0f);
  return encode_profile_command(profile, name, command_id, profile.pass_end_records, s, error);
}

}  // namespace ryn::direct_print
