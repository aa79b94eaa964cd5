// Printer > Output Settings...: the dialog on the settings as saved, and the edited output keys
// written back into settings.json.

#include <string>
#include <utility>

#include "core/display_units.h"
#include "core/ui_text.h"
#include "runtime/core/modal_launch.h"
#include "runtime/core/not_built.h"
#include "runtime/core/output_settings_request.h"
#include "runtime/core/product_qt_runtime_service.h"
#include "runtime/core/runtime_desktop.h"
#include "runtime/core/runtime_results.h"
#include "runtime/core/side_effect_executor.h"
#include "runtime/wiring/program_runtime_hooks.h"
#include "settings/rip_settings.h"
#include "settings/settings_file.h"
#include "settings/settings_file_load.h"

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
  settings.custom_output_folder_enabled = edited.custom_output_folder_enabled;
  settings.custom_output_folder_path = edited.custom_output_folder_path;
  settings.output_file_extension_mode = edited.output_file_extension_mode;
  settings.output_file_custom_extension = edited.output_file_custom_extension;
  const std::string target = lower_ascii(edited.output_target);
  settings.output_target = target == "tcp" || target == "hoson_direct" ? target : "file";
  settings.output_tcp_host = edited.output_tcp_host.empty() ? "127.0.0.1" : edited.output_tcp_host;
  settings.output_tcp_port =
      edited.output_tcp_port >= 1 && edited.output_tcp_port <= 65535 ? edited.output_tcp_port : 9100;
  settings.output_tcp_auto_send = edited.output_tcp_auto_send;
  settings.output_tcp_delete_after_send = edited.output_tcp_delete_after_send;
  settings.output_tcp_safe_transfer_speed = edited.output_tcp_safe_transfer_speed;
  settings.output_tcp_printexp_diagnostics_enabled = edited.output_tcp_printexp_diagnostics_enabled;
  settings.output_tcp_printexp_folder = edited.output_tcp_printexp_folder;
  settings.output_direct_profile_id = edited.output_direct_profile_id;
  settings.output_direct_host = edited.output_direct_host;
  settings.output_direct_port = edited.output_direct_port;
  settings.output_direct_local_bind_address = edited.output_direct_local_bind_address;
  settings.output_direct_options = edited.output_direct_options;
  settings.display_units = display_units_symbol(parse_display_units(edited.display_units));
}

}  // namespace

qtui::CommandResult ProgramRuntimeHooks::show_output_settings_with_result(ProductQtRuntimeService& service,
                                                                          const qtui::UiWindowContext& window) {
  const ProductGuiRuntimeDesktop& desktop = product_gui_runtime_desktop();
  if (!desktop.show_output_dialog) return report_not_available(service.runtime_state, "show_output_dialog");
  RipSettings settings = load_rip_settings();
  const OutputSettingsDialogRequest request = make_output_settings_dialog_request(settings, service.job_settings);
  const UiLanguage language = resolve_ui_language(parse_ui_language(settings.ui_language));
  OutputSettingsDialogRequest edited;
  if (!run_modal_with_owner_disabled(desktop, window.native_window_id, request, edited, language)) {
    return cancelled_command_result("Output settings dialog cancelled.", "product_gui_runtime.output_cancelled");
  }
  write_output_settings(settings, edited);
  if (!save_rip_settings(settings)) {
    return report_command_failure(service.runtime_state, "Output settings could not be saved.",
                                  "product_gui_runtime.output_save_failed");
  }
  service.hooks().apply_settings_to_view_state(service, settings);
  service.hooks().refresh_display_texts(service);
  return report_command_success(service.runtime_state, "Output settings saved.",
                                "product_gui_runtime.settings_output");
}

}  // namespace ryn::gui::runtime
