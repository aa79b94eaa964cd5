#include "settings/job_settings_store.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "core/json_file_io.h"
#include "core/platform_paths.h"
#include "settings/effective_job_settings.h"
#include "settings/job_settings_log.h"
#include "settings/rip_settings.h"
#include "settings/settings_value_readers.h"

namespace ryn {

namespace {

constexpr float kMinSheetLengthIn = 0.01f;

// The current key, or the older key when the current one is absent.
const nlohmann::json* find_either(const nlohmann::json& object, std::string_view key,
                                  std::string_view older_key, std::string_view* used = nullptr) {
  if (const auto* v = find_json_member(object, key)) {
    if (used) *used = key;
    return v;
  }
  if (used) *used = older_key;
  return find_json_member(object, older_key);
}

const std::string* string_member(const nlohmann::json* v) {
  return v && v->is_string() ? &v->get_ref<const std::string&>() : nullptr;
}

void read_bool(const nlohmann::json* v, bool& out) {
  if (v && v->is_boolean()) out = v->get<bool>();
}

// Numbers are stored as floats; the strict check has bounded them to the float range.
bool read_number(const nlohmann::json* v, double& out) {
  if (!v || !v->is_number()) return false;
  out = v->get<double>();
  return true;
}

float at_least(double value, float low) {
  return value > static_cast<double>(low) ? static_cast<float>(value) : low;
}

void apply_board_rule(DeviceSelection& device) {
  if (device.board == DeviceBoard::BYHX) device.head = PrintHead::i3200;
  if (device.board == DeviceBoard::Senyang) device.head = PrintHead::xp600;
}

void read_print_mode_id(const std::string& id, JobSettings& s) {
  if (const PrintMode* row = find_print_mode(s.device, id)) {
    s.print_mode = *row;
  } else if (const PrintMode* legacy = find_hoson_i3200_print_mode(id)) {
    s.print_mode = map_print_mode_to_device(s.device, *legacy);
  }
}

// Reads the members of a file that passed the strict check into `s` (which holds the base).
void read_members(const nlohmann::json& root, JobSettings& s) {
  if (const auto* token = string_member(find_json_member(root, "device_board"))) {
    s.device.board = parse_device_board_field(*token, "device_board", s.device.board);
    apply_board_rule(s.device);
  }
  if (const auto* token = string_member(find_json_member(root, "print_head"))) {
    s.device.head = parse_print_head_field(*token, "print_head", PrintHead::i3200);
    apply_board_rule(s.device);
  }
  if (const auto* id = string_member(find_json_member(root, "print_mode_id")))
    read_print_mode_id(*id, s);
  if (const auto* map = find_json_member(root, "output_channel_map"))
    s.output_channel_map = parse_output_channel_map_json(*map, s.device);
  read_bool(find_json_member(root, "extra_output_channels_enabled"), s.extra_output_channels_enabled);

  double v = 0;
  if (read_number(find_either(root, "nesting_gap_in", "repeated_file_gap_in"), v))
    s.nesting_gap_in = at_least(v, 0.0f);
  if (read_number(find_json_member(root, "sheet_width_in"), v))
    s.sheet_width_in = at_least(v, kMinSheetLengthIn);
  if (read_number(find_json_member(root, "max_length_in"), v))
    s.max_length_in = at_least(v, kMinSheetLengthIn);
  if (read_number(find_json_member(root, "sheet_margin_left_in"), v))
    s.sheet_margin_left_in = at_least(v, 0.0f);
  if (read_number(find_json_member(root, "sheet_margin_right_in"), v))
    s.sheet_margin_right_in = at_least(v, 0.0f);
  if (read_number(find_json_member(root, "sheet_margin_top_in"), v))
    s.sheet_margin_top_in = at_least(v, 0.0f);
  if (read_number(find_json_member(root, "sheet_margin_bottom_in"), v))
    s.sheet_margin_bottom_in = at_least(v, 0.0f);

  if (const auto* token = string_member(find_json_member(root, "sheet_placement_mode"))) {
    s.sheet_placement_mode = parse_sheet_placement_mode_field(*token, "sheet_placement_mode",
                                                              SheetPlacementMode::AlignCenter);
  }
  if (const auto* token = string_member(find_json_member(root, "screening_phase_policy"))) {
    s.screening_phase_policy = parse_screening_phase_policy_field(
        *token, "screening_phase_policy", ScreeningPhasePolicy::SheetLockedLegacy);
  }
  if (const auto* icc = find_json_member(root, "icc"); icc && icc->is_object())
    s.icc = icc_settings_from_json(*icc, s.icc);

  bool ink_budget = false;
  if (const auto* token = string_member(find_json_member(root, "white_generation_mode"))) {
    const WhiteGenerationModeLegacyParse parsed = parse_white_generation_mode_legacy(*token);
    if (!parsed.recognized) {
      job_settings_log::warn("JobSettings: unknown white_generation_mode '" + *token +
                             "' ignored; using Auto.");
    } else {
      s.white_generation_mode = parsed.mode;
      if (*token == "SourceCoverage" || *token == "SolidUnderbase" || *token == "InkBudget") {
        job_settings_log::warn("JobSettings: legacy white_generation_mode '" + *token +
                               "' migrated to Auto");
      }
      if (parsed.ink_budget) {
        job_settings_log::warn("JobSettings: legacy InkBudget maps to white_ink_limit_enabled.");
        ink_budget = true;
      }
    }
  }

  read_bool(find_either(root, "white_choke_enabled", "use_color_expansion_over_white"),
            s.white_choke_enabled);
  if (read_number(
          find_either(root, "white_choke_amount_px_at_300dpi", "expansion_amount_px_at_300dpi"), v))
    s.white_choke_amount_px_at_300dpi = clamp_white_choke_amount_px(static_cast<float>(v));
  {
    std::string_view used;
    if (const auto* token = string_member(
            find_either(root, "white_choke_algorithm", "white_choke_strategy", &used))) {
      s.white_choke_algorithm =
          parse_white_choke_algorithm_field(*token, used, WhiteChokeAlgorithm::production);
    }
  }
  if (read_number(find_either(root, "white_choke_adaptive_min_width_dots",
                              "adaptive_white_choke_min_width_dots"),
                  v) &&
      std::isfinite(v)) {
    // Bounded before the conversion so that no value can overflow the integer.
    s.white_choke_adaptive_min_width_dots =
        clamp_choke_min_width_dots(static_cast<std::int32_t>(std::clamp(std::round(v), 0.0, 17.0)));
  }
  read_bool(find_either(root, "white_choke_adaptive_protect_light_enabled",
                        "adaptive_white_choke_protect_light_enabled"),
            s.white_choke_adaptive_protect_light_enabled);
  if (read_number(find_either(root, "white_choke_adaptive_lightness_threshold",
                              "adaptive_white_choke_lightness_threshold"),
                  v) &&
      std::isfinite(v)) {
    s.white_choke_adaptive_lightness_threshold =
        clamp_lightness_threshold_pct(static_cast<float>(v));
  }

  {
    std::string_view used;
    if (const auto* token =
            string_member(find_either(root, "color_resampling_mode", "color_resampling", &used)))
      s.color_resampling_mode = parse_resampling_mode_field(*token, used, ResamplingMode::smooth);
  }
  read_bool(find_json_member(root, "color_resampling_linear_light"), s.color_resampling_linear_light);
  {
    std::string_view used;
    if (const auto* token =
            string_member(find_either(root, "white_resampling_mode", "white_resampling", &used)))
      s.white_resampling_mode = parse_resampling_mode_field(*token, used, ResamplingMode::smooth);
  }

  if (const auto* flag = find_json_member(root, "white_ink_limit_enabled")) {
    read_bool(flag, s.white_ink_limit_enabled);
  } else if (ink_budget) {
    s.white_ink_limit_enabled = true;
  }
  if (read_number(find_json_member(root, "total_ink_budget_pct"), v))
    s.total_ink_budget_pct = static_cast<float>(v);
  if (read_number(find_json_member(root, "max_white_pct"), v)) s.max_white_pct = static_cast<float>(v);
  if (read_number(find_json_member(root, "min_white_pct"), v)) s.min_white_pct = static_cast<float>(v);
}

void apply_post_read_rules(JobSettings& s) {
  clamp_white_ink_percentages(s);
  s.print_mode = map_print_mode_to_device(s.device, s.print_mode);
  s.output_channel_map = effective_output_channel_map(s.device, s.output_channel_map);
  s.extra_output_channels_enabled =
      (s.extra_output_channels_enabled && supports_extra_output_channels(s.device)) ||
      uses_extra_output_channels(s.device, s.output_channel_map);
  normalize_byhx_i3200_channel_map(s);
  if (!s.extra_output_channels_enabled)
    s.output_channel_map = strip_extra_output_channels(s.device, s.output_channel_map);
  s.white_choke_algorithm = reduce_white_choke_algorithm(s.white_choke_algorithm);
  s.white_choke_adaptive_min_width_dots =
      clamp_choke_min_width_dots(s.white_choke_adaptive_min_width_dots);
  s.white_choke_adaptive_lightness_threshold =
      clamp_lightness_threshold_pct(s.white_choke_adaptive_lightness_threshold);
  if (s.color_resampling_mode == ResamplingMode::hard) s.color_resampling_linear_light = false;
}

bool is_canonical(const AppPathResult& resolved) {
  return resolved.ok && !resolved.used_fallback && !resolved.path.empty();
}

std::string with_detail(std::string text, const std::string& detail) {
  if (!detail.empty()) text += ": " + detail;
  return text;
}

AppPathResult job_settings_path() {
  return config_file_path(product_app_dir_name(), "job_settings.json");
}

double stored(float value) { return static_cast<double>(value); }

// Sets every member the writer owns; members it does not set stay as they were.
void write_members(nlohmann::json& root, const JobSettings& s) {
  root["schema_version"] = 1;
  root["device_board"] = device_board_name(s.device.board);
  root["print_head"] = print_head_name(s.device.head);
  root["print_mode_id"] =
      s.print_mode.id.empty() ? default_print_mode_id(s.device) : s.print_mode.id;
  root["output_channel_map"] =
      output_channel_map_to_json(effective_output_channel_map(s.device, s.output_channel_map));
  root["extra_output_channels_enabled"] = s.extra_output_channels_enabled;
  root["nesting_gap_in"] = stored(s.nesting_gap_in);
  root["sheet_width_in"] = stored(s.sheet_width_in);
  root["max_length_in"] = stored(s.max_length_in);
  root["sheet_margin_left_in"] = stored(s.sheet_margin_left_in);
  root["sheet_margin_right_in"] = stored(s.sheet_margin_right_in);
  root["sheet_margin_top_in"] = stored(s.sheet_margin_top_in);
  root["sheet_margin_bottom_in"] = stored(s.sheet_margin_bottom_in);
  root["sheet_placement_mode"] = sheet_placement_mode_name(s.sheet_placement_mode);
  root["screening_phase_policy"] = screening_phase_policy_name(s.screening_phase_policy);

  nlohmann::json icc = nlohmann::json::object();
  if (const auto* existing = find_json_member(root, "icc"); existing && existing->is_object())
    icc = *existing;
  const nlohmann::json section = icc_settings_to_json(s.icc);
  for (auto it = section.begin(); it != section.end(); ++it) icc[it.key()] = it.value();
  root["icc"] = std::move(icc);

  root["white_generation_mode"] = white_generation_mode_name(s.white_generation_mode);
  root["white_choke_enabled"] = s.white_choke_enabled;
  root["white_choke_amount_px_at_300dpi"] = stored(s.white_choke_amount_px_at_300dpi);
  root["white_choke_algorithm"] = white_choke_algorithm_name(s.white_choke_algorithm);
  root["white_choke_adaptive_min_width_dots"] = s.white_choke_adaptive_min_width_dots;
  root["white_choke_adaptive_protect_light_enabled"] = s.white_choke_adaptive_protect_light_enabled;
  root["white_choke_adaptive_lightness_threshold"] =
      stored(s.white_choke_adaptive_lightness_threshold);
  root["color_resampling"] = resampling_mode_name(s.color_resampling_mode);
  root["color_resampling_mode"] = resampling_mode_name(s.color_resampling_mode);
  root["color_resampling_linear_light"] = s.color_resampling_linear_light;
  root["white_resampling"] = resampling_mode_name(s.white_resampling_mode);
  root["white_resampling_mode"] = resampling_mode_name(s.white_resampling_mode);
  root["white_ink_limit_enabled"] = s.white_ink_limit_enabled;
  root["total_ink_budget_pct"] = stored(s.total_ink_budget_pct);
  root["max_white_pct"] = stored(s.max_white_pct);
  root["min_white_pct"] = stored(s.min_white_pct);
}

bool refuse(const std::string& line) {
  job_settings_log::error(line);
  return false;
}

bool save_job_settings_unguarded(const std::string& path, const JobSettings& settings) {
  const JobSettings normalized = normalize_job_settings_for_device(settings);
  const std::string quoted = "'" + path + "'";

  nlohmann::json root;
  const JsonReadResult read = read_json_file(path, kJobSettingsFileCap, root);
  if (read.status == JsonReadStatus::ok) {
    if (!root.is_object())
      return refuse("JobSettings: refusing to overwrite non-object settings at " + quoted + ".");
    std::string error;
    if (!validate_job_settings_json(root, normalized, &error)) {
      return refuse("JobSettings: refusing to overwrite incompatible settings at " + quoted + ": " +
                    error);
    }
  } else if (read.status == JsonReadStatus::not_found) {
    root = nlohmann::json::object();
  } else {
    return refuse("JobSettings: refusing to overwrite unreadable settings at " + quoted + ": " +
                  read.message);
  }

  write_members(root, normalized);

  std::string error;
  if (!validate_job_settings_json(root, normalized, &error))
    return refuse("JobSettings: refusing to save invalid settings to " + quoted + ": " + error);
  const std::string text = root.dump(2, ' ', false, nlohmann::json::error_handler_t::strict);
  if (text.size() > kJobSettingsFileCap) {
    return refuse("JobSettings: refusing to save settings larger than " +
                  std::to_string(kJobSettingsFileCap) + " bytes to " + quoted + ".");
  }
  if (!write_json_file_atomically(path, root, 2, &error))
    return refuse("JobSettings: save failed for " + quoted + ": " + error);
  return true;
}

}  // namespace

JobSettings derive_job_settings_from_rip_settings(const RipSettings& rip, const IccSettings& icc) {
  JobSettings s;
  s.device = DeviceSelection{};
  s.icc = icc;
  s.print_mode = default_print_mode(s.device);
  s.output_channel_map = default_output_channel_map(s.device);
  s.nesting_gap_in = rip.nesting_gap_in > 0.0f ? rip.nesting_gap_in : 0.0f;
  s.sheet_width_in =
      rip.sheet_width_in > kMinSheetLengthIn ? rip.sheet_width_in : kMinSheetLengthIn;
  s.max_length_in = rip.max_length_in > kMinSheetLengthIn ? rip.max_length_in : kMinSheetLengthIn;
  s.sheet_margin_left_in = s.sheet_margin_right_in = 0.0f;
  s.sheet_margin_top_in = s.sheet_margin_bottom_in = 0.0f;
  s.sheet_placement_mode = SheetPlacementMode::AlignCenter;
  read_print_mode_id(rip.print_mode_id, s);
  if (s.color_resampling_mode == ResamplingMode::hard) s.color_resampling_linear_light = false;
  return s;
}

JobSettingsLoadResult parse_job_settings(const std::string& path, const RipSettings& rip,
                                         const IccSettings& icc_defaults) {
  const JobSettings base = derive_job_settings_from_rip_settings(rip, icc_defaults);
  auto result = [&](JobSettingsLoadStatus status, const JobSettings& settings,
                    std::string message) {
    return make_job_settings_load_result(status, path, settings, std::move(message),
                                         JobSettingsLoadSource::JobSettingsFile);
  };

  nlohmann::json root;
  const JsonReadResult read = read_json_file(path, kJobSettingsFileCap, root);
  switch (read.status) {
    case JsonReadStatus::ok:
      break;
    case JsonReadStatus::not_found:
      return result(JobSettingsLoadStatus::Missing, base, {});
    case JsonReadStatus::too_large:
      return result(JobSettingsLoadStatus::Oversized, base, read.message);
    case JsonReadStatus::parse_error:
      return result(JobSettingsLoadStatus::Invalid, base, read.message);
    default:
      return result(JobSettingsLoadStatus::IoError, base, read.message);
  }
  if (!root.is_object())
    return result(JobSettingsLoadStatus::Invalid, base, "Job settings root must be a JSON object.");
  std::string error;
  if (!validate_job_settings_json(root, base, &error))
    return result(JobSettingsLoadStatus::Invalid, base, std::move(error));

  return result(JobSettingsLoadStatus::Loaded, job_settings_from_json(root, base), {});
}

JobSettings job_settings_from_json(const nlohmann::json& root, const JobSettings& base) {
  JobSettings settings = base;
  read_members(root, settings);
  apply_post_read_rules(settings);
  return settings;
}

JobSettingsLoadResult apply_legacy_icc_settings(JobSettingsLoadResult job_result,
                                                const IccSettingsLoadResult& legacy,
                                                const RipSettings& rip) {
  auto legacy_failure = [&](JobSettingsLoadStatus status, std::string message) {
    return make_job_settings_load_result(status, legacy.path, job_result.settings,
                                         std::move(message),
                                         JobSettingsLoadSource::LegacyIccSettingsFile);
  };
  switch (legacy.status) {
    case SettingsLoadStatus::not_found:
      return job_result;
    case SettingsLoadStatus::loaded: {
      const JobSettings candidate = derive_job_settings_from_rip_settings(rip, legacy.settings);
      std::string error;
      bool ok = false;
      try {
        ok = validate_icc_section_json(
            icc_settings_to_json(legacy.settings),
            effective_output_channel_map(candidate.device, candidate.output_channel_map),
            candidate.icc, true, &error);
      } catch (const std::exception& e) {
        error = e.what();
      }
      if (!ok) return legacy_failure(JobSettingsLoadStatus::Invalid, std::move(error));
      job_result.settings = candidate;
      return job_result;
    }
    case SettingsLoadStatus::invalid:
      return legacy_failure(JobSettingsLoadStatus::Invalid, legacy.error);
    case SettingsLoadStatus::oversized:
      return legacy_failure(JobSettingsLoadStatus::Oversized, legacy.error);
    default:
      return legacy_failure(JobSettingsLoadStatus::IoError, legacy.error);
  }
}

JobSettingsLoadResult load_job_settings(const RipSettings& rip) {
  const IccSettings icc_defaults;
  const AppPathResult resolved = job_settings_path();
  if (!is_canonical(resolved)) {
    return make_job_settings_load_result(
        JobSettingsLoadStatus::IoError, resolved.path,
        derive_job_settings_from_rip_settings(rip, icc_defaults),
        with_detail("Cannot resolve canonical user-config path", resolved.error),
        JobSettingsLoadSource::JobSettingsFile);
  }
  JobSettingsLoadResult result = parse_job_settings(resolved.path, rip, icc_defaults);
  if (result.status != JobSettingsLoadStatus::Missing) return result;
  return apply_legacy_icc_settings(std::move(result), load_icc_settings_file(), rip);
}

JobSettings job_settings_or_throw(const JobSettingsLoadResult& result) {
  if (job_settings_load_usable(result.status)) return result.settings;
  const bool legacy = result.source == JobSettingsLoadSource::LegacyIccSettingsFile;
  const char* kind = nullptr;
  switch (result.status) {
    case JobSettingsLoadStatus::Invalid:
      kind = legacy ? "invalid legacy ICC settings" : "invalid job settings";
      break;
    case JobSettingsLoadStatus::Oversized:
      kind = legacy ? "oversized legacy ICC settings" : "oversized job settings";
      break;
    default:
      kind = legacy ? "legacy ICC settings I/O error" : "job settings I/O error";
      break;
  }
  std::string text =
      std::string("JobSettings: cannot load ") + kind + " from '" + result.path + "'";
  if (!result.message.empty()) text += ": " + result.message;
  if (text.back() != '.') text += ".";
  text += legacy ? " Repair or replace the legacy ICC settings file, then retry."
                 : " Repair or replace the job settings file, then retry.";
  job_settings_log::error(text);
  throw std::runtime_error(text);
}

JobSettings load_job_settings_or_throw(const RipSettings& rip) {
  return job_settings_or_throw(load_job_settings(rip));
}

bool save_job_settings(const std::string& path, const JobSettings& settings) {
  try {
    return save_job_settings_unguarded(path, settings);
  } catch (const std::exception& e) {
    return refuse("JobSettings: save failed for '" + path + "': " + e.what());
  } catch (...) {
    return refuse("JobSettings: save failed for '" + path + "': unknown error");
  }
}

bool save_job_settings_to_user_config(const JobSettings& settings) {
  const AppPathResult resolved = job_settings_path();
  if (!is_canonical(resolved)) {
    return refuse(with_detail("JobSettings: refusing to save without a canonical user-config path",
                              resolved.error));
  }
  return save_job_settings(resolved.path, settings);
}

}  // namespace ryn
