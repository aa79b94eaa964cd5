/*
 * Opens the main window on demo data, records what the shell is made of, closes it and reports
 * whether all of it held. The structure is read while the window is shown, the closed state after
 * close() and a round of events. The window is destroyed only once the report text is made.
 */
#include <QApplication>
#include <QGuiApplication>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QSplitter>
#include <QStatusBar>

#include <memory>

#include "ui/mainwindow/main_window.h"
#include "ui/mainwindow/preparation_widgets.h"
#include "ui/probes/demo_snapshot.h"
#include "ui/probes/probe_report.h"
#include "ui/probes/shell_probes.h"
#include "ui/theme/qt_application.h"

namespace ryn::qtui {

std::string ProbeQtRuntimeSmokeJson() {
  nlohmann::json report;
  report["ok"] = false;
  // Qt widgets cannot be built without a QApplication, so this returns before the window is made,
  // with ok still false.
  if (qt_application() == nullptr) {
    report["details"] = "QApplication is unavailable";
    return dump_probe_json(report);
  }
  auto window = std::make_unique<QtMainWindowPreview>(demo_main_window_snapshot(),
                                                      MainWindowCallbacks{});
  fit_main_window_to_screen(window.get());
  window->show();
  process_probe_events();

  const bool screen = QGuiApplication::primaryScreen() != nullptr;
  const bool visible = window->isVisible();
  // A missing part counts as 0 here and below, so it fails the check at the end instead of
  // crashing the probe.
  const int horizontal = window->horizontal_splitter() != nullptr ? window->horizontal_splitter()->count() : 0;
  const int vertical = window->vertical_splitter() != nullptr ? window->vertical_splitter()->count() : 0;
  const int prep_items = window->preparation_list() != nullptr ? window->preparation_list()->count() : 0;
  const bool log_read_only = window->log_view() != nullptr && window->log_view()->isReadOnly();
  // statusBar() would make one; only a bar the window built counts.
  const auto* status_bar = window->findChild<QStatusBar*>(QString(), Qt::FindDirectChildrenOnly);
  // isHidden() tells of the bar's own state, whereas isVisible() would also need the window to be
  // shown.
  const bool status_bar_visible = status_bar != nullptr && !status_bar->isHidden();
  const bool accepts_drops = window->acceptDrops();
  report["qpa_platform"] = probe_qpa_platform_name();
  report["primary_screen_available"] = screen;
  report["window_visible"] = visible;
  report["window_title"] = window->windowTitle().toStdString();
  report["horizontal_splitter_widgets"] = horizontal;
  report["vertical_splitter_widgets"] = vertical;
  report["prep_items"] = prep_items;
  report["log_read_only"] = log_read_only;
  report["status_bar_visible"] = status_bar_visible;
  report["accepts_drops"] = accepts_drops;

  window->close();
  process_probe_events();
  const bool closed = !window->isVisible();
  report["window_closed"] = closed;

  // The shell must have exactly three panes in one splitter and two in the other, and at least one
  // preparation item, which the demo data has to supply. The platform name and title are reported
  // but not judged.
  const bool ok = screen && visible && closed && horizontal == 3 && vertical == 2 && prep_items >= 1 &&
                  log_read_only && status_bar_visible && accepts_drops;
  report["ok"] = ok;
  report["generated_at_utc"] = probe_generated_at_utc();
  report["details"] = ok ? "Qt runtime smoke created and closed the main shell"
                         : "Qt runtime smoke could not validate the main shell";
  std::string text = dump_probe_json(report);
  window.reset();
  return text;
}

}  // namespace ryn::qtui
