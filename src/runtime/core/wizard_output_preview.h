#pragma once

// The preview of one output image of the linearisation wizard's RIP: its print size measured
// from the resolution the image states, and the sheets that show it. A chart whose metadata
// cannot be read gets no preview and a warning in the runtime log; its RIP goes on. GUI thread.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "input/decode/image_metadata_probe.h"
#include "nesting/preview_sheet.h"
#include "runtime/core/runtime_records.h"
#include "runtime/core/runtime_state.h"

namespace ryn::gui::runtime {

// What the preview reads and builds with; an empty probe is probe_image_metadata_for_page, an
// empty sheet builder builds no sheets.
struct WizardOutputPreviewServices {
  std::function<ImageMetadata(const std::string& path, std::uint32_t page)> probe;
  std::function<std::vector<qtui::PreviewSheet>(const std::string& path, const std::string& title,
                                                std::uint32_t page_index, std::uint32_t page_count,
                                                float width_in, float height_in)>
      build_sheets;
};

struct WizardOutputMeasure {
  float dpi_x = 96.0f;
  float dpi_y = 96.0f;
  float print_width_in = 0.0f;
  float print_height_in = 0.0f;
};

// x resolution: the stated one, or 96 when it is not above 0; y resolution: the stated one, or
// the x resolution when it is not above 0. Sizes are pixels / resolution, in inches.
WizardOutputMeasure measure_wizard_output_image(const ImageMetadata& meta);

// Probes page 0 of `path`, sets the request's print size and replaces its preview sheets. When
// the probe or the sheet builder throws, logs "[WARN] Linearization wizard preview metadata
// unavailable for '<path>': <message>" and the request keeps what the steps before set.
void fill_wizard_rip_output_preview(ProductGuiRuntimeState& state, const std::string& path,
                                    RuntimeRipJobRequest& request,
                                    const WizardOutputPreviewServices& services = {});

}  // namespace ryn::gui::runtime
