#include "core/json_file_io.h"

#include "core_test_util.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sys/stat.h>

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
  // Text that is not UTF-8 fails before anything is written; the old file stays.
  nlohmann::json bad = {{"a", "\xFF"}};
  EXPECT_THROW(ryn::write_json_file_atomically(path, bad, 2, &error), nlohmann::json::type_error);
  EXPECT_EQ(qelvo_test::read_all(path), "{\n  \"a\": \"\xC3\xA9\",\n  \"b\": 1\n}");
  // A failed write reports the file operation's message.
  fs::create_directories(dir.file("dir_target/x"));
  EXPECT_FALSE(ryn::write_file_atomically(dir.file("dir_target"), "x", &error));
  EXPECT_EQ(error.rfind("Cannot atomically replace file: ", 0), 0u) << error;
}

}  // namespace
