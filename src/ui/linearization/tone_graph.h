#pragma once

// The plotting frame shared by the linearisation graphs: percent against percent on a fixed
// 0..100 by 0..100 frame inset in the widget, its grid, axes and labels, the mapping of a
// percentage to pixels, and the display colour of every ink channel. GUI thread only.

#include <QColor>
#include <QRect>
#include <QRectF>
#include <QWidget>

#include <functional>

class QPainter;

namespace ryn {

struct ToneGraphGeometry {
  QRectF plot;   // where curves go
  QRectF outer;  // the whole widget, moved in by half a pixel
};

ToneGraphGeometry tone_graph_geometry(const QRect& widget_rect);
// Background, grid, axes and the 0..100 labels; the painter's font is restored afterwards.
void draw_tone_graph_frame(QWidget* widget, QPainter& painter, const ToneGraphGeometry& geometry);
// Pixel coordinates of a percentage (clamped to 0..100); 0 % is at the bottom.
double tone_graph_x(const QRectF& plot, double percent);
double tone_graph_y(const QRectF& plot, double percent);
// The channel's colour in curves, legends, read-outs and channel labels; grey outside 0..19.
QColor ink_channel_display_color(int channel);

// A graph widget that follows the pointer across the plot: the hovered percentage (0..100 along
// the x axis) and whether the pointer is over the widget. The callback runs after each visible
// change so a dialog can refresh its read-out; moves under 0.1 % only follow the pointer.
class ToneGraphHoverWidget : public QWidget {
 public:
  ToneGraphHoverWidget(std::function<void()> hover_callback, QWidget* parent);

  bool hovering() const { return hovering_; }
  float hover_percent() const { return hover_percent_; }

 protected:
  void mouseMoveEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  std::function<void()> hover_callback_;
  bool hovering_ = false;
  float hover_percent_ = 0.0f;
};

// Frame colours.
inline constexpr QRgb kToneGraphBackground = 0x14171C;
inline constexpr QRgb kToneGraphGrid = 0x272F38;
inline constexpr QRgb kToneGraphAxis = 0x525C68;
inline constexpr QRgb kToneGraphLabel = 0x7D8996;
inline constexpr QRgb kToneGraphEmptyText = 0x8792A0;
inline constexpr QRgb kToneGraphDiagonal = 0x5A6470;
inline constexpr QRgb kToneGraphCursor = 0x9BA6B4;

}  // namespace ryn
