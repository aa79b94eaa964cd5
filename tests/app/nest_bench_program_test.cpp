// `qelvo_gui --nest-bench` as operators and scripts run it: ended by SIGTERM, SIGINT or SIGHUP in
// the middle of a printer file, it leaves no temporary behind; and it never rewrites the saved
// settings, even ones it does not understand.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "input/codecs/png_codec.h"
#include "support/file_bytes.h"
#include "support/run_quiet.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace {

namespace fs = std::filesystem;

const std::string kProgram = std::string(QELVO_BUILD_DIR) + "/src/app/qelvo_gui";

std::vector<std::string> program_environment(const fs::path& root) {
  std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + (root / "home").string(),
                                  "QELVO_CONFIG_HOME=" + (root / "cfg").string(),
                                  "QELVO_LOG_HOME=" + (root / "logs").string()};
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
  }
  return env;
}

// One opaque PNG of `inches` square at 100 dpi in `folder`.
void write_artwork(const fs::path& folder, std::uint32_t inches) {
  fs::create_directories(folder);
  const std::uint32_t side = inches * 100;
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(side) * side * 4);
  for (std::size_t i = 0; i < pixels.size(); i += 4) {
    pixels[i] = static_cast<std::uint8_t>(i / 4 % 251);
    pixels[i + 1] = 90;
    pixels[i + 2] = static_cast<std::uint8_t>(i / 4 / side % 241);
    pixels[i + 3] = 255;
  }
  std::string error;
  ASSERT_TRUE(ryn::write_png_rgba((folder / "art.png").string(), side, side, 100.0f, pixels,
                                  &error))
      << error;
}

// The printer-file temporaries in `folder` that already hold data (the stream's, not the
// preflight's empty probe).
std::vector<std::string> written_temporaries(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find(".ryn_tmp_") == std::string::npos) continue;
    if (entry.file_size(ec) > 0 && !ec) names.push_back(name);
  }
  return names;
}

std::vector<std::string> all_entries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  return names;
}

TEST(NestBenchProgram, TerminationSignalsLeaveNoTemporary) {
  if (!fs::exists(kProgram)) GTEST_SKIP() << "qelvo_gui is not built";
  qelvo_test::TempDir dir;
  const fs::path root = dir.path();
  fs::create_directories(root / "home");
  // A 6 x 6 inch photograph at 720 x 1800 dpi: a printer file of about 60 MB, written over far
  // longer than it takes to see its temporary.
  write_artwork(root / "in", 6);
  for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE("signal " + std::to_string(sig));
    const fs::path out = root / ("out_" + std::to_string(sig));
    fs::create_directories(out);
    const std::string report = (root / "report.txt").string();
    // On a loaded machine this process may not be scheduled for the whole run of the program,
    // which then ends before its temporary was seen: such a try proves nothing either way and
    // is run again, with the finished program's output removed.
    bool signalled = false;
    for (int attempt = 0; attempt < 5 && !signalled; ++attempt) {
      fs::remove_all(out);
      fs::create_directories(out);
      const pid_t pid = qelvo_test::spawn_with_environment(
          {kProgram, "--nest-bench", (root / "in").string(), (out / "sheet").string(), "--no-icc",
           "--head", "i3200", "--sheet-width", "6.5", "--max-length", "7", "--gap", "0.1"},
          program_environment(root), report);
      ASSERT_GT(pid, 0);
      int status = 0;
      bool ended = false;
      const bool seen = qelvo_test::wait_until([&] {
        if (::waitpid(pid, &status, WNOHANG) == pid) return ended = true;
        return !written_temporaries(out).empty();
      });
      if (ended) {
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "the program failed before a temporary was seen: " << status << "\n"
            << qelvo_test::read_all(report);
        continue;
      }
      // Held still while the signal is queued, so the temporary is there when it arrives.
      ::kill(pid, SIGSTOP);
      const bool temporary_there = seen && !written_temporaries(out).empty();
      ::kill(pid, sig);
      ::kill(pid, SIGCONT);
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      signalled = true;
      EXPECT_TRUE(temporary_there) << qelvo_test::read_all(report);
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig)
          << status << "\n"
          << qelvo_test::read_all(report);
      EXPECT_EQ(all_entries(out), std::vector<std::string>{}) << qelvo_test::read_all(report);
    }
    EXPECT_TRUE(signalled) << "the program ended before its temporary was seen in every try";
  }
}

TEST(NestBenchProgram, SettingsWithUnknownMembersStayByteIdentical) {
  if (!fs::exists(kProgram)) GTEST_SKIP() << "qelvo_gui is not built";
  qelvo_test::TempDir dir;
  const fs::path root = dir.path();
  fs::create_directories(root / "home");
  fs::create_directories(root / "out");
  write_artwork(root / "in", 1);
  const fs::path settings = root / "cfg" / "QELVO" / "settings.json";
  fs::create_directories(settings.parent_path());
  const std::string bytes =
      "{\"ui_language\": \"de\", \"sheet_width_in\": 4, \"from_a_newer_version\": {\"x\": 1}}";
  std::ofstream(settings, std::ios::binary) << bytes;
  const std::string report = (root / "report.txt").string();
  const int status = qelvo_test::run_with_environment(
      {kProgram, "--nest-bench", (root / "in").string(), (root / "out" / "sheet").string(),
       "--no-icc", "--max-length", "2"},
      program_environment(root), report);
  const std::string text = qelvo_test::read_all(report);
  ASSERT_EQ(status, 0) << text;
  // The saved width was used, and the file is exactly as it was, with nothing beside it.
  EXPECT_NE(text.find(" sheet_width=4 "), std::string::npos) << text;
  EXPECT_EQ(qelvo_test::read_all(settings.string()), bytes);
  EXPECT_EQ(all_entries(settings.parent_path()), std::vector<std::string>{"settings.json"});
}

}  // namespace
