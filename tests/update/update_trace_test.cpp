/*
 * Checks the update trace log: which fields are derived from an event name, and how a record
 * reaches the file. The derivation tests call pure functions; the others write events through
 * write_update_trace_event and read the log back line by line as JSON. The fixture redirects the
 * configuration folder, so the log path is known and starts out absent. The last test forks two
 * writers to show that appended records never mix.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/diagnostics_redaction.h"
#include "support/file_bytes.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "update/update_trace.h"

namespace {

using namespace ryn;
using nlohmann::json;

std::vector<std::string> lines_of(const std::filesystem::path& path) {
  std::vector<std::string> lines;
  std::istringstream in(qelvo_test::read_all(path));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The environment variable must be set before the first event of a test, and it is made from
// home_, so home_ is declared ahead of env_.
class UpdateTraceFile : public ::testing::Test {
 protected:
  qelvo_test::TempDir home_{"qelvo_trace"};
  qelvo_test::ScopedEnv env_{"QELVO_CONFIG_HOME", home_.path().string()};
  std::filesystem::path log_ = home_.path() / "QELVO" / "logs" / "update_trace.log";
};

TEST(UpdateTraceDerivation, EventNamesTable) {
  struct Case {
    const char* event;
    const char* action;
    const char* chain;
    const char* result;
    const char* error_id;
  };
  // Action, chain event, result and error id are derived separately, so a name may give only some
  // of them: apply_recovery_required yields an action and nothing else, and restart_warning is
  // degraded but has no error id. download_stall counts as a timeout, not a failure, and has its
  // own id.
  const Case cases[] = {
      {"update_check_start", "update.check", "start", "", ""},
      {"update_check_primary_fail", "update.check", "failure", "failed", "QELVO-UPDATE-CHECK-FAILED"},
      {"update_check_fallback_ok", "update.check", "end", "success", ""},
      {"download_complete", "update.download", "end", "success", ""},
      {"download_selected", "update.download", "end", "success", ""},
      {"checksum_primary_fail", "update.verify", "failure", "failed", "QELVO-UPDATE-VERIFY-FAILED"},
      {"apply_recovery_required", "update.apply", "", "", ""},
      {"updater_error", "", "", "", ""},
      {"launch_isolated_updater_helper", "", "", "", ""},
      {"download_fail_cancelled", "update.download", "failure", "failed",
       "QELVO-UPDATE-DOWNLOAD-FAILED"},
      {"download_stall", "update.download", "timeout", "timeout", "QELVO-UPDATE-DOWNLOAD-TIMEOUT"},
      {"updater_run_fail", "update.apply", "failure", "failed", "QELVO-UPDATE-FAILED"},
      {"extract_fail", "update.apply", "failure", "failed", "QELVO-UPDATE-APPLY-FAILED"},
      {"payload_binary_signature_validate", "update.verify", "", "", ""},
      {"restart_warning", "update.apply", "degraded", "degraded", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.event);
    const UpdateTraceDerivation d = derive_update_trace_fields(c.event);
    EXPECT_EQ(d.action_id, c.action);
    EXPECT_EQ(d.chain_event, c.chain);
    EXPECT_EQ(d.result, c.result);
    EXPECT_EQ(d.user_error_id, c.error_id);
  }
}

TEST(UpdateTraceDerivation, StripUrlQueryCutsAtTheFirstMark) {
  EXPECT_EQ(strip_url_query("https://h/p?a=1#f"), "https://h/p");
  EXPECT_EQ(strip_url_query("https://h/p#f?a"), "https://h/p");
  EXPECT_EQ(strip_url_query("https://h/p"), "https://h/p");
}

TEST_F(UpdateTraceFile, RecordsAreCompactSortedLinesWithDerivedFields) {
  // The pair with the empty key is dropped. The caller's result "partial" wins over the derived
  // "failed", while user_error_id is still filled in from the event name.
  write_update_trace_event("download_fail_x", {{"result", "partial"}, {"zeta", "ü"}, {"", "skipped"},
                                               {"alpha", "1"}});
  write_update_trace_event("update_check_primary_fail", {{"result", ""}, {"origin", "o"}});
  write_update_trace_event("updater_error", {{"error", "x"}});
  const std::string bytes = qelvo_test::read_all(log_);
  ASSERT_FALSE(bytes.empty());
  EXPECT_EQ(bytes.back(), '\n');
  const std::vector<std::string> lines = lines_of(log_);
  ASSERT_EQ(lines.size(), 3u);

  // Keys in byte order, no blanks, UTF-8 unescaped, caller's "partial" kept.
  const std::regex first(
      R"re(\{"action_id":"update\.download","alpha":"1","chain_event":"failure",)re"
      R"re("correlation_id":"(update-[0-9]+-0)","result":"partial","stage":"download_fail_x",)re"
      R"re("ts":"[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z",)re"
      R"re("user_error_id":"QELVO-UPDATE-DOWNLOAD-FAILED","zeta":"ü"\})re");
  std::smatch m;
  // The captured group is the correlation id. It is compared with the second record below to show
  // that events of one process share it, even for different actions.
  ASSERT_TRUE(std::regex_match(lines[0], m, first)) << lines[0];
  const json second = json::parse(lines[1]);
  EXPECT_EQ(second["result"], "failed");  // an empty caller value is replaced
  EXPECT_EQ(second["correlation_id"], m[1].str());
  const json third = json::parse(lines[2]);
  // No action is derived from updater_error, and its record carries neither an action nor a
  // correlation id.
  EXPECT_FALSE(third.contains("correlation_id"));
  EXPECT_FALSE(third.contains("action_id"));
}

TEST_F(UpdateTraceFile, EmptyEventAndInvalidUtf8WriteNothing) {
  write_update_trace_event("", {{"a", "b"}});
  EXPECT_FALSE(std::filesystem::exists(log_));
  // These two bytes are not valid UTF-8 and cannot be written as JSON, so the whole record is
  // dropped. The call returns normally and the next event is still written.
  write_update_trace_event("download_start", {{"url", std::string("\xff\xfe")}});
  write_update_trace_event("download_complete", {});
  const std::vector<std::string> lines = lines_of(log_);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(json::parse(lines[0])["stage"], "download_complete");
}

TEST(UpdateTraceFallback, WithoutConfigurationFolderRecordsGoUnderTheCurrentFolder) {
  qelvo_test::TempDir dir("qelvo_trace_cwd");
  const std::string blocker = dir.file("not_a_folder");
  std::ofstream(blocker) << "x";
  // The variable names a regular file, so no configuration folder can be made there and the writer
  // has to fall back.
  qelvo_test::ScopedEnv env("QELVO_CONFIG_HOME", blocker);
  const auto old_cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  write_update_trace_event("update_check_start", {});
  // The working folder belongs to the whole process, so it is put back before the temporary folder
  // is deleted and before other tests run.
  std::filesystem::current_path(old_cwd);
  EXPECT_EQ(lines_of(dir.path() / "logs" / "update_trace.log").size(), 1u);
}

TEST_F(UpdateTraceFile, TwoProcessesAppendWholeLines) {
  // The filler pushes each record past 300 bytes, so a line written in several pieces would be
  // likely to mix with one of the other process.
  const std::string filler(300, 'x');
  std::vector<pid_t> children;
  for (int p = 0; p < 2; ++p) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child leaves through _exit, which skips destructors and test teardown; otherwise it
    // would delete the temporary folder that its parent and sibling still use.
    if (pid == 0) {
      for (int i = 0; i < 500; ++i)
        write_update_trace_event("download_progress",
                                 {{"process", std::to_string(p)}, {"i", std::to_string(i)},
                                  {"filler", filler}});
      ::_exit(0);
    }
    children.push_back(pid);
  }
  // Both children must have ended before the log is read, or the count of 2 times 500 lines could
  // come up short.
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const std::vector<std::string> lines = lines_of(log_);
  ASSERT_EQ(lines.size(), 1000u);
  int per_process[2] = {0, 0};
  for (const std::string& line : lines) {
    const json record = json::parse(line);  // throws on a torn line
    ASSERT_EQ(record["filler"], filler);
    ++per_process[std::stoi(record["process"].get<std::string>())];
  }
  EXPECT_EQ(per_process[0], 500);
  EXPECT_EQ(per_process[1], 500);
}

}  // namespace
