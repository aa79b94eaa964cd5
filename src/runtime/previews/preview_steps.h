#pragma once

// The preview panel's side of the file previews: which rows show a nesting preview, putting a
// finished thumbnail into the sheets on show, and what the file-preview poll does for the
// focused nest once its files' metadata has arrived. GUI thread.

#include <set>
#include <string>
#include <vector>

#include "runtime/core/preparation_row.h"

namespace ryn::gui::runtime {

class ProductQtRuntimeService;

// A nest row; a "file" row in nest mode "vector" or "vector_grouped" with at least 2 copies that
// is not being edited as a single copy.
bool row_uses_nesting_preview(const ProductQtRuntimeService& service,
                              const qtui::PreparationRow& row);
// Puts the row's thumbnail into every sheet item that shows the row; true when any changed.
bool apply_preview_thumbnail(ProductQtRuntimeService& service, const qtui::PreparationRow& row,
                             bool refresh_summary);
// The same for many rows in one walk of the sheets (a nest of thousands laid out, or the
// thumbnails of a poll): the items changed.
std::size_t apply_preview_thumbnails(ProductQtRuntimeService& service,
                                     const std::vector<const qtui::PreparationRow*>& rows, bool refresh_summary);
// A read of the row's source is over without a picture (it failed): the sheet items that waited
// for it stop waiting (the window may then try the file itself).
void stop_waiting_for_picture(ProductQtRuntimeService& service, const qtui::PreparationRow& row);
// Steps after the file-preview results of one poll were applied: rebuilds the preview, or
// defers or schedules the focused nest's nesting preview. `changed_rows` are the rows whose
// metadata the poll changed: the focused nest's preview is made again only for its own rows.
void continue_nesting_preview_after_file_previews(ProductQtRuntimeService& service,
                                                  bool any_collected,
                                                  const std::set<std::string>& changed_rows);

}  // namespace ryn::gui::runtime
