#include "runtime/core/output_settings_request.h"

#include "settings/device_catalog.h"
#include "settings/job_settings.h"
#include "settings/rip_settings.h"

namespace ryn {

OutputSettingsDialogRequest make_output_settings_dialog_request(const RipSettings& settings,
                                                                const JobSettings& job) {
  OutputSettingsDialogRequest request;
  request.custom_output_folder_enabled = settings.custom_output_folder_enabled;
  request.custom_output_folder_path = settings.custom_output_folder_path;
  request.output_file_extension_mode = settings.output_file_extension_mode;
  request.output_file_custom_extension = settings.output_file_custom_extension;
  std::string extension = default_output_extension(job.device);
  const std::size_t first = extension.find_first_not_of('.');
  extension = first == std::string::npos ? std::string() : extension.substr(first);
  request.extension = extension.empty() ? "prt" : extension;
  request.output_target = settings.output_target;
  request.output_tcp_host = settings.output_tcp_host;
  request.output_tcp_port = settings.output_tcp_port;
  request.output_tcp_auto_send = settings.output_tcp_auto_send;
  request.output_tcp_delete_after_send = settings.output_tcp_delete_after_send;
  request.output_tcp_safe_transfer_speed = settings.output_tcp_safe_transfer_speed;
  request.output_tcp_printexp_diagnostics_enabled =
      settings.output_tcp_printexp_diagnostics_enabled;
  request.output_tcp_printexp_folder = settings.output_tcp_printexp_folder;
  request.output_direct_profile_id = settings.output_direct_profile_id;
  request.output_direct_host = settings.output_direct_host;
  request.output_direct_port = settings.output_direct_port;
  request.output_direct_local_bind_address = settings.output_direct_local_bind_address;
  request.output_direct_options = settings.output_direct_options;
  request.display_units = settings.display_units;
  return request;
}

}  // namespace ryn
