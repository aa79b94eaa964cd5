#pragma once

// The Feed Job editor: the distance (m) and speed (m/h) of one Feed Job waiting in the Direct
// Print queue, bounded by the selected profile's declarations of "feed_job_distance_m" and
// "feed_job_speed_m_per_hour". Only that queued job changes; the stored defaults stay.

#include <QDialog>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QLabel>
#include <QPointer>

#include <string>

#include "core/ui_language.h"
#include "directprint/profile/direct_print_profile.h"

namespace ryn {

class DirectPrintFeedJobQtDialog : public QDialog {
 public:
  DirectPrintFeedJobQtDialog(const direct_print::DirectPrintProfile& profile, double distance_m,
                             double speed_m_per_hour, UiLanguage language);
  ~DirectPrintFeedJobQtDialog() override;

  // The editor of one value, or null (and the first error noted) when the declaration cannot
  // bound it: not a number, a missing or non-finite bound or step, a minimum not above zero, a
  // step not above zero, or a value outside the range.
  QDoubleSpinBox* make_feed_job_value_spin_box(const direct_print::DirectPrintSetting& setting, double value,
                                               QFormLayout* form);

  const std::string& error_text() const { return error_text_; }
  QDoubleSpinBox* distance_spin_box() const { return distance_spin_box_; }
  QDoubleSpinBox* speed_spin_box() const { return speed_spin_box_; }
  QLabel* error_label() const { return error_label_; }
  QDialogButtonBox* button_box() const { return button_box_; }

 private:
  UiLanguage language_;
  QPointer<QDoubleSpinBox> distance_spin_box_;
  QPointer<QDoubleSpinBox> speed_spin_box_;
  QPointer<QLabel> error_label_;
  QPointer<QDialogButtonBox> button_box_;
  std::string error_text_;
};

// True on OK with `result` = {distance, speed}; false on Cancel and without a Qt application
// (`result` untouched).
bool show_direct_print_feed_job_dialog(const direct_print::DirectPrintProfile& profile, double distance_m,
                                       double speed_m_per_hour, UiLanguage language, double (&result)[2]);

}  // namespace ryn
