#pragma once

// How the strip compositor reaches source files: whole-image decode, row-wise raster sources,
// a metadata probe and the file identity probe. The defaults use the input library; tests and
// tools may substitute their own functions (for example to count row reads).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/loaded_image.h"
#include "input/base/raster_image.h"
#include "input/decode/image_loader.h"

namespace ryn {

// Row-wise reader of one source page as the compositor uses it.
class ItemRasterSource {
 public:
  virtual ~ItemRasterSource() = default;
  // Header of the image without pixels (kind, width, height, channel_count, flags, channels).
  virtual const LoadedImage& metadata() const = 0;
  // True when one instance may serve several threads under the caller's per-source lock.
  virtual bool is_shareable() const = 0;
  // True when rows can be read without decoding the whole image.
  virtual bool uses_native_rows() const = 0;
  // True after the reader had to decode the whole image.
  virtual bool has_full_image() const = 0;
  // How rows are read, for log lines.
  virtual std::string read_mode() const = 0;
  // Bytes of pixels the reader holds in memory now (a page rendered whole, a full decode): what
  // the source cache is charged for keeping it.
  virtual std::uint64_t held_bytes() const { return 0; }
  // Fills `out` with row_count rows from first_row, width * channel_count bytes each.
  virtual bool read_rows(std::uint32_t first_row, std::uint32_t row_count,
                         std::vector<std::uint8_t>& out, std::string* error) = 0;
  // Asks a source that decodes in order to decode the rows after each read ahead of time
  // (the strips read on down the image); others ignore it.
  virtual void set_read_ahead(bool /*on*/) {}
  // Asks a source that decodes in order to tell `progress` how many rows of each read are ready
  // while it works through them (empty: stop telling); others ignore it.
  virtual void set_read_progress(RowScanProgress /*progress*/) {}
};

// Metadata answer used to decide whether a Windows-Imaging-Component-class source is decoded
// whole (kind 2 for PNG, JPEG, BMP, WebP).
struct ItemSourceProbe {
  std::int32_t kind = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct CompositorSourceAccess {
  // Decodes the whole page; throws on failure.
  std::function<std::shared_ptr<const LoadedImage>(const ImageSourceRef&)> load_image;
  // Opens a row reader; throws on failure.
  std::function<std::shared_ptr<ItemRasterSource>(const ImageSourceRef&)> open_raster_source;
  // Probes the page's metadata; throws on failure.
  std::function<ItemSourceProbe(const ImageSourceRef&)> probe_metadata;
  // Content signature of an existing file (16 hex digits) or false with a reason.
  std::function<bool(const std::string& path, std::string& signature, std::string& error)>
      probe_source;
  // Absolute, lexically normalised path; the input unchanged on failure.
  std::function<std::string(const std::string& path)> normalized_source_path;
};

// The input library's implementations.
CompositorSourceAccess default_compositor_source_access();

// True for jpg, jpeg, bmp and webp (any letter case).
bool is_wic_source_path(const std::string& path);

}  // namespace ryn
