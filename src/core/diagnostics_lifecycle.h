#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

namespace ryn {

// Start-up after initialize_diagnostics: crash records and orphan dumps become reports,
// unfinished sessions of earlier runs become unexpected-exit reports, this run's session opens
// and the upload worker makes a pass. Never throws.
void start_diagnostics();
// Breadcrumb, forced checkpoint, bounded drain of the upload worker (15 s), clean finish.
void shutdown_diagnostics();

// Claims, classifies and reports the session files of earlier runs (at most 10 reports), and
// removes the checkpoint temporaries of writers that no longer run.
int recover_unfinished_sessions(const std::string& crash_dir);
// The writer's process id of a checkpoint temporary of session_state, 0 for any other name.
long session_temporary_owner(std::string_view name);
// Reads one session file (at most 524288 bytes) that must hold a JSON object.
bool read_session_file(const std::string& path, nlohmann::json& out);
// Whether the process that wrote a session still runs (process_is_alive, core/file_ops.h) and,
// when an identity was recorded, with the same boot id and start time.
bool is_previous_process_alive(std::uint64_t pid, const std::string& identity);

// The program's diagnostics for one scope: initialise, start, watchdog, first heartbeat and
// breadcrumb on construction; watchdog stop and shutdown on every way out. While it lives, the
// owner's event loop beats diagnostics_ui_heartbeat every 1000 ms, or the watchdog reports a hang.
class ScopedProgramDiagnostics {
 public:
  ScopedProgramDiagnostics(const std::string& app_name, const std::string& log_base_name);
  // With the program path and the roaming data folder given (tests).
  ScopedProgramDiagnostics(const std::string& app_name, const std::string& log_base_name,
                           const std::string& exe_path, const std::string& app_data_dir);
  ~ScopedProgramDiagnostics();
  ScopedProgramDiagnostics(const ScopedProgramDiagnostics&) = delete;
  ScopedProgramDiagnostics& operator=(const ScopedProgramDiagnostics&) = delete;
};

}  // namespace ryn
