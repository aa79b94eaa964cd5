// Merging the "job_settings" and "icc" sections of an imported colour-config package into
// copies of the current settings. Lenient by design: a key of the wrong type keeps the current
// value, unknown keys are ignored, tokens and numbers go through the job-settings store's
// parsers and clamps.

#include <algorithm>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "color/color_package.h"
#include "core/logger.h"
#include "settings/effective_job_settings.h"

namespace ryn {
namespace {

using nlohmann::json;

constexpr float kMinSheetLengthIn = 0.01f;

const json* member(const json& object, const char* key) {
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

const json* string_member(const json& object, const char* key) {
  const json* v = member(object, key);
  return v != nullptr && v->is_string() ? v : nullptr;
}

const json* bool_member(const json& object, const char* key) {
  const json* v = member(object, key);
  return v != nullptr && v->is_boolean() ? v : nullptr;
}

const json* number_member(const json& object, const char* key) {
  const json* v = member(object, key);
  return v != nullptr && v->is_number() ? v : nullptr;
}

// The key when present with the wanted type, else the alternative key.
template <class Lookup>
const json* either(const json& object, const char* key, const char* alternative, Lookup lookup) {
  if (const json* v = lookup(object, key)) return v;
  return lookup(object, alternative);
}

// A JSON number as a 32-bit float; a finite value beyond the float range becomes infinite
// (the conversion itself would be undefined).
float as_float(const json& v) {
  const double d = v.get<double>();
  constexpr double kMax = std::numeric_limits<float>::max();
  if (d > kMax) return std::numeric_limits<float>::infinity();
  if (d < -kMax) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(d);
}

float at_least(float value, float low) { return value > low ? value : low; }

void apply_board_rule(DeviceSelection& device) {
  if (device.board == DeviceBoard::BYHX) device.head = PrintHead::i3200;
  if (device.board == DeviceBoard::Senyang) device.head = PrintHead::xp600;
}

void read_bool(const json& o, const char* key, bool& out) {
  if (const json* v = bool_member(o, key)) out = v->get<bool>();
}

void read_at_least(const json& o, const char* key, float low, float& out) {
  if (const json* v = number_member(o, key)) out = at_least(as_float(*v), low);
}

void read_device_and_mode(const json& o, JobSettings& s) {
  if (const json* v = string_member(o, "device_board")) {
    s.device.board = parse_device_board_token(v->get_ref<const std::string&>());
    apply_board_rule(s.device);
  }
  if (const json* v = string_member(o, "print_head")) {
    s.device.head = parse_print_head_token(v->get_ref<const std::string&>());
    apply_board_rule(s.device);
  }
  if (const json* v = string_member(o, "print_mode_id")) {
    const PrintMode* found = find_print_mode(s.device, v->get_ref<const std::string&>());
    s.print_mode = found != nullptr ? *found : default_print_mode(s.device);
  } else {
    s.print_mode = map_print_mode_to_device(s.device, s.print_mode);
  }
  const json* map = member(o, "output_channel_map");
  if (map != nullptr && map->is_array()) {
    OutputChannelMap list;
    for (const json& element : *map) {
      if (element.is_string()) {
        list.push_back(parse_output_channel_token(element.get_ref<const std::string&>()));
      }
    }
    s.output_channel_map = effective_output_channel_map(s.device, list);
  } else {
    s.output_channel_map = effective_output_channel_map(s.device, s.output_channel_map);
  }
}

void read_white_settings(const json& o, JobSettings& s) {
  if (const json* v = string_member(o, "white_generation_mode")) {
    s.white_generation_mode =
        white_generation_mode_from_name(v->get_ref<const std::string&>(), s.white_generation_mode);
  }
  read_bool(o, "white_choke_enabled", s.white_choke_enabled);
  read_at_least(o, "white_choke_amount_px_at_300dpi", 0.0f, s.white_choke_amount_px_at_300dpi);
  if (const json* v = either(o, "white_choke_algorithm", "white_choke_strategy", string_member)) {
    s.white_choke_algorithm = parse_white_choke_algorithm_token(v->get_ref<const std::string&>());
  }
  if (const json* v = either(o, "white_choke_adaptive_min_width_dots",
                             "adaptive_white_choke_min_width_dots", number_member)) {
    const double d = v->get<double>();
    if (std::isfinite(d)) {
      // Bounded before the conversion so that no value can overflow the integer.
      const double rounded = std::clamp(std::round(d), -1.0, 17.0);
      s.white_choke_adaptive_min_width_dots =
          clamp_choke_min_width_dots(static_cast<std::int32_t>(rounded));
    }
  }
  if (const json* v = either(o, "white_choke_adaptive_protect_light_enabled",
                             "adaptive_white_choke_protect_light_enabled", bool_member)) {
    s.white_choke_adaptive_protect_light_enabled = v->get<bool>();
  }
  if (const json* v = either(o, "white_choke_adaptive_lightness_threshold",
                             "adaptive_white_choke_lightness_threshold", number_member)) {
    const double d = v->get<double>();
    if (std::isfinite(d)) {
      // Bounded in double precision: a huge finite value must clamp to 100, not become infinite.
      s.white_choke_adaptive_lightness_threshold =
          clamp_lightness_threshold_pct(static_cast<float>(std::clamp(d, -1.0, 101.0)));
    }
  }
}

void read_resampling_and_ink(const json& o, JobSettings& s) {
  if (const json* v = either(o, "color_resampling_mode", "color_resampling", string_member)) {
    s.color_resampling_mode =
        parse_resampling_mode_or_default(v->get_ref<const std::string&>(), ResamplingMode::smooth);
  }
  read_bool(o, "color_resampling_linear_light", s.color_resampling_linear_light);
  if (const json* v = either(o, "white_resampling_mode", "white_resampling", string_member)) {
    s.white_resampling_mode =
        parse_resampling_mode_or_default(v->get_ref<const std::string&>(), ResamplingMode::smooth);
  }
  read_bool(o, "white_ink_limit_enabled", s.white_ink_limit_enabled);
  if (const json* v = number_member(o, "total_ink_budget_pct"))
    s.total_ink_budget_pct = as_float(*v);
  if (const json* v = number_member(o, "max_white_pct")) s.max_white_pct = as_float(*v);
  if (const json* v = number_member(o, "min_white_pct")) s.min_white_pct = as_float(*v);
}

bool is_known_icc_key(const std::string& key) {
  return key == "enabled" || key == "input_rgb_profile" || key == "input_cmyk_profile" ||
         key == "output_profile" || key == "output_profile_extra_channel_map" || key == "intent" ||
         key == "use_bpc";
}

void read_icc_intent(const json& value, IccSettings& icc) {
  if (value.is_number_unsigned()) {
    const auto intent = value.get<std::uint64_t>();
    if (intent <= 3) {
      icc.intent = static_cast<std::int32_t>(intent);
      return;
    }
    Logger::warn("ColorConfigPackage: unsupported ICC intent value ", intent,
                 " in imported package; keeping fallback intent.");
  } else if (value.is_number_integer()) {
    const auto intent = value.get<std::int64_t>();
    if (intent >= 0 && intent <= 3) {
      icc.intent = static_cast<std::int32_t>(intent);
      return;
    }
    Logger::warn("ColorConfigPackage: unsupported ICC intent value ", intent,
                 " in imported package; keeping fallback intent.");
  } else {
    Logger::warn("ColorConfigPackage: ignoring invalid ICC intent type in imported package.");
  }
}

}  // namespace

IccSettings read_package_icc_settings(const json& value, const IccSettings& current) {
  IccSettings icc = current;
  if (!value.is_object()) return icc;

  json preserved = json::object();
  for (auto it = value.begin(); it != value.end(); ++it) {
    if (!is_known_icc_key(it.key())) preserved[it.key()] = it.value();
  }
  icc.preserved_extension_fields = preserved.empty() ? std::string() : preserved.dump();

  read_bool(value, "enabled", icc.enabled);
  if (const json* v = string_member(value, "input_rgb_profile"))
    icc.input_rgb_profile = v->get<std::string>();
  if (const json* v = string_member(value, "input_cmyk_profile"))
    icc.input_cmyk_profile = v->get<std::string>();
  if (const json* v = string_member(value, "output_profile"))
    icc.output_profile = v->get<std::string>();
  read_bool(value, "use_bpc", icc.use_bpc);
  if (const json* map = member(value, "output_profile_extra_channel_map");
      map != nullptr && map->is_array()) {
    icc.output_profile_extra_channel_map.clear();
    for (const json& element : *map) {
      if (element.is_string())
        icc.output_profile_extra_channel_map.push_back(element.get<std::string>());
    }
  }
  if (const json* intent = member(value, "intent")) read_icc_intent(*intent, icc);

  std::string reason;
  if (!validate_icc_settings(icc, &reason)) {
    throw std::runtime_error("Invalid imported ICC settings: " + reason);
  }
  return icc;
}

JobSettings read_package_job_settings(const json& value, const JobSettings& current) {
  JobSettings s = current;
  if (!value.is_object()) return s;

  read_device_and_mode(value, s);
  read_bool(value, "extra_output_channels_enabled", s.extra_output_channels_enabled);
  if (const json* icc = member(value, "icc")) s.icc = read_package_icc_settings(*icc, s.icc);
  read_at_least(value, "nesting_gap_in", 0.0f, s.nesting_gap_in);
  read_at_least(value, "sheet_width_in", kMinSheetLengthIn, s.sheet_width_in);
  read_at_least(value, "max_length_in", kMinSheetLengthIn, s.max_length_in);
  read_at_least(value, "sheet_margin_left_in", 0.0f, s.sheet_margin_left_in);
  read_at_least(value, "sheet_margin_right_in", 0.0f, s.sheet_margin_right_in);
  read_at_least(value, "sheet_margin_top_in", 0.0f, s.sheet_margin_top_in);
  read_at_least(value, "sheet_margin_bottom_in", 0.0f, s.sheet_margin_bottom_in);
  if (const json* v = string_member(value, "sheet_placement_mode")) {
    s.sheet_placement_mode = parse_sheet_placement_mode_token(v->get_ref<const std::string&>());
  }
  read_white_settings(value, s);
  read_resampling_and_ink(value, s);

  clamp_white_ink_percentages(s);
  s.print_mode = map_print_mode_to_device(s.device, s.print_mode);
  s.output_channel_map = effective_output_channel_map(s.device, s.output_channel_map);
  s.white_choke_algorithm = reduce_white_choke_algorithm(s.white_choke_algorithm);
  s.white_choke_adaptive_min_width_dots =
      clamp_choke_min_width_dots(s.white_choke_adaptive_min_width_dots);
  s.white_choke_adaptive_lightness_threshold =
      clamp_lightness_threshold_pct(s.white_choke_adaptive_lightness_threshold);
  if (s.color_resampling_mode == ResamplingMode::hard) s.color_resampling_linear_light = false;
  return s;
}

}  // namespace ryn
