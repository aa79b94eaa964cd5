#pragma once

// How the runtime's operations finish (a CommandResult plus the status line, log line, notice
// and refresh request that go with it) and the small numeric, path, file and label functions
// the runtime's parts share.

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "runtime/core/main_window_command.h"
#include "runtime/core/runtime_state.h"

namespace ryn {
struct Sheet;
struct SheetAnnotationSettings;
namespace qtui {
struct PreviewSheet;
}
}  // namespace ryn

namespace ryn::gui::runtime {

// Hooks into the layers above. The main window installs its refresh request (queued to the GUI
// thread and coalesced, so it may be called from any thread); the diagnostics installs its
// breadcrumb recorder. Without a hook the call does nothing. Install once at start-up.
using DiagnosticsBreadcrumbFields = std::map<std::string, std::string>;
void install_main_window_refresh_hook(std::function<void()> hook);
void install_diagnostics_breadcrumb_hook(
    std::function<void(const std::string& name, const DiagnosticsBreadcrumbFields& fields)> hook);
void request_main_window_refresh();
// A refresh after a delay (the window clamps it to 1..1000 ms, one pending request at a time);
// true when a request was scheduled. Any thread.
void install_main_window_scheduled_refresh_hook(std::function<bool(int delay_ms)> hook);
bool schedule_main_window_refresh(int delay_ms);
void record_diagnostics_breadcrumb(const std::string& name,
                                   const DiagnosticsBreadcrumbFields& fields);
// The main window's close request; true when a window was there to be asked. Without a hook:
// false. GUI thread.
void install_main_window_close_hook(std::function<bool()> hook);
bool request_main_window_close();
// Queues the end of the application's event loop with code 0 (a zero-delay timer on the
// application object); `before` runs first. Without a hook nothing is queued and false is
// returned. GUI thread.
void install_application_exit_hook(std::function<bool(std::function<void()> before)> hook);
bool queue_application_exit(std::function<void()> before);

// Writes "[WARN] " + message to the log, except that a message about a missing optional runtime
// (background removal, the AI upscaler) is written once per session: later previews and RIPs
// that meet the same missing runtime stay quiet. True when the line was written. Any thread.
bool log_warning(ProductGuiRuntimeState& state, const std::string& message);

// Breadcrumb "runtime_command_failed" {code}, a notice titled "Runtime command unavailable"
// (second flag set), the status text, one refresh request; status 3. GUI thread.
qtui::CommandResult report_command_failure(ProductGuiRuntimeState& state, std::string message,
                                           std::string code);
// An import request that failed (add_import_paths), in the window: "[WARN] " + message in the
// log and report_command_failure; when every path was an archive that said why it was not
// imported, naming itself (code "product_gui_runtime.import_zip_failed"), the status text alone:
// the refusal is not said again. GUI thread.
qtui::CommandResult report_import_failure(ProductGuiRuntimeState& state, qtui::CommandResult result);
// A command's failure that a window shows only through the runtime's log: one that is already
// reported (its notice pending) is returned as it is; a plain one is reported now
// (report_command_failure), so it stands once in the log with its level. GUI thread.
qtui::CommandResult report_unsaid_failure(ProductGuiRuntimeState& state, qtui::CommandResult result);
// Status text, log line, one refresh request; status 0 with code and message. GUI thread.
qtui::CommandResult report_command_success(ProductGuiRuntimeState& state, std::string message,
                                           std::string code);
// Status 0, the code, no message; nothing else happens.
qtui::CommandResult make_ok_result(std::string code);
// One refresh request, then status 0 with the code and no message.
qtui::CommandResult make_success_result(std::string code);

// The class of a status text for the diagnostics: "empty", "reading_files", "ripping",
// "preview_or_nest", "tcp_output", "updater", "hotfolder", "ready" or "other".
std::string runtime_status_text(std::string status_text);
// Rounded half away from zero into 0..100; NaN and infinities give 0.
int clamp_percent(float percent);

// Absolute, lexically normal, "/" separators; "" stays "".
std::string absolute_normal_path_utf8(const std::string& path);
// Strictly inside `folder` (a folder is not within itself; "a/bc" is not within "a/b").
bool path_is_within_folder(const std::string& path, const std::string& folder);
std::uint64_t file_size_or_zero(const std::string& path);

// Appends one preview label per file-name label the sheet's layout places, in order, widened to
// double.
void build_preview_sheet_labels(qtui::PreviewSheet& sheet_preview, const Sheet& sheet,
                                const SheetAnnotationSettings& settings, float scale);

// One preset of the bundled colour configs offered at first launch.
struct ColorConfigPresetEntry {
  std::string choice_id;  // short lower-case ASCII word
  std::string label;      // display label, UTF-8
  std::string file_name;  // the label followed by ".ryncolor"
};
// The label when it is valid UTF-8; else the choice id when it has one; else "Color config".
std::string color_config_display_name(const ColorConfigPresetEntry& entry);

}  // namespace ryn::gui::runtime
