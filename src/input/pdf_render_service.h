#pragma once

// The PDF render service: one page of a PDF file to 8-bit RGBA, plus the spot-white planes the
// extractor finds on the same page. All rendering of the process goes through one instance
// (`pdf_render_service()`), which serialises the renderer itself. Callers: the image loader,
// the PDF raster source and the metadata probe.
//
// Until the renderer is built into this library the process-wide instance reports itself
// unavailable and every probe and render throws.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace ryn {

struct PdfRenderStatus {
  bool available = false;
  bool renderer_available = false;
  std::string backend = "pdfium";
  std::string message;
  std::int32_t backend_kind = 2;
};

struct PdfPageInfo {
  std::int32_t page_count = 0;
  std::uint32_t page_index = 0;
  std::uint32_t pixel_width = 0;
  std::uint32_t pixel_height = 0;
  float dpi_x = 0.0f;
  float dpi_y = 0.0f;
  float width_inches = 0.0f;
  float height_inches = 0.0f;
  bool spot_white_candidate = false;
};

struct PdfRenderResult {
  PdfPageInfo page;
  std::vector<std::uint8_t> pixels;               // pixel_width x pixel_height x 4, R G B A
  std::vector<std::uint8_t> spot_white_coverage;  // one byte per pixel or empty
  std::vector<std::uint8_t> process_alpha;        // one byte per pixel or empty
  std::vector<std::uint8_t> process_alpha_mask;   // one byte per pixel or empty
  bool has_transparency = false;
  bool spot_white_present = false;
  bool extraction_attempted = false;
  bool partial_parser = false;
  std::string extraction_status;
};

class PdfRenderService {
 public:
  virtual ~PdfRenderService() = default;
  virtual PdfRenderStatus status() = 0;
  virtual PdfPageInfo probe(const std::string& path, std::uint32_t page_index, float dpi) = 0;
  virtual PdfRenderResult render(const std::string& path, std::uint32_t page_index, float dpi) = 0;
};

inline constexpr const char* kPdfSpotWhiteDegradedToken = "PDF_SPOT_WHITE_DEGRADED_TO_RASTER_ALPHA";

// The warning the image loader attaches to a page that looked like it carried a white spot
// colour but gave no usable mask.
inline std::string pdf_spot_white_degraded_warning(const std::string& status) {
  return std::string(kPdfSpotWhiteDegradedToken) +
         ": PDF spot-white/prepress extraction is unsupported or ambiguous for this file. "
         "Processing as flat raster PDF using rendered alpha. This is not PDF separation "
         "extraction. Status: " +
         (status.empty() ? std::string("unknown") : status);
}

// Placeholder until the renderer exists: reports unavailable, fails every probe and render.
class UnavailablePdfRenderService final : public PdfRenderService {
 public:
  PdfRenderStatus status() override {
    PdfRenderStatus s;
    s.message =
        "PDF renderer: packaged PDFium runtime is required but unavailable: pdfium.dll is "
        "unavailable";
    return s;
  }
  PdfPageInfo probe(const std::string& path, std::uint32_t, float) override {
    throw std::runtime_error(
        "PdfRenderer(PDFium): PDFium is required but unavailable for probe '" + path +
        "': pdfium.dll is unavailable");
  }
  PdfRenderResult render(const std::string& path, std::uint32_t, float) override {
    throw std::runtime_error(
        "PdfRenderer(PDFium): PDFium is required but unavailable for render '" + path +
        "': pdfium.dll is unavailable");
  }
};

// The process-wide service, created on first use (thread-safe).
inline PdfRenderService& pdf_render_service() {
  static UnavailablePdfRenderService service;
  return service;
}

}  // namespace ryn
