#pragma once

// The workspace file "workspace_session.json": the preparation list with each row's preview
// effects (runtime/jobs/row_effects_json.h) and each nest's sheet size with the key of the layout
// it came from ("sheet_summary_text", "sheet_summary_key"; a file without them loads as before),
// the selection and the id counter, written atomically
// (indent 2, sorted keys) and read back once when the runtime service starts, keeping only the
// rows whose sources still exist (runtime/jobs/workspace_restore.h). GUI thread.
//
// A row holding a value of another JSON type than the format gives, or a number out of range, is
// left out alone, with a line naming it and where; a byte that is not UTF-8 is read by the escape
// rule of core/json_text.h, with a line. A file that cannot be taken at all (unreadable, above the
// cap, not JSON, a root value of another type) restores nothing and says why. Either way the file
// is kept (runtime/jobs/stored_files.h): copied to "workspace_session.json.unreadable-<time>"
// first, or, when it cannot even be read, left untouched while this session saves beside it, so
// the next save, which writes only what was restored, never destroys the operator's only copy.
//
// The save never writes a list that the next start would refuse for its size: the previous file
// stays, and the log and the status line say so with both sizes.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "hotfolder/source_state.h"
#include "input/base/source_identity.h"
#include "runtime/core/file_preview_meta.h"
#include "runtime/core/preparation_row.h"

namespace ryn::gui::runtime {

class ProductQtRuntimeService;

// A row with a source identity takes about 0.7 KB, so 64 MiB holds some 90,000 of them: more than
// a day of hot-folder intake at one file every second adds. The save never writes a file above
// it, so a list the program saved restores.
inline constexpr std::uint64_t kWorkspaceSessionReadCap = 67108864;  // 64 MiB
// A test may hold both the save and the restore to a smaller size, so that a file at the edge
// stays small (0 sets kWorkspaceSessionReadCap back).
void set_workspace_session_cap_for_testing(std::uint64_t bytes);

// The configuration folder's "workspace_session.json", else beside settings.json.
std::filesystem::path workspace_session_path();

// The row's cached metadata; a nest file without its own entry falls back to its source row's.
const RuntimeFilePreviewMeta* file_preview_meta_for_row(const ProductQtRuntimeService& service,
                                                        const qtui::PreparationRow& row);
// Raises the id counter above the number after the row id's last ":".
void bump_next_row_id(ProductQtRuntimeService& service, const qtui::PreparationRow& row);

// What the save and its poll keep between calls (defined with them), and the start's restore.
struct WorkspaceSaveState;
struct WorkspaceRestore;

// The root object the save writes.
nlohmann::json workspace_session_json(const ProductQtRuntimeService& service);
// Copies what the file holds of the list and writes it on the service's workspace writer, apart
// from the GUI thread: one write at a time, each atomic, a copy not yet written replaced by a
// newer one, so the file always ends at the last state saved. What a save costs does not grow
// with the list for the rows it leaves as they were: such a row shares the last save's copy, and
// the writer takes its text from the last file it made; only the rows that changed are copied
// and formatted (the list is still walked once, as by the poll's test).
// A failed write logs "[WARN] Cannot persist workspace session state." and a line naming the file
// and the cause, once for each cause; it is tried again by itself (below) until a write succeeds,
// which logs "[INFO] Workspace session saved again to <file>.". A restore still under way is
// finished first (finish_workspace_restore): the file never holds a part of the list.
void save_workspace_session_in_background(ProductQtRuntimeService& service);
// The list saves itself: the snapshot poll's last step hands it to the writer once it differs
// from what the writer was last handed (every value the file holds is compared, so no change to
// the list, its selection, sizes, identities or effects goes unsaved, whatever made it), at most
// once a spacing. A change made within a spacing of the last save is saved when the spacing
// ends, the poll asking for a refresh then; so a kill at any moment loses about a second of
// work at most. The start's restore counts as saved: an unchanged list is never written.
// What a poll costs does not grow with the fields of a long list, idle or busy: each poll
// compares the keys beside the rows and the ids of the rows in order (rows added, removed,
// renamed or moved are saved as above), and every other field of the rows a slice at a time, at
// least kWorkspaceLookSliceRows rows and then until kWorkspaceLookSliceTime is spent, on round the
// list from where the last poll stopped (a round not ended asks for the next poll; one that ended
// asks for none, and the next poll begins another); the save copies the rows the slices found
// changed and takes the others as they were saved. A list that fits in one slice (some 20,000
// rows in the Release program on a quiet machine) is looked at whole at every poll; in a longer
// one, on a busy machine or in a slow build, a field changed is saved once the slices have come
// round to it, a few polls (seconds) later.
// A save whose write failed is handed to the writer again a retry after the failure, the poll
// asking for a refresh until then, or at once with the next change (spacing allowing): a disk
// that was full or a folder that was read-only gets the list as soon as it takes writes again,
// without the operator touching anything.
inline constexpr std::chrono::milliseconds kWorkspaceSaveSpacing{1000};
inline constexpr std::size_t kWorkspaceLookSliceRows = 1000;
inline constexpr std::chrono::milliseconds kWorkspaceLookSliceTime{8};
// A test may make every slice of the look about kWorkspaceLookSliceRows rows (a time of 0; a
// negative time sets kWorkspaceLookSliceTime back).
void set_workspace_look_slice_time_for_testing(std::chrono::milliseconds time);
inline constexpr std::chrono::milliseconds kWorkspaceSaveRetry{3000};
void save_workspace_session_when_changed(ProductQtRuntimeService& service);
// Rows left the list: the next poll's save is handed over at once rather than after the spacing,
// so that a removal (the operator's, or a RIP's of its item) is on disk a write after the poll,
// whatever the list's length: a removal lost to a kill brings back items that were done.
void note_workspace_rows_removed(ProductQtRuntimeService& service);
// True when the list is what the writer was last handed (or what the start restored): a walk of
// every row's fields.
bool workspace_session_saved(ProductQtRuntimeService& service);
// True when the last save handed to the writer was not written (it waits for its retry).
bool workspace_session_failing(ProductQtRuntimeService& service);
// The saves of the list are numbered from 1 as they are handed to the writer: how many were
// handed, and the number of the latest one the writer has put on disk (0 before any). A change
// to the list made after save n was handed is on disk once the written number passes n.
std::uint64_t workspace_saves_handed(ProductQtRuntimeService& service);
std::uint64_t workspace_save_written(ProductQtRuntimeService& service);
// Waits until every save handed to the writer has been written (or has failed, logged).
void wait_for_workspace_session_save(ProductQtRuntimeService& service);
// Saves and waits for the write.
void save_workspace_session(ProductQtRuntimeService& service);

// Rows of a nest whose rows are still being made are left out of every save while it is held:
// the file holds such a nest whole or not at all.
void hold_nest_from_saves(ProductQtRuntimeService& service, const std::string& nest_id, bool held);
bool nest_held_from_saves(const ProductQtRuntimeService& service, const std::string& nest_id);
// Copies what the file is to hold of the list's rows [first, end) ahead of the save that first
// holds them, so that this save does not copy thousands of rows at once (the rows of a held nest,
// a slice at a time). A row changed since is copied again by the save.
void premake_saved_copies(ProductQtRuntimeService& service, std::size_t first, std::size_t end);

}  // namespace ryn::gui::runtime
