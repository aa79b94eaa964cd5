#include "ui/probes/main_shell_probe.h"

#include <QApplication>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QImageReader>
#include <QListWidget>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QSplitter>

#include <memory>

#include <nlohmann/json.hpp>

#include "ui/mainwindow/main_window.h"
#include "ui/mainwindow/preparation_widgets.h"
#include "ui/probes/demo_snapshot.h"
#include "ui/probes/probe_report.h"
#include "ui/theme/app_icon_xpm.h"
#include "ui/theme/qt_application.h"

namespace ryn::qtui {
namespace {

using nlohmann::json;

// What the callbacks of the main probe window record.
struct MainShellRecorders {
  MainWindowCommand last_command = MainWindowCommand::about;
  int command_count = 0;
  std::vector<std::string> text_commands;
  std::vector<std::vector<std::string>> rip_batches;
  std::vector<std::vector<std::string>> enqueue_batches;
};

MainWindowCallbacks recorder_callbacks(MainShellRecorders& r) {
  MainWindowCallbacks callbacks;
  callbacks.run_command = [&r](MainWindowCommand command, NativeWindowId) {
    r.last_command = command;
    ++r.command_count;
  };
  callbacks.send_to_rip = [&r](std::vector<std::string> ids, NativeWindowId) { r.rip_batches.push_back(std::move(ids)); };
  callbacks.print_rip_outputs = [&r](std::vector<std::string> ids, NativeWindowId) {
    r.enqueue_batches.push_back(std::move(ids));
  };
  callbacks.run_direct_print_queue_command = [&r](std::vector<std::string>, std::string command, NativeWindowId) {
    r.text_commands.push_back(std::move(command));
  };
  callbacks.set_direct_print_region = [](std::vector<std::string>, double, double, NativeWindowId) {};
  return callbacks;
}

void apply_and_settle(QtMainWindowPreview& window, const MainWindowSnapshot& snapshot) {
  window.apply_main_window_snapshot(snapshot);
  QCoreApplication::processEvents();
}

void resource_checks(json& report, const char* exists_key, const char* loaded_key, const char* error_key,
                     const QString& path) {
  report[exists_key] = QFile::exists(path);
  QImageReader reader(path, QByteArray());
  const QImage image = reader.read();
  report[loaded_key] = !image.isNull();
  report[error_key] = reader.errorString().toStdString();
}

std::string command_token(MainWindowCommand command) {
  const char* token = main_window_command_token(command);
  return token == nullptr ? std::string() : std::string(token);
}

}  // namespace

CommandAvailability ProbeRuntimeService::availability(const MainWindowCommandRequest&) {
  CommandAvailability availability;
  availability.visible = true;
  availability.enabled = true;
  return availability;
}

CommandResult ProbeRuntimeService::execute(const MainWindowCommandRequest& request, const UiWindowContext& window) {
  dispatch(request, window.native_window_id);
  return CommandResult{};
}

MainWindowSnapshot ProbeRuntimeService::snapshot() {
  ++snapshot_count;
  return snapshot_;
}

UiLanguage ProbeRuntimeService::language() { return UiLanguage::English; }

void ProbeRuntimeService::dispatch(const MainWindowCommandRequest& request, NativeWindowId) {
  ++dispatch_count;
  last_command = command_token(request.command);
  last_id_count = request.ids.size();
  last_first_id = request.ids.empty() ? std::string() : request.ids.front();
}

MainWindowSnapshot main_shell_probe_base_snapshot() {
  MainWindowSnapshot snapshot = demo_main_window_snapshot();
  snapshot.update_visible = true;
  snapshot.update_enabled = true;
  snapshot.update_phase = "blue";
  snapshot.update_button_text = "Update \xC2\xB7 24h 00m";
  snapshot.update_details = "Mandatory update preview";
  snapshot.update_remaining_seconds = 86400;
  return snapshot;
}

std::string ProbeQtMainWindowPreviewJson() {
  json report;
  report["ok"] = false;
  if (qt_application() == nullptr) {
    report["details"] = "QApplication is unavailable";
    return dump_probe_json(report);
  }
  const MainWindowSnapshot base = main_shell_probe_base_snapshot();
  MainShellRecorders recorders;
  auto window = std::make_unique<QtMainWindowPreview>(base, recorder_callbacks(recorders));

  // Resources and structure, before the window shows.
  resource_checks(report, "resource_qv_small_exists", "resource_qv_small_loaded", "resource_qv_small_error",
                  QStringLiteral(":/qelvo/QV-small.png"));
  resource_checks(report, "resource_qv_logo_small_exists", "resource_qv_logo_small_loaded",
                  "resource_qv_logo_small_error", QStringLiteral(":/qelvo/QV-logo-small.png"));
  report["embedded_qv_logo_loaded"] = !QPixmap(kQelvoAppIconXpm).isNull();
  const QIcon icon = main_window_icon();
  report["resource_qv_icon_loaded"] = !icon.isNull() && !icon.availableSizes(QIcon::Normal, QIcon::Off).isEmpty();
  report["ok"] = window->horizontal_splitter() != nullptr && window->vertical_splitter() != nullptr &&
                 window->preparation_list() != nullptr && window->rip_output_list() != nullptr &&
                 window->log_view() != nullptr;
  window->show();
  QCoreApplication::processEvents();
  report["preview_fit_vertical_padding_before_direct"] = window->preview_vertical_padding_for_probe();

  // Update indicator over the base snapshot, then its orange and red phases.
  report["update_indicator_visible"] = window->update_indicator_visible_for_probe();
  report["update_indicator_text"] = window->update_indicator_text_for_probe();
  report["update_indicator_phase_blue"] = window->update_indicator_phase_for_probe();
  report["update_indicator_left_of_rip"] = window->update_indicator_left_of_primary_action_for_probe();
  report["update_indicator_click_dispatched"] = window->click_update_indicator_for_probe();
  QCoreApplication::processEvents();
  report["update_indicator_command"] = command_token(recorders.last_command);
  report["update_indicator_command_count"] = recorders.command_count;
  MainWindowSnapshot orange = base;
  orange.update_phase = "orange";
  orange.update_button_text = "Update \xC2\xB7 4h 00m";
  orange.update_remaining_seconds = 14400;
  apply_and_settle(*window, orange);
  report["update_indicator_phase_orange"] = window->update_indicator_phase_for_probe();
  MainWindowSnapshot red = base;
  red.update_phase = "red";
  red.update_button_text = "Update \xC2\xB7 1h 00m";
  red.update_remaining_seconds = 3600;
  apply_and_settle(*window, red);
  report["update_indicator_phase_red"] = window->update_indicator_phase_for_probe();
  apply_and_settle(*window, base);

  // Splitters and the initial content.
  QSplitter* horizontal = window->horizontal_splitter();
  QSplitter* vertical = window->vertical_splitter();
  report["horizontal_splitter_widgets"] = horizontal != nullptr ? horizontal->count() : 0;
  report["vertical_splitter_widgets"] = vertical != nullptr ? vertical->count() : 0;
  const auto sizes_json = [](const QList<int>& sizes, int n) {
    json values = json::array();
    for (int i = 0; i < n; ++i) values.push_back(i < sizes.size() ? sizes[i] : 0);
    return values;
  };
  if (horizontal != nullptr) {
    horizontal->setSizes({240, 640, 300});
    QCoreApplication::processEvents();
    const QList<int> sizes = horizontal->sizes();
    report["horizontal_splitter_sizes"] = sizes.size();
    report["horizontal_splitter_actual_sizes"] = sizes_json(sizes, 3);
  }
  if (vertical != nullptr) {
    vertical->setSizes({560, 160});
    QCoreApplication::processEvents();
    const QList<int> sizes = vertical->sizes();
    report["vertical_splitter_sizes"] = sizes.size();
    report["vertical_splitter_actual_sizes"] = sizes_json(sizes, 2);
  }
  PreparationListWidget* prep = window->preparation_list();
  report["prep_items"] = prep != nullptr ? prep->count() : 0;
  std::string first_id;
  if (prep != nullptr && prep->count() > 0) first_id = prep->item(0)->data(Qt::UserRole).toString().toStdString();
  report["preparation_first_id_initial"] = first_id;
  report["preparation_title_initial"] = window->preparation_title_for_probe();
  report["queue_columns"] = 0;  // this shell builds no legacy queue table
  report["queue_rows_initial"] = window->rip_output_row_count_for_probe();

  // The remaining stages and the verdict over every fact are not part of this build: the probe
  // never reports a pass it has not checked.
  report["ok"] = false;
  report["generated_at_utc"] = probe_generated_at_utc();
  report["details"] = "Qt main shell structure or callback seam is incomplete";
  std::string text = dump_probe_json(report);
  window.reset();
  return text;
}

}  // namespace ryn::qtui
