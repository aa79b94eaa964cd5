// The Draft Linearization dialog and its panel: seeding from the settings, the channel table,
// Apply and Reset, and the measurement loading that fills the rows and recommends drafts.

#include "ui/linearization/draft_linearization_dialog.h"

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

#include <string>
#include <vector>

#include "core/logger.h"
#include "core/ui_text.h"
#include "settings/linearization_channel.h"
#include "ui/linearization/measurement_mapping.h"
#include "ui/linearization/owner_window.h"
#include "ui/linearization/tone_graph.h"
#include "ui/theme/dialog_helpers.h"
#include "ui/theme/qt_application.h"

namespace ryn {

namespace {

// Both markers are negative because a value of 0 or more in measurement_source_ is an index into
// measurement_.patch_sets. The same numbers serve as item data in the combo boxes.
constexpr int kSourceAuto = -2;
constexpr int kSourceIgnore = -1;
// Reading and remembering the folder must use the same key, or the remembered folder would not be
// found again.
const char* const kFolderKey = "draftLinearization/lastMeasurementDir";

QString tr_text(UiLanguage language, const char* english) {
  return qtui::ui_text_qstring(language, english, nullptr);
}

QString channel_name(int channel) {
  return QString::fromUtf8(std::string(ink_channel_name(channel)).c_str());
}

// Restores a widget's signal blocking on every way out.
class SignalBlock {
 public:
  // blockSignals returns the earlier state, which the destructor puts back, so a widget that was
  // already blocked stays blocked afterwards. A null object makes the guard do nothing.
  explicit SignalBlock(QObject* object) : object_(object) {
    if (object_ != nullptr) previous_ = object_->blockSignals(true);
  }
  ~SignalBlock() {
    if (object_ != nullptr) object_->blockSignals(previous_);
  }
  // A copy would restore the state a second time, possibly while another guard still needs the
  // block.
  SignalBlock(const SignalBlock&) = delete;
  SignalBlock& operator=(const SignalBlock&) = delete;

 private:
  // Borrowed, so the widget must live until the guard's scope ends.
  QObject* object_;
  bool previous_ = false;
};

void clear_ramp(MeasurementRamp& ramp) { ramp = MeasurementRamp{}; }

// Accepts both separators: "a/b.txt" has its last one at position 1 and gives "b.txt". A path
// without a separator is returned whole, and one that ends in a separator gives an empty name.
std::string file_name_of(const std::string& path) {
  const auto slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// ---- Panel ---------------------------------------------------------------------------------

DraftLinearizationPanel::DraftLinearizationPanel(RipSettings& settings, UiLanguage language,
                                                 std::optional<JobSettings> job_settings,
                                                 QWidget* parent)
    : QWidget(parent), settings_(settings), language_(language), job_settings_(std::move(job_settings)) {
  // settings_ is a reference, so the caller's settings must outlive the panel. The order below
  // matters: the data is seeded and the channels are set before the table is built, because the
  // table gets one row for each channel index that the data yields at that moment.
  measurement_source_.fill(kSourceAuto);
  seed_draft_linearization_from_settings(data_, settings_.channels);
  std::vector<std::int32_t> active;
  // With a job, its ink channels decide the rows; without one, the panel offers channels 0 to 4.
  if (job_settings_) {
    for (int c : job_ink_channel_indices(*job_settings_)) active.push_back(c);
  } else {
    active = {0, 1, 2, 3, 4};
  }
  set_draft_channels(data_, std::move(active));

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(12);

  auto* file_row = new QHBoxLayout();
  file_row->setSpacing(8);
  file_row->addWidget(new QLabel(tr_text(language_, "Measurement File:"), this));
  path_field_ = new QLineEdit(this);
  path_field_->setObjectName(QStringLiteral("draftMeasurementPath"));
  path_field_->setReadOnly(true);
  path_field_->setMinimumWidth(560);
  file_row->addWidget(path_field_, 1);
  auto* load = new QPushButton(tr_text(language_, "Load Measurement..."), this);
  load->setObjectName(QStringLiteral("draftLoadMeasurement"));
  connect(load, &QPushButton::clicked, this, [this] { browse_measurement(); });
  file_row->addWidget(load);
  layout->addLayout(file_row);

  auto* graphs = new QHBoxLayout();
  graphs->setSpacing(12);
  // Shared by both graphs. status_label_ is still null at this point, which update_status_text
  // accepts.
  const auto hover = [this] { update_status_text(); };
  // Both graphs hold the address of data_, so later code has to assign new contents into that
  // member and never swap it for another object.
  measured_graph_ = new DraftGraphWidget(DraftLinearizationGraphKind::MeasurementFileResponse, &data_,
                                         hover, language_, this);
  measured_graph_->setObjectName(QStringLiteral("draftMeasuredGraph"));
  predicted_graph_ = new DraftGraphWidget(DraftLinearizationGraphKind::AfterDraftLimitGamma, &data_,
                                          hover, language_, this);
  predicted_graph_->setObjectName(QStringLiteral("draftPredictedGraph"));
  graphs->addWidget(add_graph_box(tr_text(language_, "Measurement File Response"),
                                  tr_text(language_, "Measured tone from measurement samples."),
                                  measured_graph_, DraftLinearizationGraphKind::MeasurementFileResponse),
                    1);
  graphs->addWidget(add_graph_box(tr_text(language_, "After Draft Limit/Gamma"),
                                  tr_text(language_, "Predicted tone after draft limit and gamma."),
                                  predicted_graph_, DraftLinearizationGraphKind::AfterDraftLimitGamma),
                    1);
  layout->addLayout(graphs, 1);

  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setMinimumHeight(190);
  scroll->setMaximumHeight(360);
  scroll->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  // The table group is created without a parent; the scroll area takes ownership of it here.
  scroll->setWidget(build_channel_table());
  layout->addWidget(scroll);

  status_label_ = new QLabel(this);
  status_label_->setObjectName(QStringLiteral("draftStatus"));
  status_label_->setFrameShape(QFrame::StyledPanel);
  status_label_->setMinimumHeight(28);
  status_label_->setWordWrap(false);
  layout->addWidget(status_label_);

  // Comes last because it fills the path field, the table, the status label and the graphs, which
  // have to exist by now.
  refresh_rows();
}

DraftLinearizationPanel::~DraftLinearizationPanel() = default;

// Wraps one graph in a titled box with its own Zoom button. The kind is captured by value, so the
// button keeps opening the right graph after this call has returned.
QWidget* DraftLinearizationPanel::add_graph_box(const QString& title, const QString& description,
                                                DraftGraphWidget* graph, DraftLinearizationGraphKind kind) {
  auto* box = new QGroupBox(this);
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(10, 10, 10, 10);
  layout->setSpacing(8);
  auto* header = new QHBoxLayout();
  header->setContentsMargins(0, 0, 0, 0);
  header->setSpacing(8);
  auto* title_label = new QLabel(title, box);
  QFont bold = title_label->font();
  bold.setWeight(QFont::Bold);
  title_label->setFont(bold);
  header->addWidget(title_label, 1);
  auto* zoom = new QPushButton(tr_text(language_, "Zoom"), box);
  zoom->setObjectName(kind == DraftLinearizationGraphKind::AfterDraftLimitGamma
                          ? QStringLiteral("draftZoomPredicted")
                          : QStringLiteral("draftZoomMeasured"));
  zoom->setFixedWidth(72);
  connect(zoom, &QPushButton::clicked, this, [this, kind] { open_zoom(kind); });
  header->addWidget(zoom);
  layout->addLayout(header);
  auto* text = new QLabel(description, box);
  text->setWordWrap(true);
  layout->addWidget(text);
  // The graph was created as a child of the panel; from here on the box owns it and destroys it.
  graph->setParent(box);
  layout->addWidget(graph);
  return box;
}

// Creates the controls without filling in values; refresh_rows does that. Widgets are stored by
// channel index and not by table row, so a channel 4 shown in row 2 is still found at
// measurement_combos_[4]. The constructor calls this once, so the rows do not follow later changes
// to the channel list.
QGroupBox* DraftLinearizationPanel::build_channel_table() {
  auto* group = new QGroupBox(tr_text(language_, "Channels"));
  auto* grid = new QGridLayout(group);
  grid->setHorizontalSpacing(10);
  grid->setVerticalSpacing(6);
  // The notes column takes the spare width, which keeps the edit columns compact.
  grid->setColumnStretch(5, 1);
  const char* headers[] = {"Channel", "Measurement", "Show", "Limit %", "Gamma", "Notes"};
  for (int col = 0; col < 6; ++col) grid->addWidget(new QLabel(tr_text(language_, headers[col]), group), 0, col);

  // Row 0 holds the headers.
  int row = 1;
  for (std::int32_t c : draft_graph_channel_indices(data_)) {
    const auto i = static_cast<std::size_t>(c);
    auto* name = new QLabel(channel_name(c), group);
    QFont bold = name->font();
    bold.setWeight(QFont::Bold);
    name->setFont(bold);
    name->setStyleSheet(QStringLiteral("color: %1").arg(ink_channel_display_color(c).name()));
    grid->addWidget(name, row, 0);

    auto* combo = new QComboBox(group);
    combo->setObjectName(QStringLiteral("draftMeasurement_%1").arg(c));
    combo->setMinimumWidth(145);
    // currentIndexChanged also fires for changes made by code, so fill_measurement_combo blocks
    // signals and the handler checks updating_rows_.
    connect(combo, &QComboBox::currentIndexChanged, this, [this, c](int) { measurement_choice_changed(c); });
    grid->addWidget(combo, row, 1);
    measurement_combos_[i] = combo;

    auto* show = new QCheckBox(group);
    show->setObjectName(QStringLiteral("draftShow_%1").arg(c));
    // Hiding a channel changes only what is drawn; the recommendations are not computed again.
    connect(show, &QCheckBox::toggled, this, [this, i](bool checked) {
      data_.show[i] = checked;
      refresh_graphs();
    });
    grid->addWidget(show, row, 2, Qt::AlignHCenter | Qt::AlignVCenter);
    show_boxes_[i] = show;

    auto* limit = new QDoubleSpinBox(group);
    limit->setObjectName(QStringLiteral("draftLimit_%1").arg(c));
    limit->setRange(0.1, 100.0);
    limit->setDecimals(1);
    limit->setSingleStep(1.0);
    limit->setSuffix(QStringLiteral(" %"));
    limit->setFixedWidth(92);
    // Connected after setRange on purpose: raising the minimum to 0.1 moves the spin box off its
    // initial 0, and a handler connected earlier would write that 0.1 into the row. Edits go to
    // data_ and reach the settings only through apply_to_settings.
    connect(limit, &QDoubleSpinBox::valueChanged, this, [this, i](double value) {
      data_.rows[i].limit_percent = static_cast<float>(value);
      refresh_graphs();
    });
    grid->addWidget(limit, row, 3);
    limit_spins_[i] = limit;

    auto* gamma = new QDoubleSpinBox(group);
    gamma->setObjectName(QStringLiteral("draftGamma_%1").arg(c));
    gamma->setRange(0.1, 5.0);
    gamma->setDecimals(2);
    gamma->setSingleStep(0.05);
    gamma->setFixedWidth(86);
    // Connected after the range is set for the same reason as the limit: the initial 0 is pushed
    // up to 0.1 and must not replace the row's gamma.
    connect(gamma, &QDoubleSpinBox::valueChanged, this, [this, i](double value) {
      data_.rows[i].gamma = static_cast<float>(value);
      refresh_graphs();
    });
    grid->addWidget(gamma, row, 4);
    gamma_spins_[i] = gamma;

    auto* notes = new QLabel(group);
    notes->setObjectName(QStringLiteral("draftNotes_%1").arg(c));
    notes->setMinimumWidth(360);
    grid->addWidget(notes, row, 5);
    notes_[i] = notes;
    ++row;
  }
  return group;
}

// Copies the model into the widgets, never the other way. Call it after any change to data_,
// measurement_ or measurement_source_ that the table should show.
void DraftLinearizationPanel::refresh_rows() {
  // Makes measurement_choice_changed return at once, as it would otherwise recompute and come back
  // into this method.
  updating_rows_ = true;
  if (!path_field_.isNull()) path_field_->setText(QString::fromStdString(data_.measurement_path));
  for (std::int32_t c : draft_graph_channel_indices(data_)) {
    const auto i = static_cast<std::size_t>(c);
    // The QPointers turn null when a widget is destroyed, so a row that is partly gone is left
    // alone.
    if (show_boxes_[i].isNull() || limit_spins_[i].isNull() || gamma_spins_[i].isNull() || notes_[i].isNull()) {
      continue;
    }
    fill_measurement_combo(c);
    const DraftChannelRow& row = data_.rows[i];
    {
      // Blocked because setValue rounds to the shown decimals and valueChanged would write the
      // result back: a gamma of 1.234 is displayed as 1.23 while the model keeps 1.234.
      SignalBlock show(show_boxes_[i]);
      SignalBlock limit(limit_spins_[i]);
      SignalBlock gamma(gamma_spins_[i]);
      show_boxes_[i]->setChecked(data_.show[i]);
      // The spin box shows a limit below its minimum as 0.1; the model keeps the real value
      // until the operator edits it.
      limit_spins_[i]->setValue(row.limit_percent);
      gamma_spins_[i]->setValue(row.gamma);
    }
    notes_[i]->setText(row.measured
                           ? tr_text(language_, "Measurement data loaded.")
                           : tr_text(language_, "No measurement data loaded; edit manually if this channel is used."));
  }
  updating_rows_ = false;
  if (!status_label_.isNull()) status_label_->setText(QString::fromStdString(data_.status));
  // Also runs update_status_text, so the status text set just above gives way to the hover values
  // if the cursor is over a graph.
  refresh_graphs();
}

// update() only schedules a repaint, so several edits in a row cost little; the status line is
// rewritten immediately.
void DraftLinearizationPanel::refresh_graphs() {
  if (!measured_graph_.isNull()) measured_graph_->update();
  if (!predicted_graph_.isNull()) predicted_graph_->update();
  update_status_text();
}

void DraftLinearizationPanel::update_status_text() {
  if (status_label_.isNull()) return;
  // The first graph that reports hovering wins and its values replace the status text. The status
  // itself stays in data_.status and returns when the cursor leaves.
  for (const QPointer<DraftGraphWidget>& graph : {measured_graph_, predicted_graph_}) {
    if (!graph.isNull() && graph->hovering()) {
      status_label_->setText(
          QString::fromStdString(draft_graph_hover_text(&data_, graph->kind(), graph->hover_percent())));
      return;
    }
  }
  status_label_->setText(QString::fromStdString(data_.status));
}

// The one place in this panel that writes to the caller's settings. It returns true in every case,
// which lets the dialog close after it. The message depends on whether the data still holds
// computed recommendations or just values typed by hand.
bool DraftLinearizationPanel::apply_to_settings() {
  apply_draft_to_channel_curves(data_, settings_.channels);
  data_.status = ui_text_by_key(data_.recommendations_available
                                    ? "Draft measurement recommendations applied to settings."
                                    : "Manual draft limit/gamma values applied to settings.",
                                language_);
  if (!status_label_.isNull()) status_label_->setText(QString::fromStdString(data_.status));
  return true;
}

// Forgets the measurement as well as the draft values, so the combo boxes are left with Auto and
// Ignore and are disabled. The caller's settings stay as they are until Apply.
void DraftLinearizationPanel::reset_values() {
  measurement_loaded_ = false;
  measurement_ = RxfParseResult{};
  measurement_source_.fill(kSourceAuto);
  reset_draft_linearization(data_);
  // Set after the reset call so that this is the text refresh_rows puts in the status label.
  data_.status = ui_text_by_key(
      "Reset draft limit/gamma values to 100%, gamma 1.00. Load measurement data or edit values manually.",
      language_);
  refresh_rows();
}

// The zoom dialog lives on the stack and reads data_ directly, which is sound because exec blocks
// here until it closes.
void DraftLinearizationPanel::open_zoom(DraftLinearizationGraphKind kind) {
  Logger::info(std::string("[DraftLinearization] Zoom requested: ") +
               (kind == DraftLinearizationGraphKind::AfterDraftLimitGamma ? "predicted" : "measured"));
  refresh_graphs();
  DraftGraphZoomDialog zoom(&data_, kind, language_, this);
  qtui::apply_dark_title_bar(&zoom);
  zoom.exec();
  // Brings the status line up to date, since hovering may have changed while the zoom window was
  // open.
  update_status_text();
}

// ---- Measurement ---------------------------------------------------------------------------

QString draft_measurement_start_dir(const QString& current_path) {
  return measurement_start_dir(current_path, QString::fromUtf8(kFolderKey));
}

void remember_draft_measurement_dir(const QString& path) {
  remember_measurement_dir(path, QString::fromUtf8(kFolderKey));
}

void DraftLinearizationPanel::browse_measurement() {
  Logger::info("[DraftLinearization] measurement browse requested.");
  const QString start = draft_measurement_start_dir(path_field_.isNull() ? QString() : path_field_->text());
  const QString path = QFileDialog::getOpenFileName(this, tr_text(language_, "Open Measurement File"), start,
                                                    measurement_file_filter(language_));
  // An empty path means the file dialog was cancelled; the measurement loaded before stays in use.
  if (path.isEmpty()) return;
  load_measurement(path);
}

// Replaces the current measurement in three stages: parse, map the channels, then choose a patch
// set per channel. The old rows and sources are cleared first, so a failed load cannot show the
// new path next to old curves. The folder is remembered even if the file turns out to be
// unreadable.
void DraftLinearizationPanel::load_measurement(const QString& path) {
  remember_draft_measurement_dir(path);
  data_.measurement_path = path.toStdString();
  for (DraftChannelRow& row : data_.rows) row = DraftChannelRow{};
  data_.recommendations_available = false;
  measurement_loaded_ = false;
  measurement_ = RxfParseResult{};
  measurement_source_.fill(kSourceAuto);

  // Parsed into a local object; measurement_ receives it only after both parsing and mapping have
  // succeeded.
  RxfParseResult result;
  if (!parse_measurement_file(data_.measurement_path, result)) {
    data_.status = result.message;
    qtui::show_message_box(this, tr_text(language_, "Draft Linearization"), QString::fromStdString(result.message),
                           qtui::kMessageKindCritical);
    refresh_rows();
    return;
  }
  // On false, measurement_loaded_ is still false, so the table offers no patch sets from this
  // file.
  if (!map_measurement_channels(this, language_, draft_graph_channel_indices(data_), result)) {
    refresh_rows();
    return;
  }
  measurement_ = std::move(result);
  measurement_loaded_ = true;
  measurement_source_.fill(kSourceAuto);
  // Channels without a usable patch set stay on Auto. If sets 0, 1 and 2 are usable and belong to
  // active channels 1, 2 and 1, channel 1 ends with source 2 and channel 2 with source 1.
  for (std::size_t k = 0; k < measurement_.patch_sets.size(); ++k) {
    const MeasurementPatchSet& set = measurement_.patch_sets[k];
    if (!is_usable_patch_set(set)) continue;
    if (!is_draft_channel_active(data_, set.channel)) continue;
    // A later patch set of the same channel replaces an earlier one.
    measurement_source_[static_cast<std::size_t>(set.channel)] = static_cast<int>(k);
  }
  recompute_from_measurement();
}

// Applies the operator's choices to a copy, so measurement_ keeps the parsed ramps and a channel
// can go from Ignore back to Auto. Auto leaves the parsed ramp, Ignore empties it, and an index
// puts in the ramp of that patch set. An index past the end of patch_sets is treated like Auto.
RxfParseResult DraftLinearizationPanel::effective_measurement() const {
  RxfParseResult m = measurement_;
  for (std::int32_t c : draft_graph_channel_indices(data_)) {
    const auto i = static_cast<std::size_t>(c);
    const int source = measurement_source_[i];
    if (source == kSourceIgnore) {
      clear_ramp(m.channel_ramps[i]);
      // The first four channels are held in cmyk_ramps as well, so both copies have to change
      // together; channel 4 and above exist only in channel_ramps.
      if (c < 4) clear_ramp(m.cmyk_ramps[i]);
    } else if (source >= 0 && static_cast<std::size_t>(source) < m.patch_sets.size()) {
      const MeasurementRamp ramp = m.patch_sets[static_cast<std::size_t>(source)].ramp;
      m.channel_ramps[i] = ramp;
      if (c <= 3) m.cmyk_ramps[i] = ramp;
    }
  }
  return m;
}

// Goes back to the limits and gammas of the settings. Values typed into the table but not applied
// are not carried over, nor are the status and the recommendation flag.
void DraftLinearizationPanel::reseed_from_settings() {
  DraftLinearizationData fresh;
  seed_draft_linearization_from_settings(fresh, settings_.channels);
  fresh.measurement_path = data_.measurement_path;
  // Keeps the Show boxes as the operator left them when another patch set is chosen.
  fresh.show = data_.show;
  // The table is not rebuilt, so the channel list must stay the one its rows were made for.
  fresh.channels = data_.channels;
  // Assigned into the existing member, because the graphs point at data_.
  data_ = std::move(fresh);
}

// Runs after a load and after each change of source. It starts from the settings every time, so
// recommendations never build on those of an earlier choice. Without a loaded measurement it does
// nothing and the typed values stay.
void DraftLinearizationPanel::recompute_from_measurement() {
  if (!measurement_loaded_) return;
  reseed_from_settings();
  const RxfParseResult m = effective_measurement();
  const bool ok = compute_draft_recommendations(m, data_);
  std::int32_t count = 0;
  if (ok) count = recommend_draft_values(data_);
  // Written after reseeding, which would have dropped it. For "m/a.txt" with three channels it
  // reads "Loaded a.txt. Draft recommendations computed for 3 active channel(s)."
  data_.status = ok ? "Loaded " + file_name_of(data_.measurement_path) + ". Draft recommendations computed for " +
                          std::to_string(count) + " active channel(s)."
                    : "Measurement parsed. Choose measurement channels in the table below.";
  refresh_rows();
}

// Rebuilds the list from the current measurement and selects the stored source again. A channel
// out of range or a combo box that is gone is ignored.
void DraftLinearizationPanel::fill_measurement_combo(int channel) {
  if (channel < 0 || channel >= static_cast<int>(kLinearizationChannelCount)) return;
  QComboBox* combo = measurement_combos_[static_cast<std::size_t>(channel)].data();
  if (combo == nullptr) return;
  // clear and addItem both move the current index, and each move would otherwise be taken as a
  // choice by the operator.
  SignalBlock block(combo);
  combo->clear();
  combo->addItem(tr_text(language_, "Auto"), kSourceAuto);
  combo->addItem(tr_text(language_, "Ignore"), kSourceIgnore);
  if (measurement_loaded_) {
    // The item data is the patch set index, which differs from the list position once a set is
    // left out: with sets 0 and 2 usable, they stand at positions 2 and 3 but carry 0 and 2.
    for (std::size_t k = 0; k < measurement_.patch_sets.size(); ++k) {
      if (is_usable_patch_set(measurement_.patch_sets[k])) {
        combo->addItem(patch_set_label(measurement_, static_cast<int>(k)), static_cast<int>(k));
      }
    }
  }
  combo->setEnabled(measurement_loaded_ && !measurement_.patch_sets.empty());
  int index = combo->findData(measurement_source_[static_cast<std::size_t>(channel)]);
  // A stored source that is not in the list is shown as Auto; measurement_source_ itself is not
  // changed here.
  if (index < 0) index = combo->findData(kSourceAuto);
  combo->setCurrentIndex(index < 0 ? 0 : index);
}

// Stores the choice before recomputing, because the recompute ends in refresh_rows, which clears
// this same combo box and looks the selection up in measurement_source_.
void DraftLinearizationPanel::measurement_choice_changed(int channel) {
  if (updating_rows_) return;
  QComboBox* combo = measurement_combos_[static_cast<std::size_t>(channel)].data();
  if (combo == nullptr) return;
  measurement_source_[static_cast<std::size_t>(channel)] = combo->currentData().toInt();
  recompute_from_measurement();
}

// ---- Dialog --------------------------------------------------------------------------------

DraftLinearizationDialog::DraftLinearizationDialog(RipSettings& settings, UiLanguage language,
                                                   std::optional<JobSettings> job_settings)
    : language_(language), job_settings_(std::move(job_settings)) {
  // The dialog adds heading, buttons and window setup around the panel, which holds all the draft
  // state. The settings reference is passed straight on, so the caller's object must outlive the
  // dialog.
  qtui::prepare_resizable_dialog_window(this);
  setWindowTitle(tr_text(language_, "Draft Linearization"));
  setModal(true);
  setMinimumWidth(1020);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(18, 16, 18, 16);
  layout->setSpacing(12);
  auto* heading = new QLabel(tr_text(language_, "Draft Measurement Linearization"), this);
  heading->setObjectName(QStringLiteral("draftHeading"));
  QFont heading_font = heading->font();
  heading_font.setPointSize(heading_font.pointSize() + 2);
  heading_font.setWeight(QFont::Bold);
  heading->setFont(heading_font);
  layout->addWidget(heading);
  auto* intro = new QLabel(tr_text(language_,
                                   "Load a measurement file, review measured and predicted tone curves, "
                                   "then apply draft limit/gamma values."),
                           this);
  intro->setWordWrap(true);
  layout->addWidget(intro);
  panel_ = new DraftLinearizationPanel(settings, language_, job_settings_, this);
  layout->addWidget(panel_, 1);

  auto* buttons =
      new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Reset, this);
  buttons->button(QDialogButtonBox::Ok)->setText(tr_text(language_, "Apply"));
  buttons->button(QDialogButtonBox::Cancel)->setText(tr_text(language_, "Cancel"));
  buttons->button(QDialogButtonBox::Reset)->setText(tr_text(language_, "Reset"));
  // Ok is labelled Apply: it writes the values first and closes the dialog only if that succeeded.
  // Cancel closes without touching the settings.
  connect(buttons, &QDialogButtonBox::accepted, this, [this] {
    if (!panel_.isNull() && panel_->apply_to_settings()) accept();
  });
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  // A button with the reset role triggers neither accepted nor rejected, so it is connected
  // directly and leaves the dialog open.
  connect(buttons->button(QDialogButtonBox::Reset), &QPushButton::clicked, this, [this] {
    if (!panel_.isNull()) panel_->reset_values();
  });
  layout->addWidget(buttons);
  // Called after the last widget is in the layout, so the size hint covers the whole content.
  qtui::fit_widget_to_size_hint(this);
}

DraftLinearizationDialog::~DraftLinearizationDialog() = default;

// Returns 0 when the values were applied, 1 when the dialog was cancelled and 2 when there is no
// Qt application to show it.
int show_draft_linearization_dialog(std::uint64_t owner, RipSettings& settings, UiLanguage language,
                                    std::optional<JobSettings> job_settings) {
  if (qtui::qt_application() == nullptr) return 2;
  ScopedOwnerWindowDisable owner_guard(owner);
  int answer = QDialog::Rejected;
  {
    // The inner block destroys the dialog before owner_guard, so the guard stays in force until
    // the window is completely gone.
    DraftLinearizationDialog dialog(settings, language, std::move(job_settings));
    qtui::apply_dark_title_bar(&dialog);
    answer = dialog.exec();
  }
  return answer == QDialog::Accepted ? 0 : 1;
}

// For embedding the panel without the dialog's buttons; the host applies the values through
// apply_draft_linearization_panel. The parent owns the panel, and with a null parent the caller
// has to delete it. settings must outlive it.
QWidget* create_draft_linearization_panel(RipSettings& settings, QWidget* parent, UiLanguage language,
                                          std::optional<JobSettings> job_settings) {
  return new DraftLinearizationPanel(settings, language, std::move(job_settings), parent);
}

// A null pointer or an object of another type makes the cast give null, so the result is false and
// no settings are written.
bool apply_draft_linearization_panel(QObject* widget) {
  auto* panel = dynamic_cast<DraftLinearizationPanel*>(widget);
  return panel != nullptr && panel->apply_to_settings();
}

}  // namespace ryn
