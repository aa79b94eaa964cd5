/*
 * Converts an image's pixel size to inches and stores that size and the preview sheets in a RIP
 * request. Probe, measure and sheet builder run in that order, each using the result before it.
 * One try block spans them, so a failure ends the remaining steps and becomes a log line.
 */
#include "runtime/core/wizard_output_preview.h"

#include <exception>

namespace ryn::gui::runtime {

WizardOutputMeasure measure_wizard_output_image(const ImageMetadata& meta) {
  WizardOutputMeasure measure;
  measure.dpi_x = meta.dpi_x > 0.0f ? meta.dpi_x : 96.0f;
  // Needs dpi_x settled first: 300 by 0 dpi becomes 300 by 300, and 3000 by 1500 pixels then
  // measure 10 by 5 inches.
  measure.dpi_y = meta.dpi_y > 0.0f ? meta.dpi_y : measure.dpi_x;
  measure.print_width_in = static_cast<float>(meta.width) / measure.dpi_x;
  measure.print_height_in = static_cast<float>(meta.height) / measure.dpi_y;
  return measure;
}

void fill_wizard_rip_output_preview(ProductGuiRuntimeState& state, const std::string& path,
                                    RuntimeRipJobRequest& request,
                                    const WizardOutputPreviewServices& services) {
  try {
    const ImageMetadata meta =
        services.probe ? services.probe(path, 0) : probe_image_metadata_for_page(path, 0);
    const WizardOutputMeasure measure = measure_wizard_output_image(meta);
    request.print_width_in = measure.print_width_in;
    request.print_height_in = measure.print_height_in;
    const std::uint32_t page_index =
        meta.page_index > 0 ? static_cast<std::uint32_t>(meta.page_index) : 0;
    // A count of 0 becomes 1, so the builder is given at least one page.
    const std::uint32_t page_count =
        meta.page_count > 0 ? static_cast<std::uint32_t>(meta.page_count) : 1;
    // Assigned only once the builder returns: if it throws, the old sheets stay beside the new
    // print size.
    request.preview_sheets =
        services.build_sheets
            ? services.build_sheets(path, request.title, page_index, page_count,
                                    measure.print_width_in, measure.print_height_in)
            : std::vector<qtui::PreviewSheet>{};
  } catch (const std::exception& failure) {
    state.append_log_line("[WARN] Linearization wizard preview metadata unavailable for '" + path +
                          "': " + failure.what());
  }
}

}  // namespace ryn::gui::runtime
