#pragma once

// The output section of the application settings: where printer files go (a folder, a TCP/IP
// printer or Direct Print) and the Direct Print printer's identity. Every field keeps its
// settings.json key as its name. The application settings record and the Output Settings
// dialog's request both derive from it, so the section is copied and compared whole.

#include <cstdint>
#include <map>
#include <string>

namespace ryn {

// The Direct Print printer one connection talks to: a change of any of these is another printer.
struct DirectPrintIdentity {
  std::string output_direct_profile_id;
  std::string output_direct_host;       // empty = the profile's suggestion
  std::int32_t output_direct_port = 0;  // 0 = the profile's suggestion
  std::string output_direct_local_bind_address;

  bool operator==(const DirectPrintIdentity&) const = default;
};

struct OutputSettings : DirectPrintIdentity {
  bool custom_output_folder_enabled = false;
  std::string custom_output_folder_path;
  std::string output_file_extension_mode = "auto";  // "auto", "prt", "prn", "custom"
  std::string output_file_custom_extension;         // without leading dot
  std::string output_target = "file";               // "file", "tcp", "hoson_direct"
  std::string output_tcp_host = "127.0.0.1";
  std::int32_t output_tcp_port = 9100;
  bool output_tcp_auto_send = true;
  bool output_tcp_delete_after_send = false;
  bool output_tcp_safe_transfer_speed = true;
  bool output_tcp_printexp_diagnostics_enabled = false;
  std::string output_tcp_printexp_folder;
  std::map<std::string, std::string> output_direct_options;  // option name -> value, sorted by name

  // The record itself, for copying it whole out of or into a record that derives from it.
  const OutputSettings& output_settings() const { return *this; }
  OutputSettings& output_settings() { return *this; }
  const DirectPrintIdentity& direct_print_identity() const { return *this; }
  DirectPrintIdentity& direct_print_identity() { return *this; }

  bool operator==(const OutputSettings&) const = default;
};

}  // namespace ryn
