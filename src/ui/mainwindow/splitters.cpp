/*
 * Draws thin splitter handles that react only near their centre line, and a small spinner animated
 * by its own timer. ResizeSplitter creates the handles and switches on the hover and mouse
 * tracking their cursor changes rely on. The handle's hover, press and move handlers share one
 * zone test, so the cursor and the place where a drag can start agree.
 */
#include "ui/mainwindow/splitters.h"

#include <QEvent>
#include <QHoverEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace ryn::qtui {

ResizeSplitterHandle::ResizeSplitterHandle(Qt::Orientation orientation, QSplitter* parent)
    : QSplitterHandle(orientation, parent) {}

ResizeSplitterHandle::~ResizeSplitterHandle() = default;

// A horizontal splitter sets its panels side by side, so the handle's thickness is its width. That
// direction is fixed at 1 px, while the other keeps the base hint, at least 1.
QSize ResizeSplitterHandle::sizeHint() const {
  const QSize base = QSplitterHandle::sizeHint();
  if (orientation() == Qt::Horizontal) return {1, std::max(1, base.height())};
  return {std::max(1, base.width()), 1};
}

bool ResizeSplitterHandle::event(QEvent* event) {
  if (event->type() == QEvent::HoverMove) {
    update_handle_cursor(this, static_cast<QHoverEvent*>(event)->position().toPoint());
  } else if (event->type() == QEvent::HoverLeave || event->type() == QEvent::Leave) {
    // Without this the resize cursor would stay set on the handle after the pointer has left.
    setCursor(Qt::ArrowCursor);
  }
  return QSplitterHandle::event(event);
}

// A press outside the zone never reaches the base class, so no drag starts; ignoring it lets the
// parent have the event.
void ResizeSplitterHandle::mousePressEvent(QMouseEvent* event) {
  if (!in_grab_zone(this, event->position().toPoint())) {
    setCursor(Qt::ArrowCursor);
    event->ignore();
    return;
  }
  QSplitterHandle::mousePressEvent(event);
}

void ResizeSplitterHandle::mouseMoveEvent(QMouseEvent* event) {
  update_handle_cursor(this, event->position().toPoint());
  QSplitterHandle::mouseMoveEvent(event);
}

void ResizeSplitterHandle::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(0x24, 0x2A, 0x31));
  if (orientation() == Qt::Horizontal) {
    // Centres the 1 px line: a handle 5 px wide draws it at x = 2.
    painter.drawRect(QRect((width() - 1) / 2, 0, 1, height()));
  } else {
    painter.drawRect(QRect(0, (height() - 1) / 2, width(), 1));
  }
}

QSplitterHandle* ResizeSplitter::createHandle() {
  auto* handle = new ResizeSplitterHandle(orientation(), this);
  // Mouse tracking delivers moves with no button down, and WA_Hover produces the hover events that
  // event() handles.
  handle->setAttribute(Qt::WA_MouseTracking);
  handle->setAttribute(Qt::WA_Hover);
  if (orientation() == Qt::Horizontal) {
    handle->setMinimumWidth(1);
  } else {
    handle->setMinimumHeight(1);
  }
  handle->setCursor(Qt::ArrowCursor);
  return handle;
}

// At a width of 20 the centre is 10, so x from 2 to 18 is accepted. Up to 17 px the whole handle
// lies in the zone. A null handle has none.
bool in_grab_zone(const QSplitterHandle* handle, const QPoint& point) {
  if (handle == nullptr) return false;
  if (handle->orientation() == Qt::Horizontal) return std::abs(point.x() - handle->width() / 2) <= 8;
  return std::abs(point.y() - handle->height() / 2) <= 8;
}

void update_handle_cursor(QSplitterHandle* handle, const QPoint& point) {
  if (handle == nullptr) return;
  if (in_grab_zone(handle, point)) {
    handle->setCursor(handle->orientation() == Qt::Horizontal ? Qt::SizeHorCursor : Qt::SizeVerCursor);
  } else {
    handle->setCursor(Qt::ArrowCursor);
  }
}

// The lambda holds its own copy of the sizes, and the QPointer turns null if the splitter is
// deleted first, where a plain pointer would dangle.
void set_splitter_sizes_later(QSplitter* splitter, const QList<int>& sizes) {
  QPointer<QSplitter> guard(splitter);
  QTimer::singleShot(0, [guard, sizes] {
    if (guard) guard->setSizes(sizes);
  });
}

// The label owns the timer as its parent, so both go together. Twelve steps of 70 ms make one turn
// in 840 ms. Mouse events pass through to the widget beneath.
SpinnerLabel::SpinnerLabel(QWidget* parent) : QLabel(parent) {
  setFixedSize(14, 14);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  timer_ = new QTimer(this);
  QObject::connect(timer_, &QTimer::timeout, this, [this] { tick(); });
  timer_->start(70);
}

SpinnerLabel::~SpinnerLabel() = default;

void SpinnerLabel::tick() {
  phase_ = (phase_ + 1) % 12;
  update();
}

void SpinnerLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QPointF centre(width() / 2.0, height() / 2.0);
  for (int i = 0; i < 12; ++i) {
    // Distance from the leading spoke, with 12 added so that the remainder is not negative: spoke
    // 0 at phase 3 gives 9. Opacity falls from 230 at distance 0 to 231 - 176 = 55 at distance 11.
    const int k = (i - phase_ + 12) % 12;
    const int alpha = std::min(230, 231 - 16 * k);
    QPen pen(QColor(81, 151, 224, alpha), 1.55, Qt::SolidLine, Qt::RoundCap, Qt::BevelJoin);
    painter.setPen(pen);
    const double angle = i * 2.0 * M_PI / 12.0;
    const QPointF direction(std::cos(angle), std::sin(angle));
    painter.drawLine(centre + 2.6 * direction, centre + 4.9 * direction);
  }
}

}  // namespace ryn::qtui
