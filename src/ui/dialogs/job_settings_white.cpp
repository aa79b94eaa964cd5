// The "White Underbase" group of the job settings dialog: white generation, the choke, the
// limit of white by ink coverage and the resampling of the colour and white planes.

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>

#include "core/ui_text.h"
#include "core/ui_text_ids.h"
#include "settings/effective_job_settings.h"
#include "settings/job_settings_tokens.h"
#include "ui/dialogs/job_settings_dialog.h"
#include "ui/theme/dialog_helpers.h"

namespace ryn {

namespace id = ui_text_id;

namespace {

// The caller must hand the form on, by adding it to a column layout or setting it on a widget,
// because it is created here without a parent. The choke, ink and mode columns share it so their
// label alignment and spacing match.
QFormLayout* make_form() {
  auto* form = new QFormLayout();
  form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
  form->setHorizontalSpacing(10);
  form->setVerticalSpacing(8);
  return form;
}

// Adds one row and enters both the field and its label in `first`, so the caption greys out
// together with its control. A row that obeys two rules is also entered in `second`. The update
// methods must then apply the narrower list after the wider one, because the last call decides the
// state.
void add_labelled_row(QFormLayout* form, QWidget* parent, const QString& text, QWidget* field,
                      GuardedWidgetList& first, GuardedWidgetList* second = nullptr) {
  auto* label = new QLabel(text, parent);
  label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  label->setBuddy(field);
  field->setAccessibleName(text);
  form->addRow(label, field);
  first.append(field);
  first.append(label);
  if (second != nullptr) {
    second->append(field);
    second->append(label);
  }
}

QSpinBox* make_arrow_spin_box(QWidget* parent, int min, int max, int value) {
  auto* spin = new QSpinBox(parent);
  spin->setRange(min, max);
  // A stored value outside the range shows as the nearest limit, and that limit is what the
  // control later gives back. With a range of 1 to 32, a stored 40 appears as 32.
  spin->setValue(std::clamp(value, min, max));
  spin->setButtonSymbols(QAbstractSpinBox::UpDownArrows);
  return spin;
}

QDoubleSpinBox* make_percent_spin_box(QWidget* parent, double min, double max, double value) {
  auto* spin = new QDoubleSpinBox(parent);
  spin->setRange(min, max);
  // With no decimals the spin box rounds what it is given, so a stored 62.4 shows as 62 and is
  // read back as 62 even if the operator never touches it.
  spin->setDecimals(0);
  spin->setValue(std::clamp(value, min, max));
  spin->setButtonSymbols(QAbstractSpinBox::UpDownArrows);
  spin->setSingleStep(1);
  spin->setSuffix(QStringLiteral(" %"));
  return spin;
}

QComboBox* make_resampling_combo(QWidget* parent, ResamplingMode mode, UiLanguage language) {
  auto* combo = new QComboBox(parent);
  // The item data are the numeric values of ResamplingMode: the stored mode is cast to int to find
  // its item, and read_white casts the data back. update_linear_light_enabled also relies on 1
  // being Hard, so the numbers must change together with it.
  combo->addItem(qtui::inline_text(language, "Smooth"), 0);
  combo->addItem(qtui::inline_text(language, "Hard"), 1);
  select_combo_item_by_data(combo, static_cast<int>(mode));
  return combo;
}

QString white_choke_mode_label(WhiteChokeAlgorithm algorithm, UiLanguage language) {
  switch (algorithm) {
    case WhiteChokeAlgorithm::adaptive:
      return qtui::inline_text(language, "Adaptive");
    case WhiteChokeAlgorithm::hybrid:
      return qtui::inline_text(language, "Hybrid");
    // Every value other than adaptive and hybrid gets the Production caption, which is how the
    // item built from default_white_choke_algorithm() is named.
    default:
      return qtui::inline_text(language, "Production");
  }
}

QString catalogue(UiTextId id, UiLanguage language) {
  return QString::fromStdString(ui_text(id, language));
}

}  // namespace

QGroupBox* JobSettingsQtDialog::build_white_group() {
  // This lambda hides QObject::tr inside the method, so the captions are looked up in the dialog's
  // own language and not through Qt's translators.
  const auto tr = [this](const char* english) { return qtui::inline_text(language_, english); };
  // The controls only take their starting values from here. What the operator changes goes back
  // through read_white, not through this reference.
  const JobSettings& s = edited_settings_;
  auto* group = new QGroupBox(tr("White Underbase"), this);
  auto* columns = new QHBoxLayout(group);
  columns->setSpacing(24);

  QFormLayout* choke_form = make_form();
  choke_box_ = new QCheckBox(tr("White choke"), group);
  choke_box_->setChecked(s.white_choke_enabled);
  choke_form->addRow(QString(), choke_box_);
  choke_mode_combo_ = new QComboBox(group);
  choke_mode_combo_->setFixedWidth(150);
  // The Production item carries whatever value the default algorithm has, so no number for it is
  // written into the combo.
  const WhiteChokeAlgorithm production = default_white_choke_algorithm();
  choke_mode_combo_->addItem(white_choke_mode_label(production, language_), static_cast<int>(production));
  choke_mode_combo_->addItem(tr("Adaptive"), static_cast<int>(WhiteChokeAlgorithm::adaptive));
  choke_mode_combo_->addItem(tr("Hybrid"), static_cast<int>(WhiteChokeAlgorithm::hybrid));
  select_combo_item_by_data(choke_mode_combo_, static_cast<int>(s.white_choke_algorithm));
  add_labelled_row(choke_form, group, tr("Choke mode:"), choke_mode_combo_, choke_widgets_);
  // The settings store the choke as a pixel amount at 300 dpi, while the operator sees a step from
  // 0 to 5. This converts one way and read_white converts the step back to an amount.
  choke_level_spin_ = make_arrow_spin_box(
      group, 0, 5, white_choke_step_from_amount(s.white_choke_amount_px_at_300dpi, s.white_choke_enabled));
  choke_level_spin_->setFixedWidth(86);
  add_labelled_row(choke_form, group, tr("Choke level (0-5):"), choke_level_spin_, choke_widgets_);
  min_width_spin_ = make_arrow_spin_box(group, 1, 32, s.white_choke_adaptive_min_width_dots);
  min_width_spin_->setFixedWidth(86);
  // Min width goes into two lists because it needs the choke to be on and the mode to be Adaptive.
  // The other choke rows need only the first condition.
  add_labelled_row(choke_form, group, tr("Min width (dots):"), min_width_spin_, choke_widgets_,
                   &adaptive_widgets_);
  protect_light_box_ = new QCheckBox(tr("Exclude light colors"), group);
  protect_light_box_->setChecked(s.white_choke_adaptive_protect_light_enabled);
  choke_form->addRow(QString(), protect_light_box_);
  // A check box carries its own caption and so bypasses add_labelled_row, which means it has to be
  // entered in the list by hand.
  choke_widgets_.append(protect_light_box_);
  lightness_spin_ = make_percent_spin_box(group, 0, 100, s.white_choke_adaptive_lightness_threshold);
  lightness_spin_->setFixedWidth(98);
  // The threshold row is in its own list only and not in choke_widgets_, so switching the choke
  // off reaches it solely through update_lightness_threshold_enabled.
  add_labelled_row(choke_form, group, tr("Lightness threshold:"), lightness_spin_,
                   lightness_widgets_);
  columns->addLayout(choke_form, 1);

  auto* ink_column = new QWidget(group);
  auto* ink_layout = new QVBoxLayout(ink_column);
  ink_layout->setContentsMargins(0, 0, 0, 0);
  ink_layout->setSpacing(8);
  ink_limit_box_ = new QCheckBox(tr("Limit white by ink"), ink_column);
  ink_limit_box_->setChecked(s.white_ink_limit_enabled);
  ink_layout->addWidget(ink_limit_box_, 0, Qt::AlignLeft);
  auto* ink_form_host = new QWidget(ink_column);
  QFormLayout* ink_form = make_form();
  ink_form_host->setLayout(ink_form);
  ink_budget_spin_ = make_percent_spin_box(ink_form_host, 0, 100, s.total_ink_budget_pct);
  add_labelled_row(ink_form, ink_form_host, tr("Start reducing:"), ink_budget_spin_,
                   ink_limit_widgets_);
  coverage_label_ = new QLabel(ink_form_host);
  coverage_label_->setWordWrap(true);
  apply_hint_text_color(coverage_label_);
  ink_form->addRow(QString(), coverage_label_);
  // The hint has no field beside it, so it is added by hand to grey out with the three ink rows.
  ink_limit_widgets_.append(coverage_label_);
  max_white_spin_ = make_percent_spin_box(ink_form_host, 0, 100, s.max_white_pct);
  add_labelled_row(ink_form, ink_form_host, tr("Max white:"), max_white_spin_, ink_limit_widgets_);
  min_white_spin_ = make_percent_spin_box(ink_form_host, 0, 100, s.min_white_pct);
  add_labelled_row(ink_form, ink_form_host, tr("Min white:"), min_white_spin_, ink_limit_widgets_);
  for (QDoubleSpinBox* spin : {ink_budget_spin_.data(), max_white_spin_.data(), min_white_spin_.data()}) {
    spin->setFixedWidth(104);
  }
  ink_layout->addWidget(ink_form_host, 0, Qt::AlignTop);
  // The stretch takes the spare height, which keeps the ink rows at the top when a neighbouring
  // column is taller.
  ink_layout->addStretch();
  columns->addWidget(ink_column, 1);

  QFormLayout* mode_form = make_form();
  // add_labelled_row needs a list, but no rule disables these three rows. The list is dropped on
  // return, while the widgets stay with their Qt parent.
  GuardedWidgetList unused;
  white_mode_combo_ = new QComboBox(group);
  // The data 0 to 3 are cast to WhiteGenerationMode by white_generation_allows_choke and
  // read_white, so they must match the numeric values of that enum.
  white_mode_combo_->addItem(catalogue(id::JobSettingsWhiteGenerationAuto, language_), 0);
  white_mode_combo_->addItem(catalogue(id::JobSettingsWhiteGenerationSpotOnly, language_), 1);
  white_mode_combo_->addItem(catalogue(id::JobSettingsWhiteGenerationAlpha, language_), 2);
  white_mode_combo_->addItem(catalogue(id::JobSettingsWhiteGenerationNone, language_), 3);
  select_combo_item_by_data(white_mode_combo_, static_cast<int>(s.white_generation_mode));
  add_labelled_row(mode_form, group, catalogue(id::JobSettingsLabelWhiteGeneration, language_),
                   white_mode_combo_, unused);
  color_resampling_combo_ = make_resampling_combo(group, s.color_resampling_mode, language_);
  add_labelled_row(mode_form, group, catalogue(id::JobSettingsLabelColorResampling, language_),
                   color_resampling_combo_, unused);
  white_resampling_combo_ = make_resampling_combo(group, s.white_resampling_mode, language_);
  add_labelled_row(mode_form, group, catalogue(id::JobSettingsLabelWhiteResampling, language_),
                   white_resampling_combo_, unused);
  for (QComboBox* combo : {white_mode_combo_.data(), color_resampling_combo_.data(),
                           white_resampling_combo_.data()}) {
    combo->setFixedWidth(150);
  }
  linear_light_box_ =
      new QCheckBox(catalogue(id::JobSettingsLabelColorResamplingLinearLight, language_), group);
  linear_light_box_->setChecked(s.color_resampling_linear_light);
  mode_form->addRow(QString(), linear_light_box_);
  columns->addLayout(mode_form, 1);

  // The signals are connected only now, when every control exists and holds its stored value, so
  // filling the group triggers none of these handlers. The three update calls below set the
  // initial state instead.
  connect(choke_box_, &QCheckBox::toggled, this, [this] { update_choke_enabled(); });
  connect(choke_mode_combo_, &QComboBox::currentIndexChanged, this, [this] { update_choke_enabled(); });
  connect(protect_light_box_, &QCheckBox::toggled, this, [this] { update_lightness_threshold_enabled(); });
  connect(ink_limit_box_, &QCheckBox::toggled, this, [this] {
    update_white_enabled();
    update_color_coverage_label();
  });
  connect(white_mode_combo_, &QComboBox::currentIndexChanged, this, [this] { update_white_enabled(); });
  connect(color_resampling_combo_, &QComboBox::currentIndexChanged, this,
          [this] { update_linear_light_enabled(); });
  update_white_enabled();
  update_color_coverage_label();
  update_linear_light_enabled();
  return group;
}

// Tells whether the chosen mode builds white from alpha, which the choke and the ink limit both
// depend on. Without the combo the answer is true, so nothing is blocked. A combo with no current
// item yields 0, the data of the Auto item.
bool JobSettingsQtDialog::white_generation_allows_choke() const {
  if (!white_mode_combo_) return true;
  return white_mode_uses_alpha(static_cast<WhiteGenerationMode>(white_mode_combo_->currentData().toInt()));
}

// Adaptive and Hybrid both offer the exclusion of light colors; Production does not. Without the
// combo the answer is false.
bool JobSettingsQtDialog::choke_mode_is_adaptive_family() const {
  if (!choke_mode_combo_) return false;
  const int mode = choke_mode_combo_->currentData().toInt();
  return mode == static_cast<int>(WhiteChokeAlgorithm::adaptive) ||
         mode == static_cast<int>(WhiteChokeAlgorithm::hybrid);
}

// Top of a chain: this method ends in update_choke_enabled, which ends in
// update_lightness_threshold_enabled. A change of generation mode therefore has to call only this
// one to bring all dependent controls up to date.
void JobSettingsQtDialog::update_white_enabled() {
  const bool allowed = white_generation_allows_choke();
  // The box is only disabled and keeps its check mark. The choice returns when the mode allows
  // white again, and read_white still reports it meanwhile.
  qtui::set_widget_disabled(choke_box_, !allowed);
  qtui::set_widget_disabled(ink_limit_box_, !allowed);
  set_widgets_disabled(ink_limit_widgets_, !(allowed && ink_limit_box_ && ink_limit_box_->isChecked()));
  update_choke_enabled();
}

void JobSettingsQtDialog::update_choke_enabled() {
  const bool off = !(white_generation_allows_choke() && choke_box_ && choke_box_->isChecked());
  // This call must come first. With the choke on and the mode Hybrid, it enables the whole list
  // including Min width, and the next call disables Min width again because only Adaptive uses it.
  // In the opposite order Min width would stay enabled.
  set_widgets_disabled(choke_widgets_, off);
  const bool adaptive = choke_mode_combo_ &&
                        choke_mode_combo_->currentData().toInt() == static_cast<int>(WhiteChokeAlgorithm::adaptive);
  set_widgets_disabled(adaptive_widgets_, off || !adaptive);
  // The box is also in choke_widgets_, so its narrower rule likewise has to follow the call for
  // the whole list.
  qtui::set_widget_disabled(protect_light_box_, off || !choke_mode_is_adaptive_family());
  update_lightness_threshold_enabled();
}

// The full condition is worked out again here because the light colors box calls this method
// directly, without passing through update_choke_enabled.
void JobSettingsQtDialog::update_lightness_threshold_enabled() {
  const bool on = white_generation_allows_choke() && choke_box_ && choke_box_->isChecked() &&
                  choke_mode_is_adaptive_family() && protect_light_box_ && protect_light_box_->isChecked();
  set_widgets_disabled(lightness_widgets_, !on);
}

void JobSettingsQtDialog::update_linear_light_enabled() {
  // 1 is the data of the Hard item. The linear light option stays available with Smooth and also
  // when the combo is missing.
  const bool hard = color_resampling_combo_ && color_resampling_combo_->currentData().toInt() == 1;
  qtui::set_widget_disabled(linear_light_box_, hard);
}

// Writes just the white and resampling fields of `s` and leaves the rest as the caller had them.
// Disabled controls are read too, so a value that is greyed out is kept and not reset.
void JobSettingsQtDialog::read_white(JobSettings& s) const {
  const auto checked = [](const QPointer<QCheckBox>& box) { return box && box->isChecked(); };
  // The fallback counts only when the combo itself is gone. A combo without a current item gives
  // 0, because an invalid QVariant converts to 0.
  const auto data = [](const QPointer<QComboBox>& combo, int fallback) {
    return combo ? combo->currentData().toInt() : fallback;
  };
  const auto percent = [](const QPointer<QDoubleSpinBox>& spin, float fallback) {
    return spin ? static_cast<float>(spin->value()) : fallback;
  };
  s.white_generation_mode = static_cast<WhiteGenerationMode>(data(white_mode_combo_, 0));
  s.white_choke_enabled = checked(choke_box_);
  s.white_choke_algorithm = static_cast<WhiteChokeAlgorithm>(data(choke_mode_combo_, 3));
  s.white_choke_amount_px_at_300dpi =
      white_choke_amount_from_step(choke_level_spin_ ? choke_level_spin_->value() : 0);
  // The width and the lightness threshold pass through a clamp, fallbacks included. The ink
  // percentages below have none and rely on the 0 to 100 range of their spin boxes.
  s.white_choke_adaptive_min_width_dots =
      clamp_choke_min_width_dots(min_width_spin_ ? min_width_spin_->value() : 3);
  s.white_choke_adaptive_protect_light_enabled = checked(protect_light_box_);
  s.white_choke_adaptive_lightness_threshold = clamp_lightness_threshold_pct(percent(lightness_spin_, 85));
  s.white_ink_limit_enabled = checked(ink_limit_box_);
  s.total_ink_budget_pct = percent(ink_budget_spin_, 50);
  s.max_white_pct = percent(max_white_spin_, 100);
  s.min_white_pct = percent(min_white_spin_, 60);
  s.color_resampling_mode = static_cast<ResamplingMode>(data(color_resampling_combo_, 0));
  s.color_resampling_linear_light = checked(linear_light_box_);
  s.white_resampling_mode = static_cast<ResamplingMode>(data(white_resampling_combo_, 0));
}

}  // namespace ryn
