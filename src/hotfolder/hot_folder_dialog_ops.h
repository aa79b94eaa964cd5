#pragma once

// What the hot-folder dialogs may do with the hot folder: the GUI session builds this table for
// the lifetime of one dialog. A table built elsewhere may leave members empty; the dialogs then
// show the operation as unavailable.

#include <functional>
#include <string>

#include "hotfolder/hot_folder_service.h"

namespace ryn {

struct HotFolderDialogOps {
  using Operation = std::function<bool(std::string* error)>;
  std::function<HotFolderDialogDiagnostics()> diagnostics;
  Operation pause_service;
  Operation resume_service;
  Operation scan_now;
  Operation clear_processed_journal;
  Operation prune_managed_cache;
  Operation flush_deferred_removals;
  Operation drop_stale_intents;
  Operation reset_counters;
  Operation reset_perf;
  Operation reset_runtime_diagnostics;
  Operation clear_history;
  std::function<std::string()> managed_imports_path;  // empty when it cannot be determined
  std::function<std::string()> snapshot_text;
  std::function<std::string()> snapshot_json;
};

}  // namespace ryn
