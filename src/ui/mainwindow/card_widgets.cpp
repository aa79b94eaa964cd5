/*
 * Builds the buttons, badges and thumbnails of the preparation cards. Both badge makers go through
 * make_badge, whose label paints its own background, while the buttons carry object names and
 * dynamic properties that style rules can match. dpi_badge_color turns a tone string into a colour
 * with the help of blend_color. The two pixmap functions check the buffer against the stated size
 * before they wrap it in an image.
 */
#include "ui/mainwindow/card_widgets.h"

#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QToolButton>

#include <algorithm>
#include <cmath>

#include "ui/mainwindow/vector_icons.h"
#include "ui/mainwindow/window_style.h"

namespace ryn::qtui {

// The text is shown only when the icon is null. The tooltip doubles as the accessible name, since
// an icon alone gives a screen reader nothing to say.
QToolButton* make_card_tool_button(const QString& text, const QString& tooltip, int width, int height,
                                   const QIcon& icon) {
  auto* button = new QToolButton;
  if (icon.isNull()) {
    button->setText(text);
  } else {
    button->setIcon(icon);
    // Five pixels less than the button each way, but at least 10: a 24 by 22 button gets a 19 by
    // 17 icon.
    button->setIconSize(QSize(std::max(width - 5, 10), std::max(height - 5, 10)));
  }
  button->setToolTip(tooltip);
  button->setAccessibleName(tooltip);
  button->setAutoRaise(true);
  button->setFixedSize(width, height);
  button->setCursor(Qt::PointingHandCursor);
  // Drawn by the rules of the list the cards live in (card_style_sheet): a sheet of its own on
  // every button was parsed again for each card built.
  button->setProperty("cardButton", true);
  return button;
}

QToolButton* make_preparation_delete_button(const QString& text) {
  QToolButton* button = make_card_tool_button(QString(), text, 24, 22, tool_icon(8, QColor(0xB8, 0xC7, 0xD6)));
  button->setObjectName("prepDeleteButton");
  return button;
}

// The glyph colour and modeActive are fixed here from active. A click flips only the checked state
// of the button, so a mode change has to rebuild it or set these again.
QToolButton* make_nest_mode_button(int icon_kind, const QString& text, bool active) {
  auto* button = new QToolButton;
  button->setObjectName("nestModeButton");
  button->setIcon(tool_icon(icon_kind, active ? QColor(0xE5, 0xF7, 0xFF) : QColor(0x96, 0xAE, 0xC4)));
  button->setIconSize(QSize(15, 15));
  button->setToolTip(text);
  button->setAccessibleName(text);
  button->setAutoRaise(true);
  button->setCheckable(true);
  button->setChecked(active);
  button->setProperty("modeActive", active);
  button->setFixedSize(24, 20);
  button->setCursor(Qt::PointingHandCursor);
  return button;
}

namespace {

// A badge paints its own rounded background in its colour (any colour: the resolution badge's
// is blended), under the text or icon the list's rules lay out; no sheet per badge.
class CardBadge : public QLabel {
 public:
  // The property lets code that holds only a QLabel read the colour; painting uses color_, so
  // changing the property later does not recolour the badge.
  explicit CardBadge(const QColor& color) : color_(color) { setProperty("badgeColor", color); }

 protected:
  // The inner scope ends this painter before QLabel opens its own on the same widget, as two may
  // not be active at once. The background goes first so that the text or icon lands on top.
  void paintEvent(QPaintEvent* event) override {
    {
      QPainter painter(this);
      painter.setRenderHint(QPainter::Antialiasing);
      painter.setPen(Qt::NoPen);
      painter.setBrush(color_);
      painter.drawRoundedRect(QRectF(rect()), 3, 3);
    }
    QLabel::paintEvent(event);
  }

 private:
  QColor color_;
};

QLabel* make_badge(const QColor& background, const char* kind, const QString& name) {
  // The alpha is 220 whatever alpha the given colour has.
  auto* label = new CardBadge(QColor(background.red(), background.green(), background.blue(), 220));
  label->setObjectName(name);
  label->setProperty("cardBadge", kind);
  label->setAlignment(Qt::AlignCenter);
  label->setAttribute(Qt::WA_TransparentForMouseEvents);
  label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  return label;
}

}  // namespace

QLabel* make_text_badge(const QString& text, const QColor& color, const QString& name) {
  QLabel* label = make_badge(color, "text", name);
  label->setText(text);
  label->adjustSize();
  return label;
}

QLabel* make_icon_badge(int icon_kind, const QColor& icon_color, const QColor& background, const QString& tooltip,
                        const QString& name) {
  QLabel* label = make_badge(background, "icon", name);
  label->setToolTip(tooltip);
  label->setPixmap(paint_vector_icon(icon_kind, icon_color, 10));
  label->adjustSize();
  return label;
}

// A t outside 0..1 is clamped, and the result is opaque even if the inputs are not.
QColor blend_color(const QColor& a, const QColor& b, double t) {
  t = std::clamp(t, 0.0, 1.0);
  const auto mix = [t](int x, int y) { return static_cast<int>(std::round(x + (y - x) * t)); };
  return QColor(mix(a.red(), b.red()), mix(a.green(), b.green()), mix(a.blue(), b.blue()), 255);
}

QColor dpi_badge_color(const QString& tone) {
  const QColor green(34, 197, 94), amber(245, 158, 11), red(239, 68, 68);
  if (tone.size() > 3 && tone.startsWith("dpi:")) {
    bool ok = false;
    const double x = tone.mid(4).toDouble(&ok);
    // Zero, negative, non-finite or unreadable numbers fall through to the names below and end as
    // the neutral blue.
    if (ok && std::isfinite(x) && x > 0) {
      if (x >= 300) return green;
      // For 225 the share is 75 / 150 = 0.5, which gives (140, 178, 53).
      if (x >= 150) return blend_color(amber, green, (x - 150) / 150);
      // 78 is 150 - 72, so this blend meets amber exactly where the one above starts; 111 lies
      // halfway.
      if (x >= 72) return blend_color(red, amber, (x - 72) / 78);
      return red;
    }
  }
  if (tone == "green") return green;
  if (tone == "yellow") return amber;
  if (tone == "red") return red;
  return QColor(95, 130, 168);
}

QPixmap pixmap_from_pixels(const std::vector<std::uint32_t>& pixels, int width, int height) {
  if (width <= 0 || height <= 0) return {};
  // The sizes must be known to be positive before this cast, and widening first keeps the product
  // out of int range.
  if (pixels.size() < static_cast<std::size_t>(width) * static_cast<std::size_t>(height)) return {};
  const QImage view(reinterpret_cast<const uchar*>(pixels.data()), width, height, width * 4,
                    QImage::Format_ARGB32_Premultiplied);
  // The image only borrows the vector's memory; the copy frees the pixmap from the buffer's
  // lifetime.
  return QPixmap::fromImage(view.copy());
}

QPixmap pixmap_from_preview_image(const PreviewImage& image) {
  if (image.width <= 0 || image.height <= 0) return {};
  const std::vector<std::uint32_t>& words = image.pixel_words();
  const std::size_t width = static_cast<std::size_t>(image.width);
  const std::size_t height = static_cast<std::size_t>(image.height);
  if (words.size() < width * height) return {};
  if (image.stride < 0 || static_cast<std::size_t>(image.stride) < width * 4) return {};
  // The last row needs no padding: width 10, height 3 and stride 48 need 48 x 2 + 40 = 136 bytes,
  // not 144.
  const std::size_t needed = static_cast<std::size_t>(image.stride) * (height - 1) + 4 * width;
  if (words.size() * 4 < needed) return {};
  const QImage view(reinterpret_cast<const uchar*>(words.data()), image.width, image.height, image.stride,
                    QImage::Format_ARGB32_Premultiplied);
  return QPixmap::fromImage(view.copy());
}

}  // namespace ryn::qtui
