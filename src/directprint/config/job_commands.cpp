#include "directprint/config/job_commands.h"

#include <cmath>
#include <cstring>

#include "core/sha256.h"

namespace ryn::direct_print {

namespace {

ConfigResult<HosonRecord> refuse(std::string text) { return ConfigResult<HosonRecord>{std::nullopt, std::move(text)}; }

HosonRecord integer_record(std::uint16_t vid, std::int64_t v) {
  HosonRecord r{vid, 1, 1, {}};
  const std::uint64_t u = static_cast<std::uint64_t>(v);
  for (int i = 0; i < 8; ++i) r.data.push_back(static_cast<std::uint8_t>(u >> (8 * i)));
  return r;
}

HosonRecord number_record(std::uint16_t vid, double v) {
  std::uint64_t u = 0;
  std::memcpy(&u, &v, sizeof u);
  HosonRecord r = integer_record(vid, static_cast<std::int64_t>(u));
  r.value_type = 2;
  return r;
}

HosonRecord float_array_record(std::uint16_t vid, const std::vector<float>& values) {
  HosonRecord r{vid, 8, static_cast<std::uint32_t>(values.size()), {}};
  for (float f : values) {
    std::uint32_t u = 0;
    std::memcpy(&u, &f, sizeof u);
    for (int i = 0; i < 4; ++i) r.data.push_back(static_cast<std::uint8_t>(u >> (8 * i)));
  }
  return r;
}

bool wire_ascii(const std::string& text) {
  for (unsigned char c : text)
    if (c < 1 || c > 127) return false;
  return true;
}

}  // namespace

ConfigResult<HosonRecord> resolve_record_template(const DirectPrintRecordTemplate& t, const DirectPrintRecordSources& s) {
  using T = DirectPrintRecordType;
  const std::string& source = t.source;
  if (source == "constant") {
    if (t.type == T::bytes && !t.value_hex.empty())
      return {HosonRecord{t.vid, 5, static_cast<std::uint32_t>(t.value_hex.size()), t.value_hex}, {}};
    if (!t.value) return refuse("Direct-print constant record is missing its profile value.");
    if (t.type == T::int32 && std::holds_alternative<std::int64_t>(*t.value))
      return {integer_record(t.vid, std::get<std::int64_t>(*t.value)), {}};
    if (t.type == T::float64 && std::holds_alternative<double>(*t.value)) return {number_record(t.vid, std::get<double>(*t.value)), {}};
    if (t.type == T::float64 && std::holds_alternative<std::int64_t>(*t.value))
      return {number_record(t.vid, static_cast<double>(std::get<std::int64_t>(*t.value))), {}};
    return refuse("Direct-print constant record type does not match its profile value.");
  }
  const std::pair<const char*, std::int64_t> integers[] = {
      {"pass_count", s.pass_count},     {"pass_index", s.pass_index},
      {"payload_len", s.payload_len},   {"fire_start", s.fire_start},
      {"fire_len", s.fire_len},         {"left_pos", s.left_pos},
      {"right_pos", s.right_pos},       {"direction", s.direction},
      {"start_direction", s.start_direction}, {"print_speed", s.print_speed},
      {"print_direction", s.print_direction}, {"eclosion_mode", s.eclosion_mode},
      {"fire_dpi", s.fire_dpi},         {"job_start_x_margin", s.job_start_x_margin},
  };
  for (const auto& [name, value] : integers)
    if (source == name) {
      if (t.type != T::int32) return refuse("Direct-print dynamic integer source is assigned to a non-int32 record.");
      return {integer_record(t.vid, value), {}};
    }
  const std::pair<const char*, double> numbers[] = {
      {"total_feed_mm", s.total_feed_mm}, {"width_mm", s.width_mm}, {"height_mm", s.height_mm}, {"y_step_mm", s.y_step_mm}};
  for (const auto& [name, value] : numbers)
    if (source == name) {
      if (t.type != T::float64 || !std::isfinite(value)) return refuse("Direct-print dynamic number source is assigned to an invalid record.");
      return {number_record(t.vid, value), {}};
    }
  if (source == "file_name" || source == "job_uuid") {
    if (t.type != T::string64) return refuse("Direct-print " + source + " source requires string64.");
    const std::string& text = source == "file_name" ? s.file_name : s.job_uuid;
    if (text.size() > 64) return refuse("Direct-print string is longer than its proven wire field.");
    if (!wire_ascii(text))
      return refuse("Direct-print profile only proves ASCII for this wire string; rename the ready file using ASCII characters.");
    HosonRecord r{t.vid, 6, 64, HosonBytes(text.begin(), text.end())};
    r.data.resize(64, 0);
    return {std::move(r), {}};
  }
  if (source == "direction_pattern") {
    if (t.type != T::float32_array) return refuse("Direct-print direction_pattern source requires float32_array.");
    bool ok = !s.direction_pattern.empty() && s.direction_pattern.size() <= 128;
    for (float f : s.direction_pattern) ok = ok && std::isfinite(f);
    if (!ok) return refuse("Direct-print direction_pattern must contain 1..128 finite float32 values.");
    return {float_array_record(t.vid, s.direction_pattern), {}};
  }
  if (source == "zeros16") {
    if (t.type != T::float32_array) return refuse("Direct-print zeros16 source requires float32_array.");
    return {float_array_record(t.vid, std::vector<float>(16, 0.0f)), {}};
  }
  if (source == "zeros_direction_pattern") {
    if (t.type != T::float32_array || s.direction_pattern.empty() || s.direction_pattern.size() > 128)
      return refuse("Direct-print zeros_direction_pattern requires a 1..128-value direction pattern context.");
    return {float_array_record(t.vid, std::vector<float>(s.direction_pattern.size(), 0.0f)), {}};
  }
  return refuse("Direct-print profile uses an unsupported record source: " + source);
}

HosonBytes encode_profile_command(const DirectPrintProfile& profile, const std::string& command, std::uint32_t inner_command_id,
                                  const std::vector<DirectPrintRecordTemplate>& templates,
                                  const DirectPrintRecordSources& sources, std::string& error) {
  const auto declared = profile.protocol.commands.find(command);
  if (declared == profile.protocol.commands.end()) {
    error = "Direct-print profile has no " + command + " command.";
    return {};
  }
  std::vector<HosonRecord> records;
  for (const DirectPrintRecordTemplate& t : templates) {
    ConfigResult<HosonRecord> r = resolve_record_template(t, sources);
    if (!r.ok()) {
      error = r.error;
      return {};
    }
    records.push_back(std::move(*r.value));
  }
  error.clear();
  HosonBytes out = encode_hoson_inner_message(profile.protocol, declared->second, inner_command_id, records, &error);
  if (out.empty() && error.empty()) error = "Direct-print command could not be encoded.";
  return out;
}

std::string build_job_name(const std::string& file_name) {
  const std::size_t cut = file_name.find_last_of("/\\");
  const std::string name = cut == std::string::npos ? file_name : file_name.substr(cut + 1);
  if (name.size() <= 64 && wire_ascii(name)) return name;
  return "QELVO-" + ryn::sha256_hex(name).substr(0, 32) + ".PRN";
}

std::int64_t eclosion_wire_value(const DirectPrintSettingValues& settings) {
  const DirectPrintSettingChoice* choice = settings.get_choice("eclosion_mode");
  if (choice == nullptr) return 0;
  const auto it = choice->metadata.numbers.find("wire_value");
  if (it == choice->metadata.numbers.end() || !std::isfinite(it->second) || std::fabs(it->second) > 9.0e18) return 0;
  return static_cast<std::int64_t>(std::round(it->second));
}

double pass_y_step_mm(std::int32_t y_dpi, std::int32_t source_advance, std::int32_t adjust_every, std::int32_t adjust_rows,
                      std::int64_t pass_index, std::int64_t pass_count) {
  if (pass_index + 1 >= pass_count || y_dpi <= 0) return 0.0;
  std::int64_t d = source_advance;
  if (adjust_every > 0 && (pass_index + 1) % adjust_every == 0) d -= adjust_rows;
  return 25.4 / static_cast<double>(y_dpi) * static_cast<double>(d);
}

HosonBytes build_job_start_command(const DirectPrintJobPlan& plan, std::uint32_t inner_command_id, const std::string& job_uuid,
                                   std::string& error) {
  const DirectPrintProfile& profile = *plan.profile;
  if (profile.protocol.commands.find("job_start") == profile.protocol.commands.end()) {
    error = "Direct-print profile has no job_start command.";
    return {};
  }
  const DirectPrintRasterGeometry& geo = plan.geometry;
  DirectPrintRecordSources s;
  s.pass_count = static_cast<std::int64_t>(plan.passes.size());
  s.start_direction = plan.first_pass_direction;
  s.print_speed = plan.print_speed_wire;
  s.eclosion_mode = eclosion_wire_value(plan.settings);
  s.fire_dpi = geo.fire_dpi;
  s.job_start_x_margin = geo.job_start_x_margin;
  s.total_feed_mm = geo.total_feed_mm;
  s.width_mm = geo.width_mm;
  s.height_mm = geo.height_mm;
  s.file_name = build_job_name(plan.ready_file->path);
  s.job_uuid = job_uuid;
  return encode_profile_command(profile, "job_start", inner_command_id, profile.job_start_records, s, error);
}

HosonBytes build_pass_info_command(const DirectPrintJobPlan& plan, std::uint32_t pass_index, std::uint32_t inner_command_id,
                                   std::string& error) {
  const DirectPrintProfile& profile = *plan.profile;
  if (pass_index >= plan.passes.size()) {
    error = "Direct-print pass index is out of range.";
    return {};
  }
  if (profile.protocol.commands.find("pass_info") == profile.protocol.commands.end()) {
    error = "Direct-print profile has no pass_info command.";
    return {};
  }
  const DirectPrintPass& pass = plan.passes[pass_index];
  DirectPrintRecordSources s;
  s.pass_count = static_cast<std::int64_t>(plan.passes.size());
  s.pass_index = pass.pass_index;
  s.payload_len = pass.payload_len;
  s.fire_start = pass.fire_start;
  s.fire_len = pass.fire_len;
  s.left_pos = pass.left_pos;
  s.right_pos = pass.right_pos;
  s.direction = pass.direction;
  s.print_direction = plan.print_direction_wire;
  s.fire_dpi = plan.geometry.fire_dpi;
  const PassScheduleValues& v = plan.schedule;
  s.y_step_mm = pass_y_step_mm(static_cast<std::int32_t>(plan.ready_file->header.y_dpi), v.source_advance, v.adjust_every,
                               v.adjust_rows, pass_index, s.pass_count);
  s.direction_pattern = plan.encoder.direction_patterns[static_cast<std::size_t>(pass.direction == 1 ? 1 : 0)];
  return encode_profile_command(profile, "pass_info", inner_command_id, profile.pass_info_records, s, error);
}

HosonBytes build_pass_end_command(const DirectPrintJobPlan& plan, std::uint32_t inner_command_id, std::string& error) {
  const DirectPrintProfile& profile = *plan.profile;
  if (profile.protocol.commands.find("pass_info") == profile.protocol.commands.end()) {
    error = "Direct-print profile has no pass_info command for PassEnd.";
    return {};
  }
  DirectPrintRecordSources s;
  s.direction_pattern.assign(plan.encoder.direction_patterns[0].size(), 0.0f);
  return encode_profile_command(profile, "pass_info", inner_command_id, profile.pass_end_records, s, error);
}

}  // namespace ryn::direct_print
