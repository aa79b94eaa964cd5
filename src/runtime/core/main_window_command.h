#pragma once

// The enumerated commands of the main window, the request that carries one to the runtime and
// the runtime's answer whether it can run. The result record (CommandResult) and the window
// context (UiWindowContext) live with the import session, which returns them too.

#include <cstdint>
#include <string>
#include <vector>

#include "input/import/import_session.h"

namespace ryn::qtui {

// The value 31 has no command in this system; values outside 0..34 route to the deferred family.
enum class MainWindowCommand : std::int32_t {
  add_files = 0,
  add_folder = 1,
  add_archive = 2,
  send_to_rip = 3,
  zoom_out = 4,
  zoom_in = 5,
  zoom_fit = 6,
  draft_linearization = 7,
  linearization = 8,
  linearization_wizard = 9,
  export_linearization = 10,
  import_linearization = 11,
  export_color_config = 12,
  import_color_config = 13,
  offer_bundled_color_config = 14,
  nesting_settings = 15,
  default_job_settings = 16,
  printer_settings = 17,
  image_processing = 18,
  filename_copies = 19,
  sheet_annotations = 20,
  rip_performance = 21,
  hot_folder = 22,
  output = 23,
  startup_update_check = 24,
  update_activity_tick = 25,
  updates = 26,
  install_background_ai_pack = 27,
  whats_new = 28,
  send_diagnostics = 29,
  language = 30,
  cancel_rip = 32,
  quit = 33,
  about = 34,
};

// The command's token ("add_files" ... "about"); "" for 31 and any value without a command.
const char* main_window_command_token(MainWindowCommand command);

struct MainWindowCommandRequest {
  MainWindowCommand command = MainWindowCommand::add_files;
  std::vector<std::string> ids;
  std::int32_t active_seconds = 0;  // every request the window builds carries 60
};

// Available (the default): both flags set and no reason. Disabled: visible, not enabled, with a
// reason. No handler at all: both flags clear.
struct CommandAvailability {
  bool visible = true;
  bool enabled = true;
  std::string reason;
};

}  // namespace ryn::qtui
