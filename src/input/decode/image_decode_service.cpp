/*
 * Routes image calls to the codec or renderer that handles them. Free functions choose between the
 * PNG codec and the raster codec, and the service methods forward to those functions, to the
 * process-wide PDF render service or to the PNG writer. The service object holds no state, and
 * nothing is caught here, so a codec's exception reaches the caller unchanged.
 */
#include "input/decode/image_decode_service.h"

#include "input/codecs/png_codec.h"
#include "input/base/source_paths.h"
#include "input/codecs/wic_codec.h"

namespace ryn {

// The extension decides only which codec is asked first. PNG content under another extension still
// works, because the raster codec looks at the content; a file with a PNG extension goes to the
// PNG codec and is not retried elsewhere.
RasterProbeInfo probe_raster_file(const std::string& path) {
  return has_png_extension(path) ? probe_png_metadata(path) : wic_probe(path);
}

RgbaImage decode_raster_file(const std::string& path) {
  return has_png_extension(path) ? decode_png_rgba(path) : wic_decode_full(path);
}

RgbaImage decode_raster_file_scaled(const std::string& path, std::int32_t target,
                                    RasterProbeInfo* probe_out, std::int32_t mode) {
  return has_png_extension(path) ? decode_png_scaled(path, target, probe_out, mode)
                                 : wic_decode_scaled(path, target, probe_out, mode);
}

AlphaCropBox scan_raster_alpha_crop(const std::string& path, const RowScanProgress& progress) {
  return has_png_extension(path) ? scan_png_alpha_crop(path, progress) : wic_scan_alpha_crop(path, progress);
}

// A fixed report: no codec is asked, so it is the same on every call.
DecodeBackendStatus WindowsImageDecodeService::backend_info() const {
  DecodeBackendStatus status;
  status.available = 1;
  status.flag1 = 0;
  status.flag2 = 1;
  status.flag3 = 1;
  status.backend_id = "shared-libpng-windows-wic";
  status.message =
      "PNG decode/probe/write uses the shared libpng path; JPEG, BMP, and WebP remain on the "
      "libjpeg-turbo, libwebp and built-in BMP raster fallback.";
  status.backend_kind = 2;
  return status;
}

DecodeBackendStatus pdf_decode_backend_status(const PdfRenderStatus& status) {
  DecodeBackendStatus out;
  out.available = status.renderer_available ? 1 : 0;
  out.backend_id = status.backend;
  out.message = status.message;
  // The kinds are renumbered, not copied: an incoming 2 leaves as 4, while a 2 in a report is what
  // backend_info gives for the raster path. An incoming 1 falls to the default with any unknown
  // kind.
  switch (status.backend_kind) {
    case 0:
      out.backend_kind = 0;
      break;
    case 2:
      out.backend_kind = 4;
      break;
    case 3:
      out.backend_kind = 5;
      break;
    default:
      out.backend_kind = 3;
      break;
  }
  return out;
}

DecodeBackendStatus WindowsImageDecodeService::pdf_backend_status() const {
  return pdf_decode_backend_status(pdf_render_service().status());
}

PdfPageInfo WindowsImageDecodeService::probe_pdf(const std::string& path, std::uint32_t page,
                                                 float dpi) const {
  return pdf_render_service().probe(path, page, dpi);
}

PdfRenderResult WindowsImageDecodeService::render_pdf(const std::string& path,
                                                       std::uint32_t page, float dpi) const {
  return pdf_render_service().render(path, page, dpi);
}

RgbaImage WindowsImageDecodeService::decode(const std::string& path) const {
  return decode_raster_file(path);
}

RgbaImage WindowsImageDecodeService::decode_scaled(const std::string& path, std::int32_t target,
                                                   RasterProbeInfo* probe_out,
                                                   std::int32_t mode) const {
  return decode_raster_file_scaled(path, target, probe_out, mode);
}

RasterProbeInfo WindowsImageDecodeService::probe(const std::string& path) const {
  return probe_raster_file(path);
}

// Passes no progress callback; a caller that wants one uses scan_raster_alpha_crop.
AlphaCropBox WindowsImageDecodeService::scan_alpha_crop(const std::string& path) const {
  return scan_raster_alpha_crop(path);
}

bool WindowsImageDecodeService::write_png(const std::string& path, std::uint32_t width,
                                          std::uint32_t height, float dpi,
                                          const std::vector<std::uint8_t>& pixels,
                                          std::string* error) const {
  return write_png_file(path, width, height, dpi, pixels, error);
}

// A function-local static, so C++ guarantees one construction even when several threads make the
// first call together. The caller gets a reference and does not own the object.
ImageDecodeService& default_image_decode_service() {
  static WindowsImageDecodeService service;
  return service;
}

}  // namespace ryn
