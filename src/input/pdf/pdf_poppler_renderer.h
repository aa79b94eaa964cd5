#pragma once

// The Poppler side of the PDF render service (private to this folder). Callers hold the
// service's renderer mutex around every call; no Poppler type appears here.

#include <cstdint>
#include <optional>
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

// What one page render may cost. A page over any of these is refused, in words that name the
// page and the limit, before its pixels are used: a small file can otherwise claim hours of
// work or gigabytes (an image of 100,000 x 100,000 pixels in a few bytes, a gigabyte of content
// compressed to a megabyte, graphics states saved without end).
struct PdfRenderBudget {
  // Processor time of the rendering thread, checked by Poppler between content operators.
  // Processor time rather than wall time: a busy machine must not turn real artwork away.
  double cpu_seconds = 60.0;
  // Decompressed bytes of every content stream the page can draw: its own contents, and the
  // forms, tiling patterns, Type 3 glyphs, soft-mask groups and annotation appearances its
  // resources reach. Counted before drawing, since Poppler reads content with no operator
  // between (blanks, comments) without ever asking whether to stop.
  std::uint64_t content_bytes = 268435456;  // 256 MiB
  // Graphics states saved and not yet restored (q without Q). Each level holds a copy of the
  // state and of the clip; real artwork stays far below this.
  int state_depth = 1024;
  // Pixels of one image (and of its mask) for every pixel of the rendered page: an image with
  // more pixels than the page can show is read whole and scaled down, so its cost must stay in
  // proportion to the page. 16 allows a full-page image at four times the render resolution.
  std::uint64_t image_pixels_per_page_pixel = 16;
  // Transparency groups and soft masks draw into a raster of their own until they are
  // composited; nested ones are all held at once. Their rasters may hold at most this many
  // times the page's own raster (eight nested groups the size of the page).
  std::uint64_t group_rasters_per_page = 8;
  // An image of up to this many pixels is always drawn, however small the page (a camera
  // photograph placed on a label): the largest page the renderer draws, 16384 x 16384.
  std::uint64_t image_pixel_floor = 268435456;
};

// The most pixels one image may have on a page of page_pixels rendered pixels.
std::uint64_t pdf_image_pixel_limit(const PdfRenderBudget& budget, std::uint64_t page_pixels);

// Page count, size and candidate flag of one page of the document held in bytes.
PdfPageInfo poppler_probe_page(const std::string& path, std::string_view bytes,
                               std::uint32_t page_index, float dpi);
// The page as straight RGBA on a transparent background, plus the spot-white extraction over
// the same bytes. A page over the budget throws std::runtime_error naming the page and limit.
PdfRenderResult poppler_render_page(const std::string& path, std::string_view bytes,
                                    std::uint32_t page_index, float dpi,
                                    const PdfRenderBudget& budget = PdfRenderBudget{});

// The content-size check of a render on its own: the decompressed bytes of every content
// stream the page can draw, counted up to limit. Empty when the document or page cannot be
// opened; otherwise the count, which is limit + 1 once the page holds more than limit.
std::optional<std::uint64_t> poppler_page_content_bytes(std::string_view bytes,
                                                        std::uint32_t page_index,
                                                        std::uint64_t limit);

}  // namespace ryn::pdf_detail
