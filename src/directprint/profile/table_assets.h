#pragma once

// A file of named signed 32-bit tables beside a profile ("little-endian-int32-concat-v1": the
// tables one after another, least significant byte first, nothing else), pinned by the SHA-256 of
// the whole file and of each table. The reader verifies the file and keeps only the declarations.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace ryn::direct_print {

struct DirectPrintTableDeclaration {
  std::string name;  // unique within the asset
  std::uint32_t int32_count = 0;
  std::string sha256;  // of the table's own byte range
};

struct DirectPrintTableAsset {
  std::string format;                   // "little-endian-int32-concat-v1"
  std::filesystem::path relative_path;  // lexically normal, relative to the profile's folder
  std::string sha256;                   // of the whole file
  std::vector<DirectPrintTableDeclaration> tables;  // in file order
};

// Reads the declaration at `path` and verifies the file found beside `profile_file`: its size,
// then its whole digest, then each table's digest.
DirectPrintTableAsset parse_table_asset(const nlohmann::json& value, const std::string& path,
                                        const std::filesystem::path& profile_file);

}  // namespace ryn::direct_print
