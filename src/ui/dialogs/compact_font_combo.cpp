/*
 * Keeps a combo's drop-down list within a readable width, computed from the combo's current width
 * each time the list opens.
 */
#include "ui/dialogs/compact_font_combo.h"

#include <QAbstractItemView>

#include <algorithm>

namespace ryn {

namespace {

constexpr int kMinPopupWidth = 240;
constexpr int kMaxPopupWidth = 420;

int clamped_popup_width(const QComboBox* combo) {
  return std::clamp(combo->width(), kMinPopupWidth, kMaxPopupWidth);
}

}  // namespace

void apply_compact_popup_width(QComboBox* combo) {
  if (combo == nullptr || combo->view() == nullptr) return;
  QAbstractItemView* view = combo->view();
  view->setTextElideMode(Qt::ElideRight);
  view->setMinimumWidth(kMinPopupWidth);
  view->setMaximumWidth(kMaxPopupWidth);
  // Sets minimum and maximum together, replacing the two limits above: a 180-pixel combo gets 240,
  // a 500-pixel one 420.
  view->setFixedWidth(clamped_popup_width(combo));
}

CompactFontComboBox::CompactFontComboBox(QWidget* parent) : QFontComboBox(parent) {
  setMinimumContentsLength(18);
  setMaximumWidth(360);
  setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  setMaxVisibleItems(12);
  apply_compact_popup_width(this);
}

CompactFontComboBox::~CompactFontComboBox() = default;

void CompactFontComboBox::showPopup() {
  // The combo may have been resized since construction, so the width is worked out again.
  apply_compact_popup_width(this);
  QFontComboBox::showPopup();
  apply_compact_popup_width(this);
  QWidget* popup = view() != nullptr ? view()->window() : nullptr;
  // A view without its own popup window would return the dialog here, which must not be resized.
  if (popup != nullptr && popup != window()) {
    popup->setMinimumWidth(kMinPopupWidth);
    popup->setMaximumWidth(kMaxPopupWidth);
    popup->resize(clamped_popup_width(this), popup->height());
  }
}

}  // namespace ryn
