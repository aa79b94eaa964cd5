// The snapshot loop: fetching, applying with change detection, the refresh timers, the UI
// language poll and the list accessibility texts.

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImageReader>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QSpinBox>
#include <QStatusBar>
#include <QTimer>
#include <algorithm>

#include "core/ui_text_ids.h"
#include "core/window_activity.h"
#include "ui/mainwindow/announcer.h"
#include "ui/mainwindow/log_file_label.h"
#include "ui/mainwindow/log_panel.h"
#include "ui/mainwindow/main_window.h"
#include "ui/mainwindow/preparation_widgets.h"
#include "ui/mainwindow/queue_rows_ui.h"
#include "ui/mainwindow/queue_signatures.h"
#include "ui/mainwindow/window_style.h"

namespace ryn::qtui {

namespace id = ui_text_id;

namespace {

// Writes a text only when it differs from the one in place: this runs for every applied snapshot,
// and an unchanged name or description would otherwise be set again each time. A null widget is
// ignored.
void set_accessible_texts(QWidget* widget, const QString& name, const QString& description) {
  if (widget == nullptr) return;
  if (widget->accessibleName() != name) widget->setAccessibleName(name);
  if (widget->accessibleDescription() != description) widget->setAccessibleDescription(description);
}

}  // namespace

// The runtime service comes before the plain snapshot callback. With neither, a
// default-constructed snapshot is returned, which is why the refresh paths ask
// has_snapshot_source() first: applying that one would show an empty state.
MainWindowSnapshot QtMainWindowPreview::fetch_main_window_snapshot() {
  if (callbacks_.runtime_service != nullptr) return callbacks_.runtime_service->snapshot();
  if (callbacks_.snapshot) return callbacks_.snapshot();
  return MainWindowSnapshot{};
}

// A source of 1 stands for a tick of the refresh timer; any other value is a direct request. Only
// ticks are timed and counted, and only they can be put off while the user is busy in the
// preparation list.
void QtMainWindowPreview::refresh_main_window(int source) {
  if (!has_snapshot_source()) return;
  const bool timer = source == 1;
  if (timer) {
    ++refresh_stats_.timer_attempt_count;
    // The first tick only starts the clock, so it yields no gap. If the second comes at 760 ms and
    // the third at 1500 ms, the gaps are 760 and 740, and the maximum stays 760.
    if (refresh_clock_ == nullptr) {
      refresh_clock_ = new QElapsedTimer;
      refresh_clock_->start();
      last_tick_ms_ = 0;
    } else {
      const std::int64_t now = refresh_clock_->elapsed();
      if (last_tick_ms_ >= 0) {
        const std::int64_t gap = std::max<std::int64_t>(0, now - last_tick_ms_);
        refresh_stats_.last_gap_ms = gap;
        refresh_stats_.max_gap_ms = std::max(refresh_stats_.max_gap_ms, gap);
      }
      // Stored before the deferral check below, so a tick that is put off still counts as a tick
      // when the next gap is measured.
      last_tick_ms_ = now;
    }
    // A tick is put off while a spin box inside the list has the focus or a mouse button is held
    // over the list, so that rows are not applied under the user's hands. With no focus widget the
    // cast gives null and isAncestorOf() is not reached. The cursor position is global and has to
    // be mapped to the list's own coordinates before it is compared with rect().
    if (preparation_list_ != nullptr) {
      QWidget* focus = QApplication::focusWidget();
      const bool typing = qobject_cast<QSpinBox*>(focus) != nullptr && preparation_list_->isAncestorOf(focus);
      const bool holding = QApplication::mouseButtons() != Qt::NoButton &&
                           preparation_list_->rect().contains(preparation_list_->mapFromGlobal(QCursor::pos()));
      if (typing || holding) {
        // A deferred tick is not made up for: the next tick tries again. It has raised
        // timer_attempt_count but does not raise refresh_count.
        ++refresh_stats_.deferred_count;
        return;
      }
    }
  }
  QElapsedTimer stopwatch;
  if (timer) stopwatch.start();
  // The language comes before the snapshot, because applying one builds many of its texts with
  // window_ui_text(), and menus and registered widgets are rewritten only by this poll.
  poll_ui_language();
  {
    const MainWindowSnapshot snapshot = fetch_main_window_snapshot();
    apply_main_window_snapshot(snapshot);
  }
  // The measured time covers the language poll, the fetch and the apply. total_refresh_ns divided
  // by refresh_count gives the mean, as both grow only here.
  if (timer) {
    const std::int64_t elapsed = std::max<std::int64_t>(0, stopwatch.nsecsElapsed());
    ++refresh_stats_.refresh_count;
    refresh_stats_.last_refresh_ns = elapsed;
    refresh_stats_.total_refresh_ns += elapsed;
    refresh_stats_.max_refresh_ns = std::max(refresh_stats_.max_refresh_ns, elapsed);
  }
}

// Counts as a timer tick only while the refresh timer's own signal is being delivered. Calls made
// after a command get source 0, so they are neither deferred nor timed.
void QtMainWindowPreview::refresh_main_window_slot() {
  if (!has_snapshot_source()) return;
  refresh_main_window(sender() != nullptr && sender() == refresh_timer_ ? 1 : 0);
}

// Without a modal widget, any activity time still owed is reported first and then the view is
// refreshed, so the snapshot is fetched after the report went out.
void QtMainWindowPreview::on_refresh_timer() {
  // While a modal dialog or box is open the view's refresh waits for it; the work behind the
  // window does not: RIP completions, the next send, Direct Print and the hot folder's intake are
  // taken at each tick whatever box is up.
  if (QApplication::activeModalWidget() != nullptr) {
    // No snapshot is applied under a dialog, so the pace of the timer is set here from the poll's
    // own answer instead of from background_work_active.
    if (callbacks_.runtime_service != nullptr) follow_background_work(callbacks_.runtime_service->poll_background_work());
    return;
  }
  // Sends the time counted under a dialog, for example 120 seconds after two activity ticks. It is
  // then zeroed, or on_activity_tick() would report the same minutes again.
  if (pending_active_seconds_ > 0) {
    send_activity_seconds(pending_active_seconds_);
    pending_active_seconds_ = 0;
  }
  refresh_main_window(1);
}

// Ticks come every 750 ms while there is background work and every 30 seconds otherwise. The
// interval is set only when it changes, because QTimer starts its wait afresh when setInterval()
// is called on a running timer: repeated calls from refreshes could keep pushing the next tick
// back.
void QtMainWindowPreview::follow_background_work(bool busy) {
  if (refresh_timer_ == nullptr) return;
  const int interval = busy ? 750 : 30000;
  if (refresh_timer_->interval() != interval) refresh_timer_->setInterval(interval);
}

void QtMainWindowPreview::send_activity_seconds(std::int64_t seconds) {
  if (callbacks_.runtime_service != nullptr) {
    MainWindowCommandRequest request;
    request.command = MainWindowCommand::update_activity_tick;
    // The count is kept in 64 bits but the request field takes 32, so a larger value is held at
    // INT32_MAX instead of wrapping in the cast.
    request.active_seconds = static_cast<std::int32_t>(std::min<std::int64_t>(seconds, INT32_MAX));
    callbacks_.runtime_service->dispatch(request, native_window_id());
  } else if (callbacks_.run_command) {
    callbacks_.run_command(MainWindowCommand::update_activity_tick, native_window_id());
  }
}

// Each tick stands for 60 seconds. After three ticks under a dialog 180 seconds are owed; if this
// tick comes before the refresh timer's, it sends 240 and clears the debt.
void QtMainWindowPreview::on_activity_tick() {
  // Only counted under a modal dialog: no work waits for the report of active use, which goes
  // with the first tick after the dialog (its minutes counted).
  if (QApplication::activeModalWidget() != nullptr) {
    pending_active_seconds_ += 60;
    return;
  }
  send_activity_seconds(pending_active_seconds_ + 60);
  pending_active_seconds_ = 0;
}

// Goes through dispatch_window_command() and not trigger_window_command(), so no refresh of the
// view follows.
void QtMainWindowPreview::on_update_check_tick() { dispatch_window_command(MainWindowCommand::startup_update_check); }

// Runs the requests in the order given and refreshes the view once after the last, not after each.
void QtMainWindowPreview::run_startup_requests(const std::vector<MainWindowCommandRequest>& requests) {
  for (const MainWindowCommandRequest& request : requests) {
    // run_command takes only a command and the window id. A request that carries ids is therefore
    // skipped on that path, as it would otherwise run without the rows it names.
    if (callbacks_.runtime_service != nullptr) {
      callbacks_.runtime_service->dispatch(request, native_window_id());
    } else if (callbacks_.run_command && request.ids.empty()) {
      callbacks_.run_command(request.command, native_window_id());
    }
  }
  refresh_main_window_slot();
}

// Waits until the interlock is no longer active, then refreshes the view once. Under a modal
// dialog it returns with the timer still running, so the question is asked again at the next poll.
void QtMainWindowPreview::poll_direct_print_interlock() {
  if (interlock_poll_timer_ == nullptr || !callbacks_.direct_print_interlock_active) return;
  // A view refresh only (the refresh timer's poll takes the work): it waits for a modal dialog.
  if (QApplication::activeModalWidget() != nullptr) return;
  if (callbacks_.direct_print_interlock_active()) return;
  // Stopped before the refresh and even when there is no snapshot source, since the release has
  // been seen and further polls would only repeat it.
  interlock_poll_timer_->stop();
  if (!has_snapshot_source()) return;
  poll_ui_language();
  const MainWindowSnapshot snapshot = fetch_main_window_snapshot();
  apply_main_window_snapshot(snapshot);
}

// ui_language_read_ forces the first pass through even when the language equals the initial value
// of current_ui_language_. Later calls cost one comparison until the language changes.
void QtMainWindowPreview::poll_ui_language() {
  const UiLanguage language = window_language();
  if (ui_language_read_ && language == current_ui_language_) return;
  ui_language_read_ = true;
  current_ui_language_ = language;
  retranslate_main_window();
}

// Each registry pairs an object with its text id, so the texts can be looked up again without
// knowing how the window was built. Widget entries may have gone and are checked with isNull();
// menus and actions are used directly, so their entries must not outlive them.
void QtMainWindowPreview::retranslate_main_window() {
  ++retranslation_count_;
  retranslate_direct_print_panel();
  for (const auto& [menu, id] : menu_registry_) menu->setTitle(window_ui_text(id));
  for (const auto& [action, id] : action_registry_) action->setText(window_ui_text(id));
  for (const auto& [widget, id] : widget_registry_) {
    if (widget.isNull()) continue;
    const QString text = window_ui_text(id);
    widget->setToolTip(text);
    widget->setAccessibleName(text);
  }
  refresh_log_toggle_state();
  refresh_list_accessibility_texts();
}

// The descriptions take their summary from the labels the user sees, so a screen reader tells the
// same figures. It therefore has to run after those labels are set. Without a label, the list's
// accessible name fills the place.
void QtMainWindowPreview::refresh_list_accessibility_texts() {
  if (preparation_list_ != nullptr) {
    const QString summary = strip_sentence_end(
        preparation_header_ != nullptr ? preparation_header_->text()
                                       : window_ui_text(id::PreparationListAccessibleName));
    // simplified() folds line breaks and repeated spaces, including those left around a summary
    // that turned out empty.
    set_accessible_texts(preparation_list_, window_ui_text(id::PreparationListAccessibleName),
                         window_ui_text(id::PreparationListAccessibleDescription)
                             .replace("{summary}", summary)
                             .simplified());
  }
  if (rip_output_list_ != nullptr) {
    const QString summary = strip_sentence_end(
        queue_summary_ != nullptr ? queue_summary_->text()
                                  : window_ui_text(id::RipOutputListAccessibleName));
    set_accessible_texts(rip_output_list_, window_ui_text(id::RipOutputListAccessibleName),
                         window_ui_text(id::RipOutputListAccessibleDescription)
                             .replace("{summary}", summary)
                             .simplified());
  }
  if (log_view_ != nullptr) {
    set_accessible_texts(log_view_, window_ui_text(id::LogViewAccessibleName),
                         window_ui_text(id::LogViewAccessibleDescription).simplified());
  }
}

// The order matters. The preparation list goes first because the RIP output list looks at its
// selection, and the accessibility texts and the main button come last because they read labels,
// selections and flags set on the way. The report gathers which lists were really rewritten and
// ends up in last_apply_.
void QtMainWindowPreview::apply_main_window_snapshot(const MainWindowSnapshot& s) {
  const WindowActivity activity("snapshot_apply");
  QElapsedTimer stopwatch;
  stopwatch.start();
  MainWindowApplyReport report;

  // A mode other than the two named ones is held as "file", so later comparisons have three values
  // to deal with.
  output_mode_ = s.output_mode == "tcp" || s.output_mode == "hoson_direct" ? s.output_mode : "file";
  tcp_auto_send_ = s.output_tcp_auto_send;
  update_update_button(s);

  // Kept to report the growth of the counter during this apply alone: 12 before and 15 after are
  // logged as 3.
  const int cards_before = card_updates_;
  apply_preparation_snapshot(s, report);
  const std::vector<QueueRow> merged = apply_rip_output_snapshot(s, report);

  // Direct Print section, toolbar and flags.
  update_direct_print_controls(s);

  follow_background_work(s.background_work_active);

  apply_preview_snapshot(s);
  log_preview_render_diagnostics(s);
  update_ai_upscale_button(s);
  apply_preview_effect_toggles(s);
  update_preview_only_controls(s);
  apply_log_snapshot(s, report);

  // Must be set before update_command_availability(), which keeps the RIP action disabled while it
  // is true. It also replaces the value show_rip_preparing() set ahead of the command.
  rip_preparing_ = s.rip_preparing;
  if (QStatusBar* bar = statusBar()) {
    // A RIP being prepared hides the job count, and the ready text shows only when there are no
    // jobs either.
    const int jobs = count_rip_output_jobs(merged);
    bar->showMessage(
        s.rip_preparing ? rip_preparing_text()
        : jobs > 0 ? window_ui_text_with_count(id::RipOutputJobCount, static_cast<unsigned>(jobs))
                   : window_ui_text(id::StatusReady));
  }

  refresh_list_accessibility_texts();
  update_command_availability();

  const qint64 ms = stopwatch.elapsed();
  // A line is written for a slow apply or a long list only, so ordinary refreshes leave no trace.
  // 12 ms with 80 preparation rows is written; 39 ms with 74 rows in both lists is not.
  if (ms >= 40 || s.preparation_rows.size() >= 75 || merged.size() >= 75) {
    write_qt_perf_telemetry("event=qt_apply_snapshot ms=" + std::to_string(ms) +
                            " prep_rows=" + std::to_string(s.preparation_rows.size()) +
                            " rip_rows=" + std::to_string(merged.size()) +
                            " preview_sheets=" + std::to_string(s.preview_sheets.size()) +
                            " prep_applied=" + (report.preparation_applied ? "1" : "0") +
                            " prep_card_updates=" + std::to_string(card_updates_ - cards_before) + " rip_applied=" + (report.rip_applied ? "1" : "0") +
                            " log_applied=" + (report.log_applied ? "1" : "0") +
                            " preview_recalculating=" + (s.nesting_recalculating ? "1" : "0"));
    report.timing_line_written = true;
  }
  last_apply_ = report;
}

// The preparation list: its rows applied when their signature changed, else the selection only.
void QtMainWindowPreview::apply_preparation_snapshot(const MainWindowSnapshot& s, MainWindowApplyReport& report) {
  // When the snapshot names no preparation rows but does name RIP outputs or an active Direct
  // Print job, the selection belongs to those and the preparation list gives its own up.
  const bool wants_rip_selection = !s.selection_ids.empty() || !s.current_id.empty();
  const bool clear_preparation =
      s.selected_preparation_ids.empty() && (wants_rip_selection || !s.active_direct_print_id.empty());

  // Done ahead of the rows, because whatever is left in pending_quantities_ is put back on the
  // cards at the end.
  reconcile_pending_quantities(s.preparation_rows, s.nesting_recalculating);
  if (preparation_header_ != nullptr) preparation_header_->setText(preparation_header_text(s.preparation_rows));
  if (preparation_list_ == nullptr) return;

  // Each row's signature is worked out once: the list's signature is made of them, and the
  // apply compares them with those of the rows last applied.
  std::vector<std::uint64_t> signatures;
  signatures.reserve(s.preparation_rows.size());
  // Starts from the row count and folds in each row's signature in turn, so a changed, added,
  // removed or moved row gives another value. The unsigned arithmetic wraps, which is well
  // defined.
  std::uint64_t h = (static_cast<std::uint64_t>(s.preparation_rows.size()) ^ kSignatureBasis) * kFnvPrime;
  for (const PreparationRow& row : s.preparation_rows) {
    signatures.push_back(preparation_card_signature(row));
    h = (h ^ signatures.back()) * kFnvPrime;
  }
  // Read before the rows are applied, since that may replace the items and lose their selection.
  // The snapshot's ids win over what the user has selected, and the list stays empty when the
  // selection is to be cleared.
  std::vector<std::string> wanted;
  if (!clear_preparation) wanted = s.selected_preparation_ids.empty() ? selected_preparation_ids() : s.selected_preparation_ids;
  // With unchanged rows and nothing asked of the selection, neither branch below runs and the
  // user's selection is left alone.
  if (h == preparation_rows_signature_) {
    if (!s.selected_preparation_ids.empty()) {
      apply_preparation_selection(s.selected_preparation_ids, false);
    } else if (clear_preparation) {
      // The earlier value is put back, not false, so that a caller already suppressing these
      // events keeps them suppressed.
      const bool saved = suppress_preparation_selection_events_;
      suppress_preparation_selection_events_ = true;
      preparation_list_->clearSelection();
      preparation_list_->setCurrentRow(-1);
      preparation_list_->setCurrentItem(nullptr);
      suppress_preparation_selection_events_ = saved;
      sync_preparation_card_states();
      update_command_availability();
    }
  } else {
    // The scroll position is taken before the rows change and put back within the new range: 900
    // becomes 600 if the shorter list only scrolls to 600.
    QScrollBar* vertical = preparation_list_->verticalScrollBar();
    QScrollBar* horizontal = preparation_list_->horizontalScrollBar();
    const int v = vertical->value(), hv = horizontal->value();
    apply_preparation_rows(s.preparation_rows, std::move(signatures), false);
    // Remembered so that the next snapshot with the same rows takes the selection-only branch. The
    // vector of signatures has been moved away by now.
    preparation_rows_signature_ = h;
    report.preparation_applied = true;
    const bool saved = suppress_preparation_selection_events_;
    suppress_preparation_selection_events_ = true;
    if (!wanted.empty()) {
      for (int i = 0; i < preparation_list_->count(); ++i) {
        QListWidgetItem* item = preparation_list_->item(i);
        // Rows outside the wanted set are deselected too, and a wanted id whose row has gone
        // simply matches nothing.
        const bool selected =
            is_preparation_item(item) &&
            std::find(wanted.begin(), wanted.end(), item->data(kPrepRoleId).toString().toStdString()) != wanted.end();
        if (item->isSelected() != selected) item->setSelected(selected);
      }
    } else {
      preparation_list_->clearSelection();
    }
    suppress_preparation_selection_events_ = saved;
    sync_preparation_card_states();
    update_command_availability();
    vertical->setValue(std::min(v, vertical->maximum()));
    horizontal->setValue(std::min(hv, horizontal->maximum()));
  }
  // Runs after both branches, so a quantity that is still pending stays visible on its card
  // whether or not the rows were applied.
  for (auto it = pending_quantities_.constBegin(); it != pending_quantities_.constEnd(); ++it) {
    show_card_quantity(it.key(), it.value());
  }
}

// The RIP output list (the queue's job rows followed by the outputs, in display order) and its
// selection; returns the rows shown.
std::vector<QueueRow> QtMainWindowPreview::apply_rip_output_snapshot(const MainWindowSnapshot& s,
                                                                     MainWindowApplyReport& report) {
  const bool wants_rip_selection = !s.selection_ids.empty() || !s.current_id.empty();
  // An active Direct Print job takes the selection from this list. Signals are blocked so that the
  // clearing is not handled as a choice of the user, and the remembered ids are dropped with it.
  if (!s.active_direct_print_id.empty() && rip_output_list_ != nullptr) {
    const bool blocked = rip_output_list_->blockSignals(true);
    rip_output_list_->clearSelection();
    rip_output_list_->setCurrentRow(-1);
    rip_output_list_->blockSignals(blocked);
    rip_output_selection_ids_.clear();
    rip_output_focus_id_.clear();
  }
  // A lambda because the question is asked twice, before and after the rows are applied, and the
  // second use needs a fresh answer.
  const auto preparation_selected_now = [this] { return !selected_preparation_ids().empty(); };
  const bool preparation_selected = preparation_selected_now();
  const bool rip_selected = rip_output_list_ != nullptr && !rip_output_list_->selectedItems().isEmpty();
  // The snapshot's selection is remembered only when neither list has one of its own. Ids a and b
  // give focus a; with no ids but a current row c, both the selection and the focus become c.
  if (!preparation_selected && !rip_selected) {
    rip_output_selection_ids_ = s.selection_ids;
    if (rip_output_selection_ids_.empty() && !s.current_id.empty()) rip_output_selection_ids_.push_back(s.current_id);
    rip_output_focus_id_ = rip_output_selection_ids_.empty() ? s.current_id : rip_output_selection_ids_.front();
  }

  std::vector<QueueRow> merged = s.queue_rows;
  merged.insert(merged.end(), s.rip_output_rows.begin(), s.rip_output_rows.end());
  sort_rip_output_rows(merged);
  // Taken after sorting, so the signature describes the rows in the order they are shown.
  const std::uint64_t g = queue_rows_signature(merged);
  if (g != rip_output_rows_signature_) {
    apply_queue_list(rip_output_list_, queue_summary_, merged, id::RipOutputEmpty,
                     id::RipOutputCount);
    rip_output_rows_signature_ = g;
    report.rip_applied = true;
  }
  apply_rip_output_empty_note(s, merged.empty());
  if (rip_output_list_ != nullptr) {
    // Only one of the two lists keeps a selection, and a selected preparation row wins. While the
    // selection timer runs, the snapshot's selection is held back and the list keeps the one it
    // has.
    if (!preparation_selected_now()) {
      if (wants_rip_selection && !(rip_output_selection_timer_ != nullptr && rip_output_selection_timer_->isActive())) {
        select_rip_output_ids(s);
      }
    } else {
      clear_rip_output_selection();
    }
  }
  // Called for every snapshot, also when the rows were not rewritten.
  announcer_->announce_rip_output_changes(merged, this, [this](const QueueRow& row) {
    return queue_row_state_text(row, window_language());
  });
  return merged;
}

// Selects the RIP output rows the snapshot names (its selection, else its current row).
void QtMainWindowPreview::select_rip_output_ids(const MainWindowSnapshot& s) {
  // Empty ids are left out, as a row without data under Qt::UserRole reads as an empty string and
  // would match them. The current row counts only when the selection names nothing.
  std::vector<std::string> wanted;
  for (const std::string& id : s.selection_ids) {
    if (!id.empty()) wanted.push_back(id);
  }
  if (wanted.empty() && !s.current_id.empty()) wanted.push_back(s.current_id);
  QList<QListWidgetItem*> items;
  for (int i = 0; i < rip_output_list_->count(); ++i) {
    QListWidgetItem* item = rip_output_list_->item(i);
    if (std::find(wanted.begin(), wanted.end(), item->data(Qt::UserRole).toString().toStdString()) != wanted.end()) {
      items << item;
    }
  }
  // When none of the named rows is in the list, the present selection stays instead of being
  // cleared.
  if (items.isEmpty()) return;
  const bool saved = suppress_rip_output_selection_events_;
  suppress_rip_output_selection_events_ = true;
  select_rip_output_items(items, items.first());
  suppress_rip_output_selection_events_ = saved;
}

// The log text: only what changed is shown (show_log_text).
void QtMainWindowPreview::apply_log_snapshot(const MainWindowSnapshot& s, MainWindowApplyReport& report) {
  if (log_view_ == nullptr) return;
  // Copied before take_runtime_text() changes log_lines_, because show_log_text() needs the old
  // text as well as the new one.
  const QString shown = log_lines_.shown();
  if (!log_lines_.take_runtime_text(QString::fromStdString(s.log_text))) return;
  show_log_text(log_view_, shown, log_lines_.shown());
  log_view_->moveCursor(QTextCursor::End);
  report.log_applied = true;
  refresh_log_file_label(log_panel_);
}

// ---------------------------------------------------------------------------------------------
// Preview render diagnostics

void QtMainWindowPreview::log_preview_render_diagnostics(const MainWindowSnapshot& snapshot) {
  if (log_view_ == nullptr || !preview_diagnostics_enabled()) return;
  // One item stands for the whole preview: the first of the first sheet that has any.
  const PreviewSheet* sheet = nullptr;
  for (const PreviewSheet& candidate : snapshot.preview_sheets) {
    if (!candidate.items.empty()) {
      sheet = &candidate;
      break;
    }
  }
  if (sheet == nullptr) return;
  const PreviewSheetItem& item = sheet->items.front();
  // The line is logged again only when the sheet, item, path or content signature differs from the
  // last one logged. Just one key is kept, so going from A to B and back to A logs three lines.
  const QString key = QString("%1|%2|%3|%4")
                          .arg(QString::fromStdString(sheet->id), QString::fromStdString(item.id),
                               QString::fromStdString(item.image_path), QString::number(sheet->content_signature));
  if (key == last_preview_diag_key_) return;
  last_preview_diag_key_ = key;
  const QString path = QString::fromStdString(item.image_path);
  const QFileInfo info(path);
  const bool exists = !path.isEmpty() && info.exists();
  const QPixmap pixmap = load_pixmap_file(item.image_path);
  const QSize reader_size = path.isEmpty() ? QSize() : QImageReader(path).size();
  // -1x-1 in the line marks a size the reader could not tell, which keeps it apart from a real
  // one.
  const QSize shown_reader = reader_size.isValid() ? reader_size : QSize(-1, -1);
  const QString line =
      QString("[DIAG] Preview render: sheet=%1 item=%2 path=%3 exists=%4 bytes=%5 pixmap=%6 pixmap_size=%7x%8 "
              "reader_size=%9x%10 thumb=%11x%12")
          .arg(QString::fromStdString(sheet->id), QString::fromStdString(item.id),
               path.isEmpty() ? QStringLiteral("<empty>") : path, exists ? "true" : "false",
               QString::number(exists ? info.size() : 0), pixmap.isNull() ? "false" : "true",
               QString::number(pixmap.isNull() ? 0 : pixmap.width()),
               QString::number(pixmap.isNull() ? 0 : pixmap.height()))
          .arg(shown_reader.width())
          .arg(shown_reader.height())
          .arg(item.thumbnail_width_px)
          .arg(item.thumbnail_height_px);
  append_log_line(line.toStdString());
}

}  // namespace ryn::qtui
