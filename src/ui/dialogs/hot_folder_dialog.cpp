/*
 * Runs two modal dialogs for a watched import folder: one edits its settings, the other shows live
 * diagnostics and starts maintenance operations. Each keeps a copy of the settings as a base and
 * overlays the values of its own controls when settings() is called, so members it does not show
 * pass through unchanged. The service is reached through the optional callbacks in
 * HotFolderDialogOps, and a missing callback disables its button or yields a message. The
 * maintenance dialog polls a diagnostics snapshot, which drives its texts and button states;
 * operations go through run_operation, which reports the outcome and refreshes. Text that is
 * copied or exported is redacted first.
 */
#include "ui/dialogs/hot_folder_dialog.h"

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDateTime>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QFormLayout>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <sstream>

#include <nlohmann/json.hpp>

#include "core/diagnostics_redaction.h"
#include "core/ui_text.h"
#include "core/ui_text_ids.h"
#include "hotfolder/hot_folder_service.h"
#include "input/import/import_cache.h"
#include "ui/dialogs/dialog_accessibility.h"
#include "ui/theme/dialog_helpers.h"
#include "ui/theme/qt_application.h"

namespace ryn {

namespace id = ui_text_id;

namespace {

// A history equal to this text counts as empty, so the comparison in history_has_events depends on
// its exact wording.
constexpr const char* kNoEvents = "No Hot Folder events yet.";

// The length is passed explicitly, so the conversion does not stop at a zero byte inside the
// string.
QString from_utf8(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }
std::string to_utf8(const QString& text) { return text.toUtf8().toStdString(); }

void style_panel(QLabel* label) {
  label->setWordWrap(true);
  label->setFrameShape(QFrame::StyledPanel);
  label->setContentsMargins(10, 8, 10, 8);
}

// The items carry 0 and 1 as their data, which are the numeric values of the settings enums.
// Selection and reading go by that data, not by the translated text, so the order of the two texts
// passed in must match the enum values.
QComboBox* make_combo(QWidget* parent, const QString& first, const QString& second, int value) {
  auto* combo = new QComboBox(parent);
  combo->addItem(first, 0);
  combo->addItem(second, 1);
  select_combo_item_by_data(combo, value);
  return combo;
}

// The fallback applies when the combo no longer exists; the callers pass it per setting.
int combo_value(const QPointer<QComboBox>& combo, int fallback) {
  return combo ? combo->currentData(Qt::UserRole).toInt() : fallback;
}

int spin_value(const QPointer<QSpinBox>& spin, int fallback) { return spin ? spin->value() : fallback; }

void set_spin(const QPointer<QSpinBox>& spin, int value) {
  // Values outside the editor's range move to its nearest end. A stale TTL of 0 taken over from
  // the maintenance dialog becomes 60 in the settings dialog, whose editor starts there.
  if (spin) spin->setValue(std::clamp(value, spin->minimum(), spin->maximum()));
}

bool history_has_events(const std::string& history) {
  return !history.empty() && history != kNoEvents;
}

}  // namespace

// ---- settings dialog -----------------------------------------------------------------------

void add_grid_field_row(HotFolderQtDialog& dialog, QGridLayout* grid, int row, const char* english,
                        QWidget* field) {
  // Label and field both join the dependent widgets, so the whole row follows the "Enable Hot
  // Folder" box.
  auto* label = new QLabel(qtui::inline_text(dialog.language_, english), &dialog);
  grid->addWidget(label, row, 0);
  grid->addWidget(field, row, 1);
  dialog.dependent_widgets_.append(label);
  dialog.dependent_widgets_.append(field);
}

// `ops` is kept as a pointer and may be null; when given, it must stay valid as long as the
// dialog. The settings are copied, so the caller's object is not changed while the operator edits.
HotFolderQtDialog::HotFolderQtDialog(const HotFolderSettings& settings, UiLanguage language,
                                     const HotFolderDialogOps* ops)
    : language_(language), ops_(ops), settings_(settings) {
  const auto tr = [this](const char* english) { return qtui::inline_text(language_, english); };
  qtui::prepare_fixed_dialog_window(this);
  setWindowTitle(tr("Hot Folder Settings"));
  setModal(true);
  setMinimumWidth(760);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(18, 16, 18, 16);
  layout->setSpacing(12);

  enable_box_ = new QCheckBox(tr("Enable Hot Folder"), this);
  enable_box_->setChecked(settings_.enabled);
  layout->addWidget(enable_box_);

  auto* import_group = new QGroupBox(tr("Import"), this);
  auto* form = new QFormLayout(import_group);
  form->setHorizontalSpacing(16);
  form->setVerticalSpacing(10);

  const QString folder_text = tr("Folder:");
  auto* folder_label = new QLabel(folder_text, import_group);
  folder_edit_ = new QLineEdit(from_utf8(settings_.folder_path), import_group);
  browse_button_ = new QPushButton(
      QString::fromStdString(ui_text(id::OutputBrowseButton, language_)), import_group);
  folder_label->setBuddy(folder_edit_);
  folder_edit_->setAccessibleName(folder_text);
  // The button's accessible name starts with the field's label, because "Browse" alone would not
  // say what is browsed. accessibility_probe_json compares against this combined form.
  browse_button_->setAccessibleName(folder_text + QLatin1Char(' ') + browse_button_->text());
  auto* folder_row = new QHBoxLayout();
  folder_row->addWidget(folder_edit_, 1);
  folder_row->addWidget(browse_button_);
  form->addRow(folder_label, folder_row);
  dependent_widgets_.append(folder_edit_);
  dependent_widgets_.append(browse_button_);
  dependent_widgets_.append(folder_label);

  auto add_combo_row = [&](const char* english, QComboBox* combo) {
    auto* label = new QLabel(tr(english), import_group);
    label->setBuddy(combo);
    form->addRow(label, combo);
    dependent_widgets_.append(combo);
    dependent_widgets_.append(label);
  };
  // "Add to RIP list" has the value 0 and "Add and auto RIP" the value 1; settings() casts the
  // chosen number straight back to the enum.
  incoming_combo_ = make_combo(import_group, tr("Add to RIP list"), tr("Add and auto RIP"),
                               static_cast<int>(settings_.incoming_file_mode));
  add_combo_row("Incoming files:", incoming_combo_);
  archive_combo_ = make_combo(import_group, tr("Import extracted files to RIP list"),
                              tr("Import extracted files as new nest"),
                              static_cast<int>(settings_.archive_import_mode));
  add_combo_row("Archives:", archive_combo_);
  folder_combo_ = make_combo(import_group, tr("Import folder files to RIP list"),
                             tr("Import folder files as new nest"),
                             static_cast<int>(settings_.folder_import_mode));
  add_combo_row("Folders:", folder_combo_);

  pdf_auto_nest_box_ = new QCheckBox(tr("Auto-nest pages of multi-page PDFs"), import_group);
  pdf_auto_nest_box_->setChecked(settings_.pdf_auto_nest_pages);
  // The empty label takes the label column, so the checkbox lines up with the fields above it.
  form->addRow(new QLabel(QString(), import_group), pdf_auto_nest_box_);
  archive_auto_rip_box_ =
      new QCheckBox(qtui::hot_folder_nest_auto_rip_label(language_), import_group);
  archive_auto_rip_box_->setChecked(settings_.archive_auto_rip);
  form->addRow(new QLabel(QString(), import_group), archive_auto_rip_box_);
  dependent_widgets_.append(archive_auto_rip_box_);

  success_combo_ = make_combo(import_group, tr("Delete source file"), tr("Keep and mark processed"),
                              static_cast<int>(settings_.success_source_handling));
  add_combo_row("After success:", success_combo_);
  layout->addWidget(import_group);

  timing_group_ = new QGroupBox(tr("Timing and Limits"), this);
  auto* grid = new QGridLayout(timing_group_);
  grid->setHorizontalSpacing(14);
  grid->setVerticalSpacing(10);
  scan_interval_spin_ = make_clamped_spin_box(timing_group_, 1, 3600, settings_.scan_interval_seconds);
  add_grid_field_row(*this, grid, 0, "Scan interval (sec):", scan_interval_spin_);
  settle_spin_ = make_clamped_spin_box(timing_group_, 0, 3600, settings_.settle_seconds);
  add_grid_field_row(*this, grid, 1, "Stabilization time (sec):", settle_spin_);
  max_files_spin_ = make_clamped_spin_box(timing_group_, 1, 100000, settings_.max_files_per_scan);
  add_grid_field_row(*this, grid, 2, "Max files per scan:", max_files_spin_);
  max_ready_spin_ = make_clamped_spin_box(timing_group_, 1, 100000, settings_.max_ready_per_scan);
  add_grid_field_row(*this, grid, 3, "Max ready per scan:", max_ready_spin_);
  max_pending_spin_ =
      make_clamped_spin_box(timing_group_, 1, 100000, settings_.max_pending_auto_rip_intents);
  add_grid_field_row(*this, grid, 4, "Max pending auto-RIP:", max_pending_spin_);
  // The TTL runs from one minute to 2592000 seconds, which is 30 days.
  stale_ttl_spin_ = make_clamped_spin_box(timing_group_, 60, 2592000, settings_.stale_intent_ttl_seconds);
  add_grid_field_row(*this, grid, 5, "Stale intent TTL (sec):", stale_ttl_spin_);
  ready_checks_box_ = new QCheckBox(tr("Check that files are ready before import"), timing_group_);
  ready_checks_box_->setChecked(settings_.ready_checks_enabled);
  grid->addWidget(ready_checks_box_, 6, 0, 1, 2);
  dependent_widgets_.append(ready_checks_box_);
  // Built so that its values travel and come back clamped, but never shown.
  timing_group_->setVisible(false);
  layout->addWidget(timing_group_);

  QString info = tr("Drop files, folders, or archives into this folder to import them automatically.");
  // A folder another copy of the program watches, or one in which this copy cannot keep its lock:
  // the words name that copy, or the cause (hot_folder_lock.h).
  if (ops_ != nullptr && ops_->diagnostics) {
    // The snapshot is taken once, while the dialog is being built; the note does not change if the
    // lock state does.
    const HotFolderDialogDiagnostics watched = ops_->diagnostics();
    // The paths are compared as exact strings. When the service watches another folder than the
    // one in these settings, its lock state says nothing about this one and no note is added.
    if (watched.watched_path == settings_.folder_path) {
      // A named holder takes precedence over a lock refusal, so at most one of the two notes is
      // shown.
      if (!watched.held_by.empty()) {
        info += "\n\n" + from_utf8("This folder is watched by another copy of QELVO (" + watched.held_by +
                                     "): this copy takes none of its files while that copy watches it.");
      } else if (!watched.lock_refusal.empty()) {
        info += "\n\n" + from_utf8("This copy cannot keep its lock in this folder (" + watched.lock_refusal +
                                     "), so it takes none of its files; it tries again at each scan.");
      }
    }
  }
  info_label_ = new QLabel(info, this);
  style_panel(info_label_);
  layout->addWidget(info_label_);

  auto* buttons = new QDialogButtonBox(Qt::Horizontal, this);
  buttons->addButton(QDialogButtonBox::Ok)
      ->setText(QString::fromStdString(ui_text(id::CommonOk, language_)));
  buttons->addButton(QDialogButtonBox::Cancel)
      ->setText(QString::fromStdString(ui_text(id::CommonCancel, language_)));
  // ActionRole keeps this button from accepting or rejecting the dialog; a click would just reach
  // the handler connected below.
  maintenance_button_ =
      buttons->addButton(tr("Maintenance / Diagnostics..."), QDialogButtonBox::ActionRole);
  // The operator does not reach the maintenance dialog from here.
  maintenance_button_->setEnabled(false);
  maintenance_button_->setVisible(false);
  layout->addWidget(buttons);

  connect(enable_box_, &QCheckBox::toggled, this, [this] { update_enabled_state(); });
  connect(browse_button_, &QPushButton::clicked, this, [this] { browse_folder(); });
  connect(maintenance_button_, &QPushButton::clicked, this, [this] { open_maintenance_dialog(); });
  connect(buttons, &QDialogButtonBox::accepted, this, [this] { accept_settings(); });
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

  // enable_box_ was set before its signal was connected, so the first enabled state has to be
  // applied here.
  update_enabled_state();
}

HotFolderQtDialog::~HotFolderQtDialog() = default;

// Fills the controls without touching settings_, so a caller that wants the other members of `s`
// kept must assign settings_ itself, as open_maintenance_dialog does.
void HotFolderQtDialog::load_settings(const HotFolderSettings& s) {
  if (enable_box_) enable_box_->setChecked(s.enabled);
  if (folder_edit_) folder_edit_->setText(from_utf8(s.folder_path));
  select_combo_item_by_data(incoming_combo_, static_cast<int>(s.incoming_file_mode));
  select_combo_item_by_data(archive_combo_, static_cast<int>(s.archive_import_mode));
  select_combo_item_by_data(folder_combo_, static_cast<int>(s.folder_import_mode));
  select_combo_item_by_data(success_combo_, static_cast<int>(s.success_source_handling));
  if (pdf_auto_nest_box_) pdf_auto_nest_box_->setChecked(s.pdf_auto_nest_pages);
  if (archive_auto_rip_box_) archive_auto_rip_box_->setChecked(s.archive_auto_rip);
  if (ready_checks_box_) ready_checks_box_->setChecked(s.ready_checks_enabled);
  set_spin(scan_interval_spin_, s.scan_interval_seconds);
  set_spin(settle_spin_, s.settle_seconds);
  set_spin(max_files_spin_, s.max_files_per_scan);
  set_spin(max_ready_spin_, s.max_ready_per_scan);
  set_spin(max_pending_spin_, s.max_pending_auto_rip_intents);
  set_spin(stale_ttl_spin_, s.stale_intent_ttl_seconds);
  // toggled fires on a change alone, so the state is applied here even when the enable box already
  // had the right value.
  update_enabled_state();
}

// Overlays the controls on the stored settings. Hidden editors are read as well, and the fallback
// numbers stand in for widgets that no longer exist.
HotFolderSettings HotFolderQtDialog::settings() const {
  HotFolderSettings s = settings_;
  s.enabled = enable_box_ && enable_box_->isChecked();
  // Trimming makes a path of blanks empty, which accept_settings then refuses while the service is
  // enabled.
  s.folder_path = folder_edit_ ? trim_ascii_whitespace(to_utf8(folder_edit_->text())) : std::string();
  s.incoming_file_mode = static_cast<HotFolderIncomingFileMode>(combo_value(incoming_combo_, 0));
  s.archive_import_mode = static_cast<HotFolderImportMode>(combo_value(archive_combo_, 1));
  s.folder_import_mode = static_cast<HotFolderImportMode>(combo_value(folder_combo_, 1));
  s.success_source_handling =
      static_cast<HotFolderSuccessSourceHandling>(combo_value(success_combo_, 1));
  s.pdf_auto_nest_pages = pdf_auto_nest_box_ ? pdf_auto_nest_box_->isChecked() : true;
  s.archive_auto_rip = archive_auto_rip_box_ && archive_auto_rip_box_->isChecked();
  s.ready_checks_enabled = ready_checks_box_ && ready_checks_box_->isChecked();
  s.scan_interval_seconds = spin_value(scan_interval_spin_, 2);
  s.settle_seconds = spin_value(settle_spin_, 3);
  s.max_files_per_scan = spin_value(max_files_spin_, 256);
  s.max_ready_per_scan = spin_value(max_ready_spin_, 64);
  s.max_pending_auto_rip_intents = spin_value(max_pending_spin_, 1024);
  s.stale_intent_ttl_seconds = spin_value(stale_ttl_spin_, 86400);
  return s;
}

void HotFolderQtDialog::update_enabled_state() {
  dependent_widgets_.set_enabled(enable_box_ && enable_box_->isChecked());
}

void HotFolderQtDialog::open_maintenance_dialog() {
  // The maintenance dialog gets the values as edited so far, not those this dialog was opened
  // with, so pending edits survive the round trip.
  HotFolderMaintenanceQtDialog maintenance(settings(), language_, ops_);
  maintenance.adjustSize();
  maintenance.setFixedSize(maintenance.size());
  qtui::apply_dark_title_bar(&maintenance);
  if (maintenance.exec() != QDialog::Accepted) return;
  // settings_ is replaced before the controls are loaded because it is the base of the next
  // settings() call; members without a control would otherwise fall back to their old values.
  settings_ = maintenance.settings();
  load_settings(settings_);
}

void HotFolderQtDialog::browse_folder() {
  const QString start = folder_edit_ ? folder_edit_->text() : QString();
  const QString chosen = QFileDialog::getExistingDirectory(
      this, qtui::inline_text(language_, "Select Hot Folder"), start, QFileDialog::ShowDirsOnly);
  // An empty choice means the picker was cancelled, and the typed path then stays.
  if (!chosen.isEmpty() && folder_edit_) folder_edit_->setText(chosen);
}

// A folder path is required just while the service is enabled, so it can be switched off with an
// empty path. Only presence is checked here, not whether the folder exists.
void HotFolderQtDialog::accept_settings() {
  const HotFolderSettings values = settings();
  if (values.enabled && values.folder_path.empty()) {
    qtui::show_message_box(this, windowTitle(),
                           qtui::inline_text(language_, "Select a Hot Folder path first."),
                           qtui::kMessageKindWarning);
    return;
  }
  accept();
}

nlohmann::json HotFolderQtDialog::accessibility_probe_json() const {
  DialogAccessibilityTally t;
  record_dialog_field_accessibility(t, "folder", folder_edit_.data(), "Folder:");
  record_dialog_field_accessibility(t, "browse", browse_button_.data(), "Folder: Browse...");
  nlohmann::json report = dialog_accessibility_report("hot_folder_settings_dialog_accessibility", t);
  report["field_count"] = t.seen.size();
  // Passes when both fields were recorded and every name is non-empty, exact and unique. A further
  // recorded field needs the 2 changed with it, or the report turns false.
  report["ok"] = t.seen.size() == 2 && t.all_non_empty && t.all_exact && t.all_unique;
  return report;
}

// Returns true on OK, with `out` replaced by the edited settings. Cancel, or no Qt application,
// gives false and leaves `out` untouched.
bool show_hot_folder_dialog(const HotFolderSettings& in, HotFolderSettings& out, UiLanguage language,
                            const HotFolderDialogOps* ops) {
  if (qtui::qt_application() == nullptr) return false;
  HotFolderQtDialog dialog(in, language, ops);
  if (run_fixed_size_dialog(dialog) != QDialog::Accepted) return false;
  out = dialog.settings();
  return true;
}

// ---- maintenance dialog --------------------------------------------------------------------

QString HotFolderMaintenanceQtDialog::tr2(const char* english) const {
  return qtui::inline_text(language_, english);
}

// `ops` is borrowed and may be null, in which case the dialog still opens, with empty diagnostics.
// The parameter `settings` hides the method of that name inside the constructor, which is why the
// method is called through `this` below.
HotFolderMaintenanceQtDialog::HotFolderMaintenanceQtDialog(const HotFolderSettings& settings,
                                                           UiLanguage language,
                                                           const HotFolderDialogOps* ops)
    : language_(language), ops_(ops), settings_(settings) {
  qtui::prepare_fixed_dialog_window(this);
  setWindowTitle(tr2("Hot Folder Maintenance / Diagnostics"));
  setModal(true);
  setMinimumWidth(880);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(18, 16, 18, 16);
  layout->setSpacing(12);

  // Advanced Scan Settings.
  auto* advanced = new QGroupBox(tr2("Advanced Scan Settings"), this);
  auto* grid = new QGridLayout(advanced);
  grid->setHorizontalSpacing(14);
  grid->setVerticalSpacing(10);
  ready_checks_box_ = new QCheckBox(tr2("Ready checks enabled"), advanced);
  ready_checks_box_->setChecked(settings_.ready_checks_enabled);
  grid->addWidget(ready_checks_box_, 0, 0);
  // Takes two grid cells, the label at `column` and the editor to its right. That is why the calls
  // use columns 1 and 3, with the checkbox in column 0 of the first row.
  auto add_spin = [&](int row, int column, const char* english, int min, int max, int value) {
    auto* label = new QLabel(tr2(english), advanced);
    QSpinBox* spin = make_clamped_spin_box(advanced, min, max, value);
    label->setBuddy(spin);
    grid->addWidget(label, row, column);
    grid->addWidget(spin, row, column + 1);
    return spin;
  };
  max_files_spin_ = add_spin(0, 1, "Max files/scan:", 1, 100000, settings_.max_files_per_scan);
  max_ready_spin_ = add_spin(0, 3, "Max ready/scan:", 1, 100000, settings_.max_ready_per_scan);
  max_pending_spin_ =
      add_spin(1, 1, "Max pending intents:", 1, 100000, settings_.max_pending_auto_rip_intents);
  stale_ttl_spin_ =
      add_spin(1, 3, "Stale TTL (sec):", 0, 2592000, settings_.stale_intent_ttl_seconds);
  layout->addWidget(advanced);

  // Operations.
  auto* operations = new QGroupBox(tr2("Operations"), this);
  auto* ops_grid = new QGridLayout(operations);
  ops_grid->setHorizontalSpacing(8);
  ops_grid->setVerticalSpacing(8);
  // Creates the button, stores it in the given member for update_action_states and connects it to
  // the handler. The handler is captured by value, because the click comes long after this
  // helper's parameters are gone.
  auto add_button = [&](int row, int column, QPointer<QPushButton>& slot, const char* english,
                        void (HotFolderMaintenanceQtDialog::*handler)()) {
    auto* button = new QPushButton(tr2(english), operations);
    slot = button;
    ops_grid->addWidget(button, row, column);
    connect(button, &QPushButton::clicked, this, [this, handler] { (this->*handler)(); });
  };
  using D = HotFolderMaintenanceQtDialog;
  add_button(0, 0, scan_now_button_, "Scan now", &D::on_scan_now);
  add_button(0, 1, open_watched_button_, "Open watched", &D::on_open_watched);
  add_button(0, 2, open_managed_button_, "Open managed", &D::on_open_managed);
  add_button(0, 3, clear_processed_button_, "Clear processed", &D::on_clear_processed);
  add_button(0, 4, prune_cache_button_, "Prune cache", &D::on_prune_cache);
  add_button(1, 0, pause_button_, "Pause", &D::on_pause);
  add_button(1, 1, resume_button_, "Resume", &D::on_resume);
  add_button(1, 2, flush_deferred_button_, "Flush deferred", &D::on_flush_deferred);
  add_button(1, 3, drop_stale_button_, "Drop stale intents", &D::on_drop_stale_intents);
  add_button(1, 4, reset_counters_button_, "Reset counters", &D::on_reset_counters);
  add_button(2, 0, reset_perf_button_, "Reset perf", &D::on_reset_perf);
  add_button(2, 1, reset_runtime_button_, "Reset runtime", &D::on_reset_runtime);
  layout->addWidget(operations);

  // Service Diagnostics.
  auto* service_group = new QGroupBox(tr2("Service Diagnostics"), this);
  auto* service_layout = new QVBoxLayout(service_group);
  diagnostics_view_ = new QPlainTextEdit(service_group);
  diagnostics_view_->setReadOnly(true);
  diagnostics_view_->setMinimumHeight(132);
  service_layout->addWidget(diagnostics_view_);
  layout->addWidget(service_group);

  // Event History.
  auto* history_group = new QGroupBox(tr2("Event History"), this);
  auto* history_layout = new QVBoxLayout(history_group);
  auto* history_row = new QHBoxLayout();
  auto add_history_button = [&](QPointer<QPushButton>& slot, const char* english,
                                void (HotFolderMaintenanceQtDialog::*handler)()) {
    auto* button = new QPushButton(tr2(english), history_group);
    slot = button;
    history_row->addWidget(button);
    connect(button, &QPushButton::clicked, this, [this, handler] { (this->*handler)(); });
  };
  add_history_button(copy_snapshot_button_, "Copy snapshot", &D::on_copy_snapshot);
  add_history_button(export_snapshot_button_, "Export snapshot", &D::on_export_snapshot);
  add_history_button(export_json_button_, "Export JSON", &D::on_export_json);
  add_history_button(clear_history_button_, "Clear history", &D::on_clear_history);
  add_history_button(copy_history_button_, "Copy history", &D::on_copy_history);
  add_history_button(export_history_button_, "Export history", &D::on_export_history);
  history_row->addStretch();
  history_layout->addLayout(history_row);
  history_view_ = new QPlainTextEdit(history_group);
  history_view_->setReadOnly(true);
  history_view_->setMinimumHeight(112);
  history_layout->addWidget(history_view_);
  layout->addWidget(history_group);

  status_label_ =
      new QLabel(tr2("Hot Folder diagnostics are refreshed while this dialog is open."), this);
  style_panel(status_label_);
  layout->addWidget(status_label_);

  auto* buttons = new QDialogButtonBox(Qt::Horizontal, this);
  buttons->addButton(QDialogButtonBox::Ok)
      ->setText(QString::fromStdString(ui_text(id::CommonOk, language_)));
  // Close has the reject role: it ends the dialog through rejected and the edited limits are
  // dropped, although operations already run stay done.
  buttons->addButton(QDialogButtonBox::Close)->setText(tr2("Close"));
  layout->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::accepted, this, [this] {
    // The edited values are stored before the dialog closes, so settings_ itself holds them too.
    settings_ = this->settings();
    accept();
  });
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

  // The first refresh runs even without callbacks, since it also sets the enabled state of the
  // buttons.
  refresh();
  if (ops_ != nullptr && ops_->diagnostics) {
    // Without a diagnostics callback there is nothing to poll, so no timer is made. The timer is a
    // child of the dialog and ends with it; until then the snapshot is renewed once a second.
    refresh_timer_ = new QTimer(this);
    connect(refresh_timer_, &QTimer::timeout, this, [this] { refresh(); });
    refresh_timer_->start(1000);
  }
}

HotFolderMaintenanceQtDialog::~HotFolderMaintenanceQtDialog() = default;

// Overlays just the five advanced scan settings; the folder path, the import modes and the rest
// come back as they were passed in.
HotFolderSettings HotFolderMaintenanceQtDialog::settings() const {
  HotFolderSettings s = settings_;
  s.ready_checks_enabled = ready_checks_box_ && ready_checks_box_->isChecked();
  s.max_files_per_scan = spin_value(max_files_spin_, 256);
  s.max_ready_per_scan = spin_value(max_ready_spin_, 64);
  s.max_pending_auto_rip_intents = spin_value(max_pending_spin_, 1024);
  s.stale_intent_ttl_seconds = spin_value(stale_ttl_spin_, 86400);
  return s;
}

// Stores one snapshot and feeds both views and the buttons from it, so they agree with each other.
// The buttons come last because their states are worked out from the new diagnostics_. With no
// callback, a default snapshot clears what was shown.
void HotFolderMaintenanceQtDialog::refresh() {
  diagnostics_ = ops_ != nullptr && ops_->diagnostics ? ops_->diagnostics() : HotFolderDialogDiagnostics{};
  if (diagnostics_view_) diagnostics_view_->setPlainText(format_service_diagnostics(diagnostics_));
  if (history_view_) history_view_->setPlainText(from_utf8(diagnostics_.history_text));
  update_action_states();
}

void HotFolderMaintenanceQtDialog::update_action_states() {
  // The rules see the values currently in the editors together with the last snapshot, so an
  // edited limit is taken into account at the next refresh, not at once.
  const HotFolderMaintenanceActions flags =
      hot_folder_maintenance_action_availability(settings(), diagnostics_);
  const auto set = [](const QPointer<QPushButton>& button, bool enabled) {
    if (button) button->setEnabled(enabled);
  };
  set(scan_now_button_, flags.scan_now);
  set(open_watched_button_, flags.open_watched);
  set(open_managed_button_, flags.open_managed);
  set(clear_processed_button_, flags.clear_processed);
  set(prune_cache_button_, flags.prune_cache);
  set(pause_button_, flags.pause);
  set(resume_button_, flags.resume);
  set(flush_deferred_button_, flags.flush_deferred);
  set(drop_stale_button_, flags.drop_stale_intents);
  set(reset_counters_button_, flags.reset_counters);
  set(reset_perf_button_, flags.reset_perf);
  set(reset_runtime_button_, flags.reset_runtime);
  // History can be copied or exported whenever it has events, because its text is already in the
  // snapshot; clearing also needs the callback. The snapshot buttons depend on their callbacks
  // alone, since that text is fetched on the click.
  const bool events = history_has_events(diagnostics_.history_text);
  set(clear_history_button_, events && ops_ != nullptr && ops_->clear_history);
  set(copy_history_button_, events);
  set(export_history_button_, events);
  set(copy_snapshot_button_, ops_ != nullptr && ops_->snapshot_text);
  set(export_snapshot_button_, ops_ != nullptr && ops_->snapshot_text);
  set(export_json_button_, ops_ != nullptr && ops_->snapshot_json);
}

// Shared path of the service operations. A missing operation counts as a failure. On success the
// status line changes and the views are refreshed at once, without waiting for the timer; on
// failure the operator gets a message box and the views stay as they are.
bool HotFolderMaintenanceQtDialog::run_operation(const std::function<bool(std::string*)>& operation,
                                                 const QString& unavailable_text,
                                                 const QString& failure_text,
                                                 const QString& success_text) {
  std::string error;
  const bool ok = operation ? operation(&error) : false;
  if (ok) {
    set_status_text(success_text);
    refresh();
    return true;
  }
  // The most specific message wins: the operation's own error text, then the "unavailable" text
  // for a missing operation, then the general failure text. A caller that passes an empty
  // `unavailable_text` gets the failure text in both cases.
  QString message = !operation && !unavailable_text.isEmpty() ? unavailable_text : failure_text;
  if (!error.empty()) message = from_utf8(error);
  report_failure(message);
  return false;
}

void HotFolderMaintenanceQtDialog::set_status_text(const QString& text) {
  if (status_label_) status_label_->setText(text);
}

void HotFolderMaintenanceQtDialog::report_failure(const QString& message) {
  // The message also goes to the status line, so it can still be read after the box is closed.
  set_status_text(message);
  qtui::show_message_box(this, windowTitle(), message, qtui::kMessageKindWarning);
}

bool HotFolderMaintenanceQtDialog::confirm(const char* english) {
  return qtui::ask_yes_no(this, windowTitle(), tr2(english), false);
}

namespace {

// Picks one callback by member pointer and tolerates null `ops`: the result is then an empty
// operation, which run_operation reports as unavailable. This spares the handlers a null check of
// their own.
HotFolderDialogOps::Operation member(const HotFolderDialogOps* ops,
                                     HotFolderDialogOps::Operation HotFolderDialogOps::*field) {
  return ops != nullptr ? ops->*field : HotFolderDialogOps::Operation{};
}

}  // namespace

// The same text serves for a missing callback and for a refused scan, unless the operation
// supplies its own error. Success means that the scan was requested, not that it has finished.
void HotFolderMaintenanceQtDialog::on_scan_now() {
  const QString unavailable = tr2("Scan now is not available.");
  run_operation(member(ops_, &HotFolderDialogOps::scan_now), unavailable, unavailable,
                tr2("Hot Folder scan requested."));
}

// Runs without a confirmation, as Resume does, since each undoes the other.
void HotFolderMaintenanceQtDialog::on_pause() {
  const QString unavailable = tr2("Pause is not available.");
  run_operation(member(ops_, &HotFolderDialogOps::pause_service), unavailable, unavailable,
                tr2("Hot Folder service paused."));
}

void HotFolderMaintenanceQtDialog::on_resume() {
  const QString unavailable = tr2("Resume is not available.");
  run_operation(member(ops_, &HotFolderDialogOps::resume_service), unavailable, unavailable,
                tr2("Hot Folder service resumed."));
}

void HotFolderMaintenanceQtDialog::on_clear_processed() {
  // Declining leaves the journal, the status line and the views untouched. The question names the
  // effect: sources already marked as processed may be imported again.
  if (!confirm("Clear processed journal? Already-marked sources may be imported again.")) {
    return;
  }
  run_operation(member(ops_, &HotFolderDialogOps::clear_processed_journal), QString(),
                tr2("Failed to clear processed journal."), tr2("Processed journal cleared."));
}

void HotFolderMaintenanceQtDialog::on_prune_cache() {
  if (!confirm("Prune managed import cache now? Inactive extracted archives may be removed.")) {
    return;
  }
  // The empty first text means that a missing callback is reported with the failure message. The
  // other confirmed operations pass it the same way.
  run_operation(member(ops_, &HotFolderDialogOps::prune_managed_cache), QString(),
                tr2("Failed to prune managed import cache."),
                tr2("Managed import cache prune requested."));
}

void HotFolderMaintenanceQtDialog::on_flush_deferred() {
  // The question comes before the callback is looked up, because flushing can evict project
  // entries that are still pending.
  if (!confirm("Apply deferred source removals now? This can evict pending project entries.")) {
    return;
  }
  run_operation(member(ops_, &HotFolderDialogOps::flush_deferred_removals), QString(),
                tr2("Failed to flush deferred removals."), tr2("Deferred removals flushed."));
}

void HotFolderMaintenanceQtDialog::on_drop_stale_intents() {
  // Asked first because dropped intents cannot be brought back.
  if (!confirm("Drop stale auto RIP intents now? This cannot be undone.")) {
    return;
  }
  run_operation(member(ops_, &HotFolderDialogOps::drop_stale_intents), QString(),
                tr2("Failed to drop stale intents."), tr2("Stale intents dropped."));
}

void HotFolderMaintenanceQtDialog::on_reset_counters() {
  // Resets the counters alone; performance stats have their own operation, and on_reset_runtime
  // covers both.
  if (!confirm("Reset Hot Folder telemetry counters?")) return;
  run_operation(member(ops_, &HotFolderDialogOps::reset_counters), QString(),
                tr2("Failed to reset counters."), tr2("Hot Folder counters reset."));
}

void HotFolderMaintenanceQtDialog::on_reset_perf() {
  if (!confirm("Reset Hot Folder performance stats?")) return;
  run_operation(member(ops_, &HotFolderDialogOps::reset_perf), QString(),
                tr2("Failed to reset performance stats."),
                tr2("Hot Folder performance stats reset."));
}

void HotFolderMaintenanceQtDialog::on_reset_runtime() {
  if (!confirm("Reset all Hot Folder runtime diagnostics (counters + perf stats)?")) {
    return;
  }
  run_operation(member(ops_, &HotFolderDialogOps::reset_runtime_diagnostics), QString(),
                tr2("Failed to reset runtime diagnostics."),
                tr2("Hot Folder runtime diagnostics reset."));
}

void HotFolderMaintenanceQtDialog::open_folder(const std::string& path, const QString& failure_text) {
  // The empty path is tested first, so no URL is built from it. fromLocalFile builds a file URL
  // from the path, which keeps characters such as '#' from being read as URL syntax. A true result
  // means the request was passed on, not that a window has appeared.
  if (path.empty() || !QDesktopServices::openUrl(QUrl::fromLocalFile(from_utf8(path)))) {
    report_failure(failure_text);
  }
}

void HotFolderMaintenanceQtDialog::on_open_watched() {
  // Opens the folder from the settings given to this dialog, which may differ from the path the
  // service reports as watched.
  open_folder(settings().folder_path, tr2("Cannot open watched folder."));
}

void HotFolderMaintenanceQtDialog::on_open_managed() {
  // The callback's path has priority; without one, the import cache's own root is used.
  const std::string path = ops_ != nullptr && ops_->managed_imports_path
                               ? ops_->managed_imports_path()
                               : managed_import_cache_root();
  open_folder(path, tr2("Cannot open managed imports folder."));
}

void HotFolderMaintenanceQtDialog::copy_redacted_text(const std::string& text,
                                                      const QString& empty_text,
                                                      const QString& success_text) {
  // An empty text gives just a status line, with no message box, and leaves the clipboard's
  // content alone.
  if (text.empty()) {
    set_status_text(empty_text);
    return;
  }
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (clipboard == nullptr) return;
  // Redaction happens here, at the last step, so a caller passes raw text and cannot forget it.
  clipboard->setText(from_utf8(redact_diagnostic_text(text)), QClipboard::Clipboard);
  set_status_text(success_text);
}

void HotFolderMaintenanceQtDialog::export_redacted_text(const std::string& content,
                                                        const QString& empty_text,
                                                        const QString& file_name,
                                                        const QString& filter,
                                                        const QString& success_prefix) {
  // Checked before the file picker opens, so the operator is not asked for a name when there is
  // nothing to save.
  if (content.empty()) {
    set_status_text(empty_text);
    return;
  }
  const QString path = QFileDialog::getSaveFileName(this, windowTitle(), file_name, filter);
  // A cancelled picker is not a failure: no file is written and the status line keeps its text.
  if (path.isEmpty()) return;
  QString error;
  // The redacted text is what reaches the disk, for JSON as well as for plain text. The error is
  // filled by write_export_file on failure and shown as it is.
  if (write_export_file(path, redact_diagnostic_text(content), &error)) {
    set_status_text(success_prefix + path);
  } else {
    report_failure(error);
  }
}

void HotFolderMaintenanceQtDialog::on_copy_snapshot() {
  // The snapshot is fetched at the click, so it can be newer than the diagnostics on screen. A
  // missing callback yields an empty string, which the copy helper reports as "not available".
  const std::string text = ops_ != nullptr && ops_->snapshot_text ? ops_->snapshot_text() : std::string();
  copy_redacted_text(text, tr2("Text snapshot is not available."),
                     tr2("Text snapshot copied to clipboard."));
}

void HotFolderMaintenanceQtDialog::on_export_snapshot() {
  const std::string text = ops_ != nullptr && ops_->snapshot_text ? ops_->snapshot_text() : std::string();
  export_redacted_text(
      text, tr2("Text snapshot is not available."), QStringLiteral("hotfolder_snapshot.txt"),
      QStringLiteral("Text Files (*.txt);;All Files (*.*)"), tr2("Text snapshot exported: "));
}

void HotFolderMaintenanceQtDialog::on_export_json() {
  // Uses the JSON callback, which may be present or absent independently of the text one.
  const std::string text = ops_ != nullptr && ops_->snapshot_json ? ops_->snapshot_json() : std::string();
  export_redacted_text(
      text, tr2("JSON snapshot is not available."), QStringLiteral("hotfolder_snapshot.json"),
      QStringLiteral("JSON Files (*.json);;All Files (*.*)"), tr2("JSON snapshot exported: "));
}

void HotFolderMaintenanceQtDialog::on_clear_history() {
  // Availability is tested before the question, so the operator is not asked to confirm something
  // that cannot be done.
  if (ops_ == nullptr || !ops_->clear_history) {
    set_status_text(tr2("Clear history is not available."));
    return;
  }
  if (!confirm("Clear Hot Folder event history?")) return;
  run_operation(ops_->clear_history, QString(), tr2("Failed to clear Hot Folder history."),
                tr2("Hot Folder history cleared."));
}

void HotFolderMaintenanceQtDialog::on_copy_history() {
  // Takes the history of the last refresh, the same text the view was filled from, rather than
  // asking the service again.
  copy_redacted_text(diagnostics_.history_text, tr2("History is empty."),
                     tr2("History copied to clipboard."));
}

void HotFolderMaintenanceQtDialog::on_export_history() {
  export_redacted_text(
      diagnostics_.history_text, tr2("History is empty."), QStringLiteral("hotfolder_history.txt"),
      QStringLiteral("Text Files (*.txt);;All Files (*.*)"), tr2("History exported: "));
}

QString HotFolderMaintenanceQtDialog::status_text() const {
  return status_label_ ? status_label_->text() : QString();
}

QString HotFolderMaintenanceQtDialog::diagnostics_text() const {
  return diagnostics_view_ ? diagnostics_view_->toPlainText() : QString();
}

QString HotFolderMaintenanceQtDialog::history_text() const {
  return history_view_ ? history_view_->toPlainText() : QString();
}

// ---- texts and files -------------------------------------------------------------------------

QString format_last_scan_time(std::int64_t unix_seconds) {
  // Zero and negative times mean that no scan has been recorded.
  if (unix_seconds <= 0) return QStringLiteral("never");
  // The stored time counts seconds since the epoch in UTC and is shown in the operator's local
  // time.
  const QDateTime time = QDateTime::fromSecsSinceEpoch(unix_seconds).toLocalTime();
  if (!time.isValid()) return QStringLiteral("never");
  return time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// Builds the whole text of the diagnostics view from one snapshot and touches no dialog state.
// Lines about a foreign holder, a refused lock and the last warning appear just when their text is
// non-empty, so the number of lines varies.
QString format_service_diagnostics(const HotFolderDialogDiagnostics& d) {
  // Durations in fixed notation with one decimal, never through the process locale.
  const auto one_decimal = [](double value) {
    char text[64];
    // One decimal is kept, so 12.34 becomes 12.3. snprintf is bounded by the buffer: a longer
    // number would be cut to 63 characters and still be terminated.
    std::snprintf(text, sizeof text, "%.1f", value);
    return std::string(text);
  };
  const HotFolderTelemetryCounters& c = d.telemetry;
  std::ostringstream out;
  // "stopped" takes precedence: a service that is not running is shown as stopped even if its
  // paused flag is set.
  out << "Service: " << (!d.running ? "stopped" : d.paused ? "paused" : "running") << '\n';
  if (!d.held_by.empty()) {
    out << "Watched by another copy of QELVO: " << d.held_by << " (this copy takes none of its files)" << '\n';
  }
  if (!d.lock_refusal.empty()) {
    out << "Lock not kept: " << d.lock_refusal << " (this copy takes none of its files)" << '\n';
  }
  // A dash stands for an empty path, so the line does not end in nothing.
  out << "Watched path: " << (d.watched_path.empty() ? std::string("-") : d.watched_path) << '\n';
  out << "Last scan: " << to_utf8(format_last_scan_time(d.last_scan_unix_seconds)) << '\n';
  out << "Scan duration: last=" << one_decimal(d.last_scan_duration_ms)
      << " ms, avg=" << one_decimal(d.avg_scan_duration_ms) << " ms, passes=" << d.scan_pass_count
      << '\n';
  out << "Processed entries: " << d.processed_entries_count << '\n';
  out << "Pending candidates: " << d.pending_candidates_count << '\n';
  out << "Scan pass stats: enumerated=" << d.files_enumerated_last_scan
      << " processed=" << d.files_processed_last_scan << " ready=" << d.ready_emitted_last_scan << '\n';
  out << "Backlog: " << d.pending_intents_count << "  deferred-files=" << d.deferred_file_removals_count
      << " deferred-archives=" << d.deferred_archive_removals_count
      << "  limits dropped=" << d.dropped_by_limits_total << " deferred=" << d.deferred_by_limits_total
      << " (last=" << d.deferred_by_limits_last_scan << ")" << '\n';
  out << "Path status: " << (d.path_available ? "available" : "unavailable") << '\n';
  out << "Limits: scan=" << d.max_files_per_scan << " ready=" << d.max_ready_per_scan
      << " backlog=" << d.max_pending_auto_rip_intents << " ttl=" << d.stale_intent_ttl_seconds << "s"
      << '\n';
  out << "Counters: det=" << c.detected << " imp=" << c.imported << " q=" << c.queued_for_rip
      << " proc=" << c.processed << " del=" << c.deleted_source << " mark=" << c.marked_processed
      << " def=" << c.deferred << " drop_inv=" << c.dropped_invalid << " drop_dup=" << c.dropped_duplicate
      << " zip_wait=" << c.zip_not_ready_yet << " path_unavail=" << c.path_unavailable_events << '\n';
  if (!d.last_warning_or_error.empty()) out << "Last warning: " << d.last_warning_or_error << '\n';
  // This closing line is fixed text, not taken from the snapshot, and has no line break after it.
  out << "History: persisted tail (cap 300 events)";
  return from_utf8(out.str());
}

// Replaces an existing file at `path`. The bytes are written as given, because the file is not
// opened in text mode and '\n' is therefore not translated on Windows. `error` may be null and is
// set on failure only.
bool write_export_file(const QString& path, const std::string& content, QString* error) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    if (error != nullptr) *error = QStringLiteral("Cannot open export path: %1").arg(path);
    return false;
  }
  const qint64 written = file.write(content.data(), static_cast<qint64>(content.size()));
  // A short write counts as a failure, and so does the -1 that write returns on an error. The
  // QFile closes itself when it leaves scope, on each return path.
  if (written != static_cast<qint64>(content.size())) {
    if (error != nullptr) *error = QStringLiteral("Cannot write export path: %1").arg(path);
    return false;
  }
  return true;
}

}  // namespace ryn
