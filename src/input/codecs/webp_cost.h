#pragma once

// What decoding a WebP picture may cost, whatever the size of its data: one rule for a WebP file
// (webp_frame.cpp) and for a strip or tile of WebP data in a TIFF (tiff_reader.cpp). libwebp's
// work is a fixed amount a pixel; its memory follows the pixels too. Only a lossy bitstream has a
// least size (a bit per macroblock): a lossless one spends next to no bits on a region of one
// colour or a pattern that repeats, as simple art has, so its data says nothing of its cost.

#include <cstdint>
#include <string>

namespace ryn {

class ByteSource;

// The bytes of memory a decode of a width x height picture takes: `output_bytes` (the buffer it
// decodes into) plus libwebp's own: for lossless data its copy of the picture as 32-bit pixels
// and two bands of 16 rows (its row cache), for lossy data with alpha its alpha plane.
std::uint64_t webp_decode_memory(std::uint32_t width, std::uint32_t height,
                                 std::uint64_t output_bytes, bool lossless, bool lossy_alpha);

// "<bytes> bytes of memory to decode, more than the 2048000000 one picture may take", when
// `bytes` is more than one picture may take (kRgbaByteCap); "" when it is not.
std::string webp_memory_refusal(std::uint64_t bytes);

// The least data of a lossy bitstream of width x height: each 16 x 16 macroblock codes its
// prediction modes with fixed probabilities, at least a bit.
std::uint64_t webp_lossy_least_bytes(std::uint32_t width, std::uint32_t height);

// Why the WebP data that `bytes` bytes of `source` from `offset` on hold (a TIFF strip or tile of
// width x height pixels, decoded into `output_bytes`) cannot be decoded within what one picture
// may cost, before anything is allocated for it: lossy data shorter than its least size, or a
// decode that takes more memory than one picture may. "" when it can be, and when the chunks
// cannot be walked (the decoder then says what is wrong with them).
std::string webp_data_refusal(ByteSource& source, std::uint64_t offset, std::uint64_t bytes,
                              std::uint32_t width, std::uint32_t height,
                              std::uint64_t output_bytes);

}  // namespace ryn
