// Merging the "job_settings" and "icc" sections of an imported colour-config package into
// copies of the current settings. Lenient by design: a key of the wrong type keeps the current
// value, unknown keys are ignored, tokens and numbers go through the job-settings store's
// parsers and clamps.

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "color/color_package.h"
#include "core/logger.h"
#include "settings/effective_job_settings.h"
#include "settings/job_settings_fields.h"

namespace ryn {
namespace {

using nlohmann::json;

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

void read_bool(const json& o, const char* key, bool& out) {
  if (const json* v = bool_member(o, key)) out = v->get<bool>();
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
  // The job-settings store's reader and rules, so that a package and job_settings.json holding
  // the same values give the same settings; only the "icc" object has the package's own reader.
  read_job_settings_fields(value, s);
  if (const json* icc = member(value, "icc")) s.icc = read_package_icc_settings(*icc, s.icc);
  apply_job_settings_read_rules(s);
  return s;
}

}  // namespace ryn
