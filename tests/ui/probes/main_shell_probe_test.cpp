#include "ui/probes/main_shell_probe.h"

#include <QApplication>
#include <QPalette>
#include <QWidget>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <string>

#include "ui/mainwindow/preview_cache_stats.h"
#include "ui/mainwindow/preview_canvas.h"

namespace {

using nlohmann::json;
using ryn::qtui::PreviewCanvas;
using ryn::qtui::PreviewSheet;

bool have_application() { return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr; }

TEST(ProbeRuntimeService, CountsDispatchesAndSnapshots) {
  auto service = std::make_shared<ryn::qtui::ProbeRuntimeService>(ryn::qtui::main_shell_probe_base_snapshot());
  ryn::qtui::MainWindowCommandRequest request;
  request.command = ryn::qtui::MainWindowCommand::about;
  request.ids = {"file:1", "file:2"};
  const auto availability = service->availability(request);
  EXPECT_TRUE(availability.visible && availability.enabled && availability.reason.empty());
  const ryn::qtui::CommandResult result = service->execute(request, {});
  EXPECT_EQ(result.status, 0);
  EXPECT_TRUE(result.code.empty() && result.message.empty());
  EXPECT_EQ(service->dispatch_count, 1);
  EXPECT_EQ(service->last_command, "about");
  EXPECT_EQ(service->last_id_count, 2u);
  EXPECT_EQ(service->last_first_id, "file:1");
  request.ids.clear();
  service->dispatch(request, 0);
  EXPECT_EQ(service->dispatch_count, 2);
  EXPECT_EQ(service->last_first_id, "");
  EXPECT_EQ(service->snapshot().update_phase, "blue");
  EXPECT_EQ(service->snapshot_count, 1);
  EXPECT_EQ(service->language(), ryn::UiLanguage::English);
}

TEST(MainShellProbe, FirstStagesReportWithoutClaimingAPass) {
  if (!have_application()) GTEST_SKIP() << "needs the Qt application";
  const std::string text = ryn::qtui::ProbeQtMainWindowPreviewJson();
  // UTF-8 as it is, not escaped.
  EXPECT_NE(text.find("Update \xC2\xB7 24h 00m"), std::string::npos);
  const json r = json::parse(text);
  EXPECT_EQ(r["ok"], false);
  EXPECT_EQ(r["details"], "Qt main shell structure or callback seam is incomplete");
  EXPECT_EQ(r["generated_at_utc"].get<std::string>().back(), 'Z');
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
  EXPECT_EQ(r["update_indicator_command_count"], 1);
  EXPECT_EQ(r["horizontal_splitter_widgets"], 3);
  EXPECT_EQ(r["vertical_splitter_widgets"], 2);
  EXPECT_EQ(r["horizontal_splitter_actual_sizes"].size(), 3u);
  EXPECT_EQ(r["preparation_first_id_initial"], "nests");
  EXPECT_EQ(r["queue_columns"], 0);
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
  EXPECT_NE(areas["preparation"]["accessible_name"], areas["rip_output"]["accessible_name"]);
  EXPECT_EQ(r["log_tab_focus_advances"], true);
  EXPECT_EQ(r["log_backtab_focus_retreats"], true);
  const json& toggle = r["log_toggle_accessibility_initial"];
  EXPECT_TRUE(toggle["checkable"] == true && toggle["checked"] == true && toggle["expanded"] == true);
  EXPECT_GE(r["preparation_ctrl_add_selected_count"].get<int>(), 2);
  EXPECT_EQ(r["preparation_drag_unselected_source_keeps_selection"], true);
  EXPECT_EQ(r["preparation_title_after_snapshot"], "FILES (1)  |  NESTS (0)");
  EXPECT_EQ(r["preparation_selected_after_snapshot"], "file:replacement");
  EXPECT_NE(r["primary_workflow_accessibility_after_snapshot"]["preparation"]["accessible_description"],
            areas["preparation"]["accessible_description"]);
  const std::string content = r["preview_canvas_accessibility_content"]["accessible_description"];
  const std::string busy = r["preview_canvas_accessibility_busy"]["accessible_description"];
  EXPECT_NE(busy, content);
  EXPECT_NE(busy.find("Accessibility preview busy"), std::string::npos);
  EXPECT_EQ(r["preview_canvas_accessibility_after_busy"]["accessible_description"], content);
  EXPECT_EQ(r["preview_sheet_content_clip"]["clipped"], true);
  EXPECT_EQ(r["preview_sheet_content_clip"]["outside_probe_pixels"], 0);
  EXPECT_EQ(r["preview_fit_before_ready_output_selection"], false);
}

PreviewSheet sheet(double width_in, double height_in) {
  PreviewSheet s;
  s.id = "clip";
  s.width_in = width_in;
  s.height_in = height_in;
  return s;
}

// A red child painted over the canvas: the rendering takes children along.
QWidget* red_patch(PreviewCanvas& canvas, const QRect& where) {
  auto* patch = new QWidget(&canvas);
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
    EXPECT_GT(r["inside_probe_pixels"].get<int>(), 0) << c.what;
    EXPECT_EQ(r["outside_probe_pixels"].get<int>() > 0, c.outside) << c.what;
  }
  // A 23 in sheet spans the canvas to its right border: the outside band is empty.
  PreviewCanvas full;
  full.resize(520, 360);
  full.set_preview("", {sheet(23.0, 7.0)}, "k");
  red_patch(full, QRect(0, 0, 520, 360));
  const json r = ryn::qtui::probe_preview_sheet_content_clip(full);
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
  EXPECT_EQ(ryn::qtui::preview_vertical_padding(canvas), (1000 - 14 - 2 * 420) / 2);
  PreviewCanvas empty;
  empty.resize(420, 400);
  EXPECT_EQ(ryn::qtui::preview_vertical_padding(empty), 0);
}

}  // namespace
