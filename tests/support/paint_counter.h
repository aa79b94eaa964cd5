#pragma once

// Counts the paint events of the widgets it is installed on (installEventFilter), for the tests
// and benchmarks that check what a change redraws. Header only.

#include <QEvent>
#include <QObject>

namespace qelvo_test {

class PaintCounter : public QObject {
 public:
  int paints = 0;
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return false;
  }
};

}  // namespace qelvo_test
