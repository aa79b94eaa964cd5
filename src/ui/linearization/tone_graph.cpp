/*
 * Lays out and draws the fixed frame of a tone graph and tracks the pointer as a percentage along
 * its horizontal axis. The frame takes a computed geometry, and the hover widget computes the same
 * geometry from its own rectangle, so drawn positions and pointer readings agree as long as both
 * start from the same rectangle. Moving sets the hover state and leaving clears it; a repaint is
 * requested before the optional callback runs.
 */
#include "ui/linearization/tone_graph.h"

#include <QFont>
#include <QMouseEvent>
#include <QPainter>
#include <QPen>
#include <QWidget>

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

namespace ryn {

namespace {

constexpr std::array<QRgb, 20> kChannelColors = {
    0x00BEFF, 0xFF3CA0, 0xD2B40A, 0xBEBEBE, 0xFFFFFF, 0xFF9128, 0x4BD26E,
    0x5087FF, 0xFF554B, 0x6EE6FF, 0xFF87D2, 0xA573FF, 0xFFAA00, 0x78FF50,
    0xE6F528, 0xFF465A, 0x28FFDC, 0xFF50FF, 0x7D5FFF, 0xBE55FF};

constexpr std::array<int, 5> kGridPercents = {0, 25, 50, 75, 100};

}  // namespace

ToneGraphGeometry tone_graph_geometry(const QRect& widget_rect) {
  ToneGraphGeometry g;
  // The half-pixel inset centres one-pixel lines on pixels. A 400 by 300 widget at the origin
  // gives an outer width of 399 and a plot from x 42.5 to 385.5 and y 14.5 to 267.5; the wider
  // left and bottom margins hold the labels.
  g.outer = QRectF(widget_rect).adjusted(0.5, 0.5, -0.5, -0.5);
  g.plot = g.outer.adjusted(42.0, 14.0, -14.0, -32.0);
  // A widget too small for the inset keeps a plot a little inside its edge.
  if (g.plot.width() < 1.0 || g.plot.height() < 1.0) g.plot = g.outer.adjusted(4.0, 4.0, -4.0, -4.0);
  return g;
}

double tone_graph_x(const QRectF& plot, double percent) {
  const double p = std::clamp(percent, 0.0, 100.0);
  return plot.left() + plot.width() * p / 100.0;
}

double tone_graph_y(const QRectF& plot, double percent) {
  const double p = std::clamp(percent, 0.0, 100.0);
  // Screen y grows downwards, so the value is subtracted from the bottom: with a plot bottom of
  // 267.5 and height of 253, 25 percent lands at 204.25.
  return plot.bottom() - plot.height() * p / 100.0;
}

QColor ink_channel_display_color(int channel) {
  if (channel < 0 || channel >= static_cast<int>(kChannelColors.size())) return QColor(180, 180, 180);
  // The table entries have no alpha byte; this QColor constructor ignores alpha and makes the
  // colour opaque.
  return QColor(kChannelColors[static_cast<std::size_t>(channel)]);
}

void draw_tone_graph_frame(QWidget* /*widget*/, QPainter& painter, const ToneGraphGeometry& geometry) {
  const QRectF& plot = geometry.plot;
  const QRectF& outer = geometry.outer;
  painter.fillRect(outer, QColor(kToneGraphBackground));

  painter.setPen(QPen(QColor(kToneGraphGrid), 1.0, Qt::SolidLine));
  for (int p : kGridPercents) {
    const double y = tone_graph_y(plot, p);
    painter.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
  }
  for (int p : kGridPercents) {
    const double x = tone_graph_x(plot, p);
    painter.drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom()));
  }

  // The axes come after the grid so that they cover the 0 percent grid lines.
  painter.setPen(QPen(QColor(kToneGraphAxis), 1.0, Qt::SolidLine));
  painter.drawLine(plot.topLeft(), plot.bottomLeft());
  painter.drawLine(plot.bottomLeft(), plot.bottomRight());

  const QFont saved = painter.font();
  QFont small = saved;
  small.setPointSize(8);
  painter.setFont(small);
  painter.setPen(QColor(kToneGraphLabel));
  for (int p : kGridPercents) {
    const QString label = QString::number(p);
    painter.drawText(QRectF(outer.left() + 4.0, tone_graph_y(plot, p) - 8.0, 32.0, 16.0),
                     Qt::AlignRight | Qt::AlignVCenter, label);
    painter.drawText(QRectF(tone_graph_x(plot, p) - 18.0, plot.bottom() + 8.0, 36.0, 16.0),
                     Qt::AlignCenter, label);
  }
  // Only the font is restored; the painter keeps the label pen, so later drawing has to set its
  // own.
  painter.setFont(saved);
}

ToneGraphHoverWidget::ToneGraphHoverWidget(std::function<void()> hover_callback, QWidget* parent)
    : QWidget(parent), hover_callback_(std::move(hover_callback)) {
  // Without tracking, Qt sends move events only while a button is held.
  setMouseTracking(true);
  setCursor(Qt::CrossCursor);
}

void ToneGraphHoverWidget::mouseMoveEvent(QMouseEvent* event) {
  const ToneGraphGeometry g = tone_graph_geometry(rect());
  float p = 0.0f;
  if (g.plot.width() > 0.0) {
    // Inverse of tone_graph_x: in a plot starting at 42.5 and 343 wide, x 214 reads as 50 percent.
    // Positions over the margins clamp to 0 or 100.
    p = static_cast<float>(
        std::clamp((event->position().x() - g.plot.left()) * 100.0 / g.plot.width(), 0.0, 100.0));
  }
  // Small moves only follow the pointer: a repaint per pixel would flood the panel.
  const bool changed = !hovering_ || std::fabs(hover_percent_ - p) > 0.1f;
  hover_percent_ = p;
  hovering_ = true;
  if (!changed) return;
  update();
  if (hover_callback_) hover_callback_();
}

void ToneGraphHoverWidget::leaveEvent(QEvent* event) {
  QWidget::leaveEvent(event);
  // Leaving without an earlier move changes nothing, so no repaint or callback follows. The last
  // percentage is kept, and the next move counts as a change because hovering is off.
  if (!hovering_) return;
  hovering_ = false;
  update();
  if (hover_callback_) hover_callback_();
}

}  // namespace ryn
