#pragma once

// What the output (and Direct Print) settings dialog receives and gives back. Every field but
// `extension` carries the application setting of the same name.

#include <cstdint>
#include <map>
#include <string>

namespace ryn {

struct RipSettings;
struct JobSettings;

struct OutputSettingsDialogRequest {
  bool custom_output_folder_enabled = false;
  std::string custom_output_folder_path;
  std::string output_file_extension_mode = "auto";
  std::string output_file_custom_extension;
  std::string extension = "prt";  // the selected printer's default extension, without a dot
  std::string output_target = "file";
  std::string output_tcp_host = "127.0.0.1";
  std::int32_t output_tcp_port = 9100;
  bool output_tcp_auto_send = true;
  bool output_tcp_delete_after_send = false;
  bool output_tcp_safe_transfer_speed = true;
  bool output_tcp_printexp_diagnostics_enabled = false;
  std::string output_tcp_printexp_folder;
  std::string output_direct_profile_id;
  std::string output_direct_host;
  std::int32_t output_direct_port = 0;
  std::string output_direct_local_bind_address;
  std::map<std::string, std::string> output_direct_options;
  std::string display_units = "in";
};

// The request for the settings just loaded: the eighteen output settings copied, and the default
// printer-file extension of the job's printer (".prn" for i1600, else ".prt") without its dots.
OutputSettingsDialogRequest make_output_settings_dialog_request(const RipSettings& settings,
                                                                const JobSettings& job);

}  // namespace ryn
