#include <QCoreApplication>
#include <iostream>
#include <utility>

#include "app/gui_session.h"
#include "app/product_controller.h"
#include "core/heap_policy.h"
#include "input/pdf/pdf_render_service.h"
#include "runtime/core/runtime_results.h"
#include "runtime/wiring/program_runtime_hooks.h"
#include "ui/mainwindow/main_window.h"
#include "ui/probes/demo_snapshot.h"
#include "ui/probes/dialog_geometry_probes.h"
#include "ui/probes/filename_copies_probe.h"
#include "ui/probes/linearization_wizard_rebuild_probe.h"
#include "ui/probes/main_shell_probe.h"
#include "ui/probes/preview_cache_probe.h"
#include "ui/probes/shell_probes.h"
#include "ui/probes/top_menu_popup.h"
#include "ui/probes/ui_responsiveness_probe.h"

namespace {

// The main window until its event loop ends. A page render still running then (a preview, a
// RIP) stops at once instead of holding up the program's end.
int run_main_window_until_exit(ryn::qtui::MainWindowSnapshot snapshot,
                               ryn::qtui::MainWindowCallbacks callbacks) {
  if (QCoreApplication* app = QCoreApplication::instance()) {
    QObject::connect(app, &QCoreApplication::aboutToQuit, app, [] { ryn::cancel_pdf_renders(); });
  }
  return ryn::qtui::run_main_window_shell(std::move(snapshot), std::move(callbacks));
}

}  // namespace

int main(int argc, char** argv) {
  // Before any thread starts: large blocks apart from the heap (see the function).
  ryn::keep_large_blocks_out_of_the_heap();
  // The desktop program runs the main window and gives the runtime service the operations of
  // its jobs and previews; the controller library stays free of both so its tests can fake them.
  ryn::app::GuiSessionHooks& hooks = ryn::app::gui_session_hooks();
  hooks.run_main_window_shell = &run_main_window_until_exit;
  hooks.runtime_hooks = &ryn::gui::runtime::make_program_runtime_hooks;
  hooks.make_sample_main_window_snapshot = &ryn::qtui::demo_main_window_snapshot;
  // The runtime asks the window for refreshes, from any thread. A refresh runs a new snapshot,
  // which polls the RIP jobs and previews, so it never runs inside the call that asks.
  ryn::qtui::install_runtime_window_refresh_hooks();
  ryn::gui::runtime::install_main_window_close_hook(&ryn::qtui::close_main_window_async);
  // The updater hand-over ends the event loop even when the window refuses to close.
  ryn::gui::runtime::install_application_exit_hook(&ryn::app::queue_qt_application_exit);
  // The self-test probes live with the windows they drive.
  ryn::app::ProductControllerHooks controller = ryn::app::default_product_controller_hooks();
  controller.probe_qt_application_lifecycle = &ryn::qtui::ProbeQtApplicationLifecycleJson;
  controller.probe_qt_runtime_smoke = &ryn::qtui::ProbeQtRuntimeSmokeJson;
  controller.probe_qt_preview_cache = &ryn::qtui::ProbeQtPreviewCacheJson;
  controller.probe_qt_top_menu_ownership = &ryn::qtui::ProbeQtTopMenuOwnershipJson;
  controller.probe_qt_main_window_preview = &ryn::qtui::ProbeQtMainWindowPreviewJson;
  controller.probe_qt_ui_responsiveness = [] { return ryn::ProbeQtUiResponsivenessJson(); };
  controller.probe_draft_linearization_dialog_geometry = &ryn::ProbeDraftLinearizationDialogGeometryJson;
  controller.probe_image_processing_dialog_geometry = &ryn::ProbeImageProcessingDialogGeometryJson;
  controller.probe_qt_choice_button_sizing = &ryn::qtui::ProbeQtChoiceButtonSizingJson;
  controller.probe_about_dialog_accessibility = &ryn::ProbeAboutDialogAccessibilityJson;
  controller.probe_linearization_wizard_rebuild = &ryn::ProbeLinearizationWizardRebuildJson;
  controller.probe_filename_copies = [] { return ryn::gui::runtime::ProbeFilenameCopiesFullPersistenceJson(); };
  // SIGTERM, SIGINT and SIGHUP end the window as File > Exit does.
  controller.end_main_window = &ryn::qtui::end_main_window;
  const int code = ryn::app::qelvo_product_controller_main(argc, argv, controller);
  std::cout.flush();
  return code;
}
