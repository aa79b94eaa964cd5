#pragma once

// The four-step linearisation wizard: print draft targets with identity linearisation, analyse
// their measurement, print final targets with that correction, analyse again and apply the result
// to the system settings. The dialog works on its own copy of the session and reaches the system
// only through the runtime's callbacks. The class is declared here for the self-test probes and
// the tests; other code goes through show_linearization_wizard. GUI thread only.

#include <QDialog>
#include <QPointer>
#include <QString>

#include <string>

#include "core/ui_language.h"
#include "runtime/core/linearization_wizard_session.h"
#include "runtime/core/runtime_desktop.h"
#include "settings/rip_settings.h"

class QLabel;
class QLayoutItem;
class QListWidget;
class QPushButton;
class QTimer;
class QVBoxLayout;
class QWidget;

namespace ryn {

using gui::runtime::LinearizationWizardCallbacks;

class LinearizationWizardQtDialog : public QDialog {
 public:
  LinearizationWizardQtDialog(LinearizationWizardSession session, LinearizationWizardCallbacks callbacks,
                              UiLanguage language, QWidget* parent = nullptr);
  ~LinearizationWizardQtDialog() override;

  // The operations behind the buttons.
  void go_to_step(int step);
  void go_to_next_step();
  void save_draft_and_continue();
  void select_input_files();
  void remove_selected_files();
  // True when the analysis of the step on screen was stored in the session.
  bool save_analysis(bool refresh);
  void reset_analysis();
  void apply_to_system();
  void print_current_step();

  const LinearizationWizardSession& session() const { return session_; }
  // For the self-test probes: the Step 4 timer, and the first widget of the content area.
  QPointer<QTimer> apply_timer() const { return apply_timer_; }
  QPointer<QWidget> first_content_widget() const;

 private:
  friend class LinearizationWizardProbeAccess;

  void build_layout();
  void build_step_bar(QVBoxLayout* main_layout);
  void refresh_step(bool rebuild);
  void apply_content_sizing(bool print_step);
  void build_file_list();
  void build_analysis_panel();
  void update_primary_action();
  void stop_apply_timer();
  void show_progress(const std::string& text);
  std::vector<std::string>& step_input_files();

  LinearizationWizardSession session_;
  LinearizationWizardCallbacks callbacks_;
  UiLanguage language_;
  RipSettings draft_working_settings_;
  RipSettings final_working_settings_;
  std::string error_text_;
  std::string notice_text_;
  bool busy_ = false;
  QPointer<QLabel> step_label_;
  QPointer<QLabel> description_label_;
  QPointer<QWidget> content_area_;
  QPointer<QListWidget> file_list_;
  QPointer<QWidget> analysis_panel_;
  QPointer<QPushButton> step_buttons_[4];
  QPointer<QLabel> status_label_;
  QPointer<QPushButton> select_button_;
  QPointer<QPushButton> remove_button_;
  QPointer<QPushButton> print_button_;
  QPointer<QPushButton> save_button_;
  QPointer<QPushButton> reset_button_;
  QPointer<QPushButton> apply_button_;
  QPointer<QPushButton> next_button_;
  QPointer<QPushButton> close_button_;
  QPointer<QTimer> apply_timer_;
  QVBoxLayout* content_layout_ = nullptr;
};

// What the wizard rebuild probe reaches: it puts the session on a step, clears the error, rebuilds
// and reads the content layout and the Step 4 timer. Not for product code.
class LinearizationWizardProbeAccess {
 public:
  static void rebuild_at_step(LinearizationWizardQtDialog& dialog, int state);
  static QVBoxLayout* content_layout(const LinearizationWizardQtDialog& dialog);
  static QTimer* apply_timer(const LinearizationWizardQtDialog& dialog);
};

// Runs the wizard modally over the session; true when it ended after a successful apply, false
// when it was closed otherwise or no Qt application exists (nothing shown).
bool show_linearization_wizard(LinearizationWizardSession session, const LinearizationWizardCallbacks& callbacks,
                               UiLanguage language);

// The status line of the session's step.
std::string step_status_text(const LinearizationWizardSession& session, UiLanguage language);
// The looked-up template with its first "{count}" replaced by the count.
std::string format_count_text(UiLanguage language, const std::string& template_text, std::size_t count);
QString ui_key_qstring(UiLanguage language, const std::string& key);
// Hides and deletes the item's widget, or empties and deletes its layout, then deletes the item.
void delete_layout_item(QLayoutItem* item);

// Warning prompts of the wizard. True only when the continue button was clicked.
bool ask_continue_or_stay(QWidget* parent, const QString& title, const QString& text, const QString& continue_label,
                          const QString& stay_label);
// 0 stay, 1 save and continue, 2 continue without saving.
int ask_unsaved_draft_analysis(QWidget* parent, const QString& title, const QString& text, UiLanguage language);

}  // namespace ryn
