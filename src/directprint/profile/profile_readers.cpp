#include "directprint/profile/profile_readers.h"

#include <charconv>
#include <cmath>
#include <set>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "core/json_file_io.h"

namespace ryn::direct_print {

using nlohmann::json;

namespace {

// The largest finite single-precision value, as a double.
constexpr double kFloat32Max = 3.4028234663852886e38;

bool starts_with(const std::string& text, std::string_view prefix) { return text.rfind(prefix, 0) == 0; }

int hex_nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

template <typename T, std::size_t N>
std::array<T, N> read_integer_array(const json& value, const std::string& path, std::int64_t minimum,
                                    std::uint64_t maximum) {
  if (!value.is_array() || value.size() != N) raise_profile_error(path, "array has the wrong length");
  std::array<T, N> out{};
  for (std::size_t i = 0; i < N; ++i) {
    out[i] = static_cast<T>(read_bounded_integer(value[i], element_path(path, i), minimum, maximum));
  }
  return out;
}

}  // namespace

void raise_profile_error(const std::string& path, const std::string& message) {
  throw std::runtime_error(path + ": " + message);
}

std::string element_path(const std::string& parent, std::size_t index) {
  return parent + "[" + std::to_string(index) + "]";
}

std::string member_path(const std::string& parent, std::string_view key) {
  std::string out;
  out.reserve(parent.size() + 1 + key.size());
  out.append(parent).append(".").append(key);
  return out;
}

void require_known_keys(const json& value, KeyList required, KeyList optional, const std::string& path) {
  if (!value.is_object()) raise_profile_error(path, "expected object");
  std::set<std::string_view> allowed;
  for (const std::string_view key : required) {
    allowed.insert(key);
    if (!value.contains(key)) raise_profile_error(member_path(path, key), "required key is missing");
  }
  allowed.insert(optional.begin(), optional.end());
  // nlohmann's object keeps its members in ascending byte order of their keys.
  for (const auto& member : value.items()) {
    if (!allowed.contains(member.key())) raise_profile_error(member_path(path, member.key()), "unknown key");
  }
}

void require_known_keys(const json& value, std::initializer_list<std::string_view> required,
                        std::initializer_list<std::string_view> optional, const std::string& path) {
  require_known_keys(value, KeyList(required.begin(), required.size()), KeyList(optional.begin(), optional.size()),
                     path);
}

const json& read_required_object(const json& parent, std::string_view key, const std::string& parent_path) {
  if (parent.is_object()) {
    const auto it = parent.find(key);
    if (it != parent.end() && it->is_object()) return *it;
  }
  raise_profile_error(member_path(parent_path, key), "required object is missing or has the wrong type");
}

bool read_bool(const json& value, const std::string& path) {
  if (!value.is_boolean()) raise_profile_error(path, "expected boolean");
  return value.get<bool>();
}

std::int64_t read_bounded_integer(const json& value, const std::string& path, std::int64_t minimum,
                                  std::uint64_t maximum) {
  if (!value.is_number_integer()) raise_profile_error(path, "expected integer");
  if (value.is_number_unsigned()) {
    const auto v = value.get<std::uint64_t>();
    if (v > maximum || (minimum > 0 && v < static_cast<std::uint64_t>(minimum))) {
      raise_profile_error(path, "integer is out of range");
    }
    return static_cast<std::int64_t>(v);
  }
  const auto v = value.get<std::int64_t>();
  if (v < minimum || (v >= 0 && static_cast<std::uint64_t>(v) > maximum)) {
    raise_profile_error(path, "integer is out of range");
  }
  return v;
}

double read_finite_number(const json& value, const std::string& path) {
  double d = 0.0;
  if (value.is_number_unsigned()) {
    d = static_cast<double>(value.get<std::uint64_t>());
  } else if (value.is_number_integer()) {
    d = static_cast<double>(value.get<std::int64_t>());
  } else if (value.is_number_float()) {
    d = value.get<double>();
  } else {
    raise_profile_error(path, "expected number");
  }
  if (!std::isfinite(d)) raise_profile_error(path, "number must be finite");
  return d;
}

std::string read_string(const json& value, const std::string& path, bool allow_empty) {
  if (!value.is_string()) raise_profile_error(path, "expected string");
  const auto& text = value.get_ref<const std::string&>();
  if (text.empty() && !allow_empty) raise_profile_error(path, "must not be empty");
  return text;
}

std::string read_scalar_text(const json& value, const std::string& path) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
  if (value.is_number_unsigned()) return std::to_string(value.get<std::uint64_t>());
  if (value.is_number_integer()) return std::to_string(value.get<std::int64_t>());
  if (value.is_number_float()) {
    const double d = read_finite_number(value, path);
    // General format with 17 significant digits is printf's "%.17g" in the "C" locale.
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, d, std::chars_format::general, 17);
    return std::string(buffer, result.ptr);
  }
  raise_profile_error(path, "expected a string, number, or boolean scalar");
}

std::vector<std::uint8_t> read_hex_bytes(const json& value, const std::string& path,
                                         std::optional<std::size_t> expected_bytes) {
  const std::string text = read_string(value, path, true);
  if (text.size() % 2 != 0) raise_profile_error(path, "hex string must contain whole bytes");
  if (expected_bytes && text.size() != *expected_bytes * 2) {
    raise_profile_error(path, "hex string has the wrong byte length");
  }
  std::vector<std::uint8_t> bytes;
  bytes.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = hex_nibble(text[i]);
    const int low = hex_nibble(text[i + 1]);
    if (high < 0 || low < 0) raise_profile_error(path, "contains a non-hexadecimal character");
    bytes.push_back(static_cast<std::uint8_t>(high << 4 | low));
  }
  return bytes;
}

std::array<float, 16> read_float32_matrix16(const json& value, const std::string& path) {
  if (!value.is_array() || value.size() != 16) raise_profile_error(path, "expected exactly 16 finite numbers");
  std::array<float, 16> out{};
  for (std::size_t i = 0; i < 16; ++i) {
    const std::string element = element_path(path, i);
    const double d = read_finite_number(value[i], element);
    if (d < -kFloat32Max || d > kFloat32Max) raise_profile_error(element, "number is outside float32 range");
    out[i] = static_cast<float>(d);
  }
  return out;
}

std::array<std::uint16_t, 2> read_u16_pair(const json& value, const std::string& path, std::int64_t minimum,
                                           std::uint64_t maximum) {
  return read_integer_array<std::uint16_t, 2>(value, path, minimum, maximum);
}

std::array<std::int32_t, 2> read_i32_pair(const json& value, const std::string& path, std::int64_t minimum,
                                          std::uint64_t maximum) {
  return read_integer_array<std::int32_t, 2>(value, path, minimum, maximum);
}

std::array<std::int32_t, 4> read_i32_quad(const json& value, const std::string& path, std::int64_t minimum,
                                          std::uint64_t maximum) {
  return read_integer_array<std::int32_t, 4>(value, path, minimum, maximum);
}

std::array<std::int32_t, 101> read_i32_table101(const json& value, const std::string& path, std::int64_t minimum,
                                                 std::uint64_t maximum) {
  return read_integer_array<std::int32_t, 101>(value, path, minimum, maximum);
}

DirectPrintSemanticTuple read_semantic_tuple(const json& value, const std::string& path) {
  if (!value.is_array() || value.size() != 3) raise_profile_error(path, "expected [type, group, value]");
  DirectPrintSemanticTuple tuple;
  tuple.type = static_cast<std::uint8_t>(read_bounded_integer(value[0], element_path(path, 0), 0, 255));
  tuple.group = static_cast<std::uint8_t>(read_bounded_integer(value[1], element_path(path, 1), 0, 255));
  tuple.value = static_cast<std::uint16_t>(read_bounded_integer(value[2], element_path(path, 2), 0, 65535));
  return tuple;
}

ProfileFileRead read_profile_file(const std::filesystem::path& file_path, std::string& bytes) {
  const JsonReadResult r = read_text_file_capped(file_path.string(), 0, bytes, FileNames::any);
  if (r.status == JsonReadStatus::ok) return ProfileFileRead::ok;
  bytes.clear();
  // The reader's status does not tell an open failure from a read failure; its message does. These
  // are the failures that happen after the file was opened as a regular file.
  const bool after_open = r.status == JsonReadStatus::too_large || starts_with(r.message, "Cannot read file contents") ||
                          starts_with(r.message, "Cannot inspect opened file") ||
                          starts_with(r.message, "Cannot determine opened file size");
  return after_open ? ProfileFileRead::cannot_read : ProfileFileRead::cannot_open;
}

std::string read_profile_asset(const std::filesystem::path& file_path, const std::string& error_path) {
  std::string bytes;
  switch (read_profile_file(file_path, bytes)) {
    case ProfileFileRead::ok:
      return bytes;
    case ProfileFileRead::cannot_open:
      raise_profile_error(error_path, "asset cannot be opened: " + file_path.string());
    case ProfileFileRead::cannot_read:
      break;
  }
  raise_profile_error(error_path, "asset cannot be read: " + file_path.string());
}

std::filesystem::path read_profile_relative_path(const json& value, const std::string& path, DrivePrefix drive_prefix) {
  std::string text = read_string(value, path, false);
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  const bool drive = text.size() >= 2 && ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z')) &&
                     text[1] == ':';
  const bool drive_absolute = drive && (drive_prefix == DrivePrefix::refuse_any || (text.size() > 2 && text[2] == '/'));
  if (text.front() == '/' || drive_absolute) raise_profile_error(path, "must be a non-empty relative path");
  std::filesystem::path normal = std::filesystem::path(text).lexically_normal();
  if (!normal.empty() && *normal.begin() == "..") raise_profile_error(path, "must stay inside the profile directory");
  return normal;
}

std::int32_t read_i32_member(const json& object, const std::string& base_path, std::string_view key) {
  return read_i32_member(object, base_path, key, INT32_MIN, INT32_MAX);
}

std::int32_t read_i32_member(const json& object, const std::string& base_path, std::string_view key,
                             std::int64_t minimum, std::uint64_t maximum) {
  return static_cast<std::int32_t>(read_bounded_integer(object.at(key), member_path(base_path, key), minimum, maximum));
}

double read_positive_number_member(const json& object, const std::string& base_path, std::string_view key) {
  const std::string path = member_path(base_path, key);
  const double d = read_finite_number(object.at(key), path);
  if (d <= 0.0) raise_profile_error(path, "expected a positive number");
  return d;
}

double read_non_negative_number_member(const json& object, const std::string& base_path, std::string_view key) {
  const std::string path = member_path(base_path, key);
  const double d = read_finite_number(object.at(key), path);
  if (d < 0.0) raise_profile_error(path, "expected a non-negative number");
  return d;
}

}  // namespace ryn::direct_print
