/*
 * Copies the output section between a RipSettings record and a standalone OutputSettings value,
 * member by member. One function reads the section out and the other writes it back, so both lists
 * must name the same members for a round trip to keep everything. Values pass as they are, without
 * validation: an empty Direct Print host or a port of 0 keeps its meaning of the profile's
 * suggestion.
 */
#include "settings/output_settings.h"

#include "settings/rip_settings.h"

namespace ryn {

// Starts from a default OutputSettings, so a member left out of this list would silently read as
// its default, for example output_tcp_port as 9100.
OutputSettings output_settings_of(const RipSettings& s) {
  OutputSettings o;
  o.output_direct_profile_id = s.output_direct_profile_id;
  o.output_direct_host = s.output_direct_host;
  o.output_direct_port = s.output_direct_port;
  o.output_direct_local_bind_address = s.output_direct_local_bind_address;
  o.custom_output_folder_enabled = s.custom_output_folder_enabled;
  o.custom_output_folder_path = s.custom_output_folder_path;
  o.output_file_extension_mode = s.output_file_extension_mode;
  o.output_file_custom_extension = s.output_file_custom_extension;
  o.output_target = s.output_target;
  o.output_tcp_host = s.output_tcp_host;
  o.output_tcp_port = s.output_tcp_port;
  o.output_tcp_auto_send = s.output_tcp_auto_send;
  o.output_tcp_delete_after_send = s.output_tcp_delete_after_send;
  o.output_tcp_safe_transfer_speed = s.output_tcp_safe_transfer_speed;
  o.output_tcp_printexp_diagnostics_enabled = s.output_tcp_printexp_diagnostics_enabled;
  o.output_tcp_printexp_folder = s.output_tcp_printexp_folder;
  o.output_direct_options = s.output_direct_options;
  return o;
}

// Members of the settings outside this list stay untouched. The options map is replaced whole, not
// merged, so option names absent from the new map disappear.
void set_output_settings(RipSettings& s, const OutputSettings& o) {
  s.output_direct_profile_id = o.output_direct_profile_id;
  s.output_direct_host = o.output_direct_host;
  s.output_direct_port = o.output_direct_port;
  s.output_direct_local_bind_address = o.output_direct_local_bind_address;
  s.custom_output_folder_enabled = o.custom_output_folder_enabled;
  s.custom_output_folder_path = o.custom_output_folder_path;
  s.output_file_extension_mode = o.output_file_extension_mode;
  s.output_file_custom_extension = o.output_file_custom_extension;
  s.output_target = o.output_target;
  s.output_tcp_host = o.output_tcp_host;
  s.output_tcp_port = o.output_tcp_port;
  s.output_tcp_auto_send = o.output_tcp_auto_send;
  s.output_tcp_delete_after_send = o.output_tcp_delete_after_send;
  s.output_tcp_safe_transfer_speed = o.output_tcp_safe_transfer_speed;
  s.output_tcp_printexp_diagnostics_enabled = o.output_tcp_printexp_diagnostics_enabled;
  s.output_tcp_printexp_folder = o.output_tcp_printexp_folder;
  s.output_direct_options = o.output_direct_options;
}

}  // namespace ryn
