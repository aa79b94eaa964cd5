#pragma once

// The runtime side of the RIP jobs: the pre-RIP check's verdict, the coordinator as the service
// instantiates it with the runtime's bodies of its callbacks, the cancel commands, and the small
// texts and rules of the update guard. GUI thread unless a function says otherwise.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ai/background_removal_options.h"
#include "core/ui_language.h"
#include "input/import/import_session.h"
#include "runtime/jobs/rip_job_coordinator.h"
#include "settings/rip_performance_parallelism.h"

namespace ryn {

// What the update stage of the pre-RIP check answers. kind: 0 no update, 1 update available
// (optional, or mandatory within its grace period), 2 mandatory update with the grace period
// over, 3 the check was unavailable; grace level 4 means expired.
struct PreRipUpdateGuard {
  bool allowed = true;
  std::int32_t kind = 0;
  std::int32_t grace_level = 0;
  std::optional<std::string> error;  // the check's error text
  std::string message;
};

struct PreRipPolicyGuardResult {
  bool allow_rip = false;
  std::string reason;  // why RIP was refused; empty when allowed
  PreRipUpdateGuard update_guard;
};

}  // namespace ryn

namespace ryn::gui::runtime {

class ProductQtRuntimeService;

using RuntimeRipJobCoordinator =
    ProductGuiRipJobCoordinator<RuntimeRipJobRequest, RuntimeRipJobCompletion, RipJobWeightEstimate,
                                PreRipPolicyGuardResult>;

// The check itself, on the guard task's thread: the update stage's verdict decides. A refusal
// carries the verdict's message as its reason, else "mandatory_update_required". Logs the
// "Pre-RIP policy: ..." lines in the updater category.
PreRipPolicyGuardResult run_pre_rip_policy(const std::function<PreRipUpdateGuard()>& update_stage);

// Installs the runtime's bodies of the coordinator's callbacks over the service (the service
// must outlive the coordinator's use of them).
void install_rip_job_coordinator_callbacks(RuntimeRipJobCoordinator& coordinator,
                                           ProductQtRuntimeService& service);

// The snapshot step: drops the finished preview-store writes, then polls the jobs; when the last
// job has ended, offers the hot folder's auto-RIP queue.
void poll_rip_jobs(ProductQtRuntimeService& service, RuntimeRipJobCoordinator& coordinator);

// Every queued job leaves, every running one is flagged; the batch waiting for the pre-RIP
// verdict stays.
qtui::CommandResult cancel_all_rip_jobs(ProductQtRuntimeService& service,
                                        RuntimeRipJobCoordinator& coordinator);
// The queue panel's cancel: sends of selected outputs first (then no job is cancelled), else
// the selected jobs.
qtui::CommandResult cancel_selected_rip_jobs(ProductQtRuntimeService& service,
                                             RuntimeRipJobCoordinator& coordinator,
                                             const std::vector<std::string>& ids);

// The start-up update check: one check at a time on a thread of its own; its verdict is taken
// by the snapshot poll.
using StartupUpdateCheckSession = RuntimePreRipGuardTaskSession<PreRipUpdateGuard>;
// "Startup update check started." (update state "checking"), or "Startup update check is
// already running." while one runs; both are successes.
qtui::CommandResult start_startup_update_check_task(ProductQtRuntimeService& service,
                                                    StartupUpdateCheckSession& session,
                                                    std::uint64_t window_id,
                                                    std::function<PreRipUpdateGuard()> check);
// Snapshot step: the finished check's verdict becomes the update state (its status text, else
// its message); a mandatory update past its grace period asks for the prompt of "Startup",
// anything else refreshes the window. Nothing while the check runs or when none was started.
void apply_startup_update_check_result(
    ProductQtRuntimeService& service, StartupUpdateCheckSession& session,
    const std::function<std::string(const PreRipUpdateGuard&)>& status_message = {});

// "1h 05m" (Russian: "1ч 05м"), rounded up to the whole minute.
std::string format_remaining_time_hm(std::int64_t seconds, UiLanguage language);
// 1 "optional_update_available", 2 "mandatory_update_required", 3 "check_unavailable", every
// other value "allowed".
std::string update_guard_status_name(std::int32_t status);

}  // namespace ryn::gui::runtime
