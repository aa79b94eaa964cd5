// Printer > Output Settings...: the dialog on the settings as saved, the edited output keys
// written back into settings.json, and what a change of the Direct Print target, printer or
// options does to the queue, the retained connection and the device settings waiting for it.

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "core/display_units.h"
#include "core/ui_text.h"
#include "directprint/protocol/tcp_output_endpoint.h"
#include "input/import/import_session.h"
#include "runtime/core/modal_launch.h"
#include "runtime/core/not_built.h"
#include "runtime/core/output_settings_request.h"
#include "runtime/core/preparation_display.h"
#include "runtime/core/product_qt_runtime_service.h"
#include "runtime/core/runtime_desktop.h"
#include "runtime/core/runtime_results.h"
#include "runtime/core/settings_commands.h"
#include "runtime/core/side_effect_executor.h"
#include "runtime/jobs/direct_print_queue.h"
#include "runtime/jobs/rip_output_registration.h"
#include "runtime/wiring/direct_print_state.h"
#include "runtime/wiring/program_runtime_hooks.h"
#include "settings/rip_settings.h"
#include "settings/settings_file.h"

namespace ryn::gui::runtime {

namespace {

std::string lower_ascii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// The edited output keys written into the loaded settings; the target and the TCP endpoint
// are brought back into their ranges.
void write_output_settings(RipSettings& settings, const OutputSettingsDialogRequest& edited) {
  settings.output_settings() = edited.output_settings();
  const std::string target = lower_ascii(edited.output_target);
  settings.output_target = target == "tcp" || target == "hoson_direct" ? target : "file";
  if (settings.output_tcp_host.empty()) settings.output_tcp_host = "127.0.0.1";
  if (settings.output_tcp_port < 1 || settings.output_tcp_port > 65535)
    settings.output_tcp_port = 9100;
  settings.display_units = display_units_symbol(parse_display_units(edited.display_units));
}

// An item of the Direct Print queue is running or cancelling, or (when the printer's identity or
// options change) waits queued.
bool queue_holds_work(const ProductQtRuntimeService& service, bool queued_counts) {
  return std::any_of(service.direct_print_queue.begin(), service.direct_print_queue.end(),
                     [queued_counts](const DirectPrintQueueItem& item) {
                       return item.state_code == qtui::QueueItemState::running ||
                              item.state_code == qtui::QueueItemState::cancelling ||
                              (queued_counts && item.state_code == qtui::QueueItemState::queued);
                     });
}

// What an edit changes of the Direct Print printer.
struct DirectPrintChange {
  bool mode_switch = false;                  // into or out of Direct Print
  bool identity_or_options_changed = false;  // profile, host, port, local address or options
  bool identity_changed = false;             // the mode or the printer itself (options not counted)
};

DirectPrintChange direct_print_change(const OutputSettingsDialogRequest& request,
                                      const OutputSettingsDialogRequest& edited) {
  DirectPrintChange change;
  change.mode_switch = output_method_enters_hoson_direct(request.output_target, edited.output_target) ||
                       output_method_leaves_hoson_direct(request.output_target, edited.output_target);
  const bool endpoint_changed = request.direct_print_identity() != edited.direct_print_identity();
  change.identity_or_options_changed =
      endpoint_changed || request.output_direct_options != edited.output_direct_options;
  change.identity_changed = change.mode_switch || endpoint_changed;
  return change;
}

constexpr const char* kDirectPrintSettingsActive =
    "Direct Print printer settings cannot change while a Direct Print session or queued job exists. Complete or "
    "cancel and drain the current work first.";

// A Direct Print change waits while the printer works or the queue holds work for it. Switching
// the target to or from Direct Print with only finished or waiting items is allowed.
bool direct_print_change_refused(ProductQtRuntimeService& service, const DirectPrintChange& change) {
  if (!change.mode_switch && !change.identity_or_options_changed) return false;
  return direct_print_operation_active(service) || queue_holds_work(service, change.identity_or_options_changed);
}

}  // namespace

qtui::CommandResult ProgramRuntimeHooks::show_output_settings_with_result(ProductQtRuntimeService& service,
                                                                          const qtui::UiWindowContext& window) {
  apply_direct_print_run_status(service);
  if (direct_print_operation_active(service)) return refuse_output_settings_while_busy(service, window);
  const ProductGuiRuntimeDesktop& desktop = product_gui_runtime_desktop();
  if (!desktop.show_output_dialog) return report_not_available(service.runtime_state, "show_output_dialog");
  SettingsToSave loaded = load_settings_to_save(service, window, "Output settings editing",
                                               "product_gui_runtime.output_load_failed");
  if (!loaded.settings) return loaded.refused;
  RipSettings settings = std::move(*loaded.settings);
  const OutputSettingsDialogRequest request = make_output_settings_dialog_request(settings, service.job_settings);
  const UiLanguage language = resolve_ui_language(parse_ui_language(settings.ui_language));
  // A change the printer's work forbids is refused while the dialog still holds the edits.
  const OutputSettingsRefusal refusal = [&service, &request](const OutputSettingsDialogRequest& edited) {
    return std::string(
        direct_print_change_refused(service, direct_print_change(request, edited)) ? kDirectPrintSettingsActive : "");
  };
  OutputSettingsDialogRequest edited;
  if (!run_modal_with_owner_disabled(desktop, window.native_window_id, request, edited, language, refusal)) {
    return cancelled_command_result("Output settings dialog cancelled.", "product_gui_runtime.output_cancelled");
  }

  // The printer task went on while the dialog was open: judge the change against its state now.
  apply_direct_print_run_status(service);
  const DirectPrintChange change = direct_print_change(request, edited);
  if (direct_print_change_refused(service, change)) {
    return refuse_output_settings(service, window, kDirectPrintSettingsActive,
                                  "product_gui_runtime.direct_print_settings_active");
  }
  if (change.identity_changed) {
    std::string error;
    if (!close_retained_direct_print_connection(service, error)) {
      return refuse_output_settings(service, window,
                                    "Direct Print connection could not be closed at a proven Ready boundary before "
                                    "changing the output mode or printer identity: " +
                                        error,
                                    "product_gui_runtime.direct_print_identity_disconnect_failed");
    }
  }

  write_output_settings(settings, edited);
  if (!save_rip_settings(settings)) {
    return refuse_output_settings(service, window, "Output settings could not be saved.",
                                  "product_gui_runtime.output_save_failed");
  }
  apply_settings_to_view_state(service, settings);
  reload_direct_print_profile(service);
  RuntimeDirectPrintState& dps = direct_print_state(service);
  std::vector<std::string> ids;
  std::string error;
  if (!collect_changed_direct_print_device_settings(service, request, edited, ids, error)) {
    service.direct_print_error_stop = true;
    service.direct_print_status_text = error;
    service.runtime_state.append_log_line(
        "[ERROR] Direct Print settings were saved but device application was stopped: " + error);
    return report_command_failure(service.runtime_state,
                                  "Output settings were saved, but Direct Print device settings could not be "
                                  "prepared: " +
                                      error,
                                  "product_gui_runtime.direct_print_setting_plan_failed");
  }
  if (is_hoson_direct_output(settings)) {
    if (change.identity_changed) {
      dps.pending_setting_ids = ids;
    } else {
      for (const std::string& id : ids) {
        if (std::find(dps.pending_setting_ids.begin(), dps.pending_setting_ids.end(), id) ==
            dps.pending_setting_ids.end())
          dps.pending_setting_ids.push_back(id);
      }
    }
  } else {
    dps.pending_setting_ids.clear();
    dps.applying_setting_ids.clear();
  }
  service.direct_print_error_stop = false;
  service.direct_print_status_text.clear();
  start_next_direct_print_task(service);
  refresh_display_texts(service);
  refresh_rip_output_send_flags(service, true);
  return report_command_success(service.runtime_state,
                                service.direct_print_running_operation == "settings"
                                    ? "Output settings saved; Direct Print device settings are being applied."
                                    : "Output settings saved.",
                                "product_gui_runtime.settings_output");
}

}  // namespace ryn::gui::runtime
