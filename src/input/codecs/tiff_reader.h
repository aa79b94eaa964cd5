#pragma once

// The TIFF reader: 8-bit interleaved gray, RGB and Separated (CMYK + extra channels) files,
// classic or BigTIFF, stripped or tiled, any compression libtiff decodes. Reads the metadata
// once, classifies every sample, and delivers whole images or row ranges that decode only the
// strips or tiles they need (random access by row). One reader belongs to one thread at a time.
// Failures are std::runtime_error texts starting with "TiffReader: ".

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "input/base/raster_meta.h"

namespace ryn {

class ByteSource;

// No row-range, strip or tile buffer is ever larger than this (2 GiB), whatever the header says.
inline constexpr std::uint64_t kTiffBufferCap = 2147483648ull;

class TiffReader {
 public:
  TiffReader();
  ~TiffReader();
  TiffReader(const TiffReader&) = delete;
  TiffReader& operator=(const TiffReader&) = delete;

  // Opens a file by its UTF-8 path; throws "TiffReader: cannot open '<path>'".
  void open(const std::string& path);
  // Opens a byte source (kept until close); `name` stands in for the path.
  void open(std::unique_ptr<ByteSource> source, const std::string& name);

  // The metadata, read on first use after open and cached.
  RasterMeta meta();
  // Reads and validates the tags and classifies the channels; throws on unsupported input.
  RasterMeta read_meta();
  // Refuses a file whose strips or tiles do not all lie in it (a copy that did not finish), as
  // the first read of them would, without reading them: "TiffReader: the file is cut short: its
  // strip 3 ends at byte ...".
  void require_image_data();
  // Rows y .. y+n-1, each width x samples bytes; n = 0 gives an empty vector.
  std::vector<std::uint8_t> read_rows(std::uint32_t y, std::uint32_t n);
  std::vector<std::uint8_t> read_image();
  // RGB files from Photoshop with a single transparent layer (private tag 37724): fills `out`
  // with width x height x 4 RGBA bytes and returns true; false leaves `out` untouched.
  bool restore_photoshop_layer(const RasterMeta& meta, std::vector<std::uint8_t>& out);
  void close();
  bool is_open() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Lower-cased letters and digits of the name are "w" or contain "white" or "wht".
bool is_white_channel_name(std::string_view name);

// Alpha channel names from Photoshop image resources (the bytes of tag 34377): the Unicode list
// (resource 1045) when not empty, else the Pascal list (1006); the first four are dropped when
// there is one name per sample and at least four samples.
std::vector<std::string> photoshop_alpha_channel_names(const std::uint8_t* data, std::size_t size,
                                                       std::uint16_t samples_per_pixel);

// Rebuilds the RGBA canvas from the bytes of tag 37724; false on anything but exactly one
// normal, fully opaque layer with red, green, blue and transparency inside the canvas.
bool decode_photoshop_layer_rgba(const std::vector<std::uint8_t>& tag, const RasterMeta& meta,
                                 std::vector<std::uint8_t>& out);

}  // namespace ryn
