/*
 * Turns a page of a raster or PDF file into a small premultiplied preview image, and shrinks
 * finished previews further. Opening comes first; the open source is then sampled in bands of rows
 * into a straight RGBA buffer. Transparency is measured on that buffer before its pixels are
 * packed into premultiplied words. Failures of opening, reading or size checks come back as error
 * text in the returned record. The reduction at the end works only on the finished words and needs
 * no source.
 */
#include "runtime/previews/raster_preview.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "input/base/source_paths.h"
#include "input/pdf/pdf_render_service.h"
#include "input/sources/raster_source.h"
#include "runtime/core/preparation_selection.h"
#include "runtime/core/preview_pixels.h"

namespace ryn::gui::runtime {
namespace {

using Clock = std::chrono::steady_clock;

// Elapsed time on the steady clock, cut down to whole milliseconds; changes to the system time do
// not disturb it.
std::int64_t ms_since(Clock::time_point from) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - from).count();
}

constexpr std::uint64_t kBandBytes = 16777216;  // 16 MiB per row read

// The source row (or column) that target index i samples: floor((i + 0.5) * source / target).
std::uint32_t sample_index(std::uint64_t i, std::uint64_t source, std::uint64_t target) {
  // Doubling both sides keeps the half-pixel centre in whole numbers. With 10 source rows and 4
  // target rows, indexes 0 to 3 give 10/8, 30/8, 50/8 and 70/8, so rows 1, 3, 6 and 8.
  const std::uint64_t v = ((2 * i + 1) * source) / (2 * target);
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(v, source - 1));
}

// Samples the source into the RGBA target, reading bands of rows (at most kBandBytes each) that
// hold the rows the target samples; the error of a failed read.
std::optional<std::string> sample_source_rows(RasterSource& source,
                                              const RasterSourceMetadata& meta,
                                              std::uint32_t tw, std::uint32_t th,
                                              std::uint64_t row_bytes, std::uint32_t band_rows,
                                              std::vector<std::uint8_t>& rgba,
                                              RasterPreviewReadStats& read_stats,
                                              std::size_t printed_spots) {
  const std::uint64_t channels = meta.channel_count;
  // The column choice is the same for every row, so it is worked out once here rather than for
  // each pixel.
  std::vector<std::uint32_t> columns(tw);
  for (std::uint32_t j = 0; j < tw; ++j) columns[j] = sample_index(j, meta.width, tw);

  std::vector<std::uint8_t> band;
  std::uint32_t i = 0;
  while (i < th) {
    const std::uint32_t y0 = sample_index(i, meta.height, th);
    // Last source row, inclusive, that this band may reach; the min stops it at the picture's end.
    // With 10 rows, 4 target rows and band_rows 4, the first band starts at row 1 and may reach
    // row 4. It takes target rows 0 and 1 (source rows 1 and 3), and the next band starts at row
    // 6.
    const std::uint32_t band_end = y0 + std::min(meta.height - y0, band_rows) - 1;
    std::uint32_t last = i;
    while (last + 1 < th && sample_index(last + 1, meta.height, th) <= band_end) ++last;
    const std::uint32_t y_last = sample_index(last, meta.height, th);
    // Reads only as far as the last row sampled, not to band_end: in the example above 3 rows (1
    // to 3) instead of 4.
    const std::uint32_t rows = y_last - y0 + 1;
    std::string error;
    band.clear();
    // Counted before the read, so a failed read still shows up as a band, while rows_read grows
    // only after a full one.
    ++read_stats.bands;
    if (!source.read_rows(y0, rows, band, &error)) {
      return error.empty() ? std::string("raster row read failed") : error;
    }
    // The loop below indexes into the band without further checks, so a short delivery has to stop
    // here.
    if (band.size() < static_cast<std::uint64_t>(rows) * row_bytes) {
      return std::string("raster row payload is truncated");
    }
    read_stats.rows_read += rows;
    read_stats.max_band_bytes =
        std::max<std::uint64_t>(read_stats.max_band_bytes, std::uint64_t{rows} * row_bytes);
    for (std::uint32_t t = i; t <= last; ++t) {
      const std::uint32_t sy = sample_index(t, meta.height, th);
      const std::uint8_t* src_row = band.data() + static_cast<std::size_t>(sy - y0) * row_bytes;
      std::uint8_t* dst = rgba.data() + static_cast<std::size_t>(t) * tw * 4;
      for (std::uint32_t j = 0; j < tw; ++j) {
        convert_source_pixel_to_preview(meta, src_row + columns[j] * channels, dst + j * 4,
                                        printed_spots);
      }
    }
    // last is never below i, so each turn finishes at least one target row and the loop ends.
    i = last + 1;
  }
  return std::nullopt;
}

// Whether the picture has transparency, how much of it is soft, and the content rectangle in
// source pixels.
void note_alpha_coverage(const RasterSourceMetadata& meta, const std::vector<std::uint8_t>& rgba,
                         std::uint32_t tw, std::uint32_t th, RuntimeFileThumbnail& out) {
  // Works on the sampled target pixels, not on the full source, so the shares and the rectangle
  // are as fine as the preview is.
  const AlphaCoverage alpha = analyze_alpha_coverage(
      rgba.data(), rgba.size(), static_cast<std::int32_t>(tw), static_cast<std::int32_t>(th));
  bool alpha_role = false;
  for (const ChannelInfo& channel : meta.channels) {
    if (channel.role == channel_role::kAlpha) alpha_role = true;
  }
  // Any one sign is enough: the source's own flag, a channel with the alpha role, or transparency
  // found in the sampled pixels.
  out.has_alpha = meta.has_alpha != 0 || alpha_role || alpha.has_transparency;
  // For a PDF only has_alpha is set; the partial-alpha values and the content rectangle keep their
  // defaults.
  if (meta.kind != ImageSourceKind::Pdf) {
    out.has_partial_alpha = alpha.has_soft_alpha;
    out.partial_alpha_percent = alpha.soft_alpha_percent;
    if (alpha.width > 0 && alpha.height > 0) {
      // Target rectangle to source pixels: start rounded down, end rounded up, clipped.
      const auto to_source = [](std::uint64_t v, std::uint64_t source, std::uint64_t target,
                                bool up) {
        const std::uint64_t scaled = v * source;
        const std::uint64_t r = up ? (scaled + target - 1) / target : scaled / target;
        return static_cast<std::uint32_t>(std::min(r, source));
      };
      // Rounding outwards keeps a partly covered edge inside. With 1000 source and 300 target
      // columns, a content start of 10 and width of 51 give 10000/300 = 33 and 61000/300 rounded
      // up = 204, so a width of 171.
      const std::uint32_t x0 =
          to_source(static_cast<std::uint64_t>(alpha.x), meta.width, tw, false);
      const std::uint32_t y0 =
          to_source(static_cast<std::uint64_t>(alpha.y), meta.height, th, false);
      const std::uint32_t x1 =
          to_source(static_cast<std::uint64_t>(alpha.x + alpha.width), meta.width, tw, true);
      const std::uint32_t y1 =
          to_source(static_cast<std::uint64_t>(alpha.y + alpha.height), meta.height, th, true);
      if (x1 > x0 && y1 > y0) out.content_rect = {x0, y0, x1 - x0, y1 - y0};
    }
  }
}

}  // namespace

// Opens the page and hands the source to render_raster_preview_from_source. A failed open does not
// throw: the source stays null, the callee reports its general error, and the reader's text is
// appended to it.
RuntimeFileThumbnail render_raster_preview(const std::string& path, std::int32_t page,
                                           std::int32_t max_short_side, std::uint64_t max_pixels,
                                           std::int32_t max_long_side, std::string label,
                                           const PreviewTelemetryWriter& telemetry,
                                           RasterPreviewReadStats* stats,
                                           PdfPreviewSize pdf_size, std::size_t printed_spots) {
  std::shared_ptr<RasterSource> source;
  std::string open_error;
  bool withheld = false;
  // A negative page number is treated as the first page.
  const auto page_index = static_cast<std::uint32_t>(std::max(0, page));
  try {
    if (pdf_size == PdfPreviewSize::shown && is_pdf_path(path)) {
      // Every preview of the page renders it at the one preview resolution (the service renders
      // it once for all of them); each samples the size it shows from that.
      constexpr float kProbeDpi = 72.0f;  // any resolution: only the size in inches is used
      const PdfPageInfo info = pdf_render_service().probe(path, page_index, kProbeDpi);
      source = open_pdf_raster_source(path, page_index, pdf_render_service(),
                                      pdf_preview_dpi(info, kPdfLoadDpi), PdfRenderUse::preview);
    } else {
      source = open_raster_source({path, page_index});
    }
  } catch (const PdfPageWithheldError& ex) {
    source.reset();
    open_error = ex.what();
    // Set only in this handler, so the caller can tell a withheld page from any other open
    // failure.
    withheld = true;
  } catch (const std::exception& ex) {
    source.reset();
    open_error = ex.what();
  }
  RuntimeFileThumbnail out = render_raster_preview_from_source(
      source, path, max_short_side, max_pixels, max_long_side, std::move(label), telemetry, stats,
      printed_spots);
  // The reader's own words (a refused PDF page names the page and the limit) reach the row
  // and the log line.
  if (!source && !open_error.empty()) out.error += ": " + open_error;
  // Set after the call because the callee builds a fresh record and knows nothing of the withheld
  // page.
  out.withheld = withheld;
  return out;
}

// Samples an already open source into a preview. The checks run in order: source, metadata, target
// size, memory, row size; each failure returns at once with its error text. An empty label becomes
// "preview" in the messages and telemetry.
RuntimeFileThumbnail render_raster_preview_from_source(
    const std::shared_ptr<RasterSource>& source, const std::string& path,
    std::int32_t max_short_side, std::uint64_t max_pixels, std::int32_t max_long_side,
    std::string label, const PreviewTelemetryWriter& telemetry, RasterPreviewReadStats* stats,
    std::size_t printed_spots) {
  RuntimeFileThumbnail out;
  if (label.empty()) label = "preview";
  const Clock::time_point start = Clock::now();
  if (!source) {
    out.error = "cannot open raster source";
    return out;
  }
  const std::int64_t open_ms = ms_since(start);
  const RasterSourceMetadata& meta = source->metadata();
  if (meta.width == 0 || meta.height == 0 || meta.channel_count == 0) {
    out.error = "invalid raster source metadata";
    return out;
  }
  // Width and height come back packed in one 64-bit value, which the two helpers below take apart.
  const std::uint64_t fitted =
      fit_preview_size(meta.width, meta.height, max_short_side, max_pixels, max_long_side);
  const std::uint32_t tw = packed_preview_width(fitted);
  const std::uint32_t th = packed_preview_height(fitted);
  if (tw < 1 || th < 1) {
    out.error = "invalid " + label + " target dimensions";
    return out;
  }
  const std::uint64_t target_pixels = static_cast<std::uint64_t>(tw) * th;
  // The pixel limit keeps target_pixels * 4 from overflowing 64 bits. The side limits keep tw * 4
  // and th within the signed 32-bit stride and height of the image.
  if (target_pixels == 0 || target_pixels > (std::uint64_t{1} << 62) - 1 || tw > 0x7FFFFFFFu / 4 ||
      th > 0x7FFFFFFFu) {
    out.error = label + " target is too large";
    return out;
  }
  std::vector<std::uint8_t> rgba;
  try {
    rgba.assign(target_pixels * 4, 0);
  } catch (const std::bad_alloc&) {
    out.error = label + " target is too large";
    return out;
  }

  const std::uint64_t channels = meta.channel_count;
  // One byte per channel with no padding between rows; the band offsets in sample_source_rows rely
  // on this.
  const std::uint64_t row_bytes = channels * meta.width;
  if (row_bytes == 0) {
    out.error = "raster row payload is empty";
    return out;
  }
  // At 4 channels and 6000 columns a row is 24000 bytes, so a band holds 16777216 / 24000 = 699
  // rows. A row larger than the band limit still gets 1: with 0, band_end would wrap around at
  // source row 0 and the whole picture would count as one band.
  const std::uint32_t band_rows = static_cast<std::uint32_t>(
      std::max<std::uint64_t>(1, std::min<std::uint64_t>(meta.height, kBandBytes / row_bytes)));

  RasterPreviewReadStats read_stats;
  if (std::optional<std::string> error =
          sample_source_rows(*source, meta, tw, th, row_bytes, band_rows, rgba, read_stats,
                             printed_spots)) {
    out.error = std::move(*error);
    // The counts gathered up to the failure are handed out as well.
    if (stats != nullptr) *stats = read_stats;
    return out;
  }
  if (stats != nullptr) *stats = read_stats;
  const std::int64_t read_sample_ms = ms_since(start) - open_ms;

  // Needs the straight RGBA bytes, so it reads rgba and not the premultiplied words made below.
  note_alpha_coverage(meta, rgba, tw, th, out);

  auto words = std::make_shared<std::vector<std::uint32_t>>();
  try {
    words->resize(target_pixels);
  } catch (const std::bad_alloc&) {
    // A null pointer stands for failed allocation and is turned into the error just below.
    words.reset();
  }
  if (!words || words->empty()) {
    out.error = "cannot create BGRA " + label + " surface";
    return out;
  }
  for (std::uint64_t p = 0; p < target_pixels; ++p) {
    const std::uint8_t* px = rgba.data() + p * 4;
    (*words)[p] = qtui::premultiplied_argb_word({px[0], px[1], px[2], px[3]});
  }
  out.image.width = static_cast<std::int32_t>(tw);
  out.image.height = static_cast<std::int32_t>(th);
  out.image.stride = static_cast<std::int32_t>(tw * 4);
  out.image.pixel_format = "ui-preview-bgra";
  out.image.shared_pixels = std::move(words);
  // The path named by the source wins; the caller's path is used only when that is empty.
  out.image.source_path = meta.path.empty() ? path : meta.path;
  out.image.page_index = static_cast<std::uint32_t>(std::max(0, meta.page_index));
  out.image.page_count = static_cast<std::int32_t>(std::max<std::uint32_t>(1, meta.page_count));
  out.target_width = tw;
  out.target_height = th;
  // Judged last, once size, stride and pixels are all in place.
  out.ok = out.image.is_valid();
  if (!out.ok) out.error = label + " image surface is invalid";
  out.warnings = meta.warnings;
  out.notes = meta.notes;

  const std::int64_t total_ms = ms_since(start);
  // The remainder after reading: alpha measurement, premultiplying and filling in the image.
  const std::int64_t convert_ms = total_ms - open_ms - read_sample_ms;
  // Only slow or heavily banded previews are reported, and only when a writer was given.
  if (telemetry && (total_ms >= 150 || read_sample_ms >= 75 || read_stats.bands > 16)) {
    const RasterSourceStats source_stats = source->stats();
    telemetry("event=preview_decode_breakdown label=" + label +
              " total_ms=" + std::to_string(total_ms) + " open_ms=" + std::to_string(open_ms) +
              " read_sample_ms=" + std::to_string(read_sample_ms) + " convert_ms=" +
              std::to_string(convert_ms) + " bands=" + std::to_string(read_stats.bands) +
              " row_reads=" + std::to_string(source_stats.row_reads) +
              " full_decodes=" + std::to_string(source_stats.full_decodes) + " native_rows=" +
              (source->uses_native_rows() ? "1" : "0") + " source=" + std::to_string(meta.width) +
              "x" + std::to_string(meta.height) + " target=" + std::to_string(tw) + "x" +
              std::to_string(th) + " file=" + file_name_utf8(path));
  }
  return out;
}

// Shrinks by averaging blocks of pixels until the longer side is max_side. An invalid image or a
// limit below 1 gives an empty image; one that already fits comes back unchanged, never enlarged.
qtui::PreviewImage reduce_preview_image(const qtui::PreviewImage& image, std::int32_t max_side) {
  if (!image.is_valid() || max_side < 1) return {};
  const std::int64_t width = image.width;
  const std::int64_t height = image.height;
  const std::int64_t longer = std::max(width, height);
  if (longer <= max_side) return image;
  // Rounds to the nearest pixel: 3000 x 2000 with limit 1000 gives 1000 x 667. The minimum of 1
  // saves very thin pictures, as 5000 x 2 would otherwise get a height of 0.
  const auto tw = std::max<std::int64_t>(1, (width * max_side + longer / 2) / longer);
  const auto th = std::max<std::int64_t>(1, (height * max_side + longer / 2) / longer);
  const std::vector<std::uint32_t>& words = image.pixel_words();
  // Rows are stepped by the stride in words, not by the width, since the input's rows may be
  // longer than its visible pixels.
  const std::int64_t row_words = image.stride / 4;
  auto out = std::make_shared<std::vector<std::uint32_t>>(static_cast<std::size_t>(tw * th));
  for (std::int64_t ty = 0; ty < th; ++ty) {
    // Each block ends where the next begins, so no source row is skipped or counted twice: 5 rows
    // to 2 give rows 0-1 and 2-4. The max keeps at least one row, so the division by n below
    // cannot be by zero.
    const std::int64_t y0 = ty * height / th;
    const std::int64_t y1 = std::max(y0 + 1, (ty + 1) * height / th);
    for (std::int64_t tx = 0; tx < tw; ++tx) {
      const std::int64_t x0 = tx * width / tw;
      const std::int64_t x1 = std::max(x0 + 1, (tx + 1) * width / tw);
      // One sum per byte of the word. Averaging premultiplied values weights colour by its alpha,
      // so transparent pixels do not tint the edges.
      std::uint64_t sum[4] = {0, 0, 0, 0};
      for (std::int64_t y = y0; y < y1; ++y) {
        const std::uint32_t* row = words.data() + y * row_words;
        for (std::int64_t x = x0; x < x1; ++x) {
          const std::uint32_t w = row[x];
          for (int c = 0; c < 4; ++c) sum[c] += (w >> (8 * c)) & 0xFFu;
        }
      }
      const auto n = static_cast<std::uint64_t>((y1 - y0) * (x1 - x0));
      std::uint32_t word = 0;
      // Adding n / 2 rounds to nearest: four bytes summing to 43 give (43 + 2) / 4 = 11.
      for (int c = 0; c < 4; ++c) word |= static_cast<std::uint32_t>((sum[c] + n / 2) / n) << (8 * c);
      (*out)[static_cast<std::size_t>(ty * tw + tx)] = word;
    }
  }
  // The copy carries over the source path, page and format; its own pixels are cleared so that
  // only the new shared words remain.
  qtui::PreviewImage reduced = image;
  reduced.pixels.clear();
  reduced.shared_pixels = std::move(out);
  reduced.width = static_cast<std::int32_t>(tw);
  reduced.height = static_cast<std::int32_t>(th);
  reduced.stride = static_cast<std::int32_t>(tw * 4);
  // Resolution shrinks with the pixels, so the print size stays: 3000 pixels at 300 DPI and 1000
  // at 100 DPI are both 10 inches.
  reduced.dpi_x = image.dpi_x * static_cast<double>(tw) / static_cast<double>(width);
  reduced.dpi_y = image.dpi_y * static_cast<double>(th) / static_cast<double>(height);
  return reduced;
}

}  // namespace ryn::gui::runtime
