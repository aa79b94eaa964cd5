#pragma once

// Row-wise and rectangle-wise access to the pixels of one source file without holding the whole
// image (the low-memory road of the strip compositor, contour extraction and previews).
// `open_raster_source` picks the implementation by the reader of the extension's input format
// (input/base/input_formats.h):
//   tif, tiff              TIFF reader partial rows; full-image fallback after a native failure
//   png                    streaming libpng rows, a small row cache, re-open for backward reads
//   jpg, jpeg, bmp, webp   sequential rows of the JPEG/BMP/WebP codec; full-image fallback
//   pdf                    the page rendered at 300 dpi in bands of bounded size, each once
//   psd, psb               rows read from the file: raw planes by seeking, PackBits rows by the
//                          document's row table
// A source is not synchronised: one caller at a time. Reads never throw.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/loaded_image.h"
#include "input/base/raster_image.h"
#include "input/decode/image_loader.h"
#include "input/pdf/pdf_render_service.h"

namespace ryn {

// What a source reports about its image; filled like the loader fills LoadedImage.
struct RasterSourceMetadata {
  std::string path;
  std::string absolute_path;
  std::string file_name;
  std::string safe_name;
  ImageSourceKind kind = ImageSourceKind::None;
  std::int32_t page_index = 0;
  std::uint32_t page_count = 1;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  float dpi_x = 96.0f;
  float dpi_y = 96.0f;
  std::uint16_t channel_count = 0;  // bytes per pixel of every read
  std::uint8_t is_rgb = 0;
  std::uint8_t is_cmyk = 0;
  std::uint8_t is_gray = 0;
  std::uint8_t has_alpha = 0;
  std::uint8_t spot_inverted = 0;  // TIFF only: spot samples are re-inverted on read
  std::vector<ChannelInfo> channels;
  // What the reader found wrong with the source that still reads, in the operator's words
  // (pictures of a PDF page whose data ends early: pdf_short_picture_text).
  std::vector<std::string> warnings;
  // What the reader made of the source that the operator is told once per file, in the
  // operator's words (a PDF page's spot colour taken as the white ink: pdf_white_ink_spot_text).
  std::vector<std::string> notes;
};

struct RasterRegion {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct RasterSourceStats {
  std::uint64_t row_reads = 0;
  std::uint64_t region_reads = 0;
  std::uint64_t full_decodes = 0;
};

class RasterSource {
 public:
  virtual ~RasterSource() = default;
  virtual const RasterSourceMetadata& metadata() const = 0;
  // False for sources bound to the thread that made them; only shareable sources may sit in a
  // cache used by several callers (who still serialise their use).
  virtual bool is_shareable() const = 0;
  virtual bool uses_native_rows() const = 0;
  virtual bool has_full_image() const = 0;
  virtual std::string read_mode() const = 0;
  // Rows first_row .. first_row+row_count-1: row_count x width x channel_count bytes. False with
  // a reason in *error (when given) on failure.
  virtual bool read_rows(std::uint32_t first_row, std::uint32_t row_count,
                         std::vector<std::uint8_t>& out, std::string* error = nullptr) = 0;
  // region.height x region.width x channel_count bytes.
  virtual bool read_region(const RasterRegion& region, std::vector<std::uint8_t>& out,
                           std::string* error = nullptr) = 0;
  virtual RasterSourceStats stats() const = 0;
  // Bytes of pixels the source holds in memory now (a page rendered whole, a full-image
  // fallback); what a cache of open sources charges for it.
  virtual std::uint64_t held_bytes() const { return 0; }
  // For a caller that reads on down the image: a source that decodes rows strictly in order may
  // then decode the rows after each read on a helper thread, ready for the next read. Off by
  // default; sources that cannot do it ignore it.
  virtual void set_read_ahead(bool /*on*/) {}
  // For a caller that tells the operator how far a long read got: a source that decodes rows in
  // order reports, on the thread calling read_rows, how many of that call's rows are ready
  // (rows_done, rows) while it works through them. Empty: nobody listens. Sources that read
  // without decoding in order ignore it.
  virtual void set_read_progress(RowScanProgress /*progress*/) {}
};

// Throws "RasterSource: unsupported image extension: <path>" or the constructor's error.
std::shared_ptr<RasterSource> open_raster_source(const ImageSourceRef& source);
// A PDF page source rendering through the given service at dpi for the given use: the page in
// bands of at most 64 MiB of RGBA, each rendered once (the rows of a page of several bands wait
// in an unnamed temporary file). Throws "ImageLoader: failed to rasterize PDF '<path>': " and
// the renderer's words.
std::shared_ptr<RasterSource> open_pdf_raster_source(const std::string& path, std::uint32_t page,
                                                     PdfRenderService& service,
                                                     float dpi = kPdfLoadDpi,
                                                     PdfRenderUse use = PdfRenderUse::rip);

// Test seam: the RGBA bytes of one band of a PDF page rendered in bands (a page whose rows take
// more is rendered in bands); 0 restores the default, 64 MiB.
void set_pdf_band_bytes(std::uint64_t bytes);

// What open_raster_source will meet for the RIP before a pixel is read, found without drawing:
// a PDF page is checked band by band, as the page source renders it, against the RIP's limits
// (PdfRenderService::check_page), and refused in the words open_raster_source would give, the
// refusal remembered for it. Other sources are not looked at here. Cheap beside the RIP: the
// page's content is counted, never drawn.
void check_raster_source(const ImageSourceRef& source);
// The same for a PDF page rendered through the given service at dpi for the given use.
void check_pdf_raster_source(const std::string& path, std::uint32_t page,
                             PdfRenderService& service, float dpi = kPdfLoadDpi,
                             PdfRenderUse use = PdfRenderUse::rip);

// The formats of the raster codec (jpg, jpeg, bmp, webp): those of the thread-bound (not
// shareable) source.
bool is_wic_extension(std::string_view path);

}  // namespace ryn
