// The journal of the hot folder's printer files: which of a journalled job's files a start finds
// complete (the job's whole printer file renamed into place in its folder after the line was
// written; never a temporary, nothing, what lay there before the job, a file that is not a whole
// printer file or one outside the job's folder), the latest job of a row, a cut line, the cap,
// and the pruning.

#include "runtime/jobs/rip_job_output_journal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "support/small_printer_file.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace ryn::gui::runtime;

void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What could be put at a sheet's path after a kill in the RIP.
const std::string kText = "not a printer file, just some words put there by hand\n";

// `text` with "<whole>" replaced by `size` bytes, "<short>" and "<long>" by a byte less or more.
std::string sized(std::string text, std::uintmax_t size) {
  for (const auto& [token, value] : {std::pair<std::string, std::uintmax_t>{"<whole>", size},
                                     {"<short>", size - 1},
                                     {"<long>", size + 1}}) {
    for (std::size_t at = text.find(token); at != std::string::npos; at = text.find(token)) {
      text.replace(at, token.size(), std::to_string(value));
    }
  }
  return text;
}

class RipJobOutputJournal : public ::testing::Test {
 protected:
  qelvo_test::TempDir home{"qelvo_rip_job_outputs"};
  std::string journal = home.file("rip_job_outputs.txt");
  fs::path out = (fs::create_directories(home.path() / "out"), home.path() / "out");

  void SetUp() override { set_rip_job_output_journal(journal); }
  void TearDown() override { set_rip_job_output_journal(""); }
  std::string file(const std::string& name) const { return (out / name).string(); }
  RipJobOutputsOnDisk job_of(const std::string& row) {
    const RipJobOutputRecord record = find_rip_job_outputs(journal, {row});
    EXPECT_TRUE(record.unread.empty()) << record.unread;
    const auto found = record.jobs.find(row);
    return found == record.jobs.end() ? RipJobOutputsOnDisk{} : found->second;
  }
};

struct SheetCase {
  const char* name;
  // What happens at each sheet's path after the line is written: "published" (the writer's
  // whole printer file), "temporary" (only a temporary beside it), "nothing", "before" (a file
  // lay there before the job and is still the same), "replaced" (one lay there before; the
  // job's own replaced it), "text" (a text file put there), "short" and "long" (a printer file
  // a byte short or long), "link" (a link to a whole printer file).
  std::vector<std::string> sheets;
  std::size_t complete;
  std::string refusal;  // how the first refused file is refused; empty: none is
};

TEST_F(RipJobOutputJournal, FindsTheWholePrinterFilesOfTheJobRenamedIntoPlaceAfterItsLine) {
  const SheetCase cases[] = {
      {"one sheet published", {"published"}, 1, ""},
      {"only its temporary", {"temporary"}, 0, ""},
      {"nothing written", {"nothing"}, 0, ""},
      {"a file that lay there before", {"before"}, 0, ""},
      {"a file that lay there before, replaced", {"replaced"}, 1, ""},
      {"two of three sheets", {"published", "published", "temporary"}, 2, ""},
      {"a text file at the path", {"text"}, 0, "does not begin with a printer file's header"},
      {"a printer file a byte short", {"published", "short"}, 1,
       "is <short> bytes long, where its header gives <whole>"},
      {"a printer file a byte long", {"long"}, 0, "is <long> bytes long, where its header gives <whole>"},
      {"a text too short for a header", {"tiny"}, 0, "is 5 bytes long, too short"},
      {"a link to a printer file", {"link"}, 0, "is not a regular file"},
  };
  const std::string elsewhere = home.file("elsewhere.prt");
  qelvo_test::write_small_printer_file(elsewhere);
  const std::uintmax_t whole = fs::file_size(elsewhere);
  int job = 0;
  for (const SheetCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string row = "file:" + std::to_string(++job);
    std::vector<std::string> planned;
    for (std::size_t i = 0; i < c.sheets.size(); ++i) {
      planned.push_back(file("job" + std::to_string(job) + "_S" + std::to_string(i + 1) + ".prt"));
      if (c.sheets[i] == "before" || c.sheets[i] == "replaced") {
        qelvo_test::write_small_printer_file(planned.back());
      }
    }
    ASSERT_TRUE(journal_rip_job_outputs(row, planned));
    for (std::size_t i = 0; i < c.sheets.size(); ++i) {
      const std::string& what = c.sheets[i];
      const std::string& path = planned[i];
      if (what == "published" || what == "replaced") qelvo_test::write_small_printer_file(path, 8, 2, 2);
      if (what == "temporary") write_file(path + ".ryn_tmp_1_3_0", "half a printer f");
      if (what == "text") write_file(path, kText);
      if (what == "tiny") write_file(path, "text\n");
      if (what == "short" || what == "long") {
        qelvo_test::write_small_printer_file(path);
        fs::resize_file(path, fs::file_size(path) + (what == "short" ? -1 : 1));
      }
      if (what == "link") fs::create_symlink(elsewhere, path);
    }
    const RipJobOutputRecord record = find_rip_job_outputs(journal, {row, "file:999"});
    ASSERT_EQ(record.jobs.size(), 1u);
    const RipJobOutputsOnDisk& on_disk = record.jobs.at(row);
    EXPECT_EQ(on_disk.planned, planned);
    EXPECT_EQ(on_disk.complete.size(), c.complete);
    EXPECT_EQ(on_disk.all_complete(), c.complete == planned.size());
    if (c.refusal.empty()) {
      EXPECT_TRUE(on_disk.refused.empty()) << on_disk.refused.front().reason;
    } else {
      ASSERT_EQ(on_disk.refused.size(), 1u);
      EXPECT_NE(on_disk.refused[0].reason.find(sized(c.refusal, whole)), std::string::npos)
          << on_disk.refused[0].reason;
    }
  }
}

// A line whose path was edited to name a whole printer file outside the job's folder, or one in
// it reached through "..": neither counts, and the refusal names the folder.
TEST_F(RipJobOutputJournal, APathOutsideTheJobsFolderNeverCounts) {
  const std::string planned = file("job.prt");
  ASSERT_TRUE(journal_rip_job_outputs("file:1", {planned}));
  ASSERT_TRUE(journal_rip_job_outputs("file:2", {file("other.prt")}));
  qelvo_test::write_small_printer_file(planned);
  fs::create_directories(home.path() / "elsewhere");
  const std::string outside = home.file("elsewhere/job.prt");
  qelvo_test::write_small_printer_file(outside);
  qelvo_test::write_small_printer_file(file("other.prt"));
  ASSERT_TRUE(job_of("file:1").all_complete());
  ASSERT_TRUE(job_of("file:2").all_complete());

  std::string text = read_file(journal);
  const std::string quoted = "\"path\":\"" + planned + "\"";
  ASSERT_NE(text.find(quoted), std::string::npos) << text;
  text.replace(text.find(quoted), quoted.size(), "\"path\":\"" + outside + "\"");
  const std::string other = "\"path\":\"" + file("other.prt") + "\"";
  text.replace(text.find(other), other.size(),
               "\"path\":\"" + (out / ".." / "out" / "other.prt").string() + "\"");
  write_file(journal, text);
  for (const char* row : {"file:1", "file:2"}) {
    SCOPED_TRACE(row);
    const RipJobOutputsOnDisk job = job_of(row);
    EXPECT_TRUE(job.complete.empty());
    ASSERT_EQ(job.refused.size(), 1u);
    EXPECT_EQ(job.refused[0].reason, "it is not in the job's output folder, " + out.string());
  }
}

// A row ripped twice: its first job wrote its one sheet, its second was cut off after the first
// of its two. The row's latest line counts: one of two complete, not the first job's all.
TEST_F(RipJobOutputJournal, TheLatestJobOfARowCounts) {
  ASSERT_TRUE(journal_rip_job_outputs("file:1", {file("first.prt")}));
  qelvo_test::write_small_printer_file(file("first.prt"));
  ASSERT_TRUE(journal_rip_job_outputs("file:2", {file("third.prt")}));
  const std::vector<std::string> second = {file("second_S1.prt"), file("second_S2.prt")};
  ASSERT_TRUE(journal_rip_job_outputs("file:1", second));
  qelvo_test::write_small_printer_file(second[0]);
  qelvo_test::write_small_printer_file(file("third.prt"));
  const RipJobOutputRecord record = find_rip_job_outputs(journal, {"file:1", "file:2"});
  const RipJobOutputsOnDisk& cut = record.jobs.at("file:1");
  EXPECT_EQ(cut.planned, second);
  EXPECT_EQ(cut.complete, std::vector<std::string>{second[0]});
  EXPECT_FALSE(cut.all_complete());
  EXPECT_TRUE(record.jobs.at("file:2").all_complete());
  // Off: nothing is journalled.
  set_rip_job_output_journal("");
  EXPECT_FALSE(journal_rip_job_outputs("file:3", {file("fourth.prt")}));
  EXPECT_EQ(find_rip_job_outputs(journal, {"file:3"}).jobs.count("file:3"), 0u);
}

// A kill cut the journal in the middle of a line (and in the middle of its first line): the
// next job's line starts on a line of its own and is read; the whole lines before are too.
TEST_F(RipJobOutputJournal, ALineAfterACutLineIsRead) {
  ASSERT_TRUE(journal_rip_job_outputs("file:1", {file("one.prt")}));
  qelvo_test::write_small_printer_file(file("one.prt"));
  const std::uintmax_t whole = fs::file_size(journal);
  ASSERT_TRUE(journal_rip_job_outputs("file:9", {file("cut.prt")}));
  fs::resize_file(journal, whole + 60);
  ASSERT_TRUE(journal_rip_job_outputs("file:2", {file("two.prt")}));
  qelvo_test::write_small_printer_file(file("two.prt"));
  EXPECT_TRUE(job_of("file:1").all_complete());
  EXPECT_TRUE(job_of("file:2").all_complete());
  EXPECT_TRUE(job_of("file:9").planned.empty());

  fs::resize_file(journal, 60);
  ASSERT_TRUE(journal_rip_job_outputs("file:3", {file("three.prt")}));
  qelvo_test::write_small_printer_file(file("three.prt"));
  EXPECT_TRUE(job_of("file:3").all_complete());
}

// A journal over its cap is not read but set aside whole, once: its jobs count as unfinished,
// and the next line starts a journal of its own.
TEST_F(RipJobOutputJournal, AJournalOverItsCapIsSetAside) {
  ASSERT_TRUE(journal_rip_job_outputs("file:1", {file("one.prt")}));
  qelvo_test::write_small_printer_file(file("one.prt"));
  fs::resize_file(journal, kRipJobOutputJournalCap + 1);  // the rest reads as zero bytes
  const RipJobOutputRecord record = find_rip_job_outputs(journal, {"file:1"});
  EXPECT_TRUE(record.jobs.empty());
  EXPECT_EQ(record.unread, "it is larger than its limit of 64 MiB (" +
                               std::to_string(kRipJobOutputJournalCap + 1) + " bytes)");
  ASSERT_FALSE(record.set_aside.empty());
  EXPECT_EQ(fs::file_size(record.set_aside), kRipJobOutputJournalCap + 1);
  EXPECT_FALSE(fs::exists(journal));

  ASSERT_TRUE(journal_rip_job_outputs("file:1", {file("again.prt")}));
  qelvo_test::write_small_printer_file(file("again.prt"));
  EXPECT_TRUE(job_of("file:1").all_complete());
}

TEST_F(RipJobOutputJournal, PruningKeepsTheRestoredRowsAndTheLivingProcesses) {
  // Lines of an ended process (no such pid is alive: pid_max is below it), then a cut line.
  const std::string folder = "\"folder\":\"" + out.string() + "\"";
  write_file(journal, "{\"pid\":2147483000,\"row\":\"file:1\"," + folder + ",\"files\":[{\"path\":\"" +
                          file("a.prt") + "\",\"dev\":0,\"ino\":0}]}\n" +
                          "{\"pid\":2147483000,\"row\":\"file:2\"," + folder + ",\"files\":[{\"path\":\"" +
                          file("b.prt") + "\",\"dev\":0,\"ino\":0}]}\n{\"pid\":2147483000,\"ro");
  ASSERT_TRUE(journal_rip_job_outputs("file:3", {file("c.prt")}));  // this process's
  prune_rip_job_output_journal(journal, {"file:2"});
  const RipJobOutputRecord record = find_rip_job_outputs(journal, {"file:1", "file:2", "file:3"});
  EXPECT_EQ(record.jobs.count("file:1"), 0u);
  EXPECT_EQ(record.jobs.count("file:2"), 1u);
  EXPECT_EQ(record.jobs.count("file:3"), 1u);
  const std::string text = read_file(journal);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
  EXPECT_EQ(text.back(), '\n');
}

}  // namespace
