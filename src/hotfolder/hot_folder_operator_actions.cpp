/*
 * Runs an operator action by finding its handler in the caller's table and calling it, and reports
 * the outcome as a status, a flag and a message. One switch maps the action to a handler and
 * another to its token, so a new action needs a case in both. The work itself is done by the
 * handlers, on the calling thread.
 */
#include "hotfolder/hot_folder_operator_actions.h"

namespace ryn {

namespace {

// Returns a pointer into `h`, not a copy, so it is valid only as long as the table. Null means a
// value outside the enum; an action whose handler was not set gives a pointer to an empty function
// instead.
const HotFolderOperatorBridgeHandlers::Handler* handler_of(
    HotFolderOperatorAction action, const HotFolderOperatorBridgeHandlers& h) {
  switch (action) {
    case HotFolderOperatorAction::pause_service: return &h.pause_service;
    case HotFolderOperatorAction::resume_service: return &h.resume_service;
    case HotFolderOperatorAction::flush_deferred_removals: return &h.flush_deferred_removals;
    case HotFolderOperatorAction::drop_stale_intents: return &h.drop_stale_intents;
    case HotFolderOperatorAction::scan_now: return &h.scan_now;
    case HotFolderOperatorAction::reset_counters: return &h.reset_counters;
    case HotFolderOperatorAction::reset_perf: return &h.reset_perf;
    case HotFolderOperatorAction::reset_runtime_diagnostics: return &h.reset_runtime_diagnostics;
    case HotFolderOperatorAction::prune_managed_cache: return &h.prune_managed_cache;
    case HotFolderOperatorAction::clear_processed_journal: return &h.clear_processed_journal;
  }
  return nullptr;
}

}  // namespace

const char* hot_folder_action_token(HotFolderOperatorAction action) {
  switch (action) {
    case HotFolderOperatorAction::pause_service: return "pause_service";
    case HotFolderOperatorAction::resume_service: return "resume_service";
    case HotFolderOperatorAction::flush_deferred_removals: return "flush_deferred_removals";
    case HotFolderOperatorAction::drop_stale_intents: return "drop_stale_intents";
    case HotFolderOperatorAction::scan_now: return "scan_now";
    case HotFolderOperatorAction::reset_counters: return "reset_counters";
    case HotFolderOperatorAction::reset_perf: return "reset_perf";
    case HotFolderOperatorAction::reset_runtime_diagnostics: return "reset_runtime_diagnostics";
    case HotFolderOperatorAction::prune_managed_cache: return "prune_managed_cache";
    case HotFolderOperatorAction::clear_processed_journal: return "clear_processed_journal";
  }
  return "scan_now";
}

HotFolderOperatorActionResult run_hot_folder_action(HotFolderOperatorAction action,
                                                    const HotFolderOperatorBridgeHandlers& handlers) {
  HotFolderOperatorActionResult result;
  result.action = action;
  const std::string token = hot_folder_action_token(action);
  const HotFolderOperatorBridgeHandlers::Handler* handler = handler_of(action, handlers);
  // The null test must come first, and the second catches an unset handler, whose call would throw
  // std::bad_function_call. A value outside the enum ends here too, with "scan_now" in its
  // message, the token's fallback.
  if (handler == nullptr || !*handler) {
    result.status = HotFolderOperatorActionStatus::unavailable;
    result.message = "Hot Folder action handler unavailable: " + token;
    return result;
  }
  std::string error;
  // `ok` becomes true on this path alone. Text a handler leaves in `error` is ignored when it
  // returns true, and an exception it throws goes on to the caller.
  if ((*handler)(&error)) {
    result.status = HotFolderOperatorActionStatus::executed;
    result.ok = true;
    result.message = "Hot Folder action executed: " + token;
  } else {
    result.status = HotFolderOperatorActionStatus::failed;
    // The handler's own text replaces the whole message, without the token; the general text is
    // used when it gave none.
    result.message = error.empty() ? "Hot Folder action failed: " + token : error;
  }
  return result;
}

}  // namespace ryn
