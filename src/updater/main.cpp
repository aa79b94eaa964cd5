// qelvo_updater: installs an update that qelvo_gui handed over, then starts qelvo_gui again.

#include <QApplication>

#include <memory>
#include <string>
#include <vector>

#include "core/diagnostics_crash.h"
#include "updater/progress_window.h"
#include "updater/updater_entry.h"

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv, argv + argc);
  if (ryn::updater::wants_version_json(arguments)) {
    // The identity alone: no diagnostics, no window.
    const std::unique_ptr<ryn::updater::UpdaterUi> ui = ryn::updater::make_stderr_updater_ui();
    return ryn::updater::run_updater(arguments, *ui);
  }
  ryn::DiagnosticsOptions diagnostics;
  diagnostics.app_name = "QELVO Updater";
  diagnostics.log_base_name = "qelvo_updater";
  (void)ryn::initialize_diagnostics(diagnostics);
  if (!ryn::updater::display_available()) {
    const std::unique_ptr<ryn::updater::UpdaterUi> ui = ryn::updater::make_stderr_updater_ui();
    return ryn::updater::run_updater(arguments, *ui);
  }
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  const std::unique_ptr<ryn::updater::UpdaterUi> ui = ryn::updater::make_qt_updater_ui();
  return ryn::updater::run_updater(arguments, *ui);
}
