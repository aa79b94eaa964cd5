#include "hotfolder/store_io.h"

#include <filesystem>
#include <system_error>

#include "core/json_file_io.h"
#include "core/logger.h"

namespace ryn::hotfolder_store {

ReadOutcome read(const std::string& path, std::uint64_t cap, nlohmann::json& value,
                 std::string& error) {
  error.clear();
  const JsonReadResult result = read_json_file(path, cap, value);
  if (result.status == JsonReadStatus::ok) return ReadOutcome::ok;
  if (result.status == JsonReadStatus::not_found) return ReadOutcome::missing;
  error = result.message;
  // The store falls back to its defaults and its next save replaces the file: keep it first.
  const std::string kept = keep_unreadable_file(path);
  if (!kept.empty()) Logger::warn("Hot folder file '", path, "' could not be read; it was kept as '", kept, "'.");
  return ReadOutcome::failed;
}

bool write(const char* record, const std::string& path, const nlohmann::json& value) {
  std::string error;
  try {
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    if (!parent.empty()) {
      std::error_code ec;
      std::filesystem::create_directories(parent, ec);  // the write reports what is wrong
    }
    if (write_json_file_atomically(path, value, 2, &error)) return true;
  } catch (const std::exception& e) {
    error = e.what();
  } catch (...) {
    error = "unknown error";
  }
  Logger::error(record, ": save failed for '", path, "': ", error);
  return false;
}

std::optional<std::int64_t> integer(const nlohmann::json& value) {
  if (value.is_number_unsigned()) return static_cast<std::int64_t>(value.get<std::uint64_t>());
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

std::optional<std::uint64_t> non_negative_integer(const nlohmann::json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer()) {
    const std::int64_t v = value.get<std::int64_t>();
    if (v >= 0) return static_cast<std::uint64_t>(v);
  }
  return std::nullopt;
}

const nlohmann::json* member(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

}  // namespace ryn::hotfolder_store
