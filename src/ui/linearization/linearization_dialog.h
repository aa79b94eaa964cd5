#pragma once

// The Linearization Settings dialog: per listed ink channel a limit and gamma, or a 256-entry
// correction curve built from a measurement file, in a working copy of the RIP settings that
// reaches the caller only on Apply. A measurement is interpreted against a baseline (the settings
// the chart was printed with), captured once from the working copy at the first applied
// measurement, or given by the wizard, and kept until Reset, so rebuilds never compound. Two
// response graphs, each also in a zoom window, show the measurement and the predicted final
// response. The panel is also the final-analysis page of the linearisation wizard. The classes
// are declared here for the tests; other code goes through the functions at the end. GUI thread
// only.

#include <QDialog>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "color/linearization_graph.h"
#include "color/measurement.h"
#include "core/ui_language.h"
#include "settings/job_settings.h"
#include "settings/rip_settings.h"
#include "ui/linearization/tone_graph.h"

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QGridLayout;
class QHBoxLayout;
class QLabel;
class QLineEdit;

namespace ryn {

class LinearizationGraphWidget : public ToneGraphHoverWidget {
 public:
  LinearizationGraphWidget(LinearizationGraphKind kind, LinearizationGraphModel* model, RipSettings* settings,
                           std::function<void()> hover_callback, UiLanguage language, QWidget* parent = nullptr);
  ~LinearizationGraphWidget() override;

  LinearizationGraphKind kind() const { return kind_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void paint_hover_legend(QPainter& painter, const QRectF& plot);

  LinearizationGraphKind kind_;
  LinearizationGraphModel* model_;
  RipSettings* settings_;
  UiLanguage language_;
};

QString linearization_graph_title(LinearizationGraphKind kind, UiLanguage language);

class LinearizationGraphZoomDialog : public QDialog {
 public:
  LinearizationGraphZoomDialog(LinearizationGraphModel* model, RipSettings* settings, LinearizationGraphKind kind,
                               UiLanguage language, QWidget* parent = nullptr);
  ~LinearizationGraphZoomDialog() override;
  void update_hover_text();

 private:
  LinearizationGraphModel* model_;
  RipSettings* settings_;
  LinearizationGraphKind kind_;
  QPointer<LinearizationGraphWidget> graph_;
  QPointer<QLabel> readout_;
};

class LinearizationPanel : public QWidget {
 public:
  LinearizationPanel(RipSettings* target, UiLanguage language, QWidget* parent,
                     std::optional<RipSettings> baseline, std::optional<JobSettings> job_settings);
  ~LinearizationPanel() override;

  // Limit % and Gamma of every listed row into the working copy.
  void commit_spin_values();
  void refresh_rows();
  // Asks first; on Yes every channel to limit 255, gamma 1.0 and no LUT, the measurement and
  // the baseline dropped. The target is not touched.
  void reset_linearization();
  void refresh_graphs();
  void update_status_text();
  void open_zoom(LinearizationGraphKind kind);

  // Measurement import.
  void browse_measurement();
  // Imports a chosen file as browse_measurement does after its file dialog.
  void import_measurement(const QString& path);
  RxfParseResult effective_measurement() const;
  void recompute_from_measurement();
  void fill_measurement_combo(int channel);

  RipSettings& working_copy() { return working_; }
  const RipSettings& working_copy() const { return working_; }
  const std::optional<RipSettings>& baseline() const { return baseline_; }
  const LinearizationGraphModel& graph_model() const { return model_; }
  // Commits the spin values and assigns the whole working copy to the target.
  void apply_to_target();

 private:
  void add_channel_row(QGridLayout* grid, int channel, int row);
  LinearizationGraphWidget* add_graph_box(QHBoxLayout* row, const QString& title, const QString& help_text,
                                          LinearizationGraphKind kind);
  void model_changed();
  void measurement_choice_changed(int channel);

  RipSettings* target_;
  RipSettings working_;
  std::vector<int> channels_;
  LinearizationGraphModel model_;
  std::optional<RipSettings> baseline_;
  UiLanguage language_;
  QPointer<QLineEdit> path_field_;
  QPointer<LinearizationGraphWidget> measurement_graph_;
  QPointer<LinearizationGraphWidget> final_graph_;
  QPointer<QLabel> status_label_;
  std::array<QPointer<QComboBox>, kLinearizationChannelCount> measurement_combos_;
  std::array<QPointer<QCheckBox>, kLinearizationChannelCount> show_boxes_;
  std::array<QPointer<QDoubleSpinBox>, kLinearizationChannelCount> limit_spins_;
  std::array<QPointer<QDoubleSpinBox>, kLinearizationChannelCount> gamma_spins_;
  std::array<QPointer<QLabel>, kLinearizationChannelCount> notes_;
  RxfParseResult measurement_;
  std::string measurement_path_;
  std::array<int, kLinearizationChannelCount> measurement_source_{};
  bool measurement_loaded_ = false;
  bool updating_rows_ = false;
};

class LinearizationDialog : public QDialog {
 public:
  LinearizationDialog(RipSettings* target, UiLanguage language, std::optional<JobSettings> job_settings);
  ~LinearizationDialog() override;
  LinearizationPanel* panel() const { return panel_.data(); }

 private:
  UiLanguage language_;
  QPointer<LinearizationPanel> panel_;
};

// 0 applied (settings replaced by the working copy), 1 closed otherwise, 2 no Qt application
// (nothing shown). The owner (a native window id, 0 none) is disabled while the dialog runs.
int show_linearization_dialog(std::uint64_t owner, RipSettings& settings, UiLanguage language);
int show_linearization_dialog(std::uint64_t owner, RipSettings& settings, const JobSettings& job_settings,
                              UiLanguage language);

// The wizard's final-analysis page: channels C, M, Y, K and W, interpreted against `baseline`.
QWidget* create_linearization_panel(RipSettings* target, const RipSettings& baseline, QWidget* parent,
                                    UiLanguage language);
// Commits the spin values and assigns the whole working copy to the target; false for any
// other object (null included).
bool apply_linearization_panel(QObject* widget);
// A measurement is loaded, or some channel of the working copy has a LUT.
bool linearization_panel_has_data(QObject* widget);

QString linearization_measurement_start_dir(const QString& current_path);
void remember_linearization_measurement_dir(const QString& path);

// A double spin box with keyboard tracking: step 0.1 below 2 decimals, else 0.01; width 100 or 110.
QDoubleSpinBox* make_double_spin_box(QWidget* parent, double minimum, double maximum, double value, int decimals);

}  // namespace ryn
