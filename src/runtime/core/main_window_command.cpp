/*
 * Looks up a command's text token in a table indexed by the command's numeric value.
 */
#include "runtime/core/main_window_command.h"

#include <array>

namespace ryn::qtui {
namespace {

// The order must match the enum's values. The empty entry holds place 31: without it cancel_rip
// (32) would read "quit", and about (34) would find a null pointer.
constexpr std::array<const char*, 35> kTokens = {
    "add_files",
    "add_folder",
    "add_archive",
    "send_to_rip",
    "zoom_out",
    "zoom_in",
    "zoom_fit",
    "draft_linearization",
    "linearization",
    "linearization_wizard",
    "export_linearization",
    "import_linearization",
    "export_color_config",
    "import_color_config",
    "offer_bundled_color_config",
    "nesting_settings",
    "default_job_settings",
    "printer_settings",
    "image_processing",
    "filename_copies",
    "sheet_annotations",
    "rip_performance",
    "hot_folder",
    "output",
    "startup_update_check",
    "update_activity_tick",
    "updates",
    "install_background_ai_pack",
    "whats_new",
    "send_diagnostics",
    "language",
    "",  // 31: no command
    "cancel_rip",
    "quit",
    "about",
};

}  // namespace

const char* main_window_command_token(MainWindowCommand command) {
  const auto value = static_cast<std::int32_t>(command);
  // The signed test comes before the cast, so -1 and 35 both give "". Value 31 passes it and gets
  // its "" from the table.
  if (value < 0 || value >= static_cast<std::int32_t>(kTokens.size())) return "";
  return kTokens[static_cast<std::size_t>(value)];
}

}  // namespace ryn::qtui
