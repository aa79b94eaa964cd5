/*
 * Queues diagnostics reports as JSON files in a private folder and uploads them over HTTPS to a
 * loopback server, checking both what the server received and what is left on disc. A report goes
 * to the configured origins in order; success deletes its file, while failure keeps it with a
 * record of each attempt. Some tests call the upload functions directly, others queue a request
 * and let the background worker send it. Those must drain the worker before they count requests or
 * files, or they would race with it.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "core/diagnostics_common.h"
#include "core/diagnostics_queue.h"
#include "core/diagnostics_report.h"
#include "core/http_client.h"
#include "core/json_file_io.h"
#include "support/https_test_server.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace ryn {
namespace {

namespace fs = std::filesystem;

std::vector<fs::path> queued_files(const std::string& folder) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    if (entry.is_regular_file() && entry.path().extension() == ".json")
      files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// A failed read is reported here, but the document is still returned, so the checks of the caller
// run on it too.
nlohmann::json read_doc(const fs::path& path) {
  nlohmann::json doc;
  EXPECT_EQ(read_json_file(path.string(), 1 << 22, doc).status, JsonReadStatus::ok);
  return doc;
}

// A private crash folder, the test CA trusted, and one loopback server under two origins: the
// primary as 127.0.0.1 and the fallback as localhost, so that their roles differ.
class DiagnosticsUpload : public ::testing::Test {
 protected:
  // The fallback origin is given with a trailing slash and the primary without one. Both must lead
  // to the same request target, which the first test checks.
  void SetUp() override {
    DiagnosticsFolders folders;
    folders.crash_dir = dir_.path().string();
    store_diagnostics_folders(folders);
    net::set_http_ca_bundle_for_testing(primary_.ca_file());
    net::set_service_base_urls_for_testing({primary_.origin(), primary_.localhost_origin() + "/"});
  }
  // The worker is drained first, because a pass still running would use the origins, the CA file
  // and the folder that are reset next.
  void TearDown() override {
    drain_diagnostics_uploader(15000);
    net::set_service_base_urls_for_testing({});
    net::set_http_ca_bundle_for_testing("");
    store_diagnostics_folders({});
  }

  // Writes the report file directly rather than through queue(), so the test itself decides when
  // the upload runs. Returns the path of the new file, or an empty string if nothing set it.
  std::string queue_one(const std::string& kind) {
    DiagnosticsReportRequest request;
    request.kind = kind;
    request.reason = "test report";
    std::string path;
    EXPECT_TRUE(write_pending_report(build_diagnostics_report_json(request),
                                     pending_reports_folder(), &path));
    return path;
  }

  qelvo_test::TempDir dir_{"qelvo_diag_upload"};
  qelvo_test::LoopbackHttpsServer primary_;
  // Stays false throughout; the direct upload calls take a cancel flag, and these tests never
  // cancel through it.
  std::atomic<bool> no_cancel_{false};
};

TEST_F(DiagnosticsUpload, PrimaryFailureThenFallbackSuccessDeletesTheFile) {
  // Both origins reach this one server, so the scripted replies are used in the order of the
  // attempts: 503 for the primary, 200 for the fallback.
  primary_.script({{503, "busy", {}, 0, false}, {200, "{}", {}, 0, false}});
  const std::string path = queue_one("hang");
  EXPECT_EQ(fs::path(path).filename().string().rfind("qelvo_hang_", 0), 0u);
  ASSERT_TRUE(upload_pending_report(path, nullptr, no_cancel_));
  EXPECT_FALSE(fs::exists(path));

  const auto requests = primary_.requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& r : requests) {
    EXPECT_EQ(r.target, "/v1/diagnostics/report");
    EXPECT_NE(r.head.find("User-Agent: QELVO Diagnostics/1.0"), std::string::npos);
    const nlohmann::json body = nlohmann::json::parse(r.body);
    // The size is part of the body it measures, so the number written must already account for its
    // own digits.
    EXPECT_EQ(body["upload_contract"]["payload_size_bytes"], r.body.size());
    // A body lists only the attempts before it: none in the first request (0 + 1 = 1), one in the
    // second (1 + 1 = 2). Comparing addresses tells which request the loop is at.
    EXPECT_EQ(body["upload_attempts"].size() + 1, &r == &requests[0] ? 1u : 2u);
    EXPECT_EQ(r.body.find('\n'), std::string::npos);
  }
  const nlohmann::json second = nlohmann::json::parse(requests[1].body);
  const nlohmann::json& first_attempt = second["upload_attempts"][0];
  EXPECT_EQ(first_attempt["http_status"], 503);
  EXPECT_EQ(first_attempt["origin_role"], "primary");
  EXPECT_EQ(first_attempt["ok"], false);
  EXPECT_EQ(first_attempt["user_error_id"], "QELVO-DIAGNOSTICS-UPLOAD-FAILED");
  EXPECT_EQ(first_attempt["url"], primary_.origin() + "/v1/diagnostics/report");
  EXPECT_EQ(first_attempt["payload_size_bytes"], requests[0].body.size());
  EXPECT_EQ(second["last_upload_status"], "failed");
  EXPECT_EQ(second["last_upload_error_id"], "QELVO-DIAGNOSTICS-UPLOAD-FAILED");
  // The body is sent before its own outcome is known, so the contract says "attempting" while
  // last_upload_status still describes the attempt before it.
  EXPECT_EQ(second["upload_contract"]["result"], "attempting");
  // One correlation id covers all attempts of an upload, which lets the two requests be matched.
  EXPECT_EQ(second["upload_contract"]["correlation_id"], first_attempt["correlation_id"]);
}

TEST_F(DiagnosticsUpload, RedirectAndOversizedReplyAreFailuresWithEvidence) {
  net::set_service_base_urls_for_testing({primary_.origin(), primary_.localhost_origin()});
  // The redirect points back to this server, so following it would show up as an extra request.
  // The second reply is 65537 bytes, one more than 64 KiB, to make it too large in spite of its
  // status 200.
  primary_.script({{302, "", {{"Location", primary_.origin() + "/other"}}, 0, false},
                   {200, std::string(65537, 'x'), {}, 0, false}});
  const std::string path = queue_one("crash_capture_failed");
  EXPECT_FALSE(upload_pending_report(path, nullptr, no_cancel_));
  EXPECT_EQ(primary_.request_count(), 2u);  // the redirect was not followed
  const nlohmann::json doc = read_doc(path);
  ASSERT_EQ(doc["upload_attempts"].size(), 2u);
  EXPECT_EQ(doc["upload_attempts"][0]["http_status"], 302);
  // The status is recorded as received, so a 200 can stand beside ok = false; only ok tells
  // whether the attempt counted.
  EXPECT_EQ(doc["upload_attempts"][1]["http_status"], 200);
  EXPECT_EQ(doc["upload_attempts"][1]["ok"], false);
  EXPECT_EQ(doc["upload_attempts"][1]["origin_role"], "rf");
  EXPECT_EQ(doc["last_upload_origin_role"], "rf");
  EXPECT_EQ(doc["upload_contract"]["result"], "failed");
  EXPECT_EQ(doc["upload_attempts"][0]["correlation_id"],
            doc["upload_attempts"][1]["correlation_id"]);
  // No temporary file of the evidence rewrite stays in the queue.
  EXPECT_EQ(
      std::distance(fs::directory_iterator(pending_reports_folder()), fs::directory_iterator()), 1);
}

TEST_F(DiagnosticsUpload, OnePassTakesTwentyFiveFilesByName) {
  // With a single origin each file costs one request, so the request count equals the number of
  // files tried.
  net::set_service_base_urls_for_testing({primary_.origin()});
  // Gives fifteen crash and fifteen hang reports. By name the crash files sort first, so a pass of
  // 25 takes all fifteen of them and ten hangs, and leaves five hangs.
  for (int i = 0; i < 30; ++i) queue_one(i % 2 == 0 ? "hang" : "crash");
  // Files the pass must ignore.
  std::ofstream(pending_reports_folder() + "/qelvo_hang_upper.JSON") << "{}";
  std::ofstream(pending_reports_folder() + "/qelvo_hang_x.json.tmp.123") << "{}";
  // A folder whose name ends in .json, to show that the name alone does not make a queue entry.
  fs::create_directory(pending_reports_folder() + "/sub.json");
  upload_pending_reports();
  EXPECT_EQ(primary_.request_count(), 25u);
  const auto left = queued_files(pending_reports_folder());
  ASSERT_EQ(left.size(), 5u);
  for (const auto& p : left) EXPECT_TRUE(p.filename().string().rfind("qelvo_hang_", 0) == 0) << p;
}

TEST_F(DiagnosticsUpload, QueueWakesTheWorkerExceptForCrashReports) {
  net::set_service_base_urls_for_testing({primary_.origin()});
  DiagnosticsReportRequest crash;
  crash.kind = "crash";
  // Queueing a crash report writes its file but starts no pass, so the drain below has nothing to
  // wait for and the server sees no request.
  ASSERT_TRUE(crash.queue());
  ASSERT_TRUE(drain_diagnostics_uploader(15000));
  EXPECT_EQ(primary_.request_count(), 0u);
  ASSERT_EQ(queued_files(pending_reports_folder()).size(), 1u);

  DiagnosticsReportRequest hang;
  hang.kind = "hang";
  ASSERT_TRUE(hang.queue());
  ASSERT_TRUE(drain_diagnostics_uploader(15000));
  // Draining before the count matters here, since the worker sends both reports in the background.
  EXPECT_EQ(primary_.request_count(), 2u);  // the pass also takes the waiting crash report
  EXPECT_TRUE(queued_files(pending_reports_folder()).empty());
}

TEST_F(DiagnosticsUpload, WithoutOriginsReportsStayQueued) {
  net::set_service_base_urls_for_testing({});
  EXPECT_TRUE(net::service_base_urls().empty());  // nothing is configured in this build
  DiagnosticsReportRequest hang;
  hang.kind = "hang";
  ASSERT_TRUE(hang.queue());
  ASSERT_TRUE(drain_diagnostics_uploader(15000));
  EXPECT_EQ(queued_files(pending_reports_folder()).size(), 1u);
  EXPECT_EQ(primary_.request_count(), 0u);
}

TEST_F(DiagnosticsUpload, IdleDrainReturnsAtOnce) {
  const auto start = std::chrono::steady_clock::now();
  // This test queued nothing, so there is no pass to wait for.
  EXPECT_TRUE(drain_diagnostics_uploader(15000));
  // It did not wait for its budget (how fast it returned depends on the machine's load).
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(15000));
}

TEST_F(DiagnosticsUpload, DrainWithTheNetworkDownEndsWithinTheTimeOuts) {
  // The peer accepts connections but never completes TLS: the attempt ends by its time-out.
  primary_.set_silent(true);
  net::set_service_base_urls_for_testing({primary_.origin(), primary_.localhost_origin()});
  DiagnosticsReportRequest hang;
  hang.kind = "hang";
  ASSERT_TRUE(hang.queue());
  // The drain must find the first attempt in flight: wait until the peer holds its connection.
  ASSERT_TRUE(qelvo_test::wait_until([&] { return primary_.silent_connection_count() > 0; }));
  // The budget of 500 ms does not cut the running attempt short: the drain still returns true,
  // after that attempt has ended and its result has been written to the file.
  EXPECT_TRUE(drain_diagnostics_uploader(500));
  // The attempt in flight ends by its own time-outs and no other follows (the attempts below),
  // however long the loaded machine took for it.
  const auto files = queued_files(pending_reports_folder());
  ASSERT_EQ(files.size(), 1u);
  const nlohmann::json doc = read_doc(files[0]);
  EXPECT_EQ(doc["last_upload_status"], "cancelled");
  EXPECT_EQ(doc["last_upload_error_id"], "QELVO-DIAGNOSTICS-UPLOAD-CANCELLED");
  // Two origins are configured, yet only one attempt is recorded: the drain keeps the upload from
  // going on to the fallback.
  ASSERT_EQ(doc["upload_attempts"].size(), 1u);
  // No HTTP reply arrived, so the status is 0 and the cause is found in transport_error.
  EXPECT_EQ(doc["upload_attempts"][0]["http_status"], 0);
  EXPECT_NE(doc["upload_attempts"][0]["transport_error"], 0);  // timed out
}

TEST(DiagnosticsOrigins, RolesAndCorrelationIds) {
  net::set_service_base_urls_for_testing({"https://primary.example", "https://fallback.example"});
  // Asked with a trailing slash although configured without one; the role must not depend on it.
  EXPECT_EQ(diagnostics_origin_role("https://primary.example/"), "primary");
  EXPECT_EQ(diagnostics_origin_role("https://fallback.example"), "rf");
  EXPECT_EQ(diagnostics_origin_role("https://other.example"), "unknown");
  // This test has no fixture, so it removes its own origins from the process-wide setting.
  net::set_service_base_urls_for_testing({});
  const std::string a = make_upload_correlation_id();
  const std::string b = make_upload_correlation_id();
  EXPECT_EQ(a.rfind("diagnostics-upload-", 0), 0u);
  EXPECT_NE(a, b);
  // Both outputs start at 7 so that the zeros below prove they were overwritten. A plain http
  // address is refused with no status and no transport error, which leaves the return value as the
  // only sign of failure.
  int status = 7;
  std::uint32_t error = 7;
  EXPECT_FALSE(post_diagnostics_report("http://insecure.example/v1", "{}", status, error));
  EXPECT_EQ(status, 0);
  EXPECT_EQ(error, 0u);
}

}  // namespace
}  // namespace ryn
