// Direct Print job runs: the progress callback, starting the next queued job on the retained
// connection and its worker task, applying progress and results, the idle control poll, the
// protective alarm kept on the connection, the rejection report of a failed operation and the
// task's end when the service ends.

#include <algorithm>
#include <exception>
#include <optional>

#include "core/diagnostics_report.h"
#include "core/http_client.h"
#include "core/logger.h"
#include "core/termination_cleanup.h"
#include "core/text_tokens.h"
#include "core/utf8_path.h"
#include "core/ui_text.h"
#include "directprint/profile/setting_values.h"
#include "directprint/protocol/printer_diagnostics.h"
#include "directprint/protocol/tcp_output_endpoint.h"
#include "runtime/core/product_qt_runtime_service.h"
#include "runtime/core/runtime_results.h"
#include "runtime/core/runtime_text_rules.h"
#include "runtime/core/settings_commands.h"
#include "runtime/jobs/direct_print_queue.h"
#include "runtime/jobs/direct_print_queue_writer.h"
#include "runtime/wiring/direct_print_sheet_check.h"
#include "runtime/wiring/direct_print_state.h"
#include "runtime/wiring/program_runtime_hooks.h"
#include "settings/rip_performance_parallelism.h"
#include "settings/settings_file.h"

namespace ryn::gui::runtime {

namespace dp = ryn::direct_print;
using Clock = std::chrono::steady_clock;
using qtui::QueueItemState;

namespace {

// Starts with a space because it is joined to the stopped job's message, which as_sentence has
// closed first. apply_direct_print_run_status picks this tail or the next one by
// `connection_not_made`.
constexpr const char* kConnectionClosedTail =
    " The retained connection was closed; press Connect to initialize a fresh session. Printing will remain stopped.";
// A Connect whose TCP connection was never made had no connection to close.
constexpr const char* kNoConnectionTail =
    " No connection was made, so nothing was sent to the printer; press Connect once the printer controller accepts "
    "connections at that address. Printing will remain stopped.";
// Id of the one printer event text that is shown in the user's language; see event_text.
constexpr UiTextId kMediaEmptyText = 379;

// A session with a protective alarm counts as ready too: the connection has to stay open for
// Unlock to go over it. Printing is held back separately, through `direct_print_error_stop`.
bool session_ready(const dp::DirectPrintSessionSnapshot& session) {
  return session.state == dp::DirectPrintSessionState::READY ||
         session.state == dp::DirectPrintSessionState::PROTECTIVE_ALARM;
}

// Events are matched by their message key, not by their wording. An event with another key, or
// with none, keeps the text it came with.
std::string event_text(ProductQtRuntimeService& service, const dp::PrinterDiagnosticDescription& event) {
  if (event.operator_message_key == "media_empty") return ui_text(kMediaEmptyText, service.ui_language());
  return event.text;
}

// Declared ahead of its definition because apply_progress needs it.
void log_line(ProductQtRuntimeService& service, const char* level, const std::string& text);

// Logs a printer event and makes it the latest event text; returns the text.
std::string log_printer_event(ProductQtRuntimeService& service, const dp::PrinterDiagnosticDescription& event) {
  const std::string text = event_text(service, event);
  service.runtime_state.append_log_line("[" + event.severity + "] Direct Print " + text);
  // apply_progress prefers this text to the progress action, so an event stays in the status until
  // a later event replaces it or a new task makes its first report.
  direct_print_state(service).last_event_text = text;
  return text;
}

// The connection is gone: the client and what belongs to its session go with it.
void drop_client(ProductQtRuntimeService& service) {
  // Leaves the alarm record, the error stop and the reason for not being connected as they are;
  // the caller sets what applies to its case. `direct_print_ready` falls together with the client,
  // since the rest of the code takes the pair as the sign of a usable connection.
  RuntimeDirectPrintState& dps = direct_print_state(service);
  service.direct_print_ready = false;
  dps.client.reset();
  dps.initial_backup_path.clear();
}

// Gathers what the worker needs from the item, so the call can be built here and then moved to the
// job's thread. `run_control` and `progress_state` must already be the new ones of this job,
// otherwise the call would carry those of the job before or none.
DirectPrintTaskCall queue_task_call(const DirectPrintQueueItem& item, RuntimeDirectPrintState& dps) {
  DirectPrintTaskCall call;
  const bool feed = item.kind == DirectPrintQueueItemKind::media_feed;
  call.operation = feed ? "feed" : "print";
  call.client = dps.client;
  call.control = dps.run_control;
  // The callback shares ownership of the progress state, so a late report still has a place to go
  // after the service has reset its own pointer.
  call.progress = make_direct_print_progress_callback(dps.progress_state);
  call.output_path = item.output_path;
  call.feed_distance_m = item.feed_distance_m;
  call.feed_speed_m_per_hour = item.feed_speed_m_per_hour;
  // Without a region the fields of the call keep their defaults; the fractions stored on the item
  // are then not passed on.
  if (item.region_enabled) {
    call.region_enabled = true;
    call.region_top_fraction = item.region_top_fraction;
    call.region_bottom_fraction = item.region_bottom_fraction;
  }
  return call;
}

// Why a print job's start could not be recorded, and what the operator does about it.
std::string start_not_recorded_text(const std::string& title, const std::string& why) {
  // The advice is chosen by the system's wording for a full disk or a used-up quota. Any other
  // reason, such as a denied permission, gets the advice to look at the folder of the queue file.
  const bool full = why.find("No space left on device") != std::string::npos ||
                    why.find("Disk quota exceeded") != std::string::npos;
  return "Direct Print did not start " + title + ": the Direct Print queue file that is to hold its start cannot be "
         "saved (" + why + "), and a start after QELVO closed would not know that the printer may have begun it. " +
         (full ? "Make room on that disk, then press Print again."
               : "See that " + path_utf8(direct_print_queue_path().parent_path()) +
                     " can be written, then press Print again.");
}

// The queue job's worker: it keeps cores from the RIP and runs at the highest priority it may. A
// print job goes only once the queue file holds its start (`record_start`, given for print jobs):
// nothing of it reaches the printer that a start after a kill would not know of.
dp::DirectPrintRunResult run_direct_print_queue_task(const DirectPrintTaskRunner& runner, const DirectPrintTaskCall& call,
                                                     const std::function<std::string()>& record_start,
                                                     const std::string& title, ProductGuiRuntimeState& state) {
  // Both objects act through their lifetime: they cover the recording of the start as well as the
  // whole run, and end when this function returns.
  OutputSendCpuReservation reservation;
  ScopedHighThreadPriority priority;
  // A Feed Job comes with an empty function and goes straight to the runner. For a print job an
  // empty answer means the start is recorded, and any text is the reason why it is not.
  if (record_start) {
    if (const std::string why = record_start(); !why.empty()) {
      dp::DirectPrintRunResult refused;
      // This flag, not the missing success, is what makes apply_direct_print_run_status put the
      // item back to waiting instead of marking it failed.
      refused.not_started = true;
      refused.message = start_not_recorded_text(title, why);
      (void)schedule_main_window_refresh(1);
      return refused;
    }
    state.append_log_line("[INFO] Direct Print started: " + title);
  }
  // An exception is not caught here: std::async keeps it in the future, and the `get()` in
  // apply_direct_print_run_status throws it again on the GUI thread.
  dp::DirectPrintRunResult result = runner(call);
  (void)schedule_main_window_refresh(1);
  return result;
}

// What a running item's row says: nothing is printing before the printer has started the job,
// and a frame the printer has not accepted yet is waited for, not printed.
const char* running_item_state_text(const std::string& phase) {
  // Phases not named here read as "Printing". So "ready" gives "Starting", while "feeding" of a
  // Feed Job falls through to the last line.
  if (phase == "awaiting_acceptance") return "Waiting for printer";
  for (const char* before : {"validating_file", "ready", "print_before", "waiting_board_start"})
    if (phase == before) return "Starting";
  return "Printing";
}

// Step 3 of applying: a new progress report of the running task.
void apply_progress(ProductQtRuntimeService& service) {
  RuntimeDirectPrintState& dps = direct_print_state(service);
  // No progress state means no task that reports, so the items and the status stay untouched.
  if (!dps.progress_state) return;
  dp::DirectPrintRunProgress progress;
  std::size_t first = 0;
  std::size_t count = 0;
  std::size_t first_note = 0;
  bool first_report = false;
  {
    // The lock covers just the copying and the counters. Logging and changes to the item follow
    // after it, so the worker is not held up in its next report.
    std::lock_guard<std::mutex> lock(dps.progress_state->mutex);
    RuntimeDirectPrintProgressState& state = *dps.progress_state;
    // The worker raises `revision` with each report. If it reported three times since the last
    // call, revision is 3 against an applied 0, and the newest report alone is taken; a call with
    // nothing new ends here.
    if (state.revision == state.applied_revision) return;
    progress = state.progress;
    count = progress.printer_notices.size();
    // The notices are a growing list that each report carries whole. With 3 logged and 5 in the
    // report, entries 3 and 4 are logged now. The minimum keeps the start inside the list should a
    // report carry fewer than before. The run notes below work the same way.
    first = std::min<std::size_t>(count, state.logged_event_count);
    state.logged_event_count = count;
    first_note = std::min<std::size_t>(progress.run_notes.size(), state.logged_note_count);
    state.logged_note_count = progress.run_notes.size();
    // Must be read before `applied_revision` is moved on, which makes it nonzero.
    first_report = state.applied_revision == 0;
    state.applied_revision = state.revision;
  }
  const Clock::time_point now = Clock::now();
  // Drops the event text of the previous task, which would otherwise stand as this task's status.
  // It comes before the loops so that events in this same first report are kept.
  if (first_report) dps.last_event_text.clear();
  for (std::size_t i = first_note; i < progress.run_notes.size(); ++i)
    log_line(service, progress.run_notes[i].warning ? "WARN" : "INFO", progress.run_notes[i].text);
  for (std::size_t i = first; i < count; ++i) log_printer_event(service, progress.printer_notices[i]);
  // A printer event outranks the plain action text, so a condition such as empty media stays
  // visible while further reports come in.
  const std::string status = dps.last_event_text.empty() ? progress.action : dps.last_event_text;
  service.direct_print_status_text = status;
  dps.live_adjustment_available = progress.live_adjustment_known;
  dps.live_step = progress.live_step;
  dps.live_bidir = progress.live_bidir;
  if (DirectPrintQueueItem* item = find_direct_print_queue_item(service, service.direct_print_running_item_id)) {
    const bool feed = item->kind == DirectPrintQueueItemKind::media_feed;
    // A Feed Job's clock starts with its first "feeding" report, not with the start of the task.
    // The unset time makes this happen once, however many such reports follow.
    if (feed && progress.phase == "feeding" && item->printing_started_at == Clock::time_point{}) {
      item->printing_started_at = now;
      item->physical_progress_valid = true;
    }
    // Once set, the mark stays set for this run, even if a later report comes without it.
    // start_next_direct_print_task clears it for a new run.
    item->job_started = item->job_started || progress.job_started;
    item->passes_accepted = progress.passes_accepted;
    item->passes_total = progress.passes_total;
    if (progress.physical_progress_known) {
      item->completed_length_mm = progress.completed_length_mm;
      // The first known physical progress of a print job sets its start of printing. For a feed
      // that has begun, the validity flag is already set above, so its time is not moved.
      if (!item->physical_progress_valid) item->printing_started_at = now;
      item->physical_progress_valid = true;
    }
    // Zero means that the report does not know the size; a length or width learnt earlier is then
    // kept.
    if (progress.total_length_mm > 0.0) item->total_length_mm = progress.total_length_mm;
    if (progress.print_width_mm > 0.0) item->print_width_mm = progress.print_width_mm;
    // An unset `paused_at` means not paused. Paused at 10 s and resumed at 25 s, the item gets 15
    // s added to `paused_total`; repeated paused reports in between do not move the beginning.
    if (progress.paused && item->paused_at == Clock::time_point{}) {
      item->paused_at = now;
    } else if (!progress.paused && item->paused_at != Clock::time_point{}) {
      item->paused_total += now - item->paused_at;
      item->paused_at = {};
    }
    item->detail = status;
    // Paused is tested first, so a run reported both paused and cancelling shows "Paused". Its
    // state code is `ready`, not `running`, although the task still holds the item.
    if (progress.paused) {
      item->state_code = QueueItemState::ready;
      item->state_text = "Paused";
    } else if (progress.cancelling) {
      item->state_code = QueueItemState::cancelling;
      item->state_text = "Cancelling";
    } else {
      item->state_code = QueueItemState::running;
      item->state_text = running_item_state_text(progress.phase);
    }
  }
  ++service.runtime_state.revision;
}

// Step 8: settings the printer reported are adopted as a whole, or the result fails.
std::string adopt_captured_settings(ProductQtRuntimeService& service, dp::DirectPrintRunResult& result) {
  // Expects at least one captured setting, which the caller checks. Returns the status text for
  // the operator, or an empty text after turning `result` into a failure, so the caller goes on as
  // with any failed operation.
  RuntimeDirectPrintState& dps = direct_print_state(service);
  const auto fail = [&](std::string message) {
    result.success = false;
    result.message = std::move(message);
    return std::string();
  };
  // The values belong to the profile they were read under. If another profile has been selected
  // meanwhile, or none is loaded, they must not end up in its settings.
  if (!dps.profile || dps.profile->profile_id != service.rip_settings.output_direct_profile_id)
    return fail("Direct Print captured a setting result, but the active profile changed before it could be saved.");
  // The service's settings take the values, but only while settings.json may be saved over.
  std::string refusal;
  if (!load_rip_settings_for_saving("Saving the settings read from the printer", refusal)) return fail(refusal);
  // Work goes on in a copy. An undeclared id, a value that does not resolve or a failed save
  // returns before the service's settings are touched, so no part of the set is taken over alone.
  RipSettings copy = service.rip_settings;
  for (const auto& [id, value] : result.captured_settings) {
    if (dps.profile->settings.count(id) == 0) return fail("Direct Print returned an undeclared setting update.");
    copy.output_direct_options[id] = value;
  }
  // The whole set of options is resolved, not just the new values, since they have to be valid
  // together with those already stored.
  const dp::DirectPrintSettingResolution resolved = dp::resolve_setting_value(*dps.profile, copy.output_direct_options);
  if (!resolved.values) return fail("Direct Print captured setting validation failed: " + resolved.error);
  if (!save_rip_settings(copy)) return fail("Direct Print read live printer settings, but they could not be saved locally.");
  apply_settings_to_view_state(service, copy);
  // The status names the first setting in the container's order; further ones are saved as well
  // but not mentioned.
  const auto& [first_id, first_value] = *result.captured_settings.begin();
  const dp::DirectPrintSetting& declared = dps.profile->settings.at(first_id);
  std::string text = "Read from printer " + declared.label + ": " + first_value;
  if (!declared.unit.empty()) text += " " + declared.unit;
  return text + ".";
}

// The figures the job ended with, also those no progress report carried before the end.
void take_final_progress(DirectPrintQueueItem& item, const dp::DirectPrintRunResult& result) {
  // Used both when a result is applied and when the service ends, so it takes figures and does not
  // touch the item's state.
  if (!result.final_progress) return;
  const dp::DirectPrintRunProgress& last = *result.final_progress;
  if (last.total_length_mm > 0.0) item.total_length_mm = last.total_length_mm;
  if (last.print_width_mm > 0.0) item.print_width_mm = last.print_width_mm;
  if (last.passes_total != 0) {
    item.passes_total = last.passes_total;
    // The larger count wins: an item at 12 passes stays at 12 if the final progress says 10.
    item.passes_accepted = std::max(item.passes_accepted, last.passes_accepted);
  }
  // Needs a known total as the upper limit. With 1000 mm in total, 400 mm on the item and 1020 mm
  // in the final progress, the larger one is taken and cut to 1000 mm.
  if (last.physical_progress_known && item.total_length_mm > 0.0) {
    item.completed_length_mm =
        std::clamp(std::max(item.completed_length_mm, last.completed_length_mm), 0.0, item.total_length_mm);
    item.physical_progress_valid = true;
  }
}

// Step 15: the running item takes the result.
void finish_running_item(ProductQtRuntimeService& service, const dp::DirectPrintRunResult& result) {
  // Operations that are not queue jobs, such as a connect, have no running item, and the function
  // then does nothing.
  DirectPrintQueueItem* item = find_direct_print_queue_item(service, service.direct_print_running_item_id);
  if (item == nullptr) return;
  const Clock::time_point now = Clock::now();
  const bool feed = item->kind == DirectPrintQueueItemKind::media_feed;
  // Comes before the outcome is looked at, because the text about the passes reached further down
  // uses these counts.
  take_final_progress(*item, result);
  // A job that ends while paused has its open pause closed here, so the waiting time counts as
  // pause and not as printing.
  if (item->paused_at != Clock::time_point{}) {
    item->paused_total += now - item->paused_at;
    item->paused_at = {};
  }
  item->finished_at = now;
  // A feed that has begun gets the length that direct_print_item_progress works out for this
  // moment. This needs the closed pause and `finished_at` from above. A feed that never reported
  // "feeding" keeps what it has.
  if (feed && item->printing_started_at != Clock::time_point{}) {
    const DirectPrintItemProgress figures = direct_print_item_progress(*item, now);
    if (figures.valid) {
      item->completed_length_mm = figures.completed_mm;
      item->physical_progress_valid = true;
    }
  }
  item->in_run = false;
  if (result.success) {
    item->state_code = QueueItemState::completed;
    item->state_text = "Completed";
    item->detail = feed ? "Feed Job completion was confirmed by the correlated printer reply."
                        : "Job completion and drained idle were confirmed.";
    // Confirmed completion outweighs the last report: with 98 of 100 passes reported, the row ends
    // at 100 and at full length. A job whose length stayed unknown gets no physical progress.
    item->passes_accepted = item->passes_total;
    item->completed_length_mm = item->total_length_mm;
    item->physical_progress_valid = item->total_length_mm > 0.0;
    // A job may end before any report gave its physical progress; the start of the task then
    // stands in, so that the item has a time at which printing began.
    if (item->total_length_mm > 0.0 && item->printing_started_at == Clock::time_point{})
      item->printing_started_at = item->started_at;
  } else if (result.cancelled) {
    item->state_code = QueueItemState::cancelled;
    item->state_text = "Cancelled";
    item->detail = result.message.empty() ? std::string("Cancellation and drained idle were confirmed.") : result.message;
  } else {
    item->state_code = QueueItemState::failed;
    // Every pass reached the printer: the row says the end is unknown, not that nothing printed,
    // and the item stays out of the queue until the operator queues it again.
    item->state_text = result.end_unconfirmed ? "Not confirmed" : "Failed";
    item->detail = result.message.empty() ? std::string("Direct Print stopped without a completion proof.") : result.message;
  }
  // A print job that stopped with passes at the printer says how many; its row shows the same
  // share. (An unconfirmed end already says that every pass was accepted.)
  if (!result.success && !feed && !result.end_unconfirmed) {
    const std::string reached = direct_print_passes_reached_text(item->passes_accepted, item->passes_total, false);
    if (!reached.empty()) item->detail = as_sentence(item->detail) + " " + reached;
  }
}

void log_line(ProductQtRuntimeService& service, const char* level, const std::string& text) {
  service.runtime_state.append_log_line(std::string("[") + level + "] " + text);
}

// A print job whose start could not be recorded: nothing of it went to the printer. It waits in
// the queue again, saying why, the run stops (the printer is as ready as before), and the window
// says it once.
void take_back_unstarted_item(ProductQtRuntimeService& service, const std::string& why) {
  RuntimeDirectPrintState& dps = direct_print_state(service);
  // Undoes what start_next_direct_print_task set on the item. Being queued again, it is found by
  // the next Print.
  if (DirectPrintQueueItem* item = find_direct_print_queue_item(service, service.direct_print_running_item_id)) {
    item->in_run = false;
    item->state_code = QueueItemState::queued;
    item->state_text = "Waiting";
    item->detail = why;
    item->job_start_sent = false;
    item->started_at = {};
  }
  // Takes back the count made at the start, and does not let it go below zero.
  if (service.direct_print_jobs_started > 0) --service.direct_print_jobs_started;
  // `direct_print_error_stop` is not set here, and the client stays, so pressing Print again is
  // enough.
  stop_direct_print_queue_run(service);
  service.direct_print_status_text = why;
  log_line(service, "WARN", why);
  RuntimeNotice notice = make_runtime_notice("product_gui_runtime.direct_print_not_started", "Direct Print not started", why);
  notice.warning = true;
  service.runtime_state.set_notice(std::move(notice));
  service.direct_print_running_item_id.clear();
  service.direct_print_running_operation.clear();
  dps.run_control.reset();
  dps.progress_state.reset();
  dps.live_adjustment_available = false;
  ++service.runtime_state.revision;
  // Saved after the item is back to waiting, so that the file does not keep it as running.
  save_direct_print_queue(service);
  // The hold is let go last. When the program is already ending, the save has to be finished
  // first, or a second signal could cut it off.
  if (dps.signal_hold) {
    if (orderly_termination_signal() != 0) wait_for_direct_print_queue_save(service);
    dps.signal_hold.reset();
  }
}

}  // namespace

dp::DirectPrintProgressCallback make_direct_print_progress_callback(std::shared_ptr<RuntimeDirectPrintProgressState> state) {
  return [state = std::move(state)](const dp::DirectPrintRunProgress& progress) {
    {
      // Runs on the thread of the task while the GUI thread may be reading. A newer report
      // overwrites one not yet applied, which loses nothing as long as its lists of notices and
      // notes hold the earlier entries too.
      std::lock_guard<std::mutex> lock(state->mutex);
      state->progress = progress;
      ++state->revision;
    }
    (void)schedule_main_window_refresh(1);
  };
}

void stop_direct_print_queue_run(ProductQtRuntimeService& service) {
  service.direct_print_queue_run_active = false;
  service.direct_print_run_follows_selection = false;
  // Zero lets the next run look at the queue from its beginning; left at 5, it would pass over
  // waiting items with a lower order index.
  service.direct_print_resume_order = 0;
}

void clear_protective_alarm_state(ProductQtRuntimeService& service) {
  // The record goes as a whole, generations included, so an alarm retained after this counts as a
  // new one and is logged.
  direct_print_state(service).protective_alarm = {};
}

// The controller's own error code of its anti-collision protection (shown as "012008"): the one
// alarm whose box asks the operator to check the carriage path, platform height and servo state.
constexpr std::uint32_t kAntiCollisionDiagnosticCode = 12008;

bool retain_direct_print_protective_alarm(ProductQtRuntimeService& service, const dp::DirectPrintSessionSnapshot& session,
                                          const std::string& trace_directory) {
  // Without an alarm in the session an earlier record is left alone. It is cleared by a connect,
  // by a confirmed release or when the client is dropped after a result.
  if (!session.retained_alarm) return false;
  RuntimeDirectPrintState& dps = direct_print_state(service);
  DirectPrintProtectiveAlarmRecord& alarm = dps.protective_alarm;
  // The idle poll brings the same alarm again and again. Equal generations of connection and alarm
  // mean it is known: alarm generation 4 reported twice gives one log line, and generation 5 gives
  // another.
  const bool fresh = !alarm.active || alarm.connection_generation != session.connection_generation ||
                     alarm.alarm_generation != session.alarm_generation;
  alarm.active = true;
  alarm.name = *session.retained_alarm;
  alarm.connection_generation = session.connection_generation;
  alarm.alarm_generation = session.alarm_generation;
  stop_direct_print_queue_run(service);
  // This is what keeps start_next_direct_print_task from sending anything while the alarm stands;
  // ending the run alone would not stop a new Print or pending settings.
  service.direct_print_error_stop = true;
  std::string message =
      "Printer protective alarm is active. Check the carriage path, platform height, and servo state, then press Unlock.";
  // The record may still hold the texts of another alarm, and the profile may not declare this
  // one, so they are emptied before they are filled. The general message above then remains.
  alarm.summary.clear();
  alarm.cause.clear();
  alarm.remedy.clear();
  alarm.anti_collision = false;
  if (dps.profile) {
    const auto declared = dps.profile->protocol.protective_alarms.find(alarm.name);
    if (declared != dps.profile->protocol.protective_alarms.end()) {
      alarm.summary = declared->second.summary;
      message = as_sentence(declared->second.summary) + " Press Unlock only after the cause is removed.";
      const dp::PrinterDiagnosticDescription described =
          dp::describe_printer_diagnostic_code(*dps.profile, declared->second.diagnostic_code);
      // An empty reason or solution leaves its field empty rather than making a sentence out of
      // nothing.
      if (!described.reason.empty()) alarm.cause = as_sentence(described.reason);
      if (!described.solution.empty()) alarm.remedy = as_sentence(described.solution);
      alarm.anti_collision = declared->second.diagnostic_code == kAntiCollisionDiagnosticCode;
    }
  }
  alarm.message = message;
  service.direct_print_status_text = message;
  if (fresh) {
    // The counter goes from its highest value to 1 and not to 0, so that after an alarm it does
    // not look as if there had been none.
    dps.alarm_notice_count = dps.alarm_notice_count == UINT64_MAX ? 1 : dps.alarm_notice_count + 1;
    std::string line = "[ERROR] Direct Print protective alarm: " + message;
    if (!trace_directory.empty()) line += " Trace: " + trace_directory;
    service.runtime_state.append_log_line(line);
  }
  return true;
}

void start_next_direct_print_task(ProductQtRuntimeService& service) {
  RuntimeDirectPrintState& dps = direct_print_state(service);
  // One operation runs at a time, and an error stop holds back both jobs and setting changes until
  // it is cleared.
  if (direct_print_operation_active(service) || service.direct_print_error_stop ||
      !is_hoson_direct_output(service.rip_settings))
    return;
  if (!dps.profile) {
    // Set so that the same missing profile is not looked into again on each later call; the reason
    // remains as the status.
    service.direct_print_error_stop = true;
    service.direct_print_status_text = dps.profile_error;
    return;
  }
  // An interlock gives its reason as the status but sets no error stop, so a later call goes on by
  // itself once the block is gone.
  const std::string blocked = direct_print_interlock_block_text(service);
  if (!blocked.empty()) {
    service.direct_print_status_text = blocked;
    return;
  }
  // The status is replaced just when settings or jobs are waiting for the printer. With nothing to
  // send, the text already shown stays.
  if (!dps.client || !service.direct_print_ready) {
    const bool queued = std::any_of(service.direct_print_queue.begin(), service.direct_print_queue.end(),
                                    [](const DirectPrintQueueItem& i) { return i.state_code == QueueItemState::queued; });
    if (!dps.pending_setting_ids.empty() || queued)
      service.direct_print_status_text =
          !dps.not_connected_reason.empty()
              ? dps.not_connected_reason
              : "Direct Print is not connected. Press Connect and wait for the printer to reach Ready.";
    return;
  }
  // Settings go before jobs, so that the next job prints with them, and they are sent even without
  // an active run. When that task ends, apply_direct_print_run_status comes back here for the
  // jobs.
  if (!dps.pending_setting_ids.empty()) {
    begin_direct_print_setting_apply(service);
    return;
  }
  if (!service.direct_print_queue_run_active) return;
  DirectPrintQueueItem* item = nullptr;
  for (DirectPrintQueueItem& candidate : service.direct_print_queue) {
    // The order index keeps a run going forward. After the item with index 4 the limit is 5, so an
    // item with index 3 that was queued again meanwhile waits for the next run.
    if (candidate.state_code == QueueItemState::queued && candidate.order_index >= service.direct_print_resume_order) {
      item = &candidate;
      break;
    }
  }
  // Nothing is left for this run: it ends here and its count of started jobs begins anew.
  if (item == nullptr) {
    stop_direct_print_queue_run(service);
    service.direct_print_jobs_started = 0;
    return;
  }
  // Once the selection is on the item being started, it goes along with each further job of the
  // run. Worked out before the running item changes.
  const bool follow = service.direct_print_run_follows_selection || service.direct_print_selected_id == item->id;
  const bool feed = item->kind == DirectPrintQueueItemKind::media_feed;
  // Moved past the item before it starts, so the run does not come back to the same item, whatever
  // its outcome.
  service.direct_print_resume_order = item->order_index + 1;
  ++service.direct_print_jobs_started;
  item->in_run = true;
  item->state_code = QueueItemState::running;
  item->state_text = "Starting";
  item->detail = feed ? "Starting the exact live-configured Feed Job on the retained Ready connection."
                      : "Starting the job on the retained fingerprint-bound Ready connection.";
  // An item may have run before and been queued again. Counts, lengths, times and pauses of that
  // run are wiped, since the progress code takes an unset time or a zero as "not known yet".
  item->job_start_sent = false;
  item->job_started = false;
  item->passes_accepted = 0;
  item->passes_total = 0;
  item->completed_length_mm = 0.0;
  // A feed knows its length beforehand: 1.5 m gives 1500 mm. A print job starts at zero and learns
  // it from the progress reports.
  item->total_length_mm = feed ? item->feed_distance_m * 1000.0 : 0.0;
  item->print_width_mm = 0.0;
  item->physical_progress_valid = false;
  item->started_at = Clock::now();
  item->printing_started_at = {};
  item->finished_at = {};
  item->paused_at = {};
  item->paused_total = {};
  service.direct_print_running_item_id = item->id;
  // The queue file follows the print job from its worker: every pass the printer accepts and the
  // end it confirms reach the file whatever this thread does.
  std::shared_ptr<DirectPrintQueueWriter> file_writer;
  if (!feed) {
    // Comes before the save and the thread below, so the writer already knows which item the
    // coming marks belong to.
    direct_print_queue_writer(service).begin_run(item->id);
    file_writer = service.direct_print_queue_writer;
  }
  if (follow) {
    service.direct_print_run_follows_selection = true;
    show_direct_print_queue_item(service, *item, true);
  }
  service.direct_print_status_text = item->detail;
  // A new control and a new progress state for each job: an old cancel request cannot reach this
  // one, and its reports are counted from zero. queue_task_call hands both to the worker.
  dps.run_control = std::make_shared<dp::DirectPrintRunControl>();
  dps.progress_state = std::make_shared<RuntimeDirectPrintProgressState>();
  std::string error;
  // The item is already marked running at this point, so a failure has to turn it to failed and
  // clear the running id; otherwise it would count as running without a task.
  if (!ensure_direct_print_client(service, error)) {
    service.direct_print_error_stop = true;
    service.direct_print_status_text = error;
    item->in_run = false;
    item->state_code = QueueItemState::failed;
    item->state_text = "Failed";
    item->detail = error;
    service.direct_print_running_item_id.clear();
    return;
  }
  // `item` points into the queue and is used on this thread alone. The worker gets the call and a
  // copied title, so later changes to the queue do not reach it.
  DirectPrintTaskCall call = queue_task_call(*item, dps);
  if (file_writer) {
    // On the job's thread: the printer's acceptance of the JobStart is on record before the first
    // pass is sent (take_progress waits for it), each later count follows within its interval.
    call.progress = [window = std::move(call.progress), file_writer](const dp::DirectPrintRunProgress& progress) {
      // The file comes before the window: a count shown to the operator has been handed to the
      // writer first.
      file_writer->take_progress(progress.job_started, progress.passes_accepted, progress.passes_total,
                                 progress.job_end_confirmed);
      window(progress);
    };
  }
  // A print job is said started once its start is on record (on its thread, below).
  if (!file_writer) service.runtime_state.append_log_line("[INFO] Direct Print started: " + item->title);
  ++service.runtime_state.revision;
  // Handed to the writer before the job's thread runs: the marks of the job apply to the queue
  // that holds it running.
  save_direct_print_queue(service);
  // Taken before the thread exists, and kept until the result has been handed to the queue file.
  dps.signal_hold = std::make_unique<SecondSignalHold>();
  std::function<std::string()> record_start;
  // Left empty for a Feed Job, which the worker then runs without recording a start.
  if (file_writer) record_start = [file_writer] { return file_writer->record_job_start(); };
  // The service outlives the task: its end waits for it (end_direct_print_task_at_exit).
  dps.task = std::async(std::launch::async, [runner = dps.task_runner, call = std::move(call),
                                             record_start = std::move(record_start), title = item->title,
                                             state = &service.runtime_state] {
    return run_direct_print_queue_task(runner, call, record_start, title, *state);
  });
}

// Meant to be called again and again from the GUI thread: it does not wait for the task. Without a
// task it tries to start one; with a running task it applies the progress; with a finished one it
// applies the result once and then tries the next job.
void apply_direct_print_run_status(ProductQtRuntimeService& service) {
  RuntimeDirectPrintState& dps = direct_print_state(service);
  if (!dps.task.valid()) {
    start_next_direct_print_task(service);
    return;
  }
  // Readiness is read before the progress: a task that has finished has also made its last
  // report, which is applied (and its log lines written) before the result.
  const bool finished = dps.task.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  apply_progress(service);
  if (!finished) return;

  dp::DirectPrintRunResult result;
  try {
    // Takes the result out of the future, which is no longer valid afterwards. The next call
    // therefore does not apply this result a second time.
    result = dps.task.get();
  } catch (const std::exception& e) {
    result = {};
    // After an exception nothing is known about the state of the printer, so the connection is
    // treated as closed. Readiness then falls and the client is dropped further down.
    result.connection_closed = true;
    result.message = std::string("Direct Print worker stopped: ") + e.what();
  } catch (...) {
    result = {};
    result.connection_closed = true;
    result.message = "Direct Print worker stopped with an unknown exception.";
  }
  const std::string operation = service.direct_print_running_operation;

  // A connect counts as successful only with a backup of the printer's configuration. Without one
  // the result becomes a failure here, before readiness is worked out, so the connection is not
  // kept.
  if (operation == "connect") {
    if (result.success && result.initial_backup) {
      dps.initial_backup_path = path_utf8(result.initial_backup->path);
      service.runtime_state.append_log_line(
          std::string("[INFO] ") +
          (result.initial_backup->code == 0
               ? "Saved the first unchanged Direct Print printer configuration before any device-setting write: "
               : "Validated the existing unchanged Direct Print printer configuration backup: ") +
          dps.initial_backup_path);
    } else {
      dps.initial_backup_path.clear();
      if (result.success) {
        result.success = false;
        result.message =
            "Direct Print reached startup completion without a committed initial configuration backup; no later device "
            "write is permitted.";
      }
    }
  }
  // Comes before everything that treats the result as a failed run: no rejection is reported and
  // the connection stays ready. The next job is not tried either.
  if (result.not_started) {
    take_back_unstarted_item(service, result.message);
    return;
  }
  std::string read_back;
  // Must come before the rejection report, since the adoption can still turn the success into a
  // failure that has to be reported.
  if (result.success && !result.captured_settings.empty()) read_back = adopt_captured_settings(service, result);
  // An empty operation name stands for a job from the queue, here and in the branches below.
  report_direct_print_rejection(service, result, operation.empty() ? std::string("print") : operation);
  // Settings that did not get through wait again, without duplicates: applying A and B while B is
  // already pending gives B, A. After a success the list is just emptied.
  if (operation == "settings") {
    if (!result.success) {
      for (const std::string& id : dps.applying_setting_ids) {
        if (std::find(dps.pending_setting_ids.begin(), dps.pending_setting_ids.end(), id) == dps.pending_setting_ids.end())
          dps.pending_setting_ids.push_back(id);
      }
    }
    dps.applying_setting_ids.clear();
  }
  // The client, the result and the session must all agree. A failed print can leave the connection
  // ready, whereas a failed connect cannot, whatever state its session reports.
  service.direct_print_ready = dps.client && !(operation == "connect" && !result.success) &&
                               !result.connection_closed && session_ready(result.session_status);
  // A fresh session starts without the alarm of an earlier connection: it keeps only what it
  // reports itself.
  if (operation == "connect") clear_protective_alarm_state(service);
  const bool alarm_retained = retain_direct_print_protective_alarm(service, result.session_status, result.trace_directory);
  // A release has to be proven by a session in plain READY; with the alarm still reported, the
  // record and the error stop remain.
  if (operation == "protective_alarm_release" && result.success &&
      result.session_status.state == dp::DirectPrintSessionState::READY) {
    clear_protective_alarm_state(service);
    service.direct_print_error_stop = false;
  }
  if (operation == "connect") {
    // A new connection does not go on with an earlier run. The operator has to press Print again.
    service.direct_print_queue_run_active = false;
    service.direct_print_resume_order = 0;
    // Unset, so the first idle poll goes out at once instead of waiting for the interval.
    if (service.direct_print_ready) dps.last_control_poll = {};
    // Files queued before the printer was known are checked against it now, before Print.
    dps.live_configuration = service.direct_print_ready && dps.client ? dps.client->live_configuration()
                                                                      : std::vector<std::uint8_t>{};
    if (refuse_unsendable_direct_print_items(service) != 0) save_direct_print_queue(service);
  }
  // Needs the running id, which is cleared further down.
  finish_running_item(service, result);

  // A reference to the service's own status text: the assignments below are what the window shows.
  std::string& status = service.direct_print_status_text;
  // Tested first, because a forced disconnect has its own message whatever else the result says.
  // No error stop is needed: the lost connection already blocks printing.
  if (result.forced_disconnect) {
    stop_direct_print_queue_run(service);
    service.direct_print_error_stop = false;
    status = "Direct Print was forcibly disconnected. Printer Ready was not assumed; press Connect to initialize a new "
             "retained connection.";
    log_line(service, "WARN", status);
  } else if (result.success || result.cancelled) {
    // A cancel ends the whole run and not just the one job; a success leaves the run active, so
    // the last line can start the next item.
    if (result.cancelled) stop_direct_print_queue_run(service);
    for (const std::string& action : result.panel_actions)
      service.runtime_state.append_log_line("[INFO] Direct Print physical panel action handled: " + action + ".");
    // A cancel can succeed without the printer having come back to idle. The connection is then
    // gone, and the text says so instead of speaking of Ready.
    if (result.cancelled && result.connection_closed) {
      status = "Direct Print job was cancelled, but the printer did not confirm a drained Ready state. The retained "
               "connection was closed; press Connect before the next printer operation.";
      log_line(service, "WARN", status);
    } else if (result.cancelled) {
      status = "Direct Print operation was cancelled from QELVO or the printer panel and drained to Ready.";
      log_line(service, "INFO", status);
    } else if (operation == "connect") {
      // No status is set in this case: the alarm's own message is put in further down.
      if (alarm_retained) {
        service.runtime_state.append_log_line(
            "[WARN] Direct Print connected with the recognized protective alarm retained; printing remains blocked "
            "until Unlock.");
      } else {
        status = "Direct Print connected: the printer is Ready, and the connection stays open for printing.";
        service.runtime_state.append_log_line("[INFO] Direct Print connected and retained at Ready. Trace: " +
                                              result.trace_directory);
      }
    } else if (operation == "protective_alarm_release") {
      status = "Printer protection released and Ready confirmed. Printing remains stopped until an explicit Print action.";
      log_line(service, "INFO", status);
    } else if (operation.empty()) {
      status = "Direct Print job finished: the printer confirmed the end of the job and is idle again.";
      // Looked up while the running id is still set, so the log can name the job; an item that is
      // no longer in the queue falls back to the general text.
      const DirectPrintQueueItem* done = find_direct_print_queue_item(service, service.direct_print_running_item_id);
      log_line(service, "INFO",
               done != nullptr ? "Direct Print finished: " + done->title + ". The printer confirmed the end of the job "
                                 "and is idle again."
                               : status);
    } else {
      status = !read_back.empty() ? read_back : "Direct Print operation completed safely: " + operation + ".";
      log_line(service, "INFO", status);
    }
  } else {
    stop_direct_print_queue_run(service);
    // With the connection still open, this is what stops the next job. With the connection lost it
    // stays off, since the missing connection blocks by itself and a stop would outlast the next
    // connect.
    service.direct_print_error_stop = service.direct_print_ready;
    status = result.message;
    if (!service.direct_print_ready) {
      // The tail is a sentence of its own: the message before it ends as one.
      status = as_sentence(status) + (result.connection_not_made ? kNoConnectionTail : kConnectionClosedTail);
    }
    service.runtime_state.append_log_line("[ERROR] Direct Print stopped: " + status);
  }
  // Placed after the branches so that an active alarm wins over what they wrote, even after a
  // successful job.
  if (dps.protective_alarm.active) {
    stop_direct_print_queue_run(service);
    service.direct_print_error_stop = true;
    status = dps.protective_alarm.message;
  }
  // Kept so that start_next_direct_print_task can show the real reason again when work is waiting
  // without a connection. A cancel with the connection still open is no such reason and leaves the
  // text as it was.
  if (service.direct_print_ready) dps.not_connected_reason.clear();
  else if (!result.success && (!result.cancelled || result.connection_closed)) dps.not_connected_reason = status;
  service.direct_print_running_item_id.clear();
  service.direct_print_running_operation.clear();
  dps.run_control.reset();
  dps.progress_state.reset();
  dps.live_adjustment_available = false;
  // The client goes just after the result has been used. An alarm belongs to its connection and
  // goes with it, so it cannot block the next one.
  if (!service.direct_print_ready && dps.client) {
    service.direct_print_queue_run_active = false;
    service.direct_print_resume_order = 0;
    dps.client.reset();
    dps.initial_backup_path.clear();
    clear_protective_alarm_state(service);
  }
  ++service.runtime_state.revision;
  // Comes after the item has its final state, so that the file gets the outcome.
  save_direct_print_queue(service);
  if (dps.signal_hold) {
    // A program that is ending keeps a later signal waiting until the file holds the result.
    if (orderly_termination_signal() != 0) wait_for_direct_print_queue_save(service);
    dps.signal_hold.reset();
  }
  // Goes on at once with pending settings or the next job. After a failure or a cancel the run is
  // no longer active, so no job follows.
  if (!service.direct_print_error_stop) start_next_direct_print_task(service);
}

void end_direct_print_task_at_exit(ProductQtRuntimeService& service) {
  RuntimeDirectPrintState& dps = direct_print_state(service);
  if (!dps.task.valid()) return;
  std::optional<dp::DirectPrintRunResult> result;
  try {
    // Blocks until the worker has returned, which its pointer to the service's state makes
    // necessary. Whoever wants a shorter wait has to ask the task to stop beforehand.
    dps.task.wait();
    result = dps.task.get();
  } catch (...) {
    // The service is going away: a task that threw keeps the count its reports gave.
  }
  dps.task = {};
  // Needs the progress state, so it comes before the reset below.
  apply_progress(service);  // its last report, which a late acceptance may have moved
  DirectPrintQueueItem* item = find_direct_print_queue_item(service, service.direct_print_running_item_id);
  // Only the figures are taken over; the outcome and the state of the item are not set here.
  if (item != nullptr && result) take_final_progress(*item, *result);
  dps.run_control.reset();
  dps.progress_state.reset();
  service.direct_print_running_operation.clear();
  // The save is waited for because nobody would be left to finish it once the service is gone.
  // Without a hold there is nothing to save here.
  if (dps.signal_hold) {
    save_direct_print_queue(service);
    wait_for_direct_print_queue_save(service);
    dps.signal_hold.reset();
  }
}

void poll_direct_print_control(ProductQtRuntimeService& service) {
  RuntimeDirectPrintState& dps = direct_print_state(service);
  // The poll uses the same connection as the tasks, so it stays away while an operation is active.
  if (direct_print_operation_active(service) || !dps.client || !service.direct_print_ready) return;
  std::uint32_t interval_ms = 0;
  if (dps.profile) {
    const auto it = dps.profile->protocol.watchdogs_ms.find("control_poll");
    if (it != dps.profile->protocol.watchdogs_ms.end()) interval_ms = it->second;
  }
  // Zero stands for no profile, no entry or an entry of zero. A connection that cannot be watched
  // is not kept: the run stops and the client is dropped.
  if (interval_ms == 0) {
    service.direct_print_error_stop = true;
    stop_direct_print_queue_run(service);
    service.direct_print_status_text = "The Direct Print profile has no control_poll interval for retained-connection monitoring.";
    log_line(service, "ERROR", service.direct_print_status_text);
    drop_client(service);
    ++service.runtime_state.revision;
    return;
  }
  const Clock::time_point now = Clock::now();
  // With an interval of 1000 ms, a call 400 ms after the last poll returns here. An unset time
  // lets the first poll through.
  if (dps.last_control_poll != Clock::time_point{} &&
      now - dps.last_control_poll < std::chrono::milliseconds(interval_ms))
    return;
  // Noted before the poll, so the interval counts from one start to the next and not from the end
  // of the answer.
  dps.last_control_poll = now;
  dp::DirectPrintRunResult polled = dps.idle_poll(*dps.client);
  for (const dp::PrinterDiagnosticDescription& event : polled.diagnostic_records)
    service.direct_print_status_text = log_printer_event(service, event);
  if (polled.success) {
    // An alarm comes first: with one active the function returns before the panel actions, so no
    // nozzle test starts against it.
    if (retain_direct_print_protective_alarm(service, polled.session_status, polled.trace_directory)) {
      ++service.runtime_state.revision;
      (void)schedule_main_window_refresh(1);
      return;
    }
    bool nozzle_check = false;
    for (const std::string& action : polled.panel_actions) {
      service.runtime_state.append_log_line("[INFO] Direct Print physical panel action received: " + action + ".");
      // Collected over all actions, so several such presses in one answer start one test. It
      // starts after the loop, when each action has been logged.
      nozzle_check = nozzle_check || action == "nozzle_check";
    }
    if (nozzle_check) {
      service.direct_print_status_text = "Printer-panel nozzle check received; starting the profile-selected QV nozzle test.";
      dps.start_operation(service, "nozzle_check", 0);
    }
    return;
  }
  // The poll failed, so the connection is given up. The report comes first, while the result and
  // the profile are at hand.
  report_direct_print_rejection(service, polled, "idle_monitor");
  // The lost connection blocks printing from here on; a stop left standing would still hold after
  // a new connect.
  service.direct_print_error_stop = false;
  service.direct_print_ready = false;
  stop_direct_print_queue_run(service);
  service.direct_print_status_text =
      polled.message.empty() ? std::string("The retained Direct Print connection left Ready while idle.") : polled.message;
  service.runtime_state.append_log_line("[ERROR] Direct Print retained connection failed while idle: " +
                                        service.direct_print_status_text + " Trace: " + polled.trace_directory);
  dps.not_connected_reason = service.direct_print_status_text;
  // Just a session that still says READY is closed in an orderly way. If that fails it is logged,
  // and the client is dropped all the same.
  if (polled.session_status.state == dp::DirectPrintSessionState::READY) {
    const dp::DirectPrintRunResult closed = dps.client->disconnect();
    if (!closed.success)
      service.runtime_state.append_log_line("[ERROR] Direct Print idle-failure disconnect was not proven: " + closed.message);
  }
  drop_client(service);
  ++service.runtime_state.revision;
}

void report_direct_print_rejection(ProductQtRuntimeService& service, const dp::DirectPrintRunResult& result,
                                   const std::string& operation) {
  // Outcomes that are no failure, or that the operator asked for, give no report, so callers can
  // hand in any result.
  if (result.success || result.cancelled || result.forced_disconnect) return;
  RuntimeDirectPrintState& dps = direct_print_state(service);
  const std::optional<dp::DirectPrintFailureDetail>& detail = result.rejection;
  // The more exact source wins: the stage of the rejection detail, then that of the result, then
  // the general word "protocol".
  std::string stage = detail && !detail->stage.empty() ? detail->stage : result.failure_stage;
  if (stage.empty()) stage = "protocol";
  const std::string reason = result.message.empty() ? std::string("Direct Print failed without a diagnostic.") : result.message;
  std::string tuple;
  if (detail && detail->last_control_tuple) {
    const dp::DirectPrintSemanticTuple& t = *detail->last_control_tuple;
    // Type, group and value joined by slashes, for example "1/2/3". It stays empty without a
    // control message, and the log line and the report then leave it out.
    tuple = std::to_string(t.type) + "/" + std::to_string(t.group) + "/" + std::to_string(t.value);
  }

  // One line for the log, with the parts that are known. The report below carries more fields,
  // among them identifiers that this line leaves out.
  std::string line = "[ERROR] Direct Print rejection: operation=" + operation + "; stage=" + stage;
  if (detail) {
    if (!detail->lifecycle.empty()) line += "; lifecycle=" + detail->lifecycle;
    if (!detail->wire_dialect_id.empty()) line += "; wire_dialect=" + detail->wire_dialect_id;
    if (!detail->startup_protocol_variant.empty()) line += "; startup_variant=" + detail->startup_protocol_variant;
    if (!detail->last_control_command.empty()) {
      line += "; last_command=" + detail->last_control_command;
      if (!tuple.empty()) line += " (" + tuple + ")";
    }
    if (detail->last_frame_outer_sequence) line += "; outer_sequence=" + std::to_string(*detail->last_frame_outer_sequence);
  }
  line += "; reason=" + reason;
  service.runtime_state.append_log_line(line);

  const RipSettings& settings = service.rip_settings;
  // These fields are present in each report. Without a loaded profile the id comes from the
  // settings, so the report still says which one was selected.
  DiagnosticFields pairs = {
      {"operation", operation},
      {"stage", stage},
      {"profile_id", dps.profile ? dps.profile->profile_id : settings.output_direct_profile_id},
      {"printer_host", settings.output_direct_host},
      {"printer_port", std::to_string(settings.output_direct_port)},
      {"trace_path", result.trace_directory},
  };
  if (!result.failure_context_path.empty()) pairs.emplace_back("direct_print_protocol_context", result.failure_context_path);
  // A closed connection means that nobody can ask the printer any more what it did last, which is
  // why it is recorded as an unknown state.
  pairs.emplace_back("unknown_remote_state", result.connection_closed ? "true" : "false");
  pairs.emplace_back("config_capture_available", result.rejected_config_capture ? "true" : "false");
  if (detail) {
    pairs.emplace_back("lifecycle", detail->lifecycle);
    pairs.emplace_back("wire_dialect_id", detail->wire_dialect_id);
    pairs.emplace_back("startup_protocol_variant", detail->startup_protocol_variant);
    pairs.emplace_back("startup_probe_observation", detail->startup_probe_observation);
    pairs.emplace_back("last_frame_kind", detail->last_frame_kind);
    pairs.emplace_back("last_control_command", detail->last_control_command);
    pairs.emplace_back("connection_generation", std::to_string(detail->connection_generation));
    if (detail->last_frame_outer_sequence)
      pairs.emplace_back("last_frame_outer_sequence", std::to_string(*detail->last_frame_outer_sequence));
    if (detail->last_frame_inner_id) pairs.emplace_back("last_frame_inner_id", std::to_string(*detail->last_frame_inner_id));
    if (detail->last_control_outer_sequence)
      pairs.emplace_back("last_control_outer_sequence", std::to_string(*detail->last_control_outer_sequence));
    if (detail->last_control_inner_id)
      pairs.emplace_back("last_control_inner_id", std::to_string(*detail->last_control_inner_id));
    if (!tuple.empty()) pairs.emplace_back("last_control_tuple", tuple);
  }
  if (!result.diagnostic_records.empty()) {
    // The last record is taken, the one nearest to the failure; earlier ones are not part of the
    // report.
    const dp::PrinterDiagnosticDescription& last = result.diagnostic_records.back();
    pairs.emplace_back("printer_diagnostic_code", last.code_text);
    pairs.emplace_back("printer_diagnostic_module", last.module);
    pairs.emplace_back("printer_diagnostic_summary", last.summary);
  }
  DiagnosticsReportRequest request;
  request.kind = "direct_print_failure";
  request.reason = reason;
  request.log_path = Logger::instance().current_log_path();
  request.details = std::move(pairs);
  // A set `queue_report` takes the place of the request's own queueing. Its answer decides which
  // of the log lines below is written.
  const bool queued = dps.queue_report ? dps.queue_report(request) : request.queue();
  // Without a diagnostics server the report stays in the pending folder: nothing analyses it.
  const bool server = !ryn::net::service_base_urls().empty();
  service.runtime_state.append_log_line(
      !queued   ? "[WARN] Direct Print rejection diagnostic could not be queued locally; see the application log and "
                  "protocol trace."
      : server ? "[INFO] Direct Print rejection diagnostic queued for server analysis."
               : "[INFO] Direct Print rejection diagnostic kept on this computer: no diagnostics server is configured.");
}

}  // namespace ryn::gui::runtime
