/*
 * Builds a small modal editor with two number fields, bounded by what the profile declares for
 * them, and hands the edited pair back to the caller. The constructor looks up both declarations
 * and has make_feed_job_value_spin_box turn each into a field or note an error in error_text_.
 * That text feeds the error label and keeps OK disabled, so the label and buttons are built after
 * the fields. The free function at the end runs the dialog and copies the values out while the
 * dialog still exists.
 */
#include "ui/dialogs/direct_print_feed_job_dialog.h"

#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

#include "core/ui_text.h"
#include "core/ui_text_ids.h"
#include "ui/dialogs/dialog_builders.h"
#include "ui/dialogs/direct_print_settings_dialog.h"
#include "ui/theme/dialog_helpers.h"
#include "ui/theme/qt_application.h"

namespace ryn {

namespace id = ui_text_id;

namespace {

constexpr const char* kMissingText = "The selected Direct Print profile does not define both Feed Job parameters.";
constexpr const char* kInvalidText = "The selected Direct Print profile has an invalid Feed Job value contract.";

// An absent bound fails here just like an infinite or NaN one, so callers may dereference the
// optional once this returns true.
bool finite(const std::optional<double>& value) { return value && std::isfinite(*value); }

bool usable(const direct_print::DirectPrintSetting& setting, double value) {
  // The finite tests come first because the later comparisons dereference the optionals. With a
  // range of 0.5 to 20 and a step of 0.5, a value of 3 passes, while 0.1 is refused rather than
  // clamped up to 0.5. A minimum of 0 fails whatever the value is.
  return setting.kind == direct_print::DirectPrintSettingKind::number && finite(setting.minimum) &&
         finite(setting.maximum) && finite(setting.step) && *setting.minimum > 0 &&
         *setting.minimum <= *setting.maximum && *setting.step > 0 && std::isfinite(value) &&
         *setting.minimum <= value && value <= *setting.maximum;
}

}  // namespace

DirectPrintFeedJobQtDialog::DirectPrintFeedJobQtDialog(const direct_print::DirectPrintProfile& profile,
                                                       double distance_m, double speed_m_per_hour,
                                                       UiLanguage language)
    : language_(language) {
  qtui::prepare_fixed_dialog_window(this);
  setWindowTitle(QString::fromStdString(ui_text(id::DirectPrintEditFeedJob, language_)));
  setModal(true);
  setMinimumWidth(480);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(18, 16, 18, 16);
  layout->setSpacing(12);
  auto* note =
      new QLabel(qtui::inline_text(language_,
                                   "These values apply only to this queued Feed Job. Direct Print "
                                   "defaults are not changed."),
                 this);
  note->setWordWrap(true);
  layout->addWidget(note);
  auto* form = new QFormLayout();
  form->setHorizontalSpacing(12);
  form->setVerticalSpacing(8);
  layout->addLayout(form);

  const auto distance = profile.settings.find("feed_job_distance_m");
  const auto speed = profile.settings.find("feed_job_speed_m_per_hour");
  // If either declaration is missing, neither field is made, even when the other one is sound.
  if (distance == profile.settings.end() || speed == profile.settings.end()) {
    error_text_ = kMissingText;
  } else {
    distance_spin_box_ = make_feed_job_value_spin_box(distance->second, distance_m, form);
    speed_spin_box_ = make_feed_job_value_spin_box(speed->second, speed_m_per_hour, form);
  }

  // error_text_ has its final content only now, after both fields have been tried.
  error_label_ = new QLabel(QString::fromStdString(error_text_), this);
  error_label_->setWordWrap(true);
  error_label_->setVisible(!error_text_.empty());
  layout->addWidget(error_label_);

  button_box_ = new QDialogButtonBox(Qt::Horizontal, this);
  QPushButton* ok = button_box_->addButton(QDialogButtonBox::Ok);
  ok->setText(QString::fromStdString(ui_text(id::CommonOk, language_)));
  button_box_->addButton(QDialogButtonBox::Cancel)
      ->setText(QString::fromStdString(ui_text(id::CommonCancel, language_)));
  // Both pointers are still null when a declaration was missing or refused, so OK works only with
  // two usable fields; Cancel stays available either way.
  ok->setEnabled(error_text_.empty() && distance_spin_box_ && speed_spin_box_);
  layout->addWidget(button_box_);
  connect(button_box_, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(button_box_, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

DirectPrintFeedJobQtDialog::~DirectPrintFeedJobQtDialog() = default;

QDoubleSpinBox* DirectPrintFeedJobQtDialog::make_feed_job_value_spin_box(
    const direct_print::DirectPrintSetting& setting, double value, QFormLayout* form) {
  if (!usable(setting, value)) {
    // Keeps the first error when both fields fail. The null return leaves the form without a row
    // for this value.
    if (error_text_.empty()) error_text_ = kInvalidText;
    return nullptr;
  }
  auto* spin = new QDoubleSpinBox(this);
  // Set before the range and the value, because Qt rounds both to the current number of decimals:
  // with its default of two, 0.0125 would lose its last digits.
  spin->setDecimals(4);
  // Must precede setValue, which clamps to the range in force; Qt's default upper limit of 99.99
  // would cut 150 down.
  spin->setRange(*setting.minimum, *setting.maximum);
  spin->setSingleStep(*setting.step);
  spin->setValue(value);
  if (!setting.unit.empty()) spin->setSuffix(QLatin1Char(' ') + QString::fromStdString(setting.unit));
  const QString label = setting_label_text(setting, language_);
  spin->setAccessibleName(QStringLiteral("Feed Job: ") + label);
  auto* row_label = new QLabel(label + QLatin1Char(':'), this);
  row_label->setBuddy(spin);
  form->addRow(row_label, spin);
  return spin;
}

bool show_direct_print_feed_job_dialog(const direct_print::DirectPrintProfile& profile, double distance_m,
                                       double speed_m_per_hour, UiLanguage language, double (&result)[2]) {
  // Qt cannot create widgets without an application object, so this test has to come before the
  // dialog is constructed.
  if (qtui::qt_application() == nullptr) return false;
  DirectPrintFeedJobQtDialog dialog(profile, distance_m, speed_m_per_hour, language);
  if (run_fixed_size_dialog(dialog) != QDialog::Accepted) return false;
  // Values come back as the spin box holds them, rounded to four decimals, so 1.23456 returns as
  // 1.2346 even if the user left it alone.
  result[0] = dialog.distance_spin_box() ? dialog.distance_spin_box()->value() : 0.0;
  result[1] = dialog.speed_spin_box() ? dialog.speed_spin_box()->value() : 0.0;
  return true;
}

}  // namespace ryn
