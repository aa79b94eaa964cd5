#pragma once

// The three callbacks the runtime hands to the hot-folder source lifecycle when rows with
// hot-folder sources leave the preparation list: finish an ordinary source by deleting it, finish
// it by marking it processed, and, once the last row of ZIP archives has gone, prune their
// extractions from the managed import cache. GUI thread, like the service.

#include <functional>
#include <set>
#include <string>

#include "input/import/import_cache_prune.h"
#include "hotfolder/hot_folder_ready_file.h"

namespace ryn::gui::runtime {

class ProductQtRuntimeService;

struct HotFolderSourceFinalizers {
  std::function<bool(const HotFolderReadyFile& source, std::string* error)> delete_source;
  std::function<bool(const HotFolderReadyFile& source, std::string* error)> mark_processed;
  std::function<void(const std::set<std::string>& completed_archive_keys, const std::string& label)>
      archives_completed;
};

// The prune's minimum age of temporary folders, in seconds.
inline constexpr int kManagedImportPruneMinAgeSeconds = 60;

// `keep_keys` are the archive keys the remaining rows still hold; `reason` goes with every
// finished source. The archive callback prunes the completed keys' extractions (keeping
// `keep_keys`) and logs "[INFO] Managed imports prune (<label>): <a> archive dir(s), <t> tmp
// dir(s)." only when it removed something.
HotFolderSourceFinalizers make_runtime_hotfolder_source_finalizers(ProductQtRuntimeService& service,
                                                                   std::set<std::string> keep_keys,
                                                                   std::string reason);

// The log line of a prune that removed at least one folder; empty when it removed nothing.
std::string managed_imports_prune_log_line(const std::string& label,
                                           const ManagedImportPruneResult& result);

}  // namespace ryn::gui::runtime
