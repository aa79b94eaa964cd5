/*
 * Assembles PNG files in memory as byte vectors. Chunks are written in file order by one helper
 * that adds length and CRC, while the image data is deflated through zlib into a single IDAT.
 * Nothing checks a spec for consistency, so row lengths, row count and header fields may disagree
 * when a test wants that. The chunk makers return values for a spec's chunk lists.
 */
#include "input/png_fixture.h"

#include <zlib.h>

#include <algorithm>
#include <stdexcept>

namespace qelvo_test {
namespace {

// Most significant byte first, as PNG stores integers: 300 becomes 00 00 01 2C.
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 24));
  out.push_back(static_cast<std::uint8_t>(v >> 16));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

void put_chunk(std::vector<std::uint8_t>& out, const PngChunk& chunk) {
  put_u32(out, static_cast<std::uint32_t>(chunk.data.size()));
  // Taken after the length field, because the CRC covers the type and data but not the length.
  const std::size_t start = out.size();
  out.insert(out.end(), chunk.type.begin(), chunk.type.end());
  out.insert(out.end(), chunk.data.begin(), chunk.data.end());
  uLong crc = crc32(0L, out.data() + start, static_cast<uInt>(out.size() - start));
  // Flipping one bit guarantees a mismatch while the chunk's layout stays intact.
  if (chunk.break_crc) crc ^= 0x1;
  put_u32(out, static_cast<std::uint32_t>(crc));
}

}  // namespace

std::vector<std::uint8_t> build_png(const PngSpec& spec) {
  std::vector<std::uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  PngChunk ihdr{"IHDR", {}};
  put_u32(ihdr.data, spec.width);
  put_u32(ihdr.data, spec.height);
  ihdr.data.push_back(spec.bit_depth);
  ihdr.data.push_back(spec.color_type);
  ihdr.data.push_back(0);
  ihdr.data.push_back(0);
  ihdr.data.push_back(0);
  put_chunk(out, ihdr);
  for (const auto& c : spec.before_idat) put_chunk(out, c);

  std::vector<std::uint8_t> raw;
  for (const auto& row : spec.rows) {
    raw.push_back(0);
    raw.insert(raw.end(), row.begin(), row.end());
  }
  // Deflated piece by piece, so that a long run of trailing zeros needs no buffer of its size.
  z_stream z{};
  if (deflateInit(&z, Z_DEFAULT_COMPRESSION) != Z_OK) throw std::runtime_error("deflateInit failed");
  std::vector<std::uint8_t> packed;
  std::vector<std::uint8_t> out_buf(65536);
  const std::vector<std::uint8_t> zeros(1 << 20, 0);
  auto pump = [&](const std::uint8_t* data, std::size_t size, int flush) {
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = static_cast<uInt>(size);
    // A full output buffer may mean more is pending, so deflate runs again. If nothing was left,
    // it returns Z_BUF_ERROR, which is harmless and so not treated as a failure.
    do {
      z.next_out = out_buf.data();
      z.avail_out = static_cast<uInt>(out_buf.size());
      const int rc = deflate(&z, flush);
      if (rc == Z_STREAM_ERROR) throw std::runtime_error("deflate failed");
      packed.insert(packed.end(), out_buf.data(), z.next_out);
    } while (z.avail_out == 0 || z.avail_in > 0);
  };
  pump(raw.data(), raw.size(), Z_NO_FLUSH);
  for (std::size_t left = spec.trailing_zeros; left > 0;) {
    const std::size_t n = std::min(left, zeros.size());
    pump(zeros.data(), n, Z_NO_FLUSH);
    left -= n;
  }
  // Only Z_FINISH writes out what deflate still holds and the closing checksum.
  pump(nullptr, 0, Z_FINISH);
  deflateEnd(&z);
  // Done before the chunk is written, so its CRC matches the damaged bytes and only inflating
  // fails.
  if (spec.break_zlib && !packed.empty()) packed[0] = 0x00;
  put_chunk(out, PngChunk{"IDAT", packed});
  for (const auto& c : spec.after_idat) put_chunk(out, c);
  put_chunk(out, PngChunk{"IEND", {}});
  return out;
}

// Values go in unconverted: 300 dpi is 11811 with unit 1, pixels per metre.
PngChunk phys_chunk(std::uint32_t x, std::uint32_t y, std::uint8_t unit) {
  PngChunk c{"pHYs", {}};
  put_u32(c.data, x);
  put_u32(c.data, y);
  c.data.push_back(unit);
  return c;
}

PngChunk iccp_chunk(const std::vector<std::uint8_t>& profile, bool raw) {
  // Keyword, its terminating zero, then compression method 0.
  std::vector<std::uint8_t> data = {'i', 'c', 'c', 0, 0};
  if (raw) {
    data.insert(data.end(), profile.begin(), profile.end());
  } else {
    // Holds the buffer's capacity going in and the compressed length coming out, so only that many
    // bytes are copied.
    uLongf size = compressBound(static_cast<uLong>(profile.size()));
    std::vector<std::uint8_t> packed(size);
    if (compress(packed.data(), &size, profile.data(), static_cast<uLong>(profile.size())) != Z_OK)
      throw std::runtime_error("compress failed");
    data.insert(data.end(), packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(size));
  }
  return {"iCCP", data};
}

std::vector<std::uint8_t> rgba_png(std::uint32_t width, std::uint32_t height,
                                   const std::vector<std::uint8_t>& rgba) {
  PngSpec spec;
  spec.width = width;
  spec.height = height;
  for (std::uint32_t y = 0; y < height; ++y) {
    // Widened before multiplying, since a 32-bit offset would wrap past 4 GiB. The pixels must
    // hold width * height * 4 bytes.
    const auto* row = rgba.data() + static_cast<std::size_t>(y) * width * 4;
    spec.rows.emplace_back(row, row + static_cast<std::size_t>(width) * 4);
  }
  return build_png(spec);
}

}  // namespace qelvo_test
