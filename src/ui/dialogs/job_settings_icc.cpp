// The ICC group of the job settings dialog and the map of the output profile's extra channels.

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <optional>

#include "core/ui_text.h"
#include "core/ui_text_ids.h"
#include "ui/dialogs/job_settings_dialog.h"
#include "ui/dialogs/printer_settings_dialog.h"
#include "ui/theme/dialog_helpers.h"

namespace ryn {

namespace id = ui_text_id;

namespace {

// Rows stand for profile channels 5 to 8, so four is the longest map the dialog builds; a profile
// with ten channels still gets four rows.
constexpr std::size_t kMaxMappedChannels = 4;

// Gives the number of map entries that belong to a profile of this size. The map dialog builds
// this many rows and check_extra_channel_map compares a stored map against the same number, so the
// two must keep sharing this function. 4 channels give 0, 6 give 2, and 10 give min(6, 4) = 4. The
// early return also keeps a negative difference from being cast to a huge unsigned value, which
// the minimum would turn into 4.
std::size_t mapped_row_count(int channel_count) {
  if (channel_count < 5) return 0;
  return std::min<std::size_t>(static_cast<std::size_t>(channel_count - 4), kMaxMappedChannels);
}

// An entry of the map as a channel: "" and "Off" are Off; nullopt for text that names nothing.
std::optional<OutputChannel> parse_map_entry(const std::string& token) {
  if (token.empty()) return OutputChannel::Off;
  return try_parse_output_channel(token);
}

bool has_slot(const std::vector<ExtraChannelSlot>& slots, OutputChannel channel) {
  return std::any_of(slots.begin(), slots.end(),
                     [channel](const ExtraChannelSlot& s) { return s.channel == channel; });
}

void browse_icc_profile(QWidget* dialog, QLineEdit* edit, UiLanguage language) {
  // The caller passes a guarded pointer, which is null once the edit has been destroyed.
  if (edit == nullptr) return;
  const QString path = QFileDialog::getOpenFileName(
      dialog, qtui::inline_text(language, "Select ICC Profile"), edit->text(),
      QStringLiteral("ICC Profiles (*.icc *.icm);;All Files (*.*)"));
  // Cancelling the file dialog yields an empty path, and the old text then stays. Otherwise
  // setText fires textChanged, which for the output profile edit also refreshes the map button and
  // the coverage label.
  if (!path.isEmpty()) edit->setText(path);
}

}  // namespace

std::vector<ExtraChannelSlot> device_extra_channel_slots(const OutputChannelMap& map) {
  std::vector<ExtraChannelSlot> slots;
  for (std::size_t i = 0; i < map.size(); ++i) {
    // has_slot looks at what has been collected so far, so a repeated channel keeps its first
    // position. An extra channel at indexes 5 and 7 gives one entry with slot 6.
    if (!is_extra_output_channel(static_cast<int>(map[i])) || has_slot(slots, map[i])) continue;
    slots.push_back({map[i], static_cast<int>(i) + 1});
  }
  return slots;
}

QString extra_channel_choice_label(const ExtraChannelSlot& slot, UiLanguage language) {
  return output_channel_label(slot.channel) + " (" + qtui::inline_text(language, "channel ") +
         QString::number(slot.slot) + ")";
}

ProfileExtraChannelMapQtDialog::ProfileExtraChannelMapQtDialog(UiLanguage language,
                                                               const ProfileChannelInfo& info,
                                                               const OutputChannelMap& printer_map,
                                                               const std::vector<std::string>& current_map,
                                                               QWidget* parent)
    : QDialog(parent), language_(language), extra_channel_slots_(device_extra_channel_slots(printer_map)) {
  const auto tr = [this](const char* english) { return qtui::inline_text(language_, english); };
  qtui::prepare_fixed_dialog_window(this);
  setModal(true);
  setWindowTitle(tr("Map extra profile channels"));
  setMinimumWidth(620);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(18, 18, 18, 18);
  layout->setSpacing(12);
  auto* note = new QLabel(
      tr("CMYK channels are fixed. Map only output profile extra color channels 5-8."), this);
  note->setWordWrap(true);
  layout->addWidget(note);
  auto* grid = new QGridLayout();
  grid->setHorizontalSpacing(10);
  grid->setVerticalSpacing(7);
  grid->addWidget(new QLabel(tr("Profile channel"), this), 0, 0);
  grid->addWidget(new QLabel(tr("Profile name"), this), 0, 1);
  grid->addWidget(new QLabel(tr("QELVO color"), this), 0, 2);
  const std::size_t rows = mapped_row_count(info.channel_count);
  // Counting starts at 1 because grid row 0 holds the headings. Row r shows profile channel r + 4
  // and reads entry r - 1 of the current map.
  for (std::size_t r = 1; r <= rows; ++r) {
    const int profile_channel = static_cast<int>(r) + 4;
    // Names are indexed from zero over all profile channels, CMYK included: row 1 is channel 5 and
    // takes names[4]. A profile that lists fewer names than channels gets a numbered placeholder
    // instead.
    const std::size_t name_index = r + 3;
    const std::string name = name_index < info.names.size()
                                 ? info.names[name_index]
                                 : "Profile channel " + std::to_string(profile_channel);
    auto* combo = new QComboBox(this);
    combo->setMinimumWidth(220);
    combo->addItem(tr("Off"), static_cast<int>(OutputChannel::Off));
    // Only channels the printer map contains are offered. The channel value travels as item data,
    // so selection and reading back don't depend on the translated label.
    for (const ExtraChannelSlot& slot : extra_channel_slots_) {
      combo->addItem(extra_channel_choice_label(slot, language_), static_cast<int>(slot.channel));
    }
    // The preselection has three steps: a stored entry that is Off or still present on the
    // printer, then the first printer channel whose token matches the profile's channel name, then
    // Off. A stored Off has to count as a choice, or the name match would reassign a channel the
    // user had switched off. A stored channel the printer no longer has falls through to the name
    // match.
    std::optional<OutputChannel> chosen;
    if (r - 1 < current_map.size()) {
      const std::optional<OutputChannel> stored = parse_map_entry(current_map[r - 1]);
      if (stored && (*stored == OutputChannel::Off || has_slot(extra_channel_slots_, *stored))) chosen = stored;
    }
    if (!chosen) {
      chosen = OutputChannel::Off;
      for (const ExtraChannelSlot& slot : extra_channel_slots_) {
        if (output_channel_token_matches(slot.channel, name)) {
          chosen = slot.channel;
          break;
        }
      }
    }
    select_combo_item_by_data(combo, static_cast<int>(*chosen));
    auto* number = new QLabel(QString::number(profile_channel), this);
    auto* name_label = new QLabel(QString::fromStdString(name), this);
    combo->setAccessibleName(tr("Profile channel") + " " + QString::number(profile_channel));
    const int row = static_cast<int>(r);
    grid->addWidget(number, row, 0);
    grid->addWidget(name_label, row, 1);
    grid->addWidget(combo, row, 2);
    // The order of combos_ becomes the order of the map, so rows must be appended in channel
    // order.
    combos_.emplace_back(combo);
  }
  layout->addLayout(grid);
  auto* buttons = new QDialogButtonBox(Qt::Horizontal, this);
  buttons->addButton(QDialogButtonBox::Ok)
      ->setText(QString::fromStdString(ui_text(id::CommonOk, language_)));
  buttons->addButton(QDialogButtonBox::Cancel)
      ->setText(QString::fromStdString(ui_text(id::CommonCancel, language_)));
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);
}

ProfileExtraChannelMapQtDialog::~ProfileExtraChannelMapQtDialog() = default;

std::vector<std::string> ProfileExtraChannelMapQtDialog::selected_map() const {
  std::vector<std::string> map;
  for (const QPointer<QComboBox>& combo : combos_) {
    // A combo that no longer exists still contributes an Off entry, because dropping it would
    // shift the later entries onto the wrong profile channels.
    const int value = combo ? combo->currentData().toInt() : static_cast<int>(OutputChannel::Off);
    map.emplace_back(output_channel_name(static_cast<OutputChannel>(value)));
  }
  return map;
}

// Builds one labelled path row and appends the edit, button and label to the given list, so the
// enable box can switch the whole row together. The widgets belong to the group; the returned edit
// is for reading the path later.
QLineEdit* JobSettingsQtDialog::add_icc_path_row(QFormLayout* form, QWidget* group, const QString& label_text,
                                                 const std::string& path, GuardedWidgetList& list) {
  auto* row = new QHBoxLayout();
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(6);
  auto* edit = new QLineEdit(QString::fromStdString(path), group);
  edit->setMinimumWidth(230);
  auto* browse =
      new QPushButton(QString::fromStdString(ui_text(id::OutputBrowseButton, language_)), group);
  browse->setFixedWidth(92);
  row->addWidget(edit, 1);
  row->addWidget(browse);
  auto* label = new QLabel(label_text, group);
  label->setBuddy(edit);
  edit->setAccessibleName(label_text);
  browse->setAccessibleName(label_text + " " + browse->text());
  form->addRow(label, row);
  list.append(edit);
  list.append(browse);
  list.append(label);
  // The click handler holds a guarded pointer, so it sees null rather than a dangling address if
  // the edit goes away first.
  QPointer<QLineEdit> guarded(edit);
  connect(browse, &QPushButton::clicked, this, [this, guarded] { browse_icc_profile(this, guarded, language_); });
  return edit;
}

// Fills the controls from edited_settings_ before connecting any signal, so loading the stored
// values runs no handler. The last two calls then set the initial enabled state by hand.
QGroupBox* JobSettingsQtDialog::build_icc_group() {
  const auto tr = [this](const char* english) { return qtui::inline_text(language_, english); };
  const IccSettings& icc = edited_settings_.icc;
  auto* group = new QGroupBox(tr("ICC"), this);
  auto* form = new QFormLayout(group);
  form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
  form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
  form->setHorizontalSpacing(12);
  form->setVerticalSpacing(8);
  icc_enable_box_ = new QCheckBox(tr("Enable ICC conversion"), group);
  icc_enable_box_->setChecked(icc.enabled);
  form->addRow(QString(), icc_enable_box_);
  input_rgb_edit_ =
      add_icc_path_row(form, group, tr("Input RGB ICC:"), icc.input_rgb_profile, icc_widgets_);
  input_cmyk_edit_ =
      add_icc_path_row(form, group, tr("Input CMYK ICC:"), icc.input_cmyk_profile, icc_widgets_);
  output_profile_edit_ =
      add_icc_path_row(form, group, tr("Output profile:"), icc.output_profile, icc_widgets_);
  map_button_ = new QPushButton(tr("Map extra profile channels..."), group);
  form->addRow(QString(), map_button_);
  icc_widgets_.append(map_button_);
  intent_combo_ = new QComboBox(group);
  // The item data, 0 to 3, is the value stored in the settings, so the entries can be reordered
  // without changing what a saved intent means.
  intent_combo_->addItem(QStringLiteral("Perceptual"), 0);
  intent_combo_->addItem(QStringLiteral("Relative Colorimetric"), 1);
  intent_combo_->addItem(QStringLiteral("Saturation"), 2);
  intent_combo_->addItem(QStringLiteral("Absolute Colorimetric"), 3);
  select_combo_item_by_data(intent_combo_, icc.intent);
  auto* intent_label = new QLabel(tr("Rendering intent:"), group);
  intent_label->setBuddy(intent_combo_);
  intent_combo_->setAccessibleName(intent_label->text());
  form->addRow(intent_label, intent_combo_);
  icc_widgets_.append(intent_combo_);
  icc_widgets_.append(intent_label);
  bpc_box_ = new QCheckBox(tr("Black point compensation"), group);
  bpc_box_->setChecked(icc.use_bpc);
  form->addRow(QString(), bpc_box_);
  icc_widgets_.append(bpc_box_);

  connect(icc_enable_box_, &QCheckBox::toggled, this, [this](bool on) {
    // icc_widgets_ includes the map button, so this call enables it along with the rest.
    // update_map_button must run afterwards to disable it again when there is nothing to map.
    set_widgets_disabled(icc_widgets_, !on);
    update_map_button();
    update_color_coverage_label();
  });
  // This fires on each change of the text, including half-typed paths. If the profile lookup fails
  // for such a path, the map button is simply disabled and the coverage label falls back to the
  // channel count.
  connect(output_profile_edit_, &QLineEdit::textChanged, this, [this] {
    update_map_button();
    update_color_coverage_label();
  });
  connect(map_button_, &QPushButton::clicked, this, [this] { map_extra_channels(); });
  set_widgets_disabled(icc_widgets_, !icc_enable_box_->isChecked());
  update_map_button();
  return group;
}

IccSettings JobSettingsQtDialog::read_icc_settings() const {
  // Starting from a copy keeps any ICC field this group has no control for. Nothing is written
  // back here, so callers can read the controls at any time without committing them.
  IccSettings icc = edited_settings_.icc;
  icc.enabled = icc_enable_box_ && icc_enable_box_->isChecked();
  // Trimming makes a path of blanks count as no profile, and keeps stray spaces from looking like
  // a change of profile in the comparison below.
  const auto path = [](const QPointer<QLineEdit>& edit) {
    return edit ? trim_ascii_whitespace(edit->text().toStdString()) : std::string();
  };
  icc.input_rgb_profile = path(input_rgb_edit_);
  icc.input_cmyk_profile = path(input_cmyk_edit_);
  icc.output_profile = path(output_profile_edit_);
  // With no combo the intent falls back to 1, Relative Colorimetric.
  icc.intent = intent_combo_ ? intent_combo_->currentData().toInt() : 1;
  icc.use_bpc = bpc_box_ && bpc_box_->isChecked();
  // A map belongs to the profile it was made for.
  if (icc.output_profile != edited_settings_.icc.output_profile) icc.output_profile_extra_channel_map.clear();
  return icc;
}

// Mapping needs ICC enabled, an output profile, at least one extra channel on the printer and a
// readable profile with more than four channels. The profile is queried last, after the tests that
// need only the settings.
bool JobSettingsQtDialog::extra_channel_mapping_available(const IccSettings& icc) const {
  if (!icc.enabled || icc.output_profile.empty()) return false;
  if (device_extra_channel_slots(edited_settings_.output_channel_map).empty()) return false;
  ProfileChannelInfo info;
  return output_profile_channel_info(icc.output_profile, info, nullptr) && info.channel_count > 4;
}

void JobSettingsQtDialog::update_map_button() {
  if (!map_button_) return;
  // Judges what the controls hold now, not the stored settings, so a newly typed path takes effect
  // at once.
  qtui::set_widget_disabled(map_button_, !extra_channel_mapping_available(read_icc_settings()));
}

// Brings the extra channel map in icc up to date. True means the caller may go on with icc, false
// means it must stop. `interactive` governs the messages and the result for an unreadable profile;
// the map dialog itself opens in both modes.
bool JobSettingsQtDialog::run_extra_channel_map(IccSettings& icc, bool interactive) {
  if (icc.output_profile.empty()) {
    if (interactive) {
      warn(qtui::inline_text(language_, "Select an output profile first."),
           qtui::kMessageKindWarning);
    }
    return false;
  }
  ProfileChannelInfo info;
  std::string error;
  if (!output_profile_channel_info(icc.output_profile, info, &error)) {
    if (interactive) warn(QString::fromStdString(error), qtui::kMessageKindWarning);
    // On a button click an unreadable profile ends the action after the warning. In the quiet mode
    // it returns true, so the caller is not blocked and the map stays as it was.
    return !interactive;
  }
  if (info.channel_count <= 4) {
    // A four-channel profile has nothing to map, so entries left from earlier are dropped and the
    // call still succeeds.
    icc.output_profile_extra_channel_map.clear();
    if (interactive) {
      warn(qtui::inline_text(language_, "Selected output profile has only CMYK output channels."),
           qtui::kMessageKindInformation);
    }
    return true;
  }
  if (device_extra_channel_slots(edited_settings_.output_channel_map).empty()) {
    icc.output_profile_extra_channel_map.clear();
    if (interactive) {
      warn(qtui::inline_text(
               language_,
               "The current printer setup has no extra color channels. Extra profile channels "
               "will be ignored and the profile will be used as CMYK."),
           qtui::kMessageKindInformation);
    }
    return true;
  }
  ProfileExtraChannelMapQtDialog map_dialog(language_, info, edited_settings_.output_channel_map,
                                            icc.output_profile_extra_channel_map, this);
  // Cancelling returns false in both modes and leaves the map in icc untouched.
  if (run_fixed_size_dialog(map_dialog) != QDialog::Accepted) return false;
  icc.output_profile_extra_channel_map = map_dialog.selected_map();
  return true;
}

// Opens the map dialog only when the stored map doesn't fit the profile and the printer. It
// returns true without asking when ICC is off, no profile is set or the profile can't be read, and
// it clears the map when the profile or the printer has no extra channels. False can only come
// from the user cancelling the dialog.
bool JobSettingsQtDialog::check_extra_channel_map(IccSettings& icc) {
  if (!icc.enabled || icc.output_profile.empty()) return true;
  ProfileChannelInfo info;
  if (!output_profile_channel_info(icc.output_profile, info, nullptr)) return true;
  if (info.channel_count <= 4) {
    icc.output_profile_extra_channel_map.clear();
    return true;
  }
  const std::vector<ExtraChannelSlot> slots = device_extra_channel_slots(edited_settings_.output_channel_map);
  if (slots.empty()) {
    icc.output_profile_extra_channel_map.clear();
    return true;
  }
  // A six-channel profile needs exactly two entries. The empty map that read_icc_settings leaves
  // after a change of profile has none, so it fails here and leads to the dialog.
  bool consistent = icc.output_profile_extra_channel_map.size() == mapped_row_count(info.channel_count);
  for (const std::string& token : icc.output_profile_extra_channel_map) {
    // The assignment below overwrites the flag, so without this break a later good entry would
    // hide a wrong size or an earlier bad entry.
    if (!consistent) break;
    const std::optional<OutputChannel> channel = parse_map_entry(token);
    consistent = channel && (*channel == OutputChannel::Off || has_slot(slots, *channel));
  }
  if (consistent) return true;
  return run_extra_channel_map(icc, false);
}

// Works on a copy, so a cancelled or failed mapping changes nothing in edited_settings_.
void JobSettingsQtDialog::map_extra_channels() {
  IccSettings icc = read_icc_settings();
  if (!run_extra_channel_map(icc, true)) return;
  // The path must be stored together with the map. read_icc_settings compares the typed path with
  // the stored one and would clear the new map if they differed. The other ICC controls are not
  // committed here.
  edited_settings_.icc.output_profile = icc.output_profile;
  edited_settings_.icc.output_profile_extra_channel_map = icc.output_profile_extra_channel_map;
}

float JobSettingsQtDialog::channel_coverage_pct() const {
  const OutputChannelMap map = normalize_output_channel_map(
      effective_output_channel_map(edited_settings_.device, edited_settings_.output_channel_map));
  const auto count = std::count_if(map.begin(), map.end(), [](OutputChannel channel) {
    return is_assignable_output_channel(static_cast<int>(channel));
  });
  // Each assignable channel counts as 100 %, so six channels give 600 %. An empty map still gives
  // 100 %, so the result is never zero.
  return count <= 1 ? 100.0f : 100.0f * static_cast<float>(count);
}

QString JobSettingsQtDialog::color_coverage_text() const {
  const IccSettings icc = read_icc_settings();
  double tac = 0;
  // The figure read from the profile wins; the channel count is used when ICC is off, no profile
  // is set or the profile yields no figure. Both are rounded to whole percent, so 299.6 shows as
  // 300.
  if (icc.enabled && !icc.output_profile.empty() && output_profile_tac(icc.output_profile, tac, nullptr)) {
    return qtui::inline_text(language_, "Color 100%: profile ") +
           QString::number(std::lround(tac)) + " %";
  }
  return qtui::inline_text(language_, "Color 100%: channels ") +
         QString::number(std::lround(channel_coverage_pct())) + " %";
}

void JobSettingsQtDialog::update_color_coverage_label() {
  // The ICC handlers call this too, and it does nothing while the label doesn't exist.
  if (coverage_label_) coverage_label_->setText(color_coverage_text());
}

}  // namespace ryn
