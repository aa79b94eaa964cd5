#include "ui/dialogs/dialog_builders.h"

#include <QColor>
#include <QComboBox>
#include <QDialog>
#include <QLayout>
#include <QPalette>
#include <QSpinBox>
#include <QVariant>

#include <algorithm>

#include "core/ascii.h"
#include "ui/theme/dialog_helpers.h"

namespace ryn {

void select_combo_item_by_data(QComboBox* combo, int value) {
  if (combo == nullptr) return;
  for (int index = 0; index < combo->count(); ++index) {
    const QVariant data = combo->itemData(index, Qt::UserRole);
    bool ok = false;
    const int item_value = data.toInt(&ok);
    if (ok && item_value == value) {
      combo->setCurrentIndex(index);
      return;
    }
  }
  if (combo->count() > 0) combo->setCurrentIndex(0);
}

QSpinBox* make_clamped_spin_box(QWidget* parent, int min, int max, int value) {
  auto* spin = new QSpinBox(parent);
  spin->setRange(min, max);
  spin->setValue(value > max ? max : (value < min ? min : value));
  return spin;
}

std::string trim_ascii_whitespace(std::string text) {
  return std::string(trim_ascii_space(text));
}

void apply_hint_text_color(QWidget* widget) {
  if (widget == nullptr) return;
  QPalette palette = widget->palette();
  palette.setBrush(QPalette::All, QPalette::WindowText, QBrush(QColor::fromRgb(0x9BA6B4)));
  widget->setPalette(palette);
}

int run_fixed_size_dialog(QDialog& dialog) {
  dialog.adjustSize();
  // adjustSize keeps a window within two thirds of the screen; on a small screen that would fix
  // a tall dialog shorter than its layout needs and squeeze its rows. Never below the size hint.
  dialog.setFixedSize(dialog.size().expandedTo(dialog.sizeHint()));
  qtui::apply_dark_title_bar(&dialog);
  return dialog.exec();
}

void refit_fixed_size_dialog(QDialog& dialog) {
  QLayout* layout = dialog.layout();
  if (!dialog.isVisible() || layout == nullptr) return;
  layout->activate();
  const int width = dialog.width();
  int height = dialog.minimumSizeHint().height();
  // A wrapped text needs the height for the width it has, which the size hints do not tell.
  height = std::max(height, layout->hasHeightForWidth() ? layout->totalHeightForWidth(width)
                                                        : dialog.sizeHint().height());
  dialog.setFixedSize(width, height);
}

void GuardedWidgetList::set_enabled(bool enabled) const {
  for (const QPointer<QWidget>& widget : widgets_) {
    if (widget) widget->setEnabled(enabled);
  }
}

void GuardedWidgetList::set_visible(bool visible) const {
  for (const QPointer<QWidget>& widget : widgets_) {
    if (widget) widget->setVisible(visible);
  }
}

void set_widgets_disabled(const GuardedWidgetList& widgets, bool disabled) {
  widgets.set_enabled(!disabled);
}

}  // namespace ryn
