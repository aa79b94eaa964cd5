#pragma once

// The runtime's update machinery: the service's one UpdateManager behind two locks (a check
// lock held for the whole network exchange, a state lock for everything else, always taken in
// that order), the update dialog and What's New flows, the mandatory-update guard, the update
// indicator of the main window and the updater launch. GUI thread unless a function says
// otherwise.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/build_identity.h"
#include "runtime/core/main_window_snapshot.h"
#include "runtime/core/runtime_records.h"
#include "runtime/core/update_dialog_records.h"
#include "runtime/jobs/rip_job_runtime.h"
#include "runtime/rip_start/send_to_rip.h"
#include "update/update_manager.h"

namespace ryn::gui::runtime {

class ProductQtRuntimeService;

struct RuntimeUpdateCheckOutcome {
  UpdateCheckResult check;
  UpdateGuardResult guard;
};

struct UpdateActivityTickResult {
  std::int32_t outcome = 0;  // 0 inactive, 1 expired, 2 counted
  std::optional<UpdateGuardResult> guard;
};

struct RuntimeUpdateStateSnapshot {
  BuildIdentity identity;
  std::optional<UpdateCheckResult> last_check;
  UpdateGuardResult guard;
  std::string status_text;
};

// Every operation may be called from any thread.
class RuntimeUpdateManager {
 public:
  // An empty check function selects the update service client and the saved latch.
  explicit RuntimeUpdateManager(UpdateCheckFunction check = {});

  UpdateActivityTickResult locked_record_update_activity(std::uint64_t seconds,
                                                         bool expiry_handled);
  std::string locked_update_status_text();
  MandatoryUpdateGraceState locked_mandatory_grace_state();
  UpdateGuardResult locked_current_update_guard_result();
  UpdateGuardResult locked_record_update_check_result(const UpdateCheckResult& check);
  RuntimeUpdateCheckOutcome locked_run_update_check_with_result();
  UpdateGuardResult locked_run_update_check();
  RuntimeUpdateStateSnapshot locked_update_state_snapshot();

 private:
  std::mutex check_mutex_;
  std::mutex state_mutex_;
  UpdateManager manager_;
};

// The service's update state, made on first use.
struct RuntimeUpdateState {
  explicit RuntimeUpdateState(UpdateCheckFunction check) : manager(std::move(check)) {}
  RuntimeUpdateManager manager;
  // The platform app updater's probe (GUI thread).
  std::uint64_t platform_update_window_id = 0;
  bool platform_update_probe_queued = false;
  std::uint64_t platform_update_last_sequence = 0;
};

RuntimeUpdateState& update_state(ProductQtRuntimeService& service);

// Test seams: the check function of the managers made from now on (none: the update service),
// and the folder What's New reads "release_notes.json" from (empty: the program's folder).
void set_update_check_function_for_testing(UpdateCheckFunction check);
void set_release_notes_directory_for_testing(std::string folder);

// The pre-RIP check's update stage: one locked check on the calling thread (the pre-RIP task),
// its verdict in the RIP jobs' record. The stage keeps the update state alive by itself.
PreRipUpdateGuard pre_rip_update_guard(const UpdateGuardResult& guard);
PreRipUpdateStage make_pre_rip_update_stage(ProductQtRuntimeService& service);

// The platform app updater (only where the platform services have one; inert otherwise).
void start_platform_app_updater(ProductQtRuntimeService& service);
qtui::CommandResult start_platform_update_probe_with_result(ProductQtRuntimeService& service,
                                                            std::uint64_t window_id);
bool open_platform_update_check(ProductQtRuntimeService& service, std::string* error);
void apply_platform_update_check_completion(ProductQtRuntimeService& service);

// The start-up check: the platform probe where there is a platform app updater, else one
// locked check on a thread of its own.
qtui::CommandResult start_startup_update_check(ProductQtRuntimeService& service,
                                               std::uint64_t window_id);

// The flows.
qtui::CommandResult guard_mandatory_update(ProductQtRuntimeService& service,
                                           std::uint64_t window_id, const UpdateGuardResult& guard,
                                           const std::string& action);
qtui::CommandResult mandatory_update_block_result(ProductQtRuntimeService& service,
                                                  std::uint64_t window_id,
                                                  const std::string& action);
void build_update_indicator(ProductQtRuntimeService& service, qtui::MainWindowSnapshot& snapshot);
UpdateDialogViewModel build_update_dialog_view_model(ProductQtRuntimeService& service);
qtui::CommandResult show_update_with_result(ProductQtRuntimeService& service,
                                            std::uint64_t window_id);
bool launch_updater_helper(ProductQtRuntimeService& service, std::uint64_t window_id,
                           const RuntimeUpdateCheckOutcome& outcome, std::string* error);
qtui::CommandResult show_whats_new_with_result(ProductQtRuntimeService& service,
                                               std::uint64_t window_id);

}  // namespace ryn::gui::runtime
