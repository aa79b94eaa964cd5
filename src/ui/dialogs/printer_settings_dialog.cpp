#include "ui/dialogs/printer_settings_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFont>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

#include "core/ui_text.h"
#include "core/ui_text_ids.h"
#include "ui/dialogs/dialog_builders.h"
#include "ui/theme/dialog_helpers.h"
#include "ui/theme/qt_application.h"

namespace ryn {

namespace id = ui_text_id;

namespace {

std::vector<PrintHead> allowed_heads(DeviceBoard board) {
  switch (board) {
    case DeviceBoard::BYHX:
      return {PrintHead::i3200};
    case DeviceBoard::Senyang:
      return {PrintHead::xp600};
    default:
      return {PrintHead::i3200, PrintHead::i1600, PrintHead::xp600};
  }
}

void select_data(QComboBox* combo, const QVariant& value) {
  const int index = combo->findData(value);
  if (index >= 0) combo->setCurrentIndex(index);
}

}  // namespace

QString device_board_label(DeviceBoard board) { return QString::fromLatin1(device_board_name(board)); }

QString print_head_label(PrintHead head) {
  switch (head) {
    case PrintHead::i1600:
      return QStringLiteral("i1600");
    case PrintHead::xp600:
      return QStringLiteral("XP600");
    default:
      return QStringLiteral("i3200");
  }
}

QString output_channel_label(OutputChannel channel) {
  static const char* const kBasic[] = {"C", "M", "Y", "K", "W"};
  const int value = static_cast<int>(channel);
  if (value >= 0 && value <= 4) return QString::fromLatin1(kBasic[value]);
  if (is_extra_output_channel(value)) return QString::fromLatin1(output_channel_display_name(channel));
  return QStringLiteral("Off");
}

std::vector<OutputChannel> output_channel_choices(bool extras) {
  using C = OutputChannel;
  std::vector<OutputChannel> choices = {C::K, C::C, C::M, C::Y, C::W};
  if (extras) {
    for (const C extra : {C::Spot1, C::FL_Orange, C::Spot2, C::FL_Green, C::Spot3, C::FL_Yellow,
                          C::Spot4, C::FL_Red, C::Spot5, C::FL_Cyan, C::Spot6, C::FL_Magenta,
                          C::Spot7, C::Violet, C::FL_Purple}) {
      choices.push_back(extra);
    }
  }
  choices.push_back(C::Off);
  return choices;
}

PrinterSettingsQtDialog::PrinterSettingsQtDialog(const JobSettings& settings, UiLanguage language)
    : language_(language), settings_(settings) {
  settings_.print_mode = map_print_mode_to_device(settings_.device, settings_.print_mode);
  settings_.output_channel_map =
      effective_output_channel_map(settings_.device, settings_.output_channel_map);
  if (uses_extra_output_channels(settings_.device, settings_.output_channel_map)) {
    settings_.extra_output_channels_enabled = true;
  }
  const auto tr = [this](const char* english) { return qtui::inline_text(language_, english); };
  qtui::prepare_fixed_dialog_window(this);
  setWindowTitle(tr("Printer Settings"));
  setModal(true);
  setMinimumWidth(760);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(18, 16, 18, 16);
  layout->setSpacing(14);

  auto* device_row = new QHBoxLayout();
  const auto add_combo = [&](const QString& text, int stretch) {
    auto* label = new QLabel(text, this);
    auto* combo = new QComboBox(this);
    label->setBuddy(combo);
    combo->setAccessibleName(text);
    device_row->addWidget(label);
    device_row->addWidget(combo, stretch);
    return combo;
  };
  board_combo_ = add_combo(tr("Board:"), 0);
  device_row->addSpacing(14);
  head_combo_ = add_combo(tr("Head:"), 0);
  device_row->addSpacing(14);
  mode_combo_ = add_combo(tr("Resolution:"), 1);
  layout->addLayout(device_row);

  auto* frame = new QFrame(this);
  frame->setFrameShape(QFrame::StyledPanel);
  auto* frame_layout = new QVBoxLayout(frame);
  frame_layout->setContentsMargins(14, 14, 14, 14);
  frame_layout->setSpacing(10);
  auto* caption = new QLabel(tr("Channel Configuration"), frame);
  QFont caption_font = caption->font();
  caption_font.setWeight(QFont::Bold);
  caption->setFont(caption_font);
  frame_layout->addWidget(caption);
  extra_box_ = new QCheckBox(tr("Enable extra color channels"), frame);
  frame_layout->addWidget(extra_box_);
  slot_grid_ = new QGridLayout();
  slot_grid_->setHorizontalSpacing(12);
  slot_grid_->setVerticalSpacing(8);
  frame_layout->addLayout(slot_grid_);
  auto* button_row = new QHBoxLayout();
  button_row->setContentsMargins(0, 0, 0, 0);
  button_row->setSpacing(8);
  reset_button_ = new QPushButton(tr("Reset to default"), frame);
  color_map_button_ = new QPushButton(tr("Print color map"), frame);
  button_row->addWidget(reset_button_);
  button_row->addWidget(color_map_button_);
  button_row->addStretch();
  frame_layout->addLayout(button_row);
  layout->addWidget(frame);

  auto* buttons = new QDialogButtonBox(Qt::Horizontal, this);
  buttons->addButton(QDialogButtonBox::Ok)
      ->setText(QString::fromStdString(ui_text(id::CommonOk, language_)));
  buttons->addButton(QDialogButtonBox::Cancel)
      ->setText(QString::fromStdString(ui_text(id::CommonCancel, language_)));
  layout->addWidget(buttons);

  connect(board_combo_, &QComboBox::currentIndexChanged, this, [this] { on_board_changed(); });
  connect(head_combo_, &QComboBox::currentIndexChanged, this, [this] { on_head_changed(); });
  connect(mode_combo_, &QComboBox::currentIndexChanged, this, [this] { on_print_mode_changed(); });
  connect(reset_button_, &QPushButton::clicked, this, [this] { reset_channel_map(); });
  connect(extra_box_, &QCheckBox::toggled, this, [this](bool on) { on_extra_channels_toggled(on); });
  connect(color_map_button_, &QPushButton::clicked, this, [this] {
    print_color_map_requested_ = true;
    finish_accept();
  });
  connect(buttons, &QDialogButtonBox::accepted, this, [this] { finish_accept(); });
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

  updating_ = true;
  populate_board_combo();
  populate_head_combo();
  populate_print_mode_combo();
  rebuild_channel_rows();
  updating_ = false;
}

PrinterSettingsQtDialog::~PrinterSettingsQtDialog() = default;

void PrinterSettingsQtDialog::populate_board_combo() {
  if (!board_combo_) return;
  const bool blocked = board_combo_->blockSignals(true);
  board_combo_->clear();
  for (const DeviceBoard board : {DeviceBoard::Hoson, DeviceBoard::BYHX, DeviceBoard::Senyang}) {
    board_combo_->addItem(device_board_label(board), static_cast<int>(board));
  }
  select_data(board_combo_, static_cast<int>(settings_.device.board));
  board_combo_->blockSignals(blocked);
}

void PrinterSettingsQtDialog::populate_head_combo() {
  const std::vector<PrintHead> heads = allowed_heads(settings_.device.board);
  if (std::find(heads.begin(), heads.end(), settings_.device.head) == heads.end()) {
    settings_.device.head = heads.front();
  }
  if (!head_combo_) return;
  const bool blocked = head_combo_->blockSignals(true);
  head_combo_->clear();
  for (const PrintHead head : heads) head_combo_->addItem(print_head_label(head), static_cast<int>(head));
  select_data(head_combo_, static_cast<int>(settings_.device.head));
  head_combo_->setEnabled(head_combo_->count() > 1);
  head_combo_->blockSignals(blocked);
}

void PrinterSettingsQtDialog::populate_print_mode_combo() {
  settings_.print_mode = map_print_mode_to_device(settings_.device, settings_.print_mode);
  if (!mode_combo_) return;
  const bool blocked = mode_combo_->blockSignals(true);
  mode_combo_->clear();
  for (const PrintMode& mode : print_modes_for_device(settings_.device)) {
    mode_combo_->addItem(QString::fromStdString(mode.display_name), QString::fromStdString(mode.id));
  }
  const int index = mode_combo_->findData(QString::fromStdString(settings_.print_mode.id));
  if (index >= 0) {
    mode_combo_->setCurrentIndex(index);
  } else if (mode_combo_->count() > 0) {
    mode_combo_->setCurrentIndex(0);
  }
  mode_combo_->blockSignals(blocked);
}

std::size_t PrinterSettingsQtDialog::default_output_channel_count() const {
  return default_output_channel_map(settings_.device).size();
}

bool PrinterSettingsQtDialog::device_supports_extra_channels() const {
  return default_output_channel_count() < max_output_channel_count(settings_.device);
}

bool PrinterSettingsQtDialog::extra_channels_requested() const {
  if (!device_supports_extra_channels()) return false;
  if (extra_box_ && !updating_ && extra_box_->isChecked()) return true;
  return settings_.extra_output_channels_enabled ||
         uses_extra_output_channels(settings_.device, settings_.output_channel_map);
}

void PrinterSettingsQtDialog::apply_extra_channel_mode(bool enabled) {
  OutputChannelMap& map = settings_.output_channel_map;
  map = effective_output_channel_map(settings_.device, map);
  if (enabled && device_supports_extra_channels()) {
    settings_.extra_output_channels_enabled = true;
    if (uses_extra_output_channels(settings_.device, map)) {
      map.resize(max_output_channel_count(settings_.device), OutputChannel::Off);
    } else {
      map = full_output_channel_map(settings_.device);
    }
    return;
  }
  settings_.extra_output_channels_enabled = false;
  const OutputChannelMap defaults = default_output_channel_map(settings_.device);
  map.resize(defaults.size(), OutputChannel::Off);
  for (std::size_t i = 0; i < map.size(); ++i) {
    if (is_extra_output_channel(static_cast<int>(map[i]))) map[i] = defaults[i];
  }
}

void PrinterSettingsQtDialog::rebuild_channel_rows() {
  if (slot_grid_) {
    while (QLayoutItem* item = slot_grid_->takeAt(0)) {
      if (QWidget* widget = item->widget()) {
        widget->hide();
        widget->deleteLater();
      }
      delete item->layout();
      delete item;
    }
  }
  slot_combos_.clear();

  const bool extras = extra_channels_requested();
  apply_extra_channel_mode(extras);
  const bool supported = device_supports_extra_channels();
  if (extra_box_) {
    const bool blocked = extra_box_->blockSignals(true);
    extra_box_->setVisible(supported);
    extra_box_->setChecked(supported && extras);
    extra_box_->blockSignals(blocked);
  }
  OutputChannelMap& map = settings_.output_channel_map;
  const std::size_t rows = extras ? std::max(max_output_channel_count(settings_.device), map.size())
                                  : default_output_channel_count();
  if (map.size() < rows) map.resize(rows, OutputChannel::Off);
  if (!slot_grid_) return;

  const std::vector<OutputChannel> choices = output_channel_choices(extras);
  for (std::size_t i = 0; i < rows; ++i) {
    auto* combo = new QComboBox(this);
    combo->setMinimumWidth(150);
    for (const OutputChannel channel : choices) {
      combo->addItem(output_channel_label(channel), static_cast<int>(channel));
    }
    const OutputChannel current = i < map.size() ? map[i] : OutputChannel::Off;
    select_data(combo, static_cast<int>(current));
    const int slot = static_cast<int>(i);
    connect(combo, &QComboBox::currentIndexChanged, this,
            [this, slot, combo] { on_channel_slot_changed(slot, combo); });
    const QString text = qtui::inline_text(language_, "Channel ") + QString::number(slot + 1) + ":";
    auto* label = new QLabel(text, this);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    label->setBuddy(combo);
    combo->setAccessibleName(text);
    const int row = slot % 4;
    const int column = 2 * (slot / 4);
    slot_grid_->addWidget(label, row, column);
    slot_grid_->addWidget(combo, row, column + 1);
    slot_grid_->setColumnStretch(column + 1, 1);
    slot_combos_.emplace_back(combo);
  }
}

void PrinterSettingsQtDialog::reset_device_defaults() {
  settings_.print_mode = default_print_mode(settings_.device);
  settings_.output_channel_map = default_output_channel_map(settings_.device);
  settings_.extra_output_channels_enabled = false;
  if (extra_box_) {
    const bool blocked = extra_box_->blockSignals(true);
    extra_box_->setChecked(false);
    extra_box_->blockSignals(blocked);
  }
  updating_ = true;
  populate_board_combo();
  populate_head_combo();
  populate_print_mode_combo();
  rebuild_channel_rows();
  updating_ = false;
}

void PrinterSettingsQtDialog::on_board_changed() {
  if (updating_ || !board_combo_) return;
  settings_.device.board = static_cast<DeviceBoard>(board_combo_->currentData().toInt());
  if (settings_.device.board == DeviceBoard::BYHX) settings_.device.head = PrintHead::i3200;
  if (settings_.device.board == DeviceBoard::Senyang) settings_.device.head = PrintHead::xp600;
  reset_device_defaults();
}

void PrinterSettingsQtDialog::on_head_changed() {
  if (updating_ || !head_combo_) return;
  settings_.device.head = static_cast<PrintHead>(head_combo_->currentData().toInt());
  reset_device_defaults();
}

void PrinterSettingsQtDialog::on_print_mode_changed() {
  if (updating_ || !mode_combo_) return;
  const PrintMode* mode =
      find_print_mode(settings_.device, mode_combo_->currentData().toString().toStdString());
  if (mode != nullptr) settings_.print_mode = *mode;
}

void PrinterSettingsQtDialog::on_channel_slot_changed(int slot, QComboBox* combo) {
  if (updating_ || combo == nullptr || slot < 0) return;
  OutputChannelMap& map = settings_.output_channel_map;
  if (static_cast<std::size_t>(slot) >= map.size()) return;
  map[static_cast<std::size_t>(slot)] = static_cast<OutputChannel>(combo->currentData().toInt());
}

void PrinterSettingsQtDialog::on_extra_channels_toggled(bool checked) {
  if (updating_) return;
  apply_extra_channel_mode(checked);
  rebuild_channel_rows();
}

void PrinterSettingsQtDialog::reset_channel_map() {
  settings_.output_channel_map = default_output_channel_map(settings_.device);
  settings_.extra_output_channels_enabled = false;
  if (extra_box_) {
    const bool blocked = extra_box_->blockSignals(true);
    extra_box_->setChecked(false);
    extra_box_->blockSignals(blocked);
  }
  rebuild_channel_rows();
}

void PrinterSettingsQtDialog::finish_accept() {
  settings_.print_mode = map_print_mode_to_device(settings_.device, settings_.print_mode);
  apply_extra_channel_mode(extra_channels_requested());
  settings_.output_channel_map =
      effective_output_channel_map(settings_.device, settings_.output_channel_map);
  accept();
}

JobSettings PrinterSettingsQtDialog::result_settings() const {
  JobSettings out = settings_;
  out.print_mode = map_print_mode_to_device(out.device, out.print_mode);
  out.output_channel_map = effective_output_channel_map(out.device, out.output_channel_map);
  if (uses_extra_output_channels(out.device, out.output_channel_map)) {
    out.extra_output_channels_enabled = true;
  }
  return out;
}

bool show_printer_settings_dialog(const JobSettings& settings, UiLanguage language,
                                  gui::runtime::PrinterSettingsDialogResult& result) {
  if (qtui::qt_application() == nullptr) return false;
  PrinterSettingsQtDialog dialog(settings, language);
  if (run_fixed_size_dialog(dialog) != QDialog::Accepted) return false;
  result.settings = dialog.result_settings();
  result.print_color_map = dialog.print_color_map_requested();
  return true;
}

}  // namespace ryn
