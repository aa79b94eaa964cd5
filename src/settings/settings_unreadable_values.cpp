#include "settings/settings_unreadable_values.h"

#include <filesystem>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/json_text.h"
#include "core/utf8.h"
#include "core/utf8_path.h"
#include "settings/settings_value_readers.h"

namespace ryn {

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// The endings of the value readers' messages that say the JSON type is not the setting's.
constexpr std::string_view kTypeEndings[] = {
    " must be a boolean.",
    " must be a finite number.",
    " must be an integer.",
    " must be a non-negative integer.",
    " must be an RGB color string or integer.",
    " must be a string.",
    " must be an object.",
    " must be a bounded string setting.",
    " must be null or an array of exactly 256 numbers.",
    " must be a string or array.",
    // job_settings.json: a number a float cannot hold is out of the range of its type.
    " must be a finite number representable as float.",
};

// The job settings name their member in quotes: "Job settings field 'icc.intent' must be ...".
constexpr std::string_view kJobFieldHead = "Job settings field '";

// The dotted member a type message names, without an element's "[index]" (the whole list goes);
// empty when it names none. The schema version is never taken out: a file whose version cannot be
// read is not one this version knows how to read.
std::string named_setting(const std::string& message) {
  std::string setting;
  if (message.starts_with(kJobFieldHead)) {
    const std::size_t close = message.find("' must ", kJobFieldHead.size());
    if (close != std::string::npos) setting = message.substr(kJobFieldHead.size(), close - kJobFieldHead.size());
    if (const std::size_t bracket = setting.find('['); bracket != std::string::npos) setting.resize(bracket);
  } else {
    setting = setting_path_of_message(message);
  }
  return setting == "schema_version" ? std::string() : setting;
}

// How the fault names what the file holds.
std::string describe(const json& value) {
  switch (value.type()) {
    case json::value_t::string:
      return "a string";
    case json::value_t::boolean:
      return value.get<bool>() ? "true" : "false";
    case json::value_t::null:
      return "null";
    case json::value_t::array:
      return "an array";
    case json::value_t::object:
      return "an object";
    default:
      return "the number " + value.dump();
  }
}

std::vector<std::string> split_path(const std::string& dotted) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = dotted.find('.', start);
    parts.push_back(dotted.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (dot == std::string::npos) return parts;
    start = dot + 1;
  }
}

// The members of objects that `path` goes through from the root, up to the first array: the
// member that holds the damaged value, as a setting names it. Empty when the path leaves the
// document (the repair was of a member name, not of a value).
std::vector<std::string> member_path(const json& root, const std::vector<std::string>& path,
                                     const json*& reached) {
  std::vector<std::string> members;
  const json* current = &root;
  for (const std::string& part : path) {
    if (current->is_array()) break;
    if (!current->is_object()) return {};
    const auto it = current->find(part);
    if (it == current->end()) return {};
    members.push_back(part);
    current = &*it;
  }
  reached = current;
  return members;
}

// The value at the whole path, whatever kind the containers are; null when it is not there.
const json* value_at(const json& root, const std::vector<std::string>& path) {
  const json* current = &root;
  for (const std::string& part : path) {
    if (current->is_object()) {
      const auto it = current->find(part);
      if (it == current->end()) return nullptr;
      current = &*it;
    } else if (current->is_array()) {
      std::size_t index = 0;
      for (const char c : part) {
        if (c < '0' || c > '9' || index > current->size()) return nullptr;
        index = index * 10 + static_cast<std::size_t>(c - '0');
      }
      if (index >= current->size()) return nullptr;
      current = &(*current)[index];
    } else {
      return nullptr;
    }
  }
  return current;
}

bool erase_member(json& root, const std::vector<std::string>& members) {
  json* current = &root;
  for (std::size_t i = 0; i + 1 < members.size(); ++i) current = &(*current)[members[i]];
  return current->is_object() && current->erase(members.back()) > 0;
}

// The repair's words without what the tolerant stores do with such a byte ("..., read as that
// byte"): here the value takes its default instead.
std::string fault_of(const JsonTextRepair& repair) {
  std::string text = json_text_repair_text(repair);
  if (const std::size_t cut = text.find(", read as "); cut != std::string::npos) text.resize(cut);
  return text;
}

}  // namespace

std::string unreadable_setting_value_text(const UnreadableSettingValue& value) {
  return value.setting + " " + value.fault;
}

JsonReadResult read_settings_document(const std::string& path, std::uint64_t cap, json& root, std::string& text,
                                      std::vector<UnreadableSettingValue>& unreadable) {
  unreadable.clear();
  root = nullptr;
  JsonReadResult read = read_text_file_capped(path, cap, text, FileNames::any);
  if (read.status != JsonReadStatus::ok) return read;
  JsonTextOptions options;
  options.repair_damage = true;
  JsonTextParse parse;
  try {
    parse = parse_json_file_text(text, root, options);
  } catch (const std::exception& e) {
    root = nullptr;
    return {JsonReadStatus::failed, std::string("Cannot parse JSON file safely: ") + e.what(), {}};
  }
  if (!parse.ok) {
    root = nullptr;
    return {JsonReadStatus::parse_error, "Cannot parse JSON: " + path + " at " + json_text_place_text(parse.error_place),
            parse.error_place};
  }
  for (const JsonTextRepair& repair : parse.repairs) {
    const json* value = value_at(root, repair.path);
    // A repair of a member name leaves no such value: the name is an unrecognised member then.
    const bool damaged_value =
        value != nullptr && (repair.kind == JsonTextRepair::Kind::number_out_of_range
                                 ? value->is_null()
                                 : value->is_string() && !is_valid_utf8(value->get_ref<const std::string&>()));
    if (!damaged_value) continue;
    const json* reached = nullptr;
    const std::vector<std::string> members = member_path(root, repair.path, reached);
    if (members.empty() || !erase_member(root, members)) continue;
    unreadable.push_back({json_path_text(members), fault_of(repair)});
  }
  return read;
}

bool is_setting_type_message(const std::string& message) {
  if (named_setting(message).empty()) return false;  // the root's own, or no member named
  for (const std::string_view ending : kTypeEndings) {
    if (message.ends_with(ending)) return true;
  }
  return false;
}

bool drop_mistyped_setting(json& root, std::string_view text, const std::string& message,
                           std::vector<UnreadableSettingValue>& unreadable) {
  if (!is_setting_type_message(message) || !root.is_object()) return false;
  const std::string setting = named_setting(message);
  if (setting.empty()) return false;
  const std::vector<std::string> path = split_path(setting);
  const json* value = nullptr;
  if (member_path(root, path, value) != path) return false;  // every step a member of an object
  std::string fault = "holds " + describe(*value);
  if (const std::optional<JsonTextPlace> place = json_value_place(text, path)) {
    fault += " at " + json_text_place_text(*place);
  }
  // The reader's requirement, without its path and full stop: "(it must be a finite number)".
  const std::size_t must = message.find(" must ");
  if (must != std::string::npos) fault += " (it" + message.substr(must, message.size() - must - 1) + ")";
  if (!erase_member(root, path)) return false;
  unreadable.push_back({setting, std::move(fault)});
  return true;
}

std::string keep_unreadable_settings_copy(const std::string& path) {
  std::string bytes;
  if (read_text_file_capped(path, 0, bytes, FileNames::any).status != JsonReadStatus::ok) return {};
  const fs::path file = utf8_path(path);
  const std::string prefix = file.filename().string() + ".unreadable-";
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(file.parent_path(), error)) {
    if (entry.path().filename().string().rfind(prefix, 0) != 0) continue;
    std::error_code size_error;
    if (!entry.is_regular_file(size_error) || entry.file_size(size_error) != bytes.size() || size_error) continue;
    std::string other;
    const std::string other_path = path_utf8(entry.path());
    if (read_text_file_capped(other_path, bytes.size(), other, FileNames::any).status == JsonReadStatus::ok && other == bytes) {
      return other_path;
    }
  }
  return keep_unreadable_file(path);
}

void log_unreadable_setting_values(const std::string& path, std::string_view component,
                                   const std::vector<UnreadableSettingValue>& unreadable,
                                   std::vector<std::string>& texts,
                                   const std::function<void(const std::string&)>& warn) {
  for (const UnreadableSettingValue& value : unreadable) {
    texts.push_back(unreadable_setting_value_text(value));
    warn(std::string(component) + ": '" + path + "': " + texts.back() + "; it takes its default.");
  }
}

std::string keep_and_rewrite_settings_file(const std::string& path, std::string_view component,
                                           const std::function<bool()>& rewrite,
                                           const std::function<void(const std::string&)>& warn) {
  const std::string who(component);
  std::string copy = keep_unreadable_settings_copy(path);
  if (copy.empty()) {
    warn(who + ": cannot keep a copy of '" + path +
         "'; the file is left as it is and every other setting was read.");
  } else if (!rewrite()) {
    warn(who + ": the file as it was is kept as '" + copy + "', but '" + path +
         "' could not be rewritten; every other setting was read.");
  } else {
    warn(who + ": the file as it was is kept as '" + copy + "'; '" + path +
         "' now holds every other setting as it was and the defaults of the values above.");
  }
  return copy;
}

}  // namespace ryn
