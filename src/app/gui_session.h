#pragma once

// The GUI mode of qelvo_gui: resolve the operator's settings, apply the command-line overrides,
// make the runtime service with the main window's callbacks, optionally import a seed file and
// prepare it for an automatic RIP (the installed-update proof), then run the main window.
//
// The main window, the sample snapshot, the first-launch colour-config test and the runtime's
// area hooks come from libraries above or beside this one; they are reached through
// GuiSessionHooks, which the program fills at start. Without a main window the session writes
// one line on standard error and returns 2.

#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "app/product_controller.h"
#include "app/startup_settings.h"
#include "runtime/core/product_qt_runtime_service.h"

namespace ryn::app {

struct MainWindowShellLaunch {
  bool sample = false;
  bool queue_startup_update_check = true;
  bool queue_update_status = false;
  qtui::MainWindowSnapshot snapshot;
  qtui::MainWindowCallbacks callbacks;
};

using MainWindowShellRunner =
    std::function<int(qtui::MainWindowSnapshot, qtui::MainWindowCallbacks)>;

struct GuiSessionHooks {
  // Default: resolve_product_gui_startup_settings with the process-wide platform services.
  std::function<gui::runtime::ProductGuiStartupSettings()> resolve_startup_settings;
  // Whether the first-launch colour-config offer applies; default: the runtime's
  // should_offer_bundled_color_config (presets beside the program, no settings yet).
  std::function<bool(const RipSettings&)> should_offer_bundled_color_config;
  // The runtime's area hooks for the service; empty or null: every hook empty.
  std::function<std::shared_ptr<gui::runtime::ProductQtRuntimeHooks>()> runtime_hooks;
  // The seed import; default: the service's import of the paths without a parent window.
  std::function<qtui::CommandResult(gui::runtime::ProductQtRuntimeService&,
                                    std::vector<std::string>)>
      import_seed;
  // The workspace save after a seed nest; default: the workspace file's save.
  std::function<void(gui::runtime::ProductQtRuntimeService&)> save_workspace;
  // The main window; empty: not part of this build.
  MainWindowShellRunner run_main_window_shell;
  // The fixed sample content of --qt-main-shell-sample; empty: a default snapshot.
  std::function<qtui::MainWindowSnapshot()> make_sample_main_window_snapshot;
};

// The process-wide hooks (filled by the program at start; defaults as above).
GuiSessionHooks& gui_session_hooks();

int run_product_gui_session(const ProductControllerOptions& options, std::ostream& err);
int run_product_gui_session(const ProductControllerOptions& options, std::ostream& err,
                            const GuiSessionHooks& hooks);

// The preparation row (or the new nest "Installed update proof") that stands for the seed file;
// empty when there is none. Modes: "vector_grouped", "vector", "box"; anything else: no nest.
std::string create_seed_target(gui::runtime::ProductQtRuntimeService& service,
                               const std::string& seed_path, const std::string& nest_mode,
                               const GuiSessionHooks& hooks);

int launch_main_window_shell(MainWindowShellLaunch& launch, const GuiSessionHooks& hooks,
                             std::ostream& err);

// The application-exit hook the program installs: a zero-delay single-shot timer on the
// application object runs `before`, then QCoreApplication::exit(0). False (nothing queued) when
// there is no application object. GUI thread.
bool queue_qt_application_exit(std::function<void()> before);

}  // namespace ryn::app
