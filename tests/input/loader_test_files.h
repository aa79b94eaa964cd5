#pragma once

// Source files of every format the loader reads, written at test time (our PNG and TIFF writers,
// ImageMagick for JPEG, BMP, WebP, interlaced PNG and PSD/PSB), and a PDF render service whose
// answer a test sets.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "input/pdf/pdf_render_service.h"
#include "input/test_util.h"

namespace qelvo_test {

// A pattern with varied colour in every row and column; alpha varies when asked for, else 255.
std::vector<std::uint8_t> pattern_rgba(std::uint32_t width, std::uint32_t height, bool alpha);

// Writes an RGBA PNG of the pattern (no pHYs chunk).
void write_pattern_png(const std::string& path, std::uint32_t width, std::uint32_t height,
                       bool alpha);

// Runs ImageMagick's convert with the arguments; false when it is missing or fails.
bool magick(const std::vector<std::string>& args);

struct FormatFile {
  std::string label;
  std::string path;  // empty when the tool that makes it is missing
};

// One file per format and layout, width x height: png, png_interlaced, jpg, bmp, webp,
// tif_stripped, tif_tiled, tif_cmyk_spot, tif_gray_alpha, psd, psb.
std::vector<FormatFile> write_format_files(const TempDir& dir, std::uint32_t width,
                                           std::uint32_t height);

// Tag 37724 of a 6 x 4 RGB TIFF holding one normal, opaque 3 x 2 layer at left 2, top 1 (raw
// channel data, big-endian), and the RGBA canvas it restores to.
std::vector<std::uint8_t> photoshop_layer_tag();
std::vector<std::uint8_t> photoshop_layer_canvas();

// Answers render() with `result` (and probe() with its page info); counts the calls.
class FakePdfRenderService final : public ryn::PdfRenderService {
 public:
  ryn::PdfRenderResult result;
  std::atomic<int> renders{0};
  std::atomic<int> probes{0};

  ryn::PdfRenderStatus status() override;
  ryn::PdfPageInfo probe(const std::string& path, std::uint32_t page, float dpi) override;
  ryn::PdfRenderResult render(const std::string& path, std::uint32_t page, float dpi) override;
};

// An RGBA page of the pattern with the given planes left empty.
ryn::PdfRenderResult pattern_pdf_page(std::uint32_t width, std::uint32_t height);

}  // namespace qelvo_test
