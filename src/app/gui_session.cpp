/*
 * Carries one GUI start from settings to the main window's exit code. run_product_gui_session
 * resolves the settings, lays the command-line output folder over them, builds the service and its
 * callbacks, and may import a seed file that create_seed_target turns into a row or nest to work
 * on. Work for the window to do at its start is collected as startup requests in the launch
 * record, which launch_main_window_shell completes and passes to the window. The steps depend on
 * their order: settings must be final before the service is built, and the seed must be imported
 * before a target can be found.
 */
#include "app/gui_session.h"

#include <QCoreApplication>
#include <QTimer>

#include <ostream>

#include "app/orderly_end.h"
#include "core/logger.h"
#include "runtime/core/not_built.h"
#include "runtime/core/platform_services.h"
#include "runtime/core/preparation_display.h"
#include "runtime/core/runtime_results.h"
#include "runtime/core/settings_commands.h"
#include "runtime/jobs/workspace_session.h"

namespace ryn::app {

namespace {

using gui::runtime::ProductQtRuntimeService;
using qtui::MainWindowCommand;
using qtui::MainWindowCommandRequest;

constexpr const char* kSeedNestName = "Installed update proof";

MainWindowCommandRequest startup_request(MainWindowCommand command,
                                         std::vector<std::string> ids = {}) {
  MainWindowCommandRequest request;
  request.command = command;
  request.ids = std::move(ids);
  request.active_seconds = 60;
  return request;
}

GuiSessionHooks make_default_hooks() {
  GuiSessionHooks hooks;
  hooks.resolve_startup_settings = [] {
    return gui::runtime::resolve_product_gui_startup_settings(
        gui::runtime::product_gui_platform_services());
  };
  hooks.import_seed = [](ProductQtRuntimeService& service, std::vector<std::string> paths) {
    return service.add_import_paths_default_context(std::move(paths), 0);
  };
  hooks.save_workspace = [](ProductQtRuntimeService& service) {
    gui::runtime::save_workspace_session(service);
  };
  // The colour configs in color_configs beside the program, on a machine without settings.
  hooks.should_offer_bundled_color_config = [](const RipSettings&) {
    return gui::runtime::should_offer_bundled_color_config();
  };
  return hooks;
}

// Fills what a partly set hook table leaves empty with the defaults.
GuiSessionHooks with_defaults(GuiSessionHooks hooks) {
  // The hooks for the runtime areas, the window and the sample are left as given, since empty has
  // a meaning of its own for them.
  const GuiSessionHooks defaults = make_default_hooks();
  if (!hooks.resolve_startup_settings)
    hooks.resolve_startup_settings = defaults.resolve_startup_settings;
  if (!hooks.import_seed) hooks.import_seed = defaults.import_seed;
  if (!hooks.save_workspace) hooks.save_workspace = defaults.save_workspace;
  if (!hooks.should_offer_bundled_color_config)
    hooks.should_offer_bundled_color_config = defaults.should_offer_bundled_color_config;
  return hooks;
}

bool is_seed_nest_mode(const std::string& mode) {
  return mode == "vector_grouped" || mode == "vector" || mode == "box";
}

}  // namespace

// Returns a reference to one shared table, so the program can fill in its entries before the
// session overload without a hooks argument reads them.
GuiSessionHooks& gui_session_hooks() {
  static GuiSessionHooks hooks = make_default_hooks();
  return hooks;
}

// Finds the row of the imported file, then either selects that row or wraps it in a nest with the
// wanted mode. The returned id is what the caller queues for the RIP, and an empty string stands
// for any step that failed.
std::string create_seed_target(ProductQtRuntimeService& service, const std::string& seed_path,
                               const std::string& nest_mode, const GuiSessionHooks& hooks) {
  // Both sides of the comparison are made absolute and normal, so a relative seed path still
  // matches its row.
  const std::string wanted = gui::runtime::absolute_normal_path_utf8(seed_path);
  std::string row_id;
  // Searches from the end, so when the same file is listed more than once the last row wins: with
  // rows a.png, b.png, a.png the third is taken.
  for (auto it = service.preparation_rows.rbegin(); it != service.preparation_rows.rend(); ++it) {
    if (it->kind == "file" &&
        gui::runtime::absolute_normal_path_utf8(it->thumbnail_path) == wanted) {
      row_id = it->id;
      break;
    }
  }
  if (row_id.empty()) return {};
  // An unknown mode is treated like an empty one: the file row itself becomes the target, and the
  // workspace save below is not reached.
  const std::string mode = is_seed_nest_mode(nest_mode) ? nest_mode : std::string();
  if (mode.empty()) {
    service.select_preparation_rows({row_id});
    return row_id;
  }
  const std::vector<std::string> created =
      service.hooks().move_files_to_nest(service, {row_id}, kSeedNestName, true, true);
  if (created.empty()) return {};
  // The move gives back row ids, not the nest's id, so the nest is reached through the parent of
  // the first row. The kind is checked before the mode is written, so no other sort of row is
  // changed.
  const qtui::PreparationRow* member = service.find_row(created.front());
  if (member == nullptr || member->parent_id.empty()) return {};
  const std::string nest_id = member->parent_id;
  qtui::PreparationRow* nest = service.find_row(nest_id);
  if (nest == nullptr || nest->kind != "nest") return {};
  nest->nest_mode = mode;
  gui::runtime::update_nest_file_count_labels(service);
  service.select_preparation_rows({nest_id});
  // The save comes last so that it covers the mode, the labels and the selection. The test matters
  // when this function is called directly with a table that has not been through with_defaults.
  if (hooks.save_workspace) hooks.save_workspace(service);
  return nest_id;
}

int launch_main_window_shell(MainWindowShellLaunch& launch, const GuiSessionHooks& hooks,
                             std::ostream& err) {
  qtui::MainWindowSnapshot snapshot;
  if (launch.sample) {
    // The sample window shows fixed content, so the live service and its snapshot callback are
    // detached first; without a sample hook a default snapshot is shown.
    launch.callbacks.runtime_service.reset();
    launch.callbacks.snapshot = nullptr;
    if (hooks.make_sample_main_window_snapshot) snapshot = hooks.make_sample_main_window_snapshot();
  } else {
    // Requests are appended, so a seed RIP queued earlier by the session stands ahead of the
    // update check, and the update status comes after both.
    if (launch.queue_startup_update_check) {
      launch.callbacks.startup_requests.push_back(
          startup_request(MainWindowCommand::startup_update_check));
    }
    if (launch.queue_update_status) {
      launch.callbacks.startup_requests.push_back(startup_request(MainWindowCommand::updates));
    }
    snapshot = launch.snapshot;
  }
  if (!hooks.run_main_window_shell) {
    err << "qelvo_gui: the main window is not part of this build\n";
    err.flush();
    return 2;
  }
  return hooks.run_main_window_shell(std::move(snapshot), launch.callbacks);
}

int run_product_gui_session(const ProductControllerOptions& options, std::ostream& err) {
  return run_product_gui_session(options, err, gui_session_hooks());
}

int run_product_gui_session(const ProductControllerOptions& options, std::ostream& err,
                            const GuiSessionHooks& given_hooks) {
  // Works on a completed copy, so the settings, seed and save hooks can be called below without a
  // test, and the caller's table stays unchanged.
  const GuiSessionHooks hooks = with_defaults(given_hooks);
  gui::runtime::ProductGuiStartupSettings settings = hooks.resolve_startup_settings();
  // A signal while the start told or asked something in a box: the box was ended, and so is the
  // start, before any work of the session begins.
  if (signal_ended_the_start()) return 0;
  // Tested after the signal check, so a start ended by a signal returns 0 even when the settings
  // were not resolved.
  if (!settings.ok) return 2;
  // The override goes into this start's copy of the settings and must come before the callbacks
  // are made from them. It also turns off automatic sending over TCP, so the output goes to the
  // given folder as files.
  if (!options.output_dir.empty()) {
    settings.rip_settings.output_target = "file";
    settings.rip_settings.custom_output_folder_enabled = true;
    settings.rip_settings.custom_output_folder_path = options.output_dir;
    settings.rip_settings.output_tcp_auto_send = false;
  }
  const bool offer = hooks.should_offer_bundled_color_config &&
                     hooks.should_offer_bundled_color_config(settings.rip_settings);

  // What this version leaves out, once per start.
  Logger::info(gui::runtime::not_built_areas_line());
  gui::runtime::ProductQtRuntimeServiceOptions service_options;
  if (hooks.runtime_hooks) service_options.hooks = hooks.runtime_hooks();
  std::shared_ptr<ProductQtRuntimeService> service;
  MainWindowShellLaunch launch;
  launch.callbacks = gui::runtime::make_product_qt_callbacks(
      settings.rip_settings, settings.job_settings, offer, &service, std::move(service_options));
  // The log lines can be added only once the service exists; those gathered before it was built
  // come first, then those from resolving the settings.
  if (service) {
    for (const std::string& line : options.start_log_lines) service->runtime_state.append_log_line(line);
    for (std::string& line : settings.log_lines) service->runtime_state.append_log_line(std::move(line));
  }
  if (!options.seed_raster.empty()) {
    const qtui::CommandResult imported = hooks.import_seed(*service, {options.seed_raster});
    // Import and target failures have separate exit codes, 19 and 20, and both end the run before
    // a window is shown.
    if (imported.status != 0) {
      err << "installed proof seed import failed: " << imported.message << "\n";
      err.flush();
      return 19;
    }
    // Without the seed nest option the mode is emptied, which makes create_seed_target choose the
    // file row instead of a nest.
    const std::string mode =
        options.create_seed_nest_on_start ? options.seed_nest_mode : std::string();
    const std::string target = create_seed_target(*service, options.seed_raster, mode, hooks);
    if (target.empty()) {
      err << "installed proof seed target was not created\n";
      err.flush();
      return 20;
    }
    if (options.run_seed_rip_on_start) {
      launch.callbacks.startup_requests.push_back(
          startup_request(MainWindowCommand::send_to_rip, {target}));
    }
  }
  launch.sample = options.qt_main_shell_sample;
  launch.queue_startup_update_check = !launch.sample;
  launch.queue_update_status = options.show_update_status && !launch.sample;
  service.reset();  // the callbacks keep the service alive until the session ends
  return launch_main_window_shell(launch, hooks, err);
}

// The timer fires from the event loop, where QCoreApplication::exit takes effect; called before
// the loop runs, exit would do nothing. With the application object as context, the queued call is
// dropped if that object goes first.
bool queue_qt_application_exit(std::function<void()> before) {
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr) return false;
  QTimer::singleShot(0, app, [before = std::move(before)] {
    if (before) before();
    QCoreApplication::exit(0);
  });
  return true;
}

}  // namespace ryn::app
