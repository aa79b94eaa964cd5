// The linearisation wizard: its step layouts, the print step over a fake print handler, the
// navigation prompts, the file lists, saving and resetting an analysis, and apply (offscreen Qt;
// every prompt is answered through the event loop, the handlers record what they were given).

#include "ui/linearization/linearization_wizard.h"

#include <QApplication>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/ui_text.h"
#include "linearization_test_support.h"
#include "qt_test_app.h"
#include "support/argyll_wedges.h"
#include "support/modal_script.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"
#include "ui/linearization/draft_linearization_dialog.h"
#include "ui/linearization/linearization_dialog.h"

namespace ryn {
namespace {

using Strings = std::vector<std::string>;
using qelvo_test::answer_box;
using qelvo_test::ModalScript;
using qelvo_test::SeenBox;

// Settings whose channels and other members all differ from the defaults.
RipSettings marked_settings() {
  // Limit 200, gamma 1.5 and a flat curve of 9 stand for an earlier correction. A draft print has
  // to drop them, so the draft test expects limit 255 on channel 0 while "mm" in display_units
  // survives.
  RipSettings s;
  for (auto& channel : s.channels) {
    channel.limit = 200.0f;
    channel.gamma = 1.5f;
    channel.lut.assign(256, 9.0f);
  }
  s.display_units = "mm";
  return s;
}

// The one flag set here makes the job differ from a default JobSettings, so comparing a recorded
// job with marked_job() shows that the wizard handed on its own job.
JobSettings marked_job() {
  JobSettings job;
  job.white_ink_limit_enabled = true;
  return job;
}

// One call of the print handler.
struct PrintCall {
  Strings inputs;
  RipSettings settings;
  JobSettings job;
  std::string suffix;
  // The status label as read when the handler starts, then once more after each progress text, so
  // n texts give n + 1 entries.
  std::vector<std::string> status_during;
  // Read once per print, at its start: one entry for each of the five buttons that look() goes
  // through, in that order.
  std::vector<bool> enabled_during;
};

// Handlers that record their arguments; the print answers as told.
struct FakeHandlers {
  // A queue of answers for the file chooser. Each call takes the front entry, and an empty queue
  // answers false, like a cancelled chooser.
  std::vector<Strings> choices;
  Strings titles;
  std::vector<PrintCall> prints;
  Strings progress_texts;
  bool print_ok = true;
  Strings print_outputs{"/out/a.prn"};
  std::string print_message;
  std::string print_error;
  Strings statuses;
  Strings logs;
  int applies = 0;
  bool apply_ok = true;
  std::string apply_error;
  // Decides whether the apply handler takes the result out of the session, independently of
  // apply_ok. A failed apply can thus be tested both with a session that has moved on and with one
  // that has not.
  bool apply_takes_result = true;
  // The print handler reads labels and buttons through this pointer, so it must be set before a
  // print is started. Wizard::open() does that; a test that builds its dialog by itself must not
  // print.
  LinearizationWizardQtDialog* dialog = nullptr;

  // The lambdas capture this, so the FakeHandlers object must stay at its address for as long as a
  // dialog holds the callbacks. Assigning a new value to the object is fine and takes effect in
  // callbacks already given out.
  LinearizationWizardCallbacks callbacks() {
    LinearizationWizardCallbacks c;
    c.choose_files = [this](const std::string& title, Strings& paths) {
      titles.push_back(title);
      if (choices.empty()) return false;
      paths = choices.front();
      choices.erase(choices.begin());
      return true;
    };
    c.print_charts = [this](const Strings& inputs, const RipSettings& settings, const JobSettings& job,
                            const std::string& suffix, const std::function<void(const std::string&)>& progress,
                            Strings& outputs, std::string& message, std::string& error) {
      PrintCall call{inputs, settings, job, suffix, {}, {}};
      // Reads the dialog from inside the handler, the one moment when the busy state of the status
      // text and the buttons can be seen.
      auto look = [&] {
        call.status_during.push_back(lin_test::child<QLabel>(dialog, "wizardStatus")->text().toStdString());
        for (const char* name : {"wizardSelectFiles", "wizardRemoveSelected", "wizardPrint", "wizardNext", "wizardClose"}) {
          call.enabled_during.push_back(lin_test::child<QPushButton>(dialog, name)->isEnabled());
        }
      };
      look();
      for (const std::string& text : progress_texts) {
        progress(text);
        // Read straight after progress() returns, so the wizard must have changed its label within
        // that call and not later from the event loop.
        call.status_during.push_back(lin_test::child<QLabel>(dialog, "wizardStatus")->text().toStdString());
      }
      // Recorded before the answer is decided, so a print that is told to fail still shows up in
      // prints.
      prints.push_back(call);
      // On failure the outputs stay untouched; message and error are handed over either way.
      if (print_ok) outputs = print_outputs;
      message = print_message;
      error = print_error;
      return print_ok;
    };
    c.apply_session = [this](LinearizationWizardSession& session, std::string& error) {
      ++applies;
      RipSettings target;
      // The target is thrown away. What counts is the effect on the session, which the wizard can
      // see after the handler returns.
      if (apply_takes_result) session.apply_result_to_settings(target);
      error = apply_error;
      return apply_ok;
    };
    c.report_status = [this](const std::string& text) { statuses.push_back(text); };
    c.report_log_line = [this](const std::string& text) { logs.push_back(text); };
    return c;
  }
};

class Wizard : public ::testing::Test {
 protected:
  // Declared before dialog on purpose: members are destroyed in reverse order, so the dialog goes
  // first and its callbacks never outlive the handlers they point to.
  FakeHandlers fake;
  std::unique_ptr<LinearizationWizardQtDialog> dialog;

  // May be called repeatedly in one test. The new dialog replaces and destroys the previous one,
  // while the recordings in fake carry on. fake.dialog is set only after construction, so a print
  // handler must not run from the constructor.
  LinearizationWizardQtDialog& open(LinearizationWizardSession session) {
    dialog = std::make_unique<LinearizationWizardQtDialog>(std::move(session), fake.callbacks(), UiLanguage::English);
    fake.dialog = dialog.get();
    return *dialog;
  }
  LinearizationWizardQtDialog& open() { return open(LinearizationWizardSession(marked_settings(), marked_job())); }

  QPushButton* button(const char* name) { return lin_test::child<QPushButton>(dialog.get(), name); }
  std::string text(const char* name) { return lin_test::child<QLabel>(dialog.get(), name)->text().toStdString(); }
  std::string status() { return text("wizardStatus"); }
  std::vector<bool> checked_steps() {
    std::vector<bool> checked;
    // The four step buttons share one object name, so they are told apart by their position: index
    // 0 is Step 1 and index 3 is Step 4, matching session.state.
    for (QPushButton* b : dialog->findChildren<QPushButton*>("wizardStepButton")) checked.push_back(b->isChecked());
    return checked;
  }
  Strings visible_buttons() {
    Strings names;
    for (const char* name : {"wizardSelectFiles", "wizardRemoveSelected", "wizardPrint", "wizardSave", "wizardReset",
                             "wizardApply", "wizardNext", "wizardClose"}) {
      // isHidden() tells whether the button itself was hidden. isVisible() would be false for all
      // of them here, because most tests never show the dialog.
      if (!button(name)->isHidden()) names.push_back(name);
    }
    return names;
  }
  // Gives null without a test failure when the step has no list, unlike button() and text(), which
  // go through child() and report a missing widget.
  QListWidget* file_list() { return dialog->findChild<QListWidget*>("wizardFileList"); }
  Strings list_rows() {
    Strings rows;
    for (int i = 0; i < file_list()->count(); ++i) rows.push_back(file_list()->item(i)->text().toStdString());
    return rows;
  }
};

// -- Layout --

TEST_F(Wizard, OpensAtTheDraftPrintStep) {
  open();
  EXPECT_EQ(dialog->size(), QSize(960, 340));
  EXPECT_EQ(dialog->windowTitle().toStdString(), "Linearization Wizard");
  // State 0 is Step 1. The session's state counts from 0 while the texts count from 1.
  EXPECT_EQ(checked_steps(), (std::vector<bool>{true, false, false, false}));
  EXPECT_EQ(button("wizardStepButton")->text().toStdString(), "Step 1: Draft Print");
  EXPECT_EQ(text("wizardStepLabel"), "Step 1/4: Draft Print");
  auto* header = qobject_cast<QLabel*>(dialog->first_content_widget().data());
  ASSERT_NE(header, nullptr);
  EXPECT_EQ(header->text().toStdString(), "Draft input files");
  ASSERT_EQ(file_list()->count(), 1);
  EXPECT_EQ(list_rows(), Strings{"No input files selected."});
  // The placeholder is a real list row, so it must carry no flags; otherwise it could be selected
  // and offered for removal like a file.
  EXPECT_EQ(file_list()->item(0)->flags(), Qt::NoItemFlags);
  EXPECT_EQ(file_list()->height(), 60);
  EXPECT_EQ(button("wizardPrint")->text().toStdString(), "Print draft");
  EXPECT_EQ(status(), "Draft print is not complete.");
  EXPECT_EQ(visible_buttons(), (Strings{"wizardSelectFiles", "wizardRemoveSelected", "wizardPrint", "wizardNext",
                                        "wizardClose"}));
  EXPECT_FALSE(button("wizardRemoveSelected")->isEnabled());
}

// The states run 1, 0, 3, 2, so large and compact layouts alternate and each change is tried in
// both directions.
TEST_F(Wizard, AnalyzeStepsAreLargeAndPrintStepsCompactAgain) {
  open();
  dialog->show();
  const struct {
    int state;
    QSize size;
    QSize minimum;
  } cases[] = {{1, {1240, 820}, {1000, 700}}, {0, {960, 340}, {720, 300}}, {3, {1240, 820}, {1000, 700}},
               {2, {960, 340}, {720, 300}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    // Maximized and then resized to 1300 x 900 before each rebuild, so neither expected size can
    // be left over from the round before; the rebuild has to leave the maximized state and set the
    // size itself.
    dialog->setWindowState(Qt::WindowMaximized);
    dialog->resize(1300, 900);
    LinearizationWizardProbeAccess::rebuild_at_step(*dialog, c.state);
    EXPECT_FALSE(dialog->windowState() & Qt::WindowMaximized);
    EXPECT_EQ(dialog->size(), c.size);
    EXPECT_EQ(dialog->minimumSize(), c.minimum);
    // The analysis steps hold their panel, the print steps their list.
    QWidget* first = dialog->first_content_widget();
    ASSERT_NE(first, nullptr);
    // A print step begins with the header label over its file list, an analysis step with its
    // panel, so the type of the first widget tells which layout was built.
    EXPECT_EQ(qobject_cast<QLabel*>(first) != nullptr, c.state == 0 || c.state == 2);
  }
  dialog->hide();
}

TEST_F(Wizard, FinishedStateShowsOnlyNextAndClose) {
  open();
  // States 0 to 3 are the steps; 4 is the state after them, with no step button checked and an
  // empty content layout.
  LinearizationWizardProbeAccess::rebuild_at_step(*dialog, 4);
  EXPECT_EQ(text("wizardStepLabel"), "Linearization Wizard");
  EXPECT_EQ(text("wizardDescription"), "");
  EXPECT_EQ(checked_steps(), (std::vector<bool>(4, false)));
  EXPECT_EQ(dialog->first_content_widget(), nullptr);
  EXPECT_EQ(LinearizationWizardProbeAccess::content_layout(*dialog)->count(), 0);
  EXPECT_EQ(visible_buttons(), (Strings{"wizardNext", "wizardClose"}));
}

TEST_F(Wizard, FileListHeightFollowsTheFileCount) {
  // One file gives the same 60 pixels as the placeholder row of an empty list; from there the
  // height grows to 108 for four files and 156 for nine.
  for (const auto& [files, height] : std::vector<std::pair<std::size_t, int>>{{1, 60}, {4, 108}, {9, 156}}) {
    SCOPED_TRACE(files);
    LinearizationWizardSession session(RipSettings{}, JobSettings{});
    for (std::size_t i = 0; i < files; ++i) session.draft_input_files.push_back("/charts/" + std::to_string(i) + ".png");
    open(std::move(session));
    EXPECT_EQ(file_list()->height(), height);
    EXPECT_EQ(static_cast<std::size_t>(file_list()->count()), files);
  }
}

TEST(WizardTexts, FormatCountReplacesTheFirstPlaceholderOnly) {
  EXPECT_EQ(format_count_text(UiLanguage::English, "Final print complete: {count} file(s).", 3),
            "Final print complete: 3 file(s).");
  // Only the first placeholder is filled: with 12 the text becomes "12 of {count}", and a text
  // without a placeholder comes back unchanged.
  EXPECT_EQ(format_count_text(UiLanguage::English, "{count} of {count}", 12), "12 of {count}");
  EXPECT_EQ(format_count_text(UiLanguage::English, "No count here.", 5), "No count here.");
}

TEST_F(Wizard, FinalAnalyzeApplyTurnsPrimaryOnceAMeasurementIsImported) {
  QELVO_REQUIRE_WEDGE_TOOLS();
  qelvo_test::TempDir work("qelvo_wizard_wedges");
  const std::string wedges = qelvo_test::make_argyll_wedges(work.path().string());
  LinearizationWizardSession session(RipSettings{}, JobSettings{});
  // Recording the final print also moves the session on to state 3, so the dialog opens in Step 4
  // without the state being set by hand.
  session.record_final_print({"/out/final.prn"});
  open(std::move(session));
  QPushButton* apply = button("wizardApply");
  EXPECT_FALSE(apply->isHidden());
  EXPECT_TRUE(apply->isEnabled());
  // Before a measurement the property is not set at all, which is why its validity is checked here
  // and not its value.
  EXPECT_FALSE(apply->property("primaryAction").isValid());
  EXPECT_EQ(apply->toolTip().toStdString(),
            "Import final measurement data or use an existing final correction before applying.");
  // Timer and panel are held in QPointers, which turn null when the object is deleted. That is how
  // the end of the test can check that leaving the step destroyed both.
  QPointer<QTimer> timer = dialog->apply_timer();
  ASSERT_NE(timer, nullptr);
  EXPECT_EQ(timer->interval(), 250);
  QPointer<QWidget> panel = dialog->first_content_widget();
  auto* linearization = dynamic_cast<LinearizationPanel*>(panel.data());
  ASSERT_NE(linearization, nullptr);
  linearization->import_measurement(QString::fromStdString(wedges));
  // Nothing tells the button: the timer does.
  EXPECT_FALSE(apply->property("primaryAction").isValid());
  // The loop has to process events, since the 250 ms timer cannot fire without them. Waiting for
  // the condition instead of a fixed time keeps the test independent of the machine's speed.
  EXPECT_TRUE(qelvo_test::wait_until([&] {
    QCoreApplication::processEvents();
    return apply->property("primaryAction").toBool();
  }));
  EXPECT_EQ(apply->toolTip().toStdString(), "Final LUT/correction is ready. Apply it to system settings.");
  // Leaving the step drops the timer and the panel.
  dialog->go_to_step(0);
  EXPECT_EQ(timer, nullptr);
  EXPECT_EQ(panel, nullptr);
}

// -- Print step --

TEST_F(Wizard, PrintWithoutFilesAsksForFilesAndCallsNothing) {
  open();
  SeenBox seen;
  // The script must exist before the click: the message box runs its own event loop, so click()
  // returns only after the box has been answered. An empty answer takes the default button.
  ModalScript script({answer_box("", &seen)});
  button("wizardPrint")->click();
  EXPECT_EQ(script.done(), 1u);
  EXPECT_EQ(seen.title, "Linearization Wizard");
  EXPECT_EQ(seen.text, "Select one or more files first.");
  EXPECT_TRUE(fake.prints.empty());
}

TEST_F(Wizard, DraftPrintPassesTheStepsValuesShowsProgressAndOpensStep2) {
  open();
  // Two visits to the chooser: the second adds to the files of the first, so the print gets a, b
  // and c in the order they were picked.
  fake.choices = {{"/c/a.png", "/c/b.png"}, {"/c/c.png"}};
  button("wizardSelectFiles")->click();
  button("wizardSelectFiles")->click();
  EXPECT_EQ(fake.titles, (Strings{"Select files for Draft Print", "Select files for Draft Print"}));
  // The empty text in the middle must leave the label as it was. The recorded statuses are
  // therefore four: the notice, the first text, the first text again, and the 50% line.
  fake.progress_texts = {"Preparing 3 file(s).", "", "File 1/3: 50%"};
  fake.print_outputs = {"/out/a_wiz_draft.prn", "/out/b_wiz_draft.prn", "/out/c_wiz_draft.prn"};
  SeenBox done;
  ModalScript script({answer_box("", &done)});
  button("wizardPrint")->click();
  ASSERT_EQ(fake.prints.size(), 1u);
  const PrintCall& call = fake.prints[0];
  EXPECT_EQ(call.inputs, (Strings{"/c/a.png", "/c/b.png", "/c/c.png"}));
  EXPECT_EQ(call.suffix, "_wiz_draft");
  EXPECT_EQ(call.settings, dialog->session().draft_print_settings);
  // The session was opened with limit 200, so 255 shows that the draft charts are printed without
  // the earlier correction.
  EXPECT_EQ(call.settings.channels[0].limit, 255.0f);
  EXPECT_EQ(call.settings.display_units, "mm");
  EXPECT_EQ(call.job, marked_job());
  // The notice, then the progress texts as given; the empty one changes nothing.
  EXPECT_EQ(call.status_during, (Strings{"Ripping draft linearization... Preparing output.", "Preparing 3 file(s).",
                                         "Preparing 3 file(s).", "File 1/3: 50%"}));
  // All five buttons are locked while the handler runs, so a click during the print cannot change
  // the files, leave the step or start a second print.
  EXPECT_EQ(call.enabled_during, std::vector<bool>(5, false));
  // print_message is empty here, so the box falls back to the wizard's own text.
  EXPECT_EQ(done.text, ui_text_by_key("RIP files are complete.\n\nAfter printing and scanning these charts in "
                                      "i1Profiler, go to Step 2 and load the measurement results.",
                                      UiLanguage::English));
  EXPECT_EQ(dialog->session().state, 1);
  EXPECT_EQ(dialog->session().draft_output_files, fake.print_outputs);
  EXPECT_EQ(text("wizardStepLabel"), "Step 2/4: Draft Analyze");
  EXPECT_EQ(fake.statuses, Strings{"Linearization wizard: draft print complete."});
  EXPECT_EQ(fake.logs, Strings{"[INFO] Linearization wizard: draft print complete."});
  EXPECT_TRUE(button("wizardClose")->isEnabled());
  // Going back shows that the step's status is built from the recorded outputs: three files, so
  // the count is 3.
  dialog->go_to_step(0);
  EXPECT_EQ(status(), "Draft print complete: 3 file(s).");
}

TEST_F(Wizard, FinalPrintUsesTheCorrectionAndTheHandlersMessage) {
  LinearizationWizardSession session(marked_settings(), JobSettings{});
  RipSettings analysed = session.draft_print_settings;
  analysed.channels[1].limit = 180.0f;
  // Saving the draft analysis makes these settings the current correction and puts the session
  // into Step 3, so the print button below starts the final print.
  session.save_draft_analysis(analysed);
  session.final_input_files = {"/c/final.png"};
  open(std::move(session));
  fake.print_message = "Printer files are in /out.";
  SeenBox done;
  ModalScript script({answer_box("", &done)});
  button("wizardPrint")->click();
  ASSERT_EQ(fake.prints.size(), 1u);
  EXPECT_EQ(fake.prints[0].suffix, "_wiz_final");
  EXPECT_EQ(fake.prints[0].settings, analysed);
  EXPECT_EQ(fake.prints[0].status_during.front(), "Ripping final linearization... Preparing output.");
  EXPECT_EQ(done.text, "Printer files are in /out.");
  EXPECT_EQ(dialog->session().state, 3);
  // The settings just printed become the baseline of the final analysis, which has to start from
  // what is on the paper.
  EXPECT_EQ(dialog->session().final_print_settings, analysed);
}

TEST_F(Wizard, FailedPrintStaysOnTheStepWithTheError) {
  open();
  fake.choices = {{"/c/a.png"}};
  button("wizardSelectFiles")->click();
  // print_error stays empty, so both the box and the status line must show the default failure
  // text.
  fake.print_ok = false;
  SeenBox failed;
  ModalScript script({answer_box("", &failed)});
  button("wizardPrint")->click();
  EXPECT_EQ(failed.text, "Wizard print failed.");
  EXPECT_EQ(failed.icon, QMessageBox::Critical);
  EXPECT_EQ(dialog->session().state, 0);
  EXPECT_TRUE(dialog->session().draft_output_files.empty());
  // The error is added on a second line below the step's normal status and does not replace it.
  EXPECT_EQ(status(), "Draft print is not complete.\nError: Wizard print failed.");
  EXPECT_TRUE(button("wizardPrint")->isEnabled());
  EXPECT_TRUE(fake.statuses.empty());
}

TEST_F(Wizard, SecondFinalPrintReplacesOutputsAndBaselineAndKeepsTheSavedAnalysis) {
  LinearizationWizardSession session(RipSettings{}, JobSettings{});
  RipSettings first = session.draft_print_settings;
  first.channels[0].limit = 150.0f;
  session.save_draft_analysis(first);
  session.record_final_print({"/out/old.prn"});
  RipSettings final_result = first;
  final_result.channels[0].lut.assign(256, 3.0f);
  session.save_final_analysis(final_result);
  // The record and save calls above have moved the session on; it is set back to the final print
  // step to print once more.
  session.state = 2;
  session.final_input_files = {"/c/final.png"};
  open(std::move(session));
  fake.print_outputs = {"/out/new.prn"};
  ModalScript script({answer_box("")});
  button("wizardPrint")->click();
  EXPECT_EQ(dialog->session().final_output_files, Strings{"/out/new.prn"});
  // The baseline moves from first, limit 150 without the new curve, to final_result, which has the
  // curve of 3. The second print already contains the saved final correction, so the next analysis
  // has to build on it.
  EXPECT_EQ(dialog->session().final_print_settings, final_result);
  EXPECT_TRUE(dialog->session().final_analysis_saved);
  EXPECT_EQ(dialog->session().state, 3);
}

// -- Navigation and files --

TEST_F(Wizard, NextWithoutADraftPrintAsksAboutTheDraftTargets) {
  const struct {
    const char* answer;
    // The default button and "(closed)" both stay in Step 1; only the explicit yes goes on without
    // a recorded draft print.
    int state;
  } cases[] = {{"", 0}, {"(closed)", 0}, {"Yes, I already have them", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    open();
    SeenBox seen;
    ModalScript script({answer_box(c.answer, &seen)});
    button("wizardNext")->click();
    EXPECT_EQ(script.done(), 1u);
    EXPECT_EQ(seen.buttons, (Strings{"No, print them first", "Yes, I already have them"}));
    EXPECT_EQ(seen.default_button, "No, print them first");
    EXPECT_EQ(seen.icon, QMessageBox::Warning);
    EXPECT_EQ(dialog->session().state, c.state);
  }
}

TEST_F(Wizard, FinalPrintFromStep1WithoutDraftAnalysisAsksContinueOrStay) {
  for (const bool go : {false, true}) {
    open();
    SeenBox seen;
    ModalScript script({answer_box(go ? "Continue" : "", &seen)});
    dialog->findChildren<QPushButton*>("wizardStepButton")[2]->click();
    EXPECT_EQ(seen.buttons, (Strings{"Stay here", "Continue"}));
    EXPECT_EQ(seen.default_button, "Stay here");
    EXPECT_EQ(dialog->session().state, go ? 2 : 0);
    // A click checks a checkable button by itself. When the answer is to stay, the wizard has to
    // take that check back, or the step bar would show a step that is not open.
    EXPECT_EQ(checked_steps()[2], go);
  }
}

TEST_F(Wizard, FinalAnalyzeFromAnUnsavedDraftAnalysisSavesFirst) {
  LinearizationWizardSession session(marked_settings(), JobSettings{});
  // With a draft print recorded the session is in Step 2, whose panel holds the limit field looked
  // up below.
  session.record_draft_print({"/out/d.prn"});
  open(std::move(session));
  auto* limit = dialog->findChild<QDoubleSpinBox*>("draftLimit_0");
  ASSERT_NE(limit, nullptr);
  limit->setValue(80.0);
  SeenBox unsaved;
  SeenBox targets;
  // Two prompts from one click, in this order: first the unsaved analysis, whose default saves it,
  // then the final targets that are not recorded as printed.
  ModalScript script({answer_box("", &unsaved), answer_box("Yes, I already have them", &targets)});
  dialog->findChildren<QPushButton*>("wizardStepButton")[3]->click();
  EXPECT_EQ(unsaved.buttons, (Strings{"Stay here", "Continue without saving", "Save and continue"}));
  EXPECT_EQ(unsaved.default_button, "Save and continue");
  EXPECT_NE(targets.text.find("Final targets are not recorded as printed yet."), std::string::npos);
  const LinearizationWizardSession& s = dialog->session();
  EXPECT_EQ(s.state, 3);
  EXPECT_TRUE(s.draft_analysis_saved);
  // The panel works in percent and the settings in 0 to 255, so 80 becomes 0.8 * 255 = 204. The
  // tolerance allows for float rounding.
  EXPECT_NEAR(s.result_settings.channels[0].limit, 0.8f * 255.0f, 1e-3);
  // Without a final print the current correction is the final baseline.
  EXPECT_TRUE(s.final_printed);
  EXPECT_EQ(s.final_print_settings, s.result_settings);
}

TEST_F(Wizard, NextInStep2SavesTheDraftAnalysisAndReportsIt) {
  LinearizationWizardSession session(RipSettings{}, JobSettings{});
  session.record_draft_print({"/out/d.prn"});
  open(std::move(session));
  // Next saves the draft analysis by itself, even with no field changed, and opens Step 3 without
  // a question.
  button("wizardNext")->click();
  EXPECT_EQ(dialog->session().state, 2);
  EXPECT_TRUE(dialog->session().draft_analysis_saved);
  EXPECT_EQ(text("wizardStepLabel"), "Step 3/4: Final Print");
  EXPECT_EQ(list_rows(), Strings{"No input files selected."});
  EXPECT_EQ(fake.statuses, Strings{"Linearization wizard: draft analyze saved."});
  EXPECT_EQ(fake.logs, Strings{"[INFO] Linearization wizard: draft analyze saved."});
}

TEST_F(Wizard, ResetInStep2RebuildsThePanelOverTheIdentitySettings) {
  LinearizationWizardSession session(RipSettings{}, JobSettings{});
  session.record_draft_print({"/out/d.prn"});
  open(std::move(session));
  dialog->findChild<QDoubleSpinBox*>("draftLimit_1")->setValue(40.0);
  // Applied first, so the reset has to undo a value the panel has already taken over and not just
  // an edit in the field.
  ASSERT_TRUE(apply_draft_linearization_panel(dialog->first_content_widget()));
  button("wizardReset")->click();
  // Looked up again because the reset rebuilds the panel; a pointer kept from before would belong
  // to the old one. 100 percent is the full limit of 255.
  EXPECT_DOUBLE_EQ(dialog->findChild<QDoubleSpinBox*>("draftLimit_1")->value(), 100.0);
  EXPECT_EQ(fake.statuses, Strings{"Linearization wizard: draft analysis reset."});
  // Saved now, the identity goes in.
  button("wizardSave")->click();
  EXPECT_EQ(dialog->session().result_settings, dialog->session().draft_print_settings);
}

TEST_F(Wizard, FilesAreListedOnceAndSelectedRowsRemoved) {
  open();
  // Duplicates come both within one choice and across two: a, b, a leaves a, b, and then b, c adds
  // just c.
  fake.choices = {{"/c/a.png", "/c/b.png", "/c/a.png"}, {"/c/b.png", "/c/c.png"}};
  button("wizardSelectFiles")->click();
  button("wizardSelectFiles")->click();
  EXPECT_EQ(dialog->session().draft_input_files, (Strings{"/c/a.png", "/c/b.png", "/c/c.png"}));
  EXPECT_EQ(list_rows(), dialog->session().draft_input_files);
  // Rows 0 and 2 with one row kept between them: removing row 0 first shifts c to row 1, so a
  // removal that goes on with the old index 2 would miss it.
  file_list()->item(0)->setSelected(true);
  file_list()->item(2)->setSelected(true);
  EXPECT_TRUE(button("wizardRemoveSelected")->isEnabled());
  button("wizardRemoveSelected")->click();
  EXPECT_EQ(dialog->session().draft_input_files, Strings{"/c/b.png"});
  EXPECT_EQ(list_rows(), Strings{"/c/b.png"});
}

// -- Apply --

// In Step 4 with the final targets printed; the draft analysis saved when asked.
LinearizationWizardSession final_step_session(bool draft_saved) {
  LinearizationWizardSession session(marked_settings(), JobSettings{});
  // Saving the unchanged draft settings is enough to count as a finished draft analysis.
  if (draft_saved) session.save_draft_analysis(session.draft_print_settings);
  // Comes last because it sets the state to Step 4, whichever state the draft save left behind.
  session.record_final_print({"/out/f.prn"});
  return session;
}

TEST_F(Wizard, ApplyWithoutDraftAnalysisWarnsButKeepsTheFinalAnalysis) {
  open(final_step_session(false));
  SeenBox seen;
  ModalScript script({answer_box("", &seen)});
  button("wizardApply")->click();
  EXPECT_EQ(seen.text, "Wizard result is incomplete. Run draft analyze and final analyze first.");
  EXPECT_EQ(seen.icon, QMessageBox::Warning);
  // Apply saves the final analysis before it checks that the draft one exists, so that work is
  // kept even though the handler is not called.
  EXPECT_TRUE(dialog->session().final_analysis_saved);
  EXPECT_EQ(fake.applies, 0);
}

TEST_F(Wizard, ApplyAnsweredNoChangesNothingOnScreen) {
  open(final_step_session(true));
  const std::string before = status();
  SeenBox seen;
  ModalScript script({answer_box("", &seen)});
  button("wizardApply")->click();
  EXPECT_EQ(seen.default_button, "No");
  EXPECT_EQ(fake.applies, 0);
  // The analysis has been saved by now, yet the label keeps its old text after a no; rebuilding
  // the step below brings up the saved status.
  EXPECT_EQ(status(), before);
  EXPECT_TRUE(dialog->session().final_analysis_saved);
  LinearizationWizardProbeAccess::rebuild_at_step(*dialog, 3);
  EXPECT_EQ(status(), "Final analyze saved. Ready to apply to system settings.");
}

TEST_F(Wizard, FailedApplyShowsTheReasonOrTheDefaultText) {
  const struct {
    bool handler;
    bool takes_result;
    std::string error;
    std::string shown;
    const char* step_label;
  } cases[] = {
      {true, true, "Linearization wizard result was calculated, but settings could not be saved.",
       "Linearization wizard result was calculated, but settings could not be saved.", "Linearization Wizard"},
      {true, false, "", "Could not apply wizard result to system settings.", "Step 4/4: Final Analyze"},
      {false, false, "", "Could not apply wizard result to system settings.", "Step 4/4: Final Analyze"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown + (c.handler ? "" : " (no handler)"));
    // Clears the recordings in place. The dialog of the previous round still holds callbacks into
    // this object, and its address does not change.
    fake = FakeHandlers{};
    fake.apply_ok = false;
    fake.apply_error = c.error;
    fake.apply_takes_result = c.takes_result;
    LinearizationWizardCallbacks callbacks = fake.callbacks();
    if (!c.handler) callbacks.apply_session = nullptr;
    // Built directly and not through open(), because the callbacks were altered for the missing
    // handler. fake.dialog stays null, which is fine as nothing is printed.
    dialog = std::make_unique<LinearizationWizardQtDialog>(final_step_session(true), callbacks, UiLanguage::English);
    SeenBox failed;
    ModalScript script({answer_box("Yes"), answer_box("", &failed)});
    button("wizardApply")->click();
    EXPECT_EQ(failed.text, c.shown);
    EXPECT_EQ(failed.icon, QMessageBox::Critical);
    // Searched for and not compared, since the status also holds the step's own text in front of
    // the error.
    EXPECT_NE(status().find("Error: " + c.shown), std::string::npos) << status();
    EXPECT_EQ(text("wizardStepLabel"), c.step_label);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_NE(dialog->result(), QDialog::Accepted);
  }
}

TEST_F(Wizard, SuccessfulApplyReportsAndTheShowFunctionAnswersTrue) {
  SeenBox done;
  // The show function blocks until the wizard closes, so the wizard itself is the first step of
  // the script. The confirmation and the completion box open within its click on apply and are
  // answered by the next two steps.
  ModalScript script({
      [](QWidget* w) {
        auto* wizard = dynamic_cast<LinearizationWizardQtDialog*>(w);
        ASSERT_NE(wizard, nullptr) << w->metaObject()->className();
        wizard->findChild<QPushButton*>("wizardApply")->click();
      },
      answer_box("Yes"),
      answer_box("", &done),
  });
  EXPECT_TRUE(show_linearization_wizard(final_step_session(true), fake.callbacks(), UiLanguage::English));
  EXPECT_EQ(script.done(), 3u);
  EXPECT_EQ(fake.applies, 1);
  EXPECT_EQ(done.text, "Linearization wizard completed and applied.");
  // The order matters: the final analysis is saved first and only then applied.
  EXPECT_EQ(fake.statuses, (Strings{"Linearization wizard: final analyze saved.",
                                    "Linearization wizard: final result applied to system."}));
  EXPECT_EQ(fake.logs.back(), "[INFO] Linearization wizard: final result applied to system.");
}

TEST_F(Wizard, ClosingTheShownWizardAnswersFalse) {
  // A single script step: closing asks nothing, and the show function answers false without
  // calling the apply handler.
  ModalScript script({[](QWidget* w) { w->findChild<QPushButton*>("wizardClose")->click(); }});
  EXPECT_FALSE(show_linearization_wizard(LinearizationWizardSession(RipSettings{}, JobSettings{}), fake.callbacks(),
                                         UiLanguage::English));
  EXPECT_EQ(fake.applies, 0);
}

}  // namespace
}  // namespace ryn
