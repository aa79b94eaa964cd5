#include <QAction>
#include <QApplication>
#include <QCoreApplication>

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

bool have_application() { return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr; }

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
  EXPECT_EQ(ryn::qtui::rect_json(QRect(1, 2, 30, 40)), json::array({1, 2, 30, 40}));
  EXPECT_EQ(ryn::qtui::widget_descriptor(nullptr), "");
  QObject plain;
  EXPECT_EQ(ryn::qtui::widget_descriptor(&plain), "QObject");
  plain.setObjectName("named");
  EXPECT_EQ(ryn::qtui::widget_descriptor(&plain), "QObject#named");
}

TEST(MainWindowProbeHooks, HeaderFactsOverAnEmptyListAndWithoutActions) {
  if (!have_application()) GTEST_SKIP() << "needs the Qt application";
  QtMainWindowPreview window(MainWindowSnapshot{}, {});
  json facts = window.rip_output_header_facts_for_probe();
  for (const char* key : {"keyboard_focusable", "actions_context_menu", "accessible_name", "accessible_description",
                          "header_detail_width", "header_status_width", "title_minimum_width",
                          "effective_title_minimum_width", "header_width", "minimum_required_width",
                          "drag_marker_lightness", "header_columns_non_overlapping", "model_detail_width",
                          "model_status_width"}) {
    EXPECT_TRUE(facts.contains(key)) << key;
  }
  for (const char* key : {"row_title_width", "row_detail_width", "row_status_width"}) EXPECT_EQ(facts[key], -1) << key;
  EXPECT_EQ(facts["row_columns_non_overlapping"], false);
  EXPECT_EQ(facts["action_count"], 5);

  auto* header = window.findChild<ryn::qtui::RipOutputColumnHeaderLabel*>("queueSummary");
  ASSERT_NE(header, nullptr);
  for (QAction* action : header->actions()) header->removeAction(action);
  facts = window.rip_output_header_facts_for_probe();
  EXPECT_EQ(facts["action_count"], 0);
  for (const char* flag : {"all_actions_named", "all_action_texts_nonempty", "all_action_names_unique"}) {
    EXPECT_EQ(facts[flag], true) << flag;
  }
  EXPECT_FALSE(window.trigger_rip_output_header_action_for_probe("ripOutputColumnWidthsReset"));
}

TEST(MainWindowProbeHooks, ResizeZoneCursorFollowsTheLogPanel) {
  if (!have_application()) GTEST_SKIP() << "needs the Qt application";
  QtMainWindowPreview window(ryn::qtui::main_shell_probe_base_snapshot(), {});
  window.resize(1200, 800);
  window.show();
  QCoreApplication::processEvents();
  EXPECT_EQ(window.splitter_resize_zone_cursor_for_probe(window.horizontal_splitter()), 6);
  EXPECT_EQ(window.splitter_resize_zone_cursor_for_probe(window.vertical_splitter()), 5);
  window.set_log_expanded(false);
  QCoreApplication::processEvents();
  EXPECT_EQ(window.splitter_resize_zone_cursor_for_probe(window.vertical_splitter()), -1);
  EXPECT_EQ(window.splitter_resize_zone_cursor_for_probe(nullptr), -1);
}

TEST(MainWindowProbeHooks, NothingUnderAPointOutsideEveryWindow) {
  if (!have_application()) GTEST_SKIP() << "needs the Qt application";
  QtMainWindowPreview window(MainWindowSnapshot{}, {});
  const json facts = window.widget_under_point_facts_for_probe(QPoint(-50000, -50000));
  EXPECT_EQ(facts["widget"], "");
  EXPECT_EQ(facts["cursor"], -1);
  for (const char* flag : {"is_splitter_handle", "is_preview_panel", "is_preview_canvas", "is_preview_details",
                           "is_preview_descendant"}) {
    EXPECT_EQ(facts[flag], false) << flag;
  }
  EXPECT_FALSE(facts.contains("widget_rect_global"));
  EXPECT_EQ(facts["global"], json::array({-50000, -50000}));
}

TEST(MainWindowProbeHooks, QuantityOutsideTheRangeIsClampedBeforeTheKey) {
  if (!have_application()) GTEST_SKIP() << "needs the Qt application";
  MainWindowSnapshot snapshot = ryn::qtui::main_shell_probe_replacement_snapshot();
  snapshot.preparation_rows.front().quantity = 5;
  const struct {
    int value;
    const char* action;
  } cases[] = {{5000, "qty_set:999"}, {-3, "qty_set:1"}};
  for (const auto& c : cases) {
    std::vector<ryn::qtui::PreparationActionEntry> log;
    QtMainWindowPreview window(snapshot, ryn::qtui::make_preparation_action_recorder(log));
    QCoreApplication::processEvents();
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

TEST(MenuContractCounter, CountsRolesAndPlatformShortcuts) {
  int about = 0, preferences = 0, quit = 0;
  bool quit_key = false, preferences_key = false, minimize_key = false;
  ryn::qtui::MenuContractCounter counter(about, preferences, quit, quit_key, preferences_key, minimize_key);
  counter.visit_action(nullptr);
  QAction plain("Plain");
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
  minimize.setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_N), QKeySequence(Qt::CTRL | Qt::Key_M)});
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
  EXPECT_EQ(r["window_menu_is_top_level"], false);
  EXPECT_EQ(r["file_has_exit_action"], true);
  EXPECT_EQ(r["help_has_about_action"], true);
  EXPECT_EQ(r["log_read_only"], true);
}

}  // namespace
