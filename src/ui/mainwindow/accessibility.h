#pragma once

// Accessible interfaces of the preparation panel: the size text of a file card is a push button
// whose press edits the row's size, and the list offers press for its current file row.
// (QAccessibleWidget is already the action interface.)

#include <QAccessibleWidget>
#include <QStringList>

namespace ryn::qtui {

class PreparationListWidget;
class PreparationSizeActionLabel;

class PreparationSizeActionAccessible : public QAccessibleWidget {
 public:
  explicit PreparationSizeActionAccessible(PreparationSizeActionLabel* label);
  ~PreparationSizeActionAccessible() override;
  QStringList actionNames() const override;
  void doAction(const QString& action_name) override;
  QStringList keyBindingsForAction(const QString& action_name) const override;
};

class PreparationListAccessible : public QAccessibleWidget {
 public:
  explicit PreparationListAccessible(PreparationListWidget* list);
  ~PreparationListAccessible() override;
  QStringList actionNames() const override;
  void doAction(const QString& action_name) override;
  QStringList keyBindingsForAction(const QString& action_name) const override;
};

}  // namespace ryn::qtui
