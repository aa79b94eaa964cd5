/*
 * Edits where finished jobs go: to a file, to a TCP/IP printer or to a Direct Print device. The
 * constructor builds one panel per output from a copy of the request and connects the signals
 * last. After that, each relevant edit leads to refresh_output_pages, which works out visibility,
 * enabled state and status text afresh from the controls. Choosing Direct Print must first be
 * confirmed by the operator. OK runs the checks and the caller's refusal callback, and the dialog
 * closes only when none objects; the settings are then read from the controls.
 */
#include "ui/dialogs/output_settings_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <utility>

#include "core/ui_text.h"
#include "core/ui_text_ids.h"
#include "directprint/profile/eclosion_adapters.h"
#include "directprint/profile/profile_loader.h"
#include "directprint/profile/setting_values.h"
#include "settings/settings_tokens.h"
#include "ui/theme/dialog_helpers.h"
#include "ui/theme/qt_application.h"

namespace ryn {

namespace id = ui_text_id;

namespace {

std::string ascii_lower(std::string text) {
  for (char& c : text) {
    // Only A to Z are changed, whatever the locale. The bytes of multi-byte UTF-8 characters lie
    // outside this range and pass through untouched.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

std::string to_utf8(const QString& text) { return text.toUtf8().toStdString(); }
QString from_utf8(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<int>(text.size())); }

// Returns the data of the current item as UTF-8, or an empty string when there is no combo or no
// current item.
std::string combo_data(const QComboBox* combo) {
  if (combo == nullptr || combo->currentIndex() < 0) return {};
  return to_utf8(combo->currentData().toString());
}

void select_text_data(QComboBox* combo, const std::string& value) {
  const int index = combo->findData(from_utf8(value));
  // An unknown value selects the first item, so a stored profile that has since been removed is
  // replaced by the first one listed. An empty combo gets -1, meaning no selection.
  combo->setCurrentIndex(index >= 0 ? index : (combo->count() > 0 ? 0 : -1));
}

// A check box with its caption, checked or not.
QCheckBox* checked_box(QWidget* parent, const QString& caption, bool checked) {
  auto* box = new QCheckBox(caption, parent);
  box->setChecked(checked);
  return box;
}

}  // namespace

// Maps a stored target to one of the three tokens used as combo data. "TCP" becomes "tcp", while
// an empty or unknown text becomes "file", the output that needs no printer connection.
std::string normalize_output_target(const std::string& text) {
  const std::string lower = ascii_lower(text);
  if (lower == "tcp" || lower == "hoson_direct") return lower;
  return "file";
}

QString OutputQtDialog::text(UiTextId id) const {
  return QString::fromStdString(ui_text(id, language_));
}

QString OutputQtDialog::profile_folder_hint() const {
  // The path is taken as UTF-8 and not in the system's narrow encoding, so folder names with
  // non-Latin letters appear correctly. The cast is needed because u8string holds char8_t in
  // C++20.
  const std::u8string folder = profile_folder_.u8string();
  return qtui::inline_text(
             language_,
             "Put a Direct Print profile (a .json file) into %1 and open this dialog again.")
      .arg(QString::fromUtf8(reinterpret_cast<const char*>(folder.data()),
                             static_cast<qsizetype>(folder.size())));
}

// A label, a field and a "Browse..." button in one row; the button is named after the label.
QHBoxLayout* OutputQtDialog::folder_row(QWidget* parent, const QString& caption,
                                        const std::string& value, QPointer<QLineEdit>& edit,
                                        QPointer<QPushButton>& browse, GuardedWidgetList& list) {
  // `edit` and `browse` are set here for the caller, which passes its own members. All three
  // widgets are entered in `list`, so refresh_output_pages can switch the row on and off as a
  // unit.
  auto* row = new QHBoxLayout();
  auto* label = new QLabel(caption, parent);
  edit = new QLineEdit(from_utf8(value), parent);
  browse = new QPushButton(text(id::OutputBrowseButton), parent);
  label->setBuddy(edit);
  edit->setAccessibleName(caption);
  browse->setAccessibleName(caption + QLatin1Char(' ') + text(id::OutputBrowseButton));
  row->addWidget(label);
  row->addWidget(edit, 1);
  row->addWidget(browse);
  list.append(label);
  list.append(edit);
  list.append(browse);
  return row;
}

// The TCP/IP printer: host and port, the send options and the PrintExp diagnostics folder.
QWidget* OutputQtDialog::build_tcp_panel() {
  tcp_group_ = new QWidget(this);
  auto* tcp_layout = new QVBoxLayout(tcp_group_);
  tcp_layout->setContentsMargins(0, 0, 0, 0);
  tcp_layout->setSpacing(8);
  {
    auto* host_row_widget = new QWidget(tcp_group_);
    auto* host_row = new QHBoxLayout(host_row_widget);
    host_row->setContentsMargins(0, 0, 0, 0);
    auto* host_label = new QLabel(text(id::OutputTcpHostLabel), host_row_widget);
    tcp_host_edit_ = new QLineEdit(from_utf8(request_.output_tcp_host), host_row_widget);
    auto* port_label = new QLabel(text(id::OutputTcpPortLabel), host_row_widget);
    tcp_port_spin_ = new QSpinBox(host_row_widget);
    tcp_port_spin_->setRange(1, 65535);
    // A port outside the range is replaced by 9100. Without this test the spin box would clamp it,
    // turning a stored 0 into 1 and 70000 into 65535.
    tcp_port_spin_->setValue(request_.output_tcp_port >= 1 && request_.output_tcp_port <= 65535
                                 ? request_.output_tcp_port
                                 : 9100);
    host_label->setBuddy(tcp_host_edit_);
    port_label->setBuddy(tcp_port_spin_);
    tcp_host_edit_->setAccessibleName(text(id::OutputTcpHostLabel));
    tcp_port_spin_->setAccessibleName(text(id::OutputTcpPortLabel));
    host_row->addWidget(host_label);
    host_row->addWidget(tcp_host_edit_, 1);
    host_row->addWidget(port_label);
    host_row->addWidget(tcp_port_spin_);
    tcp_layout->addWidget(host_row_widget);
  }
  tcp_auto_send_box_ =
      checked_box(tcp_group_, text(id::OutputTcpAutoSend), request_.output_tcp_auto_send);
  tcp_delete_box_ = checked_box(tcp_group_, text(id::OutputTcpDeleteAfterSend),
                                request_.output_tcp_delete_after_send);
  tcp_safe_speed_box_ = checked_box(tcp_group_, text(id::OutputTcpSafeTransferSpeed),
                                    request_.output_tcp_safe_transfer_speed);
  tcp_printexp_box_ = checked_box(tcp_group_, text(id::OutputTcpPrintExpDiagnostics),
                                  request_.output_tcp_printexp_diagnostics_enabled);
  for (QCheckBox* box : {tcp_auto_send_box_.data(), tcp_delete_box_.data(), tcp_safe_speed_box_.data(),
                         tcp_printexp_box_.data()}) {
    tcp_layout->addWidget(box);
  }
  // The row is in a list of its own because it is enabled only while the diagnostics box is
  // checked.
  tcp_layout->addLayout(folder_row(tcp_group_, text(id::OutputTcpPrintExpFolderLabel),
                                   request_.output_tcp_printexp_folder, printexp_edit_,
                                   printexp_browse_, printexp_widgets_));

  return tcp_group_;
}

// Direct Print: the verified profiles found in `profile_folder` (the program's own when empty),
// the endpoint and the local address to bind.
QWidget* OutputQtDialog::build_direct_panel(const std::filesystem::path& profile_folder) {
  direct_group_ = new QWidget(this);
  auto* direct_layout = new QVBoxLayout(direct_group_);
  direct_layout->setContentsMargins(0, 0, 0, 0);
  direct_layout->setSpacing(10);
  auto* direct_form = new QFormLayout();
  direct_form->setContentsMargins(0, 0, 0, 0);
  direct_form->setHorizontalSpacing(14);
  direct_form->setVerticalSpacing(8);
  profile_combo_ = new QComboBox(direct_group_);
  profile_combo_->setAccessibleName(text(id::OutputDirectProfileLabel));
  // The folder that was really searched is kept, because profile_folder_hint names it when no
  // usable profile is found.
  profile_folder_ = profile_folder.empty() ? direct_print::direct_print_profile_folder() : profile_folder;
  profiles_ = direct_print::enumerate_direct_print_profiles(profile_folder_, &profile_errors_);
  for (const direct_print::DirectPrintProfile& profile : profiles_) {
    // Profiles that may not transmit stay in profiles_ but are not offered.
    // selected_direct_print_profile repeats this test when it looks up the chosen id.
    if (!profile.support.transmission_enabled) continue;
    profile_combo_->addItem(from_utf8(profile.display_name), from_utf8(profile.profile_id));
  }
  select_text_data(profile_combo_, request_.output_direct_profile_id);
  direct_form->addRow(text(id::OutputDirectProfileLabel), profile_combo_);
  direct_host_edit_ = new QLineEdit(from_utf8(request_.output_direct_host), direct_group_);
  direct_host_edit_->setAccessibleName(text(id::OutputDirectHostLabel));
  direct_form->addRow(text(id::OutputDirectHostLabel), direct_host_edit_);
  direct_port_spin_ = new QSpinBox(direct_group_);
  // Unlike the TCP port, this one may be 0, which stands for no port entered. Qt shows the special
  // text at the minimum, so 0 appears as a dash, and validate_and_accept_output refuses it.
  direct_port_spin_->setRange(0, 65535);
  direct_port_spin_->setSpecialValueText(QStringLiteral("\u2014"));
  // A stored port out of range counts as not entered and becomes 0, so the operator must supply
  // one or take the profile's suggestion.
  direct_port_spin_->setValue(request_.output_direct_port >= 0 && request_.output_direct_port <= 65535
                                  ? request_.output_direct_port
                                  : 0);
  direct_port_spin_->setAccessibleName(text(id::OutputDirectPortLabel));
  direct_form->addRow(text(id::OutputDirectPortLabel), direct_port_spin_);
  direct_bind_edit_ = new QLineEdit(from_utf8(request_.output_direct_local_bind_address), direct_group_);
  direct_bind_edit_->setAccessibleName(text(id::OutputDirectBindLabel));
  direct_form->addRow(text(id::OutputDirectBindLabel), direct_bind_edit_);
  direct_layout->addLayout(direct_form);
  return direct_group_;
}

// File output: the custom folder and the file extension.
QWidget* OutputQtDialog::build_file_panel() {
  file_group_ = new QWidget(this);
  auto* file_layout = new QVBoxLayout(file_group_);
  file_layout->setContentsMargins(0, 0, 0, 0);
  file_layout->setSpacing(14);
  custom_folder_box_ =
      checked_box(file_group_, text(id::OutputUseCustom), request_.custom_output_folder_enabled);
  file_layout->addWidget(custom_folder_box_);
  file_layout->addLayout(folder_row(file_group_, text(id::OutputFolderLabel),
                                    request_.custom_output_folder_path, folder_edit_,
                                    folder_browse_, folder_widgets_));
  auto* extension_form = new QFormLayout();
  extension_form->setContentsMargins(0, 0, 0, 0);
  extension_form->setHorizontalSpacing(14);
  extension_form->setVerticalSpacing(8);
  extension_combo_ = new QComboBox(file_group_);
  extension_combo_->addItem(text(id::OutputExtensionPrt), QStringLiteral("prt"));
  extension_combo_->addItem(text(id::OutputExtensionPrn), QStringLiteral("prn"));
  extension_combo_->addItem(text(id::OutputExtensionCustom), QStringLiteral("custom"));
  extension_combo_->setAccessibleName(text(id::OutputExtensionLabel));
  std::string mode;
  // The combo has no item for "auto", so this mode and any unrecognized one are replaced by the
  // extension of the request: "prn" selects prn, anything else prt. The result read later is
  // therefore always one of the three listed modes, as long as the combo exists.
  if (!canonical_output_extension_mode(request_.output_file_extension_mode, mode) || mode == "auto") {
    mode = request_.extension == "prn" ? "prn" : "prt";
  }
  select_text_data(extension_combo_, mode);
  extension_form->addRow(text(id::OutputExtensionLabel), extension_combo_);
  custom_extension_edit_ = new QLineEdit(from_utf8(request_.output_file_custom_extension), file_group_);
  custom_extension_edit_->setAccessibleName(text(id::OutputCustomExtensionLabel));
  extension_form->addRow(text(id::OutputCustomExtensionLabel), custom_extension_edit_);
  file_layout->addLayout(extension_form);

  return file_group_;
}

// Every control that changes another page or the status follows the operator's edits.
void OutputQtDialog::connect_output_controls(QDialogButtonBox* buttons) {
  // The target has its own handler because entering Direct Print may have to be undone. The other
  // controls can refresh the pages directly.
  connect(target_combo_, &QComboBox::currentIndexChanged, this, [this](int index) { on_output_method_changed(index); });
  connect(profile_combo_, &QComboBox::currentIndexChanged, this, [this] { on_direct_profile_changed(); });
  // textEdited is emitted for typing only and not for setText, so filling the host from a profile
  // does not count as an edit.
  connect(direct_host_edit_, &QLineEdit::textEdited, this, [this] { endpoint_edited_ = true; });
  // A spin box emits textChanged for setValue as well, so the flag set in
  // fill_direct_endpoint_from_profile is needed to tell a suggestion from typing.
  connect(direct_port_spin_, &QSpinBox::textChanged, this, [this] {
    if (!endpoint_programmatic_) endpoint_edited_ = true;
  });
  // The transfer speed box is left out because neither the enabled states nor the status text
  // depend on it.
  for (QCheckBox* box : {tcp_auto_send_box_.data(), tcp_delete_box_.data(), tcp_printexp_box_.data(),
                         custom_folder_box_.data()}) {
    connect(box, &QCheckBox::toggled, this, [this] { refresh_output_pages(); });
  }
  connect(extension_combo_, &QComboBox::currentIndexChanged, this, [this] { refresh_output_pages(); });
  connect(folder_browse_, &QPushButton::clicked, this, [this] { browse_output_folder(); });
  connect(printexp_browse_, &QPushButton::clicked, this, [this] { browse_printexp_folder(); });
  // OK is not wired to accept(), as this would close the dialog without the checks.
  connect(buttons, &QDialogButtonBox::accepted, this, [this] { validate_and_accept_output(); });
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

OutputQtDialog::OutputQtDialog(const OutputSettingsDialogRequest& request, UiLanguage language,
                               const std::filesystem::path& profile_folder)
    : language_(language), request_(request) {
  qtui::prepare_fixed_dialog_window(this);
  setWindowTitle(text(id::OutputDialogCaption));
  setModal(true);
  setMinimumWidth(620);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(18, 16, 18, 16);
  layout->setSpacing(14);
  auto* form = new QFormLayout();
  form->setHorizontalSpacing(14);
  form->setVerticalSpacing(10);

  // Output target.
  target_combo_ = new QComboBox(this);
  target_combo_->addItem(text(id::OutputTargetFile), QStringLiteral("file"));
  target_combo_->addItem(text(id::OutputTargetTcpPort), QStringLiteral("tcp"));
  target_combo_->addItem(text(id::OutputTargetDirectPrint), QStringLiteral("hoson_direct"));
  // The target is selected before any signal is connected, so a stored Direct Print setting opens
  // without the warning. Only a later switch asks for consent.
  select_text_data(target_combo_, normalize_output_target(request_.output_target));
  // This index is where on_output_method_changed returns to when the operator declines, so it must
  // always hold the last accepted target.
  previous_target_index_ = target_combo_->currentIndex();
  target_combo_->setAccessibleName(text(id::OutputTargetLabel));
  form->addRow(text(id::OutputTargetLabel), target_combo_);

  form->addRow(build_tcp_panel());

  form->addRow(build_direct_panel(profile_folder));
  // A stored host or port counts as the operator's own, and changing the profile will not
  // overwrite it. With an empty host and port 0, the selected profile's suggestion is filled in
  // and may still be replaced by that of another profile.
  if (!request_.output_direct_host.empty() || request_.output_direct_port != 0) {
    endpoint_edited_ = true;
  } else {
    fill_direct_endpoint_from_profile();
  }
  layout->addLayout(form);

  layout->addWidget(build_file_panel());

  status_label_ = new QLabel(this);
  status_label_->setWordWrap(true);
  status_label_->setFrameShape(QFrame::StyledPanel);
  status_label_->setContentsMargins(10, 8, 10, 8);
  layout->addWidget(status_label_);

  auto* buttons = new QDialogButtonBox(Qt::Horizontal, this);
  buttons->addButton(QDialogButtonBox::Ok)->setText(text(id::CommonOk));
  buttons->addButton(QDialogButtonBox::Cancel)->setText(text(id::CommonCancel));
  layout->addWidget(buttons);

  // The order matters: connecting after the panels are filled keeps the setup from marking the
  // endpoint as edited, and refreshing after status_label_ exists lets the first status appear.
  connect_output_controls(buttons);
  refresh_output_pages();
}

OutputQtDialog::~OutputQtDialog() = default;

// Returns a pointer into profiles_, so it holds only while that list stays as build_direct_panel
// filled it. Null means that nothing is selected or that no transmitting profile has the id;
// callers must check for it.
const direct_print::DirectPrintProfile* OutputQtDialog::selected_direct_print_profile() const {
  if (!profile_combo_ || profile_combo_->currentIndex() < 0) return nullptr;
  const std::string id = combo_data(profile_combo_);
  for (const direct_print::DirectPrintProfile& profile : profiles_) {
    if (profile.profile_id == id && profile.support.transmission_enabled) return &profile;
  }
  return nullptr;
}

void OutputQtDialog::fill_direct_endpoint_from_profile() {
  const direct_print::DirectPrintProfile* profile = selected_direct_print_profile();
  // Without a profile the fields keep their contents, so an empty profile list does not wipe a
  // host.
  if (profile == nullptr || !direct_host_edit_ || !direct_port_spin_) return;
  // The flag must enclose the setValue call. Otherwise the port's signal would set
  // endpoint_edited_, and the next profile change would no longer bring its own endpoint.
  endpoint_programmatic_ = true;
  direct_host_edit_->setText(from_utf8(profile->endpoint_suggestion.host));
  direct_port_spin_->setValue(profile->endpoint_suggestion.port);
  endpoint_programmatic_ = false;
}

void OutputQtDialog::on_direct_profile_changed() {
  // Once the operator has typed a host or port, a change of profile leaves both alone and only the
  // status is brought up to date.
  if (!endpoint_edited_) fill_direct_endpoint_from_profile();
  refresh_output_pages();
}

// Derives everything from the present state of the controls and keeps nothing from the last call,
// so it can follow any change and be repeated without harm.
void OutputQtDialog::refresh_output_pages() {
  const std::string target = normalize_output_target(combo_data(target_combo_));
  const bool tcp = target == "tcp";
  const bool direct = target == "hoson_direct";
  const bool file = !tcp && !direct;
  if (tcp_group_) tcp_group_->setVisible(tcp);
  for (QCheckBox* box : {tcp_auto_send_box_.data(), tcp_delete_box_.data(), tcp_safe_speed_box_.data(),
                         tcp_printexp_box_.data()}) {
    if (box != nullptr) box->setVisible(tcp);
  }
  if (direct_group_) direct_group_->setVisible(direct);
  if (file_group_) file_group_->setVisible(file);
  if (custom_folder_box_) custom_folder_box_->setEnabled(file);
  if (extension_combo_) extension_combo_->setEnabled(file);
  const bool custom_folder = custom_folder_box_ && custom_folder_box_->isChecked();
  // The folder row needs both the file output and the checked box. The box keeps its check mark
  // when another output is shown, so the row comes back as it was.
  folder_widgets_.set_enabled(file && custom_folder);
  if (custom_extension_edit_) custom_extension_edit_->setEnabled(file && combo_data(extension_combo_) == "custom");
  printexp_widgets_.set_enabled(tcp && tcp_printexp_box_ && tcp_printexp_box_->isChecked());
  if (!status_label_) return;
  // Starting value for file output without a custom folder; the branches below replace it in the
  // other cases.
  UiTextId status = id::OutputStatusCustomDisabled;
  if (direct) {
    // Ready means only that a usable profile is selected. Host and port are checked when OK is
    // pressed.
    status = selected_direct_print_profile() != nullptr ? id::OutputDirectStatusReady
                                                        : id::OutputDirectStatusNoProfiles;
  } else if (tcp) {
    // A missing box counts as sending automatically, and a missing delete box as keeping the file.
    // With automatic sending off and deletion on, for example, the status is
    // OutputTcpStatusManualDelete.
    const bool auto_send = !tcp_auto_send_box_ || tcp_auto_send_box_->isChecked();
    const bool remove = tcp_delete_box_ && tcp_delete_box_->isChecked();
    status = auto_send ? (remove ? id::OutputTcpStatusAutoDelete : id::OutputTcpStatusAutoKeep)
                       : (remove ? id::OutputTcpStatusManualDelete : id::OutputTcpStatusManualKeep);
  } else if (custom_folder) {
    status = id::OutputStatusCustomEnabled;
  }
  // Only this status gets the folder hint, since the operator can remedy it by adding a profile
  // file.
  status_label_->setText(status == id::OutputDirectStatusNoProfiles
                             ? text(status) + " " + profile_folder_hint()
                             : text(status));
  // Each output has rows of its own and a status text of its own length.
  refit_fixed_size_dialog(*this);
}

// Runs after the combo has already changed, so `index` is the new target and
// previous_target_index_ still the old one. Either the new index is recorded as accepted or the
// combo is set back.
void OutputQtDialog::on_output_method_changed(int index) {
  if (!target_combo_) return;
  const std::string old_target = previous_target_index_ >= 0
                                     ? to_utf8(target_combo_->itemData(previous_target_index_).toString())
                                     : std::string();
  const std::string new_target = index >= 0 ? to_utf8(target_combo_->itemData(index).toString()) : std::string();
  // Changes that do not enter Direct Print need no consent: they are recorded and shown at once.
  if (!output_method_enters_hoson_direct(old_target, new_target)) {
    previous_target_index_ = index;
    refresh_output_pages();
    return;
  }
  const QString warning =
      qtui::inline_text(language_,
                        "Direct Print is an experimental mode that is still being tested. It may "
                        "damage the printer. By enabling "
                        "it, you confirm that you do so voluntarily and at your own risk.");
  // While the question is open the combo already shows Direct Print, but the pages are still those
  // of the old target; they change only after the answer.
  if (qtui::ask_ok_cancel(this, text(id::OutputDialogCaption), warning, qtui::kMessageKindWarning,
                          false)) {
    previous_target_index_ = index;
    refresh_output_pages();
    return;
  }
  // The question ran its own event loop, so the guarded pointer is tested again before use.
  if (target_combo_) {
    // Setting the old index would otherwise call this handler again through currentIndexChanged.
    // The former blocking state is restored, not simply switched off, in case signals were blocked
    // before.
    const bool blocked = target_combo_->blockSignals(true);
    target_combo_->setCurrentIndex(previous_target_index_);
    target_combo_->blockSignals(blocked);
  }
  refresh_output_pages();
  if (status_label_) {
    // This must follow the refresh, which writes the normal status of the old target and would
    // replace the message. The window is fitted again because the new text may need a different
    // height.
    status_label_->setText(qtui::inline_text(language_, "Direct Print was not enabled."));
    refit_fixed_size_dialog(*this);
  }
}

void OutputQtDialog::browse_output_folder() {
  if (!folder_edit_) return;
  const QString chosen = QFileDialog::getExistingDirectory(
      this, text(id::OutputBrowseDialogTitle), folder_edit_->text(), QFileDialog::ShowDirsOnly);
  // A cancelled folder dialog returns an empty string, and the path then stays as it was. The edit
  // is tested again because it could have been destroyed while that dialog was open.
  if (!chosen.isEmpty() && folder_edit_) folder_edit_->setText(chosen);
}

void OutputQtDialog::browse_printexp_folder() {
  if (!printexp_edit_) return;
  const QString chosen =
      QFileDialog::getExistingDirectory(this, text(id::OutputPrintExpBrowseDialogTitle),
                                        printexp_edit_->text(), QFileDialog::ShowDirsOnly);
  if (!chosen.isEmpty() && printexp_edit_) printexp_edit_->setText(chosen);
}

// Collects the settings from all three panels, hidden ones included, so values entered for one
// output survive a switch to another. A field whose control is missing mostly keeps the default of
// a new request. The method is called once for the checks on OK and again by show_output_dialog.
OutputSettingsDialogRequest OutputQtDialog::read_output_settings() const {
  OutputSettingsDialogRequest out;
  // `edit` is used without a test, so each call has to stand behind a check of its pointer.
  const auto trimmed = [](const QLineEdit* edit) { return trim_ascii_whitespace(to_utf8(edit->text())); };
  if (target_combo_) out.output_target = normalize_output_target(combo_data(target_combo_));
  if (tcp_host_edit_) out.output_tcp_host = trimmed(tcp_host_edit_);
  if (tcp_port_spin_) out.output_tcp_port = tcp_port_spin_->value();
  if (tcp_auto_send_box_) out.output_tcp_auto_send = tcp_auto_send_box_->isChecked();
  if (tcp_delete_box_) out.output_tcp_delete_after_send = tcp_delete_box_->isChecked();
  if (tcp_safe_speed_box_) out.output_tcp_safe_transfer_speed = tcp_safe_speed_box_->isChecked();
  if (tcp_printexp_box_) out.output_tcp_printexp_diagnostics_enabled = tcp_printexp_box_->isChecked();
  if (printexp_edit_) out.output_tcp_printexp_folder = trimmed(printexp_edit_);
  if (profile_combo_) out.output_direct_profile_id = combo_data(profile_combo_);
  if (direct_host_edit_) out.output_direct_host = trimmed(direct_host_edit_);
  if (direct_port_spin_) out.output_direct_port = direct_port_spin_->value();
  if (direct_bind_edit_) out.output_direct_local_bind_address = trimmed(direct_bind_edit_);
  if (custom_folder_box_) out.custom_output_folder_enabled = custom_folder_box_->isChecked();
  if (folder_edit_) out.custom_output_folder_path = trimmed(folder_edit_);
  out.output_file_extension_mode = extension_combo_ ? combo_data(extension_combo_) : std::string("prt");
  // The stored custom extension is carried over and replaced only in custom mode. Text typed there
  // is dropped if the operator then goes back to prt or prn.
  out.output_file_custom_extension = request_.output_file_custom_extension;
  if (out.output_file_extension_mode == "custom" && custom_extension_edit_) {
    out.output_file_custom_extension = trimmed(custom_extension_edit_);
    std::string normalized;
    std::string error;
    // A valid extension is returned in its normalized form. An invalid one stays as typed, so that
    // validate_and_accept_output can reject it with a message.
    if (validate_custom_output_extension(out.output_file_custom_extension, normalized, error)) {
      out.output_file_custom_extension = normalized;
    }
  }
  // These fields have no control in the dialog and must be copied from the request, or OK would
  // reset them to defaults.
  out.output_direct_options = request_.output_direct_options;
  out.extension = request_.extension;
  out.display_units = request_.display_units;
  return out;
}

// Reports a failed check and leaves the dialog open, since accept() is not reached. The status is
// set before the message box opens and stays visible after it is closed.
void OutputQtDialog::fail(const QString& status, const QString& message) {
  if (status_label_) status_label_->setText(status);
  refit_fixed_size_dialog(*this);
  qtui::show_message_box(this, text(id::OutputDialogCaption), message, qtui::kMessageKindWarning);
}

// Runs the checks in order and stops at the first failure, so the operator gets one message at a
// time. accept() is reached only when all of them pass.
void OutputQtDialog::validate_and_accept_output() {
  const OutputSettingsDialogRequest s = read_output_settings();
  const bool tcp = s.output_target == "tcp";
  const bool direct = s.output_target == "hoson_direct";
  if (tcp && s.output_tcp_host.empty())
    return fail(text(id::OutputTcpStatusHostEmpty), text(id::OutputTcpErrorEnterHostPort));
  if (tcp && s.output_tcp_printexp_diagnostics_enabled && s.output_tcp_printexp_folder.empty()) {
    return fail(text(id::OutputTcpStatusPrintExpFolderEmpty),
                text(id::OutputTcpErrorSelectPrintExpFolder));
  }
  if (direct) {
    const direct_print::DirectPrintProfile* profile = selected_direct_print_profile();
    // The profile is tested first because the option checks below dereference it.
    if (profile == nullptr) {
      return fail(text(id::OutputDirectStatusNoProfiles) + " " + profile_folder_hint(),
                  text(id::OutputDirectErrorNoProfile) + "\n\n" + profile_folder_hint());
    }
    // Port 0 is the dash in the spin box, so an endpoint is complete only with a host and a port
    // from 1 upwards.
    if (s.output_direct_host.empty() || s.output_direct_port == 0)
      return fail(text(id::OutputDirectErrorEndpoint), text(id::OutputDirectErrorEndpoint));
    const direct_print::DirectPrintSettingResolution resolved =
        direct_print::resolve_setting_value(*profile, s.output_direct_options);
    // `values` must be tested before it is dereferenced in the next step. The error text of the
    // resolution serves as both status and message.
    if (!resolved.values) return fail(from_utf8(resolved.error), from_utf8(resolved.error));
    // The result is used here only for its error text, so options that cannot be turned into
    // eclosion settings for this profile are caught while the dialog is still open.
    const EclosionSettings eclosion =
        direct_print::resolve_eclosion_settings_from_profile(*profile, *resolved.values, profile->encoder.band_rows);
    if (!eclosion.error.empty()) return fail(from_utf8(eclosion.error), from_utf8(eclosion.error));
  }
  if (s.custom_output_folder_enabled && s.custom_output_folder_path.empty())
    return fail(text(id::OutputStatusFolderEmpty), text(id::OutputErrorSelectFolder));
  // The custom extension matters for file output alone, so a bad one does not hold up a TCP or
  // Direct Print choice.
  if (!tcp && !direct && s.output_file_extension_mode == "custom") {
    std::string normalized;
    std::string error;
    if (!validate_custom_output_extension(s.output_file_custom_extension, normalized, error)) {
      return fail(text(id::OutputErrorCustomExtension), text(id::OutputErrorCustomExtension));
    }
  }
  // The caller may not be able to save what was confirmed (the printer is busy, say): the
  // operator learns it here, with the edits still in the dialog.
  if (refusal_) {
    // The callback comes last and sees only settings that passed every check above. An empty
    // reason means that the caller agrees.
    const std::string reason = refusal_(s);
    if (!reason.empty()) return fail(from_utf8(reason), from_utf8(reason));
  }
  accept();
}

// Returns true only after OK. Without a Qt application, or after Cancel, it returns false and
// `result` keeps its contents.
bool show_output_dialog(const OutputSettingsDialogRequest& request, OutputSettingsDialogRequest& result,
                        UiLanguage language, const OutputSettingsRefusal& refusal) {
  if (qtui::qt_application() == nullptr) return false;
  OutputQtDialog dialog(request, language);
  // Must be set before the dialog runs, because the callback is consulted when OK is pressed.
  dialog.set_refusal(refusal);
  if (run_fixed_size_dialog(dialog) != QDialog::Accepted) return false;
  result = dialog.read_output_settings();
  return true;
}

}  // namespace ryn
