#pragma once

// The "Output Settings" dialog: where RIP output goes (printer files on disk, a TCP spooler, or a
// printer driven live through Direct Print), with the options of each target. It edits a copy of
// the request and checks it per target on OK; saving is the caller's.

#include <nlohmann/json_fwd.hpp>

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QString>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/ui_language.h"
#include "core/ui_text_tables.h"
#include "directprint/profile/direct_print_profile.h"
#include "directprint/protocol/tcp_output_endpoint.h"
#include "runtime/core/output_settings_request.h"
#include "ui/dialogs/dialog_builders.h"

class QDialogButtonBox;
class QHBoxLayout;

namespace ryn {

// Lower-cased; "tcp" and "hoson_direct" stay, everything else becomes "file".
std::string normalize_output_target(const std::string& text);

class OutputQtDialog : public QDialog {
 public:
  // Profiles are read from `profile_folder` (when empty, the program's:
  // direct_print::direct_print_profile_folder()).
  OutputQtDialog(const OutputSettingsDialogRequest& request, UiLanguage language,
                 const std::filesystem::path& profile_folder = {});
  ~OutputQtDialog() override;

  void refresh_output_pages();
  void on_output_method_changed(int index);
  void on_direct_profile_changed();
  void fill_direct_endpoint_from_profile();
  const direct_print::DirectPrintProfile* selected_direct_print_profile() const;
  void browse_output_folder();
  void browse_printexp_folder();
  OutputSettingsDialogRequest read_output_settings() const;
  void validate_and_accept_output();
  // Asked last on OK, after the dialog's own checks; a reason it gives keeps the dialog open.
  void set_refusal(OutputSettingsRefusal refusal) { refusal_ = std::move(refusal); }

  nlohmann::json accessibility_probe_json() const;

  bool endpoint_edited() const { return endpoint_edited_; }
  const std::vector<std::string>& profile_errors() const { return profile_errors_; }

  QComboBox* target_combo() const { return target_combo_; }
  QWidget* tcp_group() const { return tcp_group_; }
  QWidget* direct_group() const { return direct_group_; }
  QWidget* file_group() const { return file_group_; }
  QLineEdit* tcp_host_edit() const { return tcp_host_edit_; }
  QSpinBox* tcp_port_spin() const { return tcp_port_spin_; }
  QCheckBox* tcp_auto_send_box() const { return tcp_auto_send_box_; }
  QCheckBox* tcp_delete_box() const { return tcp_delete_box_; }
  QCheckBox* tcp_printexp_box() const { return tcp_printexp_box_; }
  QLineEdit* printexp_edit() const { return printexp_edit_; }
  const GuardedWidgetList& printexp_widgets() const { return printexp_widgets_; }
  QComboBox* profile_combo() const { return profile_combo_; }
  QLineEdit* direct_host_edit() const { return direct_host_edit_; }
  QSpinBox* direct_port_spin() const { return direct_port_spin_; }
  QLineEdit* direct_bind_edit() const { return direct_bind_edit_; }
  QCheckBox* custom_folder_box() const { return custom_folder_box_; }
  QLineEdit* folder_edit() const { return folder_edit_; }
  const GuardedWidgetList& folder_widgets() const { return folder_widgets_; }
  QComboBox* extension_combo() const { return extension_combo_; }
  QLineEdit* custom_extension_edit() const { return custom_extension_edit_; }
  QLabel* status_label() const { return status_label_; }

 private:
  QString text(UiTextId id) const;
  QHBoxLayout* folder_row(QWidget* parent, const QString& caption, const std::string& value,
                          QPointer<QLineEdit>& edit, QPointer<QPushButton>& browse,
                          GuardedWidgetList& list);
  QWidget* build_tcp_panel();
  QWidget* build_direct_panel(const std::filesystem::path& profile_folder);
  QWidget* build_file_panel();
  void connect_output_controls(QDialogButtonBox* buttons);
  // Where a Direct Print profile goes, said when no usable profile is installed.
  QString profile_folder_hint() const;
  void fail(const QString& status, const QString& message);

  UiLanguage language_;
  OutputSettingsDialogRequest request_;
  int previous_target_index_ = -1;
  bool endpoint_edited_ = false;
  bool endpoint_programmatic_ = false;
  std::filesystem::path profile_folder_;
  std::vector<direct_print::DirectPrintProfile> profiles_;
  std::vector<std::string> profile_errors_;
  OutputSettingsRefusal refusal_;

  QPointer<QComboBox> target_combo_;
  QPointer<QWidget> tcp_group_;
  QPointer<QLineEdit> tcp_host_edit_;
  QPointer<QSpinBox> tcp_port_spin_;
  QPointer<QCheckBox> tcp_auto_send_box_;
  QPointer<QCheckBox> tcp_delete_box_;
  QPointer<QCheckBox> tcp_safe_speed_box_;
  QPointer<QCheckBox> tcp_printexp_box_;
  QPointer<QLineEdit> printexp_edit_;
  QPointer<QPushButton> printexp_browse_;
  GuardedWidgetList printexp_widgets_;
  QPointer<QWidget> direct_group_;
  QPointer<QComboBox> profile_combo_;
  QPointer<QLineEdit> direct_host_edit_;
  QPointer<QSpinBox> direct_port_spin_;
  QPointer<QLineEdit> direct_bind_edit_;
  QPointer<QWidget> file_group_;
  QPointer<QCheckBox> custom_folder_box_;
  QPointer<QLineEdit> folder_edit_;
  QPointer<QPushButton> folder_browse_;
  GuardedWidgetList folder_widgets_;
  QPointer<QComboBox> extension_combo_;
  QPointer<QLineEdit> custom_extension_edit_;
  QPointer<QLabel> status_label_;
};

// True on OK with `result` holding the edited values; false on Cancel and without a Qt
// application (`result` untouched). OK is refused while `refusal` (when given) gives a reason.
bool show_output_dialog(const OutputSettingsDialogRequest& request, OutputSettingsDialogRequest& result,
                        UiLanguage language, const OutputSettingsRefusal& refusal = {});

}  // namespace ryn
