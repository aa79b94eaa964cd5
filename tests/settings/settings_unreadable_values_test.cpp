// A settings.json with one value that cannot be read (a byte that is not UTF-8, a number too large
// for a double, a value of another JSON type) loads: that value has its default, every other
// setting is kept, the value is named with its place, and the file as it was is kept beside it.

#include "settings/settings_unreadable_values.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "core/json_text.h"
#include "settings/settings_file.h"
#include "settings/settings_file_load.h"
#include "settings_file_test_support.h"

namespace ryn {
namespace {

using json = nlohmann::json;
using namespace settings_test;
namespace fs = std::filesystem;

// Every setting of the file is set away from its default, so a value lost beside the bad one
// shows. `slot` stands where each case puts its bad member (or nothing, for the oracle).
std::string settings_text(const std::string& slot) {
  return "{\n"
         "  \"ui_language\": \"de\",\n"
         "  \"nesting_gap_in\": 0.25,\n"
         "  \"custom_output_folder_enabled\": false,\n"
         "  \"custom_output_folder_path\": \"/srv/out\",\n"
         "  \"output_tcp_host\": \"192.168.0.7\",\n"
         "  \"output_tcp_port\": 9101,\n"
         "  \"image_processing\": {\"halftone_cell_px\": 6},\n"
         "  \"channels\": {\"C\": {\"limit\": 90, \"gamma\": 1.5, \"lut\": null}},\n" +
         slot + "  \"last_seen_release_notes_key\": \"0.1.7\"\n}\n";
}

// The copies kept beside `path`, as paths.
std::vector<std::string> unreadable_copies(const std::string& path) {
  std::vector<std::string> copies;
  for (const fs::path& copy : qelvo_test::kept_unreadable_copies(path)) copies.push_back(copy.string());
  return copies;
}

// The C channel again (the parser takes the last of a member given twice), its lookup table with
// element 17 too large for a double: the whole table takes its default.
std::string lut_member() {
  std::string lut;
  for (int i = 0; i < 256; ++i) lut += i == 17 ? "1e400, " : "7, ";
  lut.resize(lut.size() - 2);
  return "  \"channels\": {\"C\": {\"limit\": 90, \"gamma\": 1.5, \"lut\": [" + lut + "]}},\n";
}

// The place of the first occurrence of `token` in `text`, as the texts name it.
std::string place_of(const std::string& text, const std::string& token) {
  return json_text_place_text(json_text_place(text, text.find(token)));
}

TEST(SettingsUnreadableValues, OneBadValueTakesItsDefaultAndKeepsEverythingElse) {
  const struct {
    const char* name;
    std::string member;  // the bad member as the file holds it (with its line's end)
    std::string setting;
    std::string token;  // where its place is
    std::string fault;  // the fault's text before " at <place>"
    std::string after;  // what follows the place
  } cases[] = {
      {"byte not UTF-8 in a path", "  \"output_tcp_printexp_folder\": \"/srv/dr\xFFop\",\n",
       "output_tcp_printexp_folder", "\xFF", "holds a byte that is not UTF-8 (0xFF)", ""},
      {"two bytes not UTF-8", "  \"output_direct_host\": \"h\xC3\x28\xFE\",\n", "output_direct_host", "\xC3",
       "holds 2 bytes that are not UTF-8 (0xC3 0xFE), the first", ""},
      {"number too large for a double", "  \"sheet_width_in\": 1e999999,\n", "sheet_width_in", "1e999999",
       "holds a number out of range (1e999999)", ""},
      {"too large inside a section", "  \"rip_performance\": {\"sheet_threads\": -1e400},\n",
       "rip_performance.sheet_threads", "-1e400", "holds a number out of range (-1e400)", ""},
      {"too large inside a lookup table", lut_member(), "channels.C.lut", "1e400",
       "holds a number out of range (1e400)", ""},
      {"string where a number belongs", "  \"max_length_in\": \"long\",\n", "max_length_in", "\"long\"",
       "holds a string", " (it must be a finite number)"},
      {"real where a port belongs", "  \"output_direct_port\": 9100.5,\n", "output_direct_port", "9100.5",
       "holds the number 9100.5", " (it must be a non-negative integer)"},
      {"array where a section belongs", "  \"sheet_annotations\": [1, 2],\n", "sheet_annotations", "[1, 2]",
       "holds an array", " (it must be an object)"},
      {"boolean as a string", "  \"output_tcp_auto_send\": \"yes\",\n", "output_tcp_auto_send", "\"yes\"",
       "holds a string", " (it must be a boolean)"},
  };
  TempDir dir;
  const std::string oracle_path = dir.file("oracle/settings.json");
  write_bytes(oracle_path, settings_text(""));
  const RipSettingsLoadResult oracle = remove_obsolete_rip_settings(oracle_path);
  ASSERT_EQ(oracle.status, RipSettingsLoadStatus::Loaded) << oracle.message;
  ASSERT_EQ(oracle.settings.ui_language, "de");
  ASSERT_EQ(oracle.settings.output_tcp_port, 9101u);
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file("case" + std::to_string(++n) + "/settings.json");
    const std::string bytes = settings_text(c.member);
    write_bytes(path, bytes);
    LogLines log;
    const RipSettingsLoadResult result = remove_obsolete_rip_settings(path);
    ASSERT_EQ(result.status, RipSettingsLoadStatus::Loaded) << result.message;
    // Every other setting as the file holds it; the bad one at its default (absent in the oracle).
    EXPECT_EQ(result.settings, oracle.settings);
    const std::string named = c.setting + " " + c.fault + " at " + place_of(bytes, c.token) + c.after;
    EXPECT_EQ(result.unreadable_values, std::vector<std::string>{named});
    EXPECT_TRUE(log.has("[WARN ] RipSettings: '" + path + "': " + named)) << log.all();
    // The file as it was is kept byte for byte; the file itself now reads whole.
    ASSERT_EQ(unreadable_copies(path), std::vector<std::string>{result.unreadable_copy});
    EXPECT_EQ(read_all(result.unreadable_copy), bytes);
    const RipSettingsLoadResult again = remove_obsolete_rip_settings(path);
    EXPECT_EQ(again.status, RipSettingsLoadStatus::Loaded);
    EXPECT_TRUE(again.unreadable_values.empty());
    EXPECT_EQ(again.settings, oracle.settings);
    EXPECT_EQ(unreadable_copies(path).size(), 1u);
  }
}

TEST(SettingsUnreadableValues, EveryBadValueIsNamedAndTheRestOfTheFileStays) {
  TempDir dir;
  const std::string path = dir.file("settings.json");
  const std::string bytes =
      "{\"custom_output_folder_path\": \"/out/\xFF\", \"ui_language\": \"de\",\n"
      " \"channels\": {\"C\": {\"gamma\": 1e999999}, \"M\": {\"gamma\": \"x\"}}}";
  write_bytes(path, bytes);
  const RipSettingsLoadResult result = remove_obsolete_rip_settings(path);
  ASSERT_EQ(result.status, RipSettingsLoadStatus::Loaded) << result.message;
  EXPECT_EQ(result.unreadable_values,
            (std::vector<std::string>{
                "custom_output_folder_path holds a byte that is not UTF-8 (0xFF) at line 1, column 37, byte "
                "offset 36",
                "channels.C.gamma holds a number out of range (1e999999) at line 2, column 30, byte offset 90",
                "channels.M.gamma holds a string at line 2, column 56, byte offset 116 (it must be a finite "
                "number)"}));
  EXPECT_EQ(result.settings.ui_language, "de");
  EXPECT_EQ(result.settings.custom_output_folder_path, "");
  const std::vector<std::string> copies = unreadable_copies(path);
  ASSERT_EQ(copies, std::vector<std::string>{result.unreadable_copy});
  EXPECT_EQ(read_all(copies[0]), bytes);
  const json rewritten = json::parse(read_all(path));
  EXPECT_EQ(rewritten["ui_language"], "de");
  EXPECT_EQ(rewritten["custom_output_folder_path"], "");
  EXPECT_FLOAT_EQ(rewritten["channels"]["C"]["gamma"].get<float>(), RipSettings{}.channels[0].gamma);
  // load_rip_settings, which the runtime service and the dialogs use, takes the file as start-up did.
  write_bytes(path, bytes);
  EXPECT_EQ(load_rip_settings_from_path(path).ui_language, "de");
  EXPECT_EQ(unreadable_copies(path).size(), 1u);  // the same bytes are kept once
}

// The report's own case: the custom folder switched on and its path unreadable. The path takes
// its default, and so does the switch that needs it; nothing else changes.
TEST(SettingsUnreadableValues, ASwitchThatNeedsTheUnreadableValueTakesItsDefaultToo) {
  TempDir dir;
  const std::string path = dir.file("settings.json");
  const std::string bytes =
      "{\"custom_output_folder_enabled\": true, \"custom_output_folder_path\": \"/srv/\xFF\", "
      "\"output_target\": \"hoson_direct\", \"output_direct_host\": 7, \"output_direct_port\": 9100, "
      "\"ui_language\": \"de\"}";
  write_bytes(path, bytes);
  const RipSettingsLoadResult result = remove_obsolete_rip_settings(path);
  ASSERT_EQ(result.status, RipSettingsLoadStatus::Loaded) << result.message;
  EXPECT_FALSE(result.settings.custom_output_folder_enabled);
  EXPECT_EQ(result.settings.custom_output_folder_path, "");
  EXPECT_EQ(result.settings.output_direct_host, "");
  EXPECT_EQ(result.settings.output_direct_port, 0);  // host and port go together
  EXPECT_EQ(result.settings.output_target, "hoson_direct");
  EXPECT_EQ(result.settings.ui_language, "de");
  ASSERT_EQ(result.unreadable_values.size(), 4u);
  EXPECT_EQ(result.unreadable_values[2],
            "output_direct_port goes with output_direct_host, which could not be read");
  EXPECT_EQ(result.unreadable_values[3],
            "custom_output_folder_enabled goes with custom_output_folder_path, which could not be read");
  EXPECT_EQ(read_all(result.unreadable_copy), bytes);
}

TEST(SettingsUnreadableValues, ReadOnlyLoadNamesTheValuesAndLeavesTheFile) {
  TempDir dir;
  const std::string path = dir.file("settings.json");
  const std::string bytes = "{\"ui_language\": \"de\", \"nesting_gap_in\": 1e999999}";
  write_bytes(path, bytes);
  ScopedEnv config("QELVO_CONFIG_HOME", dir.file("cfg"));
  write_bytes(dir.file("cfg/QELVO/settings.json"), bytes);
  LogLines log;
  const RipSettingsLoadResult result = load_rip_settings_read_only_result();
  EXPECT_EQ(result.status, RipSettingsLoadStatus::Loaded) << result.message;
  EXPECT_EQ(result.settings.ui_language, "de");
  EXPECT_FLOAT_EQ(result.settings.nesting_gap_in, RipSettings{}.nesting_gap_in);
  EXPECT_EQ(result.unreadable_values.size(), 1u);
  EXPECT_TRUE(result.unreadable_copy.empty());
  EXPECT_EQ(read_all(result.path), bytes);
  EXPECT_TRUE(unreadable_copies(result.path).empty());
  EXPECT_TRUE(log.has("is left as it is (read-only load)")) << log.all();
}

TEST(SettingsUnreadableValues, WhatWasReadButIsWrongStillNeedsTheRepair) {
  TempDir dir;
  const std::string path = dir.file("settings.json");
  // A width out of range is a value that was read: the file stays refused and untouched, and the
  // repair resets the damaged value beside it.
  const std::string bytes = "{\"sheet_width_in\": 0, \"ui_language\": \"\xFF\", \"nesting_gap_in\": 0.75}";
  write_bytes(path, bytes);
  const RipSettingsLoadResult load = remove_obsolete_rip_settings(path);
  EXPECT_EQ(load.status, RipSettingsLoadStatus::Invalid);
  EXPECT_EQ(load.message, "sheet_width_in must be finite and in range 0.01..500.");
  EXPECT_EQ(read_all(path), bytes);
  EXPECT_TRUE(unreadable_copies(path).empty());
  const RipSettingsRepairResult plan = repair_rip_settings_value(path);
  ASSERT_TRUE(plan.repaired) << plan.message;
  EXPECT_EQ(plan.reset_entries, (std::vector<std::string>{"sheet_width_in", "ui_language"}));
  EXPECT_FLOAT_EQ(plan.settings.nesting_gap_in, 0.75f);
}

TEST(SettingsUnreadableValues, OnlyTypeMessagesMakeAValueUnreadable) {
  for (const char* message : {"gamma must be a finite number.", "a.b must be an object.", "k must be a boolean.",
                              "p must be a non-negative integer.", "m must be a string or array."}) {
    EXPECT_TRUE(is_setting_type_message(message)) << message;
  }
  for (const char* message : {"sheet_width_in must be finite and in range 0.01..500.", "print_mode_id is not recognized.",
                              "output_tcp_port exceeds maximum 65535.", "top-level JSON must be an object.",
                              "custom_output_folder_path must not be empty when enabled."}) {
    EXPECT_FALSE(is_setting_type_message(message)) << message;
  }
  // The root's own refusal names no member: nothing is taken out.
  json root = json::array();
  std::vector<UnreadableSettingValue> unreadable;
  EXPECT_FALSE(drop_mistyped_setting(root, "[]", "top-level JSON must be an object.", unreadable));
  EXPECT_TRUE(unreadable.empty());
}

}  // namespace
}  // namespace ryn
