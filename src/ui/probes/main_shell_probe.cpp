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

MainWindowSnapshot main_shell_probe_replacement_snapshot() {
  MainWindowSnapshot snapshot;
  PreparationRow row;
  row.id = "file:replacement";
  row.kind = "file";
  row.title = "Replacement file";
  row.subtitle = "Snapshot refresh";
  row.copies_text = "1 copy";
  snapshot.preparation_rows.push_back(row);
  snapshot.selected_preparation_ids = {"file:replacement"};
  QueueRow queue;
  queue.id = "queue:replacement";
  queue.title = "Replacement job";
  queue.state_text = "Running";
  queue.state = QueueItemState::running;
  queue.percent = 44;
  snapshot.queue_rows.push_back(queue);
  snapshot.preview_title = "Snapshot refresh applied";
  PreviewSheet sheet;
  sheet.title = "Probe sheet";
  sheet.width_in = 23.0;
  sheet.height_in = 12.0;
  PreviewSheetItem item;
  item.title = "Probe item";
  item.x_in = 1.0;
  item.y_in = 1.0;
  item.width_in = 4.0;
  item.height_in = 3.0;
  sheet.items.push_back(item);
  snapshot.preview_sheets.push_back(sheet);
  snapshot.log_text = "Replacement log";
  return snapshot;
}

MainWindowSnapshot main_shell_probe_clip_snapshot() {
  MainWindowSnapshot snapshot = main_shell_probe_replacement_snapshot();
  snapshot.preview_title = "Sheet content clip probe";
  PreviewSheet sheet;
  sheet.id = "sheet-clip-probe";
  sheet.title = "Sheet clip probe";
  sheet.width_in = 8.0;
  sheet.height_in = 10.0;
  PreviewSheetItem item;
  item.id = "sheet-clip-probe-item";
  item.title = "Intentionally overflowing item";
  item.x_in = 6.0;
  item.y_in = 3.0;
  item.width_in = 4.0;  // 2 in past the sheet's right edge
  item.height_in = 4.0;
  item.thumbnail_width_px = 32;
  item.thumbnail_height_px = 32;
  auto red = std::make_shared<std::vector<std::uint32_t>>(32 * 32, 0xFFFF0000u);
  item.thumbnail_shared_pixels = red;
  item.thumbnail_image.width = 32;
  item.thumbnail_image.height = 32;
  item.thumbnail_image.stride = 32 * 4;
  item.thumbnail_image.shared_pixels = red;
  sheet.items.push_back(item);
  snapshot.preview_sheets = {sheet};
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

  // Accessibility of the canvas and the work areas, and the log's focus keys.
  apply_and_settle(*window, base);
  report["preview_canvas_accessibility_initial"] = window->preview_canvas_accessibility_for_probe();
  report["primary_workflow_accessibility_initial"] = window->primary_workflow_accessibility_for_probe();
  report["log_tab_changes_focus"] = window->log_view() != nullptr && window->log_view()->tabChangesFocus();
  report["log_tab_focus_advances"] = log_focus_moves_for_probe(window.get(), false);
  report["log_backtab_focus_retreats"] = log_focus_moves_for_probe(window.get(), true);
  report["log_toggle_accessibility_initial"] = window->log_toggle_accessibility_for_probe();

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

  // Multi-selection and the drag source over the demo content.
  report["prep_items_before_handoff"] = prep != nullptr ? prep->count() : 0;
  report["preparation_ctrl_add_selected_count"] = window->preparation_ctrl_add_selected_count_for_probe();
  report["preparation_drag_unselected_source_keeps_selection"] =
      window->preparation_drag_unselected_source_keeps_selection_for_probe();

  // The whole content replaced: titles, selection, the preview's descriptions and clipping.
  const MainWindowSnapshot replacement = main_shell_probe_replacement_snapshot();
  apply_and_settle(*window, replacement);
  report["preview_canvas_accessibility_content"] = window->preview_canvas_accessibility_for_probe();
  report["primary_workflow_accessibility_after_snapshot"] = window->primary_workflow_accessibility_for_probe();
  apply_and_settle(*window, main_shell_probe_clip_snapshot());
  window->reset_preview_view_for_probe();
  QCoreApplication::processEvents();
  window->repaint();
  QCoreApplication::processEvents();
  report["preview_sheet_content_clip"] = window->preview_sheet_content_clip_for_probe();
  apply_and_settle(*window, replacement);
  MainWindowSnapshot busy = replacement;
  busy.nesting_recalculating = true;
  busy.nesting_progress_text = "Accessibility preview busy";
  apply_and_settle(*window, busy);
  report["preview_canvas_accessibility_busy"] = window->preview_canvas_accessibility_for_probe();
  apply_and_settle(*window, replacement);
  report["preview_canvas_accessibility_after_busy"] = window->preview_canvas_accessibility_for_probe();
  report["preparation_title_after_snapshot"] = window->preparation_title_for_probe();
  const std::vector<std::string> selected = window->selected_preparation_ids();
  report["preparation_selected_after_snapshot"] = selected.empty() ? std::string() : selected.front();
  window->zoom_preview_in_for_probe();
  report["preview_fit_before_ready_output_selection"] = window->preview_fit_mode_for_probe();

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
