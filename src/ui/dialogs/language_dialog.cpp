/*
 * Lets the operator pick the interface language and the display units, and hands both back only
 * after OK. The constructor fills two combos whose item data are the enum values as integers, so a
 * choice never depends on the translated captions. The stored values are selected before the
 * dialog runs, and the getters cast the current data back. The caller's variables are written at
 * the very end, which is why Cancel changes nothing.
 */
#include "ui/dialogs/language_dialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/ui_text.h"
#include "core/ui_text_ids.h"
#include "ui/dialogs/dialog_builders.h"
#include "ui/theme/dialog_helpers.h"
#include "ui/theme/qt_application.h"

namespace ryn {

namespace id = ui_text_id;

namespace {

QString text_of(UiTextId id, UiLanguage language) {
  return QString::fromStdString(ui_text(id, language));
}

}  // namespace

LanguageQtDialog::LanguageQtDialog(UiLanguage current_language,
                                   const std::string& display_units_token, UiLanguage language)
    : language_(language) {
  qtui::prepare_fixed_dialog_window(this);
  setWindowTitle(text_of(id::LanguageDialogCaption, language_));
  setModal(true);
  setMinimumWidth(460);

  // The stored language is sanitized before it is looked up, since the combo offers only the
  // selectable languages.
  const UiLanguage current = sanitize_ui_language(current_language);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(18, 16, 18, 16);
  layout->setSpacing(14);
  auto* form = new QFormLayout();
  form->setHorizontalSpacing(16);
  form->setVerticalSpacing(10);

  language_combo_ = new QComboBox(this);
  language_combo_->setObjectName(QStringLiteral("languageCombo"));
  language_combo_->setAccessibleName(text_of(id::LanguageDialogLabel, language_));
  // Each name is written for the language the dialog is shown in, while the data hold the language
  // the item stands for.
  for (const UiLanguage value : selectable_ui_languages()) {
    language_combo_->addItem(QString::fromStdString(ui_language_display_name(value, language_)),
                             static_cast<int>(value));
  }
  select_combo_item_by_data(language_combo_, static_cast<int>(current));
  auto* language_label = new QLabel(text_of(id::LanguageDialogLabel, language_), this);
  language_label->setBuddy(language_combo_);
  form->addRow(language_label, language_combo_);

  units_combo_ = new QComboBox(this);
  units_combo_->setObjectName(QStringLiteral("displayUnitsCombo"));
  units_combo_->setAccessibleName(text_of(id::LanguageDialogUnitsLabel, language_));
  add_display_units_item(DisplayUnits::in, id::UnitsInches);
  add_display_units_item(DisplayUnits::mm, id::UnitsMillimeters);
  add_display_units_item(DisplayUnits::cm, id::UnitsCentimeters);
  add_display_units_item(DisplayUnits::m, id::UnitsMeters);
  // The units arrive as a text token and are turned into the enum first, because the items are
  // found by number. chosen_units goes the other way, from number to token.
  select_combo_item_by_data(units_combo_, static_cast<int>(parse_display_units(display_units_token)));
  auto* units_label = new QLabel(text_of(id::LanguageDialogUnitsLabel, language_), this);
  units_label->setBuddy(units_combo_);
  form->addRow(units_label, units_combo_);
  layout->addLayout(form);

  auto* buttons = new QDialogButtonBox(Qt::Horizontal, this);
  QPushButton* ok = buttons->addButton(QDialogButtonBox::Ok);
  ok->setText(text_of(id::CommonOk, language_));
  ok->setAccessibleName(text_of(id::CommonOk, language_));
  ok->setObjectName(QStringLiteral("languageDialogOkButton"));
  QPushButton* cancel = buttons->addButton(QDialogButtonBox::Cancel);
  cancel->setText(text_of(id::CommonCancel, language_));
  cancel->setAccessibleName(text_of(id::CommonCancel, language_));
  cancel->setObjectName(QStringLiteral("languageDialogCancelButton"));
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);
}

LanguageQtDialog::~LanguageQtDialog() = default;

// units_combo_ must exist before the first call; the pointer is used here without a check.
void LanguageQtDialog::add_display_units_item(DisplayUnits value, UiTextId text_id) {
  units_combo_->addItem(text_of(text_id, language_), static_cast<int>(value));
}

UiLanguage LanguageQtDialog::chosen_language() const {
  // This default covers a missing combo only. If no item is current, currentData() is invalid and
  // the result is the language with value 0.
  if (!language_combo_) return UiLanguage::English;
  return static_cast<UiLanguage>(language_combo_->currentData().toInt());
}

std::string LanguageQtDialog::chosen_units() const {
  const int value = units_combo_ ? units_combo_->currentData().toInt() : 0;
  return display_units_symbol(static_cast<DisplayUnits>(value));
}

bool show_language_dialog(UiLanguage current, const std::string& display_units,
                          UiLanguage dialog_language, UiLanguage& chosen,
                          std::string& chosen_units) {
  if (qtui::qt_application() == nullptr) return false;
  LanguageQtDialog dialog(current, display_units, dialog_language);
  // Blocks until the dialog closes. Both results are read while `dialog` is still alive, since the
  // combos are destroyed with it on return.
  if (run_fixed_size_dialog(dialog) != QDialog::Accepted) return false;
  chosen = dialog.chosen_language();
  chosen_units = dialog.chosen_units();
  return true;
}

}  // namespace ryn
