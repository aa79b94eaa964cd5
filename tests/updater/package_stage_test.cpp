/*
 * Covers the updater's way from a download to an unpacked stage: which failures justify another
 * source, what is shown while bytes arrive, how the checksum is judged and traced, and how a ZIP
 * is recognised, extracted and searched for its payload root. Downloads run against a loopback
 * HTTPS server whose CA file the fixture installs for the process, and checksum results are read
 * back from the trace log in the temporary config home. The extraction tests write their own
 * archives and inspect the files, modes and leftovers. The last test puts a real progress window
 * behind the view interface that FakeUi serves elsewhere.
 */
#include "updater/package_stage.h"

#include <QPushButton>

#include "updater/progress_window.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/http_client.h"
#include "support/https_test_server.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "update/manifest_signing.h"
#include "updater_test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace ryn::updater;
using namespace updater_test;
using ryn::DownloadFailureKind;
using nlohmann::json;

TEST(UpdaterFallbackRule, OnlyFailuresAMirrorCanHelpAreRetried) {
  struct Case {
    bool ok;
    DownloadFailureKind kind;
    int status;
    bool retried;
  };
  // For HTTP answers the line runs between 499 and 500. The kind made by the cast is one the other
  // rows do not use; it is refused, so retrying has to be granted to a kind explicitly. The last
  // row shows that ok wins over a failure kind left in the result.
  const Case cases[] = {
      {false, DownloadFailureKind::transport, 0, true},
      {false, DownloadFailureKind::timeout, 0, true},
      {false, DownloadFailureKind::stall, 0, true},
      {false, DownloadFailureKind::http_status, 500, true},
      {false, DownloadFailureKind::http_status, 503, true},
      {false, DownloadFailureKind::http_status, 499, false},
      {false, DownloadFailureKind::http_status, 404, false},
      {false, DownloadFailureKind::file_io, 0, false},
      {false, DownloadFailureKind::none, 0, false},
      {false, static_cast<DownloadFailureKind>(9), 0, false},
      {true, DownloadFailureKind::transport, 0, false},
  };
  for (const Case& c : cases) {
    ryn::UpdateDownloadResult r;
    r.ok = c.ok;
    r.failure_kind = c.kind;
    r.http_status = c.status;
    EXPECT_EQ(should_try_fallback(r), c.retried)
        << static_cast<int>(c.kind) << " " << c.status << " " << c.ok;
  }
}

// The updater's download against the loopback server shows its connecting phase and its
// progress in the window; the checksum stage judges the file and traces each step.
class UpdaterDownload : public ::testing::Test {
 protected:
  qelvo_test::TempDir home{"qelvo_updater_download"};
  // Declared after home because its value is home's path. Members are destroyed in reverse order,
  // so env ends before the directory it points to.
  qelvo_test::ScopedEnv env{"QELVO_CONFIG_HOME", home.path().string()};
  qelvo_test::TrustedUpdateService service;
  qelvo_test::LoopbackHttpsServer server;
  FakeUi ui;
  std::string package = home.file("update_package.zip");

  // The CA bundle is a setting of the process and not of the fixture, so the destructor sets it
  // again. Otherwise later tests would go on using the file of a server that is gone.
  UpdaterDownload() { ryn::net::set_http_ca_bundle_for_testing(server.ca_file()); }
  ~UpdaterDownload() override { ryn::net::set_http_ca_bundle_for_testing(""); }
  // Reads the trace log one JSON record per line and keeps the checksum records in the order
  // written, which the test relies on when it compares by index. Records of other stages are
  // skipped. A line that is not JSON throws and fails the test.
  std::vector<json> checksum_events() const {
    std::vector<json> out;
    std::istringstream in(qelvo_test::read_all(home.path() / "QELVO" / "logs" / "update_trace.log"));
    for (std::string line; std::getline(in, line);) {
      json record = json::parse(line);
      if (record.at("stage") == "checksum_verify") out.push_back(record);
    }
    return out;
  }
  ryn::UpdaterLaunchRequest request(const std::string& sha) const {
    ryn::UpdaterLaunchRequest r;
    r.sha256 = sha;
    return r;
  }
};

TEST_F(UpdaterDownload, DownloadShowsItsPhasesAndTheChecksumStageJudgesTheFile) {
  // 3 * 1048576 + 17 is 3145745 bytes. The odd 17 make the end of the body fall off a round buffer
  // boundary, and the last progress entry must still count them: "primary 3145745/3145745".
  const std::string body(3 * 1048576 + 17, 'q');
  server.script({{200, body, {}}, {200, body, {}}});
  for (const char* role : {"primary", "rf_fallback"}) {
    ryn::UpdateDownloadResult result;
    std::string error;
    // Both rounds share one FakeUi and one package path. Without clearing, phases[0] in the second
    // round would still be the primary's.
    ui.phases.clear();
    ui.progress.clear();
    ASSERT_TRUE(ryn::download_update_package(server.origin() + "/p.zip", package, role, result,
                                             &error, &ui))
        << error;
    ASSERT_FALSE(ui.phases.empty());
    // Both rounds use the same server, so the role alone selects the status text.
    EXPECT_EQ(ui.phases[0].status, std::string(role) == "primary" ? "Connecting to update server..."
                                                                 : "Connecting to RF mirror...");
    EXPECT_EQ(ui.phases[0].detail, "Preparing download...");
    EXPECT_EQ(ui.phases[0].percent, -1);
    ASSERT_FALSE(ui.progress.empty());
    // The last entry alone is compared, because the number of reports depends on how the body
    // arrives.
    EXPECT_EQ(ui.progress.back(), std::string(role) + " " + std::to_string(body.size()) + "/" +
                                      std::to_string(body.size()));
  }

  std::string sha;
  ASSERT_TRUE(ryn::compute_file_sha256(package, sha));
  std::string upper = sha;
  // The digest is passed in upper case to show that the comparison ignores letter case. The cast
  // matters because toupper is undefined for negative char values.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string error;
  ui.phases.clear();
  EXPECT_TRUE(verify_package_checksum_stage(ui, request(upper), package, "primary", error)) << error;
  ASSERT_EQ(ui.phases.size(), 1u);
  EXPECT_EQ(ui.phases[0].status, "Verifying update package...");
  EXPECT_EQ(ui.phases[0].detail, "Checking downloaded package SHA-256.");
  EXPECT_EQ(ui.phases[0].percent, 100);

  // This digest has the proper length but belongs to other content, so the stage reports a
  // mismatch.
  EXPECT_FALSE(verify_package_checksum_stage(ui, request(std::string(64, '0')), package,
                                             "rf_fallback", error));
  EXPECT_EQ(error, "Downloaded package checksum mismatch.");
  EXPECT_TRUE(fs::exists(package));  // the caller decides

  const std::vector<json> events = checksum_events();
  // Two calls write two records each: a start, then ok or fail. The count is asserted first
  // because the loop indexes `expected` by it.
  ASSERT_EQ(events.size(), 4u);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"start", "primary"}, {"ok", "primary"}, {"start", "rf_fallback"}, {"fail", "rf_fallback"}};
  for (std::size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i].at("phase"), expected[i].first);
    // The phase is stored under two keys, which must agree for readers of either one.
    EXPECT_EQ(events[i].at("checksum_stage"), expected[i].first);
    EXPECT_EQ(events[i].at("origin_role"), expected[i].second);
  }
  // The trace keeps the expected digest as the request gave it, in upper case, and not in a
  // normalised form.
  EXPECT_EQ(events[0].at("sha256_expected"), upper);
  EXPECT_EQ(events[2].at("sha256_expected"), std::string(64, '0'));
  // A successful record has no error key at all, so a reader can test for its presence.
  EXPECT_FALSE(events[1].contains("error"));
  EXPECT_EQ(events[3].at("error"), "Downloaded package checksum mismatch.");
}

TEST(UpdaterZipTest, ByTheNameOrElseBySignature) {
  qelvo_test::TempDir home{"qelvo_updater_ziptest"};
  // The name test ignores case and looks at the very end of the URL, so a query after .zip defeats
  // it, and a bare "zip" without the dot is no extension. Such packages are left to the signature
  // test.
  EXPECT_TRUE(url_has_zip_extension("https://a.example/pkg.ZIP"));
  EXPECT_FALSE(url_has_zip_extension("https://a.example/pkg.zip?x=1"));
  EXPECT_FALSE(url_has_zip_extension("zip"));
  write_file(home.path() / "p.bin", zip_bytes({{"a", "b"}}));
  // Three bytes agree with the start of a ZIP signature but are too few to be one. Like the
  // missing file, this gives false.
  write_file(home.path() / "short.bin", "PK\x03");
  write_file(home.path() / "text.bin", "hello");
  EXPECT_TRUE(file_has_zip_signature(home.file("p.bin")));
  EXPECT_FALSE(file_has_zip_signature(home.file("short.bin")));
  EXPECT_FALSE(file_has_zip_signature(home.file("text.bin")));
  EXPECT_FALSE(file_has_zip_signature(home.file("missing.bin")));
}

// Extraction and the layout contract over ZIPs the test writes.
class UpdaterExtraction : public ::testing::Test {
 protected:
  qelvo_test::TempDir home{"qelvo_updater_extract"};
  fs::path stage = home.path() / "workspace" / "stage";

  // Packs the items into the workspace and unpacks them into the stage. The stage is not created
  // here: that is left to the extraction, and the traversal test checks that it is absent after a
  // refusal.
  bool extract(const std::vector<ZipItem>& items, std::string& error) {
    const fs::path zip = home.path() / "workspace" / "update_package.zip";
    write_file(zip, zip_bytes(items));
    return extract_zip_to_directory(zip.string(), stage.string(), error);
  }
  // Folds both outcomes into one string so that a table row can hold either. "<failed>" cannot be
  // confused with a root, since the roots expected are the stage or a folder below it.
  std::string layout(const std::vector<std::string>& required, std::string& error) {
    std::string root;
    if (!validate_package_layout(stage.string(), required, root, error)) return "<failed>";
    return root;
  }
};

TEST_F(UpdaterExtraction, PayloadRootIsTheStageOrItsOneWrapper) {
  const std::string mismatch = "Update package layout mismatch. Required files are missing: ";
  const std::string hint =
      " Supported layout is either flat ZIP root or a single top-level wrapper folder containing "
      "those files.";
  struct Case {
    const char* what;
    std::vector<ZipItem> items;
    std::string root;  // relative to the stage; "<failed>" with `error`
    std::string error;
  };
  // A loose README beside one wrapper does no harm, but two wrappers are refused although each is
  // complete, as neither can be preferred. A folder bearing a required name does not count as the
  // file. The layout hint ends the error in the two refusals whose archive has a top-level folder;
  // the flat archive gets the bare list of missing files.
  const Case cases[] = {
      {"flat", {{"qelvo_gui", "g"}, {"qelvo_updater", "u"}}, ".", ""},
      {"one wrapper and a readme",
       {{"README.txt", "r"}, {"QELVO-2.0/qelvo_gui", "g"}, {"QELVO-2.0/qelvo_updater", "u"}},
       "QELVO-2.0",
       ""},
      {"two wrappers",
       {{"a/qelvo_gui", "g"}, {"a/qelvo_updater", "u"}, {"b/qelvo_gui", "g"}, {"b/qelvo_updater", "u"}},
       "<failed>",
       mismatch + "qelvo_gui, qelvo_updater." + hint},
      {"flat without the updater", {{"qelvo_gui", "g"}}, "<failed>", mismatch + "qelvo_updater."},
      {"a required name as a folder",
       {{"qelvo_gui", "g"}, {"qelvo_updater/readme", "u"}},
       "<failed>",
       mismatch + "qelvo_updater." + hint},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Without this, files of the previous case could complete the next archive: the updater from
    // "flat" would hide its absence in "flat without the updater".
    fs::remove_all(home.path() / "workspace");
    std::string error;
    ASSERT_TRUE(extract(c.items, error)) << error;
    // An empty list asks for the built-in required files, which the expected errors show to be
    // qelvo_gui and qelvo_updater.
    const std::string root = layout({}, error);
    if (c.root == "<failed>") {
      EXPECT_EQ(root, "<failed>");
      EXPECT_EQ(error, c.error);
    } else {
      EXPECT_EQ(fs::path(root), c.root == "." ? stage : stage / c.root);
    }
  }
}

TEST_F(UpdaterExtraction, ExecutableEntriesKeepOnlyTheirExecuteBit) {
  std::string error;
  // The leading octal digits are the Unix file type and the last four the permissions. Modes are
  // reduced to two results: 04775 becomes 0755, losing set-id and group write, and 0600 becomes
  // 0644. An entry without a mode gets 0644. The link entry also gets 0644 despite its 0777, and
  // is written as a regular file holding the target's name.
  ASSERT_TRUE(extract({{"qelvo_gui", "#!/bin/sh\n", 0100755},
                       {"lib/plugin.so", "elf", 0104775},  // set-id bits are never made
                       {"notes.txt", "n", 0100600},
                       {"fat.exe", "x", 0},
                       {"link", "qelvo_gui", 0120777}},
                      error))
      << error;
  struct Case {
    const char* name;
    unsigned mode;
  };
  for (const Case& c : {Case{"qelvo_gui", 0755}, Case{"lib/plugin.so", 0755}, Case{"notes.txt", 0644},
                        Case{"fat.exe", 0644}, Case{"link", 0644}}) {
    struct stat st{};
    // lstat looks at the entry itself. stat would follow a link to qelvo_gui, a regular file, and
    // the check below would pass for a real link.
    ASSERT_EQ(::lstat((stage / c.name).c_str(), &st), 0) << c.name;
    EXPECT_TRUE(S_ISREG(st.st_mode)) << c.name;  // a link entry never becomes a link
    // The mask 07777 includes the set-id and sticky bits, so one that survived extraction would
    // show up here.
    EXPECT_EQ(st.st_mode & 07777, c.mode) << c.name;
  }
  EXPECT_EQ(qelvo_test::read_all(stage / "link"), "qelvo_gui");
}

TEST_F(UpdaterExtraction, ATraversingNameIsRefusedAndLeavesNothing) {
  std::string error;
  // The harmless entry comes first, so the refusal must leave nothing behind even though a good
  // file preceded the bad name.
  EXPECT_FALSE(extract({{"qelvo_gui", "g"}, {"../escape.txt", "x"}}, error));
  EXPECT_EQ(error, "unsafe ZIP entry path: ../escape.txt");
  EXPECT_FALSE(fs::exists(home.path() / "escape.txt"));
  // Seen from the stage, ../escape.txt is this path. The check before it covers the folder one
  // level higher.
  EXPECT_FALSE(fs::exists(home.path() / "workspace" / "escape.txt"));
  EXPECT_FALSE(fs::exists(stage));
  // Listing the workspace also catches temporary files or folders left beside the stage, under
  // whatever name. Only the archive may remain.
  std::vector<fs::path> left;
  for (const auto& entry : fs::directory_iterator(home.path() / "workspace")) left.push_back(entry.path());
  EXPECT_EQ(left, std::vector<fs::path>{home.path() / "workspace" / "update_package.zip"});

  // This .bin file was never written, so a path that cannot be opened is reported as not being a
  // ZIP archive.
  EXPECT_FALSE(extract_zip_to_directory(home.file("workspace/update_package.bin"), stage.string(), error));
  EXPECT_EQ(error, "Not a ZIP archive");
}

}  // namespace

namespace {

// The progress window as the download's view.
struct WindowView : ryn::UpdateProgressView {
  // Keeps a reference, so the window has to outlive the view; the test declares the window first.
  explicit WindowView(UpdaterProgressWindow& w) : window(w) {}
  void set_phase(const std::string& s, const std::string& d, int p) override { window.set_phase(s, d, p); }
  void report_download_progress(const std::string& role, std::uint64_t done, std::uint64_t total,
                                std::uint64_t rate) override {
    window.report_download_progress(role, done, total, rate);
    // The window is updated before its text is read, so the stored line belongs to this report.
    // Reports with a rate of 0 are passed on but not stored, as they carry no speed to show.
    if (rate != 0) rated_lines.push_back(window.progress_text().toStdString());
  }
  UpdaterProgressWindow& window;
  std::vector<std::string> rated_lines;
};

TEST_F(UpdaterDownload, TheProgressWindowFollowsARealDownload) {
  const std::string body(5 * 1048576, 'w');
  qelvo_test::ScriptedHttpAnswer slow{200, body, {}};
  // The server stops for 300 ms after 2 of the 5 MiB. Over loopback the whole body could otherwise
  // arrive too fast for a nonzero rate to be reported, and rated_lines would stay empty.
  slow.pause_after_bytes = 2 * 1048576;
  slow.pause_ms = 300;
  server.script({slow});
  UpdaterProgressWindow window;
  WindowView view(window);
  ryn::UpdateDownloadResult result;
  std::string error;
  ASSERT_TRUE(ryn::download_update_package(server.origin() + "/p.zip", package, "primary", result,
                                           &error, &view))
      << error;
  // The test does not call show(), so the window must have appeared by itself through the calls
  // from the download.
  EXPECT_TRUE(window.isVisible());
  EXPECT_EQ(window.status_text(), "Downloading update...");
  EXPECT_EQ(window.percent(), 100);
  // 5 * 1048576 bytes read as "5.0 MB", so a megabyte here is 1048576 bytes. The rest of the line
  // is left open because it can vary with the speed.
  EXPECT_TRUE(window.progress_text().startsWith("5.0 MB of 5.0 MB")) << window.progress_text().toStdString();
  ASSERT_FALSE(view.rated_lines.empty());
  EXPECT_NE(view.rated_lines.back().find("/s)"), std::string::npos) << view.rated_lines.back();

  window.set_force_close_available(true);
  EXPECT_TRUE(window.force_close_button()->isVisible());
  // click() runs directly connected handlers before it returns, so the new label can be read
  // without running an event loop.
  window.force_close_button()->click();
  EXPECT_EQ(window.force_close_button()->text(), "Closing...");
}

}  // namespace
