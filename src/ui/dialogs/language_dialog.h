#pragma once

// The "Language / Units" dialog: the UI language and the display units of lengths. Its texts stay
// in the language it was opened in; a new language applies to dialogs opened later.

#include <QDialog>
#include <QPointer>

#include <string>

#include "core/display_units.h"
#include "core/ui_language.h"
#include "core/ui_text_tables.h"

class QComboBox;

namespace ryn {

class LanguageQtDialog : public QDialog {
 public:
  LanguageQtDialog(UiLanguage current_language, const std::string& display_units_token,
                   UiLanguage language);
  ~LanguageQtDialog() override;

  // The language combo's data (English without the combo).
  UiLanguage chosen_language() const;
  // The units combo's data as a token: "in", "mm", "cm" or "m" ("in" without the combo).
  std::string chosen_units() const;

 private:
  void add_display_units_item(DisplayUnits value, UiTextId text_id);

  UiLanguage language_;
  QPointer<QComboBox> language_combo_;
  QPointer<QComboBox> units_combo_;
};

// True on OK, with `chosen` and `chosen_units` set; otherwise they stay as they were. False
// without a Qt application.
bool show_language_dialog(UiLanguage current, const std::string& display_units,
                          UiLanguage dialog_language, UiLanguage& chosen,
                          std::string& chosen_units);

}  // namespace ryn
