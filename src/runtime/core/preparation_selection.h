#pragma once

// Which preparation rows the snapshot shows and what the stored selection really means: rows a
// queued or running RIP job holds are hidden, and so are the files of a collapsed nest, which
// then stand for their nest. GUI thread, except for the three pure text and file helpers.

#include <string>
#include <vector>

#include "nesting/sheet_layout.h"
#include "runtime/core/preparation_row.h"

namespace ryn::gui::runtime {

class ProductQtRuntimeService;

bool preparation_row_visible(const ProductQtRuntimeService& service,
                             const qtui::PreparationRow& row);
// Copies of the visible rows in list order.
std::vector<qtui::PreparationRow> snapshot_preparation_rows(const ProductQtRuntimeService& service);
// The selected ids in byte order; a hidden nest file stands for its nest, once.
std::vector<std::string> effective_preparation_selection(const ProductQtRuntimeService& service);
// The row in focus: the selected nest file, the selected nest, the first selected nest, the first
// selected row; null when none.
const qtui::PreparationRow* selected_nest_row(const ProductQtRuntimeService& service);
// Makes the selection exactly this row (a nest file brings its nest as the selected nest) and
// drops a pending selection request; nothing for an unknown id.
void select_single_preparation_row(ProductQtRuntimeService& service, const std::string& row_id);
// The "nest" and "file" rows among `ids` in list order; when there are none, the nests of the
// "nest_file" rows among them.
std::vector<std::string> preparation_rows_matching(const ProductQtRuntimeService& service,
                                                   const std::vector<std::string>& ids);

// "W x L unit" of a nest's sheets (L summed over several sheets, then " | N sheets"); empty
// without sheets, a positive width or a positive sheet length.
std::string nest_sheet_summary_text(const std::vector<Sheet>& sheets, double sheet_width_in,
                                    const std::string& display_units);
// The last component of a UTF-8 path; empty for a path that ends in a separator.
std::string file_name_utf8(const std::string& path);
// A file system entry of any type exists at config_file_path(folder, file).
bool user_config_file_exists(const std::string& app_folder, const std::string& file_name);

}  // namespace ryn::gui::runtime
