#include "core/json_file_io.h"
#include "core/json_text.h"
#include "core/logger.h"

#include "core_test_util.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <vector>

namespace {

using qelvo_test::TempDir;
using ryn::JsonReadStatus;
namespace fs = std::filesystem;

struct ReadCase {
  const char* name;
  std::string path;
  std::uint64_t cap;
  JsonReadStatus status;
  std::string message;
};

TEST(JsonFileIo, ReadStatusTable) {
  TempDir dir;
  const auto f = [&](const std::string& name) { return dir.file(name); };
  qelvo_test::write_all(f("exact.json"), "[1,2]");
  qelvo_test::write_all(f("plain.txt"), "x");
  fs::create_directory(f("folder"));
  fs::create_symlink(f("nowhere"), f("dangling"));
  fs::create_symlink(f("nowhere"), f("dangling_dir"));
  ASSERT_EQ(::mkfifo(f("fifo").c_str(), 0600), 0);
  fs::create_symlink(f("loop_b"), f("loop_a"));
  fs::create_symlink(f("loop_a"), f("loop_b"));
  qelvo_test::write_all(f("elsewhere.txt"), "[3]");
  fs::create_hard_link(f("elsewhere.txt"), f("linked.json"));
  qelvo_test::write_all(f("kept.json"), "[4]");
  fs::create_hard_link(f("kept.json"), f("kept.json.unreadable-20260101-000000"));

  const ReadCase cases[] = {
      {"exactly the cap", f("exact.json"), 5, JsonReadStatus::ok, ""},
      {"no cap", f("exact.json"), 0, JsonReadStatus::ok, ""},
      {"one byte over", f("exact.json"), 4, JsonReadStatus::too_large,
       "File exceeds size cap (5 bytes > 4 bytes): " + f("exact.json")},
      {"missing file", f("missing.json"), 0, JsonReadStatus::not_found, ""},
      {"missing parents", f("a/b/c.json"), 0, JsonReadStatus::not_found, ""},
      {"folder", f("folder"), 0, JsonReadStatus::failed, "Path is not a regular file: " + f("folder")},
      {"dangling link", f("dangling"), 0, JsonReadStatus::failed,
       "Path contains an unresolved reparse point: " + f("dangling")},
      {"through a dangling link", f("dangling_dir/x.json"), 0, JsonReadStatus::failed,
       "Path contains an unresolved reparse point: " + f("dangling_dir/x.json")},
      {"fifo", f("fifo"), 0, JsonReadStatus::failed, "Path is not a regular disk file: " + f("fifo")},
      {"device", "/dev/zero", 0, JsonReadStatus::failed, "Path is not a regular disk file: /dev/zero"},
      {"link loop", f("loop_a"), 0, JsonReadStatus::failed,
       "Cannot open file: " + f("loop_a") + ": Too many levels of symbolic links"},
      {"through a file", f("plain.txt/inner.json"), 0, JsonReadStatus::failed,
       "Path component is not a directory: " + f("plain.txt")},
      // A second name this user made (a backup of hard links) is the user's own file.
      {"a second name of this user's file", f("linked.json"), 0, JsonReadStatus::ok, ""},
      {"its other name its own kept copy", f("kept.json"), 0, JsonReadStatus::ok, ""},
  };
  for (const auto& c : cases) {
    std::string text = "stale";
    const auto r = ryn::read_text_file_capped(c.path, c.cap, text);
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.message, c.message) << c.name;
    if (r.status != JsonReadStatus::ok) {
      EXPECT_EQ(text, "") << c.name;
    }
  }
}

// A store is the program's own where its file is this user's: a file of another user with more
// names may be any file of theirs. A file of one name, or the operator's files, may be anyone's.
TEST(JsonFileIo, OnlyAFileOfAnotherUserWithMoreNamesIsRefused) {
  struct stat st {};
  st.st_mode = S_IFREG | 0600;
  st.st_nlink = 2;
  st.st_uid = ::geteuid();
  EXPECT_EQ(ryn::stored_file_refusal("x", st), "");
  st.st_uid = ::geteuid() + 1;
  EXPECT_EQ(ryn::stored_file_refusal("x", st),
            "Path is one of 2 names of one file (hard links) of another user, so it may be any file and is not the "
            "program's own");
  st.st_nlink = 1;
  EXPECT_EQ(ryn::stored_file_refusal("x", st), "");
  st.st_mode = S_IFIFO | 0600;
  EXPECT_EQ(ryn::stored_file_refusal("x", st), "Path is not a regular disk file");

  TempDir dir;
  qelvo_test::write_all(dir.file("settings.json"), "{}");
  fs::create_hard_link(dir.file("settings.json"), dir.file("synced.json"));
  std::string text;
  EXPECT_EQ(ryn::read_text_file_capped(dir.file("synced.json"), 0, text, ryn::FileNames::any).status,
            JsonReadStatus::ok);
  EXPECT_EQ(text, "{}");
  nlohmann::json value;
  EXPECT_EQ(ryn::read_json_file(dir.file("synced.json"), 0, value).status, JsonReadStatus::ok);
  // A file only the program writes is not read through a link at its name.
  fs::create_symlink(dir.file("settings.json"), dir.file("journal.txt"));
  const auto r = ryn::read_text_file_capped(dir.file("journal.txt"), 0, text, ryn::FileNames::at_its_name);
  EXPECT_EQ(r.status, JsonReadStatus::failed);
  EXPECT_EQ(r.message, "Path is a symbolic link: " + dir.file("journal.txt"));
}

// A stored file written in place (notes at a fixed place, a log, a journal) is opened without
// waiting and only as a regular file. Reading, a FIFO or a link at its name is refused and left
// as it is; writing, it is set aside (its name moved, what it leads to untouched) and the file
// made anew. A second name of the file (a backup of hard links) is read, and before a write the
// name is given a copy of its own, so the other name keeps its bytes; past the copy's cap the
// file is set aside instead.
TEST(JsonFileIo, AFileWrittenInPlaceNeverReachesWhatElseStandsAtItsName) {
  using ryn::StoredFileAccess;
  struct Case {
    const char* name;
    std::function<void(const std::string& at, const std::string& elsewhere)> make;
    std::string refusal;  // reading; empty: read as it is
    bool set_aside;       // writing
    std::string written;  // what the name holds after "note" is written at its start
  };
  const auto hard_link = [](const std::string& at, const std::string& elsewhere) {
    fs::create_hard_link(elsewhere, at);
  };
  const std::vector<Case> cases = {
      {"a FIFO", [](const std::string& at, const std::string&) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); },
       "Path is not a regular disk file", true, "note"},
      {"a link to a file elsewhere",
       [](const std::string& at, const std::string& elsewhere) { fs::create_symlink(elsewhere, at); },
       "Path is a symbolic link", true, "note"},
      {"a second name of a file elsewhere", hard_link, "", false, "noteuser's own words"},
  };
  for (const StoredFileAccess access : {StoredFileAccess::write, StoredFileAccess::append}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (access == StoredFileAccess::append ? ", appending" : ", writing"));
      TempDir dir;
      const std::string at = dir.file("notes.progress");
      const std::string elsewhere = dir.file("elsewhere.txt");
      qelvo_test::write_all(elsewhere, "the user's own words");
      c.make(at, elsewhere);
      std::string refused;
      const int read = ryn::open_stored_file(at, StoredFileAccess::read, refused);
      EXPECT_EQ(refused, c.refusal);
      EXPECT_EQ(read >= 0, c.refusal.empty());
      if (read >= 0) ::close(read);

      const int fd = ryn::open_stored_file(at, access, refused);
      ASSERT_GE(fd, 0) << refused;
      if (c.set_aside) {
        EXPECT_EQ(refused.rfind(c.refusal + "; it was set aside as " + at + ".unreadable-", 0), 0u) << refused;
      } else {
        EXPECT_EQ(refused, "");
      }
      if (access == StoredFileAccess::append) {
        ASSERT_EQ(::write(fd, "note", 4), 4);
      } else {
        ASSERT_EQ(::pwrite(fd, "note", 4, 0), 4);
      }
      ::close(fd);
      struct stat st {};
      ASSERT_EQ(::lstat(at.c_str(), &st), 0);
      EXPECT_TRUE(S_ISREG(st.st_mode));
      EXPECT_EQ(st.st_nlink, 1u);
      const std::string appended = c.set_aside ? "note" : "the user's own wordsnote";
      EXPECT_EQ(qelvo_test::read_all(at), access == StoredFileAccess::append ? appended : c.written);
      EXPECT_EQ(qelvo_test::read_all(elsewhere), "the user's own words");
      // Its own now: opened as it is, for reading and writing.
      const int again = ryn::open_stored_file(at, StoredFileAccess::read, refused);
      EXPECT_GE(again, 0);
      EXPECT_EQ(refused, "");
      ::close(again);
    }
  }
  TempDir dir;
  std::string refused;
  EXPECT_EQ(ryn::open_stored_file(dir.file("missing"), StoredFileAccess::read, refused), -1);
  EXPECT_EQ(refused, "");
  // A file of other names past the copy's cap: set aside whole (moved, not copied).
  const std::string big = dir.file("big.log");
  {
    std::ofstream(dir.file("backup.log"));
  }
  ASSERT_EQ(::truncate(dir.file("backup.log").c_str(), static_cast<off_t>(ryn::kStoredFileCopyCap + 1)), 0);
  fs::create_hard_link(dir.file("backup.log"), big);
  const int fd = ryn::open_stored_file(big, StoredFileAccess::append, refused);
  ASSERT_GE(fd, 0) << refused;
  ::close(fd);
  EXPECT_EQ(refused.rfind("Path is one of 2 names of one file (hard links) larger than 64 MiB; it was set aside as " +
                              big + ".unreadable-",
                          0),
            0u)
      << refused;
  EXPECT_EQ(fs::file_size(big), 0u);
  EXPECT_EQ(fs::hard_link_count(dir.file("backup.log")), 2u);  // its other name is the one set aside
  // A folder at the name is left as it is.
  fs::create_directory(dir.file("folder"));
  EXPECT_EQ(ryn::open_stored_file(dir.file("folder"), StoredFileAccess::append, refused), -1);
  EXPECT_EQ(refused, "Path is a folder");
  EXPECT_TRUE(fs::is_directory(dir.file("folder")));
}

// Files under /proc report size 0 and then deliver their text: the growth path of the read.
TEST(JsonFileIo, FileThatGrowsWhileReadStaysUnderTheCap) {
  std::string text;
  auto r = ryn::read_text_file_capped("/proc/self/status", 0, text);
  ASSERT_EQ(r.status, JsonReadStatus::ok) << r.message;
  EXPECT_NE(text.find("Name:"), std::string::npos);
  r = ryn::read_text_file_capped("/proc/self/status", 10, text);
  EXPECT_EQ(r.status, JsonReadStatus::too_large);
  EXPECT_EQ(r.message, "File exceeds size cap (> 10 bytes): /proc/self/status");
  EXPECT_EQ(text, "");
}

TEST(JsonFileIo, UnreadableFile) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  TempDir dir;
  qelvo_test::write_all(dir.file("locked"), "x");
  ::chmod(dir.file("locked").c_str(), 0);
  std::string text;
  const auto r = ryn::read_text_file_capped(dir.file("locked"), 0, text);
  EXPECT_EQ(r.status, JsonReadStatus::failed);
  EXPECT_EQ(r.message, "Cannot open file: " + dir.file("locked") + ": Permission denied");
}

TEST(JsonFileIo, ParseAndTryForms) {
  TempDir dir;
  qelvo_test::write_all(dir.file("good.json"), R"({"a": [1, "\u00e9"]})");
  qelvo_test::write_all(dir.file("empty.json"), "");
  qelvo_test::write_all(dir.file("comment.json"), "// no\n{}");
  nlohmann::json value = 7;
  auto r = ryn::read_json_file(dir.file("good.json"), 1024, value);
  ASSERT_EQ(r.status, JsonReadStatus::ok);
  EXPECT_EQ(value["a"][1], "\xC3\xA9");
  for (const char* name : {"empty.json", "comment.json"}) {
    r = ryn::read_json_file(dir.file(name), 0, value);
    EXPECT_EQ(r.status, JsonReadStatus::parse_error);
    EXPECT_EQ(r.message, "Cannot parse JSON: " + dir.file(name) + " at line 1, column 1, byte offset 0");
    EXPECT_TRUE(value.is_null());
  }
  std::string error = "old";
  bool not_found = false;
  EXPECT_FALSE(ryn::try_read_json_file(dir.file("none.json"), 0, value, &error, &not_found));
  EXPECT_TRUE(not_found);
  EXPECT_EQ(error, "");
  EXPECT_FALSE(ryn::try_read_json_file(dir.file("good.json"), 3, value, &error, &not_found));
  EXPECT_FALSE(not_found);
  EXPECT_NE(error.find("File exceeds size cap"), std::string::npos);
  std::string text;
  EXPECT_TRUE(ryn::try_read_text_file(dir.file("empty.json"), 0, text, &error, &not_found));
  EXPECT_EQ(text, "");
}

TEST(JsonFileIo, WritesAtomicallyWithTwoSpaceIndent) {
  TempDir dir;
  const std::string path = dir.file("sub/settings.json");
  std::string error = "old";
  nlohmann::json doc = {{"b", 1}, {"a", "\xC3\xA9"}};
  ASSERT_TRUE(ryn::write_json_file_atomically(path, doc, 2, &error)) << error;
  EXPECT_EQ(error, "");
  EXPECT_EQ(qelvo_test::read_all(path), "{\n  \"a\": \"\xC3\xA9\",\n  \"b\": 1\n}");
  // A byte that is not UTF-8 is saved as its escape and read back as that byte.
  nlohmann::json odd = {{"a", "bad\xFE.png"}};
  ASSERT_TRUE(ryn::write_json_file_atomically(path, odd, 2, &error)) << error;
  EXPECT_EQ(qelvo_test::read_all(path), "{\n  \"a\": \"bad\\udcfe.png\"\n}");
  nlohmann::json back;
  ASSERT_TRUE(ryn::try_read_json_file(path, 0, back, &error)) << error;
  EXPECT_EQ(back, odd);
  // A failed write reports the file operation's message.
  fs::create_directories(dir.file("dir_target/x"));
  EXPECT_FALSE(ryn::write_file_atomically(dir.file("dir_target"), "x", &error));
  EXPECT_EQ(error.rfind("Cannot atomically replace file: ", 0), 0u) << error;
}

// A store tries a failed write again by itself every few seconds: the failure is said once until
// a write of the file succeeds, then a new failure is said again; another file's is its own.
TEST(JsonFileIo, AFailingWriteIsSaidOnceUntilItWorks) {
  TempDir dir;
  std::vector<std::string> lines;
  const ryn::ScopedLogSink sink(ryn::Logger::instance(), [&lines](ryn::LogLevel, const std::string& line) {
    if (line.find("JsonFileIo atomic write failed") != std::string::npos) lines.push_back(line);
  });
  const std::string path = dir.file("state.json");
  const std::string other = dir.file("other.json");
  fs::create_directories(path + "/x");   // a folder in its place: as root too, no write takes
  fs::create_directories(other + "/x");
  std::string error;
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(ryn::write_file_atomically(path, "{}", &error));
  EXPECT_EQ(lines.size(), 1u);
  EXPECT_FALSE(ryn::write_file_atomically(other, "{}", &error));
  EXPECT_EQ(lines.size(), 2u);
  fs::remove_all(path);
  ASSERT_TRUE(ryn::write_file_atomically(path, "{}", &error)) << error;
  fs::remove(path);
  fs::create_directories(path + "/x");
  EXPECT_FALSE(ryn::write_file_atomically(path, "{}", &error));
  EXPECT_EQ(lines.size(), 3u);
  // A store's own line: said for its own scope, once per cause.
  EXPECT_TRUE(ryn::write_failure_is_new("HotFolderHistory", path, "disk full"));
  EXPECT_FALSE(ryn::write_failure_is_new("HotFolderHistory", path, "disk full"));
  EXPECT_TRUE(ryn::write_failure_is_new("HotFolderHistory", path, "read-only"));
  ryn::write_failure_ended(path);
  EXPECT_TRUE(ryn::write_failure_is_new("HotFolderHistory", path, "read-only"));
  ryn::write_failure_ended(path);
  ryn::write_failure_ended(other);
}

// Names as Linux hands them out: any bytes but '/' and NUL, valid UTF-8 or not.
TEST(JsonFileText, EveryByteStringSurvivesTheRoundTrip) {
  const std::vector<std::string> names = {
      "bad\xFE.png",
      "\xFF",
      "trail\xC3",                   // a sequence cut short
      "\xED\xA0\x80 surrogate.png",  // a UTF-16 surrogate encoded in UTF-8
      "\xC0\xAF overlong",
      "\xF4\x90\x80\x80 above U+10FFFF",
      "mixed \xC3\xA9 and \xE9 \xE2\x82\xAC\x80",
      std::string("nul\0\xFE", 5),
      "quote\" back\\slash tab\t nl\n \x01\x7F \xFE",
      "\\udcfe literal text",  // the escape's spelling as ordinary text stays text
      "\xEE\x81\xBE private use",  // U+E07E, the first stand-in of the reader
  };
  for (const std::string& name : names) {
    for (const int indent : {-1, 0, 2}) {
      const nlohmann::json doc = {{"path", name}, {"list", {name, 1, 2.5, nullptr}}, {name, {{"k", true}}}};
      const std::string text = ryn::json_file_text(doc, indent);
      const nlohmann::json back = ryn::parse_json_file_text(text);
      ASSERT_FALSE(back.is_discarded()) << text;
      EXPECT_EQ(back, doc) << text;
      EXPECT_EQ(ryn::json_file_text(back, indent), text);
    }
  }
}

TEST(JsonFileText, ValidDocumentsKeepTheirBytesAndLayout) {
  const nlohmann::json valid = {
      {"a", "\xC3\xA9\xE2\x82\xAC \xF0\x9F\x98\x80 \x1F \"\\"},
      {"empty_array", nlohmann::json::array()},
      {"empty_object", nlohmann::json::object()},
      {"n", {1, -2, 3.25, 1e300, nullptr, true, false}},
      {"nested", {{"x", {{"y", nlohmann::json::array({nlohmann::json::object()})}}}}},
  };
  for (const int indent : {-1, 0, 2, 4}) {
    EXPECT_EQ(ryn::json_file_text(valid, indent), valid.dump(indent));
    // One stray byte changes only that string: the rest keeps dump's layout.
    nlohmann::json placeholder = valid;
    placeholder["z"] = "PLACEHOLDER";
    nlohmann::json odd = valid;
    odd["z"] = "a\xFE";
    std::string expected = placeholder.dump(indent);
    expected.replace(expected.find("PLACEHOLDER"), 11, "a\\udcfe");
    EXPECT_EQ(ryn::json_file_text(odd, indent), expected);
  }
}

TEST(JsonFileText, TextsWrittenBeforeReadAsBefore) {
  struct Case {
    const char* name;
    std::string text;
    bool parses;
    nlohmann::json value;
  };
  const std::vector<Case> cases = {
      {"escaped letters", R"({"a":"\u00e9\u20ac"})", true, {{"a", "\xC3\xA9\xE2\x82\xAC"}}},
      {"surrogate pair", R"(["\ud83d\ude00"])", true, {"\xF0\x9F\x98\x80"}},
      {"pair whose low half is in the byte range", R"(["\udbff\udcfe"])", true, {"\xF4\x8F\xB3\xBE"}},
      {"lone high surrogate", R"(["\ud800"])", false, nullptr},
      {"lone low surrogate outside the byte range", R"(["\udc41"])", false, nullptr},
      {"byte escape outside a string", R"([\udcfe])", false, nullptr},
      {"raw byte that is not UTF-8", "[\"\xFE\"]", false, nullptr},
      {"escaped backslash before u", R"(["\\udcfe"])", true, {"\\udcfe"}},
      {"upper-case hex", R"(["a\uDCFEb"])", true, {"a\xFE" "b"}},
      {"stand-in already in the text", "[\"\xEE\x81\xBE\", \"\\udcfe\"]", true, {"\xEE\x81\xBE", "\xFE"}},
      {"comment", "[1] // no", false, nullptr},
      {"trailing text", "[1] x", false, nullptr},
  };
  for (const Case& c : cases) {
    const nlohmann::json value = ryn::parse_json_file_text(c.text);
    EXPECT_EQ(!value.is_discarded(), c.parses) << c.name;
    if (c.parses) {
      EXPECT_EQ(value, c.value) << c.name;
    }
  }
  // The state reader's mode ignores what follows the first value.
  EXPECT_EQ(ryn::parse_json_file_text(R"(["\udcfe"] trailing)", true), nlohmann::json({"\xFE"}));
}

// A parse error names the place an editor shows: line and column (in characters) and the byte.
TEST(JsonFileText, ParseErrorsNameTheirPlace) {
  struct Case {
    const char* name;
    std::string text;
    bool repair;
    ryn::JsonTextPlace place;
  };
  const std::vector<Case> cases = {
      {"empty", "", false, {1, 1, 0}},
      {"cut short", "[1", false, {1, 3, 2}},
      {"bad literal on line 3", "{\n  \"a\": 1,\n  \"b\": tru\n}", false, {3, 11, 22}},
      {"letters of two bytes count once", "[\"\xC3\xA9\xC3\xA9\", x]", false, {1, 8, 9}},
      {"raw byte refused by the strict read", "[\"a\xFF\"]", false, {1, 4, 3}},
      {"number too large for the strict read", "{\"a\": [1,\n 1e999999]}", false, {2, 2, 11}},
      // The repair reads the byte as an escape six bytes long: the place is still the text's own.
      {"error after a repaired byte", "[\"\xFF\xFF\", x]", true, {1, 8, 7}},
      {"error after a repaired number", "[1e400, x]", true, {1, 9, 8}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    nlohmann::json value = 1;
    ryn::JsonTextOptions options;
    options.repair_damage = c.repair;
    const ryn::JsonTextParse parse = ryn::parse_json_file_text(c.text, value, options);
    EXPECT_FALSE(parse.ok);
    EXPECT_TRUE(value.is_discarded());
    EXPECT_EQ(ryn::json_text_place_text(parse.error_place), ryn::json_text_place_text(c.place));
  }
}

// What a disk or an editor does to one value of a stored file loses only that value, named with
// its place; the strict read still refuses both.
TEST(JsonFileText, RepairsTheTwoDamagesOfAStoredFile) {
  const std::string text =
      "{\n"
      "  \"rows\": [\n"
      "    {\"id\": \"file:1\", \"path\": \"/in/a\xFF.png\", \"n\": 1e-999999},\n"
      "    {\"id\": \"file:2\", \"quantity\": 1e999999, \"path\": \"\xE9t\xE9 \\udcfe\"},\n"
      "    {\"id\": \"file:3\", \"w\": -2E+400}\n"
      "  ]\n"
      "}";
  nlohmann::json strict;
  EXPECT_FALSE(ryn::parse_json_file_text(text, strict, {}).ok);

  nlohmann::json value;
  ryn::JsonTextOptions options;
  options.repair_damage = true;
  const ryn::JsonTextParse parse = ryn::parse_json_file_text(text, value, options);
  ASSERT_TRUE(parse.ok);
  const nlohmann::json& rows = value["rows"];
  EXPECT_EQ(rows[0]["path"], "/in/a\xFF.png");
  EXPECT_EQ(rows[0]["n"], 0.0);  // too small reads as 0, as before: no repair
  EXPECT_TRUE(rows[1]["quantity"].is_null());
  EXPECT_EQ(rows[1]["path"], "\xE9t\xE9 \xFE");
  EXPECT_TRUE(rows[2]["w"].is_null());

  using Kind = ryn::JsonTextRepair::Kind;
  struct Expected {
    Kind kind;
    std::string path;
    std::string said;
  };
  const std::vector<Expected> expected = {
      {Kind::invalid_bytes, "rows.0.path",
       "holds a byte that is not UTF-8 (0xFF) at line 3, column 36, byte offset 49, read as that byte"},
      {Kind::number_out_of_range, "rows.1.quantity",
       "holds a number out of range (1e999999) at line 4, column 34, byte offset 107"},
      {Kind::invalid_bytes, "rows.1.path",
       "holds 2 bytes that are not UTF-8 (0xE9 0xE9), the first at line 4, column 53, byte offset 126, read "
       "as those bytes"},
      {Kind::number_out_of_range, "rows.2.w",
       "holds a number out of range (-2E+400) at line 5, column 27, byte offset 166"},
  };
  ASSERT_EQ(parse.repairs.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].path);
    EXPECT_EQ(parse.repairs[i].kind, expected[i].kind);
    EXPECT_EQ(ryn::json_path_text(parse.repairs[i].path), expected[i].path);
    EXPECT_EQ(ryn::json_text_repair_text(parse.repairs[i]), expected[i].said);
  }
  EXPECT_EQ(ryn::json_path_text(parse.repairs[1].path, 2), "quantity");

  // Text after the first value is not the document's (the state file's reader ignores it): nothing
  // in it is repaired, and its escapes do not count.
  ryn::JsonTextOptions trailing = options;
  trailing.allow_trailing = true;
  nlohmann::json first;
  const ryn::JsonTextParse after =
      ryn::parse_json_file_text("[\"\\udcfe\"] \"\\udcfe\" \"\xFF\" 1e999", first, trailing);
  ASSERT_TRUE(after.ok);
  EXPECT_TRUE(after.repairs.empty());
  EXPECT_EQ(first, nlohmann::json({"\xFE"}));
  // A NUL byte ends the parser's input wherever it stands outside a string: what follows is no more
  // the document's than trailing text.
  const ryn::JsonTextParse nul =
      ryn::parse_json_file_text(std::string("[\"\\udcfe\"]\0 \"\xFF\" 1e999", 21), first, options);
  ASSERT_TRUE(nul.ok);
  EXPECT_TRUE(nul.repairs.empty());
  EXPECT_EQ(first, nlohmann::json({"\xFE"}));

  // What was read is written with the escapes and read back strictly, unchanged.
  nlohmann::json back;
  ASSERT_TRUE(ryn::parse_json_file_text(ryn::json_file_text(value, 2), back, {}).ok);
  EXPECT_EQ(back, value);
}

TEST(JsonFileText, FindsWhereAValueBegins) {
  const std::string text = "{\"a\": {\"b\": [1, true, \"x\"], \"k\": \"b\"},\n \"c\": null, \"a\": {\"b\": {}}}";
  const auto place = [&](std::vector<std::string> path) {
    const std::optional<ryn::JsonTextPlace> found = ryn::json_value_place(text, path);
    return found ? ryn::json_text_place_text(*found) : std::string("none");
  };
  EXPECT_EQ(place({}), "line 1, column 1, byte offset 0");
  EXPECT_EQ(place({"c"}), "line 2, column 7, byte offset 45");
  // A member given twice is found where the parser takes it from: the last one.
  EXPECT_EQ(place({"a", "b"}), "line 2, column 24, byte offset 62");
  EXPECT_EQ(place({"a"}), "line 2, column 18, byte offset 56");
  EXPECT_EQ(place({"x"}), "none");
  const std::string keyed = "{\"k\": \"b\", \"b\": 2}";
  EXPECT_EQ(ryn::json_text_place_text(*ryn::json_value_place(keyed, {"k"})), "line 1, column 7, byte offset 6");
  EXPECT_EQ(ryn::json_text_place_text(*ryn::json_value_place(keyed, {"b"})), "line 1, column 17, byte offset 16");
  const std::string list = "[1, [2, true], \"s\"]";
  EXPECT_EQ(ryn::json_text_place_text(*ryn::json_value_place(list, {"1", "1"})), "line 1, column 9, byte offset 8");
  EXPECT_EQ(ryn::json_text_place_text(*ryn::json_value_place(list, {"2"})), "line 1, column 16, byte offset 15");
}

TEST(JsonFileIo, ReadsTheProgramsStoresRepairingDamage) {
  TempDir dir;
  qelvo_test::write_all(dir.file("queue.json"), "{\"items\": [{\"id\": \"a\xFF\"}, {\"order\": 1e999}]}");
  nlohmann::json value;
  std::vector<ryn::JsonTextRepair> repairs;
  const auto r = ryn::read_json_file_repairing(dir.file("queue.json"), 0, value, repairs);
  ASSERT_EQ(r.status, JsonReadStatus::ok) << r.message;
  EXPECT_EQ(value["items"][0]["id"], "a\xFF");
  ASSERT_EQ(repairs.size(), 2u);
  EXPECT_EQ(ryn::json_path_text(repairs[1].path), "items.1.order");
  const auto strict = ryn::read_json_file(dir.file("queue.json"), 0, value);
  EXPECT_EQ(strict.message, "Cannot parse JSON: " + dir.file("queue.json") + " at line 1, column 21, byte offset 20");
  EXPECT_EQ(ryn::json_text_place_text(strict.error_place), "line 1, column 21, byte offset 20");
}

TEST(JsonFileIo, KeepsAnUnreadableFileBesideItself) {
  TempDir dir;
  const std::string path = dir.file("queue.json");
  const std::string bytes("{\"items\": [1, \"\xFE\"]\0tail", 24);
  qelvo_test::write_all(path, bytes);
  const std::string first = ryn::keep_unreadable_file(path);
  const std::string second = ryn::keep_unreadable_file(path);
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(second.empty());
  EXPECT_NE(first, second);  // a second copy in the same second never replaces the first
  const std::regex name(R"(queue\.json\.unreadable-\d{8}-\d{6}(-\d+)?)");
  for (const std::string& kept : {first, second}) {
    EXPECT_TRUE(std::regex_match(fs::path(kept).filename().string(), name)) << kept;
    EXPECT_EQ(qelvo_test::read_all(kept), bytes);
  }
  EXPECT_EQ(qelvo_test::read_all(path), bytes);  // the original stays where it was
  // No byte was copied: each kept name is the file itself, and the store's next save (a new file
  // renamed over its name) leaves them holding what was there.
  struct stat original {}, kept {};
  ASSERT_EQ(::stat(path.c_str(), &original), 0);
  ASSERT_EQ(::stat(first.c_str(), &kept), 0);
  EXPECT_EQ(kept.st_ino, original.st_ino);
  ASSERT_TRUE(ryn::write_file_atomically(path, "{}"));
  EXPECT_EQ(qelvo_test::read_all(first), bytes);
  EXPECT_EQ(qelvo_test::read_all(second), bytes);
  // A free name beside the file for saves that must not go over it.
  const std::string beside = ryn::free_name_beside(path, "saved");
  EXPECT_TRUE(std::regex_match(fs::path(beside).filename().string(),
                               std::regex(R"(queue\.json\.saved-\d{8}-\d{6}(-\d+)?)")))
      << beside;
  EXPECT_FALSE(fs::exists(beside));
  qelvo_test::write_all(beside, "x");
  EXPECT_NE(ryn::free_name_beside(path, "saved"), beside);
  fs::create_directory(dir.file("folder"));
  EXPECT_EQ(ryn::keep_unreadable_file(dir.file("missing.json")), "");
  EXPECT_EQ(ryn::keep_unreadable_file(dir.file("folder")), "");
}

// What a store does with a file its read could not take: a file that can be read is copied; one
// that is there but cannot be read (a folder stands in, since root reads every file) is left as
// it is with a free name beside it for the saves; where nothing is, nothing is done.
TEST(JsonFileIo, AStoredFileIsKeptWholeBeforeASave) {
  TempDir dir;
  qelvo_test::write_all(dir.file("readable.json"), "{");
  fs::create_directory(dir.file("folder.json"));
  qelvo_test::write_all(dir.file("plain"), "x");
  struct Case {
    std::string path;
    bool copied;
    bool left_as_it_is;
  };
  const std::vector<Case> cases = {
      {dir.file("readable.json"), true, false},
      {dir.file("folder.json"), false, true},
      {dir.file("missing.json"), false, false},
      {dir.file("plain") + "/under.json", false, false},  // a file where its folder should be
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const ryn::StoredFileKeeping kept = ryn::keep_stored_file_whole(c.path);
    EXPECT_EQ(!kept.copy.empty(), c.copied);
    if (c.copied) {
      EXPECT_EQ(qelvo_test::read_all(kept.copy), "{");
    }
    EXPECT_EQ(kept.left_as_it_is, c.left_as_it_is);
    EXPECT_EQ(kept.saves_to.rfind(c.path + ".saved-", 0) == 0, c.left_as_it_is) << kept.saves_to;
    EXPECT_FALSE(c.left_as_it_is && fs::exists(kept.saves_to)) << "the first save creates it";
  }
}

// A file of which a restore could take nothing is set aside once: moved, never copied, whatever
// its size (a sparse file of 3 GiB, the size of stores grown past their caps, costs the disk
// nothing more), and gone from the store's name, so that no later read meets it; the next one
// gets a name of its own. Where nothing is, nothing is done; a file whose folder refuses the move
// is left as it is, with a name beside it for the saves.
TEST(JsonFileIo, AFileNothingCouldBeTakenOfIsMovedAsideNeverCopied) {
  TempDir dir;
  const std::string path = dir.file("direct_print_queue.json");
  std::vector<std::string> aside;
  for (int start = 0; start < 2; ++start) {
    SCOPED_TRACE("start " + std::to_string(start));
    {
      std::ofstream(path, std::ios::binary | std::ios::trunc).flush();
      fs::resize_file(path, 3ull << 30);
    }
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    const ryn::StoredFileKeeping kept = ryn::set_aside_stored_file(path);
    ASSERT_TRUE(kept.moved);
    EXPECT_FALSE(kept.left_as_it_is);
    EXPECT_FALSE(fs::exists(path));
    struct stat after {};
    ASSERT_EQ(::stat(kept.copy.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_blocks, before.st_blocks);
    EXPECT_TRUE(std::regex_match(fs::path(kept.copy).filename().string(),
                                 std::regex(R"(direct_print_queue\.json\.unreadable-\d{8}-\d{6}(-\d+)?)")))
        << kept.copy;
    for (const std::string& earlier : aside) EXPECT_NE(kept.copy, earlier);
    aside.push_back(kept.copy);
  }
  const ryn::StoredFileKeeping nothing = ryn::set_aside_stored_file(path);
  EXPECT_TRUE(nothing.copy.empty());
  EXPECT_FALSE(nothing.left_as_it_is);
  if (::geteuid() != 0) {
    const fs::path locked = dir.path() / "locked";
    fs::create_directory(locked);
    const std::string held = (locked / "workspace_session.json").string();
    qelvo_test::write_all(held, "{");
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
    const ryn::StoredFileKeeping refused = ryn::set_aside_stored_file(held);
    fs::permissions(locked, fs::perms::owner_all);
    EXPECT_FALSE(refused.moved);
    EXPECT_TRUE(refused.left_as_it_is);
    EXPECT_EQ(refused.not_moved.rfind("renaming it to '" + held + ".unreadable-", 0), 0u) << refused.not_moved;
    EXPECT_NE(refused.not_moved.find("' failed: Permission denied"), std::string::npos) << refused.not_moved;
    EXPECT_EQ(qelvo_test::read_all(held), "{");
  }
  // Every name it could be moved to taken (for the seconds the call may fall in): the file is
  // left as it is, read all the same, and the keeping says what failed.
  const std::string crowded = dir.file("state.json");
  qelvo_test::write_all(crowded, "[");
  ryn::StoredFileKeeping full;
  for (int attempt = 0; attempt < 3 && full.not_moved.empty(); ++attempt) {
    const std::time_t now = std::time(nullptr);
    for (std::time_t second = now; second <= now + 2; ++second) {
      std::tm utc {};
      char stamp[32] = {};
      ASSERT_NE(::gmtime_r(&second, &utc), nullptr);
      std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &utc);
      const std::string base = crowded + ".unreadable-" + stamp;
      for (int n = 1; n <= 100; ++n) qelvo_test::write_all(n == 1 ? base : base + "-" + std::to_string(n), "");
    }
    full = ryn::set_aside_stored_file(crowded);
    if (std::time(nullptr) > now + 2) full = {};  // the call may have met a second not filled
  }
  EXPECT_TRUE(full.left_as_it_is);
  EXPECT_FALSE(full.moved);
  EXPECT_EQ(full.not_moved, "no name beside it was free");
  EXPECT_EQ(qelvo_test::read_all(crowded), "[");
}

// A store that is a link to a file outside its folder is kept, or set aside, as the link itself,
// and the store's save puts a file of its own in its place: the file the link points to keeps its
// bytes and its inode through all of it. (A settings file's keeping follows the link, as its saves
// do: that is keep_unreadable_file's.)
TEST(JsonFileIo, AStoreThatIsALinkIsKeptAsTheLinkAndNeverWrittenThrough) {
  TempDir dir;
  fs::create_directories(dir.file("outside"));
  fs::create_directories(dir.file("store"));
  const std::string outside = dir.file("outside/queue.json");
  qelvo_test::write_all(outside, "{\"items\": [");
  struct stat before {};
  ASSERT_EQ(::stat(outside.c_str(), &before), 0);
  const std::string store = dir.file("store/queue.json");
  for (const bool set_aside : {false, true}) {
    SCOPED_TRACE(set_aside ? "set aside" : "kept whole");
    fs::remove(store);
    fs::create_symlink("../outside/queue.json", store);
    const ryn::StoredFileKeeping kept =
        set_aside ? ryn::set_aside_stored_file(store) : ryn::keep_stored_file_whole(store);
    ASSERT_FALSE(kept.copy.empty());
    EXPECT_EQ(kept.moved, set_aside);
    EXPECT_TRUE(fs::is_symlink(kept.copy));
    EXPECT_EQ(fs::read_symlink(kept.copy), fs::path("../outside/queue.json"));
    ASSERT_TRUE(ryn::write_file_atomically(store, "{}"));
    EXPECT_FALSE(fs::is_symlink(store));
    EXPECT_EQ(qelvo_test::read_all(store), "{}");
    EXPECT_EQ(qelvo_test::read_all(kept.copy), "{\"items\": [");
    struct stat after {};
    ASSERT_EQ(::stat(outside.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(qelvo_test::read_all(outside), "{\"items\": [");
  }
  fs::remove(store);
  fs::create_symlink("../outside/queue.json", store);
  const std::string settings_copy = ryn::keep_unreadable_file(store);
  struct stat settings_kept {};
  ASSERT_EQ(::lstat(settings_copy.c_str(), &settings_kept), 0);
  EXPECT_EQ(settings_kept.st_ino, before.st_ino);
}

}  // namespace
