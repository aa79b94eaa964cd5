/*
 * Exercises the shell probes in two ways: by calling them inside this process, and by starting the
 * built qelvo_gui program and reading its exit code and output. The second way is needed where the
 * result depends on having no QApplication yet, on the environment or on the command line.
 * run_program() gives each start a temporary home and a small environment of its own, so settings
 * of the person running the tests do not leak in.
 */
#include "ui/probes/shell_probes.h"

#include <QApplication>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"

extern char** environ;

namespace {

using nlohmann::json;

TEST(RuntimeSmokeProbe, ShowsAndClosesTheDemoShell) {
  const json report = json::parse(ryn::qtui::ProbeQtRuntimeSmokeJson());
  EXPECT_TRUE(report.at("ok").get<bool>()) << report.dump();
  EXPECT_EQ(report.at("horizontal_splitter_widgets"), 3);
  EXPECT_EQ(report.at("vertical_splitter_widgets"), 2);
  EXPECT_GE(report.at("prep_items").get<int>(), 1);
  EXPECT_EQ(report.at("qpa_platform"), "offscreen");
  // The plain report must not carry these two keys.
  EXPECT_FALSE(report.contains("probe"));
  EXPECT_FALSE(report.contains("schema_version"));
}

TEST(ApplicationLifecycleProbe, AnExistingApplicationFailsTheProbeAndSurvives) {
  QApplication* before = qobject_cast<QApplication*>(QCoreApplication::instance());
  // The probe is meant for a process without an application, so this test needs the opposite state
  // to be certain before it calls the probe.
  ASSERT_NE(before, nullptr);
  const json report = json::parse(ryn::qtui::ProbeQtApplicationLifecycleJson());
  EXPECT_EQ(report.at("initial_qcore_application_present"), true);
  EXPECT_EQ(report.at("owner_owns_application"), false);
  EXPECT_EQ(report.at("instance_after_owner_destroyed"), true);
  // The probe reports failure because an application was there already. It must neither own nor
  // destroy that one, hence the pointer comparison at the end.
  EXPECT_EQ(report.at("ok"), false);
  EXPECT_EQ(report.at("app_exec_called"), false);
  EXPECT_EQ(QCoreApplication::instance(), before);
}

// qelvo_gui as an operator's script starts it, in a fresh home with the given environment.
struct ProgramRun {
  // Stays -1 when the program could not be started, and is -1 as well when it ended by a signal,
  // so it never looks like a normal exit code.
  int code = -1;
  std::string out;
};

ProgramRun run_program(const std::vector<std::string>& args, const std::vector<std::string>& extra_env,
                       const qelvo_test::TempDir& home) {
  std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + home.path().string(),
                                  "XDG_CONFIG_HOME=" + home.path().string(), "TMPDIR=" + home.path().string()};
  // The child gets only the variables listed here, so sanitizer options of the test run have to be
  // handed on by name.
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
  }
  env.insert(env.end(), extra_env.begin(), extra_env.end());
  std::vector<std::string> argv = {std::string(QELVO_BUILD_DIR) + "/src/app/qelvo_gui"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> argv_c, env_c;
  // The pointers refer into the strings, so both vectors must be complete before this point;
  // adding to them later could move the strings. posix_spawn needs each array to end with a null
  // pointer.
  for (auto& a : argv) argv_c.push_back(a.data());
  argv_c.push_back(nullptr);
  for (auto& e : env) env_c.push_back(e.data());
  env_c.push_back(nullptr);
  const std::string out_path = home.file("stdout.txt");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Error output is discarded, so the captured text holds standard output alone and can be parsed
  // as JSON.
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  ProgramRun run;
  if (posix_spawn(&pid, argv_c[0], &actions, nullptr, argv_c.data(), env_c.data()) == 0) {
    int status = 0;
    // The output file is read only after the child has ended, otherwise the text could be
    // incomplete.
    waitpid(pid, &status, 0);
    run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  std::ifstream in(out_path);
  std::ostringstream text;
  text << in.rdbuf();
  run.out = text.str();
  return run;
}

const std::vector<std::string> kOffscreen = {"QT_QPA_PLATFORM=offscreen"};

TEST(ProbeProgram, SmokeReportIsPrintedAndWrittenAlike) {
  qelvo_test::TempDir home{"probe_program"};
  const std::string path = home.file("smoke.json");
  const ProgramRun run = run_program({"--write-qt-runtime-smoke-json", path}, kOffscreen, home);
  EXPECT_EQ(run.code, 0) << run.out;
  std::ifstream in(path);
  std::ostringstream written;
  written << in.rdbuf();
  // The printed form has one newline more than the file; apart from that they must be identical.
  EXPECT_EQ(run.out, written.str() + "\n");
  const json report = json::parse(written.str());
  EXPECT_EQ(report.at("details"), "Qt runtime smoke created and closed the main shell");
  // A path in a missing folder: the same report is printed, the run fails.
  const ProgramRun missing =
      run_program({"--write-qt-runtime-smoke-json", home.file("missing/smoke.json")}, kOffscreen, home);
  EXPECT_EQ(missing.code, 1);
  EXPECT_EQ(json::parse(missing.out).at("ok"), true);
}

TEST(ProbeProgram, DispatchRunsOneProbeOrNone) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> env;
    int code;
    // A fragment that only the expected probe or message would print, so it shows which of several
    // options took effect: one probe runs even if two are named, and help takes precedence over a
    // probe.
    const char* output_holds;
  };
  const Case cases[] = {
      {{"--probe-qt-runtime-smoke-json", "--probe-qt-main-shell-json"}, kOffscreen, 0, "\"window_closed\":true"},
      {{"--probe-qt-application-lifecycle-json", "--probe-qt-runtime-smoke-json"},
       kOffscreen,
       0,
       "\"initial_qcore_application_present\":false"},
      {{"--help", "--probe-qt-top-menu-ownership-json"}, kOffscreen, 0, "Usage:"},
      {{"--probe-qt-top-menu-ownership-json"},
       {},
       1,
       "{\"details\":\"QApplication could not be created or was not a QApplication.\",\"ok\":false}\n"},
  };
  for (const Case& c : cases) {
    // A new home for each case keeps files left by one run from influencing the next.
    qelvo_test::TempDir home{"probe_program"};
    const ProgramRun run = run_program(c.args, c.env, home);
    EXPECT_EQ(run.code, c.code) << c.args[0] << "\n" << run.out;
    EXPECT_NE(run.out.find(c.output_holds), std::string::npos) << c.args[0] << "\n" << run.out;
  }
  // Without a display a write form writes nothing.
  qelvo_test::TempDir home{"probe_program"};
  // The exit code is ignored here; what counts is that no file appears.
  run_program({"--write-qt-preview-cache-probe-json", home.file("cache.json")}, {}, home);
  EXPECT_FALSE(std::filesystem::exists(home.file("cache.json")));
}

TEST(ProbeProgram, FilenameCopiesProbeRunsWithoutDisplayAndFailsOnBadSettings) {
  qelvo_test::TempDir home{"probe_program"};
  // The empty extra environment names no Qt platform, so success shows that this probe does not
  // depend on a display.
  const ProgramRun good = run_program({"--probe-filename-copies-full-persistence-json"}, {}, home);
  EXPECT_EQ(good.code, 0) << good.out;
  const json report = json::parse(good.out);
  EXPECT_EQ(report.at("details"), "ok");
  // The report names the file it saved, but the file must be gone by the time the program has
  // ended.
  EXPECT_FALSE(std::filesystem::exists(report.at("saved_file").get<std::string>()));
  // Kept in the program's private temporary folder, never loose in the shared one.
  EXPECT_EQ(std::filesystem::path(report.at("saved_file").get<std::string>()).parent_path().filename().string().rfind(
                "QELVO-", 0),
            0u);

  std::filesystem::create_directories(home.path() / "QELVO");
  // XDG_CONFIG_HOME points at the temporary home, so this is where the program looks for its
  // settings. The text is cut off in the middle of an array and cannot be parsed.
  std::ofstream(home.path() / "QELVO" / "settings.json") << "[1,";
  const ProgramRun bad = run_program({"--probe-filename-copies-full-persistence-json"}, {}, home);
  EXPECT_EQ(bad.code, 1);
  // The settings store's own log line may come first; the report is the last line.
  const std::string last_line = bad.out.substr(bad.out.rfind('\n', bad.out.size() - 2) + 1);
  EXPECT_EQ(json::parse(last_line).at("details").get<std::string>().rfind("RipSettings: cannot load ", 0), 0u)
      << bad.out;
}

}  // namespace
