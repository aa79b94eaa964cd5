#pragma once

// What the RIP output list's actions do to the store: deleting outputs with their files,
// selecting outputs, the save names offered and the copies made when outputs are saved.
// GUI thread; file-system failures never throw.

#include <string>
#include <vector>

#include "input/import/import_session.h"

namespace ryn::gui::runtime {

class ProductQtRuntimeService;

// Erases the outputs (a group with its children) and removes their preview stores and the job
// folders inside the ready-outputs folder that hold their files. A folder that still holds
// files or the preview store of an output left in the store is not removed; only the erased
// outputs' own files in it are. Keeps selection, focus and preview consistent, saves
// state.json. Files outside the ready-outputs folder are never touched.
void delete_rip_outputs(ProductQtRuntimeService& service, const std::vector<std::string>& ids);

// Selects exactly these outputs, focuses the first and shows its preview sheets; a non-empty
// selection replaces the preparation selection. Always "product_gui_runtime.output_selection".
qtui::CommandResult select_rip_outputs(ProductQtRuntimeService& service,
                                       const std::vector<std::string>& ids);

// The path offered when one output is saved: its first file's name (else "rip_output" and the
// device's extension) in the custom output folder when that is on, else beside the file, else
// in the working folder.
std::string default_rip_output_save_name(const ProductQtRuntimeService& service,
                                         const std::string& output_id);
// The files of the selected outputs, a group contributing its children's files, each once.
std::vector<std::string> selected_rip_output_paths(const ProductQtRuntimeService& service,
                                                   const std::vector<std::string>& ids);
// Each path's folder once, resolved weakly canonically where possible, in first-seen order.
std::vector<std::string> unique_parent_folders(const std::vector<std::string>& paths);

// Takes the selected outputs (directly or through their group) out of the queued sends; their
// rows go back to "Ready" and sendable, state.json is saved. False when nothing was queued.
bool cancel_queued_output_sends(ProductQtRuntimeService& service,
                                const std::vector<std::string>& ids, int& count);

// Copies the one printer file of the output to `target_path`; saving it onto itself succeeds
// without copying. False with the error text on failure.
bool save_rip_output_file_as(const ProductQtRuntimeService& service, const std::string& output_id,
                             const std::string& target_path, std::string& error);
// Copies the selected outputs' files into the folder (same names; later ones overwrite earlier
// ones). Stops at the first failure; files copied before it stay.
bool copy_rip_output_files_to_folder(const ProductQtRuntimeService& service,
                                     const std::vector<std::string>& output_ids,
                                     const std::string& folder, std::string& error);

}  // namespace ryn::gui::runtime
