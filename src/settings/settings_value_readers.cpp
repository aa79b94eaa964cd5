/*
 * Looks up members of parsed JSON, checks them against a type and limits, and copies accepted
 * values into typed destinations. A reader finds its member with find_json_member and, on failure,
 * builds its message from the dotted path and a fixed phrase. Those phrases are also input:
 * setting_path_of_message cuts the path back out of them, and is_setting_type_message in
 * settings_unreadable_values.cpp compares their endings with its own list. A wrong-type message
 * lets drop_mistyped_setting remove the member, while a range message does not, so wording here
 * and that list must change together.
 */
#include "settings/settings_value_readers.h"

#include <algorithm>
#include <cmath>
#include <locale>
#include <nlohmann/json.hpp>
#include <sstream>

#include "settings/settings_tokens.h"

namespace ryn {
namespace {

using json = nlohmann::json;

// A null `error` is allowed; the caller then learns of the failure from the return value alone.
void set_error(std::string* error, std::string message) {
  if (error != nullptr) *error = std::move(message);
}

// Bounds are printed the way a default-formatted stream prints a float: 0.01, 5, -180, 1200.
std::string format_float_bound(float value) {
  std::ostringstream out;
  // Without the classic locale, a global locale with a decimal comma would turn 0.01 into 0,01 in
  // the messages.
  out.imbue(std::locale::classic());
  // The stream's default six significant digits hide float rounding: 0.01f prints as 0.01, not
  // 0.00999999977.
  out << value;
  return out.str();
}

}  // namespace

// The pointer refers into `object`, so it must not be used after that member is erased or the
// object is destroyed.
const json* find_json_member(const json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(std::string(key));
  return it == object.end() ? nullptr : &*it;
}

std::string setting_path(std::string_view prefix, std::string_view key) {
  if (prefix.empty()) return std::string(key);
  std::string path(prefix);
  path += '.';
  path += key;
  return path;
}

bool read_bool_setting(const json& object, std::string_view key, bool& value, std::string* error,
                       std::string_view prefix) {
  const json* member = find_json_member(object, key);
  if (member == nullptr) return true;
  if (!member->is_boolean()) {
    set_error(error, setting_path(prefix, key) + " must be a boolean.");
    return false;
  }
  value = member->get<bool>();
  return true;
}

bool read_float_setting(const json& object, std::string_view key, float& value, float min,
                        float max, std::string* error, std::string_view prefix) {
  const json* member = find_json_member(object, key);
  if (member == nullptr) return true;
  // Integers count as numbers here, so 5 is accepted for a float setting; true and "5" are not.
  if (!member->is_number()) {
    set_error(error, setting_path(prefix, key) + " must be a finite number.");
    return false;
  }
  const double number = member->get<double>();
  // The range is checked in double, before narrowing. With a maximum of 1, the value 1.00000001 is
  // refused although it would round to 1.0f.
  if (!std::isfinite(number) || number < static_cast<double>(min) ||
      number > static_cast<double>(max)) {
    set_error(error, setting_path(prefix, key) + " must be finite and in range " +
                         format_float_bound(min) + ".." + format_float_bound(max) + ".");
    return false;
  }
  value = static_cast<float>(number);
  return true;
}

bool read_int_setting(const json& object, std::string_view key, std::int32_t& value,
                      std::int32_t min, std::int32_t max, std::string* error,
                      std::string_view prefix) {
  const json* member = find_json_member(object, key);
  if (member == nullptr) return true;
  // Deferred in a lambda so that the text is built on failure alone.
  const auto range_message = [&] {
    return setting_path(prefix, key) + " must be in range " + std::to_string(min) + ".." +
           std::to_string(max) + ".";
  };
  // The unsigned case must come first, because is_number_integer is also true for unsigned
  // storage, which the parser uses for literals without a minus sign.
  if (member->is_number_unsigned()) {
    const auto number = member->get<std::uint64_t>();
    // A negative maximum is tested before the cast, since -1 would become the largest 64-bit value
    // and let every number through.
    if (max < 0 || number > static_cast<std::uint64_t>(max)) {
      set_error(error, range_message());
      return false;
    }
    // The number is at most `max` by now, so it fits the signed type and can be compared with a
    // minimum that may be negative.
    if (static_cast<std::int64_t>(number) < min) {
      set_error(error, range_message());
      return false;
    }
    value = static_cast<std::int32_t>(number);
    return true;
  }
  if (member->is_number_integer()) {
    const auto number = member->get<std::int64_t>();
    if (number < min || number > max) {
      set_error(error, range_message());
      return false;
    }
    value = static_cast<std::int32_t>(number);
    return true;
  }
  // A literal with a fraction or exponent is stored as floating point, so even 3.0 ends here.
  set_error(error, setting_path(prefix, key) + " must be an integer.");
  return false;
}

bool read_uint_setting(const json& object, std::string_view key, std::uint32_t& value,
                       std::uint32_t max, std::string* error, std::string_view prefix) {
  const json* member = find_json_member(object, key);
  if (member == nullptr) return true;
  if (member->is_number_unsigned()) {
    const auto number = member->get<std::uint64_t>();
    if (number > max) {
      set_error(error, setting_path(prefix, key) + " exceeds maximum " + std::to_string(max) + ".");
      return false;
    }
    value = static_cast<std::uint32_t>(number);
    return true;
  }
  if (member->is_number_integer()) {
    const auto number = member->get<std::int64_t>();
    // The sign is checked before the unsigned comparison below, where -1 would wrap to a huge
    // number and be reported as exceeding the maximum.
    if (number < 0) {
      set_error(error, setting_path(prefix, key) + " must be non-negative.");
      return false;
    }
    if (static_cast<std::uint64_t>(number) > max) {
      set_error(error, setting_path(prefix, key) + " exceeds maximum " + std::to_string(max) + ".");
      return false;
    }
    value = static_cast<std::uint32_t>(number);
    return true;
  }
  set_error(error, setting_path(prefix, key) + " must be a non-negative integer.");
  return false;
}

// Text and integer forms give the same result: "#112233" and 1122867 both store 0x112233. A
// malformed string gets a message that is not among the type endings, so it counts as a wrong
// value rather than a wrong type.
bool read_rgb_setting(const json& object, std::string_view key, std::int32_t& value,
                      std::string* error, std::string_view prefix) {
  const json* member = find_json_member(object, key);
  if (member == nullptr) return true;
  const std::string path = setting_path(prefix, key);
  if (member->is_string()) {
    std::int32_t parsed = 0;
    if (!parse_rgb_hex(member->get_ref<const std::string&>(), parsed)) {
      set_error(error, path + " must be an RGB color like #112233.");
      return false;
    }
    value = parsed;
    return true;
  }
  // Negatives are turned away before the read as uint64_t below, which would wrap them.
  if (member->is_number_integer() && !member->is_number_unsigned() &&
      member->get<std::int64_t>() < 0) {
    set_error(error, path + " must be non-negative.");
    return false;
  }
  if (member->is_number_integer()) {  // non-negative, signed or unsigned storage
    const auto number = member->get<std::uint64_t>();
    if (number > 0xFFFFFFu) {
      set_error(error, path + " exceeds #ffffff.");
      return false;
    }
    value = static_cast<std::int32_t>(number);
    return true;
  }
  set_error(error, path + " must be an RGB color string or integer.");
  return false;
}

bool read_rgb_setting(const json& object, std::string_view key, std::uint32_t& value,
                      std::string* error, std::string_view prefix) {
  // The signed reader works on a copy of the low 24 bits, so a failure leaves `value` as it was.
  std::int32_t rgb = static_cast<std::int32_t>(value & 0xFFFFFFu);
  if (!read_rgb_setting(object, key, rgb, error, prefix)) return false;
  // Written back only when the member is present: an absent one leaves 0xFF102030 whole, including
  // its top byte, while a present "#102030" stores 0x00102030.
  if (find_json_member(object, key) != nullptr) value = static_cast<std::uint32_t>(rgb);
  return true;
}

bool read_string_setting(const json& object, std::string_view key, std::string& value,
                         std::string* error, std::string_view prefix) {
  const json* member = find_json_member(object, key);
  if (member == nullptr) return true;
  if (!member->is_string()) {
    set_error(error, setting_path(prefix, key) + " must be a string.");
    return false;
  }
  const auto& text = member->get_ref<const std::string&>();
  // The limit counts bytes, not characters; a text of exactly 32768 bytes passes.
  if (text.size() > kSettingsStringMaxBytes) {
    set_error(error, setting_path(prefix, key) + " is too large.");
    return false;
  }
  value = text;
  return true;
}

bool read_string_map_setting(const json& object, std::string_view key,
                             std::map<std::string, std::string>& value, std::string* error) {
  const json* member = find_json_member(object, key);
  if (member == nullptr) return true;
  const std::string name(key);
  if (!member->is_object()) {
    set_error(error, name + " must be an object.");
    return false;
  }
  if (member->size() > kSettingsStringMapMaxEntries) {
    set_error(error, name + " has too many entries.");
    return false;
  }
  // Entries gather in a local map, so a bad one late in the object cannot leave `value` half
  // filled. On success the old contents are replaced, not merged.
  std::map<std::string, std::string> result;
  for (auto it = member->begin(); it != member->end(); ++it) {
    const std::string& entry = it.key();
    const std::string path = name + "." + entry;
    // An empty or overlong name shares its message with a value of the wrong type, and that ending
    // is on the list of type messages.
    if (entry.empty() || entry.size() > kSettingsStringMapMaxNameBytes || !it->is_string()) {
      set_error(error, path + " must be a bounded string setting.");
      return false;
    }
    const auto& text = it->get_ref<const std::string&>();
    if (text.size() > kSettingsStringMaxBytes) {
      set_error(error, path + " is too large.");
      return false;
    }
    result.emplace(entry, text);
  }
  value = std::move(result);
  return true;
}

bool read_lut_setting(const json& value, std::vector<float>& lut, std::string* error,
                      std::string_view path) {
  if (value.is_null()) {
    lut.clear();
    return true;
  }
  // A wrong length is reported like a wrong type, so an array of 255 numbers also yields a type
  // message.
  if (!value.is_array() || value.size() != 256) {
    set_error(error, std::string(path) + " must be null or an array of exactly 256 numbers.");
    return false;
  }
  std::vector<float> table;
  table.reserve(256);
  for (std::size_t i = 0; i < value.size(); ++i) {
    const json& entry = value[i];
    // Messages are built only on failure: a table has 256 entries per channel.
    const auto element = [&] { return std::string(path) + "[" + std::to_string(i) + "]"; };
    // The index in the message helps the reader find the entry; setting_path_of_message strips it,
    // so "channels.C.lut[3]" leads to the whole "channels.C.lut".
    if (!entry.is_number()) {
      set_error(error, element() + " must be a finite number.");
      return false;
    }
    const double number = entry.get<double>();
    if (!std::isfinite(number) || number < 0.0 || number > 255.0) {
      set_error(error, element() + " must be finite and in range 0..255.");
      return false;
    }
    table.push_back(static_cast<float>(number));
  }
  // Replaced only after all 256 entries have passed; fractions such as 12.5 are kept.
  lut = std::move(table);
  return true;
}

bool check_known_settings(const json& object, std::initializer_list<std::string_view> allowed,
                          std::string_view prefix, std::string* error,
                          std::vector<std::string>* collector) {
  if (!object.is_object()) return true;
  for (auto it = object.begin(); it != object.end(); ++it) {
    const std::string& key = it.key();
    // The match is exact, including letter case.
    if (std::find(allowed.begin(), allowed.end(), std::string_view(key)) != allowed.end()) continue;
    std::string path = setting_path(prefix, key);
    if (collector == nullptr) {
      set_error(error, path + " is not a recognized setting.");
      return false;
    }
    // Paths are added to what the collector already holds, and `error` stays untouched in this
    // mode.
    collector->push_back(std::move(path));
  }
  return true;
}

std::string setting_path_of_message(std::string_view message) {
  if (message.empty() || message.starts_with("top-level JSON") ||
      message.starts_with("Settings ")) {
    return {};
  }
  std::size_t end = std::string_view::npos;
  for (const std::string_view marker : {" must ", " is not ", " exceeds "}) {
    // The earliest marker ends the path, whichever it is. A marker that does not occur gives npos,
    // the largest value, so min ignores it.
    end = std::min(end, message.find(marker));
  }
  if (end == std::string_view::npos || end == 0) return {};
  std::string_view path = message.substr(0, end);
  if (const std::size_t bracket = path.find('['); bracket != std::string_view::npos) {
    path = path.substr(0, bracket);
  }
  return std::string(path);
}

std::string format_rgb_hex(std::int64_t rgb) {
  static constexpr char kDigits[] = "0123456789abcdef";
  // Going through unsigned types makes negative input well defined: -1 gives "#ffffff".
  const auto value = static_cast<std::uint32_t>(static_cast<std::uint64_t>(rgb) & 0xFFFFFFu);
  std::string text = "#";
  // Shifts 20, 16, 12, 8, 4 and 0 emit the highest digit first and keep leading zeros: 0x0A0B
  // gives "#000a0b", which has the six digits parse_rgb_hex requires.
  for (int shift = 20; shift >= 0; shift -= 4) text += kDigits[(value >> shift) & 0xFu];
  return text;
}

}  // namespace ryn
