/*
 * Runs the archive guard with recording callbacks in place of dialogs, program starts and the
 * browser, then starts real processes through the detached start. XDG_DATA_HOME points into a
 * temporary folder, so the files a test creates there decide whether the guard finds an installed
 * copy. Both outcomes return 18, whichever answer is given.
 */
#include "app/archive_guard.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/detached_start.h"
#include "support/file_bytes.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace {

namespace fs = std::filesystem;
using ryn::app::ArchiveGuardOperations;

// Each callback appends, so comparing a whole vector checks how often it was called as well as
// with what.
struct GuardRecord {
  std::vector<std::string> titles;
  std::vector<std::string> texts;
  std::vector<std::pair<std::string, std::string>> started;
  std::vector<std::string> opened;
};

// The callbacks hold the record by reference, so it must outlive the returned operations; the
// answer is copied.
ArchiveGuardOperations answering(GuardRecord& record, bool yes) {
  ArchiveGuardOperations operations;
  operations.ask_yes_no = [&record, yes](const std::string& title, const std::string& text) {
    record.titles.push_back(title);
    record.texts.push_back(text);
    return yes;
  };
  operations.start_program = [&record](const std::string& program, const std::string& folder) {
    record.started.emplace_back(program, folder);
    return true;
  };
  operations.open_url = [&record](const std::string& url) {
    record.opened.push_back(url);
    return true;
  };
  return operations;
}

TEST(ArchiveGuard, InstalledProgramPath) {
  qelvo_test::TempDir dir;
  const qelvo_test::ScopedEnv data("XDG_DATA_HOME", dir.file("data"));
  EXPECT_EQ(ryn::app::installed_app_path(), dir.file("data") + "/Programs/QELVO/qelvo_gui");
  // This replaces the absolute value set above. A relative data folder is not accepted, and
  // without HOME there is nothing to fall back on, so the path is empty.
  const qelvo_test::ScopedEnv relative("XDG_DATA_HOME", "not/absolute");
  const qelvo_test::ScopedEnv home("HOME", std::nullopt);
  EXPECT_EQ(ryn::app::installed_app_path(), "");
}

TEST(ArchiveGuard, WithoutAnInstalledCopyOffersTheDownloadPage) {
  qelvo_test::TempDir dir;
  const qelvo_test::ScopedEnv data("XDG_DATA_HOME", dir.file("data"));
  // A folder or a symbolic link in the installed program's place does not count.
  fs::create_directories(dir.path() / "data" / "Programs" / "QELVO");
  std::ofstream(dir.file("elsewhere")) << "x";
  // The link's target is an existing regular file, so a check that followed links would take it
  // for an installed program.
  fs::create_symlink(dir.file("elsewhere"),
                     dir.path() / "data" / "Programs" / "QELVO" / "qelvo_gui");
  for (const bool yes : {true, false}) {
    SCOPED_TRACE(yes ? "Yes" : "No");
    GuardRecord record;
    EXPECT_EQ(ryn::app::run_archive_copy_migration_guard(answering(record, yes)), 18);
    // Stops the test on a mismatch, because front() below needs a recorded question.
    ASSERT_EQ(record.titles, std::vector<std::string>{"QELVO installer migration required"});
    const std::string& text = record.texts.front();
    const std::string url = ryn::app::archive_guard_download_url();
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // check.
    EXPECT_EQ(text.rfind("QELVO now uses the standard Windows installer.\n", 0), 0u);
    EXPECT_NE(
        text.find("\nAfter migration, use the Start Menu/Desktop shortcut.\n\nInstall and migrate "
                  "now: download "
                  "and run the current QELVO installer from:\n" +
                  url +
                  "\n\nOpen the download page now?\n\nMore details: old archive folders are kept"),
        std::string::npos)
        << text;
    // 22 is the length of the expected ending, with its leading space and full stop.
    EXPECT_EQ(text.substr(text.size() - 22), " successful migration.");
    EXPECT_EQ(record.opened, yes ? std::vector<std::string>{url} : std::vector<std::string>{});
    EXPECT_TRUE(record.started.empty());
  }
}

TEST(ArchiveGuard, WithAnInstalledCopyOffersToStartIt) {
  qelvo_test::TempDir dir;
  const qelvo_test::ScopedEnv data("XDG_DATA_HOME", dir.file("data"));
  const fs::path folder = dir.path() / "data" / "Programs" / "QELVO";
  fs::create_directories(folder);
  // One byte of plain file is enough to count as installed; it is never run, since the start
  // callback only records.
  std::ofstream(folder / "qelvo_gui") << "x";
  for (const bool yes : {true, false}) {
    SCOPED_TRACE(yes ? "Yes" : "No");
    GuardRecord record;
    EXPECT_EQ(ryn::app::run_archive_copy_migration_guard(answering(record, yes)), 18);
    EXPECT_EQ(record.titles, std::vector<std::string>{"QELVO archive migration complete"});
    EXPECT_EQ(
        record.texts.front(),
        "QELVO is already installed in the standard Windows location.\n\nOpen installed QELVO "
        "now?\n\nThis "
        "archive copy will not continue normal portable operation or download normal updates.");
    using Start = std::vector<std::pair<std::string, std::string>>;
    // Yes gives one start, with the program's own folder as the second value; No gives none.
    const Start expected =
        yes ? Start{{(folder / "qelvo_gui").string(), folder.string()}} : Start{};
    EXPECT_EQ(record.started, expected);
    EXPECT_TRUE(record.opened.empty());
  }
}

TEST(DetachedStart, StartsInTheGivenFolderAndReportsFailures) {
  qelvo_test::TempDir dir;
  ryn::DetachedStartRequest request;
  request.executable = "/bin/sh";
  // The shell creates the redirected file before pwd writes to it. Renaming it afterwards means
  // started.txt appears only with its full content, so the wait below cannot catch it empty.
  request.arguments = {"-c", "pwd > started.txt.part && mv started.txt.part started.txt"};
  request.working_directory = dir.path().string();
  std::string error;
  ASSERT_TRUE(ryn::start_detached_process(request, &error)) << error;
  const fs::path marker = dir.path() / "started.txt";
  // The shell runs on its own after a successful start, so the marker has to be awaited.
  ASSERT_TRUE(qelvo_test::wait_until([&] { return fs::exists(marker); }));
  EXPECT_EQ(qelvo_test::read_all(marker), dir.path().string() + "\n");

  // Arguments and folder stay as they were; only the executable changes, to a name that was never
  // created, so the failure comes from the spawn itself.
  request.executable = dir.file("no-such-program");
  EXPECT_FALSE(ryn::start_detached_process(request, &error));
  EXPECT_EQ(error, "posix_spawn failed. No such file or directory");
  // An empty path gets its own message instead of a spawn error.
  request.executable.clear();
  EXPECT_FALSE(ryn::start_detached_process(request, &error));
  EXPECT_EQ(error, "Process executable path is empty.");
}

}  // namespace
