/*
 * Drives the logger from its calls to its outputs: a logged line passes the level and category
 * checks, is formatted once, and is then checked at the sinks, in the list of recent lines and in
 * the day's file inside a temporary directory. Tests that compare dates put a fixed clock in place
 * before the file is set, because both the file's name and its banner take the day from that
 * clock. Lines below WARN may still be waiting in memory, so a test that reads the file back first
 * logs a warning, flushes, or uses a call that writes at once. The rest covers rotation by size,
 * the limits of the recent lines, the filters read from the environment, and several threads
 * logging together.
 */
#include "core/logger.h"

#include "core_test_util.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

namespace {

using qelvo_test::ScopedEnv;
using qelvo_test::TempDir;
using ryn::LogCategory;
using ryn::LogLevel;
namespace fs = std::filesystem;

// Keeps each line a logger hands out, with its level. The sink holds a pointer to this object, so
// the object must stay where it is while the logger can still call it. The vector has no lock,
// which suits tests that log from one thread.
struct Captured {
  std::vector<std::pair<LogLevel, std::string>> lines;
  ryn::LogSink sink() {
    return [this](LogLevel level, const std::string& line) { lines.emplace_back(level, line); };
  }
};

// 2026-03-14 12:00:00 local time (computed through mktime so the zone does not matter).
std::int64_t local_noon(int year, int month, int day) {
  std::tm tm{};
  // The tm structure counts years from 1900 and months from 0, so 2026, 3, 14 becomes 126, 2, 14.
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = 12;
  // With -1, mktime works out itself whether daylight saving holds on that day. A fixed 0 or 1
  // could move the result by an hour, and the banner tests compare against 12:00:00.
  tm.tm_isdst = -1;
  return static_cast<std::int64_t>(std::mktime(&tm));
}

// No clock is set here, so the time is matched by pattern in the first line and cut off in the
// others: HH:MM:SS takes 8 characters, hence substr(8).
TEST(Logger, LineFormatAndParts) {
  ryn::Logger logger;
  Captured c;
  logger.add_sink(c.sink());
  // Floating-point parts come out with six significant digits: 1234567.0 becomes 1.23457e+06 and
  // 0.00001 becomes 1e-05. The last value is the largest 64-bit unsigned number, which would show
  // as -1 if it passed through a signed type.
  logger.log(LogLevel::INFO, "n=", 42, " x=", 1.5, " big=", 1234567.0, " tiny=", 0.00001, " u=", 18446744073709551615ULL);
  logger.log(LogCategory::diagnostics, LogLevel::WARN, "disk ", "full");
  // A call without parts still gives a line, made of the time, the level and the space after it.
  logger.log(LogLevel::ERROR);
  ASSERT_EQ(c.lines.size(), 3u);
  EXPECT_THAT(c.lines[0].second,
              testing::MatchesRegex("[0-2][0-9]:[0-5][0-9]:[0-6][0-9] \\[INFO \\] n=42 x=1.5 big=1.23457e\\+06 "
                                    "tiny=1e-05 u=18446744073709551615"));
  EXPECT_EQ(c.lines[1].second.substr(8), " [WARN ] [diagnostics] disk full");
  EXPECT_EQ(c.lines[2].second.substr(8), " [ERROR] ");
}

// A name that holds line breaks, other control characters or bidirectional controls stays on its
// line and reads as it is: the controls are written as escapes, every other character as it is
// (the zero-width joiner, U+202F and U+206A are no bidirectional controls).
TEST(Logger, AFileNameWithLineBreaksStaysOnItsLine) {
  TempDir dir;
  ryn::Logger logger;
  Captured c;
  logger.add_sink(c.sink());
  ASSERT_TRUE(logger.set_log_file(dir.path().string(), "t"));
  const std::string name =
      "/in/a\n[ERROR] forged\r\x1b[31m\x7f\tb \xC3\xA9\xFE \xE2\x80\xAEgnp.exe\xE2\x80\xAC "
      "\xE2\x81\xA6\xE2\x81\xA9\xE2\x80\x8E\xE2\x80\x8F\xD8\x9C\xE2\x80\xAA "
      "\xE2\x80\x8D\xE2\x80\xAF\xE2\x81\xAA.png";
  logger.log(LogLevel::INFO, "Imported ", name);
  // An INFO line is not yet sure to be in the file; without this flush the read below could miss
  // it.
  logger.flush_file();
  const std::string expected =
      "Imported /in/a\\n[ERROR] forged\\r\\x1b[31m\\x7f\tb \xC3\xA9\xFE \\u202egnp.exe\\u202c "
      "\\u2066\\u2069\\u200e\\u200f\\u061c\\u202a \xE2\x80\x8D\xE2\x80\xAF\xE2\x81\xAA.png";
  ASSERT_EQ(c.lines.size(), 1u);
  // The prefix is 17 characters long: 8 for the time and 9 for " [INFO ] ".
  EXPECT_EQ(c.lines[0].second.substr(17), expected);
  const std::string file = qelvo_test::read_all(logger.current_log_path());
  EXPECT_NE(file.find(expected + "\n"), std::string::npos) << file;
  // The escaped text still contains the forged level, so the check is that no line of the file
  // begins with it.
  EXPECT_EQ(file.find("\n[ERROR] forged"), std::string::npos);
}

TEST(Logger, LevelAndCategoryFiltering) {
  ryn::Logger logger;
  Captured c;
  logger.add_sink(c.sink());
  logger.log(LogLevel::DEBUG, "dropped by min level");
  // Thresholds go by category position: the fourth belongs to updater, so its INFO line is dropped
  // while the other categories pass from DEBUG on.
  logger.set_category_thresholds({LogLevel::DEBUG, LogLevel::DEBUG, LogLevel::DEBUG, LogLevel::WARN});
  logger.log(LogCategory::updater, LogLevel::INFO, "dropped by updater threshold");
  logger.log(LogLevel::INFO, "general info");
  // Category 7 lies outside the four known ones. The line is kept and labelled general instead of
  // being dropped or indexing past the thresholds.
  logger.log(static_cast<LogCategory>(7), LogLevel::INFO, "unknown category");
  // 4 is one above ERROR, so it passes the minimum level and is shown with question marks in the
  // level's five-character field.
  logger.log(static_cast<LogLevel>(4), "odd level");
  // A line must pass both min_level and its category's threshold. General already allowed DEBUG
  // above, so lowering min_level is enough to let the next line through.
  logger.min_level = LogLevel::DEBUG;
  logger.log(LogLevel::DEBUG, "debug now");
  ASSERT_EQ(c.lines.size(), 4u);
  EXPECT_EQ(c.lines[0].second.substr(8), " [INFO ] general info");
  EXPECT_EQ(c.lines[1].second.substr(8), " [INFO ] [general] unknown category");
  EXPECT_EQ(c.lines[2].second.substr(8), " [?????] odd level");
  EXPECT_EQ(c.lines[3].second.substr(8), " [DEBUG] debug now");
  EXPECT_FALSE(logger.enabled(LogCategory::updater, LogLevel::INFO));
  EXPECT_TRUE(logger.enabled(LogCategory::updater, LogLevel::WARN));
}

TEST(Logger, SinksInOrderAndStandardOutputOnlyWithoutSinks) {
  ryn::Logger logger;
  std::vector<std::string> order;
  const auto a = logger.add_sink([&](LogLevel, const std::string&) { order.push_back("a"); });
  const auto b = logger.add_sink([&](LogLevel, const std::string&) { order.push_back("b"); });
  EXPECT_EQ(a, 1u);
  EXPECT_EQ(b, 2u);
  // An empty function is not registered and gets 0, an id no real sink has because ids start at 1.
  // The scoped sink further down gets 3, so the refused one used up no id.
  EXPECT_EQ(logger.add_sink(ryn::LogSink()), 0u);
  testing::internal::CaptureStdout();
  logger.log(LogLevel::INFO, "to sinks");
  logger.remove_sink(a);
  // Removing an id that was never given out changes nothing: b still receives the next line.
  logger.remove_sink(12345);
  logger.log(LogLevel::INFO, "to b");
  logger.remove_sink(b);
  logger.log(LogLevel::INFO, "to stdout");
  {
    ryn::ScopedLogSink scoped(logger, [&](LogLevel, const std::string&) { order.push_back("scoped"); });
    EXPECT_EQ(scoped.id(), 3u);  // ids are never reused
    logger.log(LogLevel::INFO, "scoped");
  }
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "b", "scoped"}));
  // The exact length shows that the one line logged without a sink is all that reached standard
  // output; the lines that went to sinks were not printed as well.
  EXPECT_EQ(out.size(), 8u + std::string(" [INFO ] to stdout\n").size());
  EXPECT_EQ(out.substr(8), " [INFO ] to stdout\n");
}

TEST(LogFile, DailyFileNameAndBanner) {
  TempDir dir;
  ryn::Logger logger;
  logger.set_time_source_for_testing([] { return local_noon(2026, 3, 14); });
  Captured c;
  logger.add_sink(c.sink());
  // An empty directory is refused, and the logger goes on without a file, so its path stays empty.
  EXPECT_FALSE(logger.set_log_file("", "x"));
  logger.log(LogLevel::INFO, "before the file");
  EXPECT_EQ(logger.current_log_path(), "");
  ASSERT_TRUE(logger.set_log_file(dir.path().string(), "my app"));
  // The space in "my app" becomes an underscore in the file's name.
  const std::string expected = dir.file("my_app_20260314.log");
  EXPECT_EQ(logger.current_log_path(), expected);
  logger.log(LogCategory::diagnostics, LogLevel::INFO, "flushed at once");
  // The banner goes only to the file.
  EXPECT_EQ(c.lines.size(), 2u);
  // The file is read without a flush although the line is only INFO: a diagnostics line is written
  // at once. The line logged before the file was set is not added to it afterwards.
  EXPECT_EQ(qelvo_test::read_all(expected),
            "\n2026-03-14 12:00:00 [INFO ] ===== logging started: " + expected +
                " =====\n12:00:00 [INFO ] [diagnostics] flushed at once\n");
  // An argument of 0 asks for all remembered lines. There are two, so the line from before the
  // file is remembered and the banner is not.
  EXPECT_EQ(logger.recent_lines(0).size(), 2u);

  // An empty name falls back to "qelvo".
  ASSERT_TRUE(logger.set_log_file(dir.path().string(), ""));
  EXPECT_EQ(logger.current_log_path(), dir.file("qelvo_20260314.log"));
  // The replacement works byte by byte: each accented letter is two bytes in UTF-8 and gives two
  // underscores, so the name becomes "__t__", followed by the underscore before the date.
  ASSERT_TRUE(logger.set_log_file(dir.path().string(), "\xC3\xA9t\xC3\xA9"));
  EXPECT_EQ(logger.current_log_path(), dir.file("__t___20260314.log"));
}

// A line below WARN waits for the flush (the heartbeat's writer); a warning is written at once
// and takes the lines before it along, in their order.
TEST(LogFile, LinesWaitForTheFlushAndAWarningTakesThemAlong) {
  TempDir dir;
  ryn::Logger logger;
  logger.add_sink([](LogLevel, const std::string&) {});
  ASSERT_TRUE(logger.set_log_file(dir.path().string(), "w"));
  // Reads the file afresh on each call, so it shows what has been written out by then. It skips
  // the banner and the empty line before it, and cuts the time off the others.
  const auto lines = [&] {
    std::vector<std::string> out;
    std::istringstream in(qelvo_test::read_all(logger.current_log_path()));
    for (std::string line; std::getline(in, line);) {
      if (line.size() > 8 && line.find("=====") == std::string::npos) out.push_back(line.substr(8));
    }
    return out;
  };
  logger.log(LogLevel::INFO, "first");
  logger.log(LogLevel::INFO, "second");
  EXPECT_TRUE(lines().empty());
  logger.log(LogLevel::WARN, "third");
  EXPECT_EQ(lines(), (std::vector<std::string>{" [INFO ] first", " [INFO ] second", " [WARN ] third"}));
  logger.log(LogLevel::INFO, "fourth");
  EXPECT_EQ(lines().size(), 3u);
  logger.flush_file();
  EXPECT_EQ(lines().back(), " [INFO ] fourth");
}

TEST(LogFile, SwitchesToTheNewDaysFileAtMidnight) {
  TempDir dir;
  ryn::Logger logger;
  std::int64_t now = local_noon(2026, 3, 14);
  logger.set_time_source_for_testing([&] { return now; });
  logger.add_sink([](LogLevel, const std::string&) {});
  ASSERT_TRUE(logger.set_log_file(dir.path().string(), "qelvo_gui"));
  logger.log(LogLevel::WARN, "day one");
  // Moving the clock alone does nothing; the logger notices the new day when the next line is
  // logged.
  now = local_noon(2026, 3, 15);
  logger.log(LogLevel::WARN, "day two");
  EXPECT_EQ(logger.current_log_path(), dir.file("qelvo_gui_20260315.log"));
  const std::string day_one = qelvo_test::read_all(dir.file("qelvo_gui_20260314.log"));
  const std::string day_two = qelvo_test::read_all(dir.file("qelvo_gui_20260315.log"));
  EXPECT_NE(day_one.find("day one"), std::string::npos);
  EXPECT_EQ(day_one.find("day two"), std::string::npos);
  // Searching backwards from position 0 can match only at the start, so this checks that the new
  // file begins with its own banner.
  EXPECT_EQ(day_two.rfind("\n2026-03-15 12:00:00 [INFO ] ===== logging started: ", 0), 0u);
  EXPECT_NE(day_two.find("day two"), std::string::npos);
}

TEST(LogFile, FailedOpenIsRetriedWithEveryLine) {
  TempDir dir;
  ryn::Logger logger;
  std::int64_t now = local_noon(2026, 3, 14);
  logger.set_time_source_for_testing([&] { return now; });
  logger.add_sink([](LogLevel, const std::string&) {});
  ASSERT_TRUE(logger.set_log_file(dir.path().string(), "q"));
  // Something else holds the next day's name: the switch fails, the line is only remembered.
  fs::create_directory(dir.file("q_20260315.log"));
  now = local_noon(2026, 3, 15);
  logger.log(LogLevel::WARN, "lost to the file");
  EXPECT_EQ(logger.current_log_path(), "");
  // Said once, however many lines then try the file again.
  logger.log(LogLevel::WARN, "lost again");
  // The complaint about the file follows the line whose write ran into the fault, and the second
  // failed attempt adds no further complaint.
  const std::vector<std::string> said = logger.recent_lines(3);
  ASSERT_EQ(said.size(), 3u);
  EXPECT_EQ(said[0].substr(8), " [WARN ] lost to the file");
  EXPECT_EQ(said[1].substr(8), " [WARN ] [diagnostics] The log file " + dir.file("q_20260315.log") +
                                   ": Path is a folder; no log file is written.");
  EXPECT_EQ(said[2].substr(8), " [WARN ] lost again");
  fs::remove(dir.file("q_20260315.log"));
  logger.log(LogLevel::WARN, "back");
  EXPECT_EQ(logger.current_log_path(), dir.file("q_20260315.log"));
  const std::string text = qelvo_test::read_all(dir.file("q_20260315.log"));
  // Lines logged while the file could not be opened are not written later; they remain in the
  // remembered lines alone.
  EXPECT_EQ(text.find("lost to the file"), std::string::npos);
  EXPECT_NE(text.find("===== logging started"), std::string::npos);
  EXPECT_NE(text.find("[WARN ] back"), std::string::npos);
}

// What stands at the day's name is never written through: a FIFO does not hold the open (nor
// the program's start), a link's file and another name of the file (a backup of hard links) keep
// their bytes. The FIFO and the link are set aside, said in one line of the log; the second name
// is no fault: the log's name gets a copy of its own and goes on from the lines it held.
TEST(LogFile, NothingAtTheDaysNameIsWrittenThrough) {
  struct Case {
    const char* name;
    std::function<void(const std::string& at, const std::string& elsewhere)> make;
    std::string fault;  // empty: nothing to say
  };
  const std::vector<Case> cases = {
      {"a FIFO", [](const std::string& at, const std::string&) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); },
       "Path is not a regular disk file"},
      {"a link", [](const std::string& at, const std::string& elsewhere) { fs::create_symlink(elsewhere, at); },
       "Path is a symbolic link"},
      {"a second name",
       [](const std::string& at, const std::string& elsewhere) { fs::create_hard_link(elsewhere, at); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ryn::Logger logger;
    const std::int64_t now = local_noon(2026, 3, 14);
    logger.set_time_source_for_testing([&] { return now; });
    Captured seen;
    logger.add_sink(seen.sink());
    const std::string at = dir.file("q_20260314.log");
    const std::string elsewhere = dir.file("elsewhere.txt");
    // The target must exist before the second name is made, since a hard link cannot be created to
    // a missing file.
    qelvo_test::write_all(elsewhere, "the user's own words\n");
    c.make(at, elsewhere);
    ASSERT_TRUE(logger.set_log_file(dir.path().string(), "q"));
    logger.log(LogLevel::WARN, "a line");
    EXPECT_EQ(qelvo_test::read_all(elsewhere), "the user's own words\n");
    struct stat st {};
    // Unlike stat, lstat does not follow a symbolic link, so a link left at this name would fail
    // the check for a regular file.
    ASSERT_EQ(::lstat(at.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_nlink, 1u);
    const std::string text = qelvo_test::read_all(at);
    // For the second name the file starts with the old words, and the extra line break is the one
    // that opens the banner. In the other cases the file is new and starts with the banner itself.
    EXPECT_EQ(text.rfind(c.fault.empty() ? "the user's own words\n\n" : "\n", 0), 0u) << text;
    EXPECT_NE(text.find("[WARN ] a line"), std::string::npos) << text;
    if (c.fault.empty()) {
      ASSERT_EQ(seen.lines.size(), 1u);
      continue;
    }
    ASSERT_EQ(seen.lines.size(), 2u);
    // The search may not start beyond position 8, so a result of 8 means the message follows the
    // time directly. Whatever comes after ".unreadable-" is left open.
    EXPECT_EQ(seen.lines[0].second.rfind(" [WARN ] [diagnostics] The log file " + at + ": " + c.fault +
                                             "; it was set aside as " + at + ".unreadable-",
                                         8),
              8u)
        << seen.lines[0].second;
    EXPECT_NE(text.find("The log file " + at + ": " + c.fault), std::string::npos) << text;
  }
}

// Makes a sparse file of the given size without writing its bytes.
void make_sized_file(const std::string& path, std::uint64_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // A failed ASSERT leaves only this helper, not the test that called it; the test is marked as
  // failed but runs on.
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
  ::close(fd);
}

TEST(LogFile, RotatesAtFiftyMebibytesToFiveCopies) {
  TempDir dir;
  ryn::Logger logger;
  logger.set_time_source_for_testing([] { return local_noon(2026, 3, 14); });
  logger.add_sink([](LogLevel, const std::string&) {});
  const std::string path = dir.file("qelvo_20260314.log");

  // One byte below the threshold: appended to.
  make_sized_file(path, ryn::Logger::kRotateThresholdBytes - 1);
  ASSERT_TRUE(logger.set_log_file(dir.path().string(), "qelvo"));
  EXPECT_FALSE(fs::exists(path + ".1"));
  // The file has grown past its prepared size, so the banner was added to the existing content and
  // did not replace it.
  EXPECT_GT(fs::file_size(path), ryn::Logger::kRotateThresholdBytes - 1);

  // All five copies present: .5 dropped, the rest move up, the day's file becomes .1.
  make_sized_file(path, ryn::Logger::kRotateThresholdBytes);
  for (int n = 1; n <= 5; ++n) qelvo_test::write_all(path + "." + std::to_string(n), "copy" + std::to_string(n));
  // Setting the same directory and name again checks the size anew, so one logger can go through
  // both cases.
  ASSERT_TRUE(logger.set_log_file(dir.path().string(), "qelvo"));
  EXPECT_EQ(fs::file_size(path + ".1"), ryn::Logger::kRotateThresholdBytes);
  for (int n = 2; n <= 5; ++n) {
    // Each copy moved up by one: .2 now holds "copy1" and .5 holds "copy4", while "copy5" is gone.
    EXPECT_EQ(qelvo_test::read_all(path + "." + std::to_string(n)), "copy" + std::to_string(n - 1));
  }
  EXPECT_FALSE(fs::exists(path + ".6"));
  EXPECT_EQ(qelvo_test::read_all(path).rfind("\n2026-03-14 12:00:00 [INFO ] ===== logging started: ", 0), 0u);
}

TEST(LogRing, BoundsAndTruncation) {
  ryn::Logger logger;
  logger.add_sink([](LogLevel, const std::string&) {});
  // No file is set in this test; lines are remembered all the same.
  for (int i = 0; i < 12; ++i) logger.write_to_file("line " + std::to_string(i), false);
  EXPECT_EQ(logger.recent_lines(0).size(), 12u);
  EXPECT_EQ(logger.recent_lines(10000).size(), 12u);
  EXPECT_EQ(logger.recent_lines(5), (std::vector<std::string>{"line 7", "line 8", "line 9", "line 10", "line 11"}));
  for (int i = 0; i < 5001; ++i) logger.write_to_file(std::string(1, 'x').append(std::to_string(i)), false);
  const auto lines = logger.recent_lines(0);
  // 12 and 5001 lines make 5013, of which the newest 5000 stay. The first 12 and "x0" fall out, so
  // "x1" is the oldest.
  ASSERT_EQ(lines.size(), 5000u);
  EXPECT_EQ(lines.front(), "x1");
  // Long lines: cut to 65536 bytes plus the marker; 64 of them would pass 4 MiB.
  for (int i = 0; i < 70; ++i) logger.write_to_file(std::string(65536, 'y'), false);
  // Here the limit on bytes applies long before the one of 5000 lines, and the short lines from
  // before have all been pushed out.
  EXPECT_EQ(logger.recent_lines(0).size(), 63u);
  logger.write_to_file(std::string(70000, 'z'), false);
  const auto last = logger.recent_lines(1).front();
  EXPECT_EQ(last, std::string(65536, 'z') + "... [truncated]");
}

TEST(LogRing, CutsOnCharacterBoundaryAndRepairsBadBytes) {
  TempDir dir;
  ryn::Logger logger;
  logger.add_sink([](LogLevel, const std::string&) {});
  ASSERT_TRUE(logger.set_log_file(dir.path().string(), "ring"));
  // 65535 ASCII bytes then a 2-byte character straddling the cut.
  const std::string straddling = std::string(65535, 'a') + "\xC3\xA9" + "tail";
  logger.write_to_file(straddling, true);
  // The character fills bytes 65536 and 65537 of the line, so a cut after 65536 bytes would split
  // it. It is left out whole, and 65535 letters remain before the marker.
  EXPECT_EQ(logger.recent_lines(1).front(), std::string(65535, 'a') + "... [truncated]");
  logger.write_to_file("bad \xFF byte", true);
  // The remembered copy must be valid UTF-8: the stray byte is replaced by U+FFFD, which takes
  // three bytes.
  EXPECT_EQ(logger.recent_lines(1).front(), "bad \xEF\xBF\xBD byte");
  // The file keeps every line whole and unchanged.
  const std::string file = qelvo_test::read_all(logger.current_log_path());
  EXPECT_NE(file.find(straddling + "\n"), std::string::npos);
  EXPECT_NE(file.find("bad \xFF byte\n"), std::string::npos);
}

// One row of the table: the filter text, whether it is accepted, and the thresholds afterwards in
// category order. General comes first, diagnostics second and updater last.
struct FilterCase {
  const char* spec;
  bool applied;
  std::array<LogLevel, 4> thresholds;
};

class LogFilterSpec : public testing::TestWithParam<FilterCase> {};

constexpr LogLevel D = LogLevel::DEBUG;
constexpr LogLevel I = LogLevel::INFO;
constexpr LogLevel W = LogLevel::WARN;
constexpr LogLevel E = LogLevel::ERROR;

TEST_P(LogFilterSpec, AppliesOrDiscardsWhole) {
  const FilterCase& c = GetParam();
  ryn::Logger logger;
  // Starting from ERROR everywhere makes a reset visible: a rejected filter must leave DEBUG in
  // all four places, not the values from before.
  logger.set_category_thresholds({E, E, E, E});
  ScopedEnv filter("QELVO_LOG_FILTER", std::string(c.spec));
  ScopedEnv categories("QELVO_LOG_CATEGORIES", "diagnostics");  // never read while a filter is set
  EXPECT_EQ(ryn::configure_log_filter(logger), c.applied) << c.spec;
  EXPECT_EQ(logger.category_thresholds(), c.thresholds) << c.spec;
}

// Entries are split at commas or semicolons, and names from levels at "=" or ":"; case and
// surrounding spaces do not matter. "*=warn,general=debug" first sets all four to WARN and then
// general back to DEBUG. One bad entry discards the whole text: in "updater=warn,nosuch=info"
// updater stays at DEBUG too. A blank text is rejected as well and does not fall back to the
// category list, which would have given WARN for the unlisted ones.
INSTANTIATE_TEST_SUITE_P(
    Table, LogFilterSpec,
    testing::Values(FilterCase{"updater=warn; diagnostics:ERROR", true, {D, E, D, W}},
                    FilterCase{"*=error", true, {E, E, E, E}},
                    FilterCase{" General = Info ,update:3", true, {I, D, D, E}},
                    FilterCase{"default=trace;diagnostic=warning", true, {D, W, D, D}},
                    FilterCase{"*=warn,general=debug", true, {D, W, W, W}},
                    FilterCase{"general=loud", false, {D, D, D, D}},
                    FilterCase{"general", false, {D, D, D, D}},
                    FilterCase{"updater=warn,nosuch=info", false, {D, D, D, D}},
                    FilterCase{"   ", false, {D, D, D, D}},
                    FilterCase{";;", false, {D, D, D, D}}));

// A listed category gets DEBUG and the others get WARN, so "diagnostics" gives WARN, DEBUG, WARN,
// WARN. An unknown name voids the list and leaves all four at DEBUG.
TEST(LogFilterCategories, ListedCategoriesGetNoThreshold) {
  struct Case {
    const char* list;
    bool applied;
    std::array<LogLevel, 4> thresholds;
  };
  const Case cases[] = {
      {"diagnostics", true, {W, D, W, W}},
      {"*", true, {D, D, D, D}},
      {"updater; general", true, {D, W, W, D}},
      {"diagnostics,nonsense", false, {D, D, D, D}},
  };
  for (const auto& c : cases) {
    ryn::Logger logger;
    // The filter takes precedence over the list, so it has to be absent for the list to be read.
    ScopedEnv filter("QELVO_LOG_FILTER", std::nullopt);
    ScopedEnv categories("QELVO_LOG_CATEGORIES", std::string(c.list));
    EXPECT_EQ(ryn::configure_log_filter(logger), c.applied) << c.list;
    EXPECT_EQ(logger.category_thresholds(), c.thresholds) << c.list;
  }
  ryn::Logger logger;
  ScopedEnv filter("QELVO_LOG_FILTER", std::nullopt);
  ScopedEnv categories("QELVO_LOG_CATEGORIES", std::nullopt);
  EXPECT_FALSE(ryn::configure_log_filter(logger));
  LogLevel level = LogLevel::INFO;
  EXPECT_FALSE(ryn::parse_log_level("verbose", level));
  // A word that is no level leaves the caller's variable as it was.
  EXPECT_EQ(level, LogLevel::INFO);
}

TEST(Logger, ConcurrentLinesArriveWhole) {
  TempDir dir;
  ryn::Logger logger;
  logger.add_sink([](LogLevel, const std::string&) {});
  ASSERT_TRUE(logger.set_log_file(dir.path().string(), "mt"));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&logger, t] {
      for (int i = 0; i < 500; ++i) logger.log(LogLevel::INFO, "thread ", t, " line ", i, " ", std::string(50, 'p'));
    });
  }
  for (auto& th : threads) th.join();
  // All threads have been joined, so no line can arrive after this flush; without it, INFO lines
  // could still be waiting when the file is read.
  logger.flush();
  std::istringstream in(qelvo_test::read_all(logger.current_log_path()));
  std::string line;
  int count = 0;
  while (std::getline(in, line)) {
    if (line.find("thread ") == std::string::npos) continue;
    // Two lines mixed together would break this ending or lower the count below 4 times 500, so
    // the two checks together show that each line arrived whole.
    EXPECT_THAT(line, testing::EndsWith(std::string(50, 'p')));
    ++count;
  }
  EXPECT_EQ(count, 2000);
}

}  // namespace
