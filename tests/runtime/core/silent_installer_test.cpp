/*
 * Checks the silent run of an installer and the progress texts for a growing model file. Three
 * tests write a small shell script as the installer and run it as a real process; two of them add
 * a fake clock, so that a limit of 45 minutes passes at once. Pid files written by the scripts let
 * the tests see whether a process is left over. The growth reporter is handed its sizes directly
 * and needs no file.
 */
#include "runtime/core/silent_installer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "core/process_runner.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace {

using namespace std::chrono_literals;
using ryn::gui::runtime::ProductGuiSilentInstallerRequest;
using ryn::gui::runtime::SilentInstallerWatch;

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A small installer: a shell script made executable.
std::filesystem::path write_installer(const qelvo_test::TempDir& dir, const std::string& body) {
  const std::filesystem::path path = dir.path() / "qelvo_background-removal_current.sh";
  // The temporary stream closes at the end of this statement, so the script is complete and no
  // longer open for writing when it is started. The name is fixed, so a second call in the same
  // folder overwrites the first script.
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  ::chmod(path.c_str(), 0755);
  return path;
}

// Reads the state from Linux's /proc. Without a stat file the process is gone; state Z, ended but
// not yet reaped, also counts as not running.
bool process_running(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  // The process name may itself hold spaces or parentheses, so the last one is searched for. In
  // "42 (sleep) S 1" it is at index 9 and the state letter at 11.
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

// Gives 0 while the file is missing or still empty, so callers ask for a value above 0.
int read_pid(const std::filesystem::path& path) {
  std::ifstream in(path);
  int pid = 0;
  in >> pid;
  return pid;
}

// A fake clock that advances one slice per wait: the child counts as running until `run_ms`,
// then it is waited for for real (the test installers end at once).
struct FakeRun {
  std::uint64_t now = 0;
  std::uint64_t run_ms = 0;
  SilentInstallerWatch watch() {
    SilentInstallerWatch w;
    w.now_ms = [this] { return now; };
    w.wait = [this](ryn::ChildProcess& child, std::chrono::milliseconds slice) {
      now += static_cast<std::uint64_t>(slice.count());
      // The clock moves before this check, so the child ends on the slice that brings now to
      // run_ms or beyond; with run_ms 0 that is the first wait.
      if (now < run_ms) return false;
      return child.wait_for(30s);
    };
    return w;
  }
};

TEST(SilentInstaller, InstallerGetsItsArgumentsAndNoOldLog) {
  qelvo_test::TempDir dir;
  const auto installer = write_installer(dir, R"(pwd > seen.txt
for a in "$@"; do echo "$a" >> seen.txt; done
log="${6#/LOG=}"
if [ -e "$log" ]; then echo old-log >> seen.txt; fi
exit 0)");
  const auto log = dir.path() / "qelvo_background-removal_current.install.log";
  EXPECT_EQ(ryn::gui::runtime::silent_installer_log_path(installer), log);
  std::ofstream(log) << "old run";

  ProductGuiSilentInstallerRequest request;
  request.installer_path = installer;
  std::vector<std::string> texts;
  request.progress = [&](const std::string& t) { texts.push_back(t); };
  FakeRun run{0, 3000};
  std::string error = "stale";
  EXPECT_TRUE(ryn::gui::runtime::run_ai_pack_silent_installer(request, &error, run.watch()));
  EXPECT_EQ(error, "");
  EXPECT_TRUE(texts.empty());  // the first running text is due at 5 s
  // The first line is the script's working directory, which has to be the installer's own folder.
  // The arguments follow, one per line, in the order given.
  EXPECT_EQ(read_text(dir.path() / "seen.txt"), dir.path().string() +
                                                    "\n/VERYSILENT\n/SUPPRESSMSGBOXES\n/NORESTART\n/SP-\n/LOG=" +
                                                    log.string() + "\n");
}

TEST(SilentInstaller, ExitCodesRunningTextsAndTheTimeLimit) {
  qelvo_test::TempDir dir;
  ProductGuiSilentInstallerRequest request;
  std::vector<std::string> texts;
  request.progress = [&](const std::string& t) { texts.push_back(t); };
  std::string error;

  request.installer_path = write_installer(dir, "exit 2");
  FakeRun quick{0, 0};
  EXPECT_FALSE(ryn::gui::runtime::run_ai_pack_silent_installer(request, &error, quick.watch()));
  EXPECT_EQ(error, "AI pack installer failed. Exit code=2");

  request.installer_path = write_installer(dir, "exit 0");
  FakeRun longer{0, 12300};
  EXPECT_TRUE(ryn::gui::runtime::run_ai_pack_silent_installer(request, &error, longer.watch()));
  EXPECT_EQ(texts, (std::vector<std::string>{"AI pack installer running: 5s", "AI pack installer running: 10s"}));

  texts.clear();
  // exec lets sleep take over the shell's pid, so the file names the very process that has to be
  // stopped.
  request.installer_path = write_installer(dir, "echo $$ > installer.pid; exec sleep 600");
  FakeRun never{0, UINT64_MAX};
  EXPECT_FALSE(ryn::gui::runtime::run_ai_pack_silent_installer(request, &error, never.watch()));
  EXPECT_EQ(error, "AI pack installer timed out.");
  EXPECT_EQ(never.now, ryn::gui::runtime::kSilentInstallerTimeLimitMs);
  EXPECT_EQ(texts.size(), 540u);  // one every 5 s for 45 minutes
  const int pid = read_pid(dir.path() / "installer.pid");
  // The fake 45 minutes may pass before the shell has written its pid, and then there is no
  // process to look up.
  if (pid > 0) {
    EXPECT_FALSE(process_running(pid));
  }

  request.installer_path = dir.path() / "missing-installer";
  EXPECT_FALSE(ryn::gui::runtime::run_ai_pack_silent_installer(request, &error));
  // 2 is ENOENT, the error for a file that does not exist.
  EXPECT_EQ(error, "Cannot launch AI pack installer. posix_spawn error=2");
  request.installer_path.clear();
  EXPECT_FALSE(ryn::gui::runtime::run_ai_pack_silent_installer(request, nullptr));
  EXPECT_FALSE(ryn::gui::runtime::run_ai_pack_silent_installer(request, &error));
  EXPECT_EQ(error, "Installer path is empty.");
}

TEST(SilentInstaller, CancellationLeavesNothingRunning) {
  qelvo_test::TempDir dir;
  ProductGuiSilentInstallerRequest request;
  request.installer_path = write_installer(dir, "sleep 600 & echo $! > helper.pid; echo $$ > installer.pid; sleep 600");
  const auto helper_file = dir.path() / "helper.pid";
  const auto installer_file = dir.path() / "installer.pid";
  // Cancels only once both pids are on file, so the helper surely exists and has to be ended along
  // with the installer.
  request.cancel_requested = [&] { return read_pid(installer_file) > 0 && read_pid(helper_file) > 0; };
  std::string error;
  EXPECT_FALSE(ryn::gui::runtime::run_ai_pack_silent_installer(request, &error));
  EXPECT_EQ(error, "AI pack installer cancelled.");
  const int installer = read_pid(installer_file);
  const int helper = read_pid(helper_file);
  ASSERT_GT(installer, 0);
  ASSERT_GT(helper, 0);
  EXPECT_FALSE(process_running(installer));
  // The helper is the installer's child and not this process's, so it is given some time to
  // disappear.
  EXPECT_TRUE(qelvo_test::wait_until([helper] { return !process_running(helper); }));
}

TEST(SilentInstaller, ModelGrowthIsReportedByPercentAndByteSteps) {
  constexpr std::uint64_t kMiB = 1048576;
  std::vector<std::pair<std::uint64_t, std::string>> texts;
  // Declared outside the loop because the callback reads it by reference, to note the size at
  // which a text was sent.
  std::uint64_t size = 0;
  ryn::gui::runtime::ModelGrowthReporter reporter("unused", 1000 * kMiB,
                                                  [&](const std::string& t) { texts.emplace_back(size / kMiB, t); });
  // Grows by 1 MiB per check. The percentage is rounded down: 25 of 1000 is 2.5% and shows as 2%.
  for (size = kMiB; size <= 1003 * kMiB; size += kMiB) reporter.check_size(size);

  struct Expected {
    std::uint64_t mib;
    const char* text;
  };
  const Expected first[] = {
      {25, "AI pack installer writing model 2% (25.0 MB / 1000.0 MB)"},
      {50, "AI pack installer writing model 5% (50.0 MB / 1000.0 MB)"},
      {75, "AI pack installer writing model 7% (75.0 MB / 1000.0 MB)"},
      {100, "AI pack installer writing model 10% (100.0 MB / 1000.0 MB)"},
      {125, "AI pack installer writing model 12% (125.0 MB / 1000.0 MB)"},
  };
  ASSERT_GE(texts.size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(texts[i].first, first[i].mib);
    EXPECT_EQ(texts[i].second, first[i].text);
  }
  // From 1000 MiB on every check reports, and the percentage stops at 100.
  std::vector<std::uint64_t> tail;
  for (const auto& [mib, text] : texts) {
    if (mib >= 1000) tail.push_back(mib);
    EXPECT_EQ(text.find("101%"), std::string::npos);
  }
  EXPECT_EQ(tail, (std::vector<std::uint64_t>{1000, 1001, 1002, 1003}));
  EXPECT_EQ(texts.back().second, "AI pack installer writing model 100% (1003.0 MB / 1000.0 MB)");
}

}  // namespace
