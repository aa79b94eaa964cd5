/*
 * Resolves the per-user folders for configuration, cache, logs and temporary files from
 * environment variables, together with the file, error-text and environment helpers this needs.
 * Cache and log lookups try their own override variable and then fall through to config_home,
 * whose last resort is a private folder under the temp directory. Computing a path is kept apart
 * from creating it: config_home_path and temp_app_folder only build paths, while the resolvers
 * create the folder through ensure_directory_exists or, in the temp directory,
 * secure_private_folder. Failures are reported in AppPathResult, where path may be filled although
 * ok is false.
 */
#include "core/platform_paths.h"

#include "core/c_locale.h"
#include "core/utf8.h"
#include "core/utf8_path.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <locale.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace ryn {
namespace {

void append_error(std::string& error, const std::string& reason) {
  if (reason.empty()) return;
  if (!error.empty()) error += "; ";
  error += reason;
}

// Returned before the file system is touched, because an empty name joined to a base would denote
// the base folder itself.
AppPathResult empty_app_dir_result() {
  AppPathResult r;
  r.error = "app_dir_name is empty";
  return r;
}

// The folder the private temp fallback lives in must be ours alone: a directory (not a link)
// owned by this user with no access for others, else another user could plant files in it.
bool secure_private_folder(const std::filesystem::path& folder, std::string& reason) {
  // EEXIST is the normal case after the first run; the checks below then apply to the old folder
  // as to a new one. mkdir makes one level only, so the parent must already exist.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    reason = "cannot create directory '" + path_utf8(folder) + "': " + system_error_text(errno);
    return false;
  }
  struct stat st {};
  // lstat does not follow a symbolic link, so a link to a directory fails the S_ISDIR test instead
  // of passing as its target.
  if (::lstat(folder.c_str(), &st) != 0) {
    reason = "cannot create directory '" + path_utf8(folder) + "': " + system_error_text(errno);
    return false;
  }
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
    reason = "refusing temp folder '" + path_utf8(folder) +
             "': not a directory owned by the current user";
    return false;
  }
  // 0077 selects the group and other bits: mode 0755 leaves 0055 and is tightened to 0700, while
  // 0700 leaves 0 and needs no chmod.
  if ((st.st_mode & 0077) != 0 && ::chmod(folder.c_str(), 0700) != 0) {
    reason = "cannot restrict temp folder '" + path_utf8(folder) + "': " + system_error_text(errno);
    return false;
  }
  return true;
}

// An absolute XDG/HOME based base folder, or an errno describing why there is none.
bool user_base_folder(const char* xdg_name, const char* home_suffix, std::filesystem::path& out,
                      int& err) {
  const std::string xdg = get_environment_variable_utf8(xdg_name);
  if (!xdg.empty()) {
    // A value that is set but relative ends the lookup with EINVAL; HOME is consulted only when
    // the XDG variable reads as empty.
    if (xdg.front() != '/') {
      err = EINVAL;
      return false;
    }
    out = xdg;
    return true;
  }
  const std::string home = get_environment_variable_utf8("HOME");
  if (home.empty()) {
    err = ENOENT;
    return false;
  }
  if (home.front() != '/') {
    err = EINVAL;
    return false;
  }
  out = std::filesystem::path(home) / home_suffix;
  return true;
}

}  // namespace

std::string product_app_dir_name() {
  static constexpr const char* kName = "QELVO";
  std::string name = kName;
  // For an all-blank text both searches give npos, so testing b is enough. Both ends are included
  // in the length: " ab " has b = 1 and e = 2, giving 2 characters.
  const auto b = name.find_first_not_of(" \t\r\n\v\f");
  const auto e = name.find_last_not_of(" \t\r\n\v\f");
  name = (b == std::string::npos) ? std::string() : name.substr(b, e - b + 1);
  return name.empty() ? std::string("QELVO") : name;
}

std::string system_error_text(int errno_value) {
  const locale_t c = c_locale();
  // strerror_l needs a valid locale object; without one the number itself is reported, such as
  // "error 2".
  if (c != static_cast<locale_t>(nullptr)) {
    const char* text = ::strerror_l(errno_value, c);
    if (text != nullptr) return text;
  }
  return "error " + std::to_string(errno_value);
}

bool ensure_directory_exists(const std::filesystem::path& folder, std::string* reason) {
  std::error_code ec;
  if (std::filesystem::is_directory(folder, ec)) return true;
  // The probe above may leave an error for a folder that merely does not exist yet; it must not
  // count as a creation failure.
  ec.clear();
  std::filesystem::create_directories(folder, ec);
  if (!ec && std::filesystem::is_directory(folder, ec)) return true;
  // Reached without an error when the path exists as something else, so the message still gets a
  // real errno text.
  if (!ec) ec = std::make_error_code(std::errc::not_a_directory);
  if (reason != nullptr) {
    // Only these two categories carry errno values here; a number from another one would select an
    // unrelated text, so EIO stands in.
    const int code = ec.category() == std::generic_category() || ec.category() == std::system_category()
                         ? ec.value()
                         : EIO;
    *reason = "cannot create directory '" + path_utf8(folder) + "': " + system_error_text(code);
  }
  return false;
}

std::string hex_status_text(std::uint32_t code) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  if (code == 0) return "0x0";
  std::string digits;
  // The lowest four bits come first and each digit goes in front: 0x1F yields "F", then "1F". Zero
  // is handled above because this loop would produce no digits for it.
  while (code != 0) {
    digits.insert(digits.begin(), kDigits[code & 0xF]);
    code >>= 4;
  }
  return "0x" + digits;
}

AppPathResult executable_directory() {
  AppPathResult r;
  std::vector<char> buffer(32768);
  const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
  // readlink cuts a long target silently and adds no terminator. A completely filled buffer
  // therefore counts as failure, and the string below is built from the explicit length.
  if (n <= 0 || static_cast<std::size_t>(n) >= buffer.size()) {
    r.error = "readlink /proc/self/exe failed";
    return r;
  }
  r.path = path_utf8(std::filesystem::path(std::string(buffer.data(), static_cast<std::size_t>(n))).parent_path());
  r.ok = !r.path.empty();
  return r;
}

std::string get_environment_variable_utf8(std::string_view name) {
  if (name.empty()) return {};
  // A string_view need not end in a null character, which getenv requires, hence the temporary
  // string.
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return {};
  std::string text(value);
  // Like the designed wide-character lookup, a value that is not UTF-8 counts as absent.
  return is_complete_utf8(text) ? text : std::string();
}

std::filesystem::path temp_app_folder(std::string_view app_dir_name) {
  std::string base = get_environment_variable_utf8("TMPDIR");
  while (!base.empty() && (base.back() == '/' || base.back() == '\\')) base.pop_back();
  // A TMPDIR of "/" is already empty at this point and also becomes "/tmp". With "/var/tmp/", the
  // name "app" and user id 1000 the result is "/var/tmp/app-1000"; the id keeps users apart in a
  // shared directory.
  if (base.empty() || base.front() != '/') base = "/tmp";
  return std::filesystem::path(base) /
         (std::string(app_dir_name) + "-" + std::to_string(static_cast<unsigned long>(::geteuid())));
}

// The starting error stays in front of any creation error and does not affect ok. The path is
// filled on failure too, so the caller can show which folder was meant.
AppPathResult make_app_folder_result(const std::filesystem::path& folder, bool used_fallback,
                                     std::string starting_error) {
  AppPathResult r;
  r.error = std::move(starting_error);
  r.used_fallback = used_fallback;
  std::string reason;
  r.ok = ensure_directory_exists(folder, &reason);
  r.path = path_utf8(folder);
  append_error(r.error, reason);
  return r;
}

// Follows the same order of choices as config_home, which makes its choice separately and then
// asks here for the path. Change both together, or the folder created and the folder reported may
// differ.
std::string config_home_path(std::string_view app_dir_name) {
  if (app_dir_name.empty()) return {};
  const std::string override_home = get_environment_variable_utf8("QELVO_CONFIG_HOME");
  if (!override_home.empty()) return path_utf8(std::filesystem::path(override_home) / std::string(app_dir_name));
  std::filesystem::path base;
  int err = 0;
  if (user_base_folder("XDG_CONFIG_HOME", ".config", base, err)) {
    return path_utf8(base / std::string(app_dir_name));
  }
  return path_utf8(temp_app_folder(app_dir_name));
}

AppPathResult config_home(std::string_view app_dir_name) {
  if (app_dir_name.empty()) return empty_app_dir_result();
  const std::string override_home = get_environment_variable_utf8("QELVO_CONFIG_HOME");
  if (!override_home.empty()) {
    return make_app_folder_result(config_home_path(app_dir_name), false, "");
  }
  std::filesystem::path base;
  int err = 0;
  if (user_base_folder("XDG_CONFIG_HOME", ".config", base, err)) {
    return make_app_folder_result(config_home_path(app_dir_name), false, "");
  }
  // Neither base was usable. The reason is recorded first, so a working fallback returns ok
  // together with, for example, the ENOENT text for a missing HOME. The folder goes through
  // secure_private_folder because ensure_directory_exists would accept an existing directory of
  // any owner.
  AppPathResult r;
  r.used_fallback = true;
  r.error = system_error_text(err);
  const std::filesystem::path folder = config_home_path(app_dir_name);
  r.path = path_utf8(folder);
  std::string reason;
  r.ok = secure_private_folder(folder, reason);
  append_error(r.error, reason);
  return r;
}

// Without the override, cache files share the configuration folder itself, with no subfolder
// between them.
AppPathResult cache_home(std::string_view app_dir_name) {
  if (app_dir_name.empty()) return empty_app_dir_result();
  const std::string value = get_environment_variable_utf8("QELVO_CACHE_HOME");
  if (!value.empty()) return make_app_folder_result(std::filesystem::path(value) / std::string(app_dir_name), false, "");
  return config_home(app_dir_name);
}

AppPathResult log_home(std::string_view app_dir_name) {
  if (app_dir_name.empty()) return empty_app_dir_result();
  const std::string value = get_environment_variable_utf8("QELVO_LOG_HOME");
  if (!value.empty()) return make_app_folder_result(std::filesystem::path(value) / std::string(app_dir_name), false, "");
  AppPathResult config = config_home(app_dir_name);
  // Joining "logs" to an empty path would give a folder relative to the working directory.
  if (config.path.empty()) return config;
  return make_app_folder_result(std::filesystem::path(config.path) / "logs", config.used_fallback, config.error);
}

AppPathResult config_file_path(std::string_view app_dir_name, std::string_view filename) {
  AppPathResult r = config_home(app_dir_name);
  if (!filename.empty()) {
    // The join happens whatever ok says, so a filled path does not prove that the folder exists;
    // ok still carries config_home's answer.
    r.path = path_utf8(std::filesystem::path(r.path) / std::string(filename));
    return r;
  }
  r.ok = false;
  append_error(r.error, "filename is empty");
  return r;
}

// used_fallback stays false even though this is the folder config_home falls back to, since here
// it is the one asked for.
AppPathResult temp_home(std::string_view app_dir_name) {
  if (app_dir_name.empty()) return empty_app_dir_result();
  AppPathResult r;
  const std::filesystem::path folder = temp_app_folder(app_dir_name);
  r.path = path_utf8(folder);
  std::string reason;
  r.ok = secure_private_folder(folder, reason);
  r.error = reason;
  return r;
}

AppPathResult make_private_temp_dir(std::string_view app_dir_name, std::string_view prefix) {
  AppPathResult base = temp_home(app_dir_name);
  if (!base.ok) return base;
  std::string pattern = path_utf8(std::filesystem::path(base.path) / (std::string(prefix) + "XXXXXX"));
  AppPathResult r;
  // mkdtemp replaces the six X characters in place, so pattern must be writable and afterwards
  // holds the real folder name. On failure path names the parent folder instead.
  if (::mkdtemp(pattern.data()) == nullptr) {
    r.path = base.path;
    r.error = "cannot create directory '" + pattern + "': " + system_error_text(errno);
    return r;
  }
  r.path = pattern;
  r.ok = true;
  return r;
}

// Returns the base without an application name, creates nothing and has no temp fallback; the
// errno is dropped.
std::string local_data_home() {
  std::filesystem::path base;
  int err = 0;
  if (!user_base_folder("XDG_DATA_HOME", ".local/share", base, err)) return {};
  return path_utf8(base);
}

bool can_open_for_reading(const std::string& path) {
  if (path.empty()) return false;
  // O_NONBLOCK keeps a FIFO without a writer from stalling the open, and O_NOCTTY keeps a terminal
  // from becoming the controlling one. A directory also opens with O_RDONLY, so the type is
  // checked afterwards, on the descriptor itself.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  struct stat st {};
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  ::close(fd);
  return regular;
}

bool last_write_time_unix_seconds(const std::filesystem::path& path, std::uint64_t& seconds,
                                  std::error_code* error) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (error != nullptr) *error = std::error_code(errno, std::generic_category());
    seconds = 0;
    return false;
  }
  // Casting a negative time to unsigned would wrap to a huge value, so times before 1970 become 0.
  seconds = st.st_mtim.tv_sec < 0 ? 0 : static_cast<std::uint64_t>(st.st_mtim.tv_sec);
  if (error != nullptr) error->clear();
  return true;
}

}  // namespace ryn
