// The preview canvas's interaction: hit tests, zoom and pan, the print-region handles, the
// eyedropper and the background-hint brush with its overlays.

#include <QApplication>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPathStroker>
#include <QTransform>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <tuple>
#include <utility>

#include "ui/mainwindow/card_widgets.h"
#include "ui/mainwindow/preview_canvas.h"

namespace ryn::qtui {

namespace {

// Turns pointer, wheel and key events into view changes, region edits, colour picks and hint
// strokes. A position is mapped through the sheet placements to a sheet raster or to an item, as a
// 0..1 fraction plus a scale in screen pixels per picture pixel. That scale sizes the brush, whose
// strokes are painted at once into two widget-sized overlays while their points are gathered for
// the callback at release. The overlays hold screen pixels, so zooming and panning clear them.
// Drag, pan and stroke flags set at the press decide how later moves and releases are read.
bool is_hint_mode(const std::string& mode) {
  return mode == "keep" || mode == "remove" || mode == "erase" || mode == "keep_fill" ||
         mode == "remove_fill";
}

// Inverse of to_local: the item's frame mapped to the screen. The translation is set first so that
// a point is turned about the item's own centre and then moved. With centre (100, 50) and 90
// degrees, local (10, 0) lands at (100, 60).
QTransform item_transform(const PreviewItemHit& hit) {
  QTransform t;
  t.translate(hit.center.x(), hit.center.y());
  if (std::fabs(hit.angle) > 1e-6) t.rotate(hit.angle);
  return t;
}

// A position turned into an item's local frame (origin at its centre, axes along the item).
QPointF to_local(QPointF p, QPointF center, double angle_degrees) {
  const QPointF d = p - center;
  // The negated angle undoes the item's rotation. With centre (100, 50) and 90 degrees, the point
  // (100, 60) gives d = (0, 10) and comes back as (10, 0).
  const double a = -angle_degrees * M_PI / 180.0;
  return {d.x() * std::cos(a) - d.y() * std::sin(a), d.y() * std::cos(a) + d.x() * std::sin(a)};
}

}  // namespace

// ---- Hit tests ----

PreviewImagePoint PreviewCanvas::map_to_item_image(const PreviewSheetItem& item, const QRectF& r,
                                                   QPointF p) {
  // Returned at each early exit; callers test `found` before they use the coordinates.
  PreviewImagePoint none;
  if (r.width() <= 0.5 || r.height() <= 0.5) return none;
  // The picture's size is enough here: no pixmap is made at each move of the pointer.
  const QSize whole = item_picture_view(item).size();
  if (whole.isEmpty()) return none;
  const QRectF crop = thumbnail_crop_rect(QSizeF(whole), item);
  if (crop.width() <= 0.5 || crop.height() <= 0.5) return none;
  const double a = item_rotation_degrees(item);
  // `r` is the item's box on screen. For a turned item the content has its own size inside that
  // box, so the unrotated size is used only when the angle is practically zero.
  const QSizeF size = std::fabs(a) <= 1e-6 ? r.size() : rotated_content_size(item, r, crop, a);
  if (size.width() <= 0.5 || size.height() <= 0.5) return none;
  const QRectF local(-size.width() / 2, -size.height() / 2, size.width(), size.height());
  const QPointF q = to_local(p, r.center(), a);
  if (!local.contains(q)) return none;
  // The contour is in the same local frame as `q`. An empty path means that the item has no
  // contour, and its whole rectangle counts as a hit.
  const QPainterPath outline = item_contour_path(item, r, a);
  if (!outline.isEmpty() && !outline.contains(q)) return none;
  PreviewImagePoint found;
  found.found = true;
  // A fraction of the visible crop, not of the whole picture; item_color_at adds the crop's offset
  // back when it needs real pixels.
  found.x = std::clamp((q.x() - local.left()) / local.width(), 0.0, 1.0);
  found.y = std::clamp((q.y() - local.top()) / local.height(), 0.0, 1.0);
  // Screen pixels per picture pixel, by the tighter axis: a crop of 1000 x 500 shown at 500 x 250
  // gives 0.5.
  found.scale = std::min(local.height() / crop.height(), local.width() / crop.width());
  return found;
}

// Walks sheets and items in list order and lets each later hit replace the earlier one, so the
// last match wins where items overlap. Item_at and pick_color_at walk in the same order and must
// agree with this, or the brush would paint one item and report another.
PreviewImagePoint PreviewCanvas::map_to_image(QPointF p) {
  PreviewImagePoint result;
  if (sheets().empty() || width() < 21 || height() < 21) return result;
  const auto placements = sheet_placements(layout_rect(), sheets());
  for (std::size_t i = 0; i < sheets().size(); ++i) {
    const PreviewSheet& sheet = sheets()[i];
    const PreviewSheetPlacement& place = placements[i];
    const QRectF sheet_rect = map_rect(place.rect);
    const QImage raster = sheet_raster_view(sheet);
    // A raster under the pointer stands for the whole sheet: the fractions then refer to the
    // sheet, and its items are not tested.
    if (!raster.isNull() && sheet_rect.contains(p)) {
      result.found = true;
      result.x = std::clamp((p.x() - sheet_rect.left()) / sheet_rect.width(), 0.0, 1.0);
      result.y = std::clamp((p.y() - sheet_rect.top()) / sheet_rect.height(), 0.0, 1.0);
      result.scale = std::min(sheet_rect.height() / std::max(1, raster.height()),
                              sheet_rect.width() / std::max(1, raster.width()));
      continue;
    }
    // The items of such a sheet are no substitute for its raster, so a miss on the raster, or a
    // null one, ends the search here.
    if (sheet.raster_authoritative) continue;
    const double s = place.scale;
    for (const PreviewSheetItem& item : sheet.items) {
      // Inches are scaled into layout units and offset by the sheet's place; map_rect then applies
      // the view. The 0.5 floor keeps very thin items from collapsing before that step.
      const QRectF layout(s * item.x_in + place.rect.x(), s * item.y_in + place.rect.y(),
                          std::max(0.5, s * item.width_in), std::max(0.5, s * item.height_in));
      const PreviewImagePoint hit = map_to_item_image(item, map_rect(layout), p);
      if (hit.found) result = hit;
    }
  }
  return result;
}

namespace {

// The pixmap of a preview picture, kept in the thumbnail cache under its buffer's identity.
QPixmap cached_preview_image(PreviewCanvas& canvas, QCache<QString, QPixmap>& cache,
                             const PreviewImage& image) {
  // A null pixmap tells the caller to fall back: item_at uses the thumbnail instead, and the keep
  // brush a flat colour.
  if (!preview_image_complete(image)) return {};
  const auto& words = image.pixel_words();
  // The dimensions and word count are part of the key as well as the address, so one buffer read
  // with two shapes gets two entries.
  const QString key = QStringLiteral("thumbsurface:%1:%2x%3:%4")
                          .arg(reinterpret_cast<quintptr>(words.data()))
                          .arg(image.width)
                          .arg(image.height)
                          .arg(static_cast<qulonglong>(words.size()));
  if (const QPixmap* hit = cache.object(key)) return *hit;
  return canvas.cache_pixmap(cache, key, pixmap_from_preview_image(image));
}

}  // namespace

// Like map_to_image, but gathers what the brush needs to paint inside the item: its frame, crop,
// contour and pictures. Sheets marked raster_authoritative are skipped, so over them strokes fall
// back to flat colour.
PreviewItemHit PreviewCanvas::item_at(QPointF p) {
  PreviewItemHit result;
  if (sheets().empty() || width() < 21 || height() < 21) return result;
  const auto placements = sheet_placements(layout_rect(), sheets());
  for (std::size_t i = 0; i < sheets().size(); ++i) {
    const PreviewSheet& sheet = sheets()[i];
    if (sheet.raster_authoritative) continue;
    const PreviewSheetPlacement& place = placements[i];
    const double s = place.scale;
    for (const PreviewSheetItem& item : sheet.items) {
      const QRectF r =
          map_rect(QRectF(s * item.x_in + place.rect.x(), s * item.y_in + place.rect.y(),
                          std::max(0.5, s * item.width_in), std::max(0.5, s * item.height_in)));
      if (r.width() <= 0.5 || r.height() <= 0.5) continue;
      const QSize whole = item_picture_view(item).size();
      if (whole.isEmpty()) continue;
      const QRectF crop = thumbnail_crop_rect(QSizeF(whole), item);
      const double a = item_rotation_degrees(item);
      const QSizeF size = std::fabs(a) <= 1e-6 ? r.size() : rotated_content_size(item, r, crop, a);
      const QRectF local(-size.width() / 2, -size.height() / 2, size.width(), size.height());
      const QPointF q = to_local(p, r.center(), a);
      if (!local.contains(q)) continue;
      QPainterPath outline = item_contour_path(item, r, a);
      if (!outline.isEmpty() && !outline.contains(q)) continue;
      // Only the item under the pointer gets its pixmap.
      const QPixmap pixmap = thumbnail_pixmap(item);
      // An item without a pixmap is passed over, which leaves an earlier hit beneath it in place.
      if (pixmap.isNull()) continue;
      result.found = true;
      result.center = r.center();
      result.local_rect = local;
      result.crop_rect = crop;
      result.angle = a;
      result.outline = std::move(outline);
      // The two hint pictures are the sources for the keep and erase brushes. Each later hit
      // overwrites every field, so nothing of an earlier item remains in the result.
      result.source_image = cached_preview_image(*this, hit_picture_cache_, item.hint_keep_image);
      result.processed_image =
          cached_preview_image(*this, hit_picture_cache_, item.hint_erase_image);
      if (result.processed_image.isNull()) result.processed_image = pixmap;
    }
  }
  return result;
}

// Maps the contour, or the plain rectangle when there is none, from the item's frame to widget
// coordinates, for clips set on a painter that has no transform.
QPainterPath PreviewCanvas::item_outline_on_screen(const PreviewItemHit& hit) {
  QPainterPath local;
  if (hit.outline.isEmpty()) {
    local.addRect(hit.local_rect);
  } else {
    local = hit.outline;
  }
  return item_transform(hit).map(local);
}

// `p` is in picture pixels, not screen pixels, and `r` is only checked for being empty. A fully
// transparent pixel counts as no colour.
PreviewPickedColor PreviewCanvas::image_color_at(const QImage& image, const QRectF& r, QPointF p) {
  PreviewPickedColor none;
  if (image.isNull() || r.width() <= 0.5 || r.height() <= 0.5) return none;
  // The clamp catches the far edge: a fraction of 1.0 in a picture 400 wide gives 400, one past
  // the last column, and becomes 399.
  const int x = std::clamp(static_cast<int>(std::floor(p.x())), 0, image.width() - 1);
  const int y = std::clamp(static_cast<int>(std::floor(p.y())), 0, image.height() - 1);
  // One pixel in straight colours, whatever the picture's format (the records' are
  // premultiplied); the picture itself is never converted.
  const QRgb pixel = image.copy(x, y, 1, 1).convertToFormat(QImage::Format_ARGB32).pixel(0, 0);
  if (qAlpha(pixel) <= 0) return none;
  PreviewPickedColor found;
  found.found = true;
  // Packed as 0xRRGGBB without the alpha: red 255, green 92, blue 92 gives 0xFF5C5C.
  found.rgb = (std::clamp(qRed(pixel), 0, 255) << 16) | (std::clamp(qGreen(pixel), 0, 255) << 8) |
              std::clamp(qBlue(pixel), 0, 255);
  return found;
}

// Reuses the hit test for its fraction, then turns it into a picture pixel: with a crop starting
// at 100 and 200 wide, x = 0.25 reads column 150.
PreviewPickedColor PreviewCanvas::item_color_at(const PreviewSheetItem& item, const QRectF& r,
                                                QPointF p) {
  const PreviewImagePoint point = map_to_item_image(item, r, p);
  if (!point.found) return {};
  const QImage picture = item_picture_view(item);
  const QRectF crop = thumbnail_crop_rect(QSizeF(picture.size()), item);
  return image_color_at(
      picture, crop,
      QPointF(crop.left() + point.x * crop.width(), crop.top() + point.y * crop.height()));
}

// Only a found colour replaces the result, so a transparent spot in a later item lets the colour
// of the one below through. This differs from map_to_image, where a later hit counts whatever its
// pixel holds.
PreviewPickedColor PreviewCanvas::pick_color_at(QPointF p) {
  PreviewPickedColor result;
  if (sheets().empty() || width() < 21 || height() < 21) return result;
  const auto placements = sheet_placements(layout_rect(), sheets());
  for (std::size_t i = 0; i < sheets().size(); ++i) {
    const PreviewSheet& sheet = sheets()[i];
    const PreviewSheetPlacement& place = placements[i];
    const QRectF sheet_rect = map_rect(place.rect);
    const QImage raster = sheet_raster_view(sheet);
    if (!raster.isNull() && sheet_rect.contains(p)) {
      const QPointF in_pixmap((p.x() - sheet_rect.left()) / sheet_rect.width() * raster.width(),
                              (p.y() - sheet_rect.top()) / sheet_rect.height() * raster.height());
      const PreviewPickedColor colour = image_color_at(raster, QRectF(raster.rect()), in_pixmap);
      if (colour.found) result = colour;
      continue;
    }
    if (sheet.raster_authoritative) continue;
    const double s = place.scale;
    for (const PreviewSheetItem& item : sheet.items) {
      const QRectF layout(s * item.x_in + place.rect.x(), s * item.y_in + place.rect.y(),
                          std::max(0.5, s * item.width_in), std::max(0.5, s * item.height_in));
      const PreviewPickedColor colour = item_color_at(item, map_rect(layout), p);
      if (colour.found) result = colour;
    }
  }
  return result;
}

// ---- Brush pieces ----

bool PreviewCanvas::brush_active() const { return hint_brush_enabled_ && is_hint_mode(hint_mode_); }

bool PreviewCanvas::is_fill_brush() const {
  return hint_mode_ == "keep_fill" || hint_mode_ == "remove_fill";
}

// The brush size is a diameter in picture pixels and the result a radius on screen. Size 40 at
// scale 0.5 gives 10; size 2 at 0.5 would give 0.5 and is raised to 3 so that it stays visible. A
// zero, negative or non-finite scale counts as 1.
double PreviewCanvas::brush_radius_px(double scale) const {
  const double s = (scale > 0.0 && std::isfinite(scale)) ? scale : 1.0;
  return std::clamp(std::max(brush_size_px_ * 0.5, 1.0) * s, 3.0, 180.0);
}

// Semi-transparent, so the picture stays visible under a stroke. The final grey serves the erase
// mode; draw_fill_marker takes the hue but sets its own alpha.
QColor PreviewCanvas::brush_color() const {
  if (hint_mode_ == "keep" || hint_mode_ == "keep_fill") return QColor(43, 214, 146, 118);
  if (hint_mode_ == "remove" || hint_mode_ == "remove_fill") return QColor(255, 92, 92, 132);
  return QColor(210, 220, 230, 120);
}

// The area the brush ring may cover, with 4 pixels to spare. It depends on the pointer, the size
// and image_scale_, so callers take it before changing any of these and again after, and repaint
// both. The 14 matches the marker radius in draw_fill_marker.
QRect PreviewCanvas::brush_cursor_rect() const {
  if (!pointer_inside_) return {};
  const double r = is_fill_brush() ? 14.0 : brush_radius_px(image_scale_);
  const QRectF square(pointer_pos_ - QPointF(r + 4, r + 4), QSizeF(2 * r + 8, 2 * r + 8));
  return square.toAlignedRect().intersected(rect());
}

// The area covered by a round brush moved along a straight line. A press passes the same point
// twice.
QPainterPath PreviewCanvas::stroke_segment_path(QPointF from, QPointF to, double width) {
  const double w = std::max(width, 1.0);
  if (std::fabs(to.x() - from.x()) < 1e-9 && std::fabs(to.y() - from.y()) < 1e-9) {
    // A segment from a point to itself: the round cap alone, a dot of the line's width.
    QPainterPath dot;
    dot.addEllipse(from, w / 2, w / 2);
    return dot;
  }
  QPainterPath line;
  line.moveTo(from);
  line.lineTo(to);
  QPainterPathStroker stroker;
  stroker.setWidth(w);
  stroker.setCapStyle(Qt::RoundCap);
  stroker.setJoinStyle(Qt::RoundJoin);
  QPainterPath area = stroker.createStroke(line);
  // The stroker's outline can cross itself; the winding rule fills such overlaps, where odd-even
  // filling could leave holes.
  area.setFillRule(Qt::WindingFill);
  return area;
}

// Points are fractions of the picture. Non-finite values become 0, others are clamped to 0..1, and
// a point equal to the last one is dropped, so a resting pointer adds nothing.
void PreviewCanvas::add_stroke_point(double x, double y) {
  const double cx = std::isfinite(x) ? std::clamp(x, 0.0, 1.0) : 0.0;
  const double cy = std::isfinite(y) ? std::clamp(y, 0.0, 1.0) : 0.0;
  if (!pending_points_.empty()) {
    const HintStrokePoint& last = pending_points_.back();
    if (std::fabs(last.x - cx) < 1e-6 && std::fabs(last.y - cy) < 1e-6) return;
  }
  pending_points_.push_back({cx, cy});
}

// Fills the gap between two pointer events with points at most half a radius apart, so a quick
// move still gives a continuous stroke. It reads image_scale_, which callers set first.
void PreviewCanvas::append_stroke_segment(QPointF from, QPointF to, double from_x, double from_y,
                                          double to_x, double to_y) {
  const QPointF d = to - from;
  const double length = std::hypot(d.x(), d.y());
  const double step = std::max(brush_radius_px(image_scale_) * 0.5, 1.0);
  // With radius 10 the step is 5, and a length of 22 gives ceil(4.4) = 5 points. At least one is
  // produced; for a zero length it repeats the last point and add_stroke_point drops it.
  const int n = std::max(1, static_cast<int>(std::ceil(length / step)));
  // Starts at 1 because the segment's start was added by the press or by the previous segment.
  for (int i = 1; i <= n; ++i) {
    const double t = static_cast<double>(i) / n;
    add_stroke_point(from_x + (to_x - from_x) * t, from_y + (to_y - from_y) * t);
  }
}

void PreviewCanvas::flush_hint_batch(bool final, bool force) {
  if (pending_points_.empty() || !(final || force)) return;
  // The list is emptied before the callback runs, so a call back into the canvas finds no points
  // to send twice. The points are dropped even when no callback is set.
  const std::vector<HintStrokePoint> points = std::exchange(pending_points_, {});
  if (on_hint_stroke) on_hint_stroke(hint_mode_, std::clamp(brush_size_px_, 2, 512), points, final);
}

// Overlay pixels match widget coordinates one to one, so a resize makes new, transparent images
// and the old strokes are lost. With an empty widget the overlays may stay null, which callers
// check.
void PreviewCanvas::ensure_brush_overlays() {
  if (width() <= 0 || height() <= 0) return;
  for (QImage* overlay : {&brush_overlay_a_, &brush_overlay_b_}) {
    if (overlay->isNull() || overlay->size() != size() ||
        overlay->format() != QImage::Format_ARGB32_Premultiplied) {
      *overlay = QImage(size(), QImage::Format_ARGB32_Premultiplied);
      overlay->fill(Qt::transparent);
    }
  }
}

// Needed when the view moves, since painted strokes would otherwise stay at their old screen
// position while the picture shifts beneath them.
void PreviewCanvas::clear_brush_overlays() {
  if (!brush_overlay_a_.isNull()) brush_overlay_a_.fill(Qt::transparent);
  if (!brush_overlay_b_.isNull()) brush_overlay_b_.fill(Qt::transparent);
}

// Shows the stroke's likely result inside the item: background for remove, the processed picture
// for erase, the source picture for keep. False means that nothing was painted and the caller must
// draw the flat colour.
bool PreviewCanvas::paint_stroke_in_item(QPainter& painter, QPointF from, QPointF to, double width,
                                         const QRect& dirty) {
  // The item is chosen by the segment's midpoint, and the paint is clipped to that one item even
  // if the segment crosses into another.
  const PreviewItemHit hit = item_at((from + to) / 2);
  if (!hit.found) return false;
  const QPainterPath area = stroke_segment_path(from, to, width);
  const QTransform t = item_transform(hit);
  const auto paint_background = [&] {
    painter.save();
    painter.setClipRect(dirty);
    painter.setClipPath(item_outline_on_screen(hit), Qt::IntersectClip);
    painter.setClipPath(area, Qt::IntersectClip);
    paint_preview_background(painter, QRectF(dirty));
    painter.restore();
  };
  const auto draw_under_item = [&](const QPixmap& pixmap, QPainter::CompositionMode mode) {
    painter.save();
    // The order matters: `dirty` and `area` are in widget coordinates and must be clipped before
    // the transform is set, while the contour is in the item's frame and must come after it.
    painter.setClipRect(dirty);
    painter.setClipPath(area, Qt::IntersectClip);
    painter.setTransform(t);
    if (!hit.outline.isEmpty()) painter.setClipPath(hit.outline, Qt::IntersectClip);
    painter.setCompositionMode(mode);
    painter.drawPixmap(hit.local_rect, pixmap, hit.crop_rect);
    painter.restore();
  };
  if (hint_mode_ == "remove") {
    paint_background();
    return true;
  }
  if (hint_mode_ == "erase") {
    // Tested before the background is painted, so a false return leaves the overlay untouched for
    // the caller's fallback.
    if (!t.isInvertible()) return false;
    // The background goes down first because the processed picture may have transparent parts,
    // through which an earlier stroke would still show.
    paint_background();
    if (!hit.processed_image.isNull())
      draw_under_item(hit.processed_image, QPainter::CompositionMode_SourceOver);
    return true;
  }
  if (hint_mode_ == "keep") {
    if (hit.source_image.isNull() || !t.isInvertible()) return false;
    // Source mode replaces the overlay's pixels, transparency included, so an earlier remove
    // stroke does not shine through.
    draw_under_item(hit.source_image, QPainter::CompositionMode_Source);
    return true;
  }
  return false;
}

// Keeps a flat colour trace of the stroke in the second overlay, within the item under its
// midpoint. Nothing is drawn outside items.
void PreviewCanvas::update_fill_overlay(QPointF from, QPointF to, double width,
                                        const QRect& dirty) {
  if (brush_overlay_b_.isNull()) return;
  const PreviewItemHit hit = item_at((from + to) / 2);
  if (!hit.found) return;
  QPainter painter(&brush_overlay_b_);
  painter.setRenderHint(QPainter::Antialiasing, false);
  painter.setClipRect(dirty);
  painter.setClipPath(item_outline_on_screen(hit), Qt::IntersectClip);
  // Source mode stops the tint from building up: where keep strokes overlap, the alpha stays at
  // 118. Erase wipes the trace instead.
  painter.setCompositionMode(hint_mode_ == "erase" ? QPainter::CompositionMode_Clear
                                                   : QPainter::CompositionMode_Source);
  painter.fillPath(stroke_segment_path(from, to, width), brush_color());
}

// Paints one segment into both overlays and returns the widget area to repaint, empty when nothing
// could be drawn. Fill brushes are left to draw_fill_marker.
QRect PreviewCanvas::draw_stroke_segment(QPointF from, QPointF to, double scale) {
  if (!brush_active() || is_fill_brush()) return {};
  ensure_brush_overlays();
  if (brush_overlay_a_.isNull()) return {};
  const double w = 2.0 * brush_radius_px(scale);
  // Half the width plus 3 pixels to spare. With radius 10 this is 13, so a segment from (100, 100)
  // to (110, 100) dirties x 87..123 and y 87..113.
  const double grow = w / 2 + 3;
  const QRect dirty = QRectF(from, to)
                          .normalized()
                          .adjusted(-grow, -grow, grow, grow)
                          .toAlignedRect()
                          .intersected(rect());
  {
    QPainter painter(&brush_overlay_a_);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    if (!paint_stroke_in_item(painter, from, to, w, dirty)) {
      // Clear mode ignores the brush colour and makes the covered overlay pixels transparent.
      if (hint_mode_ == "erase") painter.setCompositionMode(QPainter::CompositionMode_Clear);
      painter.fillPath(stroke_segment_path(from, to, w), brush_color());
    }
  }
  update_fill_overlay(from, to, w, dirty);
  return dirty;
}

// Draws a dashed circle with a cross at the click, of fixed size whatever the zoom, since a fill
// has no brush width.
QRect PreviewCanvas::draw_fill_marker(QPointF p) {
  if (!is_fill_brush()) return {};
  ensure_brush_overlays();
  if (brush_overlay_a_.isNull()) return {};
  QColor fill = brush_color();
  fill.setAlpha(85);
  QColor line = brush_color();
  line.setAlpha(220);
  {
    QPainter painter(&brush_overlay_a_);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.setPen(QPen(line, 2.0, Qt::DashLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(fill);
    painter.drawEllipse(p, 14.0, 14.0);
    painter.setBrush(Qt::NoBrush);
    painter.drawLine(p - QPointF(7, 0), p + QPointF(7, 0));
    painter.drawLine(p - QPointF(0, 7), p + QPointF(0, 7));
  }
  // The 14 pixel radius, half the 2 pixel pen and 3 to spare make 18 on each side.
  return QRectF(p - QPointF(18, 18), QSizeF(36, 36)).toAlignedRect().intersected(rect());
}

// ---- State setters ----

void PreviewCanvas::set_hint_brush(const std::string& mode, int size, bool enabled) {
  const std::string m = is_hint_mode(mode) ? mode : "off";
  const int s = std::clamp(size, 2, 512);
  // An unchanged call stops here, so repeated calls neither take the keyboard focus nor repaint.
  if (m == hint_mode_ && s == brush_size_px_ && enabled == hint_brush_enabled_) return;
  hint_mode_ = m;
  brush_size_px_ = s;
  hint_brush_enabled_ = enabled;
  if (m == "off") {
    stroke_active_ = false;
    pointer_inside_ = false;
    pending_points_.clear();
  } else {
    // The bracket keys and the space bar reach the canvas only while it has the focus.
    setFocus(Qt::OtherFocusReason);
  }
  update_cursor();
  update();
}

// Arming ends a pan in progress. The press handler disarms it after a single pick or a cancelling
// click.
void PreviewCanvas::set_eyedropper_armed(bool armed) {
  eyedropper_armed_ = armed;
  if (armed) {
    panning_ = false;
    setFocus(Qt::OtherFocusReason);
  }
  update_cursor();
}

void PreviewCanvas::set_print_region(bool enabled, bool editable, bool visible, double top,
                                     double bottom) {
  // The window sets the region at every refresh: the canvas repaints only when the region (or
  // a drag of it) changed, so that refreshes during a RIP leave a large preview undrawn.
  const auto state = [this] {
    return std::make_tuple(print_region_enabled_, print_region_editable_, print_region_visible_,
                           region_top_fraction_, region_bottom_fraction_, region_drag_active_,
                           region_drag_handle_, region_hover_handle_);
  };
  const auto before = state();
  bool shown = false;
  // An invalid range becomes the full sheet, 0 to 1, and is not shown. A valid range that covers
  // the whole sheet is hidden too.
  if (!std::isfinite(top) || !std::isfinite(bottom) || top < 0.0 || bottom > 1.0 || top >= bottom) {
    top = 0.0;
    bottom = 1.0;
  } else {
    shown = visible && (top > 1e-9 || bottom < 0.999999999);
  }
  // During a drag the incoming fractions are ignored, or a refresh would pull the handle back from
  // under the pointer.
  if (region_drag_active_ && enabled && editable) {
    print_region_enabled_ = enabled;
    print_region_editable_ = enabled && editable;
  } else {
    print_region_enabled_ = enabled;
    print_region_editable_ = enabled && editable;
    region_top_fraction_ = top;
    region_bottom_fraction_ = bottom;
    print_region_visible_ = enabled && shown;
  }
  // Losing the right to edit also ends a drag, whose later moves would otherwise keep changing the
  // region.
  if (!print_region_editable_) {
    region_drag_active_ = false;
    region_drag_handle_ = 0;
    region_drag_sheet_rect_ = QRectF();
  }
  // A point outside the widget normally clears the hover; during a drag the dragged handle stays
  // marked. This must follow the assignments above, since the handle test reads them.
  update_region_hover(QPointF(-1, -1));
  update_cursor();
  if (state() != before) update();
}

// ---- View ----

void PreviewCanvas::zoom_by(double factor, QPointF anchor) {
  if (!(factor > 0.0) || !std::isfinite(factor)) return;
  // Leaving the fitted view starts from the neutral zoom and pan that fit_view sets.
  if (fit_to_window_) {
    zoom_ = 1.0;
    pan_x_ = 0.0;
    pan_y_ = 0.0;
    fit_to_window_ = false;
  }
  const double old = zoom_;
  const double now = std::clamp(old * factor, 0.15, 8.0);
  zoom_ = now;
  // At the limits 0.15 and 8.0 the zoom no longer changes, so the pan and the painted strokes are
  // kept.
  if (old > 0.0 && std::fabs(now - old) >= 1e-4) {
    const QPointF c = rect().center();
    const QPointF d = anchor - c;
    // Taken from the clamped zoom rather than from `factor`, so the anchor also holds when a limit
    // cuts the step short. With the anchor 100 right of the centre, pan 0 and zoom 1 to 2, the pan
    // becomes 100 - 100 * 2 = -100.
    const double r = now / old;
    pan_x_ = d.x() - (d.x() - pan_x_) * r;
    pan_y_ = d.y() - (d.y() - pan_y_) * r;
    clear_brush_overlays();
  }
  update();
  if (on_view_changed) on_view_changed();
}

void PreviewCanvas::zoom_by(double factor) { zoom_by(factor, QPointF(rect().center())); }

void PreviewCanvas::set_top_inset(int pixels) {
  pixels = std::max(0, pixels);
  if (pixels == top_inset_) return;
  top_inset_ = pixels;
  update();
  if (on_view_changed) on_view_changed();
}

QRect PreviewCanvas::layout_rect() const {
  QRect r = rect();
  // A canvas too low for the inset keeps its whole height rather than showing nothing.
  if (r.height() - top_inset_ >= 60) r.setTop(r.top() + top_inset_);
  return r;
}

void PreviewCanvas::fit_view() {
  fit_to_window_ = true;
  zoom_ = 1.0;
  pan_x_ = 0.0;
  pan_y_ = 0.0;
  update();
  if (on_view_changed) on_view_changed();
}

// ---- Print-region handles ----

PreviewRegionHandle PreviewCanvas::region_handle_at(QPointF p) const {
  PreviewRegionHandle best;
  if (!print_region_enabled_ || !print_region_editable_ || sheet_screen_rects_.empty()) return best;
  double best_distance = 0.0;
  const double top = std::clamp(region_top_fraction_, 0.0, 1.0);
  const double bottom = std::clamp(region_bottom_fraction_, 0.0, 1.0);
  for (const QRectF& r : sheet_screen_rects_) {
    if (r.height() <= 0.5) continue;
    const double y1 = r.top() + r.height() * top;
    const double y2 = r.top() + r.height() * bottom;
    const double hw = std::clamp(r.width() * 0.32, 26.0, 42.0);
    const double hx = r.center().x() - hw / 2;
    // Both handles lie inside the region, the top one below its edge and the bottom one above,
    // each 12 pixels high with 5 more around it to ease the grip.
    const QRectF handles[2] = {QRectF(hx, y1, hw, 12).adjusted(-5, -5, 5, 5),
                               QRectF(hx, y2 - 12, hw, 12).adjusted(-5, -5, 5, 5)};
    const double edges[2] = {y1, y2};
    for (int h = 0; h < 2; ++h) {
      if (!handles[h].contains(p)) continue;
      const double distance = std::fabs(p.y() - edges[h]);
      // In a narrow region the handles overlap and the nearer edge wins. With edges at 40 and 50,
      // a pointer at 47 lies in both, 7 and 3 away, and takes the bottom one.
      if (best.handle == 0 || distance < best_distance) {
        best.handle = h + 1;
        best.sheet_rect = r;
        best_distance = distance;
      }
    }
  }
  return best;
}

void PreviewCanvas::drag_region_handle(QPointF p) {
  // The rectangle stored at the press, so the drag stays tied to one sheet even when the pointer
  // passes over another.
  const QRectF& r = region_drag_sheet_rect_;
  if (r.height() <= 0.5) return;
  double f = std::clamp((p.y() - r.top()) / r.height(), 0.0, 1.0);
  // Snaps to the sheet's edge within 8 pixels, but never over more than a quarter of its height.
  // At a height of 400 the zone is 0.02, so 0.015 becomes 0 and 0.985 becomes 1.
  const double zone = std::min(8.0 / std::max(r.height(), 1.0), 0.25);
  if (f <= zone) f = 0.0;
  if (f >= 1.0 - zone) f = 1.0;
  // Keeps the edges about one pixel apart, so they can't meet or cross: at a height of 400 with
  // the bottom at 0.5, the top stops at 0.4975.
  const double band = std::max(1.0 / std::max(r.height(), 1.0), 0.0001);
  if (region_drag_handle_ == 1) {
    region_top_fraction_ = std::min(f, std::max(region_bottom_fraction_ - band, 0.0));
  } else if (region_drag_handle_ == 2) {
    region_bottom_fraction_ =
        std::min(1.0, std::max(f, std::min(region_top_fraction_ + band, 1.0)));
  }
  print_region_visible_ = region_top_fraction_ > 1e-9 || region_bottom_fraction_ < 0.999999999;
  update();
}

void PreviewCanvas::update_region_hover(QPointF p) {
  // While dragging, the dragged handle stays marked even when the pointer has left it.
  const int hovered = region_drag_active_ ? region_drag_handle_ : region_handle_at(p).handle;
  if (hovered == region_hover_handle_) return;
  region_hover_handle_ = hovered;
  update_cursor();
  update();
}

// The order of the tests is the priority: region handle, pan in progress, space held or no tool
// active, and the cross for the eyedropper or brush.
void PreviewCanvas::update_cursor() {
  Qt::CursorShape shape = Qt::CrossCursor;
  if (region_drag_active_ || region_hover_handle_ != 0) {
    shape = Qt::SizeVerCursor;
  } else if (panning_) {
    shape = Qt::ClosedHandCursor;
  } else if (space_held_ || (!eyedropper_armed_ && !brush_active())) {
    shape = Qt::OpenHandCursor;
  }
  if (cursor().shape() != shape) setCursor(shape);
}

// ---- Events ----

void PreviewCanvas::start_panning(QPointF position) {
  panning_ = true;
  pointer_inside_ = false;
  pan_anchor_ = position;
  clear_brush_overlays();
}

void PreviewCanvas::repaint_rects(const QRect& a, const QRect& b) {
  const QRect both = a.united(b);
  // Two empty areas mean that the change could not be located, so the whole canvas is repainted.
  if (both.isEmpty()) {
    update();
  } else {
    update(both);
  }
}

// The first match takes the press: region handle, armed eyedropper, pan by middle button or space,
// brush, then a plain left-button pan.
void PreviewCanvas::mousePressEvent(QMouseEvent* event) {
  setFocus(Qt::MouseFocusReason);
  const QPointF pos = event->position();
  const Qt::MouseButton button = event->button();
  if (button == Qt::LeftButton && print_region_editable_) {
    const PreviewRegionHandle handle = region_handle_at(pos);
    if (handle.handle != 0) {
      region_drag_active_ = true;
      region_drag_handle_ = handle.handle;
      region_hover_handle_ = handle.handle;
      region_drag_sheet_rect_ = handle.sheet_rect;
      // Kept for Escape, which restores them, and for the release, which compares against them to
      // see whether anything changed.
      region_saved_visible_ = print_region_visible_;
      region_saved_top_ = region_top_fraction_;
      region_saved_bottom_ = region_bottom_fraction_;
      panning_ = false;
      update_cursor();
      update();
      event->accept();
      return;
    }
  }
  if (eyedropper_armed_) {
    if (button == Qt::LeftButton) {
      const PreviewPickedColor colour = pick_color_at(pos);
      // Disarmed before the callback runs, so the callback may arm it again.
      eyedropper_armed_ = false;
      update_cursor();
      if (colour.found && on_color_picked) {
        on_color_picked(colour.rgb);
      } else {
        QApplication::beep();
      }
      event->accept();
      return;
    }
    // Other buttons cancel the pick and go no further, so this middle click starts no pan.
    if (button == Qt::RightButton || button == Qt::MiddleButton) {
      eyedropper_armed_ = false;
      update_cursor();
      event->accept();
      return;
    }
  }
  if (!sheets().empty() &&
      (button == Qt::MiddleButton || (button == Qt::LeftButton && space_held_))) {
    // A pan breaks off a stroke in progress, so its later moves no longer draw.
    stroke_active_ = false;
    start_panning(pos);
    update_cursor();
    update();
    event->accept();
    return;
  }
  if (brush_active() && button == Qt::LeftButton) {
    pointer_pos_ = pos;
    pointer_inside_ = true;
    const PreviewImagePoint hit = map_to_image(pos);
    if (hit.found && on_fill_hint) {
      // Set before any drawing, because the brush ring and the spacing of the points are computed
      // from it.
      image_scale_ = hit.scale;
      // A fill is complete with one click and is reported at once; a stroke is reported only at
      // the release.
      if (is_fill_brush()) {
        update(draw_fill_marker(pos));
        on_fill_hint(hit.x, hit.y, true);
      } else {
        stroke_active_ = true;
        stroke_last_pos_ = pos;
        stroke_last_x_ = hit.x;
        stroke_last_y_ = hit.y;
        // Drops points left by a stroke that ended without being sent, such as one broken off by a
        // pan.
        pending_points_.clear();
        add_stroke_point(hit.x, hit.y);
        repaint_rects(draw_stroke_segment(pos, pos, image_scale_), brush_cursor_rect());
      }
    } else {
      update();
      QApplication::beep();
    }
    event->accept();
    return;
  }
  if (sheets().empty() || button != Qt::LeftButton) {
    QWidget::mousePressEvent(event);
    return;
  }
  start_panning(pos);
  update_cursor();
  update();
  event->accept();
}

void PreviewCanvas::mouseMoveEvent(QMouseEvent* event) {
  const QPointF pos = event->position();
  if (region_drag_active_) {
    drag_region_handle(pos);
    event->accept();
    return;
  }
  if (panning_) {
    // Dragging leaves the fitted view; the pan then grows by the distance since the last event.
    fit_to_window_ = false;
    const QPointF d = pos - pan_anchor_;
    pan_x_ += d.x();
    pan_y_ += d.y();
    pan_anchor_ = pos;
    pointer_inside_ = false;
    clear_brush_overlays();
    update();
    event->accept();
    return;
  }
  if (stroke_active_ && brush_active()) {
    // Taken before the pointer moves, so the ring is also removed from its old place.
    const QRect old_cursor = brush_cursor_rect();
    pointer_inside_ = true;
    pointer_pos_ = pos;
    QRect dirty;
    // Moves under 2 pixels shift only the ring. The last stroke position stays, so slow movement
    // adds up until it passes the threshold.
    if (std::fabs(pos.x() - stroke_last_pos_.x()) >= 2 ||
        std::fabs(pos.y() - stroke_last_pos_.y()) >= 2) {
      const PreviewImagePoint hit = map_to_image(pos);
      // Off the picture nothing is drawn and the last position is kept, so on return a straight
      // segment joins the two places.
      if (hit.found) {
        image_scale_ = hit.scale;
        dirty = draw_stroke_segment(stroke_last_pos_, pos, image_scale_);
        append_stroke_segment(stroke_last_pos_, pos, stroke_last_x_, stroke_last_y_, hit.x, hit.y);
        stroke_last_pos_ = pos;
        stroke_last_x_ = hit.x;
        stroke_last_y_ = hit.y;
      }
    }
    repaint_rects(dirty.united(old_cursor), brush_cursor_rect());
    event->accept();
    return;
  }
  if (brush_active()) {
    const QRect old_cursor = brush_cursor_rect();
    pointer_inside_ = true;
    pointer_pos_ = pos;
    const PreviewImagePoint hit = map_to_image(pos);
    // Refreshed while hovering, since sheets and items can be shown at different scales and the
    // ring must match the one below.
    image_scale_ = hit.scale;
    repaint_rects(old_cursor, brush_cursor_rect());
    event->accept();
    return;
  }
  if (print_region_editable_) update_region_hover(pos);
  QWidget::mouseMoveEvent(event);
}

void PreviewCanvas::mouseReleaseEvent(QMouseEvent* event) {
  const QPointF pos = event->position();
  const Qt::MouseButton button = event->button();
  if (button == Qt::LeftButton && region_drag_active_) {
    // Applies the release position too, which may differ from that of the last move event.
    if (region_drag_sheet_rect_.height() > 0.5) drag_region_handle(pos);
    const bool changed = std::fabs(region_top_fraction_ - region_saved_top_) > 1e-9 ||
                         std::fabs(region_bottom_fraction_ - region_saved_bottom_) > 1e-9;
    region_drag_active_ = false;
    region_drag_handle_ = 0;
    if (changed) {
      if (on_print_region_changed)
        on_print_region_changed(region_top_fraction_, region_bottom_fraction_);
    } else {
      // Dragging recomputed the visibility, so a click without a change must put the old value
      // back. No callback is made then.
      print_region_visible_ = region_saved_visible_;
    }
    region_hover_handle_ = region_handle_at(pos).handle;
    update_cursor();
    update();
    event->accept();
    return;
  }
  if ((button == Qt::LeftButton || button == Qt::MiddleButton) && panning_) {
    panning_ = false;
    pointer_inside_ = false;
    update_cursor();
    update();
    event->accept();
    return;
  }
  if (button == Qt::LeftButton && stroke_active_) {
    const PreviewImagePoint hit = map_to_image(pos);
    if (hit.found) {
      update(draw_stroke_segment(stroke_last_pos_, pos, hit.scale));
      image_scale_ = hit.scale;
      // Must run before the stroke_last_ values move on, since it interpolates from them.
      append_stroke_segment(stroke_last_pos_, pos, stroke_last_x_, stroke_last_y_, hit.x, hit.y);
      stroke_last_pos_ = pos;
      stroke_last_x_ = hit.x;
      stroke_last_y_ = hit.y;
    }
    stroke_active_ = false;
    // Sends the whole stroke as one final batch, also when the release itself was off the picture.
    flush_hint_batch(true, true);
    update_cursor();
    event->accept();
    return;
  }
  QWidget::mouseReleaseEvent(event);
}

void PreviewCanvas::wheelEvent(QWheelEvent* event) {
  const QPoint delta = event->angleDelta();
  if (sheets().empty() || delta.isNull()) {
    QWidget::wheelEvent(event);
    return;
  }
  const QRect old_cursor = brush_cursor_rect();
  // Zooms about the centre, not the pointer. The factors are reciprocal, so one step in and one
  // out return to the same zoom unless a limit was reached.
  zoom_by(delta.y() > 0 ? 1.15 : 1.0 / 1.15, QPointF(rect().center()));
  if (brush_active() && pointer_inside_) {
    // The zoom changed the screen size of a picture pixel, so the ring must be measured again at
    // the unmoved pointer.
    image_scale_ = map_to_image(pointer_pos_).scale;
    repaint_rects(old_cursor, brush_cursor_rect());
  }
  event->accept();
}

void PreviewCanvas::keyPressEvent(QKeyEvent* event) {
  const int key = event->key();
  // Puts back the values stored at the press and ends the drag without reporting a change.
  if (key == Qt::Key_Escape && region_drag_active_) {
    print_region_visible_ = region_saved_visible_;
    region_top_fraction_ = region_saved_top_;
    region_bottom_fraction_ = region_saved_bottom_;
    region_drag_active_ = false;
    region_drag_handle_ = 0;
    region_drag_sheet_rect_ = QRectF();
    update_cursor();
    update();
    event->accept();
    return;
  }
  // The braces are included because Shift, which selects the larger step, turns brackets into
  // braces on many keyboards.
  const bool smaller = key == Qt::Key_BracketLeft || key == Qt::Key_BraceLeft;
  const bool larger = key == Qt::Key_BracketRight || key == Qt::Key_BraceRight;
  if ((smaller || larger) && brush_active() && !is_fill_brush()) {
    const int step = (event->modifiers() & Qt::ShiftModifier) ? 16 : 4;
    // The limits hold for large steps as well: size 10 less 16 becomes 2. A key press that changes
    // nothing is still consumed, but not reported.
    const int size = std::clamp(brush_size_px_ + (larger ? step : -step), 2, 512);
    if (size != brush_size_px_) {
      const QRect old_cursor = brush_cursor_rect();
      brush_size_px_ = size;
      repaint_rects(old_cursor, brush_cursor_rect());
      if (on_brush_size_changed) on_brush_size_changed(size);
    }
    event->accept();
    return;
  }
  if (key == Qt::Key_Space && !event->isAutoRepeat()) {
    space_held_ = true;
    update_cursor();
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

void PreviewCanvas::keyReleaseEvent(QKeyEvent* event) {
  // Auto-repeat can send releases while the key is still down; ignoring them keeps the pan tool
  // ready until the real one.
  if (event->key() == Qt::Key_Space && !event->isAutoRepeat()) {
    space_held_ = false;
    update_cursor();
    event->accept();
    return;
  }
  QWidget::keyReleaseEvent(event);
}

void PreviewCanvas::leaveEvent(QEvent* event) {
  if (pointer_inside_) {
    pointer_inside_ = false;
    update();
  }
  // A drag continues outside the widget, so its handle stays marked; otherwise no handle is
  // hovered any more.
  if (!region_drag_active_) region_hover_handle_ = 0;
  if (!panning_ && !stroke_active_) update_cursor();
  QWidget::leaveEvent(event);
}

void PreviewCanvas::contextMenuEvent(QContextMenuEvent* event) {
  // Depends on the enabled flag alone, so the menu is also offered while the mode is "off".
  if (hint_brush_enabled_ && on_context_menu) {
    on_context_menu(event->globalPos());
    event->accept();
    return;
  }
  QWidget::contextMenuEvent(event);
}

}  // namespace ryn::qtui
