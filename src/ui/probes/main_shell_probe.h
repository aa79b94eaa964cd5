#pragma once

// The main-shell probe: the real main window over scripted snapshots, driven without an operator,
// with small recorders in place of the runtime behind its callbacks.

#include <memory>
#include <string>
#include <vector>

#include "runtime/core/main_window_service.h"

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

 private:
  MainWindowSnapshot snapshot_;
};

// The demo snapshot with the update indicator of a mandatory update due in 24 hours.
MainWindowSnapshot main_shell_probe_base_snapshot();

// The content that replaces the demo content, and its copy with one overflowing red item.
MainWindowSnapshot main_shell_probe_replacement_snapshot();
MainWindowSnapshot main_shell_probe_clip_snapshot();

std::string ProbeQtMainWindowPreviewJson();

}  // namespace ryn::qtui
