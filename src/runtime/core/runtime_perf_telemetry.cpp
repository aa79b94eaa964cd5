#include "runtime/core/runtime_perf_telemetry.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <string>
#include <system_error>

#include "core/json_file_io.h"
#include "core/logger.h"
#include "core/platform_paths.h"
#include "core/utf8_path.h"
#include "settings/settings_paths.h"

namespace fs = std::filesystem;

namespace ryn::gui::runtime {

fs::path runtime_perf_telemetry_log_path() {
  constexpr const char* kName = "runtime_perf_telemetry.log";
  const AppPathResult config = config_file_path(product_app_dir_name(), kName);
  if (config.ok && !config.path.empty()) return utf8_path(config.path);
  return utf8_path(rip_settings_path()).parent_path() / kName;
}

namespace {

// The log's path, found once for the environment that names the configuration folder: a large
// import writes a few lines per file, and finding the folder (and making it) for each took longer
// than the line.
fs::path cached_log_path() {
  static std::mutex mutex;
  static std::string key;
  static fs::path path;
  std::string now;
  for (const char* name : {"QELVO_CONFIG_HOME", "XDG_CONFIG_HOME", "HOME"}) {
    now += get_environment_variable_utf8(name);
    now += '\n';
  }
  const std::lock_guard<std::mutex> lock(mutex);
  if (path.empty() || now != key) {
    path = runtime_perf_telemetry_log_path();
    key = std::move(now);
    std::error_code ec;
    if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
  }
  return path;
}

}  // namespace

void write_runtime_perf_telemetry(const std::string& text) {
  write_runtime_perf_telemetry_lines({text});
}

void write_runtime_perf_telemetry_lines(const std::vector<std::string>& texts, std::string_view source) {
  if (texts.empty()) return;
  const fs::path path = cached_log_path();
  if (path.empty()) return;

  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  const std::string stamp = "ts_ms=" + std::to_string(ms) + " source=" + std::string(source) + " ";
  std::string line;
  for (const std::string& text : texts) line += stamp + text + "\n";

  const std::string file = path_utf8(path);
  std::string refused;
  int fd = open_stored_file(file, StoredFileAccess::append, refused, 0644);
  if (fd < 0 && refused.find(system_error_text(ENOENT)) != std::string::npos && path.has_parent_path()) {
    std::error_code ec;  // the folder went meanwhile
    fs::create_directories(path.parent_path(), ec);
    fd = open_stored_file(file, StoredFileAccess::append, refused, 0644);
  }
  // Said once while it lasts (an open that sets something aside says so once in any case).
  static std::atomic<bool> said{false};
  if (!refused.empty() && write_failure_is_new("Runtime telemetry", file, refused)) {
    said = true;
    Logger::instance().log(LogCategory::diagnostics, LogLevel::WARN, "The telemetry log ", file, ": ", refused, ".");
  }
  if (fd < 0) return;
  if (refused.empty() && said.exchange(false)) write_failure_ended(file);
  // One write for the lines: O_APPEND places them atomically at the end for every writer. A
  // short write (a full disk) leaves the rest out rather than splitting a line across two calls.
  ssize_t written = -1;
  do {
    written = ::write(fd, line.data(), line.size());
  } while (written < 0 && errno == EINTR);
  ::close(fd);
}

}  // namespace ryn::gui::runtime
