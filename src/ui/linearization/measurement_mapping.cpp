/*
 * Helps open a measurement file and ties its patch sets to printer channels. The start folder is
 * read from and written to persistent settings under a key the caller supplies, so no state is
 * held in memory between calls. Mapping is the step that changes data: it gathers the usable sets
 * that have a negative channel, shows one dialog row for each, and writes into the caller's parse
 * result after Apply. A row, its combo box and its patch set are tied together by their position
 * in that gathered list.
 */
#include "ui/linearization/measurement_mapping.h"

#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QVBoxLayout>

#include <string>

#include "settings/linearization_channel.h"
#include "ui/theme/dialog_helpers.h"

namespace ryn {

namespace {

QString tr_text(UiLanguage language, const char* english) {
  return qtui::ui_text_qstring(language, english, nullptr);
}

// QSettings cannot be copied, so this relies on returning the temporary directly; reads and writes
// both come through here and therefore use the same store.
QSettings qelvo_settings() { return QSettings(QStringLiteral("QELVO"), QStringLiteral("QELVO")); }

}  // namespace

QString measurement_file_filter(UiLanguage language) {
  // The whole filter is one lookup text, so a translation has to keep the ";;" separators and the
  // patterns in brackets for the file dialog to split it.
  return tr_text(language,
                 "Measurement Files (*.rxf *.xrf *.mxf *.txt *.cgats *.ti3);;X-Rite Linearization "
                 "(*.rxf *.xrf *.mxf);;ColorAnt CGATS (*.txt *.cgats *.ti3);;All Files (*.*)");
}

bool is_usable_patch_set(const MeasurementPatchSet& set) {
  return set.ramp.tone.size() >= 3 && set.ramp.l.size() == set.ramp.tone.size();
}

QString patch_set_label(const RxfParseResult& measurement, int index) {
  // A negative index or one past the last set yields an empty label instead of reading outside the
  // vector.
  if (index < 0 || static_cast<std::size_t>(index) >= measurement.patch_sets.size()) return {};
  const MeasurementPatchSet& set = measurement.patch_sets[static_cast<std::size_t>(index)];
  QString label = QString::fromStdString(set.channel_name.empty() ? set.column_name : set.channel_name);
  if (!set.column_name.empty() && set.column_name != set.channel_name) {
    label += QStringLiteral(" (%1)").arg(QString::fromStdString(set.column_name));
  }
  return label;
}

QString measurement_start_dir(const QString& current_path, const QString& settings_key) {
  if (!current_path.isEmpty()) {
    const QFileInfo file(current_path);
    if (file.exists() && file.isFile()) return file.absolutePath();
  }
  const QString remembered = qelvo_settings().value(settings_key).toString();
  // The stored folder may have been deleted or unmounted since it was saved, so it is checked
  // again before use.
  if (!remembered.isEmpty() && QFileInfo(remembered).isDir()) return remembered;
  return QDir::homePath();
}

void remember_measurement_dir(const QString& path, const QString& settings_key) {
  const QFileInfo file(path);
  if (path.isEmpty() || !file.exists()) return;
  QSettings settings = qelvo_settings();
  settings.setValue(settings_key, file.absolutePath());
  settings.sync();
}

bool map_measurement_channels(QWidget* parent, UiLanguage language, const std::vector<int>& channels,
                              RxfParseResult& measurement) {
  std::vector<std::size_t> unknown;
  for (std::size_t k = 0; k < measurement.patch_sets.size(); ++k) {
    const MeasurementPatchSet& set = measurement.patch_sets[k];
    if (set.channel < 0 && is_usable_patch_set(set)) unknown.push_back(k);
  }
  // With no channels to offer the result is also true, and the unknown sets keep their negative
  // channel.
  if (unknown.empty() || channels.empty()) return true;

  QDialog dialog(parent);
  qtui::prepare_resizable_dialog_window(&dialog);
  dialog.setWindowTitle(tr_text(language, "Map Measurement Channels"));
  auto* layout = new QVBoxLayout(&dialog);
  layout->setContentsMargins(18, 16, 18, 16);
  layout->setSpacing(10);
  auto* intro = new QLabel(tr_text(language,
                                   "The measurement file contains channels whose color names are not "
                                   "known. Map them to active printer channels or leave them ignored."),
                           &dialog);
  intro->setWordWrap(true);
  layout->addWidget(intro);

  auto* grid = new QGridLayout();
  grid->setHorizontalSpacing(10);
  grid->setVerticalSpacing(6);
  grid->addWidget(new QLabel(tr_text(language, "File Channel"), &dialog), 0, 0);
  grid->addWidget(new QLabel(tr_text(language, "Printer Channel"), &dialog), 0, 1);
  std::vector<QPointer<QComboBox>> combos;
  int row = 1;
  for (std::size_t k : unknown) {
    const MeasurementPatchSet& set = measurement.patch_sets[k];
    const QString column = QString::fromStdString(set.column_name);
    const QString name = set.channel_name.empty() ? column : QString::fromStdString(set.channel_name);
    // The two-argument form of arg fills both places in one pass, so a percent sequence inside a
    // name from the file is not expanded again.
    grid->addWidget(new QLabel(QStringLiteral("%1 (%2)").arg(name, column), &dialog), row, 0);
    auto* combo = new QComboBox(&dialog);
    // The number counts dialog rows, not patch sets: if sets 2 and 5 are unknown, their boxes end
    // in _0 and _1.
    combo->setObjectName(QStringLiteral("measurementChannelMap_%1").arg(row - 1));
    combo->addItem(tr_text(language, "Ignore"), -1);
    for (int channel : channels) {
      // The channel number travels as item data because the list position differs from it:
      // channels {0, 4} give positions 0, 1, 2 with data -1, 0, 4.
      combo->addItem(QString::fromUtf8(std::string(ink_channel_name(channel)).c_str()), channel);
    }
    combo->setCurrentIndex(0);
    grid->addWidget(combo, row, 1);
    combos.emplace_back(combo);
    ++row;
  }
  layout->addLayout(grid);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
  buttons->button(QDialogButtonBox::Ok)->setText(tr_text(language, "Apply"));
  buttons->button(QDialogButtonBox::Cancel)->setText(tr_text(language, "Cancel"));
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  layout->addWidget(buttons);
  qtui::fit_widget_to_size_hint(&dialog);
  qtui::apply_dark_title_bar(&dialog);
  if (dialog.exec() != QDialog::Accepted) return false;

  for (std::size_t i = 0; i < unknown.size(); ++i) {
    if (combos[i].isNull()) continue;
    const int w = combos[i]->currentData().toInt();
    // Ignore carries -1 and is dropped here; the upper bound keeps the index into the channel
    // ramps valid.
    if (w < 0 || w >= static_cast<int>(kMeasurementChannelCount)) continue;
    MeasurementPatchSet& set = measurement.patch_sets[unknown[i]];
    set.channel = w;
    set.channel_known = false;
    // Rows are applied in file order, so when two rows choose the same channel the later ramp
    // replaces the earlier one. Channel 5 fills only this table, while channel 2 also fills the
    // CMYK one.
    measurement.channel_ramps[static_cast<std::size_t>(w)] = set.ramp;
    if (w < 4) measurement.cmyk_ramps[static_cast<std::size_t>(w)] = set.ramp;
  }
  return true;
}

}  // namespace ryn
