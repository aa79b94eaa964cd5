/*
 * Finds the settings file on disk and copies over one left in the legacy folder when the current
 * one is missing. The strict route runs through prepare_path, with resolve_path turning exceptions
 * into an error result; its two entry points differ only in the migrate flag they pass. The
 * lenient route, rip_settings_path, logs problems and still returns a path. Both routes use
 * path_state to examine files and migrate_legacy_rip_settings to copy them. Nothing is cached
 * here, so a later call looks at the file system again.
 */
#include "settings/settings_paths.h"

#include <sys/stat.h>

#include <cerrno>
#include <exception>

#include "core/file_ops.h"
#include "core/json_file_io.h"
#include "core/logger.h"
#include "core/platform_paths.h"
#include "settings/settings_file.h"

namespace ryn {
namespace {

constexpr const char* kSettingsFileName = "settings.json";
constexpr const char* kLegacyAppDirName = "RYN_RIP";
constexpr const char* kLocalFallbackFileName = "qelvo_settings.json";

// The separate unreadable state keeps the strict lookup from taking, say, a permission error for a
// missing file and then turning to the legacy settings.
enum class PathState { exists, not_found, unreadable };

// Anything that can be stat'ed exists (file, folder, symbolic link, even a dangling one);
// a missing entry or a missing folder on the way is "not found"; every other error leaves the
// state unknown.
PathState path_state(const std::string& path, std::string* error_text) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0) return PathState::exists;
  // errno is copied at once because later library calls, including those made while building the
  // text, may change it.
  const int err = errno;
  if (err == ENOENT || err == ENOTDIR) return PathState::not_found;
  if (error_text != nullptr) *error_text = system_error_text(err);
  return PathState::unreadable;
}

std::string with_detail(std::string text, const std::string& detail) {
  if (!detail.empty()) text += ": " + detail;
  return text;
}

RipSettingsPathResult prepare_path(bool migrate) {
  RipSettingsPathResult result;
  const AppPathResult resolved = config_file_path(product_app_dir_name(), kSettingsFileName);
  result.path = resolved.path;
  if (!resolved.ok) {
    result.error = with_detail("Cannot prepare settings path", resolved.error);
    return result;
  }
  // A fallback folder is an error here even when ok is set; rip_settings_path accepts the same
  // result and logs it.
  if (resolved.used_fallback) {
    result.error = with_detail("Cannot resolve the user configuration directory", resolved.error);
    return result;
  }
  if (result.path.empty()) {
    result.error = "Resolved settings path is empty";
    return result;
  }
  std::string state_error;
  // Only not_found gets past this switch, so the legacy folder is not consulted while the current
  // file exists or its state is unknown.
  switch (path_state(result.path, &state_error)) {
    case PathState::unreadable:
      result.error = "Cannot inspect settings path '" + result.path + "': " + state_error;
      return result;
    case PathState::exists:
      result.ok = true;
      return result;
    case PathState::not_found:
      break;
  }
  const AppPathResult legacy = config_file_path(kLegacyAppDirName, kSettingsFileName);
  if (!legacy.ok || legacy.path.empty()) {
    result.error = with_detail("Cannot inspect legacy settings path", legacy.error);
    return result;
  }
  switch (path_state(legacy.path, &state_error)) {
    case PathState::unreadable:
      result.error = "Cannot inspect legacy settings path '" + legacy.path + "': " + state_error;
      return result;
    case PathState::not_found:
      result.ok = true;  // nothing to migrate: the loader uses the defaults
      return result;
    case PathState::exists:
      break;
  }
  // Without migration the caller gets the legacy file's own path, so that file is read in place
  // and nothing is created.
  if (!migrate) {
    result.path = legacy.path;
    result.ok = true;
    return result;
  }
  std::string migrate_error;
  if (!migrate_legacy_rip_settings(legacy.path, result.path, migrate_error)) {
    result.error = migrate_error;
    return result;
  }
  // Migration also reports success when the target already existed, so the target is inspected
  // again before ok is set. The old text is cleared so that only this inspection can supply the
  // detail.
  state_error.clear();
  const PathState after = path_state(result.path, &state_error);
  if (after != PathState::exists) {
    result.error = with_detail("Legacy settings migration did not create '" + result.path + "'",
                               after == PathState::unreadable ? state_error : std::string());
    return result;
  }
  result.ok = true;
  return result;
}

// Folder failures come back as the result's error, never as an exception.
RipSettingsPathResult resolve_path(bool migrate) {
  try {
    return prepare_path(migrate);
  } catch (const std::exception& e) {
    // A fresh result is built because the one inside prepare_path is lost with the exception; its
    // path is therefore empty.
    RipSettingsPathResult result;
    result.error = std::string("Cannot resolve settings path: ") + e.what();
    return result;
  } catch (...) {
    RipSettingsPathResult result;
    result.error = "Cannot resolve settings path: unknown error";
    return result;
  }
}

}  // namespace

RipSettingsPathResult prepare_rip_settings_path() { return resolve_path(true); }

RipSettingsPathResult find_rip_settings_path_read_only() { return resolve_path(false); }

std::string rip_settings_path() {
  try {
    const AppPathResult resolved = config_file_path(product_app_dir_name(), kSettingsFileName);
    // An unreadable current file also leads here, unlike in prepare_path. That cannot overwrite
    // it, because the copy is published only as a new file.
    if (resolved.ok && !resolved.path.empty() &&
        path_state(resolved.path, nullptr) != PathState::exists) {
      const AppPathResult legacy = config_file_path(kLegacyAppDirName, kSettingsFileName);
      if (legacy.ok && !legacy.path.empty() &&
          path_state(legacy.path, nullptr) == PathState::exists) {
        std::string error;
        // A failed copy is only a warning: the current path is still returned, not the legacy one.
        if (!migrate_legacy_rip_settings(legacy.path, resolved.path, error)) {
          Logger::warn("RipSettings: could not migrate legacy settings from '", legacy.path,
                       "' to '", resolved.path, "': ", error);
        }
      }
    }
    // The fallback is tested first, so a result that is both a fallback and not ok logs this
    // message alone.
    if (resolved.used_fallback) {
      Logger::error("RipSettings: cannot resolve AppData (XDG_CONFIG_HOME/HOME lookup failed: ",
                    resolved.error.empty() ? std::string("unknown") : resolved.error,
                    "); using fallback settings path '", resolved.path, "'.");
    } else if (!resolved.ok) {
      Logger::error("RipSettings: cannot prepare settings path '", resolved.path, "' (",
                    resolved.error, ").");
    }
    if (!resolved.path.empty()) return resolved.path;
  } catch (...) {
    // Fall through to the local fallback: this function must always give a path.
  }
  Logger::error("RipSettings: cannot resolve settings path; using local fallback.");
  return kLocalFallbackFileName;
}

bool migrate_legacy_rip_settings(const std::string& source, const std::string& target,
                                 std::string& error) {
  error.clear();
  std::string text;
  // The whole source is read before the target is touched, so an oversized or unreadable file
  // leaves no partial target behind.
  const JsonReadResult read = read_text_file_capped(source, kRipSettingsMaxBytes, text, FileNames::any);
  if (read.status != JsonReadStatus::ok) {
    error = "Cannot migrate legacy settings from '" + source + "': cannot read a bounded source";
    if (!read.message.empty()) error += ": " + read.message;
    return false;
  }
  FileWriteOptions options;
  // The current configuration folder may not exist yet when only the legacy one was ever used.
  options.create_parent_directories = true;
  options.flush_parent_directory = true;
  const FileOpResult published = publish_new_file(target, text, options);
  // If another process creates the target after the caller's check, its file stays and counts as
  // success; the contents are not compared.
  if (!published.ok && published.error != FileOpError::already_exists) {
    error = "Cannot atomically migrate legacy settings from '" + source + "' to '" + target +
            "': " + published.message;
    return false;
  }
  return true;
}

}  // namespace ryn
