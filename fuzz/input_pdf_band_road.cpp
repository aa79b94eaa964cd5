// The PDF band road from memory: page 1 rendered whole at a low resolution (its pictures read
// reduced, in blocks of several samples a pixel) and then in three bands of one open document at
// twice that resolution (each band reading the part of a picture it shows, the picture's stream
// kept from one band to the next), under a small budget. Whatever the content and however its
// pictures' data end, every render has exactly its rows, and a refusal names the page.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "input/pdf/pdf_poppler_renderer.h"

namespace {

namespace pd = ryn::pdf_detail;

constexpr float kWholeDpi = 9.0f;
constexpr float kBandDpi = 18.0f;
constexpr std::uint64_t kMaxPixels = 1000000;  // larger pages are only measured, to keep runs short

pd::PdfRenderBudget small_budget() {
  pd::PdfRenderBudget budget;
  budget.cpu_seconds = 2;
  budget.cpu_seconds_per_megapixel = 0;
  budget.cpu_seconds_per_picture_megapixel = 0.05;
  budget.content_bytes = 1 << 20;
  budget.state_depth = 64;
  budget.rasters_per_page = 2;
  budget.raster_bytes_floor = 16 << 20;
  budget.pattern_tiles_floor = 1 << 16;
  budget.type3_glyphs_floor = 1 << 12;
  budget.image_pixels_drawn_floor = 1 << 24;
  budget.image_pixel_floor = 1 << 22;
  return budget;
}

// A refusal names page 1; anything else the renderer throws is its own words.
void check_refusal(const std::runtime_error& e) {
  const std::string text = e.what();
  if (text.find(" is refused: ") != std::string::npos &&
      text.rfind("PdfRenderer(Poppler): PDF page 1 is refused: ", 0) != 0) {
    __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const pd::PdfRenderBudget budget = small_budget();
  try {
    const ryn::PdfPageInfo whole_info = pd::poppler_probe_page("fuzz.pdf", bytes, 0, kWholeDpi);
    if (std::uint64_t{whole_info.pixel_width} * whole_info.pixel_height > kMaxPixels) return 0;
    const ryn::PdfRenderResult whole =
        pd::poppler_render_page("fuzz.pdf", bytes, 0, kWholeDpi, budget);
    if (whole.pixels.size() !=
        std::size_t{whole.page.pixel_width} * whole.page.pixel_height * 4) {
      __builtin_trap();
    }
  } catch (const std::runtime_error& e) {
    check_refusal(e);
  }
  try {
    const std::unique_ptr<pd::PopplerDocument> doc = pd::PopplerDocument::open("fuzz.pdf", bytes);
    const ryn::PdfPageInfo info = pd::poppler_page_geometry(*doc, 0, kBandDpi);
    const std::uint64_t pixels = std::uint64_t{info.pixel_width} * info.pixel_height;
    if (pixels > kMaxPixels || info.pixel_height < 3) return 0;
    const std::uint32_t band_rows = (info.pixel_height + 2) / 3;
    for (std::uint32_t first = 0; first < info.pixel_height; first += band_rows) {
      const ryn::PdfRenderResult band =
          pd::poppler_render_page(*doc, 0, kBandDpi, budget, nullptr, {first, band_rows});
      const std::uint64_t rows = std::min(band_rows, info.pixel_height - first);
      if (band.pixels.size() != info.pixel_width * rows * 4 ||
          band.page.pixel_height != info.pixel_height) {
        __builtin_trap();
      }
    }
  } catch (const std::runtime_error& e) {
    check_refusal(e);
  }
  return 0;
}
