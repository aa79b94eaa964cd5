#pragma once

// A widget pointer that reads null once the widget is gone, and also while it is being destroyed:
// the window's application-wide event filter still sees events of widgets inside their
// destructors, when the object is no longer of its own class. The check is a dynamic_cast of
// the tracked object, so the class need not be complete where the pointer is declared.

#include <QObject>
#include <QPointer>

namespace ryn::qtui {

template <typename T>
class GuardedWidget {
 public:
  GuardedWidget() = default;
  GuardedWidget(T* widget) : object_(widget) {}  // NOLINT: converts like a raw pointer
  GuardedWidget& operator=(T* widget) {
    object_ = widget;
    return *this;
  }
  T* data() const { return dynamic_cast<T*>(object_.data()); }
  operator T*() const { return data(); }  // NOLINT: reads like a raw pointer
  T* operator->() const { return data(); }

 private:
  QPointer<QObject> object_;
};

}  // namespace ryn::qtui
