/*
 * Carries out the GUI's requests for messages, choices, folder opening, the recycle bin and row
 * menus by means of Qt. The dialog methods first look for a Qt application and, without one, show
 * nothing and return a fallback answer. Message-box choices travel as string keys and are mapped
 * back to enum values, while the colour choice builds its own dialog. No state is kept between
 * calls: requests bring in all texts and flags, and results leave through return values or out
 * parameters.
 */
#include "ui/theme/qt_platform_services.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QFile>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <vector>

#include "ui/theme/dialog_helpers.h"
#include "ui/theme/qt_application.h"
#include "ui/theme/row_context_menus.h"

namespace ryn::gui::runtime {
namespace {

using qtui::StyledMessageBoxChoice;

QString qt_text(const std::string& text) { return QString::fromUtf8(text); }

constexpr const char* kColorConfigDialogStyleSheet =
    "QPushButton {  background: #171b20;  border: 1px solid #2b323a;  border-radius: 4px;  color: #c8d0d8;"
    "  padding: 8px 18px;  text-align: left;}"
    "QPushButton:hover {  background: #242a31;  border: 1px solid #3f7fd6;}"
    "QPushButton:pressed {  background: #171b20;}"
    "QPushButton:default {  border: 1px solid #3f7fd6;}";

// A wide, tall choice button whose label is also its tool tip.
QPushButton* add_choice_button(QDialog& dialog, QVBoxLayout& layout, const QString& label, bool is_default) {
  auto* button = new QPushButton(label, &dialog);
  button->setToolTip(label);
  button->setEnabled(true);
  button->setMinimumHeight(42);
  button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // The extra 64 pixels cover the style sheet's 18-pixel padding and 1-pixel border on both sides
  // (38 together) and leave 26 spare. A label 400 pixels wide gives 464; one of 200 would give
  // 264, so the floor of 360 applies.
  button->setMinimumWidth(std::max(360, QFontMetrics(button->font()).horizontalAdvance(label) + 64));
  if (is_default) {
    // Enter presses this button unless another auto-default button has the focus.
    button->setDefault(true);
    button->setAutoDefault(true);
  }
  layout.addWidget(button);
  return button;
}

}  // namespace

// Without an application the message is dropped, and the caller gets no sign of it.
void QtProductGuiPlatformServices::show_message(const ProductGuiMessageRequest& request) {
  if (qtui::qt_application() == nullptr) return;
  qtui::show_message_box(qtui::widget_for_window_id(request.parent_window_id), qt_text(request.title),
                         qt_text(request.text), request.kind);
}

ProductGuiArchiveCleanupChoice QtProductGuiPlatformServices::choose_archive_cleanup(
    const ProductGuiArchiveCleanupPromptRequest& request) {
  // The request's own default is the answer here, whichever it is; the same default comes back
  // when the box is closed without a button.
  if (qtui::qt_application() == nullptr) return request.default_choice;
  // The keys are plain text that must be spelled alike in this switch, in the choices and in the
  // comparisons after the box. The default branch leaves "keep_old_folder" in place.
  std::string default_key = "keep_old_folder";
  switch (request.default_choice) {
    case ProductGuiArchiveCleanupChoice::open_old_folder:
      default_key = "open_old_folder";
      break;
    case ProductGuiArchiveCleanupChoice::delete_old_folder:
      default_key = "delete_old_folder";
      break;
    case ProductGuiArchiveCleanupChoice::do_not_remind:
      default_key = "do_not_remind";
      break;
    default:
      break;
  }
  // Only the keep button is ever flagged. For another default, such as open_old_folder, no flag is
  // set and default_key alone makes styled_message_box pick that button.
  const bool keep_is_default = request.default_choice == ProductGuiArchiveCleanupChoice::keep_old_folder;
  const std::vector<StyledMessageBoxChoice> choices = {
      {"open_old_folder", qt_text(request.open_label), false},
      {"delete_old_folder", qt_text(request.delete_label), false},
      {"keep_old_folder", qt_text(request.keep_label), keep_is_default},
      {"do_not_remind", qt_text(request.do_not_remind_label), false},
  };
  // A heading is set off from the body by a blank line; without one the text starts directly with
  // the body.
  const std::string text = request.heading.empty() ? request.body : request.heading + "\n\n" + request.body;
  const std::string key =
      qtui::styled_message_box(qtui::widget_for_window_id(request.parent_window_id), qt_text(request.title),
                               qt_text(text), qtui::kMessageKindInformation, choices, default_key,
                               // Fitted like the settings-recovery choices: unfitted, the message box cuts
                               // "Delete old folder" down to a fragment, and the operator must be able to
                               // read which button deletes the folder.
                               qtui::kSizingModeFitButtons);
  if (key == "open_old_folder") return ProductGuiArchiveCleanupChoice::open_old_folder;
  if (key == "delete_old_folder") return ProductGuiArchiveCleanupChoice::delete_old_folder;
  if (key == "do_not_remind") return ProductGuiArchiveCleanupChoice::do_not_remind;
  // A key that matches none of the above ends here, so a mismatch keeps the folder rather than
  // deleting it.
  return ProductGuiArchiveCleanupChoice::keep_old_folder;
}

std::int32_t QtProductGuiPlatformServices::choose_color_config(const ProductGuiColorConfigChoiceRequest& request) {
  if (qtui::qt_application() == nullptr) return kColorConfigSkip;
  QDialog dialog(qtui::widget_for_window_id(request.parent_window_id));
  dialog.setWindowTitle(qt_text(request.title));
  qtui::prepare_fixed_dialog_window(&dialog);
  // Passing the dialog installs the layout on it. Layout, label and buttons are all owned by the
  // dialog and go away with it when the method returns.
  auto* layout = new QVBoxLayout(&dialog);
  layout->setContentsMargins(24, 22, 24, 22);
  layout->setSpacing(12);
  auto* label = new QLabel(qt_text(request.text), &dialog);
  label->setWordWrap(true);
  label->setTextInteractionFlags(Qt::NoTextInteraction);
  // A word-wrapped label has no natural width of its own, so these bounds keep the text between
  // 520 and 760 pixels wide and let the height follow.
  label->setMinimumWidth(520);
  label->setMaximumWidth(760);
  layout->addWidget(label);

  // The click handlers write to this local by reference, which is sound because exec returns
  // before it goes out of scope.
  std::int32_t chosen = kColorConfigSkip;
  const auto connect_choice = [&dialog, &chosen](QPushButton* button, std::int32_t value) {
    QObject::connect(button, &QPushButton::clicked, &dialog, [&dialog, &chosen, value] {
      // The value is stored before accept ends the dialog, so it is in place when exec returns.
      // The skip button takes this way too and also counts as accepted.
      chosen = value;
      dialog.accept();
    });
  };
  if (request.first_option_available) {
    connect_choice(add_choice_button(dialog, *layout, qt_text(request.first_option_label), true),
                   kColorConfigFirstOption);
  }
  if (request.second_option_available) {
    // Exactly one offered option is marked default: the first if it is available, otherwise the
    // second. The skip button is not marked, even when it is the only one.
    connect_choice(add_choice_button(dialog, *layout, qt_text(request.second_option_label),
                                     !request.first_option_available),
                   kColorConfigSecondOption);
  }
  const QString skip = request.skip_label.empty() ? QStringLiteral("Cancel") : qt_text(request.skip_label);
  connect_choice(add_choice_button(dialog, *layout, skip, false), kColorConfigSkip);

  dialog.setStyleSheet(QString::fromUtf8(kColorConfigDialogStyleSheet));
  qtui::apply_dark_title_bar(&dialog);
  // Sizing comes last, because the size hint depends on the finished layout and on the padding
  // from the style sheet.
  qtui::fit_widget_to_size_hint(&dialog);
  // Escape or the close button rejects the dialog and counts as skip.
  return dialog.exec() == QDialog::Accepted ? chosen : kColorConfigSkip;
}

ProductGuiSettingsRecoveryChoice QtProductGuiPlatformServices::choose_settings_recovery(
    const ProductGuiSettingsRecoveryRequest& request) {
  if (qtui::qt_application() == nullptr) return ProductGuiSettingsRecoveryChoice::exit;
  std::vector<StyledMessageBoxChoice> choices;
  // The first three choices appear only when offered, while retry and exit are always there. A
  // request offering only repair therefore shows repair, retry and exit, in that order.
  if (request.repair_offered) choices.push_back({"repair_and_load", qt_text(request.repair_label), false});
  if (request.reset_offered) choices.push_back({"reset_to_defaults", qt_text(request.reset_label), false});
  if (request.session_defaults_offered) {
    choices.push_back({"use_session_defaults", qt_text(request.session_defaults_label), false});
  }
  choices.push_back({"retry", qt_text(request.retry_label), false});
  choices.push_back({"exit", qt_text(request.exit_label), true});
  // With "exit" as the default key, closing the box without pressing a button means exit, the same
  // answer as without an application.
  const std::string key = qtui::styled_message_box(qtui::widget_for_window_id(request.parent_window_id),
                                                   qt_text(request.title), qt_text(request.message),
                                                   qtui::kMessageKindCritical, choices, "exit",
                                                   qtui::kSizingModeFitButtons);
  if (key == "repair_and_load") return ProductGuiSettingsRecoveryChoice::repair_and_load;
  if (key == "reset_to_defaults") return ProductGuiSettingsRecoveryChoice::reset_to_defaults;
  if (key == "use_session_defaults") return ProductGuiSettingsRecoveryChoice::use_session_defaults;
  if (key == "retry") return ProductGuiSettingsRecoveryChoice::retry;
  return ProductGuiSettingsRecoveryChoice::exit;
}

ProductGuiDesktopResult QtProductGuiPlatformServices::open_folder(const std::filesystem::path& folder) {
  // The folder is checked before the application, so a bad path is reported with its own message
  // in either case.
  ProductGuiDesktopResult checked = check_folder_to_open(folder);
  if (!checked.ok) return checked;
  if (qtui::qt_application() == nullptr) return {false, "Qt application is not available."};
  // fromLocalFile builds a proper file URL, so a "#" or "%" in the folder name is not read as URL
  // syntax. A true result means the desktop accepted the request, not that a window has appeared.
  if (!QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(folder.string())))) {
    return {false, "Qt could not open folder."};
  }
  return {true, ""};
}

bool QtProductGuiPlatformServices::move_to_recycle_bin(const std::filesystem::path& path, std::string* error) {
  // Clearing first means that after success the text is empty, whatever the caller left in it. A
  // null error is allowed and only drops the message.
  if (error != nullptr) error->clear();
  if (path.empty()) {
    if (error != nullptr) *error = "Archive root path is empty.";
    return false;
  }
  QFile file(QString::fromStdString(path.string()));
  if (file.moveToTrash()) return true;
  if (error != nullptr) {
    *error = "QFile::moveToTrash recycle-bin delete failed. code=" + std::to_string(static_cast<int>(file.error()));
  }
  return false;
}

std::int32_t QtProductGuiPlatformServices::show_file_row_menu(
    const ProductGuiRowMenuRequest& request, const std::vector<ProductGuiNestMenuEntry>& nests,
    std::size_t& chosen_nest) {
  std::vector<qtui::NestMenuTarget> targets;
  targets.reserve(nests.size());
  // One target per nest, in the same order, so that selection.index is also an index into nests.
  for (const ProductGuiNestMenuEntry& nest : nests) targets.push_back({nest.kind, "", nest.name});
  qtui::NestMenuSelection selection;
  const std::int32_t code = qtui::show_file_row_context_menu(
      request.x, request.y, true, targets, selection, request.language,
      {request.nest_blocked, request.size_blocked, request.source_changed});
  // chosen_nest is left untouched when no nest was picked, so the caller has to give it a value
  // beforehand and read it together with the returned code.
  if (selection.selected) chosen_nest = selection.index;
  return code;
}

std::int32_t QtProductGuiPlatformServices::show_nest_file_row_menu(
    const ProductGuiRowMenuRequest& request) {
  // The three flags are passed by position, so their order here must match the receiving type. No
  // nest list goes in, and the returned code is the whole result.
  return qtui::show_nest_file_context_menu(request.x, request.y, request.language,
                                           {request.nest_blocked, request.size_blocked, request.source_changed});
}

std::int32_t QtProductGuiPlatformServices::show_nest_row_menu(const ProductGuiRowMenuRequest& request) {
  return qtui::show_nest_row_context_menu(request.x, request.y, request.language,
                                          {request.nest_blocked, request.size_blocked, request.source_changed});
}

}  // namespace ryn::gui::runtime
