/*
 * Builds and runs a modal dialog that edits a printable size and turns the typed display-unit
 * lengths back into inches. With one file, a change of either side recomputes the other from the
 * aspect ratio; with several files, filling one side empties the other, and the "Max size" box
 * swaps both for a single longest-side field. The updating_ flag and blocked signals keep a
 * programmatic change from being taken for the operator's. On OK the values are checked first, and
 * the result is read from the fields after the dialog has closed with acceptance.
 */
#include "ui/dialogs/edit_size_dialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFont>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include <cmath>
#include <utility>
#include <vector>

#include "ui/dialogs/dialog_builders.h"
#include "ui/theme/dialog_helpers.h"
#include "ui/theme/qt_application.h"

namespace ryn {

namespace {

const char* const kOneFileHint =
    "Change one side; the other side follows the original aspect ratio.";
const char* const kSeveralFilesHint =
    "Enter width or height. Every selected file keeps its own aspect ratio.";
const char* const kLongestSideHint =
    "Set the longest side. Every selected file keeps its own aspect ratio.";

// The test is made on the converted length, so zero, a negative number, an infinity or a NaN in
// inches all fail, as does a null editor.
bool positive_inches(const QDoubleSpinBox* editor, DisplayUnits units) {
  if (editor == nullptr) return false;
  const double inches = display_to_inches(editor->value(), units);
  return std::isfinite(inches) && inches > 0;
}

}  // namespace

OptionalDimensionSpinBox::~OptionalDimensionSpinBox() = default;

// The number alone cannot tell "empty" from "zero", because a cleared editor holds its minimum, 0.
// The text decides: cleanText leaves out the unit suffix, and the one-blank special text trims to
// nothing, while a typed "0" still counts as an entry.
bool is_dimension_spin_box_empty(const QDoubleSpinBox* editor) {
  return editor == nullptr || editor->cleanText().trimmed().isEmpty();
}

void clear_dimension_spin_box(QDoubleSpinBox* editor) {
  if (editor == nullptr) return;
  const bool blocked = editor->blockSignals(true);
  // Set the value before clearing the line: setValue rewrites the text, so the other order would
  // leave the minimum's text in the field. The earlier signal state is put back at the end, so a
  // caller that had already blocked the editor keeps it blocked.
  editor->setValue(editor->minimum());
  if (QLineEdit* line = editor->findChild<QLineEdit*>()) line->clear();
  editor->blockSignals(blocked);
}

// An optional editor ignores `value_in` and starts empty with a minimum of 0, the value that
// stands for "not given". A required one starts at `value_in` converted to display units and
// cannot go below one step, which keeps zero out of it.
OptionalDimensionSpinBox* EditSizeQtDialog::make_dimension_spin_box(float value_in, bool optional) {
  const DisplayUnits units = request_.display_units;
  auto* spin = new OptionalDimensionSpinBox(this);
  // The decimals come first because the spin box rounds its range and value to them.
  spin->setDecimals(default_display_decimals(units));
  const double step = display_step_size(units);
  spin->setSingleStep(step);
  spin->setRange(optional ? 0.0 : step, 1000000.0);
  spin->setSuffix(QStringLiteral(" ") + QString::fromLatin1(display_units_symbol(units)));
  spin->setButtonSymbols(QAbstractSpinBox::UpDownArrows);
  spin->setKeyboardTracking(true);
  spin->setFixedWidth(180);
  if (!optional) {
    spin->setValue(inches_to_display(value_in, units));
  } else {
    // The special text appears whenever the value is at the minimum, so a cleared optional field
    // stays blank when the spin box redraws itself.
    spin->setSpecialValueText(QStringLiteral(" "));
    clear_dimension_spin_box(spin);
  }
  return spin;
}

EditSizeQtDialog::EditSizeQtDialog(const gui::runtime::EditSizeDialogRequest& request)
    : request_(request) {
  // Both ratios stay 0 unless both sides are positive, which avoids a division by zero and leaves
  // the sides uncoupled. For 10 by 5 inches they are 0.5 and 2. They have no unit, so they can be
  // applied directly to display values.
  if (request_.width_in > 0 && request_.height_in > 0) {
    height_per_width_ = static_cast<double>(request_.height_in) / request_.width_in;
    width_per_height_ = static_cast<double>(request_.width_in) / request_.height_in;
  }
  const UiLanguage language = request_.language;
  const auto tr = [language](const char* english) { return qtui::inline_text(language, english); };
  const bool several = request_.group;
  qtui::prepare_fixed_dialog_window(this);
  setWindowTitle(tr("Edit file size"));
  setModal(true);
  setMinimumWidth(480);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(18, 16, 18, 16);
  layout->setSpacing(12);
  auto* heading = new QLabel(tr("Printable size override"), this);
  QFont heading_font = heading->font();
  heading_font.setWeight(QFont::Bold);
  heading->setFont(heading_font);
  layout->addWidget(heading);
  if (!request_.title.empty()) {
    auto* file = new QLabel(tr("File:") + " " + QString::fromStdString(request_.title), this);
    file->setTextInteractionFlags(Qt::TextSelectableByMouse);
    file->setWordWrap(false);
    layout->addWidget(file);
  }
  hint_ = new QLabel(tr(several ? kSeveralFilesHint : kOneFileHint), this);
  apply_hint_text_color(hint_);
  layout->addWidget(hint_);
  if (several) {
    max_size_box_ = new QCheckBox(tr("Max size"), this);
    layout->addWidget(max_size_box_);
  }

  auto* form = new QFormLayout();
  form->setHorizontalSpacing(14);
  form->setVerticalSpacing(10);
  form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
  width_spin_ = make_dimension_spin_box(request_.width_in, several);
  height_spin_ = make_dimension_spin_box(request_.height_in, several);
  width_label_ = new QLabel(tr("Width:"), this);
  width_label_->setBuddy(width_spin_);
  height_label_ = new QLabel(tr("Height:"), this);
  height_label_->setBuddy(height_spin_);
  form->addRow(width_label_, width_spin_);
  form->addRow(height_label_, height_spin_);
  if (several) {
    size_spin_ = make_dimension_spin_box(0.0f, true);
    size_label_ = new QLabel(tr("Size:"), this);
    size_label_->setBuddy(size_spin_);
    form->addRow(size_label_, size_spin_);
    size_label_->hide();
    size_spin_->hide();
  }
  layout->addLayout(form);

  // The connections are made after the fields have their first values, so filling them does not
  // count as an edit.
  if (several) {
    connect(width_spin_, &QDoubleSpinBox::valueChanged, this, [this] { on_width_entered(); });
    // textEdited is needed beside valueChanged: typing "0" into a cleared field leaves its value
    // at 0, so valueChanged stays silent although the operator has entered something.
    connect(width_spin_->findChild<QLineEdit*>(), &QLineEdit::textEdited, this,
            [this] { on_width_entered(); });
    connect(height_spin_, &QDoubleSpinBox::valueChanged, this, [this] { on_height_entered(); });
    connect(height_spin_->findChild<QLineEdit*>(), &QLineEdit::textEdited, this,
            [this] { on_height_entered(); });
    connect(max_size_box_, &QCheckBox::toggled, this, [this](bool on) { set_longest_side_mode(on); });
  } else {
    connect(width_spin_, &QDoubleSpinBox::valueChanged, this,
            [this](double value) { follow_width_change(value); });
    connect(height_spin_, &QDoubleSpinBox::valueChanged, this,
            [this](double value) { follow_height_change(value); });
  }

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel,
                                       Qt::Horizontal, this);
  connect(buttons, &QDialogButtonBox::accepted, this, [this] { accept_edit_size(); });
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);
}

EditSizeQtDialog::~EditSizeQtDialog() = default;

bool EditSizeQtDialog::longest_side_mode() const {
  return request_.group && max_size_box_ && max_size_box_->isChecked();
}

// Width and height exclude each other in the several-files mode. Erasing the width leaves the
// height alone, because an empty width returns early.
void EditSizeQtDialog::on_width_entered() {
  if (updating_ || is_dimension_spin_box_empty(width_spin_)) return;
  updating_ = true;
  clear_dimension_spin_box(height_spin_);
  updating_ = false;
}

void EditSizeQtDialog::on_height_entered() {
  if (updating_ || is_dimension_spin_box_empty(height_spin_)) return;
  updating_ = true;
  clear_dimension_spin_box(width_spin_);
  updating_ = false;
}

void EditSizeQtDialog::set_longest_side_mode(bool on) {
  if (!size_spin_) return;
  updating_ = true;
  // The entry is carried over before the two fields are cleared below. A width wins over a height:
  // with a width of 12 the size starts at 12, and with neither it starts empty.
  if (on) {
    const QDoubleSpinBox* source = !is_dimension_spin_box_empty(width_spin_)    ? width_spin_.data()
                                   : !is_dimension_spin_box_empty(height_spin_) ? height_spin_.data()
                                                                                : nullptr;
    if (source != nullptr) {
      const bool blocked = size_spin_->blockSignals(true);
      size_spin_->setValue(source->value());
      size_spin_->blockSignals(blocked);
    } else {
      clear_dimension_spin_box(size_spin_);
    }
  } else {
    // Leaving the mode drops the size; it is not copied back, so width and height both start
    // empty.
    clear_dimension_spin_box(size_spin_);
  }
  clear_dimension_spin_box(width_spin_);
  clear_dimension_spin_box(height_spin_);
  updating_ = false;
  for (QWidget* widget : {static_cast<QWidget*>(width_label_.data()), static_cast<QWidget*>(width_spin_.data()),
                          static_cast<QWidget*>(height_label_.data()),
                          static_cast<QWidget*>(height_spin_.data())}) {
    if (widget != nullptr) widget->setVisible(!on);
  }
  if (size_label_) size_label_->setVisible(on);
  size_spin_->setVisible(on);
  if (hint_) {
    hint_->setText(qtui::inline_text(request_.language, on ? kLongestSideHint : kSeveralFilesHint));
  }
  adjustSize();
}

// The edit is recorded even when no ratio is known, since read_edit_size_result relies on it. With
// a ratio of 0.5, a width of 8 sets the height to 4. Signals are blocked because the height,
// rounded to its decimals, would otherwise recompute the width and alter what is being typed.
void EditSizeQtDialog::follow_width_change(double width) {
  if (updating_) return;
  width_changed_ = true;
  if (height_per_width_ > 0 && height_spin_) {
    updating_ = true;
    const bool blocked = height_spin_->blockSignals(true);
    height_spin_->setValue(width * height_per_width_);
    height_spin_->blockSignals(blocked);
    updating_ = false;
  }
}

void EditSizeQtDialog::follow_height_change(double height) {
  if (updating_) return;
  height_changed_ = true;
  if (width_per_height_ > 0 && width_spin_) {
    updating_ = true;
    const bool blocked = width_spin_->blockSignals(true);
    width_spin_->setValue(height * width_per_height_);
    width_spin_->blockSignals(blocked);
    updating_ = false;
  }
}

// One file needs both sides positive. In the several-files mode an entirely empty form is valid
// and means that no size is given; a width together with a height is refused, and a single entry
// must be positive. The longest side may likewise be empty or positive.
bool EditSizeQtDialog::edit_size_values_valid() const {
  const DisplayUnits units = request_.display_units;
  if (!request_.group) return positive_inches(width_spin_, units) && positive_inches(height_spin_, units);
  if (longest_side_mode()) {
    return is_dimension_spin_box_empty(size_spin_) || positive_inches(size_spin_, units);
  }
  const bool width_empty = is_dimension_spin_box_empty(width_spin_);
  const bool height_empty = is_dimension_spin_box_empty(height_spin_);
  if (width_empty && height_empty) return true;
  if (!width_empty && !height_empty) return false;
  return positive_inches(width_empty ? height_spin_ : width_spin_, units);
}

void EditSizeQtDialog::accept_edit_size() {
  if (edit_size_values_valid()) {
    accept();
    return;
  }
  const char* const chosen = longest_side_mode() ? "Enter a valid positive size value."
                                                 : "Enter valid positive width and height values.";
  // The box takes the focus, and an editor that loses it redraws a value at its minimum as the
  // blank special text: the operator's entry would read as "not given". Keep it as typed.
  std::vector<std::pair<QPointer<QLineEdit>, QString>> typed;
  // Null editors are skipped; size_spin_ exists just in the several-files mode.
  for (QDoubleSpinBox* editor : {static_cast<QDoubleSpinBox*>(width_spin_.data()),
                                 static_cast<QDoubleSpinBox*>(height_spin_.data()),
                                 static_cast<QDoubleSpinBox*>(size_spin_.data())}) {
    if (editor == nullptr) continue;
    if (QLineEdit* line = editor->findChild<QLineEdit*>()) typed.emplace_back(line, line->text());
  }
  qtui::show_message_box(this, windowTitle(),
                         qtui::inline_text(request_.language, chosen),
                         qtui::kMessageKindWarning);
  // The lines are held by QPointer because the message box runs its own event loop, during which a
  // widget could go away. Blocking the line's signals keeps the spin box from reacting to the
  // restored text.
  for (const auto& [line, text_before] : typed) {
    if (line && line->text() != text_before) {
      const bool blocked = line->blockSignals(true);
      line->setText(text_before);
      line->blockSignals(blocked);
    }
  }
}

gui::runtime::EditSizeDialogResult EditSizeQtDialog::read_edit_size_result() const {
  const DisplayUnits units = request_.display_units;
  const auto inches = [units](const QDoubleSpinBox* editor) {
    return editor == nullptr ? 0.0f : static_cast<float>(display_to_inches(editor->value(), units));
  };
  gui::runtime::EditSizeDialogResult result;
  result.accepted = true;
  if (request_.group) {
    if (longest_side_mode()) {
      result.longest_side = true;
      // An empty size leaves the result's default length, while longest_side still tells the
      // caller which mode was chosen.
      if (!is_dimension_spin_box_empty(size_spin_)) result.longest_side_in = inches(size_spin_);
    } else {
      if (!is_dimension_spin_box_empty(width_spin_)) result.width_in = inches(width_spin_);
      if (!is_dimension_spin_box_empty(height_spin_)) result.height_in = inches(height_spin_);
    }
  } else if (width_changed_ || height_changed_) {
    result.width_in = inches(width_spin_);
    result.height_in = inches(height_spin_);
  } else {
    // Without an edit the requested inches go back unchanged. Reading the fields would return
    // values rounded for display: at two decimals, 8.268 would come back as 8.27.
    result.width_in = request_.width_in;
    result.height_in = request_.height_in;
  }
  return result;
}

bool show_edit_size_dialog(const gui::runtime::EditSizeDialogRequest& request,
                           gui::runtime::EditSizeDialogResult& result) {
  result = gui::runtime::EditSizeDialogResult{};
  if (qtui::qt_application() == nullptr) return false;
  EditSizeQtDialog dialog(request);
  if (run_fixed_size_dialog(dialog) == QDialog::Accepted) result = dialog.read_edit_size_result();
  return true;
}

}  // namespace ryn
