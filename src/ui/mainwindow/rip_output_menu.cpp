// The RIP output list's context menu and the save and send operations it starts.

#include <QAction>
#include <QItemSelectionModel>
#include <QListWidget>
#include <QMenu>

#include <algorithm>

#include "core/ui_text_ids.h"
#include "ui/mainwindow/main_window.h"
#include "ui/mainwindow/queue_rows_ui.h"

namespace ryn::qtui {

namespace id = ui_text_id;

namespace {

// rfind from position 0 can match only at the start, so the rest of the key is not searched.
bool starts_with(const std::string& key, const char* prefix) { return key.rfind(prefix, 0) == 0; }

// The kind the runtime gives the row of a RIP job whose contour nest is still searching.
const QString kNestSearchRowKind = QStringLiteral("rip_job_nest_search");

// Keeps the keys that start with one of the prefixes, in input order and without repeats. With the
// prefix "ripout:", the keys ripout:a, queue:b, ripout:a give just ripout:a.
std::vector<std::string> keys_with(const std::vector<std::string>& keys, std::initializer_list<const char*> prefixes) {
  std::vector<std::string> out;
  for (const std::string& key : keys) {
    bool match = false;
    for (const char* prefix : prefixes) match = match || starts_with(key, prefix);
    if (match && std::find(out.begin(), out.end(), key) == out.end()) out.push_back(key);
  }
  return out;
}

}  // namespace

std::vector<std::string> QtMainWindowPreview::selected_sendable_rip_output_ids() const {
  return collect_rip_outputs([](const QListWidgetItem* item) { return is_sendable_rip_output(item); });
}

// A cancellable row counts only if its key also starts with "queue:" or "ripout:", the two kinds
// run_queue_keys passes on.
std::vector<std::string> QtMainWindowPreview::selected_cancellable_ids() const {
  return collect_rip_outputs([](const QListWidgetItem* item) {
    const QString key = item->data(kQueueRoleId).toString();
    return is_cancellable_row(item) && (key.startsWith("queue:") || key.startsWith("ripout:"));
  });
}

// Returns the selected finished jobs with the current row's id first. The loop meets the current
// row again, and the duplicate test drops it.
std::vector<std::string> QtMainWindowPreview::selected_finished_rip_job_ids() const {
  std::vector<std::string> ids;
  if (rip_output_list_ == nullptr) return ids;
  const auto visit = [&](QListWidgetItem* item) {
    if (item == nullptr || !item->isSelected() || !is_finished_rip_job_row(item)) return;
    const std::string id = item->data(kQueueRoleId).toString().toStdString();
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
  };
  visit(rip_output_list_->currentItem());
  for (int i = 0; i < rip_output_list_->count(); ++i) visit(rip_output_list_->item(i));
  return ids;
}

// With from_selection false, only the row under the point counts. Otherwise the current row is
// tried first, whether selected or not, then the selected rows, then with first_fallback the first
// eligible row of the list. The predicates receive null when there is no row at the point or no
// current row, so they have to accept it.
QListWidgetItem* QtMainWindowPreview::find_rip_output_action_item(const QPoint& point, bool from_selection,
                                                                  bool first_fallback) const {
  if (rip_output_list_ == nullptr) return nullptr;
  const auto eligible = [](const QListWidgetItem* item) {
    return is_rip_output_row(item) || is_cancellable_row(item) || is_finished_rip_job_row(item);
  };
  if (!from_selection) {
    QListWidgetItem* item = rip_output_list_->itemAt(point);
    return eligible(item) ? item : nullptr;
  }
  if (eligible(rip_output_list_->currentItem())) return rip_output_list_->currentItem();
  for (QListWidgetItem* item : rip_output_list_->selectedItems()) {
    if (eligible(item)) return item;
  }
  if (first_fallback) {
    for (int i = 0; i < rip_output_list_->count(); ++i) {
      if (eligible(rip_output_list_->item(i))) return rip_output_list_->item(i);
    }
  }
  return nullptr;
}

// Works out which keys each menu entry would act on. It also moves the current row and may change
// the selection, but a second call with the same arguments finds the selection already settled,
// which lets the caller plan twice.
QtMainWindowPreview::RipOutputMenuPlan QtMainWindowPreview::plan_rip_output_menu(const QPoint& point,
                                                                                 bool from_keyboard) {
  RipOutputMenuPlan plan;
  QListWidgetItem* item = find_rip_output_action_item(point, from_keyboard, from_keyboard);
  if (item == nullptr) return plan;
  const bool r = is_rip_output_row(item), c = is_cancellable_row(item), f = is_finished_rip_job_row(item);
  const std::string k = item->data(kQueueRoleId).toString().toStdString();
  const QModelIndex index = rip_output_list_->indexFromItem(item);
  // A row already in the selection leaves the selection alone, so the menu acts on all of it; a
  // row outside becomes the sole selection. This has to precede the selection queries below, which
  // would otherwise read the old selection.
  rip_output_list_->selectionModel()->setCurrentIndex(
      index, item->isSelected() ? QItemSelectionModel::NoUpdate : QItemSelectionModel::ClearAndSelect);
  if (r) plan.remove = selected_rip_output_ids(true, false);
  // Finished jobs join the removal list whatever kind of row was hit, so one delete can cover
  // outputs and finished jobs together.
  for (const std::string& id : selected_finished_rip_job_ids()) {
    if (std::find(plan.remove.begin(), plan.remove.end(), id) == plan.remove.end()) plan.remove.push_back(id);
  }
  if (r) plan.save = selected_sendable_rip_output_ids();
  if (r) plan.send = selected_rip_output_ids(true, true);
  plan.cancel = selected_cancellable_ids();
  plan.stop_search = collect_rip_outputs([](const QListWidgetItem* item) {
    return is_cancellable_row(item) && row_kind(item) == kNestSearchRowKind;
  });
  // From here on, a list the selection left empty falls back to the hit row's own key, provided
  // that row qualifies for the operation.
  if (plan.stop_search.empty() && c && row_kind(item) == kNestSearchRowKind) plan.stop_search = {k};
  if (plan.remove.empty() && starts_with(k, "ripout:")) plan.remove = {k};
  if (plan.save.empty() && is_sendable_rip_output(item)) plan.save = {k};
  if (plan.send.empty() && starts_with(k, "ripout:") && item->data(kQueueRoleSendable).toBool() &&
      !item->data(kQueueRoleSaveToFolder).toBool()) {
    plan.send = {k};
  }
  if (plan.cancel.empty() && c && (starts_with(k, "queue:") || starts_with(k, "ripout:"))) plan.cancel = {k};
  if (plan.remove.empty() && f && starts_with(k, "queue:")) plan.remove = {k};
  // A single "ripout:" key among those to cancel is enough. The other operations are then
  // withdrawn and the menu offers only the cancel, though "queue:" keys in the list are still
  // cancelled with it.
  plan.cancelling_send = std::any_of(plan.cancel.begin(), plan.cancel.end(),
                                     [](const std::string& key) { return starts_with(key, "ripout:"); });
  if (plan.cancelling_send) {
    plan.remove.clear();
    plan.save.clear();
    plan.send.clear();
    plan.stop_search.clear();
  }
  // A null item means no menu. Keys to save or send do not open one by themselves; there must be
  // something to remove or cancel.
  plan.item = (plan.remove.empty() && plan.cancel.empty()) ? nullptr : item;
  return plan;
}

// Builds the labels in a fixed order: stop search, cancel, save, send, delete.
// show_rip_output_context_menu pairs them with actions by position, so order and conditions must
// stay the same in both.
QStringList QtMainWindowPreview::rip_output_context_menu_entries(const QPoint& point, bool from_keyboard) {
  const RipOutputMenuPlan plan = plan_rip_output_menu(point, from_keyboard);
  QStringList entries;
  if (plan.item == nullptr) return entries;
  if (!plan.stop_search.empty()) entries << QStringLiteral("Use Best Layout Found");
  if (!plan.cancel.empty()) {
    entries << (plan.cancelling_send     ? QStringLiteral("Cancel Send")
                : plan.cancel.size() == 1 ? QStringLiteral("Cancel RIP Job")
                                          : QString("Cancel %1 RIP Jobs").arg(plan.cancel.size()));
  }
  if (!plan.save.empty()) {
    // The number shown is the count of selected files, not of keys in the plan. Counts of 0 and 1
    // both take the singular label.
    const int n = count_selected_rip_output_files(false);
    entries << (n < 2 ? QStringLiteral("Save to File") : QString("Save %1 to Folder").arg(n));
  }
  if (!plan.send.empty()) {
    const int n = count_selected_rip_output_files(true);
    if (output_mode_ == "hoson_direct") {
      entries << (n < 2 ? window_ui_text(id::DirectPrintAddToQueue)
                        : window_ui_text_with_count(id::DirectPrintAddCountToQueue,
                                                    static_cast<unsigned>(n)));
    } else {
      entries << (n < 2 ? QStringLiteral("Send to Printer") : QString("Send %1 to Printer").arg(n));
    }
  }
  if (!plan.remove.empty()) {
    const int n = count_selected_rip_output_files(false);
    entries << (n < 2 ? QStringLiteral("Delete") : QString("Delete %1").arg(n));
  }
  return entries;
}

// Returns how many keys were handed over, or 0 when none qualify or no callback is set. The count
// is taken before the keys are moved away, and the refresh follows so that the list shows the
// result.
int QtMainWindowPreview::run_queue_keys(const std::vector<std::string>& keys, const char* action) {
  std::vector<std::string> kept = keys_with(keys, {"queue:", "ripout:"});
  if (kept.empty() || !callbacks_.run_queue_action) return 0;
  const int count = static_cast<int>(kept.size());
  callbacks_.run_queue_action(std::move(kept), action, native_window_id());
  refresh_main_window_slot();
  return count;
}

// Returns false when no menu was opened, and true once one was shown, even if the user dismissed
// it.
bool QtMainWindowPreview::show_rip_output_context_menu(const QPoint& point, bool from_keyboard) {
  if (rip_output_list_ == nullptr) return false;
  const QStringList entries = rip_output_context_menu_entries(point, from_keyboard);
  const RipOutputMenuPlan plan = plan_rip_output_menu(point, from_keyboard);
  if (plan.item == nullptr || entries.isEmpty()) return false;
  QMenu menu(this);
  menu.setObjectName("ripOutputContextMenu");
  // Index of the next label. Each non-empty list takes exactly one label, and a missing callback
  // only disables the action, so the position stays in step.
  int at = 0;
  QAction* stop_search = nullptr;
  QAction* cancel = nullptr;
  QAction* save = nullptr;
  QAction* send = nullptr;
  QAction* remove = nullptr;
  if (!plan.stop_search.empty()) {
    (stop_search = menu.addAction(entries.at(at++)))->setEnabled(bool(callbacks_.run_queue_action));
  }
  if (!plan.cancel.empty()) (cancel = menu.addAction(entries.at(at++)))->setEnabled(bool(callbacks_.run_queue_action));
  if (!plan.save.empty()) (save = menu.addAction(entries.at(at++)))->setEnabled(bool(callbacks_.run_queue_action));
  if (!plan.send.empty()) (send = menu.addAction(entries.at(at++)))->setEnabled(bool(callbacks_.print_rip_outputs));
  if (!plan.remove.empty()) (remove = menu.addAction(entries.at(at++)))->setEnabled(bool(callbacks_.run_queue_action));
  // The keyboard gives no useful pointer position, so the menu opens at the middle of the row.
  // Both forms are viewport coordinates.
  const QPoint anchor = from_keyboard ? rip_output_list_->visualItemRect(plan.item).center() : point;
  // exec runs its own event loop, in which the list can change. After it only the copied keys are
  // used, not plan.item.
  QAction* chosen = menu.exec(rip_output_list_->viewport()->mapToGlobal(anchor));
  // Leaving here on null also matters for the comparisons below: actions that were not added are
  // null and would otherwise match.
  if (chosen == nullptr) return true;
  if (chosen == stop_search) stop_nest_search_rows(plan.stop_search);
  if (chosen == cancel) run_queue_keys(plan.cancel, "cancel");
  if (chosen == save) save_rip_outputs_to_folder(plan.save);
  if (chosen == send) send_rip_outputs_to_printer(plan.send);
  if (chosen == remove && callbacks_.run_queue_action) run_queue_keys(plan.remove, "delete");
  return true;
}

// Only "ripout:" keys can be saved; others are dropped, and the result counts what was passed on.
int QtMainWindowPreview::save_rip_outputs_to_folder(const std::vector<std::string>& keys) {
  if (keys.empty() || !callbacks_.run_queue_action) return 0;
  std::vector<std::string> kept = keys_with(keys, {"ripout:"});
  if (kept.empty()) return 0;
  const int count = static_cast<int>(kept.size());
  callbacks_.run_queue_action(std::move(kept), "save_to_folder", native_window_id());
  refresh_main_window_slot();
  return count;
}

// Same filter as saving, but through the print callback, which may be unset independently of the
// queue action.
int QtMainWindowPreview::send_rip_outputs_to_printer(const std::vector<std::string>& keys) {
  if (keys.empty() || !callbacks_.print_rip_outputs) return 0;
  std::vector<std::string> kept = keys_with(keys, {"ripout:"});
  if (kept.empty()) return 0;
  const int count = static_cast<int>(kept.size());
  callbacks_.print_rip_outputs(std::move(kept), native_window_id());
  refresh_main_window_slot();
  return count;
}

}  // namespace ryn::qtui
