#pragma once

// Processed state of preparation rows after a settings or effect change: a row's processed source
// and Auto Crop state brought in line with its effects, followed by its display texts. GUI
// thread. (The sources are probed again by the file preview queue: reprobe_all_row_metadata.)

#include <string>

namespace ryn::gui::runtime {

class ProductQtRuntimeService;

// The processed source and crop state of one row after an effect change, then its display texts.
void refresh_row_processed_state(ProductQtRuntimeService& service, const std::string& row_id);
// refresh_row_processed_state for every row with a background-removal, halftone or knockout
// effect and usable metadata, in list order, then the Auto Crop queue.
void refresh_all_rows_processed_state(ProductQtRuntimeService& service);

}  // namespace ryn::gui::runtime
