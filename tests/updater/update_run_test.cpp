#include "updater/update_run.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <QApplication>
#include <QPushButton>
#include <QScreen>
#include <QWindow>

#include <nlohmann/json.hpp>

#include "core/http_client.h"
#include "support/https_test_server.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"
#include "update/manifest_signing.h"
#include "updater/closing.h"
#include "updater/payload_signatures.h"
#include "updater/progress_window.h"
#include "updater/updater_entry.h"
#include "updater/workspace.h"
#include "updater_test_support.h"
#include "updater_window_ui.h"

namespace {

namespace fs = std::filesystem;
using namespace ryn::updater;
using namespace updater_test;
using nlohmann::json;
using qelvo_test::ScriptedHttpAnswer;

// Returns lowercase hex, high half of each byte first: byte 0x3A becomes "3a", and the 32 bytes of
// a SHA-256 become 64 characters. The same form serves the --sha256 argument and the entries of
// the digest list.
std::string sha256_hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
  static const char* const kHex = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < size; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 0xF];
  }
  return hex;
}

// The run's own events; those written inside the download, the checksum stage, the apply and
// the closing of the main program are left out.
const std::set<std::string> kRunEvents = {
    "updater_run_start", "checksum_primary_fail", "download_primary_fail", "download_fallback_fail",
    "download_fallback_ok", "download_selected", "extract_start", "extract_fail", "extract_ok",
    "apply_wait_main_process_fail", "apply_start", "apply_recovery_required", "apply_fail", "apply_ok",
    "restart_start", "restart_ok", "restart_fail"};

// An installation with an old qelvo_gui, updater and notes; a loopback HTTPS server that
// answers by path; a package the test builds (a qelvo_gui that records its start, a new
// updater, new notes and the digest list signed with the test key); a stand-in main program
// that the test ends once the run waits for it.
class UpdateRun : public ::testing::Test {
 protected:
  // Declared first because the members below build their paths from it; members are destroyed in
  // reverse order, so the folder also goes last.
  qelvo_test::TempDir home{"qelvo_update_run"};
  qelvo_test::ScopedEnv config{"QELVO_CONFIG_HOME", (home.path() / "config").string()};
  // Created in the initializer, so that the folder exists before TMPDIR names it on the next line.
  fs::path tmp = made(home.path() / "tmp");
  qelvo_test::ScopedEnv temp{"TMPDIR", tmp.string()};
  qelvo_test::TrustedUpdateService service;
  qelvo_test::LoopbackHttpsServer server;
  StandIns stand_ins;
  FakeUi ui;
  fs::path install = home.path() / "install";
  fs::path started = home.path() / "gui_started.txt";
  std::map<std::string, ScriptedHttpAnswer> answers;  // by request path
  pid_t main_program = 0;

  static fs::path made(const fs::path& folder) {
    fs::create_directories(folder);
    return folder;
  }
  // The updater's own folder in the temporary folder, where its workspaces go: one per user.
  fs::path temp_home() const { return tmp / ("QELVO-" + std::to_string(::geteuid())); }

  void SetUp() override {
    ryn::net::set_http_ca_bundle_for_testing(server.ca_file());
    // The map is looked up at each request, so tests can fill it after SetUp. The key is the whole
    // request target including a query, as in "/p.zip?x=1"; an unlisted target gets a 404.
    server.set_responder([this](const qelvo_test::ReceivedHttpRequest& r) {
      const auto it = answers.find(r.target);
      return it != answers.end() ? it->second : ScriptedHttpAnswer{404, "", {}};
    });
    write_file(install / "qelvo_gui", "#!/bin/sh\nexit 0\n", 0755);
    write_file(install / "qelvo_updater", "#!/bin/sh\necho old updater\n", 0755);
    write_file(install / "notes.txt", "old notes");
    // A copy outside the installation gives the process its own executable file, so it does not
    // hold any file the update replaces.
    fs::copy_file("/bin/sleep", home.path() / "main_program");
    main_program = stand_ins.start(home.path() / "main_program", {"600"});
    ASSERT_NE(main_program, 0);
    // The main program ends once the run waits for it.
    ui.on_phase = [this](const std::string& status) {
      if (status == "Waiting for application to close...") ::kill(main_program, SIGTERM);
    };
  }
  // These hooks belong to the process, not to the fixture, so the next test would inherit them. A
  // sleep hook may also have captured locals of a test body that has ended.
  void TearDown() override {
    ryn::net::set_http_ca_bundle_for_testing("");
    set_own_executable_path_for_testing({});
    set_main_program_wait_limit_for_testing(0);
    set_closing_sleep_for_testing({});
  }

  static std::string new_gui(const fs::path& record) {
    // The script writes its arguments, one per line, to a .tmp file and then renames it, so a test
    // that waits for the record to exist does not see a half-written one.
    return "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + record.string() + ".tmp'\nmv '" +
           record.string() + ".tmp' '" + record.string() + "'\n";
  }
  // The package's files, the digest list signed over the program files.
  std::string package_bytes(std::vector<ZipItem> files = {}) const {
    // No files means the standard package of program, updater and notes. The modes are Unix file
    // modes: 0100755 is a regular file with permissions 0755.
    if (files.empty()) {
      files = {{"qelvo_gui", new_gui(started), 0100755},
               {"qelvo_updater", "#!/bin/sh\necho new updater\n", 0100755},
               {"notes.txt", "new notes", 0100644}};
    }
    // The same digests go into two forms in the same order: the entries are the input of the
    // signed text, the JSON array is what the package carries.
    std::vector<PayloadDigestEntry> entries;
    json listed = json::array();
    for (const ZipItem& f : files) {
      entries.push_back({f.name, sha256_hex(f.data)});
      listed.push_back({{"path", f.name}, {"sha256", entries.back().sha256}});
    }
    // The signature covers the canonical text of the entries, not the JSON bytes, so how the list
    // is laid out as JSON does not affect it.
    const json list = {{"files", listed},
                       {"signature",
                        {{"value", qelvo_test::TestSigningKey::rsa().sign(canonical_payload_digest_text(entries))},
                         {"algorithm", "RS256"},
                         {"key_id", qelvo_test::kTestKeyId},
                         {"canonicalization", kPayloadDigestCanonicalization}}}};
    // Added after the digests were taken, because the list cannot contain its own digest.
    files.push_back({kPayloadDigestListName, list.dump(), 0100644});
    return zip_bytes(files);
  }
  std::string url(const std::string& path) const { return server.origin() + path; }
  std::vector<std::string> arguments(const std::string& primary, const std::string& fallback,
                                     const std::string& sha) const {
    // The order matters: the failure table overwrites elements 2 and 3, the download URL and the
    // digest, by index.
    std::vector<std::string> args = {"qelvo_updater",
                                     "--pid=" + std::to_string(main_program),
                                     "--download-url=" + primary,
                                     "--sha256=" + sha,
                                     "--target-dir=" + install.string(),
                                     "--restart-exe=" + (install / "qelvo_gui").string(),
                                     "--require-signed-payload-binaries=1"};
    // Without a mirror the option is left out altogether rather than passed empty.
    if (!fallback.empty()) args.push_back("--fallback-download-url=" + fallback);
    return args;
  }
  std::vector<json> trace() const {
    std::vector<json> out;
    std::istringstream in(qelvo_test::read_all(home.path() / "config" / "QELVO" / "logs" / "update_trace.log"));
    // The log holds one JSON object per line; a line that does not parse throws and so fails the
    // test.
    for (std::string line; std::getline(in, line);) out.push_back(json::parse(line));
    return out;
  }
  // Keeps the order of the log, which lets a test compare the whole course of a run with one list.
  std::vector<std::string> run_events() const {
    std::vector<std::string> out;
    for (const json& e : trace()) {
      if (kRunEvents.count(e.at("stage").get<std::string>()) != 0) out.push_back(e.at("stage"));
    }
    return out;
  }
  // Callers take the first match with at(0), which throws when the event is absent, so a missing
  // event fails the test instead of reading past the end.
  std::vector<json> events(const std::string& stage) const {
    std::vector<json> out;
    for (const json& e : trace()) {
      if (e.at("stage") == stage) out.push_back(e);
    }
    return out;
  }
  std::vector<fs::path> workspaces() const {
    std::vector<fs::path> out;
    // The folder may not exist yet, or a plain file may stand in its place, as in the "no
    // workspace" case; iterating would throw in both.
    if (!fs::is_directory(temp_home())) return out;
    for (const auto& e : fs::directory_iterator(temp_home())) {
      if (e.is_directory() && e.path().filename().string().rfind("qelvo_updater_", 0) == 0) out.push_back(e.path());
    }
    return out;
  }
  std::map<std::string, std::string> installed() const {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::directory_iterator(install)) {
      if (e.is_regular_file()) out[e.path().filename().string()] = qelvo_test::read_all(e.path());
    }
    return out;
  }
  // The running updater's own file reachable as the installation's updater: the installed
  // updater is a link to it, and the updater runs from elsewhere.
  void run_as_the_installed_updater() {
    write_file(home.path() / "running" / "qelvo_updater", "#!/bin/sh\necho old updater\n", 0755);
    // The old file has to go first, since create_symlink fails on an existing name.
    fs::remove(install / "qelvo_updater");
    fs::create_symlink(home.path() / "running" / "qelvo_updater", install / "qelvo_updater");
    // The path given here is the link's target, not the link, so the run has to recognize one file
    // under two different paths.
    set_own_executable_path_for_testing((home.path() / "running" / "qelvo_updater").string());
  }
};

TEST_F(UpdateRun, InstallsTheUpdateAndStartsTheNewProgram) {
  // The bytes are built once and used both as the answer and for the digest, so the two cannot
  // disagree.
  const std::string zip = package_bytes();
  answers["/qelvo-2.0.0.zip"] = {200, zip, {}};
  const int code = run_updater(arguments(url("/qelvo-2.0.0.zip"), "", sha256_hex(zip)), ui);
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(ui.boxes.empty());
  EXPECT_EQ(ui.destroyed, 1);
  // SIGTERM is the signal the phase callback sends, so this also shows that the run did not end
  // the program with a stronger one.
  EXPECT_TRUE(StandIns::ended_by(main_program, SIGTERM));
  // The new program runs as a process of its own and may write its record after run_updater has
  // returned.
  EXPECT_TRUE(qelvo_test::wait_until([&] { return fs::exists(started); }));
  const auto files = installed();
  EXPECT_EQ(files.at("qelvo_gui"), new_gui(started));
  EXPECT_EQ(files.at("qelvo_updater"), "#!/bin/sh\necho new updater\n");
  EXPECT_EQ(files.at("notes.txt"), "new notes");
  EXPECT_EQ(files.count(kPayloadDigestListName), 1u);  // installed like any payload file
  EXPECT_EQ(files.count("qelvo_updater.next"), 0u);
  EXPECT_TRUE(workspaces().empty());
  EXPECT_EQ(run_events(), (std::vector<std::string>{"updater_run_start", "download_selected", "extract_start",
                                                    "extract_ok", "apply_start", "apply_ok", "restart_start",
                                                    "restart_ok"}));
  const json signatures = events("payload_binary_signature_validate").at(0);
  // Two of the package's four files count: the program and the updater, not the notes or the
  // digest list. Trace values are strings, hence "2" and not 2.
  EXPECT_EQ(signatures.at("checked_pe_files"), "2");
  EXPECT_EQ(signatures.at("policy"), "require_trusted_authenticode");
  EXPECT_EQ(events("updater_run_start").at(0).at("require_signed_payload_binaries"), "1");
  EXPECT_EQ(events("restart_ok").at(0).at("restart_exe"), (install / "qelvo_gui").string());
  std::vector<std::string> statuses;
  for (const auto& p : ui.phases) statuses.push_back(p.status);
  // Checks only that each status appeared; the order of the stages is covered by the event list
  // above.
  for (const char* status : {"Preparing update...", "Connecting to update server...", "Verifying update package...",
                             "Extracting update package...", "Waiting for application to close...",
                             "Installing update...", "Restarting application..."}) {
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), status), statuses.end()) << status;
  }
}

// The running updater's own file: its new copy waits beside it as "qelvo_updater.next", the
// apply leaves the running file alone, and the copy takes its place after the apply.
TEST_F(UpdateRun, TheUpdatersOwnFileIsReplacedAfterTheApply) {
  run_as_the_installed_updater();
  const std::string zip = package_bytes();
  answers["/p.zip"] = {200, zip, {}};
  bool next_staged_during_apply = false;
  // This replaces the callback from SetUp, so it has to end the main program itself or the run
  // would keep waiting.
  ui.on_phase = [&](const std::string& status) {
    if (status == "Waiting for application to close...") ::kill(main_program, SIGTERM);
    if (status == "Installing update...") {
      // Read as the apply begins, which shows that the copy was staged before any file was
      // replaced.
      next_staged_during_apply = qelvo_test::read_all(install / "qelvo_updater.next") == "#!/bin/sh\necho new updater\n";
    }
  };
  EXPECT_EQ(run_updater(arguments(url("/p.zip"), "", sha256_hex(zip)), ui), 0);
  EXPECT_TRUE(next_staged_during_apply);
  EXPECT_FALSE(fs::exists(install / "qelvo_updater.next"));
  // The link itself was replaced by a regular file. Had the new content been written through the
  // link, the running file checked below would have changed.
  EXPECT_FALSE(fs::is_symlink(install / "qelvo_updater"));
  EXPECT_EQ(qelvo_test::read_all(install / "qelvo_updater"), "#!/bin/sh\necho new updater\n");
  struct stat st{};
  ASSERT_EQ(::stat((install / "qelvo_updater").c_str(), &st), 0);
  // The mask drops the file type bits; the execute permission must survive, or the updater could
  // not be started next time.
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_EQ(qelvo_test::read_all(home.path() / "running" / "qelvo_updater"), "#!/bin/sh\necho old updater\n");
  EXPECT_TRUE(events("deferred_self_replace_warning").empty());
}

// The two attempts: which failures the mirror may mend, and what each leaves behind.
TEST_F(UpdateRun, DownloadDecisions) {
  const std::string good = package_bytes();
  // The expected digest is that of the good package in every case, so one extra byte is enough to
  // make the primary's package fail.
  const std::string sha = sha256_hex(good);
  struct Case {
    const char* what;
    ScriptedHttpAnswer primary;
    bool mirror_is_primary;
    int exit_code;
    std::string box;
    // Requests of this case alone, which tells whether the mirror was contacted.
    std::size_t requests;
    std::vector<std::string> checksum_phases;  // phase/role of each "checksum_verify"
    // Compared only for a failed run, since a successful one leaves no workspace to look in.
    bool package_left;
  };
  // A 503 sends the run to the mirror: two requests, and only the mirror's package is verified. A
  // 404 ends it after one request although a mirror was given. A wrong digest also leads to the
  // mirror, unless its URL equals the primary's; then nothing is fetched again and the rejected
  // package stays.
  const Case cases[] = {
      {"primary 503", {503, "busy", {}}, false, 0, "", 2, {"start/rf_fallback", "ok/rf_fallback"}, false},
      {"primary 404", {404, "gone", {}}, false, 2, "Update download failed: Update download HTTP status 404", 1, {}, false},
      {"primary with another digest", {200, good + "x", {}}, false, 0, "", 2,
       {"start/primary", "fail/primary", "start/rf_fallback", "ok/rf_fallback"}, false},
      {"mirror equal to the primary", {200, good + "x", {}}, true, 2,
       "Update checksum validation failed: Downloaded package checksum mismatch.", 1, {"start/primary", "fail/primary"},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Later runs add to the same log, so without this events(...).at(0) could return an event of
    // the previous case.
    fs::remove(home.path() / "config" / "QELVO" / "logs" / "update_trace.log");
    fs::remove_all(temp_home());
    // Assigning a fresh object also drops the callback, so on_phase must be set after this line.
    ui = FakeUi{};
    bool package_gone_before_mirror = false;
    ui.on_phase = [&](const std::string& status) {
      if (status == "Waiting for application to close...") ::kill(main_program, SIGTERM);
      if (status == "Primary package failed verification.") {
        // Taken at the moment of rejection, because the mirror's package is later stored in the
        // workspace too and would hide whether the first one was deleted.
        package_gone_before_mirror = workspaces().size() == 1 && !fs::exists(workspaces()[0] / "update_package.zip");
      }
    };
    answers = {{"/primary.zip", c.primary}, {"/mirror.zip", {200, good, {}}}};
    // The server counts over its whole life, so each case compares with the count before its run.
    const std::size_t before = server.request_count();
    const std::string mirror = c.mirror_is_primary ? url("/primary.zip") : url("/mirror.zip");
    EXPECT_EQ(run_updater(arguments(url("/primary.zip"), mirror, sha), ui), c.exit_code);
    EXPECT_EQ(server.request_count() - before, c.requests);
    if (c.box.empty()) {
      EXPECT_TRUE(ui.boxes.empty());
      EXPECT_EQ(events("download_selected").at(0).at("selected_url"), url("/mirror.zip"));
    } else {
      ASSERT_EQ(ui.boxes.size(), 1u);
      EXPECT_EQ(ui.boxes[0], c.box);
    }
    std::vector<std::string> phases;
    for (const json& e : events("checksum_verify")) {
      phases.push_back(e.at("phase").get<std::string>() + "/" + e.at("origin_role").get<std::string>());
    }
    EXPECT_EQ(phases, c.checksum_phases);
    if (c.primary.status >= 500) {
      EXPECT_EQ(events("download_primary_fail").at(0).at("http_status"), "503");
      EXPECT_EQ(events("download_primary_fail").at(0).at("failure_kind"), "http_status");
    }
    // Four phases occur only when both packages were verified: start and fail for the primary,
    // start and ok for the mirror.
    if (c.checksum_phases.size() == 4) {
      EXPECT_EQ(events("checksum_primary_fail").size(), 1u);
      EXPECT_TRUE(package_gone_before_mirror);
      std::vector<std::string> statuses;
      for (const auto& p : ui.phases) statuses.push_back(p.status);
      const auto rejected = std::find(statuses.begin(), statuses.end(), "Primary package failed verification.");
      ASSERT_NE(rejected, statuses.end());
      EXPECT_EQ(*(rejected + 1), "Connecting to RF mirror...");
      EXPECT_EQ(events("download_fallback_ok").size(), 1u);
    }
    const std::vector<fs::path> left = workspaces();
    if (c.exit_code == 0) {
      EXPECT_TRUE(left.empty());
    } else {
      ASSERT_EQ(left.size(), 1u);
      EXPECT_EQ(fs::exists(left[0] / "update_package.zip"), c.package_left);
    }
    // The next case needs a main program to wait for again.
    main_program = stand_ins.start(home.path() / "main_program", {"600"});
  }
}

// Each failure of the run: its trace event, its message, its reporter (the error box, or the
// apply dialog that offers the download page), exit 2; the workspace stays once it was made.
TEST_F(UpdateRun, EachFailureIsReportedWithItsEventAndLeavesTheWorkspace) {
  // The pauses return at once, so cases that probe repeatedly do not slow the test down.
  set_closing_sleep_for_testing([](int) {});
  const std::string good = package_bytes();
  struct Case {
    const char* what;
    // Called after the common setup of a case, so it can change the arguments, the callback, the
    // hooks and the installation.
    std::function<void(std::vector<std::string>& args)> arrange;
    std::string event;  // empty: no event of the run's own besides the common ones
    std::string message_begin;
    bool apply_dialog;
    bool workspace_made;
  };
  // Publishes an answer and points the arguments at it. The digest is passed separately, so a case
  // can serve bytes that do not match it.
  const auto serve = [&](const std::string& path, ScriptedHttpAnswer answer, std::vector<std::string>& args,
                         const std::string& sha) {
    answers[path] = std::move(answer);
    args[2] = "--download-url=" + url(path);
    args[3] = "--sha256=" + sha;
  };
  // Served with its own correct digest, so it passes the checksum. The same bytes then fail in two
  // ways depending on the URL: "/p.zip?x=1" is refused as an unsupported format, while "/p.zip"
  // gets as far as the extraction.
  const std::string garbage = "not a package at all";
  // A readable ZIP that lacks the updater, so it is the check of the package's contents that fails
  // rather than the unpacking.
  const std::string no_updater = zip_bytes({{"qelvo_gui", "#!/bin/sh\n", 0100755}});
  // The program has mode 0644, without execute permission: the update installs normally and only
  // the start of the new program fails.
  const std::string plain_gui = package_bytes({{"qelvo_gui", new_gui(started), 0100644},
                                               {"qelvo_updater", "#!/bin/sh\necho new updater\n", 0100755}});
  const Case cases[] = {
      {"no workspace",
       [&](std::vector<std::string>&) { write_file(temp_home(), "a file in the way"); },
       "", "Cannot create updater temp directory.", false, false},
      {"fallback download failed",
       [&](std::vector<std::string>& args) {
         serve("/p.zip", {503, "", {}}, args, sha256_hex(good));
         answers["/m.zip"] = {500, "", {}};
         args.push_back("--fallback-download-url=" + url("/m.zip"));
       },
       "download_fallback_fail", "Update download failed on primary and RF fallback: Update download HTTP status 500",
       false, true},
      {"fallback checksum failed",
       [&](std::vector<std::string>& args) {
         serve("/p.zip", {503, "", {}}, args, sha256_hex(good));
         answers["/m.zip"] = {200, good + "x", {}};
         args.push_back("--fallback-download-url=" + url("/m.zip"));
       },
       "", "Update checksum validation failed on RF fallback: Downloaded package checksum mismatch.", false, true},
      {"not a ZIP",
       [&](std::vector<std::string>& args) { serve("/p.zip?x=1", {200, garbage, {}}, args, sha256_hex(garbage)); },
       "", "Unsupported update package format. Only .zip packages are supported.", false, true},
      {"extraction failed",
       [&](std::vector<std::string>& args) { serve("/p.zip", {200, garbage, {}}, args, sha256_hex(garbage)); },
       "extract_fail", "Cannot extract update package: ", false, true},
      {"layout mismatch",
       [&](std::vector<std::string>& args) { serve("/p.zip", {200, no_updater, {}}, args, sha256_hex(no_updater)); },
       "extract_fail", "Update package contract validation failed: ", false, true},
      {"updater copy not staged",
       [&](std::vector<std::string>& args) {
         // A folder with a file in it occupies the name of the staged copy, so the copy cannot be
         // written. 21 is EISDIR on Linux, and the message quotes both code and text.
         serve("/p.zip", {200, good, {}}, args, sha256_hex(good));
         run_as_the_installed_updater();
         write_file(install / "qelvo_updater.next" / "kept.txt", "not the updater's");
       },
       "", "Cannot stage deferred updater self-update copy: target='" + (install / "qelvo_updater.next").string() +
               "', code=21, message='Is a directory'.",
       false, true},
      {"main program still running",
       [&](std::vector<std::string>& args) {
         serve("/p.zip", {200, good, {}}, args, sha256_hex(good));
         // With no callback nobody ends the main program, so the shortened limit below has to
         // expire.
         ui.on_phase = {};
         set_main_program_wait_limit_for_testing(50);
       },
       "apply_wait_main_process_fail", "Timed out waiting for main process to exit.", false, true},
      {"apply failed",
       [&](std::vector<std::string>& args) {
         serve("/p.zip", {200, good, {}}, args, sha256_hex(good));
         run_as_the_installed_updater();
         // Another program runs the installed qelvo_gui's file (a second name of it): the lock
         // check gives up after its probes.
         fs::remove(install / "qelvo_gui");
         // The hard link gives one inode two names: the other program runs from a path outside the
         // installation, yet it occupies the very file the update wants to replace.
         fs::copy_file("/bin/sleep", install / "qelvo_gui");
         fs::create_hard_link(install / "qelvo_gui", home.path() / "other_tool");
         stand_ins.start(home.path() / "other_tool", {"600"});
       },
       "apply_fail", "Cannot apply update safely: pre-apply lock probe failed: target='", true, true},
      {"self-replacement failed",
       [&](std::vector<std::string>& args) {
         serve("/p.zip", {200, good, {}}, args, sha256_hex(good));
         run_as_the_installed_updater();
         // The staged copy disappears after staging but before the updater is replaced. The event
         // is still apply_fail, but the message comes in the plain box, not in the dialog of the
         // apply stage.
         ui.on_phase = [&](const std::string& status) {
           if (status == "Waiting for application to close...") ::kill(main_program, SIGTERM);
           if (status == "Installing update...") fs::remove(install / "qelvo_updater.next");
         };
       },
       "apply_fail", "Cannot schedule updater self-update: Deferred updater source file is missing.", false, true},
      {"restart failed",
       [&](std::vector<std::string>& args) { serve("/p.zip", {200, plain_gui, {}}, args, sha256_hex(plain_gui)); },
       "restart_fail", "Cannot restart application after update.", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(home.path() / "config" / "QELVO" / "logs" / "update_trace.log");
    fs::remove_all(temp_home());
    // Earlier cases may have installed new files, a link or a folder here, so the installation is
    // rebuilt from nothing. Removing the link does not touch the file it leads to.
    fs::remove_all(install);
    write_file(install / "qelvo_gui", "#!/bin/sh\nexit 0\n", 0755);
    write_file(install / "qelvo_updater", "#!/bin/sh\necho old updater\n", 0755);
    set_own_executable_path_for_testing({});
    set_main_program_wait_limit_for_testing(0);
    // Started before the arguments are built below, because they contain its pid.
    main_program = stand_ins.start(home.path() / "main_program", {"600"});
    ui = FakeUi{};
    // Set before arrange runs, so that a case can clear or replace it.
    ui.on_phase = [this](const std::string& status) {
      if (status == "Waiting for application to close...") ::kill(main_program, SIGTERM);
    };
    answers.clear();
    std::vector<std::string> args = arguments(url("/p.zip"), "", sha256_hex(good));
    c.arrange(args);
    EXPECT_EQ(run_updater(args, ui), 2);
    ASSERT_EQ(ui.boxes.size(), 1u);
    const std::string apply_head = "Automatic update failed during apply stage.\n\n";
    // rfind with position 0 is a prefix test: the rest of a message can hold paths and system
    // texts that vary. Cases reported by the apply dialog have its heading in front.
    EXPECT_EQ(ui.boxes[0].rfind((c.apply_dialog ? apply_head : std::string()) + c.message_begin, 0), 0u)
        << ui.boxes[0];
    EXPECT_EQ(ui.destroyed, 1);  // the window went before the box
    if (!c.event.empty()) { EXPECT_FALSE(events(c.event).empty()) << c.event; }
    EXPECT_EQ(workspaces().size(), c.workspace_made ? 1u : 0u);
    // Tests for a regular file rather than for existence, because in the "updater copy not staged"
    // case the folder of that name is still there.
    EXPECT_FALSE(fs::is_regular_file(install / "qelvo_updater.next"));
    EXPECT_TRUE(events("restart_ok").empty());
    ::kill(main_program, SIGKILL);
  }
}

TEST_F(UpdateRun, GuardsEndTheRunBeforeAnyWindow) {
  // An archive copy of the program must migrate first.
  write_file(install / "qelvo_archive_migration_required.json", "{}");
  // The digest has the proper length of 64 hex digits, so the arguments are well formed and the
  // guard is what ends the run, with its own exit code 18.
  EXPECT_EQ(run_updater(arguments(url("/p.zip"), "", std::string(64, 'a')), ui), 18);
  EXPECT_FALSE(ui.window_shown());
  ASSERT_EQ(ui.boxes.size(), 1u);
  EXPECT_EQ(server.request_count(), 0u);
  fs::remove(install / "qelvo_archive_migration_required.json");

  // An updater running from the target folder without a helper to relaunch.
  ui = FakeUi{};
  // The run is told that it is the installed updater while that file is gone, so there is nothing
  // it could relaunch from another place.
  fs::remove(install / "qelvo_updater");
  set_own_executable_path_for_testing((install / "qelvo_updater").string());
  EXPECT_EQ(run_updater(arguments(url("/p.zip"), "", std::string(64, 'a')), ui), 2);
  EXPECT_FALSE(ui.window_shown());
  ASSERT_EQ(ui.boxes.size(), 1u);
  EXPECT_EQ(ui.boxes[0], "Updater helper must be named qelvo_updater or ryn_updater.");
  // The log was not cleared in between, so this covers both guards: neither run got as far as
  // updater_run_start.
  EXPECT_TRUE(run_events().empty());
}

TEST(DeferredSelfReplace, RenameOverTheRunningUpdater) {
  qelvo_test::TempDir home{"qelvo_self_replace"};
  qelvo_test::ScopedEnv config{"QELVO_CONFIG_HOME", (home.path() / "config").string()};
  StandIns stand_ins;
  const fs::path target = home.path() / "qelvo_updater";
  const fs::path next = home.path() / "qelvo_updater.next";
  // A real executable is needed here, because Linux refuses to write into the file of a running
  // program. A rename only changes what the name leads to, so it still works.
  fs::copy_file("/bin/sleep", target);
  const pid_t running = stand_ins.start(target, {"600"});
  ASSERT_NE(running, 0);
  write_file(next, "#!/bin/sh\necho new\n", 0755);
  std::string error;
  EXPECT_TRUE(schedule_deferred_self_replace(next.string(), target.string(), &error)) << error;
  EXPECT_EQ(qelvo_test::read_all(target), "#!/bin/sh\necho new\n");
  EXPECT_FALSE(fs::exists(next));
  // Signal 0 delivers nothing and only checks that the process exists.
  EXPECT_EQ(::kill(running, 0), 0);  // the running copy keeps its old file
  EXPECT_FALSE(fs::exists(home.path() / "config" / "QELVO" / "logs" / "update_trace.log"));  // no event

  // The first call moved the source away, and the target is empty as well; the error shows that
  // the source is checked first.
  EXPECT_FALSE(schedule_deferred_self_replace(next.string(), "", &error));
  EXPECT_EQ(error, "Deferred updater source file is missing.");
  write_file(next, "x", 0755);
  EXPECT_FALSE(schedule_deferred_self_replace(next.string(), "", &error));
  EXPECT_EQ(error, "Deferred updater target path is empty.");
  // A file cannot be renamed onto a folder, which makes the replacement itself fail after both
  // path checks have passed.
  fs::create_directories(home.path() / "folder" / "inside");
  EXPECT_FALSE(schedule_deferred_self_replace(next.string(), (home.path() / "folder").string(), &error));
  EXPECT_EQ(error.rfind("Cannot replace updater file immediately: source='" + next.string() + "', target='" +
                            (home.path() / "folder").string() + "', code=",
                        0),
            0u)
      << error;
  // A failed replacement keeps the staged copy.
  EXPECT_TRUE(fs::exists(next));
  EXPECT_EQ(staged_updater_copy_name("qelvo_updater"), "qelvo_updater.next");
  // The marker goes before an .exe extension, so the staged copy keeps that extension.
  EXPECT_EQ(staged_updater_copy_name("qelvo_updater.exe"), "qelvo_updater.next.exe");
}

// The run in the program's window while another qelvo_gui of the installation runs the file
// about to be replaced and ignores SIGTERM: the window offers Force close, shows "Closing..."
// after the click, the holder is ended and the run finishes with the restart.
TEST_F(UpdateRun, TheWindowOffersForceCloseWhileAMainProgramHoldsAFile) {
  fs::remove(install / "qelvo_gui");
  fs::copy_file("/bin/sleep", install / "qelvo_gui");
  // The holder runs under the installation's own path, unlike the hard-linked tool in the failure
  // table, whose case ends with an error instead of this offer.
  const pid_t holder = stand_ins.start(install / "qelvo_gui", {"600"}, true);
  ASSERT_NE(holder, 0);
  const std::string zip = package_bytes();
  answers["/qelvo-2.0.0.zip"] = {200, zip, {}};
  WindowUi window_ui;
  std::vector<std::string> seen;
  window_ui.on_phase = [&](const std::string& status) {
    if (status == "Verifying update package...") screenshot("1-verifying");
    if (status == "Waiting for application to close...") ::kill(main_program, SIGTERM);
    if (status == "Restarting application...") screenshot("4-restarting");
  };
  int rounds = 0;
  // Takes the place of the real pause, so the test acts in the middle of the closing loop while
  // the window is open. Pauses of other lengths are not counted, and from the second 500 ms pause
  // on it does nothing, so the button is clicked once.
  set_closing_sleep_for_testing([&](int ms) {
    if (ms != 500 || ++rounds != 1) return;
    UpdaterProgressWindow* window = progress_window();
    // A failed assertion leaves only this lambda; the run goes on and the checks after it still
    // execute.
    ASSERT_NE(window, nullptr);
    QPushButton* button = window->force_close_button();
    seen.push_back(window->status_text().toStdString());
    seen.push_back(button->text().toStdString() + (button->isVisible() && button->isEnabled() ? " enabled" : " off"));
    screenshot("2-force-close-offered");
    // The click is handled before the call returns, so the text read next is already the one the
    // user sees while the program is being closed.
    button->click();
    seen.push_back(button->text().toStdString() + (button->isEnabled() ? " enabled" : " off"));
    screenshot("3-closing");
  });
  EXPECT_EQ(run_updater(arguments(url("/qelvo-2.0.0.zip"), "", sha256_hex(zip)), window_ui), 0);
  EXPECT_TRUE(window_ui.boxes.empty());
  EXPECT_EQ(seen, (std::vector<std::string>{"Waiting for QELVO to close...", "Force close QELVO enabled",
                                            "Closing... off"}));
  // Death by SIGKILL shows that the click led to a forced end, as this process ignores SIGTERM.
  EXPECT_TRUE(StandIns::ended_by(holder, SIGKILL));
  EXPECT_EQ(events("apply_force_close_locking_ryn_process").at(0).at("terminated"), "1");
  EXPECT_EQ(qelvo_test::read_all(install / "qelvo_gui"), new_gui(started));
  EXPECT_TRUE(qelvo_test::wait_until([&] { return fs::exists(started); }));
  EXPECT_EQ(progress_window(), nullptr);  // gone with the run
}

}  // namespace
