// The journal of the hot folder's printer files: which of a journalled job's files a start finds
// complete (a file renamed into place after the line was written; never a temporary, nothing, or
// what lay there before the job), the latest job of a row, a cut line, and the pruning.

#include "runtime/jobs/rip_job_output_journal.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace ryn::gui::runtime;

void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// A printer file published as the writer does: written whole beside, then renamed into place.
void publish(const fs::path& path) {
  const fs::path temp = path.string() + ".ryn_tmp_1_2_0";
  write_file(temp, "printer file");
  fs::rename(temp, path);
}

class RipJobOutputJournal : public ::testing::Test {
 protected:
  qelvo_test::TempDir home{"qelvo_rip_job_outputs"};
  std::string journal = home.file("rip_job_outputs.txt");
  fs::path out = (fs::create_directories(home.path() / "out"), home.path() / "out");

  void SetUp() override { set_rip_job_output_journal(journal); }
  void TearDown() override { set_rip_job_output_journal(""); }
  std::string file(const std::string& name) const { return (out / name).string(); }
};

struct SheetCase {
  const char* name;
  // What happens at the sheet's path after the line is written: "published", "temporary"
  // (only a temporary beside it), "nothing", "before" (a file lay there before the job and is
  // still the same), "replaced" (one lay there before; the job's own replaced it).
  std::vector<std::string> sheets;
  std::size_t complete;
};

TEST_F(RipJobOutputJournal, FindsTheFilesOfTheJobRenamedIntoPlaceAfterItsLine) {
  const SheetCase cases[] = {
      {"one sheet published", {"published"}, 1},
      {"only its temporary", {"temporary"}, 0},
      {"nothing written", {"nothing"}, 0},
      {"a file that lay there before", {"before"}, 0},
      {"a file that lay there before, replaced", {"replaced"}, 1},
      {"two of three sheets", {"published", "published", "temporary"}, 2},
  };
  int job = 0;
  for (const SheetCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string row = "file:" + std::to_string(++job);
    std::vector<std::string> planned;
    for (std::size_t i = 0; i < c.sheets.size(); ++i) {
      planned.push_back(file("job" + std::to_string(job) + "_S" + std::to_string(i + 1) + ".prt"));
      if (c.sheets[i] == "before" || c.sheets[i] == "replaced")
        write_file(planned.back(), "an older file");
    }
    ASSERT_TRUE(journal_rip_job_outputs(row, planned));
    for (std::size_t i = 0; i < c.sheets.size(); ++i) {
      const std::string& what = c.sheets[i];
      if (what == "published" || what == "replaced") publish(planned[i]);
      if (what == "temporary") write_file(planned[i] + ".ryn_tmp_1_3_0", "half a printer f");
    }
    const std::map<std::string, RipJobOutputsOnDisk> found =
        find_rip_job_outputs(journal, {row, "file:999"});
    ASSERT_EQ(found.size(), 1u);
    const RipJobOutputsOnDisk& on_disk = found.at(row);
    EXPECT_EQ(on_disk.planned, planned);
    EXPECT_EQ(on_disk.complete.size(), c.complete);
    EXPECT_EQ(on_disk.all_complete(), c.complete == planned.size());
  }
}

TEST_F(RipJobOutputJournal, TheLatestJobOfARowCountsAndACutLineIsNotRead) {
  publish(file("first.prt"));
  ASSERT_TRUE(journal_rip_job_outputs("file:1", {file("first.prt")}));
  ASSERT_TRUE(
      journal_rip_job_outputs("file:1", {file("second.prt")}));  // its RIP again, not written
  ASSERT_TRUE(journal_rip_job_outputs("file:2", {file("third.prt")}));
  publish(file("third.prt"));
  std::map<std::string, RipJobOutputsOnDisk> found =
      find_rip_job_outputs(journal, {"file:1", "file:2"});
  EXPECT_TRUE(found.at("file:1").complete.empty());
  EXPECT_TRUE(found.at("file:2").all_complete());
  // A line the kill cut off: the whole lines before it are read.
  std::ofstream(journal, std::ios::app)
      << "{\"pid\":1,\"row\":\"file:2\",\"files\":[{\"path\":\"/x";
  found = find_rip_job_outputs(journal, {"file:2"});
  EXPECT_TRUE(found.at("file:2").all_complete());
  // Off: nothing is journalled.
  set_rip_job_output_journal("");
  EXPECT_FALSE(journal_rip_job_outputs("file:3", {file("fourth.prt")}));
  EXPECT_EQ(find_rip_job_outputs(journal, {"file:3"}).count("file:3"), 0u);
}

TEST_F(RipJobOutputJournal, PruningKeepsTheRestoredRowsAndTheLivingProcesses) {
  // Lines of an ended process (no such pid is alive: pid_max is below it).
  write_file(journal,
             "{\"pid\":2147483000,\"row\":\"file:1\",\"files\":[{\"path\":\"/"
             "a.prt\",\"dev\":0,\"ino\":0}]}\n"
             "{\"pid\":2147483000,\"row\":\"file:2\",\"files\":[{\"path\":\"/"
             "b.prt\",\"dev\":0,\"ino\":0}]}\n");
  ASSERT_TRUE(journal_rip_job_outputs("file:3", {file("c.prt")}));  // this process's
  prune_rip_job_output_journal(journal, {"file:2"});
  const std::map<std::string, RipJobOutputsOnDisk> found =
      find_rip_job_outputs(journal, {"file:1", "file:2", "file:3"});
  EXPECT_EQ(found.count("file:1"), 0u);
  EXPECT_EQ(found.count("file:2"), 1u);
  EXPECT_EQ(found.count("file:3"), 1u);
}

}  // namespace
