/*
 * Connects the RIP job coordinator to the product's runtime state, and holds the update check and
 * the cancel commands around it. install_rip_job_coordinator_callbacks fills the coordinator's
 * callbacks, so each stage of a job (queued, started, progress, cancelling, finished) ends up in a
 * queue row, a row lock, the status text or the log. poll_rip_jobs drives the coordinator and lets
 * the hot folder go on once the last job has ended. The startup check and the check before a RIP
 * share one remembered error, so the same failure is logged once across both. Many state changes
 * are followed by a raise of runtime_state.revision.
 */
#include "runtime/jobs/rip_job_runtime.h"

#include <chrono>
#include <set>
#include <utility>

#include "ai/effective_background_removal.h"
#include "core/logger.h"
#include "core/platform_features.h"
#include "runtime/core/product_qt_runtime_service.h"
#include "runtime/core/runtime_results.h"
#include "runtime/jobs/rip_job_completion.h"
#include "runtime/jobs/rip_job_state.h"
#include "runtime/jobs/rip_job_weight.h"
#include "runtime/jobs/rip_layout_rows.h"
#include "runtime/jobs/rip_listing_waits.h"
#include "runtime/jobs/rip_output_actions.h"
#include "runtime/jobs/rip_output_preview_store.h"
#include "runtime/jobs/rip_worker.h"
#include "update/release_notes.h"

namespace ryn::gui::runtime {
namespace {

using Clock = std::chrono::steady_clock;

// Measured on the steady clock, so a change of the system time cannot distort it. The cast drops
// the fraction: 1.9 ms is logged as 1.
std::int64_t ms_since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Finds the job's row by job_id and appends one only when there is none, so queueing and then
// starting a job work on the same row. The reference points into mirrored_queue_rows: use it
// before rows are added or removed again.
RuntimeQueueRowState& queue_row_for(ProductQtRuntimeService& service,
                                    const RuntimeRipJobRequest& request) {
  if (RuntimeQueueRowState* row = find_rip_queue_row(service, request.job_id)) return *row;
  RuntimeQueueRowState row;
  row.id = request.job_id;
  row.title = request.title.empty() ? request.row_id : request.title;
  row.order_index = request.sequence;
  service.runtime_state.mirrored_queue_rows.push_back(std::move(row));
  return service.runtime_state.mirrored_queue_rows.back();
}

// Locks the row against other use during its RIP and takes it, with the files of its nest, out of
// every selection and edit held in the state. It runs at queueing and again at the start.
// Repeating it does no harm, as the id goes into the set once. A request without a row has nothing
// to lock.
void mark_row_rip_in_progress(ProductQtRuntimeService& service, const std::string& row_id) {
  if (row_id.empty()) return;
  service.rip_locked_row_ids.insert(row_id);
  // Only the row itself is locked; its nest files are merely deselected. They are found through
  // parent_id, one level deep.
  std::set<std::string> released = {row_id};
  for (const qtui::PreparationRow& row : service.preparation_rows) {
    if (row.kind == "nest_file" && row.parent_id == row_id) released.insert(row.id);
  }
  ProductGuiRuntimeState& state = service.runtime_state;
  for (const std::string& id : released) {
    state.selected_preparation_ids.erase(id);
    // These fields hold one id each, so they are cleared only when they name a released row; a
    // selection elsewhere stays.
    if (state.selected_nest_id == id) state.selected_nest_id.clear();
    if (state.selected_nest_file_id == id) state.selected_nest_file_id.clear();
    if (state.single_copy_edit_row_id == id) state.single_copy_edit_row_id.clear();
  }
}

// A single-file job counts as 1 whatever its sheets hold; otherwise the items of all sheets are
// added up: two sheets with 3 and 5 items give 8.
std::size_t item_count(const RuntimeRipJobRequest& request) {
  if (request.single_file) return 1;
  std::size_t count = 0;
  for (const Sheet& sheet : request.sheets) count += sheet.items.size();
  return count;
}

}  // namespace

// Runs the update stage and turns its guard into the verdict on the RIP. The call waits for the
// stage to return. Two times are logged: the stage's own and that of the whole policy.
PreRipPolicyGuardResult run_pre_rip_policy(const std::function<PreRipUpdateGuard()>& update_stage) {
  Logger& logger = Logger::instance();
  const Clock::time_point start = Clock::now();
  logger.log(LogCategory::updater, LogLevel::INFO, "Pre-RIP policy: update stage started.");
  const Clock::time_point stage = Clock::now();
  PreRipPolicyGuardResult result;
  // Without a stage, a default guard takes its place and its `allowed` value decides.
  result.update_guard = update_stage ? update_stage() : PreRipUpdateGuard{};
  logger.log(LogCategory::updater, LogLevel::INFO,
             "Pre-RIP policy: update stage finished; elapsed_ms=", ms_since(stage));
  result.allow_rip = result.update_guard.allowed;
  // The reason stays empty for an allowed RIP and is never empty for a refused one, as a fixed
  // word replaces a missing message.
  if (!result.allow_rip) {
    result.reason = result.update_guard.message.empty() ? std::string("mandatory_update_required")
                                                        : result.update_guard.message;
  }
  logger.log(LogLevel::INFO,
             "Pre-RIP policy: completed; allow_rip=", result.allow_rip ? "true" : "false",
             " reason=", result.reason.empty() ? std::string("none") : result.reason,
             " elapsed_ms=", ms_since(start));
  return result;
}

namespace {

// The log's word on the update check: a check that cannot be made is said once per reason, and
// its answering again once.
void note_update_check_verdict(ProductQtRuntimeService& service, const PreRipUpdateGuard& guard) {
  // Holds the reason last logged; empty means the check counts as available. Failures "timeout",
  // "timeout", "no route" and then an answer write three lines: two warnings and one that it is
  // available again.
  std::string& reported = rip_job_state(service).reported_update_check_error;
  // Kind 3 is the unavailable check (see update_guard_status_name). Any other kind, a refusal
  // included, means that the check did answer.
  if (guard.kind != 3) {
    if (reported.empty()) return;
    reported.clear();
    service.runtime_state.append_log_line("[INFO] Update check available again.");
    return;
  }
  // A missing or empty error still gets a text: an empty `reported` would read as no failure, and
  // the line on the check's return would be left out.
  const std::string reason = guard.error && !guard.error->empty() ? *guard.error : "unknown error";
  if (reported == reason) return;
  reported = reason;
  service.runtime_state.append_log_line("[WARN] Update check unavailable: " + reason);
}

}  // namespace

void install_rip_job_coordinator_callbacks(RuntimeRipJobCoordinator& coordinator,
                                           ProductQtRuntimeService& service) {
  // The callbacks keep this plain pointer, so the service must live as long as the coordinator may
  // call them.
  ProductQtRuntimeService* s = &service;
  auto& c = coordinator.callbacks;
  // The prepared jobs are dropped on every refusal, while the mandatory update hook is called for
  // kind 2 alone.
  c.on_guard_refused = [s](std::size_t window, const PreRipPolicyGuardResult& verdict) {
    rip_job_state(*s).preparations.clear();
    if (verdict.update_guard.kind == 2) {
      s->hooks().guard_mandatory_update(*s, static_cast<std::uint64_t>(window), "RIP");
    }
  };
  // Every RIP asks for an update check first. A check that cannot be made is said once (the
  // start-up check's counts), not at every RIP; a new reason, or the check answering again, is a
  // change worth a line.
  c.on_update_check_unavailable = [s](const PreRipPolicyGuardResult& verdict) {
    note_update_check_verdict(*s, verdict.update_guard);
  };
  // Same function as above: the verdict's kind, not the callback that fired, decides what is
  // logged.
  c.on_update_check_answered = [s](const PreRipPolicyGuardResult& verdict) {
    note_update_check_verdict(*s, verdict.update_guard);
  };
  // The window takes the verdict as soon as it is in: the RIP starts then, not at its next
  // timed refresh (every 30 s when nothing else runs).
  c.on_guard_finished = [] { request_main_window_refresh(); };
  c.admit_requests = [s](std::vector<RuntimeRipJobRequest>& requests) {
    return admit_rip_requests(*s, requests);
  };
  c.on_requests_queued = [s](bool more_waiting) {
    set_runtime_status_text(s->runtime_state,
                            more_waiting ? "RIP jobs queued." : "RIP job queued.");
    ++s->runtime_state.revision;
    request_main_window_refresh();
  };
  c.estimate_weight = estimate_rip_job_weight;
  c.is_heavier = heavier_rip_job;
  // The settings are read through the pointer at each call, so a changed setting counts from the
  // next question on.
  c.concurrency_limit = [s](const RipJobWeightEstimate& heaviest) {
    return rip_concurrency_limit(s->rip_settings, heaviest);
  };
  // The row may be one that already existed, so each field that shows its progress is set anew,
  // the percentage back to 0 included.
  c.on_job_queued = [s](const RuntimeRipJobRequest& request) {
    mark_row_rip_in_progress(*s, request.row_id);
    RuntimeQueueRowState& row = queue_row_for(*s, request);
    row.kind.clear();  // the row of a nest that was being laid out is a job row from now on
    row.state_text = "queued";
    row.state = qtui::QueueItemState::queued;
    row.detail = "Waiting for available RIP worker...";
    row.percent = 0;
    row.busy = true;
    ++s->runtime_state.revision;
  };
  c.on_job_started = [s](const RuntimeRipJobRequest& request) {
    // The breadcrumb's job_id is the request's sequence number, not its job_id string. A request
    // with both output flags set is recorded as "tcp", which is tested first.
    record_diagnostics_breadcrumb(
        "rip_started",
        {{"job_id", std::to_string(request.sequence)},
         {"mode", request.single_file ? "single_file" : "nested_sheets"},
         {"sheet_count", std::to_string(request.single_file ? 1 : request.sheets.size())},
         {"item_count", std::to_string(item_count(request))},
         {"output", request.tcp_output     ? "tcp"
                    : request.hoson_direct ? "hoson_direct"
                                           : "file"}});
    // Repeated here because the row or its nest files may have been selected again while the job
    // waited.
    mark_row_rip_in_progress(*s, request.row_id);
    RuntimeQueueRowState& row = queue_row_for(*s, request);
    row.state_text = "running";
    row.state = qtui::QueueItemState::running;
    row.detail = "Starting RIP...";
    row.percent = 0;
    row.busy = true;
    row.selected = false;
  };
  c.launch_worker = launch_rip_worker_task;
  c.on_job_launched = [s](const std::string& title) {
    set_runtime_status_text(s->runtime_state, "Ripping " + title + "...");
    ++s->runtime_state.revision;
  };
  c.on_waiting_for_worker = [s](std::size_t running, unsigned limit) {
    set_runtime_status_text(s->runtime_state, "RIP queue waiting for available worker (" +
                                                  std::to_string(running) + "/" +
                                                  std::to_string(limit) + " running).");
  };
  // Hands out a copy of what the row shows. With the row gone, `found` keeps its default.
  c.progress_row_state = [s](const std::string& job_id) {
    RuntimeRipJobCoordinator::ProgressRowState state;
    if (const RuntimeQueueRowState* row = find_rip_queue_row(*s, job_id)) {
      state.found = true;
      state.percent = row->percent;
      state.detail = row->detail;
    }
    return state;
  };
  // The row follows each report, the log only those with log_line set. An empty operation text
  // leaves the last detail standing. A logged line reads "[PROGRESS] RIP progress Poster: 40% -
  // Writing", with the row's title preferred to the one passed in.
  c.on_progress = [s](const std::string& job_id, const std::string& title,
                      const RuntimeRipJobCoordinator::ProgressSnapshot& progress, bool log_line) {
    RuntimeQueueRowState* row = find_rip_queue_row(*s, job_id);
    if (row == nullptr) return;
    row->percent = progress.percent;
    if (!progress.operation_text.empty()) row->detail = progress.operation_text;
    if (!log_line) return;
    std::string line = "[PROGRESS] RIP progress " + (row->title.empty() ? title : row->title) +
                       ": " + std::to_string(progress.percent) + "%";
    if (!progress.operation_text.empty()) line += " - " + progress.operation_text;
    s->runtime_state.append_log_line(std::move(line));
  };
  c.on_job_finished = [s](RuntimeRipJobCompletion completion) {
    apply_rip_job_completion(*s, std::move(completion));
  };
  c.on_jobs_changed = [s] { ++s->runtime_state.revision; };
  // A job taken from the queue gives its row lock back here and loses its queue row.
  c.on_job_dequeued = [s](const RuntimeRipJobRequest& request) {
    if (!request.row_id.empty()) s->rip_locked_row_ids.erase(request.row_id);
    erase_rip_job_row(*s, request.job_id);
  };
  // The row stays in the list, marked as cancelling; it is no longer busy, and it keeps its
  // selection unless the caller wants that cleared.
  c.on_running_job_cancelling = [s](const std::string& job_id, bool clear_selection) {
    RuntimeQueueRowState* row = find_rip_queue_row(*s, job_id);
    if (row == nullptr) return;
    row->state_text = "cancelling";
    row->state = qtui::QueueItemState::cancelling;
    row->detail = "Cancelling RIP...";
    row->busy = false;
    if (clear_selection) row->selected = false;
  };
  c.on_jobs_cancelled = [s](int count) {
    set_runtime_status_text(s->runtime_state,
                            count > 1 ? "Cancelling selected RIP jobs..." : "Cancelling RIP...");
    ++s->runtime_state.revision;
  };
}

void poll_rip_jobs(ProductQtRuntimeService& service, RuntimeRipJobCoordinator& coordinator) {
  prune_rip_output_preview_store_tasks(service);
  // Taken before poll_jobs, which may end the last job. Only the change from work to none calls
  // the hook: one running job before and none after does, an idle poll does not.
  const bool ripping =
      !coordinator.running_sessions.empty() || !coordinator.queued_requests.empty();
  coordinator.poll_jobs();
  // The last RIP job has ended: the hot folder's auto-RIP items that waited for it take their
  // turn now, not when the next file is dropped.
  if (ripping && coordinator.running_sessions.empty() && coordinator.queued_requests.empty()) {
    service.hooks().queue_hotfolder_auto_rip(service);
  }
}

qtui::CommandResult cancel_all_rip_jobs(ProductQtRuntimeService& service,
                                        RuntimeRipJobCoordinator& coordinator) {
  // The waits are cancelled first and counted, then the coordinator is asked in any case. Finding
  // nothing to cancel is reported as a success, unlike in cancel_selected_rip_jobs.
  const std::size_t waits = cancel_all_rip_listing_waits(service);
  if (!coordinator.cancel_all() && waits == 0) {
    set_runtime_status_text(service.runtime_state, "No active RIP job to cancel.");
    return report_command_success(service.runtime_state, "No active RIP job to cancel.",
                                  "product_gui_runtime.cancel_rip");
  }
  service.runtime_state.append_log_line("[INFO] RIP cancel requested by user.");
  set_runtime_status_text(service.runtime_state, "Cancelling RIP...");
  ++service.runtime_state.revision;
  return report_command_success(service.runtime_state, "RIP cancellation requested.",
                                "product_gui_runtime.cancel_rip");
}

// Tries the ids as output sends first, then as layouts and listing waits, then as RIP jobs. A
// cancelled send ends the call, so the later steps are not reached for that selection.
qtui::CommandResult cancel_selected_rip_jobs(ProductQtRuntimeService& service,
                                             RuntimeRipJobCoordinator& coordinator,
                                             const std::vector<std::string>& ids) {
  if (ids.empty()) {
    return make_failed_result("product_gui_runtime.cancel_rip_selection_empty",
                              "No RIP job selected for cancellation.");
  }
  // Both kinds of send are cancelled before either result is tested, so a hit in the first does
  // not skip the second.
  const bool sends = service.hooks().cancel_selected_output_sends(service, ids);
  int dequeued = 0;
  const bool queued = cancel_queued_output_sends(service, ids, dequeued);
  if (sends || queued) {
    return report_command_success(service.runtime_state, "RIP output send cancellation requested.",
                                  "product_gui_runtime.cancel_output_send");
  }
  // A job whose contour nest is still laid out: the nest stops, and no RIP follows. A batch
  // still waiting for its files to be read ends likewise.
  const std::size_t layouts =
      cancel_rip_layouts(service, ids) + cancel_rip_listing_waits(service, ids);
  // Asked even when a layout or wait was stopped, since the selection may mix them with jobs. The
  // set folds repeated ids into one.
  const auto result = coordinator.cancel_jobs(std::set<std::string>(ids.begin(), ids.end()));
  if (layouts > 0 && !result.changed) {
    return report_command_success(service.runtime_state, "RIP cancellation requested.",
                                  "product_gui_runtime.cancel_rip");
  }
  if (!result.changed) {
    return make_failed_result("product_gui_runtime.cancel_rip_target_missing",
                              "Selected RIP job is no longer active.");
  }
  // The count covers the coordinator's jobs alone: two stopped layouts and one job still give the
  // singular text.
  return report_command_success(
      service.runtime_state,
      result.count > 1 ? "Selected RIP cancellations requested." : "RIP cancellation requested.",
      "product_gui_runtime.cancel_rip");
}

qtui::CommandResult start_startup_update_check_task(ProductQtRuntimeService& service,
                                                    StartupUpdateCheckSession& session,
                                                    std::uint64_t window_id,
                                                    std::function<PreRipUpdateGuard()> check) {
  // A result other than 0 means that a check is running already: its state is left alone and the
  // command still succeeds. The finish callback merely asks for a refresh; the verdict is fetched
  // by apply_startup_update_check_result.
  if (session.start(window_id, std::move(check), [] { request_main_window_refresh(); }) != 0) {
    return report_command_success(service.runtime_state, "Startup update check is already running.",
                                  "product_gui_runtime.startup_update_check_inflight");
  }
  service.runtime_state.set_update_state("checking", "Checking for updates...", true);
  return report_command_success(service.runtime_state, "Startup update check started.",
                                "product_gui_runtime.startup_update_check_started");
}

void apply_startup_update_check_result(
    ProductQtRuntimeService& service, StartupUpdateCheckSession& session,
    const std::function<std::string(const PreRipUpdateGuard&)>& status_message) {
  // Nothing to take yet, or no check under way: the shown state remains as it is.
  auto outcome = session.poll();
  if (!outcome) return;
  const PreRipUpdateGuard& verdict = outcome->result;
  std::string text = status_message ? status_message(verdict) : std::string();
  if (text.empty()) text = verdict.message;
  service.runtime_state.set_update_state(update_guard_status_name(verdict.kind), text, false);
  note_update_check_verdict(service, verdict);
  // Kind 2 alone is not enough: a mandatory update that still allows work goes on to the plain
  // refresh. A blocking one is handed to the hook with the window that started the check.
  if (verdict.kind == 2 && !verdict.allowed) {
    service.hooks().guard_mandatory_update(service, outcome->owner, "Startup");
    return;
  }
  request_main_window_refresh();
}

std::string format_remaining_time_hm(std::int64_t seconds, UiLanguage language) {
  // Negative time is taken as 0 before the cast, which would turn -1 into 18446744073709551615
  // seconds.
  return format_remaining_active_seconds(seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds),
                                         language);
}

// Gives the name shown for a guard's kind. 0 and any number not listed read as "allowed"; whether
// a RIP may run is decided by the guard's own `allowed` flag, not by this name.
std::string update_guard_status_name(std::int32_t status) {
  switch (status) {
    case 1:
      return "optional_update_available";
    case 2:
      return "mandatory_update_required";
    case 3:
      return "check_unavailable";
    default:
      return "allowed";
  }
}

}  // namespace ryn::gui::runtime
