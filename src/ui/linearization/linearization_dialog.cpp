// The Linearization Settings dialog and its panel: the working copy, the channel rows, Reset and
// Apply, and the measurement import that turns a measurement into correction curves against
// the panel's baseline.

#include "ui/linearization/linearization_dialog.h"

#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFont>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <string>
#include <utility>

#include "color/correction_lut.h"
#include "color/linearization_curves.h"
#include "core/logger.h"
#include "settings/linearization_channel.h"
#include "ui/linearization/measurement_mapping.h"
#include "ui/linearization/owner_window.h"
#include "ui/linearization/tone_graph.h"
#include "ui/theme/dialog_helpers.h"
#include "ui/theme/qt_application.h"

namespace ryn {

namespace {

constexpr int kSourceAuto = -1000;
constexpr int kSourceIgnore = -1001;
const char* const kFolderKey = "linearization/lastMeasurementDir";

QString tr_text(UiLanguage language, const char* english) { return qtui::ui_text_qstring(language, english, nullptr); }

class SignalBlock {
 public:
  explicit SignalBlock(QObject* object) : object_(object) {
    if (object_ != nullptr) previous_ = object_->blockSignals(true);
  }
  ~SignalBlock() {
    if (object_ != nullptr) object_->blockSignals(previous_);
  }
  SignalBlock(const SignalBlock&) = delete;
  SignalBlock& operator=(const SignalBlock&) = delete;

 private:
  QObject* object_;
  bool previous_ = false;
};

float limit_percent_of(float limit) { return std::min(std::max(limit / 255.0f * 100.0f, 0.0f), 100.0f); }
float limit_from_percent(double percent) {
  return std::min(std::max(static_cast<float>(percent), 0.0f), 100.0f) / 100.0f * 255.0f;
}

}  // namespace

QDoubleSpinBox* make_double_spin_box(QWidget* parent, double minimum, double maximum, double value, int decimals) {
  auto* spin = new QDoubleSpinBox(parent);
  spin->setRange(minimum, maximum);
  spin->setDecimals(decimals);
  spin->setSingleStep(decimals < 2 ? 0.1 : 0.01);
  spin->setButtonSymbols(QAbstractSpinBox::UpDownArrows);
  spin->setKeyboardTracking(true);
  spin->setFixedWidth(decimals < 2 ? 100 : 110);
  spin->setValue(value);
  return spin;
}

QString linearization_measurement_start_dir(const QString& current_path) {
  return measurement_start_dir(current_path, QString::fromUtf8(kFolderKey));
}

void remember_linearization_measurement_dir(const QString& path) {
  remember_measurement_dir(path, QString::fromUtf8(kFolderKey));
}

// ---- Panel ---------------------------------------------------------------------------------

LinearizationPanel::LinearizationPanel(RipSettings* target, UiLanguage language, QWidget* parent,
                                       std::optional<RipSettings> baseline, std::optional<JobSettings> job_settings)
    : QWidget(parent),
      target_(target),
      working_(target != nullptr ? *target : RipSettings{}),
      baseline_(std::move(baseline)),
      language_(language) {
  measurement_source_.fill(kSourceAuto);
  channels_ = job_settings ? job_ink_channel_indices(*job_settings) : std::vector<int>{0, 1, 2, 3, 4};
  set_graph_model_channels(model_, std::vector<std::int32_t>(channels_.begin(), channels_.end()));

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(12);

  auto* file_row = new QHBoxLayout();
  file_row->addWidget(new QLabel(tr_text(language_, "Measurement File:"), this));
  path_field_ = new QLineEdit(this);
  path_field_->setObjectName(QStringLiteral("linearizationMeasurementPath"));
  path_field_->setReadOnly(true);
  path_field_->setPlaceholderText(tr_text(language_, "Import X-Rite measurement to review measured response"));
  file_row->addWidget(path_field_, 1);
  auto* import = new QPushButton(tr_text(language_, "Import Measurement..."), this);
  import->setObjectName(QStringLiteral("linearizationImportMeasurement"));
  connect(import, &QPushButton::clicked, this, [this] { browse_measurement(); });
  file_row->addWidget(import);
  auto* reset = new QPushButton(tr_text(language_, "Reset Linearization"), this);
  reset->setObjectName(QStringLiteral("linearizationReset"));
  connect(reset, &QPushButton::clicked, this, [this] { reset_linearization(); });
  file_row->addWidget(reset);
  layout->addLayout(file_row);

  auto* graphs = new QHBoxLayout();
  graphs->setSpacing(12);
  measurement_graph_ =
      add_graph_box(graphs, tr_text(language_, "Measurement File Response"),
                    tr_text(language_, "Left graph: values read from the measurement file. Hover shows ink %, L*, and tone."),
                    LinearizationGraphKind::MeasurementFileResponse);
  final_graph_ =
      add_graph_box(graphs, tr_text(language_, "Final Corrected Response"),
                    tr_text(language_, "Right graph: predicted output after current LUT/limit/gamma correction."),
                    LinearizationGraphKind::FinalCorrectedResponse);
  layout->addLayout(graphs);

  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setMinimumHeight(180);
  scroll->setMaximumHeight(360);
  auto* group = new QGroupBox(tr_text(language_, "Channels"));
  group->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  auto* grid = new QGridLayout(group);
  grid->setHorizontalSpacing(14);
  grid->setVerticalSpacing(8);
  const int widths[] = {64, 150, 52, 112, 112, 360};
  for (int col = 0; col < 6; ++col) {
    grid->setColumnMinimumWidth(col, widths[col]);
    grid->setColumnStretch(col, 0);
  }
  grid->setColumnStretch(6, 1);
  const char* headers[] = {"Channel", "Measurement", "Show", "Limit %", "Gamma", "Notes"};
  for (int col = 0; col < 6; ++col) grid->addWidget(new QLabel(tr_text(language_, headers[col]), group), 0, col);
  for (std::size_t i = 0; i < channels_.size(); ++i) add_channel_row(grid, channels_[i], static_cast<int>(i) + 1);
  scroll->setWidget(group);
  layout->addWidget(scroll);

  status_label_ = new QLabel(this);
  status_label_->setObjectName(QStringLiteral("linearizationStatus"));
  status_label_->setFrameShape(QFrame::StyledPanel);
  status_label_->setWordWrap(true);
  status_label_->setMinimumHeight(34);
  layout->addWidget(status_label_);

  refresh_rows();
  update_status_text();
}

LinearizationPanel::~LinearizationPanel() = default;

void LinearizationPanel::add_channel_row(QGridLayout* grid, int c, int row) {
  QWidget* parent = grid->parentWidget();
  const auto i = static_cast<std::size_t>(c);
  auto* name = new QLabel(QString::fromUtf8(std::string(ink_channel_name(c)).c_str()), parent);
  QFont bold = name->font();
  bold.setWeight(QFont::Bold);
  name->setFont(bold);
  name->setStyleSheet(QStringLiteral("color: %1").arg(ink_channel_display_color(c).name()));
  grid->addWidget(name, row, 0);

  auto* combo = new QComboBox(parent);
  combo->setObjectName(QStringLiteral("linearizationMeasurement_%1").arg(c));
  combo->setMinimumWidth(145);
  connect(combo, &QComboBox::currentIndexChanged, this, [this, c](int) { measurement_choice_changed(c); });
  grid->addWidget(combo, row, 1);
  measurement_combos_[i] = combo;

  auto* show = new QCheckBox(parent);
  show->setObjectName(QStringLiteral("linearizationShow_%1").arg(c));
  show->setChecked(true);
  connect(show, &QCheckBox::toggled, this, [this, i](bool checked) {
    model_.show[i] = checked;
    refresh_graphs();
  });
  grid->addWidget(show, row, 2, Qt::AlignHCenter);
  show_boxes_[i] = show;

  auto* limit = make_double_spin_box(parent, 0.0, 100.0, limit_percent_of(working_.channels[i].limit), 1);
  limit->setObjectName(QStringLiteral("linearizationLimit_%1").arg(c));
  connect(limit, &QDoubleSpinBox::valueChanged, this, [this, i](double v) {
    working_.channels[i].limit = limit_from_percent(v);
    model_changed();
  });
  grid->addWidget(limit, row, 3);
  limit_spins_[i] = limit;

  auto* gamma = make_double_spin_box(parent, 0.1, 5.0, working_.channels[i].gamma, 2);
  gamma->setObjectName(QStringLiteral("linearizationGamma_%1").arg(c));
  connect(gamma, &QDoubleSpinBox::valueChanged, this, [this, i](double v) {
    working_.channels[i].gamma = static_cast<float>(v);
    model_changed();
  });
  grid->addWidget(gamma, row, 4);
  gamma_spins_[i] = gamma;

  auto* notes = new QLabel(parent);
  notes->setObjectName(QStringLiteral("linearizationNotes_%1").arg(c));
  notes->setWordWrap(true);
  notes->setMinimumWidth(340);
  notes->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  grid->addWidget(notes, row, 5);
  notes_[i] = notes;
}

// A limit or gamma edit: the final response is predicted again.
void LinearizationPanel::model_changed() {
  if (model_.has_measurement) refresh_graph_model_predictions(model_, baseline_ ? baseline_->channels : working_.channels);
  refresh_graphs();
}

void LinearizationPanel::commit_spin_values() {
  for (int c : channels_) {
    const auto i = static_cast<std::size_t>(c);
    if (limit_spins_[i].isNull() || gamma_spins_[i].isNull()) continue;
    working_.channels[i].limit = limit_from_percent(limit_spins_[i]->value());
    working_.channels[i].gamma = static_cast<float>(gamma_spins_[i]->value());
  }
}

void LinearizationPanel::refresh_rows() {
  updating_rows_ = true;
  for (int c : channels_) {
    const auto i = static_cast<std::size_t>(c);
    fill_measurement_combo(c);
    const LinearizationChannel& channel = working_.channels[i];
    const bool manual = channel_uses_limit_gamma(channel);
    if (!limit_spins_[i].isNull() && !gamma_spins_[i].isNull() && !show_boxes_[i].isNull()) {
      SignalBlock limit(limit_spins_[i]);
      SignalBlock gamma(gamma_spins_[i]);
      SignalBlock show(show_boxes_[i]);
      limit_spins_[i]->setValue(limit_percent_of(channel.limit));
      gamma_spins_[i]->setValue(channel.gamma);
      show_boxes_[i]->setChecked(model_.show[i]);
      limit_spins_[i]->setEnabled(manual);
      gamma_spins_[i]->setEnabled(manual);
    }
    if (notes_[i].isNull()) continue;
    const char* text = !manual                ? "Measurement LUT loaded."
                       : measurement_loaded_ ? "No measurement data loaded; edit manually if this channel is used."
                       : c < 5               ? "Manual limit + gamma"
                                             : "Extra color: manual limit + gamma";
    notes_[i]->setText(tr_text(language_, text));
  }
  updating_rows_ = false;
  refresh_graphs();
}

void LinearizationPanel::reset_linearization() {
  if (!qtui::ask_yes_no(this, tr_text(language_, "Reset Linearization"),
                        QString::fromStdString(reset_linearization_prompt()), false)) {
    return;
  }
  reset_channel_curves(working_.channels);
  model_ = LinearizationGraphModel{};
  set_graph_model_channels(model_, std::vector<std::int32_t>(channels_.begin(), channels_.end()));
  baseline_.reset();
  measurement_loaded_ = false;
  measurement_ = RxfParseResult{};
  measurement_path_.clear();
  measurement_source_.fill(kSourceAuto);
  if (!path_field_.isNull()) path_field_->clear();
  refresh_rows();
}

LinearizationGraphWidget* LinearizationPanel::add_graph_box(QHBoxLayout* row, const QString& title,
                                                            const QString& help_text, LinearizationGraphKind kind) {
  auto* box = new QGroupBox(title, this);
  auto* layout = new QVBoxLayout(box);
  auto* header = new QHBoxLayout();
  auto* help = new QLabel(help_text, box);
  help->setWordWrap(true);
  header->addWidget(help, 1);
  auto* zoom = new QPushButton(tr_text(language_, "Zoom"), box);
  zoom->setObjectName(kind == LinearizationGraphKind::FinalCorrectedResponse ? QStringLiteral("linearizationZoomFinal")
                                                                             : QStringLiteral("linearizationZoomMeasurement"));
  header->addWidget(zoom);
  layout->addLayout(header);
  auto* graph = new LinearizationGraphWidget(kind, &model_, &working_, [this] { update_status_text(); }, language_, box);
  graph->setObjectName(kind == LinearizationGraphKind::FinalCorrectedResponse ? QStringLiteral("linearizationFinalGraph")
                                                                              : QStringLiteral("linearizationMeasurementGraph"));
  layout->addWidget(graph);
  connect(zoom, &QPushButton::clicked, this, [this, kind] { open_zoom(kind); });
  row->addWidget(box, 1);
  return graph;
}

void LinearizationPanel::refresh_graphs() {
  if (!measurement_graph_.isNull()) measurement_graph_->update();
  if (!final_graph_.isNull()) final_graph_->update();
  update_status_text();
}

void LinearizationPanel::update_status_text() {
  if (status_label_.isNull()) return;
  for (const QPointer<LinearizationGraphWidget>& graph : {measurement_graph_, final_graph_}) {
    if (!graph.isNull() && graph->hovering()) {
      status_label_->setText(QString::fromStdString(
          linearization_graph_hover_text(model_, graph->kind(), working_.channels, graph->hover_percent())));
      return;
    }
  }
  status_label_->setText(QString::fromStdString(linearization_graph_summary_text(model_)));
}

void LinearizationPanel::open_zoom(LinearizationGraphKind kind) {
  if (!measurement_graph_.isNull()) measurement_graph_->update();
  if (!final_graph_.isNull()) final_graph_->update();
  LinearizationGraphZoomDialog zoom(&model_, &working_, kind, language_, this);
  qtui::apply_dark_title_bar(&zoom);
  zoom.exec();
  update_status_text();
}

void LinearizationPanel::apply_to_target() {
  commit_spin_values();
  if (target_ != nullptr) *target_ = working_;
}

// ---- Measurement ---------------------------------------------------------------------------

void LinearizationPanel::browse_measurement() {
  Logger::info("[Linearization] measurement browse requested.");
  const QString start = linearization_measurement_start_dir(path_field_.isNull() ? QString() : path_field_->text());
  const QString path = QFileDialog::getOpenFileName(this, tr_text(language_, "Open Measurement File"), start,
                                                    measurement_file_filter(language_));
  if (path.isEmpty()) return;
  import_measurement(path);
}

void LinearizationPanel::import_measurement(const QString& path) {
  remember_linearization_measurement_dir(path);
  commit_spin_values();
  RxfParseResult result;
  if (!parse_measurement_file(path.toStdString(), result)) {
    qtui::show_message_box(this, tr_text(language_, "Linearization"), QString::fromStdString(result.message),
                           qtui::kMessageKindCritical);
    return;
  }
  if (!map_measurement_channels(this, language_, channels_, result)) {
    refresh_rows();
    return;
  }
  measurement_path_ = path.toStdString();
  measurement_ = std::move(result);
  measurement_loaded_ = true;
  measurement_source_.fill(kSourceAuto);
  for (std::size_t k = 0; k < measurement_.patch_sets.size(); ++k) {
    const MeasurementPatchSet& set = measurement_.patch_sets[k];
    if (!is_usable_patch_set(set)) continue;
    if (std::find(channels_.begin(), channels_.end(), set.channel) == channels_.end()) continue;
    // A later patch set of the same channel replaces an earlier one.
    measurement_source_[static_cast<std::size_t>(set.channel)] = static_cast<int>(k);
  }
  if (!path_field_.isNull()) path_field_->setText(path);
  recompute_from_measurement();
}

RxfParseResult LinearizationPanel::effective_measurement() const {
  RxfParseResult m = measurement_;
  for (int c : channels_) {
    const auto i = static_cast<std::size_t>(c);
    const int source = measurement_source_[i];
    if (source == kSourceIgnore) {
      m.channel_ramps[i] = MeasurementRamp{};
      if (c < 4) m.cmyk_ramps[i] = MeasurementRamp{};
    } else if (source >= 0 && static_cast<std::size_t>(source) < m.patch_sets.size()) {
      const MeasurementRamp ramp = m.patch_sets[static_cast<std::size_t>(source)].ramp;
      m.channel_ramps[i] = ramp;
      if (c <= 3) m.cmyk_ramps[i] = ramp;
    }
  }
  return m;
}

void LinearizationPanel::recompute_from_measurement() {
  if (!measurement_loaded_) return;
  commit_spin_values();
  const RipSettings reference = baseline_ ? *baseline_ : working_;
  if (!baseline_) {
    baseline_ = reference;
    Logger::info("[Linearization] Captured measurement baseline.");
  }
  RxfParseResult m = effective_measurement();
  const ChannelCurveBuildResult curves = build_channel_curves(m, reference.channels);
  for (int c : channels_) working_.channels[static_cast<std::size_t>(c)].lut.clear();
  int built = 0;
  if (curves.ok) {
    for (int c : channels_) {
      const auto& lut = curves.luts[static_cast<std::size_t>(c)];
      if (lut.empty()) continue;
      working_.channels[static_cast<std::size_t>(c)].lut = lut;
      ++built;
    }
  }
  build_linearization_graph_model(model_, measurement_path_, std::move(m), reference.channels);
  set_graph_model_channels(model_, std::vector<std::int32_t>(channels_.begin(), channels_.end()));
  refresh_rows();
  if (built == 0 && !status_label_.isNull()) {
    status_label_->setText(tr_text(language_, "Measurement parsed. Choose measurement channels in the table below."));
  }
}

void LinearizationPanel::fill_measurement_combo(int channel) {
  if (channel < 0 || channel >= static_cast<int>(kLinearizationChannelCount)) return;
  QComboBox* combo = measurement_combos_[static_cast<std::size_t>(channel)].data();
  if (combo == nullptr) return;
  SignalBlock block(combo);
  combo->clear();
  combo->addItem(tr_text(language_, "Auto"), kSourceAuto);
  combo->addItem(tr_text(language_, "Ignore"), kSourceIgnore);
  if (measurement_loaded_) {
    for (std::size_t k = 0; k < measurement_.patch_sets.size(); ++k) {
      if (is_usable_patch_set(measurement_.patch_sets[k])) {
        combo->addItem(patch_set_label(measurement_, static_cast<int>(k)), static_cast<int>(k));
      }
    }
  }
  combo->setEnabled(measurement_loaded_ && !measurement_.patch_sets.empty());
  int index = combo->findData(measurement_source_[static_cast<std::size_t>(channel)]);
  if (index < 0) index = combo->findData(kSourceAuto);
  combo->setCurrentIndex(index < 0 ? 0 : index);
}

void LinearizationPanel::measurement_choice_changed(int channel) {
  if (updating_rows_) return;
  QComboBox* combo = measurement_combos_[static_cast<std::size_t>(channel)].data();
  if (combo == nullptr) return;
  measurement_source_[static_cast<std::size_t>(channel)] = combo->currentData().toInt();
  recompute_from_measurement();
}

// ---- Dialog and entry functions ------------------------------------------------------------

LinearizationDialog::LinearizationDialog(RipSettings* target, UiLanguage language,
                                         std::optional<JobSettings> job_settings)
    : language_(language) {
  qtui::prepare_fixed_dialog_window(this);
  setWindowTitle(tr_text(language_, "Linearization Settings"));
  setModal(true);
  setMinimumWidth(1180);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(18, 16, 18, 16);
  layout->setSpacing(12);
  panel_ = new LinearizationPanel(target, language_, this, std::nullopt, std::move(job_settings));
  layout->addWidget(panel_, 1);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->button(QDialogButtonBox::Ok)->setText(tr_text(language_, "Apply"));
  connect(buttons, &QDialogButtonBox::accepted, this, [this] {
    if (!panel_.isNull()) panel_->apply_to_target();
    accept();
  });
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);
}

LinearizationDialog::~LinearizationDialog() = default;

namespace {

int run_linearization_dialog(std::uint64_t owner, RipSettings& settings, UiLanguage language,
                             std::optional<JobSettings> job_settings) {
  if (qtui::qt_application() == nullptr) return 2;
  ScopedOwnerWindowDisable owner_guard(owner);
  int answer = QDialog::Rejected;
  {
    LinearizationDialog dialog(&settings, language, std::move(job_settings));
    qtui::apply_dark_title_bar(&dialog);
    answer = dialog.exec();
  }
  return answer == QDialog::Accepted ? 0 : 1;
}

}  // namespace

int show_linearization_dialog(std::uint64_t owner, RipSettings& settings, UiLanguage language) {
  return run_linearization_dialog(owner, settings, language, std::nullopt);
}

int show_linearization_dialog(std::uint64_t owner, RipSettings& settings, const JobSettings& job_settings,
                              UiLanguage language) {
  return run_linearization_dialog(owner, settings, language, job_settings);
}

QWidget* create_linearization_panel(RipSettings* target, const RipSettings& baseline, QWidget* parent,
                                    UiLanguage language) {
  return new LinearizationPanel(target, language, parent, baseline, std::nullopt);
}

bool apply_linearization_panel(QObject* widget) {
  auto* panel = dynamic_cast<LinearizationPanel*>(widget);
  if (panel == nullptr) return false;
  panel->apply_to_target();
  return true;
}

bool linearization_panel_has_data(QObject* widget) {
  auto* panel = dynamic_cast<LinearizationPanel*>(widget);
  if (panel == nullptr) return false;
  if (panel->graph_model().has_measurement) return true;
  return std::any_of(panel->working_copy().channels.begin(), panel->working_copy().channels.end(),
                     [](const LinearizationChannel& c) { return !c.lut.empty(); });
}

}  // namespace ryn
