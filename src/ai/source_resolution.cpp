/*
 * Settles which resolution a source image counts as having and finds the rectangle of its visible
 * content. compute_source_content_bounds picks a scan by file format; the scans written here feed
 * visible pixels to a BoxTracker, whose result is empty both for no content and for content
 * touching all four edges, so neither case leads to a crop. TIFF and Photoshop rows are read in
 * bands of about 16 MiB to bound memory, while a PDF page is measured on its small preview and the
 * box scaled up. Nothing is kept between calls.
 */
#include "ai/source_resolution.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "core/loaded_image.h"
#include "input/decode/image_decode_service.h"
#include "input/base/input_formats.h"
#include "input/base/raster_image.h"
#include "input/base/source_paths.h"
#include "input/codecs/tiff_reader.h"
#include "input/pdf/pdf_render_service.h"
#include "input/sources/raster_source.h"

namespace ryn::ai {
namespace {

bool positive_finite(float v) { return std::isfinite(v) && v > 0.0f; }

// Tracks the box of content pixels; the whole image counts as none.
struct BoxTracker {
  // The minimums start at the largest value and the maximums at 0, so the first add sets all four;
  // `any` keeps result from turning these start values into a box.
  std::uint32_t min_x = UINT32_MAX, min_y = UINT32_MAX, max_x = 0, max_y = 0;
  bool any = false;
  void add(std::uint32_t x, std::uint32_t y) {
    any = true;
    min_x = std::min(min_x, x);
    max_x = std::max(max_x, x);
    min_y = std::min(min_y, y);
    max_y = std::max(max_y, y);
  }
  ContentBounds result(std::uint32_t width, std::uint32_t height) const {
    if (!any) return {};
    if (min_x == 0 && min_y == 0 && max_x + 1 >= width && max_y + 1 >= height) return {};
    // Both maximums are inclusive, hence the + 1: columns 3 to 7 give x = 3 and width 5.
    return {min_x, min_y, max_x - min_x + 1, max_y - min_y + 1};
  }
};

// The box of the pixels whose alpha is not 0, read from the source a band of rows at a time (as
// loaded_image_alpha_bounds finds it in the whole image).
ContentBounds raster_source_alpha_bounds(RasterSource& source, const std::string& path,
                                         const RowScanProgress& progress) {
  const RasterSourceMetadata& meta = source.metadata();
  int alpha = -1;
  for (const ChannelInfo& channel : meta.channels) {
    if (channel.role == channel_role::kAlpha && alpha < 0) alpha = static_cast<int>(channel.index);
  }
  // `alpha` becomes a byte offset inside each pixel, so an index outside the channel count must
  // stop here. Together the tests also keep row_bytes, a divisor below, from being 0.
  if (meta.width == 0 || meta.height == 0 || alpha < 0 || alpha >= meta.channel_count) return {};
  const std::uint64_t row_bytes = std::uint64_t{meta.width} * meta.channel_count;
  // As many whole rows as fit in 16 MiB, at least one and at most the image height. A row of 4000
  // pixels with 4 channels takes 16000 bytes, so a band holds 1048 rows. A row longer than 16 MiB
  // still gets a band of one; with a band of 0 the loop would not advance.
  const auto band = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(meta.height, std::max<std::uint64_t>(1, 16777216u / row_bytes)));
  BoxTracker box;
  std::vector<std::uint8_t> rows;
  for (std::uint32_t y0 = 0; y0 < meta.height; y0 += band) {
    const std::uint32_t n = std::min(band, meta.height - y0);
    std::string error;
    if (!source.read_rows(y0, n, rows, &error))
      throw std::runtime_error("ImageLoader: failed to read '" + path + "': " + error);
    for (std::uint32_t r = 0; r < n; ++r) {
      const std::uint8_t* row = rows.data() + row_bytes * r;
      for (std::uint32_t x = 0; x < meta.width; ++x) {
        if (row[std::size_t{x} * meta.channel_count + static_cast<std::size_t>(alpha)] != 0)
          box.add(x, y0 + r);
      }
    }
    if (progress) progress(y0 + n, meta.height);
  }
  return box.result(meta.width, meta.height);
}

}  // namespace

int reference_dpi_for(float dpi) { return dpi > 350.0f ? 600 : 300; }

int reference_dpi_for(const std::vector<float>& dpis) {
  for (const float d : dpis) {
    if (d > 350.0f) return 600;
  }
  return 300;
}

// NaN fails each > 0 test, so it counts as a missing value.
float max_positive_dpi(float a, float b, float fallback) {
  const bool pa = a > 0.0f, pb = b > 0.0f;
  if (pa && pb) return std::max(a, b);
  if (pa) return a;
  if (pb) return b;
  return fallback > 0.0f ? fallback : 300.0f;
}

bool processed_source_ready(bool processing_needed, bool processed_available, bool crop_wanted, bool crop_known) {
  if (!processing_needed) return true;
  return processed_available && (!crop_wanted || crop_known);
}

float normalize_effective_dpi(float value, float reference) {
  const float fallback = positive_finite(reference) ? reference : 300.0f;
  if (!positive_finite(value)) return fallback;
  // This comes before the rounding so that a fractional reference wins over a near integer: with
  // reference 300.4, a value of 300 gives 300.4. With reference 300, 299.6 gives 300, 150.004
  // gives 150 and 150.3 stays as it is.
  if (std::fabs(value - fallback) <= 0.5f) return fallback;
  const float rounded = std::round(value);
  if (std::fabs(value - rounded) <= 0.01f) return rounded;
  return value;
}

ContentBounds scan_tiff_alpha_bounds(const ImageSourceRef& source, const RowScanProgress& progress) {
  TiffReader reader;
  reader.open(source.path);
  const RasterMeta meta = reader.meta();
  if (meta.width == 0 || meta.height == 0 || meta.samples_per_pixel == 0) return {};
  int white = -1;
  int alpha = -1;
  for (const ChannelInfo& channel : meta.channels) {
    // The index later serves as a sample's offset within its pixel, so a channel beyond the stored
    // samples is skipped.
    if (channel.index >= meta.samples_per_pixel) continue;
    if (channel.role == channel_role::kWhite && white < 0) white = channel.index;
    if (channel.role == channel_role::kAlpha && alpha < 0) alpha = channel.index;
  }
  // White is preferred when both channels exist, and the choice flips the content test below: 255
  // is empty in White, 0 is empty in Alpha.
  const bool use_white = white >= 0;
  const int channel = use_white ? white : alpha;
  if (channel < 0) return {};
  const std::uint64_t row_bytes = static_cast<std::uint64_t>(meta.width) * meta.samples_per_pixel;
  if (row_bytes == 0) throw std::runtime_error("TIFF alpha crop scan: row size overflow");
  const std::uint32_t band = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(meta.height, std::max<std::uint64_t>(1, 16777216u / row_bytes)));
  BoxTracker box;
  for (std::uint32_t y0 = 0; y0 < meta.height; y0 += band) {
    const std::uint32_t rows = std::min(band, meta.height - y0);
    const std::vector<std::uint8_t> data = reader.read_rows(y0, rows);
    // The row pointers below are computed from row_bytes, so a short band must stop the scan
    // before they run past the data.
    if (data.size() < row_bytes * rows) {
      throw std::runtime_error("TIFF alpha crop scan: decoded row band is truncated");
    }
    for (std::uint32_t r = 0; r < rows; ++r) {
      const std::uint8_t* row = data.data() + row_bytes * r;
      for (std::uint32_t x = 0; x < meta.width; ++x) {
        const std::uint8_t v = row[static_cast<std::size_t>(x) * meta.samples_per_pixel +
                                   static_cast<std::size_t>(channel)];
        if (use_white ? v != 255 : v != 0) box.add(x, y0 + r);
      }
    }
    if (progress) progress(y0 + rows, meta.height);
  }
  return box.result(meta.width, meta.height);
}

ContentBounds loaded_image_alpha_bounds(const LoadedImage& image) {
  const std::uint32_t width = image.width;
  const std::uint32_t height = image.height;
  const std::size_t channels = image.channel_count;
  if (width == 0 || height == 0 || channels == 0) return {};
  const int alpha = find_channel_with_role(image, channel_role::kAlpha);
  if (alpha < 0) return {};
  // The search gives a position in the channel list; the sample's offset within a pixel is that
  // entry's own index, which may differ.
  const std::size_t index = image.channels[static_cast<std::size_t>(alpha)].index;
  const std::size_t pixels = static_cast<std::size_t>(width) * height;
  if (index >= channels || image.pixels.size() < pixels * channels) return {};
  BoxTracker box;
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint8_t* row = image.pixels.data() + static_cast<std::size_t>(y) * width * channels;
    for (std::uint32_t x = 0; x < width; ++x) {
      if (row[x * channels + index] != 0) box.add(x, y);
    }
  }
  return box.result(width, height);
}

// A PDF page's content box, found on the page as its previews render it (pdf_preview_dpi, under
// the preview's limits: the print resolution would cost a whole page render for a box, and the
// page's thumbnail and detail preview share this render) and widened to the print resolution's
// pixels by one preview pixel on each side, so that content too thin to show in the preview is
// never cut.
ContentBounds pdf_content_bounds(const ImageSourceRef& source) {
  PdfRenderService& service = pdf_render_service();
  constexpr float kProbeDpi = 72.0f;  // only the size in inches is used
  const PdfPageInfo page = service.probe(source.path, source.page, kProbeDpi);
  // The page size at print resolution, from inches at 72 points each; the box found in the preview
  // is converted to these pixels at the end.
  const std::uint64_t width = pdf_pixels_for_points(page.width_inches * 72.0, kPdfLoadDpi, "width");
  const std::uint64_t height =
      pdf_pixels_for_points(page.height_inches * 72.0, kPdfLoadDpi, "height");
  const auto raster = open_pdf_raster_source(
      source.path, source.page, service, pdf_preview_dpi(page, kPdfLoadDpi), PdfRenderUse::preview);
  const RasterSourceMetadata& meta = raster->metadata();
  int alpha = -1;
  for (const ChannelInfo& channel : meta.channels) {
    if (channel.role == channel_role::kAlpha) alpha = static_cast<int>(channel.index);
  }
  if (alpha < 0 || alpha >= meta.channel_count) return {};
  std::vector<std::uint8_t> rows;
  std::string error;
  if (!raster->read_rows(0, meta.height, rows, &error)) {
    throw std::runtime_error("ImageLoader: failed to rasterize PDF '" + source.path + "': " + error);
  }
  BoxTracker box;
  for (std::uint32_t y = 0; y < meta.height; ++y) {
    const std::uint8_t* row = rows.data() + std::size_t{y} * meta.width * meta.channel_count;
    for (std::uint32_t x = 0; x < meta.width; ++x) {
      if (row[std::size_t{x} * meta.channel_count + alpha] != 0) box.add(x, y);
    }
  }
  const ContentBounds found = box.result(meta.width, meta.height);
  // A zero width covers both an empty page and one whose content fills the preview. With equal
  // widths the box is returned without scaling or widening.
  if (found.width == 0 || meta.width == width) return found;
  // Maps a run of preview pixels to print pixels, adding one preview pixel on each side and
  // rounding the start down and the end up. With 100 shown for 400 printed, a start of 10 and a
  // count of 20 run from 9 * 4 = 36 to 31 * 4 = 124, so the result is {36, 88}. The start stops at
  // 0 and the end at the print size.
  const auto widened = [](std::uint64_t lo, std::uint64_t count, std::uint64_t shown,
                          std::uint64_t print) {
    const std::uint64_t first = lo == 0 ? 0 : (lo - 1) * print / shown;
    const std::uint64_t end = std::min(print, ((lo + count + 1) * print + shown - 1) / shown);
    return std::pair<std::uint32_t, std::uint32_t>(static_cast<std::uint32_t>(first),
                                                   static_cast<std::uint32_t>(end - first));
  };
  const auto [x, w] = widened(found.x, found.width, meta.width, width);
  const auto [y, h] = widened(found.y, found.height, meta.height, height);
  // Widening can push a box that just missed the edges out to the full page, which again counts as
  // no crop.
  if (x == 0 && y == 0 && w >= width && h >= height) return {};
  return {x, y, w, h};
}

ContentBounds compute_source_content_bounds(const ImageSourceRef& source,
                                            const RowScanProgress& progress) {
  // An unrecognised file name gives None, which matches no branch and ends in the whole-image
  // load.
  const InputFormat* format = input_format_of_file_name(source.path);
  const ImageSourceKind kind = format != nullptr ? format->kind : ImageSourceKind::None;
  if (kind == ImageSourceKind::Tiff) return scan_tiff_alpha_bounds(source, progress);
  if (kind == ImageSourceKind::Raster) {
    const AlphaCropBox box = scan_raster_alpha_crop(source.path, progress);
    ContentBounds out;
    if (box.width == 0 || box.height == 0) return out;
    return {box.x, box.y, box.width, box.height};
  }
  if (kind == ImageSourceKind::Pdf) return pdf_content_bounds(source);
  // A Photoshop document may be gigabytes: its rows are read a band at a time.
  if (kind == ImageSourceKind::Photoshop)
    return raster_source_alpha_bounds(*open_raster_source(source), source.path, progress);
  return loaded_image_alpha_bounds(load_image(source));
}

}  // namespace ryn::ai
