/*
 * Reads the legacy ICC settings file into a record and reports the outcome as a status instead of
 * throwing. The path is resolved first, then read_settings_document supplies the parsed document,
 * and load_icc_settings checks it strictly. When that check fails, drop_mistyped_setting gets a
 * chance to change the document and the check runs again, until it succeeds or nothing more can be
 * dropped. Values given up on the way are logged once the load has succeeded.
 */
#include "settings/icc_settings_file.h"

#include <array>
#include <exception>
#include <nlohmann/json.hpp>
#include <string_view>

#include "core/json_file_io.h"
#include "core/logger.h"
#include "settings/job_settings_tokens.h"
#include "settings/settings_unreadable_values.h"
#include "settings/settings_value_readers.h"

namespace ryn {

namespace {

// Passed to read_settings_document as the size limit; a document it finds too large is reported as
// oversized, not as invalid.
constexpr std::uint64_t kIccSettingsFileCap = 1048576;
// At most this many mistyped values are taken out of one file, as the settings repair resets.
constexpr int kMaxUnreadableIccValues = 256;

// "schema_version" is left out because load_icc_settings handles it separately, before it looks at
// the settings.
constexpr std::array<std::string_view, 7> kSettingsMembers = {"enabled",
                                                              "input_rgb_profile",
                                                              "input_cmyk_profile",
                                                              "output_profile",
                                                              "output_profile_extra_channel_map",
                                                              "intent",
                                                              "use_bpc"};

bool is_settings_member(std::string_view name) {
  for (std::string_view member : kSettingsMembers) {
    if (name == member) return true;
  }
  return false;
}

// Expects an integer value. The unsigned branch keeps numbers above the signed 64-bit range
// readable: 18446744073709551615 would otherwise be printed as -1.
std::string integer_text(const nlohmann::json& value) {
  return value.is_number_unsigned() ? std::to_string(value.get<std::uint64_t>())
                                    : std::to_string(value.get<std::int64_t>());
}

// A missing member is a success that leaves `out` as it was, so the default stays. The length is
// tested through a reference, before the string is copied; exactly kIccMaxStringBytes bytes still
// pass.
bool read_profile(const nlohmann::json& object, std::string_view key, std::string& out,
                  std::string* error) {
  const nlohmann::json* v = find_json_member(object, key);
  if (!v) return true;
  if (!v->is_string()) return fail_with_message(error, std::string(key) + " must be a string.");
  if (v->get_ref<const std::string&>().size() > kIccMaxStringBytes)
    return fail_with_message(error, std::string(key) + " is too large.");
  out = v->get<std::string>();
  return true;
}

// Numbers are not taken as flags: 0 or 1 fails like any other value that is not a boolean. A
// missing member leaves `out` alone.
bool read_flag(const nlohmann::json& object, std::string_view key, bool& out, std::string* error) {
  const nlohmann::json* v = find_json_member(object, key);
  if (!v) return true;
  if (!v->is_boolean()) return fail_with_message(error, std::string(key) + " must be a boolean.");
  out = v->get<bool>();
  return true;
}

// The settings in the result are the defaults, which is what callers get with each status other
// than loaded.
IccSettingsLoadResult make_result(SettingsLoadStatus status, std::string path, std::string error) {
  IccSettingsLoadResult result;
  result.status = status;
  result.path = std::move(path);
  result.error = std::move(error);
  return result;
}

// A fallback location is refused even when it resolved well, since a file found there would not be
// the user's canonical one. The outcome is io_error and not not_found, so a caller can tell an
// unusable folder from a file that does not exist.
IccSettingsLoadResult load_resolved(const AppPathResult& resolved) {
  if (!resolved.ok || resolved.used_fallback || resolved.path.empty()) {
    std::string message = "Cannot resolve canonical user-config path";
    if (!resolved.error.empty()) message += ": " + resolved.error;
    return make_result(SettingsLoadStatus::io_error, resolved.path, std::move(message));
  }
  return load_icc_settings_from_path(resolved.path);
}

}  // namespace

// Accepts two forms: schema version 1, which may carry unknown members, and a document without a
// version, which may not. The first failing rule sets the message.
bool load_icc_settings(const nlohmann::json& value, IccSettings& settings, std::string* error) {
  if (!value.is_object()) return fail_with_message(error, "top-level JSON must be an object.");

  const nlohmann::json* version = find_json_member(value, "schema_version");
  if (version) {
    // A version written as 1.0 is a floating-point number in JSON and is refused here, although it
    // equals 1.
    if (!version->is_number_integer())
      return fail_with_message(error, "schema_version must be an integer.");
    const bool is_one = version->is_number_unsigned() ? version->get<std::uint64_t>() == 1
                                                      : version->get<std::int64_t>() == 1;
    if (!is_one) {
      return fail_with_message(
          error, "schema_version has unsupported value " + integer_text(*version) + ".");
    }
  } else {
    // With no version there is nothing to say that an unknown member comes from another schema, so
    // it is an error and not something to preserve.
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (is_settings_member(it.key())) continue;
      return fail_with_message(error, "Unknown unversioned ICC settings field '" + it.key() + "'.");
    }
  }

  // Everything is read into a local record and moved out only after the last check, so a failure
  // can't leave the caller with half of the settings. Missing members take the IccSettings
  // defaults, not the values the caller passed in.
  IccSettings result;
  if (!read_flag(value, "enabled", result.enabled, error)) return false;
  if (!read_profile(value, "input_rgb_profile", result.input_rgb_profile, error)) return false;
  if (!read_profile(value, "input_cmyk_profile", result.input_cmyk_profile, error)) return false;
  if (!read_profile(value, "output_profile", result.output_profile, error)) return false;
  if (const nlohmann::json* map = find_json_member(value, "output_profile_extra_channel_map")) {
    if (!map->is_array())
      return fail_with_message(error, "output_profile_extra_channel_map must be an array.");
    if (map->size() > kIccMaxExtraChannelEntries) {
      return fail_with_message(error, "output_profile_extra_channel_map must contain at most " +
                                          std::to_string(kIccMaxExtraChannelEntries) + " entries.");
    }
    // One bad element fails the whole array. Leaving it out would move the later tokens to another
    // output colorant, as the position decides which one they stand for.
    for (std::size_t i = 0; i < map->size(); ++i) {
      const nlohmann::json& element = (*map)[i];
      const std::string name = "output_profile_extra_channel_map[" + std::to_string(i) + "]";
      if (!element.is_string()) return fail_with_message(error, name + " must be a string.");
      if (element.get_ref<const std::string&>().size() > kIccMaxStringBytes)
        return fail_with_message(error, name + " is too large.");
      result.output_profile_extra_channel_map.push_back(element.get<std::string>());
    }
  }
  if (const nlohmann::json* intent = find_json_member(value, "intent")) {
    if (!intent->is_number_integer()) return fail_with_message(error, "intent must be an integer.");
    const bool in_range = intent->is_number_unsigned() ? intent->get<std::uint64_t>() <= 3u
                                                       : intent->get<std::int64_t>() >= 0 &&
                                                             intent->get<std::int64_t>() <= 3;
    if (!in_range) return fail_with_message(error, "intent is outside the supported range.");
    // The range test above has limited the value to 0..3, so the narrowing loses nothing.
    result.intent = static_cast<std::int32_t>(intent->get<std::int64_t>());
  }
  if (!read_flag(value, "use_bpc", result.use_bpc, error)) return false;

  // An unversioned document has no unknown members left at this point, as they were refused above.
  if (version) {
    nlohmann::json preserved = nlohmann::json::object();
    for (auto it = value.begin(); it != value.end(); ++it) {
      // "schema_version" must stay out, because validate_icc_settings refuses it among the
      // preserved fields.
      if (it.key() != "schema_version" && !is_settings_member(it.key()))
        preserved[it.key()] = it.value();
    }
    if (!preserved.empty()) {
      // The strict handler throws on invalid UTF-8 instead of replacing bytes.
      // load_icc_settings_from_path turns that exception into an invalid status.
      result.preserved_extension_fields =
          preserved.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
    }
  }

  // Needed although the values were checked one by one: it also limits the size of the preserved
  // members and refuses those one edit away from a known name.
  if (!validate_icc_settings(result, error)) return false;
  settings = std::move(result);
  return true;
}

AppPathResult icc_settings_path() {
  return config_file_path(product_app_dir_name(), "icc_settings.json");
}

// The handlers here cover the path resolution; load_icc_settings_from_path catches its own
// exceptions.
IccSettingsLoadResult load_icc_settings_file() {
  try {
    return load_resolved(icc_settings_path());
  } catch (const std::exception& e) {
    return make_result(SettingsLoadStatus::io_error, {},
                       std::string("ICC settings load failed: ") + e.what());
  } catch (...) {
    return make_result(SettingsLoadStatus::io_error, {}, "ICC settings load failed: unknown error");
  }
}

// The status loaded does not mean that every value came from the file: some may have been dropped
// and replaced by their defaults.
IccSettingsLoadResult load_icc_settings_from_path(const std::string& path) {
  try {
    nlohmann::json value;
    std::string text;
    std::vector<UnreadableSettingValue> unreadable;
    const JsonReadResult read = read_settings_document(path, kIccSettingsFileCap, value, text, unreadable);
    switch (read.status) {
      case JsonReadStatus::ok:
        break;
      case JsonReadStatus::not_found:
        // A missing file is an ordinary outcome, so it carries no message.
        return make_result(SettingsLoadStatus::not_found, path, {});
      case JsonReadStatus::too_large:
        return make_result(SettingsLoadStatus::oversized, path, read.message);
      case JsonReadStatus::parse_error:
        return make_result(SettingsLoadStatus::invalid, path, read.message);
      default:
        return make_result(SettingsLoadStatus::io_error, path, read.message);
    }
    IccSettingsLoadResult result = make_result(SettingsLoadStatus::loaded, path, {});
    std::string error;
    // A value of another type than its setting's takes its default, as one that cannot be read.
    bool loaded = false;
    // Each pass reports one problem. With a mistyped "enabled", the first pass fails, the value is
    // dropped, and the second pass loads the rest with the default in its place. A failed pass
    // leaves result.settings untouched, so passes don't mix. An error that drop_mistyped_setting
    // can't resolve ends the loop, and the limit bounds the number of passes.
    for (int pass = 0; pass < kMaxUnreadableIccValues && !loaded; ++pass) {
      loaded = load_icc_settings(value, result.settings, &error);
      if (!loaded && !drop_mistyped_setting(value, text, error, unreadable)) break;
    }
    // `error` holds the message of the last failed pass, which is the problem that could not be
    // dropped or the one at which the limit was reached.
    if (!loaded) return make_result(SettingsLoadStatus::invalid, path, std::move(error));
    // This version never writes the legacy file: it stays as it is, and each read names what it
    // could not take.
    for (const UnreadableSettingValue& bad : unreadable) {
      Logger::warn("IccSettings: '", path, "': ", unreadable_setting_value_text(bad),
                   "; it takes its default (the file is left as it is).");
    }
    // Reached only with a record that passed the strict reader in full.
    return result;
  } catch (const nlohmann::json::exception& e) {
    // This handler must precede the std::exception one, its base class; otherwise bad JSON content
    // would be reported as io_error instead of invalid.
    return make_result(SettingsLoadStatus::invalid, path,
                       std::string("ICC settings parse failed: ") + e.what());
  } catch (const std::exception& e) {
    return make_result(SettingsLoadStatus::io_error, path,
                       std::string("ICC settings load failed: ") + e.what());
  } catch (...) {
    return make_result(SettingsLoadStatus::io_error, path,
                       "ICC settings load failed: unknown error");
  }
}

}  // namespace ryn
