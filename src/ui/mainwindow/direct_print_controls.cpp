// The Direct Print toolbar and the Direct Print queue list's controls: the buttons and their
// hold-to-move protocol, the controls state taken from every snapshot, the list's context menu
// and selection report, the Move buttons and the anti-collision prompt.

#include "ui/mainwindow/direct_print_controls.h"

#include <QAction>
#include <QApplication>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QSplitter>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <cmath>
#include <utility>

#include "core/ui_text_ids.h"
#include "runtime/core/direct_print_toolbar_commands.h"
#include "ui/mainwindow/main_window.h"
#include "ui/mainwindow/preview_canvas.h"
#include "ui/mainwindow/queue_panel_widgets.h"
#include "ui/mainwindow/queue_rows_ui.h"
#include "ui/mainwindow/queue_signatures.h"
#include "ui/mainwindow/window_style.h"
#include "ui/theme/dialog_helpers.h"

namespace ryn::qtui {

// Disabled pixmaps are added at six sizes in a darker colour, so Qt does not have to derive a
// greyed version of the normal glyph. The colour matches the disabled text colour in
// direct_print_button_style.
QIcon direct_print_button_icon(int kind) {
  QIcon icon = tool_icon(kind, QColor("#b8c7d6"));
  for (int size : {12, 14, 16, 20, 24, 32}) {
    const QPixmap pixmap = paint_tool_glyph(kind, QColor("#34404a"), size);
    if (!pixmap.isNull()) icon.addPixmap(pixmap, QIcon::Disabled);
  }
  return icon;
}

// The disabled rule stands last because the state rules are equally specific and the later one
// wins.
QString direct_print_button_style() {
  return QStringLiteral(
      "QToolButton { color: #c8d0d8; background: #1d2228; border: 1px solid #3a4149; border-radius: 4px; }"
      "QToolButton:hover { background: #242a31; }"
      "QToolButton:pressed { background: #2c333b; }"
      "QToolButton:disabled { color: #34404a; background: #080b0e; border: 1px solid #12171c; }");
}

// Null for a name that has no button; update_direct_print_buttons and set_button_text both accept
// that.
QToolButton* DirectPrintControls::button(std::string_view name) const {
  const auto found = buttons.find(name);
  return found == buttons.end() ? nullptr : found->second.data();
}

namespace {

namespace id = ui_text_id;

// What Unlock does, closing the box of every alarm but the anti-collision protection (whose own
// text says it after the checks it asks for).
constexpr const char* kProtectiveAlarmUnlockText =
    "Unlock sends the exact PrintExp Release command and waits for a fresh released status. Printing will not resume "
    "automatically.";

bool starts_with_no_case(const std::string& text, const char* prefix) {
  return QString::fromStdString(text).startsWith(QLatin1String(prefix), Qt::CaseInsensitive);
}

// Tooltip and accessible name follow the caption, so a refusal written into the tooltip is
// overwritten here and has to be set afterwards.
void set_button_text(QToolButton* button, const QString& text) {
  if (button == nullptr) return;
  button->setText(text);
  button->setToolTip(text);
  button->setAccessibleName(text);
}

}  // namespace

QToolButton* QtMainWindowPreview::make_tool_button(QWidget* parent, UiTextId text_id, const char* object_name,
                                                   int icon_kind) {
  auto* button = new QToolButton(parent);
  button->setObjectName(QLatin1String(object_name));
  set_button_text(button, window_ui_text(text_id));
  // Only the icon is drawn, but the caption stays readable through text(), which the update
  // functions use to put the tooltip back once a refusal is gone.
  button->setToolButtonStyle(Qt::ToolButtonIconOnly);
  button->setIcon(direct_print_button_icon(icon_kind));
  button->setIconSize(QSize(20, 20));
  button->setFixedSize(30, 30);
  return button;
}

// Makes one button per row of the command table and wires it by the row's press kind. The controls
// object is created on demand here, in add_direct_print_move_buttons and in
// update_direct_print_controls, so any of the three may run first.
QWidget* QtMainWindowPreview::build_direct_print_toolbar() {
  if (!direct_print_) direct_print_ = std::make_unique<DirectPrintControls>();
  DirectPrintControls& c = *direct_print_;
  auto* bar = new QWidget;
  bar->setObjectName("directPrintToolbar");
  bar->setStyleSheet(direct_print_button_style());
  auto* layout = new QHBoxLayout(bar);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(3);
  for (const DirectPrintToolbarCommand& row : direct_print_toolbar_commands()) {
    if (row.gap_before) layout->addSpacing(5);
    QToolButton* button = make_tool_button(bar, row.text, row.object_name, row.icon);
    layout->addWidget(button);
    // Updates and retranslation find the button again by this table name.
    c.buttons[row.name] = button;
    const std::string name = row.name;
    switch (row.press) {
      case DirectPrintPress::send:
        connect(button, &QToolButton::clicked, this,
                [this, name] { send_direct_print_command(name); });
        break;
      case DirectPrintPress::hold:
        // Motion starts on pressed rather than clicked and ends on released. The release handler
        // needs no name, because held_command remembers which motion is running.
        connect(button, &QToolButton::pressed, this,
                [this, name] { begin_direct_print_motion(name); });
        connect(button, &QToolButton::released, this, [this] { release_direct_print_hold(); });
        break;
      case DirectPrintPress::confirm:
        // The row is captured by reference and read at click time, so the command table has to
        // outlive the button.
        connect(button, &QToolButton::clicked, this, [this, &row] {
          if (ask_yes_no(this, window_ui_text(row.confirm_title), window_ui_text(row.confirm_message),
                         false)) {
            send_direct_print_command(row.name);
          }
        });
        break;
      case DirectPrintPress::pause_resume:
        connect(button, &QToolButton::clicked, this, [this] { toggle_direct_print_pause(); });
        break;
      case DirectPrintPress::retry:
        connect(button, &QToolButton::clicked, this, [this] { retry_or_force_disconnect(); });
        // Hidden until update_direct_print_buttons finds a task, a recovery block or a protective
        // alarm.
        button->hide();
        break;
    }
  }
  c.toolbar = bar;
  bar->setVisible(output_mode_ == "hoson_direct");
  return bar;
}

void QtMainWindowPreview::add_direct_print_move_buttons(QHBoxLayout* header_layout, QWidget* title) {
  if (!direct_print_) direct_print_ = std::make_unique<DirectPrintControls>();
  DirectPrintControls& c = *direct_print_;
  // Kept for retranslate_direct_print_panel, which rewrites the title if the widget is a QLabel.
  c.title = title;
  auto* holder = new QWidget;
  holder->setStyleSheet(direct_print_button_style());
  auto* layout = new QHBoxLayout(holder);
  layout->setContentsMargins(0, 2, 0, 2);
  layout->setSpacing(3);
  c.move_up = make_tool_button(holder, id::DirectPrintMoveUp, "directPrintUpButton", 23);
  c.move_down = make_tool_button(holder, id::DirectPrintMoveDown, "directPrintDownButton", 24);
  // Both stay disabled until an update finds a current row that can move in that direction.
  c.move_up->setEnabled(false);
  c.move_down->setEnabled(false);
  connect(c.move_up, &QToolButton::clicked, this, [this] { send_direct_print_command("up"); });
  connect(c.move_down, &QToolButton::clicked, this, [this] { send_direct_print_command("down"); });
  layout->addWidget(c.move_up);
  layout->addWidget(c.move_down);
  header_layout->addWidget(holder, 0);
}

// Call this once per list: a second call would connect the handlers again, and each selection
// change would be reported twice.
void QtMainWindowPreview::connect_direct_print_list() {
  if (direct_print_list_ == nullptr) return;
  connect(direct_print_list_, &QListWidget::itemSelectionChanged, this, [this] { on_direct_print_selection_changed(); });
  connect(direct_print_list_, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& point) { show_direct_print_queue_context_menu(point); });
}

// The static empty string gives the returned reference something lasting to refer to before the
// controls exist.
const std::string& QtMainWindowPreview::held_direct_print_command() const {
  static const std::string none;
  return direct_print_ ? direct_print_->held_command : none;
}

// The command goes out with the ids selected at this moment; without a callback it is dropped
// silently.
void QtMainWindowPreview::send_direct_print_command(const std::string& command) {
  if (!callbacks_.run_direct_print_queue_command) return;
  callbacks_.run_direct_print_queue_command(selected_direct_print_ids(), command, native_window_id());
}

void QtMainWindowPreview::begin_direct_print_motion(const std::string& action) {
  // One hold at a time: a second press during a hold sends no start, and the first command stays
  // the one to release.
  if (!direct_print_ || !direct_print_->held_command.empty()) return;
  // Set before the send, so that anything the callback triggers already sees the motion as held.
  // An action "feed" would send "feed_start" here and "feed_release" at the end.
  direct_print_->held_command = action;
  send_direct_print_command(action + "_start");
}

void QtMainWindowPreview::release_direct_print_hold() {
  if (!direct_print_ || direct_print_->held_command.empty()) return;
  // Cleared before the send, because the button's released signal, a mouse release and a focus
  // change can all report the same let-go. The first caller sends the release and the others find
  // nothing held.
  const std::string held = std::exchange(direct_print_->held_command, std::string());
  const DirectPrintToolbarCommand* row = find_direct_print_toolbar_command(held);
  // Only commands whose table row is of the hold kind have a release counterpart.
  if (row != nullptr && row->press == DirectPrintPress::hold) {
    send_direct_print_command(held + "_release");
  }
}

// Ends a hold in cases where the button may get no release of its own: the window or application
// loses activation, or the mouse grab is taken away. Otherwise the motion could go on with nobody
// holding the button.
void QtMainWindowPreview::release_direct_print_hold_on(QEvent* event) {
  if (!direct_print_ || direct_print_->held_command.empty() || event == nullptr) return;
  switch (event->type()) {
    case QEvent::MouseButtonRelease:
      // Letting go of another mouse button leaves the hold running.
      if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) release_direct_print_hold();
      break;
    case QEvent::WindowDeactivate:
    case QEvent::ApplicationDeactivate:
    case QEvent::UngrabMouse:
      release_direct_print_hold();
      break;
    default:
      break;
  }
}

void QtMainWindowPreview::toggle_direct_print_pause() {
  // The choice rests on the flag from the last snapshot, the same one that picks the button's
  // caption and glyph.
  send_direct_print_command(direct_print_paused_ ? "resume" : "pause");
}

// One button serves three cases: a running task offers a forced disconnect, an alarm opens the
// unlock prompt, and otherwise the command is a retry. The order of the tests matches the caption
// chosen in update_direct_print_buttons; change both together, or the press will not do what the
// button says.
void QtMainWindowPreview::retry_or_force_disconnect() {
  if (direct_print_task_active_) {
    if (ask_yes_no(this, window_ui_text(id::DirectPrintForceDisconnectTitle),
                   window_ui_text(id::DirectPrintForceDisconnectMessage), false)) {
      send_direct_print_command("force_disconnect");
    }
    return;
  }
  if (direct_print_protective_alarm_) {
    show_protective_alarm_prompt();
    return;
  }
  send_direct_print_command("retry_after_error");
}

// An empty result means the control is allowed; any text is the reason for refusing it. A control
// without an entry is refused by name, so a missing declaration never counts as permission.
std::string direct_print_job_control_refusal(const DirectPrintControls* controls, const std::string& control) {
  if (controls == nullptr) return "Direct Print is not available.";
  const auto found = controls->action_reasons.find(control);
  if (found == controls->action_reasons.end()) return "The selected Direct Print profile does not declare " + control + ".";
  return found->second;
}

void QtMainWindowPreview::apply_panel_action_state(QToolButton* button, const std::string& action) {
  if (button == nullptr || !direct_print_) return;
  const auto found = direct_print_->action_reasons.find(action);
  const bool listed = found != direct_print_->action_reasons.end();
  const bool available = listed && found->second.empty();
  // These operations need an idle printer, the opposite of the job controls, which need a running
  // job.
  const bool idle = direct_print_available_ && direct_print_connected_ && !direct_print_task_active_ &&
                    !direct_print_protective_alarm_;
  // When the held motion is itself the active task, idle is false; this exception keeps its button
  // from being disabled in mid-press.
  const bool held = direct_print_task_active_ && direct_print_->held_command == action;
  button->setEnabled(available && (idle || held));
  // The tooltip gives the stated reason if there is one. An action that is not listed is disabled
  // too, but keeps its caption as the tooltip.
  button->setToolTip(listed && !found->second.empty() ? QString::fromStdString(found->second) : button->text());
}

// The order matters: the flags and action reasons are stored before the buttons are judged by
// them, and the list is synchronised before the Move buttons look at its current item.
void QtMainWindowPreview::update_direct_print_controls(const MainWindowSnapshot& s) {
  if (!direct_print_) direct_print_ = std::make_unique<DirectPrintControls>();
  // 1. The interlock poll runs while the interlock is engaged.
  run_interlock_poll(s.direct_print_process_interlock);
  // 2. The window's copies of the flags.
  copy_direct_print_flags(s);
  // 3. The anti-collision prompt, once per alarm number.
  schedule_protective_alarm_prompt(s);
  // 4.-5.
  direct_print_->action_reasons = s.direct_print_action_reasons;
  const bool direct = output_mode_ == "hoson_direct";
  // 6. The print region and the printing progress on the preview canvas.
  show_direct_print_region(s, direct);
  // 7.-8. Toolbar and panel visibility; the splitter sizes saved while the panel is shown.
  show_direct_print_panel(direct);
  // 9. The RIP output title.
  if (rip_section_title_ != nullptr)
    rip_section_title_->setText(
        window_ui_text(direct ? id::DirectPrintReadyJobsTitle : id::RipOutputSectionTitle));
  // 10. The status line, with the process interlock case.
  update_direct_print_status(s, direct);
  // 11.-12. Header, list rebuild when its rows changed, and the selection from the snapshot.
  sync_direct_print_list(s);
  // 13.-17. Buttons.
  update_direct_print_buttons(direct);
}

// Starting a timer that already runs would restart its interval, so frequent snapshots could keep
// putting off the timeout; hence the isActive test.
void QtMainWindowPreview::run_interlock_poll(bool interlock_engaged) {
  if (interlock_poll_timer_ == nullptr) return;
  if (!interlock_engaged) {
    interlock_poll_timer_->stop();
  } else if (!interlock_poll_timer_->isActive()) {
    interlock_poll_timer_->start();
  }
}

void QtMainWindowPreview::copy_direct_print_flags(const MainWindowSnapshot& s) {
  direct_print_available_ = s.direct_print_available;
  direct_print_connected_ = s.direct_print_connected;
  direct_print_task_active_ = s.direct_print_task_active;
  direct_print_job_active_ = s.direct_print_job_active;
  direct_print_paused_ = s.direct_print_paused;
  direct_print_recovery_blocked_ = s.direct_print_recovery_blocked;
  direct_print_protective_alarm_ = s.direct_print_protective_alarm;
  // The alarm's number and texts are kept because the prompt opens later, from a timer or a button
  // press, with no snapshot at hand.
  direct_print_->protective_alarm_sequence = s.protective_alarm_serial;
  direct_print_->protective_alarm_summary = s.protective_alarm_summary;
  direct_print_->protective_alarm_message = s.protective_alarm_message;
  direct_print_->protective_alarm_cause = s.protective_alarm_cause;
  direct_print_->protective_alarm_remedy = s.protective_alarm_remedy;
  direct_print_->protective_alarm_anti_collision = s.protective_alarm_anti_collision;
}

void QtMainWindowPreview::schedule_protective_alarm_prompt(const MainWindowSnapshot& s) {
  DirectPrintControls& c = *direct_print_;
  const std::uint64_t alarm = s.protective_alarm_serial;
  // With 4 as the last prompted number, alarm 4 is skipped and 5 is scheduled; 0 never prompts.
  // The pending flag stops the next snapshots from queuing the same prompt again before the timer
  // fires.
  if (s.direct_print_protective_alarm && alarm != 0 && alarm > c.last_prompted_alarm_sequence &&
      !c.alarm_prompt_pending) {
    c.alarm_prompt_pending = true;
    QPointer<QtMainWindowPreview> guard(this);
    // The zero timer lets the current update finish before a modal box opens, and the guard covers
    // a window destroyed in between.
    QTimer::singleShot(0, this, [guard, alarm] {
      if (guard) guard->on_protective_alarm_prompt_due(alarm);
    });
  }
}

void QtMainWindowPreview::show_direct_print_region(const MainWindowSnapshot& s, bool direct) {
  // Every canvas with this object name is updated. The region counts as editable only if a
  // callback exists to take the change.
  for (QWidget* widget : findChildren<QWidget*>(QStringLiteral("previewCanvas"))) {
    if (auto* canvas = dynamic_cast<PreviewCanvas*>(widget)) {
      canvas->set_print_region(direct && s.active_job_is_print,
                               direct && s.region_editable && static_cast<bool>(callbacks_.set_direct_print_region),
                               s.region_enabled, s.region_top, s.region_bottom);
      canvas->set_progress(s.direct_print_progress_known, std::clamp(s.direct_print_progress, 0.0, 1.0));
    }
  }
}

void QtMainWindowPreview::show_direct_print_panel(bool direct) {
  DirectPrintControls& c = *direct_print_;
  if (c.toolbar != nullptr) c.toolbar->setVisible(direct);
  // isVisibleTo ignores whether the window itself is shown, so the comparison also holds before
  // the window first appears. Leaving early when nothing changes keeps the saved sizes from being
  // overwritten on every snapshot.
  if (direct_print_panel_ == nullptr || direct_print_panel_->isVisibleTo(this) == direct) return;
  QSplitter* splitter = horizontal_splitter_;
  if (direct) {
    // Taken before the panel is shown, so these are the sizes of the layout without it. A sum of 0
    // means the splitter has no real layout yet, and such sizes are not worth restoring.
    if (splitter != nullptr && splitter->count() == 3) {
      const QList<int> sizes = splitter->sizes();
      int sum = 0;
      for (int size : sizes) sum += size;
      if (sum > 0) c.saved_splitter_sizes = sizes;
    }
    direct_print_panel_->setVisible(true);
  } else {
    direct_print_panel_->setVisible(false);
    if (splitter != nullptr && !c.saved_splitter_sizes.isEmpty()) {
      // The exchange uses the saved sizes up, so they are restored once. Setting them waits for
      // the event loop, which gives the splitter time to take in the hidden panel first.
      const QList<int> sizes = std::exchange(c.saved_splitter_sizes, QList<int>());
      QPointer<QSplitter> target(splitter);
      QTimer::singleShot(0, this, [target, sizes] {
        if (target) target->setSizes(sizes);
      });
    }
  }
}

void QtMainWindowPreview::update_direct_print_status(const MainWindowSnapshot& s, bool direct) {
  if (direct_print_status_ == nullptr) return;
  const QString status = QString::fromStdString(s.direct_print_message);
  const bool interlock_text = starts_with_no_case(s.direct_print_message, "Direct Print is disabled while ");
  const bool watch = s.direct_print_process_interlock;
  const bool held_off = watch && !s.direct_print_available;
  // An interlock message that is still present after the interlock has ended and Direct Print is
  // available again is out of date, so it is blanked rather than shown.
  if (interlock_text && !watch && s.direct_print_available) {
    direct_print_status_->setText(QString());
    direct_print_status_->setToolTip(QString());
  } else {
    // While the interlock holds Direct Print off, the label shows the instruction and the full
    // message remains in the tooltip.
    direct_print_status_->setText(held_off ? window_ui_text(id::DirectPrintClosePrintExpToConnect)
                                           : status);
    direct_print_status_->setToolTip(status);
  }
  // Style rules that test a dynamic property are matched again only when the widget is polished,
  // so a change needs the unpolish and polish pair. The validity test makes the first pass set the
  // property even when its value is false.
  if (direct_print_status_->property("processInterlock").toBool() != held_off ||
      !direct_print_status_->property("processInterlock").isValid()) {
    direct_print_status_->setProperty("processInterlock", held_off);
    direct_print_status_->style()->unpolish(direct_print_status_);
    direct_print_status_->style()->polish(direct_print_status_);
  }
  direct_print_status_->setVisible(direct && !direct_print_status_->text().trimmed().isEmpty());
}

void QtMainWindowPreview::sync_direct_print_list(const MainWindowSnapshot& s) {
  DirectPrintControls& c = *direct_print_;
  const bool saved = c.selection_syncing;
  // While this is set, on_direct_print_selection_changed returns early, so a selection taken from
  // the snapshot is not reported back as the operator's choice. The former value is restored at
  // the end instead of false, so a nested call does not lift the outer guard.
  c.selection_syncing = true;
  const std::uint64_t signature = queue_rows_signature(s.direct_print_rows);
  // An equal signature leaves the existing items in place and rewrites only the summary text.
  if (signature != direct_print_rows_signature_) {
    apply_queue_list(direct_print_list_, direct_print_summary_, s.direct_print_rows,
                     id::DirectPrintEmpty, id::DirectPrintCount);
    direct_print_rows_signature_ = signature;
  } else if (direct_print_summary_ != nullptr) {
    const auto count = static_cast<unsigned>(s.direct_print_rows.size());
    direct_print_summary_->setText(count == 0
                                       ? window_ui_text(id::DirectPrintEmpty)
                                       : window_ui_text_with_count(id::DirectPrintCount, count)
                                             .replace("%1", QString::number(count)));
  }
  if (direct_print_list_ != nullptr) select_direct_print_rows(s);
  c.selection_syncing = saved;
}

void QtMainWindowPreview::select_direct_print_rows(const MainWindowSnapshot& s) {
  std::vector<std::string> keys = s.selected_direct_print_ids;
  // The active row stands in for the selection only when the snapshot selects nothing.
  if (keys.empty() && !s.active_direct_print_id.empty()) keys.push_back(s.active_direct_print_id);
  QItemSelectionModel* model = direct_print_list_->selectionModel();
  if (keys.empty()) {
    direct_print_list_->clearSelection();
    // clearSelection leaves the current item in place, and the Move buttons are judged by that
    // item, so it is cleared as well.
    model->setCurrentIndex(QModelIndex(), QItemSelectionModel::Clear);
    return;
  }
  QItemSelection selection;
  QListWidgetItem* current = nullptr;
  QListWidgetItem* first = nullptr;
  for (int i = 0; i < direct_print_list_->count(); ++i) {
    QListWidgetItem* item = direct_print_list_->item(i);
    const std::string key = item->data(kQueueRoleId).toString().toStdString();
    // Ids without a row in the list are passed over.
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) continue;
    const QModelIndex index = direct_print_list_->indexFromItem(item);
    selection.select(index, index);
    if (first == nullptr) first = item;
    if (!s.active_direct_print_id.empty() && key == s.active_direct_print_id) current = item;
  }
  // Applying the whole selection in one call replaces the old one in a single step instead of row
  // by row.
  model->select(selection, QItemSelectionModel::ClearAndSelect);
  // The active row becomes current if it is among the selected ones, otherwise the topmost
  // selected row does.
  if (current == nullptr) current = first;
  if (current != nullptr) {
    // NoUpdate moves the current item without touching the selection just made, which may span
    // several rows.
    model->setCurrentIndex(direct_print_list_->indexFromItem(current), QItemSelectionModel::NoUpdate);
  }
}

void QtMainWindowPreview::update_direct_print_buttons(bool direct) {
  DirectPrintControls& c = *direct_print_;
  // All three flags are needed: a task that is not a print job leaves the job controls disabled.
  const bool running =
      direct_print_connected_ && direct_print_task_active_ && direct_print_job_active_;
  QListWidgetItem* current = direct_print_list_ != nullptr ? direct_print_list_->currentItem() : nullptr;
  // The offsets are steps in the list, -1 towards the top and +1 towards the bottom.
  if (c.move_up != nullptr) c.move_up->setEnabled(can_move_direct_print_item(current, -1));
  if (c.move_down != nullptr) c.move_down->setEnabled(can_move_direct_print_item(current, +1));
  for (const DirectPrintToolbarCommand& row : direct_print_toolbar_commands()) {
    QToolButton* button = c.button(row.name);
    if (button == nullptr) continue;
    switch (row.enable) {
      case DirectPrintEnable::job_control: {
        std::string control = row.name;
        if (row.press == DirectPrintPress::pause_resume) {
          // While paused, the button takes the Resume caption and glyph, and its refusal is looked
          // up under "resume", which is the command toggle_direct_print_pause would then send.
          set_button_text(button,
                          window_ui_text(direct_print_paused_ ? id::DirectPrintResume : row.text));
          button->setIcon(direct_print_button_icon(direct_print_paused_ ? 26 : row.icon));
          if (direct_print_paused_) control = "resume";
        }
        const std::string refusal = direct_print_job_control_refusal(direct_print_.get(), control);
        button->setEnabled(running && refusal.empty());
        // Set after set_button_text, which would otherwise replace the refusal with the caption.
        button->setToolTip(refusal.empty() ? button->text() : QString::fromStdString(refusal));
        break;
      }
      case DirectPrintEnable::profile_operation:
        apply_panel_action_state(button, row.name);
        break;
      case DirectPrintEnable::direct_output:
        button->setEnabled(direct);
        break;
      case DirectPrintEnable::run_state: {
        // A running task takes precedence over an alarm, as it does in retry_or_force_disconnect.
        set_button_text(button,
                        window_ui_text(direct_print_task_active_ ? id::DirectPrintForceDisconnect
                                       : direct_print_protective_alarm_ ? id::DirectPrintUnlock
                                                                        : row.text));
        // A recovery block alone also shows the button, then with the table's own caption and a
        // press that sends the retry.
        const bool shown = direct_print_task_active_ || direct_print_recovery_blocked_ ||
                           direct_print_protective_alarm_;
        button->setVisible(shown);
        button->setEnabled(shown);
        break;
      }
    }
  }
}

void QtMainWindowPreview::retranslate_direct_print_panel() {
  if (!direct_print_) return;
  DirectPrintControls& c = *direct_print_;
  refresh_queue_column_labels();
  if (auto* title = qobject_cast<QLabel*>(c.title))
    title->setText(window_ui_text(id::DirectPrintQueueTitle));
  if (rip_section_title_ != nullptr) {
    rip_section_title_->setText(window_ui_text(output_mode_ == "hoson_direct"
                                                   ? id::DirectPrintReadyJobsTitle
                                                   : id::RipOutputSectionTitle));
  }
  for (const DirectPrintToolbarCommand& row : direct_print_toolbar_commands()) {
    UiTextId text = row.text;
    // The table holds only the pause caption, so a paused job needs its own text here. The flag is
    // the one copied from the last snapshot.
    if (row.press == DirectPrintPress::pause_resume && direct_print_paused_)
      text = id::DirectPrintResume;
    if (row.press == DirectPrintPress::retry && direct_print_task_active_)
      text = id::DirectPrintForceDisconnect;
    // This also resets the tooltip to the caption; a refusal shown there comes back with the next
    // update_direct_print_buttons.
    set_button_text(c.button(row.name), window_ui_text(text));
  }
  set_button_text(c.move_up, window_ui_text(id::DirectPrintMoveUp));
  set_button_text(c.move_down, window_ui_text(id::DirectPrintMoveDown));
}

// ---------------------------------------------------------------------------------------------
// The Direct Print queue list's menu, selection report and anti-collision prompt

void QtMainWindowPreview::show_direct_print_queue_context_menu(const QPoint& point) {
  if (direct_print_list_ == nullptr || !callbacks_.run_direct_print_queue_command) return;
  QListWidgetItem* item = direct_print_list_->itemAt(point);
  // An item that is not a Direct Print row gets no menu, whereas a click on empty space goes on
  // with a null item and can still offer Remove for the selection.
  if (item != nullptr && !is_direct_print_row(item)) return;
  // A right click on an unselected row selects that row alone. On a row already selected, the
  // whole selection stays, so Remove can act on all of it.
  if (item != nullptr && !item->isSelected()) {
    direct_print_list_->selectionModel()->setCurrentIndex(direct_print_list_->indexFromItem(item),
                                                          QItemSelectionModel::ClearAndSelect);
  }
  // The ids are copied before the menu opens: exec runs an event loop in which a snapshot may
  // rebuild the list and delete the item.
  const std::string clicked = item != nullptr ? item->data(kQueueRoleId).toString().toStdString() : std::string();
  const std::vector<std::string> removable = selected_removable_direct_print_ids();
  std::vector<DirectPrintItemAction> actions = direct_print_item_actions(item);
  // Remove is added when something in the selection can be removed although the clicked row does
  // not offer it, and left out if it is already there so that it does not appear twice.
  if (!removable.empty() && std::none_of(actions.begin(), actions.end(),
                                         [](const DirectPrintItemAction& a) { return a.command == "remove"; })) {
    actions.push_back({"remove", id::DirectPrintRemove, true, true});
  }
  if (actions.empty()) return;
  QMenu menu(this);
  menu.setObjectName("directPrintQueueContextMenu");
  std::vector<std::pair<QAction*, std::string>> entries;
  for (const DirectPrintItemAction& action : actions) {
    // The first entry gets no separator above it, even if its action asks for one.
    if (action.separator_before && !menu.actions().isEmpty()) menu.addSeparator();
    QAction* entry = menu.addAction(window_ui_text(action.text_id));
    entry->setEnabled(action.enabled);
    entries.emplace_back(entry, action.command);
  }
  QAction* chosen = menu.exec(direct_print_list_->viewport()->mapToGlobal(point));
  if (chosen == nullptr) return;
  std::string command;
  for (const auto& [entry, text] : entries) {
    if (entry == chosen) command = text;
  }
  if (command.empty()) return;
  // Declining the question ends the whole action, so neither the command nor the refresh runs.
  if (command == "force_disconnect" &&
      !ask_yes_no(this, window_ui_text(id::DirectPrintForceDisconnectTitle),
                  window_ui_text(id::DirectPrintForceDisconnectMessage), false))
    return;
  std::vector<std::string> ids;
  // Remove takes all removable rows of the selection, the other commands only the clicked row.
  // With rows A and B selected and A clicked, Remove can send both, any other command just A.
  if (command == "remove") {
    ids = removable;
  } else if (!clicked.empty()) {
    ids = {clicked};
  }
  // Tested again because the menu and the question have let other events run since the first test.
  if (!callbacks_.run_direct_print_queue_command) return;
  callbacks_.run_direct_print_queue_command(std::move(ids), command, native_window_id());
  refresh_main_window_slot();
}

void QtMainWindowPreview::on_direct_print_selection_changed() {
  // Selections made by code rather than by the operator stop here, before the callback and the
  // availability update.
  if (suppress_rip_output_selection_events_ || (direct_print_ && direct_print_->selection_syncing)) return;
  if (callbacks_.select_direct_print_items) {
    callbacks_.select_direct_print_items(selected_direct_print_ids(), native_window_id());
  }
  update_command_availability();
}

void QtMainWindowPreview::on_protective_alarm_prompt_due(std::uint64_t sequence) {
  if (!direct_print_) return;
  DirectPrintControls& c = *direct_print_;
  // Cleared before any return, so a prompt that is dropped below does not block the scheduling of
  // later alarms.
  c.alarm_prompt_pending = false;
  // The alarm may have ended or been replaced since the timer was set. A prompt for 5 is dropped
  // once the stored number is 6, and the next snapshot can then schedule 6.
  if (!direct_print_protective_alarm_ || sequence != c.protective_alarm_sequence ||
      c.last_prompted_alarm_sequence >= sequence) {
    return;
  }
  // Recorded before the box opens, so snapshots that arrive while it is up do not schedule the
  // same alarm again.
  c.last_prompted_alarm_sequence = sequence;
  show_protective_alarm_prompt();
}

void QtMainWindowPreview::show_protective_alarm_prompt() {
  // The retry button also leads here, so the flags are tested again: no box opens during a task or
  // once the alarm is gone.
  if (!direct_print_protective_alarm_ || direct_print_task_active_) return;
  // The box names the alarm the printer reported and gives its cause and remedy, in the profile's
  // words, then says what Unlock does. Only the anti-collision protection asks for the carriage
  // path, platform height and servo state to be checked: for any other alarm those words would
  // send the operator to the wrong part of the printer.
  const DirectPrintControls& c = *direct_print_;
  QString title = window_ui_text(id::DirectPrintProtectiveAlarmTitle);
  // An empty summary leaves the plain title, without the colon.
  if (!c.protective_alarm_summary.empty()) title += QStringLiteral(": ") + QString::fromStdString(c.protective_alarm_summary);
  QStringList paragraphs;
  if (!c.protective_alarm_message.empty()) paragraphs << QString::fromStdString(c.protective_alarm_message);
  QStringList advice;
  if (!c.protective_alarm_cause.empty())
    advice << localized_text(QStringLiteral("Cause:")) + QLatin1Char(' ') + QString::fromStdString(c.protective_alarm_cause);
  if (!c.protective_alarm_remedy.empty())
    advice << localized_text(QStringLiteral("Remedy:")) + QLatin1Char(' ') +
                  QString::fromStdString(c.protective_alarm_remedy);
  // Cause and remedy share one paragraph on separate lines. Empty parts are left out, so with only
  // a remedy the box shows that line, a blank line and the closing text.
  if (!advice.isEmpty()) paragraphs << advice.join(QLatin1Char('\n'));
  paragraphs << (c.protective_alarm_anti_collision ? window_ui_text(id::DirectPrintProtectiveAlarmMessage)
                                                   : localized_text(QString::fromLatin1(kProtectiveAlarmUnlockText)));
  const QString message = paragraphs.join(QStringLiteral("\n\n"));
  const std::string answer = styled_message_box(
      this, title, message, kMessageKindCritical,
      {{"unlock", window_ui_text(id::DirectPrintUnlock), true},
       {"close", window_ui_text(id::CommonClose), false}},
      std::string(), kSizingModeFitButtons);
  // Closing the box without a choice gives "", which counts as "close".
  if (answer == "unlock") send_direct_print_command("unlock_protective_alarm");
}

}  // namespace ryn::qtui
