#pragma once

// What becomes of a hot-folder source when its managed rows leave the preparation list after a
// successful RIP or by the operator's hand: deleted, or kept and marked processed, an image file
// with the last of its rows, a ZIP archive with the last of its rows followed by a prune of its
// extraction. GUI thread; the deletions of a batch's sources run apart from it.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "hotfolder/hot_folder_intent.h"
#include "hotfolder/hot_folder_ready_file.h"
#include "hotfolder/hot_folder_runtime_state.h"
#include "hotfolder/hot_folder_scan.h"
#include "hotfolder/hot_folder_settings.h"
#include "input/base/source_identity.h"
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
// The fingerprints of ZIP sources that managed rows outside `excluded_row_ids` hold, or
// `still_coming` (rows not listed yet: the members to come of a nest being filled).
std::set<std::string> held_archive_keys(const ProductQtRuntimeService& service,
                                        const std::set<std::string>& excluded_row_ids,
                                        const std::vector<HotFolderRowSource>& still_coming = {});

HotFolderFinalizationPlan plan_hotfolder_source_finalization(
    const std::set<std::string>& removed_row_ids, const std::vector<HotFolderRowSource>& sources);

// The log line that says what became of the sources of rows that left the list, in the
// operator's words: how many files and ZIP archives were deleted from the hot folder, or marked
// as done and kept there, after their RIP or as the operator removed their rows, and how many
// could not be (their own lines above say why). Empty when there is nothing to say.
std::string hotfolder_finalized_line(const HotFolderFinalizationOutcome& outcome,
                                     bool mark_processed, const std::string& reason);

// Deletes the source (only while it is still the file that was imported) or journals it as
// processed, logs the outcome and counts it.
bool finish_hotfolder_sources(ProductQtRuntimeService& service, const HotFolderReadyFile& source,
                              bool mark_processed, const std::string& reason);
// Called while the removed rows are still in the list. Marked processed: the batch's sources in
// one save of the journal, at once. Deleted: handed to the hot folder's deletions as one batch
// (runtime/hotfolder/hotfolder_source_deletions.h), whose lines and counts a later poll applies.
// `still_coming` hold their sources as rows outside the removal do.
void finalize_runtime_hotfolder_sources_for_removed_rows(ProductQtRuntimeService& service,
                                                         const std::set<std::string>& removed_row_ids,
                                                         const std::string& reason,
                                                         const std::vector<HotFolderRowSource>& still_coming = {});

// The rows holding a source the scan reports gone: same kind and the same normalised path or
// fingerprint (byte for byte); none when the report has neither.
std::set<std::string> rows_of_missing_source(const HotFolderMissingSource& missing,
                                             const std::vector<HotFolderRowSource>& sources);
// The rows of a vanished source leave the list without finalizing; a row that a RIP job holds
// while a RIP runs waits in the deferred removals instead.
void handle_missing_hotfolder_source(ProductQtRuntimeService& service,
                                     const HotFolderMissingSource& missing);
// Every poll: the hot folder's finished deletions are applied; deferred removals no RIP job holds
// any more are applied, unless the same file came back, in which case they are dropped and the
// rows stay.
void apply_deferred_hotfolder_removals(ProductQtRuntimeService& service);

// The start-up check of what was restored against the disk.
using HotFolderSourceValidator = std::function<SourceValidityResult(const SourceIdentitySnapshot&)>;

struct HotFolderReconcileRequest {
  bool root_available = false;
  std::vector<HotFolderRowSource> row_sources;
  std::vector<HotFolderAutoRipIntent> pending_intents;
  std::vector<HotFolderDeferredRemoval> deferred_file_removals;
  std::vector<HotFolderDeferredRemoval> deferred_archive_removals;
  HotFolderSourceValidator validator;  // empty: validate_source
};

struct HotFolderReconcilePlan {
  bool reconcile_deferred = false;  // the watched folder was unavailable; nothing was tested
  std::set<std::string> rows_to_remove;
  std::set<std::string> released_archive_keys;
  std::vector<HotFolderAutoRipIntent> kept_intents;
  std::vector<HotFolderDeferredRemoval> kept_file_removals;
  std::vector<HotFolderDeferredRemoval> kept_archive_removals;
  std::int32_t dropped_intent_count = 0;
  std::int32_t resolved_file_removal_count = 0;
  std::int32_t resolved_archive_removal_count = 0;
  // Kept intents whose job had, by the journal of the hot folder's printer files, written every
  // printer file it was to write: ripped, though the saved state had not yet learnt of it. They
  // are not in kept_intents.
  std::vector<HotFolderAutoRipIntent> ripped_on_disk;
  // Kept intents whose job had written some of its printer files, not all (a kill between the
  // sheets of a nest): not ripped again by themselves, so that no sheet is made twice. They are
  // not in kept_intents.
  struct CutOffJob {
    HotFolderAutoRipIntent intent;
    std::size_t complete = 0;
    std::size_t planned = 0;
    std::string folder;  // where the first complete file lies
  };
  std::vector<CutOffJob> cut_off;
  // Files found where a kept intent's job was to write that are not its printer files (a file
  // put there after the kill, a path that lies outside the job's folder): they count for
  // nothing, and the operator is told of each job's, first named.
  struct RefusedOutputs {
    std::string id;  // the intent's row
    std::string path;
    std::string reason;
    std::size_t more = 0;  // further refused files of the job
  };
  std::vector<RefusedOutputs> refused_outputs;
  // Why the journal was not read ("it is larger than its limit of 64 MiB (70000000 bytes)")
  // and where it lies now; empty when it was read.
  std::string output_journal_unread;
  std::string output_journal_set_aside;
};

// True only for a source-backed identity whose file is still the same on disk.
bool source_still_valid(const SourceIdentitySnapshot& identity,
                        const HotFolderSourceValidator& validator);
// Touches the disk only through the validity check.
HotFolderReconcilePlan plan_hotfolder_startup_reconcile(const HotFolderReconcileRequest& request);

// The start-up check in its three parts. What it checks, taken from the service on the GUI
// thread: nothing when the hot folder is off (the restore's counts are then said).
struct HotFolderStartupCheck {
  HotFolderSettings settings;  // its watched folder is looked at first
  HotFolderReconcileRequest request;
  // The journal of the hot folder's printer files (runtime/jobs/rip_job_output_journal.h),
  // read for the kept intents and pruned to the restored ones; empty: none.
  std::string output_journal;
  // The marks of the jobs the restored RIP outputs were made for (hotfolder_intent_output_mark).
  std::set<std::string> output_marks;
};
std::optional<HotFolderStartupCheck> hotfolder_startup_check(ProductQtRuntimeService& service);
// Any thread: the look at the watched folder, then the plan (a look at every restored source,
// both ends of each file read: seconds for a list of thousands, more on a network share).
HotFolderReconcilePlan plan_hotfolder_startup_check(HotFolderStartupCheck check);
// GUI thread: rows whose source changed while the program was closed leave the list (those the
// operator removed meanwhile are gone already), intents whose rows exist are requeued, deferred
// removals are settled, and the intents are offered to the RIP jobs.
void apply_hotfolder_startup_reconcile(ProductQtRuntimeService& service, const HotFolderReconcilePlan& plan);
// The three at once, on the calling thread.
void reconcile_hotfolder_sources_at_startup(ProductQtRuntimeService& service);

// The start-up check's plan made on a thread of its own; the GUI thread applies it once it is
// made (take_plan at the poll). Until then what the plan settles waits: the hot folder's new
// files, its deferred removals and the auto-RIP queue, and the commands that need the whole list.
// The destructor makes the looks still to come return at once and waits for the thread; the
// plan is then dropped (the next start checks again).
class HotFolderStartupReconcile {
 public:
  // `made` is called on the check's thread once the plan is made (a refresh of the window).
  HotFolderStartupReconcile(HotFolderStartupCheck check, std::function<void()> made);
  ~HotFolderStartupReconcile();
  HotFolderStartupReconcile(const HotFolderStartupReconcile&) = delete;
  HotFolderStartupReconcile& operator=(const HotFolderStartupReconcile&) = delete;

  // The plan once it is made (once); nothing while it is being made.
  std::optional<HotFolderReconcilePlan> take_plan();

 private:
  std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
  std::future<HotFolderReconcilePlan> plan_;
};

}  // namespace ryn::gui::runtime
