#include "hotfolder/store_io.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>

#include "core/ascii.h"
#include "core/json_file_io.h"
#include "core/logger.h"

namespace ryn::hotfolder_store {

namespace {

// Where the text stops being JSON, as "line L, column C (byte B)" (from 1); empty when it parses.
// The stores write a byte that is not UTF-8 as "\udc80".."\udcff", which the plain parser refuses:
// such escapes become "\u0080".."\u00ff", of the same length, before the place is sought.
std::string syntax_error_place(std::string text) {
  const auto hex = [](char c) {
    return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  };
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != '\\') continue;
    if (text[i + 1] == 'u' && i + 5 < text.size() && (text[i + 2] == 'd' || text[i + 2] == 'D') &&
        (text[i + 3] == 'c' || text[i + 3] == 'C') && hex(text[i + 4]) && text[i + 4] >= '8' &&
        hex(text[i + 5])) {
      text[i + 2] = '0';
      text[i + 3] = '0';
    }
    ++i;  // the escaped character is not an escape of its own
  }
  try {
    const nlohmann::json parsed = nlohmann::json::parse(text);
    return {};  // parses after all: no place to name
  } catch (const nlohmann::json::parse_error& e) {
    const std::size_t at = std::min<std::size_t>(e.byte == 0 ? 0 : e.byte - 1, text.size());
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < at; ++i) {
      if (text[i] == '\n') {
        ++line;
        line_start = i + 1;
      }
    }
    return "line " + std::to_string(line) + ", column " + std::to_string(at - line_start + 1) +
           " (byte " + std::to_string(at + 1) + ")";
  } catch (const std::exception&) {
    return {};
  }
}

// The reason for the report, as the end of a sentence that names the file.
std::string unreadable_reason(const std::string& path, std::uint64_t cap,
                              const JsonReadResult& result) {
  if (result.status == JsonReadStatus::parse_error) {
    std::string text;
    if (try_read_text_file(path, cap, text, nullptr, nullptr)) {
      if (const std::string place = syntax_error_place(std::move(text)); !place.empty()) {
        return "is not valid JSON at " + place;
      }
    }
    return "is not valid JSON";
  }
  return "could not be read: " + result.message;
}

}  // namespace

ReadOutcome read(const std::string& path, std::uint64_t cap, nlohmann::json& value,
                 std::string& error, HotFolderStoreReport* report) {
  error.clear();
  const JsonReadResult result = read_json_file(path, cap, value);
  if (result.status == JsonReadStatus::ok) return ReadOutcome::ok;
  if (result.status == JsonReadStatus::not_found) return ReadOutcome::missing;
  error = result.message;
  // The store falls back to its defaults and its next save replaces the file: keep it first.
  const std::string kept = keep_unreadable_file(path);
  if (!kept.empty()) Logger::warn("Hot folder file '", path, "' could not be read; it was kept as '", kept, "'.");
  if (report != nullptr) {
    report->unreadable = unreadable_reason(path, cap, result);
    report->kept_copy = kept;
  }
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

std::string describe_value(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::string:
      return "a string";
    case nlohmann::json::value_t::array:
      return "an array";
    case nlohmann::json::value_t::object:
      return "an object";
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return value.get<bool>() ? "true" : "false";
    default:
      return "the number " + value.dump();
  }
}

Values::Values(const nlohmann::json* object, HotFolderStoreReport* report, std::string where)
    : object_(object != nullptr && object->is_object() ? object : nullptr),
      report_(report),
      where_(std::move(where)) {}

const nlohmann::json* Values::get(const char* key) const {
  return object_ != nullptr ? member(*object_, key) : nullptr;
}

void Values::wrong(const char* key, const nlohmann::json& value, const char* expected) const {
  note("'" + std::string(key) + "' is " + describe_value(value) + ", not " + expected +
       "; the default is used");
}

void Values::note(const std::string& text) const {
  if (report_ != nullptr) report_->replaced.push_back(where_ + text);
}

namespace {

// The value of `key` as `read` takes it, or, for a value it does not take, named as not `expected`.
template <class T, class Read>
bool take_as(const Values& values, const char* key, T& out, Read read, const char* expected) {
  const nlohmann::json* v = values.get(key);
  if (v == nullptr) return false;
  std::optional<T> taken = read(*v);
  if (!taken) {
    values.wrong(key, *v, expected);
    return false;
  }
  out = std::move(*taken);
  return true;
}

}  // namespace

bool Values::take_bool(const char* key, bool& out) const {
  return take_as(
      *this, key, out,
      [](const nlohmann::json& v) {
        return v.is_boolean() ? std::optional<bool>(v.get<bool>()) : std::nullopt;
      },
      "true or false");
}

bool Values::take_string(const char* key, std::string& out) const {
  return take_as(
      *this, key, out,
      [](const nlohmann::json& v) {
        return v.is_string() ? std::optional<std::string>(v.get<std::string>()) : std::nullopt;
      },
      "a text");
}

bool Values::take_integer(const char* key, std::int64_t& out) const {
  return take_as(*this, key, out, integer, "an integer");
}

bool Values::take_count(const char* key, std::uint64_t& out) const {
  return take_as(*this, key, out, non_negative_integer, "an integer of 0 or more");
}

bool Values::take_number(const char* key, double& out) const {
  return take_as(
      *this, key, out,
      [](const nlohmann::json& v) {
        return v.is_number() ? std::optional<double>(v.get<double>()) : std::nullopt;
      },
      "a number");
}

const nlohmann::json* Values::array(const char* key) const {
  const nlohmann::json* v = get(key);
  if (v == nullptr || v->is_array()) return v;
  wrong(key, *v, "a list");
  return nullptr;
}

const nlohmann::json* Values::object(const char* key) const {
  const nlohmann::json* v = get(key);
  if (v == nullptr || v->is_object()) return v;
  wrong(key, *v, "an object");
  return nullptr;
}

}  // namespace ryn::hotfolder_store
