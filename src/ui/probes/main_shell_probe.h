#pragma once

// The main-shell probe: the real main window over scripted snapshots, driven without an operator,
// with small recorders in place of the runtime behind its callbacks.

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "runtime/core/main_window_service.h"

class QAction;

namespace ryn::qtui {

// A local runtime stub: every command is available; dispatches and snapshot calls are counted.
class ProbeRuntimeService : public MainWindowRuntimeService {
 public:
  explicit ProbeRuntimeService(MainWindowSnapshot snapshot) : snapshot_(std::move(snapshot)) {}
  CommandAvailability availability(const MainWindowCommandRequest& request) override;
  CommandResult execute(const MainWindowCommandRequest& request, const UiWindowContext& window) override;
  MainWindowSnapshot snapshot() override;
  UiLanguage language() override;
  void dispatch(const MainWindowCommandRequest& request, NativeWindowId window) override;

  int dispatch_count = 0;
  int snapshot_count = 0;
  std::size_t last_id_count = 0;
  std::string last_command;
  std::string last_first_id;

  void replace_snapshot(MainWindowSnapshot&& snapshot) { snapshot_ = std::move(snapshot); }

 private:
  MainWindowSnapshot snapshot_;
};

// A stub over a copy of the snapshot, counters at 0; the stored snapshot moved in, counters kept.
std::shared_ptr<ProbeRuntimeService> make_probe_runtime_service(const MainWindowSnapshot& snapshot);
void set_probe_runtime_snapshot(ProbeRuntimeService& service, MainWindowSnapshot&& snapshot);

// The demo snapshot with the update indicator of a mandatory update due in 24 hours.
MainWindowSnapshot main_shell_probe_base_snapshot();

// The content that replaces the demo content, and its copy with one overflowing red item.
MainWindowSnapshot main_shell_probe_replacement_snapshot();
MainWindowSnapshot main_shell_probe_clip_snapshot();

// The recording callback sets of the probe's extra windows: every preparation text command, or
// every RIP output list action, appends one entry to the log the caller owns.
struct PreparationActionEntry {
  std::string id;
  std::string action;
};
struct QueueActionEntry {
  std::string action;
  std::vector<std::string> ids;
};
MainWindowCallbacks make_preparation_action_recorder(std::vector<PreparationActionEntry>& log);
MainWindowCallbacks make_queue_action_recorder(std::vector<QueueActionEntry>& log);

// Counts the menu actions that rely on platform menu roles or platform shortcuts; the six values
// belong to the caller.
class MenuContractCounter {
 public:
  MenuContractCounter(int& about_roles, int& preferences_roles, int& quit_roles, bool& quit_shortcut,
                      bool& preferences_shortcut, bool& minimize_shortcut)
      : about_roles_(about_roles),
        preferences_roles_(preferences_roles),
        quit_roles_(quit_roles),
        quit_shortcut_(quit_shortcut),
        preferences_shortcut_(preferences_shortcut),
        minimize_shortcut_(minimize_shortcut) {}
  void visit_action(const QAction* action);

 private:
  int& about_roles_;
  int& preferences_roles_;
  int& quit_roles_;
  bool& quit_shortcut_;
  bool& preferences_shortcut_;
  bool& minimize_shortcut_;
};

// The verdict over every fact of the report, then "generated_at_utc" and "details".
void finish_main_shell_report(nlohmann::json& report);

std::string ProbeQtMainWindowPreviewJson();

}  // namespace ryn::qtui
