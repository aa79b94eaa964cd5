// The draft tone graphs: the plotting frame, what a grab holds before and after a measurement,
// the hover rule and read-outs, and the zoom window.

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QMouseEvent>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <string>

#include "linearization_test_support.h"
#include "qt_test_app.h"
#include "support/argyll_wedges.h"
#include "ui/linearization/draft_linearization_dialog.h"
#include "ui/linearization/tone_graph.h"

namespace ryn {
namespace {

using lin_test::child;
using Kind = DraftLinearizationGraphKind;

void move_pointer(QWidget* widget, double x, double y = 100.0) {
  QMouseEvent move(QEvent::MouseMove, QPointF(x, y), widget->mapToGlobal(QPointF(x, y)), Qt::NoButton,
                   Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(widget, &move);
}

void leave(QWidget* widget) {
  QEvent event(QEvent::Leave);
  QApplication::sendEvent(widget, &event);
}

TEST(ToneGraphFrame, GeometryAndMapping) {
  const ToneGraphGeometry g = tone_graph_geometry(QRect(0, 0, 440, 245));
  // QRect(0, 0, 440, 245) ends at pixel 439, 244. Insets of 42 left, 14 top, 14 right and 32
  // bottom plus the half-pixel shift give a plot 383 wide and 198 high, so 50 % maps to 42.5 +
  // 191.5 = 234.
  EXPECT_EQ(g.plot, QRectF(QPointF(42.5, 14.5), QPointF(425.5, 212.5)));
  EXPECT_DOUBLE_EQ(tone_graph_x(g.plot, 50.0), 234.0);
  EXPECT_DOUBLE_EQ(tone_graph_y(g.plot, 50.0), 113.5);
  // Percentages are clamped to 0..100 before mapping: -5 lands on the left edge, and 120 on the
  // top edge because y grows downwards.
  EXPECT_DOUBLE_EQ(tone_graph_x(g.plot, -5.0), 42.5);
  EXPECT_DOUBLE_EQ(tone_graph_y(g.plot, 120.0), 14.5);
  // Too small for the inset: the outer rectangle moved in by 4.
  const ToneGraphGeometry small = tone_graph_geometry(QRect(0, 0, 50, 300));
  EXPECT_EQ(small.plot, QRectF(QPointF(4.5, 4.5), QPointF(45.5, 295.5)));
  EXPECT_EQ(ink_channel_display_color(0), QColor("#00BEFF"));
  // Valid channel indices end at 19, so 20 checks the grey fallback.
  EXPECT_EQ(ink_channel_display_color(20), QColor(180, 180, 180));
}

TEST(DraftGraphWidget, PointerPercentAndTheSmallMoveRule) {
  DraftLinearizationData data;
  int calls = 0;
  DraftGraphWidget graph(Kind::AfterDraftLimitGamma, &data, [&] { ++calls; }, UiLanguage::English);
  graph.resize(440, 245);
  // x = 5 lies left of the plot and still counts as hovering; the percentage is clamped to 0
  // instead of the move being ignored.
  move_pointer(&graph, 5.0);
  EXPECT_TRUE(graph.hovering());
  EXPECT_EQ(graph.hover_percent(), 0.0f);
  EXPECT_EQ(calls, 1);
  move_pointer(&graph, 439.0);
  EXPECT_EQ(graph.hover_percent(), 100.0f);
  EXPECT_EQ(calls, 2);
  move_pointer(&graph, 234.0);  // 50 %
  EXPECT_EQ(calls, 3);
  // 0.1 % of the 383-pixel plot is 0.383 pixels: a smaller move only follows the pointer.
  move_pointer(&graph, 234.3);
  EXPECT_EQ(calls, 3);
  // 0.3 / 383 * 100 is about 0.078 %, below the 0.1 % step, so the stored percentage moves while
  // the callback count stays at 3.
  EXPECT_NEAR(graph.hover_percent(), 50.0f + 0.3f * 100.0f / 383.0f, 1e-4);
  leave(&graph);
  EXPECT_FALSE(graph.hovering());
  // Leaving also runs the callback, which gives the owner its chance to put the summary back.
  EXPECT_EQ(calls, 4);
}

class DraftGraphs : public ::testing::Test {
 protected:
  lin_test::ScopedSettingsStore store;
  qelvo_test::TempDir dir{"qelvo_draft_graphs"};
  RipSettings settings;
};

TEST_F(DraftGraphs, CurvesHoverReadOutsAndZoom) {
  QELVO_REQUIRE_WEDGE_TOOLS();
  const std::string wedges = qelvo_test::make_argyll_wedges(dir.path().string());
  DraftLinearizationPanel panel(settings, UiLanguage::English, std::nullopt);
  panel.resize(1200, 900);
  panel.show();
  auto* measured = child<DraftGraphWidget>(&panel, "draftMeasuredGraph");
  auto* predicted = child<DraftGraphWidget>(&panel, "draftPredictedGraph");
  const QColor cyan("#00BEFF"), magenta("#FF3CA0");
  // The baseline count is zero, so cyan found after the load can only come from a drawn curve.
  EXPECT_EQ(lin_test::count_color(measured->grab().toImage(), cyan), 0);

  panel.load_measurement(QString::fromStdString(wedges));
  for (DraftGraphWidget* graph : {measured, predicted}) {
    const QImage image = graph->grab().toImage();
    qelvo_test::save_grab_for_review(image, graph == measured ? "draft_measured" : "draft_predicted");
    EXPECT_GT(lin_test::count_color(image, cyan), 20);
    EXPECT_GT(lin_test::count_color(image, magenta), 20);
  }
  child<QCheckBox>(&panel, "draftShow_0")->setChecked(false);
  for (DraftGraphWidget* graph : {measured, predicted}) {
    const QImage image = graph->grab().toImage();
    EXPECT_EQ(lin_test::count_color(image, cyan), 0);
    EXPECT_GT(lin_test::count_color(image, magenta), 20);
  }

  auto* status = child<QLabel>(&panel, "draftStatus");
  // Hovering overwrites this label, so the summary is kept now for comparison after each leave.
  const QString summary = status->text();
  for (DraftGraphWidget* graph : {measured, predicted}) {
    SCOPED_TRACE(graph->objectName().toStdString());
    move_pointer(graph, 234.0);
    // The layout decides the graph width here, so x = 234 need not mean 50 %. The expected text is
    // built from the percentage the graph itself reports.
    const std::string expected = draft_graph_hover_text(&panel.data(), graph->kind(), graph->hover_percent());
    EXPECT_EQ(status->text().toStdString(), expected);
    // The search starts after the heading so that its words cannot match a channel entry. A text
    // without "%:" would make substr throw.
    const std::string channels = expected.substr(expected.find("%:"));
    EXPECT_EQ(channels.find("C L*"), std::string::npos);  // C is hidden
    if (graph == predicted) {
      EXPECT_TRUE(QString::fromStdString(expected).contains(QRegularExpression(" ink=[0-9]+\\.[0-9]%$")));
    } else {
      EXPECT_EQ(channels.find("ink="), std::string::npos);
    }
    leave(graph);
    EXPECT_EQ(status->text(), summary);
  }

  std::string zoom_title, zoom_readout, zoom_expected;
  // The answer is armed first because open_zoom blocks until the dialog closes. The results go
  // into outer strings, which are compared once the dialog has ended.
  qelvo_test::answer_modal([&](QWidget* w) {
    auto* zoom = qobject_cast<QDialog*>(w);
    ASSERT_NE(zoom, nullptr);
    zoom_title = zoom->windowTitle().toStdString();
    auto* graph = child<DraftGraphWidget>(zoom, "draftZoomGraph");
    move_pointer(graph, 300.0);
    zoom_readout = child<QLabel>(zoom, "draftZoomReadout")->text().toStdString();
    zoom_expected = draft_graph_hover_text(&panel.data(), Kind::AfterDraftLimitGamma, graph->hover_percent());
    zoom->reject();
  });
  panel.open_zoom(Kind::AfterDraftLimitGamma);
  EXPECT_EQ(zoom_title, "Draft Linearization - After Draft Limit/Gamma");
  EXPECT_EQ(zoom_readout, zoom_expected);
  // Hovering inside the zoom window must not write to the panel's own status line.
  EXPECT_EQ(status->text(), summary);

  // The dialog wants a mutable pointer while the panel hands out const data. It points at the
  // panel's live model, so the panel has to outlive it. With no pointer over the graph its
  // read-out is the summary.
  DraftGraphZoomDialog measured_zoom(const_cast<DraftLinearizationData*>(&panel.data()),
                                     Kind::MeasurementFileResponse, UiLanguage::English);
  EXPECT_EQ(measured_zoom.windowTitle(), "Draft Linearization - Measurement File Response");
  EXPECT_EQ(child<QLabel>(&measured_zoom, "draftZoomReadout")->text(), summary);
}

}  // namespace
}  // namespace ryn
