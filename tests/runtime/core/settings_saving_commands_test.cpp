// Every command that saves settings, over one table: accepted it writes only its own section and
// applies the saved copy; cancelled it writes nothing; a failing save leaves the service as it
// was; an unloadable settings.json is never written. Then the hot-folder settings command.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "color/color_package.h"
#include "runtime/core/product_qt_runtime_service.h"
#include "runtime/core/settings_commands.h"
#include "settings_command_fixture.h"
#include "support/unreadable_file.h"

namespace {

using namespace ryn::gui::runtime;
using qelvo_test::expect_result;
using qelvo_test::read_all;
using qelvo_test::SettingsCommandTest;
using qelvo_test::Strings;
using ryn::HotFolderSettings;
using ryn::JobSettings;
using ryn::RipSettings;
using ryn::qtui::CommandResult;
namespace fs = std::filesystem;

// One settings-saving command: its answers and the change its scripted dialog makes to the
// file it saves (settings.json, job_settings.json or hotfolder_settings.json).
struct SavingCommand {
  const char* name;
  // The tables pass generic lambdas that call one show method each with an empty second argument,
  // so one loop can drive commands whose methods have different names.
  std::function<CommandResult(ProductQtRuntimeService&)> run;
  // Expected together with status 0 when the dialog is accepted.
  const char* code;
  const char* message;
  // Expected with status 3 when the save fails; the same text must then also be the service's
  // status text.
  const char* failed_code;
  const char* failed_message;
  // Expected with status 5 on cancel. Unlike the failure text, it must not replace the status
  // text.
  const char* cancelled_code;
  const char* cancelled_message;
  // The tests apply this edit to a copy of the starting settings to build the expected result, so
  // it has to make the same change as the fixture's dialog. An empty function also tells the tests
  // which files must keep their bytes.
  std::function<void(RipSettings&)> rip_edit;        // none: settings.json is not written
  std::function<void(JobSettings&)> job_edit;        // none: job_settings.json is not written
  std::function<void(HotFolderSettings&)> hot_edit;  // none: hotfolder_settings.json neither
  // Picks the base for the expected result: `memory` when true, `stored` when false. The two
  // linearisation rows set it, so their save carries the service's other differences to disk as
  // well.
  bool from_memory = false;  // starts from the service's settings, not from settings.json
};

// The rows are built once, on the first call, and the reference stays valid for the whole run, so
// every test loops over the same table.
const std::vector<SavingCommand>& saving_commands() {
  static const std::vector<SavingCommand> commands = {
      {"file-name copies",
       [](auto& s) { return s.show_filename_copies_with_result({}); },
       "product_gui_runtime.settings_filename_copies",
       "Filename/copies settings saved.",
       "product_gui_runtime.filename_copies_save_failed",
       "Filename/copies settings could not be saved.",
       "product_gui_runtime.filename_copies_cancelled",
       "Filename/copies dialog cancelled.",
       [](RipSettings& r) { r.filename_copies.enabled = !r.filename_copies.enabled; },
       {},
       {}},
      {"language",
       [](auto& s) { return s.show_language_settings_with_result({}); },
       "product_gui_runtime.language",
       "Language/units settings saved.",
       "product_gui_runtime.language_save_failed",
       "Language/units settings could not be saved.",
       "product_gui_runtime.language_cancelled",
       "Language/units dialog cancelled.",
       [](RipSettings& r) {
         // Two fields change in this row. The accepted test also compares the runtime state's
         // display_units with the saved ones, so a save that left the view in the old units would
         // show up here.
         r.ui_language = "ru";
         r.display_units = "cm";
       },
       {},
       {}},
      {"nesting",
       [](auto& s) { return s.show_nesting_settings_with_result({}); },
       "product_gui_runtime.settings_nesting",
       "Nesting settings saved.",
       "product_gui_runtime.nesting_save_failed",
       "Nesting settings could not be saved; live settings were not changed.",
       "product_gui_runtime.nesting_cancelled",
       "Nesting settings dialog cancelled.",
       [](RipSettings& r) { r.default_nesting_mode = "box"; },
       {},
       [](HotFolderSettings& h) { h.archive_auto_rip = true; }},
      {"hot folder",
       [](auto& s) { return s.show_hot_folder_settings_with_result({}); },
       "product_gui_runtime.settings_hotfolder",
       "Hot Folder settings saved.",
       "product_gui_runtime.hotfolder_save_failed",
       "Hot Folder settings could not be saved.",
       "product_gui_runtime.hotfolder_cancelled",
       "Hot Folder dialog cancelled.",
       {},
       {},
       [](HotFolderSettings& h) {
         // Both values differ from a default HotFolderSettings, which reset() puts in the session,
         // so the test can tell that the saved copy reached the service and its snapshot.
         h.folder_path = "/new/watched";
         h.pdf_auto_nest_pages = false;
       }},
      {"RIP performance",
       [](auto& s) { return s.show_rip_performance_with_result({}); },
       "product_gui_runtime.settings_performance",
       "RIP performance settings saved.",
       "product_gui_runtime.performance_save_failed",
       "RIP performance settings could not be saved.",
       "product_gui_runtime.performance_cancelled",
       "RIP performance dialog cancelled.",
       [](RipSettings& r) { r.rip_performance.mode = ryn::RipPerformanceMode::Manual; },
       {},
       {}},
      {"sheet labels",
       [](auto& s) { return s.show_sheet_labels_with_result({}); },
       "product_gui_runtime.settings_sheet_labels",
       "Sheet label settings saved.",
       "product_gui_runtime.sheet_labels_save_failed",
       "Sheet label settings could not be saved.",
       "product_gui_runtime.sheet_labels_cancelled",
       "Sheet labels dialog cancelled.",
       [](RipSettings& r) { r.sheet_annotations.label_bold = !r.sheet_annotations.label_bold; },
       {},
       {}},
      {"image processing",
       [](auto& s) { return s.show_image_processing_with_result({}); },
       "product_gui_runtime.settings_image_processing",
       "Image processing settings saved.",
       "product_gui_runtime.image_processing_save_failed",
       "Image processing settings could not be saved.",
       "product_gui_runtime.image_processing_cancelled",
       "Image processing dialog cancelled.",
       [](RipSettings& r) { r.image_processing.halftone_enabled = true; },
       {},
       {}},
      {"default job settings",
       [](auto& s) { return s.show_default_job_settings_with_result({}); },
       "product_gui_runtime.default_job_settings",
       "Default job settings saved.",
       "product_gui_runtime.default_job_save_failed",
       "Default job settings could not be saved.",
       "product_gui_runtime.default_job_cancelled",
       "Default job settings dialog cancelled.",
       {},
       [](JobSettings& j) { j.nesting_gap_in = 0.5f; },
       {}},
      {"printer settings",
       [](auto& s) { return s.show_printer_settings_with_result({}); },
       "product_gui_runtime.printer_settings_dialog",
       "Printer settings saved.",
       "product_gui_runtime.printer_save_failed",
       "Printer settings could not be saved.",
       "product_gui_runtime.printer_cancelled",
       "Printer settings dialog cancelled.",
       {},
       [](JobSettings& j) { j.extra_output_channels_enabled = true; },
       {}},
      {"draft linearisation",
       [](auto& s) { return s.show_draft_linearization_with_result({}); },
       "product_gui_runtime.draft_linearization",
       "Draft linearization applied.",
       "product_gui_runtime.draft_linearization_save_failed",
       "Draft linearization settings could not be saved.",
       "product_gui_runtime.draft_linearization_cancelled",
       "Draft linearization dialog cancelled.",
       [](RipSettings& r) { r.channels[2].limit = 128.0f; },
       {},
       {},
       true},
      {"linearisation",
       [](auto& s) { return s.show_linearization_settings_with_result({}); },
       "product_gui_runtime.linearization",
       "Linearization applied.",
       "product_gui_runtime.linearization_save_failed",
       "Linearization settings could not be saved.",
       "product_gui_runtime.linearization_cancelled",
       "Linearization dialog cancelled.",
       [](RipSettings& r) { r.channels[2].limit = 128.0f; },
       {},
       {},
       true},
  };
  return commands;
}

// What a command must leave alone when it does not get to save.
const Strings kAfterSaveSteps = {"texts",         "rebuild", "output_previews",
                                 "processed_all", "reprobe", "clear_cache"};

// Adds to the base fixture a service whose settings differ from the file on disk, and a reset()
// that the table loops call so that one row's edits do not reach the next.
class SavingCommandTest : public SettingsCommandTest {
 protected:
  // The service's own settings differ from settings.json: a command that starts from the file
  // must not write this difference back.
  RipSettings memory;

  // The base SetUp runs first because `memory` is a copy of `stored`. Only the label font differs,
  // so finding "Memory Sans" in a saved file means the command started from the service's
  // settings.
  void SetUp() override {
    SettingsCommandTest::SetUp();
    memory = stored;
    memory.sheet_annotations.label_font_family = "Memory Sans";
  }
  // Puts both settings files, the service and the dialog script back to a known start. Tests that
  // need a cancel or a failing save must set `accept` or `while_open` after this call, since it
  // overwrites both.
  void reset() {
    ASSERT_TRUE(ryn::save_rip_settings(stored));
    ASSERT_TRUE(ryn::save_job_settings_to_user_config(stored_job));
    reset_service();
    // Done after reset_service(), so that the service holds `memory` whatever that call leaves in
    // it.
    s.rip_settings = memory;
    // The session starts from defaults and not from the stored hot-folder settings, so a command
    // that applies its saved copy visibly changes it.
    s.hotfolder_session.settings = {};
    // Drops the hook of the previous row; otherwise a file made unwritable for one command would
    // be made so for the next one too.
    while_open = [] {};
    accept = true;
  }
  // Looks for a whole step name in the list the fixture recorded from the hooks and the service;
  // part of a name does not match.
  bool called(const std::string& step) const {
    const Strings done = steps(*hooks, s);
    return std::find(done.begin(), done.end(), step) != done.end();
  }
};

TEST_F(SavingCommandTest, AcceptedWritesOnlyItsOwnSectionAndAppliesTheSavedCopy) {
  for (const SavingCommand& c : saving_commands()) {
    SCOPED_TRACE(c.name);
    reset();
    // The bytes are taken after reset() and before the command, and raw bytes are compared later,
    // so even a rewrite with equal values but another layout would count as a write.
    const std::string settings_before = settings_bytes();
    const std::string job_before = job_bytes();
    const std::string hot_folder_before = hot_folder_bytes();
    expect_result(c.run(s), 0, c.code, c.message);

    if (c.rip_edit) {
      // Two worked rows: "language" starts from `stored`, so the file gets "ru" and "cm" but not
      // "Memory Sans"; "linearisation" starts from `memory`, so the file gets limit 128 on channel
      // 2 together with "Memory Sans".
      RipSettings expected = c.from_memory ? memory : stored;
      c.rip_edit(expected);
      EXPECT_EQ(ryn::load_rip_settings(), expected);
      // The service must end up equal to the file. For commands that start from settings.json this
      // means its own "Memory Sans" is replaced by the stored font.
      EXPECT_EQ(s.rip_settings, expected);
      EXPECT_EQ(s.runtime_state.display_units, expected.display_units);
    } else {
      EXPECT_EQ(settings_bytes(), settings_before);
      // A command that saves another file must not reload settings.json into the service on the
      // way: the "Memory Sans" difference has to survive.
      EXPECT_EQ(s.rip_settings, memory);
    }
    if (c.job_edit) {
      JobSettings expected = stored_job;
      c.job_edit(expected);
      // Loading the job settings takes RIP settings as an argument; `stored` is given for each
      // row, including those after an earlier row changed settings.json, because reset() has
      // written it back.
      EXPECT_EQ(ryn::load_job_settings(stored).settings, expected);
      EXPECT_EQ(s.job_settings, expected);
    } else {
      EXPECT_EQ(job_bytes(), job_before);
      EXPECT_EQ(s.job_settings, stored_job);
    }
    // Two rows come here: "hot folder", which saves this file alone, and "nesting", which saves it
    // along with settings.json.
    if (c.hot_edit) {
      HotFolderSettings expected = stored_hot_folder;
      c.hot_edit(expected);
      EXPECT_EQ(ryn::load_hotfolder_settings(), expected);
      EXPECT_EQ(s.hotfolder_session.settings, expected);
      // The snapshot is what the main window gets, so the two flags are checked there as well as
      // in the session.
      const ryn::qtui::MainWindowSnapshot shown = s.snapshot();
      EXPECT_EQ(shown.archive_auto_rip, expected.archive_auto_rip);
      EXPECT_EQ(shown.pdf_auto_nest_pages, expected.pdf_auto_nest_pages);
    } else {
      EXPECT_EQ(hot_folder_bytes(), hot_folder_before);
      // The session still holds the defaults from reset(), although the file on disk has the
      // stored values: an unrelated command must not load them.
      EXPECT_EQ(s.hotfolder_session.settings, HotFolderSettings{});
    }
  }
}

TEST_F(SavingCommandTest, CancelledWritesNothing) {
  for (const SavingCommand& c : saving_commands()) {
    SCOPED_TRACE(c.name);
    reset();
    // Set after reset(), which turns it back to true.
    accept = false;
    const std::string settings_before = settings_bytes();
    const std::string job_before = job_bytes();
    const std::string hot_folder_before = hot_folder_bytes();
    const std::string status = s.runtime_state.status_text();
    // The count is compared as a difference, so the test holds whatever the dialog counter stood
    // at before this row.
    const int shown = dialogs;
    expect_result(c.run(s), 5, c.cancelled_code, c.cancelled_message);
    // Shows that the cancel came from a dialog that was opened exactly once, not from the command
    // giving up earlier.
    EXPECT_EQ(dialogs, shown + 1);
    EXPECT_EQ(settings_bytes(), settings_before);
    EXPECT_EQ(job_bytes(), job_before);
    EXPECT_EQ(hot_folder_bytes(), hot_folder_before);
    EXPECT_EQ(s.rip_settings, memory);
    EXPECT_EQ(s.job_settings, stored_job);
    EXPECT_EQ(s.runtime_state.status_text(), status);
  }
}

TEST_F(SavingCommandTest, FailingSaveGivesTheFailureTextAndLeavesTheServiceAsItWas) {
  for (const SavingCommand& c : saving_commands()) {
    SCOPED_TRACE(c.name);
    reset();
    // The file it saves first becomes unwritable while its dialog is open.
    if (c.rip_edit) {
      // The hook runs with the dialog open, after the command has read its file. Breaking the file
      // before the call would test the refusal to load instead of the failing save. "Nesting" has
      // two edits and takes this branch, as settings.json is tested for first.
      while_open = [this] { qelvo_test::make_unwritable(settings_file()); };
    } else if (c.job_edit) {
      while_open = [this] { qelvo_test::make_unwritable(job_file()); };
    } else {
      // Reached by the "hot folder" row alone, the one with neither a RIP edit nor a job edit.
      while_open = [this] { qelvo_test::make_unwritable(hot_folder_file()); };
    }
    // Read before the command runs, so while the files are still intact; the hook breaks one of
    // them only once the dialog is open.
    const std::string settings_before = settings_bytes();
    const std::string job_before = job_bytes();
    const std::string hot_folder_before = hot_folder_bytes();
    expect_result(c.run(s), 3, c.failed_code, c.failed_message);
    EXPECT_EQ(s.runtime_state.status_text(), c.failed_message);
    // The edit was made on a working copy, so after the failed save the service still has its own
    // settings, "Memory Sans" included.
    EXPECT_EQ(s.rip_settings, memory);
    EXPECT_EQ(s.job_settings, stored_job);
    EXPECT_EQ(s.hotfolder_session.settings, HotFolderSettings{});
    const ryn::qtui::MainWindowSnapshot shown = s.snapshot();
    // These are the values shown for a default session. An edit applied too early would flip one
    // of them: "nesting" turns archive_auto_rip on, "hot folder" turns pdf_auto_nest_pages off.
    EXPECT_FALSE(shown.archive_auto_rip);
    EXPECT_TRUE(shown.pdf_auto_nest_pages);
    // None of the follow-up work, such as the rebuild or clearing the cache, may start for
    // settings that did not reach the disk.
    for (const std::string& step : kAfterSaveSteps) EXPECT_FALSE(called(step)) << step;
    // hotfolder_settings.json is never written after a failed settings.json.
    if (c.rip_edit) { EXPECT_EQ(hot_folder_bytes(), hot_folder_before); }
    // The guards leave out the file that was made unwritable. For "printer settings", which has a
    // job edit, settings.json is compared here and job_settings.json is skipped below.
    if (!c.rip_edit) { EXPECT_EQ(settings_bytes(), settings_before); }
    if (!c.job_edit) { EXPECT_EQ(job_bytes(), job_before); }
    // remove_all also takes a folder or a missing path, so all three files can be cleared without
    // asking which one was broken. The next reset() can then save again.
    fs::remove_all(settings_file());
    fs::remove_all(job_file());
    fs::remove_all(hot_folder_file());
  }
}

// A command that saves over settings.json (and some over job_settings.json): when that file is
// there but could not be read, as after a start on defaults for the session, it says why under
// its own code and saves over nothing.
struct RefusingCommand {
  const char* name;
  std::function<CommandResult(ProductQtRuntimeService&)> run;
  // The words that open the refusal text, in front of " cannot continue safely: ". They differ
  // from row to row, which lets the test find one command's line in the log.
  const char* operation;
  // Expected with status 3. The test also looks for "color_config" in it to decide which package
  // the file dialog hands over.
  const char* code;
  bool saves_job = false;  // job_settings.json too: refused for that file as well
};

// The plan for a colour that has already been picked, so the row tests the save of the preview
// background and needs no answer from a colour dialog.
ProductGuiSideEffectPlan picked_background() {
  ProductGuiSideEffectPlan plan;
  plan.action = ProductGuiSideEffectAction::apply_picked_preview_color;
  plan.preview_command = "solid";
  plan.color = 0x123456u;
  return plan;
}

const std::vector<RefusingCommand>& refusing_commands() {
  static const std::vector<RefusingCommand> commands = {
      {"file-name copies", [](auto& s) { return s.show_filename_copies_with_result({}); },
       "Filename/copies settings editing", "product_gui_runtime.filename_copies_load_failed"},
      {"language", [](auto& s) { return s.show_language_settings_with_result({}); },
       "Language/units settings editing", "product_gui_runtime.language_load_failed"},
      {"nesting", [](auto& s) { return s.show_nesting_settings_with_result({}); },
       "Nesting settings editing", "product_gui_runtime.nesting_load_failed"},
      {"RIP performance", [](auto& s) { return s.show_rip_performance_with_result({}); },
       "RIP performance settings editing", "product_gui_runtime.performance_load_failed"},
      {"sheet labels", [](auto& s) { return s.show_sheet_labels_with_result({}); },
       "Sheet label settings editing", "product_gui_runtime.sheet_labels_load_failed"},
      {"image processing", [](auto& s) { return s.show_image_processing_with_result({}); },
       "Image processing settings editing", "product_gui_runtime.image_processing_load_failed"},
      {"default job settings", [](auto& s) { return s.show_default_job_settings_with_result({}); },
       "Default job settings editing", "product_gui_runtime.default_job_load_failed", true},
      {"printer settings", [](auto& s) { return s.show_printer_settings_with_result({}); },
       "Printer settings editing", "product_gui_runtime.printer_load_failed", true},
      // These two edit the service's own copy, defaults after such a start.
      {"draft linearisation", [](auto& s) { return s.show_draft_linearization_with_result({}); },
       "Draft linearization editing", "product_gui_runtime.draft_linearization_load_failed"},
      {"linearisation", [](auto& s) { return s.show_linearization_settings_with_result({}); },
       "Linearization settings editing", "product_gui_runtime.linearization_load_failed"},
      {"colour config import", [](auto& s) { return s.import_color_config_with_result({}); },
       "Color config import", "product_gui_runtime.import_color_config_load_failed", true},
      {"linearisation import", [](auto& s) { return s.import_linearization({}); },
       "Linearization import", "product_gui_runtime.import_linearization_load_failed"},
      {"preview background",
       [](auto& s) { return s.execute_side_effect_plan(picked_background(), {}); },
       "Preview background change", "product_gui_runtime.preview_background_load_failed"},
  };
  return commands;
}

TEST_F(SavingCommandTest, AFileThatCouldNotBeReadIsNeverSavedOver) {
  // Packages the imports would take: the operator has chosen them.
  const fs::path colour = f.home.path() / "mine.ryncolor";
  // One valid package per import. Were they missing or damaged, an import could fail because of
  // the package, and the test would say nothing about the settings file.
  const fs::path linearisation = f.home.path() / "mine.rynlin";
  RipSettings packed;
  // A limit that sets the package apart from default settings, so an import that went ahead would
  // show in the service's settings.
  packed.channels[1].limit = 150.0f;
  ASSERT_TRUE(ryn::write_color_config_package(colour.string(), packed, JobSettings{}));
  ASSERT_TRUE(ryn::write_linearization_package(linearisation.string(), packed, JobSettings{}));

  struct Damage {
    const char* name;
    bool job_file;               // job_settings.json, else settings.json
    // Three states: no value writes `bytes` as an ordinary file, true makes a folder at the path,
    // false a file of mode 000.
    std::optional<bool> folder;  // UnreadableFile of this kind, else `bytes` as they are
    const char* bytes;
  };
  std::vector<Damage> damages = {
      {"settings.json cut short", false, std::nullopt, "{\"display_units\": \"mm\", "},
      // A value of the wrong type only takes its default (settings/settings_unreadable_values.h);
      // an unknown token is a value read and refused, so the file cannot be loaded.
      {"settings.json with a value out of its domain", false, std::nullopt,
       "{\"default_nesting_mode\": \"spiral\"}"},
      {"job_settings.json cut short", true, std::nullopt, "{\"schema_version\": 1, "},
  };
  // The helper says which kinds to test, so the list of damages can differ in length from one run
  // to another. These cases concern settings.json alone.
  for (const bool folder : qelvo_test::UnreadableFile::kinds())
    damages.push_back({folder ? "settings.json a folder" : "settings.json of mode 000", false,
                       folder, "{\"display_units\": \"cm\"}"});

  for (const Damage& d : damages) {
    SCOPED_TRACE(d.name);
    // One file is damaged at a time; the other stays good and must keep its bytes through every
    // command.
    const fs::path broken = d.job_file ? job_file() : settings_file();
    const fs::path other = d.job_file ? settings_file() : job_file();
    // The path must be free first, as a folder cannot be made where the stored file still stands.
    fs::remove_all(broken);
    std::optional<qelvo_test::UnreadableFile> unreadable;
    if (d.folder) {
      unreadable.emplace(broken.string(), d.bytes, *d.folder);
    } else {
      // The stream is a temporary, closed at the end of this statement, so the bytes are on disk
      // before the loaders below read them.
      std::ofstream(broken, std::ios::binary) << d.bytes;
    }
    const std::string other_before = read_all(other);
    const std::string hot_folder_before = hot_folder_bytes();
    // What start-up says of the file; the operator then chose defaults for this session.
    const std::string reason = d.job_file ? ryn::load_job_settings(stored).message
                                          : ryn::load_rip_settings_result().message;
    // Stops the test here if the loader gave no reason; the expected text below calls
    // reason.back(), which needs at least one character.
    ASSERT_FALSE(reason.empty());
    if (unreadable) {
      EXPECT_EQ(reason, unreadable->reason());
    }
    // Brings the service to the state of a session running on defaults, so a command that saved
    // now would replace the operator's file with them.
    apply_settings_to_view_state(s, RipSettings{});
    s.job_settings = JobSettings{};

    for (const RefusingCommand& c : refusing_commands()) {
      // With job_settings.json broken and settings.json good, commands that do not save job
      // settings have nothing to refuse.
      if (d.job_file && !c.saves_job) continue;
      SCOPED_TRACE(c.name);
      // Each command starts with a clean record, so the dialog count and the steps checked below
      // belong to it alone.
      clear_calls(*hooks, s);
      // The answer for a file dialog, set for each row though only the two imports use it: the
      // colour config import gets the colour package, the rest the linearisation one.
      f.desktop->open_file = std::string(c.code).find("color_config") != std::string::npos
                                 ? colour.string()
                                 : linearisation.string();
      const std::string file_word = d.job_file ? "job settings" : "settings";
      // For the nesting row and a reason "cut short" this gives "Nesting settings editing cannot
      // continue safely: settings file '<path>': cut short. Repair or replace this file, then
      // retry." A reason that already ends in a full stop gets no second one.
      const std::string expected =
          std::string(c.operation) + " cannot continue safely: " + file_word + " file '" +
          broken.string() + "': " + reason + (reason.back() == '.' ? "" : ".") +
          " Repair or replace this file, then retry.";
      expect_result(c.run(s), 3, c.code, expected);
      EXPECT_EQ(s.runtime_state.status_text(), expected);
      // Said in the window too: a warning box and a line in the log panel.
      ASSERT_FALSE(f.desktop->asked.empty());
      // rfind with position 0 can match only at the start, so this tests for a prefix: the last
      // thing asked of the desktop was a message box.
      EXPECT_EQ(f.desktop->asked.back().rfind("message|", 0), 0u);
      EXPECT_NE(f.desktop->asked.back().find(expected), std::string::npos) << f.desktop->asked.back();
      // (The notice of the hot-folder command's failure below, not shown in a snapshot, may
      // follow it.)
      const Strings lines = s.runtime_state.log_lines();
      // Matches a line that starts with the error mark and ends with the whole expected text,
      // allowing for anything in between. The length is tested before the subtraction, which would
      // wrap around on a shorter line.
      const auto error_line = [&](const std::string& line) {
        return line.rfind("[ERROR] ", 0) == 0 && line.size() >= expected.size() &&
               line.compare(line.size() - expected.size(), expected.size(), expected) == 0;
      };
      // Exactly one: the refusal must be logged, and not twice. Lines of earlier commands do not
      // count, as their text names another operation.
      EXPECT_EQ(std::count_if(lines.begin(), lines.end(), error_line), 1) << lines.back();
      EXPECT_EQ(std::count(lines.begin(), lines.end(), "[WARN] " + expected), 0);
      // The refusal has to come before the dialog, so the operator does not edit settings that
      // cannot be saved.
      EXPECT_EQ(dialogs, 0);
      EXPECT_EQ(s.rip_settings, RipSettings{});
      EXPECT_EQ(s.job_settings, JobSettings{});
      EXPECT_EQ(steps(*hooks, s), Strings{});
      if (unreadable) {
        // A folder or a file of mode 000 cannot be compared through read_all, so the helper checks
        // that it is as it was made.
        EXPECT_TRUE(unreadable->untouched());
      } else {
        EXPECT_EQ(read_all(broken), d.bytes);
      }
      EXPECT_EQ(read_all(other), other_before);
      EXPECT_EQ(hot_folder_bytes(), hot_folder_before);
    }

    // The hot-folder command reads settings.json only for its dialog's language, and writes it
    // no more than it writes hotfolder_settings.json when that read fails.
    if (!d.job_file) {
      // Sent as a main-window command, so the path from the window to the settings dialog is
      // covered too; it must end in status 3 without a dialog.
      ryn::qtui::MainWindowCommandRequest request;
      request.command = ryn::qtui::MainWindowCommand::hot_folder;
      EXPECT_EQ(s.execute(request, {}).status, 3);
      EXPECT_EQ(dialogs, 0);
      EXPECT_EQ(hot_folder_bytes(), hot_folder_before);
      if (unreadable) {
        EXPECT_TRUE(unreadable->untouched());
      } else {
        EXPECT_EQ(read_all(broken), d.bytes);
      }
    }

    // The wizard's result step says the same in its error text.
    if (!d.job_file) {
      std::string error;
      // Default settings are enough, as the refusal must come before anything of the session's
      // result is applied.
      ryn::LinearizationWizardSession session(RipSettings{}, JobSettings{});
      EXPECT_FALSE(s.apply_linearization_wizard_result(session, error));
      // Only the beginning is compared, up to and including the reason; what follows it is left
      // open here.
      EXPECT_EQ(
          error.rfind("Saving the linearization wizard result cannot continue safely: settings "
                      "file '" +
                          broken.string() + "': " + reason,
                      0),
          0u)
          << error;
      EXPECT_EQ(s.rip_settings, RipSettings{});
      if (unreadable) {
        EXPECT_TRUE(unreadable->untouched());
      } else {
        EXPECT_EQ(read_all(broken), d.bytes);
      }
    }
    // The helper goes first, while its file or folder is still in place; then the path is cleared,
    // because reset() has to save a good settings.json there for the next damage.
    unreadable.reset();
    fs::remove_all(broken);
    reset();
  }
}

TEST_F(SavingCommandTest, WizardResultAttemptsBothSavesAndKeepsTheServiceOnFailure) {
  struct Case {
    const char* name;
    bool job_file_broken;  // else settings.json
    std::string error;     // how it begins
  };
  const Case cases[] = {
      {"job_settings.json", true,
       "Linearization wizard result was calculated, but settings could not be saved."},
      // A settings.json that cannot be read is not saved over, and the text says why.
      {"settings.json", false,
       "Saving the linearization wizard result cannot continue safely: settings file '" +
           settings_file().string() + "': "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Gives each case two good files again, since the case before it ended by removing the one it
    // broke.
    reset();
    std::string error;
    const fs::path broken = c.job_file_broken ? job_file() : settings_file();
    // Starts from the file on disk, so the result lacks the service's "Memory Sans". If the
    // service took the result despite the failure, both the font and the limit of 77 would give it
    // away.
    RipSettings result = ryn::load_rip_settings();
    result.channels[5].limit = 77.0f;
    ryn::LinearizationWizardSession session(result, ryn::JobSettings{});
    // Takes the session through its stages in order, from draft analysis over the final print to
    // the final analysis, so that it has a finished result to apply.
    session.save_draft_analysis(result);
    session.record_final_print({});
    session.save_final_analysis(result);
    // Done last: the result above is loaded from settings.json, which is the broken file in the
    // second case.
    qelvo_test::make_unwritable(broken);
    EXPECT_FALSE(s.apply_linearization_wizard_result(session, error));
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    // Holds in both cases, also when settings.json did take the result and only the job settings
    // failed: the service changes after both saves or not at all.
    EXPECT_EQ(s.rip_settings, memory);
    // Both saves are always attempted: settings.json takes the result all the same.
    if (c.job_file_broken) { EXPECT_EQ(ryn::load_rip_settings().channels[5].limit, 77.0f); }
    fs::remove_all(broken);
  }
}

// The hot-folder command: the dialog works on the session's operations, told where the
// service's RIP outputs go; settings.json only gives the dialog's language.
TEST_F(SettingsCommandTest, HotFolderDialogGetsTheSessionOperationsForItsTimeOnly) {
  // The file and the service disagree on purpose: the file has Russian and no custom output
  // folder, the service has the folder switched on. What the dialog gets shows which of the two
  // each value came from.
  RipSettings on_disk = stored;
  on_disk.ui_language = "ru";
  on_disk.custom_output_folder_enabled = false;
  ASSERT_TRUE(ryn::save_rip_settings(on_disk));
  s.rip_settings.custom_output_folder_enabled = true;
  s.rip_settings.custom_output_folder_path = "/srv/rip out";
  const std::string settings_before = settings_bytes();

  expect_result(s.show_hot_folder_settings_with_result({7, "qt"}), 0,
                "product_gui_runtime.settings_hotfolder", "Hot Folder settings saved.");
  ASSERT_EQ(hot_folder_dialog_ops.size(), 1u);
  EXPECT_NE(hot_folder_dialog_ops[0], nullptr);
  // The session's operations are told where the RIP outputs go.
  EXPECT_NE(hot_folder_dialog_snapshots[0].find("\"/srv/rip out\""), std::string::npos)
      << hot_folder_dialog_snapshots[0];
  // The language, in contrast, can only have come from the file, where "ru" was saved above.
  EXPECT_EQ(hot_folder_dialog_languages, std::vector<ryn::UiLanguage>{ryn::UiLanguage::Russian});
  EXPECT_EQ(settings_bytes(), settings_before);
  EXPECT_EQ(ryn::load_hotfolder_settings().folder_path, "/new/watched");
  EXPECT_EQ(s.hotfolder_session.settings.folder_path, "/new/watched");
  // The scripted dialog turned this off; the snapshot shows that the session took the saved copy.
  EXPECT_FALSE(s.snapshot().pdf_auto_nest_pages);

  // Routed from the main window's command through the side-effect executor.
  ASSERT_TRUE(ryn::save_hotfolder_settings(stored_hot_folder));
  // The stored hot-folder settings were put back just above, so "/new/watched" in the file at the
  // end proves that this second run saved it again.
  ryn::qtui::MainWindowCommandRequest request;
  request.command = ryn::qtui::MainWindowCommand::hot_folder;
  EXPECT_EQ(s.execute(request, {}).code, "product_gui_runtime.settings_hotfolder");
  // One more than before: the routed command opened the dialog exactly once.
  EXPECT_EQ(hot_folder_dialog_ops.size(), 2u);
  EXPECT_EQ(ryn::load_hotfolder_settings().folder_path, "/new/watched");
}

}  // namespace
