/*
 * Paints the window's icons in code, and builds the halftone pattern buttons from tinted resource
 * images or drawn shapes. Numbered icons are laid out on a 24 by 24 grid: paint_vector_icon scales
 * the painter to the requested size, sets a default pen and no brush, and draw_kind picks the
 * strokes. The glyph helpers take their colour from the painter's current pen, so the pen has to
 * be set before they run. Pattern icons use a fixed 44 px tile and need the resources registered
 * before an image is loaded.
 */
#include "ui/mainwindow/vector_icons.h"

#include <QFont>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <mutex>

// Outside any namespace: Q_INIT_RESOURCE declares the generated initialiser.
static void init_mainwindow_icon_resources() { Q_INIT_RESOURCE(mainwindow_icons); }

namespace ryn::qtui {

// May be called any number of times and from several threads; call_once runs the initialiser a
// single time.
void register_mainwindow_icon_resources() {
  static std::once_flag once;
  std::call_once(once, [] { init_mainwindow_icon_resources(); });
}

namespace {

// Replaces the whole pen, so a width or dash style from an earlier call does not carry over. Cap
// comes before join here, and style comes last, unlike in the QPen constructor.
void set_pen(QPainter& p, const QColor& color, double width, Qt::PenCapStyle cap = Qt::RoundCap,
             Qt::PenJoinStyle join = Qt::RoundJoin, Qt::PenStyle style = Qt::SolidLine) {
  p.setPen(QPen(color, width, style, cap, join));
}

void line(QPainter& p, double x1, double y1, double x2, double y2) { p.drawLine(QPointF(x1, y1), QPointF(x2, y2)); }

// Saves and restores the painter because callers go on stroking with their own pen afterwards.
void fill_circle(QPainter& p, const QColor& color, QPointF centre, double r) {
  p.save();
  p.setPen(Qt::NoPen);
  p.setBrush(color);
  p.drawEllipse(centre, r, r);
  p.restore();
}

// The left-pointing block arrow, rotated about the grid centre.
void draw_block_arrow(QPainter& p, double angle) { draw_arrow_glyph(p, angle); }

// Expects the 24-unit grid, a round 1.8 pen in colour c and no brush. Cases may leave pen, brush
// or transform changed, since the painter is dropped afterwards; they restore the state only where
// they still need it. A new number also needs the upper bound in paint_vector_icon raised.
void draw_kind(QPainter& p, int kind, const QColor& c) {
  switch (kind) {
    case 0:
    case 1:
      draw_folder_glyph(p, kind == 1);
      break;
    case 2:
      p.drawRect(QRectF(2.5, 7.5, 13, 13));
      line(p, 9, 15, 21, 3);
      line(p, 14.5, 3, 21, 3);
      line(p, 21, 3, 21, 9.5);
      break;
    case 3:
      line(p, 5, 1.5, 5, 15);
      line(p, 1.5, 5, 15, 5);
      line(p, 5, 15, 20, 15);
      line(p, 15, 5, 15, 20);
      line(p, 19, 15, 22, 15);
      line(p, 15, 19, 15, 22);
      break;
    case 4: {
      // The filled circle and hill need no pen, but the four corner brackets after them need the
      // outline pen back.
      p.save();
      p.setPen(Qt::NoPen);
      p.setBrush(c);
      p.drawEllipse(QRectF(14.5, 4, 4, 4));
      QPainterPath path(QPointF(4, 18.6));
      path.lineTo(7.7, 12.4);
      path.cubicTo(8.5, 11, 10, 10.9, 11.2, 12.1);
      path.lineTo(20, 20);
      path.lineTo(5.1, 20);
      path.cubicTo(4.5, 20, 4, 19.5, 4, 18.9);
      path.closeSubpath();
      p.drawPath(path);
      p.restore();
      p.drawPolyline(QPolygonF({{2, 8}, {2, 3}, {7, 3}}));
      p.drawPolyline(QPolygonF({{17, 3}, {22, 3}, {22, 8}}));
      p.drawPolyline(QPolygonF({{2, 16}, {2, 21}, {7, 21}}));
      p.drawPolyline(QPolygonF({{17, 21}, {22, 21}, {22, 16}}));
      break;
    }
    case 5:
      set_pen(p, c, 1.2, Qt::SquareCap, Qt::BevelJoin);
      p.drawRoundedRect(QRectF(3, 3, 18, 18), 2, 2);
      p.setPen(Qt::NoPen);
      p.setBrush(c);
      for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
          // An even sum of row and column fills 5 of the 9 cells. The cells cover 5 to 20, inside
          // the frame from 3 to 21.
          if ((i + j) % 2 == 0) p.drawRect(QRectF(5 + 5 * j, 5 + 5 * i, 5, 5));
        }
      }
      break;
    case 6:
      // The pen stays on, so its outline adds 0.9 on each side and the solid square spans 4.1 to
      // 19.9.
      p.setBrush(c);
      p.drawRoundedRect(QRectF(5, 5, 14, 14), 2, 2);
      break;
    case 7:
      line(p, 5, 19, 17.5, 6.5);
      line(p, 14, 4, 20, 10);
      line(p, 12.2, 5.8, 18.2, 11.8);
      line(p, 7, 15, 10, 18);
      p.drawRoundedRect(QRectF(3.5, 17, 6, 3), 1, 1);
      break;
    case 8:
      line(p, 4, 6, 20, 6);
      line(p, 9, 3, 15, 3);
      line(p, 8, 3, 16, 3);
      p.drawRoundedRect(QRectF(6, 6, 12, 15), 2, 2);
      line(p, 10, 10, 10, 17);
      line(p, 14, 10, 14, 17);
      break;
    case 9:
      set_pen(p, c, 1.7);
      for (const QRectF& r : {QRectF(1.8, 1.8, 12, 8.4), QRectF(17, 1.8, 5.2, 8.4), QRectF(1.8, 13.8, 5.2, 8.4),
                              QRectF(10.2, 13.8, 12, 8.4)}) {
        p.drawRoundedRect(r, 1.4, 1.4);
      }
      break;
    case 10:
      // With no brush set the three shapes are bare outlines, and their overlaps stay visible.
      set_pen(p, c, 1.7);
      p.drawRoundedRect(QRectF(13, 3, 8.5, 8.5), 1.4, 1.4);
      p.drawPolygon(QPolygonF({{7.7, 3}, {2, 13}, {13.2, 13}}));
      p.drawEllipse(QRectF(7, 11.4, 10, 10));
      break;
    case 11:
      set_pen(p, c, 1.6);
      p.drawRoundedRect(QRectF(2, 3, 20, 18), 2.2, 2.2);
      for (const QRectF& r : {QRectF(5, 6, 5, 5), QRectF(12, 6, 7, 5), QRectF(5, 13, 9, 5)}) {
        p.drawRoundedRect(r, 1.1, 1.1);
      }
      line(p, 16, 14, 19, 17);
      line(p, 19, 17, 16, 20);
      break;
    case 12:
      p.drawPolygon(QPolygonF({{5, 18.5}, {6.8, 13.5}, {15.5, 4.8}, {19.2, 8.5}, {10.5, 17.2}}));
      line(p, 14.2, 6.1, 17.9, 9.8);
      break;
    case 13:
      set_pen(p, c, 2.4);
      line(p, 6, 12, 18, 12);
      break;
    case 14:
      set_pen(p, c, 2.2);
      line(p, 6, 12, 18, 12);
      line(p, 12, 6, 12, 18);
      break;
    case 15:
      add_four_point_star_path(p, 9, 14, 6.7, 3.0);
      add_four_point_star_path(p, 17, 6.5, 3.8, 1.8);
      p.drawPoint(QPointF(18.8, 18.2));
      break;
    case 16:
      p.drawRoundedRect(QRectF(4, 5, 16, 14), 2, 2);
      line(p, 7, 17, 17, 7);
      line(p, 7, 7, 17, 17);
      // The dashed pen comes last so that the frame and the cross above stay solid.
      set_pen(p, c, 1.3, Qt::RoundCap, Qt::RoundJoin, Qt::DashLine);
      p.drawRect(QRectF(7, 8, 10, 8));
      break;
    case 17:
      set_pen(p, c, 1.2);
      p.drawRoundedRect(QRectF(3, 3, 18, 18), 2, 2);
      for (int i = 0; i < 4; ++i) {
        // Dots grow towards the lower right: radius 0.8 in the first cell, 6 * 0.32 + 0.8 = 2.72
        // in the last.
        for (int j = 0; j < 4; ++j) fill_circle(p, c, QPointF(6 + 4 * j, 6 + 4 * i), (i + j) * 0.32 + 0.8);
      }
      break;
    case 18:
      p.drawRoundedRect(QRectF(4, 5, 16, 14), 2.5, 2.5);
      line(p, 6, 18, 18, 6);
      line(p, 8, 8, 16, 16);
      p.save();
      p.setPen(Qt::NoPen);
      p.setBrush(c);
      p.drawEllipse(QRectF(9, 9, 6, 6));
      p.restore();
      break;
    case 19:
      set_pen(p, c, 1.9);
      line(p, 12, 3.5, 12, 14);
      line(p, 7.5, 9.5, 12, 14);
      line(p, 16.5, 9.5, 12, 14);
      p.drawRoundedRect(QRectF(4.5, 16, 15, 4.5), 1.2, 1.2);
      line(p, 6.2, 16, 6.2, 12.8);
      line(p, 17.8, 16, 17.8, 12.8);
      break;
    case 20:
      for (int i = 0; i < 12; ++i) {
        QColor spoke = c;
        // Opacity rises from 22% at the first spoke to 100% at the twelfth, multiplied by the
        // colour's own alpha so that a translucent colour stays translucent.
        spoke.setAlphaF(c.alphaF() * (i / 11.0 * 0.78 + 0.22));
        set_pen(p, spoke, 2);
        // Subtracting 90 puts the first spoke at twelve o'clock. As y points down, the following
        // ones run clockwise.
        const double angle = (i * 30.0 - 90.0) * M_PI / 180.0;
        line(p, 12 + 7 * std::cos(angle), 12 + 7 * std::sin(angle), 12 + 10 * std::cos(angle),
             12 + 10 * std::sin(angle));
      }
      break;
    // The arrow points left unrotated and positive angles turn clockwise, so 180 gives right, 90
    // up and -90 down.
    case 21:
      draw_block_arrow(p, 0);
      break;
    case 22:
      draw_block_arrow(p, 180);
      break;
    case 23:
      draw_block_arrow(p, 90);
      break;
    case 24:
      draw_block_arrow(p, -90);
      break;
    case 25:
      set_pen(p, c, 1.25, Qt::SquareCap, Qt::MiterJoin);
      p.drawRect(QRectF(3.5, 0.5, 6, 23));
      p.drawRect(QRectF(14.5, 0.5, 6, 23));
      break;
    case 26: {
      set_pen(p, c, 1.25);
      QPainterPath path(QPointF(4.5, 1));
      path.lineTo(20, 10.7);
      path.cubicTo(21, 11.3, 21, 12.7, 20, 13.3);
      path.lineTo(4.5, 23);
      path.closeSubpath();
      p.drawPath(path);
      break;
    }
    case 27:
      set_pen(p, c, 1.25);
      p.drawPolygon(QPolygonF({{7, 1}, {17, 1}, {23, 12}, {17, 23}, {7, 23}, {1, 12}}));
      line(p, 8, 8, 16, 16);
      line(p, 16, 8, 8, 16);
      break;
    case 28:
      set_pen(p, c, 1.25, Qt::SquareCap, Qt::MiterJoin);
      line(p, 0.5, 1, 23.5, 1);
      p.drawRect(QRectF(0.5, 3.5, 23, 4));
      p.drawRect(QRectF(0.5, 10.5, 23, 5));
      p.drawRect(QRectF(0.5, 18.5, 23, 5));
      break;
    case 29:
      draw_clean_glyph(p, "S");
      break;
    case 30:
      draw_clean_glyph(p, "M");
      break;
    case 31:
      draw_clean_glyph(p, "L");
      break;
    case 32: {
      // One closed outline: the doorway is a notch cut up from the bottom edge, with rounded upper
      // corners, and the chimney is a step in the right roof slope.
      set_pen(p, c, 1.25);
      QPainterPath path(QPointF(0.5, 10));
      path.cubicTo(0.5, 9.3, 0.8, 8.7, 1.4, 8.2);
      path.lineTo(10.5, 1);
      path.cubicTo(11.4, 0.3, 12.6, 0.3, 13.5, 1);
      path.lineTo(19.5, 5.7);
      path.lineTo(19.5, 2);
      path.lineTo(20.5, 2);
      path.lineTo(20.5, 6.5);
      path.lineTo(22.6, 8.2);
      path.cubicTo(23.2, 8.7, 23.5, 9.3, 23.5, 10);
      path.lineTo(23.5, 23.5);
      path.lineTo(16, 23.5);
      path.lineTo(16, 14.5);
      path.cubicTo(16, 13.7, 15.3, 13, 14.5, 13);
      path.lineTo(9.5, 13);
      path.cubicTo(8.7, 13, 8, 13.7, 8, 14.5);
      path.lineTo(8, 23.5);
      path.lineTo(0.5, 23.5);
      path.closeSubpath();
      p.drawPath(path);
      break;
    }
    case 33:
      // The shapes below are laid out upright and turned a quarter counter-clockwise about the
      // centre. The row of dots along the top ends up on the left edge, and the arrow points left
      // at it.
      p.translate(12, 12);
      p.rotate(-90);
      p.translate(-12, -12);
      for (int x = 2; x <= 22; x += 4) fill_circle(p, c, QPointF(x, 1.5), 0.9);
      set_pen(p, c, 1.25);
      line(p, 12, 4.5, 12, 24);
      line(p, 12, 4.5, 6.5, 10);
      line(p, 12, 4.5, 17.5, 10);
      break;
    case 34:
      set_pen(p, c, 1.25);
      p.drawEllipse(QRectF(4, 4, 16, 16));
      p.drawEllipse(QRectF(8, 8, 8, 8));
      for (int i = 0; i < 8; ++i) {
        // Restoring after each tooth keeps the rotations from adding up. The rectangle is given
        // relative to the centre, reaching from 7.5 to 11.5 units outwards.
        p.save();
        p.translate(12, 12);
        p.rotate(45.0 * i);
        p.drawRect(QRectF(-1.5, -11.5, 3, 4));
        p.restore();
      }
      break;
    case 35:
      set_pen(p, c, 1.9);
      // drawArc counts in sixteenths of a degree, counter-clockwise from three o'clock: 560 starts
      // at 35 degrees and 4560 sweeps 285, leaving a gap of 75.
      p.drawArc(QRectF(4, 4, 16, 16), 560, 4560);
      line(p, 4.6, 5.1, 10, 4.2);
      line(p, 4.6, 5.1, 6, 10.2);
      break;
    default:
      break;
  }
}

}  // namespace

// Paints the star at once with the current pen and brush. Each side is a curve whose two control
// points coincide near the centre, which pulls it inwards. With cx 9, cy 14, r 6.7 and s 3.0, k is
// 0.9, the top tip is (9, 7.3) and the first control point (9.9, 13.1). A smaller s gives a
// slimmer star.
void add_four_point_star_path(QPainter& painter, double cx, double cy, double r, double s) {
  const double k = 0.3 * s;
  QPainterPath path(QPointF(cx, cy - r));
  path.cubicTo(cx + k, cy - k, cx + k, cy - k, cx + r, cy);
  path.cubicTo(cx + k, cy + k, cx + k, cy + k, cx, cy + r);
  path.cubicTo(cx - k, cy + k, cx - k, cy + k, cx - r, cy);
  path.cubicTo(cx - k, cy - k, cx - k, cy - k, cx, cy - r);
  path.closeSubpath();
  painter.drawPath(path);
}

// Takes its colour from the current pen and leaves the pen at width 1.25. The drop and the open
// wave are outlines only as long as the painter has no brush, because drawPath would fill an open
// path as well.
void draw_clean_glyph(QPainter& painter, const QString& letter) {
  const QColor c = painter.pen().color();
  set_pen(painter, c, 1.25);
  QPainterPath drop(QPointF(12, 1.2));
  drop.lineTo(15.2, 4.4);
  drop.cubicTo(16.1, 5.3, 16.6, 6.5, 16.6, 7.7);
  drop.cubicTo(16.6, 10.2, 14.5, 12.2, 12, 12.2);
  drop.cubicTo(9.5, 12.2, 7.4, 10.2, 7.4, 7.7);
  drop.cubicTo(7.4, 6.5, 7.9, 5.3, 8.8, 4.4);
  drop.closeSubpath();
  painter.drawPath(drop);
  line(painter, 0.5, 14, 23.5, 14);
  QPainterPath wave(QPointF(0.5, 16.5));
  wave.cubicTo(2.5, 14.8, 4.5, 14.8, 6.5, 16.5);
  wave.cubicTo(8.5, 18.2, 10.5, 18.2, 12.5, 16.5);
  wave.cubicTo(14.5, 14.8, 16.5, 14.8, 18.5, 16.5);
  wave.cubicTo(20.2, 17.9, 21.8, 18.1, 23.5, 16.9);
  painter.drawPath(wave);
  for (const QPointF& dot : {QPointF(4, 20.2), QPointF(9, 22), QPointF(14, 20.2), QPointF(19, 22)}) {
    fill_circle(painter, c, dot, 0.9);
  }
  // The letter as a filled outline: glyph rendering would blend it with gamma-corrected
  // coverage, and the icon must keep its one colour.
  QFont font = painter.font();
  font.setBold(true);
  // Pixel size here means grid units, as the painter's scale enlarges the path along with
  // everything else.
  font.setPixelSize(7);
  QPainterPath text;
  text.addText(0, 0, font, letter);
  const QRectF bounds = text.boundingRect();
  // Centres the letter's real outline on (20, 5), the middle of the box at the upper right, so
  // different letter shapes and fonts still sit in the same place.
  text.translate(QRectF(16, 1, 8, 8).center() - bounds.center());
  painter.save();
  painter.setPen(Qt::NoPen);
  painter.setBrush(c);
  painter.drawPath(text);
  painter.restore();
}

// Moving the centre (12, 12) to the origin and back makes the arrow turn in place. The pen is
// changed inside the save, so the caller gets back both its pen and its transform.
void draw_arrow_glyph(QPainter& painter, double angle_degrees) {
  painter.save();
  painter.translate(12, 12);
  painter.rotate(angle_degrees);
  painter.translate(-12, -12);
  set_pen(painter, painter.pen().color(), 1.25);
  QPainterPath path(QPointF(10.5, 23));
  path.lineTo(1.2, 14);
  path.cubicTo(0.4, 13.2, 0, 12.6, 0, 12);
  path.cubicTo(0, 11.4, 0.4, 10.8, 1.2, 10);
  path.lineTo(10.5, 1);
  path.lineTo(10.5, 7);
  path.lineTo(24, 7);
  path.lineTo(24, 17);
  path.lineTo(10.5, 17);
  path.closeSubpath();
  painter.drawPath(path);
  painter.restore();
}

// Keeps the pen's colour but leaves its width at 1.8. Both states draw unfilled outlines when the
// painter has no brush.
void draw_folder_glyph(QPainter& painter, bool open) {
  set_pen(painter, painter.pen().color(), 1.8);
  if (!open) {
    // A closed folder with a chevron down: the files come out below it.
    painter.drawPolygon(QPolygonF({{2, 5.5}, {9, 5.5}, {11, 8}, {22, 8}, {22, 20.5}, {2, 20.5}}));
    painter.drawPolyline(QPolygonF({{8.5, 12}, {12, 15.5}, {15.5, 12}}));
    return;
  }
  // An open folder, its front flap down, with a chevron up: the files go back in.
  painter.drawPolyline(QPolygonF({{2, 20.5}, {2, 5.5}, {9, 5.5}, {11, 8}, {19.5, 8}, {19.5, 11}}));
  painter.drawPolygon(QPolygonF({{2, 20.5}, {5.5, 11}, {23, 11}, {19.5, 20.5}}));
  painter.drawPolyline(QPolygonF({{9, 17.5}, {12.5, 14}, {16, 17.5}}));
}

// An empty or invalid size returns a null pixmap, while an unknown kind returns a fully
// transparent one of the requested size, so a layout keeps its space.
QPixmap paint_vector_icon(int kind, const QColor& color, const QSize& size) {
  if (!size.isValid() || size.isEmpty()) return {};
  QPixmap pixmap(size);
  pixmap.fill(Qt::transparent);
  if (kind < 0 || kind > 35) return pixmap;
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  // Each axis scales separately, so a size that is not square stretches the drawing. Pen widths
  // scale too: 1.8 becomes 3.6 px at 48 by 48.
  painter.scale(size.width() / 24.0, size.height() / 24.0);
  set_pen(painter, color, 1.8);
  painter.setBrush(Qt::NoBrush);
  draw_kind(painter, kind, color);
  return pixmap;
}

// File names do not always follow from the key: "dot_mesh_wave" maps to dot-mesh. An empty result
// tells build_halftone_pattern_icon to draw the pattern itself.
QString halftone_pattern_icon_path(const QString& key) {
  static const std::pair<const char*, const char*> paths[] = {
      {"grid", "grid"},         {"grid_dots", "grid-dots"}, {"lines", "lines"},         {"mesh_wave", "mesh-wave"},
      {"dot_mesh_wave", "dot-mesh"}, {"dot_wave", "dot-wave"}, {"line_wave", "line-wave"}, {"noise", "noise"},
  };
  for (const auto& [name, file] : paths) {
    if (key == QLatin1String(name)) return QStringLiteral(":/qelvo/icons/halftone/") + file + ".png";
  }
  return {};
}

// Uses the image purely as a mask: its transparency is kept and its colours are replaced. Returns
// a null pixmap when the image cannot be loaded. For a resource path, the resources must have been
// registered before.
QPixmap tinted_resource_pixmap(const QString& path, const QSize& size) {
  QImage image(path);
  if (image.isNull()) return {};
  image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied)
              .scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  QPixmap pixmap(size);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.fillRect(pixmap.rect(), QColor(0x18, 0x1D, 0x22));
  QImage tinted = image;
  {
    QPainter tint(&tinted);
    // SourceIn paints the new colour only where the image has coverage and keeps its soft edges.
    // The tint painter ends with this block, before the image is drawn.
    tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
    tint.fillRect(tinted.rect(), QColor(0xCD, 0xD6, 0xDE));
  }
  // Centres the scaled image, which may be smaller than the tile in one direction: a 60 by 30
  // image in a 40 by 40 tile becomes 40 by 20 and starts at y = 10.
  painter.drawImage(QPoint((size.width() - tinted.width()) / 2, (size.height() - tinted.height()) / 2), tinted);
  return pixmap;
}

// Paints in layers: dark tile, clipped pattern, border last. A key with neither an image nor a
// shape of its own gets the scattered dots at the end.
QIcon build_halftone_pattern_icon(const QString& key, bool selected) {
  register_mainwindow_icon_resources();
  QPixmap pixmap(44, 44);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(0x18, 0x1D, 0x22));
  painter.drawRoundedRect(QRectF(1, 1, 42, 42), 3, 3);
  // Keeps the pattern off the border; the slanted lines in particular start and end outside this
  // area and rely on being cut.
  painter.setClipRect(QRectF(2.5, 2.5, 39, 39));
  const QColor ink(0xB9, 0xBE, 0xC4);
  // This 3 px pen also outlines the filled shapes below, adding 1.5 px all round: the radius 7 dot
  // shows as 8.5, and a 6 px square as 9.
  painter.setPen(QPen(ink, 3, Qt::SolidLine, Qt::RoundCap, Qt::BevelJoin));
  painter.setBrush(ink);
  const QString path = halftone_pattern_icon_path(key);
  if (!path.isEmpty()) {
    const QPixmap tinted = tinted_resource_pixmap(path, QSize(39, 39));
    // If the image fails to load, the tile stays plain, because the drawn patterns are tried only
    // for keys without a path.
    if (!tinted.isNull()) painter.drawPixmap(QRect(2, 2, 39, 39), tinted);
  } else if (key == "clustered_dot") {
    painter.drawEllipse(QPointF(24, 24), 7, 7);
  } else if (key == "bayer8") {
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) {
        if ((i + j) % 2 == 0) painter.drawRect(QRectF(12 + 9 * j, 12 + 9 * i, 6, 6));
      }
    }
  } else if (key == "line45") {
    // Each line runs 42 across and 42 up, which makes 45 degrees. Starting at x = -24 covers the
    // upper left corner as well.
    for (int x = -24; x <= 48; x += 11) painter.drawLine(QPointF(x, 45), QPointF(x + 42, 3));
  } else if (key == "line0") {
    for (int y = 11; y <= 35; y += 8) painter.drawLine(QPointF(8, y), QPointF(40, y));
  } else {
    for (int n = 0; n < 18; ++n) {
      // Remainders stand in for random numbers, so the icon looks the same each time. Dot 1 has
      // radius 3 * 0.35 + 1.1 = 2.15 and sits at (26, 32). As 17 and 23 share no factor with 31,
      // no two of the 18 dots have the same x or the same y.
      const double r = (7 * n % 4) * 0.35 + 1.1;
      painter.drawEllipse(QPointF((17 * n % 31) + 9, (23 * n % 31) + 9), r, r);
    }
  }
  // The border lies at 1 px, outside the clip that starts at 2.5, and would be cut away if
  // clipping stayed on.
  painter.setClipping(false);
  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(selected ? QColor(0x5C, 0xA7, 0xFF) : QColor(0x3F, 0x46, 0x4E), selected ? 2.0 : 1.2,
                      Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
  painter.drawRoundedRect(QRectF(1, 1, 42, 42), 3, 3);
  // Painting has to be finished before the pixmap is handed to the icon.
  painter.end();
  return QIcon(pixmap);
}

}  // namespace ryn::qtui
