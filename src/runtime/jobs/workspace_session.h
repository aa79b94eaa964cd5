#pragma once

// The workspace file "workspace_session.json": the preparation list with each row's preview
// effects (runtime/jobs/row_effects_json.h) and each nest's sheet size with the key of the layout
// it came from ("sheet_summary_text", "sheet_summary_key"; a file without them loads as before),
// the selection and the id counter, written atomically
// (indent 2, sorted keys) and read back once when the runtime service starts, keeping only the
// rows whose sources still exist. GUI thread.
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

// Written by source_identity_to_json (hotfolder/source_state.h), which the hot-folder runtime
// state shares.
// False for a non-object; true when the identity read is source-backed with a path.
bool source_identity_from_json(const nlohmann::json& value, SourceIdentitySnapshot& out);

// The row's cached metadata; a nest file without its own entry falls back to its source row's.
const RuntimeFilePreviewMeta* file_preview_meta_for_row(const ProductQtRuntimeService& service,
                                                        const qtui::PreparationRow& row);
// Raises the id counter above the number after the row id's last ":".
void bump_next_row_id(ProductQtRuntimeService& service, const qtui::PreparationRow& row);

// What the save and its poll keep between calls (defined with them).
struct WorkspaceSaveState;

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
// which logs "[INFO] Workspace session saved again to <file>.".
void save_workspace_session_in_background(ProductQtRuntimeService& service);
// The list saves itself: the snapshot poll's last step hands it to the writer once it differs
// from what the writer was last handed (every value the file holds is compared, so no change to
// the list, its selection, sizes, identities or effects goes unsaved, whatever made it), at most
// once a spacing. A change made within a spacing of the last save is saved when the spacing
// ends, the poll asking for a refresh then; so a kill at any moment loses about a second of
// work at most. The start's restore counts as saved: an unchanged list is never written.
// A save whose write failed is handed to the writer again a retry after the failure, the poll
// asking for a refresh until then, or at once with the next change (spacing allowing): a disk
// that was full or a folder that was read-only gets the list as soon as it takes writes again,
// without the operator touching anything.
inline constexpr std::chrono::milliseconds kWorkspaceSaveSpacing{1000};
inline constexpr std::chrono::milliseconds kWorkspaceSaveRetry{3000};
void save_workspace_session_when_changed(ProductQtRuntimeService& service);
// True when the list is what the writer was last handed (or what the start restored).
bool workspace_session_saved(ProductQtRuntimeService& service);
// True when the last save handed to the writer was not written (it waits for its retry).
bool workspace_session_failing(ProductQtRuntimeService& service);
// Waits until every save handed to the writer has been written (or has failed, logged).
void wait_for_workspace_session_save(ProductQtRuntimeService& service);
// Saves and waits for the write.
void save_workspace_session(ProductQtRuntimeService& service);

// Fills `row` (and `meta` when given) from one stored row object; false when the row is unusable.
// The object's value types must already have been checked.
bool restore_preparation_row(ProductQtRuntimeService& service, const nlohmann::json& object,
                             qtui::PreparationRow& row, RuntimeFilePreviewMeta* meta);
void restore_workspace_session(ProductQtRuntimeService& service);

}  // namespace ryn::gui::runtime
