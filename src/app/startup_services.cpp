/*
 * Runs a table of replaceable functions that bring the diagnostics up when the object is built and
 * take them down when it is destroyed, with a QTimer in between that repeats the heartbeat. The
 * heartbeat and shutdown steps of the default table share one writer: a beat hands its file work
 * to it, and shutdown waits for it before closing the diagnostics. The diagnostics steps run bare,
 * so an exception from them leaves the constructor, while the housekeeping steps after them are
 * caught and logged.
 */
#include "app/startup_services.h"

#include <sys/stat.h>

#include <QTimer>
#include <algorithm>
#include <system_error>
#include <utility>
#include <vector>

#include "app/archive_cleanup.h"
#include "core/diagnostics_crash.h"
#include "core/diagnostics_lifecycle.h"
#include "core/diagnostics_session.h"
#include "core/diagnostics_watchdog.h"
#include "core/file_ops.h"
#include "core/latest_state_writer.h"
#include "core/logger.h"
#include "core/utf8_path.h"
#include "core/window_activity.h"
#include "runtime/core/rip_output_paths.h"
#include "runtime/previews/processed_sources.h"
#include "settings/settings_paths.h"

namespace ryn::app {

namespace fs = std::filesystem;

// Collects the candidates, sorts them oldest first and removes from the front. With 515 files and
// a limit of 512 the excess is 3, so files[0] to files[2] go.
void prune_processed_preview_cache(std::size_t limit) {
  const fs::path folder = gui::runtime::processed_preview_cache_dir(false);
  if (folder.empty()) return;
  struct stat info {};
  // lstat: a symbolic link in place of the folder is never followed.
  if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return;
  struct Entry {
    fs::file_time_type time;
    fs::path path;
  };
  std::vector<Entry> files;
  std::error_code ec;
  fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    // A listing that breaks off midway still leads to a prune, counted over the entries gathered
    // so far.
    if (ec) break;
    std::error_code type_ec;
    // is_regular_file follows links, so a link to a regular file passes it and needs the second
    // test to be left out.
    if (!it->is_regular_file(type_ec) || it->is_symlink(type_ec)) continue;
    if (it->path().extension() != ".png") continue;
    std::error_code time_ec;
    fs::file_time_type time = it->last_write_time(time_ec);
    // A file whose time cannot be read counts as the oldest and is among the first to go.
    if (time_ec) time = fs::file_time_type::min();
    files.push_back({time, it->path()});
  }
  if (files.size() <= limit) return;
  // Equal times fall back to the path, which makes the choice of files to remove repeatable.
  std::sort(files.begin(), files.end(), [](const Entry& a, const Entry& b) {
    return a.time != b.time ? a.time < b.time : a.path < b.path;
  });
  const std::size_t excess = files.size() - limit;
  for (std::size_t i = 0; i < excess; ++i) {
    std::error_code ignored;
    fs::remove(files[i].path, ignored);
  }
}

void sweep_stored_file_temporaries() {
  const std::string settings = rip_settings_path();
  // An empty settings path has no parent folder to sweep; the ready-outputs folder is swept either
  // way.
  if (!settings.empty()) remove_orphaned_atomic_temp_files_in(path_utf8(utf8_path(settings).parent_path()));
  remove_orphaned_atomic_temp_files_in(path_utf8(gui::runtime::ready_rip_outputs_dir()));
}

namespace {

// Also catches the std::bad_function_call of an empty step, so a missing housekeeping function
// ends as a warning.
void run_logged(const char* step, const std::function<void()>& body) {
  try {
    body();
  } catch (const std::exception& e) {
    Logger::instance().log(LogLevel::WARN, "Start-up step failed (", step, "): ", e.what());
  } catch (...) {
    Logger::instance().log(LogLevel::WARN, "Start-up step failed (", step, ").");
  }
}

// The writer of the heartbeat's files: lives until the program's exit.
LatestStateWriter& heartbeat_writer() {
  static LatestStateWriter writer;
  return writer;
}

}  // namespace

void beat_ui_heartbeat(LatestStateWriter& writer) {
  // Marked before the hand-over and on this thread, so a slow disk delays the files but not the
  // beat.
  mark_diagnostics_ui_heartbeat();
  writer.submit([] {
    write_session_checkpoint(false);
    Logger::instance().flush_file();
  });
}

StartupServiceSteps default_startup_service_steps() {
  StartupServiceSteps steps;
  steps.initialize_diagnostics = [] {
    DiagnosticsOptions options;
    options.app_name = "QELVO GUI";
    options.log_base_name = "qelvo_gui";
    initialize_diagnostics(options);
  };
  steps.start_diagnostics_services = [] { start_diagnostics(); };
  steps.start_ui_hang_watchdog = [] { start_hang_watchdog(); };
  // The beat also puts buffered INFO lines into the log file: nothing an operator read in the
  // log panel waits longer than a second to reach it (WARN and ERROR lines are flushed at once).
  steps.ui_heartbeat = [] {
    const WindowActivity activity("diagnostics_heartbeat");
    beat_ui_heartbeat(heartbeat_writer());
  };
  steps.record_breadcrumb = [](const std::string& name) { record_diagnostics_breadcrumb(name); };
  steps.report_first_run_archive_migration = [](const std::string& manifest) {
    gui::runtime::report_first_run_archive_migration(manifest);
  };
  steps.prune_processed_preview_cache = [](std::size_t limit) {
    prune_processed_preview_cache(limit);
  };
  steps.sweep_stored_file_temporaries = [] { sweep_stored_file_temporaries(); };
  steps.stop_ui_hang_watchdog = [] { stop_hang_watchdog(); };
  // The last beat's checkpoint is written before the session's final one, never over it.
  steps.shutdown_diagnostics = [] {
    heartbeat_writer().wait();
    shutdown_diagnostics();
  };
  return steps;
}

ProductStartupServices::ProductStartupServices(StartupServiceSteps steps,
                                               const std::string& first_run_migration_manifest)
    : steps_(std::move(steps)) {
  steps_.initialize_diagnostics();
  steps_.start_diagnostics_services();
  steps_.start_ui_hang_watchdog();
  timer_ = std::make_unique<QTimer>();
  timer_->setInterval(1000);
  timer_->setSingleShot(false);
  std::function<void()> beat = steps_.ui_heartbeat;
  QObject::connect(timer_.get(), &QTimer::timeout, [beat] { beat(); });
  timer_->start();
  // The timer fires only once an event loop runs and a second has passed; the watchdog is already
  // started, so the first beat is made by hand.
  steps_.ui_heartbeat();
  steps_.record_breadcrumb("diagnostics_services_started");
  // Housekeeping never stops the start: a failure is logged and the run goes on.
  run_logged("first-run migration report",
             [&] { steps_.report_first_run_archive_migration(first_run_migration_manifest); });
  run_logged("processed-preview cache prune",
             [&] { steps_.prune_processed_preview_cache(kProcessedPreviewCacheLimit); });
  if (steps_.sweep_stored_file_temporaries) {
    run_logged("stored-file temporaries sweep", [&] { steps_.sweep_stored_file_temporaries(); });
  }
}

ProductStartupServices::~ProductStartupServices() {
  // The timer goes first: a beat after shutdown has waited for the writer could hand it a new
  // checkpoint.
  timer_.reset();
  steps_.stop_ui_hang_watchdog();
  steps_.shutdown_diagnostics();
}

}  // namespace ryn::app
