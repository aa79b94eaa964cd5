#include "input/pdf/pdf_poppler_renderer.h"

#include <GlobalParams.h>
#include <PDFDoc.h>
#include <Page.h>
#include <SplashOutputDev.h>
#include <Stream.h>
#include <splash/SplashBitmap.h>
#include <splash/SplashTypes.h>

#include <cmath>
#include <memory>
#include <stdexcept>

#include "input/pdf/pdf_spot_white.h"

namespace ryn::pdf_detail {
namespace {

constexpr std::uint64_t kMaxPixelCount = 4611686018427387903ULL;  // 2^62 - 1
constexpr std::uint64_t kMaxRgbaBytes = 1073741824ULL;            // 1 GiB

[[noreturn]] void fail(const std::string& text) { throw std::runtime_error(text); }

[[noreturn]] void fail_renderer(const std::string& what, long code) {
  fail("PdfRenderer(Poppler): " + what + ": " + pdfium_error_text(code));
}

// Poppler's document error codes in the renderer error codes the messages use.
long error_code_of(int poppler_code) {
  switch (poppler_code) {
    case errNone:
      return 0;
    case errOpenFile:
    case errFileIO:
      return 2;
    case errBadCatalog:
    case errDamaged:
      return 3;
    case errEncrypted:
      return 4;
    case errPermission:
      return 5;
    case errBadPageNum:
      return 6;
    default:
      return 1;
  }
}

// Poppler reports syntax problems of damaged files through a process-wide callback; the
// service reports its own failures, so these are dropped.
void quiet_errors(ErrorCategory, Goffset, const char*) {}

struct OpenPage {
  std::unique_ptr<PDFDoc> doc;
  Page* page = nullptr;
  PdfPageInfo info;
  double width_points = 0.0;  // as displayed (after the page's rotation)
  double height_points = 0.0;
};

// The document reads straight from the caller's bytes, which outlive it.
OpenPage open_page(const std::string& path, std::string_view bytes, std::uint32_t page_index,
                   float dpi) {
  if (bytes.empty()) fail("PdfRenderer(Poppler): PDF file is empty: " + path);
  OpenPage open;
  auto* stream =
      new MemStream(bytes.data(), 0, static_cast<Goffset>(bytes.size()), Object(objNull));
  open.doc = std::make_unique<PDFDoc>(stream);
  if (!open.doc->isOk()) {
    fail_renderer("failed to load PDF '" + path + "'", error_code_of(open.doc->getErrorCode()));
  }
  const int count = open.doc->getNumPages();
  if (count < 1) fail("PdfRenderer(Poppler): PDF has no pages: " + path);
  if (page_index >= static_cast<std::uint32_t>(count)) {
    fail("PdfRenderer(Poppler): page index " + std::to_string(page_index) + " is out of range for " +
         std::to_string(count) + " page PDF: " + path);
  }
  open.page = open.doc->getPage(static_cast<int>(page_index) + 1);
  if (open.page == nullptr || !open.page->isOk()) {
    fail_renderer("failed to load page " + std::to_string(page_index), 6);
  }
  double w = open.page->getCropWidth();
  double h = open.page->getCropHeight();
  const int rotate = open.page->getRotate();
  if (rotate == 90 || rotate == 270) std::swap(w, h);
  open.width_points = w;
  open.height_points = h;

  PdfPageInfo& info = open.info;
  info.page_count = count;
  info.page_index = page_index;
  info.pixel_width = pdf_pixels_for_points(w, dpi, "width");
  info.pixel_height = pdf_pixels_for_points(h, dpi, "height");
  info.dpi_x = dpi;
  info.dpi_y = dpi;
  info.width_inches = static_cast<float>(w / 72.0);
  info.height_inches = static_cast<float>(h / 72.0);
  info.spot_white_candidate = pdf_bytes_have_spot_white_candidate(bytes);
  return open;
}

void check_buffer_caps(const PdfPageInfo& info) {
  const std::uint64_t pixels =
      static_cast<std::uint64_t>(info.pixel_width) * static_cast<std::uint64_t>(info.pixel_height);
  if (pixels > kMaxPixelCount) fail("PdfRenderer: PDF render buffer size overflow");
  if (pixels * 4 > kMaxRgbaBytes) {
    fail(
        "PdfRenderer: requested PDF render exceeds 1 GiB RGBA buffer; lower DPI or render a "
        "smaller page");
  }
}

}  // namespace

const PdfRendererRuntime& pdf_renderer_runtime() {
  static const PdfRendererRuntime runtime = [] {
    PdfRendererRuntime r;
    if (!globalParams) globalParams = std::make_unique<GlobalParams>();
    setErrorCallback(quiet_errors);
    r.available = true;
    r.load_error.clear();
    return r;
  }();
  return runtime;
}

PdfPageInfo poppler_probe_page(const std::string& path, std::string_view bytes,
                               std::uint32_t page_index, float dpi) {
  OpenPage open = open_page(path, bytes, page_index, dpi);
  check_buffer_caps(open.info);
  return open.info;
}

PdfRenderResult poppler_render_page(const std::string& path, std::string_view bytes,
                                    std::uint32_t page_index, float dpi) {
  OpenPage open = open_page(path, bytes, page_index, dpi);
  check_buffer_caps(open.info);
  PdfRenderResult result;
  result.page = open.info;
  const std::uint32_t w = open.info.pixel_width;
  const std::uint32_t h = open.info.pixel_height;
  result.pixels.assign(static_cast<std::size_t>(w) * h * 4, 0);
  {
    // Splash keeps colour and coverage apart: colour in RGB8 rows, alpha in its own plane,
    // cleared to 0 before drawing, so untouched pixels stay transparent; its colours are not
    // premultiplied. The resolution is chosen per axis so that the page fills exactly w x h.
    // Without a paper colour Splash keeps its alpha channel instead of filling the page.
    SplashOutputDev out(splashModeRGB8, 4, false, nullptr, true);
    out.setFontAntialias(true);
    out.setVectorAntialias(true);
    out.startDoc(open.doc.get());
    const double hdpi = w * 72.0 / open.width_points;
    const double vdpi = h * 72.0 / open.height_points;
    open.doc->displayPageSlice(&out, static_cast<int>(page_index) + 1, hdpi, vdpi, 0, false, true,
                               false, 0, 0, static_cast<int>(w), static_cast<int>(h));
    SplashBitmap* bitmap = out.getBitmap();
    if (bitmap == nullptr || bitmap->getDataPtr() == nullptr || bitmap->getAlphaPtr() == nullptr) {
      fail_renderer("failed to create BGRA bitmap", 1);
    }
    const std::uint32_t bw =
        std::min<std::uint32_t>(w, static_cast<std::uint32_t>(bitmap->getWidth()));
    const std::uint32_t bh =
        std::min<std::uint32_t>(h, static_cast<std::uint32_t>(bitmap->getHeight()));
    const auto row_size = static_cast<std::size_t>(bitmap->getRowSize());
    const auto alpha_row = static_cast<std::size_t>(bitmap->getAlphaRowSize());
    const unsigned char* data = bitmap->getDataPtr();
    const unsigned char* alpha = bitmap->getAlphaPtr();
    for (std::uint32_t y = 0; y < bh; ++y) {
      const unsigned char* src = data + y * row_size;
      const unsigned char* a = alpha + y * alpha_row;
      std::uint8_t* dst = result.pixels.data() + static_cast<std::size_t>(y) * w * 4;
      for (std::uint32_t x = 0; x < bw; ++x, dst += 4) {
        if (a[x] == 0) continue;  // nothing painted: (0, 0, 0, 0)
        dst[0] = src[3 * x];
        dst[1] = src[3 * x + 1];
        dst[2] = src[3 * x + 2];
        dst[3] = a[x];
      }
    }
  }
  for (std::size_t i = 3; i < result.pixels.size(); i += 4) {
    if (result.pixels[i] != 255) {
      result.has_transparency = true;
      break;
    }
  }
  PdfSpotWhiteExtraction extraction = extract_pdf_spot_white_from_bytes(bytes, page_index, w, h);
  result.spot_white_coverage = std::move(extraction.spot_white_coverage);
  result.process_alpha = std::move(extraction.process_alpha);
  result.process_alpha_mask = std::move(extraction.process_alpha_mask);
  result.extraction_attempted = extraction.extraction_attempted;
  result.partial_parser = extraction.partial_parser;
  result.extraction_status = std::move(extraction.status);
  result.spot_white_present = !result.spot_white_coverage.empty();
  return result;
}

}  // namespace ryn::pdf_detail
