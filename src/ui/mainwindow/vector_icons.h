#pragma once

// The main window's own icons: the vector icon set (36 line glyphs drawn on a 24 x 24 grid in
// any colour and size) with its shared glyph pieces, and the halftone pattern icons.

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

class QPainter;

namespace ryn::qtui {

// Kinds 0..35 on a transparent pixmap; any other kind stays transparent; null for an empty size.
QPixmap paint_vector_icon(int kind, const QColor& color, const QSize& size);
inline QPixmap paint_vector_icon(int kind, const QColor& color, int pixel_size) {
  return paint_vector_icon(kind, color, QSize(pixel_size, pixel_size));
}

// Glyph pieces, on the 24 x 24 grid in the painter's current pen.
void add_four_point_star_path(QPainter& painter, double cx, double cy, double r, double s);
void draw_clean_glyph(QPainter& painter, const QString& letter);
void draw_arrow_glyph(QPainter& painter, double angle_degrees);
// A nest's open (1) and closed (0) state, as the button that opens or closes it shows it: a
// folder, closed with a chevron down, open with a chevron up.
void draw_folder_glyph(QPainter& painter, bool open);

// Makes the compiled-in halftone images reachable (once per process; the window does it).
void register_mainwindow_icon_resources();
// ":/qelvo/icons/halftone/<name>.png" for the eight resource patterns, "" for any other key.
QString halftone_pattern_icon_path(const QString& key);
// The image's alpha shape in #cdd6de, centred on a #181d22 tile of `size`; null when unloadable.
QPixmap tinted_resource_pixmap(const QString& path, const QSize& size);
// The 44 x 44 icon of a halftone pattern, framed blue when selected.
QIcon build_halftone_pattern_icon(const QString& key, bool selected);

}  // namespace ryn::qtui
