#pragma once

// The two doors between the main window and the runtime: the runtime-service interface the
// window calls for commands, snapshots and its language, and the callback table for the actions
// that are not plain window commands. Both are built and used on the GUI thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/ui_language.h"
#include "runtime/core/main_window_command.h"
#include "runtime/core/main_window_snapshot.h"

namespace ryn::qtui {

// Native window ids are integers as wide as a pointer; 0 means no window.
using NativeWindowId = std::uint64_t;

class MainWindowCommandDispatcher {
 public:
  virtual ~MainWindowCommandDispatcher() = default;
  virtual CommandAvailability availability(const MainWindowCommandRequest& request) = 0;
  virtual CommandResult execute(const MainWindowCommandRequest& request,
                                const UiWindowContext& window) = 0;
};

class MainWindowRuntimeService : public MainWindowCommandDispatcher {
 public:
  // Fetches the window's whole state; the service takes what its background work finished first
  // (as poll_background_work does).
  virtual MainWindowSnapshot snapshot() = 0;
  // Takes what the background work finished and starts what follows it (RIP completions, the next
  // send, the hot folder's intake), without building a snapshot: the window calls it while a
  // modal dialog holds its view. True while background work goes on. A service with no work of
  // its own behind the window has nothing to take.
  virtual bool poll_background_work() { return false; }
  virtual UiLanguage language() = 0;
  // Runs the command for the window with that id and drops the result.
  virtual void dispatch(const MainWindowCommandRequest& request, NativeWindowId window) = 0;
};

// The window calls a slot only when it is set; an empty slot is skipped.
struct MainWindowCallbacks {
  std::shared_ptr<MainWindowRuntimeService> runtime_service;
  bool auto_refresh = true;  // the window refreshes itself (refresh requests and its timers)

  std::function<MainWindowSnapshot()> snapshot;                                         // 0
  std::function<UiLanguage()> language;                                                 // 1
  std::function<void(MainWindowCommand, NativeWindowId)> run_command;                   // 2
  std::function<CommandResult(std::vector<std::string>, NativeWindowId)> import_paths;  // 3
  // 4: nest id, row ids, the physical screen x and y of the row menu.
  std::function<void(std::string, std::vector<std::string>, int, int, NativeWindowId)>
      edit_nest_sizes;
  std::function<void(std::vector<std::string>, NativeWindowId)> select_preparation_rows;  // 5
  std::function<void(std::vector<std::string>, NativeWindowId)> send_to_rip;              // 6
  std::function<void(std::vector<std::string>, NativeWindowId)> select_queue_rows;        // 7
  std::function<void(std::vector<std::string>, NativeWindowId)> print_rip_outputs;        // 8
  std::function<bool()> runtime_idle;  // 9: left empty by the runtime's callback table
  std::function<void(std::vector<std::string>, std::string, NativeWindowId)>
      run_queue_action;                                                                     // 10
  std::function<bool()> direct_print_interlock_active;                                      // 11
  std::function<void(std::vector<std::string>, NativeWindowId)> select_direct_print_items;  // 12
  std::function<void(std::vector<std::string>, std::string, NativeWindowId)>
      run_direct_print_queue_command;  // 13
  std::function<void(std::vector<std::string>, double, double, NativeWindowId)>
      set_direct_print_region;  // 14: top, bottom
  std::function<void(std::vector<std::string>, std::string, NativeWindowId)>
      run_preparation_action;                                                           // 15
  std::function<void(std::string, std::string, NativeWindowId)> run_text_command;       // 16
  std::function<void(std::string, std::uint32_t, NativeWindowId)> run_preview_command;  // 17

  std::vector<MainWindowCommandRequest> startup_requests;  // run once after the window shows
};

}  // namespace ryn::qtui
