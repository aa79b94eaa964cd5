#pragma once

// The Photoshop reader: PSD (version 1) and PSB (version 2) documents in CMYK or Multichannel
// mode with 8 bits per channel. Returns the merged composite (the image data section), never
// single layers: four process channels, then spot channels and, in a nine-channel document, a
// white channel, named from the document's alpha channel names. Reads sections by seeking, so
// the metadata entry never touches the image data.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "input/base/byte_source.h"
#include "input/base/raster_meta.h"

namespace ryn {

// The decoded pixel buffer is never larger than this (2 GiB; exactly 2 GiB is allowed).
inline constexpr std::uint64_t kPsdPixelBufferCap = 2147483648ull;

// Metadata plus width x height pixels of samples_per_pixel bytes in channel order. Every
// channel but White is inverted from the file (255 - v): 0 means no ink, as in Separated TIFF.
struct PsdImage {
  RasterMeta meta;
  std::vector<std::uint8_t> pixels;
};

// Failures: "PsdReader: failed to read Photoshop file '<path>': <reason>".
PsdImage load_psd_image(const std::string& path);
// Up to the end of the layer and mask section; failures: "PsdReader: failed to read Photoshop
// metadata '<path>': <reason>".
RasterMeta load_psd_metadata(const std::string& path);

// load_psd_metadata once the image data is known to be whole in the file, without decoding it:
// its compression is one that is read, and the file holds every raw plane or every PackBits row
// its row table counts (a copy cut short fails here, as the decode would, and not after its
// channels were told). Failures as load_psd_metadata's.
RasterMeta probe_psd_document(const std::string& path);

// The name of a channel in image resource 1045: `count` big-endian UTF-16 units, as UTF-8; zero
// units are dropped, a control character or a lone surrogate becomes '?'.
std::string psd_unicode_name(const std::uint8_t* units, std::size_t count);
// The name of a channel in image resource 1006 (the bytes of a Pascal string), as UTF-8: the
// bytes as they are where they are UTF-8, else Windows-1252 (Latin-1, with the printable
// characters it puts at 0x80 to 0x9F); NUL bytes are dropped, other control characters become
// '?'.
std::string psd_pascal_name(const std::uint8_t* bytes, std::size_t size);

PsdImage load_psd_image(ByteSource& source, const std::string& name);
RasterMeta load_psd_metadata(ByteSource& source, const std::string& name);

// The parse itself; throws std::runtime_error with the bare reason.
PsdImage parse_psd(ByteSource& source, bool decode_pixels);

// Where a document's image data lies, so that its rows can be read a few at a time: the
// metadata, the compression (0 raw, 1 PackBits), where the data begins and, for PackBits, where
// each row of each channel begins (channels x height offsets, then the end of the last row).
struct PsdRowLayout {
  RasterMeta meta;
  std::uint16_t compression = 0;
  std::uint64_t data_offset = 0;
  std::vector<std::uint64_t> row_offsets;
};
// The document parsed as parse_psd parses it, with the same checks and refusals (every PackBits
// row is decoded once to check it), without decoding the image; throws the bare reason.
PsdRowLayout parse_psd_row_layout(ByteSource& source);
// A document held open for reading its rows.
struct PsdRowFile {
  std::unique_ptr<FileByteSource> file;
  PsdRowLayout layout;
};
// Opens and parses the document at `path` as parse_psd_row_layout; failures as load_psd_image's
// ("PsdReader: failed to read Photoshop file '<path>': <reason>").
PsdRowFile open_psd_rows(const std::string& path);
// Rows [first_row, first_row + row_count) into `out` (row_count x width x channels bytes), the
// bytes parse_psd gives for them; throws the bare reason.
void read_psd_rows(ByteSource& source, const PsdRowLayout& layout, std::uint32_t first_row,
                   std::uint32_t row_count, std::uint8_t* out);

// One PackBits row to exactly `width` bytes into `out` (width bytes), or, with a null `out`, only
// the checks; throws the RLE messages. Returns the input bytes the row took (those after it are
// not looked at).
std::size_t unpack_psd_rle_row(const std::uint8_t* data, std::size_t size, std::uint32_t width,
                               std::uint8_t* out);

}  // namespace ryn
