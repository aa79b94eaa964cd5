#pragma once

// Shared part of the raster-source implementations: the common checks of every read, the crop of
// a region out of whole rows, and the constructors the factory calls. Private to this folder.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "input/base/raster_image.h"
#include "input/base/raster_meta.h"
#include "input/sources/raster_source.h"

namespace ryn {
class TiffReader;
}

namespace ryn::raster_source_detail {

// Sets *error (when given) and returns false: the shape of every failed read.
bool read_failure(std::string* error, const std::string& text);

// Runs the checks every source shares (counters, empty requests, bounds) and hands the rest to
// the implementation.
class RasterSourceBase : public RasterSource {
 public:
  const RasterSourceMetadata& metadata() const override { return meta_; }
  RasterSourceStats stats() const override { return stats_; }
  bool read_rows(std::uint32_t first_row, std::uint32_t row_count, std::vector<std::uint8_t>& out,
                 std::string* error) final;
  bool read_region(const RasterRegion& region, std::vector<std::uint8_t>& out,
                   std::string* error) final;

 protected:
  std::size_t row_stride() const {
    return static_cast<std::size_t>(meta_.width) * meta_.channel_count;
  }
  // The request is in bounds and not empty.
  virtual bool read_rows_checked(std::uint32_t first_row, std::uint32_t row_count,
                                 std::vector<std::uint8_t>& out, std::string* error) = 0;
  // Default: the region's rows through read_rows (counted), cropped.
  virtual bool read_region_checked(const RasterRegion& region, std::vector<std::uint8_t>& out,
                                   std::string* error);
  // Copies rows of a held whole image (width x height x channel_count bytes).
  bool copy_rows_from(const std::vector<std::uint8_t>& image, std::uint32_t first_row,
                      std::uint32_t row_count, std::vector<std::uint8_t>& out,
                      std::string* error) const;

  RasterSourceMetadata meta_;
  RasterSourceStats stats_;
};

// Columns x .. x+width-1 of `rows` (region.height whole rows) into `out`.
void crop_rows(const std::vector<std::uint8_t>& rows, std::uint32_t row_width,
               std::uint16_t channel_count, const RasterRegion& region,
               std::vector<std::uint8_t>& out);

// Names filled like the loader's.
void fill_source_names(RasterSourceMetadata& meta, const std::string& path);

// Names and geometry of a decoded-raster source (PNG and the codec formats) from its probe. Rows
// are always delivered as RGBA; a missing resolution reads as 96 dpi, a missing y as x.
void fill_probed_raster_meta(RasterSourceMetadata& meta, const std::string& path,
                             const RasterProbeInfo& probe);

// A full-image fallback must hold exactly width x height x channel_count bytes; anything else
// means the file changed after the source was opened.
bool full_image_matches(const RasterSourceMetadata& meta, std::size_t bytes);

// The TIFF source's whole-image decode after a native read fails; empty means the open reader's
// own read_image(). Tests put a loader here that decodes a file of another size.
using TiffFullLoader = std::function<std::vector<std::uint8_t>(TiffReader&)>;

std::shared_ptr<RasterSource> make_tiff_raster_source(const std::string& path,
                                                      TiffFullLoader full_loader = {});
std::shared_ptr<RasterSource> make_png_raster_source(const std::string& path);
std::shared_ptr<RasterSource> make_photoshop_raster_source(const std::string& path);
std::shared_ptr<RasterSource> make_wic_raster_source(const std::string& path);
std::shared_ptr<RasterSource> make_pdf_raster_source(const std::string& path, std::uint32_t page,
                                                     PdfRenderService& service, float dpi,
                                                     PdfRenderUse use);
void check_pdf_raster_source_bands(const std::string& path, std::uint32_t page,
                                   PdfRenderService& service, float dpi, PdfRenderUse use);

// The TIFF source's row conversions (exposed for tests of their edge cases).
// Gray samples to R, G, B (+ the first Alpha-role sample); throws
// "RasterSource(TIFF): grayscale row buffer size mismatch".
std::vector<std::uint8_t> widen_gray_rows(const RasterMeta& meta, std::uint32_t width,
                                          std::uint32_t rows,
                                          const std::vector<std::uint8_t>& samples);
// 255 - v for every Spot-role channel when spot_inverted is set.
void reinvert_spot_rows(const RasterSourceMetadata& metadata, std::uint32_t rows,
                        std::vector<std::uint8_t>& buffer);

}  // namespace ryn::raster_source_detail
