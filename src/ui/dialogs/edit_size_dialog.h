#pragma once

// The "Edit file size" dialog: the printable size of one preparation file (width and height
// coupled by its aspect ratio) or of several files at once (a width, a height or, with
// "Max size", the longest side; every file keeps its own aspect ratio). Lengths are shown in the
// operator's display units and returned in inches; an empty field of the several-files mode
// means "not given" and reads 0.

#include <QDialog>
#include <QDoubleSpinBox>
#include <QPointer>

#include "runtime/core/runtime_desktop.h"

class QCheckBox;
class QLabel;

namespace ryn {

// A length editor that may show empty (its special value text is one blank).
class OptionalDimensionSpinBox : public QDoubleSpinBox {
 public:
  explicit OptionalDimensionSpinBox(QWidget* parent) : QDoubleSpinBox(parent) {}
  ~OptionalDimensionSpinBox() override;
};

// True when the editor's cleaned text, trimmed, is empty (a null editor counts as empty).
bool is_dimension_spin_box_empty(const QDoubleSpinBox* editor);
// Its minimum and an empty line edit, without signals.
void clear_dimension_spin_box(QDoubleSpinBox* editor);

class EditSizeQtDialog : public QDialog {
 public:
  explicit EditSizeQtDialog(const gui::runtime::EditSizeDialogRequest& request);
  ~EditSizeQtDialog() override;

  void on_width_entered();
  void on_height_entered();
  void set_longest_side_mode(bool on);
  void follow_width_change(double width);
  void follow_height_change(double height);
  bool edit_size_values_valid() const;
  void accept_edit_size();
  gui::runtime::EditSizeDialogResult read_edit_size_result() const;

 private:
  OptionalDimensionSpinBox* make_dimension_spin_box(float value_in, bool optional);
  bool longest_side_mode() const;

  gui::runtime::EditSizeDialogRequest request_;
  double height_per_width_ = 0;
  double width_per_height_ = 0;
  bool updating_ = false;
  bool width_changed_ = false;
  bool height_changed_ = false;
  QPointer<QLabel> hint_;
  QPointer<QCheckBox> max_size_box_;
  QPointer<QLabel> width_label_;
  QPointer<QLabel> height_label_;
  QPointer<QLabel> size_label_;
  QPointer<OptionalDimensionSpinBox> width_spin_;
  QPointer<OptionalDimensionSpinBox> height_spin_;
  QPointer<OptionalDimensionSpinBox> size_spin_;
};

// Clears `result`; false without a Qt application; otherwise runs the dialog, fills `result` when
// it was accepted and returns true whether or not it was.
bool show_edit_size_dialog(const gui::runtime::EditSizeDialogRequest& request,
                           gui::runtime::EditSizeDialogResult& result);

}  // namespace ryn
