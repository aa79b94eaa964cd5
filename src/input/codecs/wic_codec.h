#pragma once

// The raster codec for JPEG, BMP and WebP (and any file whose content is one of those or PNG,
// whatever its extension): probe, full decode to RGBA, scaled decode and the alpha-crop scan.
// The format is recognised by content. Failures are std::runtime_error with "WIC ..." texts.

#include <cstdint>
#include <string>

#include "input/base/raster_image.h"

namespace ryn {

class ByteSource;

// The checks of rgba_buffer_layout with the fixed caps of every full decode (512,000,000
// pixels, 2,048,000,000 bytes); messages start with `label`.
RgbaBufferLayout wic_rgba_layout(std::uint32_t width, std::uint32_t height,
                                 const std::string& label);

RasterProbeInfo wic_probe(const std::string& path);
RgbaImage wic_decode_full(const std::string& path);
// Same target rule as the PNG codec; mode 2 resamples nearest-neighbour, others by area.
RgbaImage wic_decode_scaled(const std::string& path, std::int32_t target,
                            RasterProbeInfo* probe_out, std::int32_t mode);
AlphaCropBox wic_scan_alpha_crop(const std::string& path, const RowScanProgress& progress = {});

// The same over a byte source; `name` stands in for the path in messages.
RasterProbeInfo wic_probe(ByteSource& source, const std::string& name);
RgbaImage wic_decode_full(ByteSource& source, const std::string& name);
RgbaImage wic_decode_scaled(ByteSource& source, const std::string& name, std::int32_t target,
                            RasterProbeInfo* probe_out, std::int32_t mode);
AlphaCropBox wic_scan_alpha_crop(ByteSource& source, const std::string& name,
                                 const RowScanProgress& progress = {});

}  // namespace ryn
