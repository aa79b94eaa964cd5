/*
 * Turns a profile's setting declarations into an editable form and reads the form back as a map
 * from setting id to text. The constructor resolves the incoming values first, then builds one box
 * per setting group and finally the live calibration box; if resolving fails, only the error and a
 * disabled OK remain. read_setting_values overlays the widgets on initial_values_, and that same
 * map drives conditional visibility, the check on OK and the caller's result. The calibration box
 * stands apart from this: its buttons call the caller's callbacks at once, and a timer polls the
 * state it shows.
 */
#include "ui/dialogs/direct_print_settings_dialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

#include "core/ui_text.h"
#include "core/ui_text_ids.h"
#include "directprint/profile/eclosion_adapters.h"
#include "directprint/profile/setting_values.h"
#include "ui/dialogs/dialog_builders.h"
#include "ui/theme/dialog_helpers.h"
#include "ui/theme/qt_application.h"

namespace ryn {

namespace id = ui_text_id;

namespace {

using direct_print::DirectPrintSetting;
using direct_print::DirectPrintSettingKind;
using direct_print::DirectPrintSettingMetadata;

QString from_utf8(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<int>(text.size())); }
std::string to_utf8(const QString& text) { return text.toUtf8().toStdString(); }

// Null means the key is absent, which callers tell apart from an empty text. The pointer refers
// into `metadata` and is good only while that object lives unchanged.
const std::string* metadata_text(const DirectPrintSettingMetadata& metadata, const char* key) {
  const auto it = metadata.texts.find(key);
  return it == metadata.texts.end() ? nullptr : &it->second;
}

// `absent` is the answer for a missing key, so each caller picks its own default: settings have to
// opt in to "ui_visible", while choices have to opt out.
bool metadata_flag(const DirectPrintSettingMetadata& metadata, const char* key, bool absent) {
  const auto it = metadata.flags.find(key);
  return it == metadata.flags.end() ? absent : it->second;
}

// An empty "label_ru" counts as missing, so a Russian interface falls back to the plain label
// instead of showing a blank one.
QString label_for(const std::string& label, const DirectPrintSettingMetadata& metadata, UiLanguage language) {
  if (language == UiLanguage::Russian) {
    const std::string* russian = metadata_text(metadata, "label_ru");
    if (russian != nullptr && !russian->empty()) return from_utf8(*russian);
  }
  return from_utf8(label);
}

// `key` is compared with a setting's group name and also sets the box order by its position;
// `english` is the text handed to inline_text for the title.
struct GroupTitle {
  const char* key;
  const char* english;
};

// In the order their boxes are placed.
constexpr GroupTitle kGroups[] = {
    {"margin", "Margin Setting"},
    {"common", "Common Setting"},
    {"feed", "Feed Job"},
    {"colorbar", "ColorBar Setting"},
    {"eclosion", "Eclosion Setting"},
    {"service", "Service Setting"},
    {"live", "Live Calibration"},
};
constexpr std::size_t kGroupCount = std::size(kGroups);

// The position in kGroups, so "feed" gives 2. A group not listed gives kGroupCount, here 7, and
// therefore sorts after all the listed ones.
std::size_t group_rank(const std::string& group) {
  for (std::size_t i = 0; i < kGroupCount; ++i) {
    if (group == kGroups[i].key) return i;
  }
  return kGroupCount;
}

// A setting without "ui_order" gets the largest double and so comes after the ordered ones of its
// rank.
double ui_order(const DirectPrintSetting& setting) {
  const auto it = setting.metadata.numbers.find("ui_order");
  return it == setting.metadata.numbers.end() ? std::numeric_limits<double>::max() : it->second;
}

// The 32-bit spin box range of an integer setting; empty when no 32-bit value lies in it.
bool integer_spin_range(const DirectPrintSetting& setting, int& low, int& high) {
  // A double represents every 32-bit integer exactly, so comparing and clamping the declared
  // bounds in double loses nothing.
  constexpr double kMin = std::numeric_limits<int>::min();
  constexpr double kMax = std::numeric_limits<int>::max();
  // Bounds are rounded inward so that no integer outside the declared range gets in: 0.5 to 3.7
  // becomes 1 to 3, and 0.2 to 0.8 becomes 1 to 0, which is empty.
  const double lo = std::ceil(std::max(setting.minimum.value_or(kMin), kMin));
  const double hi = std::floor(std::min(setting.maximum.value_or(kMax), kMax));
  // Written as a negated comparison so that a NaN bound is refused too. Only after this test are
  // the casts to int within range.
  if (!(lo <= hi)) return false;
  low = static_cast<int>(lo);
  high = static_cast<int>(hi);
  return true;
}

}  // namespace

QString setting_label_text(const DirectPrintSetting& setting, UiLanguage language) {
  return label_for(setting.label, setting.metadata, language);
}

QString setting_choice_label_text(const direct_print::DirectPrintSettingChoice& choice, UiLanguage language) {
  return label_for(choice.label, choice.metadata, language);
}

// A group missing from kGroups still gets a box, titled with its raw name and not passed through
// inline_text.
QString setting_group_title(const std::string& group, UiLanguage language) {
  for (const GroupTitle& title : kGroups) {
    if (group == title.key) return qtui::inline_text(language, title.english);
  }
  return from_utf8(group);
}

// `profile` is kept by pointer and must outlive the dialog, whereas the callbacks are copied. The
// order of the body matters: the error label and the buttons must exist before resolving, which
// may need them to report a failure, and the grid before the groups are built.
DirectPrintSettingsQtDialog::DirectPrintSettingsQtDialog(const direct_print::DirectPrintProfile& profile,
                                                         const std::map<std::string, std::string>& option_values,
                                                         bool printer_configuration_loaded, UiLanguage language,
                                                         const DirectPrintLiveCalibrationCallbacks* callbacks)
    : profile_(&profile), printer_configuration_loaded_(printer_configuration_loaded), language_(language) {
  // With a null pointer the functions stay empty, and refresh_live_calibration then keeps the
  // calibration buttons disabled.
  if (callbacks != nullptr) callbacks_ = *callbacks;
  qtui::prepare_resizable_dialog_window(this);
  setWindowTitle(qtui::inline_text(language_, "Direct Print Settings"));
  setModal(true);
  setMinimumSize(1080, 620);
  resize(1280, 760);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(18, 16, 18, 16);
  layout->setSpacing(12);

  note_label_ = new QLabel(this);
  note_label_->setWordWrap(true);
  note_label_->setFrameShape(QFrame::StyledPanel);
  note_label_->setContentsMargins(10, 8, 10, 8);
  note_label_->setText(
      printer_configuration_loaded_
          ? qtui::inline_text(
                language_,
                "Printer configuration is loaded. Device and local settings can be changed.")
          : qtui::inline_text(
                language_,
                "Printer-backed settings are read-only until Connect reaches Ready and the live "
                "configuration is loaded. Job and local settings remain available."));
  layout->addWidget(note_label_);

  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* content = new QWidget(scroll);
  // The boxes keep to the top instead of spreading their rows over the free height.
  auto* content_layout = new QVBoxLayout(content);
  content_layout->setContentsMargins(0, 0, 0, 0);
  grid_ = new QGridLayout();
  content_layout->addLayout(grid_);
  content_layout->addStretch(1);
  grid_->setContentsMargins(0, 0, 0, 0);
  grid_->setHorizontalSpacing(12);
  grid_->setVerticalSpacing(12);
  for (int column = 0; column < 3; ++column) grid_->setColumnStretch(column, 1);
  scroll->setWidget(content);
  layout->addWidget(scroll, 1);

  error_label_ = new QLabel(this);
  error_label_->setWordWrap(true);
  error_label_->setVisible(false);
  layout->addWidget(error_label_);

  button_box_ = new QDialogButtonBox(Qt::Horizontal, this);
  button_box_->addButton(QDialogButtonBox::Ok)
      ->setText(QString::fromStdString(ui_text(id::CommonOk, language_)));
  button_box_->addButton(QDialogButtonBox::Cancel)
      ->setText(QString::fromStdString(ui_text(id::CommonCancel, language_)));
  layout->addWidget(button_box_);
  // OK goes through the check instead of straight to accept(), so the dialog stays open with an
  // error when the values are refused.
  connect(button_box_, &QDialogButtonBox::accepted, this, [this] { accept_direct_print_settings(); });
  connect(button_box_, &QDialogButtonBox::rejected, this, &QDialog::reject);

  const direct_print::DirectPrintSettingResolution resolved =
      direct_print::resolve_setting_value(*profile_, option_values);
  // Without resolved values there is nothing to fill the form with, so the dialog shows the error
  // and can only be cancelled. No setting widgets, calibration box or timer are made in this case.
  if (!resolved.values) {
    startup_error_ = resolved.error;
    show_error(startup_error_);
    button_box_->button(QDialogButtonBox::Ok)->setEnabled(false);
    return;
  }
  // Must be set before the groups are built, since build_setting_groups ends by refreshing
  // visibility, which reads the values through this map. It also carries the settings that get no
  // widget.
  initial_values_ = resolved.values->values;
  build_setting_groups(*resolved.values);
  build_live_calibration_group();
}

DirectPrintSettingsQtDialog::~DirectPrintSettingsQtDialog() = default;

// Null both for an id that has no widget and for a widget Qt has already destroyed, as the map
// holds guarded pointers.
QWidget* DirectPrintSettingsQtDialog::setting_widget(const std::string& id) const {
  const auto it = setting_widgets_.find(id);
  return it == setting_widgets_.end() ? nullptr : it->second.data();
}

QLabel* DirectPrintSettingsQtDialog::setting_label(const std::string& id) const {
  const auto it = setting_labels_.find(id);
  return it == setting_labels_.end() ? nullptr : it->second.data();
}

void DirectPrintSettingsQtDialog::show_error(const std::string& text) {
  if (!error_label_) return;
  error_label_->setText(from_utf8(text));
  error_label_->setVisible(true);
}

// Works in passes: pick the visible settings, sort them, gather them by group, then make the
// widgets. Combo signals are connected last, when every setting that could depend on one has its
// widget.
void DirectPrintSettingsQtDialog::build_setting_groups(const direct_print::DirectPrintSettingValues& resolved) {
  std::vector<const DirectPrintSetting*> shown;
  for (const auto& [id, setting] : profile_->settings) {
    if (metadata_flag(setting.metadata, "ui_visible", false)) shown.push_back(&setting);
  }
  // Sorts by group rank, then by "ui_order"; the stable sort leaves ties in the profile's own
  // iteration order. Unlisted groups share one rank, so their settings may interleave here.
  std::stable_sort(shown.begin(), shown.end(), [](const DirectPrintSetting* a, const DirectPrintSetting* b) {
    const std::size_t rank_a = group_rank(a->group);
    const std::size_t rank_b = group_rank(b->group);
    if (rank_a != rank_b) return rank_a < rank_b;
    return ui_order(*a) < ui_order(*b);
  });
  std::vector<std::pair<std::string, std::vector<const DirectPrintSetting*>>> groups;
  for (const DirectPrintSetting* setting : shown) {
    // Gathers by name and not by adjacency, which undoes that interleaving: settings of unlisted
    // groups a, b, a yield one box for a, then one for b, each in sorted order.
    auto it = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == setting->group; });
    if (it == groups.end()) it = groups.insert(groups.end(), {setting->group, {}});
    it->second.push_back(setting);
  }

  for (const auto& [group, settings] : groups) {
    auto* box = new QGroupBox(setting_group_title(group, language_));
    auto* form = new QFormLayout(box);
    form->setHorizontalSpacing(12);
    form->setVerticalSpacing(8);
    for (const DirectPrintSetting* setting : settings) {
      QWidget* widget = make_setting_widget(*setting, resolved, box);
      // A setting of a kind with no editor gets neither a row nor a map entry, so its value passes
      // through from initial_values_.
      if (widget == nullptr) continue;
      const QString label_text = setting_label_text(*setting, language_);
      widget->setAccessibleName(QStringLiteral("Direct Print: ") + label_text);
      auto* label = new QLabel(label_text + QLatin1Char(':'), box);
      label->setBuddy(widget);
      form->addRow(label, widget);
      setting_widgets_[setting->id] = widget;
      setting_labels_[setting->id] = label;
      // Settings marked "apply_on_change" are locked until the printer configuration is loaded. A
      // disabled widget is still read, so its value stays in the result.
      if (metadata_flag(setting->metadata, "apply_on_change", false) && !printer_configuration_loaded_) {
        widget->setEnabled(false);
        label->setEnabled(false);
      }
    }
    // Fills three columns row by row: the fifth box, with group_count_ at 4, lands in row 1,
    // column 1. The calibration box continues the same count.
    grid_->addWidget(box, group_count_ / 3, group_count_ % 3, Qt::AlignTop);
    ++group_count_;
  }

  for (const auto& [id, widget] : setting_widgets_) {
    // Every combo box is connected, since the "visible_when_setting" of another setting may name
    // it. Changes in spin boxes do not trigger a refresh.
    if (auto* combo = qobject_cast<QComboBox*>(widget.data())) {
      connect(combo, &QComboBox::currentIndexChanged, this, [this] { refresh_setting_visibility(); });
    }
  }
  // Applies the conditions once for the starting values, as no signal has fired through the new
  // connections yet.
  refresh_setting_visibility();
}

// Picks the editor by the setting's kind. Each editor must be one that read_setting_values
// recognises, so a new widget type needs a branch there as well.
QWidget* DirectPrintSettingsQtDialog::make_setting_widget(const DirectPrintSetting& setting,
                                                          const direct_print::DirectPrintSettingValues& resolved,
                                                          QGroupBox* parent) {
  // The resolved text wins; the declared default is used only when there is no text for this id.
  const std::string current = resolved.get_text(setting.id).value_or(setting.default_value);
  const QString suffix = setting.unit.empty() ? QString() : QLatin1Char(' ') + from_utf8(setting.unit);
  const auto select_current = [&current](QComboBox* combo) {
    // Matches the stored value and not the visible label, so the selection does not depend on the
    // interface language. The match is exact and case-sensitive.
    const int index = combo->findData(from_utf8(current), Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index >= 0) combo->setCurrentIndex(index);
  };
  switch (setting.kind) {
    case DirectPrintSettingKind::choice: {
      auto* combo = new QComboBox(parent);
      for (const direct_print::DirectPrintSettingChoice& choice : setting.choices) {
        if (!metadata_flag(choice.metadata, "ui_visible", true)) continue;
        combo->addItem(setting_choice_label_text(choice, language_), from_utf8(choice.value));
      }
      select_current(combo);
      return combo;
    }
    case DirectPrintSettingKind::boolean: {
      auto* combo = new QComboBox(parent);
      // The item data "false" and "true" is what gets read back as the setting's text; the visible
      // Off and On are only labels.
      combo->addItem(qtui::inline_text(language_, "Off"), QStringLiteral("false"));
      combo->addItem(qtui::inline_text(language_, "On"), QStringLiteral("true"));
      select_current(combo);
      return combo;
    }
    case DirectPrintSettingKind::integer: {
      const std::optional<std::int64_t> value = direct_print::parse_setting_integer(current);
      int low = 0;
      int high = 0;
      // The comparison is made in 64 bits, before any cast to int. A value of 3000000000, for
      // example, fails here and takes the read-only path, as does text that does not parse as an
      // integer.
      if (!value || !integer_spin_range(setting, low, high) || *value < low || *value > high) {
        // A value the 32-bit spin box cannot hold is shown as it is, read-only, and read back
        // unchanged rather than clamped into the box's range.
        auto* edit = new QLineEdit(from_utf8(current) + suffix, parent);
        edit->setReadOnly(true);
        // Holds the bare value, because the visible text also contains the unit suffix.
        // read_setting_values recognises this editor by the property's presence.
        edit->setProperty("qelvo_setting_text", from_utf8(current));
        return edit;
      }
      auto* spin = new QSpinBox(parent);
      spin->setRange(low, high);
      // The clamp keeps the cast to int in range and the step at 1 or more: a declared step of 0.5
      // becomes 1, and 2.9 is cut to 2.
      if (setting.step) spin->setSingleStep(static_cast<int>(std::clamp(*setting.step, 1.0, 2147483647.0)));
      spin->setValue(static_cast<int>(*value));
      spin->setSuffix(suffix);
      return spin;
    }
    case DirectPrintSettingKind::number: {
      auto* spin = new QDoubleSpinBox(parent);
      // Decimals, then range, then value: Qt rounds the range and value to the current decimals
      // and clamps the value to the current range, so another order could alter the number.
      spin->setDecimals(4);
      spin->setRange(setting.minimum.value_or(-1000000000000.0), setting.maximum.value_or(1000000000000.0));
      if (setting.step) spin->setSingleStep(*setting.step);
      // A temporary value set with just this one entry lets get_number do the conversion from
      // text; if it yields no number, the field starts at 0.
      spin->setValue(direct_print::DirectPrintSettingValues{profile_, {{setting.id, current}}}
                         .get_number(setting.id)
                         .value_or(0.0));
      spin->setSuffix(suffix);
      return spin;
    }
  }
  return nullptr;
}

// Shows or hides each widget together with its label, according to the current values. It runs
// once after building and again on every combo box change.
void DirectPrintSettingsQtDialog::refresh_setting_visibility() {
  const std::map<std::string, std::string> values = read_setting_values();
  for (const auto& [id, widget] : setting_widgets_) {
    const auto declared = profile_->settings.find(id);
    if (declared == profile_->settings.end()) continue;
    const std::string* controlling = metadata_text(declared->second.metadata, "visible_when_setting");
    const std::string* wanted = metadata_text(declared->second.metadata, "visible_when_value");
    bool visible = true;
    // With both keys present the setting shows only while the controlling value equals the wanted
    // text exactly. With just one of them the condition is incomplete and the setting is hidden;
    // with neither it always shows.
    if (controlling != nullptr && wanted != nullptr) {
      const auto it = values.find(*controlling);
      visible = it != values.end() && it->second == *wanted;
    } else if (controlling != nullptr || wanted != nullptr) {
      visible = false;
    }
    // Hiding affects display only: read_setting_values still reads a hidden widget, so its value
    // is kept and returned.
    if (widget) widget->setVisible(visible);
    if (QLabel* label = setting_label(id)) label->setVisible(visible);
  }
}

// Starts from the resolved starting values and overwrites those that have a live widget, so
// settings never shown in the form keep their text.
std::map<std::string, std::string> DirectPrintSettingsQtDialog::read_setting_values() const {
  std::map<std::string, std::string> values = initial_values_;
  for (const auto& [id, widget] : setting_widgets_) {
    if (!widget) continue;
    if (const auto* combo = qobject_cast<const QComboBox*>(widget.data())) {
      // Takes the item data, which is the setting's value, and not the translated label.
      values[id] = to_utf8(combo->currentData().toString());
    } else if (const auto* spin = qobject_cast<const QSpinBox*>(widget.data())) {
      // value() excludes the unit suffix, so the stored text is the bare number.
      values[id] = std::to_string(spin->value());
    } else if (const auto* number = qobject_cast<const QDoubleSpinBox*>(widget.data())) {
      values[id] = direct_print::format_setting_number(number->value());
    } else if (widget->property("qelvo_setting_text").isValid()) {
      values[id] = to_utf8(widget->property("qelvo_setting_text").toString());
    }
  }
  return values;
}

// Two checks have to pass before the dialog closes: the profile must resolve the edited values,
// and the eclosion settings derived from them must carry no error. The first failure is shown and
// leaves the dialog open with the user's edits intact.
void DirectPrintSettingsQtDialog::accept_direct_print_settings() {
  const direct_print::DirectPrintSettingResolution resolved =
      direct_print::resolve_setting_value(*profile_, read_setting_values());
  if (!resolved.values) return show_error(resolved.error);
  // Resolved here only for its error text; the settings themselves are dropped, and the caller
  // receives the values from read_setting_values.
  const EclosionSettings eclosion =
      direct_print::resolve_eclosion_settings_from_profile(*profile_, *resolved.values, profile_->encoder.band_rows);
  if (!eclosion.error.empty()) return show_error(eclosion.error);
  accept();
}

// Builds the box that acts on a running print. Its numbers are labels and not inputs, and they are
// not in setting_widgets_, so nothing here enters the result map.
void DirectPrintSettingsQtDialog::build_live_calibration_group() {
  auto* box = new QGroupBox(setting_group_title("live", language_));
  auto* layout = new QGridLayout(box);
  layout->setHorizontalSpacing(8);
  layout->setVerticalSpacing(8);
  const QString minus = QStringLiteral("\u2212");
  const QString plus = QStringLiteral("+");
  const auto value_label = [box](const char* text) {
    auto* label = new QLabel(QString::fromLatin1(text), box);
    label->setAlignment(Qt::AlignCenter);
    return label;
  };
  step_decrease_button_ = new QPushButton(minus, box);
  step_value_label_ = value_label("0");
  step_increase_button_ = new QPushButton(plus, box);
  bidir_decrease_button_ = new QPushButton(minus, box);
  bidir_value_label_ = value_label("0.00");
  bidir_increase_button_ = new QPushButton(plus, box);
  layout->addWidget(new QLabel(QStringLiteral("Step:"), box), 0, 0);
  layout->addWidget(step_decrease_button_, 0, 1);
  layout->addWidget(step_value_label_, 0, 2);
  layout->addWidget(step_increase_button_, 0, 3);
  layout->addWidget(new QLabel(QStringLiteral("BiDir:"), box), 1, 0);
  layout->addWidget(bidir_decrease_button_, 1, 1);
  layout->addWidget(bidir_value_label_, 1, 2);
  layout->addWidget(bidir_increase_button_, 1, 3);
  const QString accessible = qtui::inline_text(language_, "Apply live print calibration");
  for (QPushButton* button : {step_decrease_button_.data(), step_increase_button_.data(),
                              bidir_decrease_button_.data(), bidir_increase_button_.data()}) {
    button->setMinimumWidth(44);
    button->setAccessibleName(accessible);
  }
  auto* note = new QLabel(
      qtui::inline_text(
          language_,
          "Step and BiDir are sent immediately during an active print. Other changed device "
          "settings are saved and applied automatically at the next safe Ready boundary."),
      box);
  note->setWordWrap(true);
  layout->addWidget(note, 2, 0, 1, 4);
  grid_->addWidget(box, group_count_ / 3, group_count_ % 3, Qt::AlignTop);
  ++group_count_;

  // Each press sends one request; the new value shows once the runtime reports it.
  const auto press = [this](QPushButton* button, std::function<void()> DirectPrintLiveCalibrationCallbacks::*action) {
    connect(button, &QPushButton::clicked, this, [this, action] {
      // The callback is looked up at the moment of the click, and an empty one is skipped, since
      // calling an empty std::function throws.
      if (callbacks_.*action) (callbacks_.*action)();
    });
  };
  press(step_decrease_button_, &DirectPrintLiveCalibrationCallbacks::step_decrease);
  press(step_increase_button_, &DirectPrintLiveCalibrationCallbacks::step_increase);
  press(bidir_decrease_button_, &DirectPrintLiveCalibrationCallbacks::bidir_decrease);
  press(bidir_increase_button_, &DirectPrintLiveCalibrationCallbacks::bidir_increase);

  // Owned by the dialog, so polling ends when the dialog is destroyed. The 100 ms interval means a
  // changed value shows up about a tenth of a second later at most, as long as the event loop is
  // running.
  live_refresh_timer_ = new QTimer(this);
  live_refresh_timer_->setInterval(100);
  connect(live_refresh_timer_, &QTimer::timeout, this, [this] { refresh_live_calibration(); });
  live_refresh_timer_->start();
  // Fills the labels and sets the button states right away instead of leaving them as built until
  // the first tick.
  refresh_live_calibration();
}

void DirectPrintSettingsQtDialog::refresh_live_calibration() {
  // Without a query function a default-constructed state is used, so the labels still get defined
  // values.
  const DirectPrintLiveCalibrationDialogState state =
      callbacks_.query_state ? callbacks_.query_state() : DirectPrintLiveCalibrationDialogState{};
  if (step_value_label_) step_value_label_->setText(QString::number(static_cast<qlonglong>(state.step)));
  if (bidir_value_label_) bidir_value_label_->setText(QString::number(state.bidir, 'f', 2));
  // A pair is enabled only when the state is available and both of its callbacks are set; having
  // just the decrease callback leaves both step buttons disabled. Step and BiDir are judged
  // separately.
  const bool step = state.available && callbacks_.step_decrease && callbacks_.step_increase;
  const bool bidir = state.available && callbacks_.bidir_decrease && callbacks_.bidir_increase;
  for (QPushButton* button : {step_decrease_button_.data(), step_increase_button_.data()}) {
    if (button != nullptr) button->setEnabled(step);
  }
  for (QPushButton* button : {bidir_decrease_button_.data(), bidir_increase_button_.data()}) {
    if (button != nullptr) button->setEnabled(bidir);
  }
}

// Returns true only on OK. In every other case `result` is left as the caller passed it.
bool show_direct_print_settings_dialog(const direct_print::DirectPrintProfile& profile,
                                       const std::map<std::string, std::string>& option_values,
                                       bool printer_configuration_loaded, UiLanguage language,
                                       std::map<std::string, std::string>& result,
                                       const DirectPrintLiveCalibrationCallbacks* callbacks) {
  // Tested before the dialog is constructed, because Qt cannot create widgets without an
  // application object.
  if (qtui::qt_application() == nullptr) return false;
  DirectPrintSettingsQtDialog dialog(profile, option_values, printer_configuration_loaded, language, callbacks);
  if (run_fixed_size_dialog(dialog) != QDialog::Accepted) return false;
  // The dialog is a local object, so its widgets still exist after it closes and can be read here.
  // The whole map is replaced and includes settings that had no widget, not just the changed ones.
  result = dialog.read_setting_values();
  return true;
}

}  // namespace ryn
