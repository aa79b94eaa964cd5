#include "directprint/profile/operations.h"

#include <set>

#include <nlohmann/json.hpp>

#include "directprint/profile/profile_readers.h"
#include "directprint/profile/protocol.h"

namespace ryn::direct_print {

using nlohmann::json;

namespace {

DirectPrintOperationResultCapture read_result_capture(const json& operation, const std::string& o,
                                                      const DirectPrintSettingMap& settings,
                                                      const DirectPrintEncoder& encoder) {
  const std::string k = o + ".result_capture";
  const json& v = read_required_object(operation, "result_capture", o);
  require_known_keys(v, {"algorithm", "setting_id", "record_vid", "record_value_type", "clamp_negative_to_zero"}, {}, k);
  DirectPrintOperationResultCapture capture;
  capture.algorithm = read_string(v.at("algorithm"), k + ".algorithm", false);
  capture.setting_id = read_string(v.at("setting_id"), k + ".setting_id", false);
  capture.record_vid = static_cast<std::uint16_t>(read_bounded_integer(v.at("record_vid"), k + ".record_vid", 0, 65535));
  capture.record_value_type =
      static_cast<std::uint16_t>(read_bounded_integer(v.at("record_value_type"), k + ".record_value_type", 1, 65535));
  capture.clamp_negative_to_zero = read_bool(v.at("clamp_negative_to_zero"), k + ".clamp_negative_to_zero");
  if (capture.algorithm != "printexp-device-fun-180032ec0-x-margin-v1") {
    raise_profile_error(k + ".algorithm", "unsupported operation result capture algorithm");
  }
  if (capture.record_value_type != 1 || !capture.clamp_negative_to_zero) {
    raise_profile_error(k, "the recovered current-X result contract is incomplete");
  }
  const DirectPrintSetting* setting = find_setting_of_kind(settings, capture.setting_id, DirectPrintSettingKind::number);
  if (setting == nullptr || !setting->minimum || !setting->maximum) {
    raise_profile_error(k + ".setting_id", "must reference a bounded numeric profile setting");
  }
  if (capture.setting_id != encoder.job_start_x_margin.setting_id) {
    raise_profile_error(k, "must use the selected profile's JobStart margin setting");
  }
  return capture;
}

}  // namespace

DirectPrintOperation parse_profile_operation(const json& value, const std::string& path, const DirectPrintProtocol& protocol,
                                             const DirectPrintSettingMap& settings, const DirectPrintEncoder& encoder) {
  require_known_keys(value, {"available", "reason"},
                     {"command", "start_send_count", "start_repeat_delay_ms", "paused_command", "hold_command",
                      "release_command", "active_status", "terminal_status", "reply_watchdog", "terminal_watchdog",
                      "result_capture"},
                     path);
  DirectPrintOperation op;
  op.available = read_bool(value.at("available"), path + ".available");
  op.reason = read_string(value.at("reason"), path + ".reason", true);
  const auto optional_text = [&](std::string_view key, std::optional<std::string>& out) {
    if (value.contains(key)) out = read_string(value.at(key), member_path(path, key), false);
  };
  optional_text("command", op.command);
  const bool explicit_count = value.contains("start_send_count");
  if (explicit_count) {
    op.start_send_count =
        static_cast<std::int32_t>(read_bounded_integer(value.at("start_send_count"), path + ".start_send_count", 1, 16));
  }
  if (value.contains("start_repeat_delay_ms")) {
    op.start_repeat_delay_ms = static_cast<std::int32_t>(
        read_bounded_integer(value.at("start_repeat_delay_ms"), path + ".start_repeat_delay_ms", 1, 1000));
  }
  optional_text("paused_command", op.paused_command);
  optional_text("hold_command", op.hold_command);
  optional_text("release_command", op.release_command);
  optional_text("active_status", op.active_status);
  optional_text("terminal_status", op.terminal_status);
  optional_text("reply_watchdog", op.reply_watchdog);
  optional_text("terminal_watchdog", op.terminal_watchdog);
  if (value.contains("result_capture")) op.result_capture = read_result_capture(value, path, settings, encoder);

  if (op.reason.empty()) {
    raise_profile_error(path + ".reason", op.available ? "available operation still requires evidence scope text"
                                                       : "disabled operation requires an explicit reason");
  }
  const auto command_known = [&](const std::optional<std::string>& name, std::string_view key) {
    if (name && !protocol.commands.contains(*name)) raise_profile_error(member_path(path, key), "references an unknown command");
  };
  command_known(op.command, "command");
  command_known(op.paused_command, "paused_command");
  command_known(op.hold_command, "hold_command");
  command_known(op.release_command, "release_command");
  const auto predicate_known = [&](const std::optional<std::string>& name, std::string_view key) {
    if (name && !protocol.status_predicates.contains(*name)) {
      raise_profile_error(member_path(path, key), "references an unknown status predicate");
    }
  };
  predicate_known(op.active_status, "active_status");
  predicate_known(op.terminal_status, "terminal_status");
  if (op.reply_watchdog && !protocol.watchdogs_ms.contains(*op.reply_watchdog)) {
    raise_profile_error(path + ".reply_watchdog", "references an unknown protocol watchdog");
  }
  if (op.terminal_watchdog) {
    if (!protocol.watchdogs_ms.contains(*op.terminal_watchdog)) {
      raise_profile_error(path + ".terminal_watchdog", "references an unknown protocol watchdog");
    }
    if (!op.terminal_status) raise_profile_error(path + ".terminal_watchdog", "requires a terminal_status predicate");
  }
  if (op.result_capture) {
    const std::string k = path + ".result_capture";
    if (!op.available || !op.command) raise_profile_error(k, "result capture requires an available command operation");
    if (!protocol.commands.at(*op.command).declares_exact_reply()) {
      raise_profile_error(k, "result capture requires an exact semantic reply tuple");
    }
  }
  const bool has_delay = value.contains("start_repeat_delay_ms");
  if (op.start_send_count > 1 && !has_delay) {
    raise_profile_error(path + ".start_repeat_delay_ms", "is required when the captured operation sends its start more than once");
  }
  if (op.start_send_count == 1 && has_delay) {
    raise_profile_error(path + ".start_repeat_delay_ms", "must be absent unless start_send_count is greater than one");
  }
  if (op.start_send_count > 1 && !op.hold_command) {
    raise_profile_error(path + ".start_send_count", "captured repeated starts are only supported for momentary operations");
  }
  return op;
}

DirectPrintOperationMap parse_profile_operations(const json& root, const DirectPrintProtocol& protocol,
                                                 const DirectPrintSettingMap& settings, const DirectPrintEncoder& encoder) {
  const std::string path = "profile.operations";
  const json& section = read_required_object(root, "operations", "profile");
  if (section.empty()) raise_profile_error(path, "must not be empty");
  DirectPrintOperationMap operations;
  for (const auto& member : section.items()) {
    operations.emplace(member.key(),
                       parse_profile_operation(member.value(), member_path(path, member.key()), protocol, settings, encoder));
  }
  return operations;
}

void validate_runtime_actions(const DirectPrintSettingMap& settings, const DirectPrintOperationMap& operations) {
  std::set<std::string> actions;
  for (const auto& [id, setting] : settings) {
    const auto action = setting.metadata.texts.find("runtime_action");
    if (action == setting.metadata.texts.end()) continue;
    const std::string s = "profile.settings." + id;
    const std::string action_path = s + ".metadata.runtime_action";
    if (action->second.empty()) raise_profile_error(action_path, "must not be empty");
    if (!actions.insert(action->second).second) raise_profile_error(action_path, "duplicates another profile runtime action");
    if (setting.kind != DirectPrintSettingKind::choice) raise_profile_error(s, "runtime actions require a choice setting");
    if (operations.contains(action->second)) raise_profile_error(action_path, "must not collide with a direct operation name");
    for (std::size_t i = 0; i < setting.choices.size(); ++i) {
      const std::string choice_path = element_path(s + ".choices", i) + ".metadata.operation";
      const auto operation = setting.choices[i].metadata.texts.find("operation");
      if (operation == setting.choices[i].metadata.texts.end() || operation->second.empty()) {
        raise_profile_error(choice_path, "runtime-action choices require an operation mapping");
      }
      if (!operations.contains(operation->second)) raise_profile_error(choice_path, "references an unknown operation");
    }
  }
}

}  // namespace ryn::direct_print
