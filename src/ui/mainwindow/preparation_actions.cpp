// What the preparation cards and list do: action texts, optimistic quantities, mouse and key
// handling, the nest rename, the selection and its report, the context menu and drag and drop.

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QDrag>
#include <QDropEvent>
#include <QInputDialog>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QScreen>
#include <QSpinBox>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <set>

#include "core/ui_text_ids.h"
#include "ui/mainwindow/main_window.h"
#include "ui/mainwindow/preparation_widgets.h"

namespace ryn::qtui {

namespace id = ui_text_id;

namespace {

// Turns mouse, key, menu and drop events around the preparation list into row actions, which go
// out as a row id and a short text through callbacks_.run_text_command. The handlers for cards and
// for the list's viewport share the last click and double_click_taken_by_press_, so that one
// double click acts once whichever events deliver it. Edited quantities wait in
// pending_quantities_ until they are flushed, and stay there until the rows show the same number.
// Selection changes made by select_preparation_row and apply_preparation_selection run under a
// suppress flag, which keeps them from being reported as the user's.
QWidget* card_of(QWidget* widget) {
  for (QWidget* w = widget; w != nullptr; w = w->parentWidget()) {
    if (w->objectName() == "prepCard") return w;
  }
  return nullptr;
}

// Climbs from the widget under the mouse and stops below the card, so a part nested inside a
// control, such as the edit field of a spin box, counts as the control. A plain label on the card
// gives false.
bool is_inside_interactive_control(QWidget* widget, QWidget* card) {
  for (QWidget* w = widget; w != nullptr && w != card; w = w->parentWidget()) {
    if (qobject_cast<QAbstractButton*>(w) || qobject_cast<QAbstractSpinBox*>(w) || qobject_cast<QComboBox*>(w) ||
        qobject_cast<QLineEdit*>(w)) {
      return true;
    }
  }
  return false;
}

qint64 now_ms() { return QDateTime::currentMSecsSinceEpoch(); }

// Distance as the sum of both axes: (10, 10) and (13, 14) are 7 apart. The double click and drag
// checks both use it, so they share one measure.
int manhattan(const QPoint& a, const QPoint& b) { return std::abs(a.x() - b.x()) + std::abs(a.y() - b.y()); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Action texts and quantities

void QtMainWindowPreview::dispatch_preparation_action(const QString& row_id, const QString& text, bool refresh) {
  if (row_id.isEmpty() || text.isEmpty()) return;
  // These texts carry a quantity themselves, so they don't set off a flush of the waiting ones.
  const bool quantity_text = text == "qty_minus" || text == "qty_plus" || text.startsWith("qty_set:");
  // Sends waiting quantities first, so that the action meets the numbers the user sees: after an
  // edit to 5, "qty_set:5" goes out before "toggle". The flag keeps an action sent during a flush
  // from starting another one.
  if (!committing_quantities_ && !quantity_text) flush_pending_quantity_commits();
  if (!callbacks_.run_text_command) return;
  callbacks_.run_text_command(row_id.toStdString(), text.toStdString(), native_window_id());
  if (refresh) refresh_main_window_slot();
}

void QtMainWindowPreview::dispatch_named_preparation_action(const QString& row_id, const QString& text) {
  if (row_id.isEmpty() || text.isEmpty()) return;
  dispatch_preparation_action(row_id, text, true);
}

void QtMainWindowPreview::flush_pending_quantity_commits() {
  if (pending_quantities_.isEmpty()) return;
  // Everything waiting is sent now, so the timer has nothing left to do.
  if (quantity_commit_timer_ != nullptr && quantity_commit_timer_->isActive()) quantity_commit_timer_->stop();
  // Loops over a copy, because a callback may come back and change pending_quantities_, which
  // would break the iterators. QHash shares its data until one side changes, so the copy is cheap.
  const QHash<QString, int> pending = pending_quantities_;
  if (!callbacks_.run_text_command) return;
  // Stays set through the refresh as well, so that neither the callbacks nor the refresh can start
  // a nested flush.
  committing_quantities_ = true;
  for (auto it = pending.constBegin(); it != pending.constEnd(); ++it) {
    const int n = std::clamp(it.value(), 1, 999);
    // The entry isn't removed here; reconcile_pending_quantities drops it once the row reports the
    // same number.
    callbacks_.run_text_command(it.key().toStdString(), "qty_set:" + std::to_string(n), native_window_id());
  }
  refresh_main_window_slot();
  committing_quantities_ = false;
}

// Shows the new number at once and leaves sending it to a later flush. The value is held to 1
// through 999, so 0 becomes 1 and 1200 becomes 999.
void QtMainWindowPreview::set_pending_quantity(const QString& row_id, int value) {
  if (row_id.isEmpty()) return;
  value = std::clamp(value, 1, 999);
  pending_quantities_.insert(row_id, value);
  // A new edit starts with a clean count of refreshes in which its row was not found.
  pending_quantity_misses_.remove(row_id);
  show_card_quantity(row_id, value);
  // Starting a running QTimer begins its wait afresh, so a quick run of edits pushes the commit
  // back.
  if (quantity_commit_timer_ != nullptr) quantity_commit_timer_->start();
}

void QtMainWindowPreview::reconcile_pending_quantities(const std::vector<PreparationRow>& rows, bool recalculating) {
  // While a recalculation is under way the rows may still hold old numbers, so nothing is judged
  // by them.
  if (pending_quantities_.isEmpty() || recalculating) return;
  // An active timer means the latest edit hasn't been sent yet, so the rows can't be expected to
  // show it.
  if (quantity_commit_timer_ != nullptr && quantity_commit_timer_->isActive()) return;
  // Keys are gathered here and removed after the loop, since removing them inside would invalidate
  // the iterator.
  QStringList remove;
  for (auto it = pending_quantities_.constBegin(); it != pending_quantities_.constEnd(); ++it) {
    const std::string id = it.key().toStdString();
    const auto row = std::find_if(rows.begin(), rows.end(), [&](const PreparationRow& r) { return r.id == id; });
    if (row == rows.end()) {
      const int misses = pending_quantity_misses_.value(it.key(), 0) + 1;
      pending_quantity_misses_.insert(it.key(), misses);
      // A row may be absent for a while without losing its edit: misses 1 to 3 keep the entry and
      // the fourth in a row drops it.
      if (misses >= 4) remove << it.key();
    } else {
      // Finding the row resets the count, so misses have to be consecutive to add up to four.
      pending_quantity_misses_.remove(it.key());
      // Both sides are clamped, so a row reporting 0 matches a waiting 1 and doesn't hold the
      // entry forever.
      if (std::clamp(it.value(), 1, 999) == std::clamp(row->quantity, 1, 999)) remove << it.key();
    }
  }
  for (const QString& id : remove) {
    pending_quantities_.remove(id);
    pending_quantity_misses_.remove(id);
  }
}

bool QtMainWindowPreview::activate_preparation_card(const QString& row_id, const QString& kind, QWidget* widget) {
  QString text;
  if (kind == "nest") {
    // The title of a nest opens the rename dialog, while the rest of its card toggles it; widget
    // is used just for this choice and may be null.
    if (widget != nullptr && widget->objectName() == "prepNestTitle") return rename_nest(row_id);
    text = "toggle";
  } else if (kind == "file" || kind == "nest_file") {
    text = "edit_size";
  } else {
    return false;
  }
  dispatch_named_preparation_action(row_id, text);
  return true;
}

// The way in for the keyboard and for clicks on the viewport, where no card widget is known; a
// nest is therefore toggled and never renamed from here.
bool QtMainWindowPreview::activate_preparation_item(QListWidgetItem* item) {
  if (!is_preparation_item(item)) return false;
  // Id and kind are copied out first, and item isn't touched again once the callbacks and the
  // refresh have started.
  const QString id = item->data(kPrepRoleId).toString();
  const QString kind = item->data(kPrepRoleKind).toString();
  if (id.isEmpty()) return false;
  select_preparation_row(id, Qt::NoModifier);
  // The selection is reported before the command goes out, so the receiver knows the row by the
  // time it has to act on it.
  if (callbacks_.select_preparation_rows) callbacks_.select_preparation_rows(selected_preparation_ids(), native_window_id());
  QString text;
  if (kind == "file" || kind == "nest_file") {
    text = "edit_size";
  } else if (kind == "nest") {
    text = "toggle";
  } else {
    return false;
  }
  if (!committing_quantities_) flush_pending_quantity_commits();
  if (callbacks_.run_text_command) {
    callbacks_.run_text_command(id.toStdString(), text.toStdString(), native_window_id());
    refresh_main_window_slot();
  }
  return true;
}

// False means that the row isn't in the list. A cancelled dialog or an unchanged name still
// returns true, because the click has been dealt with.
bool QtMainWindowPreview::rename_nest(const QString& row_id) {
  QListWidgetItem* item = find_preparation_item(row_id);
  if (item == nullptr) return false;
  // Read before the dialog, which runs its own event loop; item isn't used after it, as the list
  // may have changed meanwhile.
  const QString current = item->data(kPrepRoleTitle).toString();
  bool ok = false;
  QString answer = QInputDialog::getText(this, "Rename nest", "Nest name:", QLineEdit::Normal, current, &ok);
  if (!ok) return true;
  // Keeps the name on one line inside the command text: a pasted name with a line break between A
  // and B becomes "A B".
  answer.replace('\r', ' ').replace('\n', ' ').replace('\t', ' ');
  answer = answer.trimmed();
  // A name of nothing but blanks is empty after trimming and leaves the nest as it was.
  if (answer.isEmpty() || answer == current) return true;
  dispatch_preparation_action(row_id, "rename_nest:" + answer, true);
  return true;
}

// ---------------------------------------------------------------------------------------------
// Mouse and keys

void QtMainWindowPreview::reset_card_press(bool show_rubber_band) {
  // An empty row id is the mark for "no press under way"; the release and move branches test it
  // before doing anything.
  card_press_row_id_.clear();
  card_press_dragged_ = false;
  card_press_modifiers_ = Qt::NoModifier;
  // A press on a card turns the selection rectangle off, so every way out of the press has to
  // bring it back through here or through the end of a drag.
  if (show_rubber_band && preparation_list_ != nullptr) {
    preparation_list_->setSelectionRectVisible(true);
    preparation_list_->viewport()->update();
  }
}

// Called once a double click has been used, so that a third quick click starts a new pair instead
// of completing another.
void QtMainWindowPreview::forget_last_click() {
  last_card_click_row_id_.clear();
  last_card_click_time_ms_ = 0;
}

// Needs the same row, little time and little movement. With an interval of 400 ms, clicks at 1000
// and 1350 make a pair, while 1000 and 1450 don't. A stored time of 0 means there is no earlier
// click.
bool QtMainWindowPreview::is_double_click(const QString& row_id, const QPoint& global, qint64 now) const {
  return last_card_click_row_id_ == row_id && last_card_click_time_ms_ > 0 &&
         now - last_card_click_time_ms_ <= QApplication::doubleClickInterval() &&
         manhattan(global, last_card_click_position_) <= QApplication::startDragDistance();
}

void QtMainWindowPreview::report_preparation_selection() {
  if (callbacks_.select_preparation_rows) callbacks_.select_preparation_rows(selected_preparation_ids(), native_window_id());
}

void QtMainWindowPreview::select_single_row_and_report(const QString& row_id, Qt::KeyboardModifiers modifiers) {
  select_preparation_row(row_id, modifiers);
  report_preparation_selection();
}

// A row that is already selected keeps the whole selection, so the menu applies to every selected
// row; only the current row moves. Any other row is selected first.
void QtMainWindowPreview::select_card_for_context(const QString& row_id, Qt::KeyboardModifiers modifiers) {
  QListWidgetItem* item = find_preparation_item(row_id);
  if (item == nullptr) return;
  if (item->isSelected()) {
    preparation_list_->selectionModel()->setCurrentIndex(preparation_list_->indexFromItem(item),
                                                         QItemSelectionModel::NoUpdate);
  } else {
    select_preparation_row(row_id, modifiers);
  }
}

// Returns true when the event is used up and false when Qt should go on with it. Works for any
// widget inside a card, by climbing to the card and reading the row id and kind from its
// properties.
bool QtMainWindowPreview::handle_preparation_card_mouse_event(QWidget* widget, QEvent* event) {
  if (preparation_list_ == nullptr || widget == nullptr) return false;
  QWidget* card = card_of(widget);
  // Guards against a card by that name which lives outside this list.
  if (card == nullptr || !preparation_list_->isAncestorOf(card)) return false;
  const QString id = card->property("rowId").toString();
  if (id.isEmpty()) return false;
  const QString kind = card->property("rowKind").toString();
  const QEvent::Type type = event->type();

  if (type == QEvent::ContextMenu) {
    auto* menu_event = static_cast<QContextMenuEvent*>(event);
    reset_card_press(true);
    // Clears what is left of an earlier press in the list before the menu takes over the mouse.
    preparation_list_->reset_view_state();
    select_card_for_context(id, menu_event->modifiers());
    show_preparation_context_menu(preparation_list_->viewport()->mapFromGlobal(menu_event->globalPos()));
    return true;
  }
  if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease && type != QEvent::MouseMove &&
      type != QEvent::MouseButtonDblClick) {
    return false;
  }
  auto* mouse = static_cast<QMouseEvent*>(event);
  const QPoint global = mouse->globalPosition().toPoint();

  // The control keeps its event, hence the false at the end; on a press the row is selected along
  // the way.
  if (is_inside_interactive_control(widget, card)) {
    if (type == QEvent::MouseButtonPress && (mouse->button() == Qt::LeftButton || mouse->button() == Qt::RightButton)) {
      reset_card_press(true);
      // A press on a control must not count as half of a double click on the card, or quick clicks
      // on a button could activate the row.
      forget_last_click();
      QListWidgetItem* item = find_preparation_item(id);
      const QList<QListWidgetItem*> selected = preparation_list_->selectedItems();
      // With the row already the sole selection, nothing is reported again, so repeated clicks on
      // a control don't repeat the callback.
      if (item != nullptr && selected.size() == 1 && selected.first() == item) {
        preparation_list_->selectionModel()->setCurrentIndex(preparation_list_->indexFromItem(item),
                                                             QItemSelectionModel::NoUpdate);
      } else {
        select_single_row_and_report(id, Qt::NoModifier);
      }
    }
    return false;
  }

  // A move event has no button of its own, so the buttons held down are checked for it.
  const bool right = mouse->button() == Qt::RightButton ||
                     (type == QEvent::MouseMove && (mouse->buttons() & Qt::RightButton));
  if (right) {
    reset_card_press(true);
    preparation_list_->reset_view_state();
    // The press selects, so the user sees what the menu will cover; the release opens the menu.
    if (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease) {
      select_card_for_context(id, mouse->modifiers());
    }
    if (type == QEvent::MouseButtonRelease) {
      show_preparation_context_menu(preparation_list_->viewport()->mapFromGlobal(global));
    }
    event->accept();
    return true;
  }

  if (type == QEvent::MouseButtonPress && mouse->button() == Qt::LeftButton) {
    const qint64 now = now_ms();
    if (is_double_click(id, global, now)) {
      // The grabs have to end before the activation below, which may open the rename dialog and
      // needs the mouse free for it.
      card->releaseMouse();
      widget->releaseMouse();
      reset_card_press(true);
      forget_last_click();
      // Tells a MouseButtonDblClick that follows that the work has been done.
      double_click_taken_by_press_ = true;
      select_single_row_and_report(id, Qt::NoModifier);
      event->accept();
      activate_preparation_card(id, kind, widget);
      return true;
    }
    double_click_taken_by_press_ = false;
    // A press is just noted; selecting waits for the release. Otherwise pressing one of several
    // selected rows would reduce the selection before it could be dragged.
    card_press_row_id_ = id;
    card_press_position_ = global;
    card_press_dragged_ = false;
    card_press_modifiers_ = mouse->modifiers();
    preparation_list_->setSelectionRectVisible(false);
    // With the grab, moves and the release reach the card even when the pointer has left it. Each
    // path that ends the press has to release it.
    card->grabMouse();
    event->accept();
    return true;
  }
  if (type == QEvent::MouseButtonRelease && mouse->button() == Qt::LeftButton) {
    // No noted press means that this release belongs to something handled elsewhere, such as a
    // control or a finished double click.
    if (card_press_row_id_.isEmpty()) return false;
    const bool dragged = card_press_dragged_;
    const qint64 now = now_ms();
    // Worked out before the steps below alter the click and press records; the end of a drag never
    // counts as a click.
    const bool is_double = !dragged && is_double_click(id, global, now);
    card->releaseMouse();
    widget->releaseMouse();
    if (dragged) {
      reset_card_press(true);
    } else {
      // The keys held at the press decide, so letting go of Ctrl just before the button still adds
      // to the selection. Copied because the reset clears them.
      const Qt::KeyboardModifiers modifiers = card_press_modifiers_;
      select_preparation_row(id, modifiers);
      reset_card_press(true);
      if (callbacks_.select_preparation_rows) {
        report_preparation_selection();
        refresh_main_window_slot();
      }
      if (is_double) {
        forget_last_click();
        activate_preparation_card(id, kind, widget);
      } else {
        // A single click becomes the first half of a possible double click.
        last_card_click_row_id_ = id;
        last_card_click_position_ = global;
        last_card_click_time_ms_ = now;
      }
    }
    event->accept();
    return true;
  }
  // Qt sends this event in place of the second press, so the double click is carried out here
  // unless a press has already claimed it.
  if (type == QEvent::MouseButtonDblClick && mouse->button() == Qt::LeftButton) {
    if (double_click_taken_by_press_) {
      // The press before this event already completed the double click and acted on it.
      double_click_taken_by_press_ = false;
      event->accept();
      return true;
    }
    card->releaseMouse();
    widget->releaseMouse();
    reset_card_press(true);
    forget_last_click();
    select_single_row_and_report(id, Qt::NoModifier);
    event->accept();
    activate_preparation_card(id, kind, widget);
    return true;
  }
  if (type == QEvent::MouseMove) {
    if (card_press_row_id_.isEmpty()) return false;
    if (mouse->buttons() & Qt::LeftButton) {
      // With a drag distance of 10, a move by 4 and 5 adds up to 9 and is still a click, while 6
      // and 5 starts the drag.
      if (manhattan(global, card_press_position_) >= QApplication::startDragDistance()) {
        // The drag runs its own mouse handling, so the grabs are given up first.
        card->releaseMouse();
        widget->releaseMouse();
        start_preparation_drag(card);
      }
    } else {
      // The button is up although no release was seen, so the press is ended here; otherwise the
      // grab would stay.
      widget->releaseMouse();
      card->releaseMouse();
      reset_card_press(true);
    }
    event->accept();
    return true;
  }
  return false;
}

// Covers clicks that land on the viewport itself and not on a card widget. Single clicks are
// passed on, so the list selects rows in its own way.
bool QtMainWindowPreview::handle_preparation_viewport_mouse_event(QWidget* widget, QEvent* event) {
  if (preparation_list_ == nullptr || widget != preparation_list_->viewport()) return false;
  const QEvent::Type type = event->type();
  if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease && type != QEvent::MouseButtonDblClick) {
    return false;
  }
  auto* mouse = static_cast<QMouseEvent*>(event);
  if (mouse->button() != Qt::LeftButton) return false;
  QListWidgetItem* item = preparation_list_->itemAt(mouse->position().toPoint());
  if (!is_preparation_item(item)) return false;
  const QString id = item->data(kPrepRoleId).toString();
  const QPoint global = mouse->globalPosition().toPoint();
  const qint64 now = now_ms();
  // Noted and passed on: the next press or double click is compared with this one.
  if (type == QEvent::MouseButtonRelease) {
    last_card_click_row_id_ = id;
    last_card_click_position_ = global;
    last_card_click_time_ms_ = now;
    return false;
  }
  if (type == QEvent::MouseButtonPress && !is_double_click(id, global, now)) return false;
  // The press has already activated the item, so its follow-up event is swallowed.
  if (type == QEvent::MouseButtonDblClick && double_click_taken_by_press_) {
    double_click_taken_by_press_ = false;
    return true;
  }
  reset_card_press(true);
  forget_last_click();
  // Set just when a press did the work, since a MouseButtonDblClick event may still follow it.
  // After a double click event there is nothing left to swallow.
  double_click_taken_by_press_ = type == QEvent::MouseButtonPress;
  return activate_preparation_item(item);
}

bool QtMainWindowPreview::handle_preparation_list_key(QKeyEvent* event) {
  // Repeats are left out, so a held Enter or Delete acts once.
  if (preparation_list_ == nullptr || event->isAutoRepeat()) return false;
  // Prefers the current item, then the first selected one. The first item of the list is a last
  // resort for the menu keys; Enter doesn't use it, so it can't open a row nobody picked.
  const auto target = [this](bool fallback_first) -> QListWidgetItem* {
    QListWidgetItem* current = preparation_list_->currentItem();
    if (is_preparation_item(current)) return current;
    for (QListWidgetItem* item : preparation_list_->selectedItems()) {
      if (is_preparation_item(item)) return item;
    }
    return fallback_first ? first_preparation_item() : nullptr;
  };
  // Enter on the number pad carries the keypad modifier, which would otherwise fail the test for
  // no modifiers below.
  const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
  if (event->key() == Qt::Key_Menu || (event->key() == Qt::Key_F10 && modifiers == Qt::ShiftModifier)) {
    QListWidgetItem* item = target(true);
    if (item == nullptr) return false;
    open_context_menu_for_item(item);
    return true;
  }
  if (modifiers != Qt::NoModifier) return false;
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    return activate_preparation_item(target(false));
  }
  if (event->key() == Qt::Key_Delete || event->key() == Qt::Key_Backspace) {
    // The ids are taken as a copy before the loop, because each delete refreshes the window and
    // may change the selection. With nothing selected the key is passed on.
    const std::vector<std::string> ids = selected_preparation_ids();
    for (const std::string& id : ids) dispatch_named_preparation_action(QString::fromStdString(id), "delete");
    return !ids.empty();
  }
  return false;
}

// ---------------------------------------------------------------------------------------------
// Selection and context menu

void QtMainWindowPreview::select_preparation_row(const QString& row_id, Qt::KeyboardModifiers modifiers) {
  QListWidgetItem* item = find_preparation_item(row_id);
  if (item == nullptr || preparation_list_->model() == nullptr || preparation_list_->selectionModel() == nullptr) {
    return;
  }
  // Saved and put back instead of being set to false, so a call made under an outer suppression
  // doesn't end it early.
  const bool saved = suppress_preparation_selection_events_;
  suppress_preparation_selection_events_ = true;
  QItemSelectionModel::SelectionFlags flags = QItemSelectionModel::Select | QItemSelectionModel::Rows;
  // Ctrl adds to what is selected; it doesn't toggle, so Ctrl on a selected row leaves it
  // selected.
  if (!(modifiers & Qt::ControlModifier)) flags |= QItemSelectionModel::Clear;
  QItemSelectionModel* selection = preparation_list_->selectionModel();
  const int row = preparation_list_->row(item);
  const int current = preparation_list_->currentRow();
  // Shift selects from the current row to this one: with row 2 current, 5 gives 2 to 5 and 1 gives
  // 1 to 2. Without a current row it is an ordinary selection.
  if ((modifiers & Qt::ShiftModifier) && current >= 0) {
    const QModelIndex from = preparation_list_->model()->index(std::min(row, current), 0);
    const QModelIndex to = preparation_list_->model()->index(std::max(row, current), 0);
    selection->select(QItemSelection(from, to), flags);
  } else {
    selection->select(preparation_list_->indexFromItem(item), flags);
  }
  // Moves the current row without touching the selection, which makes this row the start of the
  // next Shift range.
  selection->setCurrentIndex(preparation_list_->indexFromItem(item), QItemSelectionModel::NoUpdate);
  sync_preparation_card_states();
  suppress_preparation_selection_events_ = saved;
}

// Whether the selected items of the list are exactly the preparation items of these ids, each id
// selected (ids are those of distinct rows): found from the selection alone.
bool QtMainWindowPreview::preparation_selection_is(const std::vector<std::string>& ids) const {
  const QList<QListWidgetItem*> selected = preparation_list_->selectedItems();
  // More selected items than ids can't match. Fewer are caught at the end: with a and b selected,
  // asking for a, b and c fails on c.
  if (static_cast<std::size_t>(selected.size()) > ids.size()) return false;
  std::set<std::string> selected_ids;
  for (const QListWidgetItem* item : selected) {
    if (!is_preparation_item(item)) return false;
    selected_ids.insert(item->data(kPrepRoleId).toString().toStdString());
  }
  // Two selected items with the same id shrink the set, and then the answer is false.
  if (selected_ids.size() != static_cast<std::size_t>(selected.size())) return false;
  return std::all_of(ids.begin(), ids.end(), [&](const std::string& id) { return selected_ids.count(id) != 0; });
}

void QtMainWindowPreview::apply_preparation_selection(const std::vector<std::string>& ids,
                                                      bool select_first_when_none) {
  if (preparation_list_ == nullptr) return;
  // No ids means that the selection stays as it is; the first row isn't selected either, whatever
  // select_first_when_none says.
  if (ids.empty()) {
    sync_preparation_card_states();
    update_command_availability();
    return;
  }
  const bool saved = suppress_preparation_selection_events_;
  suppress_preparation_selection_events_ = true;
  // The list already shows exactly these rows selected (every refresh of an unchanged list asks
  // for the selection it has): the walk below would change no item, and it reads the id of
  // every item of a list of thousands.
  const bool shown = preparation_selection_is(ids);
  // Starts as true when the rows are already selected, which skips both the walk and the fallback
  // to the first item.
  bool matched = shown;
  for (int i = 0; !shown && i < preparation_list_->count(); ++i) {
    QListWidgetItem* item = preparation_list_->item(i);
    const bool wanted = is_preparation_item(item) &&
                        std::find(ids.begin(), ids.end(), item->data(kPrepRoleId).toString().toStdString()) != ids.end();
    // Touches just the items that differ, so the list sends no needless selection signals.
    if (item->isSelected() != wanted) item->setSelected(wanted);
    matched = matched || wanted;
  }
  // Applies when none of the ids is in the list any more, for example after the selected rows were
  // removed.
  if (select_first_when_none && !matched && preparation_list_->count() > 0) {
    if (QListWidgetItem* first = first_preparation_item()) first->setSelected(true);
  }
  sync_preparation_card_states();
  update_command_availability();
  suppress_preparation_selection_events_ = saved;
}

// Cards and commands are brought up to date on each change; the suppress flag holds back just the
// report and the refresh that follows it.
void QtMainWindowPreview::on_preparation_selection_changed() {
  sync_preparation_card_states();
  const std::vector<std::string> ids = selected_preparation_ids();
  // A selection here clears the one in the output list, so the two don't stand side by side. An
  // empty selection leaves the other list alone.
  if (!ids.empty()) clear_rip_output_selection();
  update_command_availability();
  if (suppress_preparation_selection_events_) return;
  if (callbacks_.select_preparation_rows) {
    callbacks_.select_preparation_rows(ids, native_window_id());
    refresh_main_window_slot();
  }
}

void QtMainWindowPreview::clear_rip_output_selection() {
  // Stopped first, so that it can't fire for ids that are being cleared here.
  if (rip_output_selection_timer_ != nullptr) rip_output_selection_timer_->stop();
  rip_output_selection_ids_.clear();
  rip_output_focus_id_.clear();
  if (rip_output_list_ != nullptr) {
    const bool saved = suppress_rip_output_selection_events_;
    // Emptying the list would otherwise look like a choice made by the user.
    suppress_rip_output_selection_events_ = true;
    rip_output_list_->clearSelection();
    rip_output_list_->setCurrentRow(-1);
    suppress_rip_output_selection_events_ = saved;
  }
}

void QtMainWindowPreview::open_context_menu_for_item(QListWidgetItem* item) {
  if (item == nullptr || preparation_list_ == nullptr) return;
  // The menu function finds its item by position, so a keyboard request passes the middle of the
  // row.
  show_preparation_context_menu(preparation_list_->visualItemRect(item).center());
}

void QtMainWindowPreview::show_preparation_context_menu(const QPoint& viewport_pos) {
  if (preparation_list_ == nullptr) return;
  reset_card_press(true);
  preparation_list_->reset_view_state();
  QListWidgetItem* item = preparation_list_->itemAt(viewport_pos);
  if (!is_preparation_item(item)) return;
  // The menu is placed at the middle of the row, not at the pointer, so mouse and keyboard open it
  // at the same spot.
  const QPoint anchor = preparation_list_->visualItemRect(item).center();
  const QString id = item->data(kPrepRoleId).toString();
  // A row outside the selection replaces it, so the menu doesn't act on rows the user didn't point
  // at.
  if (!item->isSelected()) select_preparation_row(id, Qt::NoModifier);
  const std::vector<std::string> ids = selected_preparation_ids();
  if (ids.empty()) return;
  const QPoint global = preparation_list_->viewport()->mapToGlobal(anchor);
  int x = global.x(), y = global.y();
  for (QScreen* screen : QGuiApplication::screens()) {
    if (!screen->geometry().contains(global)) continue;
    // Turns Qt's logical point into device pixels for the callback: at a ratio of 1.5, (400, 300)
    // becomes (600, 450). A point on no screen is passed on unscaled.
    const double ratio = std::max(1.0, screen->devicePixelRatio());
    x = static_cast<int>(std::lround(global.x() * ratio));
    y = static_cast<int>(std::lround(global.y() * ratio));
    break;
  }
  // When this callback is set it takes the row, the whole selection and the point, and the small
  // menu below isn't used.
  if (callbacks_.edit_nest_sizes) {
    callbacks_.edit_nest_sizes(id.toStdString(), ids, x, y, native_window_id());
    refresh_main_window_slot();
    preparation_list_->reset_view_state();
    return;
  }
  QMenu menu(this);
  menu.setObjectName("preparationFallbackMenu");
  QAction* send = menu.addAction(window_ui_text(id::ToolbarSendToRip));
  // exec waits until the menu closes and returns null when nothing was picked, which doesn't equal
  // send. It takes the logical point, as Qt does its own scaling.
  if (menu.exec(global) == send) send_selection_to_rip();
  preparation_list_->reset_view_state();
}

// ---------------------------------------------------------------------------------------------
// Drag and drop

void QtMainWindowPreview::import_dropped_paths(const std::vector<std::string>& paths) {
  if (paths.empty() || !callbacks_.import_paths) return;
  const CommandResult result = callbacks_.import_paths(paths, native_window_id());
  // A window over the runtime shows the outcome as the runtime's log says it (with its level,
  // as the log file has it): said here as well, it would stand twice.
  if (log_view_ != nullptr && callbacks_.runtime_service == nullptr) {
    append_log_line(result.message.empty()
                        ? QString("Dropped %1 path(s) into QELVO.").arg(paths.size()).toStdString()
                        : result.message);
  }
  // Runs whatever the result was, so the window shows the state after a failed import too.
  refresh_main_window_slot();
}

std::vector<std::string> QtMainWindowPreview::drag_source_ids() const {
  std::vector<std::string> ids = selected_preparation_ids();
  // A press doesn't change the selection, so the pressed row may lie outside it. With a and b
  // selected, dragging b takes both, while dragging c takes c alone.
  if (!card_press_row_id_.isEmpty()) {
    QListWidgetItem* item = find_preparation_item(card_press_row_id_);
    if (item == nullptr || !item->isSelected() || ids.empty()) return {card_press_row_id_.toStdString()};
  }
  return ids;
}

bool QtMainWindowPreview::start_preparation_drag(QWidget* card) {
  // Ends the press on each way out; without it the row id would linger and the next move would
  // count as part of this drag.
  const auto forget = [this] {
    card_press_row_id_.clear();
    card_press_dragged_ = false;
    card_press_modifiers_ = Qt::NoModifier;
    if (preparation_list_ != nullptr) {
      preparation_list_->setSelectionRectVisible(true);
      preparation_list_->viewport()->update();
    }
  };
  (void)card;
  if (preparation_list_ == nullptr) {
    forget();
    return false;
  }
  const std::vector<std::string> ids = drag_source_ids();
  if (ids.empty()) {
    forget();
    return false;
  }
  // Made with new and not deleted here, because Qt disposes of a QDrag itself after the drag.
  auto* drag = new QDrag(preparation_list_);
  drag->setMimeData(make_preparation_mime_data(ids));
  // Set before exec, which doesn't return until the drag is over, so a release that arrives
  // meanwhile isn't taken for a click.
  card_press_dragged_ = true;
  drag->exec(Qt::MoveAction);
  forget();
  // True means that a drag took place, even if it was dropped nowhere.
  return true;
}

bool QtMainWindowPreview::handle_drop_event(QEvent* event) {
  const QEvent::Type type = event->type();
  if (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::Drop) return false;
  // Enter and move events derive from QDropEvent in Qt, so the cast holds for all three types.
  auto* drop = static_cast<QDropEvent*>(event);
  const std::vector<std::string> paths = dropped_local_paths(drop->mimeData());
  // A drag without local paths isn't used up here, so other handlers still get to see it.
  if (paths.empty()) return false;
  if (type == QEvent::Drop) import_dropped_paths(paths);
  // Enter and move have to be accepted as well, or Qt won't deliver the drop.
  drop->acceptProposedAction();
  return true;
}

}  // namespace ryn::qtui
