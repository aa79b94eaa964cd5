#pragma once

// Files whose outside data dwarfs the picture they hold, written at any size for the hostile-
// input tests and benchmark: the parts a reader must pass over can be holes of the file (a file
// of hundreds of megabytes then costs a test neither time nor disc) or real bytes (as a hostile
// file comes, for the benchmark).

#include <cstdint>
#include <string>
#include <vector>

namespace qelvo_test {

// A file written as pieces in turn: bytes, or a hole of that many zero bytes the file system
// does not store.
struct FilePiece {
  std::vector<std::uint8_t> bytes;
  std::uint64_t hole = 0;  // used when bytes is empty
};
// The pieces' total size.
std::uint64_t write_file_with_holes(const std::string& path, const std::vector<FilePiece>& pieces);

// A still WebP of w x h RGBA pixels (lossless) in the extended format: the VP8X header, an ICC
// profile chunk of `profile_bytes` before the image and an EXIF and an XMP chunk of
// `metadata_bytes` each after it. Returns the file's size.
std::uint64_t write_webp_with_metadata(const std::string& path, std::uint32_t w, std::uint32_t h,
                                       const std::vector<std::uint8_t>& rgba,
                                       std::uint32_t profile_bytes, std::uint32_t metadata_bytes,
                                       bool holes);

// An 8 x 8 gray JPEG-in-TIFF: its one strip a whole baseline JPEG, its
// JPEGTables tag a tables-only stream of `tables_bytes` bytes (more than 4) last in the file:
// start of image, comment segments of filler, end of image. With `hole` the filler is a hole,
// else written. Returns the file's size.
std::uint64_t write_jpeg_tables_tiff(const std::string& path, std::uint64_t tables_bytes,
                                     bool hole);

}  // namespace qelvo_test
