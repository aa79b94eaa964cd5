#pragma once

// What the four hot-folder stores share: the capped read with its failure texts, the atomic
// write with its ERROR line, and the tolerant number reads. Internal to the hot-folder library.

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace ryn::hotfolder_store {

enum class ReadOutcome { ok, missing, failed };

// Reads `path` as JSON of at most `cap` bytes. On failure `error` holds the reader's text, and a
// file that exists is first kept beside itself (keep_unreadable_file), with a WARN line naming it.
ReadOutcome read(const std::string& path, std::uint64_t cap, nlohmann::json& value,
                 std::string& error);

// Creates the parent folder, then writes atomically with an indent of 2. On failure (also a
// serialisation error) logs ERROR `record` + ": save failed for '" + path + "': " + the text.
bool write(const char* record, const std::string& path, const nlohmann::json& value);

// A JSON integer (signed or unsigned) as signed 64-bit, unsigned values wrapping like a cast;
// none for every other type.
std::optional<std::int64_t> integer(const nlohmann::json& value);
// A non-negative JSON integer; none for negative values and every other type.
std::optional<std::uint64_t> non_negative_integer(const nlohmann::json& value);

// The member `key` of an object, or null when absent.
const nlohmann::json* member(const nlohmann::json& object, const char* key);

}  // namespace ryn::hotfolder_store
