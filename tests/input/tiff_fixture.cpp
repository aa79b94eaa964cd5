/*
 * Builds TIFF files in two ways: through libtiff, from a TiffSpec or as WebP pieces, and by
 * rewriting the bytes of a finished file when a test needs a layout or value libtiff does not
 * write itself. A spec's tags are set first, then its interleaved pixels go out as tiles or
 * strips, and closing the file writes the directory. The alpha name builders return bytes meant
 * for the spec's photoshop_resources. Failures to open a file, and input the byte rewriters cannot
 * handle, end in std::runtime_error.
 */
#include "input/tiff_fixture.h"

#include <tiffio.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "core/utf8.h"

namespace qelvo_test {
namespace {

// Photoshop resources are big-endian whatever the byte order of the TIFF that carries them.
void put_be16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}
void put_be32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  put_be16(out, static_cast<std::uint16_t>(v >> 16));
  put_be16(out, static_cast<std::uint16_t>(v));
}

// The header takes 12 bytes: signature, id, an empty name padded to two bytes, and the size. The
// size leaves out the padding byte that follows odd data: 3 bytes of data are stored with size 3
// and take 12 + 3 + 1 = 16 bytes in all.
std::vector<std::uint8_t> resource_block(std::uint16_t id, const std::vector<std::uint8_t>& data) {
  std::vector<std::uint8_t> out = {'8', 'B', 'I', 'M'};
  put_be16(out, id);
  out.push_back(0);  // empty Pascal name
  out.push_back(0);  // padding to even
  put_be32(out, static_cast<std::uint32_t>(data.size()));
  out.insert(out.end(), data.begin(), data.end());
  if (data.size() % 2) out.push_back(0);
  return out;
}

// libtiff refuses to set a tag it does not know, so this must run before TIFFSetField for a
// private tag; a tag it already knows keeps its own definition.
void ensure_field(TIFF* tif, ttag_t tag, TIFFDataType type, const char* name) {
  if (TIFFFindField(tif, tag, TIFF_ANY) != nullptr) return;
  // The names are static because libtiff keeps the pointer to a field's name, which must outlive
  // this call.
  static char n1[] = "PhotoshopImageResources";
  static char n2[] = "PhotoshopImageSourceData";
  (void)name;
  // TIFF_VARIABLE2 with the pass-count flag makes TIFFSetField read a 32-bit count before the data
  // pointer, which is why the callers cast their sizes to uint32_t.
  const TIFFFieldInfo info[] = {
      {tag, TIFF_VARIABLE2, TIFF_VARIABLE2, type, FIELD_CUSTOM, 1, 1, tag == 34377 ? n1 : n2}};
  TIFFMergeFieldInfo(tif, info, 1);
}

}  // namespace

std::vector<std::uint8_t> pattern_pixels(const TiffSpec& spec) {
  // The default spec gives 8 x 6 x 3 x 1 = 144 bytes. Depths below 8 bits make bits / 8 zero, so
  // their pattern is empty.
  const std::size_t n =
      static_cast<std::size_t>(spec.width) * spec.height * spec.samples * (spec.bits / 8);
  std::vector<std::uint8_t> px(n);
  // The i / 7 term stretches the repeat from 256 to 448 bytes, so shifted rows or tiles are easier
  // to tell apart. Byte 1 is 37; byte 7 is 259 + 1 = 260, stored as 4.
  for (std::size_t i = 0; i < n; ++i) px[i] = static_cast<std::uint8_t>((i * 37 + i / 7) & 0xff);
  return px;
}

// Expects pixels to hold height rows of row_bytes interleaved bytes, measured by the spec's real
// size and not the claimed one; the length is not checked.
void write_tiff(const std::string& path, const TiffSpec& spec,
                const std::vector<std::uint8_t>& pixels) {
  TIFF* tif = TIFFOpen(path.c_str(), spec.big_tiff ? "w8" : "w");
  if (tif == nullptr) throw std::runtime_error("cannot write " + path);
  // A claimed size reaches only the two size tags. The buffers and loops below keep using
  // spec.width and spec.height, so a header can claim 100000 x 100000 over an 8 x 6 pattern.
  const std::uint32_t width = spec.claimed_width ? spec.claimed_width : spec.width;
  const std::uint32_t height = spec.claimed_height ? spec.claimed_height : spec.height;
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, spec.samples);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, spec.bits);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, spec.photometric);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, spec.planar);
  TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, spec.sample_format);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, spec.compression);
  // Has to come after SamplesPerPixel: libtiff refuses more extra samples than the picture has
  // samples.
  if (!spec.extra_samples.empty()) {
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, static_cast<std::uint16_t>(spec.extra_samples.size()),
                 spec.extra_samples.data());
  }
  if (spec.number_of_inks) TIFFSetField(tif, TIFFTAG_NUMBEROFINKS, spec.number_of_inks);
  // The count covers the whole string with its NULs: Cyan and Black, each terminated, make 11.
  if (!spec.ink_names.empty()) {
    TIFFSetField(tif, TIFFTAG_INKNAMES, static_cast<int>(spec.ink_names.size()),
                 spec.ink_names.data());
  }
  if (!spec.photoshop_resources.empty()) {
    ensure_field(tif, 34377, TIFF_BYTE, "");
    TIFFSetField(tif, 34377, static_cast<std::uint32_t>(spec.photoshop_resources.size()),
                 spec.photoshop_resources.data());
  }
  if (!spec.image_source_data.empty()) {
    ensure_field(tif, 37724, TIFF_UNDEFINED, "");
    TIFFSetField(tif, 37724, static_cast<std::uint32_t>(spec.image_source_data.size()),
                 spec.image_source_data.data());
  }
  if (spec.colormap) {
    // libtiff copies 2^bits entries from each array, so BitsPerSample must be set by now and be at
    // most 8. Multiplying by 257 spreads 0..255 over the full 16-bit range: 1 becomes 257 and 255
    // becomes 65535.
    std::vector<std::uint16_t> ramp(256);
    for (int i = 0; i < 256; ++i) ramp[i] = static_cast<std::uint16_t>(i * 257);
    TIFFSetField(tif, TIFFTAG_COLORMAP, ramp.data(), ramp.data(), ramp.data());
  }
  if (spec.x_resolution > 0) TIFFSetField(tif, TIFFTAG_XRESOLUTION, spec.x_resolution);
  if (spec.y_resolution > 0) TIFFSetField(tif, TIFFTAG_YRESOLUTION, spec.y_resolution);
  if (spec.resolution_unit) TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, spec.resolution_unit);
  const std::size_t row_bytes =
      static_cast<std::size_t>(spec.width) * spec.samples * (spec.bits / 8);
  if (spec.tile) {
    TIFFSetField(tif, TIFFTAG_TILEWIDTH, spec.tile);
    TIFFSetField(tif, TIFFTAG_TILELENGTH, spec.tile);
    const std::size_t px_bytes = static_cast<std::size_t>(spec.samples) * (spec.bits / 8);
    std::vector<std::uint8_t> tile(static_cast<std::size_t>(spec.tile) * spec.tile * px_bytes);
    for (std::uint32_t ty = 0; ty < spec.height; ty += spec.tile) {
      for (std::uint32_t tx = 0; tx < spec.width; tx += spec.tile) {
        // The buffer is reused, so it is cleared for each tile; otherwise an edge tile would carry
        // pixels of the one before in its padding. At width 20 with tiles of 16, the second tile
        // fills 4 columns and leaves 12 zero.
        std::fill(tile.begin(), tile.end(), 0);
        for (std::uint32_t r = 0; r < spec.tile && ty + r < spec.height; ++r) {
          for (std::uint32_t c = 0; c < spec.tile && tx + c < spec.width; ++c) {
            for (std::size_t b = 0; b < px_bytes; ++b) {
              // For an RGB picture 20 pixels wide, r = 1 and c = 2 of the tile at tx = 16, ty = 0
              // copies picture byte 60 + 18 * 3 = 114 to tile byte (16 + 2) * 3 = 54.
              tile[(r * spec.tile + c) * px_bytes + b] =
                  pixels[(ty + r) * row_bytes + (tx + c) * px_bytes + b];
            }
          }
        }
        TIFFWriteTile(tif, tile.data(), tx, ty, 0, 0);
      }
    }
  } else {
    const std::uint32_t rps = spec.rows_per_strip ? spec.rows_per_strip : spec.height;
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rps);
    // With a claimed height only strip 0 gets data, and the minimum keeps the write inside pixels
    // when a strip has more rows than they hold. One row of 8 four-sample pixels stores 32 bytes,
    // however wide the header claims to be.
    if (spec.claimed_height) {
      TIFFWriteEncodedStrip(tif, 0, const_cast<std::uint8_t*>(pixels.data()),
                            static_cast<tmsize_t>(std::min(pixels.size(), row_bytes * rps)));
    } else {
      for (std::uint32_t s = 0; s * rps < spec.height; ++s) {
        // The last strip holds the rows left over: 37 rows in strips of 7 give five full strips
        // and one of 2.
        const std::uint32_t rows = std::min(rps, spec.height - s * rps);
        TIFFWriteEncodedStrip(tif, s,
                              const_cast<std::uint8_t*>(pixels.data() + s * rps * row_bytes),
                              static_cast<tmsize_t>(rows * row_bytes));
      }
    }
  }
  // Closing writes the directory, which therefore lands after the picture data.
  TIFFClose(tif);
}

TiffSpec separated_tiff_spec(std::uint32_t w, std::uint32_t h, const std::vector<std::string>& inks,
                             float dpi) {
  TiffSpec spec;
  spec.width = w;
  spec.height = h;
  spec.photometric = 5;
  spec.samples = static_cast<std::uint16_t>(inks.size());
  spec.ink_names.clear();
  // The NUL is appended as a one-character string because a "\0" literal would count as empty and
  // add nothing.
  for (const std::string& ink : inks) spec.ink_names += ink + std::string(1, '\0');
  spec.number_of_inks = static_cast<std::uint16_t>(inks.size());
  spec.x_resolution = spec.y_resolution = dpi;
  spec.resolution_unit = 2;
  return spec;
}

std::vector<std::uint8_t> unicode_alpha_names_resource(const std::vector<std::string>& names) {
  std::vector<std::uint8_t> data;
  for (const auto& name : names) {
    const std::u16string units = ryn::utf8_to_wide(name);
    // The count is in UTF-16 units and includes the terminating zero: Orange is stored as 7, then
    // six units and a zero, 18 bytes in all.
    put_be32(data, static_cast<std::uint32_t>(units.size() + 1));
    for (const char16_t unit : units) put_be16(data, unit);
    put_be16(data, 0);
  }
  return resource_block(1045, data);
}

std::vector<std::uint8_t> pascal_alpha_names_resource(const std::vector<std::string>& names) {
  std::vector<std::uint8_t> data;
  for (const auto& name : names) {
    // The length is a single byte, so a name may have at most 255 bytes. Red becomes 3, R, e, d,
    // with no terminator or padding before the next name.
    data.push_back(static_cast<std::uint8_t>(name.size()));
    data.insert(data.end(), name.begin(), name.end());
  }
  return resource_block(1006, data);
}

void write_tiff_with_resolution_rationals(const std::string& path, TiffSpec spec,
                                          std::uint32_t numerator, std::uint32_t denominator) {
  // Both resolutions get the same marker value, so one byte pattern finds the two rationals. The
  // spec is a copy, and the caller's stays as it was.
  spec.x_resolution = spec.y_resolution = 12345.0f;
  spec.resolution_unit = 2;
  write_tiff(path, spec);
  std::vector<char> bytes;
  {
    // The inner block closes this stream before the file is opened again for writing.
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const unsigned char written[8] = {0x39, 0x30, 0, 0, 1, 0, 0, 0};  // 12345, 1 little-endian
  unsigned char wanted[8];
  for (int i = 0; i < 4; ++i) {
    wanted[i] = static_cast<unsigned char>(numerator >> (8 * i));
    wanted[4 + i] = static_cast<unsigned char>(denominator >> (8 * i));
  }
  int patched = 0;
  // The scan covers the whole file, not just the directory, so picture bytes could match as well.
  for (std::size_t at = 0; at + 8 <= bytes.size(); ++at) {
    if (std::memcmp(&bytes[at], written, 8) != 0) continue;
    std::memcpy(&bytes[at], wanted, 8);
    ++patched;
  }
  // Exactly two matches are required: fewer means a rational was not stored as expected, more
  // means other data was overwritten. Either way it throws before the patched bytes are saved.
  if (patched != 2) throw std::runtime_error("tiff_fixture: resolution rationals not found");
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void write_webp_tiff(const std::string& path, std::uint32_t width, std::uint32_t height,
                     std::uint16_t samples, std::uint32_t rows_per_strip,
                     const std::vector<std::uint8_t>& pixels, const std::vector<std::uint8_t>& blob,
                     std::uint32_t tile) {
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  if (tif == nullptr) throw std::runtime_error("cannot write " + path);
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  if (samples == 4) {
    const std::uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra);
  }
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_WEBP);
  // This setting belongs to the WebP codec and exists only once Compression has selected it, so
  // the order matters. Lossless coding is what lets a test compare pixels exactly.
  TIFFSetField(tif, TIFFTAG_WEBP_LOSSLESS, 1);
  if (tile != 0) {
    TIFFSetField(tif, TIFFTAG_TILEWIDTH, tile);
    TIFFSetField(tif, TIFFTAG_TILELENGTH, tile);
  } else {
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rows_per_strip);
  }
  // Strips are rounded up: 40000 rows in strips of 10000 give 4. A tiled file has one tile, and
  // choosing that first avoids dividing by a rows_per_strip of 0.
  const std::uint32_t pieces = tile != 0 ? 1 : (height + rows_per_strip - 1) / rows_per_strip;
  bool written = true;
  for (std::uint32_t s = 0; s < pieces && written; ++s) {
    std::vector<std::uint8_t> data = blob;
    tmsize_t size = static_cast<tmsize_t>(data.size());
    if (data.empty()) {
      size = tile != 0 ? TIFFTileSize(tif) : TIFFStripSize(tif);
      data = pixels;
      // Fits the pixels to a full piece, with zeros after them when they are short. A 3008 x 1504
      // picture fills the upper half of a 3008 x 3008 tile; its rows line up because the tile is
      // as wide as the picture.
      data.resize(static_cast<std::size_t>(size));
      written = (tile != 0 ? TIFFWriteEncodedTile(tif, s, data.data(), size)
                           : TIFFWriteEncodedStrip(tif, s, data.data(), size)) == size;
    } else {
      // The raw calls bypass the encoder, so the blob is stored unchanged even when its own
      // dimensions disagree with the tags.
      written = (tile != 0 ? TIFFWriteRawTile(tif, s, data.data(), size)
                           : TIFFWriteRawStrip(tif, s, data.data(), size)) == size;
    }
  }
  // Closed before the failure is thrown, so the handle is released on both paths.
  TIFFClose(tif);
  if (!written) throw std::runtime_error("cannot write the WebP data of " + path);
}

std::vector<std::uint8_t> with_directory_first(const std::vector<std::uint8_t>& tiff) {
  // Reads go through at(), so an offset past the end throws std::out_of_range.
  const auto u16 = [&tiff](std::size_t at) {
    return static_cast<std::uint32_t>(tiff.at(at) | tiff.at(at + 1) << 8);
  };
  const auto u32 = [&](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
  // The size test comes first so that the header reads after it stay in range. BigTIFF has version
  // 43 and is refused here.
  if (tiff.size() < 8 || tiff[0] != 'I' || u16(2) != 42) {
    throw std::runtime_error("not a classic little-endian TIFF");
  }
  const std::size_t directory = u32(4);
  const std::size_t count = u16(directory);
  // Bytes per value of each TIFF field type; the default covers the one-byte types such as BYTE,
  // ASCII and UNDEFINED.
  const auto value_bytes = [](std::uint32_t type) -> std::uint32_t {
    switch (type) {
      case 3: case 8: return 2;
      case 4: case 9: case 11: case 13: return 4;
      case 5: case 10: case 12: return 8;
      default: return 1;
    }
  };
  std::vector<std::uint8_t> out(tiff.begin(), tiff.begin() + 4);
  const auto put32 = [](std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  out.resize(8);
  // The directory now starts right behind the 8-byte header.
  put32(out, 4, 8);
  // The directory as it stands, then each value too large for its entry, then the data.
  out.insert(out.end(), tiff.begin() + static_cast<std::ptrdiff_t>(directory),
             tiff.begin() + static_cast<std::ptrdiff_t>(directory + 2 + 12 * count));
  out.insert(out.end(), 4, 0);  // no next directory
  // Zero can stand for "not found" because the first entry begins at byte 10.
  std::size_t offsets_entry = 0, counts_entry = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t entry = 8 + 2 + 12 * i;
    const std::uint32_t tag = u16(directory + 2 + 12 * i);
    // 273 and 279 are the offsets and byte counts of strips, 324 and 325 those of tiles.
    if (tag == 273 || tag == 324) offsets_entry = entry;
    if (tag == 279 || tag == 325) counts_entry = entry;
    const std::uint32_t bytes = value_bytes(u16(directory + 2 + 12 * i + 2)) * u32(directory + 2 + 12 * i + 4);
    // Values of up to 4 bytes sit inside the entry and were copied with it. The three SHORT depths
    // of an RGB picture take 6 bytes and have to be moved.
    if (bytes <= 4) continue;
    // TIFF wants values to begin at even offsets.
    if (out.size() % 2 != 0) out.push_back(0);
    const std::size_t from = u32(directory + 2 + 12 * i + 8);
    // The entry is pointed at the current end of out, so this must precede the insert. A moved
    // offsets array still holds positions in the source, which the last loop replaces.
    put32(out, entry + 8, static_cast<std::uint32_t>(out.size()));
    out.insert(out.end(), tiff.begin() + static_cast<std::ptrdiff_t>(from),
               tiff.begin() + static_cast<std::ptrdiff_t>(from + bytes));
  }
  if (offsets_entry == 0 || counts_entry == 0) throw std::runtime_error("TIFF without strips or tiles");
  const auto out16 = [&out](std::size_t at) { return static_cast<std::uint32_t>(out[at] | out[at + 1] << 8); };
  const auto out32 = [&](std::size_t at) { return out16(at) | out16(at + 2) << 16; };
  const std::uint32_t pieces = out32(offsets_entry + 4);
  // Each piece's offset and count (SHORT or LONG), where they stand now: in the entry itself
  // when they fit in it.
  const auto slot = [&](std::size_t entry, std::uint32_t piece) -> std::size_t {
    const std::uint32_t size = value_bytes(out16(entry + 2));
    // Two SHORT counts take 4 bytes and lie at entry + 8 and entry + 10; two LONG offsets take 8,
    // so piece 1 lies 4 bytes past where the entry points.
    return size * pieces <= 4 ? entry + 8 + size * piece : out32(entry + 8) + size * piece;
  };
  const auto value = [&](std::size_t entry, std::uint32_t piece) -> std::size_t {
    return value_bytes(out16(entry + 2)) == 2 ? out16(slot(entry, piece)) : out32(slot(entry, piece));
  };
  // New offsets are written as 4 bytes, which would overrun a 2-byte slot. Counts may be SHORT,
  // since they are only read.
  if (value_bytes(out16(offsets_entry + 2)) != 4) throw std::runtime_error("TIFF of SHORT offsets");
  for (std::uint32_t piece = 0; piece < pieces; ++piece) {
    // The old offset has to be read before put32 overwrites its slot. Pieces are appended in index
    // order, so cutting the result short loses the last ones first.
    const std::size_t from = value(offsets_entry, piece);
    const std::size_t bytes = value(counts_entry, piece);
    put32(out, slot(offsets_entry, piece), static_cast<std::uint32_t>(out.size()));
    out.insert(out.end(), tiff.begin() + static_cast<std::ptrdiff_t>(from),
               tiff.begin() + static_cast<std::ptrdiff_t>(from + bytes));
  }
  return out;
}

}  // namespace qelvo_test
