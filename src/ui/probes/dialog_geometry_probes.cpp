/*
 * Shows or builds real dialogs, measures them and returns the findings as JSON text. Each of the
 * four probes starts with ok set to false and stops with a reason when there is no Qt application,
 * so an early return reads as a failure. The usual path is to build the dialog with fixed English
 * content, let Qt lay it out, copy sizes and properties into plain values, and derive ok from
 * them. Dialogs are held by unique_ptr and released in a set order, because some read data owned
 * by the probe.
 */
#include "ui/probes/dialog_geometry_probes.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QEventLoop>
#include <QKeyEvent>
#include <QList>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextCursor>

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <vector>

#include "color/draft_linearization.h"
#include "core/ui_language.h"
#include "core/ui_text.h"
#include "runtime/core/runtime_desktop.h"
#include "settings/rip_settings.h"
#include "ui/dialogs/image_processing_dialog.h"
#include "ui/linearization/dialog_layout_probe.h"
#include "ui/linearization/draft_linearization_dialog.h"
#include "ui/probes/probe_report.h"
#include "ui/theme/about_dialog.h"
#include "ui/theme/dialog_helpers.h"
#include "ui/theme/qt_application.h"

namespace ryn {

namespace {

using nlohmann::json;

json short_size(const QSize& size) { return json{{"w", size.width()}, {"h", size.height()}}; }

}  // namespace

// Runs the shared layout probe on the draft linearization dialog and on its graph zoom dialog, and
// passes only when both do. Their separate reports are kept side by side under "dialogs", which
// shows which one failed.
std::string ProbeDraftLinearizationDialogGeometryJson() {
  json report;
  report["ok"] = false;
  report["probe"] = "draft_linearization_dialog_geometry";
  if (qtui::qt_application() == nullptr) {
    report["details"] = "Qt application could not be created.";
    return qtui::dump_probe_json(report);
  }
  // The dialog is built on this settings object, so the settings are created first and released
  // last.
  auto settings = std::make_unique<RipSettings>();
  auto dialog = std::make_unique<DraftLinearizationDialog>(*settings, UiLanguage::English, std::nullopt);
  json draft;
  run_dialog_layout_probe(draft, dialog.get(), "draft_linearization");

  auto data = std::make_unique<DraftLinearizationData>();
  // Seeds the graph data from the settings' channels, so the zoom dialog is measured with content
  // and not with an empty record.
  seed_draft_linearization_from_settings(*data, settings->channels);
  data->status = ui_text_by_key("Probe draft linearization status.", UiLanguage::English);
  auto zoom = std::make_unique<DraftGraphZoomDialog>(data.get(), DraftLinearizationGraphKind::MeasurementFileResponse,
                                                     UiLanguage::English, nullptr);
  json graph_zoom;
  run_dialog_layout_probe(graph_zoom, zoom.get(), "draft_linearization_graph_zoom");

  // A report without an "ok" entry counts as failed, through the false default.
  const bool ok = draft.value("ok", false) && graph_zoom.value("ok", false);
  report["dialogs"] = json::array({draft, graph_zoom});
  report["details"] = "Draft linearization dialogs use layout-derived minimum size and remain growable.";
  report["ok"] = ok;
  const std::string text = qtui::dump_probe_json(report);
  // The zoom dialog reads the data: it goes first.
  zoom.reset();
  data.reset();
  dialog.reset();
  settings.reset();
  return text;
}

// Checks that the image processing dialog can be enlarged: it is shown, measured, resized and
// measured again.
std::string ProbeImageProcessingDialogGeometryJson() {
  json report;
  report["name"] = "image_processing";
  report["ok"] = false;
  if (qtui::qt_application() == nullptr) {
    report["details"] = "QApplication is unavailable";
    return qtui::dump_probe_json(report);
  }
  const ImageProcessingSettings settings;
  auto dialog = std::make_unique<ImageProcessingDialog>(settings, UiLanguage::English, nullptr);
  dialog->show();
  // The event queue has to run before the sizes are read, so that the show and its layout have
  // taken effect; the same holds after the resize below.
  qtui::process_probe_events();
  const QSize initial = dialog->size();
  const QSize hint = dialog->sizeHint();
  const QSize minimum = dialog->minimumSize();
  const QSize maximum = dialog->maximumSize();
  // Asks for more room on both axes; a dialog 400 x 300 in size would be asked for 520 x 380.
  dialog->resize(initial.width() + 120, initial.height() + 80);
  qtui::process_probe_events();
  const QSize resized = dialog->size();

  const bool hint_valid = hint.isValid() && hint.width() > 0 && hint.height() > 0;
  const bool minimum_valid = minimum.isValid() && minimum.width() > 0 && minimum.height() > 0;
  // A dialog of fixed size has its maximum equal to its current size on both axes. Room on one
  // axis is enough here, as it is for the growth test below.
  const bool not_locked = initial.width() < maximum.width() || initial.height() < maximum.height();
  const bool grip = dialog->isSizeGripEnabled();
  const bool larger = resized.width() > initial.width() || resized.height() > initial.height();
  report["layout_size_hint_valid"] = hint_valid;
  report["minimum_size_valid"] = minimum_valid;
  report["maximum_not_locked_to_current_size"] = not_locked;
  report["size_grip_enabled"] = grip;
  report["initial_size"] = short_size(initial);
  report["minimum_size"] = short_size(minimum);
  report["resized_size"] = short_size(resized);
  report["resized_larger"] = larger;
  const bool ok = hint_valid && minimum_valid && not_locked && grip && larger;
  report["ok"] = ok;
  report["details"] = ok ? "Image processing dialog is layout-minimum resizable."
                         : "Image processing dialog geometry policy is incomplete.";
  // Closing comes before the text is returned, and the queue runs once more while the dialog still
  // exists, so its close events are handled.
  dialog->close();
  qtui::process_probe_events();
  const std::string text = qtui::dump_probe_json(report);
  dialog.reset();
  return text;
}

// Checks that the notices box of the About dialog can be reached and selected by keyboard while it
// keeps its plain look. It works on the live widget: it gives it focus, sends it Ctrl+A and then
// reads its properties.
std::string ProbeAboutDialogAccessibilityJson() {
  json report;
  report["schema_version"] = 1;
  report["probe"] = "about_dialog_accessibility";
  report["generated_at_utc"] = qtui::probe_generated_at_utc();
  report["ok"] = false;
  if (qtui::qt_application() == nullptr) {
    report["details"] = "Qt application could not be created.";
    return qtui::dump_probe_json(report);
  }
  gui::runtime::AboutDialogContent content;
  content.caption = "About QELVO";
  content.title = "QELVO";
  content.version_line = "Version: probe";
  content.build_line = "Build ID: probe";
  content.channel_line = "Channel: probe | Language: English";
  content.vendor_line = "QELVO";
  content.notices_accessible_name = "About notices";
  content.notices = "Probe notice one.\nProbe notice two.";
  content.close_text = "Close";
  auto dialog = std::make_unique<AboutQtDialog>(content);
  // Found by object name, so renaming the control in the dialog ends the probe here with its own
  // message.
  auto* notices = dialog->findChild<QPlainTextEdit*>(QStringLiteral("aboutNotices"));
  if (notices == nullptr) {
    report["details"] = "About notices control was not found.";
    dialog.reset();
    return qtui::dump_probe_json(report);
  }
  dialog->show();
  // Keyboard focus lands only in the active window, and on this platform activation reaches the
  // dialog through the event queue: a bounded wait for it, no verdict of its own.
  dialog->activateWindow();
  // At most 40 passes of up to 25 ms each, about one second in all; the loop ends early once the
  // window is active. If activation never comes, the probe goes on and the focus check decides.
  for (int pass = 0; pass < 40 && !dialog->isActiveWindow(); ++pass)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 25);
  notices->setFocus(Qt::TabFocusReason);
  const Qt::TextInteractionFlags flags = notices->textInteractionFlags();
  const bool focus_received = notices->hasFocus();

  // Starts from an empty selection at the top, so a selection found later can only come from the
  // key press.
  QTextCursor cursor = notices->textCursor();
  cursor.clearSelection();
  cursor.movePosition(QTextCursor::Start);
  notices->setTextCursor(cursor);
  QKeyEvent select_all(QEvent::KeyPress, Qt::Key_A, Qt::ControlModifier, QString(), false, 1);
  // sendEvent delivers at once and does not take ownership, so the event may live on the stack and
  // the cursor can be read on the next line.
  QCoreApplication::sendEvent(notices, &select_all);
  const QTextCursor after = notices->textCursor();
  const bool selection_worked = after.hasSelection() && !after.selectedText().isEmpty();

  const std::string object_name = notices->objectName().toStdString();
  const std::string accessible_name = notices->accessibleName().toStdString();
  const bool read_only = notices->isReadOnly();
  const Qt::FocusPolicy policy = notices->focusPolicy();
  const bool keyboard_selectable = flags.testFlag(Qt::TextSelectableByKeyboard);
  const bool mouse_selectable = flags.testFlag(Qt::TextSelectableByMouse);
  const bool frame_none = notices->frameShape() == QFrame::NoFrame;
  const int minimum_height = notices->minimumHeight();
  const int maximum_height = notices->maximumHeight();
  // The pointer shape is read from the viewport, the child widget that covers the text area and
  // lies under the mouse.
  const bool arrow_cursor = notices->viewport()->cursor().shape() == Qt::ArrowCursor;

  report["name"] = "about_notices";
  report["object_name"] = object_name;
  report["accessible_name"] = accessible_name;
  report["read_only"] = read_only;
  report["focus_policy"] = static_cast<int>(policy);
  report["strong_focus"] = policy == Qt::StrongFocus;
  report["focus_received"] = focus_received;
  report["keyboard_selectable"] = keyboard_selectable;
  report["mouse_selectable"] = mouse_selectable;
  report["keyboard_selection_worked"] = selection_worked;
  report["frame_is_none"] = frame_none;
  report["minimum_height"] = minimum_height;
  report["maximum_height"] = maximum_height;
  report["arrow_cursor_preserved"] = arrow_cursor;
  report["details"] = "About notices remain visually unchanged and are focusable/selectable.";
  // The heights 96 and 132 are exact expectations: changing the notices box in the dialog means
  // changing them here too. The accessible name is compared with the content passed in, which
  // shows that it reached the control.
  report["ok"] = object_name == "aboutNotices" && accessible_name == content.notices_accessible_name && read_only &&
                 policy == Qt::StrongFocus && focus_received && keyboard_selectable && mouse_selectable &&
                 selection_worked && frame_none && minimum_height == 96 && maximum_height == 132 && arrow_cursor;
  dialog->close();
  dialog.reset();
  return qtui::dump_probe_json(report);
}

namespace qtui {

// Checks the two sizing modes of message box buttons: fitted, where no button may be narrower than
// its full label needs, and none, where the minimum width has to stay as it was.
std::string ProbeQtChoiceButtonSizingJson() {
  json report;
  report["ok"] = false;
  report["probe"] = "qt_choice_button_sizing";
  if (qt_application() == nullptr) {
    report["details"] = "Qt application is not available.";
    return dump_probe_json(report);
  }
  const std::vector<QString> labels = {
      QStringLiteral("Repair invalid values and start"), QStringLiteral("Back up and reset everything"),
      QStringLiteral("Start once with defaults"), QStringLiteral("Retry"), QStringLiteral("Exit QELVO")};
  auto recovery = std::make_unique<QMessageBox>();
  recovery->setWindowTitle(QStringLiteral("QELVO settings require attention"));
  recovery->setText(QStringLiteral("Settings recovery sizing probe"));
  recovery->setIcon(QMessageBox::Critical);
  QList<QAbstractButton*> buttons;
  // The message box owns the buttons it creates; the list only borrows them and is of no use after
  // the box is released.
  for (const QString& label : labels) buttons.push_back(recovery->addButton(label, QMessageBox::ActionRole));
  apply_message_box_style(recovery.get());
  // The widths wanted by the buttons, taken after styling but before fitting, so they are an
  // independent measure for the result.
  std::vector<int> natural;
  for (QAbstractButton* button : buttons) {
    // Polishing applies the style sheet to the button now; without it the size hint could miss the
    // styled font and padding.
    button->ensurePolished();
    natural.push_back(button->sizeHint().width());
  }
  fit_dialog_buttons_to_size_hints(recovery.get(), buttons, kSizingModeFitButtons);
  recovery->show();
  process_probe_events();

  const bool counts_match = static_cast<std::size_t>(buttons.size()) == labels.size();
  // Both verdicts start from the count check, so a missing button fails them even if the loop
  // finds nothing wrong.
  bool full_labels_fit = counts_match;
  bool labels_preserved = counts_match;
  json widths = json::array();
  for (int i = 0; i < buttons.size(); ++i) {
    QAbstractButton* button = buttons[i];
    const int minimum = button->minimumWidth();
    const int actual = button->width();
    widths.push_back(json{{"required", natural[static_cast<std::size_t>(i)]}, {"minimum", minimum}, {"actual", actual}});
    // Minimum and actual width both have to reach the natural one. With 180 required, a minimum of
    // 170 fails even if the button is now 190 wide, since a narrower layout could still cut the
    // label.
    full_labels_fit = full_labels_fit && minimum >= natural[static_cast<std::size_t>(i)] &&
                      actual >= natural[static_cast<std::size_t>(i)];
    labels_preserved =
        labels_preserved && static_cast<std::size_t>(i) < labels.size() && button->text() == labels[static_cast<std::size_t>(i)];
  }
  recovery->hide();

  // A box without the recovery policy keeps Qt's own button sizes.
  auto plain = std::make_unique<QMessageBox>();
  QAbstractButton* retry = plain->addButton(QStringLiteral("Retry"), QMessageBox::ActionRole);
  apply_message_box_style(plain.get());
  // Read after styling, so a minimum set by the style is not mistaken for a change made by the
  // sizing call.
  const int before = retry->minimumWidth();
  fit_dialog_buttons_to_size_hints(plain.get(), {retry}, kSizingModeNone);
  const bool natural_unchanged = retry->minimumWidth() == before;

  report["recovery_button_count"] = static_cast<int>(buttons.size());
  report["full_labels_fit"] = full_labels_fit;
  report["labels_preserved"] = labels_preserved;
  report["natural_policy_unchanged"] = natural_unchanged;
  report["button_widths"] = widths;
  report["details"] = "Recovery choices use full-label minima; other message boxes keep natural sizing.";
  // The widths themselves are reported but not judged here; they show which button caused a
  // failure.
  report["ok"] = full_labels_fit && labels_preserved && natural_unchanged;
  plain.reset();
  recovery.reset();
  return dump_probe_json(report);
}

}  // namespace qtui

}  // namespace ryn
