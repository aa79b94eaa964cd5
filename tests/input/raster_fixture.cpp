/*
 * Builds small picture files, partly byte by byte and partly through libjpeg, libwebp and zlib, so
 * that a test can choose exact sizes, densities, flags and damage. JPEGs come from two encoders,
 * one taking a whole pixel buffer and one asking a callback for each row; the striped picture uses
 * the second, and the damaged PDFs wrap that picture in Flate and DCT streams. Extended WebP files
 * put the chunks of a simple lossless file behind a new header and get their RIFF size last. The
 * codec can then be run over such bytes without a file on disk.
 */
#include "raster_fixture.h"

// jpeglib.h needs size_t and FILE declared first.
// clang-format off
#include <cstddef>
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include <webp/encode.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "input/base/byte_source.h"
#include "input/codecs/wic_codec.h"
#include "pdf_fixture.h"

namespace qelvo_test {

using ryn::MemoryByteSource;
using ryn::RasterProbeInfo;
using ryn::RgbaImage;

std::vector<std::uint8_t> encode_jpeg(const JpegSpec& s, const std::vector<std::uint8_t>& pixels) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = s.width;
  c.image_height = s.height;
  c.input_components = s.components;
  c.in_color_space = s.components == 1 ? JCS_GRAYSCALE : s.components == 3 ? JCS_RGB : JCS_CMYK;
  // jpeg_set_defaults picks the file's colour space from in_color_space and resets density,
  // arithmetic coding and sampling, so it must run after the input fields and before the settings
  // below.
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, s.quality, TRUE);
  c.density_unit = s.density_unit;
  c.X_density = s.x_density;
  c.Y_density = s.y_density;
  c.arith_code = s.arithmetic ? TRUE : FALSE;
  if (s.progressive) {
    jpeg_simple_progression(&c);
    // The defaults for RGB input store chroma at half resolution; factors of 1 keep each component
    // at full size in the progressive file.
    for (int i = 0; i < c.num_components; ++i)
      c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = 1;
  }
  jpeg_start_compress(&c, TRUE);
  const std::size_t stride =
      static_cast<std::size_t>(s.width) * static_cast<std::size_t>(s.components);
  while (c.next_scanline < c.image_height) {
    // pixels must hold stride x height bytes. For width 16 and 3 components the stride is 48, so
    // scanline 2 starts at byte 96.
    JSAMPROW row = const_cast<JSAMPROW>(pixels.data() + c.next_scanline * stride);
    jpeg_write_scanlines(&c, &row, 1);
  }
  // The memory destination may move its buffer while it grows and stores the final pointer and
  // length here, so the copy must come after this call. The buffer is from malloc and is not
  // released by jpeg_destroy_compress.
  jpeg_finish_compress(&c);
  std::vector<std::uint8_t> bytes(out, out + size);
  jpeg_destroy_compress(&c);
  std::free(out);
  return bytes;
}

std::string jpeg_by_rows(int width, int height,
                         const std::function<void(int y, std::uint8_t* samples)>& row_of) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = static_cast<JDIMENSION>(width);
  c.image_height = static_cast<JDIMENSION>(height);
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 90, TRUE);
  jpeg_start_compress(&c, TRUE);
  // One buffer serves the whole picture and is not cleared between calls, so a callback can repeat
  // the row above by writing nothing. It holds zeros when row 0 is asked for.
  std::vector<std::uint8_t> row(static_cast<std::size_t>(width) * 3);
  while (c.next_scanline < c.image_height) {
    row_of(static_cast<int>(c.next_scanline), row.data());
    JSAMPROW line = row.data();
    jpeg_write_scanlines(&c, &line, 1);
  }
  jpeg_finish_compress(&c);
  std::string bytes(reinterpret_cast<const char*>(out), size);
  jpeg_destroy_compress(&c);
  std::free(out);
  return bytes;
}

std::string jpeg_striped_picture(int width, int height) {
  // Column 0 stands for the whole row when two rows are compared. Row 0 has no row above to
  // repeat, so it is written in full.
  return jpeg_by_rows(width, height, [&](int y, std::uint8_t* row) {
    // The row before stays in the buffer: only a new stripe is written.
    if (y != 0 && striped_picture_colour(0, y, width, height) ==
                      striped_picture_colour(0, y - 1, width, height)) {
      return;
    }
    for (int x = 0; x < width; ++x) {
      const std::array<std::uint8_t, 3> colour = striped_picture_colour(x, y, width, height);
      std::copy(colour.begin(), colour.end(), row + static_cast<std::ptrdiff_t>(x) * 3);
    }
  });
}

std::string jpeg_with_frame_height_zero(std::string jpeg) {
  // Starts after the two-byte start marker. A segment is 0xFF, the marker byte and a big-endian
  // length, and the loop bound keeps the bytes touched here inside the string.
  for (std::size_t at = 2; at + 9 < jpeg.size();) {
    const auto marker = static_cast<unsigned char>(jpeg[at + 1]);
    const std::size_t length = static_cast<std::size_t>(static_cast<unsigned char>(jpeg[at + 2])) * 256 +
                               static_cast<unsigned char>(jpeg[at + 3]);
    // C0 to C2 are the baseline, extended and progressive frame headers. One precision byte
    // follows the length, so the height sits at offsets 5 and 6. Without such a header the file
    // comes back unchanged.
    if (marker >= 0xC0 && marker <= 0xC2) {
      jpeg[at + 5] = '\0';
      jpeg[at + 6] = '\0';
      return jpeg;
    }
    // The length counts its own two bytes but not the marker's: a segment of length 16 takes 18
    // bytes.
    at += 2 + length;
  }
  return jpeg;
}

namespace {

// The bytes a zlib stream gives before it ends or fails.
std::size_t inflated_size(const std::string& data) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return 0;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  std::size_t total = 0;
  char chunk[65536];
  for (int rc = Z_OK; rc == Z_OK;) {
    z.next_out = reinterpret_cast<Bytef*>(chunk);
    z.avail_out = sizeof(chunk);
    // A stream cut short gives Z_OK while bytes still come out and then Z_BUF_ERROR. Each result
    // other than Z_OK ends the loop, with the bytes before it already in total.
    rc = inflate(&z, Z_NO_FLUSH);
    total += sizeof(chunk) - z.avail_out;
    if (rc == Z_BUF_ERROR && z.avail_in == 0) break;
  }
  inflateEnd(&z);
  return total;
}

}  // namespace

std::vector<DamagedPicturePdf> damaged_picture_pdfs(double width_in, double height_in, int width,
                                                    int height) {
  // Rounds down: a height of 100 gives 44 rows.
  const int short_rows = height * 4 / 9;
  const std::string whole = flate_striped_picture(width, height);
  const std::string cut = whole.substr(0, whole.size() * 45 / 100);
  // Compressed bytes do not map evenly to rows, so the cut stream is inflated and measured. At
  // width 100 a row is 300 bytes: 10250 inflated bytes count as 34 rows, and the partial row is
  // dropped.
  const int cut_rows = static_cast<int>(inflated_size(cut) / (static_cast<std::size_t>(width) * 3));
  return {
      {"short_flate",
       one_picture_pdf(width_in, height_in, width, height, "/FlateDecode",
                       flate_striped_picture(width, height, short_rows)),
       short_rows},
      {"cut_flate", one_picture_pdf(width_in, height_in, width, height, "/FlateDecode", cut),
       cut_rows},
      {"jpeg_height_zero",
       one_picture_pdf(width_in, height_in, width, height, "/DCTDecode",
                       jpeg_with_frame_height_zero(jpeg_striped_picture(width, height))),
       0},
  };
}

std::vector<std::uint8_t> uniform(std::uint32_t w, std::uint32_t h, std::vector<std::uint8_t> px) {
  std::vector<std::uint8_t> out;
  for (std::uint32_t i = 0; i < w * h; ++i) out.insert(out.end(), px.begin(), px.end());
  return out;
}

std::vector<std::uint8_t> lossless_webp(std::uint32_t w, std::uint32_t h,
                                        const std::vector<std::uint8_t>& rgba) {
  std::uint8_t* out = nullptr;
  // The rows are packed, four bytes a pixel. libwebp allocates out, so it goes back through
  // WebPFree once copied.
  const std::size_t size = WebPEncodeLosslessRGBA(
      rgba.data(), static_cast<int>(w), static_cast<int>(h), static_cast<int>(w * 4), &out);
  std::vector<std::uint8_t> bytes(out, out + size);
  WebPFree(out);
  return bytes;
}

std::vector<std::uint8_t> lossless_webp_without_data(std::uint32_t w, std::uint32_t h,
                                                     std::size_t chunk_size) {
  std::vector<std::uint8_t> bits;
  std::uint64_t acc = 0;
  int used = 0;
  // Packs values lowest bit first, as VP8L reads them. Bits wait in acc until a byte is full, so
  // at most 7 remain between calls.
  auto put = [&](std::uint32_t value, int count) {
    acc |= static_cast<std::uint64_t>(value) << used;
    used += count;
    while (used >= 8) {
      bits.push_back(static_cast<std::uint8_t>(acc));
      acc >>= 8;
      used -= 8;
    }
  };
  put(0x2f, 8);
  // Sizes are stored less one in 14 bits, so w and h must lie in 1 to 16384.
  put(w - 1, 14);
  put(h - 1, 14);
  put(1, 1);                                            // alpha used
  put(0, 3);                                            // version
  put(0, 1);                                            // no transform
  put(0, 1);                                            // no colour cache
  put(0, 1);                                            // no meta prefix codes
  for (int code = 0; code < 5; ++code) put(0b0001, 4);  // simple code, one 1-bit symbol: 0
  // The fields above come to 63 bits: seven bytes are already out, and this adds the last 7 bits
  // as the eighth.
  if (used > 0) bits.push_back(static_cast<std::uint8_t>(acc));
  // A chunk_size of 8 or less changes nothing, so the codes are not cut off.
  if (chunk_size > bits.size()) bits.resize(chunk_size, 0);
  const std::size_t declared = bits.size();
  if (bits.size() % 2 != 0) bits.push_back(0);  // the RIFF pad byte of an odd chunk
  std::vector<std::uint8_t> b(20, 0);
  std::memcpy(b.data(), "RIFF", 4);
  std::memcpy(b.data() + 8, "WEBPVP8L", 8);
  // The RIFF size counts "WEBP", the chunk header and the padded data; the chunk's own size leaves
  // the pad out. With chunk_size 9 the chunk says 9, RIFF says 12 + 10 = 22, and the file has 30
  // bytes.
  put_le32(b, 4, static_cast<std::uint32_t>(12 + bits.size()));
  put_le32(b, 16, static_cast<std::uint32_t>(declared));
  b.insert(b.end(), bits.begin(), bits.end());
  return b;
}

RgbaImage decode_bytes(const std::vector<std::uint8_t>& bytes) {
  MemoryByteSource src(bytes.data(), bytes.size());
  return ryn::wic_decode_full(src, "mem");
}

RasterProbeInfo probe_bytes(const std::vector<std::uint8_t>& bytes) {
  MemoryByteSource src(bytes.data(), bytes.size());
  return ryn::wic_probe(src, "mem");
}

std::vector<std::uint8_t> gradient(std::uint32_t w, std::uint32_t h, bool alpha) {
  std::vector<std::uint8_t> px;
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      // std::max avoids a division by zero at width 1, where the ramp is just 0. For w = 5 the
      // values are 0, 63, 127, 191 and 255.
      px.push_back(static_cast<std::uint8_t>(x * 255 / std::max(1u, w - 1)));
      px.push_back(static_cast<std::uint8_t>(y * 255 / std::max(1u, h - 1)));
      px.push_back(static_cast<std::uint8_t>((x + y) * 7));
      // Alpha never 0: lossless WebP may drop the colour of fully transparent pixels.
      px.push_back(alpha ? static_cast<std::uint8_t>(1 + (x * 13 + y) % 255) : 255);
    }
  }
  return px;
}

std::vector<std::uint8_t> bmp_header(std::int32_t w, std::int32_t h, std::uint16_t bits,
                                     std::uint32_t ppm) {
  // 14 bytes of file header and 40 of info header, so pixel data starts at 54. Fields not set
  // below stay 0, among them the compression, where 0 means none.
  std::vector<std::uint8_t> b(54, 0);
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
      b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  b[0] = 'B';
  b[1] = 'M';
  put32(10, 54);
  put32(14, 40);
  put32(18, static_cast<std::uint32_t>(w));
  put32(22, static_cast<std::uint32_t>(h));
  b[26] = 1;
  b[28] = static_cast<std::uint8_t>(bits);
  put32(38, ppm);
  put32(42, ppm);
  return b;
}
// Overwrites four bytes in place, lowest first, and does not grow the vector: at + 4 must not pass
// its end.
void put_le32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i)
    b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

namespace {

void append(std::vector<std::uint8_t>& b, const char* fourcc, std::uint32_t size) {
  b.insert(b.end(), fourcc, fourcc + 4);
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(size >> (8 * i)));
}

void append24(std::vector<std::uint8_t>& b, std::uint32_t v) {
  for (int i = 0; i < 3; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// RIFF header, VP8X chunk (flags, canvas w x h); the RIFF size is set by finish_riff.
std::vector<std::uint8_t> extended_header(std::uint32_t w, std::uint32_t h, std::uint8_t flags) {
  std::vector<std::uint8_t> b;
  append(b, "RIFF", 0);
  b.insert(b.end(), {'W', 'E', 'B', 'P'});
  append(b, "VP8X", 10);
  b.insert(b.end(), {flags, 0, 0, 0});
  append24(b, w - 1);
  append24(b, h - 1);
  return b;
}

// Has to run after the last chunk is appended. The tag and the size field, 8 bytes, are not
// counted.
void finish_riff(std::vector<std::uint8_t>& b) {
  put_le32(b, 4, static_cast<std::uint32_t>(b.size() - 8));
}

// The image chunks of a simple-format file (everything after "RIFF", size and "WEBP").
std::vector<std::uint8_t> image_chunks(const std::vector<std::uint8_t>& simple) {
  return std::vector<std::uint8_t>(simple.begin() + 12, simple.end());
}

}  // namespace

std::vector<std::uint8_t> animated_webp(std::uint32_t w, std::uint32_t h, int frames, bool flag,
                                        bool anim_chunk) {
  const std::vector<std::uint8_t> frame = image_chunks(lossless_webp(1, 1, {10, 20, 30, 255}));
  std::vector<std::uint8_t> b = extended_header(w, h, flag ? 0x02 : 0x00);
  if (anim_chunk) {
    append(b, "ANIM", 6);
    b.insert(b.end(), {0, 0, 0, 0, 0, 0});  // background colour, loop forever
  }
  for (int i = 0; i < frames; ++i) {
    // 16 is the frame header below: five 24-bit fields and one byte of flags.
    append(b, "ANMF", static_cast<std::uint32_t>(16 + frame.size()));
    append24(b, 0);    // x / 2
    append24(b, 0);    // y / 2
    append24(b, 0);    // width - 1
    append24(b, 0);    // height - 1
    append24(b, 100);  // duration, ms
    b.push_back(0);    // blend, dispose
    b.insert(b.end(), frame.begin(), frame.end());
  }
  finish_riff(b);
  return b;
}

std::vector<std::uint8_t> extended_still_webp(std::uint32_t w, std::uint32_t h,
                                              const std::vector<std::uint8_t>& rgba,
                                              std::uint8_t flags) {
  // The flags are written as given and not compared with the pixels, so the header can disagree
  // with the image.
  std::vector<std::uint8_t> b = extended_header(w, h, flags);
  const std::vector<std::uint8_t> image = image_chunks(lossless_webp(w, h, rgba));
  b.insert(b.end(), image.begin(), image.end());
  finish_riff(b);
  return b;
}

}  // namespace qelvo_test
