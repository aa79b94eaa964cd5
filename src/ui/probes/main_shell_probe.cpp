#include "ui/probes/main_shell_probe.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QImageReader>
#include <QKeySequence>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <algorithm>
#include <memory>
#include <nlohmann/json.hpp>

#include "core/ui_text.h"
#include "core/ui_text_ids.h"
#include "runtime/core/direct_print_toolbar_commands.h"
#include "ui/mainwindow/main_window.h"
#include "ui/mainwindow/preparation_widgets.h"
#include "ui/probes/demo_snapshot.h"
#include "ui/probes/main_shell_verdict.h"
#include "ui/probes/probe_report.h"
#include "ui/probes/settings_menu_layout_probe.h"
#include "ui/theme/app_icon_xpm.h"
#include "ui/theme/qt_application.h"

namespace ryn::qtui {

namespace id = ui_text_id;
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

}  // namespace

MainWindowCallbacks make_preparation_action_recorder(std::vector<PreparationActionEntry>& log) {
  MainWindowCallbacks callbacks;
  callbacks.run_text_command = [&log](std::string id, std::string action, NativeWindowId) {
    log.push_back({std::move(id), std::move(action)});
  };
  callbacks.select_preparation_rows = [](std::vector<std::string>, NativeWindowId) {};
  return callbacks;
}

MainWindowCallbacks make_queue_action_recorder(std::vector<QueueActionEntry>& log) {
  MainWindowCallbacks callbacks;
  callbacks.run_queue_action = [&log](std::vector<std::string> ids, std::string action, NativeWindowId) {
    log.push_back({std::move(action), std::move(ids)});
  };
  return callbacks;
}

namespace {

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

json ids_json(const std::vector<std::string>& ids) {
  json values = json::array();
  for (const std::string& id : ids) values.push_back(id);
  return values;
}

std::string first_or_empty(const std::vector<std::string>& ids) { return ids.empty() ? std::string() : ids.front(); }

// The entry a step added: the log's last entry when the step added exactly one.
template <typename Entry>
const Entry* new_entry(const std::vector<Entry>& log, std::size_t before) {
  return log.size() == before + 1 ? &log.back() : nullptr;
}

PreparationRow preparation_row(const std::string& id, const std::string& parent, const std::string& kind,
                               const std::string& title) {
  PreparationRow row;
  row.id = id;
  row.parent_id = parent;
  row.kind = kind;
  row.title = title;
  return row;
}

QueueRow ready_output_row(const std::string& id, const std::string& title, const std::string& detail) {
  QueueRow row;
  row.id = id;
  row.title = title;
  row.state_text = "Ready";
  row.state = QueueItemState::ready;
  row.detail = detail;
  row.kind = "rip_output";
  row.percent = 100;
  row.sendable = true;
  return row;
}

// The replacement content without its selection, RIP queue rows and RIP output rows.
MainWindowSnapshot emptied_replacement(const MainWindowSnapshot& replacement) {
  MainWindowSnapshot snapshot = replacement;
  snapshot.selected_preparation_ids.clear();
  snapshot.queue_rows.clear();
  snapshot.rip_output_rows.clear();
  return snapshot;
}

void select_output(MainWindowSnapshot& snapshot, const std::string& current, std::vector<std::string> ids) {
  snapshot.current_id = current;
  snapshot.selection_ids = std::move(ids);
  snapshot.selection_sendable = true;
}

// A nest row of the preparation list with one file.
PreparationRow one_file_nest_row(const std::string& id, const std::string& title) {
  PreparationRow row = preparation_row(id, "", "nest", title);
  row.subtitle = "1 file";
  return row;
}

// The window's content the Direct Print states are made from: a ready RIP output and a queued
// job, every operation allowed, not connected.
MainWindowSnapshot direct_print_ready_snapshot(const MainWindowSnapshot& base) {
  QueueRow ready;
  ready.id = "ripout:direct-ready";
  ready.title = "Ready Direct Print job";
  ready.state_text = "Ready";
  ready.kind = "rip_output_group";
  ready.state = QueueItemState::ready;
  ready.child_count = 1;
  ready.sendable = true;
  QueueRow queued;
  queued.id = "direct:queued";
  queued.title = "Queued Direct Print job";
  queued.state_text = "Waiting";
  queued.kind = "direct_print_job";
  queued.state = QueueItemState::queued;
  queued.order_index = 1;

  MainWindowSnapshot dp = base;
  dp.output_mode = "hoson_direct";
  dp.preparation_rows.clear();
  dp.selected_preparation_ids.clear();
  dp.queue_rows.clear();
  dp.rip_output_rows.clear();
  dp.direct_print_rows.clear();
  dp.direct_print_available = true;
  dp.direct_print_connected = false;
  dp.direct_print_message = "Verified profile available; manual connection required";
  dp.active_job_is_print = true;
  dp.region_editable = true;
  dp.region_enabled = false;
  dp.region_top = 0.0;
  dp.region_bottom = 1.0;
  dp.direct_print_action_reasons.clear();
  // Every operation and job control the toolbar offers, Resume and the Clean menu's choice.
  for (const DirectPrintToolbarCommand& row : direct_print_toolbar_commands()) {
    if (row.enable == DirectPrintEnable::profile_operation ||
        row.enable == DirectPrintEnable::job_control) {
      dp.direct_print_action_reasons[row.name] = "";
    }
  }
  for (const char* operation : {"clean_selected", "resume"})
    dp.direct_print_action_reasons[operation] = "";
  dp.rip_output_rows = {ready};
  dp.current_id.clear();
  dp.selection_ids.clear();
  dp.direct_print_rows = {queued};
  dp.active_direct_print_id = "direct:queued";

  return dp;
}

// The Direct Print panel's states, in the order the walk shows them (numbered as made).
struct DirectPrintProbeSnapshots {
  MainWindowSnapshot dp, offline_rip, offline_enqueue, connected, stale, interlock, service, busy,
      alarm, active_enqueue, active_rip, active_print, paused, completed, cancelled, failed, file;
};

// The printed job's end: the panel's message and the job row's state say `text`.
void ended_print(MainWindowSnapshot& snapshot, const char* text, double progress,
                 QueueItemState state, int percent) {
  snapshot.direct_print_message = text;
  snapshot.direct_print_progress = progress;
  QueueRow& row = snapshot.direct_print_rows.front();
  row.state_text = text;
  row.state = state;
  row.percent = percent;
}

// States 12 to 16: a job printing, paused, and ended three ways.
void add_printing_snapshots(DirectPrintProbeSnapshots& s) {
  s.active_print = s.service;  // 12
  s.active_print.direct_print_task_active = true;
  s.active_print.direct_print_job_active = true;
  s.active_print.direct_print_message = "Printing";
  s.active_print.display_units = "m";
  s.active_print.active_job_is_print = true;
  s.active_print.region_editable = false;
  s.active_print.region_enabled = true;
  s.active_print.region_top = 0.2;
  s.active_print.region_bottom = 0.8;
  s.active_print.rip_output_rows.clear();
  s.active_print.current_id.clear();
  s.active_print.selection_ids.clear();
  QueueRow active;
  active.id = "direct:active";
  active.title = "Active Direct Print job";
  active.state_text = "Printing";
  active.detail = "Done: 1.000 m \xC2\xB7 Length left: 2.000 m \xC2\xB7 Elapsed: 01:00 \xC2\xB7 Time left: 02:00 \xC2\xB7 "
                  "Speed: 1.000 m/h";
  active.kind = "direct_print_job";
  active.state = QueueItemState::running;
  active.order_index = 1;
  active.percent = 38;
  active.selected = true;
  s.active_print.direct_print_rows = {active};
  s.active_print.active_direct_print_id = "direct:active";
  s.active_print.direct_print_progress_known = true;
  s.active_print.direct_print_progress = 0.375;
  s.paused = s.active_print;  // 13
  s.paused.direct_print_paused = true;
  s.paused.direct_print_message = "Paused";
  s.completed = s.active_print;  // 14
  s.completed.direct_print_task_active = false;
  s.completed.direct_print_job_active = false;
  ended_print(s.completed, "Completed", 1.0, QueueItemState::completed, 100);
  s.cancelled = s.completed;  // 15
  ended_print(s.cancelled, "Cancelled", 0.375, QueueItemState::cancelled, 38);
  s.failed = s.completed;  // 16
  ended_print(s.failed, "Failed", 0.5, QueueItemState::failed, 50);
}

DirectPrintProbeSnapshots direct_print_probe_snapshots(const MainWindowSnapshot& base) {
  DirectPrintProbeSnapshots s;
  s.dp = direct_print_ready_snapshot(base);  // 1
  const QueueRow& queued = s.dp.direct_print_rows.front();
  s.offline_rip = s.dp;  // 2
  s.offline_rip.rip_output_rows.clear();
  s.offline_rip.direct_print_rows.clear();
  s.offline_rip.active_direct_print_id.clear();
  s.offline_rip.preparation_rows = {one_file_nest_row("nest:offline-rip", "Offline RIP nest")};
  s.offline_rip.selected_preparation_ids = {"nest:offline-rip"};

  s.offline_enqueue = s.dp;  // 3
  s.offline_enqueue.active_direct_print_id.clear();
  s.offline_enqueue.rip_output_rows.front().selected = true;
  s.offline_enqueue.current_id = "ripout:direct-ready";
  s.offline_enqueue.selection_ids = {"ripout:direct-ready"};

  s.connected = s.dp;  // 4
  s.connected.direct_print_connected = true;
  s.connected.direct_print_message = "Verified profile connected and Ready";
  s.connected.rip_output_rows.clear();
  s.connected.current_id.clear();
  s.connected.selection_ids.clear();
  QueueRow second = queued;
  second.id = "direct:queued-second";
  second.title = "Second queued Direct Print job";
  second.order_index = 2;
  s.connected.direct_print_rows.push_back(second);

  const std::string interlock_text =
      "Direct Print is disabled while printexp_x64.exe is running. QELVO will not close it.";
  s.stale = s.dp;  // 5
  s.stale.direct_print_available = true;
  s.stale.direct_print_message = interlock_text;
  s.interlock = s.dp;  // 6
  s.interlock.direct_print_available = false;
  s.interlock.direct_print_process_interlock = true;
  s.interlock.direct_print_message = interlock_text;

  s.service = s.dp;  // 7
  s.service.direct_print_rows.clear();
  s.service.active_direct_print_id.clear();
  s.service.direct_print_connected = true;
  s.service.direct_print_message = "Verified profile connected and Ready";
  s.service.rip_output_rows.front().selected = true;
  s.service.current_id = "ripout:direct-ready";
  s.service.selection_ids = {"ripout:direct-ready"};

  s.busy = s.service;  // 8
  s.busy.direct_print_task_active = true;
  s.busy.direct_print_message = "Applying printer settings";
  s.alarm = s.service;  // 9
  s.alarm.direct_print_protective_alarm = true;
  s.alarm.protective_alarm_code = "anti_collision";
  s.alarm.protective_alarm_message = "Anti-collision protection is active";
  s.alarm.direct_print_message = "Anti-collision protection is active";
  s.active_enqueue = s.service;  // 10
  s.active_enqueue.direct_print_task_active = true;
  s.active_enqueue.direct_print_job_active = true;
  s.active_enqueue.direct_print_message = "Printing";
  s.active_rip = s.connected;  // 11
  s.active_rip.direct_print_task_active = true;
  s.active_rip.direct_print_job_active = true;
  s.active_rip.direct_print_message = "Printing";
  s.active_rip.preparation_rows = {
      one_file_nest_row("nest:active-print-rip", "RIP while Direct Print is active")};
  s.active_rip.selected_preparation_ids = {"nest:active-print-rip"};

  add_printing_snapshots(s);
  s.file = s.service;  // 17
  s.file.output_mode = "file";
  return s;
}

// The Direct Print panel walked through its states; every key is reported only.
void direct_print_checks(json& report, QtMainWindowPreview& window, const MainWindowSnapshot& base,
                         MainShellRecorders& r) {
  const auto state = [&window] { return window.direct_print_state_for_probe(); };
  const auto click_primary = [&window] {
    if (auto* button = window.findChild<QPushButton*>(QStringLiteral("sendToRipButton")))
      button->click();
  };
  const auto last_batch = [](const std::vector<std::vector<std::string>>& batches) {
    return batches.empty() ? json::array() : ids_json(batches.back());
  };
  const DirectPrintProbeSnapshots s = direct_print_probe_snapshots(base);

  apply_and_settle(window, s.offline_rip);
  report["direct_print_offline_rip_state"] = state();
  click_primary();
  report["direct_print_offline_rip_count"] = r.rip_batches.size();
  report["direct_print_offline_rip_ids"] = last_batch(r.rip_batches);
  r.rip_batches.clear();

  apply_and_settle(window, s.offline_enqueue);
  report["direct_print_offline_enqueue_state"] = state();
  click_primary();
  report["direct_print_offline_enqueue_count"] = r.enqueue_batches.size();
  report["direct_print_offline_enqueue_ids"] = last_batch(r.enqueue_batches);
  r.enqueue_batches.clear();

  apply_and_settle(window, s.dp);
  report["direct_print_ready_state"] = state();
  window.set_direct_print_summary_width_for_probe(900);
  report["direct_print_header_detail_increase_triggered"] =
      window.trigger_direct_print_summary_action_for_probe(QStringLiteral("ripOutputDetailColumnIncrease"));
  QCoreApplication::processEvents();
  report["direct_print_header_after_detail_increase"] = state();
  report["direct_print_header_reset_triggered"] =
      window.trigger_direct_print_summary_action_for_probe(QStringLiteral("ripOutputColumnWidthsReset"));
  QCoreApplication::processEvents();
  report["direct_print_header_after_reset"] = state();

  click_primary();
  report["direct_print_connect_actions"] = ids_json(r.text_commands);
  r.text_commands.clear();

  apply_and_settle(window, s.connected);
  report["direct_print_queue_connected_state"] = state();
  click_primary();
  report["direct_print_start_actions"] = ids_json(r.text_commands);
  r.text_commands.clear();

  apply_and_settle(window, s.stale);
  report["direct_print_stale_interlock_state"] = state();
  apply_and_settle(window, s.interlock);
  report["direct_print_interlock_state"] = state();

  apply_and_settle(window, s.service);
  report["direct_print_service_state"] = state();
  for (const char* name : {"directPrintCleanButton", "directPrintCleanMediumButton", "directPrintCleanLargeButton"}) {
    if (auto* button = window.findChild<QAbstractButton*>(QLatin1String(name))) button->click();
  }
  report["direct_print_clean_actions"] = ids_json(r.text_commands);
  r.text_commands.clear();

  apply_and_settle(window, s.busy);
  report["direct_print_busy_state"] = state();
  apply_and_settle(window, s.alarm);
  report["direct_print_protective_alarm_state"] = state();

  apply_and_settle(window, s.active_enqueue);
  report["direct_print_active_enqueue_state"] = state();
  click_primary();
  report["direct_print_active_enqueue_count"] = r.enqueue_batches.size();
  report["direct_print_active_enqueue_ids"] = last_batch(r.enqueue_batches);

  apply_and_settle(window, s.active_rip);
  report["direct_print_active_rip_state"] = state();
  r.rip_batches.clear();
  click_primary();
  report["direct_print_active_rip_count"] = r.rip_batches.size();
  report["direct_print_active_rip_ids"] = last_batch(r.rip_batches);

  apply_and_settle(window, s.service);
  if (auto* left = window.findChild<QAbstractButton*>(QStringLiteral("directPrintLeftButton"))) {
    QMetaObject::invokeMethod(left, "pressed", Qt::DirectConnection);
    apply_and_settle(window, s.busy);
    report["direct_print_motion_hold_busy_state"] = state();
    QMetaObject::invokeMethod(left, "released", Qt::DirectConnection);
  }
  report["direct_print_motion_actions"] = ids_json(r.text_commands);

  apply_and_settle(window, s.active_print);
  report["direct_print_active_print_state"] = state();
  apply_and_settle(window, s.paused);
  report["direct_print_paused_print_state"] = state();
  apply_and_settle(window, s.completed);
  report["direct_print_completed_preview_state"] = state();
  apply_and_settle(window, s.cancelled);
  report["direct_print_cancelled_preview_state"] = state();
  apply_and_settle(window, s.failed);
  report["direct_print_failed_preview_state"] = state();
  apply_and_settle(window, s.file);
  report["direct_print_file_negative_state"] = state();
  report["preview_fit_vertical_padding_after_direct"] = window.preview_vertical_padding_for_probe();
}

struct ReadyOutputSnapshots {
  MainWindowSnapshot tcp;
  MainWindowSnapshot file;
  MainWindowSnapshot collapsed;
};

// Files of a nest selected alone, a nest with an unplaced file, and one long file.
void preparation_selection_checks(json& report, QtMainWindowPreview& window, const MainWindowSnapshot& replacement) {
  MainWindowSnapshot nested;
  PreparationRow nest = preparation_row("nest:probe", "", "nest", "GangSheet Probe");
  nest.subtitle = "2 files";
  nested.preparation_rows.push_back(nest);
  for (int n = 1; n <= 2; ++n) {
    PreparationRow child = preparation_row("nestfile:probe:" + std::to_string(n), "nest:probe", "nest_file",
                                           "Probe child " + std::to_string(n));
    child.subtitle = "23.00 x 12.00 in";
    child.quantity = 1;
    nested.preparation_rows.push_back(child);
    nested.selected_preparation_ids.push_back(child.id);
  }
  apply_and_settle(window, nested);
  report["preparation_nested_child_raw_selected_count"] = window.selected_preparation_ids().size();
  const std::vector<std::string> targets = window.selected_ripable_preparation_ids();
  report["preparation_nested_child_rip_target_count"] = targets.size();
  report["preparation_nested_child_rip_target_id"] = first_or_empty(targets);
  report["preparation_nested_child_send_button_text"] = window.send_button_text_for_probe();
  report["preparation_nested_child_send_button_enabled"] = window.send_button_enabled_for_probe();

  const auto card_flag = [&window](int index) {
    QListWidget* list = window.preparation_list();
    QWidget* card = list->itemWidget(list->item(index));
    return card != nullptr && card->property("fitError").toBool();
  };
  MainWindowSnapshot incomplete;
  PreparationRow inest = preparation_row("nest:incomplete", "", "nest", "Incomplete GangSheet");
  inest.subtitle = "2 files | 23.00 x 10.00 in";
  inest.unplaced_count = 1;
  inest.unplaced_text = "exceeds maximum sheet length";
  incomplete.preparation_rows.push_back(inest);
  PreparationRow tall = preparation_row("nestfile:incomplete:source-a", "nest:incomplete", "nest_file", "Too tall.png");
  tall.size_text = "23.00 x 616.47 in";
  tall.quantity = 1;
  tall.unplaced_count = 1;
  tall.unplaced_text = "exceeds maximum sheet length";
  incomplete.preparation_rows.push_back(tall);
  incomplete.selected_preparation_ids = {"nest:incomplete"};
  apply_and_settle(window, incomplete);
  report["preparation_incomplete_nest_send_button_text"] = window.send_button_text_for_probe();
  report["preparation_incomplete_nest_send_button_enabled"] = window.send_button_enabled_for_probe();
  if (window.preparation_list() != nullptr && window.preparation_list()->count() > 1) {
    report["preparation_incomplete_nest_highlighted"] = card_flag(0);
    report["preparation_incomplete_child_highlighted"] = card_flag(1);
    report["preparation_incomplete_child_tooltip"] = window.preparation_list()->item(1)->toolTip().toStdString();
  }

  MainWindowSnapshot direct = replacement;
  direct.preparation_rows.clear();
  direct.selected_preparation_ids.clear();
  PreparationRow long_row = preparation_row("file:direct-long", "", "file", "Direct long roll.png");
  long_row.size_text = "23.00 x 616.47 in";
  long_row.quantity = 1;
  long_row.unplaced_count = 1;
  long_row.unplaced_text = "exceeds maximum sheet length";
  direct.preparation_rows.push_back(long_row);
  direct.selected_preparation_ids = {long_row.id};
  apply_and_settle(window, direct);
  report["preparation_direct_long_send_button_text"] = window.send_button_text_for_probe();
  report["preparation_direct_long_send_button_enabled"] = window.send_button_enabled_for_probe();
  if (window.preparation_list() != nullptr && window.preparation_list()->count() == 1) {
    report["preparation_direct_long_highlighted"] = card_flag(0);
    report["preparation_direct_long_tooltip"] = window.preparation_list()->item(0)->toolTip().toStdString();
  }
}

// One ready output over the network and in file-output mode, a nest's output group, two of three
// outputs selected, and the live order of jobs and outputs.
ReadyOutputSnapshots ready_output_checks(json& report, QtMainWindowPreview& window,
                                         const MainWindowSnapshot& replacement) {
  ReadyOutputSnapshots kept;
  const MainWindowSnapshot empty = emptied_replacement(replacement);
  kept.tcp = empty;
  QueueRow output = ready_output_row("ripout:file:replacement", "Replacement file", "TCP output waiting for manual send");
  output.selected = true;
  kept.tcp.rip_output_rows.push_back(output);
  select_output(kept.tcp, output.id, {output.id});
  apply_and_settle(window, kept.tcp);
  report["ready_output_preview_fit_after_selection"] = window.preview_fit_mode_for_probe();
  report["ready_output_preparation_selected_count"] = window.selected_preparation_ids().size();
  report["ready_output_sendable_selected_count"] = window.sendable_selected_rip_output_ids_for_probe().size();
  report["ready_output_context_save_selected_count"] = window.selected_sendable_rip_output_ids().size();
  report["ready_output_send_button_text"] = window.send_button_text_for_probe();

  kept.file = kept.tcp;
  kept.file.rip_output_rows.front().save_to_folder = true;
  apply_and_settle(window, kept.file);
  report["ready_output_save_selected_count"] = window.selected_saveable_rip_output_ids().size();
  report["ready_output_file_mode_sendable_selected_count"] = window.sendable_selected_rip_output_ids_for_probe().size();
  report["ready_output_save_button_text"] = window.send_button_text_for_probe();

  kept.collapsed = empty;
  QueueRow group = ready_output_row("ripout:group", "Probe nest", "12.00 x 8.00 in");
  group.kind = "rip_output_group";
  group.child_count = 3;
  group.selected = true;
  kept.collapsed.rip_output_rows.push_back(group);
  select_output(kept.collapsed, group.id, {group.id});
  apply_and_settle(window, kept.collapsed);
  report["ready_output_group_collapsed_row_count"] = window.rip_output_row_count_for_probe();
  report["ready_output_group_collapsed_send_button_text"] = window.send_button_text_for_probe();
  MainWindowSnapshot expanded = kept.collapsed;
  expanded.rip_output_rows.front().expanded = true;
  for (int k = 1; k <= 3; ++k) {
    QueueRow child = ready_output_row("ripout:group:sheet:" + std::to_string(k), "Probe nest sheet " + std::to_string(k),
                                      "12.00 x 8.00 in");
    child.kind = "rip_output_child";
    child.parent_id = "ripout:group";
    child.sheet_index = k;
    expanded.rip_output_rows.push_back(child);
  }
  apply_and_settle(window, expanded);
  report["ready_output_group_expanded_row_count"] = window.rip_output_row_count_for_probe();
  report["ready_output_group_expanded_send_button_text"] = window.send_button_text_for_probe();
  report["ready_output_group_expanded_send_job_count"] = window.count_selected_rip_output_files(true);
  report["ready_output_group_expanded_visible_selected_count"] = window.rip_output_visible_selected_count_for_probe();

  MainWindowSnapshot multi = empty;
  for (int k = 1; k <= 3; ++k) {
    QueueRow row = ready_output_row("ripout:multi:" + std::to_string(k), "Ready output " + std::to_string(k),
                                    "12.00 x 8.00 in");
    row.selected = k <= 2;
    multi.rip_output_rows.push_back(row);
  }
  select_output(multi, "ripout:multi:1", {"ripout:multi:1", "ripout:multi:2"});
  apply_and_settle(window, multi);
  report["ready_output_multi_selected_count"] = window.sendable_selected_rip_output_ids_for_probe().size();
  report["ready_output_multi_send_job_count"] = window.count_selected_rip_output_files(true);
  report["ready_output_multi_send_button_text"] = window.send_button_text_for_probe();

  MainWindowSnapshot live = empty;
  QueueRow middle;
  middle.id = "queue:middle";
  middle.title = "Middle active job";
  middle.state_text = "Running";
  middle.state = QueueItemState::running;
  middle.detail = "50%";
  middle.order_index = 20;
  middle.percent = 50;
  middle.busy = true;
  live.queue_rows.push_back(middle);
  QueueRow late = ready_output_row("ripout:late", "Late ready job", "12.00 x 8.00 in");
  late.order_index = 30;
  QueueRow early = ready_output_row("ripout:early", "Early ready job", "12.00 x 8.00 in");
  early.order_index = 10;
  live.rip_output_rows = {late, early};
  apply_and_settle(window, live);
  report["ready_output_live_order_ids"] = ids_json(window.rip_output_row_ids_for_probe());
  return kept;
}

// Keys, the accessible press action and quantity commits, each on a new hidden window.
void preparation_keyboard_checks(json& report, const MainWindowSnapshot& replacement,
                                 std::vector<std::unique_ptr<QtMainWindowPreview>>& windows,
                                 std::vector<PreparationActionEntry>& log) {
  const auto open = [&](const MainWindowSnapshot& snapshot) -> QtMainWindowPreview& {
    windows.push_back(std::make_unique<QtMainWindowPreview>(snapshot, make_preparation_action_recorder(log)));
    QCoreApplication::processEvents();
    return *windows.back();
  };
  const auto entry_id = [&log](std::size_t before) {
    const PreparationActionEntry* entry = new_entry(log, before);
    return entry == nullptr ? std::string() : entry->id;
  };
  const auto entry_action = [&log](std::size_t before) {
    const PreparationActionEntry* entry = new_entry(log, before);
    return entry == nullptr ? std::string() : entry->action;
  };
  const auto press_exposed = [](const QtMainWindowPreview& w) {
    const std::vector<std::string> names = w.preparation_accessible_action_names_for_probe();
    const std::string press = QAccessibleActionInterface::pressAction().toStdString();
    return std::find(names.begin(), names.end(), press) != names.end();
  };
  const auto trigger = [&log](QtMainWindowPreview& w, std::size_t& before) {
    before = log.size();
    const bool done = w.trigger_preparation_accessible_press_for_probe();
    QCoreApplication::processEvents();
    return done;
  };

  QtMainWindowPreview& file = open(replacement);
  report["preparation_keyboard_focusable"] = file.preparation_list_keyboard_focusable_for_probe();
  std::size_t before = log.size();
  report["preparation_keyboard_file_enter_handled"] = file.send_preparation_key_for_probe(Qt::Key_Return, Qt::NoModifier);
  report["preparation_keyboard_file_enter_id"] = entry_id(before);
  report["preparation_keyboard_file_enter_action"] = entry_action(before);
  report["preparation_accessible_file_press_exposed"] = press_exposed(file);
  report["preparation_accessible_file_press_triggered"] = trigger(file, before);
  report["preparation_accessible_file_press_id"] = entry_id(before);
  report["preparation_accessible_file_press_action"] = entry_action(before);

  MainWindowSnapshot nest_snapshot;
  PreparationRow nest = preparation_row("nest:keyboard", "", "nest", "Keyboard nest");
  nest.subtitle = "1 file";
  nest_snapshot.preparation_rows.push_back(nest);
  nest_snapshot.selected_preparation_ids = {nest.id};
  QtMainWindowPreview& nest_window = open(nest_snapshot);
  before = log.size();
  report["preparation_keyboard_nest_enter_handled"] = nest_window.send_preparation_key_for_probe(Qt::Key_Enter, Qt::NoModifier);
  report["preparation_keyboard_nest_enter_id"] = entry_id(before);
  report["preparation_keyboard_nest_enter_action"] = entry_action(before);
  report["preparation_accessible_nest_size_press_exposed"] = press_exposed(nest_window);
  report["preparation_accessible_nest_size_press_triggered"] = trigger(nest_window, before);
  report["preparation_accessible_nest_size_action_count"] = log.size() - before;

  MainWindowSnapshot nested_file;
  PreparationRow orphan = preparation_row("nest-file:accessible", "nest:accessible", "nest_file", "Accessible nested file");
  orphan.size_text = "2.00 x 3.00 in";
  orphan.quantity = 1;
  nested_file.preparation_rows.push_back(orphan);
  nested_file.selected_preparation_ids = {orphan.id};
  QtMainWindowPreview& orphan_window = open(nested_file);
  report["preparation_accessible_nest_file_press_exposed"] = press_exposed(orphan_window);
  report["preparation_accessible_nest_file_press_triggered"] = trigger(orphan_window, before);
  report["preparation_accessible_nest_file_press_id"] = entry_id(before);
  report["preparation_accessible_nest_file_press_action"] = entry_action(before);

  QtMainWindowPreview& no_current = open(replacement);
  no_current.clear_preparation_current_for_probe();
  report["preparation_accessible_no_current_press_exposed"] = press_exposed(no_current);
  report["preparation_accessible_no_current_press_triggered"] = trigger(no_current, before);
  report["preparation_accessible_no_current_action_count"] = log.size() - before;

  QtMainWindowPreview& backspace = open(replacement);
  before = log.size();
  report["preparation_keyboard_backspace_handled"] = backspace.send_preparation_key_for_probe(Qt::Key_Backspace, Qt::NoModifier);
  report["preparation_keyboard_backspace_id"] = entry_id(before);
  report["preparation_keyboard_backspace_action"] = entry_action(before);

  QtMainWindowPreview& modified = open(replacement);
  before = log.size();
  report["preparation_keyboard_modified_enter_handled"] =
      modified.send_preparation_key_for_probe(Qt::Key_Return, Qt::ControlModifier);
  report["preparation_keyboard_modified_enter_action_count"] = log.size() - before;

  MainWindowSnapshot quantity = replacement;
  if (!quantity.preparation_rows.empty()) quantity.preparation_rows.front().quantity = 1;
  const auto commit = [&](int value, int key, const char* handled_key, const char* actions_key) {
    QtMainWindowPreview& w = open(quantity);
    const std::size_t built = log.size();
    report[handled_key] = w.commit_preparation_quantity_key_for_probe(value, key);
    json actions = json::array();
    for (std::size_t i = built; i < log.size(); ++i) actions.push_back(log[i].action);
    report[actions_key] = actions;
  };
  commit(40, Qt::Key_Return, "preparation_quantity_return_handled", "preparation_quantity_return_actions");
  commit(41, Qt::Key_Enter, "preparation_quantity_enter_handled", "preparation_quantity_enter_actions");
}

// The RIP output list's header and keys, each on a new hidden window.
void rip_output_keyboard_checks(json& report, const MainWindowSnapshot& replacement, const ReadyOutputSnapshots& kept,
                                std::vector<std::unique_ptr<QtMainWindowPreview>>& windows,
                                std::vector<QueueActionEntry>& log) {
  const auto open = [&](const MainWindowSnapshot& snapshot) -> QtMainWindowPreview& {
    windows.push_back(std::make_unique<QtMainWindowPreview>(snapshot, make_queue_action_recorder(log)));
    QCoreApplication::processEvents();
    return *windows.back();
  };
  const auto entry_action = [&log](std::size_t before) {
    const QueueActionEntry* entry = new_entry(log, before);
    return entry == nullptr ? std::string() : entry->action;
  };
  const auto entry_id = [&log](std::size_t before) {
    const QueueActionEntry* entry = new_entry(log, before);
    return entry == nullptr ? std::string() : first_or_empty(entry->ids);
  };

  QtMainWindowPreview& file = open(kept.file);
  file.set_rip_output_header_width_for_probe(800);
  report["rip_output_header_initial"] = file.rip_output_header_facts_for_probe();
  const auto header_step = [&](const char* action, const char* triggered_key, const char* facts_key) {
    report[triggered_key] = file.trigger_rip_output_header_action_for_probe(action);
    QCoreApplication::processEvents();
    report[facts_key] = file.rip_output_header_facts_for_probe();
  };
  header_step("ripOutputDetailColumnIncrease", "rip_output_header_detail_increase_triggered",
              "rip_output_header_after_detail_increase");
  header_step("ripOutputStatusColumnDecrease", "rip_output_header_status_decrease_triggered",
              "rip_output_header_after_status_decrease");
  header_step("ripOutputColumnWidthsReset", "rip_output_header_reset_triggered", "rip_output_header_after_reset");
  report["rip_output_keyboard_focusable"] = file.rip_output_list_keyboard_focusable_for_probe();
  report["rip_output_keyboard_save_context_target"] = file.rip_output_context_target_id_for_probe();
  report["rip_output_keyboard_save_enter_handled"] = file.send_rip_output_key_for_probe(Qt::Key_Return, Qt::NoModifier);
  report["rip_output_keyboard_save_action"] = log.empty() ? std::string() : log.back().action;
  report["rip_output_keyboard_save_id"] = log.empty() ? std::string() : first_or_empty(log.back().ids);

  QtMainWindowPreview& group = open(kept.collapsed);
  report["rip_output_keyboard_group_context_target"] = group.rip_output_context_target_id_for_probe();
  std::size_t before = log.size();
  report["rip_output_keyboard_group_enter_handled"] = group.send_rip_output_key_for_probe(Qt::Key_Enter, Qt::NoModifier);
  report["rip_output_keyboard_group_action"] = entry_action(before);

  QtMainWindowPreview& tcp = open(kept.tcp);
  before = log.size();
  report["rip_output_keyboard_delete_handled"] = tcp.send_rip_output_key_for_probe(Qt::Key_Delete, Qt::NoModifier);
  report["rip_output_keyboard_delete_action"] = entry_action(before);
  report["rip_output_keyboard_delete_id"] = entry_id(before);

  MainWindowSnapshot active = emptied_replacement(replacement);
  QueueRow job;
  job.id = "queue:keyboard-active";
  job.title = "Keyboard active job";
  job.state_text = "Running";
  job.state = QueueItemState::running;
  job.percent = 50;
  job.busy = true;
  job.selected = true;
  active.queue_rows.push_back(job);
  active.current_id = job.id;
  QtMainWindowPreview& running = open(active);
  report["rip_output_keyboard_active_context_target"] = running.rip_output_context_target_id_for_probe();
  before = log.size();
  report["rip_output_keyboard_active_delete_handled"] =
      running.send_rip_output_key_for_probe(Qt::Key_Backspace, Qt::NoModifier);
  report["rip_output_keyboard_active_delete_action_count"] = log.size() - before;
}

void overlay_facts(json& report, QtMainWindowPreview& window, const std::string& suffix) {
  report["preview_overlay_visible_count" + suffix] = window.preview_overlay_visible_count_for_probe();
  report["preview_overlay_button_rects" + suffix] = window.preview_overlay_button_rects_for_probe();
  report["preview_overlay_accessibility" + suffix] = window.preview_overlay_accessibility_for_probe();
  report["preview_overlay_tab_order" + suffix] = window.preview_overlay_tab_order_for_probe();
  report["preview_overlay_single_row" + suffix] = window.preview_overlay_single_row_for_probe();
  report["preview_stack_min_width" + suffix] = window.preview_stack_min_width_for_probe();
  report["preview_overlay_shell_width" + suffix] = window.preview_overlay_shell_width_for_probe();
  const QWidget* stack = window.preview_widgets().stack;
  report["preview_stack_width" + suffix] = stack == nullptr ? -1 : stack->width();
}

// Zoom and fit, window state, cursors, overlay buttons, splitter handles and the log panel.
void preview_and_splitter_checks(json& report, QtMainWindowPreview& window, const MainWindowSnapshot& replacement) {
  report["preview_zoom_initial"] = window.preview_zoom_for_probe();
  report["preview_fit_initial"] = window.preview_fit_mode_for_probe();
  report["preview_canvas_accessibility_before_zoom"] = window.preview_canvas_accessibility_for_probe();
  window.zoom_preview_in_for_probe();
  report["preview_zoom_after_in"] = window.preview_zoom_for_probe();
  report["preview_fit_after_in"] = window.preview_fit_mode_for_probe();
  report["preview_canvas_accessibility_after_zoom"] = window.preview_canvas_accessibility_for_probe();
  window.reset_preview_view_for_probe();
  report["preview_fit_after_fit"] = window.preview_fit_mode_for_probe();
  report["preview_canvas_accessibility_after_fit"] = window.preview_canvas_accessibility_for_probe();
  report["preview_fit_vertical_padding"] = window.preview_vertical_padding_for_probe();
  report["preview_wheel_over_details_zooms"] = window.preview_wheel_over_details_zooms_for_probe();

  report["central_drop_filter_installed"] = window.central_drop_filter_installed_for_probe();
  report["preparation_selection_rect_visible"] = window.preparation_selection_rect_visible_for_probe();
  report["preparation_card_gesture_restores_selection_rect"] =
      window.preparation_card_gesture_restores_selection_rect_for_probe();
  report["preparation_context_menu_cancels_view_gesture"] = window.preparation_context_menu_cancels_view_gesture_for_probe();
  report["preview_details_text"] = window.preview_details_text_for_probe();
  report["status_bar_visible"] = status_bar_visible_for_probe(&window);

  report["horizontal_splitter_cursor"] = window.horizontal_splitter_cursor_for_probe();
  report["vertical_splitter_cursor"] = window.vertical_splitter_cursor_for_probe();
  report["horizontal_resize_zone_cursor"] = window.splitter_resize_zone_cursor_for_probe(window.horizontal_splitter());
  report["vertical_resize_zone_cursor"] = window.splitter_resize_zone_cursor_for_probe(window.vertical_splitter());
  report["preview_panel_cursor"] = window.preview_panel_cursor_for_probe();
  report["preview_details_cursor"] = window.preview_details_cursor_for_probe();
  report["preview_canvas_cursor"] = window.preview_canvas_cursor_for_probe();
  report["preview_canvas_center_widget"] = window.preview_canvas_center_widget_for_probe();
  report["preview_panel_center_widget"] = window.preview_panel_center_widget_for_probe();
  report["preview_splitter_handles"] = window.preview_splitter_handles_for_probe();

  QCoreApplication::processEvents();
  overlay_facts(report, window, "_initial");
  MainWindowSnapshot overlay = replacement;
  for (std::string* target : {&overlay.ai_upscale_target_id, &overlay.halftone_target_id, &overlay.knockout_target_id,
                              &overlay.background_removal_target_id, &overlay.crop_target_id, &overlay.save_png_target_id}) {
    *target = "file:replacement";
  }
  for (bool* available : {&overlay.ai_upscale_available, &overlay.halftone_available, &overlay.knockout_available,
                          &overlay.background_removal_available, &overlay.crop_available, &overlay.save_png_available}) {
    *available = true;
  }
  apply_and_settle(window, overlay);
  overlay_facts(report, window, "_many");
  apply_and_settle(window, replacement);
  report["preview_stack_min_width_after_hidden"] = window.preview_stack_min_width_for_probe();
  report["preview_overlay_shell_width_after_hidden"] = window.preview_overlay_shell_width_for_probe();

  report["horizontal_splitter_handle_width"] = window.horizontal_splitter_handle_width_for_probe();
  report["expanded_log_handle_width"] = window.vertical_splitter_handle_width_for_probe();
  window.set_log_expanded(false);
  report["log_toggle_accessibility_collapsed"] = window.log_toggle_accessibility_for_probe();
  report["collapsed_log_handle_width"] = window.vertical_splitter_handle_width_for_probe();
  report["collapsed_log_handle_enabled"] = window.vertical_splitter_handle_enabled_for_probe();
  window.set_log_expanded(true);
  report["log_toggle_accessibility_expanded"] = window.log_toggle_accessibility_for_probe();
}

}  // namespace

void MenuContractCounter::visit_action(const QAction* action) {
  if (action == nullptr) return;
  switch (action->menuRole()) {
    case QAction::AboutRole: ++about_roles_; break;
    case QAction::PreferencesRole: ++preferences_roles_; break;
    case QAction::QuitRole: ++quit_roles_; break;
    default: break;
  }
  const QList<QKeySequence> shortcuts = action->shortcuts();
  const auto has = [&shortcuts](const QKeySequence& sequence) {
    return !sequence.isEmpty() && shortcuts.contains(sequence);
  };
  if (has(QKeySequence(QKeySequence::Quit))) quit_shortcut_ = true;
  if (has(QKeySequence(QKeySequence::Preferences))) preferences_shortcut_ = true;
  if (has(QKeySequence(Qt::CTRL | Qt::Key_M))) minimize_shortcut_ = true;
}

namespace {

// The window's own properties and its menu bar against the in-window menu contract.
void menu_bar_checks(json& report, QtMainWindowPreview& window) {
  report["log_read_only"] = window.log_view() != nullptr && window.log_view()->isReadOnly();
  report["accepts_drops"] = window.acceptDrops();
  report["prep_context_menu_policy"] =
      window.preparation_list() == nullptr ? -1 : static_cast<int>(window.preparation_list()->contextMenuPolicy());
  const bool native = window.menuBar()->isNativeMenuBar();
  report["native_menu_bar"] = native;

  const auto plain = [](UiTextId id) {
    return QString::fromStdString(ui_text(id, UiLanguage::English)).remove(QLatin1Char('&'));
  };
  const QString file_text = plain(id::MenuFile), exit_text = plain(id::MenuFileExit),
                settings_text = plain(id::MenuSettings),
                language_text = plain(id::MenuSettingsLanguage), help_text = plain(id::MenuHelp),
                about_text = plain(id::MenuSettingsAbout), window_text = plain(id::MenuWindow),
                minimize_text = plain(id::MenuWindowMinimize),
                zoom_text = plain(id::MenuWindowZoom),
                bring_text = plain(id::MenuWindowBringAllToFront);
  int about_roles = 0, preferences_roles = 0, quit_roles = 0;
  bool quit_shortcut = false, preferences_shortcut = false, minimize_shortcut = false;
  MenuContractCounter counter(about_roles, preferences_roles, quit_roles, quit_shortcut, preferences_shortcut,
                              minimize_shortcut);
  bool filename_copies = false, settings_top = false, window_top = false, file_exit = false, file_language = false,
       help_about = false, window_minimize = false, window_zoom = false, window_bring = false;
  for (const QAction* top : window.menuBar()->actions()) {
    if (top == nullptr) continue;
    const QString t = top->text().remove(QLatin1Char('&'));
    const QMenu* menu = top->menu();
    if (t == settings_text && menu != nullptr) settings_top = true;
    if (t == window_text && menu != nullptr) window_top = true;
    if (menu == nullptr) continue;
    for (const QAction* b : menu->actions()) {
      if (b == nullptr) continue;
      counter.visit_action(b);
      const QString u = b->text().remove(QLatin1Char('&'));
      if (u.contains(QStringLiteral("Filename Copies"))) filename_copies = true;
      if (t == file_text && u == exit_text) file_exit = true;
      if (t == file_text && u == language_text) file_language = true;
      if (t == help_text && u == about_text) help_about = true;
      if (t == window_text && u == minimize_text) window_minimize = true;
      if (t == window_text && u == zoom_text) window_zoom = true;
      if (t == window_text && u == bring_text) window_bring = true;
      if (const QMenu* sub = b->menu()) {
        for (const QAction* c : sub->actions()) counter.visit_action(c);
      }
    }
  }
  report["settings_menu_has_filename_copies"] = filename_copies;
  report["settings_menu_is_top_level"] = settings_top;
  report["window_menu_is_top_level"] = window_top;
  report["file_has_exit_action"] = file_exit;
  report["file_has_language_action"] = file_language;
  report["help_has_about_action"] = help_about;
  report["window_has_minimize_action"] = window_minimize;
  report["window_has_zoom_action"] = window_zoom;
  report["window_has_bring_all_action"] = window_bring;
  report["about_role_count"] = about_roles;
  report["preferences_role_count"] = preferences_roles;
  report["quit_role_count"] = quit_roles;
  report["quit_shortcut_matches_platform"] = quit_shortcut;
  report["preferences_shortcut_matches_platform"] = preferences_shortcut;
  report["minimize_shortcut_matches_platform"] = minimize_shortcut;
  report["platform_menu_contract_ok"] = !native && settings_top && !window_top && file_exit && !file_language &&
                                        help_about && about_roles == 0 && preferences_roles == 0 && quit_roles == 0 &&
                                        !quit_shortcut && !preferences_shortcut && !minimize_shortcut;
}

// Section A: queue progress and failures are announced once each.
void announcement_checks(json& report, std::vector<std::unique_ptr<QtMainWindowPreview>>& windows) {
  MainWindowSnapshot snapshot;
  QueueRow row;
  row.id = "queue:accessibility-probe";
  row.title = "Accessible RIP probe";
  row.state_text = "Running";
  row.state = QueueItemState::running;
  row.percent = 10;
  snapshot.queue_rows.push_back(row);
  windows.push_back(std::make_unique<QtMainWindowPreview>(snapshot, MainWindowCallbacks{}));
  QtMainWindowPreview& window = *windows.back();
  window.reset_accessibility_announcements_for_probe();
  window.apply_main_window_snapshot(snapshot);
  report["accessibility_announcement_initial"] = window.accessibility_announcement_facts_for_probe();
  snapshot.queue_rows.front().percent = 26;
  window.apply_main_window_snapshot(snapshot);
  report["accessibility_announcement_progress"] = window.accessibility_announcement_facts_for_probe();
  window.apply_main_window_snapshot(snapshot);
  report["accessibility_announcement_progress_deduped"] = window.accessibility_announcement_facts_for_probe();
  snapshot.queue_rows.front().state_text = "Failed";
  snapshot.queue_rows.front().state = QueueItemState::failed;
  snapshot.queue_rows.front().percent = 100;
  window.apply_main_window_snapshot(snapshot);
  report["accessibility_announcement_failure"] = window.accessibility_announcement_facts_for_probe();
  window.apply_main_window_snapshot(snapshot);
  report["accessibility_announcement_failure_deduped"] = window.accessibility_announcement_facts_for_probe();
}

PreparationRow notification_row(const std::string& id, const std::string& title) {
  PreparationRow row = preparation_row(id, "", "file", title);
  row.subtitle = "Runtime notification";
  row.copies_text = "1 copy";
  return row;
}

// Sections C to J: every seam to the runtime on a window of its own, never shown. Returns the
// stub of section J, whose window is the last one built.
std::shared_ptr<ProbeRuntimeService> callback_seam_checks(json& report, const MainWindowSnapshot& replacement,
                                                          std::vector<std::unique_ptr<QtMainWindowPreview>>& windows) {
  const auto open = [&windows](const MainWindowSnapshot& snapshot, MainWindowCallbacks callbacks) -> QtMainWindowPreview& {
    windows.push_back(std::make_unique<QtMainWindowPreview>(snapshot, std::move(callbacks)));
    return *windows.back();
  };

  // C: send to RIP.
  int send_count = 0;
  std::vector<std::string> send_ids;
  MainWindowCallbacks send;
  send.send_to_rip = [&send_count, &send_ids](std::vector<std::string> ids, NativeWindowId) {
    ++send_count;
    send_ids = std::move(ids);
  };
  const int send_return = open(replacement, send).send_selection_to_rip();
  report["callback_send_count"] = send_count;
  report["callback_send_return"] = send_return;
  report["callback_first_id"] = first_or_empty(send_ids);

  // D: Shift-click range over the demo content.
  report["preparation_shift_range_selected_count"] =
      open(demo_main_window_snapshot(), MainWindowCallbacks{}).shift_range_select_preparation_for_probe();

  // E and F: the settings menu's layout, then every menu command on the same window.
  std::vector<std::string> menu_tokens;
  MainWindowCallbacks menus;
  menus.run_command = [&menu_tokens](MainWindowCommand command, NativeWindowId) {
    menu_tokens.push_back(command_token(command));
  };
  QtMainWindowPreview& menu_window = open(replacement, menus);
  const json layout = probe_settings_menu_long_string_layout(menu_window);
  report["settings_menu_long_string_layout"] = layout;
  report["settings_menu_long_string_ok"] = layout.value("ok", false);
  static const MainWindowCommand kMenuCommands[] = {
      MainWindowCommand::add_files,          MainWindowCommand::add_folder,
      MainWindowCommand::add_archive,        MainWindowCommand::default_job_settings,
      MainWindowCommand::printer_settings,   MainWindowCommand::output,
      MainWindowCommand::draft_linearization, MainWindowCommand::linearization,
      MainWindowCommand::linearization_wizard, MainWindowCommand::export_linearization,
      MainWindowCommand::import_linearization, MainWindowCommand::export_color_config,
      MainWindowCommand::import_color_config, MainWindowCommand::nesting_settings,
      MainWindowCommand::hot_folder,         MainWindowCommand::filename_copies,
      MainWindowCommand::image_processing,   MainWindowCommand::rip_performance,
      MainWindowCommand::language,           MainWindowCommand::whats_new,
      MainWindowCommand::updates,            MainWindowCommand::send_diagnostics,
      MainWindowCommand::about};
  int triggered = 0;
  for (MainWindowCommand command : kMenuCommands) {
    if (menu_window.trigger_command_action_for_probe(command)) ++triggered;
  }
  report["menu_callback_expected"] = std::size(kMenuCommands);
  report["menu_callback_count"] = menu_tokens.size();
  report["menu_actions_triggered"] = triggered;
  report["menu_callback_first"] = first_or_empty(menu_tokens);
  report["menu_callback_last"] = menu_tokens.empty() ? std::string() : menu_tokens.back();
  report["preferences_action_triggered"] = false;
  report["preferences_action_command"] = "";

  // G: a dropped file.
  int drop_count = 0;
  std::vector<std::string> drop_paths;
  MainWindowCallbacks drop;
  drop.import_paths = [&drop_count, &drop_paths](std::vector<std::string> paths, NativeWindowId) {
    ++drop_count;
    drop_paths = std::move(paths);
    return CommandResult{};
  };
  report["drop_callback_invoked"] = open(replacement, drop).deliver_dropped_paths_for_probe({"C:/probe/file.png"});
  report["drop_callback_count"] = drop_count;
  report["drop_callback_first_path"] = first_or_empty(drop_paths);

  // H and I: the preparation context menu over one item and over a two-item selection.
  struct ContextRecord {
    int count = 0;
    std::string id;
    std::size_t selected = 0;
  };
  const auto context_recorder = [](ContextRecord& record) {
    MainWindowCallbacks callbacks;
    callbacks.edit_nest_sizes = [&record](std::string id, std::vector<std::string> ids, int, int, NativeWindowId) {
      ++record.count;
      record.id = std::move(id);
      record.selected = ids.size();
    };
    return callbacks;
  };
  ContextRecord single, multi;
  report["context_menu_callback_invoked"] =
      open(replacement, context_recorder(single)).open_preparation_context_menu_for_probe();
  report["context_menu_callback_count"] = single.count;
  report["context_menu_clicked_id"] = single.id;
  report["context_menu_selected_count"] = single.selected;
  MainWindowSnapshot multi_snapshot;
  for (int n = 1; n <= 3; ++n) {
    PreparationRow row = preparation_row("file:multi-" + std::to_string(n), "", "file", "Multi " + std::to_string(n));
    row.subtitle = "Context probe";
    row.copies_text = "1 copy";
    multi_snapshot.preparation_rows.push_back(row);
  }
  report["context_menu_multi_callback_invoked"] =
      open(multi_snapshot, context_recorder(multi)).open_preparation_multi_context_menu_for_probe();
  report["context_menu_multi_callback_count"] = multi.count;
  report["context_menu_multi_clicked_id"] = multi.id;
  report["context_menu_multi_selected_count"] = multi.selected;

  // J: a runtime service in place of every callback.
  std::shared_ptr<ProbeRuntimeService> stub = make_probe_runtime_service(replacement);
  MainWindowCallbacks served;
  served.runtime_service = stub;
  QtMainWindowPreview& service_window = open(replacement, served);
  report["runtime_service_command_triggered"] = service_window.trigger_command_action_for_probe(MainWindowCommand::about);
  report["runtime_service_command_count"] = stub->dispatch_count;
  report["runtime_service_command_last"] = stub->last_command;
  report["runtime_service_send_return"] = service_window.send_selection_to_rip();
  report["runtime_service_send_command"] = stub->last_command;
  report["runtime_service_send_id_count"] = stub->last_id_count;
  report["runtime_service_send_first_id"] = stub->last_first_id;
  return stub;
}

// Sections K to P: explicit updates, the fallback refresh timer, the interlock watch and a window
// whose fallback refresh is off. Each new window becomes the reachable one, so the order is fixed.
void refresh_checks(json& report, const MainWindowSnapshot& replacement, QtMainWindowPreview& service_window,
                    const std::shared_ptr<ProbeRuntimeService>& stub,
                    std::vector<std::unique_ptr<QtMainWindowPreview>>& windows) {
  int before = stub->snapshot_count;
  report["explicit_log_update_delivered"] = append_main_window_log_line("Explicit runtime log update");
  report["explicit_log_update_seen"] =
      service_window.log_view() != nullptr &&
      service_window.log_view()->toPlainText().contains(QStringLiteral("Explicit runtime log update"));
  report["explicit_log_update_snapshot_queries"] = stub->snapshot_count - before;

  MainWindowSnapshot explicit_update = replacement;
  explicit_update.preparation_rows.push_back(notification_row("file:explicit-update", "Explicit update"));
  set_probe_runtime_snapshot(*stub, std::move(explicit_update));
  before = stub->snapshot_count;
  report["explicit_snapshot_update_delivered"] = refresh_main_window_from_any_thread();
  report["explicit_snapshot_update_snapshot_queries"] = stub->snapshot_count - before;
  report["explicit_snapshot_update_title"] = service_window.preparation_title_for_probe();

  MainWindowSnapshot active = replacement;
  active.background_work_active = true;
  set_probe_runtime_snapshot(*stub, std::move(active));
  report["runtime_polling_active_transition_delivered"] = refresh_main_window_from_any_thread();
  report["runtime_polling_active_metrics"] = service_window.refresh_timer_stats_for_probe();
  MainWindowSnapshot idle = replacement;
  idle.background_work_active = false;
  set_probe_runtime_snapshot(*stub, std::move(idle));
  report["runtime_polling_idle_transition_delivered"] = refresh_main_window_from_any_thread();
  report["runtime_polling_idle_metrics"] = service_window.refresh_timer_stats_for_probe();

  bool ticked = service_window.run_refresh_timer_tick_for_probe();
  if (ticked) ticked = service_window.run_refresh_timer_tick_for_probe();
  report["polling_cost_probe_triggered"] = ticked;
  report["polling_cost_probe"] = service_window.refresh_timer_stats_for_probe();

  // O: the interlock watch, reported only.
  MainWindowSnapshot interlock = replacement;
  interlock.output_mode = "hoson_direct";
  interlock.direct_print_available = false;
  interlock.direct_print_process_interlock = true;
  interlock.direct_print_message =
      "Direct Print is disabled while printexp_x64.exe is running. QELVO will not close it.";
  std::shared_ptr<ProbeRuntimeService> watch_stub = make_probe_runtime_service(interlock);
  bool interlock_answer = true;
  int interlock_queries = 0;
  MainWindowCallbacks watched;
  watched.runtime_service = watch_stub;
  watched.direct_print_interlock_active = [&interlock_answer, &interlock_queries] {
    ++interlock_queries;
    return interlock_answer;
  };
  windows.push_back(std::make_unique<QtMainWindowPreview>(interlock, watched));
  QtMainWindowPreview& watch_window = *windows.back();
  report["direct_print_interlock_watch_initial"] = watch_window.interlock_watch_state_for_probe();
  const auto watch_tick = [&](const char* prefix) {
    const int queries_before = watch_stub->snapshot_count;
    const std::string p(prefix);
    report[p + "_triggered"] = watch_window.run_interlock_watch_tick_for_probe();
    report[p + "_probe_count"] = interlock_queries;
    report[p + "_snapshot_queries"] = watch_stub->snapshot_count - queries_before;
    report[p + "_state"] = watch_window.interlock_watch_state_for_probe();
  };
  watch_tick("direct_print_interlock_watch_blocked");
  MainWindowSnapshot cleared = interlock;
  cleared.direct_print_available = true;
  cleared.direct_print_process_interlock = false;
  cleared.direct_print_message = "Verified profile available; manual connection required";
  set_probe_runtime_snapshot(*watch_stub, std::move(cleared));
  interlock_answer = false;
  watch_tick("direct_print_interlock_watch_cleared");

  // P: fallback refresh off.
  std::shared_ptr<ProbeRuntimeService> quiet_stub = make_probe_runtime_service(replacement);
  MainWindowCallbacks quiet;
  quiet.runtime_service = quiet_stub;
  quiet.auto_refresh = false;
  windows.push_back(std::make_unique<QtMainWindowPreview>(replacement, quiet));
  QtMainWindowPreview& quiet_window = *windows.back();
  MainWindowSnapshot disabled_update = replacement;
  disabled_update.preparation_rows.push_back(notification_row("file:polling-disabled-update", "Polling disabled update"));
  set_probe_runtime_snapshot(*quiet_stub, std::move(disabled_update));
  report["polling_disabled_explicit_update_polling_trigger"] = quiet_window.run_refresh_timer_tick_for_probe();
  before = quiet_stub->snapshot_count;
  report["polling_disabled_explicit_update_delivered"] = refresh_main_window_from_any_thread();
  report["polling_disabled_explicit_update_snapshot_queries"] = quiet_stub->snapshot_count - before;
  report["polling_disabled_explicit_update_title"] = quiet_window.preparation_title_for_probe();
  report["polling_disabled_metrics"] = quiet_window.refresh_timer_stats_for_probe();
}

// Section T: how many preparation cards a snapshot change rebuilds.
void card_update_checks(json& report) {
  MainWindowSnapshot incremental;
  for (int n = 0; n < 96; ++n) {
    PreparationRow row = preparation_row("file:incremental:" + std::to_string(n), "", "file",
                                         "Incremental row " + std::to_string(n));
    row.subtitle = "C:/probe/incremental-" + std::to_string(n) + ".png";
    row.copies_text = "1 copy";
    row.size_text = "23.0 x 10.0 in";
    incremental.preparation_rows.push_back(row);
  }
  incremental.selected_preparation_ids = {incremental.preparation_rows.front().id};
  auto window = std::make_unique<QtMainWindowPreview>(incremental, MainWindowCallbacks{});
  const int u0 = window->card_updates();
  MainWindowSnapshot changed = incremental;
  changed.preparation_rows[47].busy_text = "Ripping 55%";
  window->apply_main_window_snapshot(changed);
  const int u1 = window->card_updates();
  window->apply_main_window_snapshot(changed);
  const int u2 = window->card_updates();
  MainWindowSnapshot shorter = changed;
  shorter.preparation_rows.pop_back();
  window->apply_main_window_snapshot(shorter);
  const int u3 = window->card_updates();
  report["preparation_incremental_rows"] = 96;
  report["preparation_incremental_initial_updates"] = static_cast<unsigned>(u0);
  report["preparation_incremental_single_change_updates"] = static_cast<unsigned>(u1 - u0);
  report["preparation_incremental_noop_updates"] = static_cast<unsigned>(u2 - u1);
  report["preparation_incremental_structure_change_updates"] = static_cast<unsigned>(u3 - u2);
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

std::shared_ptr<ProbeRuntimeService> make_probe_runtime_service(const MainWindowSnapshot& snapshot) {
  return std::make_shared<ProbeRuntimeService>(snapshot);
}

void set_probe_runtime_snapshot(ProbeRuntimeService& service, MainWindowSnapshot&& snapshot) {
  service.replace_snapshot(std::move(snapshot));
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
  snapshot.preview_sheets.edit().push_back(sheet);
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

void finish_main_shell_report(nlohmann::json& report) {
  report["ok"] = evaluate_main_shell_rules(report).ok;
  report["generated_at_utc"] = probe_generated_at_utc();
  report["details"] = report["ok"].get<bool>() ? "Qt main shell structure and callback seams are valid"
                                               : "Qt main shell structure or callback seam is incomplete";
}

namespace {

// The embedded pictures, and the window's splitters and lists, before the window shows.
void resource_and_structure_checks(json& report, QtMainWindowPreview& window) {
  resource_checks(report, "resource_qv_small_exists", "resource_qv_small_loaded", "resource_qv_small_error",
                  QStringLiteral(":/qelvo/QV-small.png"));
  resource_checks(report, "resource_qv_logo_small_exists", "resource_qv_logo_small_loaded",
                  "resource_qv_logo_small_error", QStringLiteral(":/qelvo/QV-logo-small.png"));
  report["embedded_qv_logo_loaded"] = !QPixmap(kQelvoAppIconXpm).isNull();
  const QIcon icon = main_window_icon();
  report["resource_qv_icon_loaded"] = !icon.isNull() && !icon.availableSizes(QIcon::Normal, QIcon::Off).isEmpty();
  report["ok"] = window.horizontal_splitter() != nullptr && window.vertical_splitter() != nullptr &&
                 window.preparation_list() != nullptr && window.rip_output_list() != nullptr &&
                 window.log_view() != nullptr;
  // Kept beside "ok", which the verdict overwrites, so a written report still shows it.
  report["structure_ok"] = report["ok"];
}

// Accessibility of the canvas and the work areas, and the log's focus keys.
void accessibility_and_log_checks(json& report, QtMainWindowPreview& window,
                                  const MainWindowSnapshot& base) {
  apply_and_settle(window, base);
  report["preview_canvas_accessibility_initial"] = window.preview_canvas_accessibility_for_probe();
  report["primary_workflow_accessibility_initial"] =
      window.primary_workflow_accessibility_for_probe();
  report["log_tab_changes_focus"] =
      window.log_view() != nullptr && window.log_view()->tabChangesFocus();
  report["log_tab_focus_advances"] = log_focus_moves_for_probe(&window, false);
  report["log_backtab_focus_retreats"] = log_focus_moves_for_probe(&window, true);
  report["log_toggle_accessibility_initial"] = window.log_toggle_accessibility_for_probe();
}

// Update indicator over the base snapshot, then its orange and red phases.
void update_indicator_checks(json& report, QtMainWindowPreview& window,
                             const MainWindowSnapshot& base, MainShellRecorders& recorders) {
  report["update_indicator_visible"] = window.update_indicator_visible_for_probe();
  report["update_indicator_text"] = window.update_indicator_text_for_probe();
  report["update_indicator_phase_blue"] = window.update_indicator_phase_for_probe();
  report["update_indicator_left_of_rip"] =
      window.update_indicator_left_of_primary_action_for_probe();
  report["update_indicator_click_dispatched"] = window.click_update_indicator_for_probe();
  QCoreApplication::processEvents();
  report["update_indicator_command"] = command_token(recorders.last_command);
  report["update_indicator_command_count"] = recorders.command_count;
  MainWindowSnapshot orange = base;
  orange.update_phase = "orange";
  orange.update_button_text = "Update \xC2\xB7 4h 00m";
  orange.update_remaining_seconds = 14400;
  apply_and_settle(window, orange);
  report["update_indicator_phase_orange"] = window.update_indicator_phase_for_probe();
  MainWindowSnapshot red = base;
  red.update_phase = "red";
  red.update_button_text = "Update \xC2\xB7 1h 00m";
  red.update_remaining_seconds = 3600;
  apply_and_settle(window, red);
  report["update_indicator_phase_red"] = window.update_indicator_phase_for_probe();
  apply_and_settle(window, base);
}

// Splitters and the initial content.
void splitter_and_content_checks(json& report, QtMainWindowPreview& window) {
  QSplitter* horizontal = window.horizontal_splitter();
  QSplitter* vertical = window.vertical_splitter();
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
  PreparationListWidget* prep = window.preparation_list();
  report["prep_items"] = prep != nullptr ? prep->count() : 0;
  std::string first_id;
  if (prep != nullptr && prep->count() > 0) first_id = prep->item(0)->data(Qt::UserRole).toString().toStdString();
  report["preparation_first_id_initial"] = first_id;
  report["preparation_title_initial"] = window.preparation_title_for_probe();
  report["queue_columns"] = 0;  // this shell builds no legacy queue table
  report["queue_rows_initial"] = window.rip_output_row_count_for_probe();
}

// The whole content replaced: titles, selection, the preview's descriptions and clipping.
void replaced_content_checks(json& report, QtMainWindowPreview& window,
                             const MainWindowSnapshot& replacement) {
  apply_and_settle(window, replacement);
  report["preview_canvas_accessibility_content"] = window.preview_canvas_accessibility_for_probe();
  report["primary_workflow_accessibility_after_snapshot"] =
      window.primary_workflow_accessibility_for_probe();
  apply_and_settle(window, main_shell_probe_clip_snapshot());
  window.reset_preview_view_for_probe();
  QCoreApplication::processEvents();
  window.repaint();
  QCoreApplication::processEvents();
  report["preview_sheet_content_clip"] = window.preview_sheet_content_clip_for_probe();
  apply_and_settle(window, replacement);
  MainWindowSnapshot busy = replacement;
  busy.nesting_recalculating = true;
  busy.nesting_progress_text = "Accessibility preview busy";
  apply_and_settle(window, busy);
  report["preview_canvas_accessibility_busy"] = window.preview_canvas_accessibility_for_probe();
  apply_and_settle(window, replacement);
  report["preview_canvas_accessibility_after_busy"] =
      window.preview_canvas_accessibility_for_probe();
  report["preparation_title_after_snapshot"] = window.preparation_title_for_probe();
  const std::vector<std::string> selected = window.selected_preparation_ids();
  report["preparation_selected_after_snapshot"] =
      selected.empty() ? std::string() : selected.front();
  window.zoom_preview_in_for_probe();
  report["preview_fit_before_ready_output_selection"] = window.preview_fit_mode_for_probe();
}

}  // namespace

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

  resource_and_structure_checks(report, *window);
  window->show();
  QCoreApplication::processEvents();
  report["preview_fit_vertical_padding_before_direct"] =
      window->preview_vertical_padding_for_probe();
  direct_print_checks(report, *window, base, recorders);

  accessibility_and_log_checks(report, *window, base);
  update_indicator_checks(report, *window, base, recorders);
  splitter_and_content_checks(report, *window);
  PreparationListWidget* prep = window->preparation_list();
  // Multi-selection and the drag source over the demo content.
  report["prep_items_before_handoff"] = prep != nullptr ? prep->count() : 0;
  report["preparation_ctrl_add_selected_count"] = window->preparation_ctrl_add_selected_count_for_probe();
  report["preparation_drag_unselected_source_keeps_selection"] =
      window->preparation_drag_unselected_source_keeps_selection_for_probe();
  report["handoff_moved"] = window->hand_off_selected_preparation_items();
  report["prep_items_after_handoff"] = prep != nullptr ? prep->count() : 0;
  report["queue_rows_after_handoff"] = window->rip_output_row_count_for_probe();

  const MainWindowSnapshot replacement = main_shell_probe_replacement_snapshot();
  replaced_content_checks(report, *window, replacement);

  // The preparation panel, the ready outputs and the RIP output list, then the preview, cursors,
  // overlay buttons and splitters. The extra windows stay alive, hidden, until the end.
  std::vector<PreparationActionEntry> preparation_log;
  std::vector<QueueActionEntry> queue_log;
  std::vector<std::unique_ptr<QtMainWindowPreview>> extra_windows;
  preparation_selection_checks(report, *window, replacement);
  const ReadyOutputSnapshots kept = ready_output_checks(report, *window, replacement);
  preparation_keyboard_checks(report, replacement, extra_windows, preparation_log);
  rip_output_keyboard_checks(report, replacement, kept, extra_windows, queue_log);
  preview_and_splitter_checks(report, *window, replacement);

  // Announcements and the main window after the replacement; the seams to the runtime; explicit
  // updates, the refresh timer and the interlock watch; the queue table, the window's properties
  // and menu bar; the card updates.
  announcement_checks(report, extra_windows);
  report["prep_items_after_snapshot"] = prep != nullptr ? prep->count() : 0;
  report["queue_rows_after_snapshot"] = window->rip_output_row_count_for_probe();
  report["snapshot_log_text"] = window->log_view() != nullptr ? window->log_view()->toPlainText().toStdString() : "";
  const std::shared_ptr<ProbeRuntimeService> stub = callback_seam_checks(report, replacement, extra_windows);
  QtMainWindowPreview& service_window = *extra_windows.back();
  refresh_checks(report, replacement, service_window, stub, extra_windows);
  QueueRow probe_job;
  probe_job.title = "Probe job";
  probe_job.state_text = "Running";
  probe_job.state = QueueItemState::running;
  probe_job.percent = 12;
  const int probe_row = window->add_legacy_queue_table_row(probe_job);
  window->set_queue_table_progress_for_probe(probe_row, 100);
  window->set_queue_table_status_for_probe(probe_row, QStringLiteral("Done"));
  report["queue_rows_after_probe"] = window->rip_output_row_count_for_probe();
  report["queue_probe_row"] = probe_row;
  menu_bar_checks(report, *window);
  card_update_checks(report);

  finish_main_shell_report(report);
  std::string text = dump_probe_json(report);
  extra_windows.clear();
  window.reset();
  return text;
}

}  // namespace ryn::qtui
