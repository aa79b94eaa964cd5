#pragma once

// Standing in for the operator at modal windows: a script of steps, each run on the next modal
// window that appears (polled through the event loop), and the message-box answers the dialog
// tests need. Qt test programs only (header only).

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace qelvo_test {

// Runs `step` on each modal window in turn, as it appears; a window that had its step is not
// given another when it becomes the active modal window again.
class ModalScript {
 public:
  explicit ModalScript(std::vector<std::function<void(QWidget*)>> steps) : steps_(std::move(steps)) {
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      QWidget* modal = QApplication::activeModalWidget();
      if (modal == nullptr || !modal->isVisible() || next_ >= steps_.size()) return;
      for (const QPointer<QWidget>& seen : seen_) {
        if (seen == modal) return;
      }
      seen_.emplace_back(modal);
      // Run outside the timer's own slot: a step that opens a further modal window must not
      // keep this timer from firing inside it.
      QTimer::singleShot(0, modal, [this, modal, step = next_++] { steps_[step](modal); });
    });
    timer_.start();
  }
  std::size_t done() const { return next_; }

 private:
  QTimer timer_;
  std::vector<std::function<void(QWidget*)>> steps_;
  std::size_t next_ = 0;
  // Guarded: a later window may be built where an earlier one was destroyed.
  std::vector<QPointer<QWidget>> seen_;
};

// What a message box showed.
struct SeenBox {
  std::string title;
  std::string text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  std::vector<std::string> buttons;
  std::string default_button;
};

inline SeenBox read_box(QMessageBox* box) {
  SeenBox seen;
  seen.title = box->windowTitle().toStdString();
  seen.text = box->text().toStdString();
  seen.icon = box->icon();
  for (QAbstractButton* button : box->buttons()) {
    seen.buttons.push_back(button->text().remove(QLatin1Char('&')).toStdString());
  }
  if (box->defaultButton() != nullptr) {
    seen.default_button = box->defaultButton()->text().remove(QLatin1Char('&')).toStdString();
  }
  return seen;
}

// Answers a message box: the button labelled `label`, its default button for "" and, for
// "(closed)", ends it without a click. Labels are compared without their "&".
inline std::function<void(QWidget*)> answer_box(std::string label, SeenBox* seen = nullptr) {
  return [label, seen](QWidget* w) {
    auto* box = qobject_cast<QMessageBox*>(w);
    ASSERT_NE(box, nullptr) << w->metaObject()->className();
    if (seen != nullptr) *seen = read_box(box);
    if (label == "(closed)") {
      box->done(0);
      return;
    }
    QAbstractButton* target = box->defaultButton();
    if (!label.empty()) {
      target = nullptr;
      for (QAbstractButton* button : box->buttons()) {
        if (button->text().remove(QLatin1Char('&')).toStdString() == label) target = button;
      }
    }
    ASSERT_NE(target, nullptr) << "no button " << label << " in \"" << box->text().toStdString() << "\"";
    target->click();
  };
}

// Answers the next modal dialog once it shows: `answer` gets it and ends it. Polled through the
// event loop every 10 ms, `tries` times at most.
inline void answer_next_dialog(std::function<void(QDialog*)> answer, int tries = 500) {
  QTimer::singleShot(10, [answer = std::move(answer), tries]() mutable {
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (dialog != nullptr && dialog->isVisible()) {
      answer(dialog);
    } else if (tries > 0) {
      answer_next_dialog(std::move(answer), tries - 1);
    }
  });
}

}  // namespace qelvo_test
