#pragma once

// The ways an operator leaves a modal dialog without OK: its Cancel button, the Escape key and the
// window's close button. Each leaves the dialog closed, or reports a test failure and rejects it.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QKeyEvent>

#include <functional>
#include <vector>

namespace qelvo_test {

struct DialogExit {
  const char* how;
  std::function<void(QDialog*)> leave;
};

inline std::vector<DialogExit> dialog_exits_without_ok() {
  const auto closed = [](QDialog* d) {
    if (!d->isVisible()) return;
    ADD_FAILURE() << "still open: " << d->windowTitle().toStdString();
    d->reject();
  };
  return {
      {"Cancel",
       [closed](QDialog* d) {
         for (QAbstractButton* button : d->findChildren<QAbstractButton*>()) {
           if (button->text() == "Cancel" && button->isVisible()) {
             button->click();
             return closed(d);
           }
         }
         ADD_FAILURE() << "no Cancel button in " << d->windowTitle().toStdString();
         d->reject();
       }},
      {"Escape",
       [closed](QDialog* d) {
         QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
         QApplication::sendEvent(d, &press);
         closed(d);
       }},
      {"close button",
       [closed](QDialog* d) {
         d->close();
         closed(d);
       }},
  };
}

}  // namespace qelvo_test
