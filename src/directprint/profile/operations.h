#pragma once

// Named printer operations Direct Print can run on the operator's request outside a print job,
// and the runtime actions of choice settings that map each choice to one of them.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "directprint/profile/encoder.h"
#include "directprint/profile/settings.h"

namespace ryn::direct_print {

struct DirectPrintProtocol;

// Makes the printer's current X position, read from the reply, the JobStart X-margin value.
struct DirectPrintOperationResultCapture {
  std::string algorithm;  // "printexp-device-fun-180032ec0-x-margin-v1"
  std::string setting_id;
  std::uint16_t record_vid = 0;
  std::uint16_t record_value_type = 0;  // always 1
  bool clamp_negative_to_zero = false;  // always true
};

struct DirectPrintOperation {
  bool available = false;
  std::string reason;
  std::optional<std::string> command;
  std::int32_t start_send_count = 1;       // 1 to 16
  std::int32_t start_repeat_delay_ms = 0;  // 0: absent; else 1 to 1000
  std::optional<std::string> paused_command;
  std::optional<std::string> hold_command;  // present: a momentary operation
  std::optional<std::string> release_command;
  std::optional<std::string> active_status;
  std::optional<std::string> terminal_status;
  std::optional<std::string> reply_watchdog;
  std::optional<std::string> terminal_watchdog;
  std::optional<DirectPrintOperationResultCapture> result_capture;
};

using DirectPrintOperationMap = std::map<std::string, DirectPrintOperation>;

// One operation at path ("profile.operations." + name), its references resolved against the
// protocol, the settings and the encoder read before it.
DirectPrintOperation parse_profile_operation(const nlohmann::json& value, const std::string& path,
                                             const DirectPrintProtocol& protocol, const DirectPrintSettingMap& settings,
                                             const DirectPrintEncoder& encoder);
// root["operations"]: a non-empty object of operations, in name order.
DirectPrintOperationMap parse_profile_operations(const nlohmann::json& root, const DirectPrintProtocol& protocol,
                                                 const DirectPrintSettingMap& settings, const DirectPrintEncoder& encoder);

// Each runtime action is unique, lives on a choice setting, does not collide with an operation,
// and maps every choice to a declared operation.
void validate_runtime_actions(const DirectPrintSettingMap& settings, const DirectPrintOperationMap& operations);

}  // namespace ryn::direct_print
