/*
 * Builds the callbacks that finish hot-folder sources; each one forwards to the service's hooks,
 * and the two source callbacks differ only in the boolean they pass. The archive callback turns
 * the prune's counts into a log line and appends it to the runtime state when it is not empty.
 */
#include "runtime/core/hotfolder_finalizers.h"

#include <utility>

#include "runtime/core/product_qt_runtime_service.h"

namespace ryn::gui::runtime {

std::string managed_imports_prune_log_line(const std::string& label,
                                           const ManagedImportPruneResult& result) {
  // Either count alone is enough for a line: 0 archive and 2 temporary folders still logs both
  // numbers.
  if (result.removed_archive_dirs <= 0 && result.removed_tmp_dirs <= 0) return {};
  return "[INFO] Managed imports prune (" + label +
         "): " + std::to_string(result.removed_archive_dirs) + " archive dir(s), " +
         std::to_string(result.removed_tmp_dirs) + " tmp dir(s).";
}

HotFolderSourceFinalizers make_runtime_hotfolder_source_finalizers(ProductQtRuntimeService& service,
                                                                   std::set<std::string> keep_keys,
                                                                   std::string reason) {
  // The callbacks hold this raw pointer, so the service must outlive them. The strings and keys
  // are captured by value and need no such care.
  ProductQtRuntimeService* s = &service;
  HotFolderSourceFinalizers finalizers;
  finalizers.delete_source = [s, reason](const HotFolderReadyFile& source, std::string*) {
    return s->hooks().finish_hotfolder_sources(*s, source, false, reason);
  };
  finalizers.mark_processed = [s, reason](const HotFolderReadyFile& source, std::string*) {
    return s->hooks().finish_hotfolder_sources(*s, source, true, reason);
  };
  finalizers.archives_completed = [s, keep = std::move(keep_keys)](
                                      const std::set<std::string>& completed,
                                      const std::string& label) {
    const ManagedImportPruneResult result = s->hooks().prune_hot_folder_managed_imports(
        *s, keep, completed, kManagedImportPruneMinAgeSeconds);
    const std::string line = managed_imports_prune_log_line(label, result);
    if (!line.empty()) s->runtime_state.append_log_line(line);
  };
  return finalizers;
}

}  // namespace ryn::gui::runtime
