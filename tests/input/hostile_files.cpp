/*
 * Builds test files as lists of pieces and hands each list to write_file_with_holes, which lays
 * the pieces end to end and returns the total size. The sizes and offsets stored in the headers
 * are worked out before anything is written, so they must agree with the order and length of the
 * pieces that follow. Both formats are written little-endian.
 */
#include "hostile_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "raster_fixture.h"

namespace qelvo_test {
namespace {

// The size field counts only the chunk's payload, not these eight bytes.
std::vector<std::uint8_t> chunk_header(const char* tag, std::uint32_t size) {
  std::vector<std::uint8_t> b(tag, tag + 4);
  b.resize(8);
  put_le32(b, 4, size);
  return b;
}

// The body of a piece: a hole, or `bytes` of `fill`.
FilePiece filler(std::uint64_t bytes, bool hole, std::uint8_t fill) {
  // The empty byte vector is what marks the piece as a hole to the writer.
  if (hole) return {{}, bytes};
  return {std::vector<std::uint8_t>(bytes, fill)};
}

}  // namespace

std::uint64_t write_file_with_holes(const std::string& path, const std::vector<FilePiece>& pieces) {
  // Truncating matters: bytes left from an older file would show through the holes, which must
  // read as zeros.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot write " + path);
  std::uint64_t at = 0;
  bool ok = true;
  for (const FilePiece& piece : pieces) {
    // A hole only moves the offset on; nothing is written, so the range stays unallocated where
    // the file system allows it.
    if (piece.bytes.empty()) {
      at += piece.hole;
      continue;
    }
    // A short write counts as failure. After one failure the later writes are skipped, but the
    // loop runs on.
    ok = ok && ::pwrite(fd, piece.bytes.data(), piece.bytes.size(), static_cast<off_t>(at)) ==
                   static_cast<ssize_t>(piece.bytes.size());
    at += piece.bytes.size();
  }
  // A hole at the end still counts to the size.
  ok = ::ftruncate(fd, static_cast<off_t>(at)) == 0 && ok;
  // The call stands before `&& ok` so that the descriptor is closed even after a failed write.
  ok = ::close(fd) == 0 && ok;
  if (!ok) throw std::runtime_error("cannot write " + path);
  return at;
}

std::uint64_t write_webp_with_metadata(const std::string& path, std::uint32_t w, std::uint32_t h,
                                       const std::vector<std::uint8_t>& rgba,
                                       std::uint32_t profile_bytes, std::uint32_t metadata_bytes,
                                       bool holes) {
  // ICC profile, alpha, EXIF and XMP flags.
  const std::vector<std::uint8_t> still = extended_still_webp(w, h, rgba, 0x3C);
  // The 12 bytes are RIFF, its size and WEBP; the 18 are the VP8X chunk, an 8-byte header and 10
  // bytes of payload. The profile has to go in right after them, ahead of the image data.
  constexpr std::size_t kVp8xEnd = 12 + 18;
  std::vector<std::uint8_t> head(still.begin(), still.begin() + kVp8xEnd);
  // The RIFF size leaves out its own first 8 bytes and gains three chunk headers and their
  // payloads. A profile of 100 and metadata of 50 add 24 + 100 + 100 = 224.
  const std::uint64_t riff = still.size() - 8 + 3 * 8 + static_cast<std::uint64_t>(profile_bytes) +
                             2 * static_cast<std::uint64_t>(metadata_bytes);
  put_le32(head, 4, static_cast<std::uint32_t>(riff));
  return write_file_with_holes(path,
                               {{std::move(head)},
                                {chunk_header("ICCP", profile_bytes)},
                                filler(profile_bytes, holes, 0),
                                {std::vector<std::uint8_t>(still.begin() + kVp8xEnd, still.end())},
                                {chunk_header("EXIF", metadata_bytes)},
                                filler(metadata_bytes, holes, 0),
                                {chunk_header("XMP ", metadata_bytes)},
                                filler(metadata_bytes, holes, ' ')});
}

std::uint64_t write_jpeg_tables_tiff(const std::string& path, std::uint64_t tables_bytes,
                                     bool hole) {
  std::vector<std::uint8_t> pixels(64);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 4);
  const std::vector<std::uint8_t> strip = encode_jpeg(JpegSpec{8, 8, 1, 1, 72, 72, 90}, pixels);
  const std::uint32_t strip_at = 8;
  // Rounded up because a TIFF directory starts on an even offset: a strip of 301 bytes puts it at
  // 8 + 302 = 310.
  const std::uint32_t directory = strip_at + static_cast<std::uint32_t>((strip.size() + 1) & ~1u);
  const std::vector<std::pair<std::uint16_t, std::uint32_t>> tags = {
      {256, 8},  // width
      {257, 8},  // height
      {258, 8},  // bits per sample
      {259, 7},  // JPEG
      {262, 1},  // min-is-black
      {273, strip_at},
      {277, 1},  // samples per pixel
      {278, 8},  // rows per strip
      {279, static_cast<std::uint32_t>(strip.size())},
      {347, 0}};  // JPEGTables, last in the file
  // Behind the entry count, ten entries of 12 bytes and the next-directory offset, so directory +
  // 126. This is exactly where the head ends and the next piece begins.
  const std::uint32_t tables_at = directory + 2 + 12 * static_cast<std::uint32_t>(tags.size()) + 4;
  std::vector<std::uint8_t> head = {'I', 'I', 42, 0};
  auto put = [&](std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) head.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  put(directory, 4);
  head.insert(head.end(), strip.begin(), strip.end());
  head.resize(directory, 0);
  put(tags.size(), 2);
  for (const auto& [tag, value] : tags) {
    put(tag, 2);
    // Field types: 7 is undefined bytes, 4 a 32-bit and 3 a 16-bit number. A 16-bit value written
    // as four little-endian bytes still sits first in its field.
    put(tag == 347 ? 7 : tag == 273 || tag == 278 || tag == 279 ? 4 : 3, 2);
    put(tag == 347 ? tables_bytes : 1, 4);
    put(tag == 347 ? tables_at : value, 4);
  }
  put(0, 4);
  std::vector<FilePiece> pieces = {{std::move(head)}, {{0xFF, 0xD8}}};
  if (hole) {
    // The 4 bytes taken off are the start and end markers.
    pieces.push_back({{}, tables_bytes - 4});
  } else {
    std::vector<std::uint8_t> segments;
    segments.reserve(static_cast<std::size_t>(tables_bytes - 4));
    for (std::uint64_t left = tables_bytes - 4; left > 0;) {
      // A comment segment is its marker, its length (which counts itself) and its text.
      std::uint64_t segment = std::min<std::uint64_t>(left, 65537);
      // A rest of 1 to 3 bytes could not hold a marker and a length, so this segment gives up 4.
      // With 65539 left, 65537 would leave 2; taking 65533 leaves 6.
      if (left - segment > 0 && left - segment < 4) segment -= 4;
      const std::uint64_t length = segment - 2;
      segments.insert(segments.end(), {0xFF, 0xFE, static_cast<std::uint8_t>(length >> 8),
                                       static_cast<std::uint8_t>(length & 0xFF)});
      segments.resize(segments.size() + length - 2, 'c');
      left -= segment;
    }
    pieces.push_back({std::move(segments)});
  }
  pieces.push_back({{0xFF, 0xD9}});
  return write_file_with_holes(path, pieces);
}

}  // namespace qelvo_test
