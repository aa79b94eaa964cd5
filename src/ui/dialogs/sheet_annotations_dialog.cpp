/*
 * Builds a modal form for sheet label settings, lets the operator edit it and hands back a new
 * settings value on OK. show_sheet_annotations_dialog runs the whole cycle: the constructor fills
 * three groups of controls from the settings, the event loop runs, and read_sheet_annotations
 * collects the controls afterwards. The colour is the exception: it lives in label_color_, and the
 * button only displays it. The dialog keeps a copy of the settings it opened with, which supplies
 * values that the controls do not.
 */
#include "ui/dialogs/sheet_annotations_dialog.h"

#include <QCheckBox>
#include <QColor>
#include <QColorDialog>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/ui_text.h"
#include "core/ui_text_ids.h"
#include "input/base/input_formats.h"
#include "ui/dialogs/compact_font_combo.h"
#include "ui/dialogs/dialog_builders.h"
#include "ui/theme/dialog_helpers.h"
#include "ui/theme/qt_application.h"

namespace ryn {

namespace id = ui_text_id;

namespace {

// The row has no parent yet; the layout or widget it is later added to takes ownership. Zero
// margins keep nested rows aligned with the rest of the form.
QHBoxLayout* plain_row(int spacing) {
  auto* row = new QHBoxLayout();
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(spacing);
  return row;
}

// The buddy ties the caption to its control, so assistive tools and any mnemonic in the text lead
// to that control.
QLabel* label_for(const QString& text, QWidget* buddy, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setBuddy(buddy);
  return label;
}

// Reads a box shown in display units back as inches. If the box no longer exists, the caller's
// stored length is returned, which is already in inches and must not be converted.
float length_of(const QPointer<QDoubleSpinBox>& spin, DisplayUnits units, float fallback) {
  if (!spin) return fallback;
  return static_cast<float>(display_to_inches(spin->value(), units));
}

// A missing box counts as unticked; unlike the lengths, it does not fall back to the stored
// setting.
bool checked(const QPointer<QCheckBox>& box) { return box && box->isChecked(); }

// Reads the item's data, the fixed key such as "top", and not its visible text, which changes with
// the language.
std::string placement_of(const QPointer<QComboBox>& combo) {
  return combo ? combo->currentData().toString().toStdString() : std::string("bottom");
}

}  // namespace

std::string default_label_font_family() { return "Arial"; }

// Decimals and range are set before the value because setValue rounds to the current decimals and
// clamps to the current range. A stored 12 inches therefore opens as 10, and pressing OK stores
// about 10. The range is converted too, so the limit is the same physical length in each unit.
QDoubleSpinBox* make_sheet_length_spin_box(float value_in, DisplayUnits units, QWidget* parent) {
  auto* spin = new QDoubleSpinBox(parent);
  spin->setDecimals(default_display_decimals(units));
  spin->setRange(0.0, inches_to_display(10.0, units));
  spin->setSingleStep(display_step_size(units));
  spin->setSuffix(QStringLiteral(" ") + QString::fromLatin1(display_units_symbol(units)));
  spin->setValue(inches_to_display(value_in, units));
  return spin;
}

QComboBox* SheetAnnotationsQtDialog::make_label_placement_combo(const std::string& current,
                                                                 QWidget* parent) const {
  auto* combo = new QComboBox(parent);
  combo->addItem(qtui::inline_text(language_, "Bottom"), QStringLiteral("bottom"));
  combo->addItem(qtui::inline_text(language_, "Top"), QStringLiteral("top"));
  combo->addItem(qtui::inline_text(language_, "Both"), QStringLiteral("both"));
  // A stored placement that matches none of the three keys gives -1 and shows as Bottom, so
  // pressing OK then stores "bottom".
  const int index = combo->findData(QString::fromStdString(current));
  combo->setCurrentIndex(index < 0 ? 0 : index);
  return combo;
}

// A label's placement, offset and height on one row.
QHBoxLayout* SheetAnnotationsQtDialog::placement_row(QWidget* group, QComboBox* where,
                                                     QDoubleSpinBox* offset,
                                                     QDoubleSpinBox* height) const {
  // This local name hides QObject::tr inside the method, so captions are looked up in the dialog's
  // own language_ and not through Qt's translators. The builders below do the same.
  const auto tr = [this](const char* english) { return qtui::inline_text(language_, english); };
  QHBoxLayout* row = plain_row(8);
  row->addWidget(label_for(tr("Where:"), where, group));
  row->addWidget(where);
  row->addSpacing(12);
  row->addWidget(label_for(tr("Offset:"), offset, group));
  row->addWidget(offset);
  row->addSpacing(12);
  row->addWidget(label_for(tr("Height:"), height, group));
  row->addWidget(height);
  row->addStretch();
  return row;
}

// Label appearance: colour, offset from the sheet's edge, font and style.
QGroupBox* SheetAnnotationsQtDialog::build_look_group(const SheetAnnotationSettings& settings) {
  const auto tr = [this](const char* english) { return qtui::inline_text(language_, english); };
  auto* look_group = new QGroupBox(tr("Label appearance"), this);
  auto* look_form = new QFormLayout(look_group);
  // Created without text or colour; the constructor calls refresh_label_color_button once the
  // groups exist to fill both in.
  color_button_ = new QPushButton(look_group);
  // A negative margin opens as 0, and read_sheet_annotations applies the same floor on the way
  // out.
  edge_margin_spin_ = make_sheet_length_spin_box(
      settings.label_edge_margin_in > 0 ? settings.label_edge_margin_in : 0.0f, units_, look_group);
  edge_margin_spin_->setMinimum(0.0);
  edge_margin_spin_->setAccessibleName(tr("Label offset:"));
  QHBoxLayout* color_row = plain_row(8);
  color_row->addWidget(label_for(tr("Color:"), color_button_, look_group));
  color_row->addWidget(color_button_, 1);
  color_row->addSpacing(12);
  color_row->addWidget(label_for(tr("Offset:"), edge_margin_spin_, look_group));
  color_row->addWidget(edge_margin_spin_);
  color_row->addStretch();
  // Passing a bare layout makes the row span both form columns, so it carries its own captions.
  look_form->addRow(color_row);

  font_combo_ = new CompactFontComboBox(look_group);
  font_combo_->setAccessibleName(tr("Label font:"));
  // A family that is empty or only whitespace becomes the default here, so pressing OK without
  // touching the font stores "Arial" in place of the blank.
  opened_family_ = trim_ascii_whitespace(settings.label_font_family);
  if (opened_family_.empty()) opened_family_ = default_label_font_family();
  font_combo_->setCurrentFont(QFont(QString::fromStdString(opened_family_)));
  // Must be read after setCurrentFont, because the box may show a different family from the one
  // asked for. If "Arial" is stored and the box shows "Sans", both names are kept, and an
  // untouched box still saves "Arial".
  opened_box_family_ = font_combo_->currentFont().family();
  bold_box_ = new QCheckBox(tr("Bold"), look_group);
  bold_box_->setChecked(settings.label_bold);
  italic_box_ = new QCheckBox(tr("Italic"), look_group);
  italic_box_->setChecked(settings.label_italic);
  underline_box_ = new QCheckBox(tr("Underline"), look_group);
  underline_box_->setChecked(settings.label_underline);
  QHBoxLayout* style_row = plain_row(14);
  style_row->addWidget(bold_box_);
  style_row->addWidget(italic_box_);
  style_row->addWidget(underline_box_);
  style_row->addStretch();
  QHBoxLayout* font_row = plain_row(8);
  font_row->addWidget(label_for(tr("Font:"), font_combo_, look_group));
  font_row->addWidget(font_combo_);
  font_row->addSpacing(12);
  font_row->addWidget(new QLabel(tr("Style:"), look_group));
  font_row->addLayout(style_row, 1);
  look_form->addRow(font_row);

  return look_group;
}

// Nest item filename labels.
QGroupBox* SheetAnnotationsQtDialog::build_item_group(const SheetAnnotationSettings& settings) {
  const auto tr = [this](const char* english) { return qtui::inline_text(language_, english); };
  auto* item_group = new QGroupBox(tr("Nest item filename labels"), this);
  auto* item_form = new QFormLayout(item_group);
  // Nothing links this tick to the controls below it: they stay editable, and their values are
  // saved even while the labels are off. The sheet label and logo ticks work the same way.
  item_labels_box_ = new QCheckBox(tr("Add filename to each item"), item_group);
  item_labels_box_->setChecked(settings.item_labels_enabled);
  item_form->addRow(item_labels_box_);
  // Each group has its own placement box, though both offer the same three keys, so item and sheet
  // labels can sit on different sides.
  item_placement_combo_ = make_label_placement_combo(settings.item_label_placement, item_group);
  item_placement_combo_->setAccessibleName(tr("Item label where:"));
  item_offset_spin_ = make_sheet_length_spin_box(settings.item_label_offset_in, units_, item_group);
  item_offset_spin_->setAccessibleName(tr("Item label offset:"));
  item_height_spin_ =
      make_sheet_length_spin_box(settings.item_label_font_height_in, units_, item_group);
  // The accessible name says which label the height belongs to; the visible caption is just
  // "Height:" in both groups.
  item_height_spin_->setAccessibleName(tr("Item label height:"));
  item_form->addRow(
      placement_row(item_group, item_placement_combo_, item_offset_spin_, item_height_spin_));

  return item_group;
}

// Whole sheet/job label: placement, the client logo and the sheet counter.
QGroupBox* SheetAnnotationsQtDialog::build_sheet_group(const SheetAnnotationSettings& settings) {
  const auto tr = [this](const char* english) { return qtui::inline_text(language_, english); };
  auto* sheet_group = new QGroupBox(tr("Whole sheet/job label"), this);
  auto* sheet_form = new QFormLayout(sheet_group);
  sheet_label_box_ = new QCheckBox(tr("Add job label to each sheet"), sheet_group);
  sheet_label_box_->setChecked(settings.sheet_label_enabled);
  sheet_form->addRow(sheet_label_box_);
  sheet_placement_combo_ = make_label_placement_combo(settings.sheet_label_placement, sheet_group);
  sheet_placement_combo_->setAccessibleName(tr("Sheet label where:"));
  sheet_offset_spin_ = make_sheet_length_spin_box(settings.sheet_label_offset_in, units_, sheet_group);
  sheet_offset_spin_->setAccessibleName(tr("Sheet label offset:"));
  sheet_height_spin_ =
      make_sheet_length_spin_box(settings.sheet_label_font_height_in, units_, sheet_group);
  sheet_height_spin_->setAccessibleName(tr("Sheet label height:"));
  sheet_form->addRow(
      placement_row(sheet_group, sheet_placement_combo_, sheet_offset_spin_, sheet_height_spin_));

  logo_box_ = new QCheckBox(tr("Include client logo"), sheet_group);
  logo_box_->setChecked(settings.sheet_label_logo_enabled);
  logo_height_spin_ =
      make_sheet_length_spin_box(settings.sheet_label_logo_height_in, units_, sheet_group);
  const QString logo_height_text = tr("Logo height:");
  logo_height_spin_->setAccessibleName(logo_height_text);
  QHBoxLayout* logo_row = plain_row(8);
  logo_row->addWidget(logo_box_);
  logo_row->addSpacing(12);
  logo_row->addWidget(label_for(logo_height_text, logo_height_spin_, sheet_group));
  logo_row->addWidget(logo_height_spin_);
  logo_row->addStretch();
  sheet_form->addRow(logo_row);

  const QString logo_file_text = tr("Client logo file:");
  // The path can be typed as well as browsed for. It is not checked for existence here, only
  // trimmed when the settings are read.
  logo_path_edit_ = new QLineEdit(QString::fromStdString(settings.sheet_label_logo_path), sheet_group);
  logo_path_edit_->setAccessibleName(logo_file_text);
  logo_browse_button_ = new QPushButton(
      QString::fromStdString(ui_text(id::OutputBrowseButton, language_)), sheet_group);
  // The button's own text does not say what is being browsed for, so the accessible name puts the
  // field's caption in front of it.
  logo_browse_button_->setAccessibleName(logo_file_text + " " + logo_browse_button_->text());
  // A holder widget lets the edit and its button fill one form field, while the caption's buddy
  // stays the edit.
  auto* logo_field = new QWidget(sheet_group);
  QHBoxLayout* logo_field_row = plain_row(8);
  logo_field->setLayout(logo_field_row);
  logo_field_row->addWidget(logo_path_edit_, 1);
  logo_field_row->addWidget(logo_browse_button_);
  sheet_form->addRow(label_for(logo_file_text, logo_path_edit_, sheet_group), logo_field);

  counter_box_ = new QCheckBox(tr("Include sheet counter"), sheet_group);
  counter_box_->setChecked(settings.sheet_label_counter_enabled);
  sheet_form->addRow(counter_box_);

  return sheet_group;
}

// The language and units are set before the body runs because the group builders use both. The
// colour is cut to its low 24 bits, so stray high bits in the stored value do not reach the
// button.
SheetAnnotationsQtDialog::SheetAnnotationsQtDialog(const SheetAnnotationSettings& settings,
                                                   UiLanguage language, DisplayUnits units)
    : language_(language),
      units_(units),
      initial_settings_(settings),
      label_color_(settings.label_color_rgb & 0xFFFFFF) {
  const auto tr = [this](const char* english) { return qtui::inline_text(language_, english); };
  qtui::prepare_fixed_dialog_window(this);
  setWindowTitle(tr("Sheet Labels"));
  setModal(true);
  setMinimumWidth(620);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(18, 16, 18, 16);
  layout->setSpacing(12);

  layout->addWidget(build_look_group(settings));
  layout->addWidget(build_item_group(settings));
  layout->addWidget(build_sheet_group(settings));

  auto* note = new QLabel(
      tr("Labels are rendered after source effects and use physical sheet units. File extensions "
         "are omitted."),
      this);
  note->setWordWrap(true);
  note->setFrameShape(QFrame::StyledPanel);
  note->setContentsMargins(10, 8, 10, 8);
  layout->addWidget(note);

  auto* buttons = new QDialogButtonBox(Qt::Horizontal, this);
  buttons->addButton(QDialogButtonBox::Ok)
      ->setText(QString::fromStdString(ui_text(id::CommonOk, language_)));
  buttons->addButton(QDialogButtonBox::Cancel)
      ->setText(QString::fromStdString(ui_text(id::CommonCancel, language_)));
  // Closing with OK only ends the dialog with Accepted; no settings are read here. The caller does
  // that while the dialog object still exists.
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);

  // These connections and the refresh must follow the group builders, which create both buttons.
  connect(color_button_, &QPushButton::clicked, this, [this] { choose_label_color(); });
  connect(logo_browse_button_, &QPushButton::clicked, this, [this] { choose_client_logo(); });
  refresh_label_color_button();
}

// There is nothing to free by hand: the controls belong to their Qt parents, and the QPointer
// members only observe them, turning null if a control is destroyed.
SheetAnnotationsQtDialog::~SheetAnnotationsQtDialog() = default;

void SheetAnnotationsQtDialog::refresh_label_color_button() {
  if (!color_button_) return;
  const int rgb = label_color_ & 0xFFFFFF;
  // Padding to six digits matters for dark colours: 255 becomes "#0000FF" rather than "#FF", which
  // would not be a valid style sheet colour.
  const QString hex = QStringLiteral("#%1").arg(rgb, 6, 16, QLatin1Char('0')).toUpper();
  color_button_->setText(hex);
  color_button_->setAccessibleName(qtui::inline_text(language_, "Label color:") + " " + hex);
  // The text colour follows the plain sum of the channels, with the cut at about half of the
  // maximum 765. Yellow, FFFF00, sums to 510 and gets dark text; pure red sums to 255 and gets
  // white.
  const int sum = ((rgb >> 16) & 0xFF) + ((rgb >> 8) & 0xFF) + (rgb & 0xFF);
  const QString text_color = rgb != 0 && sum > 383 ? QStringLiteral("#111820") : QStringLiteral("#ffffff");
  color_button_->setStyleSheet(
      QStringLiteral("QPushButton { text-align: left; padding-left: 10px; }"
                     "QPushButton::menu-indicator { image: none; }"
                     "QPushButton { background-color: %1; color: %2; }")
          .arg(hex, text_color));
}

void SheetAnnotationsQtDialog::choose_label_color() {
  const QColor current = QColor::fromRgb(static_cast<QRgb>(0xFF000000u | (label_color_ & 0xFFFFFF)));
  const QColor chosen =
      QColorDialog::getColor(current, this, qtui::inline_text(language_, "Select Label Color"));
  // Cancelling the picker returns an invalid colour, so the old one stays.
  if (!chosen.isValid()) return;
  // Packs the channels as 0xRRGGBB, the layout the refresh unpacks: red 16, green 32 and blue 255
  // show as "#1020FF". The refresh has to follow, since the button does not track label_color_ by
  // itself.
  label_color_ = (chosen.red() << 16) | (chosen.green() << 8) | chosen.blue();
  refresh_label_color_button();
}

void SheetAnnotationsQtDialog::choose_client_logo() {
  const QString start = logo_path_edit_ ? logo_path_edit_->text() : QString();
  // The picker starts from the path now in the edit. The pattern list separates entries with
  // semicolons while a Qt filter expects spaces, so "*.png;*.jpg" would have to become "*.png
  // *.jpg".
  const QString path = QFileDialog::getOpenFileName(
      this, qtui::inline_text(language_, "Select Client Logo"), start,
      QStringLiteral("Images (") +
          QString::fromStdString(input_dialog_patterns(kInputDialogSheetLogo)).replace(';', ' ') +
          QStringLiteral(");;All files (*.*)"));
  // An empty result means the picker was cancelled, and the typed path is kept.
  if (!path.isEmpty() && logo_path_edit_) logo_path_edit_->setText(path);
}

SheetAnnotationSettings SheetAnnotationsQtDialog::read_sheet_annotations() const {
  // Starting from the opening settings carries through any field that has no control here, so a
  // new field in the struct survives an edit.
  SheetAnnotationSettings s = initial_settings_;
  const SheetAnnotationSettings& in = initial_settings_;
  s.item_labels_enabled = checked(item_labels_box_);
  s.item_label_placement = placement_of(item_placement_combo_);
  s.item_label_offset_in = length_of(item_offset_spin_, units_, in.item_label_offset_in);
  s.item_label_font_height_in = length_of(item_height_spin_, units_, in.item_label_font_height_in);
  const float edge = length_of(edge_margin_spin_, units_, in.label_edge_margin_in);
  s.label_edge_margin_in = edge > 0 ? edge : 0.0f;
  s.label_color_rgb = label_color_ & 0xFFFFFF;
  // Three cases: no font box gives the default, an unchanged family gives the stored name, and a
  // newly picked family is saved as the box reports it.
  if (!font_combo_) {
    s.label_font_family = default_label_font_family();
  } else if (font_combo_->currentFont().family() == opened_box_family_) {
    // Still the font it opened on: the stored name, not the family the system resolved it to.
    s.label_font_family = opened_family_;
  } else {
    s.label_font_family = trim_ascii_whitespace(font_combo_->currentFont().family().toStdString());
  }
  s.label_bold = checked(bold_box_);
  s.label_italic = checked(italic_box_);
  s.label_underline = checked(underline_box_);
  s.sheet_label_enabled = checked(sheet_label_box_);
  s.sheet_label_placement = placement_of(sheet_placement_combo_);
  s.sheet_label_offset_in = length_of(sheet_offset_spin_, units_, in.sheet_label_offset_in);
  s.sheet_label_font_height_in = length_of(sheet_height_spin_, units_, in.sheet_label_font_height_in);
  s.sheet_label_logo_enabled = checked(logo_box_);
  s.sheet_label_logo_height_in = length_of(logo_height_spin_, units_, in.sheet_label_logo_height_in);
  s.sheet_label_logo_path =
      logo_path_edit_ ? trim_ascii_whitespace(logo_path_edit_->text().toStdString()) : in.sheet_label_logo_path;
  s.sheet_label_counter_enabled = checked(counter_box_);
  return s;
}

bool show_sheet_annotations_dialog(const SheetAnnotationSettings& settings, UiLanguage language,
                                   DisplayUnits units, SheetAnnotationSettings& result) {
  // Widgets cannot be created without a Qt application, so this test has to come before the dialog
  // is constructed.
  if (qtui::qt_application() == nullptr) return false;
  SheetAnnotationsQtDialog dialog(settings, language, units);
  if (run_fixed_size_dialog(dialog) != QDialog::Accepted) return false;
  // Reached only after OK. The dialog holds its own copy of the settings, so `result` may be the
  // same object as `settings`.
  result = dialog.read_sheet_annotations();
  return true;
}

}  // namespace ryn
