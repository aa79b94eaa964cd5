#include "app/product_controller.h"

#include "core/build_identity.h"
#include "core/logger.h"
#include "core/process_runner.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using ryn::app::parse_product_controller_options;

const char* const kHelp =
    "QELVO shared Qt runtime\n"
    "\n"
    "Usage:\n"
    "  qelvo [options]\n"
    "\n"
    "Options:\n"
    "  --help                                      Show this help and exit.\n"
    "  --version                                   Print version and exit.\n"
    "  --print-app-version-json                    Print version JSON and exit.\n"
    "  --write-app-version-json <path>             Write version JSON and exit.\n"
    "  --print-distribution-mode-json              Print distribution mode JSON and exit.\n"
    "  --write-qt-runtime-smoke-json <path>        Write shared Qt runtime smoke JSON.\n"
    "  --write-qt-main-shell-probe-json <path>     Write shared Qt shell probe JSON.\n"
    "  --write-qt-preview-cache-probe-json <path>  Write shared Qt preview cache probe JSON.\n"
    "  --write-qt-dialog-geometry-probe-json <path>\n"
    "                                              Write focused Qt dialog geometry probe JSON.\n";

using TempFolder = qelvo_test::TempDir;

struct RunOutput {
  int code;
  std::string out;
  std::string err;
};

RunOutput run(std::vector<std::string> args) {
  args.insert(args.begin(), "qelvo_gui");
  std::ostringstream out;
  std::ostringstream err;
  const int code = ryn::app::run_product_controller(args, out, err);
  return {code, out.str(), err.str()};
}

TEST(ProductCommandLine, Parsing) {
  auto o = parse_product_controller_options({"qelvo_gui", "--version", "--unknown", "--output-dir", "--help"});
  EXPECT_TRUE(o.version);
  EXPECT_FALSE(o.help);  // consumed as the value of --output-dir
  EXPECT_EQ(o.output_dir, "--help");

  o = parse_product_controller_options({"qelvo_gui", "--nest-bench", "--help"});
  EXPECT_TRUE(o.nest_bench);
  EXPECT_FALSE(o.help);
  EXPECT_EQ(o.nest_bench_args, (std::vector<std::string>{"--help"}));

  o = parse_product_controller_options({"qelvo_gui", "--help", "--nest-bench", "x"});
  EXPECT_TRUE(o.help);
  EXPECT_TRUE(o.nest_bench);
  EXPECT_EQ(o.nest_bench_args, (std::vector<std::string>{"x"}));

  o = parse_product_controller_options({"qelvo_gui", "--write-app-version-json", "a", "--write-app-version-json", "b"});
  EXPECT_EQ(o.write_app_version_json, "b");
  o = parse_product_controller_options({"qelvo_gui", "--write-app-version-json"});
  EXPECT_EQ(o.write_app_version_json, "");
  o = parse_product_controller_options({"qelvo_gui", "-h", "--HELP"});
  EXPECT_TRUE(o.help);
}

TEST(ProductCommandLine, ReportModes) {
  RunOutput r = run({"--help"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, kHelp);
  r = run({"--version", "-h"});  // help is decided first
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, kHelp);
  r = run({"--version"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "0.1.8\n");
  r = run({"--print-app-version-json"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, ryn::build_identity_json() + "\n");
  EXPECT_EQ(r.err, "");
}

TEST(ProductCommandLine, WriteVersionJson) {
  TempFolder dir;
  RunOutput r = run({"--write-app-version-json", dir.file("v.json")});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "");
  std::ifstream in(dir.file("v.json"), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), ryn::build_identity_json());
  r = run({"--print-app-version-json", "--write-app-version-json", dir.file("missing/v.json")});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, ryn::build_identity_json() + "\n");
}

TEST(ProductCommandLine, AnyOtherRunShowsUsageOnStandardErrorAndOpensTheDailyLog) {
  TempFolder dir;
  ::setenv("QELVO_LOG_HOME", dir.file("logs").c_str(), 1);
  ryn::Logger::instance().add_sink([](ryn::LogLevel, const std::string&) {});
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"--frobnicate"}, {"--write-app-version-json"}}) {
    const RunOutput r = run(args);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, kHelp);
  }
  ::unsetenv("QELVO_LOG_HOME");
  const std::string path = ryn::Logger::instance().current_log_path();
  EXPECT_EQ(fs::path(path).parent_path(), fs::path(dir.file("logs/QELVO")));
  EXPECT_EQ(fs::path(path).filename().string().rfind("qelvo_gui_", 0), 0u) << path;
  EXPECT_EQ(fs::path(path).extension(), ".log");
  EXPECT_TRUE(fs::exists(path));
}

// The program itself: exact bytes on standard output and the exit codes.
TEST(ProductProgram, PrintsVersionJson) {
  const std::string exe = std::string(QELVO_BUILD_DIR) + "/src/app/qelvo_gui";
  if (!fs::exists(exe)) GTEST_SKIP() << "qelvo_gui is not built";
  ryn::ProcessRequest request;
  request.executable = exe;
  request.arguments = {"--print-app-version-json"};
  request.capture_output = true;
  request.max_output_bytes = 4096;
  request.timeout_seconds = 60;
  auto r = ryn::ProcessRunner::run(request);
  EXPECT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.output, ryn::build_identity_json() + "\n");
  request.arguments = {"--no-such-mode"};
  TempFolder dir;
  ::setenv("QELVO_LOG_HOME", dir.file("logs").c_str(), 1);
  r = ryn::ProcessRunner::run(request);
  ::unsetenv("QELVO_LOG_HOME");
  EXPECT_EQ(r.exit_code, 2u);
  EXPECT_EQ(r.output, kHelp);  // standard error, captured on the same pipe
}

}  // namespace
