#include "updater/updater_entry.h"

#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "core/build_identity.h"
#include "core/diagnostics_lifecycle.h"
#include "update/installation_kind.h"
#include "updater/failure_reporting.h"
#include "updater/update_run.h"
#include "updater/workspace.h"

namespace ryn::updater {

namespace fs = std::filesystem;

namespace {

constexpr const char* kPrintVersionJson = "--print-app-version-json";

// strtoul with base 10 in the C locale: leading white space and a sign, digits up to the first
// other character, 0 without any.
std::uint32_t read_pid(const std::string& text) {
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  const unsigned long value = strtoul_l(text.c_str(), nullptr, 10, c_locale);
  return static_cast<std::uint32_t>(value);
}

bool read_flag(const std::string& value) {
  std::string t = value;
  const auto first = t.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string::npos) return false;
  t = t.substr(first, t.find_last_not_of(" \t\r\n\f\v") - first + 1);
  for (char& c : t) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return t == "1" || t == "true" || t == "yes" || t == "on";
}

bool is_regular_file_no_follow(const fs::path& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void write_stdout(const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(STDOUT_FILENO, text.data() + done, text.size() - done);
    if (n <= 0) return;  // no usable standard output: nothing more is written
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

std::string read_option_value(const std::string& argument, const std::string& name) {
  const std::string prefix = name + "=";
  return argument.rfind(prefix, 0) == 0 ? argument.substr(prefix.size()) : std::string();
}

bool wants_version_json(const std::vector<std::string>& arguments) {
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    if (arguments[i] == kPrintVersionJson) return true;
  }
  return false;
}

UpdaterLaunchRequest parse_updater_options(const std::vector<std::string>& arguments) {
  UpdaterLaunchRequest request;
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument.empty()) continue;
    std::string value;
    if (!(value = read_option_value(argument, "--pid")).empty()) {
      request.pid = read_pid(value);
    } else if (!(value = read_option_value(argument, "--download-url")).empty()) {
      request.download_url = value;
    } else if (!(value = read_option_value(argument, "--fallback-download-url")).empty()) {
      request.fallback_download_url = value;
    } else if (!(value = read_option_value(argument, "--sha256")).empty()) {
      request.sha256 = value;
    } else if (!(value = read_option_value(argument, "--target-dir")).empty()) {
      request.target_dir = value;
    } else if (!(value = read_option_value(argument, "--restart-exe")).empty()) {
      request.restart_exe = value;
    } else if (!(value = read_option_value(argument, "--restart-args")).empty()) {
      request.restart_args = value;
    } else if (!(value = read_option_value(argument, "--required-payload-file")).empty()) {
      request.required_payload_files.push_back(value);
    } else if (!(value = read_option_value(argument, "--require-signed-payload-binaries")).empty()) {
      request.require_signed_payload_binaries = read_flag(value);
    }
  }
  return request;
}

int run_updater_without_arguments(UpdaterUi& ui) {
  const std::string own = own_executable_path();
  if (!own.empty()) {
    const InstallationInfo info = decide_installation_kind(probe_installation(own));
    if (is_archive_installation(info.kind)) {
      show_archive_migration_dialog(ui, "");
      return kUpdaterExitArchiveMigration;
    }
  }
  // No program can be asked through its window here: the updater goes straight on to start it.
  if (own.empty()) {
    show_updater_error_box(ui, "QELVO Updater is launched automatically by QELVO.\n\nPlease open "
                               "QELVO and use Settings > Update.");
    return kUpdaterExitFailed;
  }
  const fs::path folder = fs::path(own).parent_path();
  fs::path candidate = folder / "qelvo_gui";
  if (!is_regular_file_no_follow(candidate)) candidate = folder / "ryn_rip_gui";
  if (!is_regular_file_no_follow(candidate)) {
    show_updater_error_box(ui, "QELVO Updater is launched automatically by QELVO.\n\nCannot find "
                               "qelvo_gui next to the updater. Please open QELVO and use Settings > "
                               "Update.");
    return kUpdaterExitFailed;
  }
  std::string error;
  if (restart_application(candidate.string(), "--show-update-status", &error)) return kUpdaterExitOk;
  show_updater_error_box(ui, error.empty() ? std::string("Cannot open QELVO update window.") : error);
  return kUpdaterExitFailed;
}

int run_updater(const std::vector<std::string>& arguments, UpdaterUi& ui) {
  if (arguments.size() < 2) return run_updater_without_arguments(ui);
  if (wants_version_json(arguments)) {
    write_stdout(build_identity_json() + "\n");
    return kUpdaterExitOk;
  }
  const UpdaterLaunchRequest request = parse_updater_options(arguments);
  std::string error;
  if (!validate_update_request(request, &error)) {
    const std::string message = error.empty() ? std::string("Updater arguments are invalid.") : error;
    report_updater_error(request, "validate", message);
    show_updater_error_box(ui, message);
    shutdown_diagnostics();
    return kUpdaterExitFailed;
  }
  return run_update(request, ui);
}

}  // namespace ryn::updater
