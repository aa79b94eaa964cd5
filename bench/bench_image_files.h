// Image files the benchmarks make for themselves: RGBA pixels written as an LZW TIFF (stripped
// or in 256-pixel tiles, straight alpha) or as a quality-90 JPEG.
#pragma once

// jpeglib.h needs size_t and FILE declared first.
// clang-format off
#include <cstddef>
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace qelvo_bench {

// Stripped files hold `rows_per_strip` rows in each strip (0: the whole image in one strip).
inline void write_tiff(const std::string& path, std::uint32_t size, const std::vector<std::uint8_t>& rgba,
                bool tiled, std::uint32_t rows_per_strip = 16) {
  // The 8 in the mode asks libtiff for BigTIFF, whose 64-bit offsets allow files beyond 4 GiB. The
  // pixels must hold size * size * 4 bytes.
  TIFF* tif = TIFFOpen(path.c_str(), "w8");
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, size);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, size);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 4);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  const std::uint16_t extra = EXTRASAMPLE_UNASSALPHA;
  TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
  const std::size_t row = static_cast<std::size_t>(size) * 4;
  if (tiled) {
    const std::uint32_t t = 256;
    TIFFSetField(tif, TIFFTAG_TILEWIDTH, t);
    TIFFSetField(tif, TIFFTAG_TILELENGTH, t);
    std::vector<std::uint8_t> tile(static_cast<std::size_t>(t) * t * 4);
    for (std::uint32_t ty = 0; ty < size; ty += t) {
      for (std::uint32_t tx = 0; tx < size; tx += t) {
        // The buffer is reused, so it is cleared first: with size 300 the second tile of a row
        // copies only 44 columns, and the other 212 must be zero, not leftovers of the tile
        // before.
        std::fill(tile.begin(), tile.end(), 0);
        for (std::uint32_t r = 0; r < t && ty + r < size; ++r) {
          const std::uint32_t w = std::min(t, size - tx);
          std::copy_n(&rgba[(ty + r) * row + tx * 4], w * 4, &tile[r * t * 4]);
        }
        TIFFWriteTile(tif, tile.data(), tx, ty, 0, 0);
      }
    }
  } else {
    const std::uint32_t rps = rows_per_strip == 0 ? size : rows_per_strip;
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rps);
    // The product is taken in 64 bits so that it cannot wrap. For size 100 and 16 rows per strip
    // this writes 7 strips, the last with 100 - 96 = 4 rows.
    for (std::uint32_t s = 0; static_cast<std::uint64_t>(s) * rps < size; ++s) {
      const std::uint32_t rows = std::min(rps, size - s * rps);
      TIFFWriteEncodedStrip(tif, s, const_cast<std::uint8_t*>(&rgba[s * rps * row]),
                            static_cast<tmsize_t>(rows * row));
    }
  }
  TIFFClose(tif);
}

inline void write_jpeg(const std::string& path, std::uint32_t size,
                const std::vector<std::uint8_t>& rgba) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  // The error manager must be in place before the compressor is created, as creation may already
  // report through it. The standard one ends the process on a fatal error.
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  FILE* f = std::fopen(path.c_str(), "wb");
  jpeg_stdio_dest(&c, f);
  c.image_width = size;
  c.image_height = size;
  c.input_components = 4;
  // A libjpeg-turbo colour space: the fourth byte is skipped, so alpha is dropped.
  c.in_color_space = JCS_EXT_RGBA;
  // The defaults depend on the input colour space set above and reset the quantisation tables, so
  // the quality has to follow them.
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 90, TRUE);
  jpeg_start_compress(&c, TRUE);
  // jpeg_write_scanlines advances next_scanline itself, which is what ends this loop.
  while (c.next_scanline < c.image_height) {
    JSAMPROW r = const_cast<JSAMPROW>(&rgba[static_cast<std::size_t>(c.next_scanline) * size * 4]);
    jpeg_write_scanlines(&c, &r, 1);
  }
  // Finishing flushes the remaining output to the file, so it must come before fclose.
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::fclose(f);
}

}  // namespace qelvo_bench
