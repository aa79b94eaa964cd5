// hotfolder_history.json and the text forms of an event.

#include <gtest/gtest.h>
#include <time.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json_file_io.h"
#include "hotfolder/hot_folder_history.h"
#include "settings/job_settings_log_capture.h"
#include "support/file_bytes.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace {

using ryn::HotFolderEvent;
using ryn::HotFolderEventKind;
using ryn::HotFolderEventLevel;
using ryn::HotFolderHistory;

// The ASSERT leaves only this helper when the write fails; the calling test goes on and fails at
// its own checks. ASSERT macros need a function returning void, so the helper cannot hand back a
// value.
void write_text(const std::string& path, const std::string& text) {
  std::string error;
  ASSERT_TRUE(ryn::write_file_atomically(path, text, &error)) << error;
}

// Gives each n its own time and message, so comparing two lists checks both which events were kept
// and their order. The other fields keep their defaults.
HotFolderEvent numbered(int n) {
  HotFolderEvent event;
  event.unix_seconds = 1000 + n;
  event.message = "event " + std::to_string(n);
  return event;
}

// Local time is UTC for the scope.
class UtcZone {
 public:
  // Members are constructed before the constructor body, so TZ already holds UTC when tzset()
  // reads it. localtime_r need not reread TZ by itself, so without the call the expected clock
  // times could depend on the machine's zone.
  UtcZone() : env_("TZ", std::string("UTC")) { tzset(); }
  ~UtcZone() { tzset(); }

 private:
  qelvo_test::ScopedEnv env_;
};

// The folders in the path do not exist yet, so saving has to create them. The second event is all
// defaults and pins that every field is written even when empty, with kind "other" and level
// "info".
TEST(HotFolderHistoryFile, GoldenFile) {
  qelvo_test::TempDir dir("hot_history");
  const std::string path = dir.file("missing/folder/hotfolder_history.json");
  HotFolderEvent event;
  event.unix_seconds = 1709647629;
  event.level = HotFolderEventLevel::warning;
  event.kind = HotFolderEventKind::dropped_invalid;
  event.source_path = "/hot/Заказ.zip";
  event.archive_fingerprint = "/hot/Заказ.zip|10|20";
  event.file_id = "file:3";
  event.nest_id = "nest:1";
  event.message = "Hot Folder dropped invalid archive";
  ASSERT_TRUE(ryn::save_hot_folder_history({event, HotFolderEvent{}}, 300, path));
  // An exact comparison of bytes: sorted keys, two spaces of indent, Cyrillic left as UTF-8 rather
  // than escaped, and no newline at the end.
  EXPECT_EQ(qelvo_test::read_all(path),
            "{\n"
            "  \"events\": [\n"
            "    {\n"
            "      \"archive_fingerprint\": \"/hot/Заказ.zip|10|20\",\n"
            "      \"file_id\": \"file:3\",\n"
            "      \"kind\": \"dropped_invalid\",\n"
            "      \"level\": \"warning\",\n"
            "      \"message\": \"Hot Folder dropped invalid archive\",\n"
            "      \"nest_id\": \"nest:1\",\n"
            "      \"source_path\": \"/hot/Заказ.zip\",\n"
            "      \"unix_seconds\": 1709647629\n"
            "    },\n"
            "    {\n"
            "      \"archive_fingerprint\": \"\",\n"
            "      \"file_id\": \"\",\n"
            "      \"kind\": \"other\",\n"
            "      \"level\": \"info\",\n"
            "      \"message\": \"\",\n"
            "      \"nest_id\": \"\",\n"
            "      \"source_path\": \"\",\n"
            "      \"unix_seconds\": 0\n"
            "    }\n"
            "  ]\n"
            "}");
  std::vector<HotFolderEvent> back;
  ASSERT_TRUE(ryn::load_hot_folder_history(back, 300, path));
  EXPECT_EQ(back, (std::vector<HotFolderEvent>{event, HotFolderEvent{}}));
  // Clearing leaves a valid file with an empty list; it does not delete the file.
  ASSERT_TRUE(ryn::clear_hot_folder_history_file(path));
  EXPECT_EQ(qelvo_test::read_all(path), "{\n  \"events\": []\n}");
}

TEST(HotFolderHistoryFile, ReadsEventsTolerantly) {
  qelvo_test::TempDir dir("hot_history");
  const std::string path = dir.file("hotfolder_history.json");
  struct Case {
    std::string events;  // the "events" array
    HotFolderEvent expected;
  };
  auto with = [](auto change) {
    HotFolderEvent e;
    change(e);
    return e;
  };
  // Entries that are not objects are skipped, while an empty object still gives a default event.
  // Kinds match in any letter case, with or without the underscores, but not with hyphens, which
  // give "other". Levels must match exactly, so "WARNING" falls back to info. A value of the wrong
  // type costs only its own field: the float time and the numeric message fall back, and file_id
  // "f" survives.
  const std::vector<Case> cases = {
      {R"([1, "x", {}])", HotFolderEvent{}},
      {R"([{"kind":"Locked_Not_Ready"}])",
       with([](HotFolderEvent& e) { e.kind = HotFolderEventKind::locked_not_ready; })},
      {R"([{"kind":"LockedNotReady"}])",
       with([](HotFolderEvent& e) { e.kind = HotFolderEventKind::locked_not_ready; })},
      {R"([{"kind":"locked-not-ready"}])", HotFolderEvent{}},
      {R"([{"kind":"PATHRECOVERED","level":"error"}])", with([](HotFolderEvent& e) {
         e.kind = HotFolderEventKind::path_recovered;
         e.level = HotFolderEventLevel::error;
       })},
      {R"([{"level":"WARNING"}])", HotFolderEvent{}},
      {R"([{"level":"warning"}])",
       with([](HotFolderEvent& e) { e.level = HotFolderEventLevel::warning; })},
      {R"([{"unix_seconds":1709647629.5,"message":7,"file_id":"f"}])",
       with([](HotFolderEvent& e) { e.file_id = "f"; })},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.events);
    write_text(path, R"({"events":)" + c.events + "}");
    // The vector starts with one event to show that loading replaces its contents and does not
    // append to them.
    std::vector<HotFolderEvent> events{numbered(1)};
    ASSERT_TRUE(ryn::load_hot_folder_history(events, 300, path));
    EXPECT_EQ(events, std::vector<HotFolderEvent>{c.expected});
  }
  // A float time reads as 0, whose history line has no time.
  EXPECT_EQ(ryn::format_hot_folder_history_line(HotFolderEvent{}).rfind("unknown-time [INFO] other: ", 0),
            0u);
  // Valid JSON of the wrong shape counts as an empty history, not as a failure: the load returns
  // true and empties the list.
  for (const std::string& text : {std::string("[]"), std::string(R"({"events":{}})")}) {
    write_text(path, text);
    std::vector<HotFolderEvent> events{numbered(1)};
    EXPECT_TRUE(ryn::load_hot_folder_history(events, 300, path));
    EXPECT_TRUE(events.empty());
  }
}

TEST(HotFolderHistoryFile, CapKeepsTheNewestOnLoadAndSave) {
  qelvo_test::TempDir dir("hot_history");
  const std::string path = dir.file("hotfolder_history.json");
  std::vector<HotFolderEvent> all;
  for (int n = 1; n <= 350; ++n) all.push_back(numbered(n));
  // Written uncut, then loaded with the cap.
  ASSERT_TRUE(ryn::save_hot_folder_history(all, 0, path));
  std::vector<HotFolderEvent> loaded;
  ASSERT_TRUE(ryn::load_hot_folder_history(loaded, 300, path));
  // Of 350 events a cap of 300 drops the first 50, so the list starts at event 51 and stays in
  // order from oldest to newest.
  const std::vector<HotFolderEvent> newest(all.begin() + 50, all.end());
  EXPECT_EQ(loaded, newest);
  // Saved with the cap.
  ASSERT_TRUE(ryn::save_hot_folder_history(all, 300, path));
  // A cap of 0 means no cut here, so this reads what the file really holds and proves that the
  // save did the cutting.
  ASSERT_TRUE(ryn::load_hot_folder_history(loaded, 0, path));
  EXPECT_EQ(loaded, newest);
}

TEST(HotFolderHistoryFile, MissingAndBrokenFiles) {
  qelvo_test::TempDir dir("hot_history");
  const std::string path = dir.file("hotfolder_history.json");
  ryn::LogCapture log;
  // A missing file is a normal first start: success, an emptied list and nothing in the log. A
  // file that cannot be parsed returns false and logs one error.
  std::vector<HotFolderEvent> events{numbered(1)};
  EXPECT_TRUE(ryn::load_hot_folder_history(events, 300, path));
  EXPECT_TRUE(events.empty());
  EXPECT_TRUE(log.lines().empty());

  write_text(path, "events: none");
  nlohmann::json ignored;
  // The expected reason comes from the same reader with the same size cap, so the test does not
  // depend on the wording of the JSON parser.
  const std::string reason = ryn::read_json_file(path, ryn::kHotFolderHistoryReadCap, ignored).message;
  EXPECT_FALSE(ryn::load_hot_folder_history(events, 300, path));
  ASSERT_EQ(log.count(ryn::LogLevel::ERROR), 1u);
  EXPECT_TRUE(log.contains("HotFolderHistory: cannot load '" + path + "': " + reason))
      << log.lines().front();
}

TEST(HotFolderHistoryFile, DefaultPathLiesBesideSettings) {
  qelvo_test::TempDir dir("hot_history");
  qelvo_test::ScopedEnv home("QELVO_CONFIG_HOME", dir.path().string());
  EXPECT_EQ(ryn::hot_folder_history_path(), (dir.path() / "QELVO" / "hotfolder_history.json").string());
  // An empty path stands for the default one, which follows the environment variable set above.
  ASSERT_TRUE(ryn::save_hot_folder_history({numbered(1)}, 300, ""));
  std::vector<HotFolderEvent> events;
  ASSERT_TRUE(ryn::load_hot_folder_history(events, 300, ""));
  EXPECT_EQ(events, std::vector<HotFolderEvent>{numbered(1)});
}

TEST(HotFolderHistoryList, AppendDropsTheOldest) {
  HotFolderHistory none;
  // With a cap of 0 an append stores nothing; unlike in load and save, 0 does not mean unlimited
  // here.
  none.max_events = 0;
  none.append(numbered(1));
  EXPECT_TRUE(none.events.empty());
  HotFolderHistory two;
  two.max_events = 2;
  for (int n = 1; n <= 3; ++n) two.append(numbered(n));
  EXPECT_EQ(two.events, (std::vector<HotFolderEvent>{numbered(2), numbered(3)}));
  // A list already over its cap (a lowered cap) loses one event per append.
  two.max_events = 1;
  // The list 2, 3 grows to 2, 3, 4 and loses only event 2, so two events remain although the cap
  // is 1.
  two.append(numbered(4));
  EXPECT_EQ(two.events, (std::vector<HotFolderEvent>{numbered(3), numbered(4)}));
  two.clear();
  EXPECT_TRUE(two.events.empty());
  EXPECT_EQ(two.max_events, 1u);
}

TEST(HotFolderHistoryText, LinesAndJoins) {
  UtcZone utc;
  HotFolderEvent event;
  event.unix_seconds = 1709647629;
  event.level = HotFolderEventLevel::warning;
  event.kind = HotFolderEventKind::dropped_invalid;
  event.message = "bad.zip";
  EXPECT_EQ(ryn::format_hot_folder_history_line(event),
            "2024-03-05 14:07:09 [WARN] dropped-invalid: bad.zip");
  EXPECT_EQ(ryn::format_hot_folder_event_log_line(event), "[WARN] bad.zip");
  // Both casts give values outside their enums. The text functions must fall back to "info" and
  // "other", and a negative time reads as unknown, just like 0.
  event.level = static_cast<HotFolderEventLevel>(7);
  event.kind = static_cast<HotFolderEventKind>(20);
  event.unix_seconds = -5;
  EXPECT_EQ(ryn::format_hot_folder_history_line(event), "unknown-time [INFO] other: bad.zip");
  EXPECT_EQ(ryn::hot_folder_event_kind_token(event.kind), std::string("other"));
  EXPECT_EQ(ryn::hot_folder_event_level_token(event.level), std::string("info"));

  // Event 1 has time 1001, which is 16 minutes and 41 seconds after the epoch. Lines are joined
  // with CRLF and the last one has no line end.
  const std::vector<HotFolderEvent> three{numbered(1), numbered(2), numbered(3)};
  EXPECT_EQ(ryn::format_hot_folder_history_text(three, 5),
            "1970-01-01 00:16:41 [INFO] other: event 1\r\n"
            "1970-01-01 00:16:42 [INFO] other: event 2\r\n"
            "1970-01-01 00:16:43 [INFO] other: event 3");
  // The limit keeps the newest lines. A limit of 0 gives empty text, not the whole list.
  EXPECT_EQ(ryn::format_hot_folder_history_text(three, 1),
            "1970-01-01 00:16:43 [INFO] other: event 3");
  EXPECT_EQ(ryn::format_hot_folder_history_text(three, 0), "");
  EXPECT_EQ(ryn::format_hot_folder_history_text({}, 5), "");
}

TEST(HotFolderHistoryText, EveryKindHasItsTokenAndWord) {
  // The row order must follow the enum values, as the loop casts the index to a kind. The first
  // column is the token stored in the file, the second the word shown in history lines; they
  // differ by more than hyphens, as "locked_not_ready" and "not-ready" show.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"detected", "detected"},
      {"settling", "settling"},
      {"locked_not_ready", "not-ready"},
      {"imported", "imported"},
      {"queued", "queued"},
      {"dropped_invalid", "dropped-invalid"},
      {"dropped_duplicate", "dropped-duplicate"},
      {"source_removed_externally", "source-removed"},
      {"finalized_by_manual_remove", "manual-finalize"},
      {"archive_pending_remain", "archive-pending"},
      {"deleted_source", "deleted-source"},
      {"marked_processed", "marked-processed"},
      {"path_unavailable", "path-unavailable"},
      {"path_recovered", "path-recovered"},
      {"other", "other"}};
  // A new kind needs a row at its enum value and a higher bound here. Only the token is parsed
  // back, since it is the stored form.
  for (int i = 0; i < 15; ++i) {
    const auto kind = static_cast<HotFolderEventKind>(i);
    EXPECT_EQ(ryn::hot_folder_event_kind_token(kind), expected[i].first);
    EXPECT_EQ(ryn::hot_folder_event_kind_word(kind), expected[i].second);
    EXPECT_EQ(ryn::parse_hot_folder_event_kind(expected[i].first), kind);
  }
}

TEST(HotFolderCounters, IndexesAndNames) {
  ryn::HotFolderTelemetryCounters counters;
  // Writing index + 1 through each pointer gives every counter its own value, so a swapped index
  // shows up: index 7 must reach dropped_invalid, which then reads 8. Outside 0 to 10, at()
  // returns null, so callers with an unchecked index must test the pointer.
  for (std::int32_t i = 0; i < 11; ++i) *counters.at(i) = static_cast<std::uint64_t>(i + 1);
  EXPECT_EQ(counters.detected, 1u);
  EXPECT_EQ(counters.dropped_invalid, 8u);
  EXPECT_EQ(counters.path_unavailable_events, 11u);
  EXPECT_EQ(counters.at(11), nullptr);
  EXPECT_EQ(counters.at(-1), nullptr);
  EXPECT_STREQ(ryn::HotFolderTelemetryCounters::name(9), "zip_not_ready_yet");
}

}  // namespace
