#pragma once

#include <cstddef>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ryn {

// Ordered (key, value) pairs of UTF-8 text: breadcrumb fields, runtime state, report details.
using DiagnosticFields = std::vector<std::pair<std::string, std::string>>;

// Longest kept field value; longer values are cut to this many bytes plus "...".
inline constexpr std::size_t kDiagnosticFieldValueLimit = 256;
// Most string members copied from a previous session's runtime state.
inline constexpr std::size_t kPreviousRuntimeStateLimit = 80;

// "diagnostics" for an empty text; every byte other than A-Z a-z 0-9 _ - . becomes "_".
std::string sanitize_diagnostic_token(std::string_view text);

// The value redacted, with the key as context for patterns that need a key in front.
std::string redact_field_value(std::string_view key, std::string_view value);

// Keeps the first max_count pairs; keys become tokens, values are redacted and capped.
void sanitize_diagnostic_fields(DiagnosticFields& fields, std::size_t max_count);

// One string member per pair with a non-empty key (key unchanged, value redacted, no cap).
nlohmann::json sanitized_details_json(const DiagnosticFields& fields);

// The previous session document's "runtime_state": at most 80 string members, sanitised.
nlohmann::json sanitize_previous_runtime_state(const nlohmann::json& document);

// Removes "path_hash", "filename_hash" and "install_dir_hash" at any depth and shortens
// "[redacted-path:<hash>]" markers in strings to "[redacted-path]".
void strip_path_hashes(nlohmann::json& value);
std::string strip_path_hash_markers(std::string_view text);

// Local time now: "%Y%m%d_%H%M%S" (file names, ids) and "%Y-%m-%d %H:%M:%S" (texts, records).
std::string file_timestamp_now();
std::string local_time_now();
// The same formats for a given time (seconds since 1970, local calendar).
std::string file_timestamp_at(long long unix_seconds);
std::string local_time_at(long long unix_seconds);

}  // namespace ryn
