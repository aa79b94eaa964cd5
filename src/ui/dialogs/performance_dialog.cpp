#include "ui/dialogs/performance_dialog.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QThread>
#include <QVBoxLayout>

#include <exception>

#include "core/ui_text.h"
#include "core/ui_text_ids.h"
#include "ui/theme/dialog_helpers.h"
#include "ui/theme/qt_application.h"
#include "ui/theme/ui_theme.h"

namespace ryn {

namespace id = ui_text_id;
namespace {

int g_live_workers = 0;  // GUI thread only

QSpinBox* make_capped_spin_box(QWidget* parent, int min, int max, std::uint32_t value) {
  auto* spin = new QSpinBox(parent);
  spin->setRange(min, max);
  // Compared as unsigned, so anything past the range (a negative value too) shows the maximum.
  spin->setValue(value <= static_cast<std::uint32_t>(max) ? static_cast<int>(value) : max);
  return spin;
}

void fill_tristate_combo(QComboBox* combo, UiLanguage language) {
  combo->addItem(QStringLiteral("Auto"), 0);
  combo->addItem(qtui::inline_text(language, "Enabled"), 2);   // the stored codes: 2 enabled,
  combo->addItem(qtui::inline_text(language, "Disabled"), 1);  // 1 disabled
}

QComboBox* make_tristate_combo(QWidget* parent, RipTriState value, UiLanguage language) {
  auto* combo = new QComboBox(parent);
  fill_tristate_combo(combo, language);
  select_combo_item_by_data(combo, static_cast<int>(value));
  return combo;
}

void select_combo_item_by_text(QComboBox* combo, const std::string& text) {
  if (combo == nullptr) return;
  const QString wanted = QString::fromStdString(text);
  for (int i = 0; i < combo->count(); ++i) {
    if (combo->itemData(i).toString() == wanted) {
      combo->setCurrentIndex(i);
      return;
    }
  }
  if (combo->count() > 0) combo->setCurrentIndex(0);
}

int combo_current_int(const QComboBox* combo) { return combo == nullptr ? 0 : combo->currentData().toInt(); }

QLabel* make_buddy_label(const QString& text, QWidget* parent, QWidget* buddy, const QString& accessible_name) {
  auto* label = new QLabel(text, parent);
  label->setBuddy(buddy);
  buddy->setAccessibleName(accessible_name);
  return label;
}

void add_parallel_stage_row(QWidget* parent, QGridLayout* grid, int row, const QString& label_text,
                            QComboBox* combo, QSpinBox* spin, const QString& thread_accessible_name,
                            UiLanguage language) {
  grid->addWidget(make_buddy_label(label_text, parent, combo, label_text), row, 0);
  grid->addWidget(combo, row, 1);
  grid->addWidget(make_buddy_label(qtui::inline_text(language, "Threads:"), parent, spin,
                                   thread_accessible_name),
                  row, 2);
  grid->addWidget(spin, row, 3);
}

QLabel* hint_label(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setWordWrap(true);
  return label;
}

// Runs `call` on the GUI thread. Posted to the application object, which outlives every
// dialog, so the worker never touches the dialog's pointer itself: the GUI thread checks it.
template <class Call>
void post_to_gui(Call call) {
  QCoreApplication* app = QCoreApplication::instance();
  if (app != nullptr) QMetaObject::invokeMethod(app, std::move(call), Qt::QueuedConnection);
}

}  // namespace

PerformanceQtDialog::PerformanceQtDialog(const PerformanceSettingsDialogRequest& request,
                                         RipPerformanceAutotuneRunner runner, QWidget* parent)
    : QDialog(parent),
      language_(request.language),
      job_settings_(request.job_settings),
      working_settings_(normalize_rip_performance_settings(request.rip_performance, 0)),
      autotune_runner_(runner ? std::move(runner) : RipPerformanceAutotuneRunner(run_rip_autotune)) {
  build();
}

PerformanceQtDialog::~PerformanceQtDialog() = default;

QPushButton* PerformanceQtDialog::run_button() const { return run_button_.data(); }
QPushButton* PerformanceQtDialog::ok_button() const { return ok_button_.data(); }
QPushButton* PerformanceQtDialog::cancel_button() const { return cancel_button_.data(); }
QLabel* PerformanceQtDialog::status_label() const { return status_label_.data(); }
QPlainTextEdit* PerformanceQtDialog::log_view() const { return log_view_.data(); }

void PerformanceQtDialog::build() {
  const UiLanguage lang = language_;
  const RipPerformanceSettings& s = working_settings_;
  setWindowTitle(QStringLiteral("RIP Performance"));
  setMinimumWidth(760);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(18, 16, 18, 16);
  layout->setSpacing(12);

  auto* balance = new QGroupBox(qtui::inline_text(lang, "Runtime Balance"), this);
  auto* balance_form = new QFormLayout(balance);
  balance_form->addRow(hint_label(
      qtui::inline_text(lang, "Auto uses measured safe defaults. Manual lets you override them."),
      balance));
  mode_combo_ = new QComboBox(balance);
  mode_combo_->addItem(QStringLiteral("Auto"), 0);
  mode_combo_->addItem(qtui::inline_text(lang, "Manual"), 1);
  select_combo_item_by_data(mode_combo_, static_cast<int>(s.mode));
  const QString mode_text = qtui::inline_text(lang, "Mode:");
  balance_form->addRow(make_buddy_label(mode_text, balance, mode_combo_, mode_text), mode_combo_);
  layout->addWidget(balance);

  overrides_group_ = new QGroupBox(qtui::inline_text(lang, "Manual Overrides"), this);
  auto* grid = new QGridLayout(overrides_group_);
  grid->addWidget(
      hint_label(
          qtui::inline_text(lang,
                            "0 means Auto for numeric fields. Environment variables still override "
                            "this dialog for diagnostics."),
          overrides_group_),
      0, 0, 1, 4);
  jobs_spin_ = make_capped_spin_box(overrides_group_, 0, 8, s.max_concurrent_jobs);
  const QString jobs_text = qtui::inline_text(lang, "Jobs:");
  grid->addWidget(make_buddy_label(jobs_text, overrides_group_, jobs_spin_, jobs_text), 1, 0);
  grid->addWidget(jobs_spin_, 1, 1);
  sheets_combo_ = make_tristate_combo(overrides_group_, s.parallel_sheets, lang);
  sheet_threads_spin_ = make_capped_spin_box(overrides_group_, 0, 8, s.sheet_threads);
  add_parallel_stage_row(overrides_group_, grid, 2, qtui::inline_text(lang, "Sheets:"),
                         sheets_combo_, sheet_threads_spin_,
                         qtui::inline_text(lang, "Sheet threads:"), lang);
  channels_combo_ = make_tristate_combo(overrides_group_, s.parallel_channels, lang);
  channel_threads_spin_ = make_capped_spin_box(overrides_group_, 0, 5, s.channel_threads);
  add_parallel_stage_row(overrides_group_, grid, 3, qtui::inline_text(lang, "Channels:"),
                         channels_combo_, channel_threads_spin_,
                         qtui::inline_text(lang, "Channel threads:"), lang);
  rows_combo_ = make_tristate_combo(overrides_group_, s.parallel_rows, lang);
  row_threads_spin_ = make_capped_spin_box(overrides_group_, 0, 64, s.row_threads);
  add_parallel_stage_row(overrides_group_, grid, 4, qtui::inline_text(lang, "Rows:"), rows_combo_,
                         row_threads_spin_, qtui::inline_text(lang, "Row threads:"), lang);
  layout->addWidget(overrides_group_);

  auto* autotune = new QGroupBox(qtui::inline_text(lang, "Autotune"), this);
  auto* tune = new QGridLayout(autotune);
  tune->addWidget(
      hint_label(qtui::inline_text(
                     lang,
                     "Run a measured benchmark on generated files or a real workload. The best "
                     "measured case is applied only if it clearly beats Auto."),
                 autotune),
      0, 0, 1, 6);
  workload_combo_ = new QComboBox(autotune);
  workload_combo_->addItem(qtui::inline_text(lang, "Generated mixed"),
                           QStringLiteral("synthetic_mix"));
  workload_combo_->addItem(qtui::inline_text(lang, "Generated small"),
                           QStringLiteral("synthetic_small"));
  workload_combo_->addItem(qtui::inline_text(lang, "Generated large"),
                           QStringLiteral("synthetic_large"));
  workload_combo_->addItem(qtui::inline_text(lang, "Custom folder"), QStringLiteral("custom"));
  select_combo_item_by_text(workload_combo_, s.autotune_inputs.workload);
  preset_combo_ = new QComboBox(autotune);
  preset_combo_->addItem(QStringLiteral("Smoke"), QStringLiteral("smoke"));
  preset_combo_->addItem(QStringLiteral("Quick"), QStringLiteral("quick"));
  preset_combo_->addItem(QStringLiteral("Full"), QStringLiteral("full"));
  select_combo_item_by_text(preset_combo_, s.autotune_inputs.preset);
  qty_spin_ = make_capped_spin_box(autotune, 1, 1000, s.autotune_inputs.qty == 0 ? 1 : s.autotune_inputs.qty);
  const QString workload_text = qtui::inline_text(lang, "Workload:");
  const QString preset_text = qtui::inline_text(lang, "Preset:");
  const QString copies_text = qtui::inline_text(lang, "Copies:");
  tune->addWidget(make_buddy_label(workload_text, autotune, workload_combo_, workload_text), 1, 0);
  tune->addWidget(workload_combo_, 1, 1);
  tune->addWidget(make_buddy_label(preset_text, autotune, preset_combo_, preset_text), 1, 2);
  tune->addWidget(preset_combo_, 1, 3);
  tune->addWidget(make_buddy_label(copies_text, autotune, qty_spin_, copies_text), 1, 4);
  tune->addWidget(qty_spin_, 1, 5);
  folder_edit_ = new QLineEdit(QString::fromStdString(s.autotune_inputs.folder_path), autotune);
  const QString folder_text = qtui::inline_text(lang, "Folder:");
  QLabel* folder_label = make_buddy_label(folder_text, autotune, folder_edit_, folder_text);
  browse_button_ =
      new QPushButton(QString::fromStdString(ui_text(id::OutputBrowseButton, lang)), autotune);
  tune->addWidget(folder_label, 2, 0);
  tune->addWidget(folder_edit_, 2, 1, 1, 4);
  tune->addWidget(browse_button_, 2, 5);
  folder_widgets_.append(folder_label);
  folder_widgets_.append(folder_edit_);
  folder_widgets_.append(browse_button_);
  run_button_ = new QPushButton(qtui::inline_text(lang, "Run Autotune"), autotune);
  run_button_->setObjectName(QStringLiteral("performance_run_autotune"));
  tune->addWidget(run_button_, 3, 0, 1, 2);
  status_label_ = new QLabel(autotune);
  status_label_->setWordWrap(true);
  status_label_->setFrameShape(QFrame::StyledPanel);
  status_label_->setContentsMargins(10, 8, 10, 8);
  status_label_->setAccessibleName(qtui::inline_text(lang, "Autotune status"));
  tune->addWidget(status_label_, 4, 0, 1, 6);
  log_view_ = new QPlainTextEdit(autotune);
  log_view_->setReadOnly(true);
  log_view_->setMaximumBlockCount(2000);
  log_view_->setMinimumHeight(120);
  log_view_->setAccessibleName(qtui::inline_text(lang, "Autotune log"));
  tune->addWidget(log_view_, 5, 0, 1, 6);
  layout->addWidget(autotune);

  auto* buttons = new QDialogButtonBox(this);
  ok_button_ = buttons->addButton(QDialogButtonBox::Ok);
  ok_button_->setText(QString::fromStdString(ui_text(id::CommonOk, lang)));
  ok_button_->setObjectName(QStringLiteral("performance_ok"));
  cancel_button_ = buttons->addButton(QDialogButtonBox::Cancel);
  cancel_button_->setText(QString::fromStdString(ui_text(id::CommonCancel, lang)));
  cancel_button_->setObjectName(QStringLiteral("performance_cancel"));
  layout->addWidget(buttons);

  set_status_text(autotune_summary_text(), false);
  connect(mode_combo_, &QComboBox::currentIndexChanged, this, [this] { update_manual_overrides_enabled(); });
  connect(workload_combo_, &QComboBox::currentIndexChanged, this, [this] { update_folder_enabled(); });
  connect(browse_button_, &QPushButton::clicked, this, [this] { browse_benchmark_folder(); });
  connect(run_button_, &QPushButton::clicked, this, [this] { run_autotune(); });
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, [this] { reject(); });
  update_manual_overrides_enabled();
  update_folder_enabled();
}

QString PerformanceQtDialog::autotune_summary_text() const {
  const RipAutotuneResult& a = working_settings_.autotune;
  if (a.generated_at.empty() && a.machine.empty() && a.case_name.empty()) {
    return qtui::inline_text(language_, "No autotune result saved yet.");
  }
  return QStringLiteral("Autotune: ") +
         QString::fromStdString(a.generated_at + " | " + a.machine + " | " + a.case_name + " | " + a.workload);
}

RipPerformanceSettings PerformanceQtDialog::settings() const {
  RipPerformanceSettings s = working_settings_;
  s.mode = combo_current_int(mode_combo_) == 1 ? RipPerformanceMode::Manual : RipPerformanceMode::Auto;
  const auto spin = [](const QSpinBox* box) { return box == nullptr ? 0u : static_cast<std::uint32_t>(box->value()); };
  s.max_concurrent_jobs = spin(jobs_spin_);
  s.sheet_threads = spin(sheet_threads_spin_);
  s.channel_threads = spin(channel_threads_spin_);
  s.row_threads = spin(row_threads_spin_);
  const auto tristate = [](const QComboBox* combo) {
    const int v = combo_current_int(combo);
    return v == 1 || v == 2 ? static_cast<RipTriState>(v) : RipTriState::Auto;
  };
  s.parallel_sheets = tristate(sheets_combo_);
  s.parallel_channels = tristate(channels_combo_);
  s.parallel_rows = tristate(rows_combo_);
  s.autotune_inputs.workload =
      workload_combo_ ? workload_combo_->currentData().toString().toStdString() : std::string("synthetic_mix");
  s.autotune_inputs.folder_path = folder_edit_ ? trim_ascii_whitespace(folder_edit_->text().toStdString()) : std::string();
  s.autotune_inputs.preset = preset_combo_ ? preset_combo_->currentData().toString().toStdString() : std::string("smoke");
  s.autotune_inputs.qty = qty_spin_ ? static_cast<std::uint32_t>(qty_spin_->value()) : 1u;
  return normalize_rip_performance_settings(s, 0);
}

void PerformanceQtDialog::load_settings(const RipPerformanceSettings& s) {
  select_combo_item_by_data(mode_combo_, static_cast<int>(s.mode));
  const auto set_spin = [](QSpinBox* box, std::uint32_t value) {
    if (box != nullptr) box->setValue(static_cast<int>(std::min<std::uint32_t>(value, 0x7fffffffu)));
  };
  set_spin(jobs_spin_, s.max_concurrent_jobs);
  select_combo_item_by_data(sheets_combo_, static_cast<int>(s.parallel_sheets));
  set_spin(sheet_threads_spin_, s.sheet_threads);
  select_combo_item_by_data(channels_combo_, static_cast<int>(s.parallel_channels));
  set_spin(channel_threads_spin_, s.channel_threads);
  select_combo_item_by_data(rows_combo_, static_cast<int>(s.parallel_rows));
  set_spin(row_threads_spin_, s.row_threads);
  select_combo_item_by_text(workload_combo_, s.autotune_inputs.workload);
  select_combo_item_by_text(preset_combo_, s.autotune_inputs.preset);
  set_spin(qty_spin_, s.autotune_inputs.qty);
  if (folder_edit_) folder_edit_->setText(QString::fromStdString(s.autotune_inputs.folder_path));
  update_manual_overrides_enabled();
  update_folder_enabled();
}

void PerformanceQtDialog::update_manual_overrides_enabled() {
  if (overrides_group_) overrides_group_->setEnabled(mode_combo_ && combo_current_int(mode_combo_) == 1);
}

void PerformanceQtDialog::update_folder_enabled() {
  folder_widgets_.set_enabled(workload_combo_ && workload_combo_->currentData().toString() == QStringLiteral("custom"));
}

void PerformanceQtDialog::set_status_text(const QString& text, bool is_error) {
  if (!status_label_) return;
  status_label_->setText(text);
  QPalette palette = status_label_->palette();
  palette.setBrush(QPalette::All, QPalette::WindowText, ui_theme_color(is_error ? 21 : 20));
  status_label_->setPalette(palette);
}

void PerformanceQtDialog::set_running(bool running) {
  running_ = running;
  if (run_button_) run_button_->setEnabled(!running);
  if (ok_button_) ok_button_->setEnabled(!running);
  if (cancel_button_) cancel_button_->setEnabled(true);
}

void PerformanceQtDialog::run_autotune() {
  if (running_) return;
  RipPerformanceAutotuneRequest request;
  request.settings = settings();
  request.job_settings = job_settings_;
  request.workload = request.settings.autotune_inputs.workload;
  request.folder_path = request.settings.autotune_inputs.folder_path;
  request.preset = request.settings.autotune_inputs.preset;
  request.qty = request.settings.autotune_inputs.qty;
  const unsigned token = ++run_token_;
  cancel_flag_ = std::make_shared<std::atomic<bool>>(false);
  close_after_cancel_ = false;
  set_running(true);
  if (log_view_) log_view_->clear();

  const QPointer<PerformanceQtDialog> self(this);
  // The three checks every posted call makes on the GUI thread before touching the dialog.
  const auto live = [self, token] { return self && self->run_token_ == token && self->running_; };
  RipPerformanceAutotuneCallbacks callbacks;
  callbacks.status = [live, self](const std::string& text, bool is_error) {
    post_to_gui([live, self, text, is_error] {
      if (live()) self->set_status_text(QString::fromStdString(text), is_error);
    });
  };
  callbacks.log = [live, self](const std::string& line) {
    post_to_gui([live, self, line] {
      if (live() && self->log_view_) self->log_view_->appendPlainText(QString::fromStdString(line));
    });
  };
  callbacks.is_cancelled = [flag = cancel_flag_] { return flag->load(); };

  QThread* worker = QThread::create([self, token, request = std::move(request), runner = autotune_runner_,
                                     callbacks = std::move(callbacks)] {
    RipPerformanceAutotuneResult result;
    try {
      result = runner(request, callbacks);
    } catch (const std::exception& e) {
      result.success = false;
      result.message = e.what();
    } catch (...) {
      result.success = false;
      result.message = "Autotune failed.";
    }
    post_to_gui([self, token, result = std::move(result)] {
      if (self) self->finish_autotune(token, result);
    });
  });
  ++g_live_workers;
  connect(worker, &QThread::finished, worker, &QObject::deleteLater);
  connect(worker, &QObject::destroyed, qApp, [] { --g_live_workers; });
  worker->start(QThread::InheritPriority);
}

void PerformanceQtDialog::finish_autotune(unsigned token, const RipPerformanceAutotuneResult& result) {
  if (token != run_token_) return;
  const bool close = close_after_cancel_;
  close_after_cancel_ = false;
  cancel_flag_.reset();
  if (result.success) {
    working_settings_ = result.settings;
    load_settings(working_settings_);
    set_status_text(QString::fromStdString(result.message), false);
  } else {
    set_status_text(QString::fromStdString(result.message.empty() ? std::string("Autotune failed.") : result.message),
                    true);
  }
  set_running(false);
  if (close) QDialog::reject();
}

void PerformanceQtDialog::reject() {
  if (!running_) {
    QDialog::reject();
    return;
  }
  if (cancel_flag_) cancel_flag_->store(true);
  close_after_cancel_ = true;
  set_status_text(qtui::inline_text(language_, "Cancelling autotune..."), true);
  if (cancel_button_) cancel_button_->setEnabled(false);
}

void PerformanceQtDialog::browse_benchmark_folder() {
  const QString start = folder_edit_ ? folder_edit_->text() : QString();
  const QString chosen = QFileDialog::getExistingDirectory(
      this, qtui::inline_text(language_, "Select benchmark folder"), start,
      QFileDialog::ShowDirsOnly);
  if (!chosen.isEmpty() && folder_edit_) folder_edit_->setText(chosen);
}

bool show_performance_dialog(const PerformanceSettingsDialogRequest& request, RipPerformanceSettings& result,
                             RipPerformanceAutotuneRunner runner) {
  if (qtui::qt_application() == nullptr) return false;
  PerformanceQtDialog dialog(request, std::move(runner));
  if (run_fixed_size_dialog(dialog) != QDialog::Accepted) return false;
  result = dialog.settings();
  return true;
}

int live_autotune_workers() { return g_live_workers; }

}  // namespace ryn
