#pragma once

// One top-level menu popped up as a free-standing QMenu for an owner. The popup owns its menu
// (the menu deletes itself when it closes); at most one popup is registered at a time. Choosing
// an entry reports a command id or a typed window command to the owner's handlers, then that the
// menu closed. GUI thread only: the registration is a plain process-wide slot without a lock.

#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "runtime/core/main_window_command.h"

class QAction;
class QMenu;
class QWidget;

namespace ryn::qtui {

struct TopMenuPopupEntry {
  std::uint32_t command_id = 0;  // 0: the entry is skipped
  bool typed = false;            // report typed_command instead of command_id
  MainWindowCommand typed_command = MainWindowCommand::about;
  bool separator = false;        // a separator line; the other fields are ignored
  std::u16string text;           // "&" marks the mnemonic
};

struct TopMenuPopupHandlers {
  std::function<void(MainWindowCommand)> typed_command;
  std::function<void(std::uint32_t)> command_id;
  std::function<void(int)> closed;  // the menu index of the popup that closed
};

// Pops the menu up at the physical screen point (x, y) and registers it. True when a popup of
// this owner and index is open afterwards; false for a null owner, no entries, no QApplication or
// entries of which none makes an action (the handlers are then dropped, nothing is registered).
bool show_qt_top_menu_popup(const void* owner, int menu_index, int x, int y,
                            const std::vector<TopMenuPopupEntry>& entries, TopMenuPopupHandlers handlers);

// Closes the registered popup when it belongs to `owner` (any popup when owner is null), with or
// without the closed notification.
void close_qt_top_menu_popup(const void* owner, bool notify);

// A popup is registered, its menu still exists and is visible, and it belongs to `owner` (any
// owner when null).
bool is_qt_top_menu_popup_open(const void* owner);

// Adds an action with that text; the command id is the action's data.
QAction* add_menu_action_with_id(QWidget* menu, const QString& text, unsigned command_id);

// Shows two popups for a probe owner, triggers their entries and checks the handler calls and
// the ownership of the menus. Compact JSON.
std::string ProbeQtTopMenuOwnershipJson();

}  // namespace ryn::qtui
