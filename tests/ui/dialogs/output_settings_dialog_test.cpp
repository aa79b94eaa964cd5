/*
 * Drives the output settings dialog through its widgets and compares the widgets, the status label
 * and the OutputSettingsDialogRequest read back from it. A test fills a request, opens
 * OutputQtDialog on it with a folder of Direct Print profiles, edits controls and then checks what
 * the dialog made of the edits. A modal box blocks the thread that opened it, so steps that may
 * raise one run inside with_boxes, which lines up the answers first and counts them afterwards.
 * Profiles come from temporary copies made by ProfileFolder, or from the shared empty_folder()
 * when none should be found.
 */
#include "ui/dialogs/output_settings_dialog.h"

#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/ui_text.h"
#include "dialog_test_support.h"
#include "support/direct_print_fixture.h"
#include "support/modal_script.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using ryn::OutputQtDialog;
using ryn::OutputSettingsDialogRequest;
using ryn::UiLanguage;
using qelvo_test::answer_box;
using qelvo_test::ModalScript;
using qelvo_test::SeenBox;

// A profile folder: the synthetic profile and, when asked, a second one with its own endpoint
// suggestion (or a variant of the synthetic one given as a JSON Patch).
class ProfileFolder {
 public:
  // The fixture is copied first, so the writes below change the copy and leave the shared fixture
  // as it is. The second profile is patched from the plain synthetic one, so `patch` does not
  // affect it. The copy needs an empty target: without an overwrite option fs::copy reports an
  // error for a file that already exists.
  explicit ProfileFolder(bool second = false, const std::string& patch = "") {
    fs::copy(qelvo_test::direct_print_profile_folder(), dir_.path(), fs::copy_options::recursive);
    if (!patch.empty()) {
      // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
      // file before a dialog can read the folder.
      std::ofstream(dir_.path() / "synthetic_dtf.json") << qelvo_test::patched_synthetic_profile(patch).dump(1);
    }
    if (second) {
      // A JSON Patch "replace" needs its path to exist, so the synthetic profile has to carry all
      // three members. The new id is what choose() looks up later, and the different host and port
      // make a change of profile visible in the endpoint fields.
      std::ofstream(dir_.path() / "z_second.json") << qelvo_test::patched_synthetic_profile(R"([
        {"op":"replace","path":"/profile_id","value":"second"},
        {"op":"replace","path":"/display_name","value":"Second printer"},
        {"op":"replace","path":"/endpoint_suggestion","value":{"host":"192.0.2.20","port":9200}}])")
                                                          .dump(1);
    }
  }
  // The reference lives as long as this object, so a folder must outlive the dialogs and case
  // tables that point at its path.
  const fs::path& path() const { return dir_.path(); }

 private:
  // Initialised here, so the directory exists before the constructor body copies into it.
  qelvo_test::TempDir dir_{"output_profiles"};
};

// One directory serves the whole test program, and the static keeps the returned reference valid
// between tests. Nothing may be written into it, because later tests count on finding no profile
// there.
const fs::path& empty_folder() {
  static const qelvo_test::TempDir dir("output_no_profiles");
  return dir.path();
}

// Reads the item's data and not its label, so the expected values are the same in both languages.
// With nothing selected it gives an empty string.
std::string data_of(const QComboBox* combo) { return combo->currentData().toString().toStdString(); }
std::string status_of(const OutputQtDialog& dialog) { return dialog.status_label()->text().toStdString(); }

// The index change is signalled synchronously, so a box raised by the choice opens inside this
// call. Unknown data makes findData return -1, which clears the selection; a mistyped id therefore
// shows up in the caller's later checks and not here.
void choose(QComboBox* combo, const char* data) { combo->setCurrentIndex(combo->findData(QString::fromUtf8(data))); }

// Runs `action` while `steps` answer the modal boxes it opens, then checks all were used.
void with_boxes(std::vector<std::function<void(QWidget*)>> steps, const std::function<void()>& action) {
  // Taken before the move, after which the size of `steps` can no longer be relied on.
  const std::size_t expected = steps.size();
  ModalScript script(std::move(steps));
  action();
  // Fails when an expected box did not open. With an empty list the expected count is 0, which is
  // how tests state that an action asks nothing.
  EXPECT_EQ(script.done(), expected);
}

TEST(OutputDialog, OpensOnTheSavedValues) {
  struct Case {
    const char* target;
    const char* mode;
    const char* device_extension;
    int tcp_port;
    int direct_port;
    const char* want_target;
    const char* want_mode;
    int want_tcp_port;
    const char* want_direct_port_text;
  };
  const Case cases[] = {
      {"TCP", "auto", "prn", 0, 0, "tcp", "prn", 9100, "\u2014"},
      {"Tcp", "??", "prn", 70000, 70000, "tcp", "prn", 9100, "\u2014"},
      {"HOSON_DIRECT", "prt", "prn", 1, 9101, "hoson_direct", "prt", 1, "9101"},
      {"printer", "auto", "prt", 65535, -1, "file", "prt", 65535, "\u2014"},
      {"", "Custom", "prt", 9100, 0, "file", "custom", 9100, "\u2014"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    OutputSettingsDialogRequest request;
    request.output_target = c.target;
    request.output_file_extension_mode = c.mode;
    request.extension = c.device_extension;
    request.output_tcp_port = c.tcp_port;
    request.output_direct_port = c.direct_port;
    request.output_direct_host = "10.0.0.5";
    // Opening with Direct Print saved asks nothing: a box would stay unanswered here.
    OutputQtDialog dialog(request, UiLanguage::English, empty_folder());
    EXPECT_EQ(data_of(dialog.target_combo()), c.want_target);
    EXPECT_EQ(data_of(dialog.extension_combo()), c.want_mode);
    EXPECT_EQ(dialog.tcp_port_spin()->value(), c.want_tcp_port);
    // Compared as text because a port that is not set shows a dash and not a number.
    EXPECT_EQ(dialog.direct_port_spin()->text().toStdString(), c.want_direct_port_text);
    const OutputSettingsDialogRequest read = dialog.read_output_settings();
    EXPECT_EQ(read.output_target, c.want_target);
    EXPECT_EQ(read.output_file_extension_mode, c.want_mode);  // never "auto"
    // The dialog is never shown, so isVisible() would be false for every panel. isVisibleTo() asks
    // whether the panel would appear with the dialog, and the three checks together allow just the
    // panel of the current target.
    EXPECT_EQ(dialog.tcp_group()->isVisibleTo(&dialog), read.output_target == "tcp");
    EXPECT_EQ(dialog.direct_group()->isVisibleTo(&dialog), read.output_target == "hoson_direct");
    EXPECT_EQ(dialog.file_group()->isVisibleTo(&dialog), read.output_target == "file");
  }
}

// Three dialogs follow the state behind endpoint_edited(). While it is false, choosing a profile
// writes that profile's host and port; once it is true, both fields stay as they are whichever
// profile is chosen.
TEST(OutputDialog, ProfileSuggestionFillsTheEndpointUntilTheOperatorTypes) {
  const ProfileFolder folder(true);
  OutputSettingsDialogRequest request;
  request.output_target = "hoson_direct";
  {
    OutputQtDialog dialog(request, UiLanguage::English, folder.path());
    // Both files must load, or the later choice of "second" would select nothing.
    ASSERT_EQ(dialog.profile_combo()->count(), 2);
    EXPECT_EQ(dialog.direct_host_edit()->text(), "192.0.2.10");
    EXPECT_EQ(dialog.direct_port_spin()->value(), 9100);
    EXPECT_FALSE(dialog.endpoint_edited());  // filling the port is not an edit
    // Nothing was edited yet, so the new suggestion replaces both fields, the port going from 9100
    // to 9200, and this refill must not count as an edit either.
    choose(dialog.profile_combo(), "second");
    EXPECT_EQ(dialog.direct_host_edit()->text(), "192.0.2.20");
    EXPECT_EQ(dialog.direct_port_spin()->value(), 9200);
    EXPECT_FALSE(dialog.endpoint_edited());

    // A change to the port alone also protects the host: after switching back to the first
    // profile, the host still is the one "second" suggested.
    dialog.direct_port_spin()->setValue(9300);  // as the arrows or typing change it
    EXPECT_TRUE(dialog.endpoint_edited());
    const int typed_port = 9300;
    choose(dialog.profile_combo(), "synthetic_dtf");
    EXPECT_EQ(dialog.direct_host_edit()->text(), "192.0.2.20");
    EXPECT_EQ(dialog.direct_port_spin()->value(), typed_port);
  }
  {
    // The same request in a new dialog starts unedited again. Key events are sent in place of
    // setText() because QLineEdit emits textEdited for user input and not for text set by code.
    OutputQtDialog dialog(request, UiLanguage::English, folder.path());
    QTest::keyClicks(dialog.direct_host_edit(), "x");
    choose(dialog.profile_combo(), "second");
    EXPECT_EQ(dialog.direct_host_edit()->text(), "192.0.2.10x");
    EXPECT_EQ(dialog.direct_port_spin()->value(), 9100);
  }
  // A saved endpoint is the operator's: a profile change keeps it.
  request.output_direct_host = "192.0.2.10";
  // The saved endpoint equals the first profile's own suggestion on purpose: it still counts as
  // edited, so the dialog goes by the presence of a saved endpoint and not by whether it differs
  // from the profile.
  request.output_direct_port = 9100;
  request.output_direct_profile_id = "synthetic_dtf";
  OutputQtDialog dialog(request, UiLanguage::English, folder.path());
  EXPECT_TRUE(dialog.endpoint_edited());
  choose(dialog.profile_combo(), "second");
  EXPECT_EQ(dialog.direct_host_edit()->text(), "192.0.2.10");
  EXPECT_EQ(dialog.direct_port_spin()->value(), 9100);
}

// Walks the target combo through refusal, consent, leaving and coming back, in both languages. The
// request is empty, so the dialog starts on "file" and the first choice of Direct Print is a real
// entry.
TEST(OutputDialog, DirectPrintNeedsConfirmationOnEveryEntry) {
  const ProfileFolder folder;
  for (const UiLanguage language : {UiLanguage::English, UiLanguage::Russian}) {
    const bool russian = language == UiLanguage::Russian;
    OutputQtDialog dialog(OutputSettingsDialogRequest{}, language, folder.path());
    SeenBox seen;
    with_boxes({answer_box("Cancel", &seen)},
               [&] { choose(dialog.target_combo(), "hoson_direct"); });
    EXPECT_EQ(seen.icon, QMessageBox::Warning);
    // With Cancel as the default button, pressing Enter on the warning does not turn Direct Print
    // on.
    EXPECT_EQ(seen.default_button, "Cancel");
    EXPECT_EQ(seen.title, ryn::ui_text(148, language));
    // Searching backwards from position 0 can match at the very start or not at all, so this is a
    // "starts with" test that leaves the rest of the warning open.
    EXPECT_EQ(seen.text.rfind(russian ? "Прямая печать — экспериментальный" : "Direct Print is an experimental", 0),
              0u);
    EXPECT_EQ(data_of(dialog.target_combo()), "file");
    EXPECT_TRUE(dialog.file_group()->isVisibleTo(&dialog));
    EXPECT_FALSE(dialog.direct_group()->isVisibleTo(&dialog));
    EXPECT_EQ(status_of(dialog), russian ? "Прямая печать не включена." : "Direct Print was not enabled.");

    // Cancel restored "File": switching again asks again.
    with_boxes({answer_box("OK")}, [&] { choose(dialog.target_combo(), "hoson_direct"); });
    EXPECT_TRUE(dialog.direct_group()->isVisibleTo(&dialog));
    EXPECT_FALSE(dialog.file_group()->isVisibleTo(&dialog));
    // The empty list makes any box a failure to match, so this step fails unless the move to TCP
    // stays silent.
    with_boxes({}, [&] { choose(dialog.target_combo(), "tcp"); });  // leaving asks nothing
    EXPECT_TRUE(dialog.tcp_group()->isVisibleTo(&dialog));
    // A box closed without consent counts as a refusal. The target that comes back is the one held
    // before the switch, here "tcp", where the first refusal went back to "file".
    with_boxes({answer_box("(closed)")}, [&] { choose(dialog.target_combo(), "hoson_direct"); });
    EXPECT_EQ(data_of(dialog.target_combo()), "tcp");
    EXPECT_TRUE(dialog.tcp_group()->isVisibleTo(&dialog));
  }
  // A saved Direct Print target opens without a question, but that does not carry over: after
  // leaving for TCP, coming back has to ask once more.
  OutputSettingsDialogRequest saved;
  saved.output_target = "hoson_direct";
  OutputQtDialog dialog(saved, UiLanguage::English, folder.path());
  with_boxes({}, [&] { choose(dialog.target_combo(), "tcp"); });
  with_boxes({answer_box("OK")}, [&] { choose(dialog.target_combo(), "hoson_direct"); });
}

// Opened on Direct Print without a usable profile, the status says where a profile goes.
TEST(OutputDialog, MissingProfilesSayWhereAProfileGoes) {
  // The file is present and readable, yet with transmission switched off it does not count as
  // usable, so the dialog must report the same thing as for an empty folder.
  const ProfileFolder no_transmission(false, R"([{"op":"replace","path":"/support/transmission_enabled","value":false}])");
  OutputSettingsDialogRequest request;
  request.output_target = "hoson_direct";
  // Pointers avoid copying the paths. Both folders outlive the loop, and the expected text
  // contains the exact path of the folder the dialog was opened with.
  for (const fs::path* folder : {&empty_folder(), &no_transmission.path()}) {
    OutputQtDialog dialog(request, UiLanguage::English, *folder);
    EXPECT_EQ(status_of(dialog), "No valid Direct Print profiles are installed; printing is blocked. Put a Direct "
                                 "Print profile (a .json file) into " + folder->string() +
                                     " and open this dialog again.");
  }
}

TEST(OutputDialog, TcpStatusAndPrintExpRowFollowTheBoxes) {
  OutputSettingsDialogRequest request;
  request.output_target = "tcp";
  OutputQtDialog dialog(request, UiLanguage::English, empty_folder());
  struct Case {
    bool auto_send, remove;
    const char* status;
  };
  // The first flag decides between sending after RIP and waiting in the ready list, the second
  // between deleting the output after a successful send and keeping it. All four pairs are
  // covered, so no wording can depend on one box alone.
  for (const Case c : {Case{true, true, "RIP output will be sent to the TCP endpoint after RIP and deleted after "
                                        "successful send."},
                       Case{true, false, "RIP output will be sent to the TCP endpoint after RIP and kept for "
                                         "repeat sending."},
                       Case{false, true, "RIP output will stay in the ready list; successful manual send deletes it."},
                       Case{false, false, "RIP output will stay in the ready list and can be sent repeatedly."}}) {
    dialog.tcp_auto_send_box()->setChecked(c.auto_send);
    dialog.tcp_delete_box()->setChecked(c.remove);
    EXPECT_EQ(status_of(dialog), c.status);
  }
  // Stops here on a wrong count, since at(i) below would throw for a missing widget.
  ASSERT_EQ(dialog.printexp_widgets().size(), 3u);
  // The last `false` checks that switching the box off disables the row again, which a single
  // off-on pass would miss.
  for (bool on : {false, true, false}) {
    dialog.tcp_printexp_box()->setChecked(on);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(dialog.printexp_widgets().at(i)->isEnabled(), on) << i;
  }
  // The file panel's controls are disabled outside "File".
  EXPECT_FALSE(dialog.custom_folder_box()->isEnabled());
  EXPECT_FALSE(dialog.extension_combo()->isEnabled());
}

// A table of dialogs that are each asked to accept once. A refusal must set the status line, raise
// exactly one warning box and leave the dialog unaccepted; an accepted row must raise no box.
TEST(OutputDialog, OkRunsTheChecksInOrder) {
  const ProfileFolder folder;
  const ProfileFolder no_transmission(false, R"([{"op":"replace","path":"/support/transmission_enabled","value":false}])");
  struct Case {
    const char* name;
    const fs::path* profiles;
    // Runs before the dialog is built and so stands for saved values, while `edit` works on the
    // open dialog as the operator would.
    std::function<void(OutputSettingsDialogRequest&)> request;
    std::function<void(OutputQtDialog&)> edit;
    std::string status;  // "" when the dialog accepts
    // The text of the box, kept apart from `status` because several checks word the two
    // differently.
    std::string message;
    ryn::OutputSettingsRefusal refusal = {};  // the caller's, asked last
  };
  // Generic, so the same lambda fits both the `request` and the `edit` signature.
  const auto none = [](auto&) {};
  // The caller cannot take port 9200 now.
  const auto port_taken = [](const OutputSettingsDialogRequest& edited) {
    // An empty string lets the dialog accept; other text refuses, and serves as both status and
    // box message. It sees the edited values, so port 9200 is refused while an edit to 9201
    // passes.
    return std::string(edited.output_tcp_port == 9200 ? "Port 9200 is taken." : "");
  };
  const auto to_tcp_9200 = [](auto& r) {
    r.output_target = "tcp";
    r.output_tcp_port = 9200;
  };
  const std::vector<Case> cases = {
      {"tcp host empty", &empty_folder(), [](auto& r) { r.output_target = "tcp"; },
       [](OutputQtDialog& d) { d.tcp_host_edit()->setText("  "); }, "TCP host/IP is empty.",
       "Enter TCP host/IP and port."},
      {"printexp folder empty", &empty_folder(),
       [](auto& r) {
         r.output_target = "tcp";
         r.output_tcp_printexp_diagnostics_enabled = true;
       },
       none, "Select a PrintExp folder or turn PrintExp diagnostics off.",
       "Select the PrintExp install, temp, or Log folder."},
      // Both say where a profile goes.
      {"no profile", &no_transmission.path(), [](auto& r) { r.output_target = "hoson_direct"; }, none,
       "No valid Direct Print profiles are installed; printing is blocked. Put a Direct Print profile (a .json "
       "file) into " + no_transmission.path().string() + " and open this dialog again.",
       "Select an installed, transmission-enabled Direct Print profile.\n\nPut a Direct Print profile (a .json "
       "file) into " + no_transmission.path().string() + " and open this dialog again."},
      {"endpoint missing", &folder.path(), [](auto& r) { r.output_target = "hoson_direct"; },
       [](OutputQtDialog& d) { d.direct_port_spin()->setValue(0); },
       "Enter a printer host/IP and port, or reload the selected profile suggestion.",
       "Enter a printer host/IP and port, or reload the selected profile suggestion."},
      {"custom folder empty, any target", &empty_folder(),
       [](auto& r) {
         // The target is TCP on purpose: an enabled custom folder without a path is refused
         // whatever the target is.
         r.output_target = "tcp";
         r.custom_output_folder_enabled = true;
       },
       none, "Select an output folder before saving.", "Please select an output folder path."},
      {"bad custom extension", &empty_folder(), [](auto& r) { r.output_file_extension_mode = "custom"; },
       [](OutputQtDialog& d) { d.custom_extension_edit()->setText("a/b"); },
       "Enter a filename extension without path separators or reserved characters.",
       "Enter a filename extension without path separators or reserved characters."},
      {"file accepted", &empty_folder(), [](auto& r) { r.output_file_extension_mode = "custom"; },
       [](OutputQtDialog& d) { d.custom_extension_edit()->setText(" .abc "); }, "", ""},
      {"tcp accepted despite a bad custom extension", &empty_folder(),
       [](auto& r) {
         // In contrast to the custom folder, the custom extension is checked for the "file" target
         // and ignored here, so a leftover "a/b" does not block a TCP user.
         r.output_target = "tcp";
         r.output_file_extension_mode = "custom";
         r.output_file_custom_extension = "a/b";
       },
       none, "", ""},
      {"the caller refuses the edited values", &empty_folder(), to_tcp_9200, none, "Port 9200 is taken.",
       "Port 9200 is taken.", port_taken},
      {"the caller takes other values", &empty_folder(), to_tcp_9200,
       [](OutputQtDialog& d) { d.tcp_port_spin()->setValue(9201); }, "", "", port_taken},
      {"the dialog's own checks come first", &empty_folder(), to_tcp_9200,
       [](OutputQtDialog& d) { d.tcp_host_edit()->clear(); }, "TCP host/IP is empty.", "Enter TCP host/IP and port.",
       port_taken},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OutputSettingsDialogRequest request;
    c.request(request);
    OutputQtDialog dialog(request, UiLanguage::English, *c.profiles);
    // Rows without a refusal hand over an empty one, which must not stop the dialog from
    // accepting.
    dialog.set_refusal(c.refusal);
    c.edit(dialog);
    SeenBox seen;
    std::vector<std::function<void(QWidget*)>> steps;
    // An accepted row keeps the list empty, so with_boxes then expects that no box opened.
    if (!c.status.empty()) steps.push_back(answer_box("OK", &seen));
    with_boxes(steps, [&] { dialog.validate_and_accept_output(); });
    if (c.status.empty()) {
      EXPECT_EQ(dialog.result(), QDialog::Accepted) << status_of(dialog);
      continue;
    }
    // Rejected is also the result of a QDialog that was never finished, so this says that the
    // dialog did not accept, not that it closed.
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_EQ(status_of(dialog), c.status);
    EXPECT_EQ(seen.title, "Output Settings");
    EXPECT_EQ(seen.icon, QMessageBox::Warning);
    EXPECT_EQ(seen.text, c.message);
  }
}

// Two failures that appear on OK although a profile can be selected: a saved option with a bad
// value, and a profile lacking a setting. In both, the status line must repeat the text of the
// box.
TEST(OutputDialog, ProfileSettingFailuresShowTheirOwnText) {
  const ProfileFolder folder;
  const ProfileFolder no_eclosion(false, R"([{"op":"remove","path":"/settings/first_pass_eclosion"}])");
  OutputSettingsDialogRequest request;
  request.output_target = "hoson_direct";
  request.output_direct_options = {{"print_speed", "not a speed"}};
  {
    OutputQtDialog dialog(request, UiLanguage::English, folder.path());
    SeenBox seen;
    with_boxes({answer_box("OK", &seen)}, [&] { dialog.validate_and_accept_output(); });
    // The exact wording is left open here; the text must just not be empty and must match the
    // status.
    EXPECT_NE(seen.text, "");
    EXPECT_EQ(status_of(dialog), seen.text);
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
  }
  // Clears the bad option so that the profile is the one thing left to fail.
  request.output_direct_options.clear();
  OutputQtDialog dialog(request, UiLanguage::English, no_eclosion.path());
  // The patched profile must still load, otherwise the check below would meet the message for
  // missing profiles. The first load error is printed if there is one.
  ASSERT_EQ(dialog.profile_combo()->count(), 1) << (dialog.profile_errors().empty() ? "" : dialog.profile_errors()[0]);
  SeenBox seen;
  with_boxes({answer_box("OK", &seen)}, [&] { dialog.validate_and_accept_output(); });
  EXPECT_EQ(seen.text, "The selected Direct Print profile has incomplete eclosion settings.");
  EXPECT_EQ(status_of(dialog), seen.text);
}

TEST(OutputDialog, ShowFunctionReturnsTheEditedValues) {
  OutputSettingsDialogRequest request;
  request.extension = "prn";
  request.output_direct_options = {{"heater_level", "3"}};
  request.display_units = "mm";
  request.custom_output_folder_path = "  /tmp/out  ";
  OutputSettingsDialogRequest result;
  // A marker no dialog produces: it must be gone after accepting and still be there after
  // rejecting.
  result.output_target = "untouched";
  // Set up before the call below, because show_output_dialog does not return until the dialog has
  // closed.
  qelvo_test::answer_dialog([](QDialog* d) {
    auto* dialog = dynamic_cast<OutputQtDialog*>(d);
    ASSERT_NE(dialog, nullptr);
    choose(dialog->extension_combo(), "custom");
    dialog->custom_extension_edit()->setText(" .abc ");
    dialog->validate_and_accept_output();
  });
  ASSERT_TRUE(ryn::show_output_dialog(request, result, UiLanguage::English));
  EXPECT_EQ(result.output_target, "file");
  EXPECT_EQ(result.output_file_extension_mode, "custom");
  // Spaces and the leading dot are removed, so " .abc " is stored as "abc". The folder path is
  // trimmed too, even though the custom folder is not enabled.
  EXPECT_EQ(result.output_file_custom_extension, "abc");
  EXPECT_EQ(result.custom_output_folder_path, "/tmp/out");
  // `result` started without these values, so they must have been carried over from `request`,
  // including those this test changes nowhere.
  EXPECT_EQ(result.output_direct_options, request.output_direct_options);
  EXPECT_EQ(result.display_units, "mm");
  EXPECT_EQ(result.extension, "prn");

  result.output_target = "untouched";
  qelvo_test::answer_dialog([](QDialog* d) { d->reject(); });
  EXPECT_FALSE(ryn::show_output_dialog(request, result, UiLanguage::English));
  EXPECT_EQ(result.output_target, "untouched");
}

TEST(OutputDialog, AccessibleNamesAreSetAndUnique) {
  OutputQtDialog dialog(OutputSettingsDialogRequest{}, UiLanguage::English, empty_folder());
  const nlohmann::json report = dialog.accessibility_probe_json();
  EXPECT_TRUE(report.at("ok").get<bool>()) << report.dump(1);
  // The accessible name includes the row's label, since "Browse..." alone would not tell a screen
  // reader user which folder it is for.
  EXPECT_EQ(report.at("fields").at("printexp_browse"), "PrintExp folder: Browse...");
}

}  // namespace
