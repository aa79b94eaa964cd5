/*
 * Shows two modal dialogs: one reports the update state and can start an update, the other
 * displays release text. The update dialog holds no update logic; it calls the functions in its
 * copy of the ops and redraws from a fresh view model after a check or a failed update. A
 * successful update sets a flag and closes the dialog, and show_update_dialog returns that flag.
 * Each function in the ops may be left empty, and the matching step is then skipped or given a
 * default.
 */
#include "ui/dialogs/update_dialogs.h"

#include <QDialogButtonBox>
#include <QFont>
#include <QFormLayout>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>

#include "core/ui_text.h"
#include "core/ui_text_ids.h"
#include "ui/dialogs/dialog_builders.h"
#include "ui/theme/dialog_helpers.h"
#include "ui/theme/qt_application.h"

namespace ryn {

namespace id = ui_text_id;

namespace {

// Passing the size keeps text after an embedded zero character, which a plain C string conversion
// would cut off.
QString q(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

QString text_of(UiTextId id, UiLanguage language) {
  return QString::fromStdString(ui_text(id, language));
}

void set_line(const QPointer<QLineEdit>& field, const std::string& text) {
  if (field) field->setText(q(text));
}

}  // namespace

UpdateQtDialog::UpdateQtDialog(const UpdateDialogOps& ops) : ops_(ops) {
  // The language is read once, so a change made while the dialog is open does not reach its
  // captions.
  language_ = ops_.language ? ops_.language() : UiLanguage::English;
  qtui::prepare_fixed_dialog_window(this);
  setWindowTitle(text_of(id::UpdateDialogCaption, language_));
  setModal(true);
  setMinimumWidth(760);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(18, 16, 18, 16);
  layout->setSpacing(12);

  auto* form = new QFormLayout();
  form->setHorizontalSpacing(16);
  form->setVerticalSpacing(8);
  // The order is a contract with refresh_from_view_model, which fills fields_ by index: a caption
  // moved here needs its set_line moved too.
  const UiTextId labels[6] = {id::UpdateLabelServer,       id::UpdateLabelCurrentVersion,
                              id::UpdateLabelCurrentBuild, id::UpdateLabelLatestVersion,
                              id::UpdateLabelLatestBuild,  id::UpdateLabelPolicy};
  for (int row = 0; row < 6; ++row) {
    fields_[row] = make_read_only_line_edit(this);
    auto* label = new QLabel(text_of(labels[row], language_), this);
    label->setBuddy(fields_[row]);
    fields_[row]->setAccessibleName(label->text());
    form->addRow(label, fields_[row]);
    // The server row is built but hidden, so the other rows keep their indexes and refresh can
    // still fill it.
    if (row == 0) {
      label->hide();
      fields_[row]->hide();
    }
  }
  layout->addLayout(form);

  layout->addWidget(new QLabel(text_of(id::UpdateLabelDetails, language_), this));
  details_ = new QLabel(this);
  details_->setWordWrap(true);
  details_->setFrameShape(QFrame::StyledPanel);
  details_->setContentsMargins(10, 8, 10, 8);
  layout->addWidget(details_);
  notes_heading_ = new QLabel(text_of(id::UpdateLabelReleaseNotes, language_), this);
  layout->addWidget(notes_heading_);
  notes_ = new QTextEdit(this);
  notes_->setReadOnly(true);
  notes_->setAcceptRichText(false);
  notes_->setMinimumHeight(180);
  notes_->setAccessibleName(notes_heading_->text());
  layout->addWidget(notes_, 1);

  auto* buttons = new QDialogButtonBox(Qt::Horizontal, this);
  check_button_ = buttons->addButton(text_of(id::UpdateButtonCheckNow, language_),
                                     QDialogButtonBox::ActionRole);
  update_button_ = buttons->addButton(text_of(id::UpdateButtonUpdateNow, language_),
                                      QDialogButtonBox::AcceptRole);
  close_button_ =
      buttons->addButton(text_of(id::UpdateButtonClose, language_), QDialogButtonBox::RejectRole);
  connect(check_button_, &QPushButton::clicked, this, [this] { on_check_now(); });
  // Connected to the button and not to the box's accepted signal, so a click alone does not close
  // the dialog; on_update_now does that after success.
  connect(update_button_, &QPushButton::clicked, this, [this] { on_update_now(); });
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);

  // Runs last because it writes to the widgets created above.
  refresh_from_view_model();
}

UpdateQtDialog::~UpdateQtDialog() = default;

QLineEdit* UpdateQtDialog::make_read_only_line_edit(QWidget* parent) {
  auto* edit = new QLineEdit(parent);
  edit->setReadOnly(true);
  return edit;
}

void UpdateQtDialog::refresh_from_view_model() {
  if (!ops_.view_model) return;
  // One snapshot feeds every control, so the texts, the notes' visibility and the button state
  // agree with each other.
  const UpdateDialogViewModel model = ops_.view_model();
  set_line(fields_[0], model.update_server);
  set_line(fields_[1], model.current_version);
  set_line(fields_[2], model.current_build_id);
  set_line(fields_[3], model.latest_version);
  set_line(fields_[4], model.latest_build_id);
  set_line(fields_[5], model.status_label);
  if (details_) details_->setText(q(model.summary));
  if (notes_) {
    notes_->setText(q(model.release_notes));
    notes_->setVisible(model.update_available);
  }
  if (notes_heading_) notes_heading_->setVisible(model.update_available);
  if (update_button_) update_button_->setEnabled(model.can_install);
}

void UpdateQtDialog::warn(const std::string& error) {
  // A failure that gives no message shows no box.
  if (error.empty()) return;
  qtui::show_message_box(this, text_of(id::UpdateDialogMessageCaption, language_), q(error),
                         qtui::kMessageKindWarning);
}

void UpdateQtDialog::on_check_now() {
  if (!ops_.check_now) return;
  std::string error;
  if (!ops_.check_now(&error)) warn(error);
  // Runs after a failed check as well, so the dialog shows whatever state the model now reports.
  refresh_from_view_model();
}

void UpdateQtDialog::on_update_now() {
  if (!ops_.update_now) return;
  std::string error;
  if (ops_.update_now(&error)) {
    // The flag is set before accept() ends the modal loop, since show_update_dialog reads it next.
    // On failure the dialog stays open for another try.
    update_requested_ = true;
    accept();
    return;
  }
  warn(error);
  refresh_from_view_model();
}

WhatsNewQtDialog::WhatsNewQtDialog(const WhatsNewViewModel& content) {
  qtui::prepare_fixed_dialog_window(this);
  setWindowTitle(q(content.window_title));
  setModal(true);
  setMinimumSize(680, 460);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(18, 16, 18, 16);
  layout->setSpacing(12);
  if (!content.title.empty()) {
    auto* heading = new QLabel(q(content.title), this);
    heading->setWordWrap(true);
    QFont font = heading->font();
    // pointSizeF is -1 for a font sized in pixels, and adding 4 would give a meaningless 3; such a
    // font only turns bold.
    if (font.pointSizeF() > 0) font.setPointSizeF(font.pointSizeF() + 4);
    font.setWeight(QFont::Bold);
    heading->setFont(font);
    layout->addWidget(heading);
  }
  auto* body = new QTextEdit(this);
  body->setReadOnly(true);
  body->setAcceptRichText(false);
  body->setText(q(content.body));
  body->setMinimumHeight(300);
  layout->addWidget(body, 1);

  auto* buttons = new QDialogButtonBox(Qt::Horizontal, this);
  // The accept role and the connection below make this button yield Accepted, so
  // show_whats_new_dialog returns true for it and false when the dialog is dismissed with Escape.
  QPushButton* close = buttons->addButton(q(content.close_text), QDialogButtonBox::AcceptRole);
  connect(close, &QPushButton::clicked, this, &QDialog::accept);
  layout->addWidget(buttons);
}

WhatsNewQtDialog::~WhatsNewQtDialog() = default;

bool show_update_dialog(const UpdateDialogOps& ops) {
  if (qtui::qt_application() == nullptr) return false;
  UpdateQtDialog dialog(ops);
  // Both tests must pass: closing the dialog returns false here, and an accepted one still reports
  // the flag set by on_update_now.
  if (run_fixed_size_dialog(dialog) != QDialog::Accepted) return false;
  return dialog.update_requested();
}

bool show_whats_new_dialog(const WhatsNewViewModel& content) {
  if (qtui::qt_application() == nullptr) return false;
  WhatsNewQtDialog dialog(content);
  return run_fixed_size_dialog(dialog) == QDialog::Accepted;
}

}  // namespace ryn
