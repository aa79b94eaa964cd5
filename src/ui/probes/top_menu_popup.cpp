/*
 * Keeps at most one registered top menu popup, held in a single static slot, and routes chosen
 * entries and the closing to the owner's handlers. show_qt_top_menu_popup builds the menu, gives
 * each action its own binding and fills the slot. A triggered action calls a handler and closes
 * the menu; the menu's aboutToHide then empties the slot and sends the closed notification. The
 * probe at the end drives this path with one plain and one typed entry. The slot has no lock and
 * QMenu belongs to the GUI thread, so calls must come from there.
 */
#include "ui/probes/top_menu_popup.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QObject>
#include <QVariant>

#include <memory>
#include <utility>

#include "ui/probes/probe_report.h"
#include "ui/theme/qt_application.h"
#include "ui/theme/row_context_menus.h"

namespace ryn::qtui {

// The QPointer turns null when Qt deletes the menu, so the record never holds a dangling one. The
// owner is an identity to compare, not an object to use.
struct OpenTopMenuPopup {
  QPointer<QMenu> menu;
  const void* owner = nullptr;
  int menu_index = 0;
  bool suppress_closed_notification = false;
  TopMenuPopupHandlers handlers;
};

struct TopMenuPopupActionBinding {
  const void* owner = nullptr;
  std::uint32_t command_id = 0;
  bool typed = false;
  MainWindowCommand typed_command = MainWindowCommand::about;
  TopMenuPopupHandlers handlers;
  QMenu* menu = nullptr;

  // A typed entry uses typed_command alone: without that handler nothing is called, and command_id
  // is not tried instead.
  void on_triggered() const {
    if (typed) {
      if (handlers.typed_command) handlers.typed_command(typed_command);
    } else if (handlers.command_id) {
      handlers.command_id(command_id);
    }
    // The hide handling unregisters the popup and sends the closed notification.
    menu->close();
  }
};

namespace {

std::unique_ptr<OpenTopMenuPopup>& open_top_menu_popup() {
  static std::unique_ptr<OpenTopMenuPopup> slot;
  return slot;
}

void on_top_menu_popup_hidden(QMenu* menu) {
  auto& slot = open_top_menu_popup();
  // A popup that lost the slot to another owner's must not clear the newer record, hence the menu
  // comparison.
  if (!slot || slot->menu.data() != menu) return;
  // Everything needed is copied out before reset() destroys the record. The slot is empty by the
  // time closed runs, so the handler may open a new popup at once.
  const int index = slot->menu_index;
  const bool suppress = slot->suppress_closed_notification;
  const TopMenuPopupHandlers handlers = slot->handlers;
  slot.reset();
  if (!suppress && handlers.closed) handlers.closed(index);
}

}  // namespace

QAction* add_menu_action_with_id(QWidget* menu, const QString& text, unsigned command_id) {
  if (menu == nullptr) return nullptr;
  auto* action = new QAction(text, menu);
  action->setData(QVariant::fromValue(command_id));
  menu->addAction(action);
  return action;
}

bool show_qt_top_menu_popup(const void* owner, int menu_index, int x, int y,
                            const std::vector<TopMenuPopupEntry>& entries, TopMenuPopupHandlers handlers) {
  if (owner == nullptr || entries.empty() || qt_application() == nullptr) return false;
  auto& slot = open_top_menu_popup();
  // Asking again for the popup already registered changes nothing: the new entries and handlers
  // are not used.
  if (slot && slot->menu && slot->owner == owner && slot->menu_index == menu_index) return true;
  close_qt_top_menu_popup(owner, false);

  auto record = std::make_unique<OpenTopMenuPopup>();
  record->owner = owner;
  record->menu_index = menu_index;
  record->handlers = handlers;
  auto* menu = new QMenu();
  menu->setAttribute(Qt::WA_DeleteOnClose, true);
  record->menu = menu;
  for (const TopMenuPopupEntry& entry : entries) {
    if (entry.separator) {
      menu->addSeparator();
      continue;
    }
    // A typed entry needs a non-zero command_id too, although only its typed_command is sent.
    if (entry.command_id == 0 || entry.text.empty()) continue;
    QAction* action = add_menu_action_with_id(menu, QString::fromStdU16String(entry.text), entry.command_id);
    auto binding = std::make_shared<TopMenuPopupActionBinding>();
    binding->owner = owner;
    binding->command_id = entry.command_id;
    binding->typed = entry.typed;
    binding->typed_command = entry.typed_command;
    binding->handlers = handlers;
    binding->menu = menu;
    // The lambda's shared pointer keeps the binding alive as long as the connection, which ends
    // with the menu.
    QObject::connect(action, &QAction::triggered, menu, [binding] { binding->on_triggered(); });
  }
  // Separators count as actions, so this is reached only when every entry was dropped. A menu
  // never shown gets no close to delete it, hence deleteLater().
  if (menu->actions().isEmpty()) {
    menu->deleteLater();
    return false;
  }
  QObject::connect(menu, &QMenu::aboutToHide, menu, [menu] { on_top_menu_popup_hidden(menu); });
  // A popup of another owner is forgotten, not closed: its menu stays open with its own handler
  // copies and sends no closed notification when it goes.
  slot = std::move(record);
  // The slot is filled before popup(), so a hide finds its record. popup() returns at once, and
  // choices arrive later through events.
  menu->popup(physical_to_logical_screen_point(x, y), nullptr);
  return true;
}

void close_qt_top_menu_popup(const void* owner, bool notify) {
  auto& slot = open_top_menu_popup();
  if (!slot) return;
  if (owner != nullptr && slot->owner != owner) return;
  // The flag goes in before close(), because closing runs the hide handler, which reads it and
  // destroys the record. Nothing may use the record after close().
  slot->suppress_closed_notification = !notify;
  if (slot->menu) {
    slot->menu->close();
    return;
  }
  // Here Qt has already deleted the menu and no hide will follow, so the record is dropped and the
  // notification sent directly.
  const int index = slot->menu_index;
  const TopMenuPopupHandlers handlers = slot->handlers;
  slot.reset();
  if (notify && handlers.closed) handlers.closed(index);
}

bool is_qt_top_menu_popup_open(const void* owner) {
  const auto& slot = open_top_menu_popup();
  if (!slot || !slot->menu || !slot->menu->isVisible()) return false;
  return owner == nullptr || slot->owner == owner;
}

namespace {

struct OwnershipProbeCounters {
  int command_count = 0;
  std::uint32_t last_command = 0;
  int typed_command_count = 0;
  MainWindowCommand typed_last_command = MainWindowCommand::about;
  int closed_count = 0;
  int last_closed_index = -1;
};

// Triggers the first action of the registered menu that is not a separator.
bool trigger_registered_popup_action() {
  const auto& slot = open_top_menu_popup();
  if (!slot || !slot->menu) return false;
  for (QAction* action : slot->menu->actions()) {
    if (action->isSeparator()) continue;
    // Returns straight after the trigger, since that closes the menu and empties the slot.
    action->trigger();
    return true;
  }
  return false;
}

}  // namespace

std::string ProbeQtTopMenuOwnershipJson() {
  nlohmann::json report;
  report["ok"] = false;
  if (qt_application() == nullptr) {
    report["details"] = "QApplication is unavailable";
    return dump_probe_json(report);
  }
  OwnershipProbeCounters counters;
  const void* owner = &counters;
  report["owner_window_created"] = true;
  TopMenuPopupHandlers handlers;
  handlers.typed_command = [&counters](MainWindowCommand command) {
    ++counters.typed_command_count;
    counters.typed_last_command = command;
  };
  handlers.command_id = [&counters](std::uint32_t id) {
    ++counters.command_count;
    counters.last_command = id;
  };
  handlers.closed = [&counters](int index) {
    ++counters.closed_count;
    counters.last_closed_index = index;
  };

  TopMenuPopupEntry first_entry;
  first_entry.command_id = 19793;
  first_entry.text = u"Probe action";
  const bool shown = show_qt_top_menu_popup(owner, 2, 0, 0, {first_entry}, handlers);
  process_probe_events(8);
  report["shown"] = shown;
  report["open_after_show"] = is_qt_top_menu_popup_open(owner);
  report["has_timer_polling_state"] = false;
  const bool triggered = trigger_registered_popup_action();
  process_probe_events(8);
  report["triggered"] = triggered;
  report["command_count"] = counters.command_count;
  report["last_command"] = counters.last_command;
  report["close_notification_count"] = counters.closed_count;
  report["last_closed_menu_index"] = counters.last_closed_index;
  report["open_after_trigger"] = is_qt_top_menu_popup_open(owner);

  TopMenuPopupEntry typed_entry;
  typed_entry.command_id = 19794;
  typed_entry.typed = true;
  typed_entry.typed_command = MainWindowCommand::about;
  typed_entry.text = u"Typed About action";
  const bool typed_shown = show_qt_top_menu_popup(owner, 3, 0, 0, {typed_entry}, handlers);
  process_probe_events(8);
  const bool typed_triggered = trigger_registered_popup_action();
  process_probe_events(8);
  report["typed_shown"] = typed_shown;
  report["typed_triggered"] = typed_triggered;
  report["typed_command_count"] = counters.typed_command_count;
  report["typed_last_command"] = counters.typed_last_command == MainWindowCommand::about ? "about" : "other";
  report["open_after_typed_trigger"] = is_qt_top_menu_popup_open(owner);

  // The handlers refer to the local counters, so a popup still open after a failed trigger has to
  // be closed before the function ends. After a normal run the slot is empty and this does
  // nothing.
  close_qt_top_menu_popup(owner, true);
  process_probe_events(8);
  // command_count must still be 1 after the typed entry, which shows that it did not reach
  // command_id. typed_last_command starts as about, so the typed count is what proves delivery.
  const bool ok = shown && triggered && counters.command_count == 1 && counters.last_command == 19793 &&
                  typed_shown && typed_triggered && counters.typed_command_count == 1 &&
                  counters.typed_last_command == MainWindowCommand::about && counters.closed_count >= 1 &&
                  counters.last_closed_index >= 0 && !is_qt_top_menu_popup_open(owner);
  report["ok"] = ok;
  report["details"] = ok ? "Qt top menu popup uses QMenu ownership and dispatches actions"
                         : "Qt top menu popup ownership/action probe failed";
  return dump_probe_json(report);
}

}  // namespace ryn::qtui
