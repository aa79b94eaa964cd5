#include "ui/dialogs/job_settings_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

#include "core/ui_text.h"
#include "core/ui_text_ids.h"
#include "settings/effective_job_settings.h"
#include "ui/dialogs/printer_settings_dialog.h"
#include "ui/theme/dialog_helpers.h"
#include "ui/theme/qt_application.h"

namespace ryn {

namespace id = ui_text_id;

namespace {

QDoubleSpinBox* make_arrow_double_spin_box(QWidget* parent, double min, double max, double value) {
  auto* spin = new QDoubleSpinBox(parent);
  spin->setRange(min, max);
  spin->setDecimals(3);
  spin->setValue(std::clamp(value, min, max));
  spin->setButtonSymbols(QAbstractSpinBox::UpDownArrows);
  return spin;
}

QWidget* make_margin_field(QWidget* dialog, QDoubleSpinBox* spin, const QString& caption,
                           bool caption_above) {
  auto* field = new QWidget(dialog);
  auto* layout = new QVBoxLayout(field);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(1);
  auto* label = new QLabel(caption, field);
  label->setBuddy(spin);
  spin->setAccessibleName(caption);
  label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  QFont font = label->font();
  if (font.pointSizeF() > 0) font.setPointSizeF(std::max(7.0, font.pointSizeF() - 2));
  label->setFont(font);
  if (caption_above) layout->addWidget(label);
  layout->addWidget(spin);
  if (!caption_above) layout->addWidget(label);
  return field;
}

}  // namespace

JobSettingsQtDialog::JobSettingsQtDialog(const gui::runtime::JobSettingsDialogRequest& request)
    : request_(request),
      language_(request.language),
      edited_settings_(normalize_job_settings_for_device(request.settings, request.current_override)) {
  custom_enabled_ = target() == JobSettingsDialogTarget::Default || request_.current_override.has_value();
  const auto tr = [this](const char* english) { return qtui::inline_text(language_, english); };
  qtui::prepare_fixed_dialog_window(this);
  switch (target()) {
    case JobSettingsDialogTarget::File:
      setWindowTitle(tr("File Job Settings Override"));
      break;
    case JobSettingsDialogTarget::Nest:
      setWindowTitle(tr("Nest Job Settings Override"));
      break;
    default:
      setWindowTitle(tr("Default Job Settings"));
  }
  setObjectName(QStringLiteral("JobSettingsDialog"));
  setModal(true);
  resize(920, 520);
  setMinimumSize(900, 500);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(28, 24, 28, 24);
  layout->setSpacing(14);

  if (target() != JobSettingsDialogTarget::Default) {
    auto* row = new QHBoxLayout();
    row->setSpacing(10);
    custom_box_ = new QCheckBox(tr("Use custom settings"), this);
    custom_box_->setChecked(custom_enabled_);
    header_label_ = new QLabel(override_header_text(), this);
    header_label_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    row->addWidget(custom_box_);
    row->addWidget(header_label_, 1);
    layout->addLayout(row);
  }

  auto* summary = new QHBoxLayout();
  summary->setSpacing(8);
  board_label_ = new QLabel(this);
  head_label_ = new QLabel(this);
  resolution_label_ = new QLabel(this);
  channels_label_ = new QLabel(this);
  printer_button_ = new QPushButton(tr("Printer Settings..."), this);
  printer_button_->setMinimumWidth(170);
  summary->addWidget(board_label_);
  summary->addWidget(head_label_);
  summary->addWidget(resolution_label_);
  summary->addWidget(channels_label_, 1);
  summary->addWidget(printer_button_);
  layout->addLayout(summary);

  QGroupBox* icc_group = build_icc_group();
  QGroupBox* layout_group = build_layout_group();
  auto* groups = new QHBoxLayout();
  groups->setSpacing(18);
  groups->addWidget(icc_group, 1);
  groups->addWidget(layout_group, 1);
  layout->addLayout(groups);
  QGroupBox* white_group = build_white_group();
  layout->addWidget(white_group);

  auto* buttons = new QDialogButtonBox(Qt::Horizontal, this);
  buttons->addButton(QDialogButtonBox::Ok)
      ->setText(QString::fromStdString(ui_text(id::CommonOk, language_)));
  buttons->addButton(QDialogButtonBox::Cancel)
      ->setText(QString::fromStdString(ui_text(id::CommonCancel, language_)));
  layout->addWidget(buttons);

  for (QWidget* widget : {static_cast<QWidget*>(board_label_), static_cast<QWidget*>(head_label_),
                          static_cast<QWidget*>(resolution_label_), static_cast<QWidget*>(channels_label_),
                          static_cast<QWidget*>(printer_button_), static_cast<QWidget*>(icc_group),
                          static_cast<QWidget*>(layout_group), static_cast<QWidget*>(white_group)}) {
    custom_widgets_.append(widget);
  }

  if (custom_box_) {
    connect(custom_box_, &QCheckBox::toggled, this, [this](bool on) {
      custom_enabled_ = on;
      apply_custom_enabled();
    });
  }
  connect(printer_button_, &QPushButton::clicked, this, [this] { open_printer_settings(); });
  connect(buttons, &QDialogButtonBox::accepted, this, [this] { accept_if_valid(); });
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

  update_summary();
  if (target() != JobSettingsDialogTarget::Default) {
    set_widgets_disabled(custom_widgets_, !custom_enabled_);
    if (custom_enabled_) {
      set_widgets_disabled(icc_widgets_, !(icc_enable_box_ && icc_enable_box_->isChecked()));
      update_white_enabled();
    }
  }
}

JobSettingsQtDialog::~JobSettingsQtDialog() = default;

JobSettingsDialogTarget JobSettingsQtDialog::target() const {
  switch (request_.target_kind) {
    case 1:
      return JobSettingsDialogTarget::File;
    case 2:
      return JobSettingsDialogTarget::Nest;
    default:
      return JobSettingsDialogTarget::Default;
  }
}

QString JobSettingsQtDialog::override_header_text() const {
  const QString prefix = target() == JobSettingsDialogTarget::Nest
                             ? qtui::inline_text(language_, "Editing nest override:")
                             : qtui::inline_text(language_, "Editing file override:");
  return prefix + " " + QString::fromStdString(request_.target_title);
}

void JobSettingsQtDialog::apply_custom_enabled() {
  if (target() == JobSettingsDialogTarget::Default) return;
  set_widgets_disabled(custom_widgets_, !custom_enabled_);
  if (!custom_enabled_) return;
  set_widgets_disabled(icc_widgets_, !(icc_enable_box_ && icc_enable_box_->isChecked()));
  update_white_enabled();
}

void JobSettingsQtDialog::update_summary() {
  const JobSettings& s = edited_settings_;
  if (board_label_) {
    board_label_->setText(qtui::inline_text(language_, "Board: ") +
                          device_board_label(s.device.board));
  }
  if (head_label_) {
    head_label_->setText(qtui::inline_text(language_, "Head: ") + print_head_label(s.device.head));
  }
  if (resolution_label_) {
    resolution_label_->setText(qtui::inline_text(language_, "Resolution: ") +
                               QString::fromStdString(s.print_mode.display_name));
  }
  if (channels_label_) {
    QStringList names;
    for (const OutputChannel channel : s.output_channel_map) names << output_channel_label(channel);
    channels_label_->setText(qtui::inline_text(language_, "Channels: ") + names.join(" / "));
  }
}

void JobSettingsQtDialog::open_printer_settings() {
  gui::runtime::PrinterSettingsDialogResult result;
  if (!show_printer_settings_dialog(edited_settings_, language_, result)) return;
  edited_settings_.device = result.settings.device;
  edited_settings_.print_mode = result.settings.print_mode;
  edited_settings_.output_channel_map = result.settings.output_channel_map;
  edited_settings_.extra_output_channels_enabled = result.settings.extra_output_channels_enabled;
  update_summary();
  update_map_button();
}

void JobSettingsQtDialog::warn(const QString& text, int kind) {
  qtui::show_message_box(this, windowTitle(), text, kind);
}

QDoubleSpinBox* JobSettingsQtDialog::make_length_spin_box(float length_in) {
  const DisplayUnits units = request_.display_units;
  const double shown = inches_to_display(length_in, units);
  QDoubleSpinBox* spin = make_arrow_double_spin_box(this, 0, 100000, shown);
  // The builder's three decimals would cut metres (four decimals) short: set the value again
  // once the unit's decimals are in place.
  spin->setDecimals(default_display_decimals(units));
  spin->setValue(std::clamp(shown, 0.0, 100000.0));
  spin->setSingleStep(display_step_size(units));
  spin->setSuffix(QStringLiteral(" ") + QString::fromLatin1(display_units_symbol(units)));
  return spin;
}

QGroupBox* JobSettingsQtDialog::build_layout_group() {
  const auto tr = [this](const char* english) { return qtui::inline_text(language_, english); };
  const JobSettings& s = edited_settings_;
  auto* group = new QGroupBox(tr("Layout && Margins"), this);
  auto* grid = new QGridLayout(group);
  grid->setHorizontalSpacing(16);
  grid->setVerticalSpacing(10);
  grid->setColumnStretch(0, 1);
  grid->setColumnStretch(1, 1);

  gap_spin_ = make_length_spin_box(s.nesting_gap_in);
  width_spin_ = make_length_spin_box(s.sheet_width_in);
  length_spin_ = make_length_spin_box(s.max_length_in);
  margin_left_spin_ = make_length_spin_box(s.sheet_margin_left_in);
  margin_right_spin_ = make_length_spin_box(s.sheet_margin_right_in);
  margin_top_spin_ = make_length_spin_box(s.sheet_margin_top_in);
  margin_bottom_spin_ = make_length_spin_box(s.sheet_margin_bottom_in);
  align_combo_ = new QComboBox(group);
  align_combo_->addItem(tr("Left"), 0);
  align_combo_->addItem(tr("Center"), 1);
  align_combo_->addItem(tr("Right"), 2);
  select_combo_item_by_data(align_combo_, static_cast<int>(s.sheet_placement_mode));
  for (QDoubleSpinBox* spin : {gap_spin_.data(), width_spin_.data(), length_spin_.data()}) {
    spin->setMinimumWidth(104);
    spin->setMaximumWidth(122);
  }
  for (QDoubleSpinBox* spin : {margin_left_spin_.data(), margin_right_spin_.data(),
                               margin_top_spin_.data(), margin_bottom_spin_.data()}) {
    spin->setFixedWidth(72);
  }
  align_combo_->setMinimumWidth(96);
  align_combo_->setMaximumWidth(112);

  auto* form = new QFormLayout();
  form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
  form->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);
  form->setHorizontalSpacing(12);
  form->setVerticalSpacing(10);
  const auto add = [&](const QString& text, QWidget* field) {
    auto* label = new QLabel(text, group);
    label->setBuddy(field);
    field->setAccessibleName(text);
    form->addRow(label, field);
  };
  add(tr("Nest gap:"), gap_spin_);
  add(tr("Sheet width:"), width_spin_);
  add(tr("Max length:"), length_spin_);
  add(tr("Align:"), align_combo_);
  grid->addLayout(form, 0, 0, Qt::AlignTop);

  auto* diagram = new QGridLayout();
  diagram->setHorizontalSpacing(6);
  diagram->setVerticalSpacing(4);
  diagram->addWidget(make_margin_field(this, margin_top_spin_, tr("Top margin"), true), 0, 1,
                     Qt::AlignHCenter);
  diagram->addWidget(make_margin_field(this, margin_left_spin_, tr("Left margin"), true), 1, 0,
                     Qt::AlignRight);
  auto* sheet = new QFrame(group);
  sheet->setFrameShape(QFrame::StyledPanel);
  sheet->setFixedSize(56, 84);
  sheet->setAutoFillBackground(true);
  QPalette palette = sheet->palette();
  palette.setColor(QPalette::Window, QColor::fromRgb(0x20262B));
  sheet->setPalette(palette);
  diagram->addWidget(sheet, 1, 1);
  diagram->addWidget(make_margin_field(this, margin_right_spin_, tr("Right margin"), true), 1, 2,
                     Qt::AlignLeft);
  diagram->addWidget(make_margin_field(this, margin_bottom_spin_, tr("Bottom margin"), false), 2, 1,
                     Qt::AlignHCenter);
  grid->addLayout(diagram, 0, 1, Qt::AlignTop | Qt::AlignHCenter);
  return group;
}

void JobSettingsQtDialog::read_layout(JobSettings& s) const {
  const DisplayUnits units = request_.display_units;
  const auto inches = [units](const QPointer<QDoubleSpinBox>& spin) {
    return spin ? static_cast<float>(display_to_inches(spin->value(), units)) : 0.0f;
  };
  s.nesting_gap_in = inches(gap_spin_);
  s.sheet_width_in = inches(width_spin_);
  s.max_length_in = inches(length_spin_);
  s.sheet_margin_left_in = inches(margin_left_spin_);
  s.sheet_margin_right_in = inches(margin_right_spin_);
  s.sheet_margin_top_in = inches(margin_top_spin_);
  s.sheet_margin_bottom_in = inches(margin_bottom_spin_);
  s.sheet_placement_mode = align_combo_ ? static_cast<SheetPlacementMode>(align_combo_->currentData().toInt())
                                        : SheetPlacementMode::AlignCenter;
}

void JobSettingsQtDialog::accept_if_valid() {
  JobSettings working = edited_settings_;
  working.icc = read_icc_settings();
  if (!check_extra_channel_map(working.icc)) return;
  read_layout(working);
  if (working.sheet_width_in <= 0 || working.max_length_in <= 0) {
    warn(qtui::inline_text(language_, "Sheet size must be positive."), qtui::kMessageKindWarning);
    return;
  }
  if (working.sheet_margin_left_in + working.sheet_margin_right_in >= working.sheet_width_in) {
    warn(qtui::inline_text(language_, "Left + right margins must be less than sheet width."),
         qtui::kMessageKindWarning);
    return;
  }
  read_white(working);
  edited_settings_ = normalize_job_settings_for_device(working);
  accept();
}

bool show_job_settings_dialog(const gui::runtime::JobSettingsDialogRequest& request,
                              gui::runtime::JobSettingsDialogResult& result) {
  if (qtui::qt_application() == nullptr) return false;
  JobSettingsQtDialog dialog(request);
  if (run_fixed_size_dialog(dialog) != QDialog::Accepted) return false;
  result.settings = dialog.edited_settings();
  result.override_enabled = dialog.custom_enabled();
  result.override_value = JobSettingsOverride{};
  if (dialog.target() == JobSettingsDialogTarget::Default) {
    result.has_override = true;
    result.override_enabled = true;
  } else if (!dialog.custom_enabled()) {
    result.has_override = false;
  } else {
    JobSettingsOverride override_value = diff_job_settings(request.settings, dialog.edited_settings());
    result.has_override = job_settings_override_has_any_field(override_value);
    if (result.has_override) result.override_value = std::move(override_value);
  }
  return true;
}

}  // namespace ryn
