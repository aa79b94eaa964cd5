#pragma once

// Typed, optional reads of one JSON object for documents we restore on start-up: a missing key
// keeps the caller's default, a key of another JSON kind (or a number the field cannot hold)
// throws `StrictJsonFieldError` naming the key, so a restore stops instead of guessing. One reader
// per document kind, named in its errors.

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

namespace ryn {

struct StrictJsonFieldError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class StrictJsonFields {
 public:
  using json = nlohmann::json;

  // `document` names the document in errors ("state", "preview store"; may be empty); `not_object` is the
  // error for a value that should be an object and is not.
  constexpr StrictJsonFields(const char* document, const char* not_object)
      : document_(document), not_object_(not_object) {}

  [[noreturn]] void wrong_type(const char* key) const {
    throw StrictJsonFieldError(key_text(key) + " has the wrong type");
  }

  // The member, or null when missing; throws when `object` is not an object.
  const json* member(const json& object, const char* key) const {
    if (!object.is_object()) throw StrictJsonFieldError(not_object_);
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
  }

  std::string text(const json& object, const char* key, std::string fallback = {}) const {
    const json* value = member(object, key);
    if (value == nullptr) return fallback;
    if (!value->is_string()) wrong_type(key);
    return value->get<std::string>();
  }

  template <typename T>
  T number(const json& object, const char* key, T fallback) const {
    const json* value = member(object, key);
    if (value == nullptr) return fallback;
    if (!value->is_number()) wrong_type(key);
    if constexpr (std::is_floating_point_v<T>) {
      return value->get<T>();
    } else {
      // Whole numbers of any JSON kind that the field can hold; a fraction is cut toward zero.
      using Limits = std::numeric_limits<T>;
      if (value->is_number_unsigned()) {
        const auto v = value->get<std::uint64_t>();
        if (v <= static_cast<std::uint64_t>(Limits::max())) return static_cast<T>(v);
      } else if (value->is_number_integer()) {
        const auto v = value->get<std::int64_t>();
        if ((v >= 0 || Limits::is_signed) && static_cast<long double>(v) >= static_cast<long double>(Limits::min()) &&
            static_cast<long double>(v) <= static_cast<long double>(Limits::max())) {
          return static_cast<T>(v);
        }
      } else {
        const double v = std::trunc(value->get<double>());
        if (std::isfinite(v) && static_cast<long double>(v) >= static_cast<long double>(Limits::min()) &&
            static_cast<long double>(v) <= static_cast<long double>(Limits::max())) {
          return static_cast<T>(v);
        }
      }
      throw StrictJsonFieldError(key_text(key) + " is out of range");
    }
  }

  // A number that must be present: a missing key throws like one of the wrong kind.
  template <typename T>
  T required_number(const json& object, const char* key) const {
    if (member(object, key) == nullptr) throw StrictJsonFieldError(key_text(key) + " is missing");
    return number<T>(object, key, T{});
  }

  bool boolean(const json& object, const char* key, bool fallback) const {
    const json* value = member(object, key);
    if (value == nullptr) return fallback;
    if (!value->is_boolean()) wrong_type(key);
    return value->get<bool>();
  }

  // The array, or an empty one when missing.
  const json& array(const json& object, const char* key) const {
    static const json kEmpty = json::array();
    const json* value = member(object, key);
    if (value == nullptr) return kEmpty;
    if (!value->is_array()) wrong_type(key);
    return *value;
  }

  // An array of strings; any other element kind throws.
  std::vector<std::string> texts(const json& object, const char* key) const {
    std::vector<std::string> result;
    for (const json& element : array(object, key)) {
      if (!element.is_string()) wrong_type(key);
      result.push_back(element.get<std::string>());
    }
    return result;
  }

 private:
  // "<document> key '<key>'", or "key '<key>'" for a document without a name.
  std::string key_text(const char* key) const {
    return (*document_ != '\0' ? std::string(document_) + " " : std::string()) + "key '" + key + "'";
  }

  const char* document_;
  const char* not_object_;
};

}  // namespace ryn
