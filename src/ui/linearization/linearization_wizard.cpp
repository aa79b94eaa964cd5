/*
 * Runs the modal four-step wizard: draft print, draft analysis, final print and final analysis,
 * numbered 0 to 3 in session_.state. Button handlers change the session, then call refresh_step,
 * which derives the whole window from it. The analysis panels edit two working copies of the
 * settings, and save_analysis moves these into the session. Printing, file choice, reporting and
 * the final apply go through the callbacks, so the finished session leaves the dialog through
 * apply_session after a confirmation. Printing is synchronous and pumps events, so the code checks
 * that the dialog still exists afterwards.
 */
#include "ui/linearization/linearization_wizard.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFont>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QListWidget>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariant>
#include <QWidget>

#include <algorithm>
#include <functional>
#include <set>
#include <utility>

#include "core/ui_text.h"
#include "ui/linearization/draft_linearization_dialog.h"
#include "ui/linearization/linearization_dialog.h"
#include "ui/theme/dialog_helpers.h"
#include "ui/theme/qt_application.h"

namespace ryn {

namespace {

constexpr const char* kWizardTitle = "Linearization Wizard";
// Equal to Qt's QWIDGETSIZE_MAX, the value that lifts a maximum size set earlier, such as the 150
// pixel height of the content area in the print steps.
constexpr int kNoLimit = 16777215;

// What tells a draft print from a final one.
struct PrintKind {
  // Handed to the print handler along with the input files and settings, so the handler can tell
  // the two kinds of output apart.
  const char* suffix;
  // An English text that serves as the look-up key. refresh_step translates it when it builds the
  // status line, so it is stored untranslated in notice_text_.
  const char* notice;
  const char* status;
  // Reported as it stands, without translation, unlike the status text beside it.
  const char* log_line;
  const char* completion;
};

constexpr PrintKind kDraftPrint{
    "_wiz_draft", "Ripping draft linearization... Preparing output.",
    "Linearization wizard: draft print complete.", "[INFO] Linearization wizard: draft print complete.",
    "RIP files are complete.\n\nAfter printing and scanning these charts in i1Profiler, go to Step 2 and load the "
    "measurement results."};
constexpr PrintKind kFinalPrint{
    "_wiz_final", "Ripping final linearization... Preparing output.",
    "Linearization wizard: final print complete.", "[INFO] Linearization wizard: final print complete.",
    "RIP files are complete.\n\nAfter printing and scanning these charts in i1Profiler, go to Step 4 and load the "
    "measurement results."};

std::string text_of(UiLanguage language, const char* english) { return ui_text_by_key(english, language); }

// Qt does not evaluate style sheet rules again when a dynamic property changes. Taking the style
// off and putting it on again makes rules that depend on such a property take effect.
void repolish(QWidget* widget) {
  widget->style()->unpolish(widget);
  widget->style()->polish(widget);
  widget->update();
}

QLabel* bold_label(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  QFont font = label->font();
  font.setWeight(QFont::Bold);
  label->setFont(font);
  return label;
}

}  // namespace

QString ui_key_qstring(UiLanguage language, const std::string& key) {
  return QString::fromStdString(ui_text_by_key(key, language));
}

// Translates the template first and fills in the number afterwards, because the text with {count}
// still in it is the look-up key. With 3 files, "Draft print complete: {count} file(s)." becomes
// "Draft print complete: 3 file(s)." in English. Only the first placeholder is replaced, and a
// translation without one is returned unchanged.
std::string format_count_text(UiLanguage language, const std::string& template_text, std::size_t count) {
  std::string text = ui_text_by_key(template_text, language);
  static const std::string placeholder = "{count}";
  const std::size_t at = text.find(placeholder);
  if (at != std::string::npos) text.replace(at, placeholder.size(), std::to_string(count));
  return text;
}

// Gives the status line for the current step from what the session has recorded: output files for
// the print steps, saved results for the analysis steps. A state outside 0 to 3 gives an empty
// string, which refresh_step accepts.
std::string step_status_text(const LinearizationWizardSession& session, UiLanguage language) {
  switch (session.state) {
    case 0:
      return session.draft_output_files.empty()
                 ? text_of(language, "Draft print is not complete.")
                 : format_count_text(language, "Draft print complete: {count} file(s).",
                                     session.draft_output_files.size());
    case 1:
      return text_of(language, session.draft_analysis_saved ? "Draft analyze saved." : "Draft analyze is not complete.");
    case 2:
      return session.final_output_files.empty()
                 ? text_of(language, "Final print is not complete.")
                 : format_count_text(language, "Final print complete: {count} file(s).",
                                     session.final_output_files.size());
    case 3:
      return text_of(language, session.can_apply_to_system() ? "Final analyze saved. Ready to apply to system settings."
                                                             : "Final analyze is not complete.");
    default:
      return {};
  }
}

// Frees an item taken out of a layout together with all it holds. The caller must have removed it
// with takeAt, since the layout would otherwise keep a dangling pointer. Nested layouts are
// emptied by recursion before they are deleted.
void delete_layout_item(QLayoutItem* item) {
  if (item == nullptr) return;
  if (QWidget* widget = item->widget()) {
    widget->hide();
    widget->setParent(nullptr);
    // The widget is deleted at once, not through deleteLater, so no old content is left when
    // refresh_step builds the new one. For that reason a rebuild must not be started from a signal
    // handler of a widget inside the content area.
    delete widget;
  } else if (QLayout* layout = item->layout()) {
    while (QLayoutItem* inner = layout->takeAt(0)) delete_layout_item(inner);
    // The layout is the item itself: deleting it below deletes it once.
  }
  delete item;
}

// Returns true only for the explicit "continue" answer. Any other result counts as staying, so a
// caller can simply give up the step change on false.
bool ask_continue_or_stay(QWidget* parent, const QString& title, const QString& text, const QString& continue_label,
                          const QString& stay_label) {
  const std::string answer = qtui::styled_message_box(
      parent, title, text, qtui::kMessageKindWarning, {{"stay_here", stay_label, true}, {"continue", continue_label}},
      "stay_here", qtui::kSizingModeFitButtons);
  return answer == "continue";
}

// Returns 1 to save and go on, 2 to go on without saving and 0 to stay. Any answer that is not one
// of the two continuing ones becomes 0, and go_to_step relies on these numbers.
int ask_unsaved_draft_analysis(QWidget* parent, const QString& title, const QString& text, UiLanguage language) {
  const std::string answer = qtui::styled_message_box(
      parent, title, text, qtui::kMessageKindWarning,
      {{"stay_here", ui_key_qstring(language, "Stay here")},
       {"continue_without_saving", ui_key_qstring(language, "Continue without saving")},
       {"save_and_continue", ui_key_qstring(language, "Save and continue"), true}},
      "stay_here", qtui::kSizingModeFitButtons);
  if (answer == "save_and_continue") return 1;
  if (answer == "continue_without_saving") return 2;
  return 0;
}

// The working copies are initialised from the member session_, because the parameter of nearly the
// same name has already been moved from. This needs session_ to be declared before them in the
// class, as members are initialised in declaration order.
LinearizationWizardQtDialog::LinearizationWizardQtDialog(LinearizationWizardSession session,
                                                         LinearizationWizardCallbacks callbacks, UiLanguage language,
                                                         QWidget* parent)
    : QDialog(parent),
      session_(std::move(session)),
      callbacks_(std::move(callbacks)),
      language_(language),
      draft_working_settings_(session_.draft_print_settings),
      final_working_settings_(session_.result_settings) {
  qtui::prepare_fixed_dialog_window(this);
  setWindowTitle(ui_key_qstring(language_, kWizardTitle));
  setModal(true);
  // The widgets must exist before the first refresh, which fills in the step texts, builds the
  // content of the starting step and sets the window size.
  build_layout();
  refresh_step(true);
}

LinearizationWizardQtDialog::~LinearizationWizardQtDialog() {
  // The timer is a child object that QObject would delete only after the members of this class are
  // gone. Stopping it here rules out a timeout on a half-destroyed dialog.
  stop_apply_timer();
}

// Skips layout items that hold no widget and returns null for an empty or missing layout. The
// result is a QPointer, so it turns null by itself when a rebuild deletes the widget.
QPointer<QWidget> LinearizationWizardQtDialog::first_content_widget() const {
  if (content_layout_ == nullptr) return nullptr;
  for (int i = 0; i < content_layout_->count(); ++i) {
    if (QWidget* widget = content_layout_->itemAt(i)->widget()) return widget;
  }
  return nullptr;
}

void LinearizationWizardQtDialog::build_layout() {
  auto* main_layout = new QVBoxLayout(this);
  main_layout->setContentsMargins(16, 12, 16, 12);
  main_layout->setSpacing(8);

  auto* title = new QLabel(ui_key_qstring(language_, kWizardTitle), this);
  QFont title_font = title->font();
  title_font.setPointSizeF(title_font.pointSizeF() + 4);
  title_font.setWeight(QFont::Bold);
  title->setFont(title_font);
  title->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  main_layout->addWidget(title);

  step_label_ = bold_label(QString(), this);
  step_label_->setObjectName(QStringLiteral("wizardStepLabel"));
  step_label_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  main_layout->addWidget(step_label_);

  description_label_ = new QLabel(this);
  description_label_->setObjectName(QStringLiteral("wizardDescription"));
  description_label_->setWordWrap(true);
  description_label_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  main_layout->addWidget(description_label_);

  content_area_ = new QWidget(this);
  content_area_->setObjectName(QStringLiteral("wizardContent"));
  content_area_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  content_layout_ = new QVBoxLayout(content_area_);
  content_layout_->setContentsMargins(0, 0, 0, 0);
  content_layout_->setSpacing(10);
  main_layout->addWidget(content_area_, 1);

  status_label_ = new QLabel(this);
  status_label_->setObjectName(QStringLiteral("wizardStatus"));
  status_label_->setWordWrap(true);
  status_label_->setFrameShape(QFrame::StyledPanel);
  status_label_->setContentsMargins(10, 8, 10, 8);
  status_label_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  main_layout->addWidget(status_label_);

  // The dialog is the parent and therefore owns each button. The name becomes the object name by
  // which style sheets and findChild can reach it.
  auto make_button = [this](const char* name, const QString& text) {
    auto* button = new QPushButton(text, this);
    button->setObjectName(QString::fromLatin1(name));
    return button;
  };
  auto* actions = new QHBoxLayout();
  select_button_ = make_button("wizardSelectFiles", ui_key_qstring(language_, "Select files..."));
  remove_button_ = make_button("wizardRemoveSelected", ui_key_qstring(language_, "Remove selected"));
  // The print and save buttons start without text, because their captions are set by refresh_step;
  // the print caption depends on the step.
  print_button_ = make_button("wizardPrint", QString());
  save_button_ = make_button("wizardSave", QString());
  reset_button_ = make_button("wizardReset", ui_key_qstring(language_, "Reset"));
  apply_button_ = make_button("wizardApply", ui_key_qstring(language_, "Apply to system"));
  apply_button_->setMinimumHeight(34);
  apply_button_->setMinimumWidth(360);
  actions->addWidget(select_button_);
  actions->addWidget(remove_button_);
  actions->addWidget(print_button_);
  actions->addWidget(save_button_);
  actions->addWidget(reset_button_);
  actions->addStretch(1);
  actions->addWidget(apply_button_);
  main_layout->addLayout(actions);

  build_step_bar(main_layout);

  auto* bottom = new QHBoxLayout();
  bottom->addStretch(1);
  next_button_ = make_button("wizardNext", ui_key_qstring(language_, "Next >>"));
  close_button_ = make_button("wizardClose", ui_key_qstring(language_, "Close"));
  next_button_->setMinimumWidth(128);
  close_button_->setMinimumWidth(128);
  bottom->addWidget(next_button_);
  bottom->addWidget(close_button_);
  main_layout->addLayout(bottom);

  resize(960, 340);
  qtui::apply_dark_title_bar(this);

  connect(select_button_, &QPushButton::clicked, this, [this] { select_input_files(); });
  connect(remove_button_, &QPushButton::clicked, this, [this] { remove_selected_files(); });
  connect(print_button_, &QPushButton::clicked, this, [this] { print_current_step(); });
  connect(save_button_, &QPushButton::clicked, this, [this] { save_draft_and_continue(); });
  connect(reset_button_, &QPushButton::clicked, this, [this] { reset_analysis(); });
  connect(apply_button_, &QPushButton::clicked, this, [this] { apply_to_system(); });
  connect(next_button_, &QPushButton::clicked, this, [this] { go_to_next_step(); });
  connect(close_button_, &QPushButton::clicked, this, &QDialog::reject);
}

// The buttons are checkable to mark the current step, and a click also toggles that mark.
// go_to_step therefore ends in refresh_step on each of its paths, which sets the marks from
// session_.state again.
void LinearizationWizardQtDialog::build_step_bar(QVBoxLayout* main_layout) {
  static constexpr const char* kSteps[4] = {"Step 1: Draft Print", "Step 2: Draft Analyze", "Step 3: Final Print",
                                            "Step 4: Final Analyze"};
  auto* bar = new QHBoxLayout();
  bar->setSpacing(8);
  for (int i = 0; i < 4; ++i) {
    auto* button = new QPushButton(ui_key_qstring(language_, kSteps[i]), this);
    button->setObjectName(QStringLiteral("wizardStepButton"));
    button->setCheckable(true);
    // Push buttons in a QDialog are auto-default, so Enter could press one of them. Turning this
    // off keeps Enter from jumping to another step by accident.
    button->setAutoDefault(false);
    button->setMinimumHeight(34);
    bar->addWidget(button, 1);
    step_buttons_[i] = button;
    connect(button, &QPushButton::clicked, this, [this, i] { go_to_step(i); });
  }
  main_layout->addLayout(bar);
}

// Any state other than 0 gives the list for the final print. Callers that change the list must
// therefore make sure that a print step is showing.
std::vector<std::string>& LinearizationWizardQtDialog::step_input_files() {
  return session_.state == 0 ? session_.draft_input_files : session_.final_input_files;
}

// Brings the whole window in line with session_, busy_ and the notice and error texts. With
// rebuild true the step's content is deleted and created again; with false it stays, and so do the
// list selection and the edits in an analysis panel. Handlers pass false when the user remains on
// the step and true when the step or its data has changed.
void LinearizationWizardQtDialog::refresh_step(bool rebuild) {
  const int state = session_.state;
  const bool print_step = state == 0 || state == 2;

  for (int i = 0; i < 4; ++i) {
    QPushButton* button = step_buttons_[i];
    if (button == nullptr) continue;
    {
      // setChecked emits toggled but not clicked, and navigation hangs on clicked alone. The
      // blocker also silences toggled, so marking the current step has no side effects.
      const QSignalBlocker blocker(button);
      button->setChecked(i == state);
    }
    repolish(button);
  }

  static constexpr const char* kStepLabels[5] = {"Step 1/4: Draft Print", "Step 2/4: Draft Analyze",
                                                 "Step 3/4: Final Print", "Step 4/4: Final Analyze",
                                                 "Linearization Wizard"};
  static constexpr const char* kDescriptions[5] = {
      "Select source files and print the draft targets with limits 100%, gamma 1.0, ICC disabled.",
      "Import measured X-Rite data, review the draft correction, then save it before final print.",
      "Select source files and print final targets using the draft-analyzed correction.",
      "Import measured X-Rite data, review the final correction, then apply the result to system settings.", ""};
  // Keeps the index inside both tables. A state of 4 or more shows the plain wizard title with an
  // empty description, and a negative one shows the texts of step 1.
  const int text_index = std::clamp(state, 0, 4);
  if (step_label_ != nullptr) step_label_->setText(ui_key_qstring(language_, kStepLabels[text_index]));
  if (description_label_ != nullptr) description_label_->setText(ui_key_qstring(language_, kDescriptions[text_index]));

  apply_content_sizing(print_step);

  if (rebuild) {
    // The timer is stopped and both pointers are cleared before the old content is deleted, so
    // nothing polls or reads a panel that is going away. Edits in the final panel that were not
    // applied to its target are lost with it.
    stop_apply_timer();
    analysis_panel_.clear();
    file_list_.clear();
    if (content_layout_ != nullptr) {
      while (QLayoutItem* item = content_layout_->takeAt(0)) delete_layout_item(item);
    }
    if (print_step) {
      build_file_list();
    } else if (state == 1 || state == 3) {
      build_analysis_panel();
    }
  }

  if (status_label_ != nullptr) {
    std::string status = step_status_text(session_, language_);
    // A notice, set while a print runs, takes the place of the step's own status. An error is
    // added on a line below, so the user sees both where the wizard stands and what failed.
    if (!notice_text_.empty()) status = ui_text_by_key(notice_text_, language_);
    if (!error_text_.empty()) {
      if (!status.empty()) status += "\n";
      status += text_of(language_, "Error: ") + error_text_;
    }
    status_label_->setText(QString::fromStdString(status));
  }

  // A freshly built list has no selection, so after a rebuild the remove button is off until the
  // user selects a row.
  const bool has_selection = file_list_ != nullptr && !file_list_->selectedItems().isEmpty();
  if (select_button_ != nullptr) {
    select_button_->setVisible(print_step);
    select_button_->setEnabled(!busy_);
  }
  if (remove_button_ != nullptr) {
    remove_button_->setVisible(print_step);
    remove_button_->setEnabled(!busy_ && has_selection);
  }
  if (print_button_ != nullptr) {
    print_button_->setVisible(print_step);
    print_button_->setEnabled(!busy_);
    print_button_->setText(ui_key_qstring(language_, state == 0 ? "Print draft" : "Print final"));
  }
  if (save_button_ != nullptr) {
    save_button_->setVisible(state == 1);
    save_button_->setText(ui_key_qstring(language_, "Save draft correction -> Step 3"));
    save_button_->setToolTip(
        ui_key_qstring(language_, "Apply measured draft RXF correction and continue to final print."));
  }
  if (reset_button_ != nullptr) {
    reset_button_->setVisible(state == 1);
    reset_button_->setText(ui_key_qstring(language_, "Reset draft analysis"));
    reset_button_->setToolTip(
        ui_key_qstring(language_, "Discard the loaded analysis in this step and return to the step baseline."));
  }
  if (apply_button_ != nullptr) {
    apply_button_->setVisible(state == 3);
    apply_button_->setEnabled(state == 3 && analysis_panel_ != nullptr);
  }
  if (next_button_ != nullptr) {
    next_button_->setVisible(state != 3);
    next_button_->setEnabled(!busy_);
    next_button_->setText(ui_key_qstring(language_, "Next >>"));
  }
  if (close_button_ != nullptr) close_button_->setEnabled(!busy_);

  if (apply_button_ != nullptr) {
    // In step 4 the apply button takes the width of the step button below it once that has a real
    // size. A width of 300 gives a minimum of 300, while 100, which is possible before the first
    // layout, falls back to 360.
    QPushButton* fourth = step_buttons_[3];
    const bool follow_step = state == 3 && fourth != nullptr && fourth->width() > 120;
    apply_button_->setMinimumWidth(follow_step ? fourth->width() : 360);
  }
  update_primary_action();

  // Order matters here, because resize is held between the minimum and maximum size. Going from an
  // analysis step to a print step, the old minimum of 1000 by 700 must be lowered to 720 by 300
  // first, or the window could not shrink to 960 by 340. The block runs on each refresh, so a size
  // chosen by the user does not survive one.
  setWindowState(windowState() & ~Qt::WindowMaximized);
  setMaximumSize(kNoLimit, kNoLimit);
  if (print_step) {
    setMinimumSize(720, 300);
    resize(960, 340);
  } else {
    setMinimumSize(1000, 700);
    resize(1240, 820);
  }
  if (layout() != nullptr) layout()->activate();
  updateGeometry();
}

// Lets the analysis panels grow with the window but caps the file list area, so a print step stays
// compact. The limits of the previous step are reset first, since the same content widget serves
// all steps.
void LinearizationWizardQtDialog::apply_content_sizing(bool print_step) {
  if (content_area_ == nullptr) return;
  content_area_->setMinimumSize(0, 0);
  content_area_->setMaximumWidth(kNoLimit);
  if (print_step) {
    content_area_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    content_area_->setMaximumHeight(150);
  } else {
    content_area_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    content_area_->setMaximumHeight(kNoLimit);
  }
  content_area_->updateGeometry();
  if (layout() != nullptr) layout()->invalidate();
}

void LinearizationWizardQtDialog::build_file_list() {
  if (content_layout_ == nullptr) return;
  const bool draft = session_.state == 0;
  auto* header = bold_label(ui_key_qstring(language_, draft ? "Draft input files" : "Final input files"), content_area_);
  auto* list = new QListWidget(content_area_);
  list->setObjectName(QStringLiteral("wizardFileList"));
  list->setSelectionMode(QAbstractItemView::ExtendedSelection);
  file_list_ = list;
  const std::vector<std::string>& files = draft ? session_.draft_input_files : session_.final_input_files;
  // The height follows the number of files between two and six rows. An empty list counts as one
  // file and is raised to two rows, 2 * 24 + 12 = 60 pixels; four files give 108. Beyond six rows
  // the list scrolls.
  const int rows = std::clamp(static_cast<int>(std::max<std::size_t>(files.size(), 1)), 2, 6);
  list->setFixedHeight(rows * 24 + 12);
  if (files.empty()) {
    auto* placeholder = new QListWidgetItem(ui_key_qstring(language_, "No input files selected."), list);
    // Without flags the hint cannot be selected, so it never enables the remove button and is not
    // taken for a file.
    placeholder->setFlags(Qt::NoItemFlags);
  } else {
    for (const std::string& file : files) list->addItem(QString::fromStdString(file));
  }
  connect(list, &QListWidget::itemSelectionChanged, this, [this, list] {
    if (remove_button_ != nullptr) remove_button_->setEnabled(!list->selectedItems().isEmpty());
  });
  content_layout_->addWidget(header);
  content_layout_->addWidget(list);
}

// The caller has emptied the content area and cleared analysis_panel_. Both panels work with a
// settings member of the dialog, so what they apply is still there after the panel has been
// deleted by a rebuild.
void LinearizationWizardQtDialog::build_analysis_panel() {
  if (content_layout_ == nullptr) return;
  QWidget* panel = nullptr;
  if (session_.state == 1) {
    panel = create_draft_linearization_panel(draft_working_settings_, content_area_, language_,
                                             session_.job_settings);
  } else {
    // A measurement has to be read against the settings its chart was printed with. Once those are
    // recorded they stay the baseline, even if saving an analysis has changed result_settings
    // since; otherwise a correction would be counted twice. Without a recorded final print the
    // current result settings serve instead.
    const RipSettings& baseline = session_.final_printed ? session_.final_print_settings : session_.result_settings;
    panel = create_linearization_panel(&final_working_settings_, baseline, content_area_, language_);
  }
  analysis_panel_ = panel;
  content_layout_->addWidget(panel, 1);
  if (session_.state == 3) {
    stop_apply_timer();
    apply_timer_ = new QTimer(this);
    // No signal of the panel is connected here, so the dialog polls four times a second. This is
    // how the apply button comes to be highlighted shortly after a measurement is imported in the
    // panel.
    connect(apply_timer_.data(), &QTimer::timeout, this, [this] { update_primary_action(); });
    apply_timer_->start(250);
  }
  update_primary_action();
}

// Highlights the apply button when the panel holds data or the session already has a result to
// apply. This affects only look and tooltip; whether the button can be clicked is decided in
// refresh_step.
void LinearizationWizardQtDialog::update_primary_action() {
  if (apply_button_ == nullptr) return;
  const bool ready = session_.state == 3 &&
                     ((analysis_panel_ != nullptr && linearization_panel_has_data(analysis_panel_)) ||
                      session_.can_apply_to_system());
  // An invalid QVariant removes the dynamic property altogether, so a style rule that asks for it
  // no longer matches. The repolish below is needed for either change to show.
  apply_button_->setProperty("primaryAction", ready ? QVariant(true) : QVariant());
  apply_button_->setToolTip(qtui::ui_text_qstring(
      language_,
      ready ? "Final LUT/correction is ready. Apply it to system settings."
            : "Import final measurement data or use an existing final correction before applying.",
      nullptr));
  repolish(apply_button_);
}

// Can be called at any time, also without a timer. The timer is deleted directly, so this must not
// be reached from its own timeout handler; update_primary_action, which the timeout runs, keeps to
// that.
void LinearizationWizardQtDialog::stop_apply_timer() {
  if (apply_timer_ == nullptr) return;
  apply_timer_->stop();
  delete apply_timer_.data();
  apply_timer_.clear();
}

// -- Printing --

void LinearizationWizardQtDialog::show_progress(const std::string& text) {
  if (text.empty()) return;
  // Kept in the member as well as in the label, so that a refresh during the print does not fall
  // back to the step status.
  notice_text_ = text;
  if (status_label_ != nullptr) status_label_->setText(QString::fromStdString(text));
  // The print blocks the GUI thread, so the label is repainted only if events are processed here.
  // User input is held back, which keeps clicks from starting another action in the middle of a
  // print.
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

// Prints the charts of the current step through the callback and records the output files in the
// session on success. Without a print handler it does nothing, and without input files it only
// tells the user.
void LinearizationWizardQtDialog::print_current_step() {
  if (!callbacks_.print_charts) return;
  const bool draft = session_.state == 0;
  const PrintKind& kind = draft ? kDraftPrint : kFinalPrint;
  // Inputs, settings and job are copies on purpose. Events are processed while the handler runs,
  // and if the dialog is destroyed meanwhile, references into session_ would dangle.
  const std::vector<std::string> inputs = draft ? session_.draft_input_files : session_.final_input_files;
  const QString title = ui_key_qstring(language_, kWizardTitle);
  if (inputs.empty()) {
    qtui::show_message_box(this, title, ui_key_qstring(language_, "Select one or more files first."),
                           qtui::kMessageKindInformation);
    return;
  }
  const RipSettings settings = draft ? session_.draft_print_settings : session_.result_settings;
  const JobSettings job = session_.job_settings;

  error_text_.clear();
  // The flag must be set before the refresh, which disables the file, print, next and close
  // buttons according to it. The event pass that follows paints this state before the blocking
  // call starts.
  busy_ = true;
  notice_text_ = kind.notice;
  refresh_step(false);
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);

  // Called only from inside the synchronous handler call; nothing happens once the dialog is gone.
  QPointer<LinearizationWizardQtDialog> self(this);
  const std::function<void(const std::string&)> progress = [self](const std::string& text) {
    if (self != nullptr) self->show_progress(text);
  };
  std::vector<std::string> outputs;
  std::string message;
  std::string error;
  const bool ok = callbacks_.print_charts(inputs, settings, job, kind.suffix, progress, outputs, message, error);
  // The dialog may have been destroyed during the call. From here on each statement uses members,
  // so the function has to leave without touching any of them.
  if (self == nullptr) return;

  if (ok) {
    if (draft) {
      session_.record_draft_print(std::move(outputs));
    } else {
      session_.record_final_print(std::move(outputs));
    }
    if (callbacks_.report_status) callbacks_.report_status(text_of(language_, kind.status));
    if (callbacks_.report_log_line) callbacks_.report_log_line(kind.log_line);
    busy_ = false;
    notice_text_.clear();
    error_text_.clear();
    // busy_ and the notice are cleared first, because the refresh reads both. The message box
    // comes last, so the window behind it already shows the completed print.
    refresh_step(true);
    qtui::show_message_box(this, title,
                           message.empty() ? ui_key_qstring(language_, kind.completion) : QString::fromStdString(message),
                           qtui::kMessageKindInformation);
    return;
  }
  busy_ = false;
  notice_text_.clear();
  error_text_ = error.empty() ? text_of(language_, "Wizard print failed.") : error;
  qtui::show_message_box(this, title, QString::fromStdString(error_text_), qtui::kMessageKindCritical);
  refresh_step(true);
}

// -- Navigation, files, analysis and apply --

void LinearizationWizardQtDialog::go_to_step(int target) {
  const QString title = ui_key_qstring(language_, kWizardTitle);
  // Clicking a step button has already toggled its check mark. The refresh moves the mark back to
  // the current step, and passing false keeps the panel with its unsaved edits.
  const auto stay = [this] { refresh_step(false); };
  if (target < 0 || target > 3 || target == session_.state) return stay();
  if (target == 1 && session_.draft_output_files.empty()) {
    if (!ask_continue_or_stay(this, title,
                              ui_key_qstring(language_,
                                             "Draft targets are not recorded as printed yet.\n\nStep 2 needs printed "
                                             "draft targets for measurement.\nDo you already have them?"),
                              ui_key_qstring(language_, "Yes, I already have them"),
                              ui_key_qstring(language_, "No, print them first"))) {
      return stay();
    }
  }
  if ((target == 2 || target == 3) && !session_.draft_analysis_saved) {
    // Only on step 2 is there a draft panel that can be saved, so only there is saving offered.
    // From elsewhere the choice is just to go on or to stay.
    if (session_.state == 1) {
      const int answer = ask_unsaved_draft_analysis(
          this, title,
          ui_key_qstring(language_,
                         "Draft Analyze is not saved yet.\n\nSave it before moving on, or continue without saving if "
                         "you only want to inspect later steps."),
          language_);
      if (answer == 0) return stay();
      // A failed save keeps the user on the step, so the edits are not lost by the rebuild below.
      // Answer 2 passes both tests and goes on without saving.
      if (answer == 1 && !save_analysis(false)) return stay();
    } else if (!ask_continue_or_stay(this, title,
                                     ui_key_qstring(language_,
                                                    "Draft Analyze is not saved yet.\n\nLater steps normally use the "
                                                    "draft correction, but you can open them anyway.\nContinue?"),
                                     ui_key_qstring(language_, "Continue"), ui_key_qstring(language_, "Stay here"))) {
      return stay();
    }
  }
  if (target == 3) {
    if (session_.final_output_files.empty() &&
        !ask_continue_or_stay(this, title,
                              ui_key_qstring(language_,
                                             "Final targets are not recorded as printed yet.\n\nStep 4 needs printed "
                                             "final targets for measurement.\nDo you already have them?"),
                              ui_key_qstring(language_, "Yes, I already have them"),
                              ui_key_qstring(language_, "No, print them first"))) {
      return stay();
    }
    // Entering step 4 without a recorded final print means the user has the charts from elsewhere.
    // The current result settings are then fixed as the ones printed with, so later saves cannot
    // move the baseline. An existing record is left alone.
    if (!session_.final_printed) {
      session_.final_print_settings = session_.result_settings;
      session_.final_printed = true;
    }
  }
  session_.state = target;
  error_text_.clear();
  refresh_step(true);
}

void LinearizationWizardQtDialog::go_to_next_step() {
  switch (session_.state) {
    case 0:
      go_to_step(1);
      break;
    case 1:
      // Step 2 does not go through go_to_step, so pressing Next saves without asking. After a
      // successful save the rebuild shows the step that session_.state then names; after a failure
      // the panel stays as it is.
      if (save_analysis(false)) {
        error_text_.clear();
        refresh_step(true);
      } else {
        refresh_step(false);
      }
      break;
    case 2:
      go_to_step(3);
      break;
    default:
      break;
  }
}

void LinearizationWizardQtDialog::save_draft_and_continue() { go_to_next_step(); }

// Adds to the list of the current print step and never replaces it. If the choice is cancelled, or
// no file handler is set, the list stays unchanged.
void LinearizationWizardQtDialog::select_input_files() {
  if (!callbacks_.choose_files) return;
  const std::string title =
      text_of(language_, session_.state == 0 ? "Select files for Draft Print" : "Select files for Final Print");
  std::vector<std::string> chosen;
  if (!callbacks_.choose_files(title, chosen)) return;
  std::vector<std::string>& files = step_input_files();
  for (std::string& path : chosen) {
    // Each path is compared with the list as it grows, so a duplicate within the same selection is
    // dropped too. The comparison is of the exact text, so two spellings of one file count as two.
    if (std::find(files.begin(), files.end(), path) == files.end()) files.push_back(std::move(path));
  }
  error_text_.clear();
  refresh_step(true);
}

void LinearizationWizardQtDialog::remove_selected_files() {
  // The state is tested here because step_input_files returns the final list for any state but 0,
  // including the analysis steps.
  if ((session_.state != 0 && session_.state != 2) || file_list_ == nullptr) return;
  std::vector<std::string>& files = step_input_files();
  // Rows are kept in descending order so that erasing one does not shift those still to come. With
  // files a, b, c, d and rows 1 and 3, removing 3 and then 1 leaves a and c; the other way round,
  // index 3 would lie past the end.
  std::set<int, std::greater<>> rows;
  for (QListWidgetItem* item : file_list_->selectedItems()) {
    const int row = file_list_->row(item);
    if (row >= 0 && static_cast<std::size_t>(row) < files.size()) rows.insert(row);
  }
  if (rows.empty()) return;
  for (const int row : rows) files.erase(files.begin() + row);
  error_text_.clear();
  refresh_step(true);
}

// Applies the panel to its working copy and then stores that in the session; the order matters,
// since the session takes the working copy. Returns false, without a message, when there is no
// panel, the panel cannot be applied or the step is not an analysis step. Callers that refresh the
// window themselves pass false.
bool LinearizationWizardQtDialog::save_analysis(bool refresh) {
  if (session_.state == 1) {
    if (analysis_panel_ == nullptr || !apply_draft_linearization_panel(analysis_panel_)) return false;
    session_.save_draft_analysis(draft_working_settings_);
    // The final analysis has to start from the result of the draft just saved, so the second
    // working copy is replaced. Earlier edits to the final correction are dropped by this.
    final_working_settings_ = session_.result_settings;
    if (callbacks_.report_status) callbacks_.report_status(text_of(language_, "Linearization wizard: draft analyze saved."));
    if (callbacks_.report_log_line) callbacks_.report_log_line("[INFO] Linearization wizard: draft analyze saved.");
  } else if (session_.state == 3) {
    if (analysis_panel_ == nullptr || !apply_linearization_panel(analysis_panel_)) return false;
    session_.save_final_analysis(final_working_settings_);
    if (callbacks_.report_status) callbacks_.report_status(text_of(language_, "Linearization wizard: final analyze saved."));
    if (callbacks_.report_log_line) callbacks_.report_log_line("[INFO] Linearization wizard: final analyze saved.");
  } else {
    return false;
  }
  error_text_.clear();
  if (refresh) refresh_step(true);
  return true;
}

void LinearizationWizardQtDialog::reset_analysis() {
  if (session_.state != 1) return;
  // Back to the settings the draft was printed with. Only the working copy is reset, and nothing
  // in the session is changed here. The rebuild is needed because the existing panel would go on
  // showing the discarded analysis.
  draft_working_settings_ = session_.draft_print_settings;
  error_text_.clear();
  if (callbacks_.report_status) callbacks_.report_status(text_of(language_, "Linearization wizard: draft analysis reset."));
  if (callbacks_.report_log_line) callbacks_.report_log_line("[INFO] Linearization wizard: draft analysis reset.");
  refresh_step(true);
}

// Saves the final panel, checks that the session is complete, asks for confirmation and only then
// calls the apply handler. Answering No leaves the system settings alone, but the final analysis
// has already been saved in the session by then.
void LinearizationWizardQtDialog::apply_to_system() {
  const QString title = ui_key_qstring(language_, kWizardTitle);
  if (session_.state == 3 && !save_analysis(false)) return;
  if (!session_.can_apply_to_system()) {
    qtui::show_message_box(this, title,
                           ui_key_qstring(language_, "Wizard result is incomplete. Run draft analyze and final analyze first."),
                           qtui::kMessageKindWarning);
    return;
  }
  if (!qtui::ask_yes_no(this, title,
                        ui_key_qstring(language_,
                                       "Apply final wizard result to system settings now?\n\nCurrent system settings "
                                       "stay untouched until you confirm this step."),
                        false)) {
    return;
  }
  std::string error;
  // A missing handler counts as a failure. error is then empty, so the general text is shown.
  const bool applied = callbacks_.apply_session && callbacks_.apply_session(session_, error);
  if (applied) {
    if (callbacks_.report_status) {
      callbacks_.report_status(text_of(language_, "Linearization wizard: final result applied to system."));
    }
    if (callbacks_.report_log_line) callbacks_.report_log_line("[INFO] Linearization wizard: final result applied to system.");
    qtui::show_message_box(this, title, ui_key_qstring(language_, "Linearization wizard completed and applied."),
                           qtui::kMessageKindInformation);
    // This accept is what makes show_linearization_wizard return true. After a failure the dialog
    // stays open with the error in its status line, so the user can try again.
    accept();
    return;
  }
  error_text_ = error.empty() ? text_of(language_, "Could not apply wizard result to system settings.") : error;
  qtui::show_message_box(this, title, QString::fromStdString(error_text_), qtui::kMessageKindCritical);
  refresh_step(true);
}

// -- Probe access and entry --

void LinearizationWizardProbeAccess::rebuild_at_step(LinearizationWizardQtDialog& dialog, int state) {
  // Sets the step directly, past the questions in go_to_step and past its recording of the final
  // print settings. Step 4 opened this way uses the result settings as its baseline unless a final
  // print is already recorded.
  dialog.session_.state = state;
  dialog.error_text_.clear();
  dialog.refresh_step(true);
}

QVBoxLayout* LinearizationWizardProbeAccess::content_layout(const LinearizationWizardQtDialog& dialog) {
  return dialog.content_layout_;
}

QTimer* LinearizationWizardProbeAccess::apply_timer(const LinearizationWizardQtDialog& dialog) {
  return dialog.apply_timer_.data();
}

// Runs the wizard modally on its own copy of the session and returns true only if the result was
// applied. Closing the window gives false, even if analyses were saved on the way, and so does a
// missing Qt application.
bool show_linearization_wizard(LinearizationWizardSession session, const LinearizationWizardCallbacks& callbacks,
                               UiLanguage language) {
  if (qtui::qt_application() == nullptr) return false;
  LinearizationWizardCallbacks copy = callbacks;
  int answer = QDialog::Rejected;
  {
    // The inner block destroys the dialog, along with its timer and panels, before the function
    // returns to the caller.
    LinearizationWizardQtDialog dialog(std::move(session), std::move(copy), language, nullptr);
    answer = dialog.exec();
  }
  return answer == QDialog::Accepted;
}

}  // namespace ryn
