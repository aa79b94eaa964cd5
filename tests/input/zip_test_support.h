#pragma once

// Archives written byte by byte for the ZIP tests, so that every field can lie exactly as a
// hostile or damaged archive would, and a comparison with what `unzip` extracts.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qelvo_test {

struct ZipTestEntry {
  std::string name;  // stored name bytes (central and, unless overridden, local)
  std::string data;  // uncompressed content
  bool deflate = false;
  std::uint16_t flags = 0;
  std::uint16_t version_made_by = 0x031E;  // Unix, 3.0
  std::uint32_t external_attributes = 0100644u << 16;
  bool data_descriptor = false;  // flag bit 3, zero CRC and sizes locally, descriptor after data
  bool zip64 = false;            // sizes and offset only in zip64 extra fields
  std::string central_extra;
  std::string local_extra;
  std::optional<std::string> local_name;
  std::optional<std::uint16_t> method;  // overrides 0/8
  std::optional<std::uint16_t> local_method;
  std::optional<std::uint16_t> local_flags;
  std::optional<std::uint32_t> crc;  // central and local
  std::optional<std::uint32_t> local_crc;
  std::optional<std::uint64_t> uncompressed_size;  // central and local
  std::optional<std::uint64_t> compressed_size;    // central and local
  std::optional<std::uint16_t> disk_number;
};

struct ZipTestArchive {
  std::vector<ZipTestEntry> entries;
  std::string prefix;    // bytes before the archive (offsets not adjusted)
  std::string trailing;  // bytes after the end record
  std::string comment;
  std::optional<std::uint16_t> declared_count;  // entries the end record declares
  bool zip64_end = false;  // zip64 end record and locator, all-ones in the classic record
  // Extra central records appended after the listed ones (not declared unless counted).
  int extra_central_records = 0;
};

// A plain entry and an archive of plain entries, the shape most cases start from.
ZipTestEntry file(const std::string& name, const std::string& data = "data", bool deflate = false);
ZipTestArchive archive_of(std::vector<ZipTestEntry> entries);

std::string build_zip(const ZipTestArchive& archive);
std::string deflate_raw(const std::string& data);
// An extra field: id, size, payload.
std::string extra_field(std::uint16_t id, const std::string& payload);
std::string unicode_path_extra(const std::string& raw_name, const std::string& utf8_name,
                               std::uint8_t version = 1);
std::string le16(std::uint16_t v);
std::string le32(std::uint32_t v);
std::string le64(std::uint64_t v);

void write_text_file(const std::filesystem::path& path, const std::string& bytes);
std::string read_text_file(const std::filesystem::path& path);

// Every regular file and link below root (links as "link:" + target), by relative path.
std::map<std::string, std::string> tree_contents(const std::filesystem::path& root);
// What `unzip` extracts (exit status 0 to 2: 1 and 2 report damage it worked around); false
// when unzip failed or is missing.
bool unzip_contents(const std::string& archive, const std::filesystem::path& scratch,
                    std::map<std::string, std::string>& out);

// Folder of Go's archive/zip test archives (Debian golang-1.19-src); empty when absent.
std::filesystem::path go_zip_testdata();

}  // namespace qelvo_test
