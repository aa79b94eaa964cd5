#pragma once

// The Poppler side of the PDF render service (private to this folder). Callers hold the
// service's renderer mutex around every call; no Poppler type appears here.

#include <cstdint>
#include <string>
#include <string_view>

#include "input/pdf/pdf_render_service.h"

namespace ryn::pdf_detail {

struct PdfRendererRuntime {
  bool available = false;
  std::string load_error = "pdfium.dll is unavailable";
};

// Initialises the renderer once per process (thread-safe) and reports whether it is usable.
const PdfRendererRuntime& pdf_renderer_runtime();

// Page count, size and candidate flag of one page of the document held in bytes.
PdfPageInfo poppler_probe_page(const std::string& path, std::string_view bytes,
                               std::uint32_t page_index, float dpi);
// The page as straight RGBA on a transparent background, plus the spot-white extraction over
// the same bytes.
PdfRenderResult poppler_render_page(const std::string& path, std::string_view bytes,
                                    std::uint32_t page_index, float dpi);

}  // namespace ryn::pdf_detail
