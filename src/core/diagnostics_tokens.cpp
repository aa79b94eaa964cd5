#include "core/diagnostics_tokens.h"

#include <ctime>
#include <nlohmann/json.hpp>

#include "core/ascii.h"
#include "core/diagnostics_redaction.h"
#include "core/utf8.h"

namespace ryn {
namespace {

std::string cap_value(std::string value) {
  // Cut on a character boundary, so a kept value is never broken UTF-8.
  if (value.size() > kDiagnosticFieldValueLimit)
    value = utf8_truncate(value, kDiagnosticFieldValueLimit) + "...";
  return value;
}

std::string format_local(long long unix_seconds, const char* format) {
  const std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm local{};
  if (localtime_r(&t, &local) == nullptr) return {};
  char buffer[64];
  // Only digits and fixed separators: strftime's locale does not show in these formats.
  const std::size_t n = std::strftime(buffer, sizeof buffer, format, &local);
  return std::string(buffer, n);
}

}  // namespace

std::string sanitize_diagnostic_token(std::string_view text) {
  if (text.empty()) return "diagnostics";
  std::string token(text);
  for (char& c : token) {
    if (!(is_ascii_alnum(c) || c == '_' || c == '-' || c == '.')) c = '_';
  }
  return token;
}

std::string redact_field_value(std::string_view key, std::string_view value) {
  std::string redacted = redact_diagnostic_text(value);
  if (redacted != value || key.empty()) return redacted;
  std::string prefix(key);
  prefix += '=';
  const std::string combined = redact_diagnostic_text(prefix + std::string(value));
  if (combined.compare(0, prefix.size(), prefix) == 0) return combined.substr(prefix.size());
  return redacted;
}

void sanitize_diagnostic_fields(DiagnosticFields& fields, std::size_t max_count) {
  if (fields.size() > max_count) fields.resize(max_count);
  for (auto& [key, value] : fields) {
    key = sanitize_diagnostic_token(key);
    value = cap_value(redact_field_value(key, value));
  }
}

nlohmann::json sanitized_details_json(const DiagnosticFields& fields) {
  nlohmann::json out = nlohmann::json::object();
  for (const auto& [key, value] : fields) {
    if (!key.empty()) out[key] = redact_field_value(key, value);
  }
  return out;
}

nlohmann::json sanitize_previous_runtime_state(const nlohmann::json& document) {
  nlohmann::json out = nlohmann::json::object();
  if (!document.is_object()) return out;
  const auto state = document.find("runtime_state");
  if (state == document.end()) return out;
  if (!state->is_object()) return out;
  std::size_t copied = 0;
  for (auto it = state->begin(); it != state->end() && copied < kPreviousRuntimeStateLimit; ++it) {
    if (!it->is_string()) continue;
    ++copied;
    const std::string key = sanitize_diagnostic_token(it.key());
    out[key] = cap_value(redact_field_value(key, it->get_ref<const std::string&>()));
  }
  return out;
}

std::string strip_path_hash_markers(std::string_view text) {
  static constexpr std::string_view kMarker = "[redacted-path:";
  std::string out;
  std::size_t at = 0;
  while (true) {
    const std::size_t marker = text.find(kMarker, at);
    if (marker == std::string_view::npos) break;
    const std::size_t close = text.find(']', marker + kMarker.size());
    if (close == std::string_view::npos) break;
    out.append(text.substr(at, marker - at));
    out.append("[redacted-path]");
    at = close + 1;
  }
  out.append(text.substr(at));
  return out;
}

void strip_path_hashes(nlohmann::json& value) {
  if (value.is_object()) {
    value.erase("path_hash");
    value.erase("filename_hash");
    value.erase("install_dir_hash");
    for (auto& member : value) strip_path_hashes(member);
  } else if (value.is_array()) {
    for (auto& element : value) strip_path_hashes(element);
  } else if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    if (text.find("[redacted-path:") != std::string::npos) value = strip_path_hash_markers(text);
  }
}

std::string file_timestamp_at(long long unix_seconds) {
  return format_local(unix_seconds, "%Y%m%d_%H%M%S");
}
std::string local_time_at(long long unix_seconds) {
  return format_local(unix_seconds, "%Y-%m-%d %H:%M:%S");
}
std::string file_timestamp_now() {
  return file_timestamp_at(static_cast<long long>(std::time(nullptr)));
}
std::string local_time_now() { return local_time_at(static_cast<long long>(std::time(nullptr))); }

}  // namespace ryn
