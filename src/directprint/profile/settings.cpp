#include "directprint/profile/settings.h"

#include <cmath>

#include <nlohmann/json.hpp>

#include "core/c_locale.h"
#include "directprint/profile/profile_readers.h"
#include "directprint/profile/protocol.h"

namespace ryn::direct_print {

using nlohmann::json;

namespace {

// C strtod in the "C" locale over the whole text (leading white space allowed, nothing after).
std::optional<double> parse_whole_number(const std::string& text) {
  char* end = nullptr;
  const double value = c_locale_strtod(text.c_str(), &end);
  if (end == text.c_str() || end != text.c_str() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

template <typename T>
const T* find_in(const std::map<std::string, T>& map, const std::string& key) {
  const auto it = map.find(key);
  return it == map.end() ? nullptr : &it->second;
}

bool is_whole_in(const double* value, double maximum) {
  return value != nullptr && std::floor(*value) == *value && *value >= 0.0 && *value <= maximum;
}

void validate_setting(const DirectPrintSetting& setting, const DirectPrintSettingMap& settings,
                      const DirectPrintProtocol& protocol) {
  const std::string s = "profile.settings." + setting.id;
  const std::string m = s + ".metadata";
  const DirectPrintSettingMetadata& meta = setting.metadata;

  const std::string* source = find_in(meta.texts, "visible_when_setting");
  const std::string* wanted = find_in(meta.texts, "visible_when_value");
  if ((source == nullptr) != (wanted == nullptr)) raise_profile_error(m, "conditional visibility requires source and value");
  if (source != nullptr) {
    const DirectPrintSetting* gate = find_setting_of_kind(settings, *source, DirectPrintSettingKind::choice);
    bool known = false;
    if (gate != nullptr) {
      for (const DirectPrintSettingChoice& choice : gate->choices) known = known || choice.value == *wanted;
    }
    if (!known) raise_profile_error(m, "conditional visibility references an unknown choice");
  }

  const std::string* fixed = find_in(meta.texts, "fixed_value");
  if (fixed != nullptr && *fixed != setting.default_value) {
    raise_profile_error(m + ".fixed_value", "fixed value must equal the profile default");
  }

  const std::string* strategy = find_in(meta.texts, "apply_strategy");
  if (strategy != nullptr) {
    if (*strategy != "live_config_rmw") {
      raise_profile_error(m + ".apply_strategy", "unsupported device-setting apply strategy");
    }
    const bool* on_change = find_in(meta.flags, "apply_on_change");
    if (on_change == nullptr || !*on_change) raise_profile_error(m, "configuration RMW requires apply_on_change=true");
  }

  const std::string* xpv_name = find_in(meta.texts, "live_xpv_name");
  const std::string* xpv_kind = find_in(meta.texts, "live_xpv_kind");
  const double* xpv_id = find_in(meta.numbers, "live_xpv_id");
  const double* xpv_wire_type = find_in(meta.numbers, "live_xpv_wire_type");
  const bool bound = xpv_name != nullptr || xpv_kind != nullptr || xpv_id != nullptr || xpv_wire_type != nullptr;
  const bool* hydrate = find_in(meta.flags, "hydrate_from_live_on_connect");
  if (!bound) {
    if (hydrate != nullptr && *hydrate) raise_profile_error(m, "live hydration requires a complete live XPV binding");
    return;
  }
  const bool complete = xpv_name != nullptr && !xpv_name->empty() && xpv_kind != nullptr &&
                        (*xpv_kind == "integer" || *xpv_kind == "number") && is_whole_in(xpv_id, 65535.0) &&
                        is_whole_in(xpv_wire_type, 255.0);
  if (!complete) raise_profile_error(m, "live XPV binding is incomplete or invalid");

  if (strategy != nullptr) {
    if (!protocol.config_write) raise_profile_error(m, "configuration RMW requires a protocol transaction");
    const bool kinds_agree = *xpv_kind == "integer" ? setting.kind != DirectPrintSettingKind::number
                                                    : setting.kind == DirectPrintSettingKind::number;
    if (!kinds_agree) raise_profile_error(m, "configuration RMW setting kind does not match its live XPV kind");
  }

  if (setting.kind == DirectPrintSettingKind::choice) {
    for (const DirectPrintSettingChoice& choice : setting.choices) {
      const double* wire_value = find_in(choice.metadata.numbers, "wire_value");
      if (wire_value == nullptr || !std::isfinite(*wire_value)) {
        raise_profile_error(s + ".choices", "live-bound choices require finite wire_value metadata");
      }
    }
  }
}

}  // namespace

DirectPrintSettingMetadata parse_setting_metadata(const json& value, const std::string& path) {
  if (!value.is_object()) raise_profile_error(path, "expected object");
  DirectPrintSettingMetadata metadata;
  for (const auto& member : value.items()) {
    const std::string member_path_text = member_path(path, member.key());
    const json& v = member.value();
    if (v.is_boolean()) {
      metadata.flags.emplace(member.key(), v.get<bool>());
    } else if (v.is_number()) {
      metadata.numbers.emplace(member.key(), read_finite_number(v, member_path_text));
    } else if (v.is_string()) {
      metadata.texts.emplace(member.key(), v.get<std::string>());
    } else {
      raise_profile_error(member_path_text, "metadata values must be scalar");
    }
  }
  return metadata;
}

DirectPrintSetting parse_profile_setting(const std::string& id, const json& value, const std::string& path) {
  require_known_keys(value, {"group", "label", "kind", "default"}, {"unit", "minimum", "maximum", "step", "choices", "metadata"},
                     path);
  DirectPrintSetting setting;
  setting.id = id;
  setting.group = read_string(value.at("group"), path + ".group", false);
  setting.label = read_string(value.at("label"), path + ".label", false);
  const std::string default_path = path + ".default";
  setting.default_value = read_scalar_text(value.at("default"), default_path);
  const std::string kind = read_string(value.at("kind"), path + ".kind", false);
  if (kind == "choice") {
    setting.kind = DirectPrintSettingKind::choice;
  } else if (kind == "integer") {
    setting.kind = DirectPrintSettingKind::integer;
  } else if (kind == "number") {
    setting.kind = DirectPrintSettingKind::number;
  } else if (kind == "boolean") {
    setting.kind = DirectPrintSettingKind::boolean;
  } else {
    raise_profile_error(path + ".kind", "unsupported Direct Print setting kind");
  }
  if (value.contains("unit")) setting.unit = read_string(value.at("unit"), path + ".unit", true);
  if (value.contains("minimum")) setting.minimum = read_finite_number(value.at("minimum"), path + ".minimum");
  if (value.contains("maximum")) setting.maximum = read_finite_number(value.at("maximum"), path + ".maximum");
  if (value.contains("step")) setting.step = read_finite_number(value.at("step"), path + ".step");
  if (value.contains("metadata")) setting.metadata = parse_setting_metadata(value.at("metadata"), path + ".metadata");
  if (setting.minimum && setting.maximum && *setting.minimum > *setting.maximum) {
    raise_profile_error(path, "minimum exceeds maximum");
  }
  if (setting.step && *setting.step <= 0.0) raise_profile_error(path + ".step", "must be positive");

  const std::string choices_path = path + ".choices";
  if (value.contains("choices")) {
    const json& choices = value.at("choices");
    if (!choices.is_array() || choices.empty()) raise_profile_error(choices_path, "expected non-empty array");
    for (std::size_t i = 0; i < choices.size(); ++i) {
      const std::string c = element_path(choices_path, i);
      require_known_keys(choices[i], {"value", "label"}, {"metadata"}, c);
      DirectPrintSettingChoice choice;
      choice.value = read_scalar_text(choices[i].at("value"), c + ".value");
      choice.label = read_string(choices[i].at("label"), c + ".label", false);
      if (choices[i].contains("metadata")) choice.metadata = parse_setting_metadata(choices[i].at("metadata"), c + ".metadata");
      for (const DirectPrintSettingChoice& earlier : setting.choices) {
        if (earlier.value == choice.value) raise_profile_error(c + ".value", "duplicate choice value");
      }
      setting.choices.push_back(std::move(choice));
    }
  }

  const bool ranged = setting.minimum || setting.maximum || setting.step;
  switch (setting.kind) {
    case DirectPrintSettingKind::choice: {
      if (setting.choices.empty()) raise_profile_error(choices_path, "choice setting requires choices");
      bool named = false;
      for (const DirectPrintSettingChoice& choice : setting.choices) named = named || choice.value == setting.default_value;
      if (!named) raise_profile_error(default_path, "does not name a declared choice");
      if (ranged) raise_profile_error(path, "choice setting cannot declare a numeric range");
      break;
    }
    case DirectPrintSettingKind::boolean:
      if (!setting.choices.empty()) raise_profile_error(choices_path, "only choice settings can declare choices");
      if (setting.default_value != "true" && setting.default_value != "false") {
        raise_profile_error(default_path, "boolean setting requires true or false");
      }
      if (ranged) raise_profile_error(path, "boolean setting cannot declare a numeric range");
      break;
    case DirectPrintSettingKind::integer:
    case DirectPrintSettingKind::number: {
      if (!setting.choices.empty()) raise_profile_error(choices_path, "only choice settings can declare choices");
      const std::optional<double> number = parse_whole_number(setting.default_value);
      if (!number) raise_profile_error(default_path, "numeric setting requires a finite number");
      if (setting.kind == DirectPrintSettingKind::integer && std::floor(*number) != *number) {
        raise_profile_error(default_path, "integer setting requires an integer default");
      }
      if (setting.minimum && *number < *setting.minimum) raise_profile_error(default_path, "is below minimum");
      if (setting.maximum && *number > *setting.maximum) raise_profile_error(default_path, "exceeds maximum");
      break;
    }
  }
  return setting;
}

DirectPrintSettingMap parse_profile_settings(const json& root) {
  const std::string path = "profile.settings";
  const json& section = read_required_object(root, "settings", "profile");
  if (section.empty()) raise_profile_error(path, "must not be empty");
  DirectPrintSettingMap settings;
  for (const auto& member : section.items()) {
    settings.emplace(member.key(), parse_profile_setting(member.key(), member.value(), member_path(path, member.key())));
  }
  return settings;
}

void validate_profile_settings(const DirectPrintSettingMap& settings, const DirectPrintProtocol& protocol) {
  for (const auto& entry : settings) validate_setting(entry.second, settings, protocol);
}

void check_protective_alarm_reset_selectors(const DirectPrintProtocol& protocol, const DirectPrintSettingMap& settings) {
  for (const auto& [name, alarm] : protocol.protective_alarms) {
    const std::string path = "profile.protocol.protective_alarms." + name + ".reset_selector_setting";
    const DirectPrintSetting* setting =
        find_setting_of_kind(settings, alarm.reset_selector_setting, DirectPrintSettingKind::integer);
    if (setting == nullptr) raise_profile_error(path, "must reference an integer profile setting");
    if (!setting->metadata.texts.contains("live_xpv_name")) {
      raise_profile_error(path, "must be read from the live printer configuration");
    }
  }
}

const DirectPrintSettingChoice& find_setting_choice(const DirectPrintSettingMap& settings, const std::string& setting_id,
                                                    const std::string& value, const std::string& path) {
  const DirectPrintSetting* setting = find_setting_of_kind(settings, setting_id, DirectPrintSettingKind::choice);
  if (setting == nullptr) raise_profile_error(path, "references a missing non-choice setting");
  for (const DirectPrintSettingChoice& choice : setting->choices) {
    if (choice.value == value) return choice;
  }
  raise_profile_error(path, "references a missing setting choice");
}

const DirectPrintSetting* find_setting_of_kind(const DirectPrintSettingMap& settings, const std::string& setting_id,
                                               DirectPrintSettingKind kind) {
  const auto it = settings.find(setting_id);
  return it == settings.end() || it->second.kind != kind ? nullptr : &it->second;
}

}  // namespace ryn::direct_print
