#pragma once

// The Draft Linearization dialog: per active ink channel a draft ink limit (percent) and gamma,
// edited by hand or recommended from a measurement of a printed draft chart, with the measured
// and predicted tone graphs (each also in a larger zoom window). Apply writes the drafts into
// the caller's channel curves and clears their LUTs. The panel is also the draft-analysis page
// of the linearisation wizard. The classes are declared here for the self-test probes and the
// tests; other code goes through the functions at the end. GUI thread only.

#include <QDialog>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>

#include "color/draft_linearization.h"
#include "color/measurement.h"
#include "core/ui_language.h"
#include "settings/job_settings.h"
#include "settings/rip_settings.h"
#include "ui/linearization/tone_graph.h"

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QGroupBox;
class QLabel;
class QLineEdit;

namespace ryn {

// One tone graph of the draft model: the measured response or the response predicted after the
// draft limit and gamma. It reads the model live and never copies it.
class DraftGraphWidget : public ToneGraphHoverWidget {
 public:
  DraftGraphWidget(DraftLinearizationGraphKind kind, DraftLinearizationData* data,
                   std::function<void()> hover_callback, UiLanguage language,
                   QWidget* parent = nullptr);
  ~DraftGraphWidget() override;

  DraftLinearizationGraphKind kind() const { return kind_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void draw_curves(QPainter& painter, const QRectF& plot);
  void draw_legend(QPainter& painter, const QRectF& plot);
  void draw_hover(QPainter& painter, const QRectF& plot);

  DraftLinearizationGraphKind kind_;
  DraftLinearizationData* data_;
  UiLanguage language_;
};

QString draft_graph_title(DraftLinearizationGraphKind kind, UiLanguage language);

class DraftGraphZoomDialog : public QDialog {
 public:
  DraftGraphZoomDialog(DraftLinearizationData* data, DraftLinearizationGraphKind kind,
                       UiLanguage language, QWidget* parent = nullptr);
  ~DraftGraphZoomDialog() override;
  void update_hover_text();

 private:
  DraftLinearizationData* data_;
  DraftLinearizationGraphKind kind_;
  QPointer<DraftGraphWidget> graph_;
  QPointer<QLabel> readout_;
};

class DraftLinearizationPanel : public QWidget {
 public:
  DraftLinearizationPanel(RipSettings& settings, UiLanguage language,
                          std::optional<JobSettings> job_settings, QWidget* parent = nullptr);
  ~DraftLinearizationPanel() override;

  // Writes the drafts of the active channels into the settings; always true.
  bool apply_to_settings();
  // Every active row to 100 % and gamma 1.00, the measurement dropped; the settings untouched.
  void reset_values();
  void refresh_rows();
  void refresh_graphs();
  void update_status_text();
  void open_zoom(DraftLinearizationGraphKind kind);

  // Measurement loading.
  void browse_measurement();
  // Loads a chosen file as browse_measurement does after its file dialog.
  void load_measurement(const QString& path);
  RxfParseResult effective_measurement() const;
  void recompute_from_measurement();
  void reseed_from_settings();
  void fill_measurement_combo(int channel);

  const DraftLinearizationData& data() const { return data_; }

 private:
  QGroupBox* build_channel_table();
  QWidget* add_graph_box(const QString& title, const QString& description, DraftGraphWidget* graph,
                         DraftLinearizationGraphKind kind);
  void measurement_choice_changed(int channel);

  RipSettings& settings_;
  UiLanguage language_;
  std::optional<JobSettings> job_settings_;
  DraftLinearizationData data_;
  QPointer<QLineEdit> path_field_;
  QPointer<DraftGraphWidget> measured_graph_;
  QPointer<DraftGraphWidget> predicted_graph_;
  QPointer<QLabel> status_label_;
  std::array<QPointer<QComboBox>, kLinearizationChannelCount> measurement_combos_;
  std::array<QPointer<QCheckBox>, kLinearizationChannelCount> show_boxes_;
  std::array<QPointer<QDoubleSpinBox>, kLinearizationChannelCount> limit_spins_;
  std::array<QPointer<QDoubleSpinBox>, kLinearizationChannelCount> gamma_spins_;
  std::array<QPointer<QLabel>, kLinearizationChannelCount> notes_;
  RxfParseResult measurement_;
  std::array<int, kLinearizationChannelCount> measurement_source_{};
  bool measurement_loaded_ = false;
  bool updating_rows_ = false;
};

class DraftLinearizationDialog : public QDialog {
 public:
  DraftLinearizationDialog(RipSettings& settings, UiLanguage language,
                           std::optional<JobSettings> job_settings);
  ~DraftLinearizationDialog() override;
  DraftLinearizationPanel* panel() const { return panel_.data(); }

 private:
  UiLanguage language_;
  std::optional<JobSettings> job_settings_;
  QPointer<DraftLinearizationPanel> panel_;
};

// 0 applied (settings changed), 1 closed otherwise, 2 no Qt application (nothing shown). The
// owner (a native window id, 0 none) is disabled while the dialog runs.
int show_draft_linearization_dialog(std::uint64_t owner, RipSettings& settings, UiLanguage language,
                                    std::optional<JobSettings> job_settings);

// The wizard's draft-analysis page.
QWidget* create_draft_linearization_panel(RipSettings& settings, QWidget* parent, UiLanguage language,
                                          std::optional<JobSettings> job_settings);
// Apply of a panel made above; false for any other object (null included).
bool apply_draft_linearization_panel(QObject* widget);

// Measurement-file folders: the folder of the file in the path field when it exists, else the
// remembered folder when it exists, else the home folder.
QString draft_measurement_start_dir(const QString& current_path);
void remember_draft_measurement_dir(const QString& path);

}  // namespace ryn
