#pragma once

// Source metadata and processed state of preparation rows after a settings or effect change:
// every file row probed again, and a row's processed source and Auto Crop state brought in line
// with its effects, followed by its display texts. GUI thread; the reprobe blocks it while it
// reads every source.

#include <string>

namespace ryn::gui::runtime {

class ProductQtRuntimeService;

// Probes the source of every "file" and "nest_file" row with a path again and applies what
// loads; an identity recorded earlier is kept. A probe that does not load changes nothing.
void reprobe_all_row_metadata(ProductQtRuntimeService& service);
// The processed source and crop state of one row after an effect change, then its display texts.
void refresh_row_processed_state(ProductQtRuntimeService& service, const std::string& row_id);
// refresh_row_processed_state for every row with a background-removal, halftone or knockout
// effect and usable metadata, in list order, then the Auto Crop queue.
void refresh_all_rows_processed_state(ProductQtRuntimeService& service);

}  // namespace ryn::gui::runtime
