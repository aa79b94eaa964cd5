#include "directprint/profile/table_assets.h"

#include <string_view>

#include <nlohmann/json.hpp>

#include "core/sha256.h"
#include "directprint/profile/diagnostics.h"
#include "directprint/profile/profile_readers.h"

namespace ryn::direct_print {

using nlohmann::json;

namespace {

std::string read_lower_sha256(const json& value, const std::string& path) {
  std::string text = read_string(value, path, false);
  if (!is_lower_sha256_hex(text)) raise_profile_error(path, "expected lowercase SHA-256");
  return text;
}

}  // namespace

DirectPrintTableAsset parse_table_asset(const json& value, const std::string& path,
                                        const std::filesystem::path& profile_file) {
  require_known_keys(value, {"format", "relative_path", "sha256", "tables"}, {}, path);
  DirectPrintTableAsset asset;
  asset.format = read_string(value.at("format"), path + ".format", false);
  if (asset.format != "little-endian-int32-concat-v1") {
    raise_profile_error(path + ".format", "unsupported Direct Print table asset format");
  }
  const std::string relative_path = path + ".relative_path";
  asset.relative_path = read_profile_relative_path(value.at("relative_path"), relative_path, DrivePrefix::refuse_any);
  asset.sha256 = read_lower_sha256(value.at("sha256"), path + ".sha256");

  const std::string tables_path = path + ".tables";
  const json& tables = value.at("tables");
  if (!tables.is_array() || tables.empty()) raise_profile_error(tables_path, "expected non-empty array");
  std::uint64_t expected_size = 0;
  for (std::size_t i = 0; i < tables.size(); ++i) {
    const std::string t = element_path(tables_path, i);
    require_known_keys(tables[i], {"name", "int32_count", "sha256"}, {}, t);
    DirectPrintTableDeclaration table;
    table.name = read_string(tables[i].at("name"), t + ".name", false);
    table.int32_count =
        static_cast<std::uint32_t>(read_bounded_integer(tables[i].at("int32_count"), t + ".int32_count", 1, 4294967295u));
    table.sha256 = read_lower_sha256(tables[i].at("sha256"), t + ".sha256");
    for (const DirectPrintTableDeclaration& earlier : asset.tables) {
      if (earlier.name == table.name) raise_profile_error(t + ".name", "duplicate table name");
    }
    expected_size += 4 * static_cast<std::uint64_t>(table.int32_count);
    asset.tables.push_back(std::move(table));
  }

  const std::string bytes = read_profile_asset(profile_file.parent_path() / asset.relative_path, relative_path);
  if (bytes.size() != expected_size) {
    raise_profile_error(relative_path, "asset byte size does not match table declarations");
  }
  // A failed hash gives an empty text, which never matches.
  if (sha256_hex(bytes) != asset.sha256) raise_profile_error(path + ".sha256", "asset SHA-256 mismatch");
  const std::string_view all(bytes);
  std::size_t offset = 0;
  for (std::size_t i = 0; i < asset.tables.size(); ++i) {
    const std::size_t size = 4 * static_cast<std::size_t>(asset.tables[i].int32_count);
    if (sha256_hex(all.substr(offset, size)) != asset.tables[i].sha256) {
      raise_profile_error(element_path(tables_path, i) + ".sha256", "table SHA-256 mismatch");
    }
    offset += size;
  }
  return asset;
}

}  // namespace ryn::direct_print
