// The preview canvas's paint procedure and its drawing pieces.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFontMetricsF>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QThread>
#include <algorithm>
#include <cmath>
#include <string>

#include "core/window_activity.h"
#include "ui/mainwindow/log_panel.h"
#include "ui/mainwindow/preview_canvas.h"

namespace ryn::qtui {

// Paints the preview canvas from back to front: ground colour, sheet layer, then progress, print
// region and frame for each sheet, and above them the brush overlays, brush cursor and busy box.
// The sheet picture comes from renderer_, and a key built from the current view and settings tells
// whether its latest image can be drawn as it is. If not, painting requests a new one and
// meanwhile shows plain backgrounds with the old image moved over them where that still fits.
// Painting also refills sheet_screen_rects_, so those rectangles date from the last paint.
void PreviewCanvas::paint_checkerboard(QPainter& painter, const QRectF& r) const {
  if (r.isEmpty()) return;
  painter.save();
  painter.setClipRect(r, Qt::IntersectClip);
  // Tiles start on the multiple of 12 at or before the edge, so the pattern is fixed to the
  // painter's origin and not to r: a left edge of 30 starts at 24, one of -5 at -12. The clip cuts
  // off what sticks out.
  const int x_start = static_cast<int>(std::floor(r.left() / 12.0)) * 12;
  const int y_start = static_cast<int>(std::floor(r.top() / 12.0)) * 12;
  for (int y = y_start; y <= r.bottom(); y += 12) {
    for (int x = x_start; x <= r.right(); x += 12) {
      // x and y are exact multiples of 12, so the division loses nothing below zero either. The
      // remainder can be -1 there, hence the test against 0 and not against 1.
      const bool odd = ((x / 12 + y / 12) % 2) != 0;
      painter.fillRect(QRect(x, y, 12, 12), odd ? kPreviewCheckDark : kPreviewCheckLight);
    }
  }
  painter.restore();
}

void PreviewCanvas::paint_preview_background(QPainter& painter, const QRectF& r) const {
  // Any mode string other than "solid" gets the checkerboard, an unknown one included.
  if (preview_background_mode_ == "solid") {
    painter.fillRect(r, preview_colour(preview_background_rgb_));
  } else {
    paint_checkerboard(painter, r);
  }
}

void PreviewCanvas::paint_region_handle(QPainter& painter, const QRectF& r, bool active) const {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setPen(QPen(preview_colour(0x3F7FD6), active ? 2.0 : 1.0));
  painter.setBrush(preview_colour(0x5CA7FF, active ? 255 : 225));
  painter.drawRoundedRect(r, 3, 3);
  painter.setPen(QPen(QColor(255, 255, 255, active ? 245 : 205), 1.0));
  // The grip is three strokes 14 px long and 2 px apart around the centre. The active state
  // changes only pen width and opacity, so the handle keeps its place while hovered or dragged.
  const QPointF c = r.center();
  for (const double dy : {-2.0, 0.0, 2.0}) {
    painter.drawLine(QPointF(c.x() - 7, c.y() + dy), QPointF(c.x() + 7, c.y() + dy));
  }
  painter.restore();
}

void PreviewCanvas::paint_region_dimensions(QPainter& painter, const QRectF& sheet_rect,
                                            double length_in, double top_y, double bottom_y) const {
  // The negated comparison also rejects NaN, which a plain test for length_in <= 0 would let
  // through.
  if (!(length_in > 0.0) || !std::isfinite(length_in)) return;
  const double h = sheet_rect.height();
  // Screen positions become fractions of the sheet height. With the sheet at 100 and 400 high,
  // top_y 200 and bottom_y 400 give 0.25 and 0.75, so the three texts are made from 0.25, 0.5 and
  // 0.25 of the length. A sheet of no height counts as wholly covered, which avoids dividing by
  // zero.
  const double top = h > 0.0 ? (top_y - sheet_rect.top()) / h : 0.0;
  const double bottom = h > 0.0 ? (bottom_y - sheet_rect.top()) / h : 1.0;
  const QString texts[3] = {QString::fromStdString(format_region_length(top, length_in)),
                            QString::fromStdString(format_region_length(bottom - top, length_in)),
                            QString::fromStdString(format_region_length(1.0 - bottom, length_in))};
  painter.save();
  QFont font = painter.font();
  // A font set in pixels reports a point size of -1 and so keeps its size.
  if (font.pointSizeF() > 8.0) font.setPointSizeF(font.pointSizeF() - 1.0);
  painter.setFont(font);
  const QFontMetricsF metrics(font);
  double w = 0.0;
  for (const QString& text : texts) w = std::max(w, metrics.horizontalAdvance(text));
  const double right_room = width() - sheet_rect.right();
  const double left_room = sheet_rect.left();
  // The text ends w + 21 px from the sheet (14 to the line, 7 to the text), and 29 leaves 8 px to
  // spare. The left side is taken only when the right is too narrow and the left is wide enough: w
  // 40 needs 69, so 60 px right and 80 px left puts it on the left. With room on neither side it
  // stays on the right.
  const bool on_left = (w + 29 > right_room) && (w + 29 <= left_room);
  const double line_x = on_left ? sheet_rect.left() - 14 : sheet_rect.right() + 14;
  const double edge_x = on_left ? sheet_rect.left() : sheet_rect.right();
  painter.setPen(QPen(QColor(127, 139, 150, 220), 1.0));
  painter.setBrush(Qt::NoBrush);
  for (const double y : {sheet_rect.top(), top_y, bottom_y, sheet_rect.bottom()}) {
    painter.drawLine(QPointF(edge_x, y), QPointF(line_x, y));
  }
  const double line_height = metrics.height();
  const auto draw_dimension = [&](double a, double b, const QString& text) {
    const double lo = std::min(a, b);
    const double hi = std::max(a, b);
    const double mid = (lo + hi) / 2;
    // The two arrowheads take 4 px each, so a span under 10 px has no room for them and gets a
    // short tick at its middle instead. The text is drawn in both cases.
    if (hi - lo >= 10) {
      painter.drawLine(QPointF(line_x, lo), QPointF(line_x, hi));
      painter.drawLine(QPointF(line_x - 4, lo + 4), QPointF(line_x, lo));
      painter.drawLine(QPointF(line_x + 4, lo + 4), QPointF(line_x, lo));
      painter.drawLine(QPointF(line_x - 4, hi - 4), QPointF(line_x, hi));
      painter.drawLine(QPointF(line_x + 4, hi - 4), QPointF(line_x, hi));
    } else {
      painter.drawLine(QPointF(line_x - 3, mid), QPointF(line_x + 3, mid));
    }
    const QRectF box = on_left ? QRectF(line_x - 7 - w, mid - line_height / 2, w, line_height)
                               : QRectF(line_x + 7, mid - line_height / 2, w, line_height);
    painter.drawText(box, (on_left ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter, text);
  };
  draw_dimension(sheet_rect.top(), top_y, texts[0]);
  draw_dimension(top_y, bottom_y, texts[1]);
  draw_dimension(bottom_y, sheet_rect.bottom(), texts[2]);
  painter.restore();
}

void PreviewCanvas::paint_busy_box(QPainter& painter, const QRectF& r) const {
  if (!busy_) return;
  const QString text = busy_text_.empty() ? QStringLiteral("Recalculating nest...")
                                          : QString::fromStdString(busy_text_);
  // Subtracting half of 260 by 54 centres the box in r. Its size is fixed, so longer text has to
  // wrap inside the margins.
  const QRectF box(r.center() - QPointF(130, 27), QSizeF(260, 54));
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setPen(QPen(QColor(72, 147, 235), 1.5));
  painter.setBrush(QColor(13, 18, 24, 218));
  painter.drawRoundedRect(box, 6, 6);
  painter.setPen(QColor(166, 205, 255));
  painter.drawText(box.adjusted(16, 8, -16, -8), Qt::AlignCenter | Qt::TextWordWrap, text);
  painter.restore();
}

void PreviewCanvas::draw_overlay_image(QPainter& painter, const QRect& clip, const QImage& image) {
  if (image.isNull()) return;
  // The overlay image is in the painter's coordinates with its origin at 0,0, so the same
  // rectangle serves as source and target. Drawing just the exposed part keeps small repaints
  // cheap, and an image smaller than the clip is not read past its edge.
  const QRect part = clip.intersected(image.rect());
  if (part.isEmpty()) return;
  painter.save();
  painter.setClipRect(part);
  painter.drawImage(part.topLeft(), image, part);
  painter.restore();
}

void PreviewCanvas::paint_brush_cursor(QPainter& painter, const QRect& exposed) const {
  // The pointer itself must lie in the exposed rectangle. A repaint that touches just the rim of
  // the brush circle does not draw it, so an update for a moved cursor has to include the pointer
  // position.
  if (!brush_active() || !pointer_inside_ || !exposed.contains(pointer_pos_.toPoint())) return;
  QColor colour(210, 220, 230, 230);
  // Green and red mark the keep and remove modes; any other mode stays grey.
  if (hint_mode_ == "keep" || hint_mode_ == "keep_fill") colour = QColor(43, 214, 146, 235);
  if (hint_mode_ == "remove" || hint_mode_ == "remove_fill") colour = QColor(255, 92, 92, 235);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setClipRect(exposed);
  QPen pen(colour, 2.0, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
  // A cosmetic pen stays 2 px wide whatever transform the painter carries.
  pen.setCosmetic(true);
  painter.setBrush(Qt::NoBrush);
  // A fill brush acts from one point and has no radius to show, so it gets a dashed cross. The
  // painting brushes get a circle scaled with the image.
  if (is_fill_brush()) {
    pen.setStyle(Qt::DashLine);
    painter.setPen(pen);
    painter.drawLine(pointer_pos_ - QPointF(8, 0), pointer_pos_ + QPointF(8, 0));
    painter.drawLine(pointer_pos_ - QPointF(0, 8), pointer_pos_ + QPointF(0, 8));
  } else {
    painter.setPen(pen);
    const double r = brush_radius_px(image_scale_);
    painter.drawEllipse(pointer_pos_, r, r);
  }
  painter.restore();
}

void PreviewCanvas::log_paint_time(const QElapsedTimer& clock, std::size_t sheet_count,
                                   std::size_t item_count) const {
  const qint64 ms = clock.elapsed();
  // Paints of up to 24 ms are not logged, which keeps ordinary repaints out of the telemetry: 24
  // is silent, 25 is written.
  if (ms <= 24) return;
  write_qt_perf_telemetry("event=preview_canvas_paint ms=" + std::to_string(ms) +
                          " sheets=" + std::to_string(sheet_count) +
                          " items=" + std::to_string(item_count) + " busy=" + (busy_ ? "1" : "0"));
}

bool PreviewCanvas::scene_current() const {
  // The 20 px limit is the same as in paintEvent and wait_for_sheet_layer. They must agree, or a
  // wait could go on for a layer that is not painted at that size.
  return !sheets().empty() && width() > 20 && height() > 20 &&
         renderer_->latest().key == scene_key() && !renderer_->busy();
}

bool PreviewCanvas::wait_for_sheet_layer(int limit_ms) {
  // With nothing to draw there is nothing to wait for, so this counts as success although
  // scene_current() would say false.
  if (sheets().empty() || width() <= 20 || height() <= 20) return true;
  QElapsedTimer clock;
  clock.start();
  for (;;) {
    // The key is compared again on each pass, because the events handled below can resize the
    // canvas or change the view, and the layer requested earlier would then no longer match.
    if (renderer_->latest().key != scene_key()) {
      request_sheet_layer(sheet_placements(layout_rect(), sheets()));
    }
    // Events have to run here, since this loop blocks the thread that handles them. Handlers can
    // therefore run inside this call, and callers must not count on the canvas state being
    // unchanged afterwards.
    QCoreApplication::processEvents();
    if (scene_current()) return true;
    // The limit is tested after the first try, so even a limit of 0 gives one request and one
    // round of events.
    if (clock.elapsed() >= limit_ms) return false;
    QThread::msleep(2);
  }
}

void PreviewCanvas::request_sheet_layer(const std::vector<PreviewSheetPlacement>& placements) {
  PreviewSceneRequest request;
  // The key is taken together with the content and placements, so the finished image can later be
  // matched against the state it was made for.
  request.key = scene_key();
  request.sheets = content_;
  request.placements = placements;
  request.font = font();
  renderer_->request(std::move(request));
}

PreviewSceneKey PreviewCanvas::scene_key() const {
  PreviewSceneKey key;
  // These values decide whether a finished image may be shown unchanged. A new setting that alters
  // the sheet picture must be added here, or the old image would still compare equal and stay on
  // screen.
  key.generation = content_invalidation_generation_;
  key.size = size();
  key.device_pixel_ratio = devicePixelRatioF();
  key.view = view();
  key.top_inset = top_inset_;
  key.solid_background = preview_background_mode_ == "solid";
  key.background_rgb = preview_background_rgb_;
  key.hint_overlays_visible = hint_overlays_visible_;
  return key;
}

void PreviewCanvas::paint_sheet_layer(QPainter& painter,
                                      const std::vector<PreviewSheetPlacement>& placements) {
  const PreviewSceneKey key = scene_key();
  const PreviewScene& latest = renderer_->latest();
  // An equal key means the image was made for this very size and view, so it is drawn at the
  // origin without scaling.
  if (latest.key == key) {
    painter.drawImage(QPointF(0, 0), latest.image);
    return;
  }
  request_sheet_layer(placements);
  // Until it is there: the sheets' backgrounds, and over them the last picture when it shows
  // the same items laid out alike, moved and scaled from its view to the current one.
  const PreviewView now = view();
  for (const PreviewSheetPlacement& place : placements) {
    const QRectF sheet_rect = now.map_rect(place.rect);
    // Sheets scrolled out of the widget are skipped.
    if (!sheet_rect.intersects(QRectF(rect()))) continue;
    painter.save();
    painter.setClipRect(sheet_rect, Qt::IntersectClip);
    paint_sheet_background(painter, sheet_rect, key.solid_background, key.background_rgb);
    painter.restore();
  }
  const PreviewSceneKey& was = latest.key;
  // An image older than identity_generation_ would show other items, and another size or top inset
  // means another layout; in these cases the backgrounds alone remain. The zoom test also guards
  // the division below.
  if (latest.image.isNull() || was.generation < identity_generation_ || was.size != key.size ||
      was.top_inset != key.top_inset || !(was.view.zoom > 0.0)) {
    return;
  }
  const double ratio = now.zoom / was.view.zoom;
  // The calls apply to a point in reverse order: subtract the old centre and pan, scale, add the
  // new ones. With zoom 1 to 2 and centre plus pan going from 300 to 320, a point at 310 becomes
  // 10, then 20, then 340.
  QTransform moved;
  moved.translate(now.centre.x() + now.pan.x(), now.centre.y() + now.pan.y());
  moved.scale(ratio, ratio);
  moved.translate(-(was.view.centre.x() + was.view.pan.x()),
                  -(was.view.centre.y() + was.view.pan.y()));
  painter.save();
  painter.setTransform(moved, true);
  painter.drawImage(QPointF(0, 0), latest.image);
  painter.restore();
}

void PreviewCanvas::paintEvent(QPaintEvent* event) {
  const WindowActivity activity("preview_paint");
  QElapsedTimer clock;
  clock.start();
  const std::vector<PreviewSheet>& sheets = *content_;
  std::size_t item_count = 0;
  for (const PreviewSheet& sheet : sheets) item_count += sheet.items.size();
  const QRect widget = rect();
  {
    // The painter lives in its own block, so it has finished before log_paint_time reads the
    // clock.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter.fillRect(widget, preview_colour(0x14171C));
    // Cleared before the size and content checks, so an empty or tiny canvas leaves no rectangles
    // of an earlier paint behind.
    sheet_screen_rects_.clear();
    if (widget.width() > 20 && widget.height() > 20) {
      if (sheets.empty()) {
        if (!message_text_.empty()) {
          painter.setPen(preview_colour(0x8EA4B8));
          painter.drawText(widget, Qt::AlignCenter | Qt::TextWordWrap,
                           QString::fromStdString(message_text_));
        }
      } else {
        const auto placements = sheet_placements(layout_rect(), sheets);
        painter.save();
        painter.setClipRect(widget);
        paint_sheet_layer(painter, placements);
        for (const PreviewSheetPlacement& place : placements) {
          const QRectF sheet_rect = map_rect(place.rect);
          // Sheets outside the widget are stored as well, which keeps the index here equal to the
          // index of the placement.
          sheet_screen_rects_.push_back(sheet_rect);

          if (progress_visible_ && progress_ > 0.0) {
            const QRectF fill = progress_rect(sheet_rect);
            painter.fillRect(fill, preview_colour(0x3F7FD6, 96));
            // The bright line marks the advancing edge; at full progress there is none to mark.
            if (progress_ < 1.0) {
              painter.setPen(QPen(preview_colour(0x5CA7FF, 210), 2.0, Qt::SolidLine, Qt::SquareCap,
                                  Qt::BevelJoin));
              painter.drawLine(QPointF(fill.left(), fill.top()), QPointF(fill.right(), fill.top()));
            }
          }
          if (print_region_enabled_ && (print_region_visible_ || print_region_editable_)) {
            // Fractions outside the sheet are pulled to its edges, and a region that is empty or
            // upside down after that is not drawn. With the sheet at 100 and 400 high, 0.25 and
            // 0.75 give y1 200 and y2 400, and the strips 100 to 200 and 400 to 500 are dimmed.
            const double a = std::clamp(region_top_fraction_, 0.0, 1.0);
            const double b = std::clamp(region_bottom_fraction_, 0.0, 1.0);
            if (a < b) {
              const double y1 = sheet_rect.top() + sheet_rect.height() * a;
              const double y2 = sheet_rect.top() + sheet_rect.height() * b;
              const QRectF above(sheet_rect.left(), sheet_rect.top(), sheet_rect.width(),
                                 y1 - sheet_rect.top());
              const QRectF below(sheet_rect.left(), y2, sheet_rect.width(),
                                 sheet_rect.bottom() - y2);
              if (!above.isEmpty()) painter.fillRect(above, QColor(0, 0, 0, 118));
              if (!below.isEmpty()) painter.fillRect(below, QColor(0, 0, 0, 118));
              painter.setPen(QPen(preview_colour(0x5CA7FF, 235), 2.0, Qt::SolidLine, Qt::SquareCap,
                                  Qt::BevelJoin));
              painter.drawLine(QPointF(sheet_rect.left(), y1), QPointF(sheet_rect.right(), y1));
              painter.drawLine(QPointF(sheet_rect.left(), y2), QPointF(sheet_rect.right(), y2));
              if (print_region_editable_) {
                // The handle takes 32 % of the sheet width within 26 to 42 px: 32 px on a 100 px
                // sheet, 26 on a 50 px one, 42 on a 200 px one.
                const double hw = std::clamp(sheet_rect.width() * 0.32, 26.0, 42.0);
                const double hx = sheet_rect.center().x() - hw / 2;
                // Both handles lie inside the region, the first below its top line and the second
                // above its bottom line. In a region under 24 px high they overlap and the second
                // covers the first.
                paint_region_handle(painter, QRectF(hx, y1, hw, 12),
                                    region_drag_handle_ == 1 || region_hover_handle_ == 1);
                paint_region_handle(painter, QRectF(hx, y2 - 12, hw, 12),
                                    region_drag_handle_ == 2 || region_hover_handle_ == 2);
              }
              // A region that covers the whole sheet, give or take rounding, needs no
              // measurements.
              if (print_region_visible_ && (a > 1e-9 || b < 0.999999999)) {
                paint_region_dimensions(painter, sheet_rect, place.height_in, y1, y2);
              }
            }
          }
          // Frame inside the sheet rectangle (an aliased one-pixel outline).
          painter.setPen(QPen(preview_colour(0x5395DE), 0));
          painter.setBrush(Qt::NoBrush);
          // A one-pixel outline reaches one pixel past the rectangle on the right and bottom,
          // hence the 1 taken off; the maximum keeps a very narrow sheet from getting a negative
          // size.
          painter.drawRect(QRectF(sheet_rect.left(), sheet_rect.top(),
                                  std::max(0.0, sheet_rect.width() - 1),
                                  std::max(0.0, sheet_rect.height() - 1)));
        }
        painter.restore();
        // The overlays span the canvas and not one sheet, so they follow the sheet loop. The first
        // is drawn regardless of hint_overlays_visible_, the second depends on it.
        draw_overlay_image(painter, event->rect(), brush_overlay_a_);
        if (hint_overlays_visible_) draw_overlay_image(painter, event->rect(), brush_overlay_b_);
        paint_brush_cursor(painter, event->rect());
      }
      // Drawn last so that it covers the rest, and also when there are no sheets yet.
      paint_busy_box(painter, QRectF(widget));
    }
  }
  log_paint_time(clock, sheets.size(), item_count);
}

}  // namespace ryn::qtui
