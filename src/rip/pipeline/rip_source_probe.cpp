#include "rip/pipeline/rip_source_probe.h"

#include <cmath>
#include <stdexcept>

#include "ai/source_resolution.h"
#include "input/decode/image_metadata_probe.h"
#include "input/pdf/pdf_render_service.h"

namespace ryn {
namespace {

bool positive_finite(double v) { return std::isfinite(v) && v > 0.0; }

}  // namespace

RipSourceInfo probe_rip_source(const std::string& path, std::uint32_t page) {
  const ImageMetadata meta = probe_image_metadata_for_page(path, page);
  RipSourceInfo info;
  info.width = meta.width;
  info.height = meta.height;
  info.dpi_x = meta.dpi_x;
  info.dpi_y = meta.dpi_y;
  info.page_count = meta.page_count;
  return info;
}

float rip_source_effective_dpi(const RipSourceInfo& info) {
  const float x = positive_finite(info.dpi_x) ? info.dpi_x : 300.0f;
  const float y = positive_finite(info.dpi_y) ? info.dpi_y : x;
  return std::max(x, y);
}

PixelCrop rip_source_content_bounds(const std::string& path, const RowScanProgress& progress) {
  // The box the row of the file is sized by, found by the same scan: the print size asked for is
  // that box's, so the crop must be the same box, or the whole picture would be drawn into it.
  // A PDF page's box is found on the page as its previews render it; a page its previews may
  // not render (refused by their limits) has no box, and its row the whole page's size: the RIP
  // reads it whole.
  ai::ContentBounds box;
  try {
    box = ai::compute_source_content_bounds({path, 0}, progress);
  } catch (const PdfPageWithheldError&) {
  }
  return {box.x, box.y, box.width, box.height};
}

}  // namespace ryn
