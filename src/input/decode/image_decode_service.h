#pragma once

// The one entry point for decoding, probing, scanning and writing plain raster images. PNG files
// (by extension) go to the libpng codec, every other raster file to the raster codec for JPEG,
// BMP and WebP. Stateless: every call may run on any thread, several at once.

#include <cstdint>
#include <string>
#include <vector>

#include "input/pdf/pdf_render_service.h"
#include "input/base/raster_image.h"

namespace ryn {

// A backend report: `available` first; the three other flags and `backend_kind` carry no
// meaning beyond the values each backend states.
struct DecodeBackendStatus {
  std::uint8_t available = 0;
  std::uint8_t flag1 = 0;
  std::uint8_t flag2 = 0;
  std::uint8_t flag3 = 0;
  std::string backend_id;
  std::string message;
  std::int32_t backend_kind = 0;
};

class ImageDecodeService {
 public:
  virtual ~ImageDecodeService() = default;
  virtual DecodeBackendStatus backend_info() const = 0;
  // The PDF render service's status as a backend report; never throws.
  virtual DecodeBackendStatus pdf_backend_status() const = 0;
  virtual RgbaImage decode(const std::string& path) const = 0;
  // target: short side (<= 0: none); probe_out (optional) receives the source's probe; mode 0
  // for previews, non-zero for the large budget (2: nearest neighbour where the codec scales).
  virtual RgbaImage decode_scaled(const std::string& path, std::int32_t target,
                                  RasterProbeInfo* probe_out, std::int32_t mode) const = 0;
  virtual RasterProbeInfo probe(const std::string& path) const = 0;
  virtual AlphaCropBox scan_alpha_crop(const std::string& path) const = 0;
  virtual bool write_png(const std::string& path, std::uint32_t width, std::uint32_t height,
                         float dpi, const std::vector<std::uint8_t>& pixels,
                         std::string* error) const = 0;
  // One PDF page through the process-wide PDF render service (its messages and failure memory).
  virtual PdfPageInfo probe_pdf(const std::string& path, std::uint32_t page, float dpi) const = 0;
  virtual PdfRenderResult render_pdf(const std::string& path, std::uint32_t page,
                                     float dpi) const = 0;
};

class WindowsImageDecodeService final : public ImageDecodeService {
 public:
  DecodeBackendStatus backend_info() const override;
  DecodeBackendStatus pdf_backend_status() const override;
  RgbaImage decode(const std::string& path) const override;
  RgbaImage decode_scaled(const std::string& path, std::int32_t target, RasterProbeInfo* probe_out,
                          std::int32_t mode) const override;
  RasterProbeInfo probe(const std::string& path) const override;
  AlphaCropBox scan_alpha_crop(const std::string& path) const override;
  bool write_png(const std::string& path, std::uint32_t width, std::uint32_t height, float dpi,
                 const std::vector<std::uint8_t>& pixels, std::string* error) const override;
  PdfPageInfo probe_pdf(const std::string& path, std::uint32_t page, float dpi) const override;
  PdfRenderResult render_pdf(const std::string& path, std::uint32_t page,
                             float dpi) const override;
};

// A PDF render status as a backend report: `available` from the renderer's availability, the
// other flags 0, id and message copied, the kind mapped 0 -> 0, 2 -> 4, 3 -> 5, others -> 3.
DecodeBackendStatus pdf_decode_backend_status(const PdfRenderStatus& status);

// The process-wide service, created on first use.
ImageDecodeService& default_image_decode_service();

// Dispatch by has_png_extension alone: PNG codec or raster codec.
RasterProbeInfo probe_raster_file(const std::string& path);
RgbaImage decode_raster_file(const std::string& path);
RgbaImage decode_raster_file_scaled(const std::string& path, std::int32_t target,
                                    RasterProbeInfo* probe_out, std::int32_t mode);
AlphaCropBox scan_raster_alpha_crop(const std::string& path, const RowScanProgress& progress = {});

}  // namespace ryn
