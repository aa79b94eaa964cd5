// The log panel, the saved window state and the update and AI upscale buttons.

#include <QHBoxLayout>
#include <QLabel>
#include <QSizePolicy>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QSplitter>
#include <QStyle>
#include <QTextDocument>
#include <QVBoxLayout>

#include <algorithm>

#include "core/logger.h"
#include "core/ui_text_ids.h"
#include "ui/mainwindow/log_file_label.h"
#include "ui/mainwindow/log_panel.h"
#include "ui/mainwindow/main_window.h"
#include "ui/mainwindow/window_style.h"
#include "ui/theme/ui_theme.h"

namespace ryn::qtui {

namespace id = ui_text_id;

namespace {

// Builds the log panel, folds and unfolds it, carries the window layout from one session to the
// next through QSettings, and brings two buttons into line with a snapshot. The fold state and the
// last open height are shared by these paths: folding and saving record the height, and unfolding
// uses it. Restoring has to run after the panel and splitters exist, because a null widget is
// skipped without notice. The button updates work from the snapshot they are handed.
constexpr int kMaxWidgetSize = 16777215;

// Falls back to current, unclamped, when the stored value is no number; a missing key yields
// current too, but that passes through the clamp. With minimum 136, a stored 90 gives 136, and a
// missing key with current 100 also gives 136.
int read_int_setting(QSettings& settings, const QString& key, int current, int minimum, int maximum) {
  bool ok = false;
  // Read as 64 bits so that a stored text such as 3000000000 still converts and is cut to the
  // maximum, instead of failing as an int and losing to current.
  const qlonglong value = settings.value(key, current).toLongLong(&ok);
  if (!ok) return current;
  return static_cast<int>(std::clamp<qlonglong>(value, minimum, maximum));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Log panel

QWidget* QtMainWindowPreview::build_log_panel(const QString& initial_text) {
  QFrame* panel = main_panel_frame();
  log_panel_ = panel;
  auto* layout = new QVBoxLayout(panel);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  auto* header = new QWidget;
  header->setObjectName("logHeader");
  // Lets the style sheet paint the background and bottom border of this plain QWidget.
  header->setAttribute(Qt::WA_StyledBackground);
  // The same 24 pixels to which set_log_expanded pins the folded panel, so that the header is what
  // stays in sight.
  header->setFixedHeight(24);
  header->setStyleSheet("QWidget#logHeader { background: #171b20; border: none; border-bottom: 1px solid #242a31; }");
  auto* header_layout = new QHBoxLayout(header);
  header_layout->setContentsMargins(8, 0, 4, 0);
  header_layout->setSpacing(6);
  QLabel* title = section_title_label("Log");
  // Appends to the sheet the label came with, so its other rules stay in force and these later
  // ones win where both set a property.
  title->setStyleSheet(title->styleSheet() + " QLabel#sectionTitle { border: none; padding: 0px; background: transparent; }");
  header_layout->addWidget(title);
  header_layout->addWidget(make_log_file_label(header), 1);
  log_toggle_button_ = new QPushButton("-");
  log_toggle_button_->setObjectName("logToggleButton");
  // A checkable button flips its own checked state on a click, before the handler runs;
  // refresh_log_toggle_state then sets it from log_expanded_, which is the state that counts.
  log_toggle_button_->setCheckable(true);
  log_toggle_button_->setFixedSize(26, 18);
  log_toggle_button_->setStyleSheet(
      "QPushButton#logToggleButton { background: transparent; border: 1px solid #2b323a; color: #c8d0d8; "
      "padding: 0px; } QPushButton#logToggleButton:hover { background: #242a31; }");
  header_layout->addWidget(log_toggle_button_);
  layout->addWidget(header);

  log_view_ = new QPlainTextEdit;
  log_view_->setObjectName("logView");
  log_view_->setReadOnly(true);
  log_view_->document()->setUndoRedoEnabled(false);  // lines come and go: nothing to undo
  log_view_->setTabChangesFocus(true);
  log_view_->setFrameShape(QFrame::NoFrame);
  log_view_->setStyleSheet(
      "QPlainTextEdit#logView { border: none; background: #171b20; color: #c8d0d8; padding: 4px 8px; }");
  new LogLineHighlighter(log_view_->document());
  layout->addWidget(log_view_, 1);

  log_lines_.take_runtime_text(initial_text);
  // Shows what log_lines_ made of the text, not initial_text itself, so the view and log_lines_
  // start out alike.
  log_view_->setPlainText(log_lines_.shown());
  refresh_log_toggle_state();
  // Reads log_expanded_ at the moment of the click, so it also follows changes made by restoring
  // the window state.
  connect(log_toggle_button_, &QPushButton::clicked, this, [this] { set_log_expanded(!log_expanded_); });
  return panel;
}

QLabel* make_log_file_label(QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setObjectName("logFilePath");
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  // A long path never widens the window: the label takes the room the header has left.
  label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  label->setStyleSheet("QLabel#logFilePath { color: #7f8b97; background: transparent; border: none; }");
  // Finds the label by searching the children of parent, so parent and object name have to be set
  // before this call. With a null parent the label simply stays empty.
  refresh_log_file_label(parent);
  return label;
}

void refresh_log_file_label(QWidget* root) {
  auto* label = root == nullptr ? nullptr : root->findChild<QLabel*>("logFilePath");
  // findChild looks at descendants, not at root itself, so a caller that passes the label is
  // served here.
  if (label == nullptr && root != nullptr && root->objectName() == "logFilePath") label = qobject_cast<QLabel*>(root);
  if (label == nullptr) return;
  const QString path = QString::fromStdString(Logger::instance().current_log_path());
  const QString text = path.isEmpty() ? QString() : QStringLiteral("Log file: ") + path;
  // Text and tooltip are set together, so an equal text means the tooltip is right as well. An
  // empty path clears both.
  if (label->text() == text) return;
  label->setText(text);
  // The label may be narrower than its path, so the tooltip carries the whole text.
  label->setToolTip(text);
}

// Sets the flag, the view and the button even when there is no splitter or panel yet; the layout
// part needs both.
void QtMainWindowPreview::set_log_expanded(bool expanded) {
  log_expanded_ = expanded;
  if (log_view_ != nullptr) log_view_->setVisible(expanded);
  if (log_toggle_button_ != nullptr) {
    log_toggle_button_->setText(expanded ? "-" : "+");
    refresh_log_toggle_state();
  }
  if (vertical_splitter_ == nullptr || log_panel_ == nullptr) return;
  if (expanded) {
    log_panel_->setMinimumHeight(24);
    // The limit of the folded panel has to go before setSizes below, or the panel would stay at 24
    // pixels.
    log_panel_->setMaximumHeight(kMaxWidgetSize);
    log_panel_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    vertical_splitter_->setHandleWidth(1);
    // Handle 1 sits between the first and second widget of the splitter; it is null when there are
    // fewer.
    if (QSplitterHandle* handle = vertical_splitter_->handle(1)) {
      handle->setEnabled(true);
      handle->setCursor(Qt::ArrowCursor);
    }
    // QSplitter spreads its real height in proportion to these numbers. A saved height of 90 is
    // raised to 150, while 220 is used as it is.
    vertical_splitter_->setSizes({690, std::max(150, saved_log_height_)});
  } else {
    // Has to be read before the limits below shrink the panel, or the open height would be lost.
    const QList<int> sizes = vertical_splitter_->sizes();
    // The bound of 60 keeps the folded height out of the record: sizes of 600 and 220 store 220,
    // while a second fold at 820 and 24 leaves the stored value alone.
    if (sizes.size() >= 2 && sizes[1] > 60) saved_log_height_ = sizes[1];
    log_panel_->setMinimumHeight(24);
    log_panel_->setMaximumHeight(24);
    log_panel_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    if (QSplitterHandle* handle = vertical_splitter_->handle(1)) {
      handle->setEnabled(false);
      handle->setCursor(Qt::ArrowCursor);
    }
    // With no width and a disabled handle, the folded panel can't be dragged open; the button is
    // the way back.
    vertical_splitter_->setHandleWidth(0);
    vertical_splitter_->setSizes({820, 24});
  }
}

void QtMainWindowPreview::refresh_log_toggle_state() {
  if (log_toggle_button_ == nullptr) return;
  const QString text = window_ui_text(log_expanded_ ? id::LogToggleOpen : id::LogToggleClosed);
  if (log_toggle_button_->accessibleName() != text) log_toggle_button_->setAccessibleName(text);
  if (log_toggle_button_->toolTip() != text) log_toggle_button_->setToolTip(text);
  // setChecked doesn't emit clicked, so this can't call back into set_log_expanded.
  log_toggle_button_->setChecked(log_expanded_);
  log_toggle_button_->setProperty("expanded", log_expanded_);
}

void QtMainWindowPreview::append_log_line(const std::string& line) {
  if (log_view_ == nullptr) return;
  const QString text = QString::fromStdString(line);
  log_view_->appendPlainText(text);
  // The same line goes into log_lines_, so its record keeps step with the view. Without a view,
  // neither gets it.
  log_lines_.add_own_line(text);
  // Moves to the end so that the newest line is scrolled into sight.
  log_view_->moveCursor(QTextCursor::End);
}

// ---------------------------------------------------------------------------------------------
// Window state

void QtMainWindowPreview::restore_main_window_state() {
  // save_main_window_state has the same guard, so a window without a snapshot source neither takes
  // over the saved layout nor overwrites it.
  if (!has_snapshot_source()) return;
  QSettings settings("QELVO", "QELVO");
  settings.beginGroup("mainWindow");
  // The present widths serve as defaults, so a first start keeps them, raised to the minimum of
  // the column if they are smaller.
  column_widths_.rip_output_detail =
      read_int_setting(settings, "ripOutputDetailColumnWidth", column_widths_.rip_output_detail, 136, kMaxWidgetSize);
  column_widths_.rip_output_status =
      read_int_setting(settings, "ripOutputStatusColumnWidth", column_widths_.rip_output_status, 84, kMaxWidgetSize);
  column_widths_.direct_print_detail = read_int_setting(settings, "directPrintDetailColumnWidth",
                                                        column_widths_.direct_print_detail, 136, kMaxWidgetSize);
  column_widths_.direct_print_status = read_int_setting(settings, "directPrintStatusColumnWidth",
                                                        column_widths_.direct_print_status, 84, kMaxWidgetSize);
  const QByteArray geometry = settings.value("geometry").toByteArray();
  // The property is set just when Qt accepted the stored bytes, so it tells a restored geometry
  // from a missing or rejected one.
  if (!geometry.isEmpty() && restoreGeometry(geometry)) setProperty("qelvo.mainWindowGeometryRestored", true);
  const QByteArray state = settings.value("windowState").toByteArray();
  // Uses the default version 0, which has to match the number passed to saveState when saving, or
  // Qt refuses the state.
  if (!state.isEmpty()) restoreState(state);
  const QByteArray horizontal = settings.value("horizontalSplitter").toByteArray();
  if (horizontal_splitter_ != nullptr && !horizontal.isEmpty()) horizontal_splitter_->restoreState(horizontal);
  // Comes before the log part below, since folding reads the current sizes of this splitter.
  const QByteArray vertical = settings.value("verticalSplitter").toByteArray();
  if (vertical_splitter_ != nullptr && !vertical.isEmpty()) vertical_splitter_->restoreState(vertical);
  bool ok = false;
  int height = settings.value("lastLogHeight", saved_log_height_).toInt(&ok);
  // An unreadable height becomes 0 and so ends at the floor of 80, as does a stored 40; a stored
  // 220 is kept.
  if (!ok) height = 0;
  saved_log_height_ = std::max(80, height);
  const QVariant visible_value = settings.value("logVisible", log_expanded_);
  // Some QSettings backends hand a stored bool back as text, so both forms are read. Any text
  // other than "true" counts as folded.
  const bool visible = visible_value.typeId() == QMetaType::Bool ? visible_value.toBool()
                       : visible_value.toString() == "true";
  // Repeats the opening steps of set_log_expanded but leaves out setSizes, which would replace the
  // split just restored from the settings.
  if (visible) {
    log_expanded_ = true;
    if (log_view_ != nullptr) log_view_->setVisible(true);
    if (log_toggle_button_ != nullptr) log_toggle_button_->setText("-");
    refresh_log_toggle_state();
    if (log_panel_ != nullptr) {
      log_panel_->setMinimumHeight(24);
      log_panel_->setMaximumHeight(kMaxWidgetSize);
      log_panel_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    }
    if (vertical_splitter_ != nullptr) {
      vertical_splitter_->setHandleWidth(1);
      if (QSplitterHandle* handle = vertical_splitter_->handle(1)) {
        handle->setEnabled(true);
        handle->setCursor(Qt::ArrowCursor);
      }
    }
  } else {
    set_log_expanded(false);
  }
  settings.endGroup();
}

void QtMainWindowPreview::save_main_window_state() {
  if (!has_snapshot_source()) return;
  // While the log is folded its height says nothing about the open panel; the value recorded at
  // folding is saved instead.
  if (vertical_splitter_ != nullptr && log_expanded_) {
    const QList<int> sizes = vertical_splitter_->sizes();
    if (sizes.size() >= 2 && sizes[1] > 60) saved_log_height_ = sizes[1];
  }
  QSettings settings("QELVO", "QELVO");
  settings.beginGroup("mainWindow");
  settings.setValue("geometry", saveGeometry());
  settings.setValue("windowState", saveState(0));
  if (horizontal_splitter_ != nullptr) settings.setValue("horizontalSplitter", horizontal_splitter_->saveState());
  if (vertical_splitter_ != nullptr) settings.setValue("verticalSplitter", vertical_splitter_->saveState());
  settings.setValue("logVisible", log_expanded_);
  settings.setValue("lastLogHeight", saved_log_height_);
  settings.setValue("ripOutputDetailColumnWidth", column_widths_.rip_output_detail);
  settings.setValue("ripOutputStatusColumnWidth", column_widths_.rip_output_status);
  settings.setValue("directPrintDetailColumnWidth", column_widths_.direct_print_detail);
  settings.setValue("directPrintStatusColumnWidth", column_widths_.direct_print_status);
  settings.endGroup();
  // Writes the values out now instead of leaving it to a later automatic sync.
  settings.sync();
}

// ---------------------------------------------------------------------------------------------
// Update and AI upscale buttons

void QtMainWindowPreview::update_update_button(const MainWindowSnapshot& snapshot) {
  if (update_button_ == nullptr) return;
  const bool visible = snapshot.update_visible;
  // isVisibleTo also counts hidden widgets between the button and the window, while isHidden looks
  // at the button's own flag; a mismatch in either sets it again.
  if (update_button_->isVisibleTo(this) != visible || update_button_->isHidden() == visible) {
    update_button_->setVisible(visible);
  }
  const bool enabled = visible && snapshot.update_enabled;
  if (update_button_->isEnabled() != enabled) update_button_->setEnabled(enabled);
  // A hidden button has been disabled above and keeps its old text, tip and phase until a snapshot
  // shows it again.
  if (!visible) return;
  const QString phase = snapshot.update_phase.empty() ? QStringLiteral("blue") : QString::fromStdString(snapshot.update_phase);
  bool phase_changed = false;
  if (update_button_->property("updatePhase").toString() != phase) {
    update_button_->setProperty("updatePhase", phase);
    phase_changed = true;
  }
  const QString text =
      snapshot.update_button_text.empty() ? QStringLiteral("Update") : QString::fromStdString(snapshot.update_button_text);
  if (update_button_->text() != text) update_button_->setText(text);
  const QString tip = QString::fromStdString(snapshot.update_details);
  if (update_button_->toolTip() != tip) update_button_->setToolTip(tip);
  fit_top_strip_columns();
  // Setting a style sheet makes Qt work out the button's look again, so it is done on a change of
  // phase or when no sheet has been set yet, not on every snapshot.
  if (phase_changed || update_button_->styleSheet().isEmpty()) {
    // Blue is the fallback for an empty phase and for any phase not named below.
    QString background = "#1769aa", border = "#4ea3e3", hover = "#2080cc";
    if (phase == "orange") {
      background = "#9a5800";
      border = "#f0a33a";
      hover = "#bd6e00";
    } else if (phase == "red" || phase == "expired") {
      background = "#9f2731";
      border = "#ef6670";
      hover = "#c33542";
    }
    update_button_->setStyleSheet(
        QString("QPushButton#updateStatusButton { color: #ffffff; background: %1; border: 1px solid %2; "
                "border-radius: 4px; padding: 5px 12px; font-weight: 600; } "
                "QPushButton#updateStatusButton:hover { background: %3; } "
                "QPushButton#updateStatusButton:disabled { color: #d5d9de; }")
            .arg(background, border, hover));
    // Qt doesn't re-evaluate style rules when a dynamic property changes; this pair makes it do so
    // for updatePhase.
    update_button_->style()->unpolish(update_button_);
    update_button_->style()->polish(update_button_);
  }
}

void QtMainWindowPreview::update_ai_upscale_button(const MainWindowSnapshot& snapshot) {
  // Stored before the null check, so the target follows the snapshot even when there is no button.
  ai_upscale_target_ = snapshot.ai_upscale_target_id;
  if (ai_upscale_button_ == nullptr) return;
  // Availability alone isn't enough: without a target id the button stays out of sight.
  const bool shown = snapshot.ai_upscale_available && !snapshot.ai_upscale_target_id.empty();
  set_overlay_button_shown(ai_upscale_button_, shown);
  // A running job counts as switched on, even if the snapshot's own flag is still off.
  set_overlay_toggle_state(ai_upscale_button_, shown, snapshot.ai_upscale_on || snapshot.ai_upscale_running,
                           snapshot.ai_upscale_running ? 20 : 15);
  ai_upscale_button_->setText(snapshot.ai_upscale_running ? "Cancel" : "AI");
  // A caption from the snapshot takes the place of the standard tip.
  ai_upscale_button_->setToolTip(snapshot.ai_upscale_caption.empty()
                                     ? window_ui_text(id::PreviewTooltipAiUpscale)
                                     : QString::fromStdString(snapshot.ai_upscale_caption));
  ai_upscale_button_->setAccessibleName(window_ui_text(snapshot.ai_upscale_running
                                                           ? id::PreviewTooltipCancelAiUpscale
                                                           : id::PreviewTooltipAiUpscale));
  // Comes last because the text may have switched between "AI" and "Cancel", which differ in
  // width.
  fit_preview_toolbar();
}

}  // namespace ryn::qtui
