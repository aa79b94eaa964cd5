// The render budget of a PDF page from memory: the count of the content a page can draw, and a
// render of page 1 at a small resolution under a small budget. Whatever the content asks, the
// budget's own bookkeeping (saved states, transparency groups, soft masks, forms and patterns
// skipped once the page is refused) must keep the renderer's stacks whole, and a refusal must
// name the page.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "input/pdf/pdf_poppler_renderer.h"

namespace {

constexpr float kDpi = 18.0f;
constexpr std::uint64_t kMaxPixels = 1000000;  // larger pages are only counted, to keep runs short

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace pd = ryn::pdf_detail;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto counted = pd::poppler_page_content_bytes(bytes, 0, 1 << 20);
  if (counted && *counted > (1u << 20) + 1) __builtin_trap();

  pd::PdfRenderBudget budget;
  budget.cpu_seconds = 2;
  budget.cpu_seconds_per_megapixel = 0;
  budget.content_bytes = 1 << 20;
  budget.state_depth = 64;
  budget.rasters_per_page = 2;
  budget.raster_bytes_floor = 16 << 20;
  budget.pattern_tiles_floor = 1 << 16;
  budget.type3_glyphs_floor = 1 << 12;
  budget.image_pixels_drawn_floor = 1 << 24;
  budget.image_pixel_floor = 1 << 20;
  try {
    const ryn::PdfPageInfo info = pd::poppler_probe_page("fuzz.pdf", bytes, 0, kDpi);
    if (static_cast<std::uint64_t>(info.pixel_width) * info.pixel_height > kMaxPixels) return 0;
    const ryn::PdfRenderResult result = pd::poppler_render_page("fuzz.pdf", bytes, 0, kDpi, budget);
    if (result.pixels.size() !=
        static_cast<std::size_t>(info.pixel_width) * info.pixel_height * 4) {
      __builtin_trap();
    }
  } catch (const std::runtime_error& e) {
    const std::string text = e.what();
    if (text.find(" is refused: ") != std::string::npos &&
        text.rfind("PdfRenderer(Poppler): PDF page 1 is refused: ", 0) != 0) {
      __builtin_trap();
    }
  }
  return 0;
}
