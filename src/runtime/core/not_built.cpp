#include "runtime/core/not_built.h"

#include <algorithm>

#include "runtime/core/runtime_results.h"
#include "runtime/core/runtime_state.h"

namespace ryn::gui::runtime {

namespace {

constexpr std::string_view kDirectPrint = "Direct Print";
constexpr std::string_view kTcpSend = "TCP/IP output send";
constexpr std::string_view kHotFolders = "hot folders";
constexpr std::string_view kSettingsDialogs = "settings dialogs";

constexpr std::string_view kDirectPrintText = "Direct Print is not available in this version.";
constexpr std::string_view kTcpSendText =
    "Sending RIP outputs over TCP/IP is not available in this version.";
constexpr std::string_view kHotFolderText =
    "The hot-folder service is not available in this version.";

constexpr NotBuiltKind H = NotBuiltKind::runtime_hook;
constexpr NotBuiltKind D = NotBuiltKind::dialog_slot;

constexpr NotBuiltEntry kEntries[] = {
    // Direct Print: the printer-controller client, its queue and its toolbar.
    {H, "stop_held_motion_at_exit", kDirectPrint, kDirectPrintText},
    {H, "enqueue_rip_output_for_print", kDirectPrint, kDirectPrintText},
    {H, "handle_direct_print_queue_command", kDirectPrint, kDirectPrintText},
    {H, "set_direct_print_region", kDirectPrint, kDirectPrintText},
    // Plain TCP/IP output to a printer controller's spooler.
    {H, "apply_tcp_output_send_completion", kTcpSend, kTcpSendText},
    {H, "tcp_send_active", kTcpSend, kTcpSendText},
    {H, "tcp_sends_queued", kTcpSend, kTcpSendText},
    {H, "queue_tcp_output_send", kTcpSend, kTcpSendText},
    {H, "start_next_queued_rip_output_send", kTcpSend, kTcpSendText},
    {H, "cancel_selected_output_sends", kTcpSend, kTcpSendText},
    // Hot folders: the watched-folder service, its session, history and records.
    {H, "reconcile_hotfolder_sources_at_startup", kHotFolders, kHotFolderText},
    {H, "apply_deferred_hotfolder_removals", kHotFolders, kHotFolderText},
    {H, "handle_missing_hotfolder_source", kHotFolders, kHotFolderText},
    // The settings dialogs.
    {D, "show_hot_folder_dialog", kSettingsDialogs,
     "The Hot Folder dialog is not available in this version."},
};

}  // namespace

std::span<const NotBuiltEntry> not_built_entries() { return kEntries; }

const NotBuiltEntry* find_not_built(std::string_view name) {
  const auto* it = std::find_if(std::begin(kEntries), std::end(kEntries),
                                [name](const NotBuiltEntry& e) { return e.name == name; });
  return it == std::end(kEntries) ? nullptr : it;
}

std::string not_available_text(std::string_view name) {
  const NotBuiltEntry* entry = find_not_built(name);
  return entry != nullptr ? std::string(entry->text)
                          : std::string("This command is not available in this version.");
}

std::vector<std::string> not_built_areas() {
  std::vector<std::string> areas;
  for (const NotBuiltEntry& entry : kEntries) {
    if (std::find(areas.begin(), areas.end(), entry.area) == areas.end()) {
      areas.emplace_back(entry.area);
    }
  }
  return areas;
}

std::string not_built_areas_line() {
  std::string line = "Not built in this version: ";
  const std::vector<std::string> areas = not_built_areas();
  for (std::size_t i = 0; i < areas.size(); ++i) {
    if (i > 0) line += ", ";
    line += areas[i];
  }
  return line + ".";
}

qtui::CommandResult report_not_available(ProductGuiRuntimeState& state, std::string_view name) {
  std::string text = not_available_text(name);
  state.append_log_line(text);
  return report_command_failure(state, std::move(text), "product_gui_runtime.not_available");
}

}  // namespace ryn::gui::runtime
