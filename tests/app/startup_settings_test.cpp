/*
 * Tests how the program gets usable settings at start when the files on disk may be damaged. For a
 * RIP, job or legacy ICC file that cannot be loaded, the code under test asks through the platform
 * services and acts on the answer: repair, reset, defaults for this session, retry or exit.
 * ScriptedServices answers from a queue and keeps requests and messages, LogCapture keeps log
 * lines, and the tests compare these with the files left in a temporary folder. Single unreadable
 * values take another path: they are replaced without a question and reported. The last tests call
 * the request builder and the backup step directly.
 */
#include "app/startup_settings.h"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>

#include "core/logger.h"
#include "core/text_tokens.h"
#include "settings/settings_file_load.h"
#include "support/file_bytes.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace ryn::gui::runtime;
using ryn::join_comma_separated;
using Choice = ProductGuiSettingsRecoveryChoice;
using Lines = std::vector<std::string>;

// Starts with a space because it is appended directly to a finished sentence. It ends the recovery
// requests and critical messages; warnings and information go without it.
constexpr const char* kErrorId = " [Error ID: QELVO-SETTINGS-RECOVERY-FAILED]";

class ScriptedServices : public HeadlessProductGuiPlatformServices {
 public:
  void show_message(const ProductGuiMessageRequest& request) override {
    messages.push_back(request);
  }
  ProductGuiSettingsRecoveryChoice choose_settings_recovery(
      const ProductGuiSettingsRecoveryRequest& request) override {
    requests.push_back(request);
    // With no answer left the dialog returns exit, so a test that meets an unexpected question
    // ends with ok false instead of being asked again and again.
    if (answers.empty()) return Choice::exit;
    const Choice next = answers.front();
    answers.pop_front();
    return next;
  }
  std::deque<Choice> answers;
  std::vector<ProductGuiSettingsRecoveryRequest> requests;
  std::vector<ProductGuiMessageRequest> messages;
};

// WARN and ERROR lines and the INFO lines of this start-up step, without the time stamp.
class LogCapture {
 public:
  LogCapture()
      : sink_(ryn::Logger::instance(), [this](ryn::LogLevel level, const std::string& line) {
          const std::size_t cut = line.find(" [");
          const std::string text = cut == std::string::npos ? line : line.substr(cut + 1);
          // Drops debug lines and texts with one of the two markers, so the expected lists hold
          // just the lines of the recovery itself. The markers are looked for in the text,
          // whatever the level.
          if (level != ryn::LogLevel::DEBUG && text.find("RipSettings:") == std::string::npos &&
              text.find("JobSettings") == std::string::npos) {
            lines.push_back(text);
          }
        }) {}
  Lines lines;

 private:
  // Last member, so it is unregistered before lines, which its callback fills, is destroyed.
  ryn::ScopedLogSink sink_;
};

void write_file(const fs::path& path, const std::string& text) {
  // An ofstream does not create missing folders, so that comes first. Binary mode writes the bytes
  // as given, which the tests with exact offsets and backups rely on.
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

class StartupSettings : public ::testing::Test {
 protected:
  // The variable below names cfg; the program's own folder QELVO lies inside it.
  fs::path config() const { return dir.path() / "cfg" / "QELVO"; }
  std::string settings_json() const { return (config() / "settings.json").string(); }
  std::string job_json() const { return (config() / "job_settings.json").string(); }
  std::string icc_json() const { return (config() / "icc_settings.json").string(); }
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    // Throws if the folder is missing, so a test has to write a file there before it calls this.
    for (const auto& e : fs::directory_iterator(config()))
      names.push_back(e.path().filename().string());
    // A directory iterator gives no fixed order, and the tests compare whole lists.
    std::sort(names.begin(), names.end());
    return names;
  }
  ProductGuiStartupSettings resolve() { return resolve_product_gui_startup_settings(services); }

  qelvo_test::TempDir dir;
  qelvo_test::ScopedEnv config_home{"QELVO_CONFIG_HOME", dir.file("cfg")};
  // HOME and XDG_CONFIG_HOME point into dir as well, so a lookup through them does not reach the
  // account that runs the tests.
  qelvo_test::ScopedEnv xdg{"XDG_CONFIG_HOME", dir.file("xdg")};
  qelvo_test::ScopedEnv home{"HOME", dir.file("home")};
  ScriptedServices services;
};

// No settings file is written here: missing files count as usable and lead to neither a question
// nor a log line.
TEST_F(StartupSettings, BothStoresUsableNeedNoDialog) {
  LogCapture log;
  const ProductGuiStartupSettings s = resolve();
  EXPECT_TRUE(s.ok);
  EXPECT_TRUE(services.requests.empty());
  EXPECT_TRUE(services.messages.empty());
  EXPECT_EQ(log.lines, Lines{});
}

// A white choke wider than the white choke takes is used at its widest, and the window's log says
// so, once, naming the file; no dialog.
TEST_F(StartupSettings, AChokeBeyondItsRangeIsSaidInTheWindowsLog) {
  write_file(job_json(), R"({"schema_version": 1, "white_choke_amount_px_at_300dpi": 5})");
  LogCapture log;
  const ProductGuiStartupSettings s = resolve();
  ASSERT_TRUE(s.ok);
  EXPECT_TRUE(services.requests.empty());
  EXPECT_TRUE(services.messages.empty());
  // The level shown to the operator is twice the stored number: 5 is level 10, and the highest
  // level, 5, is 2.5.
  EXPECT_EQ(s.job_settings.white_choke_amount_px_at_300dpi, 2.5f);
  // log_lines is returned for the window, apart from the logger; its lines start with "[WARN]",
  // without the padding space of the logger's "[WARN ]".
  EXPECT_EQ(s.log_lines, Lines{"[WARN] Job settings file '" + job_json() +
                               "': white_choke_amount_px_at_300dpi is 5: Choke level 10 in Job Settings, more "
                               "than the Choke level (0-5) takes; Choke level 5 is used."});
}

TEST_F(StartupSettings, UnrepairableRipSettingsAndExit) {
  write_file(settings_json(), "{ not json");
  // Loading and planning are done by hand first, because the expected texts quote the reasons
  // these two functions give. Neither changes the file, as the last check of the test shows.
  const ryn::RipSettingsLoadResult load = ryn::load_rip_settings_result();
  const ryn::RipSettingsRepairResult plan = ryn::repair_rip_settings_value(settings_json());
  ASSERT_FALSE(plan.repaired);
  ASSERT_NE(plan.message.back(), '.');  // the reason's place ends it; the message adds the stop
  LogCapture log;
  // The queue of answers is empty, so the dialog returns exit and startup gives up with ok false.
  // The log then has two errors, one for the blocked load and one for leaving.
  const ProductGuiStartupSettings s = resolve();
  EXPECT_FALSE(s.ok);
  ASSERT_EQ(services.requests.size(), 1u);
  const ProductGuiSettingsRecoveryRequest& r = services.requests[0];
  EXPECT_EQ(r.parent_window_id, 0u);
  EXPECT_EQ(r.title, "QELVO settings require attention");
  EXPECT_EQ(
      r.message,
      "QELVO cannot safely load the RIP settings file:\n\n" + settings_json() +
          "\n\nReason: " + load.message +
          "\n\nChoose how QELVO should recover these settings and continue startup. Automatic "
          "repair "
          "is unavailable: " +
          plan.message +
          ". You can instead back up the entire file and replace it with defaults. If the file "
          "cannot be changed, QELVO can still start this time with in-memory defaults." +
          kErrorId);
  // A way that is not offered has an empty label. Text that is not JSON leaves nothing to repair,
  // while reset and session defaults remain.
  EXPECT_EQ(r.repair_label, "");
  EXPECT_EQ(r.reset_label, "Back up and reset everything");
  EXPECT_EQ(r.session_defaults_label, "Start once with defaults");
  EXPECT_EQ(r.retry_label, "Retry");
  EXPECT_EQ(r.exit_label, "Exit QELVO");
  EXPECT_FALSE(r.repair_offered);
  EXPECT_TRUE(r.reset_offered);
  EXPECT_TRUE(r.session_defaults_offered);
  EXPECT_EQ(log.lines,
            (Lines{"[ERROR] QELVO GUI startup blocked by RIP settings at '" + settings_json() +
                       "': " + load.message,
                   "[ERROR] QELVO GUI startup cancelled while RIP settings remain unsafe at '" +
                       settings_json() + "'."}));
  EXPECT_EQ(qelvo_test::read_all(settings_json()), "{ not json");
}

TEST_F(StartupSettings, RepairKeepsTheOriginalAsBackup) {
  // This is well-formed JSON with a value that output_target does not accept, so there are single
  // entries to mend and a repair plan exists, unlike for broken JSON.
  const std::string original = "{\"output_target\": \"carrier pigeon\", \"display_units\": \"mm\"}";
  write_file(settings_json(), original);
  const ryn::RipSettingsLoadResult load = ryn::load_rip_settings_result();
  // Works out the plan without writing: the backup taken later still has the original text.
  const ryn::RipSettingsRepairResult plan = ryn::repair_rip_settings_value(settings_json());
  ASSERT_TRUE(plan.repaired) << plan.message;
  ASSERT_FALSE(plan.reset_entries.empty());
  services.answers = {Choice::repair_and_load};
  LogCapture log;
  const ProductGuiStartupSettings s = resolve();
  EXPECT_TRUE(s.ok);
  ASSERT_EQ(services.requests.size(), 1u);
  const ProductGuiSettingsRecoveryRequest& r = services.requests[0];
  std::string expected =
      "QELVO cannot safely load the RIP settings file:\n\n" + settings_json() +
      "\n\nReason: " + load.message +
      "\n\nChoose how QELVO should recover these settings and continue startup. Repair and start "
      "will preserve every valid recognized setting and save the original as a recovery backup. ";
  // The sentence about removed entries appears just when the plan has some, so the expectation
  // follows the plan. The one about reset entries is certain, as the assertion above requires at
  // least one.
  if (!plan.removed_entries.empty()) {
    expected +=
        "Unrecognized entries to remove: " + join_comma_separated(plan.removed_entries) + ". ";
  }
  expected += "Invalid entries to reset to defaults: " + join_comma_separated(plan.reset_entries) +
              ". You can instead back up the entire file and replace it with defaults. If the file "
              "cannot be changed, "
              "QELVO can still start this time with in-memory defaults." +
              kErrorId;
  EXPECT_EQ(r.message, expected);
  EXPECT_EQ(r.repair_label, "Repair invalid values and start");
  EXPECT_TRUE(r.repair_offered);
  const std::string backup = settings_json() + ".recovery-backup";
  // The backup must equal the original byte for byte; the repaired text takes over the original
  // name.
  EXPECT_EQ(qelvo_test::read_all(backup), original);
  EXPECT_EQ(s.rip_settings.output_target, "file");
  EXPECT_EQ(log.lines,
            (Lines{"[ERROR] QELVO GUI startup blocked by RIP settings at '" + settings_json() +
                       "': " + load.message,
                   "[INFO ] RIP settings repaired; original preserved at '" + backup +
                       "'. Removed unknown entries: " + join_comma_separated(plan.removed_entries) +
                       "; reset invalid entries: " + join_comma_separated(plan.reset_entries)}));
  ASSERT_EQ(services.messages.size(), 1u);
  EXPECT_EQ(services.messages[0].title, "QELVO settings repaired");
  EXPECT_EQ(services.messages[0].text,
            "The settings were repaired and validated.\n\nOriginal backup:\n" + backup);
  EXPECT_EQ(services.messages[0].kind, kProductGuiMessageInformation);
}

TEST_F(StartupSettings, ResetTakesTheNextFreeBackupName) {
  write_file(settings_json(), "[1, 2");
  // The plain name and the numbers 1 and 2 are taken, so the search must arrive at 3. Using a
  // taken name would destroy an earlier original.
  for (const char* taken : {".recovery-backup", ".recovery-backup.1", ".recovery-backup.2"}) {
    write_file(settings_json() + taken, taken);
  }
  // Retry loads the file again; it is still broken, so the question returns and takes the second
  // answer.
  services.answers = {Choice::retry, Choice::reset_to_defaults};
  LogCapture log;
  const ProductGuiStartupSettings s = resolve();
  EXPECT_TRUE(s.ok);
  EXPECT_EQ(services.requests.size(), 2u);  // Retry asks again
  const std::string backup = settings_json() + ".recovery-backup.3";
  EXPECT_EQ(qelvo_test::read_all(backup), "[1, 2");
  // Serves as a loader here: the status Loaded shows that the file written by the reset is valid.
  EXPECT_EQ(ryn::remove_obsolete_rip_settings(settings_json()).status,
            ryn::RipSettingsLoadStatus::Loaded);
  // Two blocked loads and one replacement make three lines, with the warning last.
  ASSERT_EQ(log.lines.size(), 3u);
  EXPECT_EQ(log.lines[2],
            "[WARN ] Unsafe RIP settings replaced with defaults; original preserved at '" + backup +
                "'.");
  ASSERT_EQ(services.messages.size(), 1u);
  EXPECT_EQ(services.messages[0].title, "QELVO defaults restored");
  EXPECT_EQ(services.messages[0].text,
            "Safe default settings were created and validated.\n\nOriginal backup:\n" + backup);
}

TEST_F(StartupSettings, SessionDefaultsForBothStoresTouchNeitherFile) {
  write_file(settings_json(), "{ broken");
  write_file(job_json(), "{ also broken");
  // One answer for each broken file. The RIP file is asked about first, then the job file, and the
  // checks by index below depend on this order.
  services.answers = {Choice::use_session_defaults, Choice::use_session_defaults};
  LogCapture log;
  const ProductGuiStartupSettings s = resolve();
  EXPECT_TRUE(s.ok);
  EXPECT_EQ(s.rip_settings.output_target, ryn::RipSettings{}.output_target);
  ASSERT_EQ(services.requests.size(), 2u);
  const ProductGuiSettingsRecoveryRequest& job = services.requests[1];
  EXPECT_EQ(job.title, "QELVO job settings require attention");
  // rfind with position 0 tests for a prefix. The reason that follows comes from the loader and is
  // left open; the fixed end of the message is compared separately.
  EXPECT_EQ(
      job.message.rfind(
          "QELVO cannot safely load the job settings file:\n\n" + job_json() + "\n\nReason: ", 0),
      0u);
  const std::string tail =
      "\n\nChoose how QELVO should recover and continue startup. QELVO can preserve the unsafe "
      "file and replace it "
      "with defaults, or start once with in-memory defaults without changing the file." +
      std::string(kErrorId);
  EXPECT_EQ(job.message.substr(job.message.size() - tail.size()), tail);
  // No repair is offered for the job file, so the operator can reset it or go on with defaults for
  // the session.
  EXPECT_EQ(job.repair_label, "");
  EXPECT_FALSE(job.repair_offered);
  EXPECT_TRUE(job.reset_offered);
  ASSERT_EQ(services.messages.size(), 2u);
  EXPECT_EQ(services.messages[0].title, "QELVO is using defaults for this session");
  EXPECT_EQ(services.messages[0].text,
            "The original settings file was left unchanged. QELVO will start normally with "
            "defaults for this session. "
            "Use Repair or Reset on the next start to make the recovery permanent.");
  EXPECT_EQ(services.messages[1].text,
            "The original job settings file was left unchanged. QELVO will start normally with "
            "defaults for this "
            "session.");
  EXPECT_EQ(services.messages[1].kind, kProductGuiMessageWarning);
  // An error and a warning for each file: indices 0 and 1 belong to the RIP settings, 2 and 3 to
  // the job settings.
  ASSERT_EQ(log.lines.size(), 4u);
  EXPECT_EQ(log.lines[1],
            "[WARN ] QELVO is starting once with in-memory RIP defaults; the unsafe settings file "
            "remains unchanged at '" +
                settings_json() + "'.");
  EXPECT_EQ(log.lines[2].rfind(
                "[ERROR] QELVO GUI startup blocked by job settings at '" + job_json() + "': ", 0),
            0u);
  EXPECT_EQ(log.lines[3],
            "[WARN ] QELVO is starting once with in-memory job settings defaults; the unsafe file "
            "remains unchanged at '" +
                job_json() + "'.");
  EXPECT_EQ(qelvo_test::read_all(settings_json()), "{ broken");
  EXPECT_EQ(qelvo_test::read_all(job_json()), "{ also broken");
  // There is no backup beside the two files, because a start with session defaults moves and
  // writes nothing.
  EXPECT_EQ(entries(), (std::vector<std::string>{"job_settings.json", "settings.json"}));
}

TEST_F(StartupSettings, LegacyIccResetMovesTheFileAsideAndWritesNothing) {
  write_file(icc_json(), "{ legacy");
  services.answers = {Choice::reset_to_defaults};
  LogCapture log;
  const ProductGuiStartupSettings s = resolve();
  EXPECT_TRUE(s.ok);
  ASSERT_EQ(services.requests.size(), 1u);
  EXPECT_EQ(services.requests[0].title, "QELVO legacy ICC settings require attention");
  const std::string backup = icc_json() + ".recovery-backup";
  // Unlike the reset of the RIP settings, this one leaves no new file under the old name: the
  // backup is the folder's one entry. The message accordingly says that defaults are ready, not
  // that they were created.
  EXPECT_EQ(entries(), std::vector<std::string>{"icc_settings.json.recovery-backup"});
  EXPECT_EQ(qelvo_test::read_all(backup), "{ legacy");
  ASSERT_EQ(log.lines.size(), 2u);
  EXPECT_EQ(log.lines[1],
            "[WARN ] Unsafe legacy ICC settings replaced with defaults; original preserved at '" +
                backup + "'.");
  ASSERT_EQ(services.messages.size(), 1u);
  EXPECT_EQ(services.messages[0].text, "Safe defaults are ready.\n\nOriginal backup:\n" + backup);
}

// The two damages of the report and a value of another type: no dialog; each value has its
// default, every other setting is kept, and the notice and the window's log say which and where.
TEST_F(StartupSettings, UnreadableValuesNeedNoDialogAndAreNamedInTheNotice) {
  // Three faults sit in otherwise sound text: the byte 0xFF, which does not occur in UTF-8, a
  // number too large for a double, and an array where a number belongs. ui_language and the limit
  // of 200 are good neighbours that must come through.
  const std::string original =
      "{\"ui_language\": \"de\",\n \"custom_output_folder_path\": \"/out/\xFF\",\n"
      " \"channels\": {\"C\": {\"gamma\": 1e999999, \"limit\": 200}},\n \"nesting_gap_in\": [0.5]}";
  write_file(settings_json(), original);
  LogCapture log;
  const ProductGuiStartupSettings s = resolve();
  ASSERT_TRUE(s.ok);
  EXPECT_TRUE(services.requests.empty());
  EXPECT_EQ(s.rip_settings.ui_language, "de");
  EXPECT_EQ(s.rip_settings.custom_output_folder_path, "");
  EXPECT_FLOAT_EQ(s.rip_settings.channels[0].gamma, ryn::RipSettings{}.channels[0].gamma);  // channel 0 is C
  EXPECT_FLOAT_EQ(s.rip_settings.channels[0].limit, 200.0f);
  EXPECT_FLOAT_EQ(s.rip_settings.nesting_gap_in, ryn::RipSettings{}.nesting_gap_in);
  // The copy's name goes on after "unreadable-" with a part the test does not know, so it is found
  // by its prefix. Three faults still give one copy.
  std::vector<std::string> copies;
  for (const std::string& name : entries()) {
    if (name.rfind("settings.json.unreadable-", 0) == 0) copies.push_back((config() / name).string());
  }
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(qelvo_test::read_all(copies[0]), original);

  const std::vector<std::string> values = {
      "custom_output_folder_path holds a byte that is not UTF-8 (0xFF) at line 2, column 37, byte offset 58",
      "channels.C.gamma holds a number out of range (1e999999) at line 3, column 30, byte offset 91",
      "nesting_gap_in holds an array at line 4, column 20, byte offset 136 (it must be a finite number)"};
  ASSERT_EQ(services.messages.size(), 1u);
  EXPECT_EQ(services.messages[0].title, "QELVO settings: values reset to defaults");
  EXPECT_EQ(services.messages[0].kind, kProductGuiMessageWarning);
  EXPECT_EQ(services.messages[0].text,
            "Some values in the RIP settings file could not be read:\n\n" + settings_json() + "\n\n- " +
                values[0] + "\n- " + values[1] + "\n- " + values[2] +
                "\n\nEach of them now has its default; every other setting was kept.\n\nThe file as it was is "
                "kept as:\n" +
                copies[0]);
  Lines window;
  // The window gets one line per value, in the order of the file, and then one that names the
  // copy.
  for (const std::string& value : values) {
    window.push_back("[WARN] Settings file '" + settings_json() + "': " + value +
                     "; it has its default now.");
  }
  window.push_back("[WARN] Settings file '" + settings_json() +
                   "': every other setting was kept; the file as it was is kept as '" + copies[0] + "'.");
  EXPECT_EQ(s.log_lines, window);

  // The file was rewritten whole: the next start is quiet.
  services.messages.clear();
  const ProductGuiStartupSettings next = resolve();
  EXPECT_TRUE(next.ok);
  EXPECT_TRUE(next.log_lines.empty());
  EXPECT_TRUE(services.messages.empty());
  // The rewritten file must load to the same settings, which shows that the defaults were stored
  // and the kept values were not lost.
  EXPECT_EQ(next.rip_settings, s.rip_settings);
}

TEST(SettingsRecoveryRequest, WithoutASettingsPathThereIsNoResetButton) {
  // The third argument switches the repair offer, the fourth is the settings path. Without a path
  // there is no file to back up, so reset is not offered, while the other ways remain.
  const ProductGuiSettingsRecoveryRequest r = make_settings_recovery_request("T", "M.", true, "");
  EXPECT_EQ(r.message, std::string("M.") + kErrorId);
  EXPECT_TRUE(r.repair_offered);
  EXPECT_FALSE(r.reset_offered);
  EXPECT_EQ(r.reset_label, "");
  EXPECT_TRUE(r.session_defaults_offered);
  EXPECT_EQ(r.session_defaults_label, "Start once with defaults");
  EXPECT_EQ(r.retry_label, "Retry");
  EXPECT_EQ(r.exit_label, "Exit QELVO");
  // The stores name a path even when the configuration folder cannot be used, so the reset
  // stays offered there.
  EXPECT_TRUE(make_settings_recovery_request("T", "M.", false, "/cfg/settings.json").reset_offered);
}

TEST(SettingsRecoveryBackup, FailedValidationPutsTheOriginalBack) {
  qelvo_test::TempDir dir;
  const std::string path = dir.file("settings.json");
  const std::string original = "{\"original\": true}\n";
  write_file(path, original);
  write_file(path + ".recovery-backup.1", "older");
  // The original is kept under a backup name, then the first callback writes the replacement and
  // the second validates it. If either returns false, the original is put back.
  SettingsRecoveryBackupResult r = preserve_settings_recovery_backup(
      path,
      [&](std::string&) {
        // Writes a different text, so a missing restore would show up when the file is compared
        // with the original.
        write_file(path, "{\"replacement\": 1}");
        return true;
      },
      [](std::string& error) {
        // The callback's own text comes first in the result, followed by the sentence about the
        // restored file.
        error = "The repaired RIP settings did not pass strict validation: bad value.";
        return false;
      });
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.backup_path, path + ".recovery-backup");  // the gap before .1 is filled first
  EXPECT_EQ(r.error,
            "The repaired RIP settings did not pass strict validation: bad value. The original "
            "settings file "
            "was restored.");
  EXPECT_EQ(qelvo_test::read_all(path), original);
  // After the restore the result still names the backup, but that file is gone and its name is
  // free for the next attempt.
  EXPECT_FALSE(fs::exists(r.backup_path));
  EXPECT_EQ(qelvo_test::read_all(path + ".recovery-backup.1"), "older");

  // The operator sees the text with the recovery error id.
  ScriptedServices services;
  // The id is added to a critical message; the warning after it stays as written.
  show_startup_settings_message(services, "QELVO could not repair settings", r.error,
                                kProductGuiMessageCritical);
  show_startup_settings_message(services, "Plain", "Warning text.", kProductGuiMessageWarning);
  ASSERT_EQ(services.messages.size(), 2u);
  EXPECT_EQ(services.messages[0].text, r.error + kErrorId);
  EXPECT_EQ(services.messages[1].text, "Warning text.");

  // A callback that fails without setting an error gets a general sentence that names the step:
  // writing here, validation in the next call.
  r = preserve_settings_recovery_backup(
      path, [](std::string&) { return false; }, [](std::string&) { return true; });
  EXPECT_EQ(r.error,
            "Writing replacement settings failed. The original settings file was restored.");
  // This writer reports success without writing anything; the failed validation alone leads to the
  // restore.
  r = preserve_settings_recovery_backup(
      path, [](std::string&) { return true; }, [](std::string&) { return false; });
  EXPECT_EQ(
      r.error,
      "Replacement settings failed strict validation. The original settings file was restored.");
  EXPECT_EQ(qelvo_test::read_all(path), original);
}

TEST(SettingsRecoveryBackup, RefusalsChangeNothing) {
  qelvo_test::TempDir dir;
  // Passed as both callbacks, so a refusal that comes too late is caught whichever one runs.
  // ADD_FAILURE is used because a fatal ASSERT macro returns without a value and would not compile
  // in a lambda that returns bool.
  auto never = [](std::string&) -> bool {
    ADD_FAILURE() << "must not run";
    return false;
  };
  EXPECT_EQ(preserve_settings_recovery_backup("", never, never).error,
            "The settings path is empty.");
  // The part after the colon is the system's own text for a missing file.
  EXPECT_EQ(preserve_settings_recovery_backup(dir.file("missing.json"), never, never).error,
            "The settings file cannot be inspected: No such file or directory");
  fs::create_directories(dir.path() / "folder.json");
  EXPECT_EQ(preserve_settings_recovery_backup(dir.file("folder.json"), never, never).error,
            "The settings path is not a regular file.");
  // A link that leads to a folder gets the same refusal as the folder.
  fs::create_symlink(dir.file("folder.json"), dir.file("link.json"));
  EXPECT_EQ(preserve_settings_recovery_backup(dir.file("link.json"), never, never).error,
            "The settings path is not a regular file.");
  // A dangling link in a candidate's place is an entry: it is skipped, never replaced.
  write_file(dir.file("s.json"), "x");
  // fs::exists follows links and would report this name as free. The search has to look at the
  // entry itself, so it goes on to .1 and the link stays in place.
  fs::create_symlink(dir.file("nowhere"), dir.file("s.json.recovery-backup"));
  const SettingsRecoveryBackupResult r = preserve_settings_recovery_backup(
      dir.file("s.json"), [](std::string&) { return true; }, [](std::string&) { return true; });
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.backup_path, dir.file("s.json.recovery-backup.1"));
  EXPECT_TRUE(fs::is_symlink(dir.file("s.json.recovery-backup")));
  // An empty list gives no separator, and a dot inside a name is kept as it is.
  EXPECT_EQ(join_comma_separated({}), "");
  EXPECT_EQ(join_comma_separated({"a", "b.c"}), "a, b.c");
}

}  // namespace
