#pragma once

// The ZIP container layer under the ZIP reader: end-record and zip64 location, the walk of the
// central directory one record at a time, local headers, and the data of one entry (stored, or
// deflated through zlib's raw inflate) with its CRC-32 checked when the entry is closed. It
// keeps no policy of its own: the reader decides what is acceptable. Status codes follow the
// conventional ZIP-library numbering (zip_error_text gives their texts); recovery of a missing
// central directory by scanning local headers does not exist here.

#include <cstdint>
#include <memory>
#include <vector>

#include "input/base/byte_source.h"

namespace ryn {

// Status codes of the container layer.
enum ZipStatus : std::int32_t {
  kZipOk = 0,
  kZipEndOfList = -100,
  kZipEndOfStream = -101,
  kZipParamError = -102,
  kZipFormatError = -103,
  kZipInternalError = -104,
  kZipCrcError = -105,
  kZipCryptError = -106,
  kZipPasswordError = -108,
  kZipSupportError = -109,
  kZipOpenError = -111,
  kZipCloseError = -112,
  kZipSeekError = -113,
  kZipTellError = -114,
  kZipReadError = -115,
  kZipWriteError = -116,
  kZipDataError = -3,
  kZipMemError = -4,
  kZipBufError = -5,
};

// One header as stored (central or local), zip64 sizes and offset already applied.
struct ZipFileInfo {
  std::uint16_t version_madeby = 0;
  std::uint16_t version_needed = 0;
  std::uint16_t flag = 0;
  std::uint16_t compression_method = 0;  // the real method when a WinZip AES field names it
  std::uint32_t crc = 0;
  std::int64_t compressed_size = 0;
  std::int64_t uncompressed_size = 0;
  std::uint32_t disk_number = 0;  // central only
  std::int64_t disk_offset = 0;   // central only: offset of the local header
  std::uint32_t external_fa = 0;  // central only: external file attributes
  std::uint16_t aes_version = 0;  // non-zero when a WinZip AES extra field is present
  std::vector<std::uint8_t> filename;
  std::vector<std::uint8_t> extrafield;
  std::uint16_t comment_size = 0;
};

class ZipArchive {
 public:
  ZipArchive();
  ~ZipArchive();
  ZipArchive(const ZipArchive&) = delete;
  ZipArchive& operator=(const ZipArchive&) = delete;

  // Takes the source and reads the end records. kZipOpenError for a null source.
  std::int32_t open(std::unique_ptr<ByteSource> source);
  bool is_open() const;
  void close();

  std::uint64_t number_entry() const;
  std::uint64_t source_size() const;  // bytes of the archive; 0 when closed
  // Bytes of the central directory (as far as the end record allows); 0 when closed.
  std::uint64_t central_directory_size() const;
  std::uint32_t disk_number_with_cd() const;
  // True when the first central record is the "__cdcd__" entry of a stored (compressed or
  // encrypted) central directory.
  bool central_directory_stored_as_entry();

  std::int32_t goto_first_entry();
  std::int32_t goto_next_entry();
  // The current central record; null when none was read successfully.
  const ZipFileInfo* entry_info() const;

  // Reads the current entry's local header and prepares its data.
  std::int32_t entry_open();
  bool entry_is_open() const;
  const ZipFileInfo* local_info() const;  // null unless an entry is open
  // Up to len bytes of entry data: > 0 bytes delivered, 0 at the end, < 0 a status code.
  std::int32_t entry_read(void* buffer, std::int32_t len);
  // kZipCrcError when data was read and its CRC-32 differs from the central record's.
  std::int32_t entry_close();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace ryn
