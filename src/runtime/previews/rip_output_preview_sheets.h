#pragma once

// The one-sheet previews a RIP output is shown with when it was not nested: a file row ripped
// by itself (":rip-output-preview", no file-name labels) and a linearisation chart
// (":wizard-rip-output-preview", no labels); and the relabelling of the sheets on show after
// the Sheet Labels settings changed. GUI thread only.

#include <cstdint>
#include <string>
#include <vector>

#include "nesting/preview_sheet.h"
#include "runtime/core/preparation_row.h"

namespace ryn::gui::runtime {

class ProductQtRuntimeService;

// One sheet of the job's width showing the row at its print size; none while that is unknown.
std::vector<qtui::PreviewSheet> build_rip_output_preview_sheets(ProductQtRuntimeService& service,
                                                                const qtui::PreparationRow& row);
// One unlabelled sheet of (width, height) inches showing the image; none for a zero size.
std::vector<qtui::PreviewSheet> build_single_image_preview_sheets(
    const std::string& image_path, const std::string& title, std::uint32_t page_index,
    std::uint32_t page_count, float width_in, float height_in);
// Lays out the labels of the sheets on show again (":single" sheets lose theirs).
void rebuild_rip_output_previews(ProductQtRuntimeService& service);

}  // namespace ryn::gui::runtime
