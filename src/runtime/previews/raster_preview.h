#pragma once

// A bounded preview of one source page: the page is read through its raster source in bands of
// at most 16 MiB, sampled nearest-neighbour at pixel centres (only the rows the target needs),
// and turned into premultiplied BGRA words. Thumbnails, detail previews and the export preview
// all come from here. Any thread; one call owns its source.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "nesting/preview_sheet.h"
#include "runtime/core/file_preview_meta.h"

namespace ryn {
class RasterSource;
}

namespace ryn::gui::runtime {

// The result of render_raster_preview.
struct RuntimeFileThumbnail {
  qtui::PreviewImage image;
  std::uint32_t target_width = 0;
  std::uint32_t target_height = 0;
  bool has_alpha = false;
  bool has_partial_alpha = false;
  float partial_alpha_percent = 0.0f;
  PixelRect content_rect;  // in source pixels; all 0 when unknown
  bool ok = false;
  std::string error;
  // Not ok because the PDF page was withheld from its preview (PdfPageWithheldError): refused
  // by the preview's limits, or its renderer stopped from outside. The page may still be ripped.
  bool withheld = false;
  // What the source's reader found wrong that still reads (RasterSourceMetadata::warnings).
  std::vector<std::string> warnings;
  // What the reader made of the source, told once per file (RasterSourceMetadata::notes).
  std::vector<std::string> notes;
};

// One line for the runtime performance log ("event=..." and its keys); empty: no log.
using PreviewTelemetryWriter = std::function<void(const std::string& line)>;

// What a render read, for the decode breakdown line and for tests.
struct RasterPreviewReadStats {
  std::uint64_t bands = 0;
  std::uint64_t rows_read = 0;
  std::uint64_t max_band_bytes = 0;
};

// The preview raster of a page: the limits a row's picture is read at, and the picture a preview
// sheet item draws when the previews' image pool has room for it (preview_rasters.h).
inline constexpr std::int32_t kPreviewRasterShortSide = 512;
inline constexpr std::uint64_t kPreviewRasterMaxPixels = 2000000;
inline constexpr std::int32_t kPreviewRasterLongSide = 2048;
// A row's thumbnail, the picture the row keeps for as long as it is listed: at most this many
// pixels on its longer side. The list's largest card picture is 54 px square, drawn at a device
// pixel ratio of up to 2 (108 px); the nest and RIP-output preview sheets draw the same picture,
// a sheet of many items at about this size per item.
inline constexpr std::int32_t kRowThumbnailSide = 108;
inline constexpr std::int32_t kDetailShortSide = 4096;
inline constexpr std::uint64_t kDetailMaxPixels = 64000000;
inline constexpr std::int32_t kDetailLongSide = 16384;

// How a PDF page is rendered for a preview: at the preview resolution (pdf_preview_dpi, at most
// kPdfPreviewMaxPixels, under the preview's small limits, so that no preview of a page of any
// size takes long or holds much; the page's previews share one render), or at the print
// resolution (the processed sources and the export preview, which
// stand for the printed pixels) in bands under the RIP's limits.
enum class PdfPreviewSize { shown, print };

// Opens {path, page} with open_raster_source and renders it. Failures come back as `ok` false
// with the error texts "cannot open raster source" (followed by ": " and the reader's reason
// when the source could not be opened), "invalid raster source metadata",
// "invalid <label> target dimensions", "<label> target is too large", "raster row payload is
// empty", the source's read error (else "raster row read failed"), "raster row payload is
// truncated", "cannot create BGRA <label> surface" and "<label> image surface is invalid".
// An empty label reads as "preview". Of a picture's spot channels only the first
// `printed_spots` are drawn in their colours, the ones the printer prints; the others are drawn
// as the film has them, not at all (convert_source_pixel_to_preview).
RuntimeFileThumbnail render_raster_preview(const std::string& path, std::int32_t page,
                                           std::int32_t max_short_side, std::uint64_t max_pixels,
                                           std::int32_t max_long_side, std::string label = {},
                                           const PreviewTelemetryWriter& telemetry = {},
                                           RasterPreviewReadStats* stats = nullptr,
                                           PdfPreviewSize pdf_size = PdfPreviewSize::shown,
                                           std::size_t printed_spots = 0);

// The picture reduced to at most `max_side` pixels on its longer side (the aspect kept, each side
// at least 1), every target pixel the mean of the premultiplied source pixels it covers; a
// picture that already fits comes back as it is (sharing its pixels), an invalid one or a
// max_side below 1 as an empty picture. The path, page and format values are kept.
qtui::PreviewImage reduce_preview_image(const qtui::PreviewImage& image, std::int32_t max_side);

// The same over a source already opened (null: "cannot open raster source").
RuntimeFileThumbnail render_raster_preview_from_source(
    const std::shared_ptr<RasterSource>& source, const std::string& path,
    std::int32_t max_short_side, std::uint64_t max_pixels, std::int32_t max_long_side,
    std::string label = {}, const PreviewTelemetryWriter& telemetry = {},
    RasterPreviewReadStats* stats = nullptr, std::size_t printed_spots = 0);

}  // namespace ryn::gui::runtime
