// Printer service operations, device-setting writes and the protective-alarm release on the
// retained Direct Print connection: what each refuses, how its task starts, and which device-side
// settings a settings change must write. The results are applied with every other printer task's
// (apply_direct_print_run_status).

#include <future>
#include <memory>
#include <optional>
#include <utility>

#include "directprint/profile/setting_values.h"
#include "runtime/core/product_qt_runtime_service.h"
#include "runtime/core/runtime_results.h"
#include "runtime/wiring/direct_print_state.h"

namespace ryn::gui::runtime {

namespace dp = ryn::direct_print;

namespace {

constexpr const char* kDirectTarget = "hoson_direct";
constexpr const char* kProfileUnavailable = "The selected Direct Print profile is unavailable.";

// A fresh run control and progress record, the running operation's name, and the task on its own
// thread; the call carries shares of the client, the control and the progress record.
void launch_service_task(ProductQtRuntimeService& service, DirectPrintTaskCall call, const std::string& running) {
  RuntimeDirectPrintState& dps = direct_print_state(service);
  dps.run_control = std::make_shared<dp::DirectPrintRunControl>();
  dps.progress_state = std::make_shared<RuntimeDirectPrintProgressState>();
  service.direct_print_running_operation = running;
  call.client = dps.client;
  call.control = dps.run_control;
  call.progress = make_direct_print_progress_callback(dps.progress_state);
  dps.task = std::async(std::launch::async, [runner = dps.task_runner, call = std::move(call)] {
    dp::DirectPrintRunResult result = runner(call);
    (void)schedule_main_window_refresh(1);
    return result;
  });
}

bool connection_ready(ProductQtRuntimeService& service) {
  return direct_print_state(service).client && service.direct_print_ready;
}

}  // namespace

void start_direct_print_operation(ProductQtRuntimeService& service, const std::string& operation,
                                  std::uint64_t /*native_window*/) {
  apply_direct_print_run_status(service);
  if (direct_print_operation_active(service)) return;
  if (service.direct_print_queue_run_active) {
    service.direct_print_status_text = "A printer service operation cannot start while the print queue is running.";
    return;
  }
  if (!direct_print_profile_and_interlock_clear(service)) return;
  if (!connection_ready(service)) {
    service.direct_print_status_text =
        "Direct Print is not connected. Press Connect and wait for Ready before starting a printer action.";
    return;
  }
  if (!ensure_direct_print_client_or_stop(service)) return;
  DirectPrintTaskCall call;
  call.operation = "operation";
  call.operation_name = operation;
  launch_service_task(service, std::move(call), operation);
  service.direct_print_status_text = "Direct Print operation started: " + operation;
  ++service.runtime_state.revision;
}

bool collect_changed_direct_print_device_settings(ProductQtRuntimeService& service,
                                                  const OutputSettings& old_request,
                                                  const OutputSettings& new_request,
                                                  std::vector<std::string>& changed_ids,
                                                  std::string& error) {
  RuntimeDirectPrintState& dps = direct_print_state(service);
  changed_ids.clear();
  error.clear();
  if (new_request.output_target != kDirectTarget) return true;
  if (!dps.profile) {
    error = dps.profile_error.empty() ? std::string(kProfileUnavailable) : dps.profile_error;
    return false;
  }
  const dp::DirectPrintProfile& profile = *dps.profile;
  const dp::DirectPrintSettingResolution resolved = dp::resolve_setting_value(profile, new_request.output_direct_options);
  if (!resolved.values) {
    error = resolved.error;
    return false;
  }
  // Another printer: its settings are its own and are not pushed to it.
  if (old_request.output_target != kDirectTarget ||
      old_request.direct_print_identity() != new_request.direct_print_identity())
    return true;
  // Old values that no longer validate count as none: every device-side setting is then changed.
  const dp::DirectPrintSettingResolution old_resolved =
      dp::resolve_setting_value(profile, old_request.output_direct_options);
  for (const auto& [id, setting] : profile.settings) {
    if (!dp::setting_applies_on_change(setting)) continue;
    const std::optional<std::string> value = resolved.values->get_text(id);
    if (!value) {
      error = "Device-side Direct Print setting '" + id + "' has no resolved value.";
      return false;
    }
    const std::optional<std::string> old_value =
        old_resolved.values ? old_resolved.values->get_text(id) : std::optional<std::string>();
    if (!old_value || *old_value != *value) changed_ids.push_back(id);
  }
  return true;
}

bool check_pending_direct_print_setting_values(ProductQtRuntimeService& service, const std::vector<std::string>& ids,
                                               std::string& error) {
  RuntimeDirectPrintState& dps = direct_print_state(service);
  error.clear();
  if (!dps.profile) {
    error = kProfileUnavailable;
    return false;
  }
  const dp::DirectPrintSettingResolution resolved =
      dp::resolve_setting_value(*dps.profile, service.rip_settings.output_direct_options);
  if (!resolved.values) {
    error = resolved.error;
    return false;
  }
  for (const std::string& id : ids) {
    if (dps.profile->settings.count(id) == 0 || !resolved.values->get_text(id)) {
      error = "The exact value for Direct Print setting '" + id + "' is unavailable.";
      return false;
    }
  }
  return true;
}

void begin_direct_print_setting_apply(ProductQtRuntimeService& service) {
  RuntimeDirectPrintState& dps = direct_print_state(service);
  if (dps.pending_setting_ids.empty() || direct_print_operation_active(service) || !dps.profile ||
      !connection_ready(service))
    return;
  if (!ensure_direct_print_client_or_stop(service)) return;
  std::string error;
  if (!check_pending_direct_print_setting_values(service, dps.pending_setting_ids, error)) {
    service.direct_print_error_stop = true;
    service.direct_print_status_text = error;
    service.runtime_state.append_log_line("[ERROR] Direct Print device settings were not sent: " + error);
    return;
  }
  dps.applying_setting_ids = dps.pending_setting_ids;
  dps.pending_setting_ids.clear();
  DirectPrintTaskCall call;
  call.operation = "settings";
  call.setting_ids = dps.applying_setting_ids;
  launch_service_task(service, std::move(call), "settings");
  service.direct_print_status_text = "Applying profile-declared Direct Print device settings.";
  service.runtime_state.append_log_line("[INFO] Direct Print device setting apply started.");
  ++service.runtime_state.revision;
}

void start_direct_print_protective_alarm_release(ProductQtRuntimeService& service, std::uint64_t /*native_window*/) {
  RuntimeDirectPrintState& dps = direct_print_state(service);
  apply_direct_print_run_status(service);
  if (direct_print_operation_active(service)) return;
  if (!dps.protective_alarm.active || !connection_ready(service)) {
    service.direct_print_status_text = "No retained Direct Print protective alarm is available to release.";
    return;
  }
  const std::string blocked = direct_print_interlock_block_text(service);
  if (!blocked.empty()) {
    service.direct_print_status_text = blocked;
    return;
  }
  DirectPrintTaskCall call;
  call.operation = "protective_alarm_release";
  launch_service_task(service, std::move(call), "protective_alarm_release");
  service.direct_print_status_text =
      "Sending the exact PrintExp protective Release command and waiting for a fresh released status.";
  service.runtime_state.append_log_line("[INFO] Direct Print protective Release started.");
  ++service.runtime_state.revision;
}

}  // namespace ryn::gui::runtime
