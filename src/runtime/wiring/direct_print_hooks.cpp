// The program's Direct Print hooks: the queue file and the preview of an item, the profile, the
// retained connection, the runs and the interlock.

#include "directprint/client/job_controls.h"
#include "runtime/core/product_qt_runtime_service.h"
#include "runtime/jobs/direct_print_queue.h"
#include "runtime/wiring/direct_print_state.h"
#include "runtime/wiring/program_runtime_hooks.h"

namespace ryn::gui::runtime {

void ProgramRuntimeHooks::restore_direct_print_queue(ProductQtRuntimeService& service) {
  ryn::gui::runtime::restore_direct_print_queue(service);
}

void ProgramRuntimeHooks::save_direct_print_queue(ProductQtRuntimeService& service) {
  ryn::gui::runtime::save_direct_print_queue(service);
}

// The service's selection has already made the item the selected one.
void ProgramRuntimeHooks::show_direct_print_queue_item(ProductQtRuntimeService& service,
                                                       const DirectPrintQueueItem& item) {
  ryn::gui::runtime::show_direct_print_queue_item(service, item, false);
}

void ProgramRuntimeHooks::reload_direct_print_profile(ProductQtRuntimeService& service) {
  ryn::gui::runtime::reload_direct_print_profile(service);
}

void ProgramRuntimeHooks::close_retained_direct_print_connection_at_exit(ProductQtRuntimeService& service) {
  ryn::gui::runtime::close_retained_direct_print_connection_at_exit(service);
}

void ProgramRuntimeHooks::apply_direct_print_run_status(ProductQtRuntimeService& service) {
  ryn::gui::runtime::apply_direct_print_run_status(service);
}

void ProgramRuntimeHooks::poll_direct_print_control(ProductQtRuntimeService& service) {
  ryn::gui::runtime::poll_direct_print_control(service);
}

DirectPrintRunView ProgramRuntimeHooks::direct_print_run(ProductQtRuntimeService& service) {
  RuntimeDirectPrintState& dps = direct_print_state(service);
  DirectPrintRunView view;
  view.task_active = dps.task.valid();
  view.connected = dps.client && service.direct_print_ready;
  view.profile_loaded = dps.profile != nullptr;
  if (dps.profile) view.profile_display_name = dps.profile->display_name;
  view.current_job_id = service.direct_print_running_item_id;
  view.job_flag = dps.live_adjustment_available;
  view.live_step = dps.live_step;
  view.live_bidir = dps.live_bidir;
  view.protective_alarm = dps.protective_alarm.active;
  view.protective_alarm_serial = dps.alarm_notice_count;
  view.protective_alarm_title = dps.protective_alarm.name;
  view.protective_alarm_summary = dps.protective_alarm.summary;
  view.protective_alarm_cause = dps.protective_alarm.cause;
  view.protective_alarm_remedy = dps.protective_alarm.remedy;
  view.protective_alarm_anti_collision = dps.protective_alarm.anti_collision;
  view.protective_alarm_message = dps.protective_alarm.message;
  view.status_message = service.direct_print_status_text;
  if (!dps.profile) view.blocking_text = dps.profile_error;
  if (dps.profile) {
    for (const auto& [name, operation] : dps.profile->operations)
      view.action_reasons[name] = operation.available ? std::string() : operation.reason;
    // Pause, Resume and Cancel of a running job: listed by the run's own rule, so a button is
    // enabled only when the run can carry the request out.
    for (const char* control : {"pause", "resume", "cancel"})
      view.action_reasons[control] = ryn::direct_print::job_control_refusal_any_dialect(*dps.profile, control);
  }
  return view;
}

ryn::direct_print::ProcessInterlockCheck ProgramRuntimeHooks::check_process_interlock(ProductQtRuntimeService& service) {
  RuntimeDirectPrintState& dps = direct_print_state(service);
  if (!dps.profile) return {};
  return ryn::direct_print::check_process_interlock(*dps.profile, true);
}

// Every setting of the loaded profile with its stored value (empty when none was stored).
void ProgramRuntimeHooks::direct_print_setting_values(ProductQtRuntimeService& service,
                                                      std::map<std::string, std::string>& values) {
  RuntimeDirectPrintState& dps = direct_print_state(service);
  if (!dps.profile) return;
  const std::map<std::string, std::string>& stored = service.rip_settings.output_direct_options;
  for (const auto& [id, setting] : dps.profile->settings) {
    const auto it = stored.find(id);
    values[id] = it != stored.end() ? it->second : std::string();
  }
}

}  // namespace ryn::gui::runtime
