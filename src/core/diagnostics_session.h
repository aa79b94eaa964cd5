#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "core/diagnostics_tokens.h"

namespace ryn {

// Checkpoint throttling: a change is written at most every 2000 ms, an idle heartbeat at most
// every 10000 ms.
inline constexpr std::uint64_t kCheckpointChangeIntervalMs = 2000;
inline constexpr std::uint64_t kCheckpointIdleIntervalMs = 10000;
inline constexpr std::size_t kBreadcrumbRingSize = 64;
inline constexpr std::size_t kBreadcrumbFieldLimit = 16;
inline constexpr std::size_t kRuntimeStateLimit = 80;
// The start-up scan reads session files of at most this many bytes; checkpoints stay within it.
inline constexpr std::size_t kSessionFileCap = 524288;
// A heartbeat this old (or older) is a stall.
inline constexpr std::uint64_t kUiStallLimitMs = 45000;

// The heartbeat and the hang watchdog's flags, read without the session lock.
struct DiagnosticsHeartbeatState {
  std::atomic<std::uint64_t> last_heartbeat_ms{0};
  std::atomic<std::uint64_t> heartbeat_sequence{0};
  std::atomic<bool> watchdog_running{false};
  std::atomic<bool> watchdog_reported_stall{false};
};
DiagnosticsHeartbeatState& diagnostics_heartbeat_state();

struct AbruptExitEvidence {
  std::string classification = "abrupt_exit_timing_unknown";
  std::uint64_t checkpoint_age_ms = 0;
  bool checkpoint_age_known = false;
  bool host_monotonic_reset = false;
  std::uint64_t ui_heartbeat_sequence = 0;
  std::uint64_t ui_heartbeat_age_ms = 0;
  bool ui_watchdog_reported_stall = false;
  std::uint64_t checkpoint_sequence = 0;
  std::uint64_t process_uptime_ms = 0;
};

// Opens this process's session in <crash folder>/session_state (nothing without a crash folder
// or when one is open) and writes its first checkpoint.
void open_diagnostics_session();
// Writes the session file when forced or due; false only when a due write failed.
bool write_session_checkpoint(bool forced);
// One UI heartbeat, then a throttled checkpoint.
bool diagnostics_ui_heartbeat();
// The beat alone (what the hang watchdog reads), for a caller that writes the checkpoint
// elsewhere (write_session_checkpoint(false) on a writer thread).
void mark_diagnostics_ui_heartbeat();
nlohmann::json build_session_document();
// Final checkpoint with the (token-sanitised) state, then the file is removed. Never throws.
void finish_diagnostics_session(const std::optional<std::string>& termination_state = std::nullopt);

// The session file while a session is open, else empty.
std::string diagnostics_session_file_path();

// Adds a breadcrumb to the session's ring; identical repeats of the newest are dropped.
// Nothing is recorded outside a session. Never throws.
void record_diagnostics_breadcrumb(std::string event, DiagnosticFields fields = {});
nlohmann::json breadcrumbs_json();

void set_diagnostics_runtime_state(DiagnosticFields fields);
void clear_diagnostics_runtime_state();
DiagnosticFields copy_diagnostics_runtime_state();

AbruptExitEvidence classify_abrupt_exit(const nlohmann::json& previous_document);

}  // namespace ryn
