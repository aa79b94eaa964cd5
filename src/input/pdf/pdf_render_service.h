#pragma once

// The PDF render service: one page of a PDF file to 8-bit straight RGBA with a transparent
// background, plus the spot-white planes the extractor finds on the same page. All rendering of
// the process goes through one instance (`pdf_render_service()`), which serialises the renderer
// itself. Callers: the image loader, the PDF raster source and the metadata probe.
//
// The renderer is Poppler (Splash output with its separate alpha plane); no renderer type
// appears in this header. Failure texts keep the product's established "PdfRenderer(PDFium): "
// prefix and error wording, which callers and logs match on.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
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
  // Never throws for an unavailable renderer.
  virtual PdfRenderStatus status() = 0;
  // Throw std::runtime_error (or pass other std::exception types through) on failure.
  virtual PdfPageInfo probe(const std::string& path, std::uint32_t page_index, float dpi) = 0;
  virtual PdfRenderResult render(const std::string& path, std::uint32_t page_index, float dpi) = 0;
};

// The service of the process: checks each request, remembers failed file states for the life of
// the process, and runs all renderer work under one mutex.
class DefaultPdfRenderService final : public PdfRenderService {
 public:
  PdfRenderStatus status() override;
  PdfPageInfo probe(const std::string& path, std::uint32_t page_index, float dpi) override;
  PdfRenderResult render(const std::string& path, std::uint32_t page_index, float dpi) override;
};

// The process-wide service, created on first use (thread-safe).
PdfRenderService& pdf_render_service();

// For a program that is ending: the page render running stops at its next look at the time
// (within milliseconds) and fails, and every later render and probe fails at once. Cannot be
// undone.
void cancel_pdf_renders();

// One state of a file: canonical path "|" size "|" last write time in 100 ns ticks since
// 1601-01-01 (0 and 0 when the file cannot be inspected).
std::string pdf_file_key(const std::string& path);

// Text of a renderer error code: 0 "success", 1 "unknown error", 2 "file access error",
// 3 "file format error", 4 "password required or incorrect password", 5 "security error",
// 6 "page error", otherwise "error N".
std::string pdfium_error_text(long code);

// Pixels of one page side: round(dpi x points / 72) half away from zero, at least 1. Throws the
// render service's messages for a side that is not positive and finite or too large.
std::uint32_t pdf_pixels_for_points(double points, float dpi, const char* side);

inline constexpr const char* kPdfSpotWhiteDegradedToken = "PDF_SPOT_WHITE_DEGRADED_TO_RASTER_ALPHA";

// The warning the image loader attaches to a page that looked like it carried a white spot
// colour but gave no usable mask.
std::string pdf_spot_white_degraded_warning(const std::string& status);

// A service whose renderer is missing: status says why, every probe and render throws. Used
// where no renderer may be touched and to exercise the callers' "renderer unavailable" paths.
class UnavailablePdfRenderService final : public PdfRenderService {
 public:
  explicit UnavailablePdfRenderService(std::string load_error = "pdfium.dll is unavailable")
      : load_error_(std::move(load_error)) {}
  PdfRenderStatus status() override;
  PdfPageInfo probe(const std::string& path, std::uint32_t page_index, float dpi) override;
  PdfRenderResult render(const std::string& path, std::uint32_t page_index, float dpi) override;

 private:
  std::string load_error_;
};

}  // namespace ryn
