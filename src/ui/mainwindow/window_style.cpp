/*
 * Builds the look that the main window's panels share: styled title labels and a panel frame, the
 * window's style sheet, two text helpers and the tool icons. An icon request goes to tool_icon,
 * which looks in a process-wide hash and, on a miss, paints six sizes through paint_tool_glyph and
 * stores the result for later calls. The widget builders keep no state and return parentless
 * widgets, which the caller has to put in a layout, give a parent or delete.
 */
#include "ui/mainwindow/window_style.h"

#include <QFrame>
#include <QHash>
#include <QLabel>

#include <mutex>

#include "ui/mainwindow/vector_icons.h"

namespace ryn::qtui {

namespace {

// The first caller builds the hash and later calls get the same object, so the returned reference
// stays good until statics are destroyed at exit.
QHash<QString, QIcon>& icon_cache() {
  // Created once, released at exit with the process.
  static std::once_flag once;
  static QHash<QString, QIcon>* cache = nullptr;
  std::call_once(once, [] {
    static QHash<QString, QIcon> instance;
    cache = &instance;
  });
  return *cache;
}

}  // namespace

QLabel* section_title_label(const QString& text) {
  auto* label = new QLabel(text);
  label->setObjectName("sectionTitle");
  // The selector repeats the object name set just above; if one is renamed without the other, the
  // label loses its style.
  label->setStyleSheet(
      "QLabel#sectionTitle { color: #8f99a3; font-size: 11px; font-weight: 600; letter-spacing: 0.4px; "
      "padding: 3px 8px; border: none; border-bottom: 1px solid #2b323a; background: #171b20; }");
  return label;
}

QLabel* compact_section_title_label(const QString& text) {
  auto* label = new QLabel(text);
  label->setObjectName("compactSectionTitle");
  label->setStyleSheet(
      "QLabel#compactSectionTitle { color: #c8d0d8; font-size: 11px; font-weight: 600; padding: 3px 8px; "
      "border: none; background: transparent; }");
  return label;
}

QFrame* main_panel_frame() {
  auto* frame = new QFrame;
  frame->setObjectName("mainPanel");
  frame->setFrameShape(QFrame::NoFrame);
  frame->setStyleSheet(
      "QFrame#mainPanel { border: none; background: #14171c; } "
      "QFrame#mainPanel QLabel#sectionTitle { border: none; }");
  return frame;
}

QPixmap paint_tool_glyph(int kind, const QColor& color, int pixel_size) {
  return paint_vector_icon(kind, color, pixel_size);
}

// Nothing removes an entry, so the hash grows by one for each new glyph and colour pair. A kind
// outside 0..35 gives transparent pixmaps, which are not null, and is cached like the rest.
QIcon tool_icon(int glyph, const QColor& color) {
  const QString key = QString::number(glyph) + "|" + color.name(QColor::HexRgb).toLower();
  QHash<QString, QIcon>& cache = icon_cache();
  const auto found = cache.constFind(key);
  if (found != cache.constEnd()) return found.value();
  QIcon icon;
  for (int size : {12, 14, 16, 20, 24, 32}) {
    const QPixmap pixmap = paint_tool_glyph(glyph, color, size);
    if (!pixmap.isNull()) icon.addPixmap(pixmap);
  }
  cache.insert(key, icon);
  return icon;
}

int tool_icon_cache_size() { return static_cast<int>(icon_cache().size()); }

bool tool_icon_cache_contains(const QString& key) { return icon_cache().contains(key); }

// Meant to run once per text: "A & B" becomes "A && B", and a second pass would make it "A &&&&
// B".
QString button_label_text(const QString& text) {
  QString label = text;
  return label.replace(QLatin1Char('&'), QLatin1String("&&"));
}

// Trims again after each mark, so marks set apart by spaces go too: "Done ?!" becomes "Done ?",
// then "Done". Text made only of marks ends empty, and the emptiness test has to come before
// back(), which needs a character.
QString strip_sentence_end(const QString& text) {
  static const QString marks = QString::fromUtf8(".!?\u3002\uFF01\uFF1F");
  QString result = text.simplified();
  while (!result.isEmpty() && marks.contains(result.back())) {
    result.chop(1);
    result = result.trimmed();
  }
  return result;
}

// Rules with a #name reach only widgets that carry that object name, here qtMainRoot and
// mainStatusBar; the others apply by widget class.
QString main_window_style_sheet() {
  return QStringLiteral(
      "QMainWindow, QWidget#qtMainRoot { background: #14171c; color: #c8d0d8; }"
      "QMenuBar { background: #171b20; color: #c8d0d8; border: none; border-bottom: 1px solid #242a31; }"
      "QMenuBar::item { padding: 6px 14px; background: transparent; }"
      "QMenuBar::item:selected { background: #242a31; }"
      "QMenu { background: #14171c; color: #c8d0d8; border: 1px solid #2b323a; }"
      "QMenu::item { padding: 6px 32px 6px 22px; }"
      "QMenu::item:selected { background: #3f7fd6; color: #ffffff; }"
      // The menu's colour above holds for every item: one that is switched off is drawn in the
      // palette's disabled text colour, and a pointer over it does not light it up.
      "QMenu::item:disabled, QMenu::item:disabled:selected { background: transparent; color: #65717e; }"
      "QMenu::separator { height: 1px; background: #242a31; margin: 2px 8px; }"
      "QStatusBar#mainStatusBar { background: #171b20; color: #8f99a3; border-top: 1px solid #242a31; "
      "padding-left: 6px; }"
      "QSplitter::handle { background: transparent; border: none; margin: 0px; }"
      "QSplitter::handle:horizontal { width: 3px; }"
      "QSplitter::handle:vertical { height: 3px; }"
      "QScrollBar:vertical { width: 5px; margin: 0px; background: #14171c; }"
      "QScrollBar:horizontal { height: 5px; margin: 0px; background: #14171c; }"
      "QScrollBar::handle { background: #2b323a; border-radius: 3px; }"
      "QScrollBar::handle:vertical { min-height: 24px; }"
      "QScrollBar::handle:horizontal { min-width: 24px; }"
      "QScrollBar::add-line, QScrollBar::sub-line { width: 0px; height: 0px; border: none; background: none; }"
      "QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }");
}

}  // namespace ryn::qtui
