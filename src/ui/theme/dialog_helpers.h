#pragma once

// Message and question boxes in the dark look, the preparation of dialog windows, size fitting
// and small widget helpers shared by every dialog. GUI thread only.

#include <QList>
#include <QString>

#include <cstdint>
#include <string>
#include <vector>

#include "core/ui_language.h"

class QAbstractButton;
class QDialog;
class QMessageBox;
class QWidget;

namespace ryn::qtui {

// One button of styled_message_box: the UTF-8 key it returns, its label, whether it is the default.
struct StyledMessageBoxChoice {
  std::string key;
  QString label;
  bool is_default = false;
};

// Message kinds (ProductGuiMessageKind): 1 warning, 2 critical, 3 question, any other information.
inline constexpr std::int32_t kMessageKindInformation = 0;
inline constexpr std::int32_t kMessageKindWarning = 1;
inline constexpr std::int32_t kMessageKindCritical = 2;
inline constexpr std::int32_t kMessageKindQuestion = 3;

// Sizing mode 1 widens each button to its size hint (no label is cut); 0 leaves them alone.
inline constexpr int kSizingModeNone = 0;
inline constexpr int kSizingModeFitButtons = 1;

// Title bars are the window manager's on this platform: nothing to do.
void apply_dark_title_bar(QWidget* widget);
// Plain text, the message-box style sheet, the dark title bar.
void apply_message_box_style(QMessageBox* box);

// Shows a modal box with one button per choice and returns the clicked choice's key; the default
// key when the box ends without a choice button, and at once (nothing shown) without choices.
// The default button is the last choice marked default or carrying the default key.
std::string styled_message_box(QWidget* parent, const QString& title, const QString& text, std::int32_t kind,
                               const std::vector<StyledMessageBoxChoice>& choices, const std::string& default_key,
                               int sizing_mode);

bool ask_ok_cancel(QWidget* parent, const QString& title, const QString& text, std::int32_t kind, bool default_ok);
bool ask_yes_no(QWidget* parent, const QString& title, const QString& text, bool default_yes);
void show_message_box(QWidget* parent, const QString& title, const QString& text, std::int32_t kind);

// A parentless dialog is parented to the active application window; both get a title and a close
// button only and no window icon. The resizable variant also shows a size grip.
void prepare_fixed_dialog_window(QDialog* dialog);
void prepare_resizable_dialog_window(QDialog* dialog);

void fit_widget_to_size_hint(QWidget* widget);
void fit_dialog_buttons_to_size_hints(QWidget* dialog, const QList<QAbstractButton*>& buttons, int sizing_mode);

// Null for 0, else the widget whose native window id it is (QWidget::find).
QWidget* widget_for_window_id(std::uint64_t window_id);
void set_widget_disabled(QWidget* widget, bool disabled);

// A text written in English in the code, with an optional Russian text beside it, in the
// operator's language: the catalogue's translation, else the Russian text for Russian, else
// the English text. Null pointers count as empty texts.
QString ui_text_qstring(UiLanguage language, const char* english_text, const char* russian_text);
// A text the code writes in English in the operator's language, its Russian from the catalogue
// (core/ui_inline_texts.h). A null pointer counts as an empty text.
QString inline_text(UiLanguage language, const char* english_text);
// The label of the hot-folder setting that auto-RIPs every nest the hot folder makes, whatever it
// is made of; Nesting Settings and the Hot Folder dialog both show it.
QString hot_folder_nest_auto_rip_label(UiLanguage language);

}  // namespace ryn::qtui
