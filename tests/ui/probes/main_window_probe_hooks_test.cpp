/*
 * Checks what the main window's probe hooks report, from small geometry and JSON helpers up to
 * complete QtMainWindowPreview instances. A typical test builds a window from a snapshot, lets the
 * event loop run where layout matters, calls a hook and compares the JSON or plain value that
 * comes back. Tests that need widgets ask have_application() first and skip when it says no.
 * Neutral answers such as -1, an empty string, false or a null JSON value are part of the tested
 * contract, because a hook must still answer when its widget is absent.
 */
#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QIcon>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QToolButton>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

#include "ui/mainwindow/main_window.h"
#include "ui/mainwindow/queue_panel_widgets.h"
#include "ui/probes/main_shell_probe.h"

namespace {

using nlohmann::json;
using ryn::qtui::MainWindowSnapshot;
using ryn::qtui::QtMainWindowPreview;

// qobject_cast yields null both when no application exists and when the instance is a plain
// QCoreApplication, so one test covers both cases in which widgets cannot be created.
bool have_application() { return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr; }

// In the "equal edges" case the first rectangle ends at 0 + 10 - 1 = 9 and the second starts at 9,
// so they share one pixel column and the row is refused. The centre cases rest on integer centres:
// height 10 at top 0 gives 4, at top 1 gives 5 and at top 2 gives 6, so a difference of 1 passes
// and 2 does not. An empty list is no row, and the order of the rectangles does not matter.
TEST(ProbeOverlayRow, TouchingRectanglesShareARowOverlappingOnesDoNot) {
  // QRect's right edge is left + width - 1: a next left edge of right + 1 touches without overlap.
  const struct {
    const char* name;
    std::vector<QRect> rects;
    bool single_row;
  } cases[] = {
      {"none", {}, false},
      {"one", {QRect(0, 0, 10, 10)}, true},
      {"touching", {QRect(0, 0, 10, 10), QRect(10, 0, 10, 10)}, true},
      {"equal edges", {QRect(0, 0, 10, 10), QRect(9, 0, 10, 10)}, false},
      {"out of order", {QRect(30, 0, 10, 10), QRect(0, 0, 10, 10)}, true},
      {"centre one pixel off", {QRect(0, 0, 10, 10), QRect(20, 1, 10, 10)}, true},
      {"centre two pixels off", {QRect(0, 0, 10, 10), QRect(20, 2, 10, 10)}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(ryn::qtui::rects_form_single_row_for_probe(c.rects), c.single_row) << c.name;
}

TEST(ProbeJson, PointsRectanglesAndDescriptors) {
  EXPECT_EQ(ryn::qtui::point_json(QPoint(3, -4)), json::array({3, -4}));
  // The last two numbers are width and height, not the far corner: the bottom edge of this
  // rectangle is 2 + 40 - 1 = 41, so a mix-up would show.
  EXPECT_EQ(ryn::qtui::rect_json(QRect(1, 2, 30, 40)), json::array({1, 2, 30, 40}));
  EXPECT_EQ(ryn::qtui::widget_descriptor(nullptr), "");
  QObject plain;
  // Without an object name the descriptor is the class name alone; the "#" appears only once a
  // name is set.
  EXPECT_EQ(ryn::qtui::widget_descriptor(&plain), "QObject");
  plain.setObjectName("named");
  EXPECT_EQ(ryn::qtui::widget_descriptor(&plain), "QObject#named");
}

TEST(MainWindowProbeHooks, HeaderFactsOverAnEmptyListAndWithoutActions) {
  if (!have_application()) GTEST_SKIP() << "needs the Qt application";
  // The default snapshot holds no rows, so the header exists but there is no row whose columns
  // could be measured.
  QtMainWindowPreview window(MainWindowSnapshot{}, {});
  json facts = window.rip_output_header_facts_for_probe();
  for (const char* key : {"keyboard_focusable", "actions_context_menu", "accessible_name", "accessible_description",
                          "header_detail_width", "header_status_width", "title_minimum_width",
                          "effective_title_minimum_width", "header_width", "minimum_required_width",
                          "drag_marker_lightness", "header_columns_non_overlapping", "model_detail_width",
                          "model_status_width"}) {
    EXPECT_TRUE(facts.contains(key)) << key;
  }
  // -1 marks a width that could not be measured, which keeps it apart from a real width of 0.
  for (const char* key : {"row_title_width", "row_detail_width", "row_status_width"}) EXPECT_EQ(facts[key], -1) << key;
  // With no row to compare, the answer is false rather than true by default, so a reader cannot
  // take an empty list for a verified layout.
  EXPECT_EQ(facts["row_columns_non_overlapping"], false);
  EXPECT_EQ(facts["action_count"], 5);

  auto* header = window.findChild<ryn::qtui::RipOutputColumnHeaderLabel*>("queueSummary");
  ASSERT_NE(header, nullptr);
  // actions() returns its list by value, so the loop walks a copy while removeAction() changes the
  // header's own list. Removing an action detaches it from the widget without deleting it.
  for (QAction* action : header->actions()) header->removeAction(action);
  facts = window.rip_output_header_facts_for_probe();
  EXPECT_EQ(facts["action_count"], 0);
  // Over zero actions these three hold vacuously, unlike the row overlap flag above; action_count
  // has to be read with them to know whether anything was examined.
  for (const char* flag : {"all_actions_named", "all_action_texts_nonempty", "all_action_names_unique"}) {
    EXPECT_EQ(facts[flag], true) << flag;
  }
  // Once the action is off the header's list the trigger finds nothing to fire and says so through
  // its return value.
  EXPECT_FALSE(window.trigger_rip_output_header_action_for_probe("ripOutputColumnWidthsReset"));
}

TEST(MainWindowProbeHooks, ResizeZoneCursorFollowsTheLogPanel) {
  if (!have_application()) GTEST_SKIP() << "needs the Qt application";
  QtMainWindowPreview window(ryn::qtui::main_shell_probe_base_snapshot(), {});
  // Size, show and one round of events come first because the splitters get their final geometry
  // from the layout, and the resize zones are located from that geometry.
  window.resize(1200, 800);
  window.show();
  QCoreApplication::processEvents();
  // The two splitters give different cursor numbers, so a hook that confused the directions would
  // fail here.
  EXPECT_EQ(window.splitter_resize_zone_cursor_for_probe(window.horizontal_splitter()), 6);
  EXPECT_EQ(window.splitter_resize_zone_cursor_for_probe(window.vertical_splitter()), 5);
  // Collapsing the log takes away the vertical splitter's resize zone; the events are processed
  // again so that the hook sees the new state, and -1 then means that no resize cursor applies.
  window.set_log_expanded(false);
  QCoreApplication::processEvents();
  EXPECT_EQ(window.splitter_resize_zone_cursor_for_probe(window.vertical_splitter()), -1);
  EXPECT_EQ(window.splitter_resize_zone_cursor_for_probe(nullptr), -1);
}

TEST(MainWindowProbeHooks, NothingUnderAPointOutsideEveryWindow) {
  if (!have_application()) GTEST_SKIP() << "needs the Qt application";
  QtMainWindowPreview window(MainWindowSnapshot{}, {});
  // The coordinates lie far from any window, so the lookup finds no widget. The empty descriptor
  // is the same one widget_descriptor() gives for null.
  const json facts = window.widget_under_point_facts_for_probe(QPoint(-50000, -50000));
  EXPECT_EQ(facts["widget"], "");
  EXPECT_EQ(facts["cursor"], -1);
  for (const char* flag : {"is_splitter_handle", "is_preview_panel", "is_preview_canvas", "is_preview_details",
                           "is_preview_descendant"}) {
    EXPECT_EQ(facts[flag], false) << flag;
  }
  // The rectangle is left out altogether when there is no widget, so a reader has to test for the
  // key before using it. The asked point is echoed in either case.
  EXPECT_FALSE(facts.contains("widget_rect_global"));
  EXPECT_EQ(facts["global"], json::array({-50000, -50000}));
}

TEST(MainWindowProbeHooks, QuantityOutsideTheRangeIsClampedBeforeTheKey) {
  if (!have_application()) GTEST_SKIP() << "needs the Qt application";
  MainWindowSnapshot snapshot = ryn::qtui::main_shell_probe_replacement_snapshot();
  // The starting quantity 5 differs from both expected results, 999 and 1, so each commit is a
  // real change and not a repeat of the present value.
  snapshot.preparation_rows.front().quantity = 5;
  const struct {
    int value;
    // The action carries the value after clamping: 5000 is above the upper limit and is sent as
    // 999, while -3 is below the lower limit and is sent as 1.
    const char* action;
  } cases[] = {{5000, "qty_set:999"}, {-3, "qty_set:1"}};
  for (const auto& c : cases) {
    // The recorder writes into this vector, so it is declared before the window: locals are
    // destroyed in reverse order and the log outlives the window that reports to it.
    std::vector<ryn::qtui::PreparationActionEntry> log;
    QtMainWindowPreview window(snapshot, ryn::qtui::make_preparation_action_recorder(log));
    QCoreApplication::processEvents();
    // Drops whatever was recorded while the window was being built and settled, so the size of 1
    // below counts the commit alone.
    log.clear();
    EXPECT_TRUE(window.commit_preparation_quantity_key_for_probe(c.value, Qt::Key_Return)) << c.value;
    ASSERT_EQ(log.size(), 1u) << c.value;
    EXPECT_EQ(log.front().id, "file:replacement");
    EXPECT_EQ(log.front().action, c.action);
  }
  // Without a quantity spin box nothing is sent.
  std::vector<ryn::qtui::PreparationActionEntry> log;
  QtMainWindowPreview empty(MainWindowSnapshot{}, ryn::qtui::make_preparation_action_recorder(log));
  EXPECT_FALSE(empty.commit_preparation_quantity_key_for_probe(5, Qt::Key_Return));
  EXPECT_TRUE(log.empty());
}

// Every hook over a window whose central widget (all panels, lists, the canvas, the log and the
// top strip) was deleted: the guarded pointers read null and each hook gives its neutral value.
TEST(MainWindowProbeHooks, NeutralValuesOnceTheWidgetsAreGone) {
  if (!have_application()) GTEST_SKIP() << "needs the Qt application";
  // The window is filled, laid out and shown before anything is deleted, so the hooks are tried on
  // widgets that were really in use and not on a window that never had them.
  QtMainWindowPreview window(ryn::qtui::main_shell_probe_base_snapshot(), {});
  window.resize(1200, 800);
  window.show();
  QCoreApplication::processEvents();
  // Deleting the central widget also deletes its child widgets, while the window object itself
  // stays alive and can still be asked. From here on, a hook that used a stale pointer would touch
  // freed memory.
  delete window.centralWidget();
  QCoreApplication::processEvents();

  // Group A.
  EXPECT_EQ(window.preview_vertical_padding_for_probe(), -1);
  EXPECT_FALSE(window.preview_fit_mode_for_probe());
  EXPECT_TRUE(window.preview_sheet_content_clip_for_probe().is_null());
  EXPECT_EQ(window.preparation_title_for_probe(), "");
  EXPECT_EQ(window.rip_output_row_count_for_probe(), 0);
  EXPECT_FALSE(window.update_indicator_visible_for_probe());
  EXPECT_EQ(window.update_indicator_text_for_probe(), "");
  EXPECT_EQ(window.update_indicator_phase_for_probe(), "");
  EXPECT_FALSE(window.update_indicator_left_of_primary_action_for_probe());
  EXPECT_FALSE(window.click_update_indicator_for_probe());
  // An accessibility report with no widget is an empty object here, whereas the log toggle below
  // gives a null value; readers have to allow for both forms.
  EXPECT_EQ(window.preview_canvas_accessibility_for_probe(), json::object());
  EXPECT_EQ(window.primary_workflow_accessibility_for_probe(),
            json({{"preparation", json::object()}, {"rip_output", json::object()}, {"log", json::object()}}));
  EXPECT_TRUE(window.log_toggle_accessibility_for_probe().is_null());
  EXPECT_FALSE(ryn::qtui::log_focus_moves_for_probe(&window, false));
  // These two return nothing, so the test is simply that the calls come back although the canvas
  // is gone. The width setters further down are checked the same way.
  window.reset_preview_view_for_probe();
  window.zoom_preview_in_for_probe();
  EXPECT_EQ(window.preparation_ctrl_add_selected_count_for_probe(), 0);
  EXPECT_FALSE(window.preparation_drag_unselected_source_keeps_selection_for_probe());
  EXPECT_EQ(window.hand_off_selected_preparation_items(), 0);
  window.set_direct_print_summary_width_for_probe(900);
  EXPECT_FALSE(window.trigger_direct_print_summary_action_for_probe("ripOutputColumnWidthsReset"));
  const json dp = window.direct_print_state_for_probe();
  // The report keeps its full set of keys without widgets, so a reader can look up any of them and
  // gets a neutral value, not a missing entry.
  EXPECT_EQ(dp.size(), 26u);
  for (const char* flag : {"panel_visible", "toolbar_visible", "toolbar_centered", "queue_reorder_in_header",
                           "toolbar_contains_queue_reorder"}) {
    EXPECT_EQ(dp[flag], false) << flag;
  }
  EXPECT_EQ(dp["primary_action"], json({{"text", ""}, {"enabled", false}, {"is_connect", false}, {"is_print", false}}));
  EXPECT_EQ(dp["preview_progress"], json({{"visible", false}, {"fraction", 0.0}, {"bottom_to_top", false}}));
  EXPECT_EQ(dp["print_region_handles"]["count"], 0);
  // The neutral bottom fraction is 1.0, not 0.0 like most fractions and distances here, so code
  // reading it must not treat zero as the general "absent" value.
  EXPECT_EQ(dp["print_region_handles"]["bottom_fraction"], 1.0);
  EXPECT_EQ(dp["print_region_handles"]["edge_snap_distance_px"], 0.0);
  EXPECT_EQ(dp["print_region_handles"]["top_trim"], "");
  EXPECT_EQ(dp["status"], json({{"text", ""}, {"tooltip", ""}, {"process_interlock", false}, {"visible", false}}));
  EXPECT_EQ(dp["queue_columns"]["header_width"], 0);
  EXPECT_EQ(dp["queue_columns"]["drag_marker_lightness"], -1);
  EXPECT_EQ(dp["queue_columns"]["visible_drag_markers"], 0);
  EXPECT_EQ(dp["selected_queue_row"]["row_height"], 0);
  EXPECT_EQ(dp["context_actions"], json::array());
  EXPECT_EQ(dp["direct_queue_count"], 0);
  EXPECT_EQ(dp["buttons"].size(), 16u);
  // The button entries also stay present by name; each falls back to empty text, disabled, and -1
  // for a lightness that cannot be measured.
  for (const auto& [name, button] : dp["buttons"].items()) {
    EXPECT_EQ(button["text"], "") << name;
    EXPECT_EQ(button["icon_lightness"], -1) << name;
    EXPECT_EQ(button["enabled"], false) << name;
  }

  // Group B.
  EXPECT_FALSE(window.preparation_list_keyboard_focusable_for_probe());
  EXPECT_FALSE(window.preparation_selection_rect_visible_for_probe());
  window.clear_preparation_current_for_probe();
  EXPECT_TRUE(window.preparation_accessible_action_names_for_probe().empty());
  EXPECT_FALSE(window.trigger_preparation_accessible_press_for_probe());
  EXPECT_FALSE(window.send_preparation_key_for_probe(Qt::Key_Return, Qt::NoModifier));
  // The same hook returns true in the quantity test above; here the spin box it would type into no
  // longer exists, so it refuses.
  EXPECT_FALSE(window.commit_preparation_quantity_key_for_probe(3, Qt::Key_Return));
  EXPECT_FALSE(window.preparation_card_gesture_restores_selection_rect_for_probe());
  EXPECT_FALSE(window.preparation_context_menu_cancels_view_gesture_for_probe());
  EXPECT_EQ(window.send_button_text_for_probe(), "");
  EXPECT_FALSE(window.send_button_enabled_for_probe());
  EXPECT_FALSE(window.rip_output_list_keyboard_focusable_for_probe());
  EXPECT_EQ(window.rip_output_context_target_id_for_probe(), "");
  EXPECT_FALSE(window.send_rip_output_key_for_probe(Qt::Key_Delete, Qt::NoModifier));
  EXPECT_EQ(window.rip_output_visible_selected_count_for_probe(), 0);
  EXPECT_TRUE(window.rip_output_row_ids_for_probe().empty());
  EXPECT_TRUE(window.sendable_selected_rip_output_ids_for_probe().empty());
  window.set_rip_output_header_width_for_probe(800);
  EXPECT_FALSE(window.trigger_rip_output_header_action_for_probe("ripOutputColumnWidthsReset"));
  const json header = window.rip_output_header_facts_for_probe();
  EXPECT_EQ(header["header_detail_width"], -1);
  EXPECT_EQ(header["drag_marker_lightness"], -1);
  // The header label went with the central widget, so the action count drops to 0 and the measured
  // facts turn to -1, instead of the hook failing.
  EXPECT_EQ(header["action_count"], 0);
  EXPECT_EQ(window.preview_zoom_for_probe(), 0.0);
  EXPECT_FALSE(window.preview_wheel_over_details_zooms_for_probe());
  EXPECT_EQ(window.preview_details_text_for_probe(), "");
  EXPECT_EQ(window.preview_panel_cursor_for_probe(), -1);
  EXPECT_EQ(window.preview_canvas_cursor_for_probe(), -1);
  EXPECT_EQ(window.preview_details_cursor_for_probe(), -1);
  EXPECT_TRUE(window.preview_canvas_center_widget_for_probe().is_null());
  EXPECT_TRUE(window.preview_panel_center_widget_for_probe().is_null());
  EXPECT_EQ(window.preview_splitter_handles_for_probe(), json::array());
  EXPECT_EQ(window.preview_overlay_visible_count_for_probe(), 0);
  EXPECT_EQ(window.preview_overlay_button_rects_for_probe(), json::array());
  EXPECT_EQ(window.preview_overlay_tab_order_for_probe()["matches_visual"], false);
  EXPECT_FALSE(window.preview_overlay_single_row_for_probe());
  EXPECT_EQ(window.preview_stack_min_width_for_probe(), -1);
  EXPECT_EQ(window.preview_overlay_shell_width_for_probe(), -1);
  EXPECT_EQ(window.horizontal_splitter_cursor_for_probe(), -1);
  EXPECT_EQ(window.vertical_splitter_cursor_for_probe(), -1);
  EXPECT_EQ(window.horizontal_splitter_handle_width_for_probe(), -1);
  EXPECT_EQ(window.vertical_splitter_handle_width_for_probe(), -1);
  EXPECT_FALSE(window.vertical_splitter_handle_enabled_for_probe());
  // A splitter that is gone gets the same -1 as the null splitter passed in the resize zone test.
  EXPECT_EQ(window.splitter_resize_zone_cursor_for_probe(window.horizontal_splitter()), -1);
  // The window survived, so it can still map its own middle, (600, 400) of 1200 by 800, to the
  // screen. Whatever the lookup finds there, a missing canvas or panel must not count as a match.
  const json under = window.widget_under_point_facts_for_probe(window.mapToGlobal(QPoint(600, 400)));
  EXPECT_EQ(under["is_preview_canvas"], false);
  EXPECT_EQ(under["is_preview_panel"], false);
}

TEST(MainWindowProbeHooks, SummaryActionTriggerSkipsDisabledNamesakes) {
  if (!have_application()) GTEST_SKIP() << "needs the Qt application";
  QtMainWindowPreview window(MainWindowSnapshot{}, {});
  auto* header = window.findChild<QLabel*>("directPrintSummary");
  ASSERT_NE(header, nullptr);
  // Found as a child object of the label, so this is the header's own action; it is enabled
  // explicitly because the trigger passes over disabled actions.
  QAction* real = header->findChild<QAction*>("ripOutputDetailColumnIncrease");
  ASSERT_NE(real, nullptr);
  real->setEnabled(true);
  int fired = 0;
  QObject::connect(real, &QAction::triggered, [&fired] { ++fired; });
  // The decoy has no parent, so it can be reached only through the label's action list and not
  // through a search of its children.
  QAction decoy("decoy");
  decoy.setObjectName("ripOutputDetailColumnIncrease");
  decoy.setEnabled(false);
  // Inserting it in front makes the disabled namesake the first match. A trigger that stopped at
  // the first equal name would fire nothing, so success proves that the search goes on.
  header->insertAction(header->actions().value(0), &decoy);
  EXPECT_TRUE(window.trigger_direct_print_summary_action_for_probe("ripOutputDetailColumnIncrease"));
  EXPECT_EQ(fired, 1);
  // With both namesakes disabled no candidate is left. The call returns false and the counter
  // stays at 1.
  real->setEnabled(false);
  EXPECT_FALSE(window.trigger_direct_print_summary_action_for_probe("ripOutputDetailColumnIncrease"));
  EXPECT_FALSE(window.trigger_direct_print_summary_action_for_probe("noSuchAction"));
  EXPECT_EQ(fired, 1);
  // The decoy is declared after the window and so is destroyed before it; detaching it here leaves
  // the label with its own actions only.
  header->removeAction(&decoy);
}

TEST(ProbeButtonState, IconLightnessOfTheOpaquePixels) {
  if (!have_application()) GTEST_SKIP() << "needs the Qt application";
  const auto filled = [](QColor colour) {
    QPixmap pixmap(16, 16);
    pixmap.fill(colour);
    return QIcon(pixmap);
  };
  const struct {
    const char* name;
    QIcon icon;
    bool present;
    // -1 stands for "no visible pixel", either because there is no icon or because each pixel is
    // transparent. White at alpha 40 still gives 255, so partial transparency neither excludes a
    // pixel nor darkens it; grey 0x80 gives 128.
    int lightness;
  } cases[] = {
      {"no icon", QIcon(), false, -1},
      {"fully transparent", filled(Qt::transparent), true, -1},
      {"grey", filled(QColor(0x80, 0x80, 0x80)), true, 128},
      {"half transparent white", filled(QColor(255, 255, 255, 40)), true, 255},
  };
  for (const auto& c : cases) {
    QToolButton button;
    button.setIcon(c.icon);
    button.setToolButtonStyle(Qt::ToolButtonIconOnly);
    const json facts = ryn::qtui::button_state_for_probe(&button);
    EXPECT_EQ(facts["icon_present"], c.present) << c.name;
    EXPECT_EQ(facts["icon_lightness"], c.lightness) << c.name;
    // This holds even for the button without an icon: the flag follows the tool button style, not
    // the presence of an icon. A QPushButton has no such style and reports false.
    EXPECT_EQ(facts["icon_only"], true) << c.name;
  }
  QPushButton push("Text");
  EXPECT_EQ(ryn::qtui::button_state_for_probe(&push)["icon_only"], false);
  const json none = ryn::qtui::button_state_for_probe(nullptr);
  // A null button still gives a complete object of eight keys with neutral values, so callers need
  // no special case.
  EXPECT_EQ(none.size(), 8u);
  EXPECT_EQ(none["disabled_icon_lightness"], -1);
  EXPECT_EQ(none["text"], "");
}

TEST(MenuContractCounter, CountsRolesAndPlatformShortcuts) {
  int about = 0, preferences = 0, quit = 0;
  bool quit_key = false, preferences_key = false, minimize_key = false;
  // The counter reports through references to these six locals, which is why the test reads them
  // directly after each visit. They have to outlive the counter.
  ryn::qtui::MenuContractCounter counter(about, preferences, quit, quit_key, preferences_key, minimize_key);
  counter.visit_action(nullptr);
  QAction plain("Plain");
  // Set explicitly because a new QAction defaults to a role guessed from its text. With NoRole and
  // a shortcut that is not looked for, this action must leave all six results unchanged.
  plain.setMenuRole(QAction::NoRole);
  plain.setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
  counter.visit_action(&plain);
  EXPECT_TRUE(about == 0 && preferences == 0 && quit == 0 && !quit_key && !preferences_key && !minimize_key);
  QAction about_action("About");
  about_action.setMenuRole(QAction::AboutRole);
  QAction quit_action("Quit");
  quit_action.setMenuRole(QAction::QuitRole);
  QAction minimize("Minimize");
  minimize.setMenuRole(QAction::NoRole);
  // Ctrl+M is second in the list, behind Ctrl+N, so the flag is set only if all shortcuts of an
  // action are examined and not just the primary one.
  minimize.setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_N), QKeySequence(Qt::CTRL | Qt::Key_M)});
  // The quit action is passed twice on purpose: visits are counted, not distinct actions, so quit
  // becomes 2.
  for (const QAction* action : {&about_action, &quit_action, &quit_action, &minimize}) counter.visit_action(action);
  EXPECT_EQ(about, 1);
  EXPECT_EQ(quit, 2);
  EXPECT_EQ(preferences, 0);
  EXPECT_TRUE(minimize_key);
  // Flags are only ever set.
  counter.visit_action(&plain);
  EXPECT_TRUE(minimize_key);
}

TEST(MainShellProbe, MenuBarIsDrawnInsideTheWindow) {
  if (!have_application()) GTEST_SKIP() << "needs the Qt application";
  const json r = json::parse(ryn::qtui::ProbeQtMainWindowPreviewJson());
  EXPECT_EQ(r["native_menu_bar"], false);
  EXPECT_EQ(r["settings_menu_has_filename_copies"], true);
  EXPECT_EQ(r["platform_menu_contract_ok"], true);
  EXPECT_EQ(r["settings_menu_is_top_level"], true);
  // There is no top-level Window menu in this setting, and platform_menu_contract_ok is
  // nevertheless true, so the contract does not demand one here.
  EXPECT_EQ(r["window_menu_is_top_level"], false);
  EXPECT_EQ(r["file_has_exit_action"], true);
  EXPECT_EQ(r["help_has_about_action"], true);
  EXPECT_EQ(r["log_read_only"], true);
}

}  // namespace
