#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace ryn {

// Result of every folder resolver. A result can carry a usable path and a non-empty error at
// once (a fallback that worked): test ok, show or log error.
struct AppPathResult {
  std::string path;            // UTF-8; the folder (or the file for config_file_path)
  bool ok = false;             // folder exists (found or created); config_file_path: and a name was given
  bool used_fallback = false;  // configuration folder lies under the private temp folder
  std::string error;           // every reason met, in order, joined with "; "
};

// "QELVO": the folder name under which every settings and state store lies.
std::string product_app_dir_name();

// Creates the folder chain. On failure (also when the path is a file) sets reason to
// "cannot create directory '<folder>': <system text>" and returns false. Never throws.
bool ensure_directory_exists(const std::filesystem::path& folder, std::string* reason = nullptr);

// "0x" + upper-case hex without leading zeros ("0x0" for zero).
std::string hex_status_text(std::uint32_t code);

// The system's English text for an errno value (C locale, independent of the process locale).
std::string system_error_text(int errno_value);

// Folder of the running executable (readlink /proc/self/exe). Error "readlink /proc/self/exe failed".
AppPathResult executable_directory();

// Value of an environment variable; "" when unset (or set to an empty value).
std::string get_environment_variable_utf8(std::string_view name);

// Configuration folder: $QELVO_CONFIG_HOME/<app>, else $XDG_CONFIG_HOME/<app> (absolute only),
// else $HOME/.config/<app>; when neither can be used, the private temp folder
// ($TMPDIR or /tmp + "/<app>-<uid>", mode 0700, owned by this user) with used_fallback set and
// the reason's system text in error.
AppPathResult config_home(std::string_view app_dir_name);
// The folder config_home resolves, without creating anything (probes of folders that are only
// read, such as the legacy "RYN_RIP" folder); empty for an empty name.
std::string config_home_path(std::string_view app_dir_name);
// $QELVO_CACHE_HOME/<app>, else exactly config_home(app).
AppPathResult cache_home(std::string_view app_dir_name);
// $QELVO_LOG_HOME/<app>, else config_home(app)/logs (fallback flag and error carried over).
AppPathResult log_home(std::string_view app_dir_name);
// config_home(app) joined with filename (file not created or examined); an empty filename
// gives ok false and "filename is empty".
AppPathResult config_file_path(std::string_view app_dir_name, std::string_view filename);

// Per-user data folder: $XDG_DATA_HOME (absolute), else $HOME/.local/share; empty when neither.
std::string local_data_home();

AppPathResult make_app_folder_result(const std::filesystem::path& folder, bool used_fallback,
                                     std::string starting_error);

// $TMPDIR (or /tmp) + "/" + app_dir_name + "-" + uid. Only computes the path.
std::filesystem::path temp_app_folder(std::string_view app_dir_name);

// The private temp folder temp_app_folder(app), created 0700 when missing; ok is false (with the
// reason) when it is not a directory owned by the current user, so no other user can plant files.
AppPathResult temp_home(std::string_view app_dir_name);

// A new folder (mkdtemp, 0700) named <prefix>XXXXXX inside temp_home(app), for one job's
// temporary files. ok false with the reason on failure; the caller removes the folder.
AppPathResult make_private_temp_dir(std::string_view app_dir_name, std::string_view prefix);

// The file can be opened for reading right now (regular files only; never blocks).
bool can_open_for_reading(const std::string& path);

// Last modification time in whole seconds since 1970 (0 for earlier times). On failure seconds
// is 0, error holds the errno value (generic category) and the result is false.
bool last_write_time_unix_seconds(const std::filesystem::path& path, std::uint64_t& seconds,
                                  std::error_code* error = nullptr);

}  // namespace ryn
