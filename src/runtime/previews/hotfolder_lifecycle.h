#pragma once

// What becomes of a hot-folder source when its managed rows leave the preparation list after a
// successful RIP or by the operator's hand: deleted, or kept and marked processed, an image file
// with the last of its rows, a ZIP archive with the last of its rows followed by a prune of its
// extraction. GUI thread.

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "hotfolder/hot_folder_ready_file.h"
#include "runtime/core/hotfolder_finalizers.h"

namespace ryn::gui::runtime {

class ProductQtRuntimeService;

// One managed row and its source.
struct HotFolderRowSource {
  std::string row_id;
  bool has_source = false;
  HotFolderReadyFile source;
};

struct HotFolderFinalizationPlan {
  std::vector<HotFolderReadyFile> ordinary_sources;  // distinct image files of the removed rows
  std::vector<HotFolderReadyFile> archive_sources;   // archives whose last rows are removed
  std::map<std::string, std::int32_t> pending_archives;  // archive key -> rows that stay
  // Image files of the removed rows that rows outside the removal still hold, with their number.
  std::map<std::string, std::int32_t> pending_sources;
};

struct HotFolderFinalizationOutcome {
  std::int32_t ordinary_finalized = 0;
  std::int32_t failed = 0;
  std::int32_t archive_finalized = 0;
  std::set<std::string> completed_archive_keys;
};

// A source's key: its fingerprint, else its normalised path.
std::string hotfolder_source_key(const HotFolderReadyFile& source);

// The managed file and nest-file rows with a source-backed identity, in list order.
std::vector<HotFolderRowSource> collect_hotfolder_row_sources(const ProductQtRuntimeService& service);
// The fingerprints of ZIP sources that managed rows outside `excluded_row_ids` hold.
std::set<std::string> held_archive_keys(const ProductQtRuntimeService& service,
                                        const std::set<std::string>& excluded_row_ids);

HotFolderFinalizationPlan plan_hotfolder_source_finalization(
    const std::set<std::string>& removed_row_ids, const std::vector<HotFolderRowSource>& sources);
HotFolderFinalizationOutcome run_hotfolder_source_finalization(
    const HotFolderFinalizationPlan& plan, bool mark_processed,
    const HotFolderSourceFinalizers& finalizers, const std::string& label);

// Deletes the source (only while it is still the file that was imported) or journals it as
// processed, logs the outcome and counts it.
bool finish_hotfolder_sources(ProductQtRuntimeService& service, const HotFolderReadyFile& source,
                              bool mark_processed, const std::string& reason);
// Called while the removed rows are still in the list.
void finalize_runtime_hotfolder_sources_for_removed_rows(ProductQtRuntimeService& service,
                                                         const std::set<std::string>& removed_row_ids,
                                                         const std::string& reason);

}  // namespace ryn::gui::runtime
