// Probe entry points over the window's seams to the runtime: drops, the preparation context
// menu, Shift-click ranges, menu commands, the fallback refresh timer, the interlock watch and the
// accessibility announcements. The ones that act do so as a user, a timer or the runtime would;
// each tolerates a missing widget, timer or callback. Product code never calls them.

#include <QAction>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTimer>

#include <nlohmann/json.hpp>

#include "ui/mainwindow/announcer.h"
#include "ui/mainwindow/main_window.h"
#include "ui/mainwindow/preparation_widgets.h"

namespace ryn::qtui {

namespace {

// Ids of the preparation list's selectable items that carry an id, in list order, with the items.
std::vector<QListWidgetItem*> identified_items(const QListWidget* list) {
  // The list keeps ownership of the items, so these pointers are good only until an item is
  // removed or the list is cleared.
  std::vector<QListWidgetItem*> items;
  if (list == nullptr) return items;
  for (int i = 0; i < list->count(); ++i) {
    QListWidgetItem* item = list->item(i);
    if ((item->flags() & Qt::ItemIsSelectable) && !item->data(Qt::UserRole).toString().isEmpty()) {
      items.push_back(item);
    }
  }
  return items;
}

}  // namespace

// True means the paths were handed to import_dropped_paths() with an import callback in place; it
// says nothing about how the import went.
bool QtMainWindowPreview::deliver_dropped_paths_for_probe(const std::vector<std::string>& paths) {
  if (paths.empty() || !callbacks_.import_paths) return false;
  import_dropped_paths(paths);
  return true;
}

// Does not show a menu: it selects the first usable row and calls the edit_nest_sizes callback
// directly. The multi-row variant below goes through show_preparation_context_menu() instead.
bool QtMainWindowPreview::open_preparation_context_menu_for_probe() {
  if (preparation_list_ == nullptr || preparation_list_->count() == 0 || !callbacks_.edit_nest_sizes) return false;
  const std::vector<QListWidgetItem*> items = identified_items(preparation_list_);
  if (items.empty()) return false;
  // The selection is reset to the one row before the callback runs, because
  // selected_preparation_ids() is passed along and must name just that row.
  preparation_list_->clearSelection();
  items.front()->setSelected(true);
  callbacks_.edit_nest_sizes(items.front()->data(Qt::UserRole).toString().toStdString(), selected_preparation_ids(), 0,
                             0, native_window_id());
  // Comes after the callback so that the window picks up whatever the callback changed.
  refresh_main_window_slot();
  return true;
}

// Sets up a right-click on a selection of two rows: both are selected, the first is current, and
// the menu is asked for at the middle of the second. A menu handler that used only the current row
// would be told apart from one that uses the clicked row and the selection.
bool QtMainWindowPreview::open_preparation_multi_context_menu_for_probe() {
  if (preparation_list_ == nullptr || preparation_list_->count() < 2 || !callbacks_.edit_nest_sizes) return false;
  const std::vector<QListWidgetItem*> items = identified_items(preparation_list_);
  if (items.size() < 2) return false;
  preparation_list_->clearSelection();
  items[0]->setSelected(true);
  items[1]->setSelected(true);
  // NoUpdate moves the current index without touching the selection; an ordinary change of current
  // row could reduce the two selected rows to one.
  preparation_list_->selectionModel()->setCurrentIndex(preparation_list_->indexFromItem(items[0]),
                                                        QItemSelectionModel::NoUpdate);
  show_preparation_context_menu(preparation_list_->visualItemRect(items[1]).center());
  return true;
}

// Clicks the first usable row, then Shift-clicks the third, and returns the size of the selection.
// If the three are adjacent a working range gives 3, because the row between them is included; 0
// means there were fewer than three to use.
int QtMainWindowPreview::shift_range_select_preparation_for_probe() {
  if (preparation_list_ == nullptr || preparation_list_->count() < 3) return 0;
  const std::vector<QListWidgetItem*> items = identified_items(preparation_list_);
  if (items.size() < 3) return 0;
  select_preparation_row(items[0]->data(Qt::UserRole).toString(), Qt::NoModifier);
  select_preparation_row(items[2]->data(Qt::UserRole).toString(), Qt::ShiftModifier);
  return static_cast<int>(selected_preparation_ids().size());
}

bool QtMainWindowPreview::trigger_command_action_for_probe(MainWindowCommand command) {
  for (const auto& [action, bound] : command_registry_) {
    // A null action is passed over, so a later entry bound to the same command can still be used.
    if (bound != command || action == nullptr) continue;
    // The enabled state is not looked at here, so true means that an action was found and
    // activated, not that its command was carried out.
    action->activate(QAction::Trigger);
    return true;
  }
  return false;
}

// Mixes live figures with fixed ones. The configured intervals and frequency are literals, so they
// must be changed together with the timer's real settings; current_interval_ms is read from the
// timer.
nlohmann::json QtMainWindowPreview::refresh_timer_stats_for_probe() const {
  const MainWindowRefreshStats& s = refresh_stats_;
  const int interval = refresh_timer_ == nullptr ? 0 : refresh_timer_->interval();
  nlohmann::json stats;
  stats["enabled"] = has_snapshot_source();
  stats["fallback_enabled"] = callbacks_.auto_refresh;
  stats["interval_ms"] = 30000;
  stats["idle_watchdog_interval_ms"] = 30000;
  stats["active_work_interval_ms"] = 750;
  stats["current_interval_ms"] = interval;
  // The mode is inferred from the interval alone: 750 means active work, and everything else,
  // including the 0 of a missing timer, is reported as the watchdog.
  stats["current_mode"] = interval == 750 ? "active_work" : "recovery_watchdog";
  stats["configured_frequency_hz"] = 1.0 / 30.0;
  stats["timer_attempt_count"] = s.timer_attempt_count;
  stats["refresh_count"] = s.refresh_count;
  stats["deferred_count"] = s.deferred_count;
  // Negative gaps and durations, here and below, are raised to 0 so that a reader never sees
  // negative time.
  stats["last_gap_ms"] = std::max<std::int64_t>(0, s.last_gap_ms);
  stats["max_gap_ms"] = std::max<std::int64_t>(0, s.max_gap_ms);
  // Durations are kept in nanoseconds and reported as fractional milliseconds: 2500000 becomes
  // 2.5.
  stats["last_refresh_ms"] = static_cast<double>(std::max<std::int64_t>(0, s.last_refresh_ns)) / 1000000.0;
  stats["max_refresh_ms"] = static_cast<double>(std::max<std::int64_t>(0, s.max_refresh_ns)) / 1000000.0;
  // No refresh yet gives 0 instead of a division by zero. The count is cast to signed so that the
  // division stays signed and a negative total can still be raised to 0. A total of 7000000 ns
  // over 2 refreshes gives 3500000, reported as 3.5 ms.
  const std::int64_t average =
      s.refresh_count == 0 ? 0
                           : std::max<std::int64_t>(0, s.total_refresh_ns / static_cast<std::int64_t>(s.refresh_count));
  stats["avg_refresh_ms"] = static_cast<double>(average) / 1000000.0;
  stats["measurement_policy"] = "probe_only_no_hot_path_logs";
  return stats;
}

bool QtMainWindowPreview::run_refresh_timer_tick_for_probe() {
  // These are the two conditions reported above as enabled and fallback_enabled. True means that
  // the timer handler ran, not that it refreshed the window.
  if (!has_snapshot_source() || !callbacks_.auto_refresh) return false;
  on_refresh_timer();
  return true;
}

nlohmann::json QtMainWindowPreview::interlock_watch_state_for_probe() const {
  nlohmann::json state;
  // Reports whether the callback is set, without calling it; active below tells whether the watch
  // is running.
  state["available"] = static_cast<bool>(callbacks_.direct_print_interlock_active);
  state["active"] = interlock_poll_timer_ != nullptr && interlock_poll_timer_->isActive();
  state["interval_ms"] = interlock_poll_timer_ == nullptr ? 0 : interlock_poll_timer_->interval();
  return state;
}

bool QtMainWindowPreview::run_interlock_watch_tick_for_probe() {
  // A tick is run only while the timer is active, so the probe cannot poll at a moment when the
  // real watch would be silent.
  if (interlock_poll_timer_ == nullptr || !interlock_poll_timer_->isActive()) return false;
  poll_direct_print_interlock();
  return true;
}

// This shell builds no legacy queue table: nothing to add to or change.
int QtMainWindowPreview::add_legacy_queue_table_row(const QueueRow&) { return -1; }
void QtMainWindowPreview::set_queue_table_progress_for_probe(int, int) {}
void QtMainWindowPreview::set_queue_table_status_for_probe(int, const QString&) {}

void QtMainWindowPreview::reset_accessibility_announcements_for_probe() {
  if (announcer_ != nullptr) announcer_->reset_for_probe();
}

// Every key is present even without an announcer, so a reader needs no special case; the zeros and
// empty strings then look the same as an announcer that has not spoken yet.
nlohmann::json QtMainWindowPreview::accessibility_announcement_facts_for_probe() const {
  nlohmann::json facts;
  facts["count"] = announcer_ == nullptr ? 0 : announcer_->announcement_count;
  facts["message"] = announcer_ == nullptr ? std::string() : announcer_->last_announcement_text.toStdString();
  facts["priority"] = announcer_ == nullptr ? std::string() : announcer_->last_announcement_politeness.toStdString();
  facts["tracked_rows"] = announcer_ == nullptr ? 0 : announcer_->tracked_row_count();
  return facts;
}

}  // namespace ryn::qtui
