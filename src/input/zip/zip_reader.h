#pragma once

// The ZIP reader: lists an archive and accepts it only when it fits a strict profile (one disk,
// no encryption, stored or deflated entries, non-negative sizes and offsets, safe entry paths,
// local headers that agree with the central directory, no two entries landing on one path).
// Nothing is inflated while the catalog is read. Every failure is one message, never logged.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "input/zip/zip_archive.h"

namespace ryn {

// The most entries (of every kind) a central directory may declare.
inline constexpr std::uint64_t kZipMaxEntryCount = 10000;
// The most folders the entries may lie in: each is made on disk when the archive is extracted,
// as each entry is.
inline constexpr std::size_t kZipMaxFolderCount = 10000;
// The deepest an entry may lie in folders, and the longest its name may be (UTF-8 bytes). An
// entry is extracted into the import cache's folder, whose own path comes first, and the whole
// must stay within the system's path limit (4096 bytes); a name written on a system of
// 260-character paths takes at most 780 bytes. Each folder level also costs the extraction a
// step for every entry below it.
inline constexpr std::size_t kZipMaxEntryDepth = 64;
inline constexpr std::size_t kZipMaxEntryNameBytes = 1024;

// One central-directory file or directory entry that passed every per-entry check.
struct ZipEntryRecord {
  std::string name;                    // normalised relative path, '/' separators, UTF-8
  std::vector<std::uint8_t> raw_name;  // name bytes as stored in the central directory
  bool unicode_path_used = false;
  std::uint64_t index = 0;  // position in the central directory, from 0
  std::uint16_t flags = 0;
  std::uint16_t method = 0;  // 0 stored, 8 deflated
  std::uint32_t crc32 = 0;
  std::uint32_t disk_number = 0;
  std::int64_t compressed_size = 0;
  std::int64_t uncompressed_size = 0;
  std::int64_t local_header_offset = 0;
  bool is_directory = false;
  // As stored; only the update extraction reads them (never to make links or set-id bits).
  std::uint16_t version_made_by = 0;  // high byte: the host system (3 Unix)
  std::uint32_t external_attributes = 0;  // on Unix hosts the high 16 bits are the st_mode
};

struct ZipCatalog {
  std::vector<ZipEntryRecord> entries;  // file entries only, central-directory order
  std::uint64_t entry_count = 0;        // entries the central directory declares, of every kind
  std::uint64_t total_uncompressed = 0;
};

// One open archive; each operation opens its own and it closes when the object goes.
struct ZipReader {
  std::unique_ptr<ZipArchive> archive;
};

bool open_zip_reader(const std::string& path, ZipReader& reader, std::string& error);
// The same over caller-owned memory (fuzzing, tests).
bool open_zip_reader_memory(const std::uint8_t* data, std::size_t size, ZipReader& reader,
                            std::string& error);

bool read_central_directory(const std::string& path, ZipCatalog& catalog, std::string& error);
bool read_central_directory_memory(const std::uint8_t* data, std::size_t size, ZipCatalog& catalog,
                                   std::string& error);

// Reads the reader's current central-directory entry and applies the per-entry checks.
bool read_zip_entry_record(ZipReader& reader, std::uint64_t index, ZipEntryRecord& record,
                           std::string& error);
// Compares the open entry's local header with the record; may adopt the local header's
// Unicode Path name into the record.
bool check_local_header(ZipReader& reader, ZipEntryRecord& record, std::string& error);
// ASCII case-insensitive duplicates, directory casings and files that are also parents.
bool check_zip_path_collisions(const std::vector<ZipEntryRecord>& records, std::string& error);

// An end record (with its comment) that ends exactly at the end of the file.
bool has_zip_end_record(const std::string& path);
bool has_zip_end_record_memory(const std::uint8_t* data, std::size_t size);

std::string zip_error_text(std::int32_t code);

// 1 (not ready: the archive may still be being written) or 2 (rejected).
int classify_zip_failure(const std::string& message);

}  // namespace ryn
