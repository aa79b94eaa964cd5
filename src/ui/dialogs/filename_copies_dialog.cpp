/*
 * Shows the settings for reading copy counts from file names and returns an edited copy of them.
 * The constructor fills the controls from the given settings and collects those that make sense
 * only while extraction is on, so that one checkbox can enable or disable them together. The
 * marker list widget is the working store: adding and removing change it directly, and
 * read_filename_copies turns it back into normalised markers. OK runs a check before closing, and
 * the caller's result is written after acceptance.
 */
#include "ui/dialogs/filename_copies_dialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "core/ui_text.h"
#include "core/ui_text_ids.h"
#include "ui/theme/dialog_helpers.h"
#include "ui/theme/qt_application.h"

namespace ryn {

namespace id = ui_text_id;

namespace {

void style_panel(QLabel* label) {
  label->setWordWrap(true);
  label->setFrameShape(QFrame::StyledPanel);
  label->setContentsMargins(10, 8, 10, 8);
}

}  // namespace

FilenameCopiesQtDialog::FilenameCopiesQtDialog(const FilenameCopiesSettings& settings,
                                               UiLanguage language)
    : language_(language), settings_(settings) {
  const auto tr = [this](const char* english) { return qtui::inline_text(language_, english); };
  qtui::prepare_fixed_dialog_window(this);
  setWindowTitle(tr("Filename Copies"));
  setModal(true);
  setMinimumWidth(720);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(18, 16, 18, 16);
  layout->setSpacing(12);

  extract_box_ = new QCheckBox(tr("Extract copies from filename"), this);
  extract_box_->setChecked(settings_.enabled);
  layout->addWidget(extract_box_);

  auto* position_row = new QHBoxLayout();
  auto* position_label = new QLabel(tr("Number position:"), this);
  after_radio_ = new QRadioButton(tr("Number after marker"), this);
  before_radio_ = new QRadioButton(tr("Number before marker"), this);
  // A position other than NumberBeforeMarker is shown as "after", and reading the radios back
  // makes the same split.
  const bool before = settings_.position == FilenameCopiesPosition::NumberBeforeMarker;
  after_radio_->setChecked(!before);
  before_radio_->setChecked(before);
  position_row->addWidget(position_label);
  position_row->addWidget(after_radio_);
  position_row->addWidget(before_radio_);
  position_row->addStretch();
  layout->addLayout(position_row);

  auto* examples =
      new QLabel(QString::fromStdString(ui_text(id::FilenameCopiesExamples, language_)), this);
  examples->setObjectName(QStringLiteral("filenameCopiesExamples"));
  style_panel(examples);
  layout->addWidget(examples);

  const QString markers_text = tr("Markers:");
  auto* markers_label = new QLabel(markers_text, this);
  marker_list_ = new QListWidget(this);
  marker_list_->setMinimumHeight(150);
  marker_list_->setAccessibleName(markers_text);
  markers_label->setBuddy(marker_list_);
  // The stored markers are normalised before they are shown, so blanks and repeats in the settings
  // do not become rows.
  for (const std::string& marker : normalize_filename_copy_markers(settings_.markers)) {
    marker_list_->addItem(QString::fromStdString(marker));
  }
  layout->addWidget(markers_label);
  layout->addWidget(marker_list_);

  auto* marker_row = new QHBoxLayout();
  const QString new_marker_text = tr("New marker:");
  auto* new_marker_label = new QLabel(new_marker_text, this);
  marker_edit_ = new QLineEdit(this);
  marker_edit_->setAccessibleName(new_marker_text);
  new_marker_label->setBuddy(marker_edit_);
  add_button_ = new QPushButton(tr("Add marker"), this);
  remove_button_ = new QPushButton(tr("Remove marker"), this);
  marker_row->addWidget(new_marker_label);
  marker_row->addWidget(marker_edit_, 1);
  marker_row->addWidget(add_button_);
  marker_row->addWidget(remove_button_);
  layout->addLayout(marker_row);

  auto* help = new QLabel(
      tr("Add one marker per row. The parser is case-insensitive and accepts a number immediately "
         "next to the marker or after one separator."),
      this);
  style_panel(help);
  layout->addWidget(help);

  auto* buttons = new QDialogButtonBox(Qt::Horizontal, this);
  buttons->addButton(QDialogButtonBox::Ok)
      ->setText(QString::fromStdString(ui_text(id::CommonOk, language_)));
  buttons->addButton(QDialogButtonBox::Cancel)
      ->setText(QString::fromStdString(ui_text(id::CommonCancel, language_)));
  layout->addWidget(buttons);

  // These are the controls that follow the checkbox, labels and help included. The checkbox itself
  // and the OK and Cancel buttons stay out, or the operator could not turn extraction back on or
  // leave the dialog.
  for (QWidget* widget : {static_cast<QWidget*>(position_label), static_cast<QWidget*>(after_radio_),
                          static_cast<QWidget*>(before_radio_), static_cast<QWidget*>(examples),
                          static_cast<QWidget*>(markers_label), static_cast<QWidget*>(marker_list_),
                          static_cast<QWidget*>(new_marker_label), static_cast<QWidget*>(marker_edit_),
                          static_cast<QWidget*>(add_button_), static_cast<QWidget*>(remove_button_),
                          static_cast<QWidget*>(help)}) {
    dependent_widgets_.append(widget);
  }

  connect(add_button_, &QPushButton::clicked, this, [this] { add_filename_copy_marker(); });
  connect(remove_button_, &QPushButton::clicked, this, [this] { remove_filename_copy_marker(); });
  connect(extract_box_, &QCheckBox::toggled, this, [this](bool on) { on_extract_copies_toggled(on); });
  connect(buttons, &QDialogButtonBox::accepted, this, [this] { accept_filename_copies(); });
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

  // The first state is set by hand: the box was checked before its toggled signal was connected,
  // and an unchanged box emits none.
  set_widgets_disabled(dependent_widgets_, !(extract_box_ && extract_box_->isChecked()));
}

FilenameCopiesQtDialog::~FilenameCopiesQtDialog() = default;

// Starts from the settings the dialog was opened with, so a member without a control here keeps
// its value. Missing widgets read as "off", "after" and no markers.
FilenameCopiesSettings FilenameCopiesQtDialog::read_filename_copies() const {
  FilenameCopiesSettings s = settings_;
  s.enabled = extract_box_ && extract_box_->isChecked();
  s.position = before_radio_ && before_radio_->isChecked() ? FilenameCopiesPosition::NumberBeforeMarker
                                                           : FilenameCopiesPosition::MarkerBeforeNumber;
  std::vector<std::string> markers;
  if (marker_list_) {
    for (int row = 0; row < marker_list_->count(); ++row) {
      markers.push_back(marker_list_->item(row)->text().toStdString());
    }
  }
  s.markers = normalize_filename_copy_markers(markers);
  return s;
}

// The typed text is normalised first, and a text that leaves nothing is ignored. To find a repeat,
// the marker is appended to the current ones and the list normalised again: with "x" listed,
// entering "X" makes two entries that shrink to one, not the expected two, so no row is added.
void FilenameCopiesQtDialog::add_filename_copy_marker() {
  if (!marker_edit_) return;
  const std::vector<std::string> candidate =
      normalize_filename_copy_markers({marker_edit_->text().toStdString()});
  if (candidate.empty()) return;
  std::vector<std::string> current = read_filename_copies().markers;
  const std::size_t before = current.size();
  current.push_back(candidate.front());
  if (normalize_filename_copy_markers(current).size() == before + 1 && marker_list_) {
    marker_list_->addItem(QString::fromStdString(candidate.front()));
    // The new row becomes the current one, so "Remove marker" would act on it next.
    marker_list_->setCurrentRow(marker_list_->count() - 1);
  }
  // The field is emptied for a repeat too, since its marker is already listed.
  marker_edit_->clear();
}

void FilenameCopiesQtDialog::remove_filename_copy_marker() {
  if (!marker_list_) return;
  const int row = marker_list_->currentRow();
  // currentRow is -1 when no row is current, for example in an empty list.
  if (row < 0) return;
  // takeItem gives up the list's ownership of the item, so it has to be deleted here.
  delete marker_list_->takeItem(row);
}

void FilenameCopiesQtDialog::on_extract_copies_toggled(bool checked) {
  set_widgets_disabled(dependent_widgets_, !checked);
}

// An empty marker list blocks OK just while extraction is enabled; with it off, the dialog may
// close without markers. The warning leaves the dialog open with its entries kept.
void FilenameCopiesQtDialog::accept_filename_copies() {
  const FilenameCopiesSettings values = read_filename_copies();
  if (values.enabled && values.markers.empty()) {
    qtui::show_message_box(this, windowTitle(),
                           qtui::inline_text(language_, "Add at least one marker."),
                           qtui::kMessageKindWarning);
    return;
  }
  accept();
}

bool show_filename_copies_dialog(const FilenameCopiesSettings& settings, UiLanguage language,
                                 FilenameCopiesSettings& result) {
  if (qtui::qt_application() == nullptr) return false;
  FilenameCopiesQtDialog dialog(settings, language);
  if (run_fixed_size_dialog(dialog) != QDialog::Accepted) return false;
  // `result` is assigned after acceptance, so Cancel leaves the caller's settings as they were.
  result = dialog.read_filename_copies();
  return true;
}

}  // namespace ryn
