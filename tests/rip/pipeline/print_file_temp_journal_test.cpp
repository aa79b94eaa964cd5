// The journal of unfinished temporary printer files: a temporary's path is in it exactly while
// the file exists, whatever ends the stream, and a journal that cannot be written fails no RIP.

#include "rip/pipeline/print_file_temp_journal.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/logger.h"
#include "printer_test_support.h"
#include "rip/pipeline/hoson_writer.h"
#include "rip/pipeline/printer_file_io.h"
#include "support/error_of.h"
#include "support/file_bytes.h"

namespace {

namespace fs = std::filesystem;
using qelvo_test::StripMaps;
using qelvo_test::TempDir;

constexpr ryn::DeviceSelection kHosonI3200{ryn::DeviceBoard::Hoson, ryn::PrintHead::i3200};

std::vector<std::string> journal_lines(const fs::path& journal) {
  std::vector<std::string> lines;
  std::ifstream in(journal);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The journal on at a file of the test's own folder, and off again afterwards.
class JournalOn {
 public:
  explicit JournalOn(const fs::path& journal) { ryn::set_print_file_temp_journal(journal.string()); }
  ~JournalOn() { ryn::set_print_file_temp_journal(""); }
};

void strip(ryn::HosonWriter& w, std::uint32_t rows, std::uint32_t y0) {
  const StripMaps maps(5, 5, rows, y0, qelvo_test::golden_value);
  w.write_dropmaps_strip(maps.views, y0);
}

struct EndCase {
  const char* name;
  bool published;  // the target holds the finished file afterwards
  std::function<void(std::unique_ptr<ryn::HosonWriter>&)> end;
};

// Beside the artwork: while the stream is open its temporary is the journal's one line; once
// the stream is published, fails or is given up the line and the file are gone.
TEST(PrintFileTempJournal, NamesTheTemporaryExactlyWhileItExists) {
  const std::vector<EndCase> cases = {
      {"published", true,
       [](auto& w) {
         strip(*w, 4, 0);
         w->end_stream_write();
       }},
      {"finished_short", false,
       [](auto& w) {
         strip(*w, 2, 2);
         EXPECT_NE(qelvo_test::error_of([&] { w->end_stream_write(); }), "");
       }},
      {"strip_refused", false,
       [](auto& w) { EXPECT_NE(qelvo_test::error_of([&] { strip(*w, 2, 0); }), ""); }},
      {"aborted", false, [](auto& w) { w->abort_stream(); }},
      {"destroyed", false, [](auto& w) { w.reset(); }},
  };
  for (const EndCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir home;
    const fs::path journal = home.path() / "journal.txt";
    const JournalOn on(journal);
    const fs::path art = home.path() / "artwork folder";
    fs::create_directories(art);
    const std::string target = (art / "logo.prt").string();
    auto writer = std::make_unique<ryn::HosonWriter>();
    qelvo_test::configure_default(*writer, kHosonI3200);
    writer->begin_stream_write(target, 5, 4, 0);
    EXPECT_EQ(journal_lines(journal), std::vector<std::string>{writer->temp_path()});
    EXPECT_TRUE(fs::is_regular_file(writer->temp_path()));
    c.end(writer);
    EXPECT_FALSE(fs::exists(journal));
    EXPECT_EQ(fs::exists(target), c.published);
    EXPECT_EQ(std::distance(fs::directory_iterator(art), fs::directory_iterator()),
              c.published ? 1 : 0);
  }
}

// A relative target is journalled by its full path; the preflight's probe leaves no line.
TEST(PrintFileTempJournal, LinesAreFullPathsAndTheProbeLeavesNone) {
  TempDir home;
  const fs::path journal = home.path() / "journal.txt";
  const JournalOn on(journal);
  const fs::path before = fs::current_path();
  fs::current_path(home.path());
  ryn::PrintFileTemp temp = ryn::create_print_file_temp("relative.prt");
  fs::current_path(before);
  ASSERT_TRUE(temp.file);
  EXPECT_EQ(journal_lines(journal),
            std::vector<std::string>{(home.path() / temp.temp_path).lexically_normal().string()});
  temp.file.reset();
  fs::remove(home.path() / temp.temp_path);
  temp.cleanup.release();
  EXPECT_FALSE(fs::exists(journal));
  ryn::preflight_print_file_target((home.path() / "probe.prt").string());
  EXPECT_FALSE(fs::exists(journal));
}

// Sheets of one RIP written at once: no line is lost to another's change of the journal.
TEST(PrintFileTempJournal, SheetsWrittenAtOnceAreAllJournalled) {
  TempDir home;
  const fs::path journal = home.path() / "journal.txt";
  const JournalOn on(journal);
  constexpr int kSheets = 8;
  std::vector<ryn::PrintFileTemp> temps(kSheets);
  std::vector<std::thread> threads;
  for (int i = 0; i < kSheets; ++i) {
    threads.emplace_back([&, i] {
      temps[i] = ryn::create_print_file_temp(home.file("S" + std::to_string(i) + ".prt"));
    });
  }
  for (std::thread& t : threads) t.join();
  std::vector<std::string> expected;
  for (const ryn::PrintFileTemp& temp : temps) {
    ASSERT_TRUE(temp.file);
    expected.push_back(temp.temp_path);
  }
  std::vector<std::string> lines = journal_lines(journal);
  std::sort(lines.begin(), lines.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(lines, expected);
  threads.clear();
  for (int i = 0; i < kSheets; ++i) {
    threads.emplace_back([&, i] {
      temps[i].file.reset();
      fs::remove(temps[i].temp_path);
      temps[i].cleanup.release();
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_FALSE(fs::exists(journal));
}

// A journal in a folder that is not there: the RIPs publish as ever, and one warning says why
// their temporaries are not recorded.
TEST(PrintFileTempJournal, AJournalThatCannotBeWrittenFailsNoRip) {
  TempDir home;
  const fs::path journal = home.path() / "no such folder" / "journal.txt";
  std::mutex mutex;
  std::vector<std::string> warnings;
  const ryn::ScopedLogSink sink(ryn::Logger::instance(), [&](ryn::LogLevel level, const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex);
    if (level == ryn::LogLevel::WARN && line.find("Temporary printer files") != std::string::npos)
      warnings.push_back(line);
  });
  const JournalOn on(journal);
  for (const char* name : {"one.prt", "two.prt"}) {
    ryn::HosonWriter writer;
    qelvo_test::configure_default(writer, kHosonI3200);
    writer.begin_stream_write(home.file(name), 5, 4, 0);
    strip(writer, 4, 0);
    writer.end_stream_write();
    EXPECT_TRUE(fs::is_regular_file(home.file(name))) << name;
  }
  EXPECT_FALSE(fs::exists(journal.parent_path()));
  std::lock_guard<std::mutex> lock(mutex);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("Temporary printer files cannot be recorded in " + journal.string()),
            std::string::npos)
      << warnings[0];
}

// What a start finds in the journal after runs that were killed, beside files that only look
// like theirs: only a journalled leftover of an ended process goes; every line dealt with is
// dropped, and a line that may still matter stays.
TEST(PrintFileTempJournal, TheSweepRemovesOnlyJournalledLeftoversOfEndedProcesses) {
  TempDir home;
  const fs::path journal = home.path() / "journal.txt";
  const fs::path art = home.path() / "art";
  fs::create_directories(art);
  fs::create_directories(home.path() / "out");
  const auto make = [](const fs::path& path, std::size_t bytes) {
    std::ofstream(path, std::ios::binary) << std::string(bytes, 't');
    return path;
  };
  // 999999999 is above any process id the kernel gives.
  const std::string dead = ".ryn_tmp_999999999_88123456789012_0";
  const std::string alive = ".ryn_tmp_" + std::to_string(::getpid()) + "_88123456789012_0";
  const fs::path leftover = make(art / ("nest.prt" + dead), 3000);
  const fs::path second = make(home.path() / "out" / ("b.prt" + dead), 5);
  const fs::path published = make(art / "logo.prt", 10);
  const fs::path running = make(art / ("running.prt" + alive), 10);
  const fs::path folder = art / ("folder.prt" + dead);
  fs::create_directories(folder);
  const fs::path link = art / ("link.prt" + dead);
  fs::create_symlink(published, link);
  const fs::path gone = art / ("gone.prt" + dead);
  const fs::path away = home.path() / "unplugged drive" / ("x.prt" + dead);
  const fs::path cut = make(art / ("cut.prt" + dead), 7);
  const fs::path unjournalled = make(art / ("other.prt" + dead), 7);
  std::ofstream(journal, std::ios::binary)
      << leftover.string() << "\n"
      << "not a path\n"
      << "\n"
      << published.string() << "\n"
      << running.string() << "\n"
      << folder.string() << "\n"
      << link.string() << "\n"
      << gone.string() << "\n"
      << away.string() << "\n"
      << second.string() << "\n"
      << cut.string();  // cut short by the kill: no line feed

  const ryn::PrintFileTempJournalSweep result = ryn::sweep_print_file_temp_journal(journal.string());

  EXPECT_EQ(result.removed, 2u);
  EXPECT_EQ(result.bytes, 3005u);
  EXPECT_EQ(result.folders, (std::set<fs::path>{art, second.parent_path()}));
  EXPECT_FALSE(fs::exists(leftover));
  EXPECT_FALSE(fs::exists(second));
  for (const fs::path& stays : {published, running, folder, cut, unjournalled}) {
    EXPECT_TRUE(fs::exists(stays)) << stays;
  }
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(journal_lines(journal), (std::vector<std::string>{running.string(), away.string()}));
}

// Something else at the journal's name: a FIFO is never waited on, and a link to a file of lines
// elsewhere is not followed (what it names is not removed). Each is set aside at the first read,
// said once, and the journal starts anew in a file of its own.
TEST(PrintFileTempJournal, AFifoOrALinkAtTheJournalHoldsNothingUpAndIsSetAside) {
  for (const bool fifo : {true, false}) {
    SCOPED_TRACE(fifo ? "a FIFO" : "a link");
    TempDir home;
    const fs::path journal = home.path() / "journal.txt";
    const fs::path leftover = home.path() / "nest.prt.ryn_tmp_999999999_88123456789012_0";
    std::ofstream(leftover) << "the user's file of that name";
    const fs::path elsewhere = home.path() / "elsewhere.txt";
    std::ofstream(elsewhere) << leftover.string() << "\n";
    if (fifo) {
      ASSERT_EQ(::mkfifo(journal.c_str(), 0600), 0);
    } else {
      fs::create_symlink(elsewhere, journal);
    }
    std::vector<std::string> warnings;
    const ryn::ScopedLogSink sink(ryn::Logger::instance(), [&](ryn::LogLevel level, const std::string& line) {
      if (level == ryn::LogLevel::WARN) warnings.push_back(line);
    });
    const JournalOn on(journal);
    EXPECT_EQ(ryn::sweep_print_file_temp_journal(journal.string()).removed, 0u);
    EXPECT_TRUE(fs::exists(leftover));
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("The journal of unfinished temporary printer files could not be read (Path is " +
                               std::string(fifo ? "not a regular disk file: " : "a symbolic link: ") +
                               journal.string() + "); it was set aside as " + journal.string() + ".unreadable-"),
              std::string::npos)
        << warnings[0];
    const std::string line = ryn::journal_print_file_temp((home.path() / "a.prt.ryn_tmp_1_2_0").string());
    EXPECT_EQ(journal_lines(journal), std::vector<std::string>{line});
    EXPECT_EQ(qelvo_test::read_all(elsewhere), leftover.string() + "\n");
    EXPECT_EQ(warnings.size(), 1u);
  }
}

}  // namespace
