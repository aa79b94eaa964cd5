#pragma once

// Builds PNG files chunk by chunk (zlib + CRC by hand), so that tests can place any chunk, break
// any CRC and cut the file anywhere.

#include <cstdint>
#include <string>
#include <vector>

namespace qelvo_test {

struct PngChunk {
  std::string type;  // four letters
  std::vector<std::uint8_t> data;
  bool break_crc = false;
};

// Raw scanlines (without filter bytes) of the given colour type and bit depth; filter 0 is used.
struct PngSpec {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t bit_depth = 8;
  std::uint8_t color_type = 6;
  std::vector<std::vector<std::uint8_t>> rows;
  std::vector<PngChunk> before_idat;  // after IHDR
  std::vector<PngChunk> after_idat;   // before IEND
  bool break_zlib = false;            // corrupt the zlib header of the image data
  std::size_t trailing_zeros = 0;     // zero bytes inflated after the last row
};

std::vector<std::uint8_t> build_png(const PngSpec& spec);

// pHYs chunk data.
PngChunk phys_chunk(std::uint32_t x, std::uint32_t y, std::uint8_t unit);

// An iCCP chunk with the keyword "icc" and `profile` compressed (or its raw bytes when `raw`).
PngChunk iccp_chunk(const std::vector<std::uint8_t>& profile, bool raw = false);

// An 8-bit RGBA PNG from interleaved pixels.
std::vector<std::uint8_t> rgba_png(std::uint32_t width, std::uint32_t height,
                                   const std::vector<std::uint8_t>& rgba);

}  // namespace qelvo_test
