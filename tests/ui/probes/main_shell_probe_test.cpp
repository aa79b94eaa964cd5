/*
 * Checks the report of the main-shell probe, which drives a real preview window through its stages
 * and records what it saw, together with the smaller helpers the probe relies on. Tests of the
 * later stages share one report through probe_report(), while the earlier ones run the probe
 * afresh. The service counters, the handoff, the clip measurement and the vertical padding are
 * also tested directly on objects built here. Apart from the service test, everything needs a
 * QApplication and skips without one, and that check has to come before the first probe call or
 * widget.
 */
#include "ui/probes/main_shell_probe.h"

#include <QApplication>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPalette>
#include <QWidget>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <string>

#include "ui/mainwindow/main_window.h"
#include "ui/mainwindow/preparation_widgets.h"
#include "ui/mainwindow/preview_cache_stats.h"
#include "ui/mainwindow/preview_canvas.h"

namespace {

using nlohmann::json;
using ryn::qtui::PreviewCanvas;
using ryn::qtui::PreviewSheet;

// False for no application and for a QCoreApplication without widget support alike.
bool have_application() { return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr; }

TEST(ProbeRuntimeService, CountsDispatchesAndSnapshots) {
  // The service starts from the probe's own base snapshot; the "blue" update phase expected
  // further down comes from there.
  auto service = std::make_shared<ryn::qtui::ProbeRuntimeService>(ryn::qtui::main_shell_probe_base_snapshot());
  ryn::qtui::MainWindowCommandRequest request;
  request.command = ryn::qtui::MainWindowCommand::about;
  request.ids = {"file:1", "file:2"};
  const auto availability = service->availability(request);
  EXPECT_TRUE(availability.visible && availability.enabled && availability.reason.empty());
  const ryn::qtui::CommandResult result = service->execute(request, {});
  EXPECT_EQ(result.status, 0);
  EXPECT_TRUE(result.code.empty() && result.message.empty());
  // execute() and dispatch() feed the same counter and the same last_ fields, so the count goes
  // from 1 here to 2 after the dispatch below.
  EXPECT_EQ(service->dispatch_count, 1);
  EXPECT_EQ(service->last_command, "about");
  EXPECT_EQ(service->last_id_count, 2u);
  EXPECT_EQ(service->last_first_id, "file:1");
  request.ids.clear();
  service->dispatch(request, 0);
  EXPECT_EQ(service->dispatch_count, 2);
  // An empty id list has to clear the remembered id; otherwise "file:1" from the first request
  // would look like part of the second.
  EXPECT_EQ(service->last_first_id, "");
  EXPECT_EQ(service->snapshot().update_phase, "blue");
  // snapshot() counts its calls, and the one in the line above is the first: neither execute() nor
  // dispatch() takes a snapshot.
  EXPECT_EQ(service->snapshot_count, 1);
  EXPECT_EQ(service->language(), ryn::UiLanguage::English);
}

TEST(MainShellProbe, FirstStagesAndTheEnvelope) {
  if (!have_application()) GTEST_SKIP() << "needs the Qt application";
  const std::string text = ryn::qtui::ProbeQtMainWindowPreviewJson();
  // UTF-8 as it is, not escaped.
  EXPECT_NE(text.find("Update \xC2\xB7 24h 00m"), std::string::npos);
  const json r = json::parse(text);
  EXPECT_EQ(r["ok"], true);
  EXPECT_EQ(r["details"], "Qt main shell structure and callback seams are valid");
  EXPECT_EQ(r["generated_at_utc"].get<std::string>().back(), 'Z');
  // These keys must be absent from the text the probe function returns.
  for (const char* absent : {"probe", "schema_version", "qpa_platform"}) EXPECT_FALSE(r.contains(absent)) << absent;
  for (const char* key : {"resource_qv_logo_small_exists", "embedded_qv_logo_loaded", "resource_qv_icon_loaded",
                          "update_indicator_visible", "update_indicator_left_of_rip",
                          "update_indicator_click_dispatched"}) {
    EXPECT_EQ(r[key], true) << key;
  }
  EXPECT_TRUE(r.contains("resource_qv_small_error"));
  EXPECT_EQ(r["update_indicator_phase_blue"], "blue");
  EXPECT_EQ(r["update_indicator_phase_orange"], "orange");
  EXPECT_EQ(r["update_indicator_phase_red"], "red");
  EXPECT_EQ(r["update_indicator_command"], "updates");
  // Exactly one command for the click: a count of 2 would mean the indicator sends it twice.
  EXPECT_EQ(r["update_indicator_command_count"], 1);
  EXPECT_EQ(r["horizontal_splitter_widgets"], 3);
  EXPECT_EQ(r["vertical_splitter_widgets"], 2);
  EXPECT_EQ(r["horizontal_splitter_actual_sizes"].size(), 3u);
  EXPECT_EQ(r["preparation_first_id_initial"], "nests");
  EXPECT_EQ(r["queue_columns"], 0);
  // Zero is allowed here, unlike the check of preview_fit_vertical_padding in a later test, which
  // asks for more than zero.
  EXPECT_GE(r["preview_fit_vertical_padding_before_direct"].get<int>(), 0);
}

TEST(MainShellProbe, FocusSelectionAndSnapshotRefreshFacts) {
  if (!have_application()) GTEST_SKIP() << "needs the Qt application";
  const json r = json::parse(ryn::qtui::ProbeQtMainWindowPreviewJson());
  const json& canvas = r["preview_canvas_accessibility_initial"];
  EXPECT_EQ(canvas["keyboard_focusable"], true);
  EXPECT_FALSE(canvas["accessible_name"].get<std::string>().empty());
  const json& areas = r["primary_workflow_accessibility_initial"];
  for (const char* area : {"preparation", "rip_output", "log"}) {
    EXPECT_EQ(areas[area]["keyboard_focusable"], true) << area;
    EXPECT_FALSE(areas[area]["accessible_description"].get<std::string>().empty()) << area;
  }
  // Two lists with the same spoken name could not be told apart by a screen reader user.
  EXPECT_NE(areas["preparation"]["accessible_name"], areas["rip_output"]["accessible_name"]);
  // A Qt text edit takes Tab as input by default, which would trap keyboard focus in the log. Both
  // directions are therefore checked.
  EXPECT_EQ(r["log_tab_focus_advances"], true);
  EXPECT_EQ(r["log_backtab_focus_retreats"], true);
  const json& toggle = r["log_toggle_accessibility_initial"];
  EXPECT_TRUE(toggle["checkable"] == true && toggle["checked"] == true && toggle["expanded"] == true);
  EXPECT_GE(r["preparation_ctrl_add_selected_count"].get<int>(), 2);
  EXPECT_EQ(r["preparation_drag_unselected_source_keeps_selection"], true);
  // The stage swaps in a snapshot with one file and no nests. The title, the selection and the
  // accessible description all have to follow, so the description must differ from the one taken
  // at the start.
  EXPECT_EQ(r["preparation_title_after_snapshot"], "FILES (1)  |  NESTS (0)");
  EXPECT_EQ(r["preparation_selected_after_snapshot"], "file:replacement");
  EXPECT_NE(r["primary_workflow_accessibility_after_snapshot"]["preparation"]["accessible_description"],
            areas["preparation"]["accessible_description"]);
  const std::string content = r["preview_canvas_accessibility_content"]["accessible_description"];
  const std::string busy = r["preview_canvas_accessibility_busy"]["accessible_description"];
  // The busy text has to change the description and carry the message, and the old description
  // must come back unchanged once the busy state ends.
  EXPECT_NE(busy, content);
  EXPECT_NE(busy.find("Accessibility preview busy"), std::string::npos);
  EXPECT_EQ(r["preview_canvas_accessibility_after_busy"]["accessible_description"], content);
  EXPECT_EQ(r["preview_sheet_content_clip"]["clipped"], true);
  EXPECT_EQ(r["preview_sheet_content_clip"]["outside_probe_pixels"], 0);
  EXPECT_EQ(r["preview_fit_before_ready_output_selection"], false);
}

// One probe run shared by the checks of its later stages.
const json& probe_report() {
  // The probe runs once, on the first call, and later calls return the same report. The callers
  // check for an application first, because this line already needs one. The report is const, so
  // tests can read it in any order without affecting each other.
  static const json report = json::parse(ryn::qtui::ProbeQtMainWindowPreviewJson());
  return report;
}

TEST(MainShellProbe, PreparationPanelSelectionKeysAndQuantities) {
  if (!have_application()) GTEST_SKIP() << "needs the Qt application";
  const json& r = probe_report();
  // Two rows are selected but none of them counts as a RIP target, so the target id is empty and
  // the button is disabled although it keeps its normal text.
  EXPECT_EQ(r["preparation_nested_child_raw_selected_count"], 2);
  EXPECT_EQ(r["preparation_nested_child_rip_target_count"], 0);
  EXPECT_EQ(r["preparation_nested_child_rip_target_id"], "");
  EXPECT_EQ(r["preparation_nested_child_send_button_text"], "Send to RIP");
  EXPECT_EQ(r["preparation_nested_child_send_button_enabled"], false);
  // An incomplete nest disables the button as well, but here the text gives the reason, and both
  // the nest and the child are highlighted.
  EXPECT_EQ(r["preparation_incomplete_nest_send_button_text"], "Not all items fit");
  EXPECT_EQ(r["preparation_incomplete_nest_send_button_enabled"], false);
  EXPECT_EQ(r["preparation_incomplete_nest_highlighted"], true);
  EXPECT_EQ(r["preparation_incomplete_child_highlighted"], true);
  // Keys and the accessible press: {handled or offered, id, action} per step.
  const struct {
    const char* handled;
    const char* id_key;
    const char* action_key;
    const char* id;
    const char* action;
  } steps[] = {
      {"preparation_keyboard_file_enter_handled", "preparation_keyboard_file_enter_id",
       "preparation_keyboard_file_enter_action", "file:replacement", "edit_size"},
      {"preparation_accessible_file_press_triggered", "preparation_accessible_file_press_id",
       "preparation_accessible_file_press_action", "file:replacement", "edit_size"},
      {"preparation_keyboard_nest_enter_handled", "preparation_keyboard_nest_enter_id",
       "preparation_keyboard_nest_enter_action", "nest:keyboard", "toggle"},
      {"preparation_accessible_nest_file_press_triggered", "preparation_accessible_nest_file_press_id",
       "preparation_accessible_nest_file_press_action", "nest-file:accessible", "edit_size"},
      {"preparation_keyboard_backspace_handled", "preparation_keyboard_backspace_id",
       "preparation_keyboard_backspace_action", "file:replacement", "delete"},
  };
  // Each row of the table is one input with the item and action it must produce. Enter on a file
  // gives edit_size, while on a nest it gives toggle, so the action depends on the kind of the
  // current item.
  for (const auto& step : steps) {
    EXPECT_EQ(r[step.handled], true) << step.handled;
    EXPECT_EQ(r[step.id_key], step.id) << step.id_key;
    EXPECT_EQ(r[step.action_key], step.action) << step.action_key;
  }
  EXPECT_EQ(r["preparation_keyboard_focusable"], true);
  EXPECT_EQ(r["preparation_accessible_file_press_exposed"], true);
  EXPECT_EQ(r["preparation_accessible_nest_file_press_exposed"], true);
  // The opposite cases: on a nest's size and with no current item no press action may be offered,
  // and trying it anyway must have no effect.
  for (const char* prefix : {"preparation_accessible_nest_size", "preparation_accessible_no_current"}) {
    const std::string p = prefix;
    EXPECT_EQ(r[p + "_press_exposed"], false) << prefix;
    EXPECT_EQ(r[p + "_press_triggered"], false) << prefix;
    EXPECT_EQ(r[p + "_action_count"], 0) << prefix;
  }
  // Enter with a modifier is left unhandled and must not start the action of plain Enter.
  EXPECT_EQ(r["preparation_keyboard_modified_enter_handled"], false);
  EXPECT_EQ(r["preparation_keyboard_modified_enter_action_count"], 0);
  EXPECT_EQ(r["preparation_quantity_return_handled"], true);
  // The whole list is compared, so one key press must send one quantity action. The values 40 and
  // 41 differ, which keeps the Return result from being taken for the Enter result.
  EXPECT_EQ(r["preparation_quantity_return_actions"], json::array({"qty_set:40"}));
  EXPECT_EQ(r["preparation_quantity_enter_handled"], true);
  EXPECT_EQ(r["preparation_quantity_enter_actions"], json::array({"qty_set:41"}));
}

TEST(MainShellProbe, ReadyOutputsAndTheRipOutputList) {
  if (!have_application()) GTEST_SKIP() << "needs the Qt application";
  const json& r = probe_report();
  EXPECT_EQ(r["ready_output_preview_fit_after_selection"], true);
  // Selecting a ready output leaves nothing selected in the preparation list, so the button acts
  // on the output.
  EXPECT_EQ(r["ready_output_preparation_selected_count"], 0);
  EXPECT_EQ(r["ready_output_sendable_selected_count"], 1);
  EXPECT_EQ(r["ready_output_context_save_selected_count"], 1);
  EXPECT_EQ(r["ready_output_send_button_text"], "Send to Printer");
  EXPECT_EQ(r["ready_output_save_selected_count"], 1);
  // The same selection offers nothing to send in file mode, where the button saves to a folder
  // instead.
  EXPECT_EQ(r["ready_output_file_mode_sendable_selected_count"], 0);
  EXPECT_EQ(r["ready_output_save_button_text"], "Save to Folder");
  // Expanding takes the list from 1 row to 4. All 4 rows are selected but the send count is 3,
  // because the group row is no job of its own; the button text shows the 3.
  EXPECT_EQ(r["ready_output_group_collapsed_row_count"], 1);
  EXPECT_EQ(r["ready_output_group_expanded_row_count"], 4);
  EXPECT_EQ(r["ready_output_group_expanded_visible_selected_count"], 4);
  EXPECT_EQ(r["ready_output_group_expanded_send_job_count"], 3);
  EXPECT_EQ(r["ready_output_group_expanded_send_button_text"], "Send 3 to Printer");
  EXPECT_EQ(r["ready_output_multi_selected_count"], 2);
  EXPECT_EQ(r["ready_output_multi_send_job_count"], 2);
  EXPECT_EQ(r["ready_output_multi_send_button_text"], "Send 2 to Printer");
  // The queue row stands between two finished outputs, so the list has one common order and does
  // not put one kind of row before the other.
  EXPECT_EQ(r["ready_output_live_order_ids"], json::array({"ripout:early", "queue:middle", "ripout:late"}));

  const json& header = r["rip_output_header_initial"];
  EXPECT_EQ(header["keyboard_focusable"], true);
  EXPECT_EQ(header["actions_context_menu"], true);
  EXPECT_FALSE(header["accessible_name"].get<std::string>().empty());
  EXPECT_FALSE(header["accessible_description"].get<std::string>().empty());
  EXPECT_EQ(header["action_count"], 5);
  for (const char* flag : {"all_actions_named", "all_action_texts_nonempty", "all_action_names_unique"}) {
    EXPECT_EQ(header[flag], true) << flag;
  }
  const json& wider = r["rip_output_header_after_detail_increase"];
  // One increase step is 8 pixels: 152 + 8 = 160. The header, the model and the row must agree, or
  // the cells would no longer line up with their header.
  for (const char* key : {"header_detail_width", "model_detail_width", "row_detail_width"}) EXPECT_EQ(wider[key], 160) << key;
  const json& narrower = r["rip_output_header_after_status_decrease"];
  // The same step downwards for the status column: 96 - 8 = 88.
  for (const char* key : {"header_status_width", "model_status_width", "row_status_width"}) EXPECT_EQ(narrower[key], 88) << key;
  const json& reset = r["rip_output_header_after_reset"];
  // Reset has to restore both columns, although only one was changed in each of the steps before.
  EXPECT_EQ(reset["header_detail_width"], 152);
  EXPECT_EQ(reset["model_detail_width"], 152);
  EXPECT_EQ(reset["header_status_width"], 96);
  EXPECT_EQ(reset["model_status_width"], 96);
  EXPECT_EQ(r["rip_output_keyboard_focusable"], true);
  // The context target is checked before the key results, to show which row the key press was
  // aimed at.
  EXPECT_EQ(r["rip_output_keyboard_save_context_target"], "ripout:file:replacement");
  EXPECT_EQ(r["rip_output_keyboard_save_enter_handled"], true);
  EXPECT_EQ(r["rip_output_keyboard_save_action"], "save_to_folder");
  EXPECT_EQ(r["rip_output_keyboard_save_id"], "ripout:file:replacement");
  EXPECT_EQ(r["rip_output_keyboard_group_context_target"], "ripout:group");
  EXPECT_EQ(r["rip_output_keyboard_group_enter_handled"], true);
  EXPECT_EQ(r["rip_output_keyboard_group_action"], "toggle_group");
  EXPECT_EQ(r["rip_output_keyboard_delete_handled"], true);
  EXPECT_EQ(r["rip_output_keyboard_delete_action"], "delete");
  EXPECT_EQ(r["rip_output_keyboard_delete_id"], "ripout:file:replacement");
  EXPECT_EQ(r["rip_output_keyboard_active_context_target"], "queue:keyboard-active");
  // Delete does nothing on an active queue row: the key is left unhandled and no action is sent.
  EXPECT_EQ(r["rip_output_keyboard_active_delete_handled"], false);
  EXPECT_EQ(r["rip_output_keyboard_active_delete_action_count"], 0);
}

TEST(MainShellProbe, PreviewCursorsOverlayAndSplitters) {
  if (!have_application()) GTEST_SKIP() << "needs the Qt application";
  const json& r = probe_report();
  EXPECT_GT(r["preview_zoom_after_in"].get<double>(), r["preview_zoom_initial"].get<double>());
  // Zooming in has to leave fit mode, or the next refit would undo the zoom.
  EXPECT_EQ(r["preview_fit_after_in"], false);
  const json& before = r["preview_canvas_accessibility_before_zoom"];
  EXPECT_EQ(before["fit_mode"], true);
  EXPECT_EQ(r["preview_canvas_accessibility_after_zoom"]["fit_mode"], false);
  EXPECT_NE(r["preview_canvas_accessibility_after_zoom"]["accessible_description"], before["accessible_description"]);
  EXPECT_EQ(r["preview_fit_after_fit"], true);
  // Zooming in and then fitting must lead back to the very same description as before, not just to
  // fit mode.
  EXPECT_EQ(r["preview_canvas_accessibility_after_fit"]["accessible_description"], before["accessible_description"]);
  EXPECT_GT(r["preview_fit_vertical_padding"].get<int>(), 0);
  EXPECT_EQ(r["preview_wheel_over_details_zooms"], true);
  for (const char* key : {"central_drop_filter_installed", "preparation_selection_rect_visible",
                          "preparation_card_gesture_restores_selection_rect",
                          "preparation_context_menu_cancels_view_gesture", "status_bar_visible"}) {
    EXPECT_EQ(r[key], true) << key;
  }
  EXPECT_FALSE(r["preview_details_text"].get<std::string>().empty());
  // The numbers are Qt::CursorShape values: 0 is the arrow, 5 the vertical and 6 the horizontal
  // resize cursor, 17 the open hand. The splitters themselves keep the arrow, and the resize
  // cursor belongs to the zones at their handles.
  const struct {
    const char* key;
    int shape;
  } cursors[] = {{"horizontal_splitter_cursor", 0}, {"vertical_splitter_cursor", 0},
                 {"horizontal_resize_zone_cursor", 6}, {"vertical_resize_zone_cursor", 5},
                 {"preview_panel_cursor", 0}, {"preview_details_cursor", 0}, {"preview_canvas_cursor", 17}};
  for (const auto& c : cursors) EXPECT_EQ(r[c.key], c.shape) << c.key;
  // The overlay is checked twice, with its first set of buttons and with many. Names, focus, tab
  // order and the single row must hold for both.
  for (const char* suffix : {"_initial", "_many"}) {
    const std::string s = suffix;
    const json& a = r["preview_overlay_accessibility" + s];
    EXPECT_TRUE(a["all_named"] == true && a["all_unique"] == true && a["all_keyboard_focusable"] == true) << suffix;
    EXPECT_EQ(r["preview_overlay_tab_order" + s]["matches_visual"], true) << suffix;
    EXPECT_EQ(r["preview_overlay_single_row" + s], true) << suffix;
  }
  EXPECT_GT(r["preview_overlay_visible_count_many"].get<int>(), r["preview_overlay_visible_count_initial"].get<int>());
  // Hiding buttons again must give back the old minimum width; a width that stayed large would
  // keep the user from narrowing the preview.
  EXPECT_EQ(r["preview_stack_min_width_after_hidden"], r["preview_stack_min_width_initial"]);
  // Every button shown: the strip stays inside the preview (the row scrolls within it).
  EXPECT_LE(r["preview_overlay_shell_width_many"].get<int>(), r["preview_stack_width_many"].get<int>());
  EXPECT_EQ(r["horizontal_splitter_handle_width"], 1);
  EXPECT_EQ(r["expanded_log_handle_width"], 1);
  // With the log collapsed the handle has no width and is disabled, so the pane cannot be dragged
  // open while the toggle says it is closed.
  EXPECT_EQ(r["collapsed_log_handle_width"], 0);
  EXPECT_EQ(r["collapsed_log_handle_enabled"], false);
  EXPECT_TRUE(r["log_toggle_accessibility_collapsed"]["checked"] == false &&
              r["log_toggle_accessibility_collapsed"]["expanded"] == false);
  EXPECT_TRUE(r["log_toggle_accessibility_expanded"]["checked"] == true &&
              r["log_toggle_accessibility_expanded"]["expanded"] == true);
}

TEST(MainShellProbe, DirectPrintStageReportsEveryStateAndWhatTheWindowSent) {
  if (!have_application()) GTEST_SKIP() << "needs the Qt application";
  const json& r = probe_report();
  const char* states[] = {"direct_print_offline_rip_state", "direct_print_offline_enqueue_state",
                          "direct_print_ready_state", "direct_print_header_after_detail_increase",
                          "direct_print_header_after_reset", "direct_print_queue_connected_state",
                          "direct_print_stale_interlock_state", "direct_print_interlock_state",
                          "direct_print_service_state", "direct_print_busy_state",
                          "direct_print_protective_alarm_state", "direct_print_active_enqueue_state",
                          "direct_print_active_rip_state", "direct_print_motion_hold_busy_state",
                          "direct_print_active_print_state", "direct_print_paused_print_state",
                          "direct_print_completed_preview_state", "direct_print_cancelled_preview_state",
                          "direct_print_failed_preview_state", "direct_print_file_negative_state"};
  for (const char* key : states) {
    // Must come before the reads below: [] on a const json object requires the key to exist.
    ASSERT_TRUE(r.contains(key)) << key;
    // Every state has the same shape, 26 entries with 16 buttons of 8 facts each, whatever the
    // printer is doing. Adding a field or a button to the report means changing these numbers.
    EXPECT_EQ(r[key].size(), 26u) << key;
    EXPECT_EQ(r[key]["buttons"].size(), 16u) << key;
    for (const auto& [name, button] : r[key]["buttons"].items()) EXPECT_EQ(button.size(), 8u) << key << " " << name;
  }
  // Counts and ids together show that the window called back once and named the item the stage had
  // selected.
  EXPECT_EQ(r["direct_print_offline_rip_count"], 1);
  EXPECT_EQ(r["direct_print_offline_rip_ids"], json::array({"nest:offline-rip"}));
  EXPECT_EQ(r["direct_print_offline_enqueue_count"], 1);
  EXPECT_EQ(r["direct_print_offline_enqueue_ids"], json::array({"ripout:direct-ready"}));
  EXPECT_EQ(r["direct_print_connect_actions"], json::array({"connect"}));
  EXPECT_EQ(r["direct_print_start_actions"], json::array({"print"}));
  EXPECT_EQ(r["direct_print_clean_actions"], json::array({"clean_small", "clean_medium", "clean_large"}));
  // One press and release of the jog button gives a start and a release, in this order.
  EXPECT_EQ(r["direct_print_motion_actions"], json::array({"jog_left_start", "jog_left_release"}));
  // The held button stays enabled although the state is busy. Qt gives no mouse events to a
  // disabled widget, so disabling it during the hold would lose the release.
  EXPECT_EQ(r["direct_print_motion_hold_busy_state"]["buttons"]["left"]["enabled"], true);
  EXPECT_EQ(r["direct_print_interlock_state"]["status"]["process_interlock"], true);
  // A stale interlock must not be reported as one that is in force; the line above is the case
  // where it is.
  EXPECT_EQ(r["direct_print_stale_interlock_state"]["status"]["process_interlock"], false);
  EXPECT_EQ(r["direct_print_ready_state"]["ready_title"], "Ready Jobs");
  EXPECT_EQ(r["direct_print_service_state"]["ready_title"], "Ready Jobs");
  EXPECT_EQ(r["direct_print_file_negative_state"]["ready_title"], "RIP Output");
  // The demo sheet is 7 in long: 0.2 of it is 0.0356 m, 0.6 of it 0.1067 m.
  const json& active = r["direct_print_active_print_state"];
  // 7 in is 0.1778 m, and 0.2 + 0.6 + 0.2 covers all of it. The printed values add up to 0.1779
  // because each is rounded to four places.
  EXPECT_EQ(active["print_region_handles"]["top_trim"], "0.0356 m");
  EXPECT_EQ(active["print_region_handles"]["remaining"], "0.1067 m");
  EXPECT_EQ(active["print_region_handles"]["bottom_trim"], "0.0356 m");
  // 0.375 is 3/8, which a double holds exactly, so comparing for equality works here.
  EXPECT_EQ(active["preview_progress"], json({{"visible", true}, {"fraction", 0.375}, {"bottom_to_top", true}}));
  // The starting width is read from the report, so this checks the step of 8 and the return to the
  // start without fixing the width itself.
  const int ready_detail = r["direct_print_ready_state"]["queue_columns"]["header_detail_width"];
  EXPECT_EQ(r["direct_print_header_detail_increase_triggered"], true);
  EXPECT_EQ(r["direct_print_header_after_detail_increase"]["queue_columns"]["header_detail_width"], ready_detail + 8);
  EXPECT_EQ(r["direct_print_header_after_reset"]["queue_columns"]["header_detail_width"], ready_detail);
  EXPECT_TRUE(r.contains("preview_fit_vertical_padding_after_direct"));
}

TEST(MainShellProbe, HandoffMovesTheSelectionOutOfThePreparationList) {
  if (!have_application()) GTEST_SKIP() << "needs the Qt application";
  const json& r = probe_report();
  EXPECT_EQ(r["handoff_moved"], 1);
  EXPECT_EQ(r["prep_items_after_handoff"].get<int>(), r["prep_items_before_handoff"].get<int>() - 1);
  // The handoff takes the item out of the preparation list but adds no row to the queue.
  EXPECT_EQ(r["queue_rows_after_handoff"], r["queue_rows_initial"]);

  // With nothing selected the first item with an id goes; the log names the count. Without a
  // runtime and a send-to-RIP callback, sending the selection hands it off the same way.
  ryn::qtui::QtMainWindowPreview window(ryn::qtui::main_shell_probe_base_snapshot(), {});
  QListWidget* list = window.preparation_list();
  // Clears whatever the base snapshot had selected, so the call below has to fall back to the
  // first item with an id.
  list->clearSelection();
  const int before = list->count();
  EXPECT_EQ(window.hand_off_selected_preparation_items(), 1);
  EXPECT_EQ(list->count(), before - 1);
  EXPECT_TRUE(window.log_view()->toPlainText().endsWith("Moved 1 item(s) to RIP output."));
  int marked = 0;
  for (int i = 0; i < list->count() && marked < 2; ++i) {
    QListWidgetItem* item = list->item(i);
    // Skips rows that cannot be selected or carry no id, since those would not count as items to
    // move. The loop stops after two marks or at the end of the list.
    if (!(item->flags() & Qt::ItemIsSelectable) || item->data(Qt::UserRole).toString().isEmpty()) continue;
    item->setSelected(true);
    ++marked;
  }
  // Makes sure two items were really found, as the counts below rest on it.
  ASSERT_EQ(marked, 2);
  EXPECT_EQ(window.send_selection_to_rip(), 2);
  // One item went in the first handoff and two in this one, hence 3 fewer than at the start.
  EXPECT_EQ(list->count(), before - 3);
  EXPECT_TRUE(window.log_view()->toPlainText().endsWith("Moved 2 item(s) to RIP output."));
}

// Builds a sheet with a size in inches but no items and no raster, so any red in the rendering
// comes from red_patch.
PreviewSheet sheet(double width_in, double height_in) {
  PreviewSheet s;
  s.id = "clip";
  s.width_in = width_in;
  s.height_in = height_in;
  return s;
}

// A red child painted over the canvas: the rendering takes children along.
QWidget* red_patch(PreviewCanvas& canvas, const QRect& where) {
  // The canvas is the parent and deletes the patch with itself, so callers may ignore the returned
  // pointer.
  auto* patch = new QWidget(&canvas);
  // A plain child QWidget leaves its background unpainted unless this is set, and the red palette
  // colour would not show.
  patch->setAutoFillBackground(true);
  QPalette palette = patch->palette();
  palette.setColor(QPalette::Window, QColor(255, 0, 0));
  patch->setPalette(palette);
  patch->setGeometry(where);
  patch->show();
  return patch;
}

TEST(PreviewClipProbe, CountsRedInsideAndOutsideTheSheetsRightEdge) {
  if (!have_application()) GTEST_SKIP() << "needs the Qt application";
  // Without rendering: no sheet, two sheets, a canvas 20 px wide.
  struct Empty {
    int sheets;
    QSize size;
  };
  // Each case misses one condition for measuring: there must be exactly one sheet and enough
  // canvas width. "clipped" is false here although no red was found outside, so false also covers
  // "not measured".
  for (const Empty& c : {Empty{0, {400, 300}}, Empty{2, {400, 300}}, Empty{1, {20, 300}}}) {
    PreviewCanvas canvas;
    canvas.resize(c.size);
    std::vector<PreviewSheet> sheets(static_cast<std::size_t>(c.sheets), sheet(23.0, 7.0));
    canvas.set_preview("", sheets, "k");
    const json r = ryn::qtui::probe_preview_sheet_content_clip(canvas);
    EXPECT_EQ(r.dump(), R"({"clipped":false,"inside_probe_pixels":0,"outside_probe_pixels":0})") << c.sheets;
  }
  // An 11.5 x 7 in sheet on a 520 x 360 canvas (reference width 23 in): 22.6 px/in, the sheet
  // 260 x 158 px at (130, 101), its right edge at column 389.
  struct Painted {
    const char* what;
    QRect patch;
    bool clipped;
    bool outside;
  };
  // The first patch covers columns 300 to 387 and ends two short of the sheet's last column, 389.
  // The second covers 300 to 449, so 60 columns lie past the edge.
  const Painted cases[] = {
      {"red stops inside", QRect(300, 101, 88, 158), true, false},
      {"red spills past the edge", QRect(300, 101, 150, 158), false, true},
  };
  for (const Painted& c : cases) {
    PreviewCanvas canvas;
    canvas.resize(520, 360);
    canvas.set_preview("", {sheet(11.5, 7.0)}, "k");
    red_patch(canvas, c.patch);
    const json r = ryn::qtui::probe_preview_sheet_content_clip(canvas);
    EXPECT_EQ(r["clipped"], c.clipped) << c.what << r.dump();
    // Red must be found inside in both cases; without it, an outside count of zero would prove
    // nothing.
    EXPECT_GT(r["inside_probe_pixels"].get<int>(), 0) << c.what;
    EXPECT_EQ(r["outside_probe_pixels"].get<int>() > 0, c.outside) << c.what;
  }
  // A 23 in sheet spans the canvas to its right border: the outside band is empty.
  PreviewCanvas full;
  full.resize(520, 360);
  full.set_preview("", {sheet(23.0, 7.0)}, "k");
  red_patch(full, QRect(0, 0, 520, 360));
  const json r = ryn::qtui::probe_preview_sheet_content_clip(full);
  // The sheet's last column is 519, also the last of the canvas. No column is left to its right,
  // so even a patch over the whole canvas gives 0.
  EXPECT_EQ(r["outside_probe_pixels"], 0);
  EXPECT_GT(r["inside_probe_pixels"].get<int>(), 0);
}

TEST(PreviewPadding, TilesStackInOneColumnAndCentreVertically) {
  if (!have_application()) GTEST_SKIP() << "needs the Qt application";
  // Two 23 in square sheets on a 420 x 1000 canvas (its minimum width): tiles of 420 px, one
  // column of two rows and 14 px between them.
  PreviewCanvas canvas;
  canvas.resize(420, 1000);
  canvas.set_preview("", {sheet(23.0, 23.0), sheet(23.0, 23.0)}, "k");
  // Works out to (1000 - 14 - 840) / 2 = 73 pixels above and below the column of tiles.
  EXPECT_EQ(ryn::qtui::preview_vertical_padding(canvas), (1000 - 14 - 2 * 420) / 2);
  PreviewCanvas empty;
  empty.resize(420, 400);
  // With no sheets there is nothing to centre, and the padding is 0 instead of half the canvas
  // height.
  EXPECT_EQ(ryn::qtui::preview_vertical_padding(empty), 0);
}

}  // namespace
