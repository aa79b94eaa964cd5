/*
 * Drives the hot folder settings dialog and the maintenance dialog through their real widgets and
 * checks the settings, texts and button states that come out. A modal window blocks the call that
 * opens it, so each test queues its steps first through answer_dialog or ModalScript, stores what
 * they see in locals and checks those once the call has returned. Where a service is needed,
 * FakeSession supplies the operations table, and its callbacks read and change one diagnostics
 * object that the dialog polls. The clipboard, the handler for file URLs and the TZ variable are
 * process-wide, so tests that borrow the last two put them back.
 */
#include "ui/dialogs/hot_folder_dialog.h"

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDesktopServices>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QObject>
#include <QPushButton>
#include <QSpinBox>
#include <QUrl>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "dialog_test_support.h"
#include "support/file_bytes.h"
#include "support/file_dialog_answer.h"
#include "support/modal_script.h"
#include "support/temp_dir.h"

// Stands in for the file manager: the "file" scheme's handler records the folders it is given.
class FolderOpenRecorder : public QObject {
  Q_OBJECT

 public:
  std::vector<std::string> opened;

 public Q_SLOTS:
  // QDesktopServices calls this by its name through the meta-object system, so it must stay a slot
  // named "open" that takes one QUrl. That is also why the class has Q_OBJECT and why the .moc
  // file is included at the end.
  void open(const QUrl& url) { opened.push_back(url.toLocalFile().toStdString()); }
};

namespace {

namespace fs = std::filesystem;
using ryn::HotFolderDialogDiagnostics;
using ryn::HotFolderDialogOps;
using ryn::HotFolderMaintenanceQtDialog;
using ryn::HotFolderQtDialog;
using ryn::HotFolderSettings;
using ryn::UiLanguage;
using qelvo_test::answer_box;
using qelvo_test::ModalScript;
using qelvo_test::SeenBox;

// The cast yields null for a button of another class, such as a check box, so use this for texts
// that belong to push buttons.
QPushButton* button(QWidget* root, const char* text) {
  return qobject_cast<QPushButton*>(qelvo_test::button_with_text(root, QString::fromUtf8(text)));
}

// Empty lines are kept, so an index into the result is the line's position in the text, and a
// trailing newline would show up as an extra entry.
QStringList lines_of(const QString& text) { return text.split(QLatin1Char('\n')); }

// Fields not set here keep their defaults, so a test that depends on another value has to set it
// itself.
HotFolderSettings folder_settings(const std::string& folder) {
  HotFolderSettings s;
  s.enabled = true;
  s.folder_path = folder;
  return s;
}

// ---- settings dialog ---------------------------------------------------------------------

TEST(HotFolderSettingsDialog, TheSwitchEnablesItsRowsButNotThePdfChoice) {
  // The null last argument is the operations table: this dialog has no service to ask.
  HotFolderQtDialog dialog(folder_settings("/srv/hot"), UiLanguage::English, nullptr);
  EXPECT_EQ(dialog.windowTitle(), "Hot Folder Settings");
  // Folder row (3), three combos with labels (6), auto RIP (1), after success (2), six timing
  // rows (12), ready checks (1).
  ASSERT_EQ(dialog.dependent_widgets().size(), 25u);
  // The index is printed on failure, because the widgets in the list have no other name here.
  for (std::size_t i = 0; i < dialog.dependent_widgets().size(); ++i) {
    EXPECT_TRUE(dialog.dependent_widgets().at(i)->isEnabled()) << i;
  }
  dialog.enable_box()->setChecked(false);
  for (std::size_t i = 0; i < dialog.dependent_widgets().size(); ++i) {
    EXPECT_FALSE(dialog.dependent_widgets().at(i)->isEnabled()) << i;
  }
  // These three are reached without dependent_widgets(), which ties that list to the widgets the
  // operator sees.
  EXPECT_FALSE(dialog.folder_edit()->isEnabled());
  EXPECT_FALSE(dialog.browse_button()->isEnabled());
  EXPECT_FALSE(qelvo_test::widget_labelled<QComboBox>(&dialog, "After success:")->isEnabled());
  // The PDF choice stays usable with the switch off, so it must not join dependent_widgets().
  EXPECT_TRUE(dialog.pdf_auto_nest_box()->isEnabled());
  // Built but never shown.
  EXPECT_FALSE(dialog.timing_group()->isVisibleTo(&dialog));
  EXPECT_FALSE(dialog.maintenance_button()->isVisibleTo(&dialog));
  EXPECT_FALSE(dialog.maintenance_button()->isEnabled());
  EXPECT_EQ(dialog.folder_edit()->accessibleName(), "Folder:");
  EXPECT_EQ(dialog.browse_button()->accessibleName(), "Folder: Browse...");
  const nlohmann::json report = dialog.accessibility_probe_json();
  EXPECT_EQ(report["field_count"], 2);
  EXPECT_EQ(report["ok"], true) << report.dump();
}

TEST(HotFolderSettingsDialog, ValuesComeBackClampedIntoTheWidgetRanges) {
  // A round trip through the widgets must return these values unchanged. Two of them sit exactly
  // on a limit that the cases below establish: 100000 files per scan at the top and a TTL of 60 at
  // the bottom.
  HotFolderSettings inside;
  inside.enabled = true;
  inside.folder_path = "/srv/hot folder";
  inside.incoming_file_mode = ryn::HotFolderIncomingFileMode::auto_rip;
  inside.archive_import_mode = ryn::HotFolderImportMode::import_to_list;
  inside.folder_import_mode = ryn::HotFolderImportMode::import_to_new_nest;
  inside.pdf_auto_nest_pages = false;
  inside.archive_auto_rip = true;
  inside.success_source_handling = ryn::HotFolderSuccessSourceHandling::delete_source;
  inside.scan_interval_seconds = 7;
  inside.settle_seconds = 0;
  inside.ready_checks_enabled = false;
  inside.max_files_per_scan = 100000;
  inside.max_ready_per_scan = 1;
  inside.max_pending_auto_rip_intents = 5;
  inside.stale_intent_ttl_seconds = 60;
  {
    HotFolderQtDialog dialog(inside, UiLanguage::English, nullptr);
    EXPECT_EQ(dialog.settings(), inside);
  }
  // One field is changed by edit and the matching result is checked by expect. Plain function
  // pointers are enough because the lambdas capture nothing.
  struct Case {
    const char* what;
    void (*edit)(HotFolderSettings&);
    void (*expect)(const HotFolderSettings&);
  };
  // Values outside a widget's range come back as the nearest limit: TTL 0 becomes 60, scan 0
  // becomes 1, settle 5000 becomes 3600 and 250000 files become 100000. The mode value 7 comes
  // back as 0, and the path loses the blanks and tabs around it.
  const Case cases[] = {
      {"unknown mode", [](HotFolderSettings& s) { s.incoming_file_mode = static_cast<ryn::HotFolderIncomingFileMode>(7); },
       [](const HotFolderSettings& s) { EXPECT_EQ(static_cast<int>(s.incoming_file_mode), 0); }},
      {"ttl 0", [](HotFolderSettings& s) { s.stale_intent_ttl_seconds = 0; },
       [](const HotFolderSettings& s) { EXPECT_EQ(s.stale_intent_ttl_seconds, 60); }},
      {"scan 0", [](HotFolderSettings& s) { s.scan_interval_seconds = 0; },
       [](const HotFolderSettings& s) { EXPECT_EQ(s.scan_interval_seconds, 1); }},
      {"settle 5000", [](HotFolderSettings& s) { s.settle_seconds = 5000; },
       [](const HotFolderSettings& s) { EXPECT_EQ(s.settle_seconds, 3600); }},
      {"files 250000", [](HotFolderSettings& s) { s.max_files_per_scan = 250000; },
       [](const HotFolderSettings& s) { EXPECT_EQ(s.max_files_per_scan, 100000); }},
      {"blanks", [](HotFolderSettings& s) { s.folder_path = "  /srv/hot\t "; },
       [](const HotFolderSettings& s) { EXPECT_EQ(s.folder_path, "/srv/hot"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh copy for each case keeps one edit from leaking into the next.
    HotFolderSettings in = inside;
    c.edit(in);
    HotFolderQtDialog dialog(in, UiLanguage::English, nullptr);
    c.expect(dialog.settings());
  }
  // load_settings on a dialog that already exists must apply the same fallback as the constructor.
  // The lambda is called on the spot to build its argument, and mode 7 has to select a real entry
  // instead of leaving the combo blank.
  HotFolderQtDialog unknown(HotFolderSettings{}, UiLanguage::English, nullptr);
  unknown.load_settings([&] {
    HotFolderSettings s;
    s.incoming_file_mode = static_cast<ryn::HotFolderIncomingFileMode>(7);
    return s;
  }());
  EXPECT_EQ(qelvo_test::widget_labelled<QComboBox>(&unknown, "Incoming files:")->currentText(),
            "Add to RIP list");
}

TEST(HotFolderSettingsDialog, OkNeedsAFolderOnlyWhileEnabled) {
  // The path is trimmed, so three blanks must be refused just like an empty path.
  for (const char* folder : {"", "   "}) {
    SCOPED_TRACE(std::string("folder '") + folder + "'");
    SeenBox seen;
    bool still_open = false;
    HotFolderSettings out;
    // A marker that OK must overwrite; the empty path checked at the end then proves that the
    // result was written.
    out.folder_path = "kept";
    // Runs while show_hot_folder_dialog is still blocking. The first OK is refused with a warning
    // and the second one closes the dialog.
    qelvo_test::answer_dialog([&](QDialog* d) {
      // The cast is unchecked and relies on show_hot_folder_dialog opening a HotFolderQtDialog.
      auto* dialog = static_cast<HotFolderQtDialog*>(d);
      // Must exist before the click below: the warning box opens inside click(), which does not
      // return until the box is answered.
      ModalScript script({answer_box("OK", &seen)});
      dialog->folder_edit()->setText(QString::fromUtf8(folder));
      // The first entry is delete_source, which the check after the refused OK confirms. That
      // refusal must leave the operator's other choices alone.
      qelvo_test::widget_labelled<QComboBox>(d, "After success:")->setCurrentIndex(0);
      button(d, "OK")->click();
      // Recorded between the two clicks, since the dialog is closed by the time the outer call
      // returns.
      still_open = d->isVisible();
      EXPECT_EQ(dialog->settings().success_source_handling,
                ryn::HotFolderSuccessSourceHandling::delete_source);
      // Switched off, the same empty folder is accepted.
      dialog->enable_box()->setChecked(false);
      button(d, "OK")->click();
    });
    // True comes from the second OK, so out describes the switched-off dialog: both folder texts
    // end up as an empty path.
    ASSERT_TRUE(ryn::show_hot_folder_dialog(folder_settings("/srv/hot"), out, UiLanguage::English, nullptr));
    EXPECT_TRUE(still_open);
    EXPECT_EQ(seen.title, "Hot Folder Settings");
    EXPECT_EQ(seen.text, "Select a Hot Folder path first.");
    EXPECT_EQ(seen.icon, QMessageBox::Warning);
    EXPECT_FALSE(out.enabled);
    EXPECT_EQ(out.folder_path, "");
  }
  // Cancel writes nothing.
  HotFolderSettings out;
  out.folder_path = "kept";
  qelvo_test::answer_dialog([](QDialog* d) { button(d, "Cancel")->click(); });
  EXPECT_FALSE(ryn::show_hot_folder_dialog(folder_settings("/srv/hot"), out, UiLanguage::English, nullptr));
  EXPECT_EQ(out.folder_path, "kept");
}

TEST(HotFolderSettingsDialog, BrowseShowsTheFolderChooser) {
  qelvo_test::TempDir dir;
  const fs::path chosen = dir.path() / "watched";
  // The chooser works in directory mode and accepts a folder that exists, so it is created before
  // the dialog opens.
  fs::create_directories(chosen);
  QString caption;
  HotFolderSettings out;
  // Modal windows nest here: the settings dialog runs this callback, and each Browse click opens a
  // chooser inside it. Every click therefore needs its own answer queued just before it.
  qelvo_test::answer_dialog([&](QDialog* d) {
    auto* dialog = static_cast<HotFolderQtDialog*>(d);
    // Cancelled first: the folder stays.
    qelvo_test::answer_dialog([](QDialog* chooser) { chooser->reject(); });
    dialog->browse_button()->click();
    EXPECT_EQ(dialog->folder_edit()->text(), QString::fromStdString(dir.path().string()));
    qelvo_test::answer_dialog([&](QDialog* chooser) {
      caption = chooser->windowTitle();
      auto* files = qobject_cast<QFileDialog*>(chooser);
      // ASSERT_NE leaves this lambda and not the whole test; a failure here is still recorded, but
      // the code after the click goes on.
      ASSERT_NE(files, nullptr);
      EXPECT_EQ(files->fileMode(), QFileDialog::Directory);
      qelvo_test::type_into_file_dialog(chooser, chosen.string());
    });
    dialog->browse_button()->click();
    // Closes the settings dialog with the chosen folder in its edit, which is what the check of
    // out.folder_path relies on.
    d->accept();
  });
  ASSERT_TRUE(ryn::show_hot_folder_dialog(folder_settings(dir.path().string()), out,
                                          UiLanguage::English, nullptr));
  EXPECT_EQ(caption, "Select Hot Folder");
  EXPECT_EQ(out.folder_path, chosen.string());
}

// ---- maintenance dialog ------------------------------------------------------------------

TEST(HotFolderMaintenanceDialog, WithoutOperationsNothingPretendsToWork) {
  // Both passes expect the same states apart from "Open watched", which depends on the folder path
  // alone: disabled for the empty one, enabled for /srv/hot.
  for (const std::string& folder : {std::string(), std::string("/srv/hot")}) {
    HotFolderMaintenanceQtDialog dialog(folder_settings(folder), UiLanguage::English, nullptr);
    EXPECT_EQ(dialog.windowTitle(), "Hot Folder Maintenance / Diagnostics");
    EXPECT_FALSE(button(&dialog, "Scan now")->isEnabled());
    EXPECT_FALSE(button(&dialog, "Pause")->isEnabled());
    EXPECT_FALSE(button(&dialog, "Resume")->isEnabled());
    EXPECT_TRUE(button(&dialog, "Open managed")->isEnabled());
    EXPECT_TRUE(button(&dialog, "Prune cache")->isEnabled());
    EXPECT_EQ(button(&dialog, "Open watched")->isEnabled(), !folder.empty());
    for (const char* name : {"Copy snapshot", "Export snapshot", "Export JSON", "Clear history",
                             "Copy history", "Export history"}) {
      EXPECT_FALSE(button(&dialog, name)->isEnabled()) << name;
    }
    // With no diagnostics operation there is nothing to poll, so the dialog has no timer and the
    // accessor returns null.
    EXPECT_EQ(dialog.refresh_timer(), nullptr);
  }
  HotFolderMaintenanceQtDialog dialog(HotFolderSettings{}, UiLanguage::English, nullptr);
  // Default diagnostics give the basic layout of 12 lines, with "-" for an empty path and "never"
  // for a scan time of 0. Line order is part of the contract, since other tests pick lines by
  // index.
  EXPECT_EQ(lines_of(dialog.diagnostics_text()),
            (QStringList{"Service: stopped", "Watched path: -", "Last scan: never",
                         "Scan duration: last=0.0 ms, avg=0.0 ms, passes=0", "Processed entries: 0",
                         "Pending candidates: 0", "Scan pass stats: enumerated=0 processed=0 ready=0",
                         "Backlog: 0  deferred-files=0 deferred-archives=0  limits dropped=0 deferred=0 (last=0)",
                         "Path status: available", "Limits: scan=0 ready=0 backlog=0 ttl=0s",
                         "Counters: det=0 imp=0 q=0 proc=0 del=0 mark=0 def=0 drop_inv=0 drop_dup=0 "
                         "zip_wait=0 path_unavail=0",
                         "History: persisted tail (cap 300 events)"}));

  // The buttons are disabled, but their handlers still answer.
  SeenBox warning;
  {
    // Each script is limited to a block of its own, so its answers serve just the action inside
    // that block.
    ModalScript script({answer_box("OK", &warning)});
    dialog.on_scan_now();
  }
  EXPECT_EQ(dialog.status_text(), "Scan now is not available.");
  EXPECT_EQ(warning.text, "Scan now is not available.");
  EXPECT_EQ(warning.icon, QMessageBox::Warning);

  // A marker text: answering No must leave the status line as it was.
  dialog.set_status_text("before");
  SeenBox question;
  {
    ModalScript script({answer_box("No", &question)});
    dialog.on_clear_processed();
  }
  EXPECT_EQ(question.text, "Clear processed journal? Already-marked sources may be imported again.");
  EXPECT_EQ(question.default_button, "No");
  EXPECT_EQ(dialog.status_text(), "before");
  {
    // Two windows appear in this order: the question, then the warning that the journal could not
    // be cleared, since there is no operation to do it.
    ModalScript script({answer_box("Yes"), answer_box("OK", &warning)});
    dialog.on_clear_processed();
  }
  EXPECT_EQ(dialog.status_text(), "Failed to clear processed journal.");
  EXPECT_EQ(warning.text, "Failed to clear processed journal.");

  // Emptied so that the text stays empty unless a warning box takes the queued answer. Unlike
  // "Scan now", a missing clear operation is reported in the status line alone and asks no
  // question.
  warning = {};
  {
    ModalScript script({answer_box("OK", &warning)});
    dialog.on_clear_history();
    // Gives a box opened later through the event loop the chance to appear before the script ends.
    QCoreApplication::processEvents();
  }
  EXPECT_EQ(dialog.status_text(), "Clear history is not available.");
  EXPECT_TRUE(warning.text.empty());
}

// A session stand-in: the operations change what the diagnostics report.
struct FakeSession {
  // Shared by the callbacks and the tests. A test edits it to act out a change in the service, and
  // the dialog sees that change at its next request, which gets a copy.
  HotFolderDialogDiagnostics diagnostics;
  // Grows by one with each request, which lets a test tell whether an action refreshed the dialog.
  int diagnostics_calls = 0;
  // The callbacks capture this, so the session must stay in place and outlive the table and the
  // dialogs using it. Operations not assigned here, resume among them, stay empty and act as ones
  // the service does not offer.
  HotFolderDialogOps ops() {
    HotFolderDialogOps o;
    o.diagnostics = [this] {
      ++diagnostics_calls;
      return diagnostics;
    };
    // Changes the shared state, so the refresh after a successful pause reads "paused" and swaps
    // the Pause and Resume buttons.
    o.pause_service = [this](std::string*) {
      diagnostics.paused = true;
      return true;
    };
    // Fails with a text of its own, which the dialog must show in place of its general "not
    // available" message.
    o.scan_now = [](std::string* error) {
      *error = "Hot Folder action handler unavailable: scan_now";
      return false;
    };
    o.clear_history = [this](std::string*) {
      // The dialog takes this exact sentence to mean an empty history and disables the three
      // history buttons, so the wording matters.
      diagnostics.history_text = "No Hot Folder events yet.";
      return true;
    };
    o.managed_imports_path = [] { return std::string("/srv/managed_imports"); };
    // Both snapshots contain a mail address, so that the redaction on copy and export has
    // something to replace.
    o.snapshot_text = [] { return std::string("snapshot of ops@example.com"); };
    o.snapshot_json = [] { return std::string(R"({"contact":"ops@example.com"})"); };
    return o;
  }
};

// The settings dialog of a folder another copy of the program watches names that copy; of another
// folder, or of one this copy watches, it says nothing of it.
TEST(HotFolderSettingsDialog, AFolderAnotherCopyWatchesNamesThatCopy) {
  FakeSession session;
  session.diagnostics.watched_path = "/srv/hot";
  session.diagnostics.held_by = "process 4242 on host shop-pc";
  const HotFolderDialogOps ops = session.ops();
  const std::string words =
      "This folder is watched by another copy of QELVO (process 4242 on host shop-pc): this copy takes none of its "
      "files while that copy watches it.";
  // Builds a new dialog on each call, so each answer reflects the session at that moment. The
  // labels are searched for the sentence as a part of their text, so a longer label matches too.
  const auto says = [&](const std::string& folder) {
    HotFolderQtDialog dialog(folder_settings(folder), UiLanguage::English, &ops);
    for (const QLabel* label : dialog.findChildren<QLabel*>()) {
      if (label->text().toStdString().find(words) != std::string::npos) return true;
    }
    return false;
  };
  // The notice needs two things: the dialog's folder equals the watched path, and held_by is not
  // empty. /srv/other breaks the first and the cleared held_by breaks the second.
  EXPECT_TRUE(says("/srv/hot"));
  EXPECT_FALSE(says("/srv/other"));
  // The table reaches the session through a captured pointer, so this change is seen by the next
  // dialog although ops was built earlier.
  session.diagnostics.held_by.clear();
  EXPECT_FALSE(says("/srv/hot"));
}

TEST(HotFolderMaintenanceDialog, OperationsActAtOnceAndRefresh) {
  FakeSession session;
  session.diagnostics.running = true;
  session.diagnostics.watched_path = "/srv/hot";
  session.diagnostics.history_text = "2026-01-01 info Imported";
  const HotFolderDialogOps ops = session.ops();
  HotFolderMaintenanceQtDialog dialog(folder_settings("/srv/hot"), UiLanguage::English, &ops);
  ASSERT_NE(dialog.refresh_timer(), nullptr);
  // In milliseconds, so an open dialog asks for diagnostics once a second.
  EXPECT_EQ(dialog.refresh_timer()->interval(), 1000);
  EXPECT_TRUE(dialog.refresh_timer()->isActive());
  EXPECT_EQ(lines_of(dialog.diagnostics_text())[0], "Service: running");
  EXPECT_TRUE(button(&dialog, "Pause")->isEnabled());
  EXPECT_FALSE(button(&dialog, "Resume")->isEnabled());

  // Success: the text, the new diagnostics and button states at once.
  const int calls = session.diagnostics_calls;
  dialog.on_pause();
  EXPECT_EQ(dialog.status_text(), "Hot Folder service paused.");
  EXPECT_EQ(session.diagnostics_calls, calls + 1);
  EXPECT_EQ(lines_of(dialog.diagnostics_text())[0], "Service: paused");
  EXPECT_FALSE(button(&dialog, "Pause")->isEnabled());
  EXPECT_TRUE(button(&dialog, "Resume")->isEnabled());
  // A missing operation of the table: its unavailable text.
  SeenBox warning;
  {
    ModalScript script({answer_box("OK", &warning)});
    // Resume is enabled by the paused state alone, even though the table has no such operation.
    // The handler is where its absence is noticed and reported.
    dialog.on_resume();
  }
  EXPECT_EQ(dialog.status_text(), "Resume is not available.");
  // An operation's own error text wins, and nothing is refreshed.
  {
    ModalScript script({answer_box("OK", &warning)});
    dialog.on_scan_now();
  }
  EXPECT_EQ(dialog.status_text(), "Hot Folder action handler unavailable: scan_now");
  EXPECT_EQ(warning.text, "Hot Folder action handler unavailable: scan_now");
  // Still one above the baseline: neither the missing resume nor the failed scan asked for
  // diagnostics again.
  EXPECT_EQ(session.diagnostics_calls, calls + 1);

  // The timer's refresh follows the session.
  session.diagnostics.path_available = false;
  // Called directly, which spares the test from waiting a second for the timer.
  dialog.refresh();
  EXPECT_TRUE(dialog.diagnostics_text().contains("Path status: unavailable"));

  // Folders go to the "file" handler; an empty watched path cannot be opened.
  FolderOpenRecorder recorder;
  // The registration is process-wide and refers to a recorder on this test's stack, so it has to
  // be removed before the test returns.
  QDesktopServices::setUrlHandler(QStringLiteral("file"), &recorder, "open");
  dialog.on_open_watched();
  dialog.on_open_managed();
  EXPECT_EQ(recorder.opened, (std::vector<std::string>{"/srv/hot", "/srv/managed_imports"}));
  // The session still reports /srv/hot as watched, yet this dialog refuses: the folder it opens is
  // the one in its own settings, which is empty here.
  HotFolderMaintenanceQtDialog no_folder(HotFolderSettings{}, UiLanguage::English, &ops);
  {
    ModalScript script({answer_box("OK", &warning)});
    no_folder.on_open_watched();
  }
  EXPECT_EQ(no_folder.status_text(), "Cannot open watched folder.");
  QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
}

TEST(HotFolderMaintenanceDialog, OkReturnsTheLimitsAndCloseDiscardsThem) {
  HotFolderSettings in = folder_settings("/srv/hot");
  // Above the settings dialog's minimum of 60, so it survives that dialog unchanged when the
  // maintenance dialog is closed without OK.
  in.stale_intent_ttl_seconds = 3600;
  in.max_ready_per_scan = 10;
  for (const bool ok : {true, false}) {
    SCOPED_TRACE(ok ? "OK" : "Close");
    HotFolderQtDialog settings_dialog(in, UiLanguage::English, nullptr);
    HotFolderSettings from_maintenance;
    // open_maintenance_dialog blocks until its window closes, so the edits are queued first. The
    // step captures by reference, which works because the locals it uses live as long as the loop
    // pass.
    ModalScript script({[&](QWidget* w) {
      auto* maintenance = dynamic_cast<HotFolderMaintenanceQtDialog*>(w);
      ASSERT_NE(maintenance, nullptr);
      EXPECT_EQ(maintenance->stale_ttl_spin()->value(), 3600);
      // The maintenance dialog accepts 0 here, a value that the settings dialog's own TTL widget
      // cannot hold.
      maintenance->stale_ttl_spin()->setValue(0);
      qelvo_test::widget_labelled<QSpinBox>(w, "Max ready/scan:")->setValue(20);
      // Read before the click, while the dialog is still open, to show that the 0 was really
      // taken.
      from_maintenance = maintenance->settings();
      button(w, ok ? "OK" : "Close")->click();
    }});
    settings_dialog.open_maintenance_dialog();
    EXPECT_EQ(from_maintenance.stale_intent_ttl_seconds, 0);
    // With OK the edits reach the settings dialog, where TTL 0 is raised to 60 and max ready
    // becomes 20. With Close the starting values 3600 and 10 remain.
    const HotFolderSettings after = settings_dialog.settings();
    // The settings dialog's hidden TTL starts at 60.
    EXPECT_EQ(after.stale_intent_ttl_seconds, ok ? 60 : 3600);
    EXPECT_EQ(after.max_ready_per_scan, ok ? 20 : 10);
  }
}

TEST(HotFolderMaintenanceDialog, DiagnosticsText) {
  HotFolderDialogDiagnostics d;
  d.running = true;
  // Durations are shown with one decimal: 12.34 becomes 12.3.
  d.last_scan_duration_ms = 12.34;
  d.avg_scan_duration_ms = 0;
  d.last_scan_unix_seconds = 1700000000;
  const QStringList plain = lines_of(ryn::format_service_diagnostics(d));
  ASSERT_EQ(plain.size(), 12);
  EXPECT_EQ(plain[3], "Scan duration: last=12.3 ms, avg=0.0 ms, passes=0");
  EXPECT_EQ(plain.back(), "History: persisted tail (cap 300 events)");
  // The warning line exists only while this text is set and stands just before the history line.
  // It takes index 11, pushes the history to 12 and raises the count from 12 lines to 13.
  d.last_warning_or_error = "Hot Folder path unavailable: /srv/hot";
  const QStringList warned = lines_of(ryn::format_service_diagnostics(d));
  ASSERT_EQ(warned.size(), 13);
  EXPECT_EQ(warned[11], "Last warning: Hot Folder path unavailable: /srv/hot");
  EXPECT_EQ(warned[12], "History: persisted tail (cap 300 events)");
  // A folder another copy of the program watches names that copy under the service's line.
  d.held_by = "process 4242 on host shop-pc";
  const QStringList held = lines_of(ryn::format_service_diagnostics(d));
  // One line more than before, inserted at index 1, so code that picks later lines by number must
  // allow for it.
  ASSERT_EQ(held.size(), 14);
  EXPECT_EQ(held[1], "Watched by another copy of QELVO: process 4242 on host shop-pc (this copy takes none of its files)");

  // Zero and negative times both count as no scan yet.
  EXPECT_EQ(ryn::format_last_scan_time(0), "never");
  EXPECT_EQ(ryn::format_last_scan_time(-5), "never");
  const char* old_tz = std::getenv("TZ");
  // Copied at once, because setenv may invalidate the pointer from getenv. After that old_tz
  // serves only to tell whether the variable was set.
  const std::string saved = old_tz != nullptr ? old_tz : "";
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  // The result is local time, so the zone is pinned to UTC first; elsewhere the same second would
  // read differently.
  EXPECT_EQ(ryn::format_last_scan_time(1700000000), "2023-11-14 22:13:20");
  // A variable that was not set before is removed rather than left empty. The final tzset makes
  // the C library take up the restored zone for later tests.
  if (old_tz != nullptr) {
    ::setenv("TZ", saved.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

TEST(HotFolderMaintenanceDialog, HistoryAndSnapshotsLeaveRedacted) {
  FakeSession session;
  session.diagnostics.history_text = "No Hot Folder events yet.";
  HotFolderDialogOps ops = session.ops();
  {
    HotFolderMaintenanceQtDialog dialog(folder_settings("/srv/hot"), UiLanguage::English, &ops);
    for (const char* name : {"Clear history", "Copy history", "Export history"}) {
      EXPECT_FALSE(button(&dialog, name)->isEnabled()) << name;
    }
    for (const char* name : {"Copy snapshot", "Export snapshot", "Export JSON"}) {
      EXPECT_TRUE(button(&dialog, name)->isEnabled()) << name;
    }
  }
  // Changed after the first dialog is gone; the next one reads the new text when it is built and
  // enables its history buttons.
  session.diagnostics.history_text = "imported for ops@example.com";
  qelvo_test::TempDir dir;
  HotFolderMaintenanceQtDialog dialog(folder_settings("/srv/hot"), UiLanguage::English, &ops);
  EXPECT_TRUE(button(&dialog, "Copy history")->isEnabled());
  dialog.on_copy_history();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "imported for [redacted-email]");
  EXPECT_EQ(dialog.status_text(), "History copied to clipboard.");
  // Redaction applies to the text that leaves the dialog; the history on screen keeps the address.
  EXPECT_EQ(dialog.history_text(), "imported for ops@example.com");
  dialog.on_copy_snapshot();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "snapshot of [redacted-email]");

  // Exports: the chosen file holds the redacted text; a folder cannot be written; a cancelled
  // save dialog changes nothing.
  const auto save_as = [](const std::string& path) {
    // The path is captured by value because the returned step runs later, when the argument given
    // to save_as may no longer exist.
    return [path](QWidget* w) {
      auto* files = qobject_cast<QFileDialog*>(w);
      ASSERT_NE(files, nullptr);
      EXPECT_EQ(files->acceptMode(), QFileDialog::AcceptSave);
      qelvo_test::type_into_file_dialog(files, path);
    };
  };
  const std::string history_file = dir.file("history.txt");
  {
    ModalScript script({save_as(history_file)});
    dialog.on_export_history();
  }
  EXPECT_EQ(qelvo_test::read_all(history_file), "imported for [redacted-email]");
  EXPECT_EQ(dialog.status_text().toStdString(), "History exported: " + history_file);
  const std::string json_file = dir.file("snapshot.json");
  {
    ModalScript script({save_as(json_file)});
    dialog.on_export_json();
  }
  // The address is replaced inside the string value and the quotes and braces stay, so the
  // exported file is still valid JSON.
  EXPECT_EQ(qelvo_test::read_all(json_file), R"({"contact":"[redacted-email]"})");

  const std::string folder = (dir.path() / "a folder").string();
  // A directory cannot be opened as a file for writing, whatever rights the test runs with, so it
  // gives a dependable open failure.
  fs::create_directories(folder);
  SeenBox warning;
  {
    ModalScript script({[&](QWidget* w) {
                          auto* files = qobject_cast<QFileDialog*>(w);
                          ASSERT_NE(files, nullptr);
                          // Past the chooser's own checks (it would open the folder): the
                          // name typed is the folder's.
                          auto* name = files->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
                          ASSERT_NE(name, nullptr);
                          name->setText(QString::fromStdString(folder));
                          // The qualified call switches virtual dispatch off, so QDialog::accept
                          // runs and QFileDialog's override with its checks does not.
                          static_cast<QDialog*>(files)->QDialog::accept();
                        },
                        answer_box("OK", &warning)});
    dialog.on_export_snapshot();
  }
  EXPECT_EQ(warning.text, "Cannot open export path: " + folder);
  EXPECT_EQ(dialog.status_text().toStdString(), "Cannot open export path: " + folder);
  QString error;
  // The same failure without the dialog: the function returns false and hands back through its
  // error parameter the text that the warning showed.
  EXPECT_FALSE(ryn::write_export_file(QString::fromStdString(folder), "x", &error));
  EXPECT_EQ(error.toStdString(), "Cannot open export path: " + folder);

  dialog.set_status_text("before");
  {
    ModalScript script({[](QWidget* w) { qobject_cast<QDialog*>(w)->reject(); }});
    dialog.on_export_history();
  }
  EXPECT_EQ(dialog.status_text(), "before");

  // Clear history asks, then shows the emptied history and disables the history buttons.
  {
    // One answer is enough, because a successful clear is reported in the status line without a
    // second box.
    ModalScript script({answer_box("Yes")});
    dialog.on_clear_history();
  }
  EXPECT_EQ(dialog.status_text(), "Hot Folder history cleared.");
  EXPECT_EQ(dialog.history_text(), "No Hot Folder events yet.");
  EXPECT_FALSE(button(&dialog, "Copy history")->isEnabled());
}

}  // namespace

#include "hot_folder_dialog_test.moc"
