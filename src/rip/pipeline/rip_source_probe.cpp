#include "rip/pipeline/rip_source_probe.h"

#include <cmath>
#include <stdexcept>

#include "ai/source_resolution.h"
#include "input/decode/image_decode_service.h"
#include "input/decode/image_metadata_probe.h"
#include "input/pdf/pdf_render_service.h"
#include "input/base/source_paths.h"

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
  PixelCrop crop;
  // A PDF page's content box is the one its row is sized by (found on the page as its previews
  // render it): the print size asked for is that box's, so the crop must be the same box, or the
  // whole page would be drawn into it. A page its previews may not render (refused by their
  // limits) has no box, and its row the whole page's size: the RIP reads it whole.
  if (is_pdf_path(path)) {
    try {
      const ai::ContentBounds box = ai::compute_source_content_bounds({path, 0});
      return {box.x, box.y, box.width, box.height};
    } catch (const PdfPageWithheldError&) {
      return crop;
    }
  }
  if (!is_raster_image_path(path)) return crop;
  const AlphaCropBox box = scan_raster_alpha_crop(path, progress);
  crop.x = box.x;
  crop.y = box.y;
  crop.width = box.width;
  crop.height = box.height;
  return crop;
}

}  // namespace ryn
