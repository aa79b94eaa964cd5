#pragma once

// Hand-made JPEG, WebP and BMP files for the raster codec's tests, and the codec run over them
// from memory.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "input/base/raster_image.h"

namespace qelvo_test {

struct JpegSpec {
  std::uint32_t width = 16, height = 8;
  int components = 3;  // 1 gray, 3 RGB, 4 CMYK (written with an Adobe marker)
  std::uint8_t density_unit = 1;
  std::uint16_t x_density = 72, y_density = 72;
  int quality = 95;
  bool progressive = false;
  bool arithmetic = false;
};

// A JPEG of the size `s` names, from interleaved samples (components bytes per pixel).
std::vector<std::uint8_t> encode_jpeg(const JpegSpec& s, const std::vector<std::uint8_t>& pixels);
// A baseline RGB JPEG of quality 90, encoded row by row: row_of(y, samples) writes row y's
// width x 3 samples into a buffer that still holds the row before.
std::string jpeg_by_rows(int width, int height,
                         const std::function<void(int y, std::uint8_t* samples)>& row_of);
// The striped test picture of pdf_fixture.h as a baseline JPEG, encoded row by row.
std::string jpeg_striped_picture(int width, int height);
// The JPEG with its frame header's height set to 0 (the height a later DNL marker would give,
// which libjpeg does not read: it reads none of the picture).
std::string jpeg_with_frame_height_zero(std::string jpeg);

// A page of width_in x height_in inches covered by one RGB picture of width x height pixels
// whose data ends before the picture's last row, as damaged exports and downloads cut short
// do; rows_given: the rows its data gives whole.
struct DamagedPicturePdf {
  const char* name;
  std::string pdf;
  int rows_given;
};
// Flate data for 4/9 of the rows ("short_flate"), the Flate stream of the whole picture cut at
// 45 % of its bytes ("cut_flate"), and a JPEG whose frame says height 0 ("jpeg_height_zero").
std::vector<DamagedPicturePdf> damaged_picture_pdfs(double width_in, double height_in, int width,
                                                    int height);

// w x h copies of one pixel.
std::vector<std::uint8_t> uniform(std::uint32_t w, std::uint32_t h, std::vector<std::uint8_t> px);
// RGBA pixels with a different value in every pixel (alpha never 0 when `alpha`, else 255).
std::vector<std::uint8_t> gradient(std::uint32_t w, std::uint32_t h, bool alpha);
// libwebp's lossless encoding of w x h RGBA pixels (a simple-format file: RIFF and VP8L).
std::vector<std::uint8_t> lossless_webp(std::uint32_t w, std::uint32_t h,
                                        const std::vector<std::uint8_t>& rgba);
// A lossless WebP of w x h whose five prefix codes each hold the one symbol 0: every pixel is
// transparent black and costs no bits. With `chunk_size`, the VP8L chunk is padded with zero
// bytes to that size (the codes read none of them).
std::vector<std::uint8_t> lossless_webp_without_data(std::uint32_t w, std::uint32_t h,
                                                     std::size_t chunk_size = 0);
// A bottom-up BMP header (BITMAPINFOHEADER) for hand-made files.
std::vector<std::uint8_t> bmp_header(std::int32_t w, std::int32_t h, std::uint16_t bits,
                                     std::uint32_t ppm);
void put_le32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v);

// An animation on a w x h canvas: a VP8X header (its animation flag set when `flag`), an ANIM
// chunk when `anim_chunk`, then `frames` ANMF chunks each holding one 1 x 1 lossless frame.
std::vector<std::uint8_t> animated_webp(std::uint32_t w, std::uint32_t h, int frames, bool flag,
                                        bool anim_chunk);
// A still image in the extended format: a VP8X header (with `flags`, none by default) and the
// lossless image.
std::vector<std::uint8_t> extended_still_webp(std::uint32_t w, std::uint32_t h,
                                              const std::vector<std::uint8_t>& rgba,
                                              std::uint8_t flags = 0x00);

// The raster codec's full decode and probe of bytes in memory, named "mem" in messages.
ryn::RgbaImage decode_bytes(const std::vector<std::uint8_t>& bytes);
ryn::RasterProbeInfo probe_bytes(const std::vector<std::uint8_t>& bytes);

}  // namespace qelvo_test
