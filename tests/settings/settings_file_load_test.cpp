/*
 * Exercises loading, cleaning, repairing and moving the settings file with real files in temporary
 * folders. A load without a given path first settles on one, copying a legacy file if there is no
 * current one, then reads within a size cap, parses and validates; unknown entries leave the file
 * only after a backup is written. Repair returns corrected values without writing them, and the
 * read-only load leaves the files alone too. Path lookup depends on process-wide environment
 * variables, so the tests about locations replace these for their own duration.
 */
#include "settings/settings_file_load.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "settings/settings_file.h"
#include "settings/settings_paths.h"
#include "settings_file_test_support.h"

namespace ryn {
namespace {

using json = nlohmann::json;
using namespace settings_test;

TEST(SettingsLoad, FileStatesMapToResults) {
  TempDir dir;
  const std::string path = dir.file("settings.json");
  // Despite its name the function performs the whole load. A file that is not there is an ordinary
  // outcome, with no message and the path that was tried.
  RipSettingsLoadResult missing = remove_obsolete_rip_settings(path);
  EXPECT_EQ(missing.status, RipSettingsLoadStatus::Missing);
  EXPECT_TRUE(missing.message.empty());
  EXPECT_EQ(missing.path, path);
  EXPECT_FALSE(std::filesystem::exists(path));  // nothing is created

  // Offsets count bytes from 0 and columns from 1. The truncated text has 19 bytes, so its error
  // lies at the end, offset 19 and column 20. In the huge case 22 bytes of JSON surround 1048576
  // letters, which makes 1048598.
  const struct {
    const char* name;
    std::string bytes;
    RipSettingsLoadStatus status;
    std::string message;
  } cases[] = {
      {"truncated", "{\"ui_language\": \"de", RipSettingsLoadStatus::Invalid,
       "Cannot parse JSON: " + path + " at line 1, column 20, byte offset 19"},
      {"malformed", "not json", RipSettingsLoadStatus::Invalid,
       "Cannot parse JSON: " + path + " at line 1, column 2, byte offset 1"},
      // Inside a string such a byte costs only its value (settings_unreadable_values_test.cpp).
      {"not UTF-8 outside a string", "{\"ui_language\": \xFF}", RipSettingsLoadStatus::Invalid,
       "Cannot parse JSON: " + path + " at line 1, column 17, byte offset 16"},
      {"empty", "", RipSettingsLoadStatus::Invalid,
       "Cannot parse JSON: " + path + " at line 1, column 1, byte offset 0"},
      {"huge", "{\"last_tiff_path\": \"" + std::string(1048576, 'x') + "\"}",
       RipSettingsLoadStatus::Oversized,
       "File exceeds size cap (1048598 bytes > 1048576 bytes): " + path},
      {"bad value", "{\"sheet_width_in\": 0}", RipSettingsLoadStatus::Invalid,
       "sheet_width_in must be finite and in range 0.01..500."},
      {"array root", "[]", RipSettingsLoadStatus::Invalid, "top-level JSON must be an object."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_bytes(path, c.bytes);
    const RipSettingsLoadResult result = remove_obsolete_rip_settings(path);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.message, c.message);
    // A failed load returns plain defaults and not a half-filled object. The variant without a
    // status throws instead.
    EXPECT_EQ(result.settings, RipSettings{});
    EXPECT_EQ(read_all(path), c.bytes);  // the operator's file is never touched
    EXPECT_THROW(load_rip_settings_from_path(path), std::runtime_error);
  }
}

TEST(SettingsLoad, ObsoleteEntriesAreDroppedAndRemovedFromTheFile) {
  TempDir dir;
  const std::string path = dir.file("settings.json");
  write_bytes(path, R"({"ui_language": "de", "old_key": 1, "image_processing": {"gone": true}})");
  LogLines log;
  const RipSettingsLoadResult result = remove_obsolete_rip_settings(path);
  EXPECT_EQ(result.status, RipSettingsLoadStatus::Loaded);
  EXPECT_EQ(result.settings.ui_language, "de");
  // Nested members are named by a dotted path and the list is sorted, so image_processing.gone
  // comes before old_key although it stands later in the file.
  EXPECT_TRUE(log.has("[INFO ] RipSettings: removed obsolete unrecognized settings from '" + path +
                      "': image_processing.gone, old_key"))
      << log.all();
  const json rewritten = json::parse(read_all(path));
  EXPECT_FALSE(rewritten.contains("old_key"));
  EXPECT_FALSE(rewritten["image_processing"].contains("gone"));
  EXPECT_EQ(rewritten["ui_language"], "de");
  // What the rewrite dropped is not lost: the previous file stays beside it.
  EXPECT_EQ(rip_settings_backup_path(path), path + ".bak");
  EXPECT_EQ(read_all(path + ".bak"),
            R"({"ui_language": "de", "old_key": 1, "image_processing": {"gone": true}})");
  EXPECT_TRUE(log.has("[INFO ] RipSettings: the previous settings file is kept as '" + path +
                      ".bak'"))
      << log.all();
}

TEST(SettingsLoad, NoRewriteWithoutABackup) {
  TempDir dir;
  const std::string path = dir.file("settings.json");
  const std::string bytes = R"({"ui_language": "de", "old_key": 1})";
  write_bytes(path, bytes);
  // A folder that is not empty stands where the backup should go, so a file can neither be written
  // there nor renamed onto it.
  std::filesystem::create_directories(path + ".bak/inside");  // the backup cannot be written
  LogLines log;
  const RipSettingsLoadResult result = remove_obsolete_rip_settings(path);
  EXPECT_EQ(result.status, RipSettingsLoadStatus::Loaded);
  EXPECT_EQ(result.settings.ui_language, "de");
  // Without a backup the rewrite is skipped, yet the settings are still returned as loaded.
  EXPECT_EQ(read_all(path), bytes);
  EXPECT_TRUE(log.has("[WARN ] RipSettings: cannot keep a backup of '" + path + "' as '" + path +
                      ".bak': "))
      << log.all();
  EXPECT_TRUE(
      log.has("[WARN ] RipSettings: loaded all recognized settings but could not remove "
              "obsolete entries from '" +
              path + "'. Startup will continue; entries: old_key"))
      << log.all();
}

TEST(SettingsLoad, ObsoleteEntriesStillLoadWhenTheRewriteFails) {
  // A compact file just under the cap whose indented rewrite would exceed it: the writer
  // refuses, the file stays as it was and the load still succeeds.
  TempDir dir;
  const std::string path = dir.file("settings.json");
  json document = {{"old_key", 1}, {"output_direct_options", json::object()}};
  std::size_t length = 4096;
  // Shrinks the values until the compact text stays 64 bytes below the cap. Each entry takes
  // length + 11 bytes and the frame 39, so the loop stops at length 4084 with 1048359 bytes, 217
  // below the cap of 1048576. A line break and a blank for each of the 256 entries add at least
  // 512 bytes, far more than dropping old_key gains.
  do {
    --length;
    for (int i = 0; i < 256; ++i) {
      document["output_direct_options"]["k" + std::to_string(1000 + i)] = std::string(length, 'v');
    }
  } while (document.dump().size() > kRipSettingsMaxBytes - 64);
  const std::string bytes = document.dump();
  write_bytes(path, bytes);
  LogLines log;
  const RipSettingsLoadResult result = remove_obsolete_rip_settings(path);
  EXPECT_EQ(result.status, RipSettingsLoadStatus::Loaded) << result.message;
  EXPECT_EQ(result.settings.output_direct_options.size(), 256u);
  EXPECT_TRUE(
      log.has("[WARN ] RipSettings: loaded all recognized settings but could not remove "
              "obsolete entries from '" +
              path + "'. Startup will continue; entries: old_key"))
      << log.all();
  EXPECT_EQ(read_all(path), bytes);
}

TEST(SettingsRepair, ResetsInvalidValuesAndListsRemovedMembers) {
  TempDir dir;
  const std::string path = dir.file("settings.json");
  write_bytes(path,
              R"({"nesting_gap_in": 500, "foo": 1, "ui_language": "de",
                  "filename_copies": {"markers": [1, 2]},
                  "custom_output_folder_enabled": true,
                  "channels": {"C": {"lut": [1, 2]}, "Bar": {}}})");
  const RipSettingsRepairResult result = repair_rip_settings_value(path);
  EXPECT_TRUE(result.repaired) << result.message;
  EXPECT_TRUE(result.message.empty());
  // Unknown members are listed as removed and known members with unusable values as reset, both
  // sorted by dotted path. A reset puts back the default, while the valid ui_language is kept.
  EXPECT_EQ(result.removed_entries, (std::vector<std::string>{"channels.Bar", "foo"}));
  EXPECT_EQ(result.reset_entries,
            (std::vector<std::string>{"channels.C.lut", "custom_output_folder_enabled",
                                      "filename_copies.markers", "nesting_gap_in"}));
  EXPECT_FLOAT_EQ(result.settings.nesting_gap_in, 0.5f);
  EXPECT_EQ(result.settings.ui_language, "de");
  EXPECT_EQ(result.settings.filename_copies.markers, RipSettings{}.filename_copies.markers);
  EXPECT_FALSE(result.settings.custom_output_folder_enabled);
  EXPECT_NE(read_all(path).find("500"), std::string::npos);  // the file is not written
}

TEST(SettingsRepair, StopsWithTheDesignedMessages) {
  TempDir dir;
  const std::string path = dir.file("settings.json");
  // repaired is false both when there is nothing to do and when the repair gives up; the message
  // tells which. In the options case the empty name makes a path that ends in a dot, and an empty
  // segment cannot be erased.
  const struct {
    const char* name;
    std::string bytes;
    bool repaired;
    std::string message;
  } cases[] = {
      {"valid", "{}", false, "The settings already pass recovery validation."},
      {"array root", "[1]", false,
       "The settings root is not an object, so individual values cannot be recovered."},
      {"not JSON", "{", false, "Cannot parse JSON: " + path + " at line 1, column 2, byte offset 1"},
      {"extension rule", R"({"output_file_extension_mode": "custom"})", true, ""},
      {"options map", R"({"output_direct_options": {"a": "x", "": "y"}})", false,
       "Automatic recovery could not reset 'output_direct_options.': output_direct_options. must "
       "be a bounded string setting."},
      {"unnamed error", R"({"rip_performance": {"autotune_inputs": {"workload": "huge"}}})", false,
       "Automatic recovery cannot isolate the invalid value: "
       "rip_performance.autotune_inputs.workload is invalid."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_bytes(path, c.bytes);
    const RipSettingsRepairResult result = repair_rip_settings_value(path);
    EXPECT_EQ(result.repaired, c.repaired);
    EXPECT_EQ(result.message, c.message);
    EXPECT_EQ(result.path, path);
  }
  const RipSettingsRepairResult missing = repair_rip_settings_value(dir.file("none.json"));
  EXPECT_EQ(missing.message, "The settings file cannot be parsed for safe repair.");

  // 256 independently invalid values: each pass resets one, so the last parse never comes.
  json options = json::object();
  // Option values must be strings, so each of these numbers is an error of its own.
  for (int i = 0; i < 256; ++i) options["k" + std::to_string(1000 + i)] = i;
  write_bytes(path, json({{"output_direct_options", options}}).dump());
  const RipSettingsRepairResult bounded = repair_rip_settings_value(path);
  EXPECT_FALSE(bounded.repaired);
  EXPECT_EQ(bounded.message, "Automatic recovery exceeded its bounded repair pass limit.");
}

TEST(SettingsRepair, EraseJsonPath) {
  json value = {{"a", {{"b", 1}, {"c", 2}}}, {"d", 3}};
  EXPECT_TRUE(erase_json_path(value, "a.b"));
  EXPECT_FALSE(value["a"].contains("b"));
  // The member is already gone. Erasing reports false when nothing was removed, which also covers
  // a path through a number, an empty segment, an empty path and a root that is not an object.
  EXPECT_FALSE(erase_json_path(value, "a.b"));
  EXPECT_FALSE(erase_json_path(value, "d.x"));
  EXPECT_FALSE(erase_json_path(value, "a..c"));
  EXPECT_FALSE(erase_json_path(value, ""));
  EXPECT_TRUE(erase_json_path(value, "d"));
  json array = json::array();
  EXPECT_FALSE(erase_json_path(array, "a"));
}

class SettingsLocation : public ::testing::Test {
 protected:
  // home_ must be declared before env_: members are built in this order, and env_ takes its value
  // from home_.path(). On destruction env_ goes first, while the folder still exists.
  TempDir home_;
  ScopedEnv env_{"QELVO_CONFIG_HOME", home_.path().string()};
  std::string current() const { return (home_.path() / "QELVO" / "settings.json").string(); }
  std::string legacy() const { return (home_.path() / "RYN_RIP" / "settings.json").string(); }
};

TEST_F(SettingsLocation, FreshMachineUsesDefaultsWithoutCreatingAFile) {
  // Preparing settles the path without creating the file, so the load that follows still finds it
  // missing.
  const RipSettingsPathResult prepared = prepare_rip_settings_path();
  EXPECT_TRUE(prepared.ok) << prepared.error;
  EXPECT_EQ(prepared.path, current());
  const RipSettingsLoadResult result = load_rip_settings_result();
  EXPECT_EQ(result.status, RipSettingsLoadStatus::Missing);
  EXPECT_EQ(result.path, current());
  EXPECT_EQ(load_rip_settings(), RipSettings{});
  EXPECT_FALSE(std::filesystem::exists(current()));
  EXPECT_EQ(rip_settings_path(), current());
}

TEST_F(SettingsLocation, LegacyFileIsCopiedByteForByteAndKept) {
  // The odd blanks, the tab and the CRLF ending would be lost if the file were parsed and written
  // again, so equal bytes point to a plain copy.
  const std::string bytes = "{\n\t\"ui_language\" : \"uk\" }\r\n";
  write_bytes(legacy(), bytes);
  const RipSettingsLoadResult result = load_rip_settings_result();
  EXPECT_EQ(result.status, RipSettingsLoadStatus::Loaded) << result.message;
  EXPECT_EQ(result.settings.ui_language, "uk");
  EXPECT_EQ(read_all(current()), bytes);
  EXPECT_EQ(read_all(legacy()), bytes);
}

TEST_F(SettingsLocation, ExistingCurrentFileWinsOverLegacy) {
  write_bytes(legacy(), R"({"ui_language": "uk"})");
  write_bytes(current(), R"({"ui_language": "de"})");
  EXPECT_EQ(load_rip_settings().ui_language, "de");
  EXPECT_EQ(read_all(current()), R"({"ui_language": "de"})");
  EXPECT_EQ(rip_settings_path(), current());
}

TEST_F(SettingsLocation, OversizedLegacyFileStopsPreparationButNotThePath) {
  // One byte over the cap of 1048576, so the file is refused as a source and nothing is copied.
  write_bytes(legacy(), std::string(1048577, ' '));
  const RipSettingsPathResult prepared = prepare_rip_settings_path();
  EXPECT_FALSE(prepared.ok);
  // rfind with position 0 can match only at the start, so this checks the prefix and leaves the
  // rest of the message open.
  EXPECT_EQ(prepared.error.rfind("Cannot migrate legacy settings from '" + legacy() +
                                     "': cannot read a bounded source: ",
                                 0),
            0u)
      << prepared.error;
  EXPECT_EQ(load_rip_settings_result().status, RipSettingsLoadStatus::IoError);
  LogLines log;
  // The path query still answers with the current location and turns the failed migration into a
  // warning, while the load above reports it as an error.
  EXPECT_EQ(rip_settings_path(), current());
  EXPECT_TRUE(log.has("[WARN ] RipSettings: could not migrate legacy settings from '"))
      << log.all();
  EXPECT_FALSE(std::filesystem::exists(current()));
}

TEST_F(SettingsLocation, MigrationNeverReplacesAnExistingTarget) {
  write_bytes(legacy(), "legacy");
  write_bytes(current(), "current");
  std::string error;
  // An existing target counts as done: success, no error text and nothing written. A missing
  // source is an error even though the target exists.
  EXPECT_TRUE(migrate_legacy_rip_settings(legacy(), current(), error));
  EXPECT_TRUE(error.empty());
  EXPECT_EQ(read_all(current()), "current");
  EXPECT_FALSE(migrate_legacy_rip_settings(home_.file("missing.json"), current(), error));
  EXPECT_EQ(error, "Cannot migrate legacy settings from '" + home_.file("missing.json") +
                       "': cannot read a bounded source");
}

TEST_F(SettingsLocation, FolderNamedLikeTheFileCountsAsExisting) {
  std::filesystem::create_directories(current());
  write_bytes(legacy(), "{}");
  // Even a folder at the target path stops the migration. The load then cannot read it and reports
  // IoError instead of treating the file as missing.
  EXPECT_TRUE(prepare_rip_settings_path().ok);
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(current()) / "settings.json"));
  EXPECT_EQ(load_rip_settings_result().status, RipSettingsLoadStatus::IoError);
}

// The read-only load reads what the ordinary load reads, and writes nothing: unknown members
// stay in the file, the legacy file is read where it is, no file is created.
TEST_F(SettingsLocation, ReadOnlyLoadLeavesEveryFileAsItIs) {
  const std::string bytes = R"({"ui_language": "de", "old_key": 1})";
  write_bytes(current(), bytes);
  LogLines log;
  EXPECT_EQ(load_rip_settings_read_only().ui_language, "de");
  EXPECT_EQ(read_all(current()), bytes);
  EXPECT_FALSE(std::filesystem::exists(current() + ".bak"));
  EXPECT_TRUE(log.has("[INFO ] RipSettings: ignored unrecognized settings in '" + current() +
                      "' (read-only load, the file is left as it is): old_key"))
      << log.all();

  std::filesystem::remove(current());
  write_bytes(legacy(), R"({"ui_language": "uk"})");
  const RipSettingsLoadResult result = load_rip_settings_read_only_result();
  EXPECT_EQ(result.status, RipSettingsLoadStatus::Loaded) << result.message;
  // The result must carry the legacy path here; the ordinary load would have copied the file and
  // worked from the current location.
  EXPECT_EQ(result.path, legacy());
  EXPECT_EQ(result.settings.ui_language, "uk");
  EXPECT_FALSE(std::filesystem::exists(current()));

  std::filesystem::remove(legacy());
  EXPECT_EQ(load_rip_settings_read_only_result().status, RipSettingsLoadStatus::Missing);
  // The variant that returns bare settings has no status to carry a failure, so a broken file has
  // to throw.
  write_bytes(current(), "{");
  EXPECT_THROW(load_rip_settings_read_only(), std::runtime_error);
}

TEST_F(SettingsLocation, SaveWritesTheCanonicalFile) {
  RipSettings s;
  s.ui_language = "pl";
  ASSERT_TRUE(save_rip_settings(s));
  EXPECT_EQ(load_rip_settings().ui_language, "pl");
}

TEST(SettingsLocationFallback, TemporaryFolderIsNeverUsedForLoadingOrSaving) {
  // The three variables are cleared together, since one left set could still supply a
  // configuration folder.
  const ScopedEnv no_qelvo("QELVO_CONFIG_HOME");
  const ScopedEnv no_xdg("XDG_CONFIG_HOME");
  const ScopedEnv no_home("HOME");
  const RipSettingsPathResult prepared = prepare_rip_settings_path();
  EXPECT_FALSE(prepared.ok);
  EXPECT_EQ(prepared.error.rfind("Cannot resolve the user configuration directory", 0), 0u)
      << prepared.error;
  const RipSettingsLoadResult loaded = load_rip_settings_result();
  EXPECT_EQ(loaded.status, RipSettingsLoadStatus::IoError);
  // The load passes the preparation error on unchanged and does not turn to the fallback path.
  EXPECT_EQ(loaded.message, prepared.error);

  LogLines log;
  EXPECT_FALSE(save_rip_settings(RipSettings{}));
  EXPECT_TRUE(log.has("[ERROR] RipSettings: refusing to save without a canonical user-config path"))
      << log.all();
  // Unlike load and save, the path query still gives an answer here: it returns the fallback and
  // logs why.
  const std::string fallback = rip_settings_path();
  EXPECT_FALSE(fallback.empty());
  EXPECT_TRUE(log.has("RipSettings: cannot resolve AppData (")) << log.all();
  EXPECT_TRUE(log.has("); using fallback settings path '" + fallback + "'.")) << log.all();
}

}  // namespace
}  // namespace ryn
