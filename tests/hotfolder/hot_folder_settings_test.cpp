// hotfolder_settings.json and the journal hotfolder_state.json: golden files, the tolerant
// reads and the journal's lookup and update rules.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <utility>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json_file_io.h"
#include "hotfolder/hot_folder_settings.h"
#include "hotfolder/hot_folder_state.h"
#include "settings/job_settings_log_capture.h"
#include "support/file_bytes.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace {

using ryn::HotFolderImportMode;
using ryn::HotFolderIncomingFileMode;
using ryn::HotFolderSettings;
using ryn::HotFolderState;
using ryn::LogCapture;
using ryn::LogLevel;

// A failed ASSERT_TRUE leaves only this helper and not the calling test, so the test would run on
// without its file. The failure message carries the writer's own error text.
void write_text(const std::string& path, const std::string& text) {
  std::string error;
  ASSERT_TRUE(ryn::write_file_atomically(path, text, &error)) << error;
}

// The reader's own text for a file, as the stores quote it.
std::string reader_text(const std::string& path, std::uint64_t cap) {
  // The parsed value is thrown away, since only the message matters. Taking the text from the real
  // reader keeps the tests free of hard-coded parser wording.
  nlohmann::json value;
  return ryn::read_json_file(path, cap, value).message;
}

TEST(HotFolderSettingsStore, MissingFileGivesTheDefaultsSilently) {
  qelvo_test::TempDir dir("hot_settings");
  // The default path is built from this variable, so it has to be set before the store is first
  // called. It also keeps the test away from the settings of whoever runs it.
  qelvo_test::ScopedEnv home("QELVO_CONFIG_HOME", dir.path().string());
  LogCapture log;
  EXPECT_EQ(ryn::load_hotfolder_settings(), HotFolderSettings{});
  EXPECT_EQ(ryn::hotfolder_settings_path(), (dir.path() / "QELVO" / "hotfolder_settings.json").string());
  // The streamed front() is evaluated only when the expectation fails, and then there is at least
  // one line to show.
  EXPECT_TRUE(log.lines().empty()) << log.lines().front();
}

TEST(HotFolderSettingsStore, SavesFifteenKeysInByteOrderIntoAMissingFolder) {
  qelvo_test::TempDir dir("hot_settings");
  // Neither "new" nor "config" exists yet, so the save has to create both levels before it can
  // write.
  const std::string path = (dir.path() / "new" / "config" / "hotfolder_settings.json").string();
  HotFolderSettings settings;
  settings.folder_path = "/data/Горячая папка";
  ASSERT_TRUE(ryn::save_hotfolder_settings(path, settings));
  // The whole text is compared, so key order, the two-space indent and the absence of a newline
  // after the last brace are all part of the format. Apart from folder_path, the values are the
  // defaults, and changing a default means changing this text too.
  EXPECT_EQ(qelvo_test::read_all(path),
            "{\n"
            "  \"archive_auto_rip\": false,\n"
            "  \"archive_import_mode\": \"import_to_new_nest\",\n"
            "  \"enabled\": false,\n"
            "  \"folder_import_mode\": \"import_to_new_nest\",\n"
            "  \"folder_path\": \"/data/Горячая папка\",\n"
            "  \"incoming_file_mode\": \"add_to_rip\",\n"
            "  \"max_files_per_scan\": 256,\n"
            "  \"max_pending_auto_rip_intents\": 1024,\n"
            "  \"max_ready_per_scan\": 64,\n"
            "  \"pdf_auto_nest_pages\": true,\n"
            "  \"ready_checks_enabled\": true,\n"
            "  \"scan_interval_seconds\": 2,\n"
            "  \"settle_seconds\": 3,\n"
            "  \"stale_intent_ttl_seconds\": 86400,\n"
            "  \"success_source_handling\": \"keep_and_mark_processed\"\n"
            "}");
  EXPECT_EQ(ryn::load_hotfolder_settings(path), settings);
}

TEST(HotFolderSettingsStore, ReadsTolerantly) {
  struct Case {
    std::string json;
    HotFolderSettings expected;
    std::string warning;  // the one WARN line, or empty for none
  };
  // Each expected value starts from the defaults, so a case names only the fields its JSON should
  // change.
  auto with = [](auto change) {
    HotFolderSettings s;
    change(s);
    return s;
  };
  // An expected value of {} means the defaults. A value of the wrong JSON type is passed over
  // without a log line: the string "5" is not converted and the interval stays at 2, and the
  // number 1 does not switch enabled on. Only an unknown token for one of the named modes earns a
  // warning.
  const std::vector<Case> cases = {
      {R"({"scan_interval_seconds":0,"settle_seconds":-4,"max_files_per_scan":-1,)"
       R"("stale_intent_ttl_seconds":0})",
       with([](HotFolderSettings& s) {
         // Out-of-range numbers move to the nearest allowed value and do not fall back to the
         // default: the interval goes from 0 to 1, the settle time from -4 to 0 and the file limit
         // from -1 to 1. The lower bound differs by field, so a lifetime of 0 is kept as it is.
         s.scan_interval_seconds = 1;
         s.settle_seconds = 0;
         s.max_files_per_scan = 1;
         s.stale_intent_ttl_seconds = 0;
       }),
       ""},
      {R"({"scan_interval_seconds":2.5})", {}, ""},
      {R"({"scan_interval_seconds":"5"})", {}, ""},
      // Only the low 32 bits count: 2^32 + 7 reads as 7.
      {R"({"max_ready_per_scan":4294967303})",
       with([](HotFolderSettings& s) { s.max_ready_per_scan = 7; }), ""},
      {R"({"enabled":1})", {}, ""},
      {R"({"enabled":true,"folder_path":" /hot ","extra":1})",
       with([](HotFolderSettings& s) {
         s.enabled = true;
         // The path is kept exactly as written, outer spaces included, and the unknown key "extra"
         // is ignored without a warning.
         s.folder_path = " /hot ";
       }),
       ""},
      {R"({"incoming_file_mode":"auto_rip","folder_import_mode":"import_to_list"})",
       with([](HotFolderSettings& s) {
         // Tokens must match exactly. The later cases show that "Auto_Rip" and even an empty
         // string count as unknown, and each falls back to that field's default.
         s.incoming_file_mode = HotFolderIncomingFileMode::auto_rip;
         s.folder_import_mode = HotFolderImportMode::import_to_list;
       }),
       ""},
      {R"({"incoming_file_mode":"Auto_Rip"})", {},
       "HotFolderSettings: unknown incoming_file_mode token 'Auto_Rip'; using add_to_rip."},
      {R"({"folder_import_mode":""})", {},
       "HotFolderSettings: unknown folder_import_mode token ''; using import_to_new_nest."},
      {R"({"success_source_handling":"delete"})", {},
       "HotFolderSettings: unknown success_source_handling token 'delete'; using "
       "keep_and_mark_processed."},
      // A root that is not an object is a file the store cannot read at all
      // (hot_folder_store_files_test.cpp): the defaults, with an ERROR line.
  };
  qelvo_test::TempDir dir("hot_settings");
  const std::string path = dir.file("hotfolder_settings.json");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    write_text(path, c.json);
    // Created after the file is written and anew for each case, so the counts below cover this one
    // load.
    LogCapture log;
    EXPECT_EQ(ryn::load_hotfolder_settings(path), c.expected);
    if (c.warning.empty()) {
      EXPECT_TRUE(log.lines().empty());
    } else {
      // The exact count comes first: it stops the test when nothing was logged, before front()
      // could be called on an empty list.
      ASSERT_EQ(log.lines().size(), 1u);
      EXPECT_TRUE(log.contains(c.warning)) << log.lines().front();
      EXPECT_EQ(log.count(LogLevel::WARN), 1u);
    }
  }
}

TEST(HotFolderSettingsStore, UnreadableFilesGiveTheDefaultsWithOneErrorLine) {
  qelvo_test::TempDir dir("hot_settings");
  const std::string path = dir.file("hotfolder_settings.json");
  // Apart from its length this is valid JSON, and it switches enabled on. If the size limit were
  // not applied, the load would return something other than the defaults and the test would
  // notice.
  std::string big = R"({"enabled":true,"pad":")";
  big.append(2 * 1024 * 1024, 'x');
  big += "\"}";
  // The short text fails in the parser and the long one on its size, and both must end in the same
  // way. The explicit std::string gives the braced list a single element type.
  for (const std::string& text : {std::string("{"), big}) {
    write_text(path, text);
    // This has to run before the load, because the load moves the file away and the reader would
    // then have nothing to describe.
    const std::string reason = reader_text(path, ryn::kHotFolderSettingsReadCap);
    ASSERT_FALSE(reason.empty());
    LogCapture log;
    EXPECT_EQ(ryn::load_hotfolder_settings(path), HotFolderSettings{});
    // The error, and a warning naming where the file was set aside for the next save.
    ASSERT_EQ(log.lines().size(), 2u);
    EXPECT_EQ(log.count(LogLevel::ERROR), 1u);
    EXPECT_EQ(log.count(LogLevel::WARN), 1u);
    // Both rounds use the same folder, so the copy from the first round may still be there in the
    // second. The last element is taken as this round's copy, and comparing its content with the
    // text confirms that.
    const std::vector<std::filesystem::path> copies = qelvo_test::kept_unreadable_copies(path);
    ASSERT_FALSE(copies.empty());
    EXPECT_EQ(qelvo_test::read_all(copies.back()), text);
    EXPECT_TRUE(log.contains("HotFolderSettings: falling back to defaults for '" + path + "': " +
                             reason))
        << log.lines().front();
    // Moved whole, so that no later read meets it again.
    EXPECT_FALSE(std::filesystem::exists(path));
  }
}

TEST(HotFolderSettingsStore, SavingDropsUnknownKeysAndRaisesBoundsInTheFileOnly) {
  qelvo_test::TempDir dir("hot_settings");
  const std::string path = dir.file("hotfolder_settings.json");
  write_text(path, R"({"enabled":true,"legacy_option":"x"})");
  HotFolderSettings settings = ryn::load_hotfolder_settings(path);
  // Both values lie below their lower bound of 1. The save raises them in what it writes but
  // leaves the caller's struct alone, so memory and file differ until the next load.
  settings.max_ready_per_scan = 0;
  settings.scan_interval_seconds = -3;
  ASSERT_TRUE(ryn::save_hotfolder_settings(path, settings));
  EXPECT_EQ(settings.max_ready_per_scan, 0);
  const nlohmann::json written = nlohmann::json::parse(qelvo_test::read_all(path));
  // The input held two keys, yet the result has the full set: the save writes the file from the
  // struct and does not merge into the old content.
  EXPECT_EQ(written.size(), 15u);
  EXPECT_FALSE(written.contains("legacy_option"));
  EXPECT_EQ(written["max_ready_per_scan"], 1);
  EXPECT_EQ(written["scan_interval_seconds"], 1);
  EXPECT_EQ(written["enabled"], true);
}

TEST(HotFolderSettingsStore, EverySettingAwayFromItsDefaultComesBackAlone) {
  // One change each: saved and read back, only that setting differs from the defaults.
  using S = HotFolderSettings;
  // The string is the JSON key that the change beside it should affect. The numbers stay within
  // their bounds, as a clamped value would not survive the round trip. A new setting needs a row
  // here, or its saving and loading go unchecked by this test.
  const std::vector<std::pair<const char*, std::function<void(S&)>>> changes = {
      {"enabled", [](S& s) { s.enabled = true; }},
      {"folder_path", [](S& s) { s.folder_path = "/hot"; }},
      {"incoming_file_mode",
       [](S& s) { s.incoming_file_mode = ryn::HotFolderIncomingFileMode::auto_rip; }},
      {"archive_import_mode",
       [](S& s) { s.archive_import_mode = ryn::HotFolderImportMode::import_to_list; }},
      {"folder_import_mode",
       [](S& s) { s.folder_import_mode = ryn::HotFolderImportMode::import_to_list; }},
      {"pdf_auto_nest_pages", [](S& s) { s.pdf_auto_nest_pages = false; }},
      {"archive_auto_rip", [](S& s) { s.archive_auto_rip = true; }},
      {"success_source_handling",
       [](S& s) {
         s.success_source_handling = ryn::HotFolderSuccessSourceHandling::delete_source;
       }},
      {"scan_interval_seconds", [](S& s) { s.scan_interval_seconds = 7; }},
      {"settle_seconds", [](S& s) { s.settle_seconds = 0; }},
      {"ready_checks_enabled", [](S& s) { s.ready_checks_enabled = false; }},
      {"max_files_per_scan", [](S& s) { s.max_files_per_scan = 9; }},
      {"max_ready_per_scan", [](S& s) { s.max_ready_per_scan = 8; }},
      {"max_pending_auto_rip_intents", [](S& s) { s.max_pending_auto_rip_intents = 5; }},
      {"stale_intent_ttl_seconds", [](S& s) { s.stale_intent_ttl_seconds = 0; }},
  };
  qelvo_test::TempDir dir("hot_settings");
  const std::string path = dir.file("hotfolder_settings.json");
  // The defaults' file is the baseline for every row, so it is read into memory before the loop
  // overwrites it.
  ASSERT_TRUE(ryn::save_hotfolder_settings(path, S{}));
  const nlohmann::json defaults = nlohmann::json::parse(qelvo_test::read_all(path));
  for (const auto& [key, change] : changes) {
    SCOPED_TRACE(key);
    S settings;
    change(settings);
    // Guards the table itself: if a default were changed to the value a row sets, that row would
    // prove nothing.
    ASSERT_NE(settings, S{});
    ASSERT_TRUE(ryn::save_hotfolder_settings(path, settings));
    EXPECT_EQ(ryn::load_hotfolder_settings(path), settings);
    // The file differs from the defaults' file in that key alone.
    const nlohmann::json written = nlohmann::json::parse(qelvo_test::read_all(path));
    ASSERT_EQ(written.size(), defaults.size());
    for (const auto& [name, value] : defaults.items()) {
      // The two comparisons must agree for every key: the value differs exactly when the name is
      // the changed one. This catches a setting written under another's key as well as one that is
      // not written. The name is a std::string, so == compares text and not pointers.
      EXPECT_EQ(written[name] != value, name == key) << name;
    }
  }
}

TEST(HotFolderSettingsStore, SaveFailureIsReported) {
  qelvo_test::TempDir dir("hot_settings");
  // The parent "folder" is a file: nothing can be written below it.
  write_text(dir.file("blocker"), "x");
  const std::string path = dir.file("blocker") + "/hotfolder_settings.json";
  LogCapture log;
  EXPECT_FALSE(ryn::save_hotfolder_settings(path, HotFolderSettings{}));
  ASSERT_EQ(log.count(LogLevel::ERROR), 1u);
  const std::string prefix = "HotFolderSettings: save failed for '" + path + "': ";
  bool found = false;
  // Only the prefix is searched for, because the reason after it comes from the failed write and
  // can vary by system.
  for (const std::string& line : log.lines()) found = found || line.find(prefix) != std::string::npos;
  EXPECT_TRUE(found);
}

TEST(HotFolderSettingsStore, SiblingPaths) {
  // The function works on the text of the path: it replaces the file name it is given with the
  // sibling's name. When that name does not occur, as in the last case, a dot and the sibling's
  // name are appended, so the result still differs from the input path.
  EXPECT_EQ(ryn::derive_sibling_store_path("/cfg/QELVO/settings.json", "settings.json",
                                           "hotfolder_settings.json"),
            "/cfg/QELVO/hotfolder_settings.json");
  // Only the first occurrence is replaced.
  EXPECT_EQ(ryn::derive_sibling_store_path("/a/settings.json/settings.json", "settings.json",
                                           "hotfolder_state.json"),
            "/a/hotfolder_state.json/settings.json");
  EXPECT_EQ(ryn::derive_sibling_store_path("/cfg/qelvo_settings.cfg", "settings.json",
                                           "hotfolder_state.json"),
            "/cfg/qelvo_settings.cfg.hotfolder_state.json");
}

// -- The processed-sources journal --

TEST(HotFolderJournal, GoldenFileAndRoundTrip) {
  qelvo_test::TempDir dir("hot_journal");
  const std::string path = dir.file("sub/hotfolder_state.json");
  HotFolderState state;
  // The fields are path, size, last write time and signature. The second entry covers the edges:
  // size 0, a negative time and an empty signature, which is left out of the file and reads back
  // as empty.
  state.processed_sources = {{"/hot/Заказ 1.png", 1234, 1709647629, "00ff00ff00ff00ff"},
                             {"/hot/b|c.tif", 0, -1, ""}};
  ASSERT_TRUE(ryn::save_hotfolder_state(path, state));
  EXPECT_EQ(qelvo_test::read_all(path),
            "{\n"
            "  \"processed_sources\": [\n"
            "    {\n"
            "      \"content_signature\": \"00ff00ff00ff00ff\",\n"
            "      \"last_write_unix_seconds\": 1709647629,\n"
            "      \"size_bytes\": 1234,\n"
            "      \"source_path_norm\": \"/hot/Заказ 1.png\"\n"
            "    },\n"
            "    {\n"
            "      \"last_write_unix_seconds\": -1,\n"
            "      \"size_bytes\": 0,\n"
            "      \"source_path_norm\": \"/hot/b|c.tif\"\n"
            "    }\n"
            "  ]\n"
            "}");
  EXPECT_EQ(ryn::load_hotfolder_state(path).processed_sources, state.processed_sources);
  ASSERT_TRUE(ryn::save_hotfolder_state(path, HotFolderState{}));
  // An empty journal still writes its key with an empty array.
  EXPECT_EQ(qelvo_test::read_all(path), "{\n  \"processed_sources\": []\n}");
}

TEST(HotFolderJournal, LoadSkipsAndZeroesBadEntries) {
  qelvo_test::TempDir dir("hot_journal");
  const std::string path = dir.file("hotfolder_state.json");
  // An entry without a usable path is dropped: here the bare string and the one whose path is a
  // number. With a valid path the entry stays and each bad field is reset by itself: size -5
  // becomes 0, and so do the floating-point 12.0 and the quoted "9", while the signature 7 becomes
  // empty.
  write_text(path, R"({"processed_sources":[
      "text",
      {"source_path_norm":5,"size_bytes":1},
      {"source_path_norm":"/a","size_bytes":-5,"last_write_unix_seconds":9},
      {"source_path_norm":"/b","size_bytes":12.0,"last_write_unix_seconds":"9","content_signature":7},
      {"source_path_norm":"/a","size_bytes":3,"last_write_unix_seconds":4,"content_signature":"s"}]})");
  LogCapture log;
  HotFolderState state = ryn::load_hotfolder_state(path);
  EXPECT_TRUE(log.lines().empty());
  using Source = ryn::HotFolderProcessedSource;
  // Order is kept and the two "/a" entries are not merged, which the update below depends on.
  EXPECT_EQ(state.processed_sources,
            (std::vector<Source>{{"/a", 0, 9, ""}, {"/b", 0, 0, ""}, {"/a", 3, 4, "s"}}));
  // Marking a path processed again updates the first entry of that path only.
  ryn::hotfolder_state_mark_processed(state, "/a", 77, 88, "new");
  EXPECT_EQ(state.processed_sources,
            (std::vector<Source>{{"/a", 77, 88, "new"}, {"/b", 0, 0, ""}, {"/a", 3, 4, "s"}}));
  // A path not yet in the journal is added at the end.
  ryn::hotfolder_state_mark_processed(state, "/c", 1, 2, "");
  EXPECT_EQ(state.processed_sources.back(), (Source{"/c", 1, 2, ""}));

  // Valid JSON of the wrong shape, either at the root or under the key, gives an empty journal.
  for (const std::string& text : {std::string("[]"), std::string(R"({"processed_sources":{}})")}) {
    write_text(path, text);
    EXPECT_TRUE(ryn::load_hotfolder_state(path).processed_sources.empty());
  }
  write_text(path, "not json");
  // Read before the load, as in the settings test, so that the expected reason describes the file
  // as it was written.
  const std::string reason = reader_text(path, ryn::kHotFolderStateReadCap);
  ryn::load_hotfolder_state(path);
  EXPECT_TRUE(log.contains("HotFolderState: falling back to defaults for '" + path + "': " + reason));
}

TEST(HotFolderJournal, LookupMatchesAllFourFields) {
  HotFolderState state;
  // An empty journal matches nothing, even when the signature asked for is empty.
  EXPECT_FALSE(ryn::hotfolder_state_contains(state, "/a", 1, 2, ""));
  ryn::hotfolder_state_mark_processed(state, "/signed", 10, 20, "sig");
  ryn::hotfolder_state_mark_processed(state, "/plain", 10, 20, "");
  struct Case {
    const char* path;
    std::uint64_t size;
    std::int64_t seconds;
    const char* signature;
    bool found;
  };
  // The signature is no wildcard in either direction: an entry with "sig" does not match an empty
  // one, nor the reverse. One byte or one second of difference is enough to miss, and the path is
  // case-sensitive.
  for (const Case& c : std::vector<Case>{{"/signed", 10, 20, "sig", true},
                                         {"/signed", 10, 20, "", false},
                                         {"/plain", 10, 20, "", true},
                                         {"/plain", 10, 20, "sig", false},
                                         {"/plain", 11, 20, "", false},
                                         {"/plain", 10, 21, "", false},
                                         {"/PLAIN", 10, 20, "", false}}) {
    EXPECT_EQ(ryn::hotfolder_state_contains(state, c.path, c.size, c.seconds, c.signature), c.found)
        << c.path << " " << c.size << " " << c.seconds << " " << c.signature;
  }
  // The entry for this path is overwritten, not joined by a second one, so the old size 10 no
  // longer matches and only 99 does.
  ryn::hotfolder_state_mark_processed(state, "/plain", 99, 20, "");
  EXPECT_FALSE(ryn::hotfolder_state_contains(state, "/plain", 10, 20, ""));
  EXPECT_TRUE(ryn::hotfolder_state_contains(state, "/plain", 99, 20, ""));
}

TEST(HotFolderJournal, EntriesBecomeThePrunesProcessedKeys) {
  HotFolderState state;
  ryn::hotfolder_state_mark_processed(state, "P", 12, 345, "abc");
  ryn::hotfolder_state_mark_processed(state, "Q", 0, -1, "");
  // A key is path, size and time joined by "|", with "|sig:" and the signature added only when
  // there is one. So "Q" with an empty signature ends after its time, -1. Code that compares
  // against these keys must build its own in the same way.
  EXPECT_EQ(ryn::hotfolder_state_processed_keys(state),
            (std::set<std::string>{"P|12|345|sig:abc", "Q|0|-1"}));
}

}  // namespace
