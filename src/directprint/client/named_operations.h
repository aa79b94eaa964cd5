#pragma once

// The profile's named service operations: the current-X result capture that turns the printer's
// reply into the JobStart X-margin setting.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>

namespace ryn::direct_print {

struct DirectPrintProfile;
struct DirectPrintOperation;
struct LivePrintExpGraph;

struct OperationResultCapture {
  std::map<std::string, std::string> captured_settings;  // at most one entry
  std::string error;                                     // empty on success
};

// The operation's declared result capture applied to the reply payload (one inner message).
OperationResultCapture capture_operation_result(const DirectPrintProfile& profile, const DirectPrintOperation& operation,
                                                const LivePrintExpGraph& graph, std::span<const std::uint8_t> reply);

}  // namespace ryn::direct_print
