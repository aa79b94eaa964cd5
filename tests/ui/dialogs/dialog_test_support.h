#pragma once

// Finding a dialog's widgets by their texts and answering a modal dialog as an operator would.

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QWidget>

#include <functional>

#include "ui/theme/qt_test_app.h"

namespace qelvo_test {

inline QAbstractButton* button_with_text(QWidget* root, const QString& text) {
  for (QAbstractButton* button : root->findChildren<QAbstractButton*>()) {
    if (button->text() == text) return button;
  }
  return nullptr;
}

// The widget a label with that text is the buddy label of.
template <class W>
W* widget_labelled(QWidget* root, const QString& text) {
  for (QLabel* label : root->findChildren<QLabel*>()) {
    if (label->text() == text) return qobject_cast<W*>(label->buddy());
  }
  return nullptr;
}

// Runs `answer` on the dialog once it is shown modally; the answer ends the dialog.
inline void answer_dialog(std::function<void(QDialog*)> answer) {
  answer_modal([answer = std::move(answer)](QWidget* w) {
    auto* dialog = qobject_cast<QDialog*>(w);
    ASSERT_NE(dialog, nullptr);
    answer(dialog);
  });
}

}  // namespace qelvo_test
