/*
 * Asks for the default mode of new nests and for what an import of archives, folders and PDFs
 * leads to. The constructor normalizes the stored mode and copies the hot-folder settings, then
 * fills the controls from these copies. On OK, read_nesting_settings starts from the copied
 * settings and replaces four fields with what the controls show. The caller's result is assigned
 * only after that, so Cancel leaves it alone.
 */
#include "ui/dialogs/nesting_settings_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/ascii.h"
#include "core/ui_text.h"
#include "core/ui_text_ids.h"
#include "ui/dialogs/dialog_builders.h"
#include "ui/theme/dialog_helpers.h"
#include "ui/theme/qt_application.h"

namespace ryn {

namespace id = ui_text_id;

namespace {

// Archives and folders share these items. The stored mode is cast to int to select one, and
// import_mode_of reads 1 as a new nest, so 0 and 1 must stay in step with HotFolderImportMode.
void add_import_target_items(QComboBox* combo, UiLanguage language) {
  combo->addItem(qtui::inline_text(language, "Import files to list"), 0);
  combo->addItem(qtui::inline_text(language, "Import to new nest"), 1);
}

// Ties the label to its field and gives the field the same text as its accessible name, so a
// screen reader announces the caption.
QLabel* buddy_label(const QString& text, QWidget* buddy, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setBuddy(buddy);
  buddy->setAccessibleName(text);
  return label;
}

HotFolderImportMode import_mode_of(const QPointer<QComboBox>& combo, HotFolderImportMode fallback) {
  if (!combo) return fallback;
  // Only 1 means a new nest. Everything else, including the 0 of a combo with no current item,
  // means the list.
  return combo->currentData().toInt() == 1 ? HotFolderImportMode::import_to_new_nest
                                           : HotFolderImportMode::import_to_list;
}

}  // namespace

// Brings older or alternative spellings down to the three tokens that the mode combo carries as
// data. "Contour" is lowered to "contour" and becomes "vector", "Grouped" becomes
// "vector_grouped", and an empty or unknown text becomes "box". A new mode needs a branch here and
// an item in the combo.
std::string normalize_nesting_mode(const std::string& text) {
  const std::string mode = to_ascii_lower(text);
  if (mode == "vector" || mode == "contour" || mode == "experimental_contour") return "vector";
  if (mode == "vector_grouped" || mode == "grouped_vector" || mode == "group" || mode == "grouped" ||
      mode == "group_nest") {
    return "vector_grouped";
  }
  return "box";
}

// The request is copied into members, so the dialog does not refer to it after construction. The
// mode is normalized at once because both the search in the combo and the fallback in
// read_nesting_settings use the saved token.
NestingSettingsQtDialog::NestingSettingsQtDialog(
    const gui::runtime::NestingSettingsDialogRequest& request)
    : language_(request.language),
      saved_mode_(normalize_nesting_mode(request.nest_mode)),
      import_settings_(request.hot_folder) {
  qtui::prepare_fixed_dialog_window(this);
  setWindowTitle(qtui::inline_text(language_, "Nesting Settings"));
  setModal(true);
  setMinimumWidth(520);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(18, 16, 18, 16);
  layout->setSpacing(12);

  auto* mode_group = new QGroupBox(qtui::inline_text(language_, "Default Mode"), this);
  auto* mode_form = new QFormLayout(mode_group);
  mode_combo_ = new QComboBox(mode_group);
  mode_combo_->addItem(qtui::inline_text(language_, "Box"), QStringLiteral("box"));
  mode_combo_->addItem(qtui::inline_text(language_, "Vector"), QStringLiteral("vector"));
  mode_combo_->addItem(qtui::inline_text(language_, "Group nest"),
                       QStringLiteral("vector_grouped"));
  const int mode_index = mode_combo_->findData(QString::fromStdString(saved_mode_));
  // findData returns -1 when no item matches; the first item, Box, is then selected so that the
  // combo never starts without a choice.
  mode_combo_->setCurrentIndex(mode_index < 0 ? 0 : mode_index);
  mode_form->addRow(
      buddy_label(qtui::inline_text(language_, "New nests:"), mode_combo_, mode_group),
      mode_combo_);
  layout->addWidget(mode_group);

  auto* import_group = new QGroupBox(qtui::inline_text(language_, "Import Targets"), this);
  auto* import_form = new QFormLayout(import_group);
  archive_combo_ = new QComboBox(import_group);
  add_import_target_items(archive_combo_, language_);
  select_combo_item_by_data(archive_combo_, static_cast<int>(import_settings_.archive_import_mode));
  import_form->addRow(
      buddy_label(qtui::inline_text(language_, "Archives:"), archive_combo_, import_group),
      archive_combo_);
  folder_combo_ = new QComboBox(import_group);
  add_import_target_items(folder_combo_, language_);
  select_combo_item_by_data(folder_combo_, static_cast<int>(import_settings_.folder_import_mode));
  import_form->addRow(
      buddy_label(qtui::inline_text(language_, "Folders:"), folder_combo_, import_group),
      folder_combo_);
  pdf_auto_nest_box_ = new QCheckBox(
      qtui::inline_text(language_, "Auto-nest pages of multi-page PDFs"), import_group);
  pdf_auto_nest_box_->setChecked(import_settings_.pdf_auto_nest_pages);
  import_form->addRow(pdf_auto_nest_box_);
  archive_auto_rip_box_ =
      new QCheckBox(qtui::hot_folder_nest_auto_rip_label(language_), import_group);
  archive_auto_rip_box_->setChecked(import_settings_.archive_auto_rip);
  import_form->addRow(archive_auto_rip_box_);
  layout->addWidget(import_group);

  auto* note =
      new QLabel(qtui::inline_text(
                     language_,
                     "These options control what happens when files, folders, archives, and PDFs "
                     "are imported. The current nest can still be switched between Box, Vector, "
                     "and Group nest from its card."),
                 this);
  note->setWordWrap(true);
  note->setFrameShape(QFrame::StyledPanel);
  note->setContentsMargins(10, 8, 10, 8);
  apply_hint_text_color(note);
  layout->addWidget(note);

  auto* buttons = new QDialogButtonBox(Qt::Horizontal, this);
  buttons->addButton(QDialogButtonBox::Ok)
      ->setText(QString::fromStdString(ui_text(id::CommonOk, language_)));
  buttons->addButton(QDialogButtonBox::Cancel)
      ->setText(QString::fromStdString(ui_text(id::CommonCancel, language_)));
  // Nothing is validated on OK, because each combo and check box can hold only valid values. The
  // button box is therefore wired straight to accept.
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);
}

NestingSettingsQtDialog::~NestingSettingsQtDialog() = default;

gui::runtime::NestingSettingsDialogResult NestingSettingsQtDialog::read_nesting_settings() const {
  gui::runtime::NestingSettingsDialogResult result;
  // The item data are already the normalized tokens, so they are returned without another
  // conversion. A missing combo gives the mode the dialog was opened with.
  result.nest_mode = mode_combo_ ? mode_combo_->currentData().toString().toStdString() : saved_mode_;
  // Copying the whole structure first carries the fields without a control through unchanged. The
  // assignments below must follow it, or the copy would overwrite the operator's choices.
  result.hot_folder = import_settings_;
  result.hot_folder.archive_import_mode =
      import_mode_of(archive_combo_, import_settings_.archive_import_mode);
  result.hot_folder.folder_import_mode =
      import_mode_of(folder_combo_, import_settings_.folder_import_mode);
  // Without its box this flag becomes true and the auto-rip flag below becomes false, whereas the
  // two import modes fall back to their saved values.
  result.hot_folder.pdf_auto_nest_pages = pdf_auto_nest_box_ ? pdf_auto_nest_box_->isChecked() : true;
  result.hot_folder.archive_auto_rip =
      archive_auto_rip_box_ ? archive_auto_rip_box_->isChecked() : false;
  return result;
}

bool show_nesting_settings_dialog(const gui::runtime::NestingSettingsDialogRequest& request,
                                  gui::runtime::NestingSettingsDialogResult& result) {
  if (qtui::qt_application() == nullptr) return false;
  NestingSettingsQtDialog dialog(request);
  // A rejected dialog returns before anything is read, so `result` is assigned as a whole or not
  // at all.
  if (run_fixed_size_dialog(dialog) != QDialog::Accepted) return false;
  result = dialog.read_nesting_settings();
  return true;
}

}  // namespace ryn
