/*
 * Drives UpdateManager through check results, active use and restarts, and compares its guard
 * answers, its grace count and the latch file it leaves on disk. A mandatory result starts a grace
 * of 86400 seconds of active use; add_active_usage spends it, and the next successful mandatory
 * check blocks once it is spent. Tests either inject a check function or hand results straight to
 * record_check_result. The fixture points the configuration folder at a temporary one and captures
 * log lines, so that loading and saving problems can be checked by their exact text.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/build_identity.h"
#include "core/logger.h"
#include "support/file_bytes.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/unreadable_file.h"
#include "update/update_manager.h"

namespace {

using namespace ryn;
using nlohmann::json;

// The two flags are set just as passed, without comparing the version to the running build, so a
// test can claim a mandatory update for the very version that is running.
UpdateCheckResult success(bool update, bool mandatory, const std::string& version = "9.0.0",
                          const std::string& build = "b9") {
  UpdateCheckResult r;
  r.response_received = true;
  r.manifest_verified = true;
  r.ok = true;
  r.http_status = 200;
  r.update_available = update;
  r.mandatory = mandatory;
  r.latest_version = version;
  r.latest_build_id = build;
  return r;
}

// Only the error text is set; the other fields keep their defaults, which record_check_result
// answers with check_unavailable.
UpdateCheckResult failure(const std::string& error) {
  UpdateCheckResult r;
  r.error = error;
  return r;
}

// Collects log lines for as long as it lives. The sink holds a pointer to this object, so the
// object must stay at one address and has to take the sink out before its members go.
class LogCapture {
 public:
  LogCapture() {
    id_ = Logger::instance().add_sink([this](LogLevel, const std::string& line) {
      // The sink and the readers share lines_, so each access takes the mutex, whichever thread is
      // logging.
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.push_back(line);
    });
  }
  ~LogCapture() { Logger::instance().remove_sink(id_); }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
  }
  // Returns copies of the matching lines, so the caller can look at them without holding the lock.
  std::vector<std::string> containing(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> out;
    for (const std::string& l : lines_)
      if (l.find(text) != std::string::npos) out.push_back(l);
    return out;
  }

 private:
  std::uint64_t id_ = 0;
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// Gives each test an empty home folder and its own log capture. Members are built in the order
// they are declared, and env_ reads the path of home_, so home_ has to stay first.
class UpdateManagerLatch : public ::testing::Test {
 protected:
  // The path a default-constructed manager picks on its own under this configuration folder; the
  // first test compares the two.
  std::string latch_file() const { return (home_.path() / "QELVO" / kMandatoryLatchFileName).string(); }
  void write_latch(const json& doc) {
    std::filesystem::create_directories(home_.path() / "QELVO");
    // The temporary stream is closed at the end of this statement, so a manager built afterwards
    // reads the complete document.
    std::ofstream(latch_file()) << doc.dump();
  }
  // A latch with 100 seconds used whose identity keys match the running build. Tests change one
  // key of it, so what they see comes from that key alone; a differing current_build_id, for
  // instance, makes the latch be dropped.
  json same_build_latch() const {
    const BuildIdentity id = build_identity();
    return {{"schema_version", 2},        {"mandatory_latched", false}, {"grace_active", true},
            {"active_usage_seconds", 100}, {"latest_version", "9.0.0"},  {"latest_build_id", "b9"},
            {"current_version", id.version}, {"current_build_id", id.build_id},
            {"channel", id.channel},       {"platform", id.platform},   {"arch", id.arch}};
  }
  // A manager on the default latch file whose check function is never called here.
  UpdateManager file_manager() {
    return UpdateManager([](const UpdateCheckRequest&) { return UpdateCheckResult{}; }, latch_file());
  }

  qelvo_test::TempDir home_{"qelvo_latch"};
  qelvo_test::ScopedEnv env_{"QELVO_CONFIG_HOME", home_.path().string()};
  LogCapture log_;
};

TEST_F(UpdateManagerLatch, MandatoryUpdateStartsGraceThenBlocksWhenUsedUp) {
  UpdateManager manager;  // default check function and latch file
  EXPECT_EQ(manager.latch_path(), latch_file());
  const UpdateGuardResult first = manager.record_check_result(success(true, true));
  EXPECT_TRUE(first.allowed);
  EXPECT_EQ(first.kind, UpdateGuardKind::update_available);
  EXPECT_EQ(first.message, "A mandatory update is available; active-use grace remains.");
  EXPECT_EQ(first.grace.level, 1);
  // No active use has been counted yet, so the whole grace of 86400 seconds remains and the level
  // is the lowest one.
  EXPECT_EQ(first.grace.remaining_seconds, 86400u);
  const BuildIdentity id = build_identity();
  // Compared as whole text, which pins the sorted keys, the two-space indent and the missing
  // newline at the end as well as the values.
  EXPECT_EQ(qelvo_test::read_all(latch_file()),
            "{\n  \"active_usage_seconds\": 0,\n  \"arch\": \"" + id.arch +
                "\",\n  \"channel\": \"" + id.channel + "\",\n  \"current_build_id\": \"" +
                id.build_id + "\",\n  \"current_version\": \"" + id.version +
                "\",\n  \"grace_active\": true,\n  \"latest_build_id\": \"b9\",\n"
                "  \"latest_version\": \"9.0.0\",\n  \"mandatory_latched\": false,\n"
                "  \"platform\": \"" + id.platform + "\",\n  \"schema_version\": 2\n}");

  manager.add_active_usage(70000);
  // 70000 + 20000 would be 90000, but the count stops at 86400, the full grace, and this gives
  // level 4.
  manager.add_active_usage(20000);
  EXPECT_EQ(manager.mandatory_grace_state().active_usage_seconds, 86400u);
  EXPECT_EQ(manager.mandatory_grace_state().level, 4);
  // Using up the grace does not block by itself. The guard still says update_available, and only
  // the next successful mandatory result, recorded below, turns it into mandatory_blocked.
  EXPECT_EQ(manager.current_guard_result().kind, UpdateGuardKind::update_available);

  const UpdateGuardResult blocked = manager.record_check_result(success(true, true));
  EXPECT_FALSE(blocked.allowed);
  EXPECT_EQ(blocked.kind, UpdateGuardKind::mandatory_blocked);
  EXPECT_EQ(blocked.message, "The mandatory update grace period has expired.");
  EXPECT_EQ(json::parse(qelvo_test::read_all(latch_file()))["mandatory_latched"], true);
  manager.add_active_usage(60);  // no-op once blocked
  EXPECT_EQ(json::parse(qelvo_test::read_all(latch_file()))["mandatory_latched"], true);

  // A failed check keeps the file byte for byte and the earlier result.
  const std::string before = qelvo_test::read_all(latch_file());
  const UpdateGuardResult failed = manager.record_check_result(failure("transport failed"));
  EXPECT_EQ(failed.kind, UpdateGuardKind::check_unavailable);
  EXPECT_EQ(failed.message, "Update check unavailable; the saved update deadline is preserved.");
  EXPECT_EQ(qelvo_test::read_all(latch_file()), before);
  // last_result still holds the last successful check, because the failed one did not replace it.
  EXPECT_TRUE(manager.last_result().ok);

  // A successful optional result clears the latch.
  manager.record_check_result(success(true, false));
  EXPECT_FALSE(manager.mandatory_grace_state().mandatory);
  EXPECT_EQ(json::parse(qelvo_test::read_all(latch_file()))["grace_active"], false);
}

TEST_F(UpdateManagerLatch, GraceLevelsAtTheirEdges) {
  struct Case {
    std::uint64_t used;
    std::int32_t level;
  };
  // The level follows the seconds left: 71999 used leaves 14401 and stays at level 1, 72000 leaves
  // 14400 and gives level 2, and 82801 leaves 3599 and gives level 3. One second before the end it
  // is still 3.
  for (const Case c : {Case{82801, 3}, Case{72000, 2}, Case{71999, 1}, Case{0, 1}, Case{86399, 3}}) {
    SCOPED_TRACE(c.used);
    // A fresh manager without a path keeps its latch in memory only, so no row starts with the
    // seconds of the row before.
    UpdateManager manager([](const UpdateCheckRequest&) { return UpdateCheckResult{}; });
    manager.record_check_result(success(true, true));
    manager.add_active_usage(c.used);
    EXPECT_EQ(manager.mandatory_grace_state().level, c.level);
    EXPECT_EQ(manager.mandatory_grace_state().remaining_seconds, 86400 - c.used);
  }
}

TEST_F(UpdateManagerLatch, SecondMandatoryResultKeepsTheCountAndTakesTheNewVersion) {
  UpdateManager manager([](const UpdateCheckRequest&) { return UpdateCheckResult{}; });
  EXPECT_TRUE(manager.latch_path().empty());
  manager.record_check_result(success(true, true, "9.0.0", "b9"));
  manager.add_active_usage(500);
  // A newer mandatory version does not start a new grace: the 500 seconds stay counted while
  // version and build id move on to 9.1.0 and c1. Otherwise each new release would hand out
  // another full grace.
  manager.record_check_result(success(true, true, "9.1.0", "c1"));
  const MandatoryUpdateGraceState g = manager.mandatory_grace_state();
  EXPECT_EQ(g.active_usage_seconds, 500u);
  EXPECT_EQ(g.latest_version, "9.1.0");
  EXPECT_EQ(g.latest_build_id, "c1");
  // Memory only: nothing written anywhere.
  EXPECT_FALSE(std::filesystem::exists(home_.path() / "QELVO"));
}

TEST_F(UpdateManagerLatch, MandatoryFlagsRuleEvenForTheRunningVersion) {
  UpdateManager manager([](const UpdateCheckRequest&) { return UpdateCheckResult{}; });
  const BuildIdentity id = build_identity();
  // The result names the running version and build as the latest, so the decision finds no update.
  // The guard and the latch follow the mandatory flag of the result instead, and the grace starts
  // all the same.
  const UpdateGuardResult g = manager.record_check_result(success(true, true, id.version, id.build_id));
  EXPECT_EQ(g.decision.message, "No update available.");
  EXPECT_EQ(g.kind, UpdateGuardKind::update_available);
  EXPECT_EQ(g.message, "A mandatory update is available; active-use grace remains.");
  EXPECT_TRUE(manager.mandatory_grace_state().mandatory);
}

TEST_F(UpdateManagerLatch, LoadingSavedLatches) {
  const BuildIdentity id = build_identity();
  struct Case {
    const char* name;
    std::function<void(json&)> change;
    bool grace;
    std::uint64_t used;
    UpdateGuardKind kind;
  };
  // A count that is negative or fractional is read as 0, and 999999 is cut to 86400; neither makes
  // the latch invalid. A latch of another build is dropped and the guard is up_to_date, while a
  // kept one waits for an online check.
  const std::vector<Case> cases = {
      {"same build", [](json&) {}, true, 100, UpdateGuardKind::check_unavailable},
      {"other build", [](json& d) { d["current_build_id"] = "other"; }, false, 0,
       UpdateGuardKind::up_to_date},
      {"schema 1 latched",
       [](json& d) {
         // Schema 1 has no seconds, so its latched flag is read as the whole grace used, 86400.
         // The new document is built completely from the old values of d before the assignment
         // replaces them.
         d = {{"schema_version", 1}, {"mandatory_latched", true}, {"current_version", d["current_version"]},
              {"current_build_id", d["current_build_id"]}, {"channel", d["channel"]},
              {"platform", d["platform"]}, {"arch", d["arch"]}};
       },
       true, 86400, UpdateGuardKind::check_unavailable},
      {"negative seconds", [](json& d) { d["active_usage_seconds"] = -5; }, true, 0,
       UpdateGuardKind::check_unavailable},
      {"fractional seconds", [](json& d) { d["active_usage_seconds"] = 12.5; }, true, 0,
       UpdateGuardKind::check_unavailable},
      {"too many seconds", [](json& d) { d["active_usage_seconds"] = 999999; }, true, 86400,
       UpdateGuardKind::check_unavailable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json doc = same_build_latch();
    c.change(doc);
    write_latch(doc);
    // The latch is read while the manager is constructed, so the file has to be written before
    // this line.
    UpdateManager manager = file_manager();
    const MandatoryUpdateGraceState g = manager.mandatory_grace_state();
    EXPECT_EQ(g.mandatory, c.grace);
    EXPECT_EQ(g.active_usage_seconds, c.used);
    const UpdateGuardResult guard = manager.current_guard_result();
    EXPECT_EQ(guard.kind, c.kind);
    // Even with 86400 seconds used, a loaded latch does not block on its own: the program stays
    // allowed until a successful check confirms that the update is mandatory.
    EXPECT_TRUE(guard.allowed);
    if (c.grace) {
      EXPECT_EQ(guard.message, "Saved update deadline is waiting for an online confirmation.");
      EXPECT_EQ(manager.status_text(), "Saved update deadline is waiting for an online confirmation.");
    }
  }
  // The log was never cleared in the loop, so this covers all the rows: neither a corrected count
  // nor a latch of another build is reported.
  EXPECT_TRUE(log_.containing("UpdateManager").empty());

  // An old latch that was blocked is blocked at the next successful mandatory check.
  write_latch({{"schema_version", 1}, {"mandatory_latched", true}, {"current_version", id.version},
               {"current_build_id", id.build_id}, {"channel", id.channel}, {"platform", id.platform},
               {"arch", id.arch}});
  UpdateManager old = file_manager();
  EXPECT_EQ(old.record_check_result(success(true, true)).kind, UpdateGuardKind::mandatory_blocked);
}

// A latch of the wrong kinds, or with a number its field cannot hold, is ignored with a line
// naming the key (never cast: a schema of 4294967298 read as 2), and kept beside itself before
// the next save replaces it.
TEST_F(UpdateManagerLatch, BrokenLatchIsIgnoredNamedAndKept) {
  // The number 1 does not pass for true, nor the text "2" for a number. 4294967298 is 2 above
  // 4294967296, so its low 32 bits alone would look like a valid schema 2.
  const struct {
    const char* key;
    json value;
    std::string reason;
  } cases[] = {
      {"grace_active", "yes", "key 'grace_active' has the wrong type"},
      {"mandatory_latched", 1, "key 'mandatory_latched' has the wrong type"},
      {"schema_version", 1e300, "key 'schema_version' is out of range"},
      {"schema_version", -1e300, "key 'schema_version' is out of range"},
      {"schema_version", 4294967298u, "key 'schema_version' is out of range"},
      {"schema_version", "2", "key 'schema_version' has the wrong type"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " = " + c.value.dump());
    json doc = same_build_latch();
    doc[c.key] = c.value;
    write_latch(doc);
    // Copies kept from the previous row would spoil the count of exactly one below.
    for (const auto& copy : qelvo_test::kept_unreadable_copies(latch_file())) std::filesystem::remove(copy);
    // Read before the manager is built, because its constructor moves the file away.
    const std::string original = qelvo_test::read_all(latch_file());
    log_.clear();
    UpdateManager manager = file_manager();
    EXPECT_FALSE(manager.mandatory_grace_state().mandatory);
    const auto copies = qelvo_test::kept_unreadable_copies(latch_file());
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(qelvo_test::read_all(copies[0]), original);
    // One line in total here, and one line with the exact text below, together show that nothing
    // else was logged.
    EXPECT_EQ(log_.containing("UpdateManager").size(), 1u);
    EXPECT_EQ(log_.containing("[ERROR] UpdateManager: ignoring mandatory latch state '" + latch_file() + "': " +
                              c.reason + "; it was set aside as " + copies[0].string())
                  .size(),
              1u);
    // Moved whole, so that no later start reads it again.
    EXPECT_FALSE(std::filesystem::exists(latch_file()));
  }
}

// A latch file that is there but cannot be read at all cannot be copied aside either: it is never
// written over, so a latch that may hold a used-up grace never becomes "no latch" on disk. The
// saves go beside it and the line says why and where; a later start names that save. Root reads
// every file, so a folder in its place stands in for a file the program may not open; an
// ordinary user also tries a file of mode 000.
TEST_F(UpdateManagerLatch, ALatchThatCannotBeReadIsNeverWrittenOver) {
  json used_up = same_build_latch();
  // With the whole grace used up on disk, losing this file would give the user a full new grace,
  // which makes it the costliest latch to overwrite.
  used_up["active_usage_seconds"] = kMandatoryGraceSeconds;
  const std::string stored = used_up.dump();
  const std::string file = latch_file();
  // Each kind of unreadable file starts from an emptied folder, since saves left by the kind
  // before would change the counts of files.
  for (const bool folder : qelvo_test::UnreadableFile::kinds()) {
    std::filesystem::remove_all(home_.path() / "QELVO");
    std::filesystem::create_directories(home_.path() / "QELVO");
    const qelvo_test::UnreadableFile unreadable(file, stored, folder);
    SCOPED_TRACE(unreadable.kind());
    log_.clear();
    {
      UpdateManager manager = file_manager();
      EXPECT_FALSE(manager.mandatory_grace_state().update_available);
      manager.record_check_result(success(true, true));
      manager.add_active_usage(60);
      EXPECT_TRUE(unreadable.untouched());
      const auto saved = qelvo_test::files_beside(file, "saved");
      ASSERT_EQ(saved.size(), 1u);
      // Two saves have happened by now, one for the result and one for the usage, yet the problem
      // is logged once and both went to the same file beside the latch.
      EXPECT_EQ(log_.containing("UpdateManager").size(), 1u);
      EXPECT_EQ(log_.containing("[ERROR] UpdateManager: ignoring mandatory latch state '" + file + "': " + unreadable.reason() +
                                "; it is left as it is, and the latch is saved to " + saved[0].string())
                    .size(),
                1u);
      const json beside = json::parse(qelvo_test::read_all(saved[0]));
      EXPECT_EQ(beside["grace_active"], true);
      // Only the 60 seconds added here are counted. The 86400 in the unreadable file could not be
      // known, so this run began its grace at zero.
      EXPECT_EQ(beside["active_usage_seconds"], 60);
    }
    // Older than the save, as a file left alone since is (the clock may not have moved here).
    std::filesystem::last_write_time(file, std::filesystem::last_write_time(file) - std::chrono::hours(1));
    log_.clear();
    // Stands for the next program start. It meets the same unreadable latch and also finds the
    // save of the first manager, which it names in the log without loading it.
    UpdateManager again = file_manager();
    EXPECT_EQ(log_.containing("[WARN ] UpdateManager: the mandatory latch state saved while '" + file +
                              "' could not be read is in '" + qelvo_test::files_beside(file, "saved")[0].string() +
                              "'; this start does not read it")
                  .size(),
              1u);
    again.record_check_result(success(true, true));
    EXPECT_TRUE(unreadable.untouched());
    // The second run saves under a name of its own, so the state saved by the first run is kept
    // too.
    EXPECT_EQ(qelvo_test::files_beside(file, "saved").size(), 2u);
  }
}

TEST_F(UpdateManagerLatch, FailedSaveKeepsTheStateInMemory) {
  const std::string blocker = home_.file("blocker");
  std::ofstream(blocker) << "x";
  // The folder part of this path is a regular file, so no file can be created below it, not even
  // by root.
  const std::string path = blocker + "/" + kMandatoryLatchFileName;
  UpdateManager manager([](const UpdateCheckRequest&) { return UpdateCheckResult{}; }, path);
  manager.record_check_result(success(true, true));
  // The failed write is logged but does not undo the latch, so the grace goes on for as long as
  // this manager lives.
  EXPECT_TRUE(manager.mandatory_grace_state().mandatory);
  EXPECT_EQ(log_.containing("[ERROR] UpdateManager: cannot save mandatory latch state '" + path + "': ")
                .size(),
            1u);
}

TEST_F(UpdateManagerLatch, StatusTextAndTheCheckRequest) {
  // The check function writes to this variable by reference, so it is declared before the manager
  // and outlives it.
  UpdateCheckRequest seen;
  UpdateManager manager([&seen](const UpdateCheckRequest& r) {
    seen = r;
    return success(true, false, "2.0.0", "b7");
  });
  EXPECT_EQ(manager.status_text(), "Update check not started.");
  const UpdateCheckResult result = manager.check_for_update();
  const BuildIdentity id = build_identity();
  EXPECT_EQ(seen.current_version, id.version);
  EXPECT_EQ(seen.build_id, id.build_id);
  EXPECT_EQ(seen.platform, "linux");
  EXPECT_FALSE(seen.distribution_mode.empty());
  // The test hands over the result itself, and the status text is read only after that.
  manager.record_check_result(result);
  ASSERT_EQ(compare_versions("2.0.0", id.version), 1);  // the build's default version 0.1.8
  EXPECT_EQ(manager.status_text(), "An update is available. Latest: 2.0.0 (b7)");

  // The error text of a failed check becomes part of the status, so the user sees the cause and
  // not just that the check failed.
  UpdateManager failing([](const UpdateCheckRequest&) { return failure("HTTP 503"); });
  failing.record_check_result(failing.check_for_update());
  EXPECT_EQ(failing.status_text(), "Update check unavailable: HTTP 503");
}

TEST_F(UpdateManagerLatch, DefaultCheckWithoutOriginsSaysNoServerIsConfigured) {
  // With no check function given, the built-in one runs. Without a configured origin it returns an
  // ordinary failed result, so callers need no special case for it.
  UpdateManager manager;
  const UpdateCheckResult result = manager.check_for_update();
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.error, "no update server is configured");
}

}  // namespace
