#pragma once

// What the sheet RIP asks of a source file before composing it: its pixel size and stated
// resolution (for the composition resolution and single-file sizes), its content bounds (auto
// crop), and the normalisation of a stated resolution. The reference resolution of processed
// sources (300 or 600) is ai::reference_dpi_for.

#include <cstdint>
#include <string>

#include "input/base/raster_image.h"
#include "nesting/sheet_layout.h"

namespace ryn {

struct RipSourceInfo {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  float dpi_x = 0.0f;  // 0 when the file states none
  float dpi_y = 0.0f;
  std::int32_t page_count = 1;
};

// Probes one page of a source without decoding its pixels; throws a standard exception whose
// text begins "ImageMetaProbe:" when it cannot.
RipSourceInfo probe_rip_source(const std::string& path, std::uint32_t page);
// The larger of the stated resolutions; x counts as 300 when not stated and y as x.
float rip_source_effective_dpi(const RipSourceInfo& info);
// The content rectangle of a source in source pixels (auto crop); throws on a read failure.
// `progress` hears how many rows were read (a large source takes a while).
PixelCrop rip_source_content_bounds(const std::string& path, const RowScanProgress& progress = {});

}  // namespace ryn
