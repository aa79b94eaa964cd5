#pragma once

// The "Hot Folder Settings" dialog (on or off, the watched folder, what becomes of incoming
// files, archives and folders and of a source after a successful RIP, the hidden scan timing and
// limits) and the "Hot Folder Maintenance / Diagnostics" dialog it can open (the service's live
// diagnostics and event history, the operator's operations on the service, redacted copies and
// exports, the advanced scan limits). Both work through the hot-folder session's operations
// table, which they borrow. GUI thread only.

#include <QCheckBox>
#include <QDialog>
#include <QGroupBox>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QString>

#include <cstdint>
#include <functional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "core/ui_language.h"
#include "hotfolder/hot_folder_dialog_ops.h"
#include "hotfolder/hot_folder_settings.h"
#include "ui/dialogs/dialog_builders.h"

class QComboBox;
class QGridLayout;
class QLabel;
class QPlainTextEdit;

namespace ryn {

class HotFolderQtDialog : public QDialog {
 public:
  HotFolderQtDialog(const HotFolderSettings& settings, UiLanguage language,
                    const HotFolderDialogOps* ops);
  ~HotFolderQtDialog() override;

  // Puts a record into the widgets (spin values clamped into their ranges), then the enable rule.
  void load_settings(const HotFolderSettings& settings);
  // The dialog's copy overwritten from the widgets.
  HotFolderSettings settings() const;
  // The dependent widgets are enabled exactly while "Enable Hot Folder" is checked.
  void update_enabled_state();
  // Runs the maintenance dialog on the current values; its OK result is taken over.
  void open_maintenance_dialog();
  void browse_folder();
  void accept_settings();
  // The accessible names of the folder field and its Browse button, as the self-test probe
  // reports them.
  nlohmann::json accessibility_probe_json() const;

  const GuardedWidgetList& dependent_widgets() const { return dependent_widgets_; }
  QCheckBox* enable_box() const { return enable_box_; }
  QLineEdit* folder_edit() const { return folder_edit_; }
  QPushButton* browse_button() const { return browse_button_; }
  QCheckBox* pdf_auto_nest_box() const { return pdf_auto_nest_box_; }
  QGroupBox* timing_group() const { return timing_group_; }
  QPushButton* maintenance_button() const { return maintenance_button_; }

  friend void add_grid_field_row(HotFolderQtDialog& dialog, QGridLayout* grid, int row,
                                 const char* english, QWidget* field);

 private:
  UiLanguage language_;
  const HotFolderDialogOps* ops_;
  HotFolderSettings settings_;
  QPointer<QCheckBox> enable_box_;
  QPointer<QLineEdit> folder_edit_;
  QPointer<QPushButton> browse_button_;
  QPointer<QComboBox> incoming_combo_;
  QPointer<QComboBox> archive_combo_;
  QPointer<QComboBox> folder_combo_;
  QPointer<QCheckBox> pdf_auto_nest_box_;
  QPointer<QCheckBox> archive_auto_rip_box_;
  QPointer<QComboBox> success_combo_;
  QPointer<QSpinBox> scan_interval_spin_;
  QPointer<QSpinBox> settle_spin_;
  QPointer<QSpinBox> max_files_spin_;
  QPointer<QSpinBox> max_ready_spin_;
  QPointer<QSpinBox> max_pending_spin_;
  QPointer<QSpinBox> stale_ttl_spin_;
  QPointer<QCheckBox> ready_checks_box_;
  QPointer<QGroupBox> timing_group_;
  QPointer<QPushButton> maintenance_button_;
  QPointer<QLabel> info_label_;
  GuardedWidgetList dependent_widgets_;
};

class HotFolderMaintenanceQtDialog : public QDialog {
 public:
  HotFolderMaintenanceQtDialog(const HotFolderSettings& settings, UiLanguage language,
                               const HotFolderDialogOps* ops);
  ~HotFolderMaintenanceQtDialog() override;

  // The settings copy with the advanced section read back.
  HotFolderSettings settings() const;
  // New diagnostics from the provider (empty ones without it), both texts, the button states.
  void refresh();
  void update_action_states();
  // Success: the success text and a refresh. Failure: the returned error text, else the
  // unavailable text (operation missing and the text not empty), else the failure text, in the
  // status label and a warning box; no refresh.
  bool run_operation(const std::function<bool(std::string*)>& operation,
                     const QString& unavailable_text, const QString& failure_text,
                     const QString& success_text);
  void set_status_text(const QString& text);
  void report_failure(const QString& message);
  void copy_redacted_text(const std::string& text, const QString& empty_text,
                          const QString& success_text);
  void export_redacted_text(const std::string& content, const QString& empty_text,
                            const QString& file_name, const QString& filter,
                            const QString& success_prefix);

  void on_scan_now();
  void on_open_watched();
  void on_open_managed();
  void on_clear_processed();
  void on_prune_cache();
  void on_pause();
  void on_resume();
  void on_flush_deferred();
  void on_drop_stale_intents();
  void on_reset_counters();
  void on_reset_perf();
  void on_reset_runtime();
  void on_copy_snapshot();
  void on_export_snapshot();
  void on_export_json();
  void on_clear_history();
  void on_copy_history();
  void on_export_history();

  QString status_text() const;
  QString diagnostics_text() const;
  QString history_text() const;
  QTimer* refresh_timer() const { return refresh_timer_; }
  QSpinBox* stale_ttl_spin() const { return stale_ttl_spin_; }

 private:
  // A question with No as default; true on Yes.
  bool confirm(const char* english);
  QString tr2(const char* english) const;
  void open_folder(const std::string& path, const QString& failure_text);

  UiLanguage language_;
  const HotFolderDialogOps* ops_;
  HotFolderSettings settings_;
  HotFolderDialogDiagnostics diagnostics_;
  QPointer<QTimer> refresh_timer_;
  QPointer<QCheckBox> ready_checks_box_;
  QPointer<QSpinBox> max_files_spin_;
  QPointer<QSpinBox> max_ready_spin_;
  QPointer<QSpinBox> max_pending_spin_;
  QPointer<QSpinBox> stale_ttl_spin_;
  QPointer<QPlainTextEdit> diagnostics_view_;
  QPointer<QPlainTextEdit> history_view_;
  QPointer<QLabel> status_label_;
  QPointer<QPushButton> scan_now_button_;
  QPointer<QPushButton> open_watched_button_;
  QPointer<QPushButton> open_managed_button_;
  QPointer<QPushButton> clear_processed_button_;
  QPointer<QPushButton> prune_cache_button_;
  QPointer<QPushButton> pause_button_;
  QPointer<QPushButton> resume_button_;
  QPointer<QPushButton> flush_deferred_button_;
  QPointer<QPushButton> drop_stale_button_;
  QPointer<QPushButton> reset_counters_button_;
  QPointer<QPushButton> reset_perf_button_;
  QPointer<QPushButton> reset_runtime_button_;
  QPointer<QPushButton> copy_snapshot_button_;
  QPointer<QPushButton> export_snapshot_button_;
  QPointer<QPushButton> export_json_button_;
  QPointer<QPushButton> clear_history_button_;
  QPointer<QPushButton> copy_history_button_;
  QPointer<QPushButton> export_history_button_;
};

// The service diagnostics in their fixed line format (12 lines, 13 with a warning).
QString format_service_diagnostics(const HotFolderDialogDiagnostics& diagnostics);
// "yyyy-MM-dd HH:mm:ss" in local time; "never" for 0 or less.
QString format_last_scan_time(std::int64_t unix_seconds);
// Writes the whole content; "Cannot open export path: <path>" or "Cannot write export path:
// <path>" otherwise (a partly written file stays).
bool write_export_file(const QString& path, const std::string& content, QString* error);

// True on OK with `out` written (`in` and `out` may be one record); false on Cancel and without
// a Qt application.
bool show_hot_folder_dialog(const HotFolderSettings& in, HotFolderSettings& out,
                            UiLanguage language, const HotFolderDialogOps* ops);

}  // namespace ryn
