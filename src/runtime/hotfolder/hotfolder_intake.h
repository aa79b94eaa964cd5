#pragma once

// The hot folder's way into the preparation list, on the GUI thread: the poll step that drains
// the session's inbox (log lines, events, vanished sources, ready files, in that order), the
// import of one ready file through the import session with its rows marked as managed by the hot
// folder, and the auto-RIP intents those rows become and their hand-over to the RIP jobs.

#include <set>
#include <string>
#include <vector>

#include "hotfolder/hot_folder_history.h"
#include "hotfolder/hot_folder_intent.h"
#include "hotfolder/hot_folder_ready_file.h"

namespace ryn::gui::runtime {

class ProductQtRuntimeService;

// The ids of every preparation row.
std::set<std::string> preparation_row_ids(const ProductQtRuntimeService& service);
// Hands the event to the hot-folder session's history.
void record_hotfolder_event(ProductQtRuntimeService& service, HotFolderEvent event);

// The poll's first step. Ready files are imported a batch at a time; true when some are left
// for the next poll (which has then been asked for).
bool drain_hotfolder_events(ProductQtRuntimeService& service);

// The rows the import added, in list order; empty for a duplicate or an import that added none.
std::vector<std::string> import_hotfolder_ready_file(ProductQtRuntimeService& service,
                                                     const HotFolderReadyFile& ready);
// True when the ready file's source is already in the list; `adopt` (when given) receives the
// unmanaged rows that show the same file, `reason` (when given) why it counts as loaded.
bool match_ready_file_to_rows(ProductQtRuntimeService& service, const HotFolderReadyFile& ready,
                              std::vector<std::string>* adopt, std::string* reason = nullptr);
// Marks the rows as holding this hot-folder source.
void adopt_rows_for_hotfolder_source(ProductQtRuntimeService& service,
                                     const std::vector<std::string>& row_ids,
                                     const HotFolderReadyFile& ready);

// An intent per new row that is to be ripped automatically, then the queue is offered to the RIP
// jobs. A nest the hot folder made (of a folder's or an archive's files, or of a PDF's pages) is
// ripped automatically when "Auto RIP nests the hot folder makes" (archive_auto_rip) is checked,
// whatever becomes of the incoming files; a row of its own (a picture, a single-page PDF, the rows
// of an archive's or a folder's files put to the list) when the incoming files are added and auto
// RIPped.
void queue_hotfolder_auto_rip_for_rows(ProductQtRuntimeService& service,
                                       const std::vector<std::string>& row_ids);
// True when the intent joined the queue; `label` names it in the backlog warning. Without
// `save` the runtime state is not saved: the caller saves it once every intent is back.
bool enqueue_hotfolder_auto_rip_intent(ProductQtRuntimeService& service,
                                       const HotFolderAutoRipIntent& intent,
                                       const std::string& label, bool save = true);
// The intents whose RIP request was accepted leave the saved state once the RIP jobs hold their
// rows no more: the RIP failed, was cancelled or refused, or was written (then they stay, as
// ripped, until the list saved on disk no longer holds their rows). Every poll.
void settle_ripping_hotfolder_intents(ProductQtRuntimeService& service);
// The pending intents become one RIP request, unless a RIP job or the pre-RIP check runs or the
// hot folder is paused.
void queue_hotfolder_auto_rip(ProductQtRuntimeService& service);

}  // namespace ryn::gui::runtime
