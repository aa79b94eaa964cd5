#pragma once

// Style helpers every panel of the main window shares: the section title labels, the panel
// frame, the tool icon cache and the window's style sheet. GUI thread only (the icon cache's
// creation is thread-safe).

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

class QFrame;
class QLabel;

namespace ryn::qtui {

QLabel* section_title_label(const QString& text);
QLabel* compact_section_title_label(const QString& text);
QFrame* main_panel_frame();

// The line glyph of that kind (0..35) in that colour on a transparent square of `pixel_size`
// (the vector icon set's painter); null for an empty size.
QPixmap paint_tool_glyph(int kind, const QColor& color, int pixel_size);
// Cached per glyph and colour ("8|#c8d0d8"), painted at 12, 14, 16, 20, 24 and 32 px once.
QIcon tool_icon(int glyph, const QColor& color);
// Number of icons the cache holds and whether it holds `key` (for tests and diagnostics).
int tool_icon_cache_size();
bool tool_icon_cache_contains(const QString& key);

// Whitespace simplified, then trailing sentence marks (. ! ? and their full-width forms) removed.
QString strip_sentence_end(const QString& text);
// A text as a button shows it: every "&" doubled, so that none is taken as a mnemonic marker
// ("RIP 1 & Send to Printer" would otherwise read "RIP 1 _Send to Printer").
QString button_label_text(const QString& text);

// The main window's dark style sheet.
QString main_window_style_sheet();

}  // namespace ryn::qtui
