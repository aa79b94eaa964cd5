#pragma once

// Runs an outside tool for the colour tests with the tests' fixed environment, HOME and TMPDIR
// inside the test's own folder, and captures what it prints.

#include <string>
#include <vector>

#include "support/file_bytes.h"
#include "support/run_quiet.h"

namespace color_test {

struct ToolResult {
  int status = -1;  // exit status, or -1 when the tool could not run or did not exit normally
  std::string out;  // standard output and error
};

// Runs a tool with the tests' fixed environment (qelvo_test::tool_environment) whose HOME and
// TMPDIR are `work_dir`, which also receives the captured output; `cwd` (when not empty) is the
// tool's working folder.
inline ToolResult run_tool(const std::vector<std::string>& args, const std::string& work_dir,
                           const std::string& cwd = {}) {
  const std::string out_path = work_dir + "/tool_stdout.txt";
  ToolResult result;
  result.status = qelvo_test::run_with_environment(
      args, qelvo_test::tool_environment({"HOME=" + work_dir, "TMPDIR=" + work_dir}), out_path, cwd);
  result.out = qelvo_test::read_all(out_path);
  return result;
}

}  // namespace color_test
