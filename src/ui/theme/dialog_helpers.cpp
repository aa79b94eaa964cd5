/*
 * Gives dialogs a common window frame, asks questions through styled message boxes, fits widgets
 * to their contents and looks up interface texts. The message box functions follow one path: build
 * the box, choose the default button, apply the style, block in exec() and compare the clicked
 * button. Window preparation belongs before a dialog is shown, because changing the flags or the
 * parent hides a visible widget.
 */
#include "ui/theme/dialog_helpers.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QIcon>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMessageBox>
#include <QPushButton>
#include <QWidget>

#include <algorithm>

#include "core/ui_inline_texts.h"
#include "core/ui_text.h"
#include "ui/theme/qt_application.h"

namespace ryn::qtui {
namespace {

// An unknown kind shows the information icon.
QMessageBox::Icon icon_of_kind(std::int32_t kind) {
  switch (kind) {
    case kMessageKindWarning:
      return QMessageBox::Warning;
    case kMessageKindCritical:
      return QMessageBox::Critical;
    case kMessageKindQuestion:
      return QMessageBox::Question;
    default:
      return QMessageBox::Information;
  }
}

// A message box of action buttons that the title bar's close button and Escape end with no
// button clicked. QMessageBox itself ignores both unless it finds an escape button (a Cancel or
// single reject button), which a box of action-role choices never has, so the operator could
// not leave it without choosing; with a single choice it would click that one instead.
class ChoiceMessageBox final : public QMessageBox {
 public:
  using QMessageBox::QMessageBox;

 protected:
  // Skips QMessageBox's own handler; the one of QDialog rejects the box without a click.
  void closeEvent(QCloseEvent* event) override { QDialog::closeEvent(event); }
  void keyPressEvent(QKeyEvent* event) override {
    // Matches the platform's cancel key. Other keys still reach QMessageBox, which handles its
    // shortcuts.
    if (event->matches(QKeySequence::Cancel)) {
      reject();
      return;
    }
    QMessageBox::keyPressEvent(event);
  }
};

// CustomizeWindowHint turns off the default title bar buttons, so that only the hints listed here
// apply.
constexpr Qt::WindowFlags kResizableDialogFlags =
    Qt::Dialog | Qt::WindowTitleHint | Qt::CustomizeWindowHint | Qt::WindowCloseButtonHint;
constexpr Qt::WindowFlags kFixedDialogFlags = kResizableDialogFlags | Qt::MSWindowsFixedSizeDialogHint;

// A dialog without a parent is attached to the active window, which keeps it above that window and
// makes it a Qt child of it. The flags go in together with the parent, since setParent without
// them would reset the window flags and embed the dialog in its parent.
void prepare_dialog_window(QDialog* dialog, Qt::WindowFlags flags, bool resizable) {
  if (dialog == nullptr) return;
  if (dialog->parentWidget() != nullptr) {
    dialog->setWindowFlags(flags);
  } else {
    QWidget* active = QApplication::activeWindow();
    // The dialog may itself be the active window and must not become its own parent.
    if (active != nullptr && active != dialog) {
      dialog->setParent(active, flags);
    } else {
      dialog->setWindowFlags(flags);
    }
  }
  if (resizable) dialog->setSizeGripEnabled(true);
  dialog->setWindowIcon(QIcon());
}

}  // namespace

void apply_dark_title_bar(QWidget* /*widget*/) {}

void apply_message_box_style(QMessageBox* box) {
  if (box == nullptr) return;
  // Keeps Qt from treating text that looks like markup as rich text, so file names and messages
  // appear literally.
  box->setTextFormat(Qt::PlainText);
  box->setStyleSheet(message_box_style_sheet());
  apply_dark_title_bar(box);
}

// Returns the key of the clicked choice. With no choices, or when the box is closed without a
// click, it returns default_key, even if that key belongs to none of the buttons.
std::string styled_message_box(QWidget* parent, const QString& title, const QString& text, std::int32_t kind,
                               const std::vector<StyledMessageBoxChoice>& choices, const std::string& default_key,
                               int sizing_mode) {
  if (choices.empty()) return default_key;
  ChoiceMessageBox box(icon_of_kind(kind), title, text, QMessageBox::NoButton, parent);
  std::vector<std::pair<QPushButton*, std::string>> buttons;
  QList<QAbstractButton*> button_list;
  QPushButton* default_button = nullptr;
  for (const auto& choice : choices) {
    QPushButton* button = box.addButton(choice.label, QMessageBox::ActionRole);
    buttons.emplace_back(button, choice.key);
    button_list.push_back(button);
    // The last match wins: if the first choice is flagged as default and the second has
    // default_key, Enter starts on the second.
    if (choice.is_default || choice.key == default_key) default_button = button;
  }
  if (default_button != nullptr) box.setDefaultButton(default_button);
  apply_message_box_style(&box);
  // Comes after the style, because the style sheet changes the size hints that are measured here.
  fit_dialog_buttons_to_size_hints(&box, button_list, sizing_mode);
  box.exec();
  const QAbstractButton* clicked = box.clickedButton();
  for (const auto& [button, key] : buttons) {
    if (button == clicked) return key;
  }
  return default_key;
}

// Escape and the close button count as Cancel and so give false, even when OK is the default.
bool ask_ok_cancel(QWidget* parent, const QString& title, const QString& text, std::int32_t kind, bool default_ok) {
  QMessageBox box(icon_of_kind(kind), title, text, QMessageBox::Ok | QMessageBox::Cancel, parent);
  box.setDefaultButton(default_ok ? QMessageBox::Ok : QMessageBox::Cancel);
  apply_message_box_style(&box);
  box.exec();
  return box.clickedButton() == box.button(QMessageBox::Ok);
}

// Escape counts as No, the box's only button with that role, whatever the default is.
bool ask_yes_no(QWidget* parent, const QString& title, const QString& text, bool default_yes) {
  QMessageBox box(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No, parent);
  box.setDefaultButton(default_yes ? QMessageBox::Yes : QMessageBox::No);
  apply_message_box_style(&box);
  box.exec();
  return box.clickedButton() == box.button(QMessageBox::Yes);
}

void show_message_box(QWidget* parent, const QString& title, const QString& text, std::int32_t kind) {
  QMessageBox box(icon_of_kind(kind), title, text, QMessageBox::Ok, parent);
  box.setDefaultButton(QMessageBox::Ok);
  apply_message_box_style(&box);
  box.exec();
}

void prepare_fixed_dialog_window(QDialog* dialog) { prepare_dialog_window(dialog, kFixedDialogFlags, false); }

void prepare_resizable_dialog_window(QDialog* dialog) {
  prepare_dialog_window(dialog, kResizableDialogFlags, true);
}

// Only ever raises the minimum size. A hint of 300 x 120 with a minimum of 320 x 100 gives 320 x
// 120.
void fit_widget_to_size_hint(QWidget* widget) {
  if (widget == nullptr) return;
  widget->adjustSize();
  const QSize hint = widget->sizeHint();
  if (!hint.isValid()) return;
  const QSize minimum = hint.expandedTo(widget->minimumSize());
  widget->setMinimumSize(minimum);
  if (widget->width() < minimum.width() || widget->height() < minimum.height()) {
    widget->resize(widget->size().expandedTo(minimum));
  }
}

void fit_dialog_buttons_to_size_hints(QWidget* dialog, const QList<QAbstractButton*>& buttons, int sizing_mode) {
  if (sizing_mode != kSizingModeFitButtons || dialog == nullptr) return;
  // A widget gets its style sheet when it is polished; a hint read earlier could be too small for
  // the final font and padding.
  dialog->ensurePolished();
  for (QAbstractButton* button : buttons) {
    if (button == nullptr) continue;
    button->ensurePolished();
    const QSize hint = button->sizeHint();
    // Widths set by the caller survive: with a hint of 96, a minimum of 80 becomes 96 and one of
    // 120 stays.
    if (hint.isValid()) button->setMinimumWidth(std::max(button->minimumWidth(), hint.width()));
  }
  fit_widget_to_size_hint(dialog);
}

// The result is null for 0 and for an id that belongs to no Qt widget of this process.
QWidget* widget_for_window_id(std::uint64_t window_id) {
  if (window_id == 0) return nullptr;
  return QWidget::find(static_cast<WId>(window_id));
}

void set_widget_disabled(QWidget* widget, bool disabled) {
  if (widget == nullptr) return;
  widget->setEnabled(!disabled);
}

QString inline_text(UiLanguage language, const char* english_text) {
  return QString::fromUtf8(ui_inline_text(english_text != nullptr ? english_text : "", language));
}

QString hot_folder_nest_auto_rip_label(UiLanguage language) {
  return inline_text(language,
                     "Auto RIP nests the hot folder makes (archives, folders, multi-page PDFs)");
}

// The text table comes first, then the Russian text given by the caller, then English. A lookup
// that returns the key itself counts as untranslated: if "Close" comes back as "Close", a Russian
// interface shows russian_text when it is not empty, and any other language shows "Close".
QString ui_text_qstring(UiLanguage language, const char* english_text, const char* russian_text) {
  const std::string english = english_text != nullptr ? english_text : "";
  const std::string looked_up = ui_text_by_key(english, language);
  if (!looked_up.empty() && looked_up != english) return QString::fromUtf8(looked_up);
  if (resolve_ui_language(language) == UiLanguage::Russian && russian_text != nullptr && russian_text[0] != '\0') {
    return QString::fromUtf8(russian_text);
  }
  // The lookup is empty or equal to the key by now, so the English text is returned either way.
  return QString::fromUtf8(looked_up.empty() ? english : looked_up);
}

}  // namespace ryn::qtui
