#pragma once

// The small widgets of the preparation cards: tool, delete and nest-mode buttons, text and icon
// badges, the resolution badge colour and the thumbnail pixmaps. Each maker returns a new
// parentless widget; none keeps state.

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

#include <cstdint>
#include <vector>

#include "nesting/preview_sheet.h"

class QLabel;
class QToolButton;

namespace ryn::qtui {

QToolButton* make_card_tool_button(const QString& text, const QString& tooltip, int width, int height,
                                   const QIcon& icon);
QToolButton* make_preparation_delete_button(const QString& text);
QToolButton* make_nest_mode_button(int icon_kind, const QString& text, bool active);
QLabel* make_text_badge(const QString& text, const QColor& color, const QString& name);
QLabel* make_icon_badge(int icon_kind, const QColor& icon_color, const QColor& background, const QString& tooltip,
                        const QString& name);

// "dpi:<number>" blends red (below 72) over amber (150) to green (300 and up); "green",
// "yellow" and "red" name their colour; anything else is a neutral blue.
QColor dpi_badge_color(const QString& tone);
QColor blend_color(const QColor& a, const QColor& b, double t);

// Null unless the sizes are positive and the buffer holds width x height pixels.
QPixmap pixmap_from_pixels(const std::vector<std::uint32_t>& pixels, int width, int height);
// Null unless the image is complete: positive size, stride of at least 4 x width and a buffer
// that holds every row at that stride (stride x (height - 1) + 4 x width bytes).
QPixmap pixmap_from_preview_image(const PreviewImage& image);

}  // namespace ryn::qtui
