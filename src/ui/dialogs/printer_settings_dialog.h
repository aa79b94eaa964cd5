#pragma once

#include <nlohmann/json_fwd.hpp>

// The "Printer Settings" dialog: controller board, print head, print mode ("Resolution") and the
// ink channel of each output slot of the printer file, with the device's extra colour channels
// when it has them. It edits a working copy of the job settings; only board, head, print mode,
// channel map and the extra-channel flag change.

#include <QDialog>
#include <QPointer>
#include <QString>

#include <vector>

#include "core/ui_language.h"
#include "runtime/core/runtime_desktop.h"
#include "settings/job_settings.h"
#include "settings/output_channel.h"

class QCheckBox;
class QComboBox;
class QGridLayout;
class QPushButton;

namespace ryn {

QString device_board_label(DeviceBoard board);
// "i3200", "i1600", "XP600".
QString print_head_label(PrintHead head);
// "C", "M", "Y", "K", "W", the display names of the extra channels, "Off".
QString output_channel_label(OutputChannel channel);
// K, C, M, Y, W, with `extras` the fifteen extra channels, then Off.
std::vector<OutputChannel> output_channel_choices(bool extras);

class PrinterSettingsQtDialog : public QDialog {
 public:
  PrinterSettingsQtDialog(const JobSettings& settings, UiLanguage language);
  ~PrinterSettingsQtDialog() override;

  // The working settings as the show function hands them back.
  JobSettings result_settings() const;
  // The accessible names of the labelled controls, as the self-test probe reports them.
  nlohmann::json accessibility_probe_json() const;
  bool print_color_map_requested() const { return print_color_map_requested_; }
  // The combo of each channel slot, in slot order.
  const std::vector<QPointer<QComboBox>>& slot_combos() const { return slot_combos_; }

  void on_board_changed();
  void on_head_changed();
  void on_print_mode_changed();
  void on_channel_slot_changed(int slot, QComboBox* combo);
  void on_extra_channels_toggled(bool checked);
  void reset_channel_map();
  void finish_accept();

 private:
  void populate_board_combo();
  void populate_head_combo();
  void populate_print_mode_combo();
  void rebuild_channel_rows();
  bool device_supports_extra_channels() const;
  bool extra_channels_requested() const;
  void apply_extra_channel_mode(bool enabled);
  std::size_t default_output_channel_count() const;
  void reset_device_defaults();

  UiLanguage language_;
  JobSettings settings_;
  bool updating_ = false;
  bool print_color_map_requested_ = false;
  QPointer<QComboBox> board_combo_;
  QPointer<QComboBox> head_combo_;
  QPointer<QComboBox> mode_combo_;
  QPointer<QCheckBox> extra_box_;
  QPointer<QGridLayout> slot_grid_;
  QPointer<QPushButton> reset_button_;
  QPointer<QPushButton> color_map_button_;
  std::vector<QPointer<QComboBox>> slot_combos_;
};

// True on OK or "Print color map" with `result` written; false on Cancel and without a Qt
// application (`result` untouched).
bool show_printer_settings_dialog(const JobSettings& settings, UiLanguage language,
                                  gui::runtime::PrinterSettingsDialogResult& result);

}  // namespace ryn
