// Direct Print > Settings: the profile's operator settings in their dialog, saved into
// settings.json; device-backed changes wait in the pending list until the printer is idle at
// Ready. The dialog stays reachable while a print runs so that Step and BiDir can be adjusted.

#include "runtime/wiring/direct_print_settings_flow.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/ui_text.h"
#include "runtime/core/modal_launch.h"
#include "runtime/core/not_built.h"
#include "runtime/core/product_qt_runtime_service.h"
#include "runtime/core/runtime_desktop.h"
#include "runtime/core/settings_commands.h"
#include "runtime/wiring/direct_print_state.h"
#include "settings/output_settings.h"
#include "settings/rip_settings.h"
#include "settings/settings_file.h"

namespace ryn::gui::runtime {

namespace dp = ryn::direct_print;

namespace {

void log_line(ProductQtRuntimeService& service, const char* level, const std::string& text) {
  service.runtime_state.append_log_line(std::string("[") + level + "] " + text);
}

// The status line and its log line.
void report(ProductQtRuntimeService& service, const char* level, std::string text) {
  // Logged first, because the move on the next line leaves the text unspecified.
  log_line(service, level, text);
  service.direct_print_status_text = std::move(text);
  ++service.runtime_state.revision;
}

// Device settings need a client, the ready flag and no error stop together; a connected printer
// under an error stop therefore counts as not ready.
bool live_ready(ProductQtRuntimeService& service) {
  const RuntimeDirectPrintState& dps = direct_print_state(service);
  return dps.client && service.direct_print_ready && !service.direct_print_error_stop;
}

void post(ProductQtRuntimeService* service, dp::DirectPrintControlRequest request) {
  // The run control is looked up at each press, so a request goes to the control held at that
  // moment, not to the one from when the dialog opened.
  dp::post_control_request(direct_print_state(*service).run_control, request);
}

}  // namespace

DirectPrintLiveCalibrationDialogState direct_print_live_calibration(ProductQtRuntimeService& service) {
  RuntimeDirectPrintState& dps = direct_print_state(service);
  DirectPrintLiveCalibrationDialogState state;
  state.step = dps.live_step;
  state.bidir = dps.live_bidir;
  if (!dps.progress_state) return state;
  // valid() must come first, since waiting on a future without a task is undefined. The zero wait
  // only polls, so the GUI thread never blocks here, and a finished task whose result is not
  // applied yet counts as not running.
  const bool running = dps.task.valid() && dps.task.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
  // The worker writes progress under this mutex; the reference below is good only while the lock
  // is held, so the values are copied out.
  std::lock_guard<std::mutex> lock(dps.progress_state->mutex);
  const dp::DirectPrintRunProgress& progress = dps.progress_state->progress;
  state.step = progress.live_step;
  state.bidir = progress.live_bidir;
  // A paused run still shows its step and bidir values but cannot be adjusted: running and known
  // with paused set gives false.
  state.available = running && progress.live_adjustment_known && !progress.paused;
  return state;
}

DirectPrintLiveCalibrationCallbacks make_direct_print_live_calibration_callbacks(ProductQtRuntimeService& service) {
  // The callbacks keep this bare pointer, so the service must outlive them.
  ProductQtRuntimeService* s = &service;
  DirectPrintLiveCalibrationCallbacks callbacks;
  callbacks.query_state = [s] { return direct_print_live_calibration(*s); };
  callbacks.step_decrease = [s] { post(s, dp::DirectPrintControlRequest::step_decrease); };
  callbacks.step_increase = [s] { post(s, dp::DirectPrintControlRequest::step_increase); };
  callbacks.bidir_decrease = [s] { post(s, dp::DirectPrintControlRequest::bidir_decrease); };
  callbacks.bidir_increase = [s] { post(s, dp::DirectPrintControlRequest::bidir_increase); };
  return callbacks;
}

void show_direct_print_settings(ProductQtRuntimeService& service, std::uint64_t native_window) {
  RuntimeDirectPrintState& dps = direct_print_state(service);
  // A finished task's result is applied first, so that the readiness handed to the dialog is
  // current.
  apply_direct_print_run_status(service);
  if (!dps.profile) reload_direct_print_profile(service);
  if (!dps.profile) {
    service.direct_print_status_text = dps.profile_error;
    ++service.runtime_state.revision;
    return;
  }
  const ProductGuiRuntimeDesktop& desktop = product_gui_runtime_desktop();
  if (!desktop.show_direct_print_settings_dialog) {
    report(service, "ERROR", not_available_text("show_direct_print_settings_dialog"));
    return;
  }
  std::string refusal;
  std::optional<RipSettings> loaded = load_rip_settings_for_saving("Direct Print settings editing", refusal);
  if (!loaded) {
    report(service, "ERROR", refusal);
    return;
  }
  RipSettings settings = std::move(*loaded);
  const std::map<std::string, std::string> stored = settings.output_direct_options;
  const bool live = live_ready(service);
  const UiLanguage language = resolve_ui_language(parse_ui_language(settings.ui_language));
  // The dialog keeps its own copy of the profile: a reload while it is open cannot pull it away.
  const std::shared_ptr<const dp::DirectPrintProfile> profile = dps.profile;
  const DirectPrintLiveCalibrationCallbacks callbacks = make_direct_print_live_calibration_callbacks(service);
  // Starts as a copy of the stored options, which stay untouched as the baseline for finding what
  // changed.
  std::map<std::string, std::string> edited = stored;
  const bool accepted = run_modal_with_owner_disabled(desktop.windows.get(), native_window, [&] {
    return desktop.show_direct_print_settings_dialog(*profile, stored, live, language, edited, &callbacks);
  });
  // Cancelling saves nothing, but Step and BiDir presses made in the dialog were posted at once
  // and are not taken back.
  if (!accepted) return;

  // The printer task went on while the dialog was open, so busy and ready are judged afresh; the
  // earlier live value served only the dialog.
  apply_direct_print_run_status(service);
  const bool busy = direct_print_operation_active(service);
  const bool ready = live_ready(service);
  std::vector<std::string> ids;
  std::string error;
  // Both sides come from the same settings and differ only in the options, so the comparison never
  // sees another printer.
  const OutputSettings stored_output = settings.output_settings();
  OutputSettings edited_output = stored_output;
  edited_output.output_direct_options = edited;
  if (!collect_changed_direct_print_device_settings(service, stored_output, edited_output, ids, error)) {
    report(service, "ERROR", "Direct Print settings were not saved: " + error);
    return;
  }
  // Checked before the save, so that settings.json does not take device values that cannot be
  // queued for the printer. With no ids, the edit is saved even when no printer is connected.
  if (!ids.empty() && !ready) {
    report(service, "ERROR",
           "Device-backed Direct Print settings changed without a live Ready configuration; nothing was saved.");
    return;
  }
  settings.output_direct_options = edited;
  if (!save_rip_settings(settings)) {
    report(service, "ERROR", "Direct Print settings could not be saved.");
    return;
  }
  apply_settings_to_view_state(service, settings);
  reload_direct_print_profile(service);
  for (const std::string& id : ids) {
    // The list holds ids, not values, so a setting edited twice needs one entry: pending a with
    // ids a and b becomes a, b.
    if (std::find(dps.pending_setting_ids.begin(), dps.pending_setting_ids.end(), id) == dps.pending_setting_ids.end())
      dps.pending_setting_ids.push_back(id);
  }
  service.direct_print_error_stop = false;
  // Uses the busy value taken before the next task starts, and reports before that start so as not
  // to overwrite a status it may set. Without ids the plain text is chosen even when busy.
  report(service, "INFO",
         ids.empty() ? "Direct Print settings saved."
         : busy      ? "Direct Print settings saved; device application is deferred until the current printer "
                       "operation reaches a safe Ready state."
                     : "Direct Print settings saved; device settings are being applied.");
  start_next_direct_print_task(service);
}

}  // namespace ryn::gui::runtime
