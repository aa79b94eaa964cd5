#pragma once

// The profile's named service operations: the current-X result capture that turns the printer's
// reply into the JobStart X-margin setting, and what the nozzle check hands to its diagnostic.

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

// The request a nozzle-check mode passes to the reusable diagnostic; absent members keep the
// diagnostic's own choices.
struct ReusableNozzleRequest {
  std::optional<std::string> physical_channel_id;
  std::optional<std::int32_t> repeat_count;
};

}  // namespace ryn::direct_print
