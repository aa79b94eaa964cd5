#include "directprint/config/capture_upload.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

#include <mutex>

#include "core/build_identity.h"
#include "core/http_client.h"
#include "core/logger.h"
#include "support/https_test_server.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"
#include "update/web_service.h"

namespace {

namespace fs = std::filesystem;
using namespace ryn::direct_print;
using qelvo_test::ScriptedHttpAnswer;

const std::string kTicket = "TKT1ABCDEFGH23456789.0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

const char* kGoldenTicketBody =
    R"({"app_version":"0.1.8","bsfx_object_bytes":4,"bsfx_object_sha256":"bb93fa954407796146d43f990d2d3d4b93d987c808d50a37ad99f22a92a3e46a","build_id":"1222","fingerprint_hash":"device-fp","platform":"linux","printer_host":"192.168.1.50","printer_port":5000,"profile_id":"synthetic_dtf","read_blob_bytes":13,"read_blob_sha256":"8bdedc0f1ecbec95c08583e1fd5b1c16023a2ca17683631ad0401c52255ac866","rejection_reason":"","rejection_stage":"fingerprint","reply_inner_id":4000000000,"xtfx_object_bytes":13,"xtfx_object_sha256":"c804c27aeee1a6508fe3d0efd34ceef5f6e4c233b192b5701fadf41e875fb486","xtfx_offset":4})";
const char* kGoldenUploadBody =
    R"({"app_version":"0.1.8","bsfx_object_bytes":4,"bsfx_object_sha256":"bb93fa954407796146d43f990d2d3d4b93d987c808d50a37ad99f22a92a3e46a","build_id":"1222","fingerprint_hash":"device-fp","platform":"linux","printer_host":"192.168.1.50","printer_port":5000,"profile_id":"synthetic_dtf","read_blob_base64":"QlNGWHh0ZngtdGFpbA==","read_blob_bytes":13,"read_blob_sha256":"8bdedc0f1ecbec95c08583e1fd5b1c16023a2ca17683631ad0401c52255ac866","rejection_reason":"","rejection_stage":"fingerprint","reply_inner_id":4000000000,"upload_ticket":"TKT1ABCDEFGH23456789.0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","xtfx_header_base64":"WFRIRA==","xtfx_object_bytes":13,"xtfx_object_sha256":"c804c27aeee1a6508fe3d0efd34ceef5f6e4c233b192b5701fadf41e875fb486","xtfx_offset":4})";

DirectPrintConfigCapture sample(const std::string& fingerprint = "device-fp") {
  DirectPrintConfigCapture c;
  c.fingerprint_hash = fingerprint;
  c.platform = "linux";
  c.app_version = "0.1.8";
  c.build_id = "1222";
  c.profile_id = "synthetic_dtf";
  c.printer_host = "192.168.1.50";
  c.printer_port = 5000;
  c.rejection_stage = "fingerprint";
  c.reply_inner_id = 4000000000u;
  c.xtfx_offset = 4;
  const std::string blob = "BSFXxtfx-tail";
  c.read_blob.assign(blob.begin(), blob.end());
  c.xtfx_header = {'X', 'T', 'H', 'D'};
  return c;
}

// A loopback port that refuses connections: bound, then closed.
int closed_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

ScriptedHttpAnswer answer(int status, std::string body) {
  ScriptedHttpAnswer a;
  a.status = status;
  a.body = std::move(body);
  return a;
}

ScriptedHttpAnswer stored_reply(const std::string& id = "cap-1") {
  return answer(200, R"({"ok":true,"stored":true,"capture_id":")" + id + "\"}");
}

class CaptureUpload : public ::testing::Test {
 protected:
  void SetUp() override {
    ryn::net::set_http_ca_bundle_for_testing(server_.ca_file());
    ryn::net::set_service_base_urls_for_testing({server_.origin()});
    ConfigUploadTestHooks hooks;
    hooks.queue_root = queue_.path() / "pending_direct_print_config_captures";
    hooks.ticket_prefix = "TKT1";
    hooks.retry_delays_ms = {0, 0, 0};
    hooks.diagnostic_sink = [this](const ryn::DiagnosticsReportRequest& r) {
      std::lock_guard<std::mutex> lock(mutex_);
      diagnostics_.push_back(r);
      return true;
    };
    set_config_upload_hooks_for_testing(hooks);
    reset_config_upload_diagnostics_for_testing();
    sink_ = ryn::Logger::instance().add_sink([this](ryn::LogLevel, const std::string& line) {
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.push_back(line);
    });
  }
  void TearDown() override {
    ASSERT_TRUE(qelvo_test::wait_until([] { return !config_upload_worker_running(); }));
    ryn::Logger::instance().remove_sink(sink_);
    set_config_upload_hooks_for_testing({});
    ryn::net::set_service_base_urls_for_testing({});
    ryn::net::set_http_ca_bundle_for_testing("");
  }
  // The ticket path answers with `ticket`, the upload path with `upload`.
  void respond(ScriptedHttpAnswer ticket, ScriptedHttpAnswer upload) {
    server_.set_responder([ticket, upload](const qelvo_test::ReceivedHttpRequest& r) {
      return r.target == "/v1/direct-print/config-captures/ticket" ? ticket : upload;
    });
  }
  std::size_t requests_to(const std::string& target) const {
    std::size_t n = 0;
    for (const auto& r : server_.requests()) n += r.target == target;
    return n;
  }
  bool logged(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const std::string& line : lines_)
      if (line.find(text) != std::string::npos) return true;
    return false;
  }
  std::vector<ryn::DiagnosticsReportRequest> diagnostics() {
    std::lock_guard<std::mutex> lock(mutex_);
    return diagnostics_;
  }
  fs::path root() const { return queue_.path() / "pending_direct_print_config_captures"; }

  qelvo_test::LoopbackHttpsServer server_;
  qelvo_test::TempDir queue_{"qelvo_upload"};
  std::mutex mutex_;
  std::vector<std::string> lines_;
  std::vector<ryn::DiagnosticsReportRequest> diagnostics_;
  std::uint64_t sink_ = 0;
};

TEST_F(CaptureUpload, TicketFormat) {
  const std::string hex64 = std::string(64, 'a');
  const struct {
    std::string ticket;
    bool valid;
  } cases[] = {
      {kTicket, true},
      {"TKT1ABCDEFGH23456789." + std::string(64, 'F'), true},
      {"TKT1ABCDEFGH23456789." + hex64.substr(1), false},  // 84 characters
      {"TKT1ABCDEFGH23456789." + hex64 + "a", false},      // 86
      {"TKT1ABCDEFGH23456781." + hex64, false},            // a 1 among 4..19
      {"TKT1ABCDEFGH23456780." + hex64, false},            // a 0
      {"TKT1ABCDEFGh23456789." + hex64, false},            // lower case
      {"TKT1ABCDEFGH23456789-" + hex64, false},            // no full stop at 20
      {"TKT1ABCDEFGH23456789." + std::string(63, 'a') + "g", false},
      {"XKT1ABCDEFGH23456789." + hex64, false},            // another prefix
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_upload_ticket(c.ticket), c.valid) << c.ticket;
}

TEST_F(CaptureUpload, StoredCaptureWithGoldenBodies) {
  respond(answer(200, R"({"ok":true,"upload_ticket":")" + kTicket + "\"}"), stored_reply());
  const DirectPrintConfigUploadResult r = upload_config_capture(sample());
  EXPECT_TRUE(r.request_ok) << r.error_text;
  EXPECT_EQ(r.capture_id, "cap-1");
  EXPECT_EQ(r.api_origin, server_.origin());
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/v1/direct-print/config-captures/ticket");
  EXPECT_EQ(requests[0].body, kGoldenTicketBody);
  EXPECT_EQ(requests[1].target, "/v1/direct-print/config-captures");
  EXPECT_EQ(requests[1].body, kGoldenUploadBody);
  DirectPrintConfigCapture bound = sample();
  bound.local_bind_address = "10.0.0.2";
  EXPECT_EQ(config_capture_ticket_body(bound)["local_bind_address"], "10.0.0.2");
}

TEST_F(CaptureUpload, InvalidTicketIsARejectionWithoutUpload) {
  respond(answer(200, R"({"ok":true,"upload_ticket":"TKT1short"})"), stored_reply());
  const DirectPrintConfigUploadResult r = upload_config_capture(sample());
  EXPECT_FALSE(r.request_ok);
  EXPECT_TRUE(r.transport_ok && r.parse_ok);
  EXPECT_EQ(r.error_text, "Server did not issue a valid Direct Print configuration upload ticket");
  EXPECT_EQ(server_.requests().size(), 1u);
  respond(answer(403, R"({"ok":false,"error":{"code":"denied","message":"Not allowed"}})"), stored_reply());
  EXPECT_EQ(upload_config_capture(sample()).error_text, "Not allowed (denied)");
}

TEST_F(CaptureUpload, FallbackOriginAfterARefusedConnection) {
  const std::string refused = "https://127.0.0.1:" + std::to_string(closed_port());
  ryn::net::set_service_base_urls_for_testing({refused, server_.origin()});
  respond(answer(200, R"({"ok":true,"upload_ticket":")" + kTicket + "\"}"), stored_reply());
  const DirectPrintConfigUploadResult r = upload_config_capture(sample());
  EXPECT_TRUE(r.request_ok) << r.error_text;
  EXPECT_EQ(r.api_origin, server_.origin());
  EXPECT_TRUE(logged("[INFO ] Direct Print config upload fallback origin succeeded: " + server_.origin()));
  EXPECT_TRUE(logged("Direct Print config ticket transport failure on " + refused));
  EXPECT_EQ(ryn::remembered_api_origin(), server_.origin());

  // Both failing: the second's failure.
  ryn::net::set_service_base_urls_for_testing({refused, server_.origin()});
  respond(answer(400, R"({"ok":false,"reason":"unsupported profile"})"), stored_reply());
  const DirectPrintConfigUploadResult both = upload_config_capture(sample());
  EXPECT_FALSE(both.request_ok);
  EXPECT_EQ(both.api_origin, server_.origin());
  EXPECT_EQ(both.http_status, 400);
  EXPECT_EQ(both.reason, "unsupported profile");
}

TEST_F(CaptureUpload, UploadRepliesThatAreNotAccepted) {
  const auto ticket = answer(200, R"({"ok":true,"upload_ticket":")" + kTicket + "\"}");
  respond(ticket, answer(200, R"({"ok":true,"stored":true,"capture_id":""})"));
  DirectPrintConfigUploadResult r = upload_config_capture(sample());
  EXPECT_FALSE(r.request_ok);
  EXPECT_TRUE(r.parse_ok);
  respond(ticket, stored_reply(std::string(129, 'c')));
  r = upload_config_capture(sample());
  EXPECT_FALSE(r.request_ok);
  EXPECT_FALSE(r.parse_ok);
  EXPECT_EQ(r.error_text, "Field too long: capture_id");
  respond(ticket, answer(200, R"({"ok":"yes","stored":1,"capture_id":7})"));  // wrong types count as missing
  r = upload_config_capture(sample());
  EXPECT_TRUE(r.parse_ok);
  EXPECT_FALSE(r.ok || r.stored || r.request_ok);
}

TEST_F(CaptureUpload, QueueAndWorkerRetryBoundedAndDeliver) {
  respond(answer(503, R"({"ok":false,"reason":"maintenance"})"), stored_reply());
  DirectPrintConfigCapture foreign = sample("");
  foreign.app_version = "9.9";
  foreign.build_id = "old";
  foreign.platform = "elsewhere";
  ASSERT_TRUE(queue_direct_print_config_capture(foreign, "device-fp"));
  const auto pending = list_pending_captures(root());
  ASSERT_EQ(pending.size(), 1u);
  const std::string key = pending[0].filename().string().substr(8, 64);
  EXPECT_TRUE(logged("[INFO ] Incompatible Direct Print configuration queued durably. Capture key: " + key));
  ASSERT_TRUE(qelvo_test::wait_until([] { return !config_upload_worker_running(); }));
  EXPECT_EQ(requests_to("/v1/direct-print/config-captures/ticket"), 4u);  // the first flush and three retries
  EXPECT_TRUE(logged("Direct Print configuration upload will retry in 0 ms; the exact capture remains durable."));
  ASSERT_EQ(diagnostics().size(), 1u);  // the same failure four times
  const ryn::DiagnosticsReportRequest d = diagnostics()[0];
  EXPECT_EQ(d.kind, "direct_print_config_upload_failure");
  EXPECT_EQ(d.reason, "request_rejected");
  ASSERT_EQ(d.details.size(), 11u);
  EXPECT_EQ(d.details[0], (std::pair<std::string, std::string>{"failure_category", "request_rejected"}));
  EXPECT_EQ(d.details[1].second, "maintenance");
  EXPECT_EQ(d.details[8], (std::pair<std::string, std::string>{"http_status", "503"}));
  EXPECT_EQ(d.details[10], (std::pair<std::string, std::string>{"api_origin", server_.origin()}));

  // The same configuration again: already queued, and a new run with its count restarted.
  respond(answer(200, R"({"ok":true,"upload_ticket":")" + kTicket + "\"}"), stored_reply("cap-9"));
  ASSERT_TRUE(queue_direct_print_config_capture(sample(""), "device-fp"));
  EXPECT_TRUE(logged("Incompatible Direct Print configuration is already in the durable upload queue. Capture key: " + key));
  ASSERT_TRUE(qelvo_test::wait_until([&] { return !config_upload_worker_running() && count_pending_captures(root()) == 0; }));
  EXPECT_TRUE(logged("Direct Print configuration capture stored by server. Capture ID: cap-9"));
  const auto requests = server_.requests();
  ASSERT_FALSE(requests.empty());
  const nlohmann::json sent = nlohmann::json::parse(requests.back().body);
  EXPECT_EQ(sent["fingerprint_hash"], "device-fp");
  // The build identity was stamped on the capture when it was queued.
  const ryn::BuildIdentity identity = ryn::build_identity();
  EXPECT_EQ(sent["app_version"], identity.version);
  EXPECT_EQ(sent["build_id"], identity.build_id);
  EXPECT_EQ(sent["platform"], identity.platform);
}

TEST_F(CaptureUpload, NoOriginSendsNothingAndKeepsTheCapture) {
  ryn::net::set_service_base_urls_for_testing({});
  ASSERT_TRUE(ryn::api_origins().empty());
  ASSERT_TRUE(queue_direct_print_config_capture(sample(""), "device-fp"));
  ASSERT_TRUE(qelvo_test::wait_until([] { return !config_upload_worker_running(); }));
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_EQ(count_pending_captures(root()), 1u);
  ASSERT_EQ(diagnostics().size(), 1u);
  EXPECT_EQ(diagnostics()[0].reason, "transport_failed");
  EXPECT_EQ(diagnostics()[0].details[1].second, "Direct Print configuration capture upload failed");
}

TEST_F(CaptureUpload, EnqueueFailureAndTheDiagnosticLimits) {
  ConfigUploadTestHooks hooks;
  hooks.queue_root = queue_.path() / "a-file";
  hooks.ticket_prefix = "TKT1";
  hooks.diagnostic_sink = [this](const ryn::DiagnosticsReportRequest& r) {
    std::lock_guard<std::mutex> lock(mutex_);
    diagnostics_.push_back(r);
    return true;
  };
  set_config_upload_hooks_for_testing(hooks);
  std::ofstream(queue_.path() / "a-file") << "x";
  EXPECT_FALSE(queue_direct_print_config_capture(sample(""), "device-fp"));
  EXPECT_TRUE(logged("[WARN ] Incompatible Direct Print configuration could not be queued durably: Cannot create the "
                     "Direct Print configuration upload queue: "));
  ASSERT_EQ(diagnostics().size(), 1u);
  EXPECT_EQ(diagnostics()[0].reason, "local_queue_enqueue_failed");

  // Once per category, reason and status; at most 16 per process.
  ConfigUploadFailure failure;
  failure.failed = true;
  failure.failure_category = "request_rejected";
  for (int round = 0; round < 2; ++round)
    for (int status = 400; status < 420; ++status) {
      failure.http_status = status;
      queue_config_upload_failure_diagnostic(failure, 1, 0);
    }
  EXPECT_EQ(diagnostics().size(), 16u);
  failure.failed = false;
  reset_config_upload_diagnostics_for_testing();
  queue_config_upload_failure_diagnostic(failure, 1, 0);
  EXPECT_EQ(diagnostics().size(), 16u);
}

}  // namespace
