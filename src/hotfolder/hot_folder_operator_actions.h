#pragma once

// The operator's actions on the hot folder (pause, resume, scan now, flushes, drops, resets, the
// cache prune and the journal clear), named by an enum with text tokens and run over a table of
// handlers that the GUI session fills.

#include <cstdint>
#include <functional>
#include <string>

namespace ryn {

enum class HotFolderOperatorAction : std::int32_t {
  pause_service = 0,
  resume_service = 1,
  flush_deferred_removals = 2,
  drop_stale_intents = 3,
  scan_now = 4,
  reset_counters = 5,
  reset_perf = 6,
  reset_runtime_diagnostics = 7,
  prune_managed_cache = 8,
  clear_processed_journal = 9,
};

// The action's token; "scan_now" for any value outside the enum.
const char* hot_folder_action_token(HotFolderOperatorAction action);

// One handler per action, in the enum's order; true on success, else false with an optional
// text in `error`.
struct HotFolderOperatorBridgeHandlers {
  using Handler = std::function<bool(std::string* error)>;
  Handler pause_service;
  Handler resume_service;
  Handler flush_deferred_removals;
  Handler drop_stale_intents;
  Handler scan_now;
  Handler reset_counters;
  Handler reset_perf;
  Handler reset_runtime_diagnostics;
  Handler prune_managed_cache;
  Handler clear_processed_journal;
};

enum class HotFolderOperatorActionStatus : std::int32_t { executed = 0, unavailable = 1, failed = 2 };

struct HotFolderOperatorActionResult {
  HotFolderOperatorAction action = HotFolderOperatorAction::pause_service;
  HotFolderOperatorActionStatus status = HotFolderOperatorActionStatus::unavailable;
  bool ok = false;
  std::string message;
};

HotFolderOperatorActionResult run_hot_folder_action(HotFolderOperatorAction action,
                                                    const HotFolderOperatorBridgeHandlers& handlers);

}  // namespace ryn
