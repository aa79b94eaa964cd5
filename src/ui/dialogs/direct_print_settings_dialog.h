#pragma once

// The "Direct Print Settings" dialog: the user settings the selected Direct Print profile
// declares, built from the profile's declarations (one box per group, one row per visible
// setting), checked against the profile on OK; and its "Live Calibration" group, whose Step and
// BiDir buttons act on the running print at once through the runtime's callbacks. The dialog
// never reads or writes a file and never talks to the printer.

#include <QDialog>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QString>
#include <QTimer>

#include <map>
#include <string>

#include "core/ui_language.h"
#include "directprint/profile/direct_print_profile.h"
#include "runtime/core/direct_print_dialog_records.h"

namespace ryn {

namespace direct_print {
struct DirectPrintSettingValues;
}

// The Russian label when the language is Russian and the profile gives one, else the label.
QString setting_label_text(const direct_print::DirectPrintSetting& setting, UiLanguage language);
QString setting_choice_label_text(const direct_print::DirectPrintSettingChoice& choice, UiLanguage language);
// The title of a settings group; a key the program does not know is its own title.
QString setting_group_title(const std::string& group, UiLanguage language);

class DirectPrintSettingsQtDialog : public QDialog {
 public:
  // `profile` must outlive the dialog; `callbacks` is copied (null: none).
  DirectPrintSettingsQtDialog(const direct_print::DirectPrintProfile& profile,
                              const std::map<std::string, std::string>& option_values,
                              bool printer_configuration_loaded, UiLanguage language,
                              const DirectPrintLiveCalibrationCallbacks* callbacks = nullptr);
  ~DirectPrintSettingsQtDialog() override;

  void build_setting_groups(const direct_print::DirectPrintSettingValues& resolved);
  QWidget* make_setting_widget(const direct_print::DirectPrintSetting& setting,
                               const direct_print::DirectPrintSettingValues& resolved, QGroupBox* parent);
  void refresh_setting_visibility();
  std::map<std::string, std::string> read_setting_values() const;
  void accept_direct_print_settings();

  void build_live_calibration_group();
  void refresh_live_calibration();

  const std::string& startup_error() const { return startup_error_; }
  int group_count() const { return group_count_; }
  QGridLayout* grid() const { return grid_; }
  QLabel* note_label() const { return note_label_; }
  QLabel* error_label() const { return error_label_; }
  QDialogButtonBox* button_box() const { return button_box_; }
  QWidget* setting_widget(const std::string& id) const;
  QLabel* setting_label(const std::string& id) const;

  QPushButton* step_decrease_button() const { return step_decrease_button_; }
  QPushButton* step_increase_button() const { return step_increase_button_; }
  QPushButton* bidir_decrease_button() const { return bidir_decrease_button_; }
  QPushButton* bidir_increase_button() const { return bidir_increase_button_; }
  QLabel* step_value_label() const { return step_value_label_; }
  QLabel* bidir_value_label() const { return bidir_value_label_; }
  QTimer* live_refresh_timer() const { return live_refresh_timer_; }

 private:
  void show_error(const std::string& text);

  const direct_print::DirectPrintProfile* profile_;
  bool printer_configuration_loaded_;
  UiLanguage language_;
  DirectPrintLiveCalibrationCallbacks callbacks_;

  QPointer<QGridLayout> grid_;
  int group_count_ = 0;
  QPointer<QLabel> note_label_;
  QPointer<QLabel> error_label_;
  QPointer<QDialogButtonBox> button_box_;
  std::map<std::string, std::string> initial_values_;
  std::map<std::string, QPointer<QWidget>> setting_widgets_;
  std::map<std::string, QPointer<QLabel>> setting_labels_;
  std::string startup_error_;

  QPointer<QPushButton> step_decrease_button_;
  QPointer<QLabel> step_value_label_;
  QPointer<QPushButton> step_increase_button_;
  QPointer<QPushButton> bidir_decrease_button_;
  QPointer<QLabel> bidir_value_label_;
  QPointer<QPushButton> bidir_increase_button_;
  QPointer<QTimer> live_refresh_timer_;
};

// True on OK with `result` replaced by the edited option texts; false on Cancel and without a Qt
// application (`result` untouched).
bool show_direct_print_settings_dialog(const direct_print::DirectPrintProfile& profile,
                                       const std::map<std::string, std::string>& option_values,
                                       bool printer_configuration_loaded, UiLanguage language,
                                       std::map<std::string, std::string>& result,
                                       const DirectPrintLiveCalibrationCallbacks* callbacks);

}  // namespace ryn
