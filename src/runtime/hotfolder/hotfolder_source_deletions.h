#pragma once

// The deletion of hot-folder sources whose rows left the list (after their RIP, or by the
// operator's hand), apart from the GUI thread. The GUI thread plans which sources go and hands
// them over in one batch; a thread of its own checks and deletes each source (only while it is
// still the file that was imported: a read of each end of it) and the folders it leaves empty,
// batch after batch in the order handed over. The poll then applies each finished batch on the
// GUI thread: the lines of the sources that stayed (and of a source deleted alone; those of a
// batch's deleted sources went to the log file from the deletions' thread), the counter and one
// save of the hot folder's runtime state, the prune of finished archives' extractions and the
// batch's summary line. A nest of thousands of files so never holds the window for its
// deletions.
//
// The hot folder's state on disk stays the truth across a kill: from the hand-over until its
// batch is applied the service holds the workspace save (workspace_save_holds), so the saved list
// keeps the removed rows until their sources are gone. A kill in between brings the rows back at
// the next start; the start's check drops those whose source was deleted and keeps the others,
// whose sources stay in the hot folder as before.

#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/batch_thread.h"
#include "hotfolder/hot_folder_ready_file.h"
#include "runtime/hotfolder/hotfolder_lifecycle.h"

namespace ryn::gui::runtime {

class ProductQtRuntimeService;

struct HotFolderDeletionBatch {
  std::vector<HotFolderReadyFile> ordinary_sources;  // image files, then
  std::vector<HotFolderReadyFile> archive_sources;   // ZIP archives, each deleted in this order
  std::string reason;      // the removal's reason, for the log lines
  std::string hot_folder;  // the watched folder: emptied folders below it go too
  // The archive keys rows outside the removal still hold: the prune keeps their extractions.
  std::set<std::string> kept_archive_keys;
};

struct HotFolderDeletionResult {
  HotFolderDeletionBatch batch;
  // For the log panel, in the batch's order: "[INFO] Hot Folder source delete (<reason>):
  // <path>" for a source deleted alone, "[WARN] ..." with the reason it stayed for each source
  // that stayed. Of a batch of more than one source, the lines of those deleted are in the log
  // file only; the panel says how many went in the batch's one line.
  std::vector<std::string> lines;
  HotFolderFinalizationOutcome outcome;
};

// A deleted file of a folder dropped into the hot folder leaves its folder behind: the folder,
// and each folder above it below the hot folder, goes too once nothing is left in it, so a
// dropped folder whose files were all deleted leaves the hot folder as a dropped file does. A
// folder that still holds anything (files the import did not take, files still listed) stays.
void remove_emptied_hotfolder_folders(const std::string& file, const std::string& hot_folder);
// "[INFO] Hot Folder source delete (<reason>): <path>" ("mark processed" for a mark), "[WARN]"
// and " (<error>)" after the path for one that failed.
std::string hotfolder_source_finish_line(const HotFolderReadyFile& source, bool ok,
                                         bool mark_processed, const std::string& reason,
                                         const std::string& error);

// The batch's deletions, on the calling thread: each source through the checked deletion, then,
// for one that went, the folders it leaves empty below the hot folder. The lines that go to the
// log file only are written there at once.
HotFolderDeletionResult delete_hotfolder_sources(const HotFolderDeletionBatch& batch);

class HotFolderSourceDeletions {
 public:
  // Called on the deletions' thread after each batch (the program asks for a poll).
  explicit HotFolderSourceDeletions(std::function<void()> on_finished = {});
  HotFolderSourceDeletions(const HotFolderSourceDeletions&) = delete;
  HotFolderSourceDeletions& operator=(const HotFolderSourceDeletions&) = delete;

  // GUI thread: hands a batch over and returns at once.
  void submit(HotFolderDeletionBatch batch);
  // GUI thread: the batches finished since the last call, in the order handed over.
  std::vector<HotFolderDeletionResult> take_finished();
  // Returns once every batch handed over so far has finished (a hold is released).
  void wait() { batches_.wait(); }
  // While held no batch starts (a test looks at the program between hand-over and deletion).
  void hold(bool held) { batches_.hold(held); }

 private:
  std::function<void()> on_finished_;
  std::mutex mutex_;  // finished_
  std::vector<HotFolderDeletionResult> finished_;
  // Last: its thread ends first, finishing every batch handed over (the deletions are due).
  BatchThread batches_;
};

// The service's deletions, made on first use (their thread asks for a poll after each batch).
HotFolderSourceDeletions& hotfolder_source_deletions(ProductQtRuntimeService& service);
// GUI thread. Hands the batch to the service's deletions and holds the workspace save until
// the batch is applied.
void submit_hotfolder_source_deletions(ProductQtRuntimeService& service,
                                       HotFolderDeletionBatch batch);
// GUI thread, at every poll: applies the batches that finished (see above) and releases their
// holds.
void apply_finished_hotfolder_source_deletions(ProductQtRuntimeService& service);
// GUI thread: waits for every batch handed over and applies them (the exit, before the last
// saves; tests).
void settle_hotfolder_source_deletions(ProductQtRuntimeService& service);

}  // namespace ryn::gui::runtime
