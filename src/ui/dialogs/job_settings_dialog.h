#pragma once

#include <nlohmann/json_fwd.hpp>

// The job settings dialog: the default job settings, or the override of one file or nest row.
// Beside a summary of the printer (with a button into the Printer Settings dialog) it holds three
// groups: ICC (with the map of the output profile's extra channels onto the printer's extra
// inks), layout and margins, and the white underbase. OK reads the groups back, checks the sheet
// size and the side margins, and normalises the result for the device.

#include <QDialog>
#include <QPointer>
#include <QString>

#include <string>
#include <vector>

#include "color/icc_converter.h"
#include "runtime/core/runtime_desktop.h"
#include "settings/icc_settings.h"
#include "settings/job_settings.h"
#include "ui/dialogs/dialog_builders.h"

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QFormLayout;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace ryn {

enum class JobSettingsDialogTarget : std::int32_t { Default = 0, File = 1, Nest = 2 };

// A printer channel that can take a profile's extra channel, with its 1-based output slot.
struct ExtraChannelSlot {
  OutputChannel channel = OutputChannel::Off;
  int slot = 0;
};

// The extra channels of a printer map, each once, at its first slot.
std::vector<ExtraChannelSlot> device_extra_channel_slots(const OutputChannelMap& map);
// "Orange (channel 6)".
QString extra_channel_choice_label(const ExtraChannelSlot& slot, UiLanguage language);

// Maps the output profile's channels 5 to 8 onto the printer's extra channels.
class ProfileExtraChannelMapQtDialog : public QDialog {
 public:
  ProfileExtraChannelMapQtDialog(UiLanguage language, const ProfileChannelInfo& info,
                                 const OutputChannelMap& printer_map,
                                 const std::vector<std::string>& current_map, QWidget* parent);
  ~ProfileExtraChannelMapQtDialog() override;
  // One token per row.
  std::vector<std::string> selected_map() const;
  const std::vector<QPointer<QComboBox>>& combos() const { return combos_; }

 private:
  UiLanguage language_;
  std::vector<ExtraChannelSlot> extra_channel_slots_;
  std::vector<QPointer<QComboBox>> combos_;
};

class JobSettingsQtDialog : public QDialog {
 public:
  explicit JobSettingsQtDialog(const gui::runtime::JobSettingsDialogRequest& request);
  ~JobSettingsQtDialog() override;

  const JobSettings& edited_settings() const { return edited_settings_; }
  bool custom_enabled() const { return custom_enabled_; }
  JobSettingsDialogTarget target() const;
  // The accessible names of the labelled controls, as the self-test probe reports them.
  nlohmann::json accessibility_probe_json() const;

  void accept_if_valid();
  void apply_custom_enabled();
  void update_summary();
  QString override_header_text() const;
  void open_printer_settings();

  // ICC group.
  IccSettings read_icc_settings() const;
  void update_map_button();
  bool extra_channel_mapping_available(const IccSettings& icc) const;
  bool run_extra_channel_map(IccSettings& icc, bool interactive);
  bool check_extra_channel_map(IccSettings& icc);
  void map_extra_channels();
  QString color_coverage_text() const;
  float channel_coverage_pct() const;
  void update_color_coverage_label();

  // White group.
  void update_white_enabled();
  void update_choke_enabled();
  void update_lightness_threshold_enabled();
  void update_linear_light_enabled();

 private:
  QGroupBox* build_icc_group();
  QGroupBox* build_layout_group();
  QGroupBox* build_white_group();
  QLineEdit* add_icc_path_row(QFormLayout* form, QWidget* group, const QString& label,
                              const std::string& path, GuardedWidgetList& list);
  QDoubleSpinBox* make_length_spin_box(float length_in);
  bool white_generation_allows_choke() const;
  bool choke_mode_is_adaptive_family() const;
  void read_layout(JobSettings& s) const;
  void read_white(JobSettings& s) const;
  void warn(const QString& text, int kind);

  gui::runtime::JobSettingsDialogRequest request_;
  UiLanguage language_;
  JobSettings edited_settings_;
  bool custom_enabled_ = true;

  QPointer<QLabel> board_label_;
  QPointer<QLabel> head_label_;
  QPointer<QLabel> resolution_label_;
  QPointer<QLabel> channels_label_;
  QPointer<QPushButton> printer_button_;
  QPointer<QCheckBox> custom_box_;
  QPointer<QLabel> header_label_;

  QPointer<QCheckBox> icc_enable_box_;
  QPointer<QLineEdit> input_rgb_edit_;
  QPointer<QLineEdit> input_cmyk_edit_;
  QPointer<QLineEdit> output_profile_edit_;
  QPointer<QPushButton> map_button_;
  QPointer<QComboBox> intent_combo_;
  QPointer<QCheckBox> bpc_box_;

  QPointer<QDoubleSpinBox> gap_spin_;
  QPointer<QDoubleSpinBox> width_spin_;
  QPointer<QDoubleSpinBox> length_spin_;
  QPointer<QDoubleSpinBox> margin_left_spin_;
  QPointer<QDoubleSpinBox> margin_right_spin_;
  QPointer<QDoubleSpinBox> margin_top_spin_;
  QPointer<QDoubleSpinBox> margin_bottom_spin_;
  QPointer<QComboBox> align_combo_;

  QPointer<QCheckBox> choke_box_;
  QPointer<QComboBox> choke_mode_combo_;
  QPointer<QSpinBox> choke_level_spin_;
  QPointer<QSpinBox> min_width_spin_;
  QPointer<QCheckBox> protect_light_box_;
  QPointer<QDoubleSpinBox> lightness_spin_;
  QPointer<QCheckBox> ink_limit_box_;
  QPointer<QDoubleSpinBox> ink_budget_spin_;
  QPointer<QDoubleSpinBox> max_white_spin_;
  QPointer<QDoubleSpinBox> min_white_spin_;
  QPointer<QLabel> coverage_label_;
  QPointer<QComboBox> white_mode_combo_;
  QPointer<QComboBox> color_resampling_combo_;
  QPointer<QComboBox> white_resampling_combo_;
  QPointer<QCheckBox> linear_light_box_;

  GuardedWidgetList icc_widgets_;
  GuardedWidgetList choke_widgets_;
  GuardedWidgetList adaptive_widgets_;
  GuardedWidgetList lightness_widgets_;
  GuardedWidgetList ink_limit_widgets_;
  GuardedWidgetList custom_widgets_;
};

// True on OK with `result` written; false on Cancel and without a Qt application.
bool show_job_settings_dialog(const gui::runtime::JobSettingsDialogRequest& request,
                              gui::runtime::JobSettingsDialogResult& result);

}  // namespace ryn
