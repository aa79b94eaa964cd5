#include "updater/apply.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "updater/closing.h"
#include "updater/payload_walk.h"
#include "updater/workspace.h"
#include "updater_test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace ryn::updater;
using namespace updater_test;
using nlohmann::json;

// Every file below `root` with its bytes, by "/"-separated relative path.
std::map<std::string, std::string> tree_of(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) {
      out[entry.path().lexically_relative(root).generic_string()] = qelvo_test::read_all(entry.path());
    }
  }
  return out;
}

class Apply : public ::testing::Test {
 protected:
  qelvo_test::TempDir home{"qelvo_updater_apply"};
  qelvo_test::ScopedEnv config{"QELVO_CONFIG_HOME", (home.path() / "config").string()};
  fs::path workspace = home.path() / "workspace";
  fs::path payload = workspace / "stage";
  fs::path target = home.path() / "install";
  int pauses = 0;
  int renames = 0;
  std::function<int(const std::string&, const std::string&)> rename_fault;
  std::vector<std::string> lock_checks;

  void SetUp() override {
    fs::create_directories(payload);
    fs::create_directories(target);
    ApplyOperations ops;
    ops.pause = [this] { ++pauses; };
    ops.rename_file = [this](const std::string& from, const std::string& to) {
      ++renames;
      if (rename_fault) {
        const int code = rename_fault(from, to);
        if (code != 0) return code;
      }
      return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
    };
    set_apply_operations_for_testing(ops);
  }
  void TearDown() override {
    set_apply_operations_for_testing({});
    set_own_executable_path_for_testing({});
    set_payload_walk_fault_for_testing({});
    set_closing_sleep_for_testing({});
  }
  ApplyRequest request() {
    ApplyRequest r;
    r.payload_root = payload.string();
    r.target_dir = target.string();
    r.close_running_app = [this](const std::string& candidate, const std::string&, std::uint32_t,
                                 UpdaterUi*, std::string*) {
      lock_checks.push_back(fs::path(candidate).lexically_relative(target).generic_string());
      return true;
    };
    return r;
  }
  std::vector<json> trace(const std::string& stage) const {
    std::vector<json> out;
    std::istringstream in(qelvo_test::read_all(home.path() / "config" / "QELVO" / "logs" / "update_trace.log"));
    for (std::string line; std::getline(in, line);) {
      json record = json::parse(line);
      if (record.at("stage") == stage) out.push_back(record);
    }
    return out;
  }
};

TEST_F(Apply, FilesAreReplacedWithTheirModesAndTheBackupGoes) {
  write_file(target / "qelvo_gui", "old gui", 0755);
  write_file(target / "keep.txt", "untouched", 0644);
  write_file(payload / "qelvo_gui", "\x7f" "ELF new gui", 0755);
  write_file(payload / "share" / "notes.txt", "new notes", 0600);
  std::string error;
  ApplyOutcome outcome;
  ASSERT_TRUE(apply_staged_update(request(), &error, &outcome)) << error;
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.message, "");
  EXPECT_EQ(outcome.rollback_backup_root, "");
  EXPECT_EQ(tree_of(target), (std::map<std::string, std::string>{{"keep.txt", "untouched"},
                                                                 {"qelvo_gui", "\x7f" "ELF new gui"},
                                                                 {"share/notes.txt", "new notes"}}));
  struct stat st{};
  ASSERT_EQ(::stat((target / "share" / "notes.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((target / "qelvo_gui").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_EQ(lock_checks, std::vector<std::string>{"qelvo_gui"});
  EXPECT_FALSE(fs::exists(workspace / "rollback_backup"));
  EXPECT_TRUE(trace("payload_binary_signature_validate").empty());  // policy off
}

TEST_F(Apply, OnlyTheUpdatersOwnFileIsLeftForItsOwnReplacement) {
  write_file(target / "qelvo_updater", "running updater", 0755);
  write_file(payload / "qelvo_updater", "new updater", 0755);
  set_own_executable_path_for_testing((target / "qelvo_updater").string());
  std::string error;
  ApplyOutcome outcome;
  ASSERT_TRUE(apply_staged_update(request(), &error, &outcome)) << error;
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(qelvo_test::read_all(target / "qelvo_updater"), "running updater");
  EXPECT_TRUE(lock_checks.empty());
  EXPECT_FALSE(fs::exists(workspace / "rollback_backup"));
}

TEST_F(Apply, UnsafeOrEscapingPathsAreRefusedBeforeAnyChange) {
  write_file(target / "qelvo_gui", "old", 0755);
  fs::create_directories(home.path() / "outside");
  struct Case {
    const char* what;
    std::function<void()> stage;
    std::string error;
  };
  const Case cases[] = {
      {"colon", [&] { write_file(payload / "a:b", "x"); }, "Staged update contains an unsafe payload path: 'a:b'."},
      {"bar", [&] { write_file(payload / "a|b", "x"); }, "Staged update contains an unsafe payload path: 'a|b'."},
      {"control byte", [&] { write_file(payload / "a\x01" "b", "x"); },
       "Staged update contains an unsafe payload path: 'a\x01" "b'."},
      {"link outside", [&] {
         fs::create_symlink(home.path() / "outside", target / "plugins");
         write_file(payload / "plugins" / "p.so", "x");
       },
       "Update payload target escapes the update directory: '" + (target / "plugins" / "p.so").string() + "'."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(payload);
    fs::create_directories(payload);
    write_file(payload / "qelvo_gui", "new", 0755);
    c.stage();
    const auto before = tree_of(target);
    std::string error;
    ApplyOutcome outcome;
    EXPECT_FALSE(apply_staged_update(request(), &error, &outcome));
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.message, c.error);
    EXPECT_EQ(tree_of(target), before);
    EXPECT_TRUE(tree_of(home.path() / "outside").empty());
    std::error_code ec;
    fs::remove(target / "plugins", ec);
  }
  // Paths with "." or ".." elements are refused by the same predicate.
  EXPECT_FALSE(is_safe_payload_relative_path("a/../b"));
  EXPECT_FALSE(is_safe_payload_relative_path("./b"));
}

// Five files, the third replacement fails: the two replaced are undone (the previous one
// restored, the new one removed) and verified; the rest were never touched.
TEST_F(Apply, AFailedReplacementIsRolledBackAndVerified) {
  std::map<std::string, std::string> before;
  for (int i = 1; i <= 5; ++i) {
    const std::string name = "file" + std::to_string(i);
    write_file(payload / name, "new " + name);
    if (i != 1 && i != 4) write_file(target / name, "old " + name);
  }
  before = tree_of(target);
  int replaced = 0;
  std::vector<std::string> order;
  rename_fault = [&](const std::string&, const std::string& to) {
    order.push_back(fs::path(to).filename().string());
    return ++replaced == 3 ? EIO : 0;
  };
  std::string error;
  ApplyOutcome outcome;
  EXPECT_FALSE(apply_staged_update(request(), &error, &outcome));
  EXPECT_EQ(outcome.status, 2);
  ASSERT_GE(order.size(), 3u);
  const std::string failed = order[2];
  EXPECT_EQ(error.rfind("apply update copy failed: source='" + (payload / failed).string(), 0), 0u) << error;
  const std::string tail = " Rollback completed and every restored target was verified.";
  EXPECT_EQ(error.substr(error.size() - tail.size()), tail);
  EXPECT_EQ(outcome.message, error);
  EXPECT_EQ(tree_of(target), before);
  // Undone last first: a restore of the second is the next rename when it had a previous file.
  if (before.count(order[1]) != 0) {
    ASSERT_GE(order.size(), 4u);
    EXPECT_EQ(order[3], order[1]);
  }
  EXPECT_TRUE(fs::exists(workspace / "rollback_backup"));
  EXPECT_EQ(outcome.rollback_backup_root, (workspace / "rollback_backup").string());
  EXPECT_EQ(trace("rollback_start").size(), 1u);
  EXPECT_EQ(trace("rollback_ok").at(0).at("record_count"), "2");
}

TEST_F(Apply, ARestoreThatDoesNotMatchItsBackupNeedsRecovery) {
  write_file(target / "a", "old a");
  write_file(payload / "a", "new a");
  write_file(payload / "b", "new b");
  write_file(target / "b", "old b");
  int calls = 0;
  rename_fault = [&](const std::string& from, const std::string&) {
    ++calls;
    if (calls == 2) return EIO;                          // the second replacement fails
    if (calls == 3) write_file(from, "corrupted restore");  // the restore lands wrong
    return 0;
  };
  std::string error;
  ApplyOutcome outcome;
  EXPECT_FALSE(apply_staged_update(request(), &error, &outcome));
  EXPECT_EQ(outcome.status, 3);
  EXPECT_EQ(error.rfind("RECOVERY_REQUIRED: update apply failed: ", 0), 0u) << error;
  EXPECT_NE(error.find("rollback verification hash mismatch: backup='"), std::string::npos) << error;
  EXPECT_NE(error.find("Rollback backup was preserved at '" + (workspace / "rollback_backup").string()),
            std::string::npos);
  EXPECT_TRUE(fs::exists(workspace / "rollback_backup"));
  EXPECT_EQ(trace("rollback_recovery_required").at(0).at("failure_count"), "1");
}

TEST_F(Apply, ABusyTargetIsRetriedEightTimesAtMost) {
  write_file(target / "qelvo_gui", "old", 0755);
  write_file(payload / "qelvo_gui", "new", 0755);
  int busy_left = 3;
  rename_fault = [&](const std::string&, const std::string&) { return busy_left-- > 0 ? EBUSY : 0; };
  std::string error;
  ASSERT_TRUE(replace_file_with_retry((payload / "qelvo_gui").string(), (target / "qelvo_gui").string(),
                                      "apply update copy failed", &error))
      << error;
  EXPECT_EQ(pauses, 3);
  EXPECT_EQ(qelvo_test::read_all(target / "qelvo_gui"), "new");

  pauses = 0;
  busy_left = 8;
  write_file(payload / "qelvo_gui", "newer", 0755);
  EXPECT_FALSE(replace_file_with_retry((payload / "qelvo_gui").string(), (target / "qelvo_gui").string(),
                                       "apply update copy failed", &error));
  EXPECT_EQ(pauses, 7);
  EXPECT_EQ(error.substr(error.size() - 12), ", attempts=8") << error;
  EXPECT_EQ(qelvo_test::read_all(target / "qelvo_gui"), "new");
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(target)) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"qelvo_gui"});  // no temporary sibling stays
}

TEST_F(Apply, TheSignaturePolicyIsTracedWhenRequired) {
  write_file(payload / "qelvo_gui", "\x7f" "ELF", 0755);
  write_file(payload / "notes.txt", "n", 0644);
  ApplyRequest r = request();
  r.require_signed_binaries = true;
  r.verifier = [](const std::string&) {
    PayloadSignatureResult ok;
    ok.verdict = PayloadSignatureVerdict::valid;
    return ok;
  };
  std::string error;
  ASSERT_TRUE(apply_staged_update(r, &error, nullptr)) << error;
  const std::vector<json> events = trace("payload_binary_signature_validate");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].at("checked_pe_files"), "1");
  EXPECT_EQ(events[0].at("policy"), "require_trusted_authenticode");

  r.verifier = {};
  ApplyOutcome outcome;
  EXPECT_FALSE(apply_staged_update(r, &error, &outcome));
  EXPECT_EQ(error, "Update payload binary signature verifier is not configured.");
  EXPECT_EQ(outcome.status, 1);
}

// A walk step that fails, or a target whose status cannot be read, ends its pass: before the
// copy pass nothing changes (status 1), during it what was replaced is undone (status 2). The
// file whose status could not be read is never replaced.
TEST_F(Apply, EnumerationAndInspectionFailuresEndTheirPass) {
  const std::string io = "' (code=5, message='Input/output error').";
  struct Case {
    const char* what;
    int failing_walk_step;  // 1-based over every walk of the apply; 0: none
    bool signed_policy;
    bool second_target_unreadable;
    int status;
    std::string error_begin;
  };
  const Case cases[] = {
      {"validation walk", 1, false, false, 1, "Cannot enumerate staged update tree for validation: '" + payload.string() + io},
      {"policy walk", 3, true, false, 1, "Update payload signature enumeration failed: Input/output error"},
      {"copy walk after one replacement", 4, false, false, 2, "Cannot enumerate staged update tree: '" + payload.string() + io},
      {"second target unreadable", 0, false, true, 2, "Cannot inspect update target: '"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(target);
    fs::remove_all(workspace);
    write_file(payload / "a", "new a");
    write_file(payload / "b", "new b");
    write_file(target / "a", "old a");
    write_file(target / "b", "old b");
    const auto before = tree_of(target);
    int steps = 0;
    set_payload_walk_fault_for_testing([&](const fs::path&) {
      return ++steps == c.failing_walk_step ? std::make_error_code(std::errc::io_error) : std::error_code();
    });
    std::vector<std::string> inspected;
    ApplyOperations ops;
    ops.pause = [] {};
    ops.inspect_target = [&](const std::string& t) {
      inspected.push_back(t);
      if (c.second_target_unreadable && inspected.size() == 2) return EACCES;
      struct stat st{};
      return ::lstat(t.c_str(), &st) == 0 ? 0 : errno;
    };
    set_apply_operations_for_testing(ops);
    ApplyRequest r = request();
    r.require_signed_binaries = c.signed_policy;
    r.verifier = [](const std::string&) {
      PayloadSignatureResult ok;
      ok.verdict = PayloadSignatureVerdict::valid;
      return ok;
    };
    std::string error;
    ApplyOutcome outcome;
    EXPECT_FALSE(apply_staged_update(r, &error, &outcome));
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(error.rfind(c.error_begin, 0), 0u) << error;
    EXPECT_EQ(outcome.message, error);
    if (c.status == 2) {
      EXPECT_NE(error.find(" Rollback completed and every restored target was verified."), std::string::npos);
    }
    if (c.second_target_unreadable) {
      ASSERT_EQ(inspected.size(), 2u);
      EXPECT_EQ(error.rfind("Cannot inspect update target: '" + inspected[1] +
                                "' (code=13, message='Permission denied').",
                            0),
                0u)
          << error;
    }
    EXPECT_EQ(tree_of(target), before);
    set_payload_walk_fault_for_testing({});
  }
}

// The apply with the real lock check: a stand-in qelvo_gui of the installation that runs the
// file about to be replaced and ignores SIGTERM is asked to close, then ended after Force
// close; the new file is installed once it is free.
TEST_F(Apply, AMainProgramRunningATargetIsClosedBeforeItsFileIsReplaced) {
  StandIns stand_ins;
  fs::copy_file("/bin/sleep", target / "qelvo_gui");
  write_file(payload / "qelvo_gui", "#!/bin/sh\necho new\n", 0755);
  write_file(payload / "notes.txt", "notes");
  const pid_t main = stand_ins.start(target / "qelvo_gui", {"600"}, true);
  ASSERT_NE(main, 0);
  FakeUi ui;
  int rounds = 0;
  set_closing_sleep_for_testing([&](int ms) {
    if (ms == 500 && ++rounds == 2) {
      EXPECT_TRUE(ui.force_available);
      ui.force_requested = true;  // the user presses Force close
    }
  });
  ApplyRequest r = request();
  r.close_running_app = close_running_app;
  r.main_pid = static_cast<std::uint32_t>(main);
  r.ui = &ui;
  std::string error;
  ApplyOutcome outcome;
  ASSERT_TRUE(apply_staged_update(r, &error, &outcome)) << error;
  EXPECT_EQ(outcome.status, 0);
  EXPECT_TRUE(StandIns::ended_by(main, SIGKILL));
  EXPECT_EQ(qelvo_test::read_all(target / "qelvo_gui"), "#!/bin/sh\necho new\n");
  EXPECT_EQ(qelvo_test::read_all(target / "notes.txt"), "notes");
  EXPECT_EQ(trace("apply_request_close_locking_ryn_process").at(0).at("wm_close_messages"), "1");
  const std::vector<json> forced = trace("apply_force_close_locking_ryn_process");
  ASSERT_EQ(forced.size(), 1u);
  EXPECT_EQ(forced[0].at("terminated"), "1");
  EXPECT_EQ(forced[0].at("pids"), std::to_string(main));
  EXPECT_FALSE(ui.force_available);
}

}  // namespace
