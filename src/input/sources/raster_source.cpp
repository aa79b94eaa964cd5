/*
 * Validates requests for rows and rectangles of one image before an implementation sees them, and
 * picks the implementation that opens a path. A read enters through the base class, is counted,
 * checked against meta_ and only then handed to the virtual checked step. By default a region read
 * goes back through read_rows for whole rows and crops them. The helpers fill metadata that these
 * checks depend on, so width, height and channel_count must be set before the first read. Failed
 * reads return false with a text, while a path of unknown format makes opening throw.
 */
#include "input/sources/raster_source.h"

#include <cstring>
#include <stdexcept>
#include <utility>

#include "input/decode/image_loader.h"
#include "input/pdf/pdf_render_service.h"
#include "input/sources/raster_source_internal.h"
#include "input/base/source_paths.h"

namespace ryn {
namespace raster_source_detail {

bool read_failure(std::string* error, const std::string& text) {
  if (error != nullptr) *error = text;
  return false;
}

bool RasterSourceBase::read_rows(std::uint32_t first_row, std::uint32_t row_count,
                                 std::vector<std::uint8_t>& out, std::string* error) {
  // Counted before any check, so empty and refused requests show up in the statistics too.
  ++stats_.row_reads;
  if (error != nullptr) error->clear();
  // An empty request succeeds before the metadata and bounds are looked at, so even a first_row
  // past the end of the image is accepted here.
  if (row_count == 0) {
    out.clear();
    return true;
  }
  if (meta_.width == 0 || meta_.height == 0 || meta_.channel_count == 0) {
    return read_failure(error, "raster source has empty metadata");
  }
  // Subtracting instead of adding first_row and row_count avoids 32-bit wrap-around, and the first
  // test keeps the subtraction from going below zero. With height 100, first_row 90 and row_count
  // 20, the 10 rows left are fewer than 20 and the read is refused. A refusal leaves out as it
  // was.
  if (first_row >= meta_.height || meta_.height - first_row < row_count) {
    return read_failure(error, "requested row range is out of bounds");
  }
  return read_rows_checked(first_row, row_count, out, error);
}

bool RasterSourceBase::read_region(const RasterRegion& region, std::vector<std::uint8_t>& out,
                                   std::string* error) {
  ++stats_.region_reads;
  if (error != nullptr) error->clear();
  if (region.width == 0 || region.height == 0) {
    out.clear();
    return true;
  }
  if (meta_.width == 0 || meta_.height == 0 || meta_.channel_count == 0) {
    return read_failure(error, "raster source has empty metadata");
  }
  if (region.x >= meta_.width || region.y >= meta_.height ||
      meta_.width - region.x < region.width || meta_.height - region.y < region.height) {
    return read_failure(error, "requested region is out of bounds");
  }
  return read_region_checked(region, out, error);
}

bool RasterSourceBase::read_region_checked(const RasterRegion& region,
                                           std::vector<std::uint8_t>& out, std::string* error) {
  std::vector<std::uint8_t> rows;
  // Going through the public read_rows counts one region read as a row read as well. Full-width
  // rows are held for the crop, so a narrow but tall region still needs memory for region.height
  // whole rows.
  if (!read_rows(region.y, region.height, rows, error)) return false;
  crop_rows(rows, meta_.width, meta_.channel_count, region, out);
  return true;
}

bool RasterSourceBase::copy_rows_from(const std::vector<std::uint8_t>& image,
                                      std::uint32_t first_row, std::uint32_t row_count,
                                      std::vector<std::uint8_t>& out, std::string* error) const {
  const std::size_t stride = row_stride();
  const std::size_t begin = static_cast<std::size_t>(first_row) * stride;
  const std::size_t size = static_cast<std::size_t>(row_count) * stride;
  // Held images are checked against the metadata when they are taken; this keeps a copy inside
  // the buffer whatever happens.
  if (image.size() < begin || image.size() - begin < size) {
    return read_failure(error, "raster source pixel buffer is smaller than its metadata");
  }
  out.assign(image.begin() + static_cast<std::ptrdiff_t>(begin),
             image.begin() + static_cast<std::ptrdiff_t>(begin + size));
  return true;
}

// Checks nothing itself: the region must fit the row width, and rows must already start at
// region.y, which is why y is not used. rows and out must be different vectors, since out is
// resized before the copy. With 10 pixels of 4 channels per row, x 3 and width 2, row 1 is copied
// from byte 52 to byte 8, 8 bytes long.
void crop_rows(const std::vector<std::uint8_t>& rows, std::uint32_t row_width,
               std::uint16_t channel_count, const RasterRegion& region,
               std::vector<std::uint8_t>& out) {
  const std::size_t stride = static_cast<std::size_t>(row_width) * channel_count;
  const std::size_t out_stride = static_cast<std::size_t>(region.width) * channel_count;
  const std::size_t offset = static_cast<std::size_t>(region.x) * channel_count;
  out.resize(out_stride * region.height);
  for (std::uint32_t r = 0; r < region.height; ++r) {
    std::memcpy(out.data() + r * out_stride, rows.data() + r * stride + offset, out_stride);
  }
}

void fill_source_names(RasterSourceMetadata& meta, const std::string& path) {
  meta.path = path;
  meta.absolute_path = absolute_source_path(path);
  meta.file_name = source_file_name(path);
  meta.safe_name = safe_source_name(meta.file_name);
}

void fill_probed_raster_meta(RasterSourceMetadata& meta, const std::string& path,
                             const RasterProbeInfo& probe) {
  fill_source_names(meta, path);
  meta.kind = ImageSourceKind::Raster;
  meta.width = probe.width;
  meta.height = probe.height;
  meta.dpi_x = probe.dpi_x > 0.0f ? probe.dpi_x : 96.0f;
  // Relies on dpi_x having been settled just above: a probe of 150 by 0 gives 150 by 150, and 0 by
  // 0 gives 96 by 96.
  meta.dpi_y = probe.dpi_y > 0.0f ? probe.dpi_y : meta.dpi_x;
  // Four bytes per pixel hold even without alpha; has_alpha tells whether the picture really had
  // one.
  meta.channel_count = 4;
  meta.is_rgb = 1;
  meta.has_alpha = probe.has_alpha;
  meta.channels = rgb_channel_list(probe.has_alpha);
}

bool full_image_matches(const RasterSourceMetadata& meta, std::size_t bytes) {
  // Two 32-bit sizes times a 16-bit count can need 80 bits, so a 64-bit product could wrap and
  // match a wrong buffer size.
  const unsigned __int128 expected =
      static_cast<unsigned __int128>(meta.width) * meta.height * meta.channel_count;
  return bytes != 0 && expected == bytes;
}

}  // namespace raster_source_detail

bool is_wic_extension(std::string_view path) {
  const InputFormat* format = input_format_of_path(path);
  return format != nullptr && format->reader == InputReader::RasterCodec;
}

std::shared_ptr<RasterSource> open_pdf_raster_source(const std::string& path, std::uint32_t page,
                                                     PdfRenderService& service, float dpi,
                                                     PdfRenderUse use) {
  return raster_source_detail::make_pdf_raster_source(path, page, service, dpi, use);
}

void check_pdf_raster_source(const std::string& path, std::uint32_t page,
                             PdfRenderService& service, float dpi, PdfRenderUse use) {
  raster_source_detail::check_pdf_raster_source_bands(path, page, service, dpi, use);
}

void check_raster_source(const ImageSourceRef& source) {
  const InputFormat* format = input_format_of_path(source.path);
  // Unknown extensions pass silently here; open_raster_source is where they throw.
  if (format == nullptr || format->reader != InputReader::Pdf) return;
  // Service, resolution and use must stay equal to those of the Pdf case in open_raster_source, or
  // the check would judge a different rendering from the one opened.
  check_pdf_raster_source(source.path, source.page, pdf_render_service(), kPdfLoadDpi,
                          PdfRenderUse::rip);
}

std::shared_ptr<RasterSource> open_raster_source(const ImageSourceRef& source) {
  namespace d = raster_source_detail;
  const std::string& path = source.path;
  const InputFormat* format = input_format_of_path(path);
  if (format == nullptr) {
    throw std::runtime_error("RasterSource: unsupported image extension: " + path);
  }
  switch (format->reader) {
    case InputReader::Tiff:
      return d::make_tiff_raster_source(path);
    case InputReader::Png:
      return d::make_png_raster_source(path);
    case InputReader::RasterCodec:
      return d::make_wic_raster_source(path);
    case InputReader::Pdf:
      return d::make_pdf_raster_source(path, source.page, pdf_render_service(), kPdfLoadDpi,
                                       PdfRenderUse::rip);
    case InputReader::Photoshop:
      return d::make_photoshop_raster_source(path);
  }
  // Reached only when the format's reader has no case above.
  throw std::runtime_error("RasterSource: unsupported image extension: " + path);
}

}  // namespace ryn
