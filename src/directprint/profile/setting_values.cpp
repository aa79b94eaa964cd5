#include "directprint/profile/setting_values.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "core/c_locale.h"
#include "directprint/profile/direct_print_profile.h"

namespace ryn::direct_print {

namespace {

// strtod in the "C" locale over the whole, non-empty text, finite.
std::optional<double> parse_setting_number(const std::string& text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  const double value = c_locale_strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

const DirectPrintSetting* declared(const DirectPrintProfile* profile, const std::string& id) {
  if (profile == nullptr) return nullptr;
  const auto it = profile->settings.find(id);
  return it == profile->settings.end() ? nullptr : &it->second;
}

const DirectPrintSettingChoice* choice_named(const DirectPrintSetting& setting, const std::string& value) {
  for (const DirectPrintSettingChoice& choice : setting.choices) {
    if (choice.value == value) return &choice;
  }
  return nullptr;
}

bool within_range_and_step(double value, const DirectPrintSetting& setting) {
  if (setting.minimum && value < *setting.minimum) return false;
  if (setting.maximum && value > *setting.maximum) return false;
  return is_on_setting_step(value, setting);
}

std::string setting_message(const std::string& id, const char* tail) { return "Direct Print setting '" + id + "' " + tail; }

// The canonical text of `candidate`, or the error.
std::optional<std::string> canonical_text(const DirectPrintSetting& setting, const std::string& candidate,
                                          std::string& error) {
  switch (setting.kind) {
    case DirectPrintSettingKind::choice:
      if (choice_named(setting, candidate) != nullptr) return candidate;
      error = setting_message(setting.id, "does not name a profile choice.");
      return std::nullopt;
    case DirectPrintSettingKind::boolean:
      if (candidate == "true" || candidate == "false") return candidate;
      error = setting_message(setting.id, "requires true or false.");
      return std::nullopt;
    case DirectPrintSettingKind::integer: {
      const std::optional<std::int64_t> value = parse_setting_integer(candidate);
      if (!value) {
        error = setting_message(setting.id, "requires an integer.");
        return std::nullopt;
      }
      if (!within_range_and_step(static_cast<double>(*value), setting)) {
        error = setting_message(setting.id, "is outside its profile range or step.");
        return std::nullopt;
      }
      return std::to_string(*value);
    }
    case DirectPrintSettingKind::number: {
      const std::optional<double> value = parse_setting_number(candidate);
      if (!value) {
        error = setting_message(setting.id, "requires a finite number.");
        return std::nullopt;
      }
      if (!within_range_and_step(*value, setting)) {
        error = setting_message(setting.id, "is outside its profile range or step.");
        return std::nullopt;
      }
      return format_setting_number(*value);
    }
  }
  error = setting_message(setting.id, "has an unknown kind.");
  return std::nullopt;
}

}  // namespace

std::optional<std::string> DirectPrintSettingValues::get_text(const std::string& id) const {
  const auto it = values.find(id);
  if (it == values.end()) return std::nullopt;
  return it->second;
}

const DirectPrintSetting* DirectPrintSettingValues::find_setting(const std::string& id) const { return declared(profile, id); }

std::optional<bool> DirectPrintSettingValues::get_bool(const std::string& id) const {
  const DirectPrintSetting* setting = find_setting(id);
  const std::optional<std::string> text = get_text(id);
  if (setting == nullptr || setting->kind != DirectPrintSettingKind::boolean || !text) return std::nullopt;
  if (*text == "true") return true;
  if (*text == "false") return false;
  return std::nullopt;
}

std::optional<std::int64_t> DirectPrintSettingValues::get_integer(const std::string& id) const {
  const DirectPrintSetting* setting = find_setting(id);
  const std::optional<std::string> text = get_text(id);
  if (setting == nullptr || setting->kind != DirectPrintSettingKind::integer || !text) return std::nullopt;
  return parse_setting_integer(*text);
}

std::optional<double> DirectPrintSettingValues::get_number(const std::string& id) const {
  const DirectPrintSetting* setting = find_setting(id);
  const std::optional<std::string> text = get_text(id);
  if (setting == nullptr || setting->kind != DirectPrintSettingKind::number || !text) return std::nullopt;
  return parse_setting_number(*text);
}

const DirectPrintSettingChoice* DirectPrintSettingValues::get_choice(const std::string& id) const {
  const DirectPrintSetting* setting = find_setting(id);
  const std::optional<std::string> text = get_text(id);
  if (setting == nullptr || setting->kind != DirectPrintSettingKind::choice || !text) return nullptr;
  return choice_named(*setting, *text);
}

DirectPrintDerivedSetting derive_setting_value(const DirectPrintProfile& profile, const DirectPrintSetting& setting,
                                               const std::map<std::string, std::string>& options) {
  const std::string prefix = "Direct Print derived setting '" + setting.id + "' ";
  const auto fail = [&](const std::string& tail) { return DirectPrintDerivedSetting{std::nullopt, prefix + tail}; };
  const auto from = setting.metadata.texts.find("derive_from_choice");
  const auto key = setting.metadata.texts.find("derive_choice_metadata");
  const bool has_from = from != setting.metadata.texts.end();
  const bool has_key = key != setting.metadata.texts.end();
  if (!has_from && !has_key) return {};
  if (!has_from || !has_key || from->second.empty() || key->second.empty()) {
    return fail("has an incomplete choice-derivation contract.");
  }
  if (setting.kind != DirectPrintSettingKind::integer && setting.kind != DirectPrintSettingKind::number) {
    return fail("is not numeric.");
  }
  const DirectPrintSetting* source = declared(&profile, from->second);
  if (source == nullptr || source->kind != DirectPrintSettingKind::choice) {
    return fail("references a missing choice setting.");
  }
  const auto stored = options.find(source->id);
  const std::string& selected = stored != options.end() ? stored->second : source->default_value;
  const DirectPrintSettingChoice* choice = choice_named(*source, selected);
  if (choice == nullptr) return fail("references an invalid selected choice.");
  const auto number = choice->metadata.numbers.find(key->second);
  if (number == choice->metadata.numbers.end() || !std::isfinite(number->second)) {
    return fail("is missing choice metadata '" + key->second + "'.");
  }
  const auto scale_entry = setting.metadata.numbers.find("derive_scale");
  const double scale = scale_entry == setting.metadata.numbers.end() ? 1.0 : scale_entry->second;
  const double x = number->second * scale;
  if (!std::isfinite(scale) || !std::isfinite(x)) return fail("produced a non-finite value.");
  if (setting.kind == DirectPrintSettingKind::number) return {format_setting_number(x), {}};
  // -2^63 <= x < 2^63, whole.
  if (std::floor(x) != x || x < -9223372036854775808.0 || x >= 9223372036854775808.0) {
    return fail("is outside its integer domain.");
  }
  return {std::to_string(static_cast<std::int64_t>(x)), {}};
}

DirectPrintSettingResolution resolve_setting_value(const DirectPrintProfile& profile,
                                                   const std::map<std::string, std::string>& options) {
  DirectPrintSettingResolution resolution;
  for (const auto& entry : options) {
    if (!profile.settings.contains(entry.first)) {
      resolution.error = "Unknown Direct Print setting '" + entry.first + "'.";
      return resolution;
    }
  }
  DirectPrintSettingValues values;
  values.profile = &profile;
  for (const auto& [id, setting] : profile.settings) {
    std::string candidate;
    const auto fixed = setting.metadata.texts.find("fixed_value");
    const auto stored = options.find(id);
    if (fixed != setting.metadata.texts.end()) {
      candidate = fixed->second;
    } else if (stored != options.end()) {
      candidate = stored->second;
    } else {
      DirectPrintDerivedSetting derived = derive_setting_value(profile, setting, options);
      if (!derived.error.empty()) {
        resolution.error = std::move(derived.error);
        return resolution;
      }
      candidate = derived.text ? std::move(*derived.text) : setting.default_value;
    }
    std::string error;
    std::optional<std::string> canonical = canonical_text(setting, candidate, error);
    if (!canonical) {
      resolution.error = std::move(error);
      return resolution;
    }
    values.values.emplace(id, std::move(*canonical));
  }
  resolution.values = std::move(values);
  return resolution;
}

bool is_on_setting_step(double value, const DirectPrintSetting& setting) {
  if (!setting.step) return true;
  const double q = (value - 0.0) / *setting.step;
  const double n = std::round(q);  // halves away from zero
  return std::abs(q - n) <= 1e-9 * std::max(std::abs(q), 1.0);
}

bool setting_applies_on_change(const DirectPrintSetting& setting) {
  const auto flag = setting.metadata.flags.find("apply_on_change");
  return flag != setting.metadata.flags.end() && flag->second;
}

bool setting_needs_apply_on_change(const DirectPrintSetting& setting, bool suppressed,
                                   const std::optional<std::string>& previous, const std::string& next) {
  return setting_applies_on_change(setting) && !suppressed && (!previous || *previous != next);
}

std::string format_setting_number(double value) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 17);
  return std::string(buffer, result.ptr);
}

std::optional<std::int64_t> parse_setting_integer(const std::string& text) {
  const char* first = text.data();
  const char* last = first + text.size();
  const bool negative = first != last && *first == '-';
  const char* digits = negative ? first + 1 : first;
  if (digits == last) return std::nullopt;
  for (const char* p = digits; p != last; ++p) {
    if (*p < '0' || *p > '9') return std::nullopt;
  }
  // from_chars takes the sign itself, so INT64_MIN reads without overflow.
  std::int64_t value = 0;
  const auto result = std::from_chars(first, last, value);
  if (result.ec != std::errc() || result.ptr != last) return std::nullopt;
  return value;
}

}  // namespace ryn::direct_print
