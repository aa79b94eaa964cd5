// The Photoshop source: a PSD or PSB document's rows read from the file as they are asked for
// (raw planes by seeking into each channel's plane, PackBits rows by the row table), so that a
// document of gigabytes is never held whole. The document is parsed and checked once when the
// source is opened, with the image loader's checks and failure texts.

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "input/codecs/psd_reader.h"
#include "input/decode/image_loader.h"
#include "input/sources/raster_source_internal.h"

namespace ryn::raster_source_detail {
namespace {

class PhotoshopRasterSource final : public RasterSourceBase {
 public:
  explicit PhotoshopRasterSource(const std::string& path) : rows_(open_photoshop_rows(path)) {
    LoadedImage header = photoshop_image_header(path, rows_.layout.meta);
    fill_source_names(meta_, path);
    meta_.kind = ImageSourceKind::Photoshop;
    meta_.page_index = header.page_index;
    meta_.page_count = static_cast<std::uint32_t>(header.page_count > 0 ? header.page_count : 1);
    meta_.width = header.width;
    meta_.height = header.height;
    meta_.dpi_x = header.x_dpi;
    meta_.dpi_y = header.y_dpi;
    meta_.channel_count = header.channel_count;
    meta_.is_rgb = header.is_rgb;
    meta_.is_cmyk = header.is_cmyk;
    meta_.is_gray = header.is_grayscale;
    meta_.has_alpha = header.has_alpha;
    meta_.channels = std::move(header.channels);
  }

  bool is_shareable() const override { return true; }
  bool uses_native_rows() const override { return true; }
  bool has_full_image() const override { return false; }
  std::string read_mode() const override { return "Photoshop rows read from the file"; }

 protected:
  bool read_rows_checked(std::uint32_t first_row, std::uint32_t row_count,
                         std::vector<std::uint8_t>& out, std::string* error) override {
    // The file held open is the one the document was parsed from; a file put in its place or
    // written again since is another document.
    if (!rows_.file->still_names(meta_.path)) {
      return read_failure(error, "RasterSource(Photoshop): the file changed while it was read");
    }
    try {
      out.resize(std::size_t{row_count} * row_stride());
      read_psd_rows(*rows_.file, rows_.layout, first_row, row_count, out.data());
      return true;
    } catch (const std::exception& e) {
      out.clear();
      return read_failure(error, std::string("RasterSource(Photoshop): ") + e.what());
    }
  }

 private:
  PsdRowFile rows_;
};

}  // namespace

std::shared_ptr<RasterSource> make_photoshop_raster_source(const std::string& path) {
  return std::make_shared<PhotoshopRasterSource>(path);
}

}  // namespace ryn::raster_source_detail
