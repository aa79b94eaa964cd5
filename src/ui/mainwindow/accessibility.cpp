/*
 * Registers a factory that gives the size label of a preparation card its own accessible
 * interface, and implements press for that label and for the preparation list. A press ends in a
 * callback stored on the widget: activate_callback on the label, edit_size_callback with the row
 * id on the list. Both paths run the callback at once on the widget's own thread and otherwise
 * queue it there. The list offers and carries out press through the same target lookup, so both
 * agree on the row concerned.
 */
#include "ui/mainwindow/accessibility.h"

#include <QKeySequence>
#include <QPointer>
#include <QThread>

#include <mutex>

#include "ui/mainwindow/main_window.h"
#include "ui/mainwindow/preparation_widgets.h"

namespace ryn::qtui {

namespace {

// Null lets Qt go on to its other factories and built-in interfaces, so other widgets keep their
// usual behaviour.
QAccessibleInterface* window_accessibility_factory(const QString&, QObject* object) {
  if (auto* label = dynamic_cast<PreparationSizeActionLabel*>(object)) return new PreparationSizeActionAccessible(label);
  return nullptr;
}

QStringList press_bindings() { return {QKeySequence(Qt::Key_Return).toString(QKeySequence::NativeText)}; }

}  // namespace

void install_accessibility_factory() {
  static std::once_flag once;
  std::call_once(once, [] { QAccessible::installFactory(window_accessibility_factory); });
}

PreparationSizeActionAccessible::PreparationSizeActionAccessible(PreparationSizeActionLabel* label)
    : QAccessibleWidget(label, QAccessible::PushButton) {}

PreparationSizeActionAccessible::~PreparationSizeActionAccessible() = default;

QStringList PreparationSizeActionAccessible::actionNames() const {
  QStringList names = QAccessibleWidget::actionNames();
  // The test avoids a second press entry should the base class already list one.
  if (!names.contains(pressAction())) names.prepend(pressAction());
  return names;
}

void PreparationSizeActionAccessible::doAction(const QString& action_name) {
  if (action_name != pressAction()) {
    QAccessibleWidget::doAction(action_name);
    return;
  }
  auto* label = static_cast<PreparationSizeActionLabel*>(widget());
  if (label == nullptr || !label->activate_callback) return;
  if (QThread::currentThread() == label->thread()) {
    label->activate_callback();
    return;
  }
  // The label may be destroyed before the queued call runs, so the lambda tests the guard and the
  // callback again.
  QPointer<PreparationSizeActionLabel> guard(label);
  QMetaObject::invokeMethod(
      label,
      [guard] {
        if (guard && guard->activate_callback) guard->activate_callback();
      },
      Qt::QueuedConnection);
}

QStringList PreparationSizeActionAccessible::keyBindingsForAction(const QString& action_name) const {
  if (action_name == pressAction()) return press_bindings();
  return QAccessibleWidget::keyBindingsForAction(action_name);
}

PreparationListAccessible::PreparationListAccessible(PreparationListWidget* list)
    : QAccessibleWidget(list, QAccessible::List) {}

PreparationListAccessible::~PreparationListAccessible() = default;

QStringList PreparationListAccessible::actionNames() const {
  QStringList names = QAccessibleWidget::actionNames();
  // Press is taken out first and put back only while size_action_target_id finds a row, whatever
  // the base class lists.
  names.removeAll(pressAction());
  if (!size_action_target_id(static_cast<PreparationListWidget*>(widget())).isEmpty()) names.prepend(pressAction());
  return names;
}

void PreparationListAccessible::doAction(const QString& action_name) {
  if (action_name == pressAction()) {
    activate_current_preparation_row(static_cast<PreparationListWidget*>(widget()));
    return;
  }
  QAccessibleWidget::doAction(action_name);
}

QStringList PreparationListAccessible::keyBindingsForAction(const QString& action_name) const {
  if (action_name == pressAction()) return press_bindings();
  return QAccessibleWidget::keyBindingsForAction(action_name);
}

// Falls back to the selection only when there is no current item, and then only if exactly one row
// is selected; two selected rows give an empty id.
QString size_action_target_id(PreparationListWidget* list) {
  if (list == nullptr) return {};
  QListWidgetItem* item = list->currentItem();
  if (item == nullptr) {
    const QList<QListWidgetItem*> selected = list->selectedItems();
    if (selected.size() == 1) item = selected.first();
  }
  if (item == nullptr) return {};
  const QString kind = item->data(kPrepRoleKind).toString();
  if (kind != "file" && kind != "nest_file") return {};
  return item->data(kPrepRoleId).toString();
}

// True means the edit was run or queued, not that it took effect. A null list yields an empty id,
// so the isEmpty test also protects the dereference after it.
bool activate_current_preparation_row(PreparationListWidget* list) {
  const QString id = size_action_target_id(list);
  if (id.isEmpty() || !list->edit_size_callback) return false;
  if (QThread::currentThread() == list->thread()) {
    list->edit_size_callback(id.toStdString());
    return true;
  }
  QPointer<PreparationListWidget> guard(list);
  const std::string row = id.toStdString();
  QMetaObject::invokeMethod(
      list,
      [guard, row] {
        if (guard && guard->edit_size_callback) guard->edit_size_callback(row);
      },
      Qt::QueuedConnection);
  return true;
}

}  // namespace ryn::qtui
