#pragma once

// Taking files out of nests and dissolving nests, how per-row state follows a row whose id
// changes, the preparation rows' context menu and the texts that name rows in status messages.
// GUI thread; the edits change the service's rows and selection at once and leave the workspace
// file to the next save.

#include <string>
#include <utility>
#include <vector>

#include "input/import/import_session.h"
#include "runtime/core/preparation_row.h"
#include "runtime/core/side_effect_executor.h"

namespace ryn::gui::runtime {

class ProductQtRuntimeService;

// Moves every per-row state of the service (and, through its hook, of the areas that keep their
// own) from each old id to its new id (make_row_id_map decides which pairs count), then empties
// the preview caches. Job-settings overrides are left alone.
void rekey_row_states(ProductQtRuntimeService& service,
                      const std::vector<std::pair<std::string, std::string>>& pairs);
// rekey_row_states for (old id, the row's id).
void rekey_row_state(ProductQtRuntimeService& service, const std::string& old_id,
                     const qtui::PreparationRow& row);

// The nest file becomes a top-level file at the end of the list under its source id, selected; an
// emptied nest goes.
qtui::CommandResult remove_from_nest(ProductQtRuntimeService& service, const std::string& row_id);
// The nest's files become top-level files at the end of the list, all selected; the nest goes.
qtui::CommandResult ungroup_nest(ProductQtRuntimeService& service, const std::string& nest_id);

// The ids of existing top-level "file" rows among `ids`, in the given order, each once.
std::vector<std::string> selected_file_row_ids(const ProductQtRuntimeService& service,
                                               const std::vector<std::string>& ids);
// (nest number, title) of every nest in list order; the number is the id without "nest:".
std::vector<std::pair<std::string, std::string>> nest_menu_targets(
    const ProductQtRuntimeService& service);

// The row menu: right-clicking an unselected row makes it the selection; the row's kind picks the
// file, nest-file or nest menu and the chosen entry runs its action. Ends with a refresh request.
void show_preparation_row_menu(ProductQtRuntimeService& service, const std::string& target_id,
                               std::vector<std::string> selected_ids, int x, int y,
                               const qtui::UiWindowContext& window);

// "<title> cannot be read: <reason>" for a file or nest-file row whose source cannot be read;
// empty for any other row. Such a row has no size: it is neither nested nor sized.
std::string unreadable_row_text(const qtui::PreparationRow& row);

// "Removed nest: N (k file(s)).", "Removed from nest: N" or "Removed from list: N".
std::string removal_message_for_row(const qtui::PreparationRow& row,
                                    const std::vector<qtui::PreparationRow>& rows);
// The title, else the id, else "item".
std::string row_display_name(const qtui::PreparationRow& row);

}  // namespace ryn::gui::runtime
