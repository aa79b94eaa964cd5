#pragma once

#include <nlohmann/json_fwd.hpp>

// The "Sheet Labels" dialog: the file-name label at each nested item, the job label on each sheet
// (with an optional client logo and sheet counter) and the look both share. Lengths are stored in
// inches and shown in the operator's display units (0 to 10 inches).

#include <QDialog>
#include <QPointer>

#include <string>
#include <vector>

#include "core/display_units.h"
#include "core/ui_language.h"
#include "settings/sheet_annotation.h"

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QGroupBox;
class QHBoxLayout;
class QLineEdit;
class QPushButton;

namespace ryn {

class CompactFontComboBox;

// "Arial".
std::string default_label_font_family();

// A length box over 0..10 in, in `units` (their decimals, step and suffix).
QDoubleSpinBox* make_sheet_length_spin_box(float value_in, DisplayUnits units, QWidget* parent);

class SheetAnnotationsQtDialog : public QDialog {
 public:
  SheetAnnotationsQtDialog(const SheetAnnotationSettings& settings, UiLanguage language,
                           DisplayUnits units);
  ~SheetAnnotationsQtDialog() override;

  SheetAnnotationSettings read_sheet_annotations() const;
  // The accessible names of the labelled controls, as the self-test probe reports them.
  nlohmann::json accessibility_probe_json() const;
  void refresh_label_color_button();
  void choose_label_color();
  void choose_client_logo();

 private:
  QComboBox* make_label_placement_combo(const std::string& current, QWidget* parent) const;
  QHBoxLayout* placement_row(QWidget* group, QComboBox* where, QDoubleSpinBox* offset,
                             QDoubleSpinBox* height) const;
  QGroupBox* build_look_group(const SheetAnnotationSettings& settings);
  QGroupBox* build_item_group(const SheetAnnotationSettings& settings);
  QGroupBox* build_sheet_group(const SheetAnnotationSettings& settings);

  UiLanguage language_;
  DisplayUnits units_;
  SheetAnnotationSettings initial_settings_;
  int label_color_ = 0;
  // The family the font box opened on (as stored) and the family the box then showed.
  std::string opened_family_;
  QString opened_box_family_;

  QPointer<QPushButton> color_button_;
  QPointer<QDoubleSpinBox> edge_margin_spin_;
  QPointer<CompactFontComboBox> font_combo_;
  QPointer<QCheckBox> bold_box_;
  QPointer<QCheckBox> italic_box_;
  QPointer<QCheckBox> underline_box_;
  QPointer<QCheckBox> item_labels_box_;
  QPointer<QComboBox> item_placement_combo_;
  QPointer<QDoubleSpinBox> item_offset_spin_;
  QPointer<QDoubleSpinBox> item_height_spin_;
  QPointer<QCheckBox> sheet_label_box_;
  QPointer<QComboBox> sheet_placement_combo_;
  QPointer<QDoubleSpinBox> sheet_offset_spin_;
  QPointer<QDoubleSpinBox> sheet_height_spin_;
  QPointer<QCheckBox> logo_box_;
  QPointer<QDoubleSpinBox> logo_height_spin_;
  QPointer<QLineEdit> logo_path_edit_;
  QPointer<QPushButton> logo_browse_button_;
  QPointer<QCheckBox> counter_box_;
};

// True on OK with `result` written; false on Cancel and without a Qt application (`result` then
// stays as it was).
bool show_sheet_annotations_dialog(const SheetAnnotationSettings& settings, UiLanguage language,
                                   DisplayUnits units, SheetAnnotationSettings& result);

}  // namespace ryn
