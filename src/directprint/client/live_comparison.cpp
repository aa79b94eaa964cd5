#include "directprint/client/live_comparison.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "directprint/profile/direct_print_profile.h"

namespace ryn::direct_print {

namespace {

constexpr double kTwoTo63 = 9223372036854775808.0;

}  // namespace

std::optional<DirectPrintLiveValue> expected_live_value(const DirectPrintProfile& profile,
                                                        const DirectPrintSettingValues* resolved_settings,
                                                        const std::string& id, std::string& error) {
  if (resolved_settings == nullptr) {
    error = "Direct Print settings were not resolved before live comparison.";
    return std::nullopt;
  }
  const auto found = profile.settings.find(id);
  if (found == profile.settings.end()) {
    error = "Unknown Direct Print setting '" + id + "'.";
    return std::nullopt;
  }
  const DirectPrintSetting& setting = found->second;
  const auto kind_text = setting.metadata.texts.find("live_xpv_kind");
  if (kind_text == setting.metadata.texts.end()) {
    error = "Direct Print setting '" + id + "' has no live XPV kind.";
    return std::nullopt;
  }
  const std::string quoted = "Direct Print setting '" + id + "' ";
  switch (setting.kind) {
    case DirectPrintSettingKind::boolean:
      if (const auto value = resolved_settings->get_bool(id)) return std::int64_t{*value ? 1 : 0};
      error = quoted + "has no resolved boolean value.";
      return std::nullopt;
    case DirectPrintSettingKind::integer:
      if (const auto value = resolved_settings->get_integer(id)) return *value;
      error = quoted + "has no resolved integer value.";
      return std::nullopt;
    case DirectPrintSettingKind::number:
      if (const auto value = resolved_settings->get_number(id)) return *value;
      error = quoted + "has no resolved numeric value.";
      return std::nullopt;
    case DirectPrintSettingKind::choice: {
      const DirectPrintSettingChoice* choice = resolved_settings->get_choice(id);
      if (choice == nullptr) {
        error = quoted + "has no selected choice.";
        return std::nullopt;
      }
      const auto wire = choice->metadata.numbers.find("wire_value");
      if (wire == choice->metadata.numbers.end() || !std::isfinite(wire->second)) {
        error = quoted + "has no finite profile wire value.";
        return std::nullopt;
      }
      const double w = wire->second;
      if (kind_text->second == "number") return w;
      if (w != std::trunc(w) || w < -kTwoTo63 || w >= kTwoTo63) {
        error = quoted + "has no exact integer wire value.";
        return std::nullopt;
      }
      return static_cast<std::int64_t>(w);
    }
  }
  error = quoted + "has no live XPV kind.";
  return std::nullopt;
}

DirectPrintLiveComparison compare_live_setting(const DirectPrintProfile& profile,
                                               const DirectPrintSettingValues* resolved_settings,
                                               const DirectPrintLiveValues& live_values, const std::string& id,
                                               std::string& error) {
  DirectPrintLiveComparison result;
  const auto live = live_values.find(id);
  if (live == live_values.end()) {
    error = "Live printer configuration did not return Direct Print setting '" + id + "'.";
    return result;
  }
  const std::optional<DirectPrintLiveValue> expected = expected_live_value(profile, resolved_settings, id, error);
  if (!expected) return result;
  const auto* expected_integer = std::get_if<std::int64_t>(&*expected);
  const auto* live_integer = std::get_if<std::int64_t>(&live->second);
  if (expected_integer != nullptr && live_integer != nullptr) {
    result.comparable = true;
    result.matches = *expected_integer == *live_integer;
    return result;
  }
  const auto as_double = [](const DirectPrintLiveValue& value) -> std::optional<double> {
    if (const auto* i = std::get_if<std::int64_t>(&value)) return static_cast<double>(*i);
    if (const auto* d = std::get_if<double>(&value)) return *d;
    return std::nullopt;
  };
  const std::optional<double> e = as_double(*expected);
  if (!e) {
    error = "Expected Direct Print live setting is not numeric.";
    return result;
  }
  const std::optional<double> l = as_double(live->second);
  if (!l) {
    error = "Actual Direct Print live setting is not numeric.";
    return result;
  }
  result.comparable = true;
  result.matches = std::isfinite(*e) && std::isfinite(*l) &&
                   std::fabs(*e - *l) <= 1e-6 * std::max({1.0, std::fabs(*e), std::fabs(*l)});
  return result;
}

bool verify_live_settings(const DirectPrintProfile& profile, const DirectPrintSettingValues* resolved_settings,
                          const DirectPrintLiveValues& live_values, const std::vector<std::string>& setting_ids,
                          std::string& error) {
  std::set<std::string> compared;
  for (const std::string& id : setting_ids) {
    if (!compared.insert(id).second) continue;
    const DirectPrintLiveComparison comparison = compare_live_setting(profile, resolved_settings, live_values, id, error);
    if (!comparison.comparable) return false;
    if (!comparison.matches) {
      error = "Live printer setting '" + id + "' does not equal the manually requested value.";
      return false;
    }
  }
  return true;
}

}  // namespace ryn::direct_print
