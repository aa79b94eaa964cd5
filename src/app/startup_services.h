#pragma once

// What every normal run of qelvo_gui brings up between the creation of the Qt application and
// the choice of its mode, and takes down at the end: the diagnostics, the hang watchdog, the
// one-second UI heartbeat it watches, the first-run migration report and the trimming of the
// processed-preview cache. Never in probe mode. GUI thread.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

class QTimer;

namespace ryn {
class LatestStateWriter;
}

namespace ryn::app {

inline constexpr std::size_t kProcessedPreviewCacheLimit = 512;

// Removes the temporaries that writers killed mid-save left in the configuration folder and the
// ready-outputs folder (those of live processes stay); errors are ignored.
void sweep_stored_file_temporaries();

// Keeps the newest `limit` PNG files (extension exactly ".png") directly in the processed-preview
// cache folder (the previews' processed_preview_cache_dir);
// nothing when the folder is missing, a symbolic link or not a folder. Errors are ignored.
void prune_processed_preview_cache(std::size_t limit);

// The steps in their order; each defaults to the real operation (tests record them).
struct StartupServiceSteps {
  std::function<void()> initialize_diagnostics;
  std::function<void()> start_diagnostics_services;
  std::function<void()> start_ui_hang_watchdog;
  std::function<void()> ui_heartbeat;
  std::function<void(const std::string& name)> record_breadcrumb;
  std::function<void(const std::string& manifest)> report_first_run_archive_migration;
  std::function<void(std::size_t limit)> prune_processed_preview_cache;
  // Optional: left empty, the step is skipped.
  std::function<void()> sweep_stored_file_temporaries;
  std::function<void()> stop_ui_hang_watchdog;
  std::function<void()> shutdown_diagnostics;
};

// One beat of the UI heartbeat: the beat itself on the calling (GUI) thread; the session
// checkpoint and the log file's flush handed to `writer`, so no file is written on the GUI
// thread. A beat whose writing has not started yet is replaced by the next one.
void beat_ui_heartbeat(LatestStateWriter& writer);

StartupServiceSteps default_startup_service_steps();

// Start-up on construction: diagnostics ("QELVO GUI", "qelvo_gui"), their services, the
// watchdog, the 1000 ms heartbeat timer with one beat at once, the breadcrumb
// "diagnostics_services_started", the migration report, the cache prune, the sweep of stored
// files' temporaries. Teardown on
// destruction: timer, watchdog, diagnostics.
class ProductStartupServices {
 public:
  ProductStartupServices(StartupServiceSteps steps,
                         const std::string& first_run_migration_manifest);
  ~ProductStartupServices();
  ProductStartupServices(const ProductStartupServices&) = delete;
  ProductStartupServices& operator=(const ProductStartupServices&) = delete;

  QTimer* heartbeat_timer() const { return timer_.get(); }

 private:
  StartupServiceSteps steps_;
  std::unique_ptr<QTimer> timer_;
};

}  // namespace ryn::app
