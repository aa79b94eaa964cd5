#pragma once

// The start's restore of the workspace file (runtime/jobs/workspace_session.h): the rows it holds
// whose sources still exist, their sizes, identities, measures and effects, the selection and the
// id counter, read back once when the runtime service starts. What cannot be read is said and
// the file kept as workspace_session.h tells. GUI thread, but for the worker that reads the file.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>

#include <nlohmann/json_fwd.hpp>

#include "input/base/source_identity.h"

namespace ryn::gui::runtime {

class ProductQtRuntimeService;

// Written by source_identity_to_json (hotfolder/source_state.h), which the hot-folder runtime
// state shares.
// False for a non-object; true when the identity read is source-backed with a path.
bool source_identity_from_json(const nlohmann::json& value, SourceIdentitySnapshot& out);

// The restore at start. The file is read, parsed and its rows made on a worker; the rows then
// enter the list a slice at a time at the poll (continue_workspace_restore), each slice a few
// hundred rows or list_fill_slice_time(), so that the window shows at once and answers while
// the list fills; the status line counts them. The restored rows stay together at the list's
// head, in the file's order; rows imported meanwhile come after them. Until the last slice the
// list is not saved (a save asked for finishes the restore first, so the file is never written
// with a part of the list), and what needs the whole list waits (after_workspace_restore). The
// restored rows' files are asked for as each slice enters, in list order. The selection comes
// back with the last slice unless the operator chose one meanwhile.
// A file of at most kWorkspaceRestoreInlineBytes is restored at once: about 2,500 rows, which
// take about the 200 ms a window may keep an operator waiting in the Release program.
inline constexpr std::uint64_t kWorkspaceRestoreInlineBytes = 2 * 1024 * 1024;
inline constexpr std::size_t kListFillSliceRows = 200;
inline constexpr std::chrono::milliseconds kListFillSliceTime{20};
// The time a slice of rows may take (kListFillSliceTime unless a test set another); a slice takes
// kListFillSliceRows rows at least. The page import shares it (runtime/wiring/page_nest_import.h).
std::chrono::milliseconds list_fill_slice_time();
// A test may restore smaller files in slices (0 bytes sets kWorkspaceRestoreInlineBytes back) and
// make every slice kListFillSliceRows rows (a time of 0; a negative time sets it back).
void set_list_fill_slicing_for_testing(std::uint64_t inline_bytes, std::chrono::milliseconds slice_time);
void start_workspace_restore(ProductQtRuntimeService& service);
// True from the start of a sliced restore until its last row is in the list.
bool workspace_restore_pending(const ProductQtRuntimeService& service);
// Applies the next slice (the worker's list once it is ready); true while rows remain.
bool continue_workspace_restore(ProductQtRuntimeService& service);
// Waits for the worker and applies every row left (the exit's save, a command that cannot wait).
void finish_workspace_restore(ProductQtRuntimeService& service);
// Waits for the worker's list when it is not taken yet and raises the id counter above its rows:
// a row added meanwhile must not take a restored row's id.
void take_workspace_restore_ids(ProductQtRuntimeService& service);
// Runs `step` once the list is whole: now when no restore is under way.
void after_workspace_restore(ProductQtRuntimeService& service, std::function<void()> step);
// The whole restore at once.
void restore_workspace_session(ProductQtRuntimeService& service);

}  // namespace ryn::gui::runtime
