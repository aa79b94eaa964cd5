// What the operator's double clicks, presses and keys on the queue lists turn into: activating
// and toggling RIP output rows, deleting them, the Direct Print list's keys, the actions offered
// for a Direct Print item and the rule for moving a waiting one.

#include <QApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QListWidget>
#include <QMouseEvent>
#include <QTimer>

#include <algorithm>

#include "core/ui_text_ids.h"
#include "ui/mainwindow/direct_print_controls.h"
#include "ui/mainwindow/main_window.h"
#include "ui/mainwindow/queue_rows_ui.h"

namespace ryn::qtui {

namespace id = ui_text_id;

namespace {

// These are compared with the ints that set_queue_item_data stores from row.state, so they must
// follow the numbering of that enum. Renumbering it without them would still compile but would
// change which rows can be moved, removed or paused.
constexpr int kQueued = 2;
constexpr int kRunning = 3;
constexpr int kReady = 4;
constexpr int kSent = 6;
constexpr int kFailed = 8;
constexpr int kCancelling = 9;
constexpr int kCancelled = 10;
constexpr int kCompleted = 11;
// A left press this close to a group row's left edge toggles the group.
constexpr int kGroupToggleZonePx = 56;

// A null item reads as 0, which equals none of the states above, so callers may pass the result of
// a list lookup directly.
int item_state(const QListWidgetItem* item) { return item == nullptr ? 0 : item->data(kQueueRoleState).toInt(); }

// States in which a Direct Print row has nothing left to run, which lets it be removed even though
// it is no longer queued.
bool is_terminal_state(int state) {
  return state == kSent || state == kFailed || state == kCancelled || state == kCompleted;
}

// Plain keys only: the keypad modifier is allowed, any other is not.
bool plain_key(const QKeyEvent* event) { return (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier; }

}  // namespace

// A failed run waits for Retry.
bool QtMainWindowPreview::direct_print_retry_available() const { return direct_print_recovery_blocked_; }

// Returns true only when something was really sent, toggled or saved. The output mode is tested
// before the row kind, so in the direct mode a group row is sent, if it is ready, and never
// toggled from here. In the other modes a group toggles, and a single output must be both ready
// and marked for a folder.
bool QtMainWindowPreview::activate_rip_output_item(QListWidgetItem* item) {
  if (item == nullptr || !item->data(kQueueRoleId).toString().startsWith("ripout:")) return false;
  const std::string id = item->data(kQueueRoleId).toString().toStdString();
  const bool ready = item->data(kQueueRoleSendable).toBool();
  if (output_mode_ == "hoson_direct") return ready && send_rip_outputs_to_printer({id}) > 0;
  if (is_rip_output_group(item)) return toggle_rip_output_group(item);
  if (ready && item->data(kQueueRoleSaveToFolder).toBool()) return save_rip_outputs_to_folder({id}) > 0;
  return false;
}

// The key is copied out of the item before the callback and the refresh, and the item is not
// touched after them. The refresh brings the new expanded state into the window.
bool QtMainWindowPreview::toggle_rip_output_group(QListWidgetItem* item) {
  if (!is_rip_output_group(item) || !callbacks_.run_queue_action) return false;
  const std::string id = item->data(kQueueRoleId).toString().toStdString();
  if (id.empty()) return false;
  callbacks_.run_queue_action({id}, "toggle_group", native_window_id());
  refresh_main_window_slot();
  return true;
}

// This and the two wrappers below differ only in the command word given to run_queue_keys, whose
// count they pass back.
int QtMainWindowPreview::cancel_queue_rows(const std::vector<std::string>& ids) { return run_queue_keys(ids, "cancel"); }

int QtMainWindowPreview::stop_nest_search_rows(const std::vector<std::string>& ids) {
  return run_queue_keys(ids, "stop_nest_search");
}

int QtMainWindowPreview::delete_queue_rows(const std::vector<std::string>& ids) { return run_queue_keys(ids, "delete"); }

bool QtMainWindowPreview::delete_selected_rip_outputs() {
  const std::vector<std::string> cancellable = selected_cancellable_ids();
  // One selected output that can still be cancelled blocks the whole deletion, even if the other
  // rows could go. Only "ripout:" keys count here; a cancellable row with another prefix does not
  // block.
  if (std::any_of(cancellable.begin(), cancellable.end(),
                  [](const std::string& id) { return id.rfind("ripout:", 0) == 0; })) {
    return false;
  }
  std::vector<std::string> ids = selected_rip_output_ids(true, false);
  // Finished jobs are added behind the outputs, and a key already present is skipped, so no row is
  // deleted twice in one command.
  for (const std::string& id : selected_finished_rip_job_ids()) {
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
  }
  return delete_queue_rows(ids) > 0;
}

bool QtMainWindowPreview::handle_rip_output_list_key(QKeyEvent* event) {
  // Auto-repeat is left out so that holding a key down acts once and does not run on through the
  // queue.
  if (event == nullptr || event->isAutoRepeat() || rip_output_list_ == nullptr) return false;
  const int key = event->key();
  bool handled = false;
  if (key == Qt::Key_Menu || (key == Qt::Key_F10 && (event->modifiers() & Qt::ShiftModifier))) {
    show_rip_output_context_menu(QPoint(), true);
    handled = true;
  } else if ((key == Qt::Key_Return || key == Qt::Key_Enter) && plain_key(event)) {
    // Counts as handled even when the row could not be activated, unlike Delete below, which
    // depends on the result.
    activate_rip_output_item(find_rip_output_action_item(QPoint(), true, false));
    handled = true;
  } else if ((key == Qt::Key_Delete || key == Qt::Key_Backspace) && plain_key(event)) {
    // A running RIP job is not deleted from the keyboard: the press stays unhandled.
    handled = delete_selected_rip_outputs();
  }
  if (handled) event->accept();
  return handled;
}

// Selected rows that are queued or terminal; running ones are passed over without blocking the
// rest.
std::vector<std::string> QtMainWindowPreview::selected_removable_direct_print_ids() const {
  std::vector<std::string> ids;
  if (direct_print_list_ == nullptr) return ids;
  const auto visit = [&](QListWidgetItem* item) {
    if (item == nullptr || !item->isSelected() || !is_direct_print_row(item)) return;
    const int state = item_state(item);
    if (state != kQueued && !is_terminal_state(state)) return;
    const std::string id = item->data(kQueueRoleId).toString().toStdString();
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
  };
  // The current row is visited first and so leads the list. With rows A, B and C selected and C
  // current, the order is C, A, B; the duplicate check drops C when the loop reaches it again.
  visit(direct_print_list_->currentItem());
  for (int i = 0; i < direct_print_list_->count(); ++i) visit(direct_print_list_->item(i));
  return ids;
}

bool QtMainWindowPreview::handle_direct_print_queue_key(QKeyEvent* event) {
  if (event == nullptr || event->isAutoRepeat() || direct_print_list_ == nullptr) return false;
  if (event->matches(QKeySequence::SelectAll)) {
    direct_print_list_->selectAll();
    event->accept();
    return true;
  }
  if ((event->key() == Qt::Key_Delete || event->key() == Qt::Key_Backspace) && plain_key(event)) {
    std::vector<std::string> ids = selected_removable_direct_print_ids();
    // With nothing to remove the key stays unclaimed, so the caller can let it go on.
    if (ids.empty() || !callbacks_.run_direct_print_queue_command) return false;
    callbacks_.run_direct_print_queue_command(std::move(ids), "remove", native_window_id());
    refresh_main_window_slot();
    event->accept();
    return true;
  }
  return false;
}

// Builds the actions from the row's state and the printer's. Without the command callback the list
// is empty, since nothing could carry an action out; with it, adding a feed job is offered even
// for a null item or a foreign row.
std::vector<DirectPrintItemAction> QtMainWindowPreview::direct_print_item_actions(QListWidgetItem* item) const {
  std::vector<DirectPrintItemAction> actions;
  if (!callbacks_.run_direct_print_queue_command) return actions;
  actions.push_back({"add_feed_job", id::DirectPrintAddFeedJob, true, false});
  if (!is_direct_print_row(item)) return actions;
  const int state = item_state(item);
  const bool busy = direct_print_task_active_;
  if (state == kQueued) {
    if (row_kind(item) == "direct_print_feed_job")
      actions.push_back({"edit_feed_job", id::DirectPrintEditFeedJob, true, true});
    // Starting needs an available and connected printer, no task under way and no failed run
    // waiting for Retry. The entry is listed in any case and carries the outcome as its flag.
    actions.push_back({"print", id::DirectPrintPrint,
                       direct_print_available_ && direct_print_connected_ && !busy &&
                           !direct_print_retry_available(),
                       true});
    if (item->data(kQueueRoleRegionEnabled).toBool())
      actions.push_back({"clear_region", id::DirectPrintClearRegion, true, false});
    actions.push_back({"up", id::DirectPrintMoveUp, can_move_direct_print_item(item, -1), false});
    actions.push_back(
        {"down", id::DirectPrintMoveDown, can_move_direct_print_item(item, +1), false});
    actions.push_back({"remove", id::DirectPrintRemove, true, true});
    return actions;
  }
  // Job controls belong to a row in an active state and only while a job is active. A row left in
  // a running state without one gets no controls, and a terminal row gets removal.
  if (!direct_print_job_active_ || (state != kRunning && state != kReady && state != kCancelling)) {
    if (is_terminal_state(state)) actions.push_back({"remove", id::DirectPrintRemove, true, false});
    return actions;
  }
  // While a cancel is under way, pausing or cancelling again is not offered; only the forced
  // disconnect remains.
  if (state != kCancelling) {
    const char* pause = direct_print_paused_ ? "resume" : "pause";
    // An empty refusal text means the command is allowed. It is asked for only while busy, because
    // && stops before it otherwise.
    actions.push_back({pause, direct_print_paused_ ? id::DirectPrintResume : id::DirectPrintPause,
                       busy && direct_print_job_control_refusal(direct_print_.get(), pause).empty(),
                       false});
    actions.push_back(
        {"cancel", id::QueueCancel,
         busy && direct_print_job_control_refusal(direct_print_.get(), "cancel").empty(), false});
  }
  actions.push_back({"force_disconnect", id::DirectPrintForceDisconnect, busy, true});
  return actions;
}

// Tells whether a queued row has another queued row to trade places with in the given direction.
// Only the sign of direction counts.
bool QtMainWindowPreview::can_move_direct_print_item(QListWidgetItem* item, int direction) const {
  if (direct_print_list_ == nullptr || !is_direct_print_row(item) || direction == 0) return false;
  const bool busy = direct_print_task_active_;
  // A task that is not a print job locks the order of the whole list.
  if (busy && !direct_print_job_active_) return false;
  if (item_state(item) != kQueued) return false;
  const int row = direct_print_list_->row(item);
  if (row < 0) return false;
  int barrier = -1;
  // During a job the first active row is a barrier, and only rows below it may move. With row 0
  // running and rows 1 and 2 queued, row 2 can go up past row 1, but row 1 cannot go up. If no
  // active row is found, nothing moves.
  if (busy) {
    for (int i = 0; i < direct_print_list_->count(); ++i) {
      const int state = item_state(direct_print_list_->item(i));
      if (state == kRunning || state == kReady || state == kCancelling) {
        barrier = i;
        break;
      }
    }
    if (barrier < 0 || row <= barrier) return false;
  }
  const int step = direction < 0 ? -1 : 1;
  // Rows in other states are stepped over: with queued, completed, queued, the last row can still
  // go up. Without a job barrier is -1, which the index never equals inside the loop.
  for (int i = row + step; i >= 0 && i < direct_print_list_->count() && i != barrier; i += step) {
    if (item_state(direct_print_list_->item(i)) == kQueued) return true;
  }
  return false;
}

// Follows a left click from press to release. A click that begins and ends on blank space clears
// the selections, and a press near the left edge of a group toggles it. The result is true only
// when the event was used up here.
bool QtMainWindowPreview::handle_rip_output_viewport_event(QEvent* event) {
  if (rip_output_list_ == nullptr) return false;
  QWidget* viewport = rip_output_list_->viewport();
  const QEvent::Type type = event->type();
  if (type == QEvent::MouseButtonPress) {
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() != Qt::LeftButton) {
      rip_output_empty_click_ = false;
      return false;
    }
    rip_output_list_->setSelectionRectVisible(true);
    rip_output_empty_click_ = false;
    const QPoint pos = mouse->position().toPoint();
    QListWidgetItem* item = rip_output_list_->itemAt(pos);
    if (item == nullptr) {
      rip_output_empty_click_ = true;
      rip_output_empty_press_ = pos;
      return false;
    }
    // The distance is taken from the row's own rectangle, so the zone scrolls sideways with the
    // row. Presses further right return false and are left to the list.
    if (is_rip_output_group(item) && pos.x() - rip_output_list_->visualItemRect(item).left() <= kGroupToggleZonePx) {
      event->accept();
      return toggle_rip_output_group(item);
    }
    return false;
  }
  if (type == QEvent::MouseMove && rip_output_empty_click_) {
    auto* mouse = static_cast<QMouseEvent*>(event);
    const QPoint pos = mouse->position().toPoint();
    // The click is given up once the pointer has gone as far as a drag, or when the left button is
    // no longer down. With a drag distance of 10, a move of 6 right and 5 down adds up to 11 and
    // ends it.
    if (!(mouse->buttons() & Qt::LeftButton) ||
        (pos - rip_output_empty_press_).manhattanLength() >= QApplication::startDragDistance()) {
      rip_output_empty_click_ = false;
    }
    return false;
  }
  if (type == QEvent::MouseButtonRelease) {
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() != Qt::LeftButton) return false;
    QPointer<QtMainWindowPreview> guard(this);
    QTimer::singleShot(0, this, [guard, viewport] {
      // The captured viewport is used only after it proves to be the list's present one, so a
      // replaced list is never reached through an old pointer.
      if (guard && guard->rip_output_list_ != nullptr && guard->rip_output_list_->viewport() == viewport) {
        viewport->update();
      }
    });
    // A selection report still waiting on its timer is brought forward to the release. It goes
    // through the event loop first so that the list can finish its own handling of the release.
    if (callbacks_.select_queue_rows && rip_output_selection_timer_ != nullptr &&
        rip_output_selection_timer_->isActive()) {
      QTimer::singleShot(0, this, [guard] {
        // Checked again because the timer may have fired or been stopped in the meantime; stopping
        // it before the report keeps the selection from being reported twice.
        if (!guard || guard->rip_output_selection_timer_ == nullptr || !guard->rip_output_selection_timer_->isActive()) {
          return;
        }
        guard->rip_output_selection_timer_->stop();
        guard->report_rip_output_selection();
      });
    }
    if (rip_output_empty_click_) {
      rip_output_empty_click_ = false;
      const QPoint pos = mouse->position().toPoint();
      // Tested again at the release, which can come without a move event before it.
      if ((pos - rip_output_empty_press_).manhattanLength() < QApplication::startDragDistance() &&
          rip_output_list_->itemAt(pos) == nullptr) {
        clear_all_selections();
        return true;
      }
    }
  }
  return false;
}

// Keys are taken from a list or its viewport, as either may be the watched object. Mouse events
// matter only on the viewport of the RIP output list; for anything else the answer is false.
bool QtMainWindowPreview::handle_queue_list_event(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (rip_output_list_ != nullptr && (watched == rip_output_list_ || watched == rip_output_list_->viewport())) {
      return handle_rip_output_list_key(key);
    }
    if (direct_print_list_ != nullptr &&
        (watched == direct_print_list_ || watched == direct_print_list_->viewport())) {
      return handle_direct_print_queue_key(key);
    }
    return false;
  }
  if (rip_output_list_ != nullptr && watched == rip_output_list_->viewport()) {
    return handle_rip_output_viewport_event(event);
  }
  return false;
}

}  // namespace ryn::qtui
