#pragma once

// The one styled QApplication of a UI test program, created offscreen before the first test
// and destroyed after the last. Also the helpers that answer a modal window through the event
// loop, as an operator would.

#include <QApplication>
#include <QImage>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>

#include "ui/theme/qt_application.h"

namespace qelvo_test {

inline std::unique_ptr<ryn::qtui::ProductQtApplicationHolder>& qt_test_holder() {
  static std::unique_ptr<ryn::qtui::ProductQtApplicationHolder> holder;
  return holder;
}

// Set in a child run of this program that checks the answers given without a Qt application.
inline bool without_qt_application() {
  const char* value = std::getenv("QELVO_TEST_WITHOUT_QT_APPLICATION");
  return value != nullptr && *value == '1';
}

class QtApplicationEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (without_qt_application()) return;
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    qt_test_holder() = std::make_unique<ryn::qtui::ProductQtApplicationHolder>();
    ryn::qtui::create_qt_application(*qt_test_holder());
  }
  void TearDown() override { qt_test_holder().reset(); }
};

// Runs `answer` on the modal window once one is shown (polled through the event loop).
inline void answer_modal(std::function<void(QWidget*)> answer, int tries = 200) {
  QTimer::singleShot(5, [answer = std::move(answer), tries]() mutable {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal != nullptr && modal->isVisible()) {
      answer(modal);
    } else if (tries > 0) {
      answer_modal(std::move(answer), tries - 1);
    }
  });
}

// Writes a grabbed picture into $QELVO_TEST_GRAB_DIR for a person to look at; nothing otherwise.
inline void save_grab_for_review(const QImage& image, const char* name) {
  const char* dir = std::getenv("QELVO_TEST_GRAB_DIR");
  if (dir == nullptr || *dir == '\0') return;
  image.save(QString::fromUtf8(dir) + "/" + QString::fromUtf8(name) + ".png");
}

}  // namespace qelvo_test
