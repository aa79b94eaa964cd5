// The preview canvas's paint procedure and its drawing pieces.

#include <QElapsedTimer>
#include <QFontMetricsF>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <string>

#include "nesting/label_layout.h"
#include "ui/mainwindow/log_panel.h"
#include "ui/mainwindow/preview_canvas.h"

namespace ryn::qtui {

namespace {

const QColor kCheckLight(224, 229, 233);
const QColor kCheckDark(198, 205, 211);

QColor rgb24(std::uint32_t rgb, int alpha = 255) {
  return QColor(static_cast<int>((rgb >> 16) & 0xFF), static_cast<int>((rgb >> 8) & 0xFF),
                static_cast<int>(rgb & 0xFF), alpha);
}

}  // namespace

void PreviewCanvas::paint_checkerboard(QPainter& painter, const QRectF& r) const {
  if (r.isEmpty()) return;
  painter.save();
  painter.setClipRect(r, Qt::IntersectClip);
  const int x_start = static_cast<int>(std::floor(r.left() / 12.0)) * 12;
  const int y_start = static_cast<int>(std::floor(r.top() / 12.0)) * 12;
  for (int y = y_start; y <= r.bottom(); y += 12) {
    for (int x = x_start; x <= r.right(); x += 12) {
      const bool odd = ((x / 12 + y / 12) % 2) != 0;
      painter.fillRect(QRect(x, y, 12, 12), odd ? kCheckDark : kCheckLight);
    }
  }
  painter.restore();
}

void PreviewCanvas::paint_preview_background(QPainter& painter, const QRectF& r) const {
  if (preview_background_mode_ == "solid") {
    painter.fillRect(r, rgb24(preview_background_rgb_));
  } else {
    paint_checkerboard(painter, r);
  }
}

// A sheet's own background: solid, or the checkerboard anchored at the sheet's corner.
void PreviewCanvas::paint_sheet_background(QPainter& painter, const QRectF& sheet_rect) const {
  const QRect aligned = sheet_rect.toAlignedRect();
  if (preview_background_mode_ == "solid") {
    painter.fillRect(aligned, rgb24(preview_background_rgb_));
    return;
  }
  painter.save();
  painter.setClipRect(aligned, Qt::IntersectClip);
  for (int i = 0, y = aligned.top(); y <= aligned.bottom(); ++i, y += 12) {
    for (int j = 0, x = aligned.left(); x <= aligned.right(); ++j, x += 12) {
      painter.fillRect(QRect(x, y, 12, 12), ((i ^ j) & 1) != 0 ? kCheckDark : kCheckLight);
    }
  }
  painter.restore();
}

void PreviewCanvas::paint_sheet_item(QPainter& painter, const PreviewSheetItem& item,
                                     const QRectF& r, bool highlighted) {
  if (r.width() <= 0.5 || r.height() <= 0.5) return;
  const double angle = item_rotation_degrees(item);
  const auto drawn_size = [&](const QRectF& crop) {
    return std::fabs(angle) <= 1e-6 ? r.size() : rotated_content_size(item, r, crop, angle);
  };
  QPixmap pixmap;
  QRectF crop;
  QSizeF size;
  if (const QSize whole = thumbnail_size(item); !whole.isEmpty()) {
    // The picture in the record: drawn from a copy near its size on screen.
    size = drawn_size(thumbnail_crop_rect(QSizeF(whole), item));
    const double ratio = painter.device() != nullptr ? painter.device()->devicePixelRatioF() : 1.0;
    pixmap = item_display_pixmap(item, size * ratio, crop);
  } else {
    pixmap = thumbnail_pixmap(item, highlighted);
    crop = thumbnail_crop_rect(pixmap, item);
    size = drawn_size(crop);
  }
  if (size.width() <= 0.0 || size.height() <= 0.0) return;
  const QRectF local(-size.width() / 2, -size.height() / 2, size.width(), size.height());
  painter.save();
  painter.translate(r.center());
  if (std::fabs(angle) > 1e-6) painter.rotate(angle);
  const QPainterPath outline = item_contour_path(item, r, angle);
  if (!outline.isEmpty()) painter.setClipPath(outline, Qt::IntersectClip);
  if (pixmap.isNull()) {
    painter.fillRect(local, QColor(33, 40, 47));
    painter.setPen(QColor(115, 130, 145));
    QString text = QString::fromStdString(item.title);
    if (item.picture_reading) text += QStringLiteral("\nReading\u2026");
    painter.drawText(local.adjusted(4, 4, -4, -4), Qt::AlignCenter | Qt::TextWordWrap, text);
  } else {
    const bool magnified = local.width() > crop.width() || local.height() > crop.height();
    const bool smooth = painter.testRenderHint(QPainter::SmoothPixmapTransform);
    if (magnified) painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.drawPixmap(local, pixmap, crop);
    if (magnified) painter.setRenderHint(QPainter::SmoothPixmapTransform, smooth);
  }
  if (hint_overlays_visible_) {
    const auto& pixels = item.hint_overlay_shared_pixels
                             ? item.hint_overlay_shared_pixels
                             : item.background_hint_overlay_image.shared_pixels;
    const QPixmap mask = hint_mask_pixmap(pixels, static_cast<int>(item.hint_overlay_width_px),
                                          static_cast<int>(item.hint_overlay_height_px),
                                          item.background_hint_overlay_signature);
    if (!mask.isNull()) painter.drawPixmap(local, mask, QRectF(mask.rect()));
  }
  if (highlighted) {
    painter.setPen(QPen(QColor(81, 151, 224, 170), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(local.adjusted(0.5, 0.5, -0.5, -0.5));
  }
  painter.restore();
}

void PreviewCanvas::paint_item_outlines(QPainter& painter, QPointF origin, double pixels_per_inch,
                                        const std::vector<PreviewPolygon>& polygons,
                                        const QPen& pen) const {
  if (polygons.empty()) return;
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
  for (const PreviewPolygon& polygon : polygons) {
    if (polygon.size() < 2) continue;
    QPolygonF points;
    points.reserve(static_cast<int>(polygon.size()));
    for (const PreviewPoint& point : polygon) {
      points.append(map_point(origin + QPointF(point.x, point.y) * pixels_per_inch));
    }
    painter.drawPolygon(points, Qt::OddEvenFill);
  }
  painter.restore();
}

void PreviewCanvas::paint_sheet_labels(QPainter& painter, const PreviewSheet& sheet, double x0,
                                       double y0, double s) {
  if (sheet.labels.empty() || !(s > 0.0)) return;
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setRenderHint(QPainter::TextAntialiasing, true);
  for (const PreviewSheetLabel& label : sheet.labels) {
    const QRectF layout(x0 + s * label.x_in, y0 + s * label.y_in, std::max(s * label.width_in, 0.5),
                        std::max(s * label.height_in, 0.5));
    const QRectF r = map_rect(layout);
    if (r.width() <= 1.0 || r.height() <= 1.0) continue;
    const double k = label.height_in > 0.0 ? std::max(r.height() / label.height_in, 0.01) : s;
    double text_left = r.left();
    if (label.has_logo && !label.logo_path.empty()) {
      const QPixmap logo = image_file_pixmap(label.logo_path);
      if (!logo.isNull()) {
        const double logo_h = std::min(std::max(k * label.logo_height_in, 1.0), r.height());
        const auto fitted =
            fit_aspect_into_box(static_cast<float>(logo.width()), static_cast<float>(logo.height()),
                                static_cast<float>(r.width()), static_cast<float>(logo_h));
        const double lw = std::max(1.0, static_cast<double>(fitted.first));
        const double lh = std::max(1.0, static_cast<double>(fitted.second));
        painter.drawPixmap(QRectF(r.left(), r.center().y() - lh / 2, lw, lh), logo,
                           QRectF(logo.rect()));
        text_left = r.left() + lw + std::max(k * label.font_height_in * 0.5, 2.0);
      }
    }
    const QRectF text_rect(text_left, r.top(), r.right() - text_left, r.height());
    if (label.text.empty() || text_rect.width() <= 1.0) continue;
    QFont font = painter.font();
    if (!label.font_family.empty()) font.setFamily(QString::fromStdString(label.font_family));
    font.setWeight(label.bold ? QFont::Bold : QFont::Normal);
    font.setItalic(label.italic);
    font.setUnderline(label.underline);
    font.setPixelSize(label_pixel_size(k, label.font_height_in));
    painter.setFont(font);
    painter.setPen(rgb24(label.color_rgb));
    painter.save();
    painter.setClipRect(text_rect, Qt::IntersectClip);
    painter.drawText(text_rect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     QString::fromStdString(label.text));
    painter.restore();
  }
  painter.restore();
}

int PreviewCanvas::label_pixel_size(double k, double font_height_in) {
  const double font = std::isfinite(font_height_in) ? std::max(font_height_in, 0.01) : 0.01;
  const double size = k * font;
  if (!std::isfinite(size)) return 1;
  return static_cast<int>(std::max(1L, std::lround(std::min(size, 1.0e6))));
}

void PreviewCanvas::paint_region_handle(QPainter& painter, const QRectF& r, bool active) const {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setPen(QPen(rgb24(0x3F7FD6), active ? 2.0 : 1.0));
  painter.setBrush(rgb24(0x5CA7FF, active ? 255 : 225));
  painter.drawRoundedRect(r, 3, 3);
  painter.setPen(QPen(QColor(255, 255, 255, active ? 245 : 205), 1.0));
  const QPointF c = r.center();
  for (const double dy : {-2.0, 0.0, 2.0}) {
    painter.drawLine(QPointF(c.x() - 7, c.y() + dy), QPointF(c.x() + 7, c.y() + dy));
  }
  painter.restore();
}

void PreviewCanvas::paint_region_dimensions(QPainter& painter, const QRectF& sheet_rect,
                                            double length_in, double top_y, double bottom_y) const {
  if (!(length_in > 0.0) || !std::isfinite(length_in)) return;
  const double h = sheet_rect.height();
  const double top = h > 0.0 ? (top_y - sheet_rect.top()) / h : 0.0;
  const double bottom = h > 0.0 ? (bottom_y - sheet_rect.top()) / h : 1.0;
  const QString texts[3] = {QString::fromStdString(format_region_length(top, length_in)),
                            QString::fromStdString(format_region_length(bottom - top, length_in)),
                            QString::fromStdString(format_region_length(1.0 - bottom, length_in))};
  painter.save();
  QFont font = painter.font();
  if (font.pointSizeF() > 8.0) font.setPointSizeF(font.pointSizeF() - 1.0);
  painter.setFont(font);
  const QFontMetricsF metrics(font);
  double w = 0.0;
  for (const QString& text : texts) w = std::max(w, metrics.horizontalAdvance(text));
  const double right_room = width() - sheet_rect.right();
  const double left_room = sheet_rect.left();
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
  const QRect part = clip.intersected(image.rect());
  if (part.isEmpty()) return;
  painter.save();
  painter.setClipRect(part);
  painter.drawImage(part.topLeft(), image, part);
  painter.restore();
}

void PreviewCanvas::paint_brush_cursor(QPainter& painter, const QRect& exposed) const {
  if (!brush_active() || !pointer_inside_ || !exposed.contains(pointer_pos_.toPoint())) return;
  QColor colour(210, 220, 230, 230);
  if (hint_mode_ == "keep" || hint_mode_ == "keep_fill") colour = QColor(43, 214, 146, 235);
  if (hint_mode_ == "remove" || hint_mode_ == "remove_fill") colour = QColor(255, 92, 92, 235);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setClipRect(exposed);
  QPen pen(colour, 2.0, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
  pen.setCosmetic(true);
  painter.setBrush(Qt::NoBrush);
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
  if (ms <= 24) return;
  write_qt_perf_telemetry("event=preview_canvas_paint ms=" + std::to_string(ms) +
                          " sheets=" + std::to_string(sheet_count) +
                          " items=" + std::to_string(item_count) + " busy=" + (busy_ ? "1" : "0"));
}

void PreviewCanvas::paintEvent(QPaintEvent* event) {
  QElapsedTimer clock;
  clock.start();
  std::size_t item_count = 0;
  for (const PreviewSheet& sheet : sheets_) item_count += sheet.items.size();
  const QRect widget = rect();
  {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter.fillRect(widget, rgb24(0x14171C));
    sheet_screen_rects_.clear();
    if (widget.width() > 20 && widget.height() > 20) {
      if (sheets_.empty()) {
        if (!message_text_.empty()) {
          painter.setPen(rgb24(0x8EA4B8));
          painter.drawText(widget, Qt::AlignCenter | Qt::TextWordWrap,
                           QString::fromStdString(message_text_));
        }
      } else {
        const auto placements = sheet_placements(layout_rect(), sheets_);
        painter.save();
        painter.setClipRect(widget);
        for (std::size_t i = 0; i < sheets_.size(); ++i) {
          const PreviewSheet& sheet = sheets_[i];
          const PreviewSheetPlacement& place = placements[i];
          const double s = place.scale;
          const QRectF sheet_rect = map_rect(place.rect);
          sheet_screen_rects_.push_back(sheet_rect);
          const QPixmap raster = sheet_raster_pixmap(sheet);
          painter.save();
          painter.setClipRect(sheet_rect, Qt::IntersectClip);
          if (sheet_needs_background(sheet, raster)) paint_sheet_background(painter, sheet_rect);
          if (!raster.isNull()) {
            const bool smooth = painter.testRenderHint(QPainter::SmoothPixmapTransform);
            painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
            painter.drawPixmap(sheet_rect, raster, QRectF(raster.rect()));
            painter.setRenderHint(QPainter::SmoothPixmapTransform, smooth);
            // The sheet records carry no sheet-wide background-hint overlay; item overlays are
            // drawn with their items.
          } else if (sheet.raster_authoritative) {
            painter.setPen(rgb24(0x77ACE0));
            painter.drawText(sheet_rect.adjusted(12, 12, -12, -12),
                             Qt::AlignCenter | Qt::TextWordWrap,
                             QStringLiteral("Preview is preparing..."));
          } else {
            for (const PreviewSheetItem& item : sheet.items) {
              const QRectF layout(s * item.x_in + place.rect.x(), s * item.y_in + place.rect.y(),
                                  std::max(0.5, s * item.width_in),
                                  std::max(0.5, s * item.height_in));
              paint_sheet_item(painter, item, map_rect(layout), sheet.draw_item_frames);
            }
          }
          painter.restore();
          if (s > 0.0) {
            const QPen outline_pen(QColor(81, 151, 224, 190), 0.65, Qt::SolidLine, Qt::RoundCap,
                                   Qt::RoundJoin);
            for (const PreviewSheetItem& item : sheet.items) {
              if (!item.show_debug_contours) continue;
              const auto& polygons = item.debug_contour_polygons.empty()
                                         ? item.contour_polygons
                                         : item.debug_contour_polygons;
              paint_item_outlines(painter, place.rect.topLeft(), s, polygons, outline_pen);
            }
          }
          painter.save();
          painter.setClipRect(sheet_rect, Qt::IntersectClip);
          paint_sheet_labels(painter, sheet, place.rect.x(), place.rect.y(), s);
          painter.restore();

          if (progress_visible_ && progress_ > 0.0) {
            const QRectF fill = progress_rect(sheet_rect);
            painter.fillRect(fill, rgb24(0x3F7FD6, 96));
            if (progress_ < 1.0) {
              painter.setPen(
                  QPen(rgb24(0x5CA7FF, 210), 2.0, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
              painter.drawLine(QPointF(fill.left(), fill.top()), QPointF(fill.right(), fill.top()));
            }
          }

          if (print_region_enabled_ && (print_region_visible_ || print_region_editable_)) {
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
              painter.setPen(
                  QPen(rgb24(0x5CA7FF, 235), 2.0, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
              painter.drawLine(QPointF(sheet_rect.left(), y1), QPointF(sheet_rect.right(), y1));
              painter.drawLine(QPointF(sheet_rect.left(), y2), QPointF(sheet_rect.right(), y2));
              if (print_region_editable_) {
                const double hw = std::clamp(sheet_rect.width() * 0.32, 26.0, 42.0);
                const double hx = sheet_rect.center().x() - hw / 2;
                paint_region_handle(painter, QRectF(hx, y1, hw, 12),
                                    region_drag_handle_ == 1 || region_hover_handle_ == 1);
                paint_region_handle(painter, QRectF(hx, y2 - 12, hw, 12),
                                    region_drag_handle_ == 2 || region_hover_handle_ == 2);
              }
              if (print_region_visible_ && (a > 1e-9 || b < 0.999999999)) {
                paint_region_dimensions(painter, sheet_rect, place.height_in, y1, y2);
              }
            }
          }
          // Frame inside the sheet rectangle (an aliased one-pixel outline).
          painter.setPen(QPen(rgb24(0x5395DE), 0));
          painter.setBrush(Qt::NoBrush);
          painter.drawRect(QRectF(sheet_rect.left(), sheet_rect.top(),
                                  std::max(0.0, sheet_rect.width() - 1),
                                  std::max(0.0, sheet_rect.height() - 1)));
        }
        painter.restore();
        draw_overlay_image(painter, event->rect(), brush_overlay_a_);
        if (hint_overlays_visible_) draw_overlay_image(painter, event->rect(), brush_overlay_b_);
        paint_brush_cursor(painter, event->rect());
      }
      paint_busy_box(painter, QRectF(widget));
    }
  }
  log_paint_time(clock, sheets_.size(), item_count);
}

}  // namespace ryn::qtui
