#pragma once

// The process entry of qelvo_gui: the command line, the choice of exactly one mode (the nesting
// benchmark, the help, the version and distribution-mode reports, one self-test probe, the
// About dialog or the GUI session) and the exit code.
//
// Exit codes: 0 reports, a passing probe, the About dialog; 1 a failed version write, a probe
// that did not pass (or could not be written), probe mode without a Qt application, an About
// dialog that could not be shown; 2 GUI mode without a Qt application or with unresolved
// settings or without a main window; 17 the legacy
// shell was asked for; 18 an archive copy outside probe mode; 19 the seed import failed; 20 no
// seed target; 21 another copy owns the configuration folder (app/config_folder_lock.h);
// otherwise the benchmark's or the event loop's code.

#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "app/config_folder_lock.h"
#include "app/startup_services.h"
#include "runtime/core/runtime_desktop.h"

namespace ryn::app {

// The parsed command line. Every flag false and every text empty by default. Texts are UTF-8.
struct ProductControllerOptions {
  bool help = false;
  bool version = false;
  bool print_app_version_json = false;
  bool print_distribution_mode_json = false;
  bool probe_filename_copies = false;
  bool probe_qt_runtime_smoke = false;
  bool probe_qt_main_shell = false;
  bool probe_qt_preview_cache = false;
  bool probe_qt_top_menu_ownership = false;
  bool probe_qt_ui_responsiveness = false;
  bool probe_qt_dialog_geometry = false;
  bool probe_qt_application_lifecycle = false;
  bool probe_linearization_wizard_rebuild = false;
  bool qt_main_shell_sample = false;
  bool show_qt_about_dialog = false;
  bool legacy_main_shell = false;
  bool show_update_status = false;
  bool run_seed_rip_on_start = false;
  bool create_seed_nest_on_start = false;
  bool nest_bench = false;
  std::string seed_nest_mode;
  std::vector<std::string> nest_bench_args;  // every argument after --nest-bench
  std::string seed_raster;
  std::string output_dir;
  std::string first_run_migration_manifest;
  std::string write_app_version_json;
  std::string write_qt_runtime_smoke;
  std::string write_qt_main_shell_probe;
  std::string write_qt_preview_cache_probe;
  std::string write_qt_top_menu_ownership_probe;
  std::string write_qt_ui_responsiveness_probe;
  std::string write_qt_dialog_geometry_probe;
  std::string write_qt_application_lifecycle_probe;
  std::string write_linearization_wizard_rebuild_probe;
  // Not from the command line: what the start found before the session (a configuration folder
  // that runs unlocked), for the window's log.
  std::vector<std::string> start_log_lines;
};

// What the entry hands to run_product_controller.
struct ProductControllerLaunch {
  std::vector<std::string> args;  // args[0] is the program path
  bool archive_guard_required = false;
  std::function<int()> archive_guard;  // empty: 18
};

// The modes and services the controller reaches in the layers beside and above it. The
// self-test probes come with their library: an empty probe reports "ok" false.
struct ProductControllerHooks {
  std::function<std::string()> probe_qt_application_lifecycle;
  std::function<std::string()> probe_qt_runtime_smoke;
  std::function<std::string()> probe_qt_preview_cache;
  std::function<std::string()> probe_qt_ui_responsiveness;
  std::function<std::string()> probe_draft_linearization_dialog_geometry;
  std::function<std::string()> probe_image_processing_dialog_geometry;
  std::function<std::string()> probe_qt_choice_button_sizing;
  std::function<std::string()> probe_about_dialog_accessibility;
  std::function<std::string()> probe_linearization_wizard_rebuild;
  std::function<std::string()> probe_qt_top_menu_ownership;
  std::function<std::string()> probe_qt_main_window_preview;
  std::function<int()> probe_filename_copies;  // prints its own report; empty: "ok" false, 1
  std::function<int()> show_about_dialog;      // 0 shown and closed; empty: 1 (nothing shown)
  // True when a Qt application exists afterwards. Default: the program's own application,
  // unless no display is reachable (none of QT_QPA_PLATFORM, DISPLAY, WAYLAND_DISPLAY set).
  std::function<bool()> create_qt_application;
  StartupServiceSteps startup_steps;  // default: the real services
  // Every mode that starts the services owns the configuration folder first (default: its lock,
  // app/config_folder_lock.h; empty: no lock is taken). A copy that finds it in use shows
  // `show_config_folder_in_use` (default: a warning box) and ends with kExitConfigFolderInUse; one
  // that cannot keep the lock there shows its refusal in the same way and ends with
  // kExitConfigFolderUnlocked.
  std::function<ConfigFolderLock()> claim_config_folder;
  std::function<void(const std::string& title, const std::string& text)> show_config_folder_in_use;
  std::function<int(const ProductControllerOptions&, std::ostream& err)> run_gui_session;
  // The main window's end as File > Exit, for the GUI session's end on SIGTERM, SIGINT and SIGHUP
  // (app/orderly_end.h): false while no main window runs.
  // The program installs ui/mainwindow's end_main_window; empty: the event loop ends instead.
  std::function<bool(const std::string& line)> end_main_window;
};

ProductControllerHooks default_product_controller_hooks();

// The desktop table the program installs: the Qt layer's choosers, boxes and window operations
// with the dialog runners of the dialog libraries.
gui::runtime::ProductGuiRuntimeDesktop make_program_runtime_desktop();

// args[0] is the program path and is skipped. Spellings match exactly; a value option takes the
// next argument whatever it looks like (as the last argument it is ignored); --nest-bench takes
// every remaining argument; unknown arguments are ignored.
ProductControllerOptions parse_product_controller_options(const std::vector<std::string>& args);
bool any_probe_requested(const ProductControllerOptions& options);

// The help text, line by line.
void print_usage(std::ostream& out);

// Writes the bytes as they are (no line feed added); false when the file cannot be written.
bool write_text_file(const std::string& path, const std::string& text);

// Prints the report and a line feed, writes it to `write_path` when given; 0 only when it parses,
// its "ok" is true and the write (if any) succeeded.
int emit_probe_json(std::ostream& out, const std::string& json_text, const std::string& write_path);

// {"executable_dir","kind","migration_required","productive_use_allowed","reason","schema"},
// compact, sorted keys.
std::string distribution_mode_json();

// The composite dialog-geometry probe's report (compact JSON).
std::string qt_dialog_geometry_probe_json(const ProductControllerHooks& hooks);

int run_product_controller(ProductControllerLaunch launch, std::ostream& out, std::ostream& err,
                           const ProductControllerHooks& hooks);

// The entry: the arguments, the installation kind, the Qt platform services, then the run.
int qelvo_product_controller_main(int argc, char** argv);
// The same with the program's hooks (the probes of the libraries above this one).
int qelvo_product_controller_main(int argc, char** argv, const ProductControllerHooks& hooks);

}  // namespace ryn::app
