/*
 * Checks a request to install an update, copies the installed updater into a fresh temporary
 * folder and starts that copy as a separate process. launch_updater runs the chain:
 * validate_update_request examines the request, validate_restart_executable finds the updater
 * beside the program, and run_isolated_updater_helper stages, traces and starts it. The first step
 * that fails ends the chain and puts its text into the caller's error string when one was given.
 * Folders are compared after normalize_update_path, so links and ".." parts are resolved first.
 * The mutable state shared between calls is the set of copy hooks behind g_copy_mutex.
 */
#include "update/updater_launch.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

#include "core/ascii.h"
#include "core/build_identity.h"
#include "core/detached_start.h"
#include "core/platform_paths.h"
#include "core/utf8.h"
#include "update/manifest_checks.h"
#include "update/package_download.h"
#include "update/update_trace.h"

namespace fs = std::filesystem;

namespace ryn {
namespace {

// Names accepted for the program to restart. is_restart_name ignores ASCII case, so "QELVO_GUI"
// passes as well.
constexpr const char* kRestartNames[] = {"qelvo_gui", "qelvo", "ryn_rip_gui", "ryn_rip"};
// Tried in this order: qelvo_updater wins when both exist. Unlike the restart names, these must
// match in exact case.
constexpr const char* kInstalledUpdaterNames[] = {"qelvo_updater", "ryn_updater"};
// Debian installs the shared libraries system-wide: nothing but the updater is staged.
const std::vector<std::string> kStagedLibraryNames;
// Bounds the wait for a busy file: 8 attempts have 7 pauses of 200 ms between them, about 1.4 s
// plus the copying itself.
constexpr int kCopyAttempts = 8;

// Guards g_copy_ops. The hooks are copied out under the lock and called after it is released, so a
// slow copy does not block other callers.
std::mutex g_copy_mutex;
UpdaterCopyOperations g_copy_ops;

// Returns false so that a check can end with "return fail(...)"; a null error pointer just drops
// the text.
bool fail(std::string* error, std::string text) {
  if (error != nullptr) *error = std::move(text);
  return false;
}

// Looks at the last path component alone; validate_update_paths checks the folder separately.
bool is_restart_name(const fs::path& path) {
  const std::string name = path.filename().string();
  for (const char* allowed : kRestartNames) {
    if (ascii_iequals(name, allowed)) return true;
  }
  return false;
}

// Empty text is refused with the same message as invalid UTF-8. The output path is written only on
// success.
bool update_path_from_utf8(const std::string& text, fs::path& out, const std::string& label,
                           std::string* error) {
  if (text.empty() || !is_valid_utf8(text)) return fail(error, label + " path is not valid UTF-8.");
  out = fs::path(text);
  return true;
}

// A single attempt. Overwriting is allowed, so a retry can replace a partial file that an earlier
// attempt left behind.
int copy_once(const std::string& source, const std::string& target) {
  std::error_code ec;
  fs::copy_file(source, target, fs::copy_options::overwrite_existing, ec);
  // The caller reads 0 as success, so a failure has to leave here with a nonzero number.
  if (ec) return ec.value() != 0 ? ec.value() : EIO;
  // copy_file keeps the permission bits of the source.
  return 0;
}

// Sorts an errno value into a coarse word for the failure text. The three codes under "lock" are
// the ones copy_file_with_retries tries again; EACCES and EPERM are reported at once.
const char* copy_reason(int error_number) {
  switch (error_number) {
    case ENOENT:
    case ENOTDIR:
      return "missing_path";
    case EACCES:
    case EPERM:
      return "permission_or_lock";
    case EBUSY:
    case ETXTBSY:
    case EAGAIN:
      return "lock";
    default:
      return "filesystem_error";
  }
}

// Compares path components, not files on disk, so both sides must be normalized first: "/opt//q"
// equals "/opt/q", but "/opt/q/" does not.
bool same_path(const std::string& a, const std::string& b) { return fs::path(a) == fs::path(b); }

}  // namespace

// realpath needs the whole path to exist. The fallback resolves the leading part that exists and
// tidies the rest as text, so a missing file still gets a comparable name. Success is therefore no
// proof of existence, which callers test separately.
bool normalize_update_path(const std::string& path, std::string& normalized, const std::string& label,
                           std::string* error) {
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) != nullptr) {
    normalized = resolved;
  } else {
    std::error_code ec;
    const fs::path weak = fs::weakly_canonical(fs::path(path), ec);
    if (ec || weak.empty()) return fail(error, label + " path cannot be normalized.");
    normalized = weak.string();
  }
  if (normalized.empty()) return fail(error, label + " path cannot be normalized.");
  return true;
}

// Accepts 1 to 64 names. An empty list is an error here, while validate_update_request treats it
// as "no contract given" and does not call this function for it.
bool validate_required_payload_files(const std::vector<std::string>& names, std::string* error) {
  if (names.empty() || names.size() > 64)
    return fail(error, "Update package required file contract is empty or too large.");
  std::set<std::string> seen;
  for (const std::string& name : names) {
    if (!is_safe_required_file_name(name))
      return fail(error, "Update package required file name is unsafe: " + name);
    // Duplicates are found on the lower-case form, so {"qelvo", "Qelvo"} fails at the second name
    // although a Linux folder could hold both files.
    if (!seen.insert(to_ascii_lower(name)).second)
      return fail(error, "Update package required file name is duplicated: " + name);
  }
  return true;
}

// Moves from checks on the text to checks on the disk, ending with the rule that the program lies
// directly in the target folder. With target /opt/qelvo, /opt/qelvo/qelvo_gui passes, while
// /opt/qelvo/bin/qelvo_gui fails because its parent is /opt/qelvo/bin.
bool validate_update_paths(const UpdaterLaunchRequest& request, std::string* error) {
  fs::path target;
  fs::path restart;
  if (!update_path_from_utf8(request.target_dir, target, "Update target directory", error) ||
      !update_path_from_utf8(request.restart_exe, restart, "Restart executable", error)) {
    return false;
  }
  if (!target.is_absolute()) return fail(error, "Update target directory must be an absolute path.");
  if (!restart.is_absolute()) return fail(error, "Restart executable path must be absolute.");
  // "/" has an empty relative part and is refused here; otherwise the whole filesystem would be
  // the installation folder.
  if (target.relative_path().empty() || target == target.root_path())
    return fail(error, "Update target directory cannot be a filesystem root.");
  if (!is_restart_name(restart))
    return fail(error, "Restart executable must be qelvo_gui, qelvo, ryn_rip_gui, or ryn_rip.");
  std::string target_n;
  std::string restart_n;
  if (!normalize_update_path(request.target_dir, target_n, "Update target directory", error) ||
      !normalize_update_path(request.restart_exe, restart_n, "Restart executable", error)) {
    return false;
  }
  std::error_code ec;
  // With an error code argument the test returns false instead of throwing, so a folder that
  // cannot be examined gets the same message as a missing one.
  if (!fs::is_directory(target_n, ec))
    return fail(error, "Update target directory must exist and be a directory.");
  if (!fs::is_regular_file(restart_n, ec))
    return fail(error, "Restart executable must exist and be a regular file.");
  // The parent is taken from the resolved program path. If restart_exe is a link, the folder of
  // the file it leads to has to be the target folder.
  std::string parent_n;
  if (!normalize_update_path(fs::path(restart_n).parent_path().string(), parent_n,
                             "Restart executable parent", error)) {
    return false;
  }
  if (!same_path(parent_n, target_n))
    return fail(error, "Restart executable must be directly inside the update target directory.");
  return true;
}

// Works through the fields without writing or starting anything. The fallback URL and the list of
// required files are optional: they are checked only when they are not empty.
bool validate_update_request(const UpdaterLaunchRequest& request, std::string* error) {
  if (request.download_url.empty() || request.sha256.empty() || request.target_dir.empty() ||
      request.restart_exe.empty()) {
    return fail(error, "Update payload is incomplete.");
  }
  // Because of this refusal, the "restart-args" option of build_updater_command_line does not
  // occur in a launch through launch_updater.
  if (!request.restart_args.empty()) return fail(error, "Updater restart arguments are not supported.");
  if (!validate_update_paths(request, error)) return false;
  // Applied to both URLs in two stages: first the URL must parse, then it is checked against the
  // allowed download hosts. default_text is used when the parser gives no reason of its own.
  const auto check_url = [error](const std::string& url, const char* default_text) {
    const UpdateUrlParts parts = validate_update_url(url);
    if (!parts.ok) return fail(error, parts.error.empty() ? default_text : parts.error);
    return check_update_download_url(url, allowed_update_download_hosts(), error);
  };
  if (!check_url(request.download_url, "Invalid primary download URL.")) return false;
  if (!request.fallback_download_url.empty() &&
      !check_url(request.fallback_download_url, "Invalid fallback download URL.")) {
    return false;
  }
  // The test runs on a trimmed copy, so surrounding blanks are accepted; the request keeps its
  // text, and the updater receives it as given.
  if (!is_sha256_hex(trim_whitespace(request.sha256)))
    return fail(error, "Update SHA-256 must be a 64-character hex string.");
  if (!request.required_payload_files.empty() &&
      !validate_required_payload_files(request.required_payload_files, error)) {
    return false;
  }
  return true;
}

// Resolves the program path, searches its folder for a known updater name, then resolves the match
// and requires a regular file in that same folder. helper_path is written only when all of this
// holds.
bool validate_restart_executable(const std::string& restart_exe, std::string& helper_path,
                                 std::string* error) {
  if (!is_restart_name(fs::path(restart_exe))) return fail(error, "Restart executable path is invalid.");
  std::string restart_n;
  std::string parent_n;
  if (!normalize_update_path(restart_exe, restart_n, "Restart executable", error) ||
      !normalize_update_path(fs::path(restart_n).parent_path().string(), parent_n,
                             "Restart executable parent", error)) {
    return false;
  }
  std::string found;
  std::error_code ec;
  for (const char* name : kInstalledUpdaterNames) {
    // The listing is restarted for every name, so the order of kInstalledUpdaterNames decides
    // which updater is taken, not the order in which the folder returns its entries.
    fs::directory_iterator it(parent_n, ec);
    if (ec) break;
    const fs::path wanted = fs::path(parent_n) / name;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      std::error_code same_ec;
      // The listed name must match exactly, and equivalent confirms that the entry and the built
      // path are the same file. A dangling link makes equivalent fail, which counts as no match
      // because its error goes into same_ec.
      if (it->path().filename() == name && fs::equivalent(it->path(), wanted, same_ec)) {
        found = name;
        break;
      }
    }
    if (!found.empty()) break;
  }
  if (found.empty()) return fail(error, "Updater helper must be named qelvo_updater or ryn_updater.");
  std::string helper_n;
  if (!normalize_update_path((fs::path(parent_n) / found).string(), helper_n, "Updater helper", error))
    return false;
  if (!fs::is_regular_file(helper_n, ec)) return fail(error, "Updater helper must exist and be a regular file.");
  // Resolving the helper may have followed a link. A qelvo_updater that leads to a file in another
  // folder now has a different parent and is refused.
  std::string helper_parent;
  if (!normalize_update_path(fs::path(helper_n).parent_path().string(), helper_parent,
                             "Updater helper", error) ||
      !same_path(helper_parent, parent_n)) {
    return fail(error, "Updater helper must be next to the restart executable.");
  }
  helper_path = helper_n;
  return true;
}

// Also words the failures of the file replacement and rollback in apply.cpp. Empty paths and a
// single attempt are left out: label "x", no source, target "/t/a", code 16 (EBUSY on Linux) and 8
// attempts give "x: target='/t/a', reason=lock, code=16", then the message and "attempts=8".
std::string describe_copy_failure(const std::string& label, const std::string& source,
                                  const std::string& target, int error_number, int attempts) {
  std::string text = label + ": ";
  if (!source.empty()) text += "source='" + source + "', ";
  if (!target.empty()) text += "target='" + target + "', ";
  text += std::string("reason=") + copy_reason(error_number) + ", code=" + std::to_string(error_number);
  const std::string message = system_error_text(error_number);
  if (!message.empty()) text += ", message='" + message + "'";
  if (attempts > 1) text += ", attempts=" + std::to_string(attempts);
  return text;
}

// Tries until the copy succeeds, fails with a code that waiting does not cure, or has failed
// kCopyAttempts times. The updater also uses it to save the previous files before it replaces
// them.
bool copy_file_with_retries(const std::string& source, const std::string& target,
                            const std::string& label, std::string* error) {
  UpdaterCopyOperations ops;
  {
    std::lock_guard<std::mutex> lock(g_copy_mutex);
    ops = g_copy_ops;
  }
  int attempts = 0;
  int code = 0;
  while (true) {
    ++attempts;
    code = ops.copy ? ops.copy(source, target) : copy_once(source, target);
    if (code == 0) return true;
    // These codes can pass by themselves, such as ETXTBSY once a program has ended. Any other code
    // ends the loop at once, so a missing source is reported after one attempt.
    const bool retry = code == EBUSY || code == ETXTBSY || code == EAGAIN;
    if (!retry || attempts >= kCopyAttempts) break;
    if (ops.pause) {
      ops.pause();
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  }
  return fail(error, describe_copy_failure(label, source, target, code, attempts));
}

// The name must keep starting with kUpdaterLaunchDirPrefix, because
// remove_stale_updater_launch_dirs recognises its folders by that.
std::string create_updater_launch_dir() {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count();
  const std::string prefix = std::string(kUpdaterLaunchDirPrefix) + std::to_string(ns) + "_" +
                             std::to_string(::getpid()) + "_";
  const AppPathResult dir = make_private_temp_dir(product_app_dir_name(), prefix);
  return dir.ok ? dir.path : std::string();
}

// A launch does not remove its own folder, since the updater runs from it; later launches clear it
// here. Every error skips an entry or ends the pass silently, so a failed clean-up does not stop
// an update.
void remove_stale_updater_launch_dirs() {
  const AppPathResult temp = temp_home(product_app_dir_name());
  if (!temp.ok) return;
  std::error_code ec;
  fs::directory_iterator it(temp.path, ec);
  if (ec) return;
  const auto now = fs::file_time_type::clock::now();
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    const fs::path entry = it->path();
    if (!entry.filename().string().starts_with(kUpdaterLaunchDirPrefix)) continue;
    std::error_code st;
    if (!fs::is_directory(fs::symlink_status(entry, st))) continue;  // links are not followed
    const auto written = fs::last_write_time(entry, st);
    // On failure last_write_time returns the smallest time there is, which must not reach the
    // subtraction below.
    if (st) continue;
    // Exactly 7 days already counts as stale. A younger folder may belong to an updater that is
    // still running, and a time in the future gives a negative age, so that folder stays too.
    if (now - written >= std::chrono::hours(24 * 7)) {
      std::error_code removal;
      fs::remove_all(entry, removal);
    }
  }
}

// staged_helper and staging_dir are cleared first and set after the last copy, so both are empty
// when this returns false. A folder left by a failed copy stays until the stale clean-up reaches
// it.
bool stage_isolated_updater_helper(const std::string& installed_helper, std::string& staged_helper,
                                   std::string& staging_dir,
                                   std::vector<std::string>* copied_libraries, std::string* error) {
  staged_helper.clear();
  staging_dir.clear();
  if (copied_libraries != nullptr) copied_libraries->clear();
  std::error_code ec;
  if (!fs::is_regular_file(installed_helper, ec))
    return fail(error, "Updater helper is missing: " + installed_helper);
  remove_stale_updater_launch_dirs();
  const std::string dir = create_updater_launch_dir();
  if (dir.empty()) return fail(error, "Cannot create temporary updater helper directory.");
  // The copy gets this fixed name whichever of the installed names was found.
  const std::string staged = (fs::path(dir) / kStagedUpdaterName).string();
  if (!copy_file_with_retries(installed_helper, staged, "helper staging copy failed", error))
    return false;
  const fs::path installed_dir = fs::path(installed_helper).parent_path();
  for (const std::string& name : kStagedLibraryNames) {
    const fs::path library = installed_dir / name;
    if (!fs::is_regular_file(library, ec)) continue;
    if (!copy_file_with_retries(library.string(), (fs::path(dir) / name).string(),
                                "helper runtime DLL staging copy failed", error)) {
      return false;
    }
    if (copied_libraries != nullptr) copied_libraries->push_back(name);
  }
  staged_helper = staged;
  staging_dir = dir;
  return true;
}

// A value stays within its own element, so blanks need no quoting: "/opt/my app" becomes
// "--target-dir=/opt/my app". Optional settings are left out when empty or false.
std::vector<std::string> build_updater_command_line(const std::string& helper_path,
                                                    const UpdaterLaunchRequest& request) {
  std::vector<std::string> argv = {helper_path};
  const auto option = [&argv](const char* name, const std::string& value) {
    // A value that is not valid UTF-8 is passed as empty, for example "--target-dir=", so the
    // option itself is still present.
    argv.push_back(std::string("--") + name + "=" + (is_valid_utf8(value) ? value : std::string()));
  };
  option("pid", std::to_string(request.pid));
  option("download-url", request.download_url);
  if (!request.fallback_download_url.empty()) option("fallback-download-url", request.fallback_download_url);
  option("sha256", request.sha256);
  option("target-dir", request.target_dir);
  option("restart-exe", request.restart_exe);
  if (!request.restart_args.empty()) option("restart-args", request.restart_args);
  // The option is repeated once per name, so its reader has to collect the values instead of
  // keeping the last.
  for (const std::string& name : request.required_payload_files) option("required-payload-file", name);
  if (request.require_signed_payload_binaries) option("require-signed-payload-binaries", "1");
  return argv;
}

// The first element is the program itself, which DetachedStartRequest takes separately, so only
// the rest become arguments. The working directory is the staging folder and not the installation.
// True means that the start succeeded; it says nothing about the update's result.
bool start_isolated_updater_helper(const std::string& staged_helper, const std::string& staging_dir,
                                   const UpdaterLaunchRequest& request, std::string* error) {
  std::vector<std::string> argv = build_updater_command_line(staged_helper, request);
  DetachedStartRequest start;
  start.executable = staged_helper;
  start.arguments.assign(argv.begin() + 1, argv.end());
  start.working_directory = staging_dir;
  if (!start_detached_process(start, nullptr)) {
    return fail(error, "Cannot launch isolated updater helper process: helper='" + staged_helper +
                           "', runtime_dir='" + staging_dir + "'.");
  }
  return true;
}

// The record is written between staging and starting: it can name the real copy, and it exists
// even when the start then fails.
bool run_isolated_updater_helper(const std::string& installed_helper,
                                 const UpdaterLaunchRequest& request, std::string* error) {
  std::string staged;
  std::string dir;
  std::vector<std::string> libraries;
  if (!stage_isolated_updater_helper(installed_helper, staged, dir, &libraries, error)) return false;
  write_update_trace_event("launch_isolated_updater_helper",
                           {{"installed_helper", installed_helper},
                            {"isolated_helper", staged},
                            {"runtime_dir", dir},
                            {"copied_runtime_dlls", std::to_string(libraries.size())}});
  return start_isolated_updater_helper(staged, dir, request, error);
}

// The request must be validated first, because validate_restart_executable does not check that
// restart_exe is absolute or lies in target_dir.
bool launch_updater(const UpdaterLaunchRequest& request, std::string* error) {
  if (!validate_update_request(request, error)) return false;
  std::string helper;
  if (!validate_restart_executable(request.restart_exe, helper, error)) return false;
  return run_isolated_updater_helper(helper, request, error);
}

// A copy already under way keeps the hooks it took at its start; the new ones apply from the next
// call.
void set_updater_copy_operations_for_testing(UpdaterCopyOperations operations) {
  std::lock_guard<std::mutex> lock(g_copy_mutex);
  g_copy_ops = std::move(operations);
}

}  // namespace ryn
