#pragma once

#include <nlohmann/json_fwd.hpp>

// The "RIP Performance" dialog: the runtime balance (Auto or Manual), the manual parallelism
// overrides and the autotune, which runs on a worker thread of its own while the dialog stays
// responsive. GUI thread only; the worker talks to the dialog through queued calls alone.

#include <QDialog>
#include <QPointer>

#include <atomic>
#include <memory>

#include "core/ui_language.h"
#include "settings/job_settings.h"
#include "settings/rip_performance.h"
#include "ui/dialogs/dialog_builders.h"
#include "ui/dialogs/rip_autotune.h"

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;

namespace ryn {

struct PerformanceSettingsDialogRequest {
  RipPerformanceSettings rip_performance;
  JobSettings job_settings;  // handed to the autotune, never edited
  UiLanguage language = UiLanguage::English;
};

class PerformanceQtDialog : public QDialog {
 public:
  // An empty runner means run_rip_autotune.
  PerformanceQtDialog(const PerformanceSettingsDialogRequest& request, RipPerformanceAutotuneRunner runner,
                      QWidget* parent = nullptr);
  // Neither cancels nor waits for a running worker: its results are dropped once the dialog is gone.
  ~PerformanceQtDialog() override;

  // While an autotune runs: asks it to stop and closes the dialog only when it has returned.
  void reject() override;

  RipPerformanceSettings settings() const;
  void load_settings(const RipPerformanceSettings& settings);
  void update_manual_overrides_enabled();
  void update_folder_enabled();
  void set_status_text(const QString& text, bool is_error);
  void set_running(bool running);
  void run_autotune();
  void finish_autotune(unsigned token, const RipPerformanceAutotuneResult& result);
  void browse_benchmark_folder();

  bool running() const { return running_; }
  QPushButton* run_button() const;
  QPushButton* ok_button() const;
  QPushButton* cancel_button() const;
  QLabel* status_label() const;
  QPlainTextEdit* log_view() const;
  // The accessible names of the labelled controls, as the self-test probe reports them.
  nlohmann::json accessibility_probe_json() const;

 private:
  QString autotune_summary_text() const;
  void build();

  UiLanguage language_;
  JobSettings job_settings_;
  RipPerformanceSettings working_settings_;
  RipPerformanceAutotuneRunner autotune_runner_;

  QPointer<QComboBox> mode_combo_;
  QPointer<QGroupBox> overrides_group_;
  QPointer<QSpinBox> jobs_spin_;
  QPointer<QComboBox> sheets_combo_;
  QPointer<QSpinBox> sheet_threads_spin_;
  QPointer<QComboBox> channels_combo_;
  QPointer<QSpinBox> channel_threads_spin_;
  QPointer<QComboBox> rows_combo_;
  QPointer<QSpinBox> row_threads_spin_;
  QPointer<QComboBox> workload_combo_;
  QPointer<QComboBox> preset_combo_;
  QPointer<QSpinBox> qty_spin_;
  QPointer<QLineEdit> folder_edit_;
  QPointer<QPushButton> browse_button_;
  QPointer<QPushButton> run_button_;
  QPointer<QPushButton> ok_button_;
  QPointer<QPushButton> cancel_button_;
  QPointer<QLabel> status_label_;
  QPointer<QPlainTextEdit> log_view_;
  GuardedWidgetList folder_widgets_;

  std::shared_ptr<std::atomic<bool>> cancel_flag_;
  unsigned run_token_ = 0;
  bool close_after_cancel_ = false;
  bool running_ = false;
};

// True on OK with `result` filled; false (and `result` untouched) on Cancel, after a cancelled
// autotune and without a Qt application. `runner` replaces run_rip_autotune (tests).
bool show_performance_dialog(const PerformanceSettingsDialogRequest& request, RipPerformanceSettings& result,
                             RipPerformanceAutotuneRunner runner = {});

// Autotune worker threads not yet deleted (all dialogs together); GUI thread.
int live_autotune_workers();

}  // namespace ryn
