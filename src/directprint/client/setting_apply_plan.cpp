#include "directprint/client/setting_apply_plan.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "directprint/profile/direct_print_profile.h"

namespace ryn::direct_print {

namespace {

std::optional<std::string> find_text(const DirectPrintSettingMetadata& metadata, const std::string& key) {
  const auto it = metadata.texts.find(key);
  if (it == metadata.texts.end()) return std::nullopt;
  return it->second;
}

bool flag_set(const DirectPrintSettingMetadata& metadata, const std::string& key) {
  const auto it = metadata.flags.find(key);
  return it != metadata.flags.end() && it->second;
}

// texts[prefix + key], else texts[key].
std::optional<std::string> prefixed_text(const DirectPrintSettingMetadata& metadata, const std::string& prefix,
                                         const std::string& key) {
  if (auto value = find_text(metadata, prefix + key)) return value;
  return find_text(metadata, key);
}

// The whole number nearest to x, halves away from zero.
double nearest_whole(double x) { return std::round(x); }

constexpr double kTwoTo63 = 9223372036854775808.0;

bool is_int64_whole(double x) { return std::isfinite(x) && x == std::trunc(x) && x >= -kTwoTo63 && x < kTwoTo63; }

DirectPrintSettingApplyPlan refuse(std::string error) {
  DirectPrintSettingApplyPlan plan;
  plan.error = std::move(error);
  return plan;
}

}  // namespace

DirectPrintSettingApplyPlan plan_setting_apply(const DirectPrintProfile& profile, const DirectPrintSettingValues& values,
                                               const std::vector<std::string>& setting_ids) {
  DirectPrintSettingApplyPlan plan;
  std::vector<DirectPrintCommandSettingStep> steps;
  std::set<std::string> seen;
  const DirectPrintProtocol& protocol = profile.protocol;
  for (const std::string& id : setting_ids) {
    if (!seen.insert(id).second) continue;
    const auto found = profile.settings.find(id);
    if (found == profile.settings.end()) return refuse("Unknown Direct Print setting '" + id + "'.");
    const DirectPrintSetting& setting = found->second;
    const DirectPrintSettingMetadata& metadata = setting.metadata;
    if (!flag_set(metadata, "apply_on_change"))
      return refuse("Direct Print setting '" + id + "' is not declared as a device-side setting.");
    const std::string device = "Device-side Direct Print setting '" + id + "' ";
    if (const auto strategy = find_text(metadata, "apply_strategy")) {
      if (*strategy != "live_config_rmw") return refuse(device + "uses an unsupported apply strategy.");
      if (!protocol.config_write || !metadata.texts.count("live_xpv_name") || !metadata.texts.count("live_xpv_kind") ||
          !metadata.numbers.count("live_xpv_id") || !metadata.numbers.count("live_xpv_wire_type"))
        return refuse(device + "has no complete live configuration RMW contract.");
      plan.rmw_setting_ids.push_back(id);
      continue;
    }
    if (setting.kind != DirectPrintSettingKind::boolean) return refuse(device + "must be boolean.");
    const std::optional<bool> value = values.get_bool(id);
    if (!value) return refuse(device + "has no resolved boolean value.");
    const std::string prefix = *value ? "true_" : "false_";
    DirectPrintCommandSettingStep step;
    step.setting_id = id;
    const auto command = prefixed_text(metadata, prefix, "command");
    if (!command || command->empty()) return refuse(device + "has no command for its selected value.");
    const auto declared = protocol.commands.find(*command);
    if (declared == protocol.commands.end() || !declared->second.declares_exact_reply())
      return refuse(device + "references a command without an exact reply contract.");
    step.command = *command;
    const auto required = prefixed_text(metadata, prefix, "required_status");
    if (!required || required->empty() || !protocol.status_predicates.count(*required))
      return refuse(device + "has no valid required status predicate.");
    step.required_status = *required;
    step.terminal_status = prefixed_text(metadata, prefix, "terminal_status");
    if (step.terminal_status && !protocol.status_predicates.count(*step.terminal_status))
      return refuse(device + "references an unknown terminal status predicate.");
    step.completion_status = prefixed_text(metadata, prefix, "completion_status");
    if (step.completion_status && !protocol.status_predicates.count(*step.completion_status))
      return refuse(device + "references an unknown completion status predicate.");
    step.completion_watchdog = prefixed_text(metadata, prefix, "completion_watchdog");
    if (step.completion_status.has_value() != step.completion_watchdog.has_value())
      return refuse(device + "must declare completion status and watchdog together.");
    if (step.completion_watchdog && !protocol.watchdogs_ms.count(*step.completion_watchdog))
      return refuse(device + "references an unknown completion watchdog.");
    double timeout = 0.0;
    if (const auto it = metadata.numbers.find(prefix + "reply_timeout_ms"); it != metadata.numbers.end()) {
      timeout = it->second;
    } else if (const auto plain = metadata.numbers.find("reply_timeout_ms"); plain != metadata.numbers.end()) {
      timeout = plain->second;
    }
    if (!std::isfinite(timeout) || timeout != std::trunc(timeout) || timeout < 1.0 || timeout > 4294967295.0)
      return refuse(device + "has an invalid reply timeout.");
    step.reply_timeout_ms = static_cast<std::uint32_t>(timeout);
    steps.push_back(std::move(step));
  }
  plan.command_steps = std::move(steps);
  return plan;
}

DirectPrintRuntimeActionResolution resolve_runtime_action(const DirectPrintProfile& profile,
                                                          const DirectPrintSettingValues& values,
                                                          const std::string& action_name) {
  DirectPrintRuntimeActionResolution result;
  const std::string action = "Direct Print runtime action '" + action_name + "' ";
  const DirectPrintSetting* declaring = nullptr;
  for (const auto& [id, setting] : profile.settings) {
    const auto text = find_text(setting.metadata, "runtime_action");
    if (!text || *text != action_name) continue;
    if (declaring != nullptr) {
      result.declared = true;
      result.error = action + "is declared by more than one profile setting.";
      return result;
    }
    declaring = &setting;
  }
  if (declaring == nullptr) return result;
  result.declared = true;
  if (declaring->kind != DirectPrintSettingKind::choice) {
    result.error = action + "is not bound to a choice setting.";
    return result;
  }
  const DirectPrintSettingChoice* choice = values.get_choice(declaring->id);
  if (choice == nullptr) {
    result.error = action + "has no selected profile choice.";
    return result;
  }
  const auto op = find_text(choice->metadata, "operation");
  if (!op || op->empty()) {
    result.error = action + "choice '" + choice->value + "' has no recovered operation mapping.";
    return result;
  }
  const auto operation = profile.operations.find(*op);
  if (operation == profile.operations.end()) {
    result.error = action + "references unknown operation '" + *op + "'.";
    return result;
  }
  if (!operation->second.available) {
    result.error = operation->second.reason.empty() ? "The selected Direct Print operation is unavailable."
                                                    : operation->second.reason;
    return result;
  }
  result.operation = *op;
  return result;
}

DirectPrintHydrationResult hydrate_settings_from_live(const DirectPrintProfile& profile,
                                                      const std::map<std::string, std::string>& options,
                                                      const std::map<std::string, DirectPrintLiveValue>& live_values) {
  DirectPrintHydrationResult result;
  result.options = options;
  const auto fail = [](std::string error) {
    DirectPrintHydrationResult failed;
    failed.error = std::move(error);
    return failed;
  };
  for (const auto& [id, setting] : profile.settings) {
    if (!flag_set(setting.metadata, "hydrate_from_live_on_connect")) continue;
    const auto live = live_values.find(id);
    if (live == live_values.end()) continue;
    const std::string prefix = "Live value for Direct Print setting '" + id + "' ";
    double e = 0.0;
    if (const auto* integer = std::get_if<std::int64_t>(&live->second)) {
      e = static_cast<double>(*integer);
    } else if (const auto* number = std::get_if<double>(&live->second)) {
      e = *number;
    } else {
      return fail(prefix + "is not numeric.");
    }
    if (!std::isfinite(e)) return fail(prefix + "is not finite.");
    std::string text;
    switch (setting.kind) {
      case DirectPrintSettingKind::number: {
        const auto wire_type = setting.metadata.numbers.find("live_xpv_wire_type");
        if (setting.step && wire_type != setting.metadata.numbers.end() && wire_type->second == 7.0) {
          // A float32 wire field: take the grid value the float32 came from.
          const double m = nearest_whole(e / *setting.step) * *setting.step;
          if (std::fabs(e - m) <= std::ldexp(1.0, -20) * std::max(std::fabs(e), 1.0)) e = m;
        }
        text = format_setting_number(e);
        break;
      }
      case DirectPrintSettingKind::integer:
        if (!is_int64_whole(e)) return fail(prefix + "is outside its integer domain.");
        text = std::to_string(static_cast<std::int64_t>(e));
        break;
      case DirectPrintSettingKind::boolean:
        if (e == 0.0) {
          text = "false";
        } else if (e == 1.0) {
          text = "true";
        } else {
          return fail(prefix + "is not a boolean wire value.");
        }
        break;
      case DirectPrintSettingKind::choice: {
        const DirectPrintSettingChoice* match = nullptr;
        for (const DirectPrintSettingChoice& choice : setting.choices) {
          const auto wire = choice.metadata.numbers.find("wire_value");
          if (wire == choice.metadata.numbers.end() || !std::isfinite(wire->second) || wire->second != e) continue;
          if (match != nullptr) return fail(prefix + "matches more than one profile choice.");
          match = &choice;
        }
        if (match == nullptr) return fail(prefix + "is not a declared profile choice.");
        text = match->value;
        break;
      }
    }
    result.options[id] = text;
    result.hydrated[id] = text;
  }
  DirectPrintSettingResolution resolution = resolve_setting_value(profile, result.options);
  if (!resolution.values) return fail("Live Direct Print setting hydration failed profile validation: " + resolution.error);
  result.values = std::move(resolution.values);
  return result;
}

}  // namespace ryn::direct_print
