#include "hotfolder/store_io.h"

#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>
#include <utility>

#include "core/json_file_io.h"
#include "core/logger.h"

namespace ryn::hotfolder_store {

namespace {

// A file that was there at a read but could not be read nor copied is left as it is for the rest
// of the process, and the store's saves go to a name beside it (core/json_file_io.h). The
// service's worker saves the journal while the GUI thread reads the other files: one lock.
struct HeldFile {
  std::string saves_to;  // empty: no name beside it was free, so nothing is saved
  std::string message;   // the reader's text
  std::string reason;    // the report's words
  std::string not_moved;  // read, but not set aside: what failed (StoredFileKeeping::not_moved)
};

class HeldFiles {
 public:
  std::optional<HeldFile> find(const std::string& path) const {
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto it = files_.find(path);
    if (it == files_.end()) return std::nullopt;
    return it->second;
  }
  // The file's hold: this one, or the one another thread made first.
  HeldFile hold(const std::string& path, HeldFile file) {
    const std::lock_guard<std::mutex> lock(mutex_);
    return files_.emplace(path, std::move(file)).first->second;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, HeldFile> files_;
};

HeldFiles& held_files() {
  static HeldFiles files;
  return files;
}

void report_hold(const HeldFile& held, HotFolderStoreReport* report) {
  if (report == nullptr) return;
  report->unreadable = held.reason;
  report->left_as_it_is = true;
  report->saves_to = held.saves_to;
  report->not_set_aside = held.not_moved;
}

}  // namespace

ReadOutcome read(const std::string& path, std::uint64_t cap, nlohmann::json& value,
                 std::string& error, HotFolderStoreReport* report) {
  error.clear();
  if (const std::optional<HeldFile> held = held_files().find(path)) {
    // What this process saved beside the file is the store now; before its first save the
    // store has its defaults.
    if (!held->saves_to.empty() &&
        read_json_file(held->saves_to, cap, value).status == JsonReadStatus::ok) {
      return ReadOutcome::ok;
    }
    value = nullptr;
    error = held->message;
    report_hold(*held, report);
    return ReadOutcome::failed;
  }
  if (report != nullptr) report->earlier_save = newer_save_beside(path);
  const JsonReadResult result = read_json_file(path, cap, value);
  if (result.status == JsonReadStatus::ok) return ReadOutcome::ok;
  if (result.status == JsonReadStatus::not_found) return ReadOutcome::missing;
  error = result.message;
  const std::string reason =
      result.status == JsonReadStatus::parse_error
          ? "is not valid JSON at " + json_text_place_text(result.error_place)
          : "could not be read: " + result.message;
  // The store falls back to its defaults and its next save would replace the file: one whose text
  // is the fault (too large, not JSON) is set aside, so that no later read meets it again; one that
  // cannot be read is kept.
  const bool text_refused =
      result.status == JsonReadStatus::too_large || result.status == JsonReadStatus::parse_error;
  const StoredFileKeeping kept = text_refused ? set_aside_stored_file(path) : keep_stored_file_whole(path);
  if (kept.left_as_it_is) {
    const HeldFile held = held_files().hold(path, {kept.saves_to, result.message, reason, kept.not_moved});
    Logger::warn("Hot folder file '", path, "' could not be ",
                 kept.not_moved.empty() ? "read" : "taken", " (", result.message, ")",
                 kept.not_moved.empty() ? "" : " nor set aside (" + kept.not_moved + ")",
                 "; it is left as it is, and ",
                 held.saves_to.empty() ? std::string("nothing is saved (no name beside it is free)")
                                       : "its saves go to '" + held.saves_to + "'",
                 ".");
    report_hold(held, report);
    return ReadOutcome::failed;
  }
  if (!kept.copy.empty()) {
    Logger::warn("Hot folder file '", path, "' could not be read; it was ", kept.moved ? "set aside" : "kept", " as '",
                 kept.copy, "'.");
  }
  if (report != nullptr) {
    report->unreadable = reason;
    report->kept_copy = kept.copy;
    report->set_aside = kept.moved;
  }
  return ReadOutcome::failed;
}

bool write(const char* record, const std::string& path, const nlohmann::json& value) {
  std::string error;
  std::string target = path;
  if (const std::optional<HeldFile> held = held_files().find(path)) {
    if (held->saves_to.empty()) {
      if (write_failure_is_new(record, path, "skipped")) {
        Logger::error(record, ": save skipped for '", path,
                      "': the file could not be read and is left as it is; no name beside it is free");
      }
      return false;
    }
    target = held->saves_to;
  }
  try {
    const std::filesystem::path parent = std::filesystem::path(target).parent_path();
    if (!parent.empty()) {
      std::error_code ec;
      std::filesystem::create_directories(parent, ec);  // the write reports what is wrong
    }
    if (write_json_file_atomically(target, value, 2, &error)) return true;
  } catch (const std::exception& e) {
    error = e.what();
  } catch (...) {
    error = "unknown error";
  }
  // A save tried again while the failure lasts says it once.
  if (write_failure_is_new(record, target, error)) {
    Logger::error(record, ": save failed for '", target, "': ", error);
  }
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
