#pragma once

// The hairline splitter between the main window's panels, whose handles can be grabbed only
// within 8 px of their line, and the small busy spinner of the preparation cards.

#include <QLabel>
#include <QList>
#include <QSplitter>
#include <QSplitterHandle>

class QTimer;

namespace ryn::qtui {

class ResizeSplitterHandle : public QSplitterHandle {
 public:
  ResizeSplitterHandle(Qt::Orientation orientation, QSplitter* parent);
  ~ResizeSplitterHandle() override;
  QSize sizeHint() const override;

 protected:
  bool event(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
};

class ResizeSplitter : public QSplitter {
 public:
  using QSplitter::QSplitter;

 protected:
  QSplitterHandle* createHandle() override;
};

// Within 8 px (across the line) of the handle's centre line.
bool in_grab_zone(const QSplitterHandle* handle, const QPoint& point);
void update_handle_cursor(QSplitterHandle* handle, const QPoint& point);
// Applies the sizes from the event loop; nothing when the splitter is gone by then.
void set_splitter_sizes_later(QSplitter* splitter, const QList<int>& sizes);

class SpinnerLabel : public QLabel {
 public:
  explicit SpinnerLabel(QWidget* parent = nullptr);
  ~SpinnerLabel() override;
  int phase() const { return phase_; }
  // One animation step (the 70 ms timer calls it).
  void tick();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int phase_ = 0;
  QTimer* timer_ = nullptr;
};

}  // namespace ryn::qtui
