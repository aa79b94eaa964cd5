#include "directprint/client/process_interlock.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "directprint/profile/direct_print_profile.h"
#include "support/stand_in_process.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace ryn::direct_print;

using StandIn = qelvo_test::StandInProcess;

// A name no other test (nor another run of this program) uses.
std::string unique_name(const std::string& tag) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return "QlvStandIn_" + std::to_string(::getpid()) + "_" + info->name() + "_" + tag;
}

std::string lowered(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

DirectPrintProfile listing(std::vector<std::string> names) {
  DirectPrintProfile profile;
  profile.process_interlock.image_names = std::move(names);
  return profile;
}

// Waits until the check has seen the expected names (a stand-in is listed once it has started).
ProcessInterlockCheck check_until(const DirectPrintProfile& profile, const std::vector<std::string>& expected) {
  ProcessInterlockCheck check;
  qelvo_test::wait_until([&] {
    check = check_process_interlock(profile, true);
    return check.running_images == expected;
  });
  return check;
}

TEST(ProcessInterlock, NormalisedNames) {
  EXPECT_EQ(normalize_process_image_name("C:\\Program Files\\Vendor\\PrintExp.EXE"), "printexp.exe");
  EXPECT_EQ(normalize_process_image_name("/opt/wine/drive_c/Ctl/Ctl.exe"), "ctl.exe");
  EXPECT_EQ(normalize_process_image_name("a/b\\C"), "c");
  EXPECT_EQ(normalize_process_image_name("\xC3\x84" "BC"), "\xC3\x84" "bc");  // only ASCII letters change
  EXPECT_EQ(normalize_process_image_name("C:\\Tools\\"), "");
}

TEST(ProcessInterlock, FindsAListedStandInByItsFileNameInAnyAsciiCase) {
  qelvo_test::TempDir dir("qelvo_interlock");
  const std::string name = unique_name("One");
  StandIn stand_in(dir.path(), name);
  ASSERT_TRUE(stand_in.running());
  std::string windows_name = "C:\\Program Files\\Vendor\\" + name;
  for (char& c : windows_name)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  const ProcessInterlockCheck check = check_until(listing({windows_name, "absent.exe"}), {lowered(name)});
  EXPECT_TRUE(check.completed);
  EXPECT_EQ(check.error, "");
  EXPECT_EQ(check.running_images, std::vector<std::string>{lowered(name)});
  EXPECT_TRUE(process_interlock_blocks(check, false));
}

TEST(ProcessInterlock, ReportsTwoRunningStandInsInAscendingOrder) {
  qelvo_test::TempDir dir("qelvo_interlock");
  const std::string late = unique_name("b");
  const std::string early = unique_name("a");
  StandIn first(dir.path(), late);
  StandIn second(dir.path(), early);
  ASSERT_TRUE(first.running() && second.running());
  const std::vector<std::string> expected = {lowered(early), lowered(late)};
  const ProcessInterlockCheck check = check_until(listing({late, "/usr/local/bin/" + early, "missing"}), expected);
  EXPECT_TRUE(check.completed);
  EXPECT_EQ(check.running_images, expected);
}

TEST(ProcessInterlock, NamesThatNormaliseToNothingFailTheCheck) {
  const ProcessInterlockCheck check = check_process_interlock(listing({"", "C:\\Tools\\", "/usr/bin/"}), true);
  EXPECT_FALSE(check.completed);
  EXPECT_TRUE(check.running_images.empty());
  EXPECT_EQ(check.error, "The selected Direct Print profile has no process-interlock image names.");
  EXPECT_TRUE(process_interlock_blocks(check, false));
}

// A process folder laid out like /proc: the own process, one known only by its comm, one that
// ended during the scan, and entries that are not processes.
TEST(ProcessInterlock, OwnProcessIsSkippedAndEndedProcessesIgnored) {
  qelvo_test::TempDir root("qelvo_proc");
  const auto write = [&](const fs::path& file, const std::string& bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
  };
  const std::string own = std::to_string(::getpid());
  write(root.path() / own / "cmdline", std::string("/opt/qelvo/QelvoSelf\0--flag\0", 28));
  write(root.path() / "7" / "cmdline", "");
  write(root.path() / "7" / "comm", "Ctl.exe\n");
  fs::create_directories(root.path() / "8");  // ended: its entries are gone
  write(root.path() / "self" / "cmdline", std::string("ctl2.exe\0", 9));
  write(root.path() / "9x" / "cmdline", std::string("ctl2.exe\0", 9));
  const std::vector<std::string> names = {"qelvoself", "CTL.EXE", "ctl2.exe"};

  const ProcessInterlockCheck skipped = check_process_interlock_in(root.path(), names, true);
  EXPECT_TRUE(skipped.completed);
  EXPECT_EQ(skipped.running_images, std::vector<std::string>{"ctl.exe"});
  const ProcessInterlockCheck counted = check_process_interlock_in(root.path(), names, false);
  EXPECT_EQ(counted.running_images, (std::vector<std::string>{"ctl.exe", "qelvoself"}));
}

TEST(ProcessInterlock, OwnProgramIsFoundWhenNotSkipped) {
  std::ifstream self("/proc/self/cmdline", std::ios::binary);
  std::string argv0;
  std::getline(self, argv0, '\0');
  ASSERT_FALSE(argv0.empty());
  const ProcessInterlockCheck counted = check_process_interlock(listing({argv0}), false);
  EXPECT_TRUE(counted.completed);
  EXPECT_EQ(counted.running_images, std::vector<std::string>{normalize_process_image_name(argv0)});
}

TEST(ProcessInterlock, UnreadableProcessFolderSaysWhyInWords) {
  const ProcessInterlockCheck check = check_process_interlock_in("/nonexistent/qelvo-proc", {"ctl.exe"}, true);
  EXPECT_FALSE(check.completed);
  EXPECT_EQ(check.error, "Cannot enumerate processes for the Direct Print interlock: no such file or directory.");
  EXPECT_TRUE(process_interlock_blocks(check, false));
  EXPECT_FALSE(process_interlock_blocks(check, true));
}

TEST(ProcessInterlock, BlockingTable) {
  struct Case {
    const char* label;
    ProcessInterlockCheck check;
    bool retained;
    bool blocks;
  };
  const Case cases[] = {
      {"retained, process running", {true, {"ctl.exe"}, ""}, true, false},
      {"retained, check failed", {false, {}, "Cannot enumerate"}, true, false},
      {"completed, nothing running", {true, {}, ""}, false, false},
      {"completed, listed process running", {true, {"ctl.exe"}, ""}, false, true},
      {"not completed", {false, {}, ""}, false, true},
      {"completed with an error text", {true, {}, "Cannot complete"}, false, true},
  };
  for (const Case& c : cases) EXPECT_EQ(process_interlock_blocks(c.check, c.retained), c.blocks) << c.label;
}

}  // namespace
