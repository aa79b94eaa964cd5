#include "core/json_file_io.h"
#include "core/json_text.h"

#include "core_test_util.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sys/stat.h>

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
    EXPECT_EQ(r.message, "Cannot parse JSON: " + dir.file(name));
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
    if (c.parses) EXPECT_EQ(value, c.value) << c.name;
  }
  // The state reader's mode ignores what follows the first value.
  EXPECT_EQ(ryn::parse_json_file_text(R"(["\udcfe"] trailing)", true), nlohmann::json({"\xFE"}));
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
  fs::create_directory(dir.file("folder"));
  EXPECT_EQ(ryn::keep_unreadable_file(dir.file("missing.json")), "");
  EXPECT_EQ(ryn::keep_unreadable_file(dir.file("folder")), "");
}

}  // namespace
